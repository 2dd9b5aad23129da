#pragma once
// What the two XML collection readers (Rekordbox XML, Traktor NML) share: the document and its
// root, the walk over the collection's entries and the top playlist nodes, appending only when
// the read succeeds, and the file and INFO line around it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/ImportedRecords.h"
#include "interchange/LocationCodec.h"
#include "interchange/XmlNumbers.h"
#include "interchange/XmlReader.h"

namespace qrtn {

struct XmlCollectionFormat {
    std::string_view reader;         // names the reader in log lines: "RekordboxIO"
    std::string_view root;           // "DJ_PLAYLISTS"
    std::string_view entry;          // the collection's track element: "TRACK"
    std::string_view parseError;     // "XML parse error: "
    std::string_view notThisFormat;  // the error for a missing or other root
};

// The records of one read, kept apart until the read has succeeded.
struct XmlCollectionRead {
    XmlCollectionRead(const XmlCollectionFormat& f, const VolumeLabels& v) : format(f), volumes(v), numbers(f.reader) {}

    const XmlCollectionFormat& format;
    const VolumeLabels& volumes;
    XmlNumbers numbers;
    std::vector<ImportedTrack> tracks;
    std::vector<ImportedPlaylist> playlists;
};

// An attribute's value; empty when it is absent.
std::string AttributeText(XmlElement e, std::string_view name);

// Parses bytes and checks the root; then readEntry gets every entry element of every
// COLLECTION child in order (numbered from 1) and walkNode every child element of every
// PLAYLISTS child. Appends the read's records to tracks and playlists; false with a one-line
// error and nothing appended when the document cannot be read or has another root.
bool ReadXmlCollection(std::string_view bytes, XmlCollectionRead& read,
                       const std::function<void(XmlElement, std::size_t)>& readEntry,
                       const std::function<void(XmlElement)>& walkNode, std::vector<ImportedTrack>& tracks,
                       std::vector<ImportedPlaylist>& playlists, std::string& error);

// Reads the file whole and hands its bytes to read; on success logs the INFO line with the
// counts after the read.
bool ParseXmlCollectionFile(const std::string& path, std::string_view reader, std::vector<ImportedTrack>& tracks,
                            std::vector<ImportedPlaylist>& playlists, std::string& error,
                            const std::function<bool(std::string_view)>& read);

}  // namespace qrtn
