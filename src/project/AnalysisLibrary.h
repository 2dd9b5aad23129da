#pragma once
// Where analysis meets the library: admitting a file before it is analysed, the job built from
// its row, the user-verified analysis read back, a track's edited grid saved to its row, and
// explicit cache writes. Runs on the interface thread with the interface's connection.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/AnalysisJob.h"
#include "library/DbTrack.h"
#include "model/GenreProfiles.h"
#include "model/TrackAnalysis.h"

namespace qrtn {

class MediaDb;
struct MixTrack;
struct TrackCacheRead;

// The file's library row, added first when the file is new and passes the admission rules;
// id 0 when it was refused (a WARN line says why).
DbTrack AdmitFileForAnalysis(MediaDb* db, std::string_view path);

AnalysisJob MakeAnalysisJob(const DbTrack& row, bool reanalyze, const GenreProfile& profile,
                            AnalysisMode mode);

struct VerifiedAnalysis {
    bool found = false;
    float bpm = 0.0f;
    std::string key;
    float firstBeatTime = 0.0f;
    float gridOffset = 0.0f;
    std::vector<TrackSection> sections;
    std::string sectionsJson;
};

// The user-verified analysis of the path's row; not found without a connection, a row, the
// verified mark or a positive tempo.
VerifiedAnalysis LoadVerifiedAnalysisFromDb(MediaDb* db, std::string_view path);

// Writes the analysis and the sections as an explicit write (accepted for verified tracks too).
// Nothing with an empty path or a tempo that is not positive. read, when given, is the path's
// ReadTrackCache, whose files are then not read again.
void WriteTrackAnalysisCache(std::string_view path, float bpm, std::string_view key,
                             std::span<const float> beatTimes, bool uncertain, bool locked,
                             float firstBeatTime, std::span<const TrackSection> sections,
                             bool verified, const TrackCacheRead* read = nullptr);

// Stores bpm and key on the path's row, or adds a "local" row for the file when it has none.
void EnsureLibraryTrackWithBpmKey(MediaDb* db, std::string_view path, float bpm,
                                  std::string_view key);

// Stores the track's grid, key and sections on its library row, adding the row when needed.
// A track without a positive tempo is never saved.
void SaveTrackGridToLibrary(MediaDb* db, const MixTrack& track);

}  // namespace qrtn
