#pragma once
// A transition preset: the automation of one transition, with node times as fractions of the
// transition window, so that it fits a transition of any length. The file form (.tpr) belongs
// to the media library; the model applies presets held in memory.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/AutomationCurve.h"

namespace qrtn {

class MixModel;
struct MixTrack;
struct MixTransition;

// Vector order: outgoing volume, low, mid, high EQ, then the incoming track's four.
inline constexpr std::size_t kPresetVectorCount = 8;

struct TransitionPreset {
    std::string name;
    std::array<std::vector<AutomationNode>, kPresetVectorCount> nodes{};  // time = window fraction
    std::string path;  // the file it was read from; empty when never saved
};

// A transition's window in mix seconds with its two track indices.
struct PresetWindow {
    std::int32_t fromIndex = 0;
    std::int32_t toIndex = 0;
    float start = 0.0f;
    float length = 0.0f;
};

// Nothing when the transition is missing, does not end after its start or lacks a track.
std::optional<PresetWindow> UsablePresetWindow(const MixModel& mix, const MixTransition* transition);

// The window in a track's curve time (track seconds at speed ratio k), 0.01 s wider on each side.
struct CurveSpan {
    float lo = 0.0f;
    float hi = 0.0f;
};
CurveSpan PresetWindowInCurveTime(const MixTrack& track, float k, const PresetWindow& window);

namespace TransitionPresetIO {

// Replaces the nodes inside transition n's window on both of its tracks with the preset's
// nodes stretched to the window. Nothing for an unusable transition. No undo, no notification.
void ApplyToTransition(MixModel& mix, std::int32_t n, const TransitionPreset& preset);

}  // namespace TransitionPresetIO

}  // namespace qrtn
