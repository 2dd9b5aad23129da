// The playlist's rows that reach beyond the library handlers, and the audition pair key.
#include "app/PanelRows.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "model/MixModel.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryHandlers.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {

// The seek comes before play because PlayFromPanel returns early when the mix is already running;
// in that case the seek alone moves the sound. The centring request uses the same start time, so
// the view lands where playback begins.
void SeekToTrack(const PanelWiring& w, std::int32_t track) {
    if (w.coordinator == nullptr || w.mix == nullptr || w.mix->GetTrack(track) == nullptr) return;
    const float start = w.mix->GetTrackVisibleStart(track);
    w.coordinator->SeekMix(start);
    PlayFromPanel(w);
    if (w.workspace != nullptr) {
        w.workspace->pendingCentreTime = start;
        w.workspace->pendingCentre = true;
    }
}

bool IsPlaylistRowEnabled(const MixModel& mix, std::int32_t row) {
    const AuditionState* state = mix.auditionState;
    if (!mix.IsAuditionActive() || state == nullptr || state->leftTrackId < 0 || state->rightTrackId < 0) return true;
    const std::int32_t left = mix.FindTrackIndexById(state->leftTrackId);
    // With the left track at index 3 only row 4 takes the drop. If the left id is no longer in the
    // mix, the row is compared with -1, so no row from 0 up is accepted.
    return row == (left < 0 ? -1 : left + 1);
}

void ClearLibrarySelection(const PanelWiring& w) {
    for (ImGuiLibraryPanel* panel : {w.library, w.auditionBrowser}) {
        if (panel == nullptr) continue;
        panel->selectedPaths.clear();
        panel->focusedPath.clear();
    }
}

void ToggleAuditionPair(const PanelWiring& w) {
    if (w.mix == nullptr || w.handlers == nullptr) return;
    if (w.libraryShown && w.libraryShown()) return;
    const std::set<std::int32_t>& selected = w.mix->doc.selectedTracks;
    if (selected.empty()) return;
    // A std::set is ordered, so its first element is the lowest index: of 7, 2 and 5 selected,
    // track 2 is passed on.
    w.handlers->onStartAudition(*selected.begin());
}

std::vector<std::string> MixTrackPaths(const MixModel& mix) {
    std::vector<std::string> paths;
    paths.reserve(mix.doc.tracks.size());
    for (const MixTrack& track : mix.doc.tracks) {
        if (!track.filepath.empty()) paths.push_back(track.filepath);
    }
    return paths;
}

}  // namespace qrtn
