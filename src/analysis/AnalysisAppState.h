#pragma once
// The application's analysis-side state: what the pool's result callback hands over, which
// mix tracks still wait for their first analysis, the re-analysis batch in progress, the
// tempo-profile conflicts waiting for the user, and the files of a drop waiting to be imported.
// The shell owns one; everything but the result list is touched on the interface thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/AnalysisJob.h"

namespace qrtn {

// Profile check states.
enum ProfileCheckStep : std::int32_t {
    kProfileCheckIdle = 0,
    kProfileCheckPending = 1,         // a conflict waits to be shown
    kProfileCheckAsked = 2,           // the re-detect question is shown
    kProfileCheckRedetecting = 3,     // the re-detect probe runs
    kProfileCheckRedetectReady = 4,   // its result fits the project and waits for acceptance
    kProfileCheckAcceptAsked = 5,     // the acceptance question is shown
};

struct ProfileConflict {
    std::string path;
    float bpm = 0.0f;
};

// One tempo conflict at a time; the rest wait first in, first out.
struct ProfileCheck {
    std::int32_t state = kProfileCheckIdle;
    std::string path;  // the conflict being handled
    float bpm = 0.0f;
    AnalysisResult redetectResult;  // the probe's result while state is 4 or 5
    std::deque<ProfileConflict> queue;
};

// The files of one drop, imported one per frame.
// The files of an import that did not arrive for a reason no other notice gives: files that
// cannot be read as audio, and tracks the mix refused. One notice names them all.
struct ImportMisses {
    std::vector<std::string> unreadable;
    std::vector<std::string> unplaced;
    bool empty() const { return unreadable.empty() && unplaced.empty(); }
};

struct ImportQueue {
    bool active = false;
    // The filler took the drop's step, opened its edit (MixModel::BeginEdit) and switched the
    // model's undo off; the last file's frame ends all three.
    bool undoSuppressed = false;
    std::vector<std::string> paths;
    std::size_t cursor = 0;              // next path to import
    std::int32_t startIndex = -1;        // where the drop landed; -1 appends
    std::int32_t nextInsertIndex = -1;
    std::int32_t trackCountAtFill = 0;
    std::int32_t importedCount = 0;
    ImportMisses misses;
};

// What a running import reports to the analysis progress panel: files handled, files in the
// import and the name of the one being handled ("" when unknown).
struct ImportProgress {
    bool active = false;
    std::int32_t current = 0;
    std::int32_t total = 0;
    std::string fileName;
};

// A cache file of a removed, never analysed track, deleted once its job can no longer write it.
struct PendingCacheCleanup {
    std::string audioPath;
};

struct AnalysisAppState {
    // Filled by the pool's result callback on worker threads; drained once per frame.
    std::mutex resultMutex;
    std::vector<AnalysisResult> results;

    // Mix track ids whose first analysis is outstanding.
    std::unordered_set<std::int32_t> inFlightTrackIds;

    // Set by the first re-analysis of a batch, which took the undo snapshot and switched the
    // model's undo off; cleared when the batch has come back or was cancelled.
    bool reanalysisUndoTaken = false;
    // Mix track ids of the batch's jobs not yet reported, with how many jobs each has out.
    std::unordered_map<std::int32_t, std::int32_t> reanalysisOutstanding;
    // Depth of the undo history right after the batch's snapshot; a cancel rolls back only
    // while the newest entry is still that snapshot.
    std::size_t reanalysisUndoDepth = 0;
    // The keys the batch hid behind "..." by track id, given back when a job fails.
    std::unordered_map<std::int32_t, std::string> reanalysisKeys;
    // The batch switched the model's undo off itself (it was on before), so it switches it on.
    bool reanalysisSuppressedUndo = false;
    // Mix track ids the batch re-analyses.
    std::unordered_set<std::int32_t> reanalysisTrackIds;
    // The model's revision as the batch's own changes left it. A different revision means the
    // mix was edited meanwhile, unrecorded while undo is off: a cancel must keep those edits.
    std::uint64_t reanalysisRevision = 0;
    bool reanalysisMixEditedMeanwhile = false;

    ProfileCheck profileCheck;
    ImportQueue importQueue;

    std::vector<PendingCacheCleanup> pendingCacheCleanups;

    // The pool's result callback: a copy of the result, appended under the mutex.
    void PostResult(const AnalysisResult& result) {
        std::lock_guard<std::mutex> lock(resultMutex);
        results.push_back(result);
    }
};

}  // namespace qrtn
