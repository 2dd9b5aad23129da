// Transition locks: a locked pair keeps its window and overlap through every automatic
// repositioning; the first and last track can be pinned in place.
#include <string>
#include <utility>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"

namespace qrtn {

bool MixModel::IsTransitionLocked(std::int32_t a, std::int32_t b) const {
    const MixTrack* from = GetTrack(a);
    const MixTrack* to = GetTrack(b);
    if (from == nullptr || to == nullptr) return false;
    const auto mod = doc.transitionModifiers.find({from->trackId, to->trackId});
    return mod != doc.transitionModifiers.end() && mod->second.isLocked;
}

bool MixModel::HasLockedTransition(std::int32_t i) const {
    const std::int32_t count = static_cast<std::int32_t>(doc.tracks.size());
    if (i < 0 || i >= count) return false;
    return (i > 0 && IsTransitionLocked(i - 1, i)) || (i < count - 1 && IsTransitionLocked(i, i + 1));
}

bool MixModel::CanInsertAt(std::int32_t i) const {
    const auto count = static_cast<std::int32_t>(doc.tracks.size());
    if (i <= 0 || i >= count) return true;
    // A locked transition joins placed tracks, maybe across tracks waiting for their analysis:
    // an insertion anywhere between its two tracks would split it.
    if (!TransitionsCurrent()) {
        // Only the pair of placed tracks around i can hold such a transition, and it is locked
        // only under a locked modifier: without one the list need not be built to answer.
        std::int32_t from = i - 1;
        while (from >= 0 && !doc.tracks[static_cast<std::size_t>(from)].IsPlaced()) --from;
        std::int32_t to = i;
        while (to < count && !doc.tracks[static_cast<std::size_t>(to)].IsPlaced()) ++to;
        if (from < 0 || to >= count) return true;
        const auto mod = doc.transitionModifiers.find(
            {doc.tracks[static_cast<std::size_t>(from)].trackId, doc.tracks[static_cast<std::size_t>(to)].trackId});
        if (mod == doc.transitionModifiers.end() || !mod->second.isLocked) return true;
    }
    for (const MixTransition& t : GetTransitions()) {
        if (t.isLocked && t.fromIndex < i && i <= t.toIndex) return false;
    }
    return true;
}

bool MixModel::IsTrackPositionLocked(std::int32_t i) const {
    if (doc.tracks.empty()) return false;
    if (i == 0 && doc.firstTrackLocked) return true;
    if (i == static_cast<std::int32_t>(doc.tracks.size()) - 1) return doc.lastTrackLocked;
    return false;
}

bool MixModel::IsTrackSectionsLocked(std::int32_t i) const {
    const MixTrack* track = GetTrack(i);
    return track != nullptr && track->sectionsLocked;
}

void MixModel::ToggleTransitionLock(std::int32_t index) {
    // Read without storing the modifiers the list assumes: a refusal must leave the mix as it
    // was, and the undo entry must hold the mix as it was.
    const MixTransition* t = std::as_const(*this).GetTransition(index);
    if (t == nullptr) return;
    const MixTransition window = *t;
    // The pair is resolved before the undo step so that a refusal leaves no empty entry.
    const TrackPairKey key = GetTrackIdsForTransition(index);
    if (key.fromTrackId == 0) return;

    ForceSaveState("Toggle Lock");
    RepairTransitionModifiers();

    const bool wasLocked = window.isLocked;
    TransitionModifier& m = doc.transitionModifiers[key];
    m.isLocked = !wasLocked;
    if (wasLocked) {
        m.lockedOverlap.reset();
    } else {
        const MixTrack* left = GetTrack(window.fromIndex);
        const MixTrack* right = GetTrack(window.toIndex);
        if (left != nullptr && right != nullptr) {
            const float leftEnd = GetTrackScaledEnd(left);
            const float overlap = right->startTime - leftEnd;
            m.lockedOverlap = overlap;
            m.startTimeOffset = window.startTime - right->startTime;
            m.endTimeOffset = window.endTime - leftEnd;
            LogLazy(kLogDebug, [&] { return "MixModel: Locked transition - overlap=" + FormatSeconds(overlap) +
                               "s, startOffset=" + FormatSeconds(*m.startTimeOffset) +
                               "s, endOffset=" + FormatSeconds(*m.endTimeOffset) + "s"; });
        }
    }
    LogLazy(kLogDebug, [&] { return "MixModel: Transition " + std::to_string(index) + " lock: " + (wasLocked ? "OFF" : "ON"); });

    CleanupOrphanChains();
    InvalidateTransitions();
    NotifyChange(MixChangeKind::Transition, -1);
}

void MixModel::UnlockTransitionsAround(std::int32_t index) {
    const MixTrack* track = GetTrack(index);
    if (track == nullptr) return;
    const auto unlock = [this](std::int32_t a, std::int32_t b) {
        const MixTrack* from = GetTrack(a);
        const MixTrack* to = GetTrack(b);
        if (from == nullptr || to == nullptr) return;
        const auto mod = doc.transitionModifiers.find({from->trackId, to->trackId});
        if (mod == doc.transitionModifiers.end() || !mod->second.isLocked) return;
        mod->second.isLocked = false;
        mod->second.lockedOverlap.reset();
    };
    unlock(index - 1, index);
    unlock(index, index + 1);
    CleanupOrphanChains();
}

}  // namespace qrtn
