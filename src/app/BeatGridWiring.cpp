// The beat-grid editor's rows: a committed grid reaching the other copies of the file and the
// library, the workers' current files, and the library track played in preview mode.
#include <filesystem>
#include <mutex>
#include <system_error>

#include "analysis/AnalysisThreadPool.h"
#include "analysis/AnalysisWorker.h"
#include "app/PanelRows.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "audio/files/PeakFileLocation.h"
#include "model/MixModel.h"
#include "project/AnalysisFrame.h"
#include "project/AnalysisLibrary.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {

namespace {

bool SameGrid(const MixTrack& a, const MixTrack& b) {
    const TrackAnalysis& x = a.beatGrid;
    const TrackAnalysis& y = b.beatGrid;
    return a.bpm == b.bpm && x.bpm == y.bpm && x.firstBeatTime == y.firstBeatTime && x.gridOffset == y.gridOffset &&
           x.beats.size() == y.beats.size();
}

// The copies of the shown track's file that follow its grid; true when any changed.
bool SpreadGridToCopies(MixModel& mix, const MixTrack& source) {
    bool changed = false;
    for (const std::int32_t index : mix.FindTrackIndicesByPath(source.filepath)) {
        MixTrack* track = mix.GetTrack(index);
        if (track == nullptr || track->trackId == source.trackId) continue;
        if (!track->analyzed || track->beatGrid.beats.empty() || track->beatGrid.isManuallyEdited ||
            track->userVerified)
            continue;
        const bool gridDiffers = !SameGrid(*track, source);
        if (!gridDiffers && track->key == source.key) continue;
        // A locked transition was built on this copy's grid: it keeps it.
        if (gridDiffers && mix.HasLockedTransition(index)) continue;
        const float oldBpm = track->bpm;
        mix.MarkBodyUserEdited(index);
        track = mix.GetTrack(index);
        track->bpm = source.bpm;
        track->bpmUncertain = source.bpmUncertain;
        track->bpmLocked = source.bpmLocked;
        track->key = source.key;
        track->beatGrid = source.beatGrid;
        if (oldBpm != source.bpm && !mix.RefitTrackToBpmAndShiftTail(index, oldBpm, source.bpm)) {
            mix.RemoveItemsOfTrack(index);
            mix.CreateItem(index);
            mix.RecalculateDoubleDropForTrack(index);
        }
        changed = true;
    }
    return changed;
}

}  // namespace

void CommitEditorGrid(const PanelWiring& w, bool changed) {
    if (!changed || w.editor == nullptr) return;
    const MixTrack* shown = w.editor->ShownTrack();
    if (shown == nullptr) return;
    // A copy: the edits below change the mix the shown track lives in.
    const MixTrack source = *shown;
    if (source.filepath.empty()) return;
    if (!w.editor->libraryMode && w.mix != nullptr && SpreadGridToCopies(*w.mix, source))
        w.mix->NotifyChange(MixChangeKind::General, -1);
    std::error_code error;
    const std::string cache = ResolveCachePath(source.filepath);
    if (cache.empty() || !std::filesystem::exists(cache, error)) return;
    SaveTrackGridToLibrary(w.analysis != nullptr ? w.analysis->db : nullptr, source);
    for (ImGuiLibraryPanel* panel : {w.library, w.auditionBrowser}) {
        if (panel != nullptr) panel->InvalidateViews();
    }
}

bool IsPathDecoding(const AnalysisThreadPool* pool, const std::string& path) {
    if (pool == nullptr || path.empty()) return false;
    for (std::size_t i = 0;; ++i) {
        const WorkerStatus* slot = pool->StatusSlot(i);
        if (slot == nullptr) return false;
        bool match = false;
        {
            const std::lock_guard<std::mutex> lock(slot->mutex);
            match = slot->filePath == path;
        }
        if (match) return true;
    }
}

bool PrepareAuditionRuntime(const PanelWiring& w) {
    AppPlaybackCoordinator* coordinator = w.coordinator;
    if (coordinator == nullptr || w.auditionModel == nullptr || w.auditionModel->GetTrackCount() == 0) return false;
    if (coordinator->previewModelActive()) return true;
    const bool wasPlaying = w.engine != nullptr && w.engine->playing();
    if (wasPlaying) w.engine->Pause();
    coordinator->StopPreview();
    if (!coordinator->FullAudioRebuild(*w.auditionModel, kRebuildModeSwitch)) return false;
    if (LibraryModeState* state = w.libraryMode) {
        // The mix resumes when the switch back completes, as it played before the first request.
        if (!state->libraryPreviewLive) state->resumeAfterPreview = wasPlaying;
        state->libraryPreviewLive = true;
        state->libraryPreviewFrame = w.frameNumber ? w.frameNumber() : 0;
    }
    return true;
}

}  // namespace qrtn
