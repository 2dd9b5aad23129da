// Load-time and restore-time repairs of the train: tracks re-anchored to their clips, broken
// junctions healed by moving the right tail, the train pinned back to t = 0, and the widths of
// the automatic transitions photographed before the healing moves anything. Steps of a load or
// a restore: none saves undo state or notifies. Mix data here may come from outside, so every
// loop is bounded and no shift that is not a usable time is applied.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "core/Log.h"
#include "core/ProfileScope.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr float kRepairTolerance = 0.05f;
constexpr float kShiftTolerance = 1e-4f;
constexpr float kRepinTolerance = 0.0005f;
constexpr float kMinWeldBars = 8.0f;
constexpr float kFallbackWeldBars = 32.0f;
constexpr std::int32_t kMaxProbes = 8;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

GeometryRepairReport MixModel::RepairGeometry(float driftCap) {
    GeometryRepairReport report;
    const std::vector<InvariantViolation> violations = ValidateGeometry(kRepairTolerance);
    if (violations.empty()) return report;

    std::map<std::int32_t, std::vector<const InvariantViolation*>> groups;
    for (const InvariantViolation& v : violations) groups[v.trackIndex].push_back(&v);

    bool moved = false;
    for (const auto& [index, group] : groups) {
        const auto size = static_cast<std::int32_t>(group.size());
        if (group.size() != 1 || group.front()->kind != kLeftmostItemStartTimeMismatch || !IsTrackIndex(index)) {
            report.skippedViolations += size;
            continue;
        }
        const TrackItem* leftmost = nullptr;
        for (const TrackItem& item : doc.items) {
            if (item.trackIndex == index && (leftmost == nullptr || item.startTime < leftmost->startTime)) leftmost = &item;
        }
        if (leftmost == nullptr) {
            report.skippedViolations += size;
            continue;
        }
        MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
        const float oldStart = track.startTime;
        const float newStart = ReanchoredStart(doc.masterBPM, track, *leftmost);
        const float drift = newStart - oldStart;
        // A drift that is not a number counts as beyond any cap: it would write garbage.
        if (!std::isfinite(newStart) || !std::isfinite(drift) || !(std::fabs(drift) <= driftCap)) {
            report.skippedViolations += size;
            Log(kLogWarn, "RepairGeometry: track " + std::to_string(index) + " name=" + Quoted(track.GetDisplayName()) +
                              " drift=" + FormatSeconds(drift) + " exceeds cap " + FormatSeconds(driftCap) +
                              " — left untouched");
            continue;
        }
        track.startTime = newStart;
        InvalidateTrackExtents(index);
        moved = true;
        report.reanchoredCount += 1;
        report.reanchoredTracks.push_back(index);
        Log(kLogWarn, "RepairGeometry: track " + std::to_string(index) + " trackId=" + std::to_string(track.trackId) +
                          " name=" + Quoted(track.GetDisplayName()) + " oldTrackStart=" + FormatSeconds(oldStart) +
                          " newTrackStart=" + FormatSeconds(newStart) + " delta=" + FormatSeconds(drift) +
                          " strategy=anchor_track_to_leftmost_item");
    }
    if (moved) InvalidateTransitions();
    return report;
}

}  // namespace qrtn

namespace qrtn {
namespace {

// lockedOverlap taken again from where a locked pair now stands; false when the pair is not
// locked, or when its numbers (a tempo or length out of all reason) give no usable overlap.
bool RecaptureLock(MixModel& model, std::int32_t a, std::int32_t b, float& overlap) {
    const auto mod = model.doc.transitionModifiers.find(
        {model.doc.tracks[static_cast<std::size_t>(a)].trackId, model.doc.tracks[static_cast<std::size_t>(b)].trackId});
    if (mod == model.doc.transitionModifiers.end() || !mod->second.isLocked) return false;
    const std::optional<float> now = model.CurrentOverlap(a, b);
    if (!now) return false;
    overlap = *now;
    mod->second.lockedOverlap = overlap;
    return true;
}

}  // namespace

bool MixModel::RepairBrokenTrainJunctions(const BrokenJunction& junction) {
    const std::vector<BrokenJunction> fresh = ProbeBrokenJunctions();
    const auto it = std::find_if(fresh.begin(), fresh.end(), [&](const BrokenJunction& j) {
        return j.fromTrackId == junction.fromTrackId && j.toTrackId == junction.toTrackId;
    });
    if (it == fresh.end()) return false;
    const std::int32_t a = it->fromIndex;
    const std::int32_t b = it->toIndex;
    if (!IsTrackIndex(a) || !IsTrackIndex(b)) return false;

    const float bar = GetBarDuration();
    const float bStart = doc.tracks[static_cast<std::size_t>(b)].startTime;
    float d = LiftWeldedStartAboveZero(b, ComputeDoubleDropJunction(a, b, false)) - bStart;
    const float leftEnd = GetTrackVisibleEnd(a);
    const float lead = GetTrackVisibleStart(b) - bStart;
    // Below 8 bars of overlap (or no move at all) the weld did not help: 32 bars on the grid.
    if (!(std::fabs(d) > kShiftTolerance) || leftEnd - (bStart + lead + d) < kMinWeldBars * bar) {
        const float x = leftEnd - kFallbackWeldBars * bar - lead;
        d = LiftWeldedStartAboveZero(b, SnapStartToMasterGrid(b, x)) - bStart;
    }
    if (!IsUsableTime(d) || std::fabs(d) <= kShiftTolerance) return false;
    ShiftTrainFrom(b, d);

    MixTrack& ta = doc.tracks[static_cast<std::size_t>(a)];
    MixTrack& tb = doc.tracks[static_cast<std::size_t>(b)];
    const bool needOut = ta.bodyUserEdited && !IsFiniteTime(ta.cutOutTrackTime);
    const bool needIn = tb.bodyUserEdited && !IsFiniteTime(tb.cutInTrackTime);
    if (needOut || needIn) {
        std::optional<double> t;
        if (IsFiniteTime(ta.cutOutTrackTime)) {
            t = QueryMixCutTime(a, 1, ta.cutOutTrackTime);
        } else if (IsFiniteTime(tb.cutInTrackTime)) {
            t = QueryMixCutTime(b, 0, tb.cutInTrackTime);
        } else if (const DoubleDropMatch dd = FindDoubleDrop(a, b, true); dd.found && dd.fromDrop > 0.0f) {
            t = QueryMixCutTime(a, 1, dd.fromDrop);
        }
        if (t && std::isfinite(*t)) {
            const double lo = std::max(GetTrackVisibleStart(a), GetTrackVisibleStart(b));
            const double hi = std::min(GetTrackVisibleEnd(a), GetTrackVisibleEnd(b));
            if (lo <= hi) t = std::clamp(*t, lo, hi);
            if (needOut) {
                const float value = CutValueOfTime(*this, ta, *t);
                if (MixCutInRange(a, 1, value)) ta.cutOutTrackTime = value;
            }
            if (needIn) {
                const float value = CutValueOfTime(*this, tb, *t);
                if (MixCutInRange(b, 0, value)) tb.cutInTrackTime = value;
            }
        }
    }
    float overlap = 0.0f;
    RecaptureLock(*this, a, b, overlap);
    InvalidateTransitions();
    Log(kLogInfo, "RepairBrokenTrainJunctions: healed pair (" + std::to_string(a) + "->" + std::to_string(b) +
                      ") by moving the right tail " + FormatSeconds(d) + "s");
    return true;
}

bool MixModel::RepairBrokenJunctionsStep(RepairBrokenJunctionsState& state, std::int64_t budget) {
    if (state.phase == 2 || budget < 1) return state.phase == 2;
    for (;;) {
        // Changes of phase cost nothing, so they also run once the budget is spent: the call
        // that repairs the last junction of the last probe reports done.
        if (state.phase == 1 && state.cursor >= state.pending.size()) {
            state.phase = state.healedThisProbe != 0 && state.probeCount < kMaxProbes ? 0 : 2;
        }
        if (state.phase == 0 && state.probeCount >= kMaxProbes) state.phase = 2;
        if (state.phase != 0 && state.phase != 1) state.phase = 2;  // a damaged state ends the work
        if (state.phase == 2 || budget < 1) break;
        --budget;
        if (state.phase == 0) {
            if (ProfilingPassActive()) ThreadProfilingState().junctionRepairPasses += 1;
            state.pending = ProbeBrokenJunctions();
            state.probeCount += 1;
            state.cursor = 0;
            state.healedThisProbe = 0;
            state.phase = state.pending.empty() ? 2 : 1;
        } else {
            if (RepairBrokenTrainJunctions(state.pending[state.cursor])) {
                state.healedThisProbe += 1;
                state.healedTotal += 1;
            }
            state.cursor += 1;
        }
    }
    return state.phase == 2;
}

bool MixModel::RepinFirstTrackToZero() {
    if (doc.tracks.empty() || doc.items.empty()) return false;
    // A first track waiting for its place moves alone: shifting the train after its clip would
    // take the placed head off 0.
    if (!doc.tracks.front().IsPlaced()) return PinWaitingHeadToZero();
    const TrackItem* first = nullptr;
    for (const TrackItem& item : doc.items) {
        if (item.trackIndex != 0) continue;
        if (first != nullptr) return false;  // a split first track is never re-pinned here
        first = &item;
    }
    if (first == nullptr) return false;
    const float s = first->startTime;
    if (!(std::fabs(s) > kRepinTolerance) || !IsUsableTime(s)) return false;
    for (MixTrack& track : doc.tracks) track.startTime -= s;
    for (TrackItem& item : doc.items) item.startTime -= s;
    // The cached list moves with the train, so it stays current without a rebuild.
    for (MixTransition& t : transitions) {
        t.startTime -= s;
        t.endTime -= s;
    }
    InvalidateAllTrackExtents();
    Log(kLogInfo, "RepinFirstTrackToZero: train shifted by " + FormatSeconds(-s) +
                      "s so the first track sits back on t=0 (ЗП-17)");
    return true;
}

std::vector<SavedTransitionWidth> MixModel::SnapshotTransitionOverlaps() const {
    std::vector<SavedTransitionWidth> widths;
    const std::vector<std::int32_t> placed = EligibleIndices(doc.tracks);
    for (std::size_t k = 1; k < placed.size(); ++k) {
        const std::int32_t a = placed[k - 1];
        const std::int32_t b = placed[k];
        const MixTrack& ta = doc.tracks[static_cast<std::size_t>(a)];
        const MixTrack& tb = doc.tracks[static_cast<std::size_t>(b)];
        const auto mod = doc.transitionModifiers.find({ta.trackId, tb.trackId});
        if (mod == doc.transitionModifiers.end()) continue;
        const TransitionModifier& m = mod->second;
        if (m.userEdited || m.isLocked || !m.startTimeOffset || !m.endTimeOffset) continue;
        if (TrackHasOverlappingItems(a) || TrackHasOverlappingItems(b)) continue;
        const float start = tb.startTime + *m.startTimeOffset;
        const float end = GetTrackScaledEnd(a) + *m.endTimeOffset;
        if (start < end && std::isfinite(end - start)) widths.push_back({ta.trackId, tb.trackId, end - start});
    }
    return widths;
}

}  // namespace qrtn
