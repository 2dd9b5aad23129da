#pragma once
// What every reader of another DJ program's file produces: tracks with their cue points and,
// where the format has them, a tree of playlists and folders. Readers append to the caller's
// vectors and append nothing when they fail.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrtn {

struct ImportedCue {
    double start = 0.0;       // seconds from the start of the file
    double end = 0.0;         // end of a loop in seconds; 0 = none
    std::int32_t slot = -1;   // hot-cue slot as the source program numbers it; -1 = memory cue
    std::string name;
    std::int32_t color = 0;   // 0xRRGGBB; 0 = none
    bool isLoop = false;
};

struct ImportedTrack {
    std::string filePath;     // a Linux path after the location codec; never empty once appended
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
    std::string label;
    std::string comment;
    double bpm = 0.0;         // 0 = unknown
    std::string key;          // Camelot "1A".."12B"; empty = unknown
    double duration = 0.0;    // seconds; 0 = unknown
    std::int32_t bitrate = 0; // kbit/s; 0 = unknown
    std::int32_t sampleRate = 0;
    std::int32_t color = 0;   // 0xRRGGBB; 0 = none
    bool locked = false;
    double firstBeatTime = 0.0;
    std::vector<ImportedCue> cues;  // in document order
    std::string source;       // "rekordbox", "traktor" or "m3u"
};

// A folder holds only children; a playlist holds only paths, each the filePath of a track of the
// same read (or a decoded location), in playlist order with repeats kept.
struct ImportedPlaylist {
    std::string name;
    std::vector<std::string> trackPaths;
    std::vector<ImportedPlaylist> children;
    bool isFolder = false;
};

// A key as another program writes it, a musical name ("Am", "F#", "Dbm") or a Camelot code in
// either letter case ("8a", "12B"), as Camelot text; empty when it is neither.
std::string TonalityToCamelot(std::string_view tonality);

// A number in an exchange file that is not finite or beyond all reason for a tempo, a length or
// a position (outside +-1e7) reads as absent (0): the library refuses such rows and the cache
// reader takes cue times unchecked.
double SaneNumberOrZero(double value);

// The largest exchange file a reader takes into memory.
inline constexpr size_t kMaxExchangeFileBytes = size_t{512} << 20;

// The whole file for a reader: false with "Cannot open file: " + path (or a note that it is too
// large) in error when it cannot be read whole within kMaxExchangeFileBytes.
bool ReadExchangeFile(const std::string& path, std::string& bytes, std::string& error);

}  // namespace qrtn
