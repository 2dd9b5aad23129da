#pragma once
// The shell's dialogs for one run: the start screen, the what's-new window, the preferences,
// the help panel, the first-launch wizard and the missing-media dialog, with their wiring to
// the dialog handlers, the main menu and the hotkeys, and their places in the frame.
// Interface thread.
#include <functional>
#include <optional>
#include <string>

#include "app/DialogHandlers.h"
#include "app/MainMenuBar.h"
#include "ui/dialogs/ImGuiFirstLaunchWizard.h"
#include "ui/dialogs/ImGuiHelpPanel.h"
#include "ui/dialogs/ImGuiMissingMediaDialog.h"
#include "ui/dialogs/ImGuiSettingsDialog.h"
#include "ui/dialogs/ImGuiWhatsNewDialog.h"
#include "ui/dialogs/StartScreen.h"

struct GLFWwindow;

namespace qrtn {

struct AppCore;
struct HotkeyGates;
class ImGuiAuditionPanel;
class MediaDb;

// What the dialogs work on; everything outlives the dialogs.
struct ShellDialogDeps {
    AppCore* core = nullptr;
    AnalysisServices* analysis = nullptr;
    ImGuiAuditionPanel* auditionPanel = nullptr;  // null: audition is never left first
    std::function<bool()> libraryShown;
    std::function<void()> refreshTitle;
    bool commandLineProject = false;  // a project was named on the command line
    // The start screen's DJ playlist import: whether one started, and once it has ended whether
    // it added a track to the mix (nothing while none has ended).
    std::function<bool()> importDjPlaylist;
    std::function<std::optional<bool>()> takeDjImportResult;
};

class ShellDialogs {
public:
    // Builds the dialogs' contents and callbacks; opens the wizard when it is needed.
    explicit ShellDialogs(const ShellDialogDeps& deps);
    ~ShellDialogs();
    ShellDialogs(const ShellDialogs&) = delete;
    ShellDialogs& operator=(const ShellDialogs&) = delete;

    // The main menu's entries of these dialogs, of the audio import and of the about box.
    void WireMenu(MainMenuBar::Callbacks& callbacks);
    // The Import and Help keys.
    void RegisterHotkeys();
    // The start screen's DJ playlist import: whether it started.
    bool StartDjPlaylistImport();

    // ---- The frame, in order ----
    void FillHotkeyGates(HotkeyGates& gates) const;
    bool HelpOpen() const { return help.open; }
    // The what's-new window anchors to the workspace area of this frame.
    void TellWorkspaceArea(float x, float y, float width, float height, int frame);
    void RenderStartScreen();
    // After the message box and the task dialog: what's new, the preferences, the help panel.
    void RenderPumps(GLFWwindow* window);
    // After the progress windows: the wizard and the missing-media dialog.
    void RenderLate();

    // File > Import and Ctrl+I: audition is left first; the chosen audio files join the mix.
    void ImportFilesIntoMix();
    // Shutdown: the missing-media dialog's searches are joined.
    void Shutdown();

    StartScreen startScreen;
    ImGuiWhatsNewDialog whatsNew;
    ImGuiSettingsDialog settings;
    ImGuiHelpPanel help;
    ImGuiFirstLaunchWizard wizard;
    ImGuiMissingMediaDialog missingMedia;
    DialogHandlerContext context;
    // The main menu whose entries WireMenu filled (tests call them as a click would).
    const MainMenuBar* menu = nullptr;
    const MainMenuBar::Callbacks& menuCallbacks() const { return menu->callbacks(); }
    // Recorded at start; the start-up gate of the project flows shows them.
    bool startScreenPending = false;
    bool whatsNewPending = false;
    bool wizardOpenedAtStart = false;

    // The help panel's minimum size, in unscaled pixels.
    static constexpr float kHelpMinWidth = 500.0f;
    static constexpr float kHelpMinHeight = 350.0f;

    // The what's-new entries of a version: its changelog text, else the no-changelog entry.
    static void LoadWhatsNewEntries(ImGuiWhatsNewDialog& dialog, const std::string& version);
    // The clear-library question with the library's six counts; at most 1023 bytes.
    static std::string ClearLibraryText(MediaDb* db);

private:
    void WireSettings();
    void WireWizard();
    void WireStartScreen();

    ShellDialogDeps deps_;
};

}  // namespace qrtn
