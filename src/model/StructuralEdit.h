#pragma once
// An edit that changes the make-up of the train while it may be playing (inserting a chain,
// deleting tracks), run as a transaction: the model and the playhead are captured, the tracks
// the edit names are muted in the engine and their answers awaited, then the edit either
// commits (one notification, mutes released, playhead re-anchored) or aborts (mutes released,
// model and playhead put back). Destroying an unfinished edit aborts it. Interface thread only.
//
//   StructuralEdit edit(&playback, &model, "Delete Tracks", pump);
//   edit.Capture();
//   if (!edit.MuteTracks(ids, kStructuralEditMuteValue)) return;  // aborted by the destructor
//   if (edit.WaitForMuteAck(kStructuralEditAckTimeoutMs) == 2) return;
//   ... change the model (no notification, no undo entry) ...
//   edit.Commit(MixChangeKind::TrackRemoved, kStructuralEditMuteValue);
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "model/MixChangeKind.h"
#include "model/UndoSnapshot.h"

namespace qrtn {

class MixModel;

// The value both callers hand to the engine with every mute and release.
inline constexpr std::int32_t kStructuralEditMuteValue = 50;
// How long both callers wait for the engine's answers.
inline constexpr std::int32_t kStructuralEditAckTimeoutMs = 500;

// Where the playhead stood, pinned to the music under it: the track material (a clip and a
// position in its source) that the playback side finds again after the mix changed.
struct PlayheadAnchorState {
    bool captured = false;              // an anchor was taken, also when no clip lay under the playhead
    std::int32_t primaryTrackIndex = -1;
    std::int32_t primaryTrackId = 0;    // 0: none
    std::int32_t primaryItemId = -1;
    float primaryTrackTime = 0.0f;      // source seconds
    std::int32_t secondaryTrackId = 0;  // the other of two overlapping clips; 0: none
    float secondaryTrackTime = 0.0f;
    float mixPos = 0.0f;                // the mix playhead at capture
    // 0 one clip; 1 two clips, the later-starting is primary; 2 two clips, the earlier-starting
    // is primary; 3 no clip under the playhead.
    std::int32_t role = 0;
};

// What a structural edit needs of the playback side; the playback coordinator implements it
// and tests use a fake. The model never depends on the engine itself.
class StructuralEditPlayback {
public:
    virtual ~StructuralEditPlayback() = default;
    // A token of its own for every mute request.
    virtual std::uint64_t NextToken() = 0;
    // Queue a mute or its release for the audio thread; false when the command queue is full.
    virtual bool MuteTrack(std::int32_t trackId, std::uint64_t token, std::int32_t value) = 0;
    virtual bool ReleaseMute(std::int32_t trackId, std::uint64_t token, std::int32_t value) = 0;
    virtual PlayheadAnchorState PlayheadAnchor() = 0;
    virtual void RestoreAnchor(const PlayheadAnchorState& anchor) = 0;
};

class StructuralEdit {
public:
    struct MutedTrack {
        std::int32_t trackId = 0;
        std::uint64_t token = 0;
    };

    // Neither pointer is owned; both must outlive the edit. An empty label saves no undo entry;
    // pump (may be empty) drains the engine's events while the edit waits for its answers.
    StructuralEdit(StructuralEditPlayback* playback, MixModel* model, std::string label, std::function<void()> pump);
    ~StructuralEdit();
    StructuralEdit(const StructuralEdit&) = delete;
    StructuralEdit& operator=(const StructuralEdit&) = delete;

    // Captures the model and the playhead and saves the edit's undo entry, once; from here until
    // the end the model neither notifies nor saves undo state.
    void Capture();
    // Mutes each named track once (0 and repeats skipped). False when the edit has finished or a
    // mute could not be queued; then every mute queued so far is released again.
    bool MuteTracks(std::span<const std::int32_t> trackIds, std::int32_t value);
    // Collects the answers until all are in or timeoutMs (model clock) passes, pumping meanwhile:
    // 0 nothing to wait for or all acknowledged, 1 answered without a release to do, 2 a failure,
    // a time-out, a failed mute or a finished edit.
    std::int32_t WaitForMuteAck(std::int32_t timeoutMs);
    // Ends the edit with one notification of kind for the whole of it (capturing first when it
    // never was), releases the acknowledged mutes and re-anchors the playhead.
    void Commit(MixChangeKind kind, std::int32_t value);
    // Ends the edit by releasing every mute and, when captured, restoring the model and the
    // playhead. The capture's undo entry stays: the caller pops it when it wants.
    void Abort(std::int32_t value);

    bool Captured() const { return captured_; }
    bool Finished() const { return finished_; }
    bool Committed() const { return committed_; }
    bool MuteFailed() const { return muteFailed_; }
    const std::vector<MutedTrack>& MutedTracks() const { return mutedTracks_; }
    const std::vector<std::uint64_t>& AcknowledgedTokens() const { return acknowledgedTokens_; }
    std::uint64_t CapturedRevision() const { return savedRevision_; }

private:
    // The model's suppression flags back to what they were before the capture.
    void EndSuppression();
    void ReleaseAndForget(std::int32_t value);

    StructuralEditPlayback* playback_;
    MixModel* model_;
    std::string label_;
    std::function<void()> pump_;
    UndoSnapshot savedState_;
    std::uint64_t savedRevision_ = 0;
    PlayheadAnchorState anchor_;
    std::vector<MutedTrack> mutedTracks_;
    std::vector<std::uint64_t> acknowledgedTokens_;
    bool captured_ = false;
    bool finished_ = false;
    bool committed_ = false;
    bool muteFailed_ = false;
    bool savedSuppressNotify_ = false;
    bool savedSuppressUndo_ = false;
};

}  // namespace qrtn
