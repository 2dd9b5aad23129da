#pragma once
// The playback side of the analysis and import flows over the real coordinator and engine.
// Either may be null: without a coordinator the engine is driven directly, without an engine
// only the coordinator is asked.
#include <string>

#include "model/MixAudioHooks.h"

namespace qrtn {

class AppPlaybackCoordinator;
class AudioEngine;

class EngineMixAudioHooks final : public MixAudioHooks {
public:
    EngineMixAudioHooks(AppPlaybackCoordinator* coordinator, AudioEngine* engine)
        : coordinator_(coordinator), engine_(engine) {}

    void StopPlaybackAndPreview() override;
    void EnsureTrackAudio(const std::string& path) override;
    void FullRebuild(const MixModel& model) override;
    void ModelChanged(const MixModel& model) override;

private:
    AppPlaybackCoordinator* coordinator_;  // not owned
    AudioEngine* engine_;                  // not owned
};

}  // namespace qrtn
