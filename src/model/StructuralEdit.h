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
#include <any>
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

// Where the playhead stood, as the playback side captured it; only that side looks inside.
using PlaybackAnchor = std::any;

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
    virtual PlaybackAnchor PlayheadAnchor() = 0;
    virtual void RestoreAnchor(const PlaybackAnchor& anchor) = 0;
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
    PlaybackAnchor anchor_;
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
