// Removing tracks and items. A removal leaves a train: the tracks behind the gap keep their
// order, every index-based reference moves down, and the tracks that become neighbours are
// welded again.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/SelectionController.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"
#include "model/TransitionRecords.h"

namespace qrtn {
namespace {

constexpr float kNodeMargin = 0.1f;
constexpr float kHeadClipTolerance = 0.001f;

// The track, its items and their selected ids go; items of later tracks move down one index.
void EraseTrack(MixModel& m, std::int32_t index, std::vector<SelectionRefs>& selections) {
    for (const TrackItem& item : m.doc.items) {
        if (item.trackIndex != index) continue;
        for (SelectionRefs& s : selections) s.items.erase(item.id);
    }
    m.RemoveItemsOfTrack(index);
    m.ShiftItemTrackIndices(index + 1, -1);
    m.InvalidateTransitions();
    m.doc.tracks.erase(m.doc.tracks.begin() + index);
}

void ClearSelections(std::vector<SelectionRefs>& selections) {
    for (SelectionRefs& s : selections) {
        s.tracks.clear();
        s.items.clear();
        s.primary = -1;
    }
}

bool IsPlacedAt(const MixModel& m, std::int32_t index) {
    const MixTrack* t = m.GetTrack(index);
    return t != nullptr && t->IsPlaced();
}

// The first placed track at or after the index; -1 when none.
std::int32_t PlacedFrom(const MixModel& m, std::int32_t index) {
    return IsPlacedAt(m, index) ? index : PlacedNeighbour(m, index, 1);
}

// Whether the head's body no longer sits behind its first clip. A head whose lead-in was
// trimmed starts below 0; the weld may give it its full clip back there, and the clamp then puts
// the clip at 0 without the body.
bool HeadLeftItsClip(const MixModel& m) {
    const std::int32_t head = PlacedFrom(m, 0);
    const TrackItem* first = head >= 0 ? m.GetFirstItemOfTrack(head) : nullptr;
    if (first == nullptr) return false;
    const MixTrack& t = m.doc.tracks[static_cast<std::size_t>(head)];
    return std::fabs(ReanchoredStart(m.doc.masterBPM, t, *first) - t.startTime) > kHeadClipTolerance;
}

bool EraseNodesIn(AutomationCurve& curve, float lo, float hi) {
    if (curve.userAuthored) return false;
    return curve.EraseNodesIf([lo, hi](const AutomationNode& n) { return n.time >= lo && n.time <= hi; });
}

}  // namespace

void MixModel::NotifyTrackRemap(const std::map<std::int32_t, std::int32_t>& remap) {
    // By index and through a copy: a listener may register another.
    for (std::size_t i = 0; i < trackRemapListeners.size(); ++i) {
        const auto listener = trackRemapListeners[i];
        if (listener) listener(remap);
    }
}

void MixModel::RemoveTrack(std::int32_t index, std::int32_t mode) {
    if (!IsTrackIndex(index)) return;
    ForceSaveState("Remove Track");
    const auto n = static_cast<std::int32_t>(doc.tracks.size());
    ClearTrackEditMemento(doc.tracks[static_cast<std::size_t>(index)].trackId);

    // A track still waiting for its analysis is no car of the train: taking it out leaves the
    // train as it was, with nothing to weld.
    const bool wasPlaced = doc.tracks[static_cast<std::size_t>(index)].IsPlaced();

    const std::optional<TrackPairKey> selectedPair = SelectedTransitionPair(*this);
    std::vector<SelectionRefs> selections = SelectionsHoldingIndices(*this);
    EraseTrack(*this, index, selections);
    for (SelectionRefs& s : selections) {
        if (s.primary == index) {
            s.primary = -1;
        } else if (s.primary > index) {
            --s.primary;
        }
        std::set<std::int32_t> kept;
        for (std::int32_t i : s.tracks) {
            if (i != index) kept.insert(kept.end(), i > index ? i - 1 : i);
        }
        s.tracks = std::move(kept);
    }
    AssignDecksByIndex();

    const auto remaining = static_cast<std::int32_t>(doc.tracks.size());
    // The placed tracks nearest the gap become neighbours, passing over tracks that wait for
    // their analysis; without one before the gap the next one is the new head.
    const std::int32_t left = PlacedNeighbour(*this, index, -1);
    const std::int32_t right = PlacedFrom(*this, index);
    // Without a placed track before the gap the next one becomes the head, waiting track or not:
    // a waiting track that went first may have left it where it stood behind it.
    if (right >= 0 && (wasPlaced || left < 0)) {
        if (left < 0) {
            NormalizeHeadAndSlideTrain();
        } else {
            RecalcWeldForPair(left, right, "RemoveTrack", mode == 1);
            // The head whole at 0 again, the train behind it.
            if (HeadLeftItsClip(*this)) NormalizeHeadAndSlideTrain();
        }
    }
    PinWaitingHeadToZero();
    LogLazy(kLogDebug, [&] { return "MixModel: Track removed, remaining: " + std::to_string(remaining); });
    LogGeometryViolations("RemoveTrack");
    ReselectTransition(*this, selectedPair);

    std::map<std::int32_t, std::int32_t> remap;
    for (std::int32_t j = 0; j < n; ++j) {
        if (j != index) remap.emplace_hint(remap.end(), j, j > index ? j - 1 : j);
    }
    NotifyTrackRemap(remap);
    NotifyChange(MixChangeKind::TrackRemoved, -1);
}

void MixModel::RemoveSelectedTracks(std::int32_t mode) {
    std::vector<SelectionRefs> selections = SelectionsHoldingIndices(*this);
    const std::set<std::int32_t>& selected = ActiveSelectedTracks(*this);
    if (selected.empty()) return;
    std::vector<std::int32_t> removed;  // ascending
    for (std::int32_t i : selected) {
        if (IsTrackIndex(i)) removed.push_back(i);
    }
    if (removed.empty()) {
        Log(kLogWarn, "RemoveSelectedTracks: selection holds only stale/out-of-range indices — no-op (no "
                      "undo/reindex/notify)");
        ClearSelections(selections);
        return;
    }
    ForceSaveState("Remove Selected");
    const auto n = static_cast<std::int32_t>(doc.tracks.size());

    // The placed tracks nearest each run of removed indices that held a car of the train, on
    // either side, become neighbours; tracks waiting for their analysis are passed over.
    const std::set<std::int32_t> gone(removed.begin(), removed.end());
    const auto survivingPlaced = [&](std::int32_t from, std::int32_t step) {
        for (std::int32_t i = from; i >= 0 && i < n; i += step) {
            if (gone.count(i) == 0 && doc.tracks[static_cast<std::size_t>(i)].IsPlaced()) return i;
        }
        return -1;
    };
    std::vector<TrackPairKey> bridges;
    bool headRemoved = false;
    for (std::size_t r = 0; r < removed.size();) {
        std::size_t e = r;
        bool cut = false;
        for (;; ++e) {
            cut = cut || doc.tracks[static_cast<std::size_t>(removed[e])].IsPlaced();
            if (e + 1 == removed.size() || removed[e + 1] != removed[e] + 1) break;
        }
        const std::int32_t before = survivingPlaced(removed[r] - 1, -1);
        const std::int32_t after = survivingPlaced(removed[e] + 1, 1);
        if (after >= 0 && (cut || before < 0)) {
            if (before < 0) {
                headRemoved = true;
            } else {
                const TrackPairKey pair{doc.tracks[static_cast<std::size_t>(before)].trackId,
                                        doc.tracks[static_cast<std::size_t>(after)].trackId};
                if (std::find(bridges.begin(), bridges.end(), pair) == bridges.end()) bridges.push_back(pair);
            }
        }
        r = e + 1;
    }

    const std::optional<TrackPairKey> selectedPair = SelectedTransitionPair(*this);
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) EraseTrack(*this, *it, selections);
    PruneTrackIdValueMap();
    ClearSelections(selections);
    if (doc.tracks.empty()) doc.transitionModifiers.clear();
    AssignDecksByIndex();

    if (!doc.tracks.empty()) {
        for (const TrackPairKey& pair : bridges) {
            const std::int32_t left = FindTrackIndexById(pair.fromTrackId);
            const std::int32_t right = FindTrackIndexById(pair.toTrackId);
            if (left >= 0 && right >= 0) RecalcWeldForPair(left, right, "RemoveSelectedTracks", mode == 1);
        }
        if (headRemoved || HeadLeftItsClip(*this)) NormalizeHeadAndSlideTrain();
        PinWaitingHeadToZero();
    }
    LogLazy(kLogDebug, [&] { return "MixModel: Removed selected tracks (mode=" + std::to_string(mode) + ")"; });
    LogGeometryViolations("RemoveSelectedTracks");
    ReselectTransition(*this, selectedPair);

    std::map<std::int32_t, std::int32_t> remap;
    std::size_t below = 0;
    for (std::int32_t j = 0; j < n; ++j) {
        if (below < removed.size() && removed[below] == j) {
            ++below;
            continue;
        }
        remap.emplace_hint(remap.end(), j, j - static_cast<std::int32_t>(below));
    }
    NotifyTrackRemap(remap);
    NotifyChange(MixChangeKind::TrackRemoved, -1);
}

void MixModel::RemoveItem(std::int32_t itemId) {
    const auto it =
        std::find_if(doc.items.begin(), doc.items.end(), [itemId](const TrackItem& item) { return item.id == itemId; });
    if (it == doc.items.end()) return;
    doc.items.erase(it);
    InvalidateDerivedState();
    for (SelectionRefs& s : SelectionsHoldingIndices(*this)) s.items.erase(itemId);
    NotifyChange(MixChangeKind::Items, -1);
}

void MixModel::RemoveTransientChunk(std::int32_t chunkId) {
    std::vector<TrackItem>& chunks = gesture.transientChunks;
    const auto it =
        std::find_if(chunks.begin(), chunks.end(), [chunkId](const TrackItem& chunk) { return chunk.id == chunkId; });
    if (it == chunks.end()) return;
    chunks.erase(it);
    LogLazy(kLogDebug, [&] { return "RemoveTransientChunk: removed id=" + std::to_string(chunkId); });
}

void MixModel::RemoveAutomationNodesOnPath(std::int32_t trackIndex, float a, float b) {
    MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr || !std::isfinite(a) || !std::isfinite(b)) return;
    const float bar = GetTrackBarDuration(track);
    if (!(bar > 0.0f)) return;
    const float reach = static_cast<float>(GetDdWindowBars()) * bar;
    const float lo = std::min(a, b) - reach;
    const float hi = std::max(a, b) + reach;
    bool changed = false;
    for (AutomationCurve* curve : {&track->automation.volume, &track->automation.lowEQ, &track->automation.midEQ,
                                   &track->automation.highEQ}) {
        changed = EraseNodesIn(*curve, lo - kNodeMargin, hi + kNodeMargin) || changed;
    }
    if (changed) InvalidateTrackExtents(trackIndex);
    LogLazy(kLogDebug, [&] {
        return "RemoveAutomationNodesOnPath: track " + std::to_string(trackIndex) + " [" + FormatSeconds(lo) + ", " +
               FormatSeconds(hi) + "]";
    });
}

}  // namespace qrtn
