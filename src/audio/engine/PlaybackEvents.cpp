// The interface thread's reading of the engine's events: errors are logged, a streamed track
// that keeps underrunning is decoded whole, and mute answers go to the structural edit waiting
// for them.
#include <string>
#include <variant>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "core/Log.h"
#include "model/MixModel.h"
#include "model/MuteAckState.h"

namespace qrtn {

void AppPlaybackCoordinator::RecordMuteAck(MuteAckState& state, const EvtMuteAck& ack) {
    state.Record(ack.token, ack.kind);
}

void AppPlaybackCoordinator::HandleStreamingUnderrun(std::int32_t k) {
    if (engine_ == nullptr || model_ == nullptr) return;
    // The index names a track of the runtime state, which comes from the preview model while
    // preview mode is active.
    const MixModel& playing = previewModelActive_ && previewModel_ != nullptr ? *previewModel_ : *model_;
    const MixTrack* track = playing.GetTrack(k);
    if (track != nullptr && !track->filepath.empty()) {
        const std::string path = track->filepath;
        Log(kLogInfo, "[STREAMING_FALLBACK] track=" + std::to_string(k) + " path=" + path +
                          " \xE2\x80\x94 loading full-RAM after consecutive underruns");
        const bool loaded = engine_->LoadAudioIntoCache(path);
        if (!loaded) {
            Log(kLogWarn, "[STREAMING_FALLBACK] LoadTrack failed for " + path +
                              " \xE2\x80\x94 resetting counter to allow retry");
        }
        engine_->SetTrackFullRam(k, loaded);
        return;
    }
    Log(kLogWarn, "[STREAMING_FALLBACK] no track/empty filepath for idx=" + std::to_string(k) +
                      " \xE2\x80\x94 re-arming emit gate");
    if (k >= 0) engine_->SetTrackFullRam(k, false);
}

void AppPlaybackCoordinator::HandleEvent(AudioEvent& event) {
    switch (event.index()) {
        case 9:
            Log(kLogError, "Audio device error: " + std::get<EvtDeviceError>(event).message);
            break;
        case 11: {
            const auto& failed = std::get<EvtTrackLoadFailed>(event);
            Log(kLogWarn, "Track load failed: " + failed.path + " \xE2\x80\x94 " + failed.error);
            break;
        }
        case 12:
            Log(kLogWarn, "Audio x-run detected (count=" + std::to_string(std::get<EvtXrun>(event).count) + ").");
            break;
        case 13:
            Log(kLogError, "Audio engine fatal: " + std::get<EvtEngineFatal>(event).message);
            break;
        case 14:
            HandleStreamingUnderrun(std::get<EvtStreamingUnderrun>(event).trackIndex);
            break;
        case 15: {
            const auto& ack = std::get<EvtMuteAck>(event);
            MuteAckState& state = GetMuteAckState();
            if (ack.kind == kMuteAckReleased) {
                // Nobody waits for the answer to a release, and it is the last one its token
                // gets: kept, it would stay in the record for the rest of the run.
                state.Forget(ack.token);
            } else {
                RecordMuteAck(state, ack);
            }
            break;
        }
        default:  // transport, position and meter events: the interface reads the engine
            break;
    }
}

void AppPlaybackCoordinator::PumpEvents() {
    if (channels_ == nullptr) return;
    // What a structural edit's wait kept comes first, in the order it was posted.
    while (!heldEvents_.empty()) {
        AudioEvent event = std::move(heldEvents_.front());
        heldEvents_.pop_front();
        HandleEvent(event);
    }
    PumpAudioEvents(*channels_, [this](AudioEvent& event) { HandleEvent(event); });
}

void AppPlaybackCoordinator::PumpMuteAcks() {
    if (channels_ == nullptr) return;
    PumpAudioEvents(*channels_, [this](AudioEvent& event) {
        if (std::holds_alternative<EvtMuteAck>(event)) {
            HandleEvent(event);
        } else {
            heldEvents_.push_back(std::move(event));
        }
    });
}

}  // namespace qrtn
