// Reordering the cars of the train and sliding a linked run with the tail behind it. A reorder
// welds only the junctions it creates; runs whose neighbours stay the same keep their timing and
// move by whole bars, so they stay on the master grid.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/SelectionController.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr float kGridTolerance = 0.001f;
constexpr float kMoveMinDelta = 0.001f;

std::int32_t FirstAnalysedTrackId(const std::vector<MixTrack>& tracks) {
    for (const MixTrack& t : tracks) {
        if (t.analyzed) return t.trackId;
    }
    return -1;
}

}  // namespace

std::set<std::int32_t> MixModel::ExpandSelectionWithLockedNeighbours(const std::set<std::int32_t>& indices) const {
    std::set<std::int32_t> out = indices;
    const auto count = static_cast<std::int32_t>(doc.tracks.size());
    for (bool grew = true; grew;) {
        grew = false;
        for (const std::int32_t a : std::vector<std::int32_t>(out.begin(), out.end())) {
            if (a > 0 && out.count(a - 1) == 0 && IsTransitionLocked(a - 1, a)) grew = out.insert(a - 1).second || grew;
            if (a + 1 < count && out.count(a + 1) == 0 && IsTransitionLocked(a, a + 1)) {
                grew = out.insert(a + 1).second || grew;
            }
        }
    }
    return out;
}

bool MixModel::IsContiguousRun(const std::vector<std::int32_t>& sorted) {
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i] != sorted[i - 1] + 1) return false;
    }
    return true;
}

void MixModel::MoveSelectedTracksSurgical(std::int32_t target) {
    const std::set<std::int32_t>& selected = ActiveSelectedTracks(*this);
    if (selected.empty()) return;
    const auto n = static_cast<std::int32_t>(doc.tracks.size());
    std::set<std::int32_t> valid;
    for (std::int32_t i : selected) {
        if (IsTrackIndex(i)) valid.insert(i);
    }
    if (valid.empty()) return;
    const std::set<std::int32_t> expanded = ExpandSelectionWithLockedNeighbours(valid);
    for (std::int32_t i : expanded) {
        if (IsTrackPositionLocked(i)) {
            Log(kLogInfo, "MoveSelectedTracksSurgical: Cannot move position-locked track " + std::to_string(i));
            return;
        }
    }
    if (target == 0 && doc.firstTrackLocked) target = 1;
    if (target >= n && doc.lastTrackLocked) target = n - 1;
    const std::int32_t t = std::clamp(target, 0, n);

    const std::vector<std::int32_t> block(expanded.begin(), expanded.end());
    const auto k = static_cast<std::int32_t>(block.size());
    const bool contiguous = IsContiguousRun(block);
    const auto below = static_cast<std::int32_t>(std::count_if(block.begin(), block.end(), [t](std::int32_t i) { return i < t; }));
    const std::int32_t p = std::clamp(t - below, 0, n - k);
    if (contiguous && p == block.front()) {
        Log(kLogDebug, "MoveSelectedTracksSurgical: no-op move (block lands at its own start), skipping");
        return;
    }
    ForceSaveState("Move Tracks (Surgical)");
    const std::optional<TrackPairKey> selectedPair = SelectedTransitionPair(*this);

    const std::int32_t oldHead = FirstAnalysedTrackId(doc.tracks);
    std::unordered_map<std::int32_t, std::int32_t> successor;
    for (std::int32_t j = 0; j + 1 < n; ++j) {
        successor[doc.tracks[static_cast<std::size_t>(j)].trackId] = doc.tracks[static_cast<std::size_t>(j + 1)].trackId;
    }
    Log(kLogInfo, "MoveSelectedTracksSurgical: moving " + std::to_string(k) + " tracks to " + std::to_string(t) +
                      " contiguous=" + (contiguous ? "1" : "0"));

    // Old indices in their new order: the others with the block spliced in at p.
    std::vector<std::int32_t> order;
    order.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        if (expanded.count(i) == 0) order.push_back(i);
    }
    order.insert(order.begin() + p, block.begin(), block.end());
    std::map<std::int32_t, std::int32_t> remap;
    std::vector<std::int32_t> newIndexOf(static_cast<std::size_t>(n));
    std::vector<MixTrack> reordered;
    reordered.reserve(static_cast<std::size_t>(n));
    for (std::size_t j = 0; j < order.size(); ++j) {
        newIndexOf[static_cast<std::size_t>(order[j])] = static_cast<std::int32_t>(j);
        remap.emplace(order[j], static_cast<std::int32_t>(j));
        reordered.push_back(std::move(doc.tracks[static_cast<std::size_t>(order[j])]));
    }
    doc.tracks = std::move(reordered);
    for (TrackItem& item : doc.items) {
        if (IsTrackIndex(item.trackIndex)) item.trackIndex = newIndexOf[static_cast<std::size_t>(item.trackIndex)];
    }
    InvalidateDerivedState();

    RemapSelectedTrackIndices(*this, remap);
    SelectionRefs active = ActiveSelection(*this);
    active.tracks.clear();
    for (std::int32_t i = p; i < p + k; ++i) active.tracks.insert(i);
    active.primary = p;

    std::vector<std::int32_t> runStarts{0};
    // The junctions the reorder makes, by trackIds: their cuts meet once the welds are done.
    std::vector<std::pair<std::int32_t, std::int32_t>> newJunctions;
    for (std::int32_t j = 1; j < n; ++j) {
        const auto it = successor.find(doc.tracks[static_cast<std::size_t>(j - 1)].trackId);
        if (it == successor.end() || it->second != doc.tracks[static_cast<std::size_t>(j)].trackId) runStarts.push_back(j);
    }
    const float bar = GetBarDuration();
    for (std::size_t r = 1; r < runStarts.size(); ++r) {
        const std::int32_t j = runStarts[r];
        const std::int32_t e = r + 1 < runStarts.size() ? runStarts[r + 1] - 1 : n - 1;
        const TrackPairKey key{doc.tracks[static_cast<std::size_t>(j - 1)].trackId, doc.tracks[static_cast<std::size_t>(j)].trackId};
        const auto stale = doc.transitionModifiers.find(key);
        if (stale != doc.transitionModifiers.end()) {
            Log(kLogInfo, "MoveSelectedTracksSurgical: dropping stale modifier for reorder-created pair (" +
                              std::to_string(key.fromTrackId) + "," + std::to_string(key.toTrackId) + ")" +
                              (stale->second.isLocked ? " [was locked]" : ""));
            doc.transitionModifiers.erase(stale);
            InvalidateTransitions();
        }
        std::int32_t left = j - 1;
        while (left >= 0 && !doc.tracks[static_cast<std::size_t>(left)].IsPlaced()) --left;
        std::int32_t right = j;
        // Analysed but not yet positioned (the positioning stopped before it) has no place either.
        while (right <= e && !doc.tracks[static_cast<std::size_t>(right)].IsPlaced()) ++right;
        if (left < 0 || right > e) continue;
        newJunctions.emplace_back(doc.tracks[static_cast<std::size_t>(left)].trackId,
                                  doc.tracks[static_cast<std::size_t>(right)].trackId);

        // The left track's stored out-cut counts only where it meets its neighbour, which the
        // first weld measures at the neighbour's old place: once moved, the weld is taken again
        // from there (a second step only when that changed the junction).
        float leftOver = 0.0f;  // of the first step's delta, from the junction it measured
        for (int pass = 0; pass < 2; ++pass) {
            const float exact =
                ComputeDoubleDropJunction(left, right, false) - doc.tracks[static_cast<std::size_t>(right)].startTime;
            if (!IsUsableTime(exact) || (pass > 0 && !(std::fabs(exact - leftOver) > kGridTolerance))) break;
            float d = bar > 0.0f ? std::round(exact / bar) * bar : exact;
            if (std::fabs(d - exact) > kGridTolerance) {
                Log(kLogWarn, "MoveSelectedTracksSurgical: off-grid weld at new junction (" + std::to_string(left) + "→" +
                                  std::to_string(right) + "): exact delta " + FormatSeconds(exact) + "s rounded to " +
                                  FormatSeconds(d) + "s to preserve the block's grid phase (legacy off-grid block; Ф4 heals)");
            }
            // Tracks still waiting for their analysis have no place yet: they set no floor.
            float lowest = GetTrackVisibleStart(right);
            for (std::int32_t i = right + 1; i <= e; ++i) {
                if (doc.tracks[static_cast<std::size_t>(i)].IsPlaced()) lowest = std::min(lowest, GetTrackVisibleStart(i));
            }
            if (lowest + d < 0.0f && bar > 0.0f) {
                const float lift = std::ceil(-(lowest + d) / bar) * bar;
                Log(kLogWarn, "MoveSelectedTracksSurgical: weld would push block below 0, lifted by " + FormatSeconds(lift) +
                                  "s (whole bars)");
                d += lift;
            }
            leftOver = exact - d;
            if (d == 0.0f) continue;
            // Tracks without a place stay where they are: the positioning places them later, and
            // shifted they could be pushed below 0 while their start stayed behind their clips.
            for (std::int32_t i = j; i <= e; ++i) {
                if (doc.tracks[static_cast<std::size_t>(i)].IsPlaced()) doc.tracks[static_cast<std::size_t>(i)].startTime += d;
            }
            for (TrackItem& item : doc.items) {
                if (item.trackIndex >= j && item.trackIndex <= e &&
                    doc.tracks[static_cast<std::size_t>(item.trackIndex)].IsPlaced()) {
                    item.startTime += d;
                }
            }
            InvalidateTransitions();
        }
        // A clip trimmed for the old neighbour may stop short of the drop the weld lines up.
        WidenClipsToDoubleDrop(*this, left, right, false);
    }

    AssignDecksByIndex();
    ClampTrackItemsGrouped();
    InvalidateTransitions();
    if (FirstAnalysedTrackId(doc.tracks) != oldHead) {
        NormalizeHeadAndSlideTrain();
    }
    RepinFirstTrackToZero();
    InvalidateTransitions();
    CleanupStaleTransitionModifiers();
    // A weld measures a body-edited track's stored cut against its new neighbour while that
    // neighbour still stands at its old place, where the cut may lie out of range; the whole-bar
    // rounding leaves a fraction too. The weld keeps the grid, so the cuts move onto the line.
    // Cuts stored past the audio can weld a pair apart with no clip to widen across the gap: the
    // pair takes the common weld first, the tail with it.
    bool recoincided = false;
    for (const auto& [leftId, rightId] : newJunctions) {
        const std::int32_t left = FindTrackIndexById(leftId);
        const std::int32_t right = FindTrackIndexById(rightId);
        recoincided = CommonWeldIfApart(left, right) || recoincided;
        recoincided = RecoincideJunctionCuts(left, right) || recoincided;
    }
    if (recoincided) InvalidateTransitions();
    Log(kLogInfo, "MoveSelectedTracksSurgical: done, " + std::to_string(k) + " tracks moved to " + std::to_string(p));
    ReselectTransition(*this, selectedPair);
    NotifyTrackRemap(remap);
    NotifyChange(MixChangeKind::TrackOrder, -1);
}

void MixModel::MoveSelectedTracks(std::int32_t target) { MoveSelectedTracksSurgical(target); }

void MixModel::MoveTrack(std::int32_t from, std::int32_t to) {
    const auto n = static_cast<std::int32_t>(doc.tracks.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    if ((from == 0 && doc.firstTrackLocked) || (from == n - 1 && doc.lastTrackLocked)) {
        Log(kLogInfo, "MixModel: Cannot move position-locked track at index " + std::to_string(from));
        return;
    }
    if ((to == 0 && doc.firstTrackLocked) || (to == n - 1 && doc.lastTrackLocked)) {
        Log(kLogInfo, "MixModel: Cannot move track to locked position " + std::to_string(to));
        return;
    }
    SelectionRefs active = ActiveSelection(*this);
    active.tracks = {from};
    active.primary = from;
    MoveSelectedTracksSurgical(to);
    Log(kLogDebug, "MixModel: MoveTrack delegated to surgical move, from " + std::to_string(from) + " to " + std::to_string(to));
}

void MixModel::MoveLockedChainAndTail(std::int32_t trackIndex, float delta, const std::set<std::int32_t>& excludedItems,
                                      bool unbounded) {
    if (!IsTrackIndex(trackIndex) || !IsUsableTime(delta) || std::fabs(delta) < kMoveMinDelta) return;
    // The run across tracks still waiting between two of its cars: they all ride together.
    const std::int32_t runFirst = GetLinkedRunRange(trackIndex).first;
    const std::int32_t b = runFirst >= 0 ? runFirst : trackIndex;
    if (b == 0 && GetItemCountOnTrack(0) == 1) return;
    if (!unbounded) {
        const ChainBounds bounds = ComputeChainBounds(trackIndex);
        const float s = doc.tracks[static_cast<std::size_t>(b)].startTime;
        // The lower bound keeps the run's first clip visible after its predecessor's and at or
        // after 0: it is measured on the clips this move carries. Clips the caller moves itself
        // (a group drag moves its selection first) bound nothing here; with none carried the
        // run's start has no such bound.
        float minStart = bounds.minStart;
        float carried = std::numeric_limits<float>::max();
        bool leftBehind = false;
        for (const TrackItem& item : doc.items) {
            if (item.trackIndex != b) continue;
            if (excludedItems.count(item.id) == 0) {
                carried = std::min(carried, item.startTime);
            } else {
                leftBehind = true;
            }
        }
        if (leftBehind) {
            minStart = carried == std::numeric_limits<float>::max() ? std::numeric_limits<float>::lowest()
                                                                     : bounds.minStart + GetTrackVisibleStart(b) - carried;
        }
        // A run already past a bound stays where it is rather than being thrown the other way.
        delta = delta > 0.0f ? std::min(delta, std::max(0.0f, bounds.maxStart - s))
                             : std::max(delta, std::min(0.0f, minStart - s));
    }
    if (!(std::fabs(delta) >= kMoveMinDelta) || !IsUsableTime(delta)) {
        NotifyChangeThrottled(MixChangeKind::Selection, -1);
        return;
    }
    // Tracks still waiting for their analysis are no cars of the train: the positioning places
    // them later, and their clips stay where they are.
    std::size_t movedTracks = 0;
    for (std::size_t i = static_cast<std::size_t>(b); i < doc.tracks.size(); ++i) {
        if (!doc.tracks[i].IsPlaced()) continue;
        doc.tracks[i].startTime += delta;
        ++movedTracks;
    }
    std::size_t movedItems = 0;
    for (TrackItem& item : doc.items) {
        if (item.trackIndex >= b && excludedItems.count(item.id) == 0 && IsTrackIndex(item.trackIndex) &&
            doc.tracks[static_cast<std::size_t>(item.trackIndex)].IsPlaced()) {
            item.startTime += delta;
            ++movedItems;
        }
    }
    ClampTrackItemsGrouped();
    LogLazy(kLogDebug, [&] {
        return "MoveLockedChainAndTail: Moved " + std::to_string(movedTracks) + " tracks, " + std::to_string(movedItems) +
               " items by delta=" + FormatSeconds(delta);
    });
    InvalidateAllTrackExtents();
    NotifyChangeThrottled(MixChangeKind::TrackOrder, -1);
}

}  // namespace qrtn
