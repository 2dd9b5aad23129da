#pragma once
// Letting go of the audio of files the mix no longer uses: their decoded samples, the
// workspace's waveform peaks and the GPU waveform buffers.
#include <functional>
#include <set>
#include <string>

namespace qrtn {

class AppPlaybackCoordinator;
class AudioEngine;
class MixModel;

// What releasing works on. The waveform peak map, the GPU renderer and the beat-grid editor
// are reached through hooks; an empty hook stands for a part that does not exist (yet).
struct AudioReleaseContext {
    MixModel* model = nullptr;
    AudioEngine* engine = nullptr;
    AppPlaybackCoordinator* coordinator = nullptr;
    std::function<void(const std::string& path)> erasePeaks;          // PeakEnvelopeMap::Erase
    std::function<void(const std::string& path)> releaseGpuWaveform;  // GpuWaveform::Release
    std::function<std::string()> shownTrackPath;                      // BeatGridEditor::ShownTrackPath
};

// Frees every decoded file that is neither a track of the mix, nor the beat-grid editor's
// track, nor one of keep (paths compared byte for byte), with one INFO line when any was freed.
void releaseUnusedAudio(AudioReleaseContext& context, const std::set<std::string>& keep);

}  // namespace qrtn
