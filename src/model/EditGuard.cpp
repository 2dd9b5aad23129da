// The edit guard: no edit publishes a mix with a violation it added and the repairs cannot
// remove. The check runs at the notification that ends an edit with an undo step, before the
// listeners, or at the end of an edit opened around several notifications, after which the
// listeners hear of the restore: a refused edit never reaches the drawing or a save.
#include <atomic>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"

namespace qrtn {
namespace {

constexpr std::int64_t kJunctionRepairBudget = 64;

std::atomic<bool> guardEnabled{true};

// A violation named by track ids, so that a reorder does not make an old one new: kind, the
// track, and a pair's two tracks. Item ids are left out: a split or a paste names an item's old
// violation by a new id.
using GuardKey = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>;

std::int32_t IdAt(const MixModel& m, std::int32_t index) {
    const MixTrack* t = m.GetTrack(index);
    return t != nullptr ? t->trackId : -1;
}

GuardKey KeyOf(const MixModel& m, const InvariantViolation& v) {
    return {v.kind, v.trackId, IdAt(m, v.fromIndex), IdAt(m, v.toIndex)};
}

std::set<GuardKey> KeysOf(const MixModel& m, const std::vector<InvariantViolation>& list) {
    std::set<GuardKey> keys;
    for (const InvariantViolation& v : list) keys.insert(KeyOf(m, v));
    return keys;
}

// The first violation of the list that the mix before the edit did not have; null for none.
const InvariantViolation* FirstNew(const MixModel& m, const std::vector<InvariantViolation>& list,
                                   const std::set<GuardKey>& before) {
    for (const InvariantViolation& v : list) {
        if (before.count(KeyOf(m, v)) == 0) return &v;
    }
    return nullptr;
}

}  // namespace

void MixModel::SetEditGuardEnabledForTests(bool enabled) { guardEnabled.store(enabled); }

bool MixModel::EditGuardEnabled() { return guardEnabled.load(); }

std::vector<InvariantViolation> MixModel::GuardedViolations() const {
    // The transition checks run on a current list only.
    GetTransitions();
    std::vector<InvariantViolation> out = ValidateInvariants("EditGuard");
    std::erase_if(out, [](const InvariantViolation& v) { return !IsEditGuardKind(v.kind); });
    return out;
}

void MixModel::ArmEditGuard(std::string_view label, bool pushedEntry) {
    if (!undoManager) return;
    // A step taken inside an open edit is part of it: the state before the edit stays the one a
    // refusal puts back, and the step goes with the edit's own.
    if (editGuard_.armed && editDepth_ > 0) {
        if (pushedEntry) ++editGuard_.pushedEntries;
        return;
    }
    editGuard_.armed = true;
    editGuard_.pushedEntries = pushedEntry ? 1 : 0;
    editGuard_.label = std::string(label);
    // A pushed entry holds the state before the edit; a coalesced step's entry holds the state
    // before its window, so the step takes its own (sharing what did not change).
    if (pushedEntry && undoManager->CanUndo()) {
        editGuard_.before = undoManager->UndoStack().back().snapshot;
    } else {
        editGuard_.before = CreateSnapshot();
    }
}

bool MixModel::GuardEditEnd() {
    EditGuardState g = std::move(editGuard_);
    DisarmEditGuard();
    if (!guardEnabled.load() || !g.before) return false;
    std::vector<InvariantViolation> after = GuardedViolations();
    if (after.empty()) return false;

    // The mix before the edit, as its snapshot holds it, checked alike: what it had is not new.
    MixModel previous;
    previous.suppressNotify = true;
    FillDocumentFromSnapshot(*g.before, previous);
    const std::set<GuardKey> before = KeysOf(previous, previous.GuardedViolations());
    const InvariantViolation* added = FirstNew(*this, after, before);
    if (added == nullptr) return false;

    // The repairs a load or a restore runs, for the kinds they mend.
    std::set<std::int32_t> kinds;
    for (const InvariantViolation& v : after) {
        if (before.count(KeyOf(*this, v)) == 0) kinds.insert(v.kind);
    }
    bool repaired = false;
    if (kinds.count(kTrainBroken) != 0) {
        // The heal moves tails as a drag does: stored cuts follow their junctions, so a cut that
        // met its neighbour's line before the heal still meets it.
        std::vector<float> starts;
        std::vector<float> cutIns;
        std::vector<float> cutOuts;
        for (const MixTrack& t : doc.tracks) {
            starts.push_back(t.startTime);
            cutIns.push_back(t.cutInTrackTime);
            cutOuts.push_back(t.cutOutTrackTime);
        }
        RepairBrokenJunctionsState state;
        while (!RepairBrokenJunctionsStep(state, kJunctionRepairBudget)) {
        }
        if (state.healedTotal > 0) CompensateMixCuts(starts, cutIns, cutOuts);
        repaired = state.healedTotal > 0 || repaired;
    }
    if (kinds.count(kFirstTrackNotAtZero) != 0) repaired = RepinFirstTrackToZero() || repaired;
    if (repaired) {
        InvalidateTransitions();
        InvalidateAllTrackExtents();
        after = GuardedViolations();
        added = FirstNew(*this, after, before);
        if (added == nullptr) {
            ++editsRepairedByGuard;
            Log(kLogInfo, "EditGuard: \"" + g.label + "\" repaired what it broke");
            return false;
        }
    }

    const InvariantViolation v = *added;
    const bool savedSuppressNotify = suppressNotify;
    suppressNotify = true;
    RestoreState(*g.before);
    suppressNotify = savedSuppressNotify;
    for (std::int32_t i = 0; i < g.pushedEntries; ++i) undoManager->PopLastState();
    ++editsRefused;
    Log(kLogWarn, "EditGuard: refused \"" + g.label + "\": " + GeometryInvariantKindName(v.kind) +
                      " trackIndex=" + std::to_string(v.trackIndex) + " trackId=" + std::to_string(v.trackId) +
                      " fromIdx=" + std::to_string(v.fromIndex) + " toIdx=" + std::to_string(v.toIndex) +
                      " itemId=" + std::to_string(v.itemId) + " expected=" + FormatSeconds(v.expected) +
                      " actual=" + FormatSeconds(v.actual) + "; the mix is back as it was before the edit");
    if (onEditRefused) onEditRefused(EditRefusal{g.label, v});
    return true;
}

bool MixModel::EndArmedEdit() {
    if (!editGuard_.armed || gesture.isInteractiveDrag) return false;
    if (suppressValidation) {
        DisarmEditGuard();
        return false;
    }
    const bool published = editGuard_.published;
    const std::uint64_t repairs = editsRepairedByGuard;
    const bool refused = GuardEditEnd();
    // Listeners that heard of the edit hear that the mix is back as it was, or mended.
    if ((refused && published) || editsRepairedByGuard != repairs) NotifyChange(MixChangeKind::General, -1);
    return refused;
}

void MixModel::BeginEdit() {
    // A step still standing from an earlier edit that changed the mix ends here, judged on its
    // own; one that changed nothing yet is the caller's, taken just before it opened the edit.
    if (editDepth_ == 0 && editGuard_.armed && editGuard_.before && !editGuard_.before->EqualsModel(*this)) {
        EndArmedEdit();
    }
    ++editDepth_;
}

bool MixModel::EndEdit() {
    if (editDepth_ == 0 || --editDepth_ > 0) return false;
    return EndArmedEdit();
}

bool MixModel::EndPendingEdit() { return editDepth_ == 0 && EndArmedEdit(); }

}  // namespace qrtn
