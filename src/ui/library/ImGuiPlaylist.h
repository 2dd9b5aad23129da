#pragma once
// The mix's playlist column: one table row per track in train order, with selection, search,
// the harmonic filter, key sorting and the track menu. The panel owns no mix data; it reads and
// edits the model and reports what needs the application through callbacks that the shell wires
// (an unset callback disables its action). Interface thread only.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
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

    bool dragActive = false;  // a drag owned by the panel; rows then show no hover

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
