// Transport of the mix, seeking, the loop region, track gains, mute tokens for structural edits,
// making a track's audio available, and the mapping between mix time and track time.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/PlaybackCallbacks.h"
#include "audio/engine/TransportTelemetry.h"
#include "core/Log.h"
#include "model/MixModel.h"

namespace qrtn {

namespace {

// Loop bounds no further apart than this count as no loop.
constexpr float kLoopMinLength = 0.0001f;

TransportTelemetry& Telemetry() { return TransportTelemetry::Instance(); }

}  // namespace

// The caller has checked the engine and left preview mode. A running solo is dropped before Play
// so that the mix is what starts. The callbacks run even if the engine was already playing;
// telemetry records only a real start.
void AppPlaybackCoordinator::PlaySteps() {
    const bool wasPlaying = engine_->playing();
    if (!wasPlaying) Telemetry().BeginEvent(kTransportPlay);
    if (engine_->previewTrackIndex() >= 0 || soloActive_) StopPreview();
    engine_->Play();
    if (!wasPlaying) Telemetry().MarkApplied();
    Invoke(callbacks.onSeekApplied, engine_->positionSeconds());
    Invoke(callbacks.onPlayStateChanged, true);
}

void AppPlaybackCoordinator::PauseSteps() {
    // Read before Pause changes it, so that pausing an already paused engine records nothing.
    const bool wasPlaying = engine_->playing();
    engine_->Pause();
    Invoke(callbacks.onPlayStateChanged, false);
    if (wasPlaying) Telemetry().RecordInstant(kTransportPause);
}

// If the mix cannot be brought back, nothing is started; the pending mode switch is tried again at
// the next call.
void AppPlaybackCoordinator::Play() {
    if (engine_ == nullptr || !ExitPreviewMode()) return;
    PlaySteps();
}

void AppPlaybackCoordinator::Pause() {
    if (engine_ == nullptr) return;
    PauseSteps();
}

// Stops without leaving preview mode, which is left to the next transport call that runs
// ExitPreviewMode. The playheads are sent to 0 and both solo and preview are reported as not
// playing, whichever of them was active.
void AppPlaybackCoordinator::Stop() {
    if (engine_ == nullptr) return;
    if (engine_->previewTrackIndex() >= 0 || soloActive_) ClearSoloTrack();
    engine_->Stop();
    Invoke(callbacks.onPlayStateChanged, false);
    Invoke(callbacks.onWorkspacePlayhead, 0.0f);
    Invoke(callbacks.onPlaylistPlayhead, 0.0f);
    Invoke(callbacks.onPlayheadMoved, 0.0f);
    Invoke(callbacks.onBeatGridSeek, 0.0f);
    Invoke(callbacks.onBeatGridPlayhead, 0.0f);
    Invoke(callbacks.onSoloPlayingChanged, false);
    Invoke(callbacks.onPreviewPlayingChanged, false);
    Invoke(callbacks.onLoopRegionChanged);
    Invoke(callbacks.onStopped);
    Telemetry().RecordInstant(kTransportStop);
}

void AppPlaybackCoordinator::TogglePlayPause() {
    if (engine_ == nullptr) return;
    // Must be read before ExitPreviewMode, which clears both flags on success.
    const bool inMode = previewModelActive_ || modeSwitchPending_;
    // A press in preview mode only brings the mix back.
    if (!ExitPreviewMode() || inMode) return;
    if (engine_->playing()) {
        PauseSteps();
    } else {
        PlaySteps();
    }
}

// Moves the mix to t, ending preview mode and solo first because their positions count track
// seconds. If the mix cannot be restored the time is kept and applied by FlushPendingSeek later.
void AppPlaybackCoordinator::SeekMix(float t) {
    if (engine_ == nullptr || model_ == nullptr) return;
    if (!std::isfinite(t)) {
        Log(kLogWarn, "SeekMix: rejected non-finite position");
        return;
    }
    if (!ExitPreviewMode()) {
        // The switch back to the mix did not complete: the seek waits for it.
        pendingSeekTime_ = t;
        // Only one seek is kept: a later one that also has to wait replaces its time.
        pendingSeek_ = true;
        return;
    }
    // This newer position wins over a seek that was still waiting. If ExitPreviewMode has just
    // applied the old one, the Seek below moves on to t.
    pendingSeek_ = false;
    const bool wasPlaying = engine_->playing();
    if (wasPlaying) Telemetry().BeginEvent(kTransportSeek);
    if (engine_->previewTrackIndex() >= 0 || soloActive_) StopPreview();
    if (InvokeOr(callbacks.isBeatGridSoloActive, false)) {
        const std::int32_t k = InvokeOr(callbacks.beatGridTrackIndex, -1);
        if (k >= 0) {
            const TrackVisibleBounds bounds = model_->GetTrackVisibleBounds(k);
            // The beat grid works in track time, so the mix time is converted, and only when t
            // lies within the track's visible part, both ends included.
            if (bounds.start <= t && t <= bounds.end) Invoke(callbacks.onBeatGridSeek, MixTimeToTrackTime(t, k));
        }
    }
    engine_->Seek(t);
    if (wasPlaying) Telemetry().MarkApplied();
    Invoke(callbacks.onSeekApplied, t);
}

// Declares the mode switch finished without a rebuild, so the mix's state must have been queued by
// then.
void AppPlaybackCoordinator::ApplyPendingSeek() {
    modeSwitchPending_ = false;
    FlushPendingSeek();
}

void AppPlaybackCoordinator::FlushPendingSeek() {
    if (!pendingSeek_) return;
    // Cleared before the callback runs, so that a callback leading back here does not apply the
    // same seek twice.
    pendingSeek_ = false;
    if (engine_ != nullptr) engine_->Seek(pendingSeekTime_);
    Invoke(callbacks.onSeekApplied, pendingSeekTime_);
}

// The bounds may come in either order: 20 and 8 become 8 to 20. Non-finite ones change nothing.
void AppPlaybackCoordinator::SetLoopRegion(float a, float b) {
    if (!std::isfinite(a) || !std::isfinite(b)) {
        Log(kLogWarn, "SetLoopRegion: rejected non-finite bounds");
        return;
    }
    if (a > b) std::swap(a, b);
    // During solo the engine's position counts track seconds, while loop bounds are in mix time.
    // Returning here leaves the model's range untouched as well.
    if (engine_ != nullptr && engine_->previewTrackIndex() >= 0) {
        Log(kLogDebug, "SetLoopRegion: ignored \xE2\x80\x94 solo/preview playback active");
        return;
    }
    const bool enabled = b > a + kLoopMinLength;
    if (engine_ != nullptr) {
        if (enabled) {
            const float position = engine_->positionSeconds();
            // The second argument tells whether the playhead is already inside, with the end
            // excluded: for 8 to 20, position 10 gives true and 20 gives false.
            engine_->SetLoopRegion({true, a, b}, a <= position && position < b);
        } else {
            // Only the flag is changed; the engine keeps the bounds it had.
            LoopRegion loop = engine_->GetLoopRegion();
            loop.enabled = false;
            engine_->SetLoopRegion(loop, false);
        }
    }
    if (model_ != nullptr) model_->SetLoopRange(a, b);
    Invoke(callbacks.onLoopRegionChanged);
}

// Unlike SetLoopRegion this also works during solo, as it involves no position.
void AppPlaybackCoordinator::ClearLoopRegion() {
    if (engine_ != nullptr) {
        LoopRegion loop = engine_->GetLoopRegion();
        loop.enabled = false;
        engine_->SetLoopRegion(loop, false);
    }
    if (model_ != nullptr) model_->ClearLoopRange();
    Invoke(callbacks.onLoopRegionChanged);
}

// Changes the gain in the engine only. The model is not written, so a later rebuild or loudness
// change sends the model's own gain again. A non-finite gain counts as 0 dB.
void AppPlaybackCoordinator::SetTrackGain(std::int32_t trackIndex, float gainDb) {
    if (trackIndex < 0) return;
    float g = std::isfinite(gainDb) ? gainDb : 0.0f;
    g = std::clamp(g, -24.0f, 12.0f);
    if (model_ != nullptr && model_->doc.normalizeMixEnabled) {
        const MixTrack* track = model_->GetTrack(trackIndex);
        // The sum is not clamped again: a boosted track may go above +12 dB.
        if (track != nullptr && track->loudnessAutoEnabled && std::isfinite(track->autoGainDb)) g += track->autoGainDb;
    }
    // With the automatic gain added, a request for 14 dB is limited to 12, and an automatic +3
    // makes 15 dB, a factor of about 5.62.
    PostCommand(CmdSetTrackGain{trackIndex, g, std::pow(10.0f, g / 20.0f)});
}

// Each call hands out a new number, which lets the answer to one mute be told from that to
// another.
std::uint64_t AppPlaybackCoordinator::NextToken() { return nextToken_++; }

// True means only that the request is queued. The answer comes back as an EvtMuteAck with this
// token, which PumpMuteAcks can collect while a structural edit waits.
bool AppPlaybackCoordinator::MuteTrack(std::int32_t trackId, std::uint64_t token, std::int32_t value) {
    return PostCommand(CmdMuteTrack{trackId, token, value});
}

// Nobody needs to wait for this answer: HandleEvent drops the token's record when the release is
// acknowledged.
bool AppPlaybackCoordinator::ReleaseMute(std::int32_t trackId, std::uint64_t token, std::int32_t value) {
    return PostCommand(CmdReleaseMute{trackId, token, value});
}

// With streaming a registry entry is enough; otherwise the file is decoded whole and the result
// kept in failedAudioPaths_, which the next state built reads. The callback runs for any non-empty
// path, even without an engine or after a failed decode.
void AppPlaybackCoordinator::EnsureTrackAudio(const std::string& path) {
    if (path.empty()) return;
    if (engine_ != nullptr) {
        if (engine_->streamingEnabled()) {
            engine_->streamingRegistry().GetOrCreate(path);  // the registry keeps it
        } else if (engine_->LoadAudioIntoCache(path)) {  // a failed decode is logged there
            failedAudioPaths_.erase(path);
        } else {
            failedAudioPaths_.insert(path);
            // The live records of its tracks were built before; their flags are raised here.
            const MixModel* playing = previewModelActive_ && previewModel_ != nullptr ? previewModel_ : model_;
            if (playing != nullptr) {
                // Several tracks may use the same file, so the search does not stop at the first
                // match.
                for (std::size_t i = 0; i < playing->doc.tracks.size(); ++i) {
                    if (playing->doc.tracks[i].filepath == path)
                        engine_->MarkTrackLoadFailed(static_cast<std::int32_t>(i));
                }
            }
        }
    }
    Invoke(callbacks.onTrackAudioRequested, path);
}

// Does not look for other tracks using the same path; the caller must know that none still needs
// it.
void AppPlaybackCoordinator::ReleaseTrackAudio(const std::string& path) {
    if (engine_ == nullptr) return;
    if (engine_->streamingEnabled()) {
        engine_->streamingRegistry().Remove(path);
    } else {
        engine_->RemoveAudioFromCache(path);
    }
}

float AppPlaybackCoordinator::MixTimeToTrackTime(float mixSeconds, std::int32_t trackIndex) const {
    if (model_ == nullptr || !std::isfinite(mixSeconds)) return 0.0f;
    const float x = model_->TimelineToTrackTimeNearest(trackIndex, mixSeconds);
    const MixTrack* track = model_->GetTrack(trackIndex);
    // Limits the result to the track: with a duration of 200, 205 becomes 200. A track without a
    // known duration gets the unlimited value.
    if (track != nullptr && track->duration > 0.0f) return std::min(track->duration, std::max(0.0f, x));
    return x;
}

// Reverses the speed ratio from the clip at the track's visible start: track second 45 with offset
// 30, ratio 1.5 and visible start 100 gives (45 - 30) / 1.5 + 100 = 110.
float AppPlaybackCoordinator::TrackTimeToMixTime(float trackSeconds, std::int32_t trackIndex) const {
    if (model_ == nullptr || !std::isfinite(trackSeconds)) return 0.0f;
    const TrackVisibleBounds bounds = model_->GetTrackVisibleBounds(trackIndex);
    const std::vector<const TrackItem*> items = std::as_const(*model_).GetItemsOfTrack(trackIndex);
    float offset = 0.0f;
    if (!items.empty()) {
        // The first clip's offset serves if no clip starts at the visible start. The search allows
        // 1 ms, as the two times may differ by rounding.
        offset = items.front()->offsetInTrack;
        for (const TrackItem* item : items) {
            if (std::fabs(item->startTime - bounds.start) <= 0.001f) {
                offset = item->offsetInTrack;
                break;
            }
        }
    }
    float r = model_->GetTrackSpeedRatio(trackIndex);
    if (!(r > 0.0f)) r = 1.0f;
    // Track seconds outside the visible part are moved to its nearer end, so a playhead does not
    // leave the track.
    return std::min(bounds.end, std::max(bounds.start, (trackSeconds - offset) / r + bounds.start));
}

}  // namespace qrtn
