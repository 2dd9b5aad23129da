/*
 * Drops decoded audio that nothing in use refers to. It gathers the paths to keep from the caller,
 * the mix's tracks and the beat-grid editor, then walks the engine's cache list and releases every
 * other path, together with its peaks and GPU waveform.
 */
#include "project/AudioRelease.h"

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "core/Log.h"
#include "model/MixModel.h"

namespace qrtn {

void releaseUnusedAudio(AudioReleaseContext& context, const std::set<std::string>& keep) {
    if (context.engine == nullptr) return;
    std::set<std::string> kept = keep;
    if (context.model != nullptr) {
        const auto count = static_cast<std::int32_t>(context.model->GetTrackCount());
        for (std::int32_t i = 0; i < count; ++i) {
            const MixTrack* track = context.model->GetTrack(i);
            if (track != nullptr && !track->filepath.empty()) kept.insert(track->filepath);
        }
    }
    if (context.shownTrackPath) {
        std::string shown = context.shownTrackPath();
        if (!shown.empty()) kept.insert(std::move(shown));
    }

    int freed = 0;
    for (const std::string& path : context.engine->GetCachedAudioPaths()) {
        if (kept.count(path) != 0) continue;
        // One of the two is asked, not both: the coordinator when there is one, otherwise the
        // engine's cache directly. Peaks and GPU buffers go afterwards in either case.
        if (context.coordinator != nullptr)
            context.coordinator->ReleaseTrackAudio(path);
        else
            context.engine->RemoveAudioFromCache(path);  // the line below must not claim a free that never happened
        if (context.erasePeaks) context.erasePeaks(path);
        if (context.releaseGpuWaveform) context.releaseGpuWaveform(path);
        ++freed;
    }
    if (freed > 0) Log(kLogInfo, "releaseUnusedAudio: freed " + std::to_string(freed) + " unused track(s)");
}

}  // namespace qrtn
