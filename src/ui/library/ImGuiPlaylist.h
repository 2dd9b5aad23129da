#pragma once
// The mix's playlist column: one table row per track in train order, with selection, search,
// the harmonic filter, key sorting and the track menu. The panel owns no mix data; it reads and
// edits the model and reports what needs the application through callbacks that the shell wires
// (an unset callback disables its action). Interface thread only.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qrtn {

class AudioEngine;
class MessageBox;
class MixModel;

// One drawn row in screen pixels: the full width, and the height with the cell padding.
struct PlaylistRowRect {
    int trackIndex = -1;
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
};

class ImGuiPlaylist {
public:
    enum class ClickModifier : int { None = 0, Ctrl = 1, Shift = 2 };

    // Both pointers may be null (an empty table); neither is owned.
    ImGuiPlaylist(MixModel* model, AudioEngine* engine);

    // Set by the shell every frame before Render.
    float playheadTime = 0.0f;
    bool suppressOverlays = false;
    // Where a failed cache write is reported; none: the log only.
    MessageBox* messageBox = nullptr;

    std::function<void(int trackIndex)> onTrackDoubleClicked;
    std::function<void(int trackIndex)> onTrackOpenBeatGrid;
    std::function<void(int code)> onTrackReanalyze;
    std::function<void(int trackIndex)> onTrackReplace;
    std::function<void(int trackIndex)> onTrackShowInFolder;
    std::function<void()> onDeleteSelected;
    std::function<bool(int trackIndex, ClickModifier modifier)> onRowClick;
    std::function<void(int trackIndex)> onCtrlShiftClick;
    std::function<void(const std::string& path, int index)> onAuditionDropFile;
    std::function<void(std::int64_t chainId, int index)> onAuditionDropChain;
    std::function<void(const std::vector<std::string>& paths, int index)> onAuditionDropFiles;
    std::function<void(const std::string& path, int index)> onDropFile;
    std::function<void(std::int64_t chainId, int index)> onDropChain;
    std::function<void(const std::vector<std::string>& paths, int index)> onDropFiles;
    std::function<void()> onLibraryDropDone;
    std::function<bool(int index, const char* payloadType)> canDropAt;

    // Draws the panel into the current window.
    void Render();
    // The track's row is scrolled to the list's middle in the next Render; a request for a
    // track that is not listed is dropped after two frames.
    void ScrollToTrack(int trackIndex);
    // The track of the row under the mouse among the last Render's rows, else -1.
    int GetTrackAtMouse() const;
    // Where tracks dropped from the desktop at this screen point would be inserted, from the last
    // Render's rows; -1 when the point is beside them or there are none.
    int GetInsertIndexAtPoint(ImVec2 point) const;

    // The padlock of the endpoint locks, the drag card and the chain headers.
    static void DrawLockIcon(ImVec2 pos, bool locked, ImDrawList* list, float alpha);

    // Rows drawn by the last Render (tests and hit tests).
    const std::vector<PlaylistRowRect>& RowRects() const { return rowRects; }

private:
    // One entry of this frame's list: a track row, in list order.
    struct ListEntry {
        int position = 0;  // j: position among the listed rows
        int track = -1;
        float top = 0.0f;  // content y of the entry's top
        float height = 0.0f;
    };

    struct ChainHeaderInfo {
        float y = 0.0f;  // screen top of the header band
        std::string label;  // with the track count
        int firstTrackId = -1;
        int firstIndex = -1;
    };

    // A drag's view of the mix at its start or at its own last change; any difference makes the
    // drag inert.
    struct DragSnapshot {
        int trackCount = 0;
        int listedCount = 0;
        int firstTrackId = -1;
        std::string search;
        bool harmonicFilter = false;
        std::uint64_t revision = 0;
        bool operator==(const DragSnapshot&) const = default;
    };
    // Library files dropped during an audition, landed once their track appears.
    struct PendingLanding {
        std::string path;
        std::unordered_set<int> existingIds;
        ImVec2 fromMin{0.0f, 0.0f};
        ImVec2 fromMax{0.0f, 0.0f};
        ImU32 outlineColour = 0;
        float timeout = 60.0f;
        float elapsed = 0.0f;
    };
    // A drop slot's group: the slot alone, or the visible rows of one locked run.
    struct SlotGroup {
        int first = 0;
        int last = 0;
        float top = 0.0f;
        float bottom = 0.0f;
        float entryHeight = 0.0f;
        float exitHeight = 0.0f;
    };

    bool DragActive() const { return dragState == 2; }
    bool FilterActive() const { return !searchText.empty() || harmonicFilterOn; }
    int ListedCount() const;
    int ListedTrack(int position) const;

    void DrawRows();
    void DrawSpacerRow(float height);
    void DrawRow(int position, int track, float availableWidth);
    void DrawRowNumberAndLock(int track, float rowX, float rowTop);
    void DrawRowTitle(int track);
    void DrawRowTempo(int track, float rowTop);
    void DrawRowKey(int track, float rowTop);
    void DrawPlayheadBar(int track, ImVec2 rowMin, ImVec2 rowMax);
    void DrawRunFramesAndFlashes();
    void ConfirmTempo(int track);
    void HandleRowClick(int track, int trackId);
    void HandleRowRightClick(int track);
    void HandleKeyboard();
    void MoveSelection(bool down);
    void DrawPopups();
    int RunLengthAt(int first) const;  // 0 unless a locked run of two or more begins there
    std::string ChainLabel(int first) const;  // without the count
    void DrawChainHeaderRow(int first, int length);
    void DrawChainHeaders();
    void StartRename(int first);
    void CommitRename();
    void DrawChainMenu();
    void DrawUnlockConfirm();
    void UpdateFilter();
    void RebuildFilter();
    bool MatchesSearch(int track);
    void DrawSearchRow();
    void HandleSortSpecs();
    void DrawSortConfirm();
    bool EngineBlocksSort() const;
    bool PanelFocused() const;
    static std::string FitWithEllipsis(const std::string& text, float width);

    // Drag and drop.
    DragSnapshot TakeSnapshot() const;
    void RetakeSnapshotCounts();
    void UpdateDrag();
    void BeginInternalDrag(int sourceIndex);
    void UpdateDropSlot();
    std::vector<SlotGroup> SlotGroups(const std::vector<const PlaylistRowRect*>& slots) const;
    int AdjustOutOfRun(int index) const;
    bool WholeChainDrag() const;
    int DropTargetIndex(bool skipDragged) const;
    void HandleMoveDrop();
    void HandleLibraryDrop();
    void HighlightNewTracks(const std::unordered_set<int>& before);
    void RowDragSource(int track);
    void ChainDragSource();
    void ResetDrag();

    // Drag visuals.
    static float FrameTime();  // clamped, so a stall does not jump the animations
    void ChooseTint();
    void UpdateDragAnimations(float dt);
    void UpdateLandingTimers(float dt);
    void ResolvePendingLandings(float dt);
    void QueuePendingLanding(const std::string& path);
    void StartLanding(ImVec2 fromMin, ImVec2 fromMax, std::vector<int> trackIds, ImU32 outline);
    void StartHighlight(std::vector<int> trackIds);
    float GapHeightAt(int ordinal) const;
    void DrawGapRow(float height);
    void DrawDragPreview();
    void DrawCardLibraryItems(ImDrawList* list, ImVec2 cardMin, ImVec2 cardMax, float top, int shown, float v);
    void DrawCardMoveItems(ImDrawList* list, ImVec2 cardMin, ImVec2 cardMax, float top, int shown, float v);
    void DrawLanding();
    void DrawHighlight();

    MixModel* model = nullptr;
    AudioEngine* engine = nullptr;

    std::vector<PlaylistRowRect> rowRects;
    std::vector<PlaylistRowRect> prevRowRects;

    char searchBuffer[256] = {};
    std::string searchText;
    std::vector<int> filteredIndices;
    std::uint64_t filterRevision = 0;
    bool harmonicFilterOn = false;
    int filterSelectedIndex = -1;

    int anchorIndex = -1;
    std::vector<int> preClickSelection;
    int preClickPrimary = -1;
    int preClickTrackId = -1;
    double preClickTime = -1.0;

    int scrollToIndex = -1;
    bool scrollRequestSeen = false;

    // Drag and drop: 0 idle, 2 a payload is over or owned by the panel, 3 settling after it.
    std::uint8_t dragState = 0;
    std::uint8_t payloadKind = 0;  // 1 a playlist row, 2 library tracks, 3 a library chain
    int dragSourceIndex = -1;
    int dragCount = 0;
    std::vector<int> dragIndices;
    std::vector<int> dragTrackIds;  // after a library drop: the tracks it added
    std::unordered_set<int> dragIndexSet;
    int dropSlot = -1;  // visible rows above the gap
    bool dropAllowed = false;
    bool dragInvalidated = false;
    bool dropDone = false;
    DragSnapshot snapshot;
    float lastMouseY = 0.0f;
    int dragPayloadIndex = -1;

    // Drag visuals.
    float ghostVisibility = 0.0f;
    ImVec2 ghostMin{0.0f, 0.0f};
    ImVec2 ghostMax{0.0f, 0.0f};
    std::map<int, float> gapHeights;  // by visible ordinal
    bool flyActive = false;
    float flyProgress = 0.0f;
    float flyDuration = 0.14f;
    ImVec2 flyFromMin{0.0f, 0.0f};
    ImVec2 flyFromMax{0.0f, 0.0f};
    std::vector<int> flyTrackIds;
    ImU32 flyOutlineColour = IM_COL32(120, 160, 220, 230);
    bool highlightActive = false;
    float highlightElapsed = 0.0f;
    float highlightDuration = 0.35f;
    std::vector<int> highlightTrackIds;
    bool highlightSkipFrame = false;
    std::vector<PendingLanding> pendingLandings;
    bool auditionWasActive = false;
    ImU32 gapColour = IM_COL32(120, 160, 220, 36);
    ImU32 cardOutlineColour = IM_COL32(120, 160, 220, 220);
    ImU32 moreLineColour = IM_COL32(120, 160, 220, 120);
    ImU32 landingColour = IM_COL32(120, 160, 220, 230);

    std::vector<std::pair<float, float>> lockedRunSpans;
    float lockedRunTop = -1.0f;
    std::vector<std::pair<float, float>> auditionFlashSpans;
    ImVec2 tableMin{0.0f, 0.0f};
    ImVec2 tableMax{0.0f, 0.0f};
    bool tableRectValid = false;
    float tableClipX0 = 0.0f;  // the table's horizontal extent this frame
    float tableClipX1 = 0.0f;

    int contextTrackIndex = -1;
    bool openContextMenu = false;

    std::vector<ChainHeaderInfo> chainHeaders;
    int chainMenuIndex = -1;
    bool openChainMenu = false;
    int chainDragIndex = -1;
    int renameTrackId = -1;
    char renameBuffer[256] = {};
    bool renameFocus = false;
    int unlockTrackId = -1;
    bool openUnlockConfirm = false;

    bool sortRequested = false;
    bool sortDescending = false;
    bool openSortConfirm = false;
    bool sortSpecsPrimed = false;

    // Folded search texts per track id, refolded only when a text changed, so that a rebuild
    // on every revision folds nothing that stayed the same.
    struct FoldedTexts {
        std::string source[5];
        std::u16string folded[5];
    };
    std::unordered_map<int, FoldedTexts> foldedTexts;
    std::u16string foldedSearch;
};

}  // namespace qrtn
