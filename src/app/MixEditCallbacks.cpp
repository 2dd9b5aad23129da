/*
 * Carries out the user's deletes, choosing between automation points, tracks and items and
 * guarding track removal against the audio thread. The entry points check for a live gesture or an
 * audition, then hand the selected tracks to DeleteTracks. That builds two closures for the delete
 * flow: one mutes the affected tracks and waits for the acknowledgement, the other commits or
 * reverts and then frees unused audio. Both share one context, and the mute must be acknowledged
 * before the commit.
 */
#include "app/MixEditCallbacks.h"

#include <memory>
#include <optional>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "core/Log.h"
#include "library/DeleteTrackFlow.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "model/StructuralEdit.h"
#include "project/AudioRelease.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/library/AuditionController.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {

namespace {

constexpr const char* kDeleteLabel = "Delete Tracks";

// Shared by the two halves of one delete; an edit never committed reverts when it goes.
struct DeleteCtx {
    // Filled only when an audition was active and an output is running.
    std::optional<AuditionSnapshot> audition;
    // Stays null when no output is running, which tells the finishing half that there is nothing
    // to commit or revert.
    std::unique_ptr<StructuralEdit> edit;
    bool muteAcknowledged = false;
    bool auditionWasActive = false;
};

}  // namespace

// Indexes without a track are skipped. Deleting 2 and 3 out of six tracks gives the neighbours at
// 1 and 4, since the walk from each index passes over tracks that are being deleted too.
DeleteTrackIds CollectDeleteTrackIds(const MixModel& mix, const std::set<std::int32_t>& indices) {
    DeleteTrackIds ids;
    const auto count = static_cast<std::int32_t>(mix.GetTrackCount());
    for (std::int32_t index : indices) {
        const MixTrack* track = mix.GetTrack(index);
        if (track == nullptr) continue;
        ids.deleted.insert(track->trackId);
        for (std::int32_t lower = index - 1; lower >= 0; --lower) {
            if (indices.count(lower) != 0) continue;
            ids.neighbours.insert(mix.GetTrack(lower)->trackId);
            break;
        }
        for (std::int32_t higher = index + 1; higher < count; ++higher) {
            if (indices.count(higher) != 0) continue;
            ids.neighbours.insert(mix.GetTrack(higher)->trackId);
            break;
        }
    }
    return ids;
}

// The frame check needs a frame source; without one, repeated calls are not filtered. The stored
// frame starts at the largest value, so a delete in frame 0 still runs.
void MixEditCallbacks::DeleteTracks(const std::set<std::int32_t>& indices) {
    if (deps_.mix == nullptr || deps_.flow == nullptr) return;
    const std::uint64_t frame = deps_.frameNumber ? deps_.frameNumber() : 0;
    if (deps_.frameNumber && frame == lastDeleteFrame_) return;
    lastDeleteFrame_ = frame;
    MixModel* mix = deps_.mix;
    // Shared because both closures need it and std::function requires copyable captures, which the
    // unique pointer inside would prevent. The dependencies are copied for the same closures, so
    // neither refers back to this object.
    auto ctx = std::make_shared<DeleteCtx>();
    ctx->auditionWasActive = mix->IsAuditionActive();
    const MixEditDeps deps = deps_;
    auto prepare = [ctx, deps, mix, indices] {
        AppPlaybackCoordinator* coordinator = deps.coordinator;
        // No output renders the tracks: nothing to wait for, the removal stands as it is.
        if (coordinator == nullptr || deps.engine == nullptr || !deps.engine->initialized()) {
            ctx->muteAcknowledged = false;
            return;
        }
        if (ctx->auditionWasActive && deps.audition != nullptr) ctx->audition = deps.audition->CaptureState();
        std::function<void()> pump = deps.pumpAudio;
        if (!pump) pump = [coordinator] { coordinator->PumpMuteAcks(); };
        ctx->edit = std::make_unique<StructuralEdit>(coordinator, mix, kDeleteLabel, std::move(pump));
        ctx->edit->Capture();
        const DeleteTrackIds affected = CollectDeleteTrackIds(*mix, indices);
        std::set<std::int32_t> muted(affected.deleted);
        muted.insert(affected.neighbours.begin(), affected.neighbours.end());
        const PlayheadAnchorState anchor = coordinator->PlayheadAnchor();
        // Anchor ids of 0 or less name no track and are left out.
        if (anchor.primaryTrackId > 0) muted.insert(anchor.primaryTrackId);
        if (anchor.secondaryTrackId > 0) muted.insert(anchor.secondaryTrackId);
        muted.erase(0);
        const std::vector<std::int32_t> list(muted.begin(), muted.end());
        if (!ctx->edit->MuteTracks(list, kStructuralEditMuteValue)) {
            Log(kLogWarn, "DeleteTracks: MuteTracks queue-full \xE2\x80\x94 RAII Abort will revert.");
            ctx->muteAcknowledged = false;
            return;
        }
        // A result of 2 means the wait timed out or was aborted; any other result lets the commit
        // go ahead.
        if (ctx->edit->WaitForMuteAck(kStructuralEditAckTimeoutMs) == 2) {
            Log(kLogWarn, "DeleteTracks: mute ack timed out/aborted \xE2\x80\x94 RAII Abort will revert.");
            ctx->muteAcknowledged = false;
            return;
        }
        ctx->muteAcknowledged = true;
    };
    auto finish = [ctx, deps, mix] {
        if (ctx->edit == nullptr) return;
        if (!ctx->muteAcknowledged) {
            // The mix goes back as it was, and the undo entry of a delete that never happened goes.
            ctx->edit->Abort(kStructuralEditMuteValue);
            mix->PopLastState();
            return;
        }
        // The commit comes first, then the audition is restored onto the changed mix, and audio is
        // released only once the removed tracks are gone from it.
        ctx->edit->Commit(MixChangeKind::TrackRemoved, kStructuralEditMuteValue);
        if (ctx->auditionWasActive && ctx->audition && deps.audition != nullptr)
            deps.audition->RestoreState(*ctx->audition);
        AudioReleaseContext release;
        release.model = mix;
        release.engine = deps.engine;
        release.coordinator = deps.coordinator;
        if (BeatGridEditor* editor = deps.editor) release.shownTrackPath = [editor] { return editor->ShownTrackPath(); };
        if (deps.releaseHooks) deps.releaseHooks(release);
        releaseUnusedAudio(release, {});
    };
    deps_.flow->Begin(mix, indices, std::move(prepare), std::move(finish));
}

void MixEditCallbacks::DeleteSelectedTracks() {
    MixModel* mix = deps_.mix;
    if (mix == nullptr || InteractionActive()) return;
    if (mix->SelectionTouchesAuditionPair() || mix->SelectionTouchesAuditionPreview()) return;
    // Cleared only after the guards, so a refused delete leaves the node selection as it was.
    if (deps_.workspace != nullptr) deps_.workspace->ClearNodeSelection();
    DeleteSelectedSet();
}

// Uses the mix without checking it: callers must have ruled out null and passed the guards.
void MixEditCallbacks::DeleteSelectedSet() {
    const std::set<std::int32_t> selected = ActiveSelectedTracks(*deps_.mix);
    if (selected.empty()) return;
    // Without the guarded flow the model removes the selection itself, keeping the neighbours'
    // clips as the flow does.
    if (deps_.flow == nullptr) {
        deps_.mix->RemoveSelectedTracks(1);
        return;
    }
    DeleteTracks(selected);
}

void MixEditCallbacks::Delete() {
    MixModel* mix = deps_.mix;
    if (mix == nullptr || InteractionActive()) return;
    if (deps_.workspace != nullptr && !deps_.workspace->selectedNodes.empty()) {
        deps_.workspace->DeleteSelectedAutomationPoints();
        return;
    }
    // A partly selected item means the user is working on clips, so the delete takes items even if
    // tracks are selected as well.
    const bool partial = mix->HasPartialItemSelection();
    if (!partial && !ActiveSelectedTracks(*mix).empty()) {
        if (mix->SelectionTouchesAuditionPair() || mix->SelectionTouchesAuditionPreview()) return;
        DeleteSelectedSet();
        return;
    }
    if (partial || !ActiveSelection(*mix).items.empty()) mix->DeleteSelectedItems();
}

bool MixEditCallbacks::InteractionActive() const {
    return deps_.workspace != nullptr && deps_.workspace->IsInteractionActive();
}

bool MixEditCallbacks::LibraryShown() const { return deps_.library != nullptr && deps_.library->isOpen; }

// Replaces the whole selection with this one track, then goes through the same guards as the
// playlist's delete.
void MixEditCallbacks::DeleteTrackAt(std::int32_t index) {
    MixModel* mix = deps_.mix;
    if (mix == nullptr || index < 0 || index >= static_cast<std::int32_t>(mix->GetTrackCount())) return;
    mix->ClearSelection();
    mix->SelectTrack(index, false);
    DeleteSelectedTracks();
}

}  // namespace qrtn
