// Applying a transition preset: the preset's nodes, stored as fractions of a window, replace
// the nodes inside a transition's window on both of its tracks.
#include "model/TransitionPreset.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/Log.h"
#include "model/MixModel.h"

namespace qrtn {

std::optional<PresetWindow> UsablePresetWindow(const MixModel& mix, const MixTransition* t) {
    if (t == nullptr) return std::nullopt;
    const PresetWindow w{t->fromIndex, t->toIndex, t->startTime, t->endTime - t->startTime};
    if (!(w.length > 0.0f) || mix.GetTrack(w.fromIndex) == nullptr || mix.GetTrack(w.toIndex) == nullptr)
        return std::nullopt;
    return w;
}

CurveSpan PresetWindowInCurveTime(const MixTrack& track, float k, const PresetWindow& w) {
    return {(w.start - track.startTime) * k - 0.01f, (w.start + w.length - track.startTime) * k + 0.01f};
}

namespace {

// Presets are shared files: a node that is not a number is dropped, its window fraction and
// value kept to 0..1, so that curves stay sortable and within the automation range.
void ApplyPresetToCurve(AutomationCurve& curve, const MixTrack& track, float k, const PresetWindow& w,
                        const std::vector<AutomationNode>& preset) {
    if (preset.empty()) return;
    const CurveSpan span = PresetWindowInCurveTime(track, k, w);
    curve.EraseNodesIf([span](const AutomationNode& n) { return span.lo <= n.time && n.time <= span.hi; });
    std::vector<AutomationNode>& nodes = curve.nodes.mutate();
    for (const AutomationNode& p : preset) {
        if (!std::isfinite(p.time) || !std::isfinite(p.value)) continue;
        const float fraction = std::clamp(p.time, 0.0f, 1.0f);
        AutomationNode node;
        node.time = (w.start + fraction * w.length - track.startTime) * k;
        node.value = std::clamp(p.value, 0.0f, 1.0f);
        node.curve = p.curve & 0xFF;  // the file keeps one byte
        nodes.push_back(node);
    }
    curve.SortNodes();
    curve.Decimate(2, 0.001f);
    curve.userAuthored = true;
}

void ApplySide(MixModel& mix, std::int32_t trackIndex, const PresetWindow& w, const TransitionPreset& preset,
               std::size_t first) {
    MixTrack* track = mix.GetTrack(trackIndex);
    const float k = mix.GetTrackSpeedRatio(trackIndex);
    TrackAutomation& a = track->automation;
    ApplyPresetToCurve(a.volume, *track, k, w, preset.nodes[first]);
    ApplyPresetToCurve(a.lowEQ, *track, k, w, preset.nodes[first + 1]);
    ApplyPresetToCurve(a.midEQ, *track, k, w, preset.nodes[first + 2]);
    ApplyPresetToCurve(a.highEQ, *track, k, w, preset.nodes[first + 3]);
    // Shown lanes are only ever added.
    if (!preset.nodes[first + 1].empty()) a.showLowEQ = true;
    if (!preset.nodes[first + 2].empty()) a.showMidEQ = true;
    if (!preset.nodes[first + 3].empty()) a.showHighEQ = true;
}

}  // namespace

namespace TransitionPresetIO {

void ApplyToTransition(MixModel& mix, std::int32_t n, const TransitionPreset& preset) {
    const std::optional<PresetWindow> w = UsablePresetWindow(mix, mix.GetTransition(n));
    if (!w) return;
    ApplySide(mix, w->fromIndex, *w, preset, 0);
    ApplySide(mix, w->toIndex, *w, preset, 4);
    Log(kLogInfo, "ApplyToTransition: applied '" + preset.name + "' to transition " + std::to_string(n));
}

}  // namespace TransitionPresetIO
}  // namespace qrtn
