// Audition queries over the application's one audition state, and three selection steps:
// clear and deselect (on the attached controller's selection when there is one) and the test
// of the model's own track set.
#include <algorithm>
#include <chrono>

#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "platform/Clock.h"

namespace qrtn {

bool MixModel::IsAuditionActive() const { return auditionState != nullptr && auditionState->active; }

// auditionMode belongs to the model, not to the state, so it can be set while no audition is
// active; both must hold here.
bool MixModel::IsAuditionModeOn() const { return IsAuditionActive() && auditionMode; }

// Wider than IsAuditionModeOn: with a state present, auditionMode alone is enough, and so is an
// active state with a left track.
bool MixModel::IsAuditionBusy() const {
    if (auditionState == nullptr) return false;
    return auditionMode || (auditionState->active && auditionState->leftTrackId >= 0);
}

std::int32_t MixModel::GetAuditionLeftTrackId() const {
    return auditionState != nullptr ? auditionState->leftTrackId : -1;
}

std::int32_t MixModel::GetAuditionRightTrackId() const {
    return auditionState != nullptr ? auditionState->rightTrackId : -1;
}

std::int32_t MixModel::GetAuditionPreviewTrackId() const {
    return auditionState != nullptr ? auditionState->previewTrackId : -1;
}

// Returns a copy, so later changes to the state do not show in it.
std::vector<std::int32_t> MixModel::GetAuditionPreviewIds() const {
    return auditionState != nullptr ? auditionState->previewTrackIds : std::vector<std::int32_t>{};
}

std::vector<std::int32_t> MixModel::GetAuditionLockedItems() const {
    return auditionState != nullptr ? auditionState->lockedItems : std::vector<std::int32_t>{};
}

std::string MixModel::GetAuditionLabel() const { return auditionState != nullptr ? auditionState->label : std::string(); }

double MixModel::GetAuditionElapsed() const {
    // A negative eventTime means there is no event to measure from. eventTime must be in seconds
    // on the same clock as GetClock: 100.0 against a present time of 102.5 gives 2.5.
    if (auditionState == nullptr || auditionState->eventTime < 0.0) return -1.0;
    const double now = std::chrono::duration<double>(GetClock().Now().time_since_epoch()).count();
    return now - auditionState->eventTime;
}

std::int32_t MixModel::GetAuditionAnchorIndex() const {
    // An anchor is a left track still without a right one; once both are set,
    // GetAuditionPairIndices answers instead.
    if (auditionState == nullptr || auditionState->leftTrackId < 0 || auditionState->rightTrackId >= 0) return -1;
    return FindTrackIndexById(auditionState->leftTrackId);
}

std::pair<std::int32_t, std::int32_t> MixModel::GetAuditionPairIndices() const {
    if (auditionState == nullptr || auditionState->leftTrackId < 0 || auditionState->rightTrackId < 0) return {-1, -1};
    // Each id is looked up on its own, so one index can be valid while the other is not;
    // HasAuditionPair therefore tests both.
    return {FindTrackIndexById(auditionState->leftTrackId), FindTrackIndexById(auditionState->rightTrackId)};
}

bool MixModel::HasAuditionAnchor() const { return IsAuditionModeOn() && GetAuditionAnchorIndex() >= 0; }

bool MixModel::HasAuditionPair() const {
    if (!IsAuditionActive()) return false;
    const std::pair<std::int32_t, std::int32_t> pair = GetAuditionPairIndices();
    return pair.first >= 0 && pair.second >= 0;
}

// Takes a track index and compares by id, while IsAuditionPreviewTrack takes the id itself.
bool MixModel::IsTrackInAuditionPair(std::int32_t trackIndex) const {
    if (auditionState == nullptr || auditionState->pairTrackIds.empty()) return false;
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return false;
    const std::vector<std::int32_t>& ids = auditionState->pairTrackIds;
    return std::find(ids.begin(), ids.end(), track->trackId) != ids.end();
}

// The single previewTrackId counts only while the list is empty: with a list of 4 and 7, track 9
// is refused even if previewTrackId is 9. Negative ids are refused first, so that -1 cannot match
// an unset preview.
bool MixModel::IsAuditionPreviewTrack(std::int32_t trackId) const {
    if (auditionState == nullptr || trackId < 0) return false;
    const std::vector<std::int32_t>& ids = auditionState->previewTrackIds;
    if (ids.empty()) return trackId == auditionState->previewTrackId;
    return std::find(ids.begin(), ids.end(), trackId) != ids.end();
}

}  // namespace qrtn
