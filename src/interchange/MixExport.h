#pragma once
// A finished mix written for other DJ programs: a Rekordbox XML or Traktor NML collection with
// one playlist in mix order, or an extended M3U playlist. Each writes exactly the values of its
// plan, converting no tempo, grid or cue position, and replaces its target only once the whole
// file was written; on failure the target holds what it held before. Any thread.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/MixTrack.h"

namespace qrtn {

struct DjExportTrack {
    std::string filePath;  // absolute path of the audio file
    std::string artist;
    std::string title;
    std::string key;         // Camelot code ("8A") as stored with the track
    float bpm = 0.0f;        // the file's tempo; 0 when missing
    float duration = 0.0f;   // seconds of the file; 0 when missing
    float firstBeat = 0.0f;  // seconds in the file of the beat the grid is anchored on
    std::int32_t sampleRate = 44100;
    std::int32_t bitrateKbps = 0;
    bool userVerified = false;
    std::vector<TrackCue> cues;
};

struct DjExportPlan {
    float masterBpm = 174.0f;
    float mixContentEnd = 0.0f;         // seconds; not written
    std::string playlistName;           // empty: "Quarrytone mix"
    std::vector<DjExportTrack> tracks;  // mix order
};

// The title and artist of the exchange files: the title, or the file name without its last
// extension when there is none.
std::pair<std::string, std::string> DjExportTitleArtist(const DjExportTrack& track);

namespace RekordboxMixExporter {
// False with the reason in error (when given); the target is then unchanged.
bool Export(const DjExportPlan& plan, const std::string& path, std::string* error = nullptr);
std::string Format(const DjExportPlan& plan);
}  // namespace RekordboxMixExporter

namespace TraktorMixExporter {
bool Export(const DjExportPlan& plan, const std::string& path, std::string* error = nullptr);
std::string Format(const DjExportPlan& plan);
}  // namespace TraktorMixExporter

namespace M3uExporter {
// Tracks whose path holds a line break are left out (one WARN line): they would split an entry.
bool Export(const DjExportPlan& plan, const std::string& path, std::string* error = nullptr);
std::string Format(const DjExportPlan& plan, std::size_t* written = nullptr);
}  // namespace M3uExporter

// "artist - title", the title, the artist, or the file name without its extension ("track"
// when that leaves nothing); never holds a line break.
std::string M3uEntryName(const DjExportTrack& track);

}  // namespace qrtn
