#pragma once
// What the open flow does around a load, reduced to plain calls, for tests and benchmarks: a
// project taken from a built model, a staging model filled with it, and the job driven to its
// end frame by frame. Header only: the support library is linked after the subsystem libraries.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "model/MixModel.h"
#include "model/TrackIds.h"
#include "project/LoadFinalizer.h"
#include "project/LoadPublication.h"
#include "project/ProjectReader.h"

namespace qrtn::test {

// The project a reader would make of the model: its settings, tracks, items, modifiers and
// chains, written by the current version (format 2, canvas epoch 1).
inline ProjectIO::ProjectData ProjectOfModel(const MixModel& m) {
    ProjectIO::ProjectData d;
    d.masterBPM = m.doc.masterBPM;
    d.analysisProfileId = m.doc.genreProfile.id;
    d.nextGroupId = m.doc.nextGroupId;
    d.firstTrackLocked = m.doc.firstTrackLocked;
    d.lastTrackLocked = m.doc.lastTrackLocked;
    d.normalizeMixEnabled = m.doc.normalizeMixEnabled;
    d.normalizeTargetLufs = m.doc.normalizeTargetLufs;
    d.normalizeMeasureMode = m.doc.normalizeMeasureMode;
    d.normalizePeakSafe = m.doc.normalizePeakSafe;
    d.normalizePeakCeilingDbtp = m.doc.normalizePeakCeilingDbtp;
    d.normalizeMaxBoostDb = m.doc.normalizeMaxBoostDb;
    d.formatVersion = 2;
    d.ccCanvasEpoch = 1;
    d.tracks = m.doc.tracks;
    d.items = m.doc.items;
    d.transitionModifiers = m.doc.transitionModifiers;
    for (const MixTrack& t : d.tracks) d.maxTrackId = std::max(d.maxTrackId, t.trackId);
    for (const TrackItem& i : d.items) d.maxItemId = std::max(d.maxItemId, i.id);
    for (const auto& [firstTrackId, chain] : m.doc.chains) {
        d.chains.push_back({chain.uuid, chain.name, m.FindTrackIndexById(firstTrackId)});
    }
    return d;
}

// A staging model as the open flow prepares it: invariant checks off, the project's settings
// applied and its tracks copied in order (ids below 1 get fresh ones), without items.
inline void StageProject(const ProjectIO::ProjectData& d, MixModel& staging) {
    staging.suppressValidation = true;
    staging.ApplyProjectSettings(d);
    std::int32_t nextId = std::max(PeekNextTrackId(), 1);
    for (MixTrack t : d.tracks) {
        if (t.trackId < 1) {
            t.trackId = nextId++;
        } else {
            nextId = std::max(nextId, t.trackId + 1);
        }
        staging.AddTrackPending(std::move(t), true, false, false);
    }
}

// How the budget of each call is made: at most maxSteps units (by default no step limit) and
// a deadline far away, unless the clock says otherwise.
struct CallBudget {
    std::uint64_t maxSteps = std::numeric_limits<std::uint64_t>::max();
    std::int64_t microseconds = 60'000'000;
    const platform::Clock* clock = nullptr;

    FinalizeBudget Make() const { return FinalizeBudget::Make(microseconds, maxSteps, clock); }
};

struct FinalizeRun {
    std::vector<FinalizeProgress> progress;  // one per call
    FinalizeProgress last;
};

// Calls ApplyProjectFinalize until the job leaves phases 0-17 (or maxCalls calls were made).
inline FinalizeRun RunFinalize(const ProjectLoadJobHolder& job, MixModel& staging, const ProjectIO::ProjectData& d,
                               const CallBudget& call = {}, std::size_t maxCalls = 1'000'000) {
    FinalizeRun run;
    while (ProjectLoadJob::GetPhase(job) < kLoadPhaseFinalized && run.progress.size() < maxCalls) {
        FinalizeBudget budget = call.Make();
        run.last = ApplyProjectFinalize(job, staging, d, budget);
        run.progress.push_back(run.last);
    }
    return run;
}

// Post-processing as the open flow runs it: notifications and undo capture off while the
// removals run; the calls go on until the validation has finished or the job failed.
inline FinalizeProgress RunPostRemoval(const ProjectLoadJobHolder& job, MixModel& staging,
                                       const std::vector<std::int32_t>& removals, const CallBudget& call = {}) {
    staging.suppressNotify = true;
    staging.suppressUndo = true;
    FinalizeProgress p;
    for (int calls = 0; calls < 100000; ++calls) {
        FinalizeBudget budget = call.Make();
        p = ProjectFinalizePostRemoval(job, staging, removals, budget);
        if (p.failed || (p.total > 0 && p.count == p.total)) break;
    }
    staging.suppressNotify = false;
    staging.suppressUndo = false;
    return p;
}

}  // namespace qrtn::test
