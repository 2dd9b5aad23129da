#pragma once
// Records of placing tracks on the train: the state of the resumable positioning job and the
// transition widths saved before project finalisation moves tracks.
#include <cstdint>

namespace qrtn {

// The positioning job between calls. The caller creates it zeroed and keeps it until the step
// reports done.
struct PositioningJob {
    std::int32_t phase = 0;  // 0 start, 1 scan, 2 place, 3 finish, 4 done
    std::uint64_t nextIndex = 0;
    float bpm = 0.0f;             // master tempo taken at the start
    float barSeconds = 0.0f;      // 240 / bpm
    float overlapSeconds = 0.0f;  // 32 bars
    float lastEndTime = 0.0f;     // latest visible end of the placed tracks
    bool hasPositionedTracks = false;
    bool finishing = false;  // the first step of the finish has run
};

// The width of an automatic transition between two tracks, kept across a repair that moves them.
struct SavedTransitionWidth {
    std::int32_t fromTrackId = 0;
    std::int32_t toTrackId = 0;
    float width = 0.0f;  // seconds

    friend bool operator==(const SavedTransitionWidth&, const SavedTransitionWidth&) = default;
};

}  // namespace qrtn
