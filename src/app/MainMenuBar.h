#pragma once
// The strip at the top of the main window: the menus File, Edit, View, Options, Help and Shop,
// the Mix and Library pills, the DD/Classic logic toggle and the right-aligned status line
// (saved confirmation, bug-report link, genre and device chips). It owns no application logic:
// every entry runs one function of its callback record, and an empty one makes its entry do
// nothing. The menus are computed as data (BuildMenu) and drawn from it. Interface thread.
#include <imgui.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrtn {

class AudioEngine;
class MixModel;

class MainMenuBar {
public:
    // All empty after construction; the entry function fills them once at start-up.
    struct Callbacks {
        std::function<void()> onNew;
        std::function<void()> onOpen;
        std::function<void(const std::string& path)> onOpenRecent;
        std::function<void()> onSave;
        std::function<void()> onSaveAs;
        std::function<void()> onImportFiles;
        std::function<void()> onImportRekordboxXml;
        std::function<void()> onImportRekordboxTxt;
        std::function<void()> onImportTraktorNml;
        std::function<void()> onImportM3u;
        std::function<void()> onImportSerato;
        std::function<void()> onExportRekordboxXml;
        std::function<void()> onExportTraktorNml;
        std::function<void()> onClearRecent;
        std::function<void()> onExport;
        std::function<void()> onExit;
        std::function<void()> onUndo;
        std::function<void()> onRedo;
        std::function<void()> onSplitAtCursor;
        std::function<void()> onSplitAtPlayhead;
        std::function<void()> onGroup;
        std::function<void()> onUngroup;
        std::function<void()> onCopy;
        std::function<void()> onPaste;
        std::function<void()> onPasteAtMouse;
        std::function<void()> onDuplicate;
        std::function<bool()> hasAutomationSelection;
        std::function<void()> onDelete;
        std::function<void()> onClearAll;
        std::function<void()> onReanalyzeFull;
        std::function<void()> onReanalyzeBpm;
        std::function<void()> onReanalyzeKey;
        std::function<void()> onReanalyzeSections;
        std::function<void()> onBatchConvertMp3;
        std::function<void()> onAnalyzeSelected;
        std::function<void()> onRemoveFromLibrary;
        std::function<void()> onDeleteFromDisk;
        std::function<void()> onAddChainToMix;
        std::function<void()> onRenameChain;
        std::function<void()> onDeleteChain;
        std::function<void()> onSelectAll;
        std::function<void()> onZoomFit;
        std::function<void()> onToggleLibrary;
        std::function<void()> onToggleAudition;
        std::function<void()> onToggleAuditionPair;
        std::function<void()> onGoToMix;
        std::function<void()> onOpenPresets;
        std::function<void()> onOpenLogsFolder;
        std::function<void()> onOpenSettings;
        std::function<void()> onOpenAudioSettings;
        std::function<void()> onOpenAnalysisSettings;
        std::function<void()> onShopHeadphones;
        std::function<void()> onShopMerch;
        std::function<void()> onHelp;
        std::function<void()> onCheckUpdates;
        std::function<void()> onWhatsNew;
        std::function<void()> onSetupWizard;
        std::function<void()> onAbout;
        std::function<void()> onReportBug;
        std::function<void()> onScanNewFolder;
    };
    // The callback an item runs.
    using Slot = std::function<void()> Callbacks::*;

    enum class EntryKind { Item, Separator, Submenu };
    struct Entry {
        EntryKind kind = EntryKind::Item;
        std::string label;          // a language key, or for a recent entry its own text
        bool translated = true;
        std::string shortcut;  // the default chord's text, never translated nor re-bound; "" for none
        bool enabled = true;
        Slot slot = nullptr;
        std::optional<std::string> recentPath;  // a recent entry: onOpenRecent's argument
        std::vector<Entry> children;            // a submenu's entries
    };

    enum class Menu { File, Edit, View, Options, Help, Shop };
    static constexpr Menu kMenus[] = {Menu::File, Menu::Edit, Menu::View, Menu::Options, Menu::Help, Menu::Shop};
    static const char* MenuKey(Menu menu);

    // What enables the entries: the model's state and the DJ formats in use.
    struct MenuState {
        bool modelPresent = false;
        bool canUndo = false;
        bool canRedo = false;
        bool itemsSelected = false;
        bool tracksSelected = false;
        bool automationSelected = false;
        bool clipboardFilled = false;  // clips or automation nodes
        bool hasTracks = false;
        bool auditionActive = false;
        int exportTargets = 7;  // bit 0 Rekordbox, bit 1 Traktor
    };

    MainMenuBar(MixModel* model, AudioEngine* engine);

    void SetCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
    const Callbacks& callbacks() const { return callbacks_; }

    // A list that differs from the present one in any element or in length empties the tempo
    // cache, so that the tempos are read again.
    void SetRecentProjects(std::vector<std::string> paths);
    const std::vector<std::string>& recentProjects() const { return recentProjects_; }
    // Empty texts hide their chips.
    void SetStatusChips(std::string_view genreText, std::string_view deviceText);
    // After a successful manual save: the saved confirmation blinks for 1.8 s.
    void NoteProjectSaved();
    double lastSaveTime() const { return lastSaveTime_; }

    // "<number>. <file name>" and " (<tempo>)" when the project's tempo is known; each path's
    // file is read once until the list changes.
    std::string RecentEntryLabel(int number, const std::string& path);

    // Draws the strip; its height in pixels, or 0 when the menu bar could not begin.
    float Render();

    MenuState ReadMenuState();
    std::vector<Entry> BuildMenu(Menu menu, const MenuState& state);
    // Runs the entry's callback when it is set and the entry enabled.
    void Activate(const Entry& entry) const;

    // The saved confirmation's alpha (0..1) d seconds after a save; negative when it is over
    // (or d is negative): a 0.6 s triangle wave fading out over 1.8 s.
    static float SavedBlinkAlpha(double d);

    int mode = 0;        // 1 while the full-screen library is shown
    int libraryTab = 0;  // 0 Browser, 1 Playlists, 2 Chains, 3 AllTracks; others count as 0

    // Reads a project's tempo for the recent list (tests count the reads).
    std::function<float(const std::string& path)> tempoReader;
    // Test seam: told the screen rectangle of each drawn control: menus and entries by their
    // key ("recent.<n>" for recent entries), "pill.mix", "pill.library", "logicToggle",
    // "status.project_saved", "status.found_a_bug", "genreChip", "deviceChip".
    std::function<void(std::string_view name, ImVec2 min, ImVec2 max)> itemProbe;

private:
    void RefreshSettings();
    bool LibraryMode() const { return mode == 1; }
    int Tab() const { return libraryTab >= 0 && libraryTab <= 3 ? libraryTab : 0; }
    void AppendRecentSubmenu(std::vector<Entry>& out, const MenuState& state);
    void DrawEntries(const std::vector<Entry>& entries);
    void DrawModePills();
    void DrawLogicToggle();
    void DrawStatusLine();
    void Probe(std::string_view name) const;

    MixModel* model_;
    AudioEngine* engine_;  // kept; the menu does not read it
    Callbacks callbacks_;
    std::vector<std::string> recentProjects_;
    std::map<std::string, float> recentBpmCache_;
    std::string genreChipText_;
    std::string deviceChipText_;
    double lastSaveTime_ = -1.0;
    // The two settings the strip reads, again whenever the settings' change counter moved.
    std::optional<int> seenSettingsCounter_;
    bool classicLogic_ = false;
    int exportTargets_ = 7;
    std::string pillLabels_[2];
};

}  // namespace qrtn
