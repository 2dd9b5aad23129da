// The small restore operations of other edit flows: a chain entry, the two transitions around a
// track, one track's automation, and the end of an automation edit gesture.
#include "model/MixModel.h"

namespace qrtn {
namespace {

// The transition of the pair (fromId, toId) moved back to [start, end]; a pair that is no longer
// a transition is left alone.
void RestoreTransitionWindow(MixModel& model, std::int32_t fromId, std::int32_t toId, float start, float end) {
    const std::int32_t index = FindTransitionByTrackIds(model, fromId, toId);
    if (index < 0) return;
    model.SetTransitionStart(index, start);
    // Setting the start rebuilds the list on its next read; look the pair up again.
    const std::int32_t again = FindTransitionByTrackIds(model, fromId, toId);
    if (again >= 0) model.SetTransitionEnd(again, end);
}

}  // namespace

void MixModel::RestoreTransitionOffsets(std::int32_t trackIndex, const JunctionInfo& info) {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return;
    const std::int32_t trackId = track->trackId;
    if (info.left.present) {
        RestoreTransitionWindow(*this, info.left.neighbourTrackId, trackId, info.left.start, info.left.end);
    }
    if (info.right.present) {
        RestoreTransitionWindow(*this, trackId, info.right.neighbourTrackId, info.right.start, info.right.end);
    }
}

std::int32_t MixModel::RestoreTrackAutomation(const TrackAutomationBaseline& saved) {
    const std::int32_t index = FindTrackIndexById(saved.trackId);
    MixTrack* track = GetTrack(index);
    if (track == nullptr) return -1;
    for (std::int32_t lane = kLaneVolume; lane <= kLaneHighEq; ++lane) {
        AutomationCurve& curve = SelectAutomationCurve(track->automation, lane);
        curve.nodes = saved.nodes[static_cast<std::size_t>(lane)];
        curve.SortNodes();
    }
    return index;
}

void MixModel::ResetAutomationEditState() { static_cast<AutomationEditState&>(gesture) = AutomationEditState{}; }

}  // namespace qrtn
