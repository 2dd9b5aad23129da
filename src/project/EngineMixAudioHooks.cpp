/*
 * Passes the mix's audio requests on to the playback coordinator, with the engine as fallback for
 * stopping. Rebuilds and model changes have no such fallback and do nothing without a coordinator.
 */
#include "project/EngineMixAudioHooks.h"

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"

namespace qrtn {

void EngineMixAudioHooks::StopPlaybackAndPreview() {
    if (coordinator_ != nullptr) {
        // A running preview is stopped even when the mix is not playing.
        if (engine_ != nullptr && engine_->playing()) coordinator_->Stop();
        coordinator_->StopPreview();
        return;
    }
    if (engine_ == nullptr) return;
    if (engine_->playing()) engine_->Stop();
    // Index -1 stands in for the coordinator's StopPreview.
    engine_->ExchangePreviewTrackIndex(-1);
}

void EngineMixAudioHooks::EnsureTrackAudio(const std::string& path) {
    if (coordinator_ != nullptr) coordinator_->EnsureTrackAudio(path);
    if (engine_ != nullptr) engine_->LoadAudioIntoCache(path);
}

void EngineMixAudioHooks::FullRebuild(const MixModel& model) {
    if (coordinator_ != nullptr) coordinator_->FullAudioRebuild(model, kRebuildProjectLoad);
}

void EngineMixAudioHooks::ModelChanged(const MixModel& model) {
    if (coordinator_ != nullptr) coordinator_->OnModelChanged(model);
}

}  // namespace qrtn
