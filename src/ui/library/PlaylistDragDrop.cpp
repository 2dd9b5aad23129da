// The playlist as a drop surface: the drag state machine, the drop slot with its hysteresis and
// refusals, the move drop, the library drop and the insertion index of desktop file drops.
#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "model/MixModel.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/Keys.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/library/LibraryDrag.h"

namespace qrtn {
namespace {

// Follows a drag over the playlist from ImGui's payload to the finished drop. UpdateDrag runs the
// state machine (0 idle, 2 dragging, 3 settling), starts the bookkeeping for a new drag and has
// UpdateDropSlot choose a slot and decide whether it may receive the drop. HandleMoveDrop and
// HandleLibraryDrop turn the slot into a mix index and carry the drop out, setting dropDone when
// tracks were placed. Once the payload is gone, UpdateDrag reads dropDone to start the landing.
// Drags work with row indices, so a snapshot of the mix and the filters cancels them when either
// changes underneath.
constexpr float kRowHeight = 24.0f;
// Must equal the header height that the chain rows reserve, or the slot edges and the card drift
// away from what is on screen.
constexpr float kHeaderHeight = 22.0f;
// Share of a row or chain the card must cover before the slot moves past it; for a 24 pixel row
// that is 4.8 pixels.
constexpr float kHysteresis = 0.2f;
constexpr int kCursorHand = 6;
constexpr int kCursorNotAllowed = 9;
constexpr int kDragCursorPriority = 30;

// 1 a playlist row, 2 library tracks, 3 a library chain, else 0.
int PayloadKind(const ImGuiPayload* payload) {
    // ImGui marks a payload whose data has not been set with a frame count of -1.
    if (payload == nullptr || payload->DataFrameCount == -1) return 0;
    if (payload->IsDataType(kPayloadPlaylistTrack)) return 1;
    if (payload->IsDataType(kPayloadTracks)) return 2;
    if (payload->IsDataType(kPayloadChain)) return 3;
    return 0;
}

bool Inside(ImVec2 p, ImVec2 min, ImVec2 max) { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }

}  // namespace

// A fingerprint of what the stored row indices depend on. UpdateDrag and HandleMoveDrop compare a
// fresh one with the one taken at the start, and a difference makes the drag inert.
ImGuiPlaylist::DragSnapshot ImGuiPlaylist::TakeSnapshot() const {
    DragSnapshot s;
    if (model == nullptr) return s;
    s.trackCount = static_cast<int>(model->GetTrackCount());
    s.listedCount = ListedCount();
    s.firstTrackId = model->doc.tracks.empty() ? -1 : model->doc.tracks.front().trackId;
    s.search = searchText;
    s.harmonicFilter = harmonicFilterOn;
    s.revision = model->revision;
    return s;
}

// The drag's own change of the mix does not make it inert.
void ImGuiPlaylist::RetakeSnapshotCounts() {
    // The search text and harmonic filter are deliberately left out of this refresh: a change to
    // either still cancels the drag.
    const DragSnapshot now = TakeSnapshot();
    snapshot.trackCount = now.trackCount;
    snapshot.listedCount = now.listedCount;
    snapshot.firstTrackId = now.firstTrackId;
    snapshot.revision = now.revision;
}

// Collects the rows that travel together: the whole selection if the pressed row belongs to it,
// otherwise that row alone, each widened to its full locked run. With run 3-5 locked and 1 and 4
// selected, dragging row 4 takes 1, 3, 4 and 5; if row 4 is not selected it takes 3, 4 and 5.
void ImGuiPlaylist::BeginInternalDrag(int sourceIndex) {
    dragIndices.clear();
    dragTrackIds.clear();
    dragIndexSet.clear();
    if (model != nullptr && model->IsTrackIndex(sourceIndex)) {
        std::vector<int> seeds;
        if (model->IsTrackSelected(sourceIndex))
            seeds.assign(model->doc.selectedTracks.begin(), model->doc.selectedTracks.end());
        else
            seeds.push_back(sourceIndex);
        for (const int seed : seeds) {
            if (!model->IsTrackIndex(seed)) continue;
            const auto [first, last] = model->GetLinkedRunRange(seed);
            if (first >= 0 && last >= first)
                for (int i = first; i <= last; ++i) dragIndexSet.insert(i);
            else
                dragIndexSet.insert(seed);
        }
        dragIndices.assign(dragIndexSet.begin(), dragIndexSet.end());
        // Ascending order puts the lowest index in front, where WholeChainDrag looks for the start
        // of a run.
        std::sort(dragIndices.begin(), dragIndices.end());
        for (const int i : dragIndices) dragTrackIds.push_back(model->doc.tracks[static_cast<std::size_t>(i)].trackId);
    }
    snapshot = TakeSnapshot();
    dragInvalidated = false;
    dropDone = false;
}

bool ImGuiPlaylist::WholeChainDrag() const {
    if (FilterActive() || model == nullptr) return false;
    if (payloadKind == 3) return true;
    if (payloadKind != 1 || dragIndices.empty()) return false;
    // Runs were added whole, so equal counts mean that exactly one run is dragged. For 3, 4, 5
    // both sides are 3; for 1, 3, 4, 5 the run length at 1 is 0 and the test fails.
    return RunLengthAt(dragIndices.front()) == static_cast<int>(dragIndices.size());
}

// Moves an insertion point that would split a run to just behind it. For run 3-5, indices 4 and 5
// become 6, while 3 stays, since inserting there lands in front of the run.
int ImGuiPlaylist::AdjustOutOfRun(int index) const {
    const auto [first, last] = model->GetLinkedRunRange(index);
    if (first >= 0 && first < index && index <= last)
        return std::min(last + 1, static_cast<int>(model->GetTrackCount()));
    return index;
}

void ImGuiPlaylist::UpdateDrag() {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    const int kind = PayloadKind(payload);
    // Escape or a changed snapshot invalidates the drag. The mark lasts until ResetDrag, which
    // waits for the payload to disappear, so a button still held cannot revive the same drag.
    if (dragState == 2 && !dragInvalidated &&
        ((kind != 0 && keys::IsKeyPressed(GLFW_KEY_ESCAPE)) || TakeSnapshot() != snapshot))
        dragInvalidated = true;
    const bool present = kind != 0 && !dragInvalidated;

    if (present && dragState != 2) {
        payloadKind = static_cast<std::uint8_t>(kind);
        if (kind == 1) {
            int source = -1;
            if (payload->DataSize == static_cast<int>(sizeof(int))) std::memcpy(&source, payload->Data, sizeof(int));
            if (model != nullptr && model->IsTrackIndex(source)) {
                dragSourceIndex = source;
                BeginInternalDrag(source);
                dragCount = static_cast<int>(dragIndices.size());
            }
        } else {
            dragSourceIndex = -1;
            dragIndices.clear();
            dragTrackIds.clear();
            dragIndexSet.clear();
            const LibraryDragState& library = LibraryDragState::Instance();
            // One is the fallback when the library state has no list to offer, so that the card
            // and the gap still have room for a row.
            dragCount = 1;
            if (kind == 3) {
                DragChainInfo chain;
                if (library.GetChain(chain) && !chain.tracks.empty()) dragCount = static_cast<int>(chain.tracks.size());
            } else {
                std::vector<DragTrackInfo> tracks;
                if (library.GetTracks(tracks)) dragCount = static_cast<int>(tracks.size());
                if (model != nullptr && model->IsAuditionBusy()) dragCount = 1;
            }
            dragInvalidated = false;
            dropDone = false;
            snapshot = TakeSnapshot();
        }
    }

    // Runs before the state changes to 2. On the first frame UpdateDropSlot therefore still sees
    // another state and seeds the slot from the pointer instead of continuing from an old one.
    if (present) UpdateDropSlot();

    switch (dragState) {
        case 0:
            if (present) dragState = 2;
            break;
        case 2:
            if (!present) {
                dragState = 3;
                // dropDone tells a completed drop from a drag that was merely let go. The ids are
                // passed by value, so the flight and the flash keep their own copies when
                // ResetDrag clears the list.
                if (!dragInvalidated && dropDone) {
                    StartLanding(ghostMin, ghostMax, dragTrackIds, flyOutlineColour);
                    StartHighlight(dragTrackIds);
                }
            }
            break;
        case 3:
            if (present)
                dragState = 2;
            else if (gapHeights.empty() && kind == 0)
                ResetDrag();
            break;
        default:
            ResetDrag();
            break;
    }

    if (DragActive() && !dragInvalidated)
        RequestCursor(dropAllowed ? kCursorHand : kCursorNotAllowed, kDragCursorPriority);
}

// Returns the drag fields to idle and empties the shared library drag state too. dropDone is not
// touched here; BeginInternalDrag and the library branch of UpdateDrag clear it.
void ImGuiPlaylist::ResetDrag() {
    dragState = 0;
    dragSourceIndex = -1;
    dragIndices.clear();
    dragTrackIds.clear();
    dragIndexSet.clear();
    dropSlot = -1;
    dropAllowed = false;
    dragInvalidated = false;
    snapshot = DragSnapshot{};
    payloadKind = 0;
    dragCount = 0;
    LibraryDragState::Instance().Clear();
}

// Gives each slot the bounds of the block it belongs to, so that a locked run is passed as one
// unit. Each slot of a run holds the same copy, which makes lookup by slot direct. Under a filter,
// neighbouring rows need not be neighbours in the mix, so every row stands alone.
std::vector<ImGuiPlaylist::SlotGroup> ImGuiPlaylist::SlotGroups(const std::vector<const PlaylistRowRect*>& slots) const {
    const int n = static_cast<int>(slots.size());
    std::vector<SlotGroup> groups(static_cast<std::size_t>(n));
    const bool runs = !FilterActive() && model != nullptr;
    int s = 0;
    while (s < n) {
        const PlaylistRowRect& row = *slots[static_cast<std::size_t>(s)];
        int last = s;
        float header = 0.0f;
        if (runs && model->HasLockedTransition(row.trackIndex)) {
            const auto [runFirst, runLast] = model->GetLinkedRunRange(row.trackIndex);
            if (runFirst >= 0) {
                while (last + 1 < n && slots[static_cast<std::size_t>(last + 1)]->trackIndex >= runFirst &&
                       slots[static_cast<std::size_t>(last + 1)]->trackIndex <= runLast)
                    ++last;
                // The header sits above the run's first row only.
                if (row.trackIndex == runFirst) header = kHeaderHeight;
            }
        }
        const PlaylistRowRect& end = *slots[static_cast<std::size_t>(last)];
        // For a run drawn as 100-124, 124-148 and 148-172 with a header, the top is 78, the bottom
        // 172, the entry height 46 and the exit height 24.
        const SlotGroup group{s, last, row.y0 - header, end.y1, (row.y1 - row.y0) + header, end.y1 - end.y0};
        for (int k = s; k <= last; ++k) groups[static_cast<std::size_t>(k)] = group;
        s = last + 1;
    }
    return groups;
}

void ImGuiPlaylist::UpdateDropSlot() {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool library = payloadKind == 2 || payloadKind == 3;
    const int trackCount = model != nullptr ? static_cast<int>(model->GetTrackCount()) : 0;
    // An empty mix has no rows to measure, yet it accepts library items at slot 0.
    if (library && prevRowRects.empty() && trackCount == 0) {
        dropSlot = 0;
        dropAllowed = true;
    }
    if (prevRowRects.empty()) return;

    std::vector<const PlaylistRowRect*> slots;
    // Dragged rows are not counted, so slot numbers refer to the rows that stay. DropTargetIndex
    // has to skip the same rows when it converts a slot for a move.
    for (const PlaylistRowRect& row : prevRowRects)
        if (dragIndexSet.count(row.trackIndex) == 0) slots.push_back(&row);
    const int n = static_cast<int>(slots.size());

    const float chainHeader = WholeChainDrag() ? kHeaderHeight : 0.0f;
    const float cardTop = mouse.y - 12.0f;
    // Uses the card's own 12 pixel offset above the pointer. Three rows with the pointer at 200
    // reach from 188 to 264, or to 286 with a chain header.
    const float cardBottom = cardTop + chainHeader + static_cast<float>(std::max(1, dragCount)) * kRowHeight + 4.0f;

    int d = dropSlot;
    // Without a usable slot, takes the first row whose middle lies below the pointer, or the end.
    // Setting lastMouseY as well keeps both movement loops below from running on this frame.
    if (d < 0 || d > n || dragState != 2) {
        d = n;
        for (int s = 0; s < n; ++s) {
            const PlaylistRowRect& row = *slots[static_cast<std::size_t>(s)];
            if ((row.y0 + row.y1) * 0.5f > mouse.y) {
                d = s;
                break;
            }
        }
        lastMouseY = mouse.y;
    }
    const std::vector<SlotGroup> groups = SlotGroups(slots);
    auto group = [&groups](int s) -> const SlotGroup& { return groups[static_cast<std::size_t>(s)]; };
    // Going down, the card's bottom edge leads; going up, its top edge does. A row starting at 300
    // is passed downwards when the bottom reaches 304.8, and one ending at 300 is passed upwards
    // when the top reaches 295.2. The differing edges keep small reversals from making the slot
    // flicker, and each step crosses a whole group.
    if (mouse.y > lastMouseY) {
        while (d < n && (cardBottom - group(d).top) / group(d).entryHeight >= kHysteresis) d = group(d).last + 1;
    } else if (mouse.y < lastMouseY) {
        while (d >= 1 && (group(d - 1).bottom - cardTop) / group(d - 1).exitHeight >= kHysteresis)
            d = group(d - 1).first;
    }
    // A gap inside a chain moves to the chain's nearer end.
    if (d >= 1 && d < n && !FilterActive() && model != nullptr) {
        const SlotGroup& g = group(d - 1);
        // For a group over slots 2 to 5, slot 3 snaps to 2 (1 against 3) and slot 5 snaps to 6 (3
        // against 1). Slot 4 is a tie and goes to the front.
        if (g.last >= d) d = (d - g.first) <= (g.last - d + 1) ? g.first : g.last + 1;
    }
    lastMouseY = mouse.y;

    int target = trackCount;
    if (d < n)
        target = slots[static_cast<std::size_t>(d)]->trackIndex;
    else if (n >= 1)
        target = slots.back()->trackIndex + 1;

    // With every listed row being dragged there is nothing left to drop between, so the drop is
    // refused.
    bool allowed = model != nullptr && n >= 1;
    if (allowed && target >= 0 && target < trackCount) {
        target = AdjustOutOfRun(target);
        allowed = model->CanInsertAt(target);
    }
    // A locked first track refuses anything in front of it, and a locked last track anything
    // behind it.
    if (allowed && target == 0 && model->doc.firstTrackLocked) allowed = false;
    if (allowed && target >= trackCount && model->doc.lastTrackLocked && trackCount > 0) allowed = false;
    if (allowed && library && canDropAt) allowed = canDropAt(target, payloadKind == 3 ? kPayloadChain : kPayloadTracks);
    if (tableRectValid && !Inside(mouse, tableMin, tableMax)) allowed = false;
    dropSlot = d;
    dropAllowed = allowed;
}

// Turns the current slot into a mix index. With rows 0 to 4 listed and row 1 dragged, slot 2 means
// row 3 when dragged rows are skipped and row 2 when they are not. A slot past the end gives the
// index after the last counted row; with no counted row the result is -1.
int ImGuiPlaylist::DropTargetIndex(bool skipDragged) const {
    int counted = 0;
    int lastTrack = -1;
    for (const PlaylistRowRect& row : prevRowRects) {
        if (skipDragged && dragIndexSet.count(row.trackIndex) != 0) continue;
        if (counted == dropSlot) return row.trackIndex;
        ++counted;
        lastTrack = row.trackIndex;
    }
    return lastTrack >= 0 ? lastTrack + 1 : -1;
}

void ImGuiPlaylist::HandleMoveDrop() {
    if (!DragActive() || model == nullptr || dragInvalidated || !tableRectValid) return;
    if (!ImGui::BeginDragDropTargetCustom(ImRect(tableMin, tableMax), ImGui::GetID("##playlist_move_drop"))) return;
    // Without the flag for early acceptance, ImGui returns the payload only when the mouse is
    // released, so the body runs once per drop.
    const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kPayloadPlaylistTrack, ImGuiDragDropFlags_AcceptNoDrawDefaultRect);
    if (payload != nullptr) {
        int m = -1;
        if (payload->DataSize == static_cast<int>(sizeof(int))) std::memcpy(&m, payload->Data, sizeof(int));
        // Compared again at the moment of release, since the mix may have changed after UpdateDrag
        // made its check.
        if (TakeSnapshot() != snapshot) {
            dragInvalidated = true;
        } else {
            int o = DropTargetIndex(true);
            const int count = static_cast<int>(model->GetTrackCount());
            if (o >= 0 && model->IsTrackIndex(m) && m != o) {
                auto [u, t] = model->GetLinkedRunRange(m);
                if (u < 0) u = t = m;
                if (model->IsTrackIndex(o)) {
                    const auto [w, v] = model->GetLinkedRunRange(o);
                    if (w >= 0 && w < v && !(w == u && v == t)) o = AdjustOutOfRun(o);
                }
                // MoveSelectedTracks works on the selection, so an unselected row first becomes
                // the selection together with its run.
                if (!model->IsTrackSelected(m)) {
                    model->ClearSelection();
                    for (int i = u; i <= t; ++i) model->SelectTrack(i, true);
                }
                const bool blocked = (o == 0 && model->doc.firstTrackLocked) || (o >= count && model->doc.lastTrackLocked);
                const std::set<std::int32_t>& selected = model->doc.selectedTracks;
                // The set is ordered, so its ends are the lowest and highest selected rows. With
                // 3, 4 and 5 selected, targets 3 to 6 would leave the block where it is and are
                // ignored; 2 and 7 move it.
                if (!selected.empty() && !blocked && (o < *selected.begin() || o > *selected.rbegin() + 1) &&
                    model->CanInsertAt(o)) {
                    model->MoveSelectedTracks(o);
                    dropDone = true;
                    anchorIndex = model->doc.selectedIndex;
                    preClickTrackId = -1;
                    RetakeSnapshotCounts();
                }
            }
        }
    }
    ImGui::EndDragDropTarget();
}

// Finds what a drop callback added by comparing track ids from before and after it. If nothing is
// new, dropDone stays as it was, which lets QueuePendingLanding wait for a later insertion.
void ImGuiPlaylist::HighlightNewTracks(const std::unordered_set<int>& before) {
    std::vector<int> added;
    for (const MixTrack& track : model->doc.tracks)
        if (before.count(track.trackId) == 0) added.push_back(track.trackId);
    if (added.empty()) return;
    dragTrackIds = added;
    dropDone = true;
    flyOutlineColour = landingColour;
    StartHighlight(std::move(added));
    RetakeSnapshotCounts();
}

void ImGuiPlaylist::HandleLibraryDrop() {
    if (!DragActive() || model == nullptr || dragInvalidated || !dropAllowed || (payloadKind != 2 && payloadKind != 3) ||
        !tableRectValid)
        return;
    if (!ImGui::BeginDragDropTargetCustom(ImRect(tableMin, tableMax), ImGui::GetID("##playlist_library_drop"))) return;
    int o = -1;
    if (prevRowRects.empty()) {
        // A table without rows counts as a target only if the mix itself is empty; when a filter
        // hides everything, the index stays -1 and the drop is refused.
        if (model->GetTrackCount() == 0) o = 0;
    } else {
        o = DropTargetIndex(false);
        if (o >= 0 && o < static_cast<int>(model->GetTrackCount())) o = AdjustOutOfRun(o);
    }
    const char* type = payloadKind == 3 ? kPayloadChain : kPayloadTracks;
    if (o >= 0 && (!canDropAt || canDropAt(o, type))) {
        const bool audition = model->IsAuditionModeOn() || (model->IsAuditionActive() && model->GetAuditionLeftTrackId() >= 0);
        auto idsNow = [this] {
            std::unordered_set<int> ids;
            for (const MixTrack& track : model->doc.tracks) ids.insert(track.trackId);
            return ids;
        };
        if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kPayloadTracks, ImGuiDragDropFlags_AcceptNoDrawDefaultRect)) {
            const std::vector<std::string> paths = ReadTrackPayload(payload->Data, static_cast<std::size_t>(payload->DataSize));
            if (!paths.empty()) {
                const std::unordered_set<int> before = idsNow();
                const auto& many = audition ? onAuditionDropFiles : onDropFiles;
                const auto& one = audition ? onAuditionDropFile : onDropFile;
                // Several files go to the batch callback if one is set. Otherwise they are passed
                // singly with a rising index, so two files dropped at 4 are requested at 4 and 5
                // and keep their order.
                if (paths.size() >= 2 && many) {
                    many(paths, o);
                } else if (one) {
                    int index = o;
                    for (const std::string& path : paths) {
                        one(path, index);
                        if (index >= 0) ++index;
                    }
                }
                // A callback may have replaced or emptied the mix; the model pointer stays.
                HighlightNewTracks(before);
                // Must follow HighlightNewTracks: it does nothing once dropDone shows that the
                // tracks have already arrived.
                QueuePendingLanding(paths.front());
                if (dropDone && onLibraryDropDone) onLibraryDropDone();
            }
        }
        if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kPayloadChain, ImGuiDragDropFlags_AcceptNoDrawDefaultRect)) {
            if (payload->DataSize == static_cast<int>(sizeof(std::int64_t))) {
                std::int64_t chainId = -1;
                std::memcpy(&chainId, payload->Data, sizeof(chainId));
                const std::unordered_set<int> before = idsNow();
                const auto& drop = audition ? onAuditionDropChain : onDropChain;
                if (drop) drop(chainId, o);
                HighlightNewTracks(before);
            }
        }
    }
    ImGui::EndDragDropTarget();
}

void ImGuiPlaylist::RowDragSource(int track) {
    // Asked only once the pressed row is dragged: the source's bookkeeping on a plain press
    // would change how the row's overlapping widgets see the click.
    if (model->IsAuditionBusy() || !ImGui::IsItemActive() || !ImGui::IsMouseDragging(ImGuiMouseButton_Left)) return;
    if (!ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip | ImGuiDragDropFlags_SourceAllowNullID)) return;
    // The index is kept in a member and handed over by address; ImGui copies the bytes when the
    // payload is set.
    dragPayloadIndex = track;
    ImGui::SetDragDropPayload(kPayloadPlaylistTrack, &dragPayloadIndex, sizeof(dragPayloadIndex));
    ImGui::EndDragDropSource();
}

void ImGuiPlaylist::ChainDragSource() {
    if (chainDragIndex < 0) return;
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        chainDragIndex = -1;
        return;
    }
    if (model == nullptr || model->IsAuditionModeOn() || (model->IsAuditionActive() && model->GetAuditionLeftTrackId() >= 0))
        return;
    // Six pixels of movement separate a drag from the click that selects the chain.
    if (!ImGui::IsMouseDragging(ImGuiMouseButton_Left, 6.0f)) return;
    // The header row holds no item that could be active, so the source is declared external
    // instead of being tied to the last item.
    if (!ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip | ImGuiDragDropFlags_SourceExtern)) return;
    // Uses the same payload type as a single row. The header click has selected the run, and
    // BeginInternalDrag widens the index to the full chain.
    dragPayloadIndex = chainDragIndex;
    ImGui::SetDragDropPayload(kPayloadPlaylistTrack, &dragPayloadIndex, sizeof(dragPayloadIndex));
    ImGui::EndDragDropSource();
}

// Gives the mix index for a drop at a screen point, or -1 if there are no rows or the point lies
// to the side of them. Above the first row gives that row's index; below the last gives the track
// count. For row 7 drawn from 100 to 124, a point at 110 gives 7 and one at 115 gives 8.
int ImGuiPlaylist::GetInsertIndexAtPoint(ImVec2 point) const {
    if (model == nullptr || rowRects.empty()) return -1;
    const bool beside = std::none_of(rowRects.begin(), rowRects.end(),
                                     [point](const PlaylistRowRect& r) { return point.x >= r.x0 && point.x < r.x1; });
    if (beside) return -1;
    const int count = static_cast<int>(model->GetTrackCount());
    if (point.y < rowRects.front().y0) return rowRects.front().trackIndex;
    if (point.y >= rowRects.back().y1) return count;
    for (const PlaylistRowRect& row : rowRects) {
        if (point.y < row.y0 || point.y >= row.y1) continue;
        if (point.y < (row.y0 + row.y1) * 0.5f) return row.trackIndex;
        // Under a filter the lower half points to the next listed row. With 2, 7 and 9 listed, the
        // lower half of 7 gives 9, while the lower half of 9 has no successor and gives 10.
        if (!filteredIndices.empty()) {
            const auto at = std::find(filteredIndices.begin(), filteredIndices.end(), row.trackIndex);
            if (at != filteredIndices.end() && at + 1 != filteredIndices.end()) return *(at + 1);
        }
        return row.trackIndex + 1;
    }
    return count;
}

}  // namespace qrtn
