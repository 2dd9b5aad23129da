// Sorting the mix around the Camelot wheel: locked first and last tracks stay, locked chains
// move as blocks ahead of the free tracks, and every unlocked transition is rebuilt.
#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

// A run of tracks joined by locked transitions, first..last inclusive.
struct Chain {
    std::int32_t first = 0;
    std::int32_t last = 0;
};

}  // namespace

void MixModel::SortByKey(bool ascending) {
    if (doc.tracks.empty()) return;
    const auto n = static_cast<std::int32_t>(doc.tracks.size());
    std::int32_t lo = doc.firstTrackLocked ? 1 : 0;
    std::int32_t hi = doc.lastTrackLocked ? n - 1 : n;
    // A locked end keeps the chain it belongs to: sorting a chain's other members away from it
    // would split the chain.
    if (doc.firstTrackLocked) {
        while (lo < n && IsTransitionLocked(lo - 1, lo)) ++lo;
    }
    if (doc.lastTrackLocked) {
        while (hi > lo && IsTransitionLocked(hi - 1, hi)) --hi;
    }
    if (hi - lo < 2) {
        // Nothing changes, so no undo entry: saving one would also throw away the redo history.
        Log(kLogInfo, "MixModel: Nothing to sort (locked positions)");
        NotifyChange(MixChangeKind::Selection, -1);
        return;
    }
    ForceSaveState("Sort by Key");
    const std::optional<TrackPairKey> selectedPair = SelectedTransitionPair(*this);
    // The pairs that meet before the sort: a lock stored for a pair that meets only now was taken
    // against clips that may since have been trimmed.
    std::set<std::pair<std::int32_t, std::int32_t>> metBefore;
    for (std::int32_t left = PlacedNeighbour(*this, -1, 1); left >= 0;) {
        const std::int32_t right = PlacedNeighbour(*this, left, 1);
        if (right < 0) break;
        metBefore.emplace(doc.tracks[static_cast<std::size_t>(left)].trackId, doc.tracks[static_cast<std::size_t>(right)].trackId);
        left = right;
    }

    std::vector<Chain> chains;
    std::vector<std::int32_t> freeTracks;
    // A locked pair may join placed tracks across tracks waiting for their analysis: those ride
    // along inside the chain.
    const auto lockedOn = [&](std::int32_t j) {
        if (!doc.tracks[static_cast<std::size_t>(j)].IsPlaced()) return -1;
        std::int32_t p = j + 1;
        while (p < hi && !doc.tracks[static_cast<std::size_t>(p)].IsPlaced()) ++p;
        return p < hi && IsTransitionLocked(j, p) ? p : -1;
    };
    for (std::int32_t i = lo; i < hi;) {
        std::int32_t j = i;
        for (std::int32_t p = lockedOn(j); p >= 0; p = lockedOn(j)) j = p;
        if (j > i) {
            chains.push_back({i, j});
        } else {
            freeTracks.push_back(i);
        }
        i = j + 1;
    }
    // Stable: tracks with the same key keep their order, so sorting twice changes nothing.
    const CompareTracksByKey byKey{*this, ascending};
    std::stable_sort(chains.begin(), chains.end(), [&byKey](const Chain& a, const Chain& b) { return byKey(a.first, b.first); });
    std::stable_sort(freeTracks.begin(), freeTracks.end(), byKey);

    std::vector<std::int32_t> order;  // old indices in their new order
    order.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < lo; ++i) order.push_back(i);
    for (const Chain& c : chains) {
        for (std::int32_t i = c.first; i <= c.last; ++i) order.push_back(i);
    }
    order.insert(order.end(), freeTracks.begin(), freeTracks.end());
    for (std::int32_t i = std::max(hi, lo); i < n; ++i) order.push_back(i);

    LogLazy(kLogDebug, [&] {
        return "SortByKey: newOrder size=" + std::to_string(order.size()) + " tracks size=" + std::to_string(n);
    });
    LogLazy(kLogDebug, [&] {
        std::string text = "SortByKey: Order: ";
        for (std::int32_t old : order) {
            text += std::to_string(old) + "(" + doc.tracks[static_cast<std::size_t>(old)].key + ") ";
        }
        return text;
    });

    std::map<std::int32_t, std::int32_t> remap;
    std::vector<std::int32_t> newIndexOf(static_cast<std::size_t>(n));
    std::vector<MixTrack> reordered;
    reordered.reserve(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto old = static_cast<std::size_t>(order[k]);
        newIndexOf[old] = static_cast<std::int32_t>(k);
        remap.emplace(order[k], static_cast<std::int32_t>(k));
        reordered.push_back(std::move(doc.tracks[old]));
    }
    doc.tracks = std::move(reordered);
    for (TrackItem& item : doc.items) {
        if (IsTrackIndex(item.trackIndex)) item.trackIndex = newIndexOf[static_cast<std::size_t>(item.trackIndex)];
    }
    InvalidateDerivedState();
    InvalidateAllTrackExtents();
    NotifyTrackRemap(remap);

    // Track indices changed meaning; the selected clips keep theirs (ids).
    const SelectionRefs active = ActiveSelection(*this);
    active.tracks.clear();
    active.primary = -1;
    doc.selectedTracks.clear();
    doc.selectedIndex = -1;

    std::erase_if(doc.transitionModifiers,
                  [](const auto& entry) { return !entry.second.isLocked && !entry.second.userEdited; });
    InvalidateTransitions();
    LogLazy(kLogDebug, [&] {
        return "SortByKey: Reset unlocked modifiers, kept " + std::to_string(doc.transitionModifiers.size()) + " locked";
    });

    RecalculatePositions();
    // The positioning measures a body-edited track's stored cut against its next neighbour while
    // that neighbour still stands at its old place, where the cut may lie out of range: the
    // junctions get cuts that meet on the line the welds kept, before the junction automation
    // is hung on them.
    RecoincidePlacedJunctionCuts(*this);
    RecalculateAllDoubleDrop(false);
    // A clip given its whole track back was welded by its trimmed start and may now reach before
    // 0: its track rises with the train behind it by whole bars, keeping the grid (a clamp at 0
    // would take it off the grid by whatever the clip reached past 0).
    if (const std::int32_t head = PlacedNeighbour(*this, -1, 1); head >= 0) LiftPlacedTracksAboveZero(head);
    // A clip trimmed for its old neighbour may stop short of the drop its new weld lines up; judged
    // once the double drops have laid every other clip.
    WidenPlacedClipsToDoubleDrops(*this);
    // The double drops lay clips anew (a clip reset to the whole track reaches further), which can
    // bring a stored cut into range that the first pass could not see: it meets the line the weld
    // kept too.
    RecoincidePlacedJunctionCuts(*this);
    // A stored cut out of range against the neighbour's old place is passed over by the
    // positioning, whose common weld can then bring it into range: it names a junction the weld
    // did not put, on a line no cut can move onto (before the clip's start). The pair is welded
    // again at that junction, the train behind with it, as a weld behind an inserted track is.
    for (const InvariantViolation& v : ValidateJunctions()) {
        if (FindLockedOverlap(v.fromIndex, v.toIndex) == nullptr) WeldTrainBehind(v.fromIndex);
    }
    // Cuts stored past the audio (kept from another tempo) can weld a pair apart that no clip
    // reaches across: such a pair takes the common weld, the tail with it. So does a pair that
    // meets again under an old lock, whose overlap is measured from the body and may leave a
    // trimmed clip short of the next one: the lock is taken again where the weld puts it.
    bool rewelded = false;
    for (std::int32_t left = PlacedNeighbour(*this, -1, 1); left >= 0;) {
        const std::int32_t right = PlacedNeighbour(*this, left, 1);
        if (right < 0) break;
        if (FindLockedOverlap(left, right) == nullptr) {
            if (CommonWeldIfApart(left, right)) rewelded = true;
        } else if (!metBefore.contains({doc.tracks[static_cast<std::size_t>(left)].trackId,
                                        doc.tracks[static_cast<std::size_t>(right)].trackId}) &&
                   CommonWeldIfApart(left, right)) {
            RecaptureLockedOverlap(left, right);
            rewelded = true;
        }
        left = right;
    }
    if (rewelded) InvalidateTransitions();
    Log(kLogInfo, "MixModel: Sorted tracks by key, ascending=" + std::to_string(ascending ? 1 : 0) +
                      ", firstLocked=" + std::to_string(doc.firstTrackLocked ? 1 : 0) +
                      ", lastLocked=" + std::to_string(doc.lastTrackLocked ? 1 : 0));
    ReselectTransition(*this, selectedPair);
    NotifyChange(MixChangeKind::TrackOrder, -1);
}

}  // namespace qrtn
