// Deleting library files from disk and folders to the trash, drawn in the interface harness:
// a real library file, a real mix publishing its paths to the file access registry's veto,
// readers on other threads, a real trash under the test's XDG_DATA_HOME, and the English texts.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <imgui.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <latch>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "core/FileAccessRegistry.h"
#include "core/Locale.h"
#include "core/MixPathSet.h"
#include "library/MediaDb.h"
#include "library/TrackHiding.h"
#include "model/MixModel.h"
#include "support/EnglishTexts.h"
#include "support/FileTrees.h"
#include "support/LogCapture.h"
#include "support/ScriptedMessageBox.h"
#include "support/SourceTree.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"
#include "support/TrashInfo.h"
#include "support/UiHarness.h"
#include "ui/library/ExternalDropGate.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryFolders.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

constexpr long long kTrackBytes = 5 * 1024 * 1024;  // inside the MP3 size window

using test::InfoValue;
using test::PercentDecode;

// A reader on its own thread holding tokens until it is told to let go.
class Reader {
public:
    explicit Reader(std::vector<std::string> paths)
        : thread_([this, paths] {
              std::vector<FileAccessToken> tokens;
              for (const std::string& path : paths)
                  tokens.push_back(FileAccessRegistry::Instance().Acquire(path, FileAccessKind::Analysis));
              holding_.count_down();
              letGo_.acquire();
          }) {
        holding_.wait();
    }
    ~Reader() {
        letGo_.release();
        thread_.join();
    }

private:
    std::latch holding_{1};
    std::binary_semaphore letGo_{0};
    std::thread thread_;
};

bool Marked(const std::string& path) {
    const auto state = FileAccessRegistry::Instance().Inspect(path);
    return state && state->deletePending;
}

// The main library panel on the Browser tab over a real library file and a real mix.
class LibraryDelete : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        english = std::make_unique<test::EnglishTexts>();
        log = std::make_unique<test::LogCapture>(1);
        dbPath = home.Root() + "/library.db";
        ASSERT_TRUE(db.Open(dbPath));
        deleteOps.Init({&db, [] { BumpLibraryGeneration(); }});
        model.SetPathSet(&mixPaths);
        FileAccessRegistry::Instance().SetDeleteVeto([this](std::string_view path) { return mixPaths.Contains(path); });
        panel.topOffset = 0.0f;
        panel.SetMediaDb(&db);
        panel.messageBox = &box;
        panel.callbacks.onHideTrack = [this](const std::string& path) {
            hidden.push_back(path);
            deleteOps.CommitHide({path});
        };
        panel.Open();
        ui.SetContent([this] { panel.Render(); });
    }
    void TearDown() override {
        FileAccessRegistry::Instance().SetDeleteVeto(nullptr);
        LibraryDrives::Instance().SetSystemRoot({});
    }

    // Files of 5 MB (holes) in a folder, indexed into the library; their paths.
    std::vector<std::string> MakeTracks(const std::string& folder, const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const std::string& name : names) {
            paths.push_back(folder + "/" + name);
            test::WriteSparseFile(paths.back(), kTrackBytes);
        }
        db.ScanFileIndex({folder});
        return paths;
    }

    void AddToMix(const std::string& path) {
        MixTrack track;
        track.filepath = path;
        track.duration = 200.0f;
        model.AddTrack(track, false);
        model.NotifyChanged();
        ASSERT_TRUE(mixPaths.Contains(path)) << path;
    }

    // Shows the folder and draws until its rows are in.
    void ShowFolder(const std::string& folder, std::size_t rows) {
        panel.browserFolder = folder;
        panel.DropView();
        for (int i = 0; i < 20 && panel.rows.size() != rows; ++i) ui.Frame();
        ASSERT_EQ(panel.rows.size(), rows) << folder;
    }

    std::vector<std::string> RowPaths() {
        std::vector<std::string> paths;
        for (const DbTrack& row : panel.rows) paths.push_back(row.filePath);
        return paths;
    }

    // Focuses the list (a click on the current tab does nothing else) and presses Shift+Delete.
    void ShiftDelete() {
        ASSERT_TRUE(ui.ClickText("Browser"));
        ui.PressKey(GLFW_KEY_DELETE, false, true);
        ui.Frame();
    }

    bool ButtonShown(const std::string& label) { return ui.FindText(label, DrawnTextKind::Button) != nullptr; }
    void ClickButton(const std::string& label) {
        const DrawnText* button = ui.FindText(label, DrawnTextKind::Button);
        ASSERT_NE(button, nullptr) << label;
        ui.Click(ImVec2((button->min.x + button->max.x) * 0.5f, (button->min.y + button->max.y) * 0.5f));
        ui.Frame();
    }

    std::string Trash() const { return home.DataHome() + "/Trash"; }

    std::unique_ptr<test::EnglishTexts> english;
    std::unique_ptr<test::LogCapture> log;
    test::UiHarness ui;
    std::string dbPath;
    MediaDb db;
    LibraryDeleteOps deleteOps;
    MixPathSet mixPaths;
    MixModel model;
    test::ScriptedMessageBox box;
    ImGuiLibraryPanel panel{&model};
    std::vector<std::string> hidden;
};

enum class Answer { Delete, Cancel, Escape, Enter, Ok };

struct DeleteCase {
    const char* name;
    std::vector<std::string> files;    // in the case's folder, all selected
    std::vector<std::string> inMix;    // in the mix before the request
    std::vector<std::string> held;     // held by a reader on another thread
    std::vector<std::string> joinMix;  // taken into the mix while the dialog is open
    bool noTrash;                      // the folder lies on a network share
    bool twice;                        // the selection names the first file twice
    Answer answer;
    std::vector<std::string> lines;    // what the dialog says
    std::vector<std::string> trashed;  // what ends in the trash
    std::vector<std::string> hidden;   // what leaves the library
    std::string notice;                // the message afterwards ("" none)
};

// One row per kind of request: what the dialog says, what moves, what leaves the library and
// what the user is told afterwards. Every mark is gone once the dialog closes.
TEST_F(LibraryDelete, DeleteFromDiskCases) {
    const std::string one = "Move \"a.mp3\" to the trash?";
    const std::vector<DeleteCase> cases = {
        // The focused row alone (nothing selected): its name.
        {"focused", {"a.mp3", "other.mp3"}, {}, {}, {}, false, false, Answer::Delete, {one}, {"a.mp3"}, {"a.mp3"},
         ""},
        {"two", {"a.mp3", "b.mp3"}, {}, {}, {}, false, false, Answer::Delete, {"Move 2 files to the trash?"},
         {"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"}, ""},
        {"mix", {"a.mp3", "b.mp3"}, {"b.mp3"}, {}, {}, false, false, Answer::Delete,
         {"1 files are used by the open mix and stay on disk.", "Move the other 1 files to the trash?"}, {"a.mp3"},
         {"a.mp3"}, ""},
        {"busy", {"a.mp3", "b.mp3", "c.mp3"}, {}, {"c.mp3"}, {}, false, false, Answer::Delete,
         {"1 files are in use and stay on disk.", "Move the other 2 files to the trash?"}, {"a.mp3", "b.mp3"},
         {"a.mp3", "b.mp3"}, ""},
        {"refused", {"a.mp3", "b.mp3"}, {"a.mp3"}, {"b.mp3"}, {}, false, false, Answer::Ok,
         {"1 files are used by the open mix and stay on disk.", "1 files are in use and stay on disk."}, {}, {}, ""},
        {"twice", {"a.mp3"}, {}, {}, {}, false, true, Answer::Delete, {one}, {"a.mp3"}, {"a.mp3"}, ""},
        {"cancel", {"a.mp3", "b.mp3"}, {}, {}, {}, false, false, Answer::Cancel, {"Move 2 files to the trash?"}, {},
         {}, ""},
        {"escape", {"a.mp3"}, {}, {}, {}, false, false, Answer::Escape, {one}, {}, {}, ""},
        {"enter", {"a.mp3"}, {}, {}, {}, false, false, Answer::Enter, {one}, {}, {}, ""},
        {"meanwhile", {"a.mp3", "b.mp3"}, {}, {}, {"b.mp3"}, false, false, Answer::Delete,
         {"Move 2 files to the trash?"}, {"a.mp3"}, {"a.mp3"}, "1 files are used by the open mix and stay on disk."},
        {"no trash", {"a.mp3", "b.mp3"}, {}, {}, {}, true, false, Answer::Delete,
         {"2 files have no usable trash: they stay on disk and only leave the library."}, {}, {"a.mp3", "b.mp3"},
         "2 files had no usable trash: they stayed on disk and left the library."},
    };
    int index = 0;
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = home.Root() + "/Music/case" + std::to_string(index++);
        const auto at = [&folder](const std::string& name) { return folder + "/" + name; };
        const std::vector<std::string> paths = MakeTracks(folder, c.files);
        if (c.noTrash) {
            const std::string sys = home.Root() + "/sys" + std::to_string(index);
            test::WriteFileBytes(sys + "/proc/self/mountinfo",
                                 "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n41 22 0:40 / " + folder + " rw - nfs4 nas:/m rw\n");
            LibraryDrives::Instance().SetSystemRoot(sys);
        }
        for (const std::string& name : c.inMix) AddToMix(at(name));
        ShowFolder(folder, c.files.size());
        panel.selectedPaths.clear();
        panel.focusedPath.clear();
        if (index == 1) {
            panel.focusedPath = at("a.mp3");
        } else {
            panel.selectedPaths.insert(paths.begin(), paths.end());
        }
        if (c.twice) panel.rows.push_back(panel.rows.front());
        std::vector<std::string> heldPaths;
        for (const std::string& name : c.held) heldPaths.push_back(at(name));
        auto reader = heldPaths.empty() ? nullptr : std::make_unique<Reader>(heldPaths);

        hidden.clear();
        box.notices.clear();
        ShiftDelete();
        EXPECT_TRUE(panel.DeleteDecisionOpen());
        EXPECT_TRUE(ExternalDropGate::DeleteDecisionOpen());
        for (const std::string& line : c.lines) EXPECT_NE(ui.FindText(line), nullptr) << line;
        // A busy file's mark went at once; the granted ones wait for the answer.
        for (const std::string& path : heldPaths) EXPECT_FALSE(Marked(path)) << path;
        for (const auto& pending : panel.pendingDeletes) EXPECT_TRUE(Marked(pending.path)) << pending.path;
        const bool pair = c.answer != Answer::Ok;
        EXPECT_EQ(ButtonShown("Delete from disk"), pair);
        EXPECT_EQ(ButtonShown("Cancel"), pair);
        EXPECT_EQ(ButtonShown("OK"), !pair);
        ui.Screenshot(std::string("library_delete_from_disk_") + c.name);
        reader.reset();

        for (const std::string& name : c.joinMix) AddToMix(at(name));
        switch (c.answer) {
            case Answer::Delete: ClickButton("Delete from disk"); break;
            case Answer::Cancel: ClickButton("Cancel"); break;
            case Answer::Ok: ClickButton("OK"); break;
            case Answer::Escape: ui.PressKey(GLFW_KEY_ESCAPE); break;
            case Answer::Enter: ui.PressKey(GLFW_KEY_ENTER); break;
        }
        ui.Frame(3);
        EXPECT_FALSE(panel.DeleteDecisionOpen());
        EXPECT_FALSE(ExternalDropGate::DeleteDecisionOpen());
        EXPECT_TRUE(panel.pendingDeletes.empty());
        EXPECT_EQ(panel.deleteBlockedCount + panel.deleteBusyCount, 0);

        std::vector<std::string> expectHidden;
        for (const std::string& name : c.hidden) expectHidden.push_back(at(name));
        EXPECT_EQ(hidden, expectHidden);
        const std::vector<std::string> rows = RowPaths();
        for (const std::string& path : hidden) EXPECT_EQ(std::count(rows.begin(), rows.end(), path), 0) << path;
        EXPECT_EQ(rows.size(), c.files.size() - hidden.size());
        for (const std::string& name : c.files) {
            const std::string path = at(name);
            EXPECT_FALSE(Marked(path)) << name;
            const bool trashed = std::count(c.trashed.begin(), c.trashed.end(), name) != 0;
            EXPECT_EQ(fs::exists(path), !trashed) << name;
            if (!trashed) continue;
            // In the trash under its own name, with an info file that leads back to it.
            EXPECT_EQ(fs::file_size(Trash() + "/files/" + name), static_cast<std::uintmax_t>(kTrackBytes));
            const std::string info = test::ReadFileBytes(Trash() + "/info/" + name + ".trashinfo");
            EXPECT_EQ(PercentDecode(InfoValue(info, "Path")), path);
            std::tm date{};
            EXPECT_NE(strptime(InfoValue(info, "DeletionDate").c_str(), "%Y-%m-%dT%H:%M:%S", &date), nullptr);
        }
        if (c.notice.empty()) {
            EXPECT_TRUE(box.notices.empty());
        } else {
            ASSERT_EQ(box.notices.size(), 1u);
            EXPECT_EQ(box.notices[0].text, c.notice);
            EXPECT_EQ(box.notices[0].title, "Delete from disk");
        }
        if (c.noTrash) {
            for (const std::string& name : c.files)
                EXPECT_TRUE(log->Contains("INFO  | Library: delete-from-disk skipped (no usable trash) \xE2\x80\x94 "
                                          "removing from library only: " + at(name) + "\r\n"))
                    << name;
            LibraryDrives::Instance().SetSystemRoot({});
        }
        // The next case's files take the same names in the trash.
        fs::remove_all(Trash());
    }
    EXPECT_EQ(test::CountOf(log->Text(), "nested call detected"), 0) << "a path twice is asked for once";
}

// Twenty files that readers hold: the frame waits once for the shared deadline, every mark
// goes at once, and only OK is offered.
TEST_F(LibraryDelete, TwentyBusyFilesWaitOnceForTheSharedDeadline) {
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back("busy" + std::to_string(i) + ".mp3");
    const std::string folder = home.Root() + "/Busy";
    const std::vector<std::string> paths = MakeTracks(folder, names);
    ShowFolder(folder, names.size());
    panel.selectedPaths.insert(paths.begin(), paths.end());
    Reader reader(paths);
    const std::uint64_t expired = FileAccessRegistry::Instance().ExpiredDeleteWaits();
    ShiftDelete();
    EXPECT_EQ(FileAccessRegistry::Instance().ExpiredDeleteWaits(), expired + 1);
    EXPECT_EQ(panel.deleteBusyCount, 20);
    for (const std::string& path : paths) EXPECT_FALSE(Marked(path)) << path;
    EXPECT_NE(ui.FindText("20 files are in use and stay on disk."), nullptr);
    EXPECT_FALSE(ButtonShown("Delete from disk"));
    ClickButton("OK");
    for (const std::string& path : paths) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(hidden.empty());
}

// A folder goes to the trash only when nothing below it is in use and the move works; the
// library follows only a move that happened, and a sibling whose name begins the same stays.
TEST_F(LibraryDelete, FolderRemovalRefusesFilesInUseAndFollowsOnlyAMove) {
    const std::string music = home.Root() + "/Music";
    const std::string house = music + "/House";
    const std::string house2 = music + "/House2";
    const std::vector<std::string> houseFiles = MakeTracks(house, {"a.mp3", "b.mp3"});
    MakeTracks(house2, {"c.mp3"});
    const auto indexed = [this](const std::string& folder) {
        return test::SqliteQuery(dbPath, "SELECT COUNT(*) FROM file_index WHERE filePath LIKE '" + folder + "/%';");
    };
    ASSERT_EQ(indexed(house), "2\n");
    ASSERT_EQ(indexed(house2), "1\n");
    const auto removeFolder = [this](const std::string& folder) {
        box.notices.clear();
        panel.pendingFolderRemoval = folder;
        ui.Frame(2);
        EXPECT_TRUE(ExternalDropGate::DeleteDecisionOpen());
        ClickButton("OK");
        ui.Frame();
        EXPECT_FALSE(ExternalDropGate::DeleteDecisionOpen());
    };
    const auto told = [this](const std::string& text) {
        return box.notices.size() == 1 && box.notices[0].text == text && box.notices[0].title == "Move folder to trash";
    };
    const std::string inUse = " files in this folder are used by the open mix or still being read. Nothing was moved.";
    panel.browserFolder = house;

    AddToMix(house2 + "/c.mp3");
    removeFolder(house2);
    EXPECT_TRUE(told("1" + inUse + "\n" + house2));
    EXPECT_TRUE(fs::exists(house2 + "/c.mp3"));
    EXPECT_EQ(indexed(house2), "1\n");

    {
        Reader reader({houseFiles[1]});
        removeFolder(house);
        ui.Screenshot("library_folder_removal_refused");
    }
    EXPECT_TRUE(told("1" + inUse + "\n" + house));
    EXPECT_TRUE(fs::exists(houseFiles[1]));
    for (const std::string& path : houseFiles) EXPECT_FALSE(Marked(path)) << path;
    EXPECT_TRUE(log->Contains("Library: folder not moved to the trash (1 file(s) in use by the open mix or a reader): " +
                              house + "\r\n"));

    // A trash that cannot take it: nothing changes, the user is told.
    fs::create_directories(Trash());
    test::WriteFileBytes(Trash() + "/files", "not a folder");
    removeFolder(house);
    EXPECT_TRUE(told("The folder could not be moved to the trash. Nothing was changed.\n" + house));
    EXPECT_TRUE(fs::exists(houseFiles[0]));
    EXPECT_EQ(indexed(house), "2\n");
    EXPECT_EQ(panel.browserFolder, house);

    fs::remove(Trash() + "/files");
    const std::uint64_t generation = LibraryGeneration();
    removeFolder(house);
    EXPECT_TRUE(box.notices.empty());
    EXPECT_FALSE(fs::exists(house));
    EXPECT_EQ(test::ReadFileBytes(Trash() + "/info/House.trashinfo").find("Path=" + house + "\n") != std::string::npos,
              true);
    EXPECT_EQ(fs::file_size(Trash() + "/files/House/a.mp3"), static_cast<std::uintmax_t>(kTrackBytes));
    EXPECT_EQ(indexed(house), "0\n");
    EXPECT_EQ(indexed(house2), "1\n");
    EXPECT_EQ(panel.browserFolder, music);
    EXPECT_GT(LibraryGeneration(), generation);
}

}  // namespace
}  // namespace qrtn
