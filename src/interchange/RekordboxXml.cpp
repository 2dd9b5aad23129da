/*
 * Gives the shared XML reading its Rekordbox side through two callbacks, ReadTrack for the tracks
 * and WalkNode for the playlist tree. ReadTrack stores the path of a kept track under its id, and
 * ReadPlaylistEntries looks it up there, so the tracks have to be read before the playlists. What
 * one read gathers sits in a Reading that is built anew for each call.
 */
#include "interchange/RekordboxXml.h"

#include <map>

#include "core/JsonMembers.h"
#include "core/Log.h"
#include "interchange/XmlCollection.h"
#include "platform/Unicode.h"

namespace qrtn::RekordboxIO {
namespace {

const XmlCollectionFormat kFormat = {"RekordboxIO", "DJ_PLAYLISTS", "TRACK", "XML parse error: ",
                                     "Not a Rekordbox XML file (expected DJ_PLAYLISTS root)"};

// A number that chooses what an element is (a node's type, a playlist's key type): absent
// gives absentValue, text without digits 0, an overflowing number unusableValue.
std::int32_t KindOf(XmlElement e, std::string_view name, std::int32_t absentValue, std::int32_t unusableValue) {
    const std::optional<std::string_view> v = e.Attribute(name);
    if (!v) return absentValue;
    std::int32_t value = 0;
    switch (JsonRead::ParseIntPrefix(*v, value)) {
        case JsonRead::Parsed::Number: return value;
        case JsonRead::Parsed::NoDigits: return 0;
        case JsonRead::Parsed::Refused: break;
    }
    return unusableValue;
}

struct Reading : XmlCollectionRead {
    using XmlCollectionRead::XmlCollectionRead;
    // Holds the path itself, so a playlist entry is resolved without a look at the track list.
    // Only positive ids are stored.
    std::map<std::int32_t, std::string> pathOfId;
};

void ReadCue(XmlElement mark, std::size_t entry, Reading& r, ImportedTrack& track) {
    ImportedCue cue;
    cue.name = AttributeText(mark, "Name");
    // LastRefused speaks of the latest number, so no other may be read between this line and the
    // check. A start that is merely absent becomes 0 further down.
    const std::optional<double> start = r.numbers.Real(mark, "Start", entry);
    // A cue without a usable position is no cue.
    if (r.numbers.LastRefused()) return;
    cue.start = start.value_or(0.0);
    cue.end = r.numbers.Real(mark, "End", entry).value_or(0.0);
    // Type 4 alone makes a loop; an end position does not.
    cue.isLoop = r.numbers.Integer(mark, "Type", entry).value_or(0) == 4;
    // -1 stands for no slot, since 0 is a possible slot number.
    cue.slot = r.numbers.Integer(mark, "Num", entry).value_or(-1);
    track.cues.push_back(std::move(cue));
}

void ReadTrack(XmlElement t, std::size_t entry, Reading& r) {
    ImportedTrack track;
    track.source = "rekordbox";
    if (const std::optional<std::string_view> location = t.Attribute("Location")) {
        DecodedLocation decoded = DecodeFileUrl(*location, r.volumes);
        if (decoded.Refused()) {
            Log(kLogWarn, "RekordboxIO: skipped track " + std::to_string(entry) + ": " + decoded.refusal);
            return;
        }
        track.filePath = std::move(decoded.path);
    }
    // A track without a path leaves before its id is stored, so playlist entries that name it by
    // id find nothing.
    if (track.filePath.empty()) return;
    track.title = AttributeText(t, "Name");
    track.artist = AttributeText(t, "Artist");
    track.album = AttributeText(t, "Album");
    track.genre = AttributeText(t, "Genre");
    track.label = AttributeText(t, "Label");
    track.comment = AttributeText(t, "Comments");
    track.bpm = r.numbers.Real(t, "AverageBpm", entry).value_or(0.0);
    track.duration = r.numbers.Real(t, "TotalTime", entry).value_or(0.0);
    track.bitrate = r.numbers.Integer(t, "BitRate", entry).value_or(0);
    track.sampleRate = r.numbers.Integer(t, "SampleRate", entry).value_or(0);
    // A tonality that TonalityToCamelot cannot place is not kept as written, unlike in the text
    // reader.
    if (const std::optional<std::string_view> tonality = t.Attribute("Tonality")) track.key = TonalityToCamelot(*tonality);
    if (const std::optional<std::string_view> colour = t.Attribute("Colour")) track.color = ParseColour(*colour);
    // An absent id becomes 0, which the check below keeps out of the map.
    const std::int32_t id = r.numbers.Integer(t, "TrackID", entry).value_or(0);

    for (XmlElement child : t.Children()) {
        if (child.Is("TEMPO")) {
            // The first grid marker with a non-zero start is the anchor.
            const std::optional<double> start = r.numbers.Real(child, "Inizio", entry);
            // Starts of 0, 0.025 and 12.4 give 0.025: a zero does not end the search, and what
            // follows the first non-zero start is ignored.
            if (start && track.firstBeatTime == 0.0) track.firstBeatTime = *start;
        } else if (child.Is("POSITION_MARK")) {
            ReadCue(child, entry, r, track);
        }
    }
    // Has to come before the move below, which takes the path out of track. If an id occurs twice,
    // the later track's path replaces the earlier one.
    if (id > 0) r.pathOfId[id] = track.filePath;
    r.tracks.push_back(std::move(track));
}

void ReadPlaylistEntries(XmlElement node, Reading& r, ImportedPlaylist& playlist) {
    // Keys are track ids when KeyType is 0, absent or without digits. With any other value, an
    // overflowing one included, they are read as locations.
    const bool byId = KindOf(node, "KeyType", 0, 1) == 0;
    for (XmlElement entry : node.Children()) {
        if (!entry.Is("TRACK")) continue;
        const std::optional<std::string_view> key = entry.Attribute("Key");
        if (!key) continue;
        if (byId) {
            std::int32_t id = 0;
            if (JsonRead::ParseIntPrefix(*key, id) == JsonRead::Parsed::Refused) continue;
            const auto found = r.pathOfId.find(id);
            // An id without a stored track is left out without a log line.
            if (found != r.pathOfId.end()) playlist.trackPaths.push_back(found->second);
            continue;
        }
        // The path is not looked up among the tracks, so such a playlist can name files that have
        // no record in the collection.
        DecodedLocation decoded = DecodeFileUrl(*key, r.volumes);
        if (decoded.Refused()) {
            Log(kLogWarn, "RekordboxIO: skipped an entry of playlist \"" + playlist.name + "\": " + decoded.refusal);
        } else if (!decoded.path.empty()) {
            playlist.trackPaths.push_back(std::move(decoded.path));
        }
    }
}

// The parser's depth limit bounds this recursion.
void WalkNode(XmlElement node, Reading& r, std::vector<ImportedPlaylist>& into) {
    if (!node.Is("NODE")) return;
    // An unusable type becomes -1, which matches no branch below, so the node is dropped with
    // everything under it.
    const std::int32_t type = KindOf(node, "Type", 0, -1);
    std::string name = AttributeText(node, "Name");
    // A "ROOT" folder adds no level, at whatever depth it stands: its children go to the list it
    // would have joined itself.
    if (type == 0 && name == "ROOT") {
        for (XmlElement child : node.Children()) WalkNode(child, r, into);
    } else if (type == 0) {
        ImportedPlaylist folder;
        folder.name = std::move(name);
        folder.isFolder = true;
        // The folder is filled while still local and moved into the list afterwards, so no
        // reference into a growing vector is held. A folder without children is kept.
        for (XmlElement child : node.Children()) WalkNode(child, r, folder.children);
        into.push_back(std::move(folder));
    } else if (type == 1) {
        ImportedPlaylist playlist;
        playlist.name = std::move(name);
        ReadPlaylistEntries(node, r, playlist);
        into.push_back(std::move(playlist));
    }
}

}  // namespace

std::int32_t ParseColour(std::string_view text) {
    std::string_view digits;
    if (text.size() == 7 && text[0] == '#') {
        digits = text.substr(1);
    } else if (text.size() == 8 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits = text.substr(2);
    } else {
        return 0;
    }
    // Both accepted forms leave six digits, at most 0xFFFFFF, so the value fits. "#FF8000" gives
    // 16744448. Black gives 0, the same as text that is no colour.
    std::int32_t value = 0;
    for (char c : digits) {
        const int d = platform::HexDigitValue(c);
        if (d < 0) return 0;
        value = value * 16 + d;
    }
    return value;
}

bool ReadXml(std::string_view bytes, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
             std::vector<ImportedPlaylist>& playlists, std::string& error) {
    // Answered here so that empty input gets its own message and never reaches the XML reading.
    if (bytes.empty()) {
        error = "File is empty";
        return false;
    }
    Reading r(kFormat, volumes);
    // The callbacks fill the lists in r; the caller's vectors are handed over separately.
    return ReadXmlCollection(
        bytes, r, [&r](XmlElement track, std::size_t entry) { ReadTrack(track, entry, r); },
        [&r](XmlElement node) { WalkNode(node, r, r.playlists); }, tracks, playlists, error);
}

bool ParseXml(const std::string& path, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
              std::vector<ImportedPlaylist>& playlists, std::string& error) {
    return ParseXmlCollectionFile(path, kFormat.reader, tracks, playlists, error, [&](std::string_view bytes) {
        return ReadXml(bytes, volumes, tracks, playlists, error);
    });
}

bool ParseXml(const std::string& path, std::vector<ImportedTrack>& tracks, std::vector<ImportedPlaylist>& playlists,
              std::string& error) {
    return ParseXml(path, VolumeLabels::Read(), tracks, playlists, error);
}

}  // namespace qrtn::RekordboxIO
