#pragma once
// Deleting tracks from the mix while the audio thread may be playing them: the tracks, their
// surviving neighbours and the tracks under the playhead are muted in the engine and the removal
// commits only once the audio thread acknowledged every mute; a mute that cannot be queued or is
// not acknowledged in time puts the mix back as it was. Without a running output nothing renders
// the tracks, so the removal commits at once. Interface thread.
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace qrtn {

class AppPlaybackCoordinator;
class AudioEngine;
class AuditionController;
class BeatGridEditor;
class DeleteTrackFlow;
class ImGuiWorkspace;
class MixModel;
struct AudioReleaseContext;

struct MixEditDeps {
    MixModel* mix = nullptr;
    AudioEngine* engine = nullptr;
    AppPlaybackCoordinator* coordinator = nullptr;
    AuditionController* audition = nullptr;
    DeleteTrackFlow* flow = nullptr;
    ImGuiWorkspace* workspace = nullptr;
    BeatGridEditor* editor = nullptr;
    std::function<std::uint64_t()> frameNumber;
    // Drains the engine's answers while a delete waits; empty: the coordinator's wait pump.
    std::function<void()> pumpAudio;
    // Fills the waveform hooks of releasing unused audio (the peak map, the GPU buffers).
    std::function<void(AudioReleaseContext& context)> releaseHooks;
};

// The ids a delete mutes: the deleted tracks and, for each, its nearest surviving neighbour on
// either side.
struct DeleteTrackIds {
    std::set<std::int32_t> deleted;
    std::set<std::int32_t> neighbours;
};
DeleteTrackIds CollectDeleteTrackIds(const MixModel& mix, const std::set<std::int32_t>& indices);

class MixEditCallbacks {
public:
    explicit MixEditCallbacks(MixEditDeps deps) : deps_(std::move(deps)) {}

    // The one path by which the user removes tracks; a second call in the same frame is ignored.
    void DeleteTracks(const std::set<std::int32_t>& indices);
    // The playlist's delete: refused while a workspace gesture runs or the selection touches the
    // audition pair or a preview track.
    void DeleteSelectedTracks();
    // The workspace's context menu: selects the track, then deletes the selection.
    void DeleteTrackAt(std::int32_t index);

private:
    MixEditDeps deps_;
    std::uint64_t lastDeleteFrame_ = ~std::uint64_t{0};
};

}  // namespace qrtn
