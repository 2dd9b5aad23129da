#pragma once
// What the invariant check's automation node checks found per track, beside every input they
// read. A track whose curves, tempo, place and clips are all as they were gets the same answers,
// so the check reuses them instead of walking the curves again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/AutomationCurve.h"

namespace qrtn {

struct NodeCheckMemo {
    // What the crossing check reads of one clip.
    struct Clip {
        float startTime = 0.0f;
        float offsetInTrack = 0.0f;
        float length = 0.0f;
        bool muted = false;
    };
    struct Track {
        std::int32_t trackId = -1;
        bool taken = false;  // moved into the next round already
        // Held, so that a list changed since has a storage of its own: the same storage is the
        // same nodes.
        std::array<AutomationNodeList, 4> curves;
        std::uint8_t unordered = 0;  // per curve a bit: the nodes run out of order
        std::uint8_t sorted = 0;     // per curve a bit: the times never fall
        std::uint8_t crossed = 0;    // per curve a bit: nodes cross in timeline time
        // What the crossings depend on besides the curves (floats compare by their bits).
        float masterBPM = 0.0f;
        float bpm = 0.0f;
        float gridBPM = 0.0f;
        float startTime = 0.0f;
        std::size_t clipBegin = 0;  // the track's clips in clips, in item order
        std::size_t clipCount = 0;
    };
    // In track order as last checked.
    std::vector<Track> tracks;
    std::vector<Clip> clips;
    // The round before's storage, kept empty for its capacity.
    std::vector<Track> spareTracks;
    std::vector<Clip> spareClips;
};

}  // namespace qrtn
