// The transition preset picker, save modal and manager drawn in the interface harness over a
// real mix and a real presets folder: names that must never become files elsewhere, renames that
// differ only in letter case, an old file that cannot be deleted, and the remapped-tracks reset.
#include "app/TransitionPresetPopups.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Locale.h"
#include "library/TransitionPresetFiles.h"
#include "model/MixModel.h"
#include "platform/Launcher.h"
#include "support/AudioFixtures.h"
#include "support/EnglishTexts.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "support/UndoLabels.h"
#include "support/UnprivilegedCopy.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// Every path under root with its size, so that a write anywhere shows; the run logs and the
// graphics driver's cache aside.
std::map<std::string, std::uintmax_t> PresetTree(const std::string& root) {
    std::map<std::string, std::uintmax_t> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        if (path.find("/Logs") != std::string::npos || path.find("/cache") != std::string::npos) continue;
        out[path] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return out;
}

// One whole line of the run log at that level ("INFO", "WARN").
bool HasLogLine(test::LogCapture& log, std::string level, const std::string& text) {
    level.resize(5, ' ');
    return log.Text().find("] " + level + " | " + text + "\r\n") != std::string::npos;
}

std::vector<std::string> PresetFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(TransitionPresetIO::PresetsFolder())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TransitionPreset NamedPreset(const std::string& name) {
    TransitionPreset preset;
    preset.name = name;
    preset.nodes[0] = {{0.0f, 1.0f, 0}, {1.0f, 0.0f, 0}};
    preset.nodes[4] = {{0.0f, 0.0f, 0}, {1.0f, 1.0f, 0}};
    return preset;
}

void WritePreset(const std::string& name) {
    ASSERT_TRUE(TransitionPresetIO::SaveExclusive(TransitionPresetIO::PresetPathForName(name).path, NamedPreset(name)));
}

// Three tracks at the master tempo, each overlapping the next: two transitions.
void TwoTransitions(MixModel& mix) {
    test::MixBuilder(mix)
        .Track({.duration = 300})
        .Track({.duration = 240, .start = 250})
        .Track({.duration = 300, .start = 440});
}

class PresetPopups : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        InvalidateTransitionPresetCache();
        TwoTransitions(mix);
        ASSERT_EQ(mix.GetTransitions().size(), 2u);
        ui.SetContent([this] {
            if (workspace != nullptr) {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1280, 600));
                ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
                ImGui::Begin("PresetWorkspace", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::PopStyleVar();
                workspace->Render();
                ImGui::End();
            }
            if (popups != nullptr) popups->Render();
            pickerOpen = ImGui::IsPopupOpen("##TransitionPresetPicker");
            saveOpen = ImGui::IsPopupOpen("##SavePresetModal");
            managerOpen = ImGui::IsPopupOpen("##PresetManager");
            if (popups != nullptr) escapeConsumed = escapeConsumed || popups->EscapeConsumed();
        });
        ui.Frame();
    }
    void TearDown() override { InvalidateTransitionPresetCache(); }

    void SetName(std::array<char, TransitionPresetPopups::kNameBytes>& buffer, const std::string& name) {
        buffer.fill('\0');
        name.copy(buffer.data(), std::min(name.size(), buffer.size() - 1));
    }
    void OpenManager() {
        popups->OpenManager();
        ui.Frame(2);
    }
    // Opens the row's rename field, fills it and presses the field's OK.
    void RenameThroughManager(const std::string& row, const std::string& name) {
        const DrawnText* label = ui.FindText(row);
        ASSERT_NE(label, nullptr) << row;
        // The row's own Rename button: the one on the label's line.
        for (const DrawnText& text : ui.Texts()) {
            if (text.text == "Rename" && text.min.y < label->max.y && text.max.y > label->min.y) {
                ui.Click(ImVec2((text.min.x + text.max.x) * 0.5f, (text.min.y + text.max.y) * 0.5f));
                break;
            }
        }
        ui.Frame();
        ASSERT_GE(popups->manager.renameIndex, 0);
        SetName(popups->manager.rename, name);
        ASSERT_TRUE(ui.ClickText("OK"));
        ui.Frame();
    }

    test::EnglishTexts english;
    test::UiHarness ui;
    MixModel mix;
    bool pickerOpen = false;
    bool saveOpen = false;
    bool managerOpen = false;
    bool escapeConsumed = false;  // seen in any frame
    std::unique_ptr<TransitionPresetPopups> popups = std::make_unique<TransitionPresetPopups>(&mix, nullptr);
    std::unique_ptr<ImGuiWorkspace> workspace;  // drawn under the popups when set
};

TEST_F(PresetPopups, SaveWritesOnceAndRefusesAnExistingName) {
    test::LogCapture log;
    popups->OpenSavePreset(1);
    ui.Frame(2);
    EXPECT_STREQ(popups->save.name.data(), "Transition 2");
    EXPECT_TRUE(ui.FindText("Name of the new transition preset:") != nullptr);
    ui.Screenshot("preset_save_modal");
    ASSERT_TRUE(ui.ClickText("OK"));
    ui.Frame();
    const std::string path = TransitionPresetIO::PresetPathForName("Transition 2").path;
    ASSERT_TRUE(fs::exists(path));
    EXPECT_TRUE(HasLogLine(log, "INFO", "Saved transition preset 'Transition 2'")) << log.Text();
    EXPECT_FALSE(popups->save.open);
    EXPECT_EQ(popups->save.target, -1);
    EXPECT_FALSE(saveOpen);

    // The same name again: the error, the modal stays, the file and the folder as they were.
    const std::string bytes = test::ReadFileBytes(path);
    const auto before = PresetTree(home.Root());
    popups->OpenSavePreset(1);
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText("OK"));
    ui.Frame();
    EXPECT_EQ(popups->save.error, "A preset with this name already exists.");
    EXPECT_NE(ui.FindText("A preset with this name already exists."), nullptr);
    EXPECT_TRUE(popups->save.open);
    EXPECT_EQ(test::ReadFileBytes(path), bytes);
    EXPECT_EQ(PresetTree(home.Root()), before);
    ui.Frame();  // the modal fits its new size
    ui.Screenshot("preset_save_exists");
    // Typing into the field clears the error.
    popups->save.focusName = true;
    ui.Frame(2);
    ui.Type("x");
    ui.Frame(2);
    EXPECT_TRUE(popups->save.error.empty());
}

TEST_F(PresetPopups, EscapeCancelsTheSaveModalWhileTheNameFieldHasTheKeyboard) {
    popups->OpenSavePreset(0);
    ui.Frame(3);
    ASSERT_TRUE(saveOpen);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the name field takes the keyboard when the modal opens";
    const auto before = PresetTree(home.Root());
    ui.PressKey(GLFW_KEY_ESCAPE);
    ui.Frame();
    EXPECT_FALSE(popups->save.open);
    EXPECT_EQ(popups->save.target, -1);
    EXPECT_FALSE(saveOpen);
    EXPECT_EQ(PresetTree(home.Root()), before);
    // With the field no longer holding the keyboard (after OK), Escape still closes the modal and
    // tells the main loop that the key was used.
    escapeConsumed = false;
    popups->OpenSavePreset(0);
    ui.Frame(3);
    ASSERT_TRUE(ui.ClickText("Name of the new transition preset:"));
    SetName(popups->save.name, "a/b");
    ASSERT_TRUE(ui.ClickText("OK"));
    ui.Frame();
    ASSERT_TRUE(saveOpen);
    ASSERT_FALSE(ImGui::GetIO().WantTextInput);
    EXPECT_FALSE(escapeConsumed);
    ui.PressKey(GLFW_KEY_ESCAPE);
    ui.Frame();
    EXPECT_FALSE(saveOpen);
    EXPECT_TRUE(escapeConsumed);
}

// Names that would leave the presets folder, forge log lines or are not text: refused by the
// save modal and by a rename, with nothing written, renamed or deleted anywhere.
TEST_F(PresetPopups, RefusedNamesTouchNoFile) {
    WritePreset("Keep");
    const std::vector<std::string> names = {"a/b",      "/abs",      "..",          "../escape",
                                            "..\\x",    "tab\there", "line\nbreak", std::string("nul\x01", 4),
                                            "\xff\xfe", "half\xc3",  ".hidden"};
    const std::string refused = "This name cannot be used: no slashes, control characters or leading dots.";
    const auto before = PresetTree(home.Root());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        popups->OpenSavePreset(0);
        ui.Frame(2);
        // The field lets go of the keyboard, so that it takes the name as it is given here.
        ASSERT_TRUE(ui.ClickText("Name of the new transition preset:"));
        SetName(popups->save.name, name);
        ASSERT_TRUE(ui.ClickText("OK"));
        ui.Frame();
        EXPECT_EQ(popups->save.error, refused);
        EXPECT_TRUE(popups->save.open);
        EXPECT_EQ(PresetTree(home.Root()), before);
        ASSERT_TRUE(ui.ClickText("Cancel"));
    }
    OpenManager();
    ASSERT_EQ(popups->manager.presets.size(), 1u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        test::LogCapture log;
        popups->RenameRow(0, name);
        EXPECT_EQ(popups->manager.error, refused);
        const std::string text = log.Text();
        EXPECT_NE(text.find("WARN  | Rename rejected: invalid"), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of(std::string("\x01\t", 2)), std::string::npos) << "control bytes reach the log";
        EXPECT_EQ(popups->manager.presets[0].name, "Keep");
        EXPECT_EQ(PresetTree(home.Root()), before);
    }
}

TEST_F(PresetPopups, RenameThatOnlyChangesCaseLeavesOneFile) {
    WritePreset("Drop");
    WritePreset("Other");
    OpenManager();
    ui.Screenshot("preset_manager");
    RenameThroughManager("Drop", "drop");
    EXPECT_EQ(PresetFiles(), (std::vector<std::string>{"Other.tpr", "drop.tpr"}));
    ASSERT_EQ(popups->manager.presets.size(), 2u);
    EXPECT_EQ(popups->manager.presets[0].name, "drop");
    EXPECT_EQ(popups->manager.presets[0].path, TransitionPresetIO::PresetPathForName("drop").path);
    EXPECT_EQ(popups->manager.renameIndex, -1);
    EXPECT_EQ(ListTransitionPresetNames(), (std::vector<std::string>{"Other", "drop"}));

    // Onto a name another preset has: refused, both files as they were.
    test::LogCapture log;
    RenameThroughManager("drop", "Other");
    EXPECT_EQ(popups->manager.error, "A preset with this name already exists.");
    EXPECT_TRUE(HasLogLine(log, "WARN", "Rename rejected: preset 'Other' already exists.")) << log.Text();
    EXPECT_EQ(PresetFiles(), (std::vector<std::string>{"Other.tpr", "drop.tpr"}));
    EXPECT_EQ(popups->manager.presets[0].name, "drop");
    ui.Frame();
    ui.Screenshot("preset_manager_rename_exists");
}

// Two names that reach one file (as on a case-insensitive mount; a hard link here): the file is
// rewritten in place under the new name, nothing is refused and nothing deleted.
TEST_F(PresetPopups, RenameOntoTheSameFileRewritesItInPlace) {
    WritePreset("Drop");
    const std::string oldPath = TransitionPresetIO::PresetPathForName("Drop").path;
    const std::string newPath = TransitionPresetIO::PresetPathForName("drop").path;
    fs::create_hard_link(oldPath, newPath);
    OpenManager();
    ASSERT_EQ(popups->manager.presets.size(), 2u);
    const auto row = std::find_if(popups->manager.presets.begin(), popups->manager.presets.end(),
                                  [&](const TransitionPreset& p) { return p.path == oldPath; });
    ASSERT_NE(row, popups->manager.presets.end());
    test::LogCapture log;
    popups->RenameRow(static_cast<std::size_t>(row - popups->manager.presets.begin()), "drop");
    EXPECT_TRUE(popups->manager.error.empty()) << popups->manager.error;
    EXPECT_EQ(row->name, "drop");
    EXPECT_EQ(row->path, newPath);
    EXPECT_TRUE(log.Contains("TransitionPresetIO::SaveAtomic")) << log.Text();
    EXPECT_FALSE(log.Contains("TransitionPresetIO::Delete")) << log.Text();
    TransitionPreset reread;
    ASSERT_TRUE(TransitionPresetIO::Load(newPath, reread));
    EXPECT_EQ(reread.name, "drop");
}

TEST_F(PresetPopups, DeletingTheLastPresetShowsTheEmptyTextNextFrame) {
    WritePreset("Only");
    OpenManager();
    ASSERT_EQ(ui.FindText("No presets saved"), nullptr);
    ASSERT_TRUE(ui.ClickText("Delete"));
    EXPECT_FALSE(fs::exists(TransitionPresetIO::PresetPathForName("Only").path));
    ui.Frame();
    EXPECT_NE(ui.FindText("No presets saved"), nullptr);
    EXPECT_TRUE(popups->manager.presets.empty());
    EXPECT_TRUE(ListTransitionPresetNames().empty());
    ui.Screenshot("preset_manager_empty");
    // Close empties the manager's state.
    ASSERT_TRUE(ui.ClickText("Close"));
    ui.Frame();
    EXPECT_FALSE(popups->manager.open);
    EXPECT_FALSE(managerOpen);
}

TEST_F(PresetPopups, PickerAppliesTheChosenPresetOnceAndCloses) {
    // Without presets it says so; with no target left it closes itself.
    popups->OpenPresetMenu(0, ImVec2(100.0f, 100.0f));
    ui.Frame(2);
    EXPECT_NE(ui.FindText("No presets saved"), nullptr);
    ui.Screenshot("preset_picker_empty");
    popups->picker.target = -1;
    ui.Frame(2);
    EXPECT_FALSE(pickerOpen);

    WritePreset("Fade");
    WritePreset("Swap");
    ImGuiWorkspace workspace(&mix, nullptr);
    WireTransitionPresets(*popups, &workspace, mix);
    workspace.onTransitionHeaderDoubleClick(1, ImVec2(300.0f, 200.0f));
    ui.Frame(2);
    EXPECT_NE(ui.FindText("Apply Preset"), nullptr);
    const DrawnText* swap = ui.FindText("Swap");
    ASSERT_NE(swap, nullptr);
    EXPECT_NEAR(ui.FindText("Apply Preset")->min.x, 300.0f, 20.0f);
    ui.Screenshot("preset_picker");
    ASSERT_TRUE(ui.ClickText("Swap"));
    ui.Frame(2);
    EXPECT_EQ(test::UndoLabels(mix), std::vector<std::string>{"Apply Transition Preset"});
    EXPECT_EQ(popups->picker.target, -1);
    EXPECT_FALSE(pickerOpen);

    // The context menu's path: names from the cached list; bad indices do nothing.
    EXPECT_EQ(workspace.onListTransitionPresets(), (std::vector<std::string>{"Fade", "Swap"}));
    for (const auto& [transition, preset] : std::vector<std::pair<int, int>>{{0, 2}, {0, -1}, {2, 0}, {-1, 0}}) {
        workspace.onApplyTransitionPreset(transition, preset);
    }
    EXPECT_EQ(test::UndoLabels(mix).size(), 1u);
    workspace.onApplyTransitionPreset(0, 0);
    EXPECT_EQ(test::UndoLabels(mix).size(), 2u);
}

// The workspace's own gestures reach the popups: a double-click on a transition's header opens
// the picker there, its context menu's "Save as Preset..." the save modal.
TEST_F(PresetPopups, TheWorkspaceOpensThePickerAndTheSaveModal) {
    WritePreset("Swap");
    mix.SetClock(&ui.Clock());
    workspace = std::make_unique<ImGuiWorkspace>(&mix, nullptr);
    WireTransitionPresets(*popups, workspace.get(), mix);
    ui.Frame();
    const MixTransition t = std::as_const(mix).GetTransitions()[1];
    workspace->zoomH = 300.0f / (t.endTime - t.startTime);
    workspace->scrollX = t.startTime - 300.0f / workspace->zoomH;
    ui.Frame(2);
    const int upperDeck = std::min(mix.GetTrack(t.fromIndex)->deckIndex, mix.GetTrack(t.toIndex)->deckIndex);
    const ImVec2 header((workspace->TimeToScreenX(t.startTime) + workspace->TimeToScreenX(t.endTime)) / 2,
                        workspace->Layout().deckTop[upperDeck] + 9);
    ui.Frame(20);
    ui.DoubleClick(header);
    ui.Frame(2);
    EXPECT_TRUE(pickerOpen);
    EXPECT_EQ(popups->picker.target, 1);
    ui.Screenshot("preset_picker_from_workspace");
    ASSERT_TRUE(ui.ClickText("Swap"));
    ui.Frame(2);
    EXPECT_EQ(test::UndoLabels(mix), std::vector<std::string>{"Apply Transition Preset"});
    EXPECT_FALSE(pickerOpen);

    ui.Frame(20);
    ui.RightClick(header);
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText("Save as Preset..."));
    ui.Frame(2);
    EXPECT_TRUE(saveOpen);
    EXPECT_EQ(popups->save.target, 1);
    EXPECT_STREQ(popups->save.name.data(), "Transition 2");
}

TEST_F(PresetPopups, RemappedTracksDropBothTargetsAndTheMenuList) {
    WritePreset("Before");
    ImGuiWorkspace workspace(&mix, nullptr);
    WireTransitionPresets(*popups, &workspace, mix);
    EXPECT_EQ(workspace.onListTransitionPresets(), std::vector<std::string>{"Before"});
    popups->OpenPresetMenu(1, ImVec2(50.0f, 50.0f));
    popups->OpenSavePreset(1);
    WritePreset("Later");
    mix.RemoveTrack(2, 0);
    EXPECT_EQ(popups->picker.target, -1);
    EXPECT_EQ(popups->save.target, -1);
    EXPECT_FALSE(popups->picker.request);
    EXPECT_FALSE(popups->save.open);
    EXPECT_EQ(workspace.onListTransitionPresets(), (std::vector<std::string>{"Before", "Later"}));
    ui.Frame(2);
    EXPECT_FALSE(saveOpen);
    // Once the popups are gone their listeners do nothing.
    popups.reset();
    mix.RemoveTrack(1, 0);
    EXPECT_EQ(mix.GetTrackCount(), 1u);
}

// An old file that the user may not delete (another user's file in a sticky folder) after the
// new one was written: both files stay, the row keeps its name, and the WARN line says so. Run
// as an unprivileged user, since root may delete anything.
TEST(PresetRenameUnprivileged, UndeletableOldFileKeepsBothFilesAndTheRow) {
    if (std::getenv("QRTN_PRESET_RENAME_CHILD") != nullptr) {
        ASSERT_NE(::geteuid(), 0u);
        test::LogCapture log;
        TransitionPresetPopups popups(nullptr, nullptr);
        popups.manager.presets = TransitionPresetIO::LoadAll();
        ASSERT_EQ(popups.manager.presets.size(), 1u);
        const std::string oldPath = popups.manager.presets[0].path;
        popups.RenameRow(0, "drop");
        EXPECT_TRUE(fs::exists(oldPath));
        EXPECT_TRUE(fs::exists(TransitionPresetIO::PresetPathForName("drop").path));
        EXPECT_EQ(popups.manager.presets[0].name, "Drop");
        EXPECT_EQ(popups.manager.presets[0].path, oldPath);
        EXPECT_TRUE(HasLogLine(log, "WARN",
                               "Rename: new file written but OLD '" + oldPath +
                                   "' could not be deleted (or status unreadable) — preset may exist twice on disk."))
            << log.Text();
        return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file the test's user cannot delete";
    if (!test::ToolAvailable("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    test::TempHome home;
    WritePreset("Drop");
    const std::string folder = TransitionPresetIO::PresetsFolder();
    // Everyone may add files to the folder, only their owner may remove them.
    for (const std::string& dir : {home.Root(), home.DataHome(), home.AppDataFolder()}) {
        fs::permissions(dir, static_cast<fs::perms>(0755));
    }
    fs::permissions(folder, static_cast<fs::perms>(01777));
    fs::permissions(TransitionPresetIO::PresetPathForName("Drop").path, static_cast<fs::perms>(0644));
    // The child's run log.
    fs::create_directories(home.AppDataFolder() + "/Logs");
    fs::permissions(home.AppDataFolder() + "/Logs", static_cast<fs::perms>(0777));
    // The build tree and root's own folders may be out of that user's reach: it runs copies.
    const test::UnprivilegedCopy copy =
        test::CopyForUnprivilegedUser(fs::read_symlink("/proc/self/exe").string(), home.Root() + "/bin");
    if (!copy.whyNot.empty()) GTEST_SKIP() << copy.whyNot;
    const std::string out = home.Root() + "/child.txt";
    const int status = platform::RunProcess(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "env", "QRTN_PRESET_RENAME_CHILD=1",
         "LD_LIBRARY_PATH=" + copy.libraryPath, copy.program, "--gtest_filter=PresetRenameUnprivileged.*"},
        {}, out, platform::kKeepStderr);
    EXPECT_EQ(status, 0) << test::ReadFileBytes(out);
    EXPECT_NE(test::ReadFileBytes(out).find("[  PASSED  ] 1 test"), std::string::npos) << test::ReadFileBytes(out);
    EXPECT_EQ(PresetFiles(), (std::vector<std::string>{"Drop.tpr", "drop.tpr"}));
}

}  // namespace
}  // namespace qrtn
