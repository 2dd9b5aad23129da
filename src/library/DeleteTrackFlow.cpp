// The guarded deletion of the selected mix tracks.
#include "library/DeleteTrackFlow.h"

#include <optional>
#include <utility>

#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"

namespace qrtn {
namespace {

// A locked transition that leaves the run being deleted: deleting f would cut it.
bool CutsLockedTransition(const MixModel& model, const std::set<std::int32_t>& toRemove, std::int32_t f,
                          std::int32_t count) {
    // With a lock between 2 and 3, removing {2, 3} takes the whole transition and is allowed,
    // while removing {2} alone cuts it.
    if (f > 0 && model.IsTransitionLocked(f - 1, f) && toRemove.count(f - 1) == 0) return true;
    return f + 1 < count && model.IsTransitionLocked(f, f + 1) && toRemove.count(f + 1) == 0;
}

}  // namespace

// Comparing two of these lists shows tracks added, removed, reordered or renamed. A change that
// alters none of the three texts goes unnoticed.
std::vector<std::string> DeleteTrackFlow::SnapshotTracks(const MixModel& model) {
    std::vector<std::string> snapshot;
    snapshot.reserve(model.doc.tracks.size());
    for (const MixTrack& t : model.doc.tracks)
        snapshot.push_back(std::to_string(t.trackId) + '\x1f' + t.filepath + '\x1f' + t.GetDisplayName());
    return snapshot;
}

void DeleteTrackFlow::Begin(MixModel* model, const std::set<std::int32_t>& toRemove,
                            std::function<void()> beforeRemove, std::function<void()> afterRemove) {
    // While one request waits for its answer, a second one is dropped and the first stays as it
    // was.
    if (confirmPending_ || model == nullptr || toRemove.empty()) return;
    Log(kLogInfo, "DeleteTrackFlow::Begin: toRemove.size=" + std::to_string(toRemove.size()));

    const auto count = static_cast<std::int32_t>(model->GetTrackCount());
    const auto inMix = [count](std::int32_t i) { return i >= 0 && i < count; };
    bool anyInMix = false;
    // One live index is enough to go on; stale ones beside it are skipped in the checks below.
    for (const std::int32_t i : toRemove) anyInMix = anyInMix || inMix(i);
    if (!anyInMix) {
        Log(kLogInfo, "DeleteTrackFlow: all requested indices stale/out-of-range — no-op");
        // The model drops such a selection without touching the mix; a selection that is not
        // the request may hold live tracks, and those stay.
        if (ActiveSelectedTracks(*model) == toRemove) model->RemoveSelectedTracks(1);
        return;
    }

    // These checks run before any member is set, so a refused request leaves the flow idle.
    for (const std::int32_t f : toRemove) {
        if (!inMix(f) || !model->HasLockedTransition(f)) continue;
        if (!CutsLockedTransition(*model, toRemove, f, count)) continue;
        Log(kLogInfo, "DeleteTrackFlow: track " + std::to_string(f) +
                          " has a locked transition crossing the selection boundary — blocked");
        box_.Enqueue(Tr("delete.locked_error"), Tr("delete.blocked_title"), kMessageBoxIconWarning);
        return;
    }

    model_ = model;
    // Copies, because the caller's set and the model may both change before the answer comes.
    indices_ = toRemove;
    snapshot_ = SnapshotTracks(*model);
    mode_ = 1;
    beforeRemove_ = std::move(beforeRemove);
    afterRemove_ = std::move(afterRemove);
    confirmPending_ = true;
    confirmShown_ = false;

    const bool takesLockedEnd = (model->doc.firstTrackLocked && toRemove.count(0) > 0) ||
                                (model->doc.lastTrackLocked && toRemove.count(count - 1) > 0);
    // Without a locked end the removal happens inside Begin, and both callbacks have run by the
    // time it returns. Otherwise OnConfirm carries on.
    if (!takesLockedEnd) Commit();
}

// Works in two stages across frames: until the box is shown it keeps rechecking the model and
// trying to open it, then it polls for the answer.
void DeleteTrackFlow::OnConfirm() {
    if (!confirmPending_) return;
    if (!confirmShown_) {
        if (ModelChangedSinceBegin()) {
            Log(kLogWarn, "DeleteTrackFlow: model changed during the confirm — aborting delete (no-op)");
            Reset();
            return;
        }
        // Another modal holds the screen: ask again next frame.
        if (!box_.IsOpen() && box_.Show(Tr("delete.locked_track_warning"), Tr("delete.locked_track_title"),
                                        kMessageBoxOkCancel, kMessageBoxIconWarning, false)) {
            confirmShown_ = true;
        }
        return;
    }
    const std::optional<std::int32_t> answer = box_.TakeResult();
    if (!answer) {
        // An answer that expired untaken would otherwise keep every later deletion waiting.
        if (box_.IsOpen()) return;
    }
    confirmShown_ = false;
    // An empty answer from a box that has closed does not equal OK, so it ends as a cancel.
    if (answer == kMessageBoxResultOk) {
        Commit();
        return;
    }
    Log(kLogInfo, "DeleteTrackFlow: locked first/last cancelled");
    Reset();
}

// Reached from Begin at once or from OnConfirm after an OK. The check matters on both paths: it
// catches edits made while the question stood open, and a toRemove that was not the model's
// selection.
void DeleteTrackFlow::Commit() {
    if (ModelChangedSinceBegin()) {
        Log(kLogWarn, "DeleteTrackFlow: model changed before commit — aborting delete (no-op)");
        Reset();
        return;
    }
    // Idle again before the caller's code runs, so that nothing it does finds a half-done flow.
    MixModel* model = model_;
    const std::int32_t mode = mode_;
    // Moved to locals because Reset clears the members, and because a callback may call Begin
    // again, which would overwrite a function still running.
    std::function<void()> beforeRemove = std::move(beforeRemove_);
    std::function<void()> afterRemove = std::move(afterRemove_);
    Reset();
    // The model is not compared again after this call, and the removal acts on its current
    // selection, so beforeRemove must leave tracks and selection alone.
    if (beforeRemove) beforeRemove();
    model->RemoveSelectedTracks(mode);
    if (afterRemove) afterRemove();
}

bool DeleteTrackFlow::ModelChangedSinceBegin() const {
    // No model counts as changed, so Commit never reaches the removal with a null pointer.
    if (model_ == nullptr) return true;
    if (SnapshotTracks(*model_) != snapshot_) return true;
    return ActiveSelectedTracks(*model_) != indices_;
}

// Leaves mode_ alone, as Begin sets it for each accepted request. Clearing the callbacks also
// releases whatever they captured.
void DeleteTrackFlow::Reset() {
    confirmPending_ = false;
    confirmShown_ = false;
    model_ = nullptr;
    indices_.clear();
    snapshot_.clear();
    beforeRemove_ = nullptr;
    afterRemove_ = nullptr;
}

}  // namespace qrtn
