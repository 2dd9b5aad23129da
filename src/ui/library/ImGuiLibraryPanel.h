#pragma once
// The music library panel. Two instances live for the whole run: the full library window
// (settings section "Library") and the audition browser drawn inside the audition panel
// (section "Audition", narrower layout, duplicates of mix tracks hidden on request). Every
// user request leaves through LibraryPanelCallbacks; an unset callback disables its action.
// Interface thread only. Defined in files by concern: state and persistence, frame and status.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/AnalysisJob.h"
#include "core/FileAccessRegistry.h"
#include "library/DbTrack.h"
#include "library/MediaDb.h"
#include "ui/library/ExternalDropGate.h"
#include "ui/library/LibraryRowPreparation.h"
#include "ui/library/TrackSelection.h"

namespace qrtn {

class MixModel;
class MediaDb;
class AnalysisThreadPool;
class MessageBox;

// The four tabs, in the order the tab bar shows them.
enum class LibraryTab : int { Browser = 0, Playlists = 1, Chains = 2, AllTracks = 3 };

struct LibraryPanelCallbacks {
    std::function<void(const std::string& folder)> onScanFolder;
    std::function<void(const std::vector<std::string>& paths)> onAddToMix;
    std::function<void(const std::string& projectPath)> onOpenProjectFromLibrary;
    std::function<void(const std::string& path)> onTrackClicked;
    std::function<void(std::int64_t chainId)> onInsertChainFromLibrary;
    std::function<void(const std::string& text)> onSearchChanged;
    std::function<void(LibraryTab tab)> onLibraryTabChanged;
    std::function<void()> onClosed;
    std::function<void(const std::string& folderKey)> onAddFavouriteFolder;
    std::function<void(const std::string& folderKey)> onRemoveFavouriteFolder;
    std::function<void(const std::string& folder)> onOpenFolder;
    std::function<void()> onAnalyzeAll;
    std::function<std::string()> getMixGenreProfileId;
    std::function<void(const std::string& folder)> onScanAndAnalyzeFolder;
    std::function<void()> onAnalyzeAllPressed;
    std::function<void(const std::string& path)> onReanalyzeTrack;
    std::function<void(const std::string& path)> onShowInExplorer;
    std::function<void(const std::string& path)> onHideTrack;
    std::function<void(const std::vector<std::string>& paths)> onHideTracks;
    std::function<void(const std::string& path)> onDoubleClickAnalyze;
    std::function<void(const std::vector<std::string>& paths)> onAnalyzeTracks;
    std::function<void(const std::vector<std::string>& paths)> onReanalyzeTracks;
    std::function<void(const std::vector<std::string>& paths, AnalysisMode mode)> onReanalyzeTracksWithMode;
    std::function<void()> onCancelAnalysis;
    std::function<bool()> isAnalysisBusy;
    std::function<bool(const std::string& path)> isTrackAnalyzing;
    std::function<void(const std::string& path)> onOpenBeatGrid;
    std::function<bool(const std::vector<std::string>& paths, std::uint64_t token)> onRequestDurations;
    std::function<bool(std::uint64_t token, const std::string& folder, bool includeIndexedFiles)> onRequestFolderView;
    std::function<void()> onCancelScan;
};

struct DragTrackInfo;

// Row helpers the library's tables share.
// A filled badge with white centred text inside the cell; width 0 or less fills the cell less
// 6 pixels. Occupies the cell's width.
void DrawBadge(const std::string& text, ImU32 colour, float width, float rounding);
void DrawKeyBadge(const std::string& text, ImU32 colour);
// What the playlist's preview card shows of a dragged row.
DragTrackInfo MakeDragTrackInfo(const DbTrack& row);
// True when no drop zone is live this frame or the mouse is inside the live ones.
bool IsMouseInDropZone();
// What a small track table's first column shows: the artist, else the title, else the file name.
std::string ListRowDisplayName(const DbTrack& row);
// Marks the rows whose file is gone.
void MarkMissingFiles(std::vector<DbTrack>& rows);
// A genre tab's label: the translated format filled with the name and (bpmMin, bpmMax, count).
std::string FormatGenreTabLabel(std::string_view format, std::string_view name, int bpmMin, int bpmMax, int count);

// Key of a cached filtered and sorted copy of a small list.
struct ListViewKey {
    std::string searchText;
    int sortColumnId = -1;
    bool ascending = true;
    bool operator==(const ListViewKey&) const = default;
};

class ImGuiLibraryPanel {
public:
    using Tab = LibraryTab;

    // The eight persisted lists, in the order of their Scroll_ keys.
    static constexpr std::array<const char*, 8> kScrollLists = {
        "tree", "browser_files", "alltracks", "chains_list", "chain_tracks", "projects", "collections", "pl_tracks"};

    explicit ImGuiLibraryPanel(MixModel* model);
    ~ImGuiLibraryPanel();
    ImGuiLibraryPanel(const ImGuiLibraryPanel&) = delete;
    ImGuiLibraryPanel& operator=(const ImGuiLibraryPanel&) = delete;

    // ---- Wiring (the shell) ----
    void SetMediaDb(MediaDb* db);
    void SetMixTrackPaths(const std::vector<std::string>& paths);
    void SetFavouriteFolders(std::vector<std::string> folders) { favouriteFolders = std::move(folders); }
    void InvalidateViews();
    void InvalidateTrackLists();

    // ---- Opening, closing and persistence ----
    void Open();
    void Close();
    // Writes the state; nothing before the first Open. Safe on either instance at any time.
    void SaveState();
    void DropPathFromSelection(const std::string& path);
    // The int64 under key in this instance's section; -1 when empty, not a whole decimal
    // number or out of range.
    std::int64_t ReadSelectionId(const char* key) const;
    const char* SectionName() const { return auditionSection ? "Audition" : "Library"; }

    // Layout helpers with persisted sizes, called inside the tab bodies.
    void KeepScroll(const char* listName);
    void ApplyLeftColumnWidth(const char* name, float defaultWidth, float availableWidth);
    float& GetSectionFraction(const char* name, const char* section, float defaultFraction);
    void SaveSectionFraction(const char* name, const char* section, float fraction);
    void SectionSplitter(const char* name, float& dragDelta, bool& released);
    void SetupTrackColumns(const char* tableName, float fitColumnWidth, bool noSort);
    void DeclareTrackColumns(const int* widths, float fitColumnWidth, bool noSort);
    void SaveTrackColumnWidths(const char* tableName);

    // ---- Frame ----
    void Render();
    void RenderEmbedded();
    void RenderContent(bool withCloseButton);
    void SetTab(Tab tab);
    void SelectAll();
    std::vector<std::string> GetSelectedFilePaths() const;
    void ReanalyzeSelection(AnalysisMode mode);
    bool IsBusy() const;

    // ---- All-tracks tab ----
    void DrawAllTracksTab();
    void DrawHideDuplicatesToggle();

    // ---- Chains tab ----
    void DrawChainsTab();
    // The shell's Edit menu: act on the selected chain the next time the tab is drawn.
    void RequestRenameSelectedChain();
    void RequestDeleteSelectedChain();
    void InsertSelectedChain();
    // The chain's tracks from its stored list; empty (with a WARN when it does not parse).
    std::vector<DbTrack> ReadChainTracks(std::int64_t chainId) const;
    // The saved chains, newest first, read again only after a library or chain change.
    const std::vector<ChainInfo>& ChainList();

    // ---- Playlists tab: projects, collections and the tracks of the selected one ----
    void DrawPlaylistsTab();
    // Files chosen for "import tracks" wait here and are read one per frame.
    bool ImportPending() const { return importJob.next < importJob.queue.size(); }
    // Asks for audio files and queues them for the collection (the collection menu's "import").
    void ImportIntoCrate(std::int64_t crateId);

    // ---- Collections from the track menus ----
    // The add-to-collection sub-menu of a row (item ids "<name>##<tag><id>"); a track that is not
    // in the library is added first. True when the row was added to a collection.
    bool DrawAddToCollectionMenu(const char* tag, const DbTrack& row);
    // After a collection edit: raises the library generation and drops the collection lists
    // (and, when a library track was created, the cached track lists).
    void NoteCratesChanged(bool created);

    // ---- Browser tab: folder tree and file pane ----
    void RenderBrowserTab();
    void RenderBrowserToolbar();
    void RenderBrowserFiles();
    void RenderFolderTree();
    void RenderFolderNode(const std::string& folder, const std::string& label, bool isFavourite);
    const std::vector<std::string>& GetSubfolders(const std::string& folder);
    // The indexed files of the folder and all below it; -1 while counts are not loaded.
    int GetFolderFileCount(const std::string& folder);
    // Counts per folder as the worker built them off the interface thread.
    void SetFolderFileCounts(std::map<std::string, std::int32_t> counts);

    // ---- Row lists: requested from the worker, prepared off the interface thread ----
    // Run every frame the Browser or All-tracks list is drawn. True when fresh rows were
    // applied since the last call.
    bool RequestFolderView(const std::string& folder, bool isFolderView, int genreIndex);
    // Every folder-view result reaches both instances; each takes only its own token.
    void OnFolderViewResult(std::uint64_t token, std::shared_ptr<std::vector<FileIndexEntry>> files,
                            std::shared_ptr<std::vector<DbTrack>> tracks);
    // Durations were read and written to the library.
    void OnTrackDurationsRead(const std::vector<std::string>& paths, std::uint64_t token);
    void BuildFolderViewNow(const ViewKey& key);
    // Takes a finished list from the preparation thread.
    void PollPreparedRows();
    // Forgets the current list so the next draw asks again.
    void DropView();

    // ---- Track table ----
    // The rows of the list inside a table whose columns and header the caller drew.
    void DrawTrackTable(const std::string& folder, bool includeIndexedFiles, int genreIndex);
    // The header row, the labels of the tempo, key and loudness columns centred; true when a
    // header was clicked this frame.
    static bool DrawTableHeaderRow();
    // Puts the list in the audition pair's fit order (lower scores first) while a target exists,
    // once per fit revision and list unless forced; a header the user clicked holds until the
    // target changes.
    void ApplyFitOrder(std::vector<DbTrack>& list, bool ignoreFocus, bool force);
    // Sorts the shown rows again off the interface thread; they keep their order until it arrives.
    void RequestResort();
    // The folded keys of the rows, made here only when the rows were set from outside a view.
    const std::vector<TrackSortKeys>& RowKeys();
    // The distinct paths of the rows (what Ctrl+A selects), made here likewise.
    const std::shared_ptr<const TrackPathSet>& RowPaths();
    // The rows the drag of the row at path carries: the selected rows whose files exist when
    // that row is one of at least two of them, else the row itself.
    std::vector<const DbTrack*> CollectDragRows(const std::string& path, const std::vector<DbTrack>& list) const;
    // "QRTN_TRACK" data of CollectDragRows; just the path when it finds no row.
    std::string BuildTrackDragPayload(const std::string& path, const std::vector<DbTrack>& list) const;
    void PublishTrackDrag(const DbTrack& row, const std::vector<DbTrack>& list) const;

    // ---- Deleting files from disk and folders to the trash ----
    // Marks the selected files of the Browser or All-tracks list delete-pending (the open
    // mix's files and files readers still hold after the wait are refused) and opens the
    // confirmation. Blocks up to one 500 ms wait for readers, however many files.
    void BeginDeleteFromDisk();
    // The confirmation; every frame, after the tab content.
    void DrawDiskDeleteDialog();
    // Clears the marks this panel's request set and forgets the request.
    void ReleasePendingDeletes();
    // Moves a folder to the trash unless it is protected or a file below it is in the open mix
    // or still read after the wait; the user is told why not. True when it moved.
    bool TrashFolder(const std::string& folder);
    // True while a delete dialog of this panel waits for the user.
    bool DeleteDecisionOpen() const;

    // ---- Duplicate hiding (audition browser) ----
    bool IsInMix(const std::string& path) const;
    bool IsInMixOrDuplicate(const std::string& path) const;
    std::vector<std::string> CollectAuditionPaths() const;
    bool IsAuditioned(const std::string& path) const;
    bool HideDuplicatesActive() const { return isAuditionBrowser && hideDuplicates; }
    bool IsHiddenDuplicate(const std::string& path) const;
    // The same over a row's prepared hashes.
    bool IsHiddenRow(const DbTrack& row, const TrackSortKeys& keys) const;

    // ---- State (shared by the panel's concerns) ----
    MixModel* model = nullptr;
    MediaDb* mediaDb = nullptr;
    AnalysisThreadPool* analysisPool = nullptr;
    MessageBox* messageBox = nullptr;  // reports a failed move to the trash (set by the shell)
    LibraryPanelCallbacks callbacks;

    bool isOpen = false;
    bool stateLoaded = false;
    bool isAuditionBrowser = false;
    bool hideDuplicates = false;
    bool auditionSection = false;
    Tab currentTab = Tab::Browser;
    Tab previousTab = Tab::Browser;
    bool focusRequest = false;
    bool searchFocusRequest = false;
    bool contentFocused = false;
    char searchText[4][256] = {};

    std::string browserFolder;
    std::string focusedPath;
    TrackSelection selectedPaths;
    std::int64_t selProjectId = -1;
    std::int64_t selCrateId = -1;
    std::int64_t selChainId = -1;
    std::string selProjectPath;
    bool reloadChainTracks = false;

    std::map<std::string, float> scrollPositions;
    std::set<std::string> scrollRestorePending;
    std::set<std::string> expandedFolders;
    bool expandedDirty = false;
    std::vector<std::string> favouriteFolders;
    std::vector<std::string> scanRoots;
    std::string pendingFolderRemoval;

    // A file granted for deletion: it stays marked until the user decides.
    struct PendingDiskDelete {
        std::string path;
        DeletePendingGuard guard;
        bool toTrash = false;  // false: no usable trash, it only leaves the library
    };
    std::vector<PendingDiskDelete> pendingDeletes;  // by path, each once
    int deleteBlockedCount = 0;  // refused: the open mix uses them
    int deleteBusyCount = 0;     // refused: readers held them past the wait
    bool openDeleteDialog = false;
    bool deleteDialogShown = false;

    std::unordered_set<std::uint64_t> mixPathKeys;
    std::unordered_set<std::uint64_t> mixDuplicateKeys;
    std::vector<DbTrack> rows;
    std::uint64_t libraryGenerationSeen = 0;

    float topOffset = 28.0f;
    float bottomReserve = 0.0f;

    std::map<std::string, bool> leftWidthLoaded;
    std::map<std::string, int> leftWidthSaved;
    std::map<std::string, float> leftWidthApplied;
    bool leftWidthMouseWasDown = false;
    float leftWidthDragStart = 0.0f;
    bool leftWidthDragged = false;
    std::map<std::string, float> sectionFractions;
    std::map<std::string, bool> splitterWasActive;
    std::map<std::string, std::array<int, 8>> columnWidths;
    bool columnMouseWasDown = false;

    // Lists of the other tabs, dropped on a tab switch or library change.
    bool projectsLoaded = false;
    bool cratesLoaded = false;
    bool projectViewValid = false;
    bool crateViewValid = false;
    bool crateTracksLoaded = false;
    bool projectTracksLoaded = false;
    bool genreCountsValid = false;
    bool folderCountsLoaded = false;
    std::vector<CrateInfo> crates;

    // Chains tab.
    int selChainIndex = -1;
    std::string selChainName;
    std::vector<DbTrack> chainTracks;  // the selected chain's stored tracks
    int selChainTrackRow = -1;
    std::int64_t renameChainId = -1;
    char chainRenameBuffer[160] = {};
    bool renameChainRequested = false;
    std::int64_t deleteChainId = -1;
    bool deleteChainRequested = false;
    std::vector<ChainInfo> chainList;
    bool chainListValid = false;
    std::uint64_t chainListGeneration = 0;
    std::uint64_t chainListChanges = 0;
    std::int64_t chainDragId = -1;  // the chain whose drag is published, while its frames run
    int chainDragFrame = -10;
    std::uint64_t chainTracksVersion = 0;
    std::uint64_t chainViewVersion = ~0ull;
    std::string chainViewNeedle;
    std::vector<int> chainView;  // indices of chainTracks matching the search

    // Playlists tab.
    std::vector<LibraryProject> projects;
    std::map<std::string, int> projectBpmCache;  // whole tempo per project file; 0 unknown
    std::vector<LibraryProject> projectView;
    ListViewKey projectViewKey;
    std::vector<DbTrack> projectTracks;
    std::vector<CrateInfo> crateView;
    ListViewKey crateViewKey;
    std::int64_t renameCrateId = -1;
    char crateRenameBuffer[160] = {};
    std::int64_t deleteCrateId = -1;
    std::string deleteCrateName;
    std::vector<DbTrack> crateTracks;
    std::vector<int> playlistVisible;  // indices of the shown list that are not hidden
    std::uint64_t playlistListVersion = 0;  // raised whenever the shown list is loaded or reordered
    std::int64_t shownProjectId = -1;
    std::int64_t shownCrateId = -1;
    struct ImportJob {
        std::int64_t crateId = -1;
        std::vector<std::string> queue;  // still to read, in order
        std::size_t next = 0;
        std::vector<std::string> added;
        std::vector<std::string> skipped;
    };
    ImportJob importJob;

    // All-tracks tab: the genre strip and the counts the database gave for genreCountsSearch.
    int genreTab = 0;
    std::vector<std::int32_t> genreCounts;
    std::int64_t totalTrackCount = 0;
    std::string genreCountsSearch;

    std::map<std::string, std::int32_t> folderFileCounts;
    std::map<std::string, int> recursiveCountCache;  // by the folder as the tree names it
    std::map<std::string, std::vector<std::string>> subfolderCache;
    std::uint64_t subfolderCacheGeneration = 0;
    bool wasIndexing = false;

    int sortColumnId = -1;
    int sortDirection = 1;
    bool headerClicked = false;
    std::vector<int> visibleRows;
    // Raised whenever rows are replaced or reordered; the per-list derived state follows it.
    std::uint64_t rowsVersion = 0;
    std::shared_ptr<const std::vector<TrackSortKeys>> rowKeys;
    std::shared_ptr<const TrackPathSet> rowPaths;  // reset with rowKeys
    bool preparingResort = false;

    // The audition pair's fit, set by the shell on the audition browser only.
    std::function<void(const DbTrack& row, ImVec2 pos, ImVec2 size, bool compact)> drawFitCell;
    std::function<bool()> hasFitTarget;
    std::function<int(const DbTrack& row, bool ignoreFocus)> fitSortScore;
    std::function<int()> fitRevision;
    float fitColumnWidth = 0.0f;
    bool fitSortSuspended = false;
    int fitRevisionSeen = 0;
    std::map<const void*, int> fitOrderedLists;

    // Folder view requests.
    bool viewValid = false;
    bool requestInFlight = false;
    std::uint64_t requestToken = 0;
    ViewKey appliedKey;
    ViewKey requestedKey;
    double viewBuiltAt = -1e9;
    bool viewJustApplied = false;
    double requestSentAt = 0.0;
    std::uint64_t preparingToken = 0;  // the result being prepared off the interface thread
    bool durationsPending = false;
    double durationsPendingSince = 0.0;
    bool durationsInFlight = false;
    std::uint64_t durationsToken = 0;
    std::unordered_set<std::string> durationsRead;
    std::shared_ptr<const std::unordered_set<std::string>> durationsReadSnapshot;
    bool fitSortPending = false;

private:
    struct ListRowClick {
        bool clicked = false;
        bool doubleClick = false;
        bool hovered = false;
    };
    // A row of the smaller track tables: the selectable keyed by path with its label and
    // tooltip; the caller's drag source and menu follow, then EndListRow draws the cells.
    ListRowClick BeginListRow(const std::string& display, const DbTrack& row, bool selected, bool chainRow);
    void EndListRow(const DbTrack& row, bool chainRow);
    // The highlight of a track row: sets the row's background and pushes the three header
    // colours (the caller pops them); returns the label's prefix.
    static const char* PushRowHighlight(bool selected, bool auditioned, bool inMix);
    void ClearChainSelection();
    void DrawChainTracks();
    void DrawChainTrackRow(int index);
    void DrawProjectsSection(float height);
    void DrawCollectionsSection(float height);
    void DrawPlaylistTracks();
    void DrawPlaylistTrackRow(std::vector<DbTrack>& list, int index, bool projectMode);
    void LoadProjectTracks();
    // The project's list in fit order; notes a reorder for the visible rows.
    void PlaylistFitOrder();
    void RebuildPlaylistVisible(const std::vector<DbTrack>& list);
    void ImportStep();
    void GenerationCheck();
    void CloseNow();
    void HandleKeys();
    void ApplyPrepared(RowPrepOutput out);
    void DurationRetry();
    void DrawTrackRow(int index);
    void DrawTrackRowMenu(const DbTrack& row);
    void RebuildVisibleRows();
    void RowsChanged();
    void RenderFolderRemovalDialog();
    void ConfirmDiskDelete();
    void SyncDropGate();
    void RenderStatusBar();
    bool RowMissing(const std::string& path) const;
    // Before the rows change: a resort still reading them is cancelled; the caller then hands
    // the old rows to the preparer (Discard), never changes them in place.
    void ReclaimRows();
    // Every unhidden row selected; the first of them, or "" when there is none.
    std::string SelectAllRows();

    DeleteDecisionHold deleteDecisionHold_;
    bool rowsLent_ = false;  // a resort on the preparation thread reads the rows
    // What visibleRows were built from.
    struct VisibleStamp {
        std::uint64_t rows = ~0ull;
        std::uint64_t mix = 0;
        bool hide = false;
        std::vector<std::string> previews;
        bool operator==(const VisibleStamp&) const = default;
    };
    VisibleStamp visibleStamp;
    // What the audition browser's selection was last pruned against.
    struct PruneStamp {
        std::uint64_t mix = ~0ull;
        std::vector<std::string> previews;
        std::size_t selected = 0;
        std::string focused;
        bool operator==(const PruneStamp&) const = default;
    };
    PruneStamp pruneStamp;
    // What playlistVisible was built from.
    struct PlaylistStamp {
        const void* list = nullptr;
        std::uint64_t version = ~0ull;
        std::uint64_t mix = 0;
        bool hide = false;
        std::vector<std::string> previews;
        bool operator==(const PlaylistStamp&) const = default;
    };
    PlaylistStamp playlistStamp;
    const void* playlistKeysList = nullptr;
    std::uint64_t playlistKeysVersion = ~0ull;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> playlistKeys;  // path and duplicate hashes
    std::uint64_t mixSetsVersion = 0;
};

}  // namespace qrtn
