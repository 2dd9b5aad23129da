// Recoincidence: tracks whose beat grid slid off the shared bar grid are moved back onto it,
// and junctions whose cut lines drifted apart are made to coincide again. Run at project load
// on outside data: each pass detects once, the cycles stop after 8, whole-bar steps are one
// computed step and no shift that is not a usable time is applied. No undo state, no
// notification; the callers do both.
#include <cmath>

#include "core/Log.h"
#include "core/ProfileScope.h"
#include "model/GridMath.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr double kCoincideTolerance = 0.1;
// Well inside the junction check's own tolerance, so that a healed junction passes it.
constexpr double kJunctionCutTolerance = 0.001;
constexpr double kWholeBarTolerance = 0.0005;
constexpr double kFractionTolerance = 0.1;
constexpr std::int32_t kMaxCycles = 8;
// The least overlap a re-phased track keeps with each neighbour, so that their transition stays.
constexpr double kLeastOverlapBars = 0.01;

const char* const kArrow = "\u2192";

std::string Pair(std::int32_t a, std::int32_t b) { return "(" + std::to_string(a) + kArrow + std::to_string(b) + ")"; }

}  // namespace

double BarLineShiftKeepingOverlaps(const MixModel& model, std::int32_t index, double x) {
    const double bar = model.GetBarDuration();
    if (!(bar > 0.0)) return x;
    // The nearest grid line may part the track from a neighbour it overlaps by less than the
    // shift, which breaks the train: the line a bar the other way keeps both pairs together.
    const std::int32_t prev = PlacedNeighbour(model, index, -1);
    const std::int32_t next = PlacedNeighbour(model, index, 1);
    const auto keepsOverlaps = [&](double shift) {
        const double least = kLeastOverlapBars * bar;
        return (prev < 0 || model.GetTrackVisibleStart(index) + shift < model.GetTrackVisibleEnd(prev) - least) &&
               (next < 0 || model.GetTrackVisibleEnd(index) + shift > model.GetTrackVisibleStart(next) + least);
    };
    if (keepsOverlaps(x)) return x;
    const double other = x > 0.0 ? x - bar : x + bar;
    return keepsOverlaps(other) ? other : x;
}

std::int32_t MixModel::RecoincideGridPass(std::int32_t fromTrack) {
    ProfileScope scope("recoincide_grid_pass");
    std::int32_t count = 0;
    for (const InvariantViolation& v : ValidateGridPhase()) {
        if (v.kind != kGridPhaseOffMaster || !IsTrackIndex(v.trackIndex) || v.trackIndex < fromTrack) continue;
        float x = -v.delta;
        if (!IsUsableTime(x)) continue;
        x = static_cast<float>(BarLineShiftKeepingOverlaps(*this, v.trackIndex, x));
        doc.tracks[static_cast<std::size_t>(v.trackIndex)].startTime += x;
        for (TrackItem& item : doc.items) {
            if (item.trackIndex == v.trackIndex) item.startTime += x;
        }
        InvalidateTrackExtents(v.trackIndex);
        ++count;
        Log(kLogInfo, "RecoincideAllJunctions: re-phased track " + std::to_string(v.trackIndex) + " (\"" + v.name +
                          "\") by " + FormatSeconds(x) + "s back onto the canvas grid");
        // The track moved alone: a locked pair on either side of it keeps the overlap it now has,
        // as a healed junction does, instead of holding one that no position gives back.
        RecaptureLockedOverlap(PlacedNeighbour(*this, v.trackIndex, -1), v.trackIndex);
        RecaptureLockedOverlap(v.trackIndex, PlacedNeighbour(*this, v.trackIndex, 1));
    }
    if (count > 0) InvalidateTransitions();
    return count;
}

std::int32_t MixModel::RecoincideAllJunctions() {
    ProfileScope scope("recoincide_junction_pass");
    std::int32_t count = 0;
    const double bar = GetBarDuration();
    for (const InvariantViolation& v : ValidateJunctions()) {
        if (v.kind != kMixcutJunctionNotCoincident) continue;
        const std::int32_t a = v.fromIndex;
        const std::int32_t b = v.toIndex;
        if (!IsTrackIndex(a) || !IsTrackIndex(b)) continue;
        const DoubleDropMatch dd = FindDoubleDrop(a, b, true);
        if (!dd.found || !(dd.fromDrop > 0.0f)) continue;
        const double L = QueryMixCutTime(a, 1, dd.fromDrop);
        const double R = QueryMixCutTime(b, 0, dd.toDrop);
        if (!std::isfinite(L) || !std::isfinite(R) || std::fabs(L - R) <= kCoincideTolerance) continue;

        bool healed = false;
        // One: the body-edited right track takes its cut-in onto the left cut-out line.
        if (doc.tracks[static_cast<std::size_t>(b)].bodyUserEdited) {
            MixTrack& tb = doc.tracks[static_cast<std::size_t>(b)];
            const float value = CutValueOfTime(*this, tb, L);
            if (CutLiesInTrackAudio(*this, tb, value) && MixCutInRange(b, 0, value)) {
                tb.cutInTrackTime = value;
                healed = true;
                Log(kLogInfo, "RecoincideAllJunctions: junction " + Pair(a, b) +
                                  " healed by moving the recorded ЛСС onto ПСС левого (line " + FormatSeconds(L) + "s)");
            }
        }
        if (!healed) {
            // Two: the tail re-welded by whole bars, in one rounded step.
            const double from = doc.tracks[static_cast<std::size_t>(b)].startTime;
            const double I = static_cast<double>(LiftWeldedStartAboveZero(b, ComputeDoubleDropJunction(a, b, false))) - from;
            if (!std::isfinite(I)) continue;
            const double J = bar > 0.0 ? std::round(I / bar) * bar : I;
            // A left cut-out lying past the left track's clips would weld the body clear of them:
            // a pair that overlaps keeps its place, the fraction step below taking the whole offset.
            const double start = GetTrackVisibleStart(b);
            const double end = GetTrackVisibleEnd(a);
            const bool parts = start < end && start + J >= end;
            if (!parts && std::fabs(J) > kWholeBarTolerance && IsUsableTime(static_cast<float>(J))) {
                MoveTrainTail(b, static_cast<float>(J), {});
                healed = true;
                Log(kLogInfo, "RecoincideAllJunctions: junction " + Pair(a, b) + " healed by re-welding the body (tail rode " +
                                  FormatSeconds(J) + "s, whole bars)");
            }
            // Three: what is left of a bar goes into the body-edited left track's cut-out.
            const double F = parts ? I : I - J;
            if (std::fabs(F) > kFractionTolerance && doc.tracks[static_cast<std::size_t>(a)].bodyUserEdited) {
                float inSeconds = -1.0f;
                float outSeconds = -1.0f;
                bool hasIn = false;
                GetTrackMixCuts(b, inSeconds, outSeconds, &hasIn);
                if (hasIn) {
                    const double T = QueryMixCutTime(b, 0, inSeconds);
                    MixTrack& ta = doc.tracks[static_cast<std::size_t>(a)];
                    const float value = CutValueOfTime(*this, ta, T);
                    if (std::isfinite(T) && CutLiesInTrackAudio(*this, ta, value) && MixCutInRange(a, 1, value)) {
                        ta.cutOutTrackTime = value;
                        healed = true;
                        Log(kLogInfo, "RecoincideAllJunctions: absorbed the fractional corruption (" + FormatSeconds(F) +
                                          "s) of pair " + Pair(a, b) + " into ПСС левого (pulled onto the beat-true line)");
                    }
                }
            }
        }
        if (!healed) continue;
        ++count;
        const auto mod = doc.transitionModifiers.find(
            {doc.tracks[static_cast<std::size_t>(a)].trackId, doc.tracks[static_cast<std::size_t>(b)].trackId});
        if (mod != doc.transitionModifiers.end() && mod->second.isLocked) {
            if (const std::optional<float> overlap = CurrentOverlap(a, b)) {
                mod->second.lockedOverlap = *overlap;
                Log(kLogInfo, "RecoincideAllJunctions: locked pair " + Pair(a, b) + " re-captured lockedOverlap=" +
                                  FormatSeconds(*overlap) + "s from the healed positions");
            }
        }
    }
    if (count > 0) InvalidateTransitions();
    return count;
}

std::int32_t MixModel::RecoincideAll() {
    if (ProfilingPassActive()) ThreadProfilingState().recoincidePasses += 1;
    std::int32_t total = 0;
    for (std::int32_t cycles = 0; cycles < kMaxCycles; ++cycles) {
        const std::int32_t healed = RecoincideGridPass() + RecoincideAllJunctions();
        total += healed;
        if (healed == 0) break;
    }
    if (total > 0) InvalidateTransitions();
    return total;
}

bool MixModel::RecoincideAllStep(RecoincideAllState& state, std::int64_t budget) {
    if (!state.started) {
        if (ProfilingPassActive()) ThreadProfilingState().recoincidePasses += 1;
        state.started = true;
    }
    while (state.phase != 3) {
        if (state.phase == 2) {
            state.healedTotal += state.healedThisCycle;
            state.cycleCount += 1;
            if (state.healedThisCycle == 0 || state.cycleCount >= kMaxCycles) {
                if (state.healedTotal > 0) InvalidateTransitions();
                state.phase = 3;
            } else {
                state.healedThisCycle = 0;
                state.phase = 0;
            }
            continue;
        }
        if (budget < 1) break;
        --budget;
        if (state.phase == 0) {
            state.healedThisCycle = RecoincideGridPass();
            state.phase = 1;
        } else if (state.phase == 1) {
            state.healedThisCycle += RecoincideAllJunctions();
            state.phase = 2;
        } else {
            state.phase = 3;  // an unknown phase from a damaged state ends the job
        }
    }
    return state.phase == 3;
}

namespace {

// The out-cut and in-cut lines of the junction of a and b, where both sides put one (a stored cut
// in range, or a detected drop): false otherwise.
bool JunctionCutLines(const MixModel& m, std::int32_t a, std::int32_t b, double& L, double& R) {
    if (!m.IsTrackIndex(a) || !m.IsTrackIndex(b)) return false;
    const DoubleDropMatch dd = m.FindDoubleDrop(a, b, true);
    if (!dd.found || !(dd.fromDrop > 0.0f)) return false;
    // A side that only a computed drop speaks for, and no stored cut, puts no line to meet.
    const MixTrack& ta = m.doc.tracks[static_cast<std::size_t>(a)];
    const MixTrack& tb = m.doc.tracks[static_cast<std::size_t>(b)];
    if (!((ta.bodyUserEdited && m.MixCutInRange(a, 1, ta.cutOutTrackTime)) || !dd.fromVirtual)) return false;
    if (!((tb.bodyUserEdited && m.MixCutInRange(b, 0, tb.cutInTrackTime)) || !dd.toVirtual)) return false;
    L = m.QueryMixCutTime(a, 1, dd.fromDrop);
    R = m.QueryMixCutTime(b, 0, dd.toDrop);
    return std::isfinite(L) && std::isfinite(R);
}

}  // namespace

bool JunctionCutsApart(const MixModel& model, std::int32_t a, std::int32_t b) {
    double L = 0.0;
    double R = 0.0;
    return JunctionCutLines(model, a, b, L, R) && std::fabs(L - R) > kJunctionCutTolerance;
}

bool MixModel::RecoincideJunctionCuts(std::int32_t a, std::int32_t b, bool outFirst) {
    double L = 0.0;
    double R = 0.0;
    if (!JunctionCutLines(*this, a, b, L, R) || std::fabs(L - R) <= kJunctionCutTolerance) return false;
    MixTrack& ta = doc.tracks[static_cast<std::size_t>(a)];
    MixTrack& tb = doc.tracks[static_cast<std::size_t>(b)];
    const auto moveIn = [&] {
        if (!tb.bodyUserEdited) return false;
        const float value = CutValueOfTime(*this, tb, L);
        if (!CutLiesInTrackAudio(*this, tb, value) || !MixCutInRange(b, 0, value)) return false;
        tb.cutInTrackTime = value;
        return true;
    };
    const auto moveOut = [&] {
        if (!ta.bodyUserEdited) return false;
        const float value = CutValueOfTime(*this, ta, R);
        if (!CutLiesInTrackAudio(*this, ta, value) || !MixCutInRange(a, 1, value)) return false;
        ta.cutOutTrackTime = value;
        return true;
    };
    return outFirst ? moveOut() || moveIn() : moveIn() || moveOut();
}

void MixModel::ReapplyNeighbourCuts(std::int32_t index) {
    if (!IsTrackIndex(index) || !doc.tracks[static_cast<std::size_t>(index)].bodyUserEdited) return;
    const std::int32_t prev = PlacedNeighbour(*this, index, -1);
    const std::int32_t next = PlacedNeighbour(*this, index, 1);
    // A neighbour that is missing is no index: CopyCutToNeighbour leaves it.
    CopyCutToNeighbour(next, 0, index, doc.tracks[static_cast<std::size_t>(index)].cutOutTrackTime);
    CopyCutToNeighbour(prev, 1, index, doc.tracks[static_cast<std::size_t>(index)].cutInTrackTime);
}

}  // namespace qrtn
