/*
 * Starts, cancels and closes down analysis work on the tracks of the mix. A re-analysis request
 * takes one undo snapshot, switches undo off, marks its tracks as pending and queues a job for
 * each; further requests join that batch until FinishAnalysisBatch finds nothing left to come
 * back. A cancel rolls back a running batch, or else removes the tracks still unanalysed, either
 * as one undoable step or with a cleanup of their cache files. The batch's bookkeeping lives in
 * AnalysisAppState, and its own changes to the mix belong between BeginReanalysisChanges and
 * EndReanalysisChanges, or they are taken for edits.
 */
#include "project/AnalysisControl.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "analysis/AnalysisAppState.h"
#include "analysis/AnalysisThreadPool.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileLocation.h"
#include "core/FileAccessRegistry.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "model/MixAudioHooks.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "model/UndoManager.h"
#include "project/AnalysisResultsApply.h"

namespace qrtn {

// True when no job can still report: nothing queued, running or waiting to hand its result.
bool PoolDrained(const AnalysisThreadPool* pool) {
    if (pool == nullptr) return true;
    return pool->QueueSize() == 0 && pool->activeJobs.load() == 0 &&
           pool->completedCount.load() >= pool->enqueuedCount.load();
}

namespace {

// A cache file this small holds no finished analysis of a long file.
constexpr std::uintmax_t kSmallCacheBytes = 51200;

bool CanEnqueue(const AnalysisThreadPool* pool) { return pool != nullptr && pool->acceptingWork.load(); }

// Removes, last first, every track that has not been analysed; returns how many went.
std::int32_t RemoveUnanalysedTracks(MixModel& model, std::vector<PendingCacheCleanup>* cleanups) {
    std::int32_t removed = 0;
    // Going down keeps the indices still to be visited valid, since a removal shifts only the
    // tracks behind it.
    for (auto i = static_cast<std::int32_t>(model.GetTrackCount()) - 1; i >= 0; --i) {
        const MixTrack* track = model.GetTrack(i);
        if (track == nullptr || track->analyzed) continue;
        if (cleanups != nullptr && !track->filepath.empty()) cleanups->push_back({track->filepath});
        model.RemoveTrack(i, 0);
        ++removed;
    }
    return removed;
}

void EndReanalysisBatch(AnalysisAppState& state, MixModel& model) {
    // Undo comes back on only when this batch switched it off; if it was off before, it stays off.
    if (state.reanalysisSuppressedUndo) model.suppressUndo = false;
    state.reanalysisUndoTaken = false;
    state.reanalysisSuppressedUndo = false;
    state.reanalysisOutstanding.clear();
    state.reanalysisKeys.clear();
    state.reanalysisUndoDepth = 0;
    state.reanalysisTrackIds.clear();
    state.reanalysisMixEditedMeanwhile = false;
}

// The batch's snapshot while the history still holds it where it was taken; null once it has
// gone (undone, or trimmed off the history).
const UndoSnapshot* BatchSnapshot(const AnalysisAppState& state, const MixModel& model) {
    if (!model.undoManager || state.reanalysisUndoDepth == 0) return nullptr;
    const std::deque<UndoEntry>& stack = model.undoManager->UndoStack();
    // The depth is the stack size just after the snapshot was pushed, so a depth of 3 means entry
    // 2. The label is compared too, as another entry may have taken that place after an undo.
    if (stack.size() < state.reanalysisUndoDepth) return nullptr;
    const UndoEntry& entry = stack[state.reanalysisUndoDepth - 1];
    return entry.label == kReanalyzeUndoLabel ? &entry.snapshot : nullptr;
}

// The batch's own changes to one track undone: the analysis it had before, and its clip and
// tail refitted back when the batch's result had changed its tempo or sections.
void GiveBackAnalysis(MixModel& model, std::int32_t index, const MixTrack& before) {
    MixTrack& t = *model.GetTrack(index);
    // Both are taken before the old values overwrite them: the refit needs the tempo the clip is
    // fitted to now, and sections can only be compared while the batch's are still there.
    const float batchBpm = t.bpm;
    const bool sectionsChanged = !(t.beatGrid.sections == before.beatGrid.sections);
    t.bpm = before.bpm;
    t.bpmUncertain = before.bpmUncertain;
    t.key = before.key;
    t.beatGrid = before.beatGrid;
    t.loudness = before.loudness;
    t.userVerified = before.userVerified;
    t.analyzed = before.analyzed;
    t.analysisPending = before.analysisPending;
    t.analysisProgress = before.analysisProgress;
    t.sectionsLocked = before.sectionsLocked;
    // A tempo change refits the clip whatever else changed; sections alone matter only for a body
    // the user has not edited and a transition that is not locked.
    if (batchBpm != before.bpm) {
        RefitOrRebuild(model, index, batchBpm, before.bpm, true);
    } else if (sectionsChanged && !t.bodyUserEdited && !model.HasLockedTransition(index)) {
        model.RecalculateDoubleDropForTrack(index);
    }
}

// A cancel after the mix was edited during the batch: the tracks of the batch's files get back
// what they had at its snapshot, and every other change stays. Without the snapshot the
// tracks still waiting only lose their marks. Undo stays off while this runs: it belongs to
// the cancel.
void RollBackBatchTracks(AnalysisServices& services) {
    MixModel& model = *services.model;
    const AnalysisAppState& state = *services.state;
    const UndoSnapshot* snapshot = BatchSnapshot(state, model);
    // The batch's files are gathered first, so that a second track playing the same file is rolled
    // back too, even when it was never queued itself.
    std::unordered_set<std::string> paths;
    for (const MixTrack& t : model.doc.tracks) {
        if (state.reanalysisTrackIds.count(t.trackId) != 0) paths.insert(t.filepath);
    }
    const bool savedSuppressUndo = model.suppressUndo;
    model.suppressUndo = true;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(model.GetTrackCount()); ++i) {
        MixTrack& t = *model.GetTrack(i);
        const bool ofBatch = state.reanalysisTrackIds.count(t.trackId) != 0 || paths.count(t.filepath) != 0;
        const MixTrack* before = nullptr;
        // Matched by track id, as tracks may have been moved since the snapshot. A track added
        // later, or a snapshot that is gone, leaves this null.
        if (ofBatch && snapshot != nullptr) {
            for (const auto& s : snapshot->tracks) {
                if (s->trackId == t.trackId) before = s.get();
            }
        }
        if (before != nullptr) {
            GiveBackAnalysis(model, i, *before);
            continue;
        }
        if (!t.analysisPending) continue;
        t.analysisPending = false;
        t.analysisProgress = 0.0f;
        if (ofBatch) RestoreAfterFailedReanalysis(state, t);
    }
    model.RecalculateAllPositions();
    model.suppressUndo = savedSuppressUndo;
    if (services.audio != nullptr) services.audio->FullRebuild(model);
    model.NotifyChanged();
}

// Deletes the small cache files of removed tracks once no job can write them any more, through
// the access registry's delete claim and only while no mix track plays the file.
void RunCacheCleanups(AnalysisServices& services) {
    AnalysisAppState& state = *services.state;
    if (state.pendingCacheCleanups.empty() || !PoolDrained(services.pool)) return;
    services.model->PublishPathsIfChanged();
    // Only entries whose file is busy are kept for another try; every other outcome drops the
    // entry for good.
    std::vector<PendingCacheCleanup> keep;
    for (PendingCacheCleanup& c : state.pendingCacheCleanups) {
        if (!services.model->FindTrackIndicesByPath(c.audioPath).empty()) continue;
        const std::string cachePath = ResolveCachePath(c.audioPath);
        std::error_code ec;
        if (cachePath.empty() || !std::filesystem::is_regular_file(cachePath, ec)) continue;
        const std::uintmax_t size = std::filesystem::file_size(cachePath, ec);
        if (ec || size >= kSmallCacheBytes) continue;
        DeleteAccessResult claim = FileAccessRegistry::Instance().TryAcquireForDelete(c.audioPath, 0);
        if (claim.status == DeleteAccessStatus::Busy) {
            keep.push_back(std::move(c));  // a reader still holds the file: next frame
            continue;
        }
        if (claim.status != DeleteAccessStatus::Granted) continue;
        if (!std::filesystem::remove(cachePath, ec) && ec) {
            Log(kLogWarn, "Cancel cleanup: could not delete cache file " + cachePath + ": " + ec.message());
        }
    }
    state.pendingCacheCleanups = std::move(keep);
}

// A job for a mix track's file, under the project's genre profile.
AnalysisJob JobForMixTrack(const MixModel& model, const MixTrack& track) {
    AnalysisJob job;
    job.path = track.filepath;
    job.mixTrackId = track.trackId;
    job.duration = track.duration;
    job.sampleRate = track.sampleRate;
    job.channels = track.channels;
    job.profile = model.doc.genreProfile;
    return job;
}

}  // namespace

AnalysisJob FullJobForMixTrack(const MixModel& model, const MixTrack& track) {
    AnalysisJob job = JobForMixTrack(model, track);
    job.runBpm = job.runSections = job.runKey = true;
    job.mode = AnalysisMode::Full;
    job.origin = JobOrigin::Normal;
    job.verified = track.userVerified || HasVerifiedAnalysis(track.filepath);
    return job;
}

// Unpacks scope, track and mode from one number. From 0 up, the low 24 bits are the index and the
// bits above them the mode: 0x02000005 is track 5 in mode 2. -1 to -4 mean all tracks in modes 0
// to 3, -5 to -7 the selection in modes 0 to 2, and anything lower the selection in mode 3. The
// range test before the negation keeps the lowest 32-bit value from being negated.
ReanalyzeRequest DecodeReanalyzeCode(std::int32_t code) {
    ReanalyzeRequest r;
    if (code >= 0) {
        r.scope = ReanalyzeRequest::Scope::One;
        r.trackIndex = code & 0xFFFFFF;
        r.mode = static_cast<std::uint32_t>(code) >> 24;
    } else if (code >= -4) {
        r.scope = ReanalyzeRequest::Scope::All;
        r.mode = static_cast<std::uint32_t>(-code - 1);
    } else {
        r.scope = ReanalyzeRequest::Scope::Selection;
        r.mode = code >= -7 ? static_cast<std::uint32_t>(-code - 5) : 3u;
    }
    return r;
}

void Reanalyze(AnalysisServices& services, std::int32_t code) {
    MixModel& model = *services.model;
    AnalysisAppState& state = *services.state;
    const ReanalyzeRequest request = DecodeReanalyzeCode(code);
    if (request.mode > 3) {
        Log(kLogWarn, "Reanalyze: unknown mode " + std::to_string(request.mode) + " refused.");
        return;
    }
    if (services.audio != nullptr) services.audio->StopPlaybackAndPreview();

    const auto count = static_cast<std::int32_t>(model.GetTrackCount());
    std::vector<std::int32_t> targets;
    switch (request.scope) {
        case ReanalyzeRequest::Scope::One:
            if (request.trackIndex < count) targets.push_back(request.trackIndex);
            break;
        case ReanalyzeRequest::Scope::All:
            for (std::int32_t i = 0; i < count; ++i) targets.push_back(i);
            break;
        case ReanalyzeRequest::Scope::Selection:
            for (std::int32_t i : ActiveSelectedTracks(model)) {
                if (i >= 0 && i < count) targets.push_back(i);
            }
            break;
    }
    if (targets.empty()) {
        Log(kLogInfo, "Reanalyze: nothing to enqueue (empty selection).");
        return;
    }
    // Checked before the snapshot is taken, so a refused request leaves no undo entry and no
    // pending marks.
    if (!CanEnqueue(services.pool)) {
        Log(kLogWarn, "Reanalyze: analysis is not accepting work; nothing enqueued.");
        return;
    }
    // Must run before this request touches the model, to notice edits made since the batch last
    // changed it.
    BeginReanalysisChanges(state, model);
    // Only the first request of a batch saves a snapshot; later ones join it, and a cancel takes
    // them all back together.
    if (!state.reanalysisUndoTaken) {
        model.ForceSaveState(kReanalyzeUndoLabel);
        // Read before undo is switched off below. When undo was already off, the depth stays 0 and
        // a cancel finds no snapshot to go back to.
        state.reanalysisSuppressedUndo = !model.suppressUndo;
        state.reanalysisUndoDepth =
            model.undoManager && !model.suppressUndo ? model.undoManager->UndoStack().size() : 0;
        model.suppressUndo = true;
        state.reanalysisUndoTaken = true;
    }
    for (std::int32_t i : targets) ReanalyzeTrack(services, i, request.mode);
    model.NotifyChanged();
    // Last, so that this request's own changes are in the recorded revision and do not count as
    // edits.
    EndReanalysisChanges(state, model);
}

// Mode 0 runs tempo, sections, key and loudness, mode 1 tempo alone, 2 key alone and 3 sections
// alone. A false return leaves the track unmarked and nothing queued.
bool ReanalyzeTrack(AnalysisServices& services, std::int32_t trackIndex, std::uint32_t mode) {
    MixModel& model = *services.model;
    MixTrack* track = model.GetTrack(trackIndex);
    if (track == nullptr || mode > 3 || !CanEnqueue(services.pool)) return false;

    AnalysisJob job = JobForMixTrack(model, *track);
    job.runBpm = mode <= 1;
    job.runSections = mode == 0 || mode == 3;
    job.runKey = mode == 0 || mode == 2;
    job.runLoudness = mode == 0;
    job.mode = static_cast<AnalysisMode>(mode);
    job.origin = JobOrigin::Reanalysis;
    job.overrideVerified = true;
    job.refitTiming = true;
    job.verified = track->userVerified || HasVerifiedAnalysis(track->filepath);
    job.libraryTrackId = 0;

    track->analyzed = false;
    track->analysisPending = true;
    track->analysisProgress = 0.0f;
    track->sectionsLocked = false;
    AnalysisAppState& state = *services.state;
    if (mode == 0 || mode == 2) {
        // A track queued twice already shows "...", which must not be stored as its key;
        // try_emplace also keeps the first key should the track come by again.
        if (track->key != "...") state.reanalysisKeys.try_emplace(track->trackId, track->key);
        track->key = "...";
    }
    if (state.reanalysisUndoTaken) {
        ++state.reanalysisOutstanding[track->trackId];
        state.reanalysisTrackIds.insert(track->trackId);
    }
    services.pool->Enqueue(std::move(job));
    return true;
}

std::vector<std::int32_t> TracksMissingLoudness(const MixModel& model) {
    std::vector<std::int32_t> missing;
    const auto count = static_cast<std::int32_t>(model.GetTrackCount());
    for (std::int32_t i = 0; i < count; ++i) {
        const TrackLoudness& l = model.GetTrack(i)->loudness;
        // Usable means version 2 with at least one real value: -14 integrated passes, while -70
        // for both integrated and active without a valid drop value counts as missing.
        const bool usable = l.hasLoudness && l.version == 2 &&
                            (l.integratedLufs > -70.0f || l.activeLufs > -70.0f || l.dropLufsValid);
        if (!usable) missing.push_back(i);
    }
    return missing;
}

void AnalyzeMissingLoudness(AnalysisServices& services) {
    MixModel& model = *services.model;
    const std::vector<std::int32_t> indices = TracksMissingLoudness(model);
    if (indices.empty()) {
        Log(kLogInfo, "Analyze Missing: every loaded track already has loudness");
        // A notice, not a question: nobody takes an answer, so the box must not wait for one.
        if (services.messageBox != nullptr) {
            services.messageBox->Enqueue(Tr("analyzer.analyze_missing_none"), Tr("app.name"), kMessageBoxIconInfo);
        }
        return;
    }
    std::int32_t dispatched = 0;
    for (std::int32_t i : indices) {
        const MixTrack* track = model.GetTrack(i);
        if (track == nullptr || track->filepath.empty() || !CanEnqueue(services.pool)) continue;
        AnalysisJob job = JobForMixTrack(model, *track);
        job.bpmLocked = track->bpmLocked;
        job.lockedBpm = track->bpm;
        job.runBpm = false;
        job.runSections = false;
        job.runKey = false;
        job.runLoudness = true;
        job.mode = AnalysisMode::LoudnessOnly;
        job.origin = JobOrigin::LoudnessBackfill;
        job.verified = track->userVerified;
        job.overrideVerified = false;
        job.libraryTrackId = 0;
        services.pool->Enqueue(std::move(job));
        ++dispatched;
    }
    Log(kLogInfo, "Analyze Missing: dispatched " + std::to_string(dispatched) + " loudness-only item(s)");
    if (services.messageBox != nullptr) {
        char text[320];
        std::snprintf(text, sizeof text, Tr("analyzer.analyze_missing_started_fmt"), static_cast<int>(dispatched));
        services.messageBox->Enqueue(text, Tr("app.name"), kMessageBoxIconInfo);
    }
}

void CancelAnalysis(AnalysisServices& services, std::int32_t* cancelCounter) {
    MixModel& model = *services.model;
    AnalysisAppState& state = *services.state;
    // The pool stops first and the results are emptied after it, so that one already handed over
    // is not applied on top of the rollback.
    if (services.pool != nullptr) services.pool->Cancel();
    if (cancelCounter != nullptr) ++*cancelCounter;
    {
        std::lock_guard<std::mutex> lock(state.resultMutex);
        state.results.clear();
    }

    if (state.reanalysisUndoTaken) {
        // Back to the snapshot only while it is still the newest entry and the mix was not
        // edited with undo off since: an edit made after it is never thrown away by a cancel.
        BeginReanalysisChanges(state, model);
        // Needs three things: a snapshot was taken (depth above 0), the stack has the same size as
        // then, and its top entry has the batch's label. With one entry more, Undo would take back
        // that edit instead.
        const bool snapshotOnTop = state.reanalysisUndoDepth > 0 && model.undoManager &&
                                   model.undoManager->UndoStack().size() == state.reanalysisUndoDepth &&
                                   model.undoManager->UndoStack().back().label == kReanalyzeUndoLabel;
        state.inFlightTrackIds.clear();
        if (snapshotOnTop && !state.reanalysisMixEditedMeanwhile && model.CanUndo()) {
            // The batch ends before Undo so that suppressUndo has its earlier value again and no
            // batch state outlives the rollback.
            EndReanalysisBatch(state, model);
            model.Undo();
            Log(kLogInfo, "Cancel: rolled back pre-reanalysis state (Flow 1).");
        } else {
            // The other way round here: the rollback reads the batch's track ids and snapshot
            // depth, which ending the batch clears.
            RollBackBatchTracks(services);
            EndReanalysisBatch(state, model);
            Log(kLogInfo, "Cancel: re-analysis rolled back on its tracks; other edits kept (Flow 1).");
        }
        return;
    }

    if (!state.inFlightTrackIds.empty()) {
        // Only the tracks still waiting for their first analysis go, as one undoable step;
        // analysed tracks and the history stay.
        state.inFlightTrackIds.clear();
        ClearPendingAnalysis(model);
        // The growth of the stack shows whether ForceSaveState added an entry; only then may
        // PopLastState run, or it would take an older step of the user.
        const std::size_t depth = model.undoManager ? model.undoManager->UndoStack().size() : 0;
        model.ForceSaveState("Cancel Analysis");
        const bool pushed = model.undoManager && model.undoManager->UndoStack().size() > depth;
        const bool wasSuppressed = model.suppressUndo;
        const bool wasBatch = model.suppressNotify;
        // Undo and notifications are off during the removals, so the whole cancel is the one step
        // saved above and listeners hear of it once.
        model.suppressUndo = true;
        model.suppressNotify = true;
        const std::int32_t removed = RemoveUnanalysedTracks(model, nullptr);
        model.suppressUndo = wasSuppressed;
        model.suppressNotify = wasBatch;
        if (removed > 0) {
            model.NotifyChanged();
        } else if (pushed) {
            model.PopLastState();
        }
        Log(kLogInfo, "Cancel: removed " + std::to_string(removed) +
                          " track(s) still awaiting first analysis (Flow 2).");
        return;
    }

    // Neither a batch nor tracks in flight: the unanalysed tracks go with no undo entry saved
    // here, and their paths are noted for the cache cleanup.
    ClearPendingAnalysis(model);
    const bool wasSuppressed = model.suppressUndo;
    const bool wasBatch = model.suppressNotify;
    model.suppressUndo = true;
    model.suppressNotify = true;
    const std::int32_t removed = RemoveUnanalysedTracks(model, &state.pendingCacheCleanups);
    if (!wasSuppressed) model.suppressUndo = false;
    if (!wasBatch) model.suppressNotify = false;
    if (removed > 0) model.NotifyChanged();
    Log(kLogInfo, "Analysis cancelled (Flow 3 import cleanup: removed " + std::to_string(removed) +
                      " unanalyzed track(s))");
    // Does nothing while jobs are still running; the list is kept and FinishAnalysisBatch tries
    // again.
    RunCacheCleanups(services);
}

// A revision other than the one recorded by EndReanalysisChanges means something else changed the
// mix in between: recorded 40, found 41, and the edit flag is set. It stays set until the batch
// ends, and makes a cancel restore single tracks instead of undoing.
void BeginReanalysisChanges(AnalysisAppState& state, const MixModel& model) {
    if (state.reanalysisUndoTaken && model.revision != state.reanalysisRevision) {
        state.reanalysisMixEditedMeanwhile = true;
    }
}

void EndReanalysisChanges(AnalysisAppState& state, const MixModel& model) {
    if (state.reanalysisUndoTaken) state.reanalysisRevision = model.revision;
}

// One conflict at a time is in the check itself; those that come while it is not idle wait in the
// queue in order of arrival.
void QueueProfileConflict(AnalysisAppState& state, const std::string& path, float bpm) {
    ProfileCheck& check = state.profileCheck;
    if (check.state == kProfileCheckIdle) {
        check.path = path;
        check.bpm = bpm;
        check.state = kProfileCheckPending;
    } else {
        check.queue.push_back({path, bpm});
    }
}

// Clears the finished check, then moves the oldest waiting conflict in, or goes idle when none
// waits. The path is moved out of the front entry, so pop_front must come after both reads.
void PopNextPendingAnalysis(AnalysisAppState& state) {
    ProfileCheck& check = state.profileCheck;
    check.path.clear();
    check.bpm = 0.0f;
    check.redetectResult = AnalysisResult{};
    if (check.queue.empty()) {
        check.state = kProfileCheckIdle;
        return;
    }
    check.path = std::move(check.queue.front().path);
    check.bpm = check.queue.front().bpm;
    check.queue.pop_front();
    check.state = kProfileCheckPending;
}

void ClearPendingAnalysis(MixModel& model) { model.pendingAnalysisPaths.clear(); }

void FinishAnalysisBatch(AnalysisServices& services) {
    AnalysisAppState& state = *services.state;
    if (state.reanalysisUndoTaken) {
        // No jobs outstanding ends the batch at once. Otherwise it ends only when the pool is
        // drained and no result waits to be applied.
        bool done = state.reanalysisOutstanding.empty();
        if (!done && PoolDrained(services.pool)) {
            // Jobs that never report (dropped by the pool, results cleared by maintenance)
            // must not keep undo switched off once nothing can come back.
            std::lock_guard<std::mutex> lock(state.resultMutex);
            done = state.results.empty();
        }
        if (done) EndReanalysisBatch(state, *services.model);
    }
    RunCacheCleanups(services);
}

}  // namespace qrtn
