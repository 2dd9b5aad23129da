/*
 * Gives the shared XML reading its NML side: ReadEntry makes a track of each usable collection
 * entry, and WalkNode builds the tree of folders and playlists. Playlists name a track by the raw
 * text of its location, so ReadEntry notes the place of each kept track under that text and
 * ReadPlaylistEntries turns it back into the decoded path. The entries therefore have to be read
 * before the nodes.
 */
#include "interchange/TraktorNml.h"

#include <map>

#include "core/JsonMembers.h"
#include "core/Log.h"
#include "interchange/NmlMusicalKey.h"
#include "interchange/XmlCollection.h"

namespace qrtn::TraktorIO {
namespace {

const XmlCollectionFormat kFormat = {"TraktorIO", "NML", "ENTRY", "NML parse error: ",
                                     "Not a Traktor NML file (expected NML root)"};
constexpr int kBeatGridMarker = 4;
constexpr int kLoop = 5;

// std::less<> lets the map be searched with an attribute's string_view, without building a string
// for each playlist entry. The stored places stay valid because ReadEntry only ever appends to
// tracks.
struct Reading : XmlCollectionRead {
    using XmlCollectionRead::XmlCollectionRead;
    // Primary key (VOLUME + DIR + FILE as written) to the track's place in tracks.
    std::map<std::string, std::size_t, std::less<>> placeOfKey;
};

void ReadCue(XmlElement c, std::size_t entry, Reading& r, ImportedTrack& track) {
    const std::int32_t type = r.numbers.Integer(c, "TYPE", entry).value_or(0);
    const std::optional<double> start = r.numbers.Real(c, "START", entry);
    // Saved at once, because it speaks of the latest number read. Only the cues need it, not the
    // grid marker.
    const bool startRefused = r.numbers.LastRefused();
    if (type == kBeatGridMarker) {
        // NML gives positions in milliseconds. With several grid markers the last one that has a
        // start wins, and none of them becomes a cue.
        if (start) track.firstBeatTime = *start / 1000.0;
        return;
    }
    // A cue without a usable position is no cue.
    if (startRefused) return;
    ImportedCue cue;
    cue.name = AttributeText(c, "NAME");
    // Applies to loops and hot cues as well. A cue with an empty name is kept.
    if (cue.name == "n.n.") return;
    cue.start = start.value_or(0.0) / 1000.0;
    // A start of 12500 with a length of 4000 becomes a loop from 12.5 to 16.5 seconds. A cue of
    // type kLoop without a length is still marked as a loop below, but gets no end.
    if (const std::optional<double> length = r.numbers.Real(c, "LEN", entry); length && *length > 0) {
        cue.end = cue.start + *length / 1000.0;
        cue.isLoop = true;
    }
    cue.slot = r.numbers.Integer(c, "HOTCUE", entry).value_or(-1);
    if (type == kLoop) cue.isLoop = true;
    track.cues.push_back(std::move(cue));
}

void ReadEntry(XmlElement e, std::size_t entry, Reading& r) {
    ImportedTrack track;
    track.source = "traktor";
    track.title = AttributeText(e, "TITLE");
    track.artist = AttributeText(e, "ARTIST");
    // An absent LOCK compares unequal to 1 and so means not locked.
    track.locked = r.numbers.Integer(e, "LOCK", entry) == 1;
    bool firstLocation = true;
    bool refused = false;
    std::string primaryKey;
    std::string infoKey;
    std::optional<std::int32_t> musicalKey;
    // The children may come in any order, so the key comparison and the decision to keep the track
    // wait until the loop is done.
    for (XmlElement child : e.Children()) {
        if (child.Is("LOCATION")) {
            const std::string volume = AttributeText(child, "VOLUME");
            const std::string dir = AttributeText(child, "DIR");
            const std::string file = AttributeText(child, "FILE");
            DecodedLocation decoded = TraktorLocationToPath(volume, dir, file, r.volumes);
            // With several LOCATION elements the last one decides on path and refusal.
            refused = decoded.Refused();
            if (refused) {
                Log(kLogWarn, "TraktorIO: skipped entry " + std::to_string(entry) + ": " + decoded.refusal);
                track.filePath.clear();
            } else {
                track.filePath = std::move(decoded.path);
            }
            // Built from the attributes as written, not from the decoded path, because PRIMARYKEY
            // holds the same text: "C:", "/:Music/:" and "a.mp3" give "C:/:Music/:a.mp3".
            if (firstLocation) primaryKey = volume + dir + file;
            firstLocation = false;
        } else if (child.Is("ALBUM")) {
            track.album = AttributeText(child, "TITLE");
        } else if (child.Is("INFO")) {
            track.genre = AttributeText(child, "GENRE");
            track.label = AttributeText(child, "LABEL");
            track.comment = AttributeText(child, "COMMENT");
            infoKey = AttributeText(child, "KEY");
            // BITRATE is in bit/s.
            track.bitrate = r.numbers.Integer(child, "BITRATE", entry).value_or(0) / 1000;
            // PLAYTIME is read only when PLAYTIME_FLOAT yields no value.
            std::optional<double> playtime = r.numbers.Real(child, "PLAYTIME_FLOAT", entry);
            if (!playtime) playtime = r.numbers.Real(child, "PLAYTIME", entry);
            track.duration = playtime.value_or(0.0);
        } else if (child.Is("TEMPO")) {
            track.bpm = r.numbers.Real(child, "BPM", entry).value_or(0.0);
        } else if (child.Is("MUSICAL_KEY")) {
            // 0 is C major, so text without digits is no key here.
            const std::optional<std::string_view> value = child.Attribute("VALUE");
            std::int32_t number = 0;
            // Clears what an earlier MUSICAL_KEY left, so the last element decides even when its
            // value is unusable.
            musicalKey.reset();
            if (value && JsonRead::ParseIntPrefix(*value, number) == JsonRead::Parsed::Number) musicalKey = number;
            // A number outside 0..23 gives an empty key, though musicalKey stays set.
            track.key = musicalKey ? NmlMusicalKeyToCamelot(*musicalKey) : std::string();
        } else if (child.Is("CUE_V2")) {
            ReadCue(child, entry, r, track);
        }
    }
    // This block only reports. The INFO key never becomes the track's key, even when MUSICAL_KEY
    // is absent.
    if (musicalKey && !infoKey.empty()) {
        const std::string written = KeyTextToCamelot(infoKey);
        if (!written.empty() && written != track.key) {
            LogLazy(kLogDebug, [&] {
                return "TraktorIO: entry " + std::to_string(entry) + " has INFO KEY \"" + infoKey +
                       "\" but MUSICAL_KEY " + std::to_string(*musicalKey) + " (" + track.key + "); the value wins";
            });
        }
    }
    // A dropped track leaves no primary key behind, so playlist entries that name it are dropped
    // too.
    if (refused || track.filePath.empty()) return;
    // Has to come before push_back: the current size is the place the track is about to take. A
    // repeated key points to the later track.
    if (!primaryKey.empty()) r.placeOfKey[primaryKey] = r.tracks.size();
    r.tracks.push_back(std::move(track));
}

void ReadPlaylistEntries(XmlElement node, Reading& r, ImportedPlaylist& playlist) {
    for (XmlElement list : node.Children()) {
        if (!list.Is("PLAYLIST")) continue;
        for (XmlElement entry : list.Children()) {
            if (!entry.Is("ENTRY")) continue;
            for (XmlElement key : entry.Children()) {
                if (!key.Is("PRIMARYKEY")) continue;
                const std::optional<std::string_view> text = key.Attribute("KEY");
                if (!text) continue;
                const auto found = r.placeOfKey.find(*text);
                // An entry whose key is unknown is left out without a log line.
                if (found != r.placeOfKey.end()) playlist.trackPaths.push_back(r.tracks[found->second].filePath);
            }
        }
    }
}

// The parser's depth limit bounds this recursion.
void WalkNode(XmlElement node, Reading& r, std::vector<ImportedPlaylist>& into) {
    if (!node.Is("NODE")) return;
    const std::optional<std::string_view> type = node.Attribute("TYPE");
    std::string name = AttributeText(node, "NAME");
    // An absent TYPE equals neither text, so such a node adds nothing.
    if (type == "FOLDER") {
        // Traktor's own folders ("_RECORDINGS", "_LOOPS") hold no playlists of the user's.
        if (name != "$ROOT" && !name.empty() && name.front() == '_') return;
        ImportedPlaylist folder;
        // For "$ROOT" the children go straight into the caller's list, so the root adds no level
        // of its own.
        std::vector<ImportedPlaylist>& target = name == "$ROOT" ? into : folder.children;
        for (XmlElement sub : node.Children()) {
            if (!sub.Is("SUBNODES")) continue;
            for (XmlElement child : sub.Children()) WalkNode(child, r, target);
        }
        if (name == "$ROOT") return;
        // The name is moved only now, because the tests against "$ROOT" above still need it.
        folder.name = std::move(name);
        folder.isFolder = true;
        into.push_back(std::move(folder));
    } else if (type == "PLAYLIST") {
        ImportedPlaylist playlist;
        playlist.name = std::move(name);
        ReadPlaylistEntries(node, r, playlist);
        // Drops playlists that are empty or whose entries all failed to resolve. Folders are kept
        // even when nothing is left in them.
        if (!playlist.trackPaths.empty()) into.push_back(std::move(playlist));
    }
}

}  // namespace

std::string KeyTextToCamelot(std::string_view text) {
    std::string camelot = TonalityToCamelot(text);
    // What TonalityToCamelot knows wins. Only two or three characters can be an Open Key text,
    // from "1m" to "12d".
    if (!camelot.empty() || text.size() < 2 || text.size() > 3) return camelot;
    const char mode = text.back();
    if (mode != 'm' && mode != 'd') return {};
    int n = 0;
    // At most two digits are left here, so n stays below 100.
    for (char c : text.substr(0, text.size() - 1)) {
        if (c < '0' || c > '9') return {};
        n = n * 10 + (c - '0');
    }
    // The formula below would turn 0 or 13 into a valid-looking number, so the range is checked
    // first. 1m gives (1 + 6) % 12 + 1 = 8, hence "8A"; 6d gives 12 % 12 + 1 = 1, hence "1B".
    if (n < 1 || n > 12) return {};
    // Open Key 1 is Camelot 8 (1m is A minor, 1d C major); both wheels step by fifths.
    return std::to_string((n + 6) % 12 + 1) + (mode == 'm' ? "A" : "B");
}

bool ReadNml(std::string_view bytes, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
             std::vector<ImportedPlaylist>& playlists, std::string& error) {
    Reading r(kFormat, volumes);
    // Both callbacks share r, which is how the nodes come to see the places that the entries
    // stored.
    return ReadXmlCollection(
        bytes, r, [&r](XmlElement e, std::size_t entry) { ReadEntry(e, entry, r); },
        [&r](XmlElement node) { WalkNode(node, r, r.playlists); }, tracks, playlists, error);
}

bool ParseNml(const std::string& path, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
              std::vector<ImportedPlaylist>& playlists, std::string& error) {
    return ParseXmlCollectionFile(path, kFormat.reader, tracks, playlists, error, [&](std::string_view bytes) {
        return ReadNml(bytes, volumes, tracks, playlists, error);
    });
}

bool ParseNml(const std::string& path, std::vector<ImportedTrack>& tracks, std::vector<ImportedPlaylist>& playlists,
              std::string& error) {
    // Reads the volume labels for this one call; a caller that already holds them uses the
    // overload above.
    return ParseNml(path, VolumeLabels::Read(), tracks, playlists, error);
}

}  // namespace qrtn::TraktorIO
