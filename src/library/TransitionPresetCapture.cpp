/*
 * Copies the automation around one transition of a mix into a preset whose node times are
 * fractions of the transition window. CaptureFromTransition finds the window, then CaptureSide
 * runs once for each of its two tracks and passes four curves apiece to CapturePresetFromCurve,
 * which filters and rescales the nodes.
 */
#include "library/TransitionPresetCapture.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/Log.h"
#include "model/MixModel.h"

namespace qrtn::TransitionPresetIO {
namespace {

void CapturePresetFromCurve(const AutomationCurve& curve, const MixTrack& track, float k, const PresetWindow& w,
                            std::vector<AutomationNode>& target) {
    const CurveSpan span = PresetWindowInCurveTime(track, k, w);
    for (const AutomationNode& node : curve.nodes) {
        // Both ends are included; the negated test also drops a node whose time is NaN.
        if (!(span.lo <= node.time && node.time <= span.hi)) continue;
        // Curve time goes to mix time, then to a fraction. With k 2, startTime 10 and a window
        // from 14 of length 8, node time 16 gives (8 + 10 - 14) / 8 = 0.5.
        const float fraction = (node.time / k + track.startTime - w.start) / w.length;
        // Must come before the clamp, which would let NaN through and turn infinity into an edge
        // node.
        if (!std::isfinite(fraction)) continue;
        AutomationNode captured;
        captured.time = std::clamp(fraction, 0.0f, 1.0f);
        captured.value = node.value;
        captured.curve = node.curve & 0xFF;  // the file keeps one byte
        target.push_back(captured);
    }
}

// Fills four lists from first on, in the order volume, low, mid, high. trackIndex must name an
// existing track, as the pointer is dereferenced directly.
void CaptureSide(const MixModel& mix, std::int32_t trackIndex, const PresetWindow& w, TransitionPreset& preset,
                 std::size_t first) {
    const MixTrack& track = *mix.GetTrack(trackIndex);
    const float k = mix.GetTrackSpeedRatio(trackIndex);
    const TrackAutomation& a = track.automation;
    CapturePresetFromCurve(a.volume, track, k, w, preset.nodes[first]);
    CapturePresetFromCurve(a.lowEQ, track, k, w, preset.nodes[first + 1]);
    CapturePresetFromCurve(a.midEQ, track, k, w, preset.nodes[first + 2]);
    CapturePresetFromCurve(a.highEQ, track, k, w, preset.nodes[first + 3]);
}

}  // namespace

TransitionPreset CaptureFromTransition(const MixModel& mix, std::int32_t n, std::string_view name) {
    TransitionPreset preset;
    preset.name = name;
    const std::optional<PresetWindow> w = UsablePresetWindow(mix, mix.GetTransition(n));
    // Without a usable window the preset comes back with just its name set, and nothing is logged.
    if (!w) return preset;
    CaptureSide(mix, w->fromIndex, *w, preset, 0);
    CaptureSide(mix, w->toIndex, *w, preset, 4);
    std::size_t total = 0;
    for (const std::vector<AutomationNode>& list : preset.nodes) total += list.size();
    Log(kLogInfo, "CaptureFromTransition: '" + preset.name + "' with " + std::to_string(total) +
                      " nodes from transition " + std::to_string(n));
    return preset;
}

}  // namespace qrtn::TransitionPresetIO
