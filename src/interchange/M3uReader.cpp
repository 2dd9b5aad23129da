/*
 * Turns playlist text into track records in one forward pass over the lines. A "#EXTINF:" line
 * only fills a pending duration and display name, which the next entry line uses up. Each entry is
 * decoded to a path, folded where that is harmless, and appended unless it was refused or came out
 * empty. The overloads that take a file path load the file and run the same pass on its bytes. A
 * failed load is the only error the caller sees; a refused entry is logged and the pass goes on.
 */
#include "interchange/M3uReader.h"

#include <algorithm>

#include "audio/files/AudioFileInfo.h"
#include "core/FileIdentity.h"
#include "core/JsonMembers.h"
#include "core/Log.h"
#include "core/Text.h"
#include "platform/Unicode.h"

namespace qrtn {
namespace {

// Only text is folded to lower case, so suffix must be passed in lower case: "LIST.M3U8" matches
// ".m3u8".
bool EndsWithIgnoreAsciiCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

bool IsValidUtf8(std::string_view s) { return platform::Utf8ToUtf16Strict(s).has_value(); }

// Text for the record's names: invalid sequences become U+FFFD.
std::string DisplayText(std::string_view text) { return platform::Utf16ToUtf8(platform::Utf8ToUtf16Lax(text)); }

// An entry joined to the playlist's folder as written, unless it is absolute ("/", "\\", "C:").
std::string JoinedToFolder(std::string_view entry, const std::string& base) {
    // The entry must not be empty, since front() on an empty view is undefined; ReadM3U drops
    // blank lines before it calls this.
    const bool absolute = entry.front() == '/' || entry.front() == '\\' || (entry.size() > 1 && entry[1] == ':');
    return absolute ? std::string(entry) : base + std::string(entry);
}

}  // namespace

void ReadM3U(std::string_view bytes, const std::string& playlistPath, const VolumeLabels& volumes,
             std::vector<ImportedTrack>& tracks) {
    const bool ansiLines = !EndsWithIgnoreAsciiCase(playlistPath, ".m3u8");
    // The playlist is a file here: only "/" separates its folders.
    const size_t lastSeparator = playlistPath.rfind('/');
    // The trailing "/" is kept so that entries can be appended directly: "/h/Lists/a.m3u" gives
    // "/h/Lists/". A bare file name gives an empty base, and entries then stay relative.
    const std::string base = lastSeparator == std::string::npos ? std::string() : playlistPath.substr(0, lastSeparator + 1);
    // Left in place, the byte order mark would hide the '#' of the first line, and the header
    // would be taken for an entry.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);

    double pendingDuration = 0.0;
    std::string pendingDisplay;
    size_t lineNumber = 0;
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view raw = bytes.substr(start, end - start);
        start = end + 1;
        // Counted before blank and header lines are skipped, so the number in a warning is the
        // line's real position in the file.
        ++lineNumber;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
        if (raw.empty() || raw == "#EXTM3U") continue;

        // Players write .m3u in the ANSI code page; a Linux name that is not UTF-8 is bytes,
        // so an entry that names a file as it stands keeps them.
        std::string converted;
        // The '#' test stands before the disk look-up, so directive and comment lines are never
        // probed as file names.
        if (ansiLines && !IsValidUtf8(raw) && (raw.front() == '#' || !PathExists(JoinedToFolder(raw, base)))) {
            converted = platform::Utf16ToUtf8(platform::Windows1252ToUtf16(raw));
            // From here raw points into converted, which therefore has to live until the end of
            // this iteration.
            raw = converted;
        }

        if (raw.size() > 7 && raw.substr(0, 8) == "#EXTINF:") {
            const size_t comma = raw.find(',', 8);
            if (comma == std::string_view::npos) continue;
            double seconds = 0.0;
            if (JsonRead::ParseDoublePrefix(raw.substr(8, comma - 8), seconds) == JsonRead::Parsed::Number &&
                SaneNumberOrZero(seconds) == seconds)
                pendingDuration = seconds;
            else
                Log(kLogWarn, "Collection import: bad #EXTINF duration value, keeping 0");
            pendingDisplay = DisplayText(raw.substr(comma + 1));
            continue;
        }
        if (raw.front() == '#') continue;

        DecodedLocation location;
        if (IsFileUrl(raw)) {
            location = DecodeFileUrl(raw, volumes);
        } else {
            location = MapImportedPath(JoinedToFolder(raw, base), volumes);
        }
        // "/h/Lists/../Music/a.mp3" is the library's "/h/Music/a.mp3": folded before any look-up,
        // unless a linked folder makes ".." lead elsewhere.
        if (IsLocalAbsolutePath(location.path)) location.path = TidyPathWhereSameFile(location.path);
        ImportedTrack t;
        t.source = "m3u";
        t.filePath = std::move(location.path);
        // A length of 0 or below, such as the -1 written for an unknown one, leaves the record's
        // default.
        if (pendingDuration > 0.0) t.duration = pendingDuration;
        if (!pendingDisplay.empty()) {
            const size_t dash = pendingDisplay.find(" - ");
            // The first " - " splits: "A - B - C" gives artist "A" and title "B - C".
            if (dash != std::string::npos) {
                t.artist = pendingDisplay.substr(0, dash);
                t.title = pendingDisplay.substr(dash + 3);
            } else {
                t.title = pendingDisplay;
            }
        } else {
            std::string name = FileNameFromPath(t.filePath);
            if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
            t.title = std::move(name);
        }
        // Cleared before the refusal check, so that a skipped entry cannot pass its length and
        // name on to the next one.
        pendingDuration = 0.0;
        pendingDisplay.clear();
        if (location.Refused()) {
            Log(kLogWarn, "ParseM3U: skipped the entry on line " + std::to_string(lineNumber) + ": " + location.refusal);
            continue;
        }
        if (!t.filePath.empty()) tracks.push_back(std::move(t));
    }
}

bool ParseM3U(const std::string& path, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
              std::string& error) {
    std::string bytes;
    if (!ReadExchangeFile(path, bytes, error)) return false;
    ReadM3U(bytes, path, volumes, tracks);
    Log(kLogInfo, "ParseM3U: parsed " + std::to_string(tracks.size()) + " tracks from " + path);
    return true;
}

bool ParseM3U(const std::string& path, std::vector<ImportedTrack>& tracks, std::string& error) {
    return ParseM3U(path, VolumeLabels::Read(), tracks, error);
}

}  // namespace qrtn
