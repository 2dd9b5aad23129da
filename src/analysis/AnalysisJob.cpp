/*
 * Judges whether a result holds what its mode asked for, and finds the mix track it belongs to.
 */
#include "analysis/AnalysisJob.h"

namespace qrtn {

GenreProfile DefaultJobProfile() { return FindGenreProfile("dnb"); }

bool AnalysisResult::IsUsable() const {
    switch (mode) {
        case AnalysisMode::KeyOnly: return !key.empty() && key != "...";
        case AnalysisMode::SectionsOnly: return success && !cancelled && !decodeFailed && !fileMissing;
        default: return bpm > 0.0f;
    }
}

std::int32_t FindMixTrackForResult(const std::vector<MixTrack>& tracks, std::int32_t mixTrackId,
                                   const std::string& path) {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (mixTrackId != 0) {
            if (tracks[i].trackId != mixTrackId) continue;
            // The first track with this id ends the search: when its path differs, the result goes
            // nowhere rather than to another track of the same path.
            return tracks[i].filepath == path ? static_cast<std::int32_t>(i) : -1;
        }
        if (tracks[i].filepath == path) return static_cast<std::int32_t>(i);
    }
    return -1;
}

}  // namespace qrtn
