#pragma once
// The automation lanes of a track, shared by the workspace's files.
namespace qrtn {

// The curve of an automation lane: 0 volume, 1 bass, 2 mid, 3 treble; null for another lane.
template <typename Track>
auto* LaneCurve(Track& track, int lane) {
    switch (lane) {
        case 0: return &track.automation.volume;
        case 1: return &track.automation.lowEQ;
        case 2: return &track.automation.midEQ;
        case 3: return &track.automation.highEQ;
        default: return static_cast<decltype(&track.automation.volume)>(nullptr);
    }
}

}  // namespace qrtn
