// Solo playback (one track of the runtime state played alone, in its own time) and preview
// mode (the engine's runtime state built from the one-track preview model).
#include <algorithm>
#include <cmath>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/PlaybackCallbacks.h"
#include "audio/engine/TransportTelemetry.h"
#include "core/Log.h"
#include "model/MixModel.h"

namespace qrtn {

// Keeps the start at least 0.1 s before the end, so that there is something left to play: with a
// duration of 200, a request for 250 starts at 199.9 and one for -3 at 0. Tracks of 0.1 s or less
// start at 0. Callers reject non-finite requests beforehand.
float AppPlaybackCoordinator::SoloStartPosition(float requested, float duration) {
    if (!(duration > 0.1f)) return 0.0f;
    return std::max(0.0f, std::min(requested, duration - 0.1f));
}

// Needs a non-null engine and a finite position, both checked by the callers. The audio is
// requested before the seeks, and playback starts only after them, so that it begins at the new
// place. Returns the limited position, which may differ from the request.
float AppPlaybackCoordinator::StartSoloAt(const MixTrack& track, float trackSeconds) {
    // Copied first: making the audio available may reach back into the model.
    const std::string path = track.filepath;
    const float duration = track.duration;
    EnsureTrackAudio(path);
    const float p = SoloStartPosition(trackSeconds, duration);
    engine_->Seek(p);
    engine_->StreamingSoloSeek(path, p);
    if (!engine_->playing()) engine_->Play();
    return p;
}

void AppPlaybackCoordinator::ClearSoloTrack() {
    // The engine's index is reset directly as well as by the command, so code that asks
    // previewTrackIndex right afterwards already sees no solo, even if the command is still
    // waiting.
    if (engine_ != nullptr) engine_->ExchangePreviewTrackIndex(-1);
    PostCommand(CmdClearPreviewTrack{});
    soloActive_ = false;
}

void AppPlaybackCoordinator::PlayTrackSolo(std::int32_t trackIndex, float trackSeconds) {
    if (engine_ == nullptr || model_ == nullptr) return;
    const MixTrack* track = model_->GetTrack(trackIndex);
    if (track == nullptr) return;
    if (!std::isfinite(trackSeconds)) {
        Log(kLogWarn, "PlayTrackSolo: rejected non-finite position");
        return;
    }
    // The post only queues the command, so previewTrackIndex may not show the solo yet.
    // soloActive_ covers that gap: PlaySteps, Stop and SeekMix test both.
    if (PostCommand(CmdSetPreviewTrack{trackIndex})) soloActive_ = true;
    if (!soloActive_) return;
    TransportTelemetry& telemetry = TransportTelemetry::Instance();
    telemetry.BeginEvent(kTransportPlay);
    const float p = StartSoloAt(*track, trackSeconds);
    telemetry.MarkApplied();
    Invoke(callbacks.onSoloPlayingChanged, true);
    // Converted from the position actually used, not the requested one, so the playheads agree
    // with the engine.
    const float m = TrackTimeToMixTime(p, trackIndex);
    Invoke(callbacks.onWorkspacePlayhead, m);
    Invoke(callbacks.onPlayheadMoved, m);
    Invoke(callbacks.onPlaylistPlayhead, m);
}

// Only selects the track; it neither seeks, starts playback nor sets soloActive_.
bool AppPlaybackCoordinator::PlayPreviewTrack(std::int32_t trackIndex) {
    return PostCommand(CmdSetPreviewTrack{trackIndex});
}

void AppPlaybackCoordinator::StopPreview() { ClearSoloTrack(); }

bool AppPlaybackCoordinator::IsPreviewActive() const {
    return engine_ != nullptr && engine_->previewTrackIndex() >= 0;
}

void AppPlaybackCoordinator::ExitSoloPlayback() {
    if (engine_ == nullptr) return;
    const std::int32_t k = engine_->previewTrackIndex();
    const bool wasPlaying = engine_->playing();
    // With no solo index in the engine there is no track to convert the playhead with, but a
    // queued solo and its flag may remain, so both are still cleared.
    if (k < 0) {
        ClearSoloTrack();
        Invoke(callbacks.onSoloPlayingChanged, false);
        return;
    }
    // The playhead counts seconds of the solo track: back to the mix time of that music.
    float m = -1.0f;
    if (model_ != nullptr) m = TrackTimeToMixTime(engine_->positionSeconds(), k);
    // Paused before the solo is cleared, since the engine's position still counts track seconds
    // and the mix would otherwise sound from the wrong place until the seek. The position was read
    // above, while it still belonged to the solo track.
    engine_->Pause();
    ClearSoloTrack();
    // Without a model m stays at -1 and the playhead is left where it is.
    if (m >= 0.0f) engine_->Seek(m);
    Invoke(callbacks.onSoloPlayingChanged, false);
    if (wasPlaying) TransportTelemetry::Instance().RecordInstant(kTransportPause);
}

// The caller checks the engine. A null track is allowed and only skips the streaming seek.
void AppPlaybackCoordinator::ToggleSoloPlayback(const MixTrack* track) {
    TransportTelemetry& telemetry = TransportTelemetry::Instance();
    if (engine_->playing()) {
        engine_->Pause();
        telemetry.RecordInstant(kTransportPause);
        return;
    }
    telemetry.BeginEvent(kTransportPlay);
    if (engine_->streamingEnabled() && track != nullptr && !track->filepath.empty())
        engine_->StreamingSoloSeek(track->filepath, engine_->positionSeconds());
    engine_->Play();
    telemetry.MarkApplied();
}

void AppPlaybackCoordinator::TogglePreviewPlayPause() {
    if (engine_ == nullptr) return;
    const std::int32_t k = engine_->previewTrackIndex();
    ToggleSoloPlayback(model_ != nullptr && k >= 0 ? model_->GetTrack(k) : nullptr);
    Invoke(callbacks.onPlayStateChanged, engine_->playing());
}

// Index 0 refers to the engine's runtime state, so the preview model must already have been made
// live through FullAudioRebuild.
void AppPlaybackCoordinator::PlayPreviewModelFrom(float trackSeconds) {
    if (engine_ == nullptr || previewModel_ == nullptr) return;
    const MixTrack* track = previewModel_->GetTrack(0);
    if (track == nullptr) return;
    if (!std::isfinite(trackSeconds)) {
        Log(kLogWarn, "PlayPreviewModelFrom: rejected non-finite position");
        return;
    }
    TransportTelemetry& telemetry = TransportTelemetry::Instance();
    telemetry.BeginEvent(kTransportPlay);
    if (!PostCommand(CmdSetPreviewTrack{0})) {
        // The event begun above is marked here too, so that it does not stay open when the command
        // is refused.
        telemetry.MarkApplied();
        return;
    }
    StartSoloAt(*track, trackSeconds);
    telemetry.MarkApplied();
    Invoke(callbacks.onPreviewPlayingChanged, true);
    Invoke(callbacks.onPlayStateChanged, true);
}

void AppPlaybackCoordinator::TogglePreviewModelPlayPause() {
    if (engine_ == nullptr) return;
    ToggleSoloPlayback(previewModel_ != nullptr ? previewModel_->GetTrack(0) : nullptr);
    Invoke(callbacks.onPlayStateChanged, engine_->playing());
    Invoke(callbacks.onPreviewPlayingChanged, engine_->playing());
}

// Stops the preview but does not bring the mix back: the engine keeps the preview's state until a
// rebuild, which ExitPreviewMode does next.
void AppPlaybackCoordinator::AbortPreviewMode() {
    if (engine_ == nullptr) return;
    const bool wasPlaying = engine_->playing();
    engine_->Pause();
    ClearSoloTrack();
    previewModelActive_ = false;
    Invoke(callbacks.onPreviewPlayingChanged, false);
    Invoke(callbacks.onPlayStateChanged, false);
    if (wasPlaying) TransportTelemetry::Instance().RecordInstant(kTransportPause);
}

// True means that the mix is the state last queued, including when there was no mode to leave. On
// false modeSwitchPending_ stays set, and the next Play, TogglePlayPause or SeekMix comes through
// here again.
bool AppPlaybackCoordinator::ExitPreviewMode() {
    if (!previewModelActive_ && !modeSwitchPending_) return true;
    if (model_ == nullptr) return false;
    Invoke(callbacks.onBeforeModeSwitch);
    if (previewModelActive_ && engine_ != nullptr) AbortPreviewMode();
    // Until the mix's state is queued the next transport operation tries again.
    modeSwitchPending_ = true;
    if (!FullAudioRebuild(*model_, kRebuildModeSwitch)) return false;
    modeSwitchPending_ = false;
    Invoke(callbacks.onModeSwitched);
    // A seek that SeekMix put aside is applied only now, because its time belongs to the mix and
    // not to the preview track.
    FlushPendingSeek();
    return true;
}

}  // namespace qrtn
