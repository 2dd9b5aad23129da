#pragma once
// What the analysis and import flows ask of the playback side: stopping sound, making a file's
// audio available, and telling the engine that the mix changed. The shell answers with the
// playback coordinator and the engine (or the engine alone); tests count the calls.
// Interface thread only.
#include <string>

namespace qrtn {

class MixModel;

class MixAudioHooks {
public:
    virtual ~MixAudioHooks() = default;
    // Stops playback when it runs and stops any preview.
    virtual void StopPlaybackAndPreview() = 0;
    // The file's audio available to playback and loaded into the engine's audio cache.
    virtual void EnsureTrackAudio(const std::string& path) = 0;
    // The whole mix handed to the engine again, as after loading a project.
    virtual void FullRebuild(const MixModel& model) = 0;
    // The reaction to the model's last recorded change.
    virtual void ModelChanged(const MixModel& model) = 0;
};

}  // namespace qrtn
