#pragma once
// The job that turns a parsed project into a published mix on the interface thread: its budget,
// its progress record, its state between frames, and the payload it hands over once.
//
// Phases 0-17 are the finalisation steps (LoadFinalizer.h), 18 finalised, 19 post-processing
// (missing-media removals and validation), 20 publishing, 21 completed, 22 failed
// (LoadPublication.h). Phases only move forward; 21 and 22 are final.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/ProfileScope.h"
#include "model/MixDocument.h"
#include "model/PlacementRecords.h"
#include "model/RepairRecords.h"
#include "platform/Clock.h"
#include "project/ProjectReader.h"

namespace qrtn {

inline constexpr std::int32_t kLoadPhaseFinalized = 18;
inline constexpr std::int32_t kLoadPhasePostProcess = 19;
inline constexpr std::int32_t kLoadPhasePublishing = 20;
inline constexpr std::int32_t kLoadPhaseCompleted = 21;
inline constexpr std::int32_t kLoadPhaseFailed = 22;

// The work one frame may spend on the load. Every call that takes a budget does at least one
// unit of work even when the deadline has already passed, so a slow machine still finishes.
struct FinalizeBudget {
    std::int64_t deadlineNs = 0;  // monotonic time
    std::uint64_t maxSteps = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t stepsUsed = 0;
    const platform::Clock* clock = nullptr;  // null: the steady clock; not owned

    // deadline = now + microseconds.
    static FinalizeBudget Make(std::int64_t microseconds,
                               std::uint64_t maxSteps = std::numeric_limits<std::uint64_t>::max(),
                               const platform::Clock* clock = nullptr);
    // The deadline has passed or the step limit is reached.
    bool Spent() const;
};

// The result of every call on the job.
struct FinalizeProgress {
    bool done = false;    // phase 21
    bool failed = false;  // phase 22
    std::int32_t phase = 0;
    std::int64_t count = 0;  // of the current step
    std::int64_t total = 0;
    double fraction = 0.0;

    friend bool operator==(const FinalizeProgress&, const FinalizeProgress&) = default;
};

// What the load found and repaired, and the id above every track id it read.
struct LoadSummary {
    std::int32_t leakedPreviews = 0;
    std::int32_t keysFixed = 0;
    std::int32_t nextTrackId = 1;

    friend bool operator==(const LoadSummary&, const LoadSummary&) = default;
};

// The payload the open flow takes once at publication.
struct Publication {
    bool valid = false;
    std::int32_t leakedPreviews = 0;
    std::int32_t keysFixed = 0;
    std::int32_t nextTrackId = 1;
    ProfilingState timingProfile;
};

// One geometry violation that survived the bounded repair of a load.
struct GeometryReportEntry {
    std::string code;
    std::int32_t fromTrackId = -1;
    std::int32_t toTrackId = -1;
    std::string fromLabel;
    std::string toLabel;
    std::int32_t kind = 0;  // GeometryInvariantKind
    float delta = 0.0f;
    std::string reason;

    friend bool operator==(const GeometryReportEntry&, const GeometryReportEntry&) = default;
};

// The train-heal passes of the finalisation.
struct TrainHealState {
    std::int32_t subStep = 0;  // 0 repair, 1 re-coincide, 2 materialise, 3 probe, 4 evaluate
    std::int32_t passes = 0;
    std::int32_t cleanStreak = 0;
    std::int32_t totalHealed = 0;
    std::int32_t healedThisPass = 0;
    std::int32_t recoincidedThisPass = 0;
    bool noBrokenJunctions = false;
    RepairBrokenJunctionsState repair;
    RecoincideAllState recoincide;
};

// A broken-geometry finding, keyed by track ids so that it can be recognised across removals:
// (kind, first id, second id); broken junctions use kind -1.
using GeometryFindingKey = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

class ProjectLoadJob;
using ProjectLoadJobHolder = std::unique_ptr<ProjectLoadJob>;

// One load, owned by the open flow through a holder that may be empty. Interface thread only.
class ProjectLoadJob {
public:
    // ---- Lifecycle (LoadPublication.cpp); each takes the holder, which may be empty ----------
    // The phase; 22 for an empty holder.
    static std::int32_t GetPhase(const ProjectLoadJobHolder& job);
    // 18 -> 19; false in any other phase.
    static bool BeginPostProcess(const ProjectLoadJobHolder& job);
    // 19 -> 20 once the post-removal validation has finished; false otherwise.
    static bool SealPostProcess(const ProjectLoadJobHolder& job);
    // At phase 20, the first time only: the payload with valid set; otherwise valid clear.
    static Publication TakePublication(const ProjectLoadJobHolder& job);
    // At phase 20 with the payload taken, once: phase 21 and true; false otherwise.
    static bool CompletePublication(const ProjectLoadJobHolder& job);
    // Ends the job in 22 with the message, unless it is already completed or failed. The
    // published summary and the timing profile are cleared.
    static void Fail(const ProjectLoadJobHolder& job, const std::string& message);

    std::int32_t phase = 0;
    std::string error;

    // The parts of the ProjectData the steps apply, copied on the first call.
    bool dataLoaded = false;
    std::vector<TrackItem> items;
    TransitionModifierMap modifiers;
    std::vector<ProjectIO::ProjectChainRef> chains;
    std::int32_t formatVersion = 0;
    std::int32_t canvasEpoch = 0;
    std::int32_t maxTrackId = 0;
    std::int32_t maxItemId = 0;
    bool firstTrackLocked = false;
    bool lastTrackLocked = false;

    // Cursors of the steps.
    std::uint64_t itemCursor = 0;
    std::uint64_t chainCursor = 0;
    TransitionModifierMap::const_iterator modifierIt{};
    std::uint64_t modifiersApplied = 0;
    std::int64_t previewScanIndex = 0;
    std::int64_t previewScanCount = 0;
    std::int64_t previewScanUnits = 0;
    bool previewScanDone = false;
    std::uint64_t keyCursor = 0;
    bool diagnosticsLogged = false;
    std::uint64_t legacyCutCursor = 0;
    std::uint64_t canvasCutCursor = 0;
    std::uint64_t sanitizeCursor = 0;
    std::int32_t legacyCutsMigrated = 0;
    std::int32_t canvasTracksMigrated = 0;
    std::vector<SavedTransitionWidth> capturedOverlaps;
    bool positionsDone = false;
    PositioningJob positioning;
    RecoincideAllState recoincide;
    TrainHealState heal;
    std::int32_t leakedPreviews = 0;
    std::int32_t keysFixed = 0;
    std::int32_t nextTrackId = 1;

    // Progress.
    std::int64_t stepsDone = 0;
    std::int64_t stepsTotal = 0;
    double lastFraction = 0.0;

    ProfilingState timingProfile;

    // Post-processing and publication.
    std::vector<std::int32_t> removals;
    bool removalsCaptured = false;
    std::uint64_t removalCursor = 0;
    bool baselineTaken = false;  // the broken geometry before the first removal
    std::set<GeometryFindingKey> baselineFindings;
    bool validationFinished = false;
    bool payloadTaken = false;
    bool publicationCompleted = false;
    LoadSummary published;
};

}  // namespace qrtn
