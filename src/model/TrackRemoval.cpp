// Removing tracks and items. A removal leaves a train: the tracks behind the gap keep their
// order, every index-based reference moves down, and the tracks that become neighbours are
// welded again.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/SelectionController.h"
#include "model/TrainFixups.h"

namespace qrtn {
namespace {

constexpr float kNodeMargin = 0.1f;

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
    if (index == 0) {
        if (remaining > 0) NormalizeHeadAndSlideTrain();
    } else if (index < remaining) {
        RecalcWeldForPair(index - 1, index, "RemoveTrack", mode == 1);
    }
    LogLazy(kLogDebug, [&] { return "MixModel: Track removed, remaining: " + std::to_string(remaining); });
    LogGeometryViolations("RemoveTrack");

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

    // The tracks on either side of each run of removed indices become neighbours.
    std::vector<TrackPairKey> bridges;
    for (std::size_t r = 0; r < removed.size();) {
        std::size_t e = r;
        while (e + 1 < removed.size() && removed[e + 1] == removed[e] + 1) ++e;
        const std::int32_t before = removed[r] - 1;
        const std::int32_t after = removed[e] + 1;
        if (before >= 0 && after < n) {
            bridges.push_back({doc.tracks[static_cast<std::size_t>(before)].trackId,
                               doc.tracks[static_cast<std::size_t>(after)].trackId});
        }
        r = e + 1;
    }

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
        if (removed.front() == 0) NormalizeHeadAndSlideTrain();
    }
    LogLazy(kLogDebug, [&] { return "MixModel: Removed selected tracks (mode=" + std::to_string(mode) + ")"; });
    LogGeometryViolations("RemoveSelectedTracks");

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
