/*
 * Connects the audition controller to the engine, the interface database, the coordinator, the mix
 * and the panels through small lambdas. BuildAuditionCallbacks makes the set that reaches the core
 * and services, and AttachAuditionPanels adds to it those that move the interface. Control comes
 * back the other way through WireAuditionPanelActions, which turns panel buttons into controller
 * calls. The lambdas hold references and raw pointers, so the objects passed in must outlive them.
 */
#include "app/AuditionWiring.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "app/AppCore.h"
#include "core/Log.h"
#include "project/AnalysisFrame.h"
#include "project/MixTrackLoading.h"
#include "project/TrackImport.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/library/LibraryHandlers.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {

AuditionController::Callbacks BuildAuditionCallbacks(AppCore& core, AnalysisServices& services) {
    AuditionController::Callbacks c;
    // The engine's map holds the candidate's audio once it is inserted: the drop scan decodes
    // it there and reads those samples, so the file is decoded only once. A candidate tried
    // again is not read again while its files and its library row are unchanged.
    c.buildPreviewTrack = [&core, built = std::make_shared<MixTrackBuildCache>()](const std::string& path) {
        // Load before find: the lookup can then return the samples the load has just put in the
        // engine's map.
        return built->Build(path, core.interfaceDb, true, &core.mix.doc.genreProfile, [&core](const std::string& p) {
            core.engine.LoadAudioIntoCache(p);
            return core.engine.FindAudioCache(p);
        });
    };
    c.buildChainTrack = [&core](const std::string& path) {
        return BuildMixTrackFromFile(path, core.interfaceDb, false, &core.mix.doc.genreProfile);
    };
    c.importTrackAt = [&services](const std::string& path, std::int32_t index) {
        return ImportTrackIntoMix(services, path, index);
    };
    // The coordinator is tested on each call, not at wiring time, so it may be set later; while it
    // is null, these transport callbacks do nothing.
    c.seekMix = [&core](float seconds) {
        if (core.coordinator != nullptr) core.coordinator->SeekMix(seconds);
    };
    c.setLoopRegion = [&core](float start, float end) {
        if (core.coordinator != nullptr) core.coordinator->SetLoopRegion(start, end);
    };
    c.clearLoopRegion = [&core] {
        if (core.coordinator != nullptr) core.coordinator->ClearLoopRegion();
    };
    c.isPreviewPlaying = [&core] { return core.coordinator != nullptr && core.coordinator->IsPreviewActive(); };
    c.loadTrackAudio = [&core](const std::string& path) { core.engine.LoadAudioIntoCache(path); };
    c.ensureTrackAudio = [&core](const std::string& path) {
        // The engine load below runs even when there is no coordinator.
        if (core.coordinator != nullptr) core.coordinator->EnsureTrackAudio(path);
        core.engine.LoadAudioIntoCache(path);
    };
    c.onLockedWarning = [](const std::string& text) {
        if (!text.empty()) Log(kLogInfo, "Audition: locked-chain warning \xE2\x80\x94 " + text);
    };
    return c;
}

void FitWorkspaceToRange(ImGuiWorkspace& workspace, float start, float length) {
    // Leaves the view alone during a user's interaction, and keeps NaN or infinity out of zoom and
    // scroll.
    if (workspace.IsInteractionActive() || !std::isfinite(start) || !std::isfinite(length)) return;
    if (length > 0.0f) {
        float width = workspace.canvasSize.x - 100.0f;
        // The negated test also catches a NaN width.
        if (!(width > 0.0f)) width = 800.0f;
        // With a canvas 1100 wide, width is 1000: length 50 gives zoom 20, length 1 is capped at
        // 333.3 so that at least 3 units stay visible, and length 1000 is raised from 1 to 2.
        workspace.zoomH = std::max(2.0f, std::min(width / length, width / 3.0f));
    }
    // Leaves one unit of lead-in before the start; a zero or negative length changes only this
    // scroll.
    workspace.scrollX = start - 1.0f;
}

// A null panel leaves its callback in c as it was.
void AttachAuditionPanels(AuditionController::Callbacks& c, ImGuiWorkspace* workspace, ImGuiPlaylist* playlist,
                          ImGuiAuditionPanel* panel) {
    if (panel != nullptr) c.closeBrowser = [panel] { panel->CloseBrowser(); };
    if (playlist != nullptr) c.scrollPlaylistTo = [playlist](std::int32_t index) { playlist->ScrollToTrack(index); };
    if (workspace != nullptr) {
        c.showTimeRange = [workspace](float start, float length) { FitWorkspaceToRange(*workspace, start, length); };
    }
}

void WireAuditionPanelActions(ImGuiAuditionPanel& panel, MixModel& mix, AuditionController& controller,
                              LibraryHandlers* handlers) {
    // The pair is checked at the press, since the selection can change after wiring.
    panel.onAccept = [&mix, &controller] {
        if (mix.HasAuditionPair()) {
            controller.KeepAndExit();
        } else {
            Log(kLogInfo, "Audition: Accept ignored \xE2\x80\x94 no pair selected.");
        }
    };
    panel.onReject = [&mix, &controller] {
        if (mix.HasAuditionPair()) {
            controller.Cancel();
        } else {
            Log(kLogInfo, "Audition: Reject ignored \xE2\x80\x94 no pair selected.");
        }
    };
    if (handlers != nullptr) panel.onLockChain = [handlers] { handlers->onAuditionLockChain(); };
    panel.onMarkBad = [] { Log(kLogInfo, "Audition: Mark bad."); };
    panel.onSkip = [] { Log(kLogInfo, "Audition: Skip."); };
}

// Only raises the flag; resetting it is up to its owner. Each call adds another listener, and the
// flag must live as long as the listener does.
void ListenForAuditionReorders(MixModel& model, bool& validateRequested) {
    model.changeListeners.push_back([&model, &validateRequested] {
        if (model.lastChangeKind == MixChangeKind::TrackOrder && model.IsAuditionActive()) validateRequested = true;
    });
}

}  // namespace qrtn
