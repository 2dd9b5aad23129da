/*
 * Owns the dialogs around the mix and connects them to the core, the settings and the project
 * session. The constructor fills a shared context, wires the callbacks and decides what start-up
 * will show; after that the menu, the hotkeys and the dialogs act through those callbacks, while
 * the render methods draw the dialogs in separate groups. The callbacks keep raw pointers to this
 * object or to the core, so both must stay in place as long as one can still be called.
 */
#include "app/ShellDialogs.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cstring>
#include <utility>
#include <vector>

#include "app/AboutBox.h"
#include "app/AppCore.h"
#include "app/LanguageSwitch.h"
#include "app/PeakToolFlow.h"
#include "app/ProjectSession.h"
#include "app/ShellHotkeys.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/SystemInfo.h"
#include "core/Text.h"
#include "library/MediaDb.h"
#include "maintenance/MaintenanceActions.h"
#include "project/ProjectReader.h"
#include "project/TrackImport.h"
#include "ui/common/Hotkeys.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/library/ImGuiAuditionPanel.h"

namespace qrtn {

namespace {

// The clear-library question's bound: 1024 bytes with the terminator.
constexpr std::size_t kClearLibraryTextBytes = 1023;

}  // namespace

// The context stores addresses inside the core instead of copies, so a project path that changes
// later is seen by every dialog action. The wiring comes before the wizard is opened, so its
// callbacks are in place from the start.
ShellDialogs::ShellDialogs(const ShellDialogDeps& deps) : deps_(deps) {
    AppCore& core = *deps_.core;
    context.mix = &core.mix;
    context.engine = &core.engine;
    context.analysis = deps_.analysis;
    context.projectPath = &core.document.path;
    context.libraryShown = deps_.libraryShown;
    context.refreshTitle = deps_.refreshTitle;
    context.addToMixQueue = &core.addToMixQueue;

    LoadWhatsNewEntries(whatsNew, kAppVersion);
    WireSettings();
    WireWizard();
    // Asked once and kept, so that opening the wizard below cannot change the answer for the start
    // screen and the what's-new decision.
    const bool wizardNeeded = ImGuiFirstLaunchWizard::IsNeeded();
    if (wizardNeeded) {
        wizard.Open();
        wizardOpenedAtStart = true;
        Log(kLogInfo, "Startup: first launch \xE2\x80\x94 opening the setup wizard.");
    }
    // The first-launch wizard and a project from the command line each take the start screen's
    // place; its callbacks are then left unwired and its pending flag unset.
    if (!wizardNeeded && !deps_.commandLineProject && Settings::GetShowStartScreen()) {
        std::vector<RecentProject> recent;
        for (std::string& path : Settings::GetRecentProjects()) {
            // Read before the next line moves the path away, which would leave nothing to look up.
            const float bpm = ProjectIO::PeekProjectMasterBpm(path);
            recent.push_back({std::move(path), bpm});
        }
        startScreen.SetRecentProjects(std::move(recent));
        WireStartScreen();
        startScreenPending = true;
    }
    whatsNew.SetOnClosed([] { OnWhatsNewShown(); });
    // Only marks the dialog as due, without opening it. On a first launch it is not due at all,
    // because the wizard comes up instead.
    if (!wizardNeeded && Settings::GetLastRunVersion() != kAppVersion) whatsNewPending = true;
}

ShellDialogs::~ShellDialogs() { Shutdown(); }

// A missing text shows itself in three ways: null, empty, or the key handed back. For version
// "1.2" the key is "whatsnew.1.2", and getting that same string back means there is no changelog,
// so a single entry with a general note is shown instead of the raw key.
void ShellDialogs::LoadWhatsNewEntries(ImGuiWhatsNewDialog& dialog, const std::string& version) {
    const std::string key = "whatsnew." + version;
    const char* text = Tr(key.c_str());
    if (text == nullptr || *text == '\0' || key == text) {
        ImGuiWhatsNewDialog::Entry entry;
        entry.version = version;
        entry.notes.push_back(Tr("whatsnew.no_changelog"));
        dialog.SetEntries({std::move(entry)});
        return;
    }
    dialog.ParseChangelog(version, text);
}

// With no database the question is still built, from the default counts. The counts are handed
// over as a plain list, so their order has to agree with the translated text.
std::string ShellDialogs::ClearLibraryText(MediaDb* db) {
    LibraryCounts counts;
    if (db != nullptr) counts = db->GetLibraryCounts();
    return CutUtf8(FormatUiText(Tr("settings.maint.confirm_clear_lib_msg"), {},
                                {counts.tracks, counts.projects, counts.watchedFolders, counts.crates, counts.chains,
                                 counts.fileIndex}),
                   kClearLibraryTextBytes);
}

void ShellDialogs::WireSettings() {
    AppCore* core = deps_.core;
    settings.audioEngine = &core->engine;
    // Only raises a flag on the core; the library is not touched inside the dialog's callback.
    settings.onClearLibrary = [core] { core->libraryClearRequested = true; };
    settings.onPeakScan = [this](bool allDisks) {
        settings.Close();
        PeakToolFlow::StartScan(allDisks);
    };
    settings.isBusy = [] { return MaintenanceActions::IsBusy(); };
    settings.getKnownPeakLocationsText = [] { return MaintenanceActions::KnownPeakLocationsText(); };
    settings.onLanguageChanged = [this](const std::string& code) { OnLanguageChosen(code, context.refreshTitle); };
    settings.onApplied = [this] { OnSettingsAccepted(settings.genreProfile, context); };
    // Built when the dialog asks, so the question shows the counts of that moment and not those at
    // start-up.
    settings.getClearLibraryText = [core] { return ClearLibraryText(core->interfaceDb); };
    settings.getCurrentGenreProfile = [core] { return core->mix.doc.genreProfile.id; };
}

void ShellDialogs::WireWizard() {
    wizard.audioEngine = &deps_.core->engine;
    wizard.onResult = [this](const ImGuiFirstLaunchWizard::Result& result) { OnWizardResult(result, context); };
    wizard.onOpenAudioSettings = [this] { settings.Open(SettingsTab::Audio); };
    // True for settings open on any tab, not just the audio one that the wizard opened.
    wizard.isAudioSettingsOpen = [this] { return settings.IsOpen(); };
}

void ShellDialogs::WireStartScreen() {
    StartScreen::Callbacks callbacks;
    callbacks.onCreate = [this](float bpm, const std::string& profileId) {
        OnStartScreenNewMix(bpm, profileId, context);
    };
    callbacks.onOpenFiles = [this] { return ImportAudioFilesFromDialog(context); };
    // The project session exists only after the dialogs: it is looked up when asked. The card
    // goes only when the open started or waits for the recovery question.
    callbacks.onOpenProject = [this] {
        // Before the session exists this answers false, so the card stays up.
        ProjectSession* projects = deps_.core->projects;
        return projects != nullptr && projects->OpenProjectWithDialogStarted(false);
    };
    callbacks.onOpenRecent = [this](const std::string& path) {
        ProjectSession* projects = deps_.core->projects;
        return projects != nullptr && !path.empty() && projects->OpenProjectFromUserStarted(path, false);
    };
    // The card goes while the import runs; it comes back when the import added nothing.
    callbacks.onImportDjPlaylist = [this] { return StartDjPlaylistImport(); };
    startScreen.SetCallbacks(std::move(callbacks));
}

void ShellDialogs::WireMenu(MainMenuBar::Callbacks& c) {
    c.onImportFiles = [this] { ImportFilesIntoMix(); };
    c.onImportSerato = [] {
        Log(kLogInfo, "Import Serato: not available in this build.");
        static_cast<MessageBox&>(ImGuiMessageBox::Instance())
            .Enqueue(Tr("shell.serato_import.text"), Tr("shell.serato_import.title"), kMessageBoxIconInfo);
    };
    c.onOpenSettings = [this] { settings.Open(SettingsTab::General); };
    c.onOpenAnalysisSettings = [this] { settings.Open(SettingsTab::Analysis); };
    c.onOpenAudioSettings = [this] { settings.Open(SettingsTab::Audio); };
    c.onHelp = [this] { help.OpenAtTopic(-1); };
    c.onWhatsNew = [this] {
        // Cleared because the user is about to see the dialog anyway; left set, it would still
        // count as due.
        whatsNewPending = false;
        // The start-up gate shows it no more, and a gate at its what's-new step goes on.
        if (ProjectSession* projects = deps_.core->projects) projects->OnWhatsNewFromMenu();
        whatsNew.Open();
    };
    c.onSetupWizard = [this] { wizard.Open(); };
    c.onAbout = [] { ShowAboutBox(ImGuiMessageBox::Instance()); };
}

void ShellDialogs::RegisterHotkeys() {
    hotkeys::SetHandler(hotkeys::Action::Import, [this] { ImportFilesIntoMix(); });
    hotkeys::SetHandler(hotkeys::Action::Help, [this] { help.OpenAtTopic(-1); });
}

// Shared by the menu and the hotkey. A running audition is ended first, and if it is still active
// afterwards, or there is no panel to end it, the import stops before the file dialog appears.
void ShellDialogs::ImportFilesIntoMix() {
    MixModel& mix = deps_.core->mix;
    if (mix.IsAuditionActive()) {
        if (deps_.auditionPanel != nullptr) deps_.auditionPanel->Exit();
        if (mix.IsAuditionActive()) return;
    }
    const std::vector<std::string> paths =
        FileDialogs::OpenFiles(&FileFilters::AudioImport(), Tr("shell.import.dialog_title"));
    // No paths means that the dialog was cancelled.
    if (paths.empty() || deps_.analysis == nullptr) return;
    ImportTracksIntoMix(*deps_.analysis, paths);
}

// Sets just these two gates; the caller fills in the rest.
void ShellDialogs::FillHotkeyGates(HotkeyGates& gates) const {
    gates.preferencesOpen = settings.IsOpen();
    gates.startScreenVisible = startScreen.IsVisible();
}

void ShellDialogs::TellWorkspaceArea(float x, float y, float width, float height, int frame) {
    whatsNew.SetHostRect(x, y, width, height, frame);
}

// Without an importer the answer is false, as calling an empty function would throw.
bool ShellDialogs::StartDjPlaylistImport() { return deps_.importDjPlaylist && deps_.importDjPlaylist(); }

// The result has three states: no value means there is nothing to report, true leaves the card as
// it is, and false resets it. It is taken before drawing, so a card that comes back appears in the
// same frame.
void ShellDialogs::RenderStartScreen() {
    if (deps_.takeDjImportResult) {
        const std::optional<bool> added = deps_.takeDjImportResult();
        if (added.has_value() && !*added) startScreen.Reset();
    }
    startScreen.Render();
}

void ShellDialogs::RenderPumps(GLFWwindow* window) {
    whatsNew.Render();
    settings.Render();
    // The help panel, where the window's work area holds it.
    const bool iconified = window != nullptr && glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0;
    // The sizes stay zero when there is no window, and the panel fit is then computed from 0 by 0.
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    if (window != nullptr) glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ViewRect work{viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkSize.x, viewport->WorkSize.y};
    const PanelFit fit = ComputePanelFit(iconified, framebufferWidth, framebufferHeight, work,
                                         ImVec2(ScaleUi(kHelpMinWidth), ScaleUi(kHelpMinHeight)));
    help.Render(fit);
}

void ShellDialogs::RenderLate() {
    wizard.Render();
    missingMedia.Render();
}

// Reached from the destructor too, so the missing-media dialog can be shut down twice.
void ShellDialogs::Shutdown() { missingMedia.Shutdown(); }

}  // namespace qrtn
