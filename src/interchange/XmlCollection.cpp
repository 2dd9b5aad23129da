/*
 * Turns an exchange file into track and playlist records in stages: the bytes are read whole,
 * parsed into a tree, checked for the expected root, and the tree's elements handed to the
 * caller's callbacks. The records collect in an XmlCollectionRead and move to the caller's vectors
 * as the last step, so an earlier return leaves those vectors untouched. The document lives only
 * as long as the call, so a callback must not keep an element.
 */
#include "interchange/XmlCollection.h"

#include "core/Log.h"

namespace qrtn {

std::string AttributeText(XmlElement e, std::string_view name) {
    const std::optional<std::string_view> v = e.Attribute(name);
    return v ? std::string(*v) : std::string();
}

bool ReadXmlCollection(std::string_view bytes, XmlCollectionRead& read,
                       const std::function<void(XmlElement, std::size_t)>& readEntry,
                       const std::function<void(XmlElement)>& walkNode, std::vector<ImportedTrack>& tracks,
                       std::vector<ImportedPlaylist>& playlists, std::string& error) {
    const XmlCollectionFormat& format = read.format;
    XmlDocument document;
    std::string message;
    const XmlParseStatus status = document.Parse(bytes, message);
    // NoRootElement goes on: Root() then gives a null element that matches no name, so an empty
    // file gets the notThisFormat error and not a parse error.
    if (status != XmlParseStatus::Ok && status != XmlParseStatus::NoRootElement) {
        error = std::string(format.parseError) + message;
        return false;
    }
    const XmlElement root = document.Root();
    if (!root.Is(format.root)) {
        error = format.notThisFormat;
        return false;
    }
    // Runs on across COLLECTION elements: two with 3 and 2 entries number them 1 to 5.
    std::size_t number = 0;
    for (XmlElement collection : root.Children()) {
        if (!collection.Is("COLLECTION")) continue;
        for (XmlElement entry : collection.Children()) {
            if (entry.Is(format.entry)) readEntry(entry, ++number);
        }
    }
    // A second pass, so entries come before playlist nodes even where PLAYLISTS stands first in
    // the file.
    for (XmlElement list : root.Children()) {
        if (!list.Is("PLAYLISTS")) continue;
        for (XmlElement node : list.Children()) walkNode(node);
    }
    read.numbers.LogSummary();
    tracks.insert(tracks.end(), std::make_move_iterator(read.tracks.begin()), std::make_move_iterator(read.tracks.end()));
    playlists.insert(playlists.end(), std::make_move_iterator(read.playlists.begin()),
                     std::make_move_iterator(read.playlists.end()));
    return true;
}

bool ParseXmlCollectionFile(const std::string& path, std::string_view reader, std::vector<ImportedTrack>& tracks,
                            std::vector<ImportedPlaylist>& playlists, std::string& error,
                            const std::function<bool(std::string_view)>& read) {
    std::string bytes;
    if (!ReadExchangeFile(path, bytes, error)) return false;
    if (!read(bytes)) return false;
    Log(kLogInfo, std::string(reader) + ": Parsed " + std::to_string(tracks.size()) + " tracks, " +
                      std::to_string(playlists.size()) + " playlists from " + path);
    return true;
}

}  // namespace qrtn
