// Quarter-bar fades that open a track from silence or close it into silence, and applying a
// transition preset as one undoable edit.
#include <algorithm>
#include <string>
#include <utility>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/TransitionPreset.h"

namespace qrtn {
namespace {


}  // namespace

void MixModel::TransitionFadeIn(std::int32_t i, float x) {
    MixTrack* track = GetTrack(i);
    if (track == nullptr || !IsUsableTime(x)) return;
    const float q = 60.0f / ResolveTrackTempo(*track);
    const float b = std::max(0.0f, x - q);
    track->automation.volume.EraseNodesIf(
        [b, x](const AutomationNode& n) { return b - 0.1f <= n.time && n.time < x - 0.05f; });
    track->automation.volume.AddNode(b, 0.0f);
    LogLazy(kLogDebug, [&] { return "TransitionFadeIn: track " + std::to_string(i) + " [" + FormatSeconds(b) + "s=-inf] (1/4 bar opener)"; });
}

void MixModel::TransitionFadeOut(std::int32_t i, float x) {
    MixTrack* track = GetTrack(i);
    if (track == nullptr || !IsUsableTime(x)) return;
    const float q = 60.0f / ResolveTrackTempo(*track);
    const float d = std::min(track->duration, x + q);
    track->automation.volume.EraseNodesIf(
        [d, x](const AutomationNode& n) { return x + 0.05f < n.time && n.time <= d + 0.1f; });
    track->automation.volume.AddNode(d, 0.0f);
    LogLazy(kLogDebug, [&] { return "TransitionFadeOut: track " + std::to_string(i) + " [" + FormatSeconds(x) + "s -> " +
                       FormatSeconds(d) + "s=-inf] (1/4 bar closer)"; });
}

void MixModel::ApplyTransitionPreset(std::int32_t n, const TransitionPreset& preset) {
    // Read without storing the modifiers the list assumes: applying the preset stores them, after
    // the undo step.
    const MixTransition* t = std::as_const(*this).GetTransition(n);
    if (t == nullptr || t->isLocked) {
        Log(kLogInfo, "MixModel::ApplyTransitionPreset: transition " + std::to_string(n) + " is locked or invalid, skipping");
        return;
    }
    ForceSaveState("Apply Transition Preset");
    TransitionPresetIO::ApplyToTransition(*this, n, preset);
    NotifyChange(MixChangeKind::Automation, -1);
    Log(kLogInfo, "MixModel::ApplyTransitionPreset: '" + preset.name + "' applied to transition " + std::to_string(n));
}

}  // namespace qrtn
