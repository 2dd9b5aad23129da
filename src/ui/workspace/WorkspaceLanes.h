#pragma once
// The automation lanes of a track, shared by the workspace's files: which curve a lane number
// names, whether it is shown, its colours, node radius and name, and where a value lies in a
// deck's content band.
#include <imgui.h>

#include <algorithm>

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

// Volume always; an equaliser lane while its show flag is set; no other lane.
template <typename Track>
bool LaneShown(const Track& track, int lane) {
    switch (lane) {
        case 0: return true;
        case 1: return track.automation.showLowEQ;
        case 2: return track.automation.showMidEQ;
        case 3: return track.automation.showHighEQ;
        default: return false;
    }
}

// White for a lane outside 0..3.
inline ImU32 AutomationLaneColour(int lane) {
    switch (lane) {
        case 0: return 0xffffc800;
        case 1: return 0xff008cff;
        case 2: return 0xffff64b4;
        case 3: return 0xff00e6ff;
        default: return 0xffffffff;
    }
}

// The lane's colour on a silenced deck.
inline ImU32 AutomationLaneGreyColour(int lane) {
    switch (lane) {
        case 0: return 0xff979797;
        case 1: return 0xff838383;
        case 2: return 0xffb2b2b2;
        case 3: return 0xffa1a1a1;
        default: return 0xffffffff;
    }
}

inline float AutomationLaneRadius(int lane) { return lane == 0 ? 5.0f : 4.0f; }

// The language key of the lane's name; null for a lane outside 0..3 (shown as "?").
inline const char* AutomationLaneNameKey(int lane) {
    switch (lane) {
        case 0: return "ws.param.volume";
        case 1: return "ws.param.bass";
        case 2: return "ws.param.mid";
        case 3: return "ws.param.treble";
        default: return nullptr;
    }
}

// y of a value in a content band: silence at the bottom, +10 dB (0.75) and above at the top.
inline float LaneValueY(float value, float top, float height) {
    return top + (1.0f - std::clamp(value / 0.75f, 0.0f, 1.0f)) * height;
}

}  // namespace qrtn
