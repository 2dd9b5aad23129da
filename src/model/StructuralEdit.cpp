/*
 * Runs a change to the train as a transaction around a model snapshot and a playhead anchor. Each
 * mute goes out through the playback interface under its own token, and its answer is polled by
 * that token from the shared MuteAckState. Commit and Abort are the two ends: finished_ lets just
 * one of them take effect, and the destructor falls back on Abort. Changes to the model belong
 * between Capture and that end.
 */
#include "model/StructuralEdit.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include "model/MixModel.h"
#include "model/MuteAckState.h"

namespace qrtn {

StructuralEdit::StructuralEdit(StructuralEditPlayback* playback, MixModel* model, std::string label,
                               std::function<void()> pump)
    : playback_(playback), model_(model), label_(std::move(label)), pump_(std::move(pump)) {}

StructuralEdit::~StructuralEdit() {
    if (!finished_) Abort(kStructuralEditMuteValue);
}

// Must run before the first change to the model, since the snapshot and the undo entry hold what
// stands at this call. The undo entry is saved before suppressUndo goes up, and the old flags are
// kept because a caller may already have raised them.
void StructuralEdit::Capture() {
    if (captured_) return;
    savedState_ = model_->CreateSnapshot();
    savedRevision_ = model_->revision;
    anchor_ = playback_->PlayheadAnchor();
    if (!label_.empty()) model_->ForceSaveState(label_);
    savedSuppressNotify_ = model_->suppressNotify;
    savedSuppressUndo_ = model_->suppressUndo;
    model_->suppressNotify = true;
    model_->suppressUndo = true;
    captured_ = true;
}

void StructuralEdit::EndSuppression() {
    model_->suppressNotify = savedSuppressNotify_;
    model_->suppressUndo = savedSuppressUndo_;
}

void StructuralEdit::ReleaseAndForget(std::int32_t value) {
    MuteAckState& acks = GetMuteAckState();
    for (const MutedTrack& muted : mutedTracks_) {
        playback_->ReleaseMute(muted.trackId, muted.token, value);  // best effort
        acks.GiveUp(muted.token);
    }
}

bool StructuralEdit::MuteTracks(std::span<const std::int32_t> trackIds, std::int32_t value) {
    if (finished_) return false;
    if (!captured_) Capture();
    for (const std::int32_t id : trackIds) {
        if (id == 0) continue;
        const bool already = std::any_of(mutedTracks_.begin(), mutedTracks_.end(),
                                         [id](const MutedTrack& m) { return m.trackId == id; });
        if (already) continue;
        const std::uint64_t token = playback_->NextToken();
        if (playback_->MuteTrack(id, token, value)) {
            mutedTracks_.push_back({id, token});
            continue;
        }
        // The queue is full. Whatever the engine later does with the mutes already queued, a
        // release follows each of them, so no track can stay muted.
        ReleaseAndForget(value);
        // Their releases are already queued, so a later Abort must not find these mutes and send
        // them again.
        mutedTracks_.clear();
        muteFailed_ = true;
        return false;
    }
    return true;
}

// The worst answer decides: kinds 0, 7 and 4 give 2, kinds 0 and 7 give 1, and 0 alone gives 0.
std::int32_t StructuralEdit::WaitForMuteAck(std::int32_t timeoutMs) {
    if (finished_ || muteFailed_) return 2;
    if (mutedTracks_.empty()) return 0;
    std::set<std::uint64_t> pending;
    for (const MutedTrack& m : mutedTracks_) pending.insert(m.token);
    const platform::Clock& clock = model_->GetClock();
    const platform::Clock::TimePoint deadline = clock.Now() + std::chrono::milliseconds(timeoutMs);
    MuteAckState& acks = GetMuteAckState();
    bool soft = false;
    bool hard = false;
    for (;;) {
        for (auto it = pending.begin(); it != pending.end();) {
            const std::optional<std::int32_t> kind = acks.Take(*it);
            if (!kind) {
                ++it;
                continue;
            }
            if (*kind == 0) {
                acknowledgedTokens_.push_back(*it);  // to be released at commit
            } else if (*kind == 1 || *kind == 2 || *kind == 7) {
                soft = true;
            } else if (*kind >= 3 && *kind <= 6) {
                hard = true;
            }
            it = pending.erase(it);
        }
        if (pending.empty()) return hard ? 2 : soft ? 1 : 0;
        // Checked after the answers are collected, so one that arrived during the last pump still
        // counts, and a timeout of 0 still makes one pass.
        if (clock.Now() >= deadline) {
            for (const std::uint64_t token : pending) acks.GiveUp(token);
            return 2;
        }
        // Never sleeps: the answers arrive through the pump.
        if (pump_) {
            pump_();
        } else {
            std::this_thread::yield();
        }
    }
}

void StructuralEdit::Commit(MixChangeKind kind, std::int32_t value) {
    if (finished_) return;
    if (!captured_) Capture();
    // Set ahead of the notification, so a listener that calls back into Commit or Abort changes
    // nothing.
    finished_ = true;
    committed_ = true;
    // Comes before NotifyChange, which the edit's own suppression would otherwise hold back.
    EndSuppression();
    model_->NotifyChange(kind, -1);
    for (const MutedTrack& muted : mutedTracks_) {
        if (std::find(acknowledgedTokens_.begin(), acknowledgedTokens_.end(), muted.token) != acknowledgedTokens_.end()) {
            playback_->ReleaseMute(muted.trackId, muted.token, value);
        }
    }
    playback_->RestoreAnchor(anchor_);
}

void StructuralEdit::Abort(std::int32_t value) {
    if (finished_) return;
    finished_ = true;
    ReleaseAndForget(value);
    // Without a capture, savedState_ is still empty and must not replace the model.
    if (!captured_) return;
    EndSuppression();
    model_->RestoreState(savedState_);
    // Follows the model's restoration because the anchor names tracks and items of the restored
    // mix.
    playback_->RestoreAnchor(anchor_);
}

}  // namespace qrtn
