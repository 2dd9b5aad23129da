// The selection shared by the playlist, the workspace and the audition panel: selected tracks,
// selected clips and the primary track. Selection edits notify Selection only: no revision, no
// cache invalidation, no validation, no undo entry (the selection rides along in snapshots).
#include <algorithm>

#include "model/MixModel.h"
#include "model/SelectionController.h"

namespace qrtn {
namespace {

// Only adds to the set, muted clips included; a caller that wants to replace the selection clears
// it first.
void AddItemsOfTrack(const MixModel& m, std::int32_t index, std::set<std::int32_t>& out) {
    for (const TrackItem& item : m.doc.items) {
        if (item.trackIndex == index) out.insert(item.id);
    }
}

}  // namespace

// Hands out references into whichever selection is live: the controller's state when there is one,
// else the document's own fields. Writing through the result changes that selection directly, so
// it must not outlive its owner.
SelectionRefs ActiveSelection(MixModel& m) {
    if (m.selectionController != nullptr && m.selectionController->State() != nullptr) {
        SelectionState& s = *m.selectionController->State();
        return {s.primaryIndex, s.trackIndices, s.itemIds};
    }
    return {m.doc.selectedIndex, m.doc.selectedTracks, m.doc.selectedItems};
}

const std::set<std::int32_t>& ActiveSelectedTracks(const MixModel& m) {
    // The cast only gets past the non-const signature; the set is handed on as const. The
    // reference stays good after the temporary is gone because it points at the underlying set.
    return ActiveSelection(const_cast<MixModel&>(m)).tracks;
}

std::vector<SelectionRefs> SelectionsHoldingIndices(MixModel& m) {
    std::vector<SelectionRefs> out;
    out.push_back({m.doc.selectedIndex, m.doc.selectedTracks, m.doc.selectedItems});
    const SelectionRefs active = ActiveSelection(m);
    // Compared by address, since without a controller state both are the same sets. Listing them
    // twice would remap them twice: with 0 -> 1 and 1 -> 2, a selected 0 would end as 2.
    if (&active.tracks != &m.doc.selectedTracks) out.push_back(active);
    return out;
}

// Run when track indices shift. An index absent from the map drops out of the selection, and a
// lost primary becomes -1 instead of moving to another selected track. Clips are selected by id,
// so they need no change.
void RemapSelectedTrackIndices(MixModel& m, const std::map<std::int32_t, std::int32_t>& remap) {
    for (SelectionRefs& s : SelectionsHoldingIndices(m)) {
        // Collected in a fresh set so that no moved index is looked up again: a swap of 0 and 1
        // keeps both selected.
        std::set<std::int32_t> moved;
        for (std::int32_t i : s.tracks) {
            const auto it = remap.find(i);
            if (it != remap.end()) moved.insert(it->second);
        }
        s.tracks = std::move(moved);
        if (s.primary >= 0) {
            const auto it = remap.find(s.primary);
            s.primary = it != remap.end() ? it->second : -1;
        }
    }
}

void MixModel::SelectTrack(std::int32_t index, bool additive) {
    SelectionRefs s = ActiveSelection(*this);
    if (!additive) {
        s.tracks.clear();
        s.items.clear();
    }
    s.tracks.insert(index);
    s.primary = index;
    AddItemsOfTrack(*this, index, s.items);
    NotifyChange(MixChangeKind::Selection, -1);
}

void MixModel::SelectTrackRange(std::int32_t a, std::int32_t b) {
    SelectionRefs s = ActiveSelection(*this);
    s.items.clear();
    // The ends may come in either order and beyond the list: 5 and 2 with four tracks select 2 to
    // 3. Without tracks hi is -1 and the loop does not run.
    const std::int32_t lo = std::max(std::min(a, b), 0);
    const std::int32_t hi = std::min(std::max(a, b), static_cast<std::int32_t>(doc.tracks.size()) - 1);
    for (std::int32_t i = lo; i <= hi; ++i) {
        s.tracks.insert(i);
        AddItemsOfTrack(*this, i, s.items);
    }
    s.primary = b;
    NotifyChange(MixChangeKind::Selection, -1);
}

void MixModel::SelectItem(std::int32_t itemId) {
    SelectionRefs s = ActiveSelection(*this);
    s.items = {itemId};
    if (const TrackItem* item = FindItemById(itemId)) {
        s.tracks = {item->trackIndex};
        s.primary = item->trackIndex;
    }
    NotifyChange(MixChangeKind::Selection, -1);
}

void MixModel::SetItemSelection(const std::set<std::int32_t>& itemIds) {
    SelectionRefs s = ActiveSelection(*this);
    s.items = itemIds;
    s.tracks.clear();
    for (std::int32_t id : itemIds) {
        if (const TrackItem* item = FindItemById(id)) s.tracks.insert(item->trackIndex);
    }
    // The set is ordered, so the primary is the lowest selected index; ids that match no clip add
    // no track.
    s.primary = s.tracks.empty() ? -1 : *s.tracks.begin();
    NotifyChange(MixChangeKind::Selection, -1);
}

void MixModel::SetSelectedIndex(std::int32_t index) {
    SelectionRefs s = ActiveSelection(*this);
    s.primary = index;
    s.tracks.clear();
    s.items.clear();
    // A negative index leaves tracks and clips empty, which clears the selection.
    if (index >= 0) {
        s.tracks.insert(index);
        AddItemsOfTrack(*this, index, s.items);
    }
    NotifyChange(MixChangeKind::Selection, -1);
}

void MixModel::ToggleItemSelection(std::int32_t itemId) {
    SelectionRefs s = ActiveSelection(*this);
    const TrackItem* item = FindItemById(itemId);
    if (s.items.count(itemId) == 0) {
        s.items.insert(itemId);
        if (item != nullptr) {
            s.tracks.insert(item->trackIndex);
            s.primary = item->trackIndex;
        }
    } else {
        s.items.erase(itemId);
        // The clip is already erased here, so only its siblings count. With clips 7 and 8 of one
        // track selected, toggling 7 off keeps the track and toggling 8 off then drops it.
        const bool trackStillSelected =
            item != nullptr && std::any_of(doc.items.begin(), doc.items.end(), [&s, item](const TrackItem& other) {
                return other.trackIndex == item->trackIndex && s.items.count(other.id) != 0;
            });
        if (item != nullptr && !trackStillSelected) {
            s.tracks.erase(item->trackIndex);
            if (s.primary == item->trackIndex) s.primary = s.tracks.empty() ? -1 : *s.tracks.begin();
        }
    }
    NotifyChange(MixChangeKind::Selection, -1);
}

bool MixModel::SelectionTouchesAuditionPair() const {
    if (auditionState == nullptr || !auditionState->active) return false;
    const auto [left, right] = GetAuditionPairIndices();
    const std::int32_t anchor = GetAuditionAnchorIndex();
    for (std::int32_t i : ActiveSelectedTracks(*this)) {
        // The sign check keeps a negative index in the selection from matching a pair or anchor
        // index that is negative too.
        if (i >= 0 && (i == left || i == right || i == anchor)) return true;
    }
    return false;
}

bool MixModel::SelectionTouchesAuditionPreview() const {
    if (auditionState == nullptr || !auditionState->active) return false;
    const AuditionState& a = *auditionState;
    for (std::int32_t i : ActiveSelectedTracks(*this)) {
        const MixTrack* t = GetTrack(i);
        if (t == nullptr) continue;
        // A non-empty preview list decides alone; the single preview id counts only when the list
        // is empty. Both hold trackIds, so each selected index is resolved to its track first.
        if (!a.previewTrackIds.empty()) {
            if (std::find(a.previewTrackIds.begin(), a.previewTrackIds.end(), t->trackId) != a.previewTrackIds.end()) {
                return true;
            }
        } else if (t->trackId == a.previewTrackId) {
            return true;
        }
    }
    return false;
}

bool MixModel::IsTrackSelected(std::int32_t trackIndex) const { return doc.selectedTracks.count(trackIndex) != 0; }

void MixModel::ClearSelection() {
    // The const covers only the references themselves; the selection behind them is still changed.
    const SelectionRefs s = ActiveSelection(*this);
    s.tracks.clear();
    s.items.clear();
    s.primary = -1;
    NotifyChange(MixChangeKind::Selection, -1);
}

void MixModel::DeselectTrack(std::int32_t trackIndex) {
    const SelectionRefs s = ActiveSelection(*this);
    s.tracks.erase(trackIndex);
    for (const TrackItem& item : doc.items) {
        if (item.trackIndex == trackIndex) s.items.erase(item.id);
    }
    // The primary moves only if it was this track: to the lowest index left, or -1 when none is.
    if (s.primary == trackIndex) s.primary = s.tracks.empty() ? -1 : *s.tracks.begin();
    NotifyChange(MixChangeKind::Selection, -1);
}

}  // namespace qrtn
