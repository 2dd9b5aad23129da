/*
 * Draws the modal popup shown while a project opens and, in the same call, moves the load forward
 * by one short slice. The finalize stage copies tracks into a staging model, steps the load job
 * through its phases and publishes the result into the live mix. The audio stage then decodes
 * files and fills the engine's cache, and the analysis stage waits for the in-flight track ids to
 * run out. The steps share load: its stage flags pick the branch and its counters let work resume
 * on the next call. Failures and the cancel button only set cancelRequested; the teardown happens
 * in a later call, once the decoder is done.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/AppCore.h"
#include "app/FrameSteps.h"
#include "app/ProjectSession.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/ProfileScope.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "platform/Clock.h"
#include "project/LoadFinalizer.h"
#include "project/LoadPublication.h"
#include "project/ParallelDecode.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/common/GpuBeatGridWave.h"
#include "ui/common/GpuWaveform.h"
#include "ui/common/MaintenanceOverlayView.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {

namespace {

constexpr const char* kOpenPopupId = "##ProjectOpen";
constexpr std::int64_t kOpenFinalizeBudgetUs = 4000;
// Checked after each file, so one slow file can run past the 40 ms.
constexpr auto kOpenAudioSlice = std::chrono::milliseconds(40);
// Counted in bytes, not characters, and without the three dots added after a cut.
constexpr std::size_t kOpenDetailBytes = 56;

// Each step makes a new budget, so time left over or overrun in one frame is not carried into the
// next.
FinalizeBudget OpenFrameBudget(const platform::Clock* clock) {
    return FinalizeBudget::Make(kOpenFinalizeBudgetUs, std::numeric_limits<std::uint64_t>::max(), clock);
}

// The decoder is idle again: its counters go back to their start.
void ResetOpenDecoder(ParallelProjectDecoder& decoder) {
    // Joined before the counters are cleared, so that a driver still finishing cannot change them
    // afterwards.
    if (decoder.HasDriver()) decoder.Join();
    decoder.decodedCount.store(0);
    decoder.cancel.store(false);
    decoder.total = 0;
}

// Ends what RenderOpenModal began: one popup and one pushed style variable. CloseCurrentPopup
// works only between begin and end, so it comes first. After a call with true the caller must
// return without drawing, because a second EndPopup would be unbalanced.
void EndOpenPopup(bool close) {
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    ImGui::PopStyleVar();
}

}  // namespace

// A name of 56 bytes passes unchanged. From 57 bytes on it is cut to the limit and gets the dots,
// so the result can be up to 59 bytes long.
std::string ProjectSession::OpenCardDetail(std::string name) {
    if (name.size() <= kOpenDetailBytes) return name;
    return CutUtf8(std::move(name), kOpenDetailBytes) + "...";
}

// At most one branch of work runs per call. Cancelling is tested first and so wins over the other
// stages. A branch that ends the load closes the popup itself and returns; the others fall through
// to the card at the bottom.
void ProjectSession::RenderOpenModal() {
    if (!load.loading) {
        // A load ended outside the modal (a failed read): a modal left open but no longer drawn
        // would still take every click, so it is closed here.
        if (ImGui::IsPopupOpen(kOpenPopupId)) {
            // GetID hashes the name with the current ID stack, so this must run in the same window
            // scope as the OpenPopup call below, or the ids will not match.
            const ImGuiID id = ImGui::GetID(kOpenPopupId);
            const ImGuiContext& g = *ImGui::GetCurrentContext();
            for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
                if (g.OpenPopupStack[level].PopupId != id) continue;
                // Closes this popup and whatever is stacked above it, while the levels below stay
                // open. Found at level 1 of three, it leaves level 0. The true gives focus back to
                // the window underneath.
                ImGui::ClosePopupToLevel(level, true);
                break;
            }
        }
        return;
    }
    // Also opens the popup again if something closed it while the load is still running.
    if (!ImGui::IsPopupOpen(kOpenPopupId)) ImGui::OpenPopup(kOpenPopupId);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The 0.5 pivot puts the window's own centre on the viewport's centre, and ImGuiCond_Always
    // keeps it there when the main window is resized.
    ImGui::SetNextWindowPos(
        ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f), ImGuiCond_Always,
        ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(440.0f, 310.0f));
    ImGui::SetNextWindowBgAlpha(0.97f);
    // The padding is read when the popup begins, so it is pushed before that. Every way out from
    // here must pop it once.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20.0f, 18.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
    // EndPopup may be called only after a begin that returned true, so this exit pops the style
    // and nothing else. The load does not advance in such a frame.
    if (!ImGui::BeginPopupModal(kOpenPopupId, nullptr, flags)) {
        ImGui::PopStyleVar();
        return;
    }
    ParallelProjectDecoder& decoder = ParallelProjectDecoder::Instance();

    if (load.cancelRequested) {
        // Until the decoder reports done, the cancel flag is set again each frame and the card
        // stays up. FinishOpenCancel joins the decoder, so waiting here keeps that join from
        // blocking the interface for long.
        if (decoder.done.load()) {
            EndOpenPopup(true);
            FinishOpenCancel();
            return;
        }
        decoder.cancel.store(true);
    } else if (load.missingPending) {
        // Moved out first, because the list lives in load and load.Reset() comes before the dialog
        // is opened.
        std::vector<ImGuiMissingMediaDialog::MissingTrack> rows = std::move(load.missing);
        EndOpenPopup(true);
        load.Reset();
        if (deps.missingMedia != nullptr) deps.missingMedia->Open(std::move(rows));
        return;
    } else if (load.finalizeStage) {
        if (!load.tracksCopied) {
            StepOpenTrackCopy();
        } else {
            StepOpenJob();
        }
    } else {
        // No work is done for this stage here: it ends when the set of in-flight ids is empty.
        if (load.analysisStage && deps.core->analysis.inFlightTrackIds.empty()) {
            EndOpenPopup(true);
            load.Reset();
            ShowProjectGeometryReport();
            return;
        }
        // True means StepOpenAudio has already ended the popup and reset load, so nothing more may
        // be drawn in this frame.
        if (load.audioStage && !load.cancelRequested && StepOpenAudio()) return;
    }

    const OperationProgress card = OpenProgressCard();
    // The callback only sets flags, so load is not torn down while its card is being drawn.
    OperationOverlay::RenderProgress(card, [this](std::uint64_t) { CancelOpen(); });
    EndOpenPopup(false);
}

// Copies tracks from the loaded project into staging, resuming at load.nextTrack. The budget is
// tested after a track is added, so each call gets at least one done, however small the budget.
void ProjectSession::StepOpenTrackCopy() {
    if (load.project == nullptr || load.staging == nullptr) return;
    FinalizeBudget budget = OpenFrameBudget(deps.clock);
    const std::vector<MixTrack>& tracks = load.project->tracks;
    while (load.nextTrack < tracks.size()) {
        MixTrack copy = tracks[load.nextTrack];
        // A saved id below 1 counts as none and takes the next free number; a higher one pushes
        // that number past itself. With nextTrackId at 5, a track with id 0 becomes 5 and the
        // counter 6, then a track with id 9 makes it 10, and id 3 changes nothing.
        if (copy.trackId < 1) {
            copy.trackId = load.nextTrackId++;
        } else if (copy.trackId + 1 > load.nextTrackId) {
            load.nextTrackId = copy.trackId + 1;
        }
        // Load mode: the saved curves stay as they are and the items come with the job.
        load.staging->AddTrackPending(std::move(copy), true, false, false);
        load.nextTrack += 1;
        if (budget.Spent()) break;
    }
    // A project without tracks skips the loop and is marked as copied straight away.
    if (load.nextTrack >= tracks.size()) {
        load.tracksCopied = true;
        // nextTrackId - 1 is the highest id reached. With the counter at 10, a saved maximum of 7
        // becomes 9, while 12 stays.
        load.project->maxTrackId = std::max(load.project->maxTrackId, load.nextTrackId - 1);
    }
}

// Runs the action for the phase the job is in at the start of the call; a phase reached during the
// call is handled in the next one. Failures set cancelRequested and leave the cleanup to
// RenderOpenModal.
void ProjectSession::StepOpenJob() {
    if (load.project == nullptr || load.staging == nullptr) return;
    if (load.job == nullptr) load.job = std::make_unique<ProjectLoadJob>();
    MixModel& staging = *load.staging;
    const std::int32_t phase = ProjectLoadJob::GetPhase(load.job);
    // Relies on the phase constants being in ascending order.
    if (phase < kLoadPhaseFinalized) {
        FinalizeBudget budget = OpenFrameBudget(deps.clock);
        load.progress = ApplyProjectFinalize(load.job, staging, *load.project, budget);
        if (load.progress.failed) {
            Log(kLogError, "Project finalize failed: " + load.job->error);
            load.cancelRequested = true;
        }
    } else if (phase == kLoadPhaseFinalized) {
        if (ProjectLoadJob::BeginPostProcess(load.job)) {
            // Both flags stay set across frames until post-processing ends or fails.
            // postProcessBegun remembers that they are set, so that the failure path knows to lift
            // them.
            staging.suppressNotify = true;
            staging.suppressUndo = true;
            load.postProcessBegun = true;
        } else {
            Log(kLogError, "Project finalize failed to begin host post-processing");
            load.cancelRequested = true;
        }
    } else if (phase == kLoadPhasePostProcess) {
        FinalizeBudget budget = OpenFrameBudget(deps.clock);
        load.progress = ProjectFinalizePostRemoval(load.job, staging, load.removals, budget);
        if (load.progress.failed) {
            if (load.postProcessBegun) {
                staging.suppressNotify = false;
                staging.suppressUndo = false;
                load.postProcessBegun = false;
            }
            Log(kLogError, "Project post-removal validation failed: " + load.job->error);
            load.cancelRequested = true;
        } else if (load.progress.total > 0 && load.progress.count == load.progress.total) {
            staging.suppressNotify = false;
            staging.suppressUndo = false;
            load.postProcessBegun = false;
            if (!ProjectLoadJob::SealPostProcess(load.job)) {
                Log(kLogError, "Project finalize failed to seal host post-processing");
                load.cancelRequested = true;
            }
        }
    } else if (phase == kLoadPhasePublishing) {
        PublishOpenedProject();
    }
}

// Swaps the staged project into the live mix and starts its audio load. Up to TakePublication a
// problem still cancels with the old mix untouched; after ApplyPublication the old mix is gone.
void ProjectSession::PublishOpenedProject() {
    // A load whose id no longer matches progressId has been overtaken, and must not replace the
    // mix.
    if (load.cancelRequested || load.loadId != progressId) {
        load.cancelRequested = true;
        return;
    }
    Publication publication = ProjectLoadJob::TakePublication(load.job);
    if (!publication.valid) {
        Log(kLogError, "Project finalize publication payload unavailable");
        load.cancelRequested = true;
        return;
    }
    AppCore& core = *deps.core;
    load.staging->suppressValidation = false;
    if (deps.workspace != nullptr) deps.workspace->ResetInteractionState();
    // Playback stops before the mix and the audio cache are replaced under it. The coordinator
    // does it when there is one, otherwise the engine is stopped directly.
    if (core.engine.playing()) {
        if (core.coordinator != nullptr) {
            core.coordinator->Stop();
        } else {
            core.engine.Stop();
        }
    }
    CloseLoadProfile(&publication.timingProfile);
    ApplyPublication(core.mix, *load.staging, publication);
    // Only logged: the mix has already been replaced, so there is nothing left to call off.
    if (!ProjectLoadJob::CompletePublication(load.job)) {
        Log(kLogError, "Project finalize publication completion failed");
    }
    const std::string path = load.path;
    const bool isRecovery = load.isRecovery;
    ResetAroundPublishedMix();
    // Cleared before the new audio load starts, so that only the old mix's audio is dropped.
    core.engine.ClearAllAudio();
    StartProjectAudioLoad(path, isRecovery);
}

// Called after the mix was replaced, to let go of interface state and queued work that still
// belong to the old one. The editor is reset only if it shows a track or is in library mode.
void ProjectSession::ResetAroundPublishedMix() {
    if (deps.auditionPanel != nullptr) deps.auditionPanel->CloseBrowser();
    if (deps.editor != nullptr && (deps.editor->shownIndex >= 0 || deps.editor->libraryMode)) deps.editor->Reset();
    DropQueuedWorkOfOldMix();
    ReleaseWaveformsOfOldMix();
}

// Starts the decoder once, waits for it over as many frames as it needs, then puts the files into
// the engine's cache in slices. Returns true only when the whole load ended here; false means the
// popup is still open and the caller goes on drawing.
bool ProjectSession::StepOpenAudio() {
    AppCore& core = *deps.core;
    ParallelProjectDecoder& decoder = ParallelProjectDecoder::Instance();
    if (!load.decodeStarted) {
        // Two tracks on one file are decoded once.
        std::vector<std::string> distinct;
        std::unordered_set<std::string> seen;
        for (const std::string& path : load.audioPaths) {
            // insert().second is true only for the first sighting, so the order is kept: a, empty,
            // b, a becomes a, b.
            if (!path.empty() && seen.insert(path).second) distinct.push_back(path);
        }
        decoder.Start(core.engine, std::move(distinct), decodeHooks);
        load.decodeStarted = true;
    }
    if (!decoder.done.load()) return false;
    const platform::Clock& clock = deps.clock != nullptr ? *deps.clock : platform::SteadyClock();
    const auto sliceStart = clock.Now();
    // Walks the full list, repeats included, unlike the decoder's list. audioApplied keeps the
    // place between frames.
    while (load.audioApplied < load.audioPaths.size()) {
        const std::string& path = load.audioPaths[load.audioApplied];
        if (core.coordinator != nullptr) core.coordinator->EnsureTrackAudio(path);
        core.engine.LoadAudioIntoCache(path);
        load.audioApplied += 1;
        if (clock.Now() - sliceStart >= kOpenAudioSlice) break;
    }
    if (load.audioApplied < load.audioPaths.size()) return false;
    ResetOpenDecoder(decoder);
    // Moved out and cleared before the call, so that it runs once and does not depend on load
    // while running.
    std::function<void()> ready = std::move(load.onAudioReady);
    load.onAudioReady = nullptr;
    if (ready) ready();
    // Read after the callback, so that analyses it started are counted.
    const std::size_t pending = core.analysis.inFlightTrackIds.size();
    if (pending == 0) {
        EndOpenPopup(true);
        load.Reset();
        ShowProjectGeometryReport();
        return true;
    }
    load.audioStage = false;
    load.analysisStage = true;
    // The starting count is the base for the progress: with 12 pending now and 9 later, 3 are
    // done.
    load.analysisPeak = static_cast<std::int32_t>(pending);
    return false;
}

// Expects the popup to be ended and the decoder to be done. The values needed further down are
// copied first, because load.Reset() and the recovery lines wipe them.
void ProjectSession::FinishOpenCancel() {
    ResetOpenDecoder(ParallelProjectDecoder::Instance());
    const bool audioStage = load.audioStage;
    const bool analysisStage = load.analysisStage;
    const bool wasRecovery = load.isRecovery || recovery.active;
    const std::string path = load.path;
    CloseLoadProfile(nullptr);
    load.Reset();
    hold = MissingMediaHold();
    // The autosave file itself stays on disk.
    recovery.active = false;
    recovery.filePath.clear();
    recovery.loadId = 0;
    recovery.restoreAsPath.clear();
    Log(kLogInfo, "Project open cancelled: " + LoggableText(path));
    if (audioStage) {
        // The project was already published: the half-loaded mix goes.
        ResetWorkspaceState("Open cancelled");
        // Without this an undo could bring back parts of the dropped mix. With the path cleared
        // too, a later save asks for a name instead of overwriting the project that was being
        // opened.
        deps.core->mix.ClearUndoHistory();
        document.path.clear();
    }
    // At this stage the audio is complete, so the published mix is kept and only the analyses are
    // stopped.
    if (analysisStage && cancelAnalysis) cancelAnalysis();
    if (wasRecovery) ResumeStartupGate();
}

// Only asks for the cancel. The decoder is told at once, so it can begin stopping before the next
// frame.
void ProjectSession::CancelOpen() {
    load.cancelRequested = true;
    ParallelProjectDecoder::Instance().cancel.store(true);
}

// Works out count, total and file name for the current stage, then maps them onto one bar: track
// copy to 0.25, finalize to 0.33, post-processing to 0.35, decoding to 0.80, caching to 0.85,
// analysis to 1. It also raises load.analysisPeak, so it is not a pure read.
OperationProgress ProjectSession::OpenProgressCard() {
    const ParallelProjectDecoder& decoder = ParallelProjectDecoder::Instance();
    const bool decoderDone = decoder.done.load();
    // decodeStarted is tested as well, because done may still be true from before this load's
    // start.
    const bool decoding = load.audioStage && (!load.decodeStarted || !decoderDone);
    const bool notStarted = load.audioStage && !load.decodeStarted;
    const bool finalizeWithProject = load.finalizeStage && load.project != nullptr;
    const std::int64_t trackCount = finalizeWithProject ? static_cast<std::int64_t>(load.project->tracks.size()) : 0;
    const std::int64_t pathCount = static_cast<std::int64_t>(load.audioPaths.size());

    std::int64_t total = 0;
    std::int64_t count = 0;
    if (finalizeWithProject) {
        total = trackCount;
        count = std::min<std::int64_t>(static_cast<std::int64_t>(load.nextTrack), total);
    } else {
        // The decoder was given distinct files, so its total can be smaller than the path count
        // used before and after decoding.
        total = decoding && !notStarted ? decoder.total : pathCount;
        if (load.finalizeStage) {
            count = std::min<std::int64_t>(static_cast<std::int64_t>(load.nextTrack), total);
        } else if (!decoding) {
            count = std::min<std::int64_t>(static_cast<std::int64_t>(load.audioApplied), total);
        } else if (notStarted) {
            count = 0;
        } else {
            count = std::min<std::int64_t>(decoder.decodedCount.load(), total);
        }
    }

    std::string detail;
    // Here count is the index of the next track to copy, valid only while it is below trackCount.
    if (finalizeWithProject && count < trackCount) {
        detail = std::string(SlashFileNameView(load.project->tracks[static_cast<std::size_t>(count)].filepath));
    } else if (load.audioStage && !decoding && count < pathCount) {
        detail = std::string(SlashFileNameView(load.audioPaths[static_cast<std::size_t>(count)]));
    }
    const std::unordered_set<std::int32_t>& pendingIds = deps.core->analysis.inFlightTrackIds;
    const std::int32_t pending = static_cast<std::int32_t>(pendingIds.size());
    if (load.analysisStage) {
        // More analyses may be queued while others finish; raising the peak keeps the done count
        // from going below zero.
        load.analysisPeak = std::max(load.analysisPeak, pending);
        const std::int32_t firstId = pendingIds.empty() ? 0 : *pendingIds.begin();
        const std::int32_t index = deps.core->mix.FindTrackIndexById(firstId);
        if (index >= 0) detail = std::string(SlashFileNameView(deps.core->mix.doc.tracks[index].filepath));
    }
    detail = OpenCardDetail(std::move(detail));

    const double f = total > 0 ? static_cast<double>(count) / static_cast<double>(total) : 0.0;
    std::int32_t phase = 0;
    double fraction = 0.0;
    const std::int32_t jobPhase = load.job != nullptr ? ProjectLoadJob::GetPhase(load.job) : -1;
    if (load.finalizeStage && !load.tracksCopied) {
        phase = 1;
        fraction = 0.25 * f;
    } else if (load.finalizeStage && load.job == nullptr) {
        phase = 2;
        fraction = 0.25;
    } else if (load.finalizeStage && jobPhase == kLoadPhasePostProcess) {
        const std::int64_t removals = static_cast<std::int64_t>(load.removals.size());
        count = load.progress.count;
        total = load.progress.total;
        // Counts beyond the removals belong to the step after them. With 5 removals, a count of 2
        // gives 0.33 + 0.01 * 0.4 = 0.334, and a count of 6 gives 0.35.
        if (load.progress.count > removals) {
            phase = 4;
            fraction = 0.35;
        } else {
            phase = 3;
            const double part = removals > 0 ? static_cast<double>(load.progress.count) / removals : 1.0;
            fraction = 0.33 + 0.01 * part;
        }
    } else if (load.finalizeStage && (jobPhase == kLoadPhasePublishing || jobPhase == kLoadPhaseCompleted)) {
        phase = 4;
        fraction = 0.35;
    } else if (load.finalizeStage) {
        phase = 2;
        // The job's fraction fills this range at 0.9 already: 0.45 gives 0.25 + 0.08 * 0.5 = 0.29.
        fraction = 0.25 + 0.08 * std::clamp(load.progress.fraction / 0.9, 0.0, 1.0);
        count = load.progress.count;
        total = load.progress.total;
    } else if (load.audioStage && decoding) {
        phase = 5;
        // With 3 of 12 files decoded, f is 0.25 and the bar stands at 0.35 + 0.1125 = 0.4625.
        fraction = 0.35 + 0.45 * f;
    } else if (load.audioStage) {
        phase = 6;
        fraction = 0.80 + 0.05 * f;
    } else if (load.analysisStage) {
        phase = 7;
        const std::int32_t peak = std::max(load.analysisPeak, pending);
        const std::int32_t done = std::max(peak - pending, 0);
        // A peak of 8 with 2 pending gives 0.85 + 0.15 * 0.75 = 0.9625. A peak below 1 counts as
        // complete, which also avoids dividing by zero.
        fraction = 0.85 + 0.15 * (peak < 1 ? 1.0 : static_cast<double>(done) / peak);
        count = done;
        total = peak;
    } else {
        total = 0;
    }

    OperationProgress card;
    card.id = progressId != 0 ? progressId : 1;
    // Not the local phase, which goes to stageIndex: 2 after a cancel request, 3 once the tracks
    // are copied in the finalize stage, otherwise 1.
    card.phase = load.cancelRequested ? 2 : (load.finalizeStage && load.tracksCopied ? 3 : 1);
    card.stageIndex = phase;
    card.stageCount = 8;
    card.done = count;
    card.total = total;
    card.fraction = fraction;
    card.elapsedSeconds = (deps.uiClock ? deps.uiClock() : 0.0) - progressStart;
    card.titleKey = "overlay.loading_project";
    if (load.analysisStage) {
        card.stageKey = "analyzer.stage_working";
    } else if (load.finalizeStage || load.audioStage) {
        card.stageKey = "overlay.loading_audio";
    } else {
        card.stageKey = "overlay.reading_disk";
    }
    card.detail = detail.empty() ? std::string(" ") : std::move(detail);
    card.cancellable = !load.cancelRequested;
    return card;
}

// Runs on both normal ends of a load, after the popup is closed and load is reset; a cancelled
// load skips it. Only the first entry is named, and the number of entries goes along as n.
void ProjectSession::ShowProjectGeometryReport() {
    const std::vector<GeometryReportEntry>& entries = ProjectLoadGeometryReportEntries();
    if (entries.empty() || deps.box == nullptr) return;
    const GeometryReportEntry& entry = entries.front();
    const std::int64_t n = static_cast<std::int64_t>(entries.size());
    char delta[32];
    // The sign is dropped and three decimals are kept: -0.25 is shown as 0.250.
    std::snprintf(delta, sizeof(delta), "%.3f", std::fabs(static_cast<double>(entry.delta)));
    std::string body;
    if (!entry.toLabel.empty()) {
        body = FormatUiText(Tr("project.geometry_report_body_pair"), {entry.fromLabel, entry.toLabel, delta}, {n});
    } else {
        body = FormatUiText(Tr("project.geometry_report_body_track"), {entry.fromLabel, delta}, {n});
    }
    deps.box->Enqueue(std::move(body), Tr("project.geometry_report_title"), kMessageBoxIconWarning,
                      Tr("project.geometry_report_acknowledge"));
}

}  // namespace qrtn
