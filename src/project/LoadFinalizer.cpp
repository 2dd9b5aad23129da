/*
 * Finishes a loaded project on the staging mix in small, resumable units of work.
 * ApplyProjectFinalize copies the project data into the job on its first call and then runs a
 * Finalizer, whose numbered phases restore items, modifiers and chains, tidy keys and cuts,
 * position the tracks and heal their junctions. Phase, cursors and partial results live in the
 * ProjectLoadJob, so the next call continues where the last one stopped. The phase order matters,
 * because several phases use positions or snapshots made by earlier ones. An exception fails the
 * whole job.
 */
#include "project/LoadFinalizer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/Log.h"
#include "core/ProfileScope.h"
#include "core/Text.h"
#include "model/MusicalKey.h"
#include "model/TrackIds.h"
#include "project/LoadPublication.h"

namespace qrtn {
namespace {

constexpr float kDriftCapSeconds = 5000.0f;
// In seconds: a track starting at exactly 0 is suspect only when the track to its left starts
// later than this.
constexpr float kLeakedNeighbourStart = 100.0f;
constexpr std::int32_t kHealMaxPasses = 8;
// Clean passes must follow one another; a pass that changes something starts the count again.
constexpr std::int32_t kHealCleanPasses = 2;
// Share of the progress bar per phase: 18 phases of 0.05 make 0.9, and the last tenth is left for
// the completed state.
constexpr double kPhaseWeight = 0.05;

// Indexed by phase number, so the order has to match the cases of Step(); a new phase needs an
// entry here and a case there.
constexpr std::array<const char*, kLoadPhaseFinalized> kPhaseNames = {
    "auto_gains",          "items",
    "transition_modifiers", "chains",
    "endpoint_state",      "diagnostics",
    "legacy_cut_migration", "capture_transition_widths",
    "recalculate_positions", "canvas_cut_migration",
    "sanitize_cuts",       "recoincide_initial",
    "repin_initial",       "reanchor_transition_widths",
    "train_heal",          "repin_after_train_heal",
    "invariant_report",    "final_cache",
};

const char* PhaseName(std::int32_t phase) {
    return phase >= 0 && phase < kLoadPhaseFinalized ? kPhaseNames[static_cast<std::size_t>(phase)] : "finished";
}

// The highest possible id stays as it is, because adding one to it would overflow a signed
// integer.
std::int32_t AddOne(std::int32_t id) { return id < std::numeric_limits<std::int32_t>::max() ? id + 1 : id; }

// What one step asks of the loop: run the next one (after the budget check) or end the call.
enum class After { Loop, Yield };

// Lives for one ApplyProjectFinalize call. Whatever must survive until the next call belongs in
// the job; only units_ is meant to start again at zero.
class Finalizer {
public:
    Finalizer(ProjectLoadJob& job, MixModel& model, FinalizeBudget& budget) : job_(job), m_(model), budget_(budget) {}

    // Runs once per job and takes copies, so the later phases read the job and not the project
    // data. The track count is checked before anything is copied.
    void Load(const ProjectIO::ProjectData& data) {
        // Items and chains name tracks by their index in the project: with a track missing (the
        // staging mix refused it) they would land on the tracks after it.
        if (m_.GetTrackCount() != data.tracks.size()) {
            throw std::runtime_error("the staging mix holds " + std::to_string(m_.GetTrackCount()) +
                                     " tracks, the project " + std::to_string(data.tracks.size()));
        }
        job_.items = data.items;
        job_.modifiers = data.transitionModifiers;
        job_.chains = data.chains;
        job_.formatVersion = data.formatVersion;
        job_.canvasEpoch = data.ccCanvasEpoch;
        job_.maxTrackId = data.maxTrackId;
        job_.maxItemId = data.maxItemId;
        job_.firstTrackLocked = data.firstTrackLocked;
        job_.lastTrackLocked = data.lastTrackLocked;
        job_.dataLoaded = true;
        ClearProjectLoadGeometryReport();

        const auto n = static_cast<std::int64_t>(m_.GetTrackCount());
        // Points into the job's own copy, so it can be set only after that copy is made, and the
        // map must not be replaced while phase 2 is walking it.
        job_.modifierIt = job_.modifiers.begin();
        job_.previewScanIndex = n - 1;
        // The scan covers at most the last three tracks and never track 0, which has no left
        // neighbour. With 10 tracks it visits 9, 8 and 7; with 3 tracks it visits 2 and 1; with
        // fewer than 3 it is skipped.
        job_.previewScanCount = n < 3 ? 0 : std::min<std::int64_t>(3, n - 1);
        job_.previewScanDone = job_.previewScanCount == 0;
        // An estimate, since the number of positioning and healing steps is not known beforehand.
        // The per-track part covers keys and cut checks, plus legacy cuts for format versions
        // below 2 and canvas cuts for epochs below 1. FinalCache closes the remaining gap.
        job_.stepsTotal = n * (job_.formatVersion < 2 ? 3 : 2) + static_cast<std::int64_t>(job_.chains.size()) +
                          static_cast<std::int64_t>(job_.items.size()) + (job_.canvasEpoch < 1 ? n + 19 : 19) +
                          static_cast<std::int64_t>(job_.modifiers.size()) + job_.previewScanCount;
    }

    // Steps until the budget is spent or a step yields; at least one unit of work per call.
    void Run() {
        while (job_.phase < kLoadPhaseFinalized) {
            // The budget is not looked at until one unit has run, so even a budget that is already
            // spent moves the job forward. Steps that merely switch to the next phase count no
            // unit.
            if (units_ > 0 && budget_.Spent()) break;
            ProfileScope scope(PhaseName(job_.phase));
            if (Step() == After::Yield) break;
        }
    }

    // Turns the phase and its cursor into a fraction. With 5 of 10 chains restored in phase 3 the
    // result is 3 * 0.05 + 0.05 * 0.5 = 0.175. Phases without a count of their own stay at their
    // starting value until they end.
    FinalizeProgress Progress() const {
        FinalizeProgress p;
        p.phase = job_.phase;
        // Finalized is not done yet: this turns true only once the job has reached the completed
        // phase, which no step here sets.
        p.done = job_.phase == kLoadPhaseCompleted;
        p.failed = job_.phase == kLoadPhaseFailed;
        const auto n = static_cast<std::int64_t>(m_.GetTrackCount());
        switch (job_.phase) {
            case 1:
                p.count = static_cast<std::int64_t>(job_.itemCursor);
                p.total = static_cast<std::int64_t>(job_.items.size());
                break;
            case 2:
                p.count = static_cast<std::int64_t>(job_.modifiersApplied);
                p.total = static_cast<std::int64_t>(job_.modifiers.size());
                break;
            case 3:
                p.count = static_cast<std::int64_t>(job_.chainCursor);
                p.total = static_cast<std::int64_t>(job_.chains.size());
                break;
            case 5:
                p.count = job_.previewScanUnits + static_cast<std::int64_t>(job_.keyCursor);
                p.total = n + job_.previewScanCount;
                break;
            case 6:
                p.count = static_cast<std::int64_t>(job_.legacyCutCursor);
                p.total = n;
                break;
            case 8:
                p.count = PositioningCount(n);
                p.total = 2 * n + 2;
                break;
            case 9:
                p.count = static_cast<std::int64_t>(job_.canvasCutCursor);
                p.total = n;
                break;
            case 10:
                p.count = static_cast<std::int64_t>(job_.sanitizeCursor);
                p.total = n;
                break;
            default:
                break;
        }
        double fraction = kPhaseWeight * std::min(job_.phase, kLoadPhaseFinalized);
        if (job_.phase == kLoadPhaseFinalized) {
            fraction = 0.9;
        } else if (p.total > 0) {
            const double part = static_cast<double>(p.count) / static_cast<double>(p.total);
            fraction += kPhaseWeight * std::clamp(part, 0.0, 1.0);
        }
        p.fraction = fraction;
        return p;
    }

private:
    // One executed unit of work.
    void Unit() {
        // Three counters with different lifetimes: this call, the whole job, and the budget
        // object, which is what Spent() compares with its step limit.
        ++units_;
        ++job_.stepsDone;
        ++budget_.stepsUsed;
    }

    // Lays the positioning job's inner phases end to end on a scale of 2n + 2. With 10 tracks and
    // nextIndex 4, phase 1 gives 4 and phase 2 gives 14; phase 3 gives 20 or 21, and the end is
    // 22. The cursor is capped at n so that one phase cannot run into the next one's range.
    std::int64_t PositioningCount(std::int64_t n) const {
        if (job_.positionsDone) return 2 * n + 2;
        const PositioningJob& p = job_.positioning;
        const auto next = static_cast<std::int64_t>(p.nextIndex);
        switch (p.phase) {
            case 1: return std::min(next, n);
            case 2: return n + std::min(next, n);
            case 3: return 2 * n + (p.finishing ? 1 : 0);
            case 4: return 2 * n + 2;
            default: return 0;
        }
    }

    After Step() {
        switch (job_.phase) {
            case 0: return AutoGains();
            case 1: return Items();
            case 2: return Modifiers();
            case 3: return Chains();
            case 4: return EndpointState();
            case 5: return Diagnostics();
            case 6: return LegacyCuts();
            case 7: return CaptureWidths();
            case 8: return Positions();
            case 9: return CanvasCuts();
            case 10: return SanitizeCuts();
            case 11: return RecoincideInitial();
            case 12: return RepinInitial();
            case 13: return ReanchorWidths();
            case 14: return TrainHeal();
            case 15: return RepinAfterHeal();
            case 16: return InvariantReport();
            case 17: return FinalCache();
            default: return After::Yield;
        }
    }

    After AutoGains() {
        m_.RecomputeAutoGains();
        m_.NotifyChange(MixChangeKind::Loudness, -1);
        // Above every id of the file and of the staging tracks, so that no later track reuses one.
        std::int32_t largest = job_.maxTrackId;
        for (const MixTrack& t : m_.doc.tracks) largest = std::max(largest, t.trackId);
        // With 40 as the file's highest id, 43 among the staging tracks and 12 from the id
        // counter, the result is 44. It is only kept in the job here; FinalCache hands it on for
        // publication.
        job_.nextTrackId = std::max(PeekNextTrackId(), AddOne(largest));
        job_.phase = 1;
        Unit();
        return After::Loop;
    }

    After Items() {
        if (job_.itemCursor < job_.items.size()) {
            m_.AppendItem(job_.items[job_.itemCursor]);
            ++job_.itemCursor;
            Unit();
            // Ends the call after each item even with budget left, so 200 items need at least 200
            // calls.
            return After::Yield;
        }
        // Set after the last item is in, one above the highest item id the file recorded.
        m_.SetNextItemId(AddOne(job_.maxItemId));
        job_.phase = 2;
        return After::Loop;
    }

    After Modifiers() {
        if (job_.modifierIt != job_.modifiers.cend()) {
            m_.SetTransitionModifier(job_.modifierIt->first, job_.modifierIt->second);
            ++job_.modifierIt;
            ++job_.modifiersApplied;
            Unit();
            return After::Loop;
        }
        job_.phase = 3;
        return After::Loop;
    }

    After Chains() {
        if (job_.chainCursor < job_.chains.size()) {
            const ProjectIO::ProjectChainRef& chain = job_.chains[job_.chainCursor];
            // The file names the chain's first track by index, while the model wants its id. An
            // index without a track is skipped but still counts as a unit, so the progress reaches
            // its total.
            if (const MixTrack* first = m_.GetTrack(chain.firstTrackIndex)) {
                m_.RestoreChain(first->trackId, 0, chain.uuid, chain.name);
            }
            ++job_.chainCursor;
            Unit();
            return After::Loop;
        }
        job_.phase = 4;
        return After::Loop;
    }

    After EndpointState() {
        // Has to wait until phase 3 has restored every chain.
        m_.CleanupOrphanChains();
        m_.doc.firstTrackLocked = job_.firstTrackLocked;
        m_.doc.lastTrackLocked = job_.lastTrackLocked;
        job_.phase = 5;
        Unit();
        return After::Yield;
    }

    // Works in three stages, one unit per step: the scan for leaked previews from the last track
    // downwards, then the keys of all tracks, then the summary line and the switch to phase 6.
    After Diagnostics() {
        const auto n = static_cast<std::int64_t>(m_.GetTrackCount());
        if (!job_.previewScanDone) {
            const std::int64_t i = job_.previewScanIndex;
            // The same lower bound as in Load, which also keeps the index i - 1 below from going
            // under zero.
            if (i < std::max<std::int64_t>(n - 3, 1)) {
                job_.previewScanDone = true;
                return After::Loop;
            }
            MixTrack& track = m_.doc.tracks[static_cast<std::size_t>(i)];
            const float neighbourStart = m_.doc.tracks[static_cast<std::size_t>(i - 1)].startTime;
            // For example, a track at 0 whose left neighbour starts at 180 s is marked
            // unpositioned, while one whose neighbour starts at 60 s is left alone.
            if (track.startTime == 0.0f && neighbourStart > kLeakedNeighbourStart) {
                Log(kLogWarn, "ProjectIO: Track " + std::to_string(i) + " has startTime=0 while its left neighbour sits at " +
                                  FormatFixed(neighbourStart) + "s (leaked preview). Marking for repositioning.");
                track.startTime = -1.0f;
                track.isPositioned = false;
                // The start time was written directly into the document, so the model has to be
                // told that this track's extents changed.
                m_.InvalidateTrackExtents(static_cast<std::int32_t>(i));
                ++job_.leakedPreviews;
            }
            --job_.previewScanIndex;
            ++job_.previewScanUnits;
            Unit();
            return After::Loop;
        }
        if (job_.keyCursor < static_cast<std::uint64_t>(n)) {
            FixKey(static_cast<std::int32_t>(job_.keyCursor));
            ++job_.keyCursor;
            Unit();
            return After::Loop;
        }
        if (!job_.diagnosticsLogged && (job_.leakedPreviews > 0 || job_.keysFixed > 0)) {
            Log(kLogWarn, "ProjectIO: Load diagnostics — " + std::to_string(job_.leakedPreviews) + " leaked previews, " +
                              std::to_string(job_.keysFixed) + " non-Camelot keys fixed");
        }
        job_.diagnosticsLogged = true;
        job_.phase = 6;
        Unit();
        return After::Loop;
    }

    // A key written as a note name ("Am") takes its Camelot form ("8A").
    void FixKey(std::int32_t index) {
        MixTrack& track = m_.doc.tracks[static_cast<std::size_t>(index)];
        std::int32_t number = 0;
        bool minor = false;
        // A key that cannot be parsed keeps the text it had in the file.
        if (!ParseCamelotKey(track.key, number, minor)) return;
        // The letter carries the mode: number 8 gives "8A" for minor and "8B" for major.
        std::string canonical = std::to_string(number) + (minor ? "A" : "B");
        if (canonical == track.key) return;
        Log(kLogInfo, "ProjectIO: Converted key '" + track.key + "' -> '" + canonical + "' for track " + std::to_string(index));
        track.key = std::move(canonical);
        ++job_.keysFixed;
    }

    After LegacyCuts() {
        // Newer files already store bars, and dividing them again would corrupt the cuts.
        if (job_.formatVersion >= 2) {
            job_.phase = 7;
            return After::Loop;
        }
        if (job_.legacyCutCursor < m_.GetTrackCount()) {
            MigrateLegacyCuts(static_cast<std::int32_t>(job_.legacyCutCursor));
            ++job_.legacyCutCursor;
            Unit();
            return After::Loop;
        }
        if (job_.legacyCutsMigrated > 0) {
            Log(kLogInfo, "ApplyProjectFinalize: migrated " + std::to_string(job_.legacyCutsMigrated) +
                              " v1 СС cut(s) source-seconds → dMix bars (pre-position)");
        }
        job_.phase = 7;
        Unit();
        return After::Loop;
    }

    // Old files store cuts in seconds of track time; they become bars of the track's tempo.
    void MigrateLegacyCuts(std::int32_t index) {
        MixTrack& track = m_.doc.tracks[static_cast<std::size_t>(index)];
        // Only cuts the user has edited are converted.
        if (!track.bodyUserEdited) return;
        const float bar = m_.GetTrackBarDuration(index);
        for (float* cut : {&track.cutInTrackTime, &track.cutOutTrackTime}) {
            // A value that is no usable time cannot be migrated: it is unset, and seeded later.
            if (std::isfinite(*cut) && *cut > 0.0f) {
                *cut = bar > 0.0f ? *cut / bar : 0.0f;
                ++job_.legacyCutsMigrated;
            } else {
                *cut = kUnsetTime;
            }
        }
    }

    After CaptureWidths() {
        // Taken before positioning and healing move the tracks; ReanchorWidths uses it in phase 13
        // to put the transition widths back.
        job_.capturedOverlaps = m_.SnapshotTransitionOverlaps();
        job_.phase = 8;
        Unit();
        return After::Yield;
    }

    After Positions() {
        if (!job_.positionsDone) {
            // One small step per call, with its state kept in job_.positioning. The call that
            // finishes only sets the flag, and the geometry repair below runs in the next call.
            job_.positionsDone = m_.RecalculateAllPositionsStep(job_.positioning, 1);
            Unit();
            return After::Yield;
        }
        {
            ProfileScope scope("repair_geometry");
            const GeometryRepairReport report = m_.RepairGeometry(kDriftCapSeconds);
            if (report.reanchoredCount > 0) {
                Log(kLogWarn, "ApplyProjectFinalize: RepairGeometry re-anchored " + std::to_string(report.reanchoredCount) +
                                  " track(s) (skippedViolations=" + std::to_string(report.skippedViolations) + ")");
            }
        }
        job_.phase = 9;
        Unit();
        return After::Yield;
    }

    After CanvasCuts() {
        // Files from epoch 1 on already hold timeline bars and must not be converted twice.
        if (job_.canvasEpoch >= 1) {
            job_.phase = 10;
            return After::Loop;
        }
        if (job_.canvasCutCursor < m_.GetTrackCount()) {
            MigrateCanvasCuts(static_cast<std::int32_t>(job_.canvasCutCursor));
            ++job_.canvasCutCursor;
            Unit();
            return After::Loop;
        }
        if (job_.canvasTracksMigrated > 0) {
            Log(kLogInfo, "ApplyProjectFinalize: Ф-F canvas-anchor migrated " + std::to_string(job_.canvasTracksMigrated) +
                              " track(s)");
        }
        job_.phase = 10;
        Unit();
        return After::Loop;
    }

    // Files before the canvas anchor store cuts in bars of the track's own tempo from its audio
    // start; they become master bars from the track's start on the timeline.
    void MigrateCanvasCuts(std::int32_t index) {
        MixTrack& track = m_.doc.tracks[static_cast<std::size_t>(index)];
        if (!track.bodyUserEdited) return;
        const double bar = m_.GetTrackBarDuration(index);
        const double bpm = m_.doc.masterBPM > 0.0f ? m_.doc.masterBPM : kDefaultBpm;
        // Four beats of 60 / bpm seconds each, so 2 s at 120 BPM.
        const double masterBar = 240.0 / bpm;
        bool changed = false;
        for (float* cut : {&track.cutInTrackTime, &track.cutOutTrackTime}) {
            if (!IsFiniteTime(*cut)) continue;
            // With a track bar of 2 s, a cut at bar 8 is 16 s into the track. If that falls at 120
            // s on the timeline and the track starts at 100 s, the new value at 120 BPM is 20 / 2
            // = 10 master bars.
            const double timeline = m_.ConvertTrackTimeToTimeline(index, bar * *cut);
            float value = static_cast<float>((timeline - track.startTime) / masterBar);
            if (!std::isfinite(value)) value = kUnsetTime;
            // Compared bit for bit in effect: a NaN never equals, so it counts as changed.
            if (!(value == *cut)) changed = true;
            *cut = value;
        }
        // Counts tracks, whereas the legacy migration counts single cuts.
        if (changed) ++job_.canvasTracksMigrated;
    }

    After SanitizeCuts() {
        if (job_.sanitizeCursor < m_.GetTrackCount()) {
            SanitizeTrackCuts(static_cast<std::int32_t>(job_.sanitizeCursor));
            ++job_.sanitizeCursor;
            Unit();
            return After::Loop;
        }
        job_.phase = 11;
        return After::Loop;
    }

    // Runs after both migrations, because the range test expects cuts in their final unit.
    void SanitizeTrackCuts(std::int32_t index) {
        MixTrack& track = m_.doc.tracks[static_cast<std::size_t>(index)];
        if (!track.bodyUserEdited) return;
        float first = 0.0f;
        float last = 0.0f;
        const bool measured = m_.MeasureBodyBars(index, first, last);
        for (std::int32_t side = 0; side < 2; ++side) {
            float& cut = side == 0 ? track.cutInTrackTime : track.cutOutTrackTime;
            // Not a number is no cut at all; the writer would turn it into a cut at 0.
            if (!std::isfinite(cut)) cut = kUnsetTime;
            if (!IsFiniteTime(cut)) continue;
            // Without a measured body there is no range to test against, so the cut is set to 0
            // instead of being unset.
            if (!measured) {
                cut = 0.0f;
            } else if (!m_.MixCutInRange(index, side, cut)) {
                cut = kUnsetTime;
            }
        }
        // Seeds only when neither side is left. One surviving cut is kept as the user made it, and
        // the other side stays unset.
        if (!IsFiniteTime(track.cutInTrackTime) && !IsFiniteTime(track.cutOutTrackTime)) m_.SeedMixCutsIfMissing(index);
    }

    After RecoincideInitial() {
        // The state in job_.recoincide carries the work across calls. The phase moves on, and the
        // total is logged, only when the model reports that it is finished.
        const bool done = m_.RecoincideAllStep(job_.recoincide, 1);
        Unit();
        if (done) {
            if (job_.recoincide.healedTotal > 0) {
                Log(kLogInfo, "ApplyProjectFinalize: RecoincideAllJunctions healed " + std::to_string(job_.recoincide.healedTotal) +
                                  " violation(s) (grid phase + junctions)");
            }
            job_.phase = 12;
        }
        return After::Yield;
    }

    After RepinInitial() {
        if (m_.RepinFirstTrackToZero()) {
            Log(kLogInfo, "ApplyProjectFinalize: RepinFirstTrackToZero healed a slid-right mix (ЗП-17)");
        }
        job_.phase = 13;
        Unit();
        return After::Yield;
    }

    After ReanchorWidths() {
        const std::int32_t n = m_.ReapplySavedOverlaps(job_.capturedOverlaps);
        if (n > 0) {
            Log(kLogInfo, "ApplyProjectFinalize: re-anchored " + std::to_string(n) + " transition width(s) after heal (Ф5)");
        }
        job_.phase = 14;
        Unit();
        return After::Yield;
    }

    // One healing pass spread over several calls: repair broken junctions, re-coincide if
    // something was repaired, refresh the transitions, probe for junctions still broken, then
    // evaluate. Sub-steps 0 to 3 each end the call, so a pass takes at least four calls.
    After TrainHeal() {
        TrainHealState& h = job_.heal;
        switch (h.subStep) {
            case 0:
                if (m_.RepairBrokenJunctionsStep(h.repair, 1)) {
                    // The repair state is reset before each pass, so its total covers this pass
                    // alone and can be added without counting a repair twice.
                    h.healedThisPass = h.repair.healedTotal;
                    h.totalHealed += h.healedThisPass;
                    h.subStep = 1;
                }
                Unit();
                return After::Yield;
            case 1:
                // Nothing was repaired, so nothing needs re-coinciding; the explicit 0 below lets
                // the pass count as quiet.
                if (h.healedThisPass > 0) {
                    if (m_.RecoincideAllStep(h.recoincide, 1)) {
                        h.recoincidedThisPass = h.recoincide.healedTotal;
                        h.subStep = 2;
                    }
                } else {
                    h.recoincidedThisPass = 0;
                    h.subStep = 2;
                }
                Unit();
                return After::Yield;
            case 2:
                m_.InvalidateTransitions();
                // The result is ignored. The call is there to have the transitions computed again
                // after the repairs, before the next sub-step probes the junctions.
                m_.GetTransitions();
                h.subStep = 3;
                Unit();
                return After::Yield;
            case 3:
                h.noBrokenJunctions = m_.ProbeBrokenJunctions().empty();
                h.subStep = 4;
                Unit();
                return After::Yield;
            default:
                return EvaluateHealPass();
        }
    }

    After EvaluateHealPass() {
        TrainHealState& h = job_.heal;
        // Not finished means the state was reset for another pass; the loop goes on with sub-step
        // 0 if the budget allows.
        if (!FinishTrainHealPass(h)) return After::Loop;
        m_.GetTransitions();
        if (h.totalHealed > 0) {
            Log(kLogInfo, "ApplyProjectFinalize: repaired " + std::to_string(h.totalHealed) +
                              " broken train junction(s) (ЗП-1)");
            // The second repin is needed only when the heal changed something; otherwise phase 15
            // is left out.
            job_.phase = 15;
        } else {
            job_.phase = 16;
        }
        return After::Loop;
    }

    After RepinAfterHeal() {
        m_.RepinFirstTrackToZero();
        job_.phase = 16;
        Unit();
        return After::Loop;
    }

    After InvariantReport() {
        m_.ReportInvariantViolations("ApplyProjectFinalize");
        job_.phase = 17;
        Unit();
        return After::Loop;
    }

    After FinalCache() {
        // Whoever reads the mix next gets transitions computed from the final state.
        m_.InvalidateTransitions();
        job_.published.leakedPreviews = job_.leakedPreviews;
        job_.published.keysFixed = job_.keysFixed;
        job_.published.nextTrackId = job_.nextTrackId;
        job_.phase = kLoadPhaseFinalized;
        Unit();
        // Brings the estimate from Load to an exact finish, whatever number of units really ran.
        job_.stepsDone = job_.stepsTotal;
        return After::Yield;
    }

    ProjectLoadJob& job_;
    MixModel& m_;
    FinalizeBudget& budget_;
    std::int64_t units_ = 0;  // units run in this call
};

}  // namespace

// Decides whether the heal ends, and resets the state for another pass if not. A pass is quiet
// when it neither healed nor re-coincided anything. If pass 1 heals 3 junctions and passes 2 and 3
// are quiet with nothing broken, the clean streak reaches 2 and the heal ends after 3 passes.
// Without such a streak it ends at 8 passes at the latest.
bool FinishTrainHealPass(TrainHealState& h) {
    const bool quiet = h.healedThisPass == 0 && h.recoincidedThisPass == 0;
    bool finish = false;
    h.passes += 1;
    if (h.noBrokenJunctions && quiet) {
        h.cleanStreak += 1;
        finish = h.cleanStreak >= kHealCleanPasses || h.passes >= kHealMaxPasses;
    } else {
        h.cleanStreak = 0;
        // Broken junctions that nothing could heal or re-coincide: the heal is stuck.
        finish = (!h.noBrokenJunctions && quiet) || h.passes >= kHealMaxPasses;
    }
    if (finish) return true;
    // Only the results of the single pass are cleared; totalHealed, passes and cleanStreak have to
    // survive, as they span the whole heal.
    h.repair = {};
    h.recoincide = {};
    h.healedThisPass = 0;
    h.recoincidedThisPass = 0;
    h.noBrokenJunctions = false;
    h.subStep = 0;
    return false;
}

// Turns a time span into an absolute deadline: at 5,000,000 ns, a span of 2000 microseconds gives
// 7,000,000 ns. The clock is kept by pointer and must outlive the budget; null selects the steady
// clock.
FinalizeBudget FinalizeBudget::Make(std::int64_t microseconds, std::uint64_t maxSteps, const platform::Clock* clock) {
    const platform::Clock& c = clock != nullptr ? *clock : platform::SteadyClock();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(c.Now().time_since_epoch()).count();
    FinalizeBudget budget;
    // The upper limit keeps the multiplication by 1000 below from overflowing. A negative span
    // becomes 0, which makes the deadline the present moment.
    const std::int64_t span = std::clamp<std::int64_t>(microseconds, 0, std::numeric_limits<std::int64_t>::max() / 1000);
    // A sum that would not fit becomes the largest value, in effect no deadline.
    budget.deadlineNs = now > std::numeric_limits<std::int64_t>::max() - span * 1000 ? std::numeric_limits<std::int64_t>::max()
                                                                                   : now + span * 1000;
    budget.maxSteps = maxSteps;
    budget.clock = clock;
    return budget;
}

bool FinalizeBudget::Spent() const {
    // The step limit comes first, so a budget used up by steps does not read the clock.
    if (stepsUsed >= maxSteps) return true;
    const platform::Clock& c = clock != nullptr ? *clock : platform::SteadyClock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(c.Now().time_since_epoch()).count() >= deadlineNs;
}

// Meant to be called repeatedly with the same holder and staging mix until the job leaves the
// running phases. The project data is read on the first call alone.
FinalizeProgress ApplyProjectFinalize(const ProjectLoadJobHolder& holder, MixModel& staging,
                                      const ProjectIO::ProjectData& data, FinalizeBudget& budget) {
    // Without a job there is nothing to resume, so the caller is told of a failure.
    if (!holder) return {false, true, kLoadPhaseFailed, 0, 0, 0.0};
    ProjectLoadJob& job = *holder;
    // A finalized, completed or failed job is only reported; neither the mix nor the budget is
    // touched again.
    if (job.phase >= kLoadPhaseFinalized) {
        return {job.phase == kLoadPhaseCompleted, job.phase == kLoadPhaseFailed, job.phase, 0, 0,
                job.phase == kLoadPhaseCompleted ? 1.0 : 0.9};
    }

    ProfileScope whole("finalize");
    Finalizer finalizer(job, staging, budget);
    try {
        if (!job.dataLoaded) finalizer.Load(data);
        finalizer.Run();
        // Taken in the call that reaches the finalized phase, which the early return above keeps
        // from happening twice.
        if (job.phase == kLoadPhaseFinalized) job.timingProfile = ThreadProfilingState();
    } catch (...) {
        // Read before Fail is called, so that the log names the phase that threw.
        const std::int32_t phase = job.phase;
        std::string message = "Unknown project finalize failure";
        try {
            // Rethrown only to learn its type: a standard exception supplies its own text,
            // anything else keeps the general message.
            throw;
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        ProjectLoadJob::Fail(holder, message);
        Log(kLogError, "ApplyProjectFinalize: phase " + std::to_string(phase) + " (" + PhaseName(phase) +
                           ") failed: " + message);
    }
    FinalizeProgress progress = finalizer.Progress();
    // Keeps the reported fraction from falling between calls, even if a phase's own count gives a
    // lower value.
    job.lastFraction = std::max(job.lastFraction, progress.fraction);
    progress.fraction = job.lastFraction;
    return progress;
}

}  // namespace qrtn
