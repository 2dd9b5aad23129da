// After a track's beat grid or body was edited: the track re-aligned with its left neighbour's
// bar grid and the tail with it, and body-edited tracks' cuts kept where they were on the
// timeline; after a tempo edit, the track's cuts kept on its audio and its double-drop junctions
// welded again. Steps of the caller's edit: no undo state, no notification of their own.
#include <algorithm>
#include <cmath>
#include <optional>

#include "model/MixModel.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr double kPhaseTolerance = 0.001;
constexpr float kGridShiftTolerance = 0.0001f;
// Two starts moved together: within float rounding of start times far into a long mix.
constexpr float kTogetherTolerance = 0.001f;

// a - b reduced by the bar (keeping the sign), then into [-bar/2, bar/2].
double ShorterWay(double a, double b, double bar) {
    double g = std::fmod(a - b, bar);
    if (g > bar / 2.0) g -= bar;
    if (g < -bar / 2.0) g += bar;
    return g;
}

}  // namespace

void MixModel::AdjustTrackAfterGridEdit(std::int32_t a, float gridShift) {
    const double bar = GetBarDuration();
    if (!IsTrackIndex(a) || !(bar > 0.0)) return;
    // A track still waiting for its place (or without a grid) has no bar phase on the train:
    // neither it nor the train behind it has anything to line up with.
    const MixTrack& edited = doc.tracks[static_cast<std::size_t>(a)];
    if (!edited.IsPlaced() || !(edited.beatGrid.bpm > 0.0f)) return;
    // The grid phase through the first item in item order; 0 for a track without a usable grid.
    const auto phase = [this](std::int32_t i) -> double {
        const MixTrack& t = doc.tracks[static_cast<std::size_t>(i)];
        if (!t.analyzed || !(t.beatGrid.bpm > 0.0f)) return 0.0;
        const auto it = std::find_if(doc.items.begin(), doc.items.end(),
                                     [i](const TrackItem& item) { return item.trackIndex == i; });
        const double p = TrackGridPhase(t, it != doc.items.end() ? &*it : nullptr);
        return std::isfinite(p) ? p : 0.0;
    };

    // The neighbours on the shared grid: a track still waiting for its analysis or its place has
    // no bar phase, and lining up with it would take the edited track off the mix's grid.
    const auto gridNeighbour = [this](std::int32_t i, int step) {
        for (i += step; IsTrackIndex(i); i += step) {
            const MixTrack& t = doc.tracks[static_cast<std::size_t>(i)];
            if (t.IsPlaced() && t.beatGrid.bpm > 0.0f) return i;
        }
        return -1;
    };

    const float startBefore = edited.startTime;
    bool moved = false;
    if (const std::int32_t left = gridNeighbour(a, -1); left >= 0) {
        double g = ShorterWay(phase(a), phase(left), bar);
        if (std::fabs(g) > kPhaseTolerance) {
            g = -BarLineShiftKeepingOverlaps(*this, a, -g);
            MixTrack& t = doc.tracks[static_cast<std::size_t>(a)];
            // The clamp at 0 would stop a clip short of the bar line the shorter way, leaving the
            // track off the grid and the tail following it there: the next bar line later is the
            // same grid.
            double earliest = t.startTime;
            bool hasItems = false;
            for (const TrackItem& item : doc.items) {
                if (item.trackIndex != a) continue;
                earliest = hasItems ? std::min(earliest, static_cast<double>(item.startTime)) : item.startTime;
                hasItems = true;
            }
            if (g > 0.0 && earliest - g < -kPhaseTolerance) g -= bar;
            t.startTime = std::max(0.0f, static_cast<float>(t.startTime - g));
            for (TrackItem& item : doc.items) {
                if (item.trackIndex == a) item.startTime = static_cast<float>(item.startTime - g);
            }
            ClampTrackItemsGrouped();
            RecalcTrackStart(a);
            InvalidateTrackExtents(a);
            moved = true;
        }
    }
    // How far the successor moved with the edited grid (timeline seconds); none without one.
    std::optional<float> successorMove;
    if (const std::int32_t right = gridNeighbour(a, 1); right >= 0) {
        const float rightBefore = doc.tracks[static_cast<std::size_t>(right)].startTime;
        const double g = ShorterWay(phase(right), phase(a), bar);
        if (std::fabs(g) > kPhaseTolerance) {
            const std::int32_t runFirst = GetLinkedRunRange(right).first;
            if (runFirst >= 0 && runFirst <= a) {
                // The successor is linked to the edited track: moving its run would carry the
                // edited track and the cars before it along, leaving the successor apart from it
                // and those cars off the grid. The successor and the tail move alone; the locked
                // pair keeps the overlap it now has (the caller re-captures it).
                MoveTrainTail(right, static_cast<float>(BarLineShiftKeepingOverlaps(*this, right, -g)), {});
                InvalidateAllTrackExtents();
            } else {
                MoveLockedChainAndTail(right, static_cast<float>(-g), {}, false);
            }
            // The successor takes the edited track's phase exactly, which may lie a little off the
            // master grid: a track moving with it (its locked partner, the tail) that was a little
            // off the other way would add the two past the grid check. It goes back onto the grid.
            RecoincideGridPass(right + 1);
            moved = true;
        }
        successorMove = doc.tracks[static_cast<std::size_t>(right)].startTime - rightBefore;
    }
    if (moved) InvalidateTransitions();

    // A track that moved has its cuts carried by CompensateEditedBodies. One that stayed (the
    // head) would keep its stored cuts where the old grid was, apart from the successor's cut
    // that moved with the new one: they follow the grid, as far as the junction moved.
    MixTrack& t = doc.tracks[static_cast<std::size_t>(a)];
    if (!t.bodyUserEdited || !std::isfinite(gridShift) || gridShift == 0.0f) return;
    if (std::fabs(t.startTime - startBefore) >= kGridShiftTolerance) return;
    const double sourceShift =
        successorMove ? static_cast<double>(*successorMove) * GetTrackSpeedRatio(&t) : static_cast<double>(gridShift);
    const double trackBar = 240.0 / static_cast<double>(ResolveTrackTempo(t));
    if (!std::isfinite(sourceShift) || std::fabs(sourceShift) < kGridShiftTolerance) return;
    if (IsFiniteTime(t.cutInTrackTime)) t.cutInTrackTime = static_cast<float>(t.cutInTrackTime + sourceShift / trackBar);
    if (IsFiniteTime(t.cutOutTrackTime)) {
        t.cutOutTrackTime = static_cast<float>(t.cutOutTrackTime + sourceShift / trackBar);
    }
    InvalidateTrackExtents(a);
}

void MixModel::ReweldAfterTempoEdit(std::int32_t a, float oldTempo) {
    if (!IsTrackIndex(a) || !std::isfinite(oldTempo) || !(oldTempo > 0.0f)) return;
    if (!doc.tracks[static_cast<std::size_t>(a)].IsPlaced()) return;
    // The body on its clip at the new speed first: the cuts count from the body's start.
    RecalcTrackStart(a);
    MixTrack& t = doc.tracks[static_cast<std::size_t>(a)];
    if (t.bodyUserEdited && t.beatGrid.bpm > 0.0f) {
        // Bars of the old tempo would name other audio (a third of the track further at 176 to
        // 124), past the clip's end or before its start.
        const double oldBar = 240.0 / static_cast<double>(oldTempo);
        const double newBar = 240.0 / static_cast<double>(ResolveTrackTempo(t));
        for (float* cut : {&t.cutInTrackTime, &t.cutOutTrackTime}) {
            if (!IsFiniteTime(*cut)) continue;
            const double bars = SnapTimeToBar(static_cast<float>(*cut * oldBar), t.beatGrid) / newBar;
            if (std::isfinite(bars)) *cut = static_cast<float>(bars);
        }
    }
    InvalidateAllTrackExtents();
    // A junction whose drops no longer meet came apart with the new tempo: the tail moved by the
    // change of the clip's end, and the track's own drops moved within its clip.
    const auto reweld = [this](std::int32_t left, std::int32_t right) {
        if (left < 0 || right < 0 || !FindDoubleDrop(left, right, false).found) return;
        WeldTrainFrom(*this, left, right, right, false);
        if (WeldsAtStoredCut(*this, left, right)) RecoincideJunctionCuts(left, right);
    };
    reweld(PlacedNeighbour(*this, a, -1), a);
    reweld(a, PlacedNeighbour(*this, a, 1));
    InvalidateAllTrackExtents();
    InvalidateTransitions();
}

void MixModel::CompensateEditedBodies(const std::map<std::int32_t, float>& startsBefore) {
    const float bar = GetBarDuration();
    // How far a track's start moved; 0 for one without a usable recorded start.
    const auto shiftOf = [this, &startsBefore](std::int32_t index) -> float {
        const auto it = startsBefore.find(index);
        const MixTrack* t = GetTrack(index);
        if (it == startsBefore.end() || t == nullptr || !std::isfinite(it->second)) return 0.0f;
        return t->startTime - it->second;
    };
    for (const auto& [index, before] : startsBefore) {
        MixTrack* t = GetTrack(index);
        if (t == nullptr || !t->bodyUserEdited || !std::isfinite(before)) continue;
        const float shift = t->startTime - before;
        if (!(std::fabs(shift) >= kGridShiftTolerance)) continue;
        const float shiftBars = bar > 0.0f ? shift / bar : 0.0f;
        // A cut is a junction shared with the placed neighbour on its side. A neighbour that moved
        // by the same amount took the junction with it (a tail shift, a slide of the train): the cut
        // stays where it is in the track. A side without a neighbour follows the other side.
        const std::int32_t prev = PlacedNeighbour(*this, index, -1);
        const std::int32_t next = PlacedNeighbour(*this, index, 1);
        const auto together = [&](std::int32_t n) { return n >= 0 && std::fabs(shiftOf(n) - shift) <= kTogetherTolerance; };
        bool keepIn = together(prev);
        bool keepOut = together(next);
        if (prev < 0) keepIn = keepOut;
        if (next < 0) keepOut = keepIn;
        if (!keepIn && IsFiniteTime(t->cutInTrackTime)) t->cutInTrackTime -= shiftBars;
        if (!keepOut && IsFiniteTime(t->cutOutTrackTime)) t->cutOutTrackTime -= shiftBars;
    }
}

}  // namespace qrtn
