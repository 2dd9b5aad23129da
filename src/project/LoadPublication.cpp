/*
 * Carries a finalised job to completion and hands its model over. Each function that moves the
 * phase first checks the phase it starts from, so a call out of order changes nothing.
 * ProjectFinalizePostRemoval is called repeatedly between BeginPostProcess and SealPostProcess;
 * its cursor, baseline and flags live in the job, so a call resumes where the budget stopped the
 * last one. The geometry report and the last summary are process-wide statics without a lock, and
 * they outlive the job.
 */
#include "project/LoadPublication.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "audio/files/AudioFileInfo.h"
#include "core/Log.h"
#include "core/ProfileScope.h"
#include "core/Text.h"
#include "model/TrackIds.h"

namespace qrtn {
namespace {

// Interface thread only: the open flow shows the report after the job is gone.
std::vector<GeometryReportEntry>& ReportList() {
    static std::vector<GeometryReportEntry> entries;
    return entries;
}

// Written by ApplyPublication alone, so a load that fails leaves the summary of the previous
// published load in place.
LoadSummary& LastSummary() {
    static LoadSummary summary;
    return summary;
}

// The kinds that make the geometry count as broken after a load.
bool BreaksGeometry(std::int32_t kind) {
    return kind == kTrainBroken || kind == kMixcutJunctionNotCoincident || kind == kGridPhaseOffMaster ||
           kind == kFirstTrackNotAtZero;
}

// -1 stands for no track, so a finding with one end still gets a usable key.
std::int32_t TrackIdAt(const MixModel& model, std::int32_t index) {
    const MixTrack* track = model.GetTrack(index);
    return track != nullptr ? track->trackId : -1;
}

// The violations carry indexes that hold only for the model as checked; the keys can be compared
// between checks made before and after removals.
struct GeometryCheck {
    std::vector<InvariantViolation> violations;
    std::set<GeometryFindingKey> broken;  // by track ids, so that removals do not rename them
};

// Broken junctions come from two sources: the probe, filed under kind -1, and the validation,
// filed under its own kinds. A probed break between ids 7 and 9 gives the key (-1, 7, 9).
GeometryCheck CheckGeometry(MixModel& model) {
    GeometryCheck check;
    // The transitions as the mix stands, so that the train's continuity is checked too.
    model.InvalidateTransitions();
    std::as_const(model).GetTransitions();
    for (const BrokenJunction& j : model.ProbeBrokenJunctions()) check.broken.emplace(-1, j.fromTrackId, j.toTrackId);
    check.violations = model.ValidateInvariants("ProjectFinalizePostRemoval");
    for (const InvariantViolation& v : check.violations) {
        if (!BreaksGeometry(v.kind)) continue;
        const std::int32_t from = v.fromIndex >= 0 ? TrackIdAt(model, v.fromIndex) : v.trackId;
        check.broken.emplace(v.kind, from, TrackIdAt(model, v.toIndex));
    }
    return check;
}

// Call it only inside a catch handler: a bare throw with no exception in flight terminates the
// process.
std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown project finalize failure";
    }
}

}  // namespace

// ---- Job lifecycle ---------------------------------------------------------------------------

std::int32_t ProjectLoadJob::GetPhase(const ProjectLoadJobHolder& job) { return job ? job->phase : kLoadPhaseFailed; }

bool ProjectLoadJob::BeginPostProcess(const ProjectLoadJobHolder& job) {
    if (!job || job->phase != kLoadPhaseFinalized) return false;
    job->phase = kLoadPhasePostProcess;
    return true;
}

// validationFinished is set even when there is nothing to remove, so ProjectFinalizePostRemoval
// must run at least once before sealing, also for an empty list.
bool ProjectLoadJob::SealPostProcess(const ProjectLoadJobHolder& job) {
    if (!job || job->phase != kLoadPhasePostProcess || !job->validationFinished) return false;
    job->phase = kLoadPhasePublishing;
    return true;
}

// The counters are copied at any phase, but only the first call in the publishing phase returns a
// valid payload. A second call gets valid = false, which ApplyPublication refuses, so the model is
// not committed twice.
Publication ProjectLoadJob::TakePublication(const ProjectLoadJobHolder& job) {
    Publication p;
    if (!job) return p;
    p.leakedPreviews = job->published.leakedPreviews;
    p.keysFixed = job->published.keysFixed;
    p.nextTrackId = job->published.nextTrackId;
    if (job->phase != kLoadPhasePublishing || job->payloadTaken) return p;
    job->payloadTaken = true;
    p.timingProfile = job->timingProfile;
    p.valid = true;
    return p;
}

// The job does not see ApplyPublication; the caller should complete only after that has returned
// true.
bool ProjectLoadJob::CompletePublication(const ProjectLoadJobHolder& job) {
    if (!job || job->phase != kLoadPhasePublishing || !job->payloadTaken || job->publicationCompleted) return false;
    job->publicationCompleted = true;
    job->phase = kLoadPhaseCompleted;
    return true;
}

// Completed and failed are final: the first failure's message stands, and a published job cannot
// be failed afterwards.
void ProjectLoadJob::Fail(const ProjectLoadJobHolder& job, const std::string& message) {
    if (!job || job->phase == kLoadPhaseCompleted || job->phase == kLoadPhaseFailed) return;
    job->error = message;
    job->published = LoadSummary{0, 0, 1};
    job->timingProfile = ProfilingState{};
    job->phase = kLoadPhaseFailed;
}

// ---- Post-removal validation ---------------------------------------------------------------

FinalizeProgress ProjectFinalizePostRemoval(const ProjectLoadJobHolder& holder, MixModel& staging,
                                            std::span<const std::int32_t> removals, FinalizeBudget& budget) {
    if (!holder || holder->phase != kLoadPhasePostProcess) {
        const std::int32_t phase = ProjectLoadJob::GetPhase(holder);
        return {false, phase == kLoadPhaseFailed, phase, 0, 0, 0.0};
    }
    ProjectLoadJob& job = *holder;
    // Reads job.phase when called, so Fail must come first for the progress to show the failed
    // phase.
    auto failed = [&job](std::int64_t count, std::int64_t total) {
        return FinalizeProgress{false, true, job.phase, count, total, 0.0};
    };

    // The captured indexes refer to the model before any removal. Later calls must pass that same
    // list, not one adjusted to the tracks already removed.
    if (job.removalsCaptured) {
        if (!std::equal(job.removals.begin(), job.removals.end(), removals.begin(), removals.end())) {
            ProjectLoadJob::Fail(holder, "Missing-media removals changed during host post-processing");
            return failed(static_cast<std::int64_t>(job.removalCursor), static_cast<std::int64_t>(job.removals.size()) + 1);
        }
    } else {
        job.removals.assign(removals.begin(), removals.end());
        job.removalsCaptured = true;
        bool ok = true;
        // The whole list is checked before the first removal. Descending order keeps the remaining
        // indexes right: with 5, 2, removing 5 leaves track 2 in place, whereas after removing 2
        // first the old 5 would sit at 4. A duplicate fails the strict comparison.
        for (std::size_t k = 0; k < job.removals.size() && ok; ++k) {
            ok = staging.IsTrackIndex(job.removals[k]) && (k == 0 || job.removals[k] < job.removals[k - 1]);
        }
        if (!ok) {
            ProjectLoadJob::Fail(holder, "Missing-media removals must be unique, in-range and strictly descending");
            return failed(0, 0);
        }
    }

    // The baseline check costs a budget unit but is not counted here: three removals give a total
    // of 4 and take 5 units.
    const auto total = static_cast<std::int64_t>(job.removals.size()) + 1;
    try {
        std::int64_t units = 0;
        auto unit = [&] {
            ++units;
            ++budget.stepsUsed;
        };
        // The units test lets a call with a spent budget still do one unit, so repeated calls
        // always reach the end.
        while (!job.validationFinished && !(units > 0 && budget.Spent())) {
            // With no removals there is nothing to compare against, so the baseline is skipped.
            if (!job.baselineTaken && !job.removals.empty()) {
                // What was broken before any removal is the load's own legacy, not the removals'.
                ProfileScope scope("post_removal_validation");
                job.baselineFindings = CheckGeometry(staging).broken;
                job.baselineTaken = true;
                unit();
                continue;
            }
            if (job.removalCursor < job.removals.size()) {
                ProfileScope scope("missing_removals");
                staging.RemoveTrack(job.removals[job.removalCursor], 1);
                ++job.removalCursor;
                unit();
                continue;
            }
            ProfileScope scope("post_removal_validation");
            const GeometryCheck check = CheckGeometry(staging);
            // Filled before the verdict, so the report is there for a failed job too, and lists
            // old and new violations alike.
            ProjectLoadGeometryReport(staging, check.violations);
            unit();
            if (!check.broken.empty() && job.removalCursor > 0) {
                // Only keys are compared, not deltas: a break between ids 7 and 9 that was there
                // before counts as old even if it grew. If 7 to 8 was broken, 8 is removed and 7
                // to 9 is now broken, that key is new and fails the job.
                const bool introduced = std::any_of(check.broken.begin(), check.broken.end(), [&job](const GeometryFindingKey& k) {
                    return job.baselineFindings.count(k) == 0;
                });
                if (introduced) {
                    ProjectLoadJob::Fail(holder, "Post-removal validation detected broken geometry");
                    return failed(static_cast<std::int64_t>(job.removalCursor), total);
                }
                Log(kLogWarn, "Project finalize: bounded load heal left legacy geometry violations; publishing because the "
                              "missing-media removals broke nothing further");
            } else if (!check.broken.empty()) {
                Log(kLogWarn, "Project finalize: bounded load heal left legacy geometry violations; publishing because no "
                              "missing-media removals were applied");
            }
            job.validationFinished = true;
        }
    } catch (...) {
        const std::string message = CurrentExceptionText();
        ProjectLoadJob::Fail(holder, message);
        // The phase is logged from the constant because Fail has already overwritten job.phase.
        Log(kLogError, "ProjectFinalizePostRemoval: phase " + std::to_string(kLoadPhasePostProcess) + " failed: " + message);
        return failed(static_cast<std::int64_t>(job.removalCursor), total);
    }
    return {false, false, kLoadPhasePostProcess,
            static_cast<std::int64_t>(job.removalCursor) + (job.validationFinished ? 1 : 0), total, 0.0};
}

// ---- Geometry report -------------------------------------------------------------------------

std::string GeometryReportTrackLabel(const MixModel& model, std::int32_t index) {
    const MixTrack* track = model.GetTrack(index);
    if (track == nullptr) return {};
    if (!track->artist.empty() && !track->title.empty()) return track->artist + " — " + track->title;
    if (!track->title.empty()) return track->title;
    if (!track->artist.empty()) return track->artist;
    std::string name = FileNameFromPath(track->filepath);
    if (!name.empty()) return name;
    // Widened before adding 1, so the largest 32-bit index cannot overflow.
    return "Track " + std::to_string(static_cast<std::int64_t>(index) + 1);
}

// Ids and labels are copied into the entries, so the report stays readable after the model changes
// or goes away. An empty violation list leaves an empty report.
void ProjectLoadGeometryReport(const MixModel& model, const std::vector<InvariantViolation>& violations) {
    std::vector<GeometryReportEntry>& list = ReportList();
    list.clear();
    for (const InvariantViolation& v : violations) {
        GeometryReportEntry e;
        e.code = "PROJECT_GEOMETRY_REPAIR_REFUSED";
        e.reason = "residual_after_bounded_repair";
        e.kind = v.kind;
        e.delta = v.delta;
        // Falls back to the track's index, not its id as in CheckGeometry, because the label is
        // looked up by index.
        const std::int32_t from = v.fromIndex >= 0 ? v.fromIndex : v.trackIndex;
        if (const MixTrack* t = from >= 0 ? model.GetTrack(from) : nullptr) {
            e.fromTrackId = t->trackId;
            e.fromLabel = GeometryReportTrackLabel(model, from);
        }
        if (const MixTrack* t = v.toIndex >= 0 ? model.GetTrack(v.toIndex) : nullptr) {
            e.toTrackId = t->trackId;
            e.toLabel = GeometryReportTrackLabel(model, v.toIndex);
        }
        // Must precede the push_back below, which moves the entry's strings away.
        Log(kLogWarn, "ProjectLoadGeometryReport code=" + e.code + " fromTrackId=" + std::to_string(e.fromTrackId) +
                          " toTrackId=" + std::to_string(e.toTrackId) + " kind=" + std::to_string(e.kind) +
                          " delta=" + FormatFixed(e.delta) + " reason=" + e.reason);
        list.push_back(std::move(e));
    }
}

// The reference is to the live list, which the next report or clear empties; copy it to keep it.
const std::vector<GeometryReportEntry>& ProjectLoadGeometryReportEntries() { return ReportList(); }

void ClearProjectLoadGeometryReport() { ReportList().clear(); }

// ---- Publication -----------------------------------------------------------------------------

bool ApplyPublication(MixModel& application, MixModel& staging, const Publication& publication) {
    if (!publication.valid) return false;
    application.CommitFrom(staging);
    // A payload of 41 passes 40, so that the next id is at least 41. A value of 1, which Fail also
    // sets, raises nothing.
    if (publication.nextTrackId > 1) RaiseNextTrackIdAbove(publication.nextTrackId - 1);
    LastSummary() = {publication.leakedPreviews, publication.keysFixed, publication.nextTrackId};
    return true;
}

LoadSummary LastProjectLoadSummary() { return LastSummary(); }

}  // namespace qrtn
