// The DJ import and export entries of the main menu in the real program, in the test's process
// on an X server of its own: the entries clicked with xdotool where the menu draws them, in mix
// mode and in library mode, the file dialogs a scripted zenity, and library.db and the written
// files read back.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/MainMenuBar.h"
#include "app/ProgramUser.h"
#include "app/ShellDialogs.h"
#include "app/ShellRig.h"
#include "core/Settings.h"
#include "interchange/LocationCodec.h"
#include "library/MediaDb.h"
#include "support/EnglishTexts.h"
#include "support/FakeZenity.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"
#include "ui/library/ImGuiLibraryPanel.h"

// GLFW declares this function in glfw3native.h, which also brings in Xlib's headers. Declared here
// by hand, it must keep Xlib's type for a window, an unsigned long.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn::dj_program {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using Point = test::ScreenPoint;

// What the interface thread saw, for the user's thread.
struct Screen {
    std::uint64_t frame = 0;
    std::map<std::string, Point> drawn;   // menu entries drawn in the last frame, by key
    // Taken from the menu's data and not from what is drawn, so an entry can be looked up here
    // even while its submenu is closed.
    std::map<std::string, bool> enabled;  // the File menu's entries as built now, by key
    bool libraryMode = false;
    bool box = false;  // a message box or task dialog is up
    int mixTracks = 0;
    // While a text field has the keyboard, typed keys would go into it, so the test waits for this
    // to be false before it starts.
    bool textInput = false;
};

// A count from library.db; -1 when it cannot be read.
int LibraryCount(const std::string& sql, const std::string& argument) {
    // Each call opens its own read-only connection, so the file is read as another process would
    // see it, apart from the program's handle. The query must have one placeholder, filled with
    // the argument. Closing and finalizing also run after a failure, where a null pointer does no
    // harm.
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(GetLibraryDbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // If the program holds a lock on the file, a read waits up to two seconds before it gives
        // up.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, argument.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// The library's rows whose path is one of these.
int RowsFor(const std::vector<std::string>& paths) {
    // An unreadable library adds -1 for each path, so two failures give -2, and an expected
    // positive count cannot come out of them.
    int count = 0;
    for (const std::string& path : paths)
        count += LibraryCount("SELECT COUNT(*) FROM tracks WHERE filePath = ?;", path);
    return count;
}

// Flattens the menu tree into one map: an entry is stored under its label key, then its children
// are added to the same map. Separators are skipped, and a key that occurs twice keeps the later
// state.
void CollectEnabled(const std::vector<MainMenuBar::Entry>& entries, std::map<std::string, bool>& out) {
    for (const MainMenuBar::Entry& e : entries) {
        if (e.kind == MainMenuBar::EntryKind::Separator) continue;
        out[e.label] = e.enabled;
        CollectEnabled(e.children, out);
    }
}

// Two threads share the work. The program runs on the test's thread, where Observe publishes a
// Screen after each frame; the user's thread waits on those snapshots and sends mouse and key
// input. A test calls StartUser first and then Run, which returns when the program has quit.
class DjProgramTest : public test::ProgramWindowTest, protected test::ProgramUser<Screen> {
protected:
    DjProgramTest() : ProgramUser(std::chrono::minutes(6)) {}

    void SetUp() override {
        test::ProgramWindowTest::SetUp();
        // The base may have skipped or failed the test already, and a return from its SetUp does
        // not stop this one.
        if (IsSkipped() || HasFatalFailure()) return;
        // sox makes the songs, xmllint parses the exported files, and import is ImageMagick's tool
        // for grabbing a window.
        for (const char* tool : {"sox", "xmllint", "import"})
            if (!test::ToolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
        zenity.emplace(home.Root(), true);
        FileDialogs::ResetForTests();
        fs::create_directories(std::string(QRTN_BUILD_FOLDER) + "/screenshots");
        music = home.Root() + "/music";
        out = home.Root() + "/out";
        fs::create_directories(music);
        fs::create_directories(out);
        // Library mode opens on the Playlists tab, whose File menu holds the DJ entries.
        Settings::SetString("Library", "LastTabName", "Playlists");
    }
    void TearDown() override {
        // The thread uses the fake zenity and the fields of this object, so it has to end before
        // they are reset; destroying a thread that is still joinable would also end the whole
        // process.
        if (user.joinable()) user.join();
        english_.reset();
        zenity.reset();
        FileDialogs::ResetForTests();
        ImGuiMessageBox::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
        test::ProgramWindowTest::TearDown();
    }

    // A 100-second tone: long and large enough for the library's admission rules; made once,
    // then copied.
    std::string Song(const std::string& name) {
        const std::string path = music + "/" + name;
        if (source_.empty()) {
            source_ = music + "/source.wav";
            // At 44,100 frames a second, two channels and two bytes a sample, 100 seconds come to
            // about 17.6 MB. Only this fixed name passes through the shell; the copies may have
            // spaces or an ampersand in theirs.
            EXPECT_TRUE(test::Quiet("sox -n -r 44100 -c 2 -b 16 '" + source_ + "' synth 100 sine 330 vol 0.3"));
        }
        fs::copy_file(source_, path);
        return path;
    }

    // ---- the interface thread ----------------------------------------------------------------
    void Observe(AppCore& core, std::uint64_t frame) {
        // Set up on the first frame because it needs the running program: the GLFW context is
        // current on this thread, and the menu exists only now. The user's thread cannot ask for
        // either itself.
        if (frame == 1) {
            english_.emplace();  // the texts as a user reads them
            test::AnswerUnsavedChangesNo(core);
            window = glfwGetX11Window(glfwGetCurrentContext());
            if (core.dialogs != nullptr && core.dialogs->menu != nullptr) {
                menu_ = const_cast<MainMenuBar*>(core.dialogs->menu);
                menu_->itemProbe = [this](std::string_view name, ImVec2 min, ImVec2 max) {
                    // The probe reports the rectangle of an item as it is drawn, and its centre is
                    // kept as the place to click: corners (10, 4) and (50, 24) give (30, 14).
                    drawing_[std::string(name)] = {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
                };
            }
        }
        // The queued work runs before the snapshot is put together, so its effects are already in
        // what is published below.
        RunQueued(core);

        Screen s;
        s.frame = frame;
        // The swap also leaves drawing_ empty for the next frame, so an entry that is no longer
        // drawn drops out of the map and cannot be clicked at its old place.
        s.drawn.swap(drawing_);
        if (menu_ != nullptr)
            CollectEnabled(menu_->BuildMenu(MainMenuBar::Menu::File, menu_->ReadMenuState()), s.enabled);
        s.libraryMode = core.panels.library != nullptr && core.panels.library->isOpen;
        s.box = ImGuiMessageBox::Instance().IsOpen() || ImGuiTaskDialog::IsOpen();
        s.mixTracks = core.mix.GetTrackCount();
        s.textInput = ImGui::GetIO().WantTextInput;
        Publish(std::move(s));
    }

    // ---- the user's thread -------------------------------------------------------------------
    static Point Drawn(const Screen& s, const std::string& key) {
        // An entry that is not on screen gives a default point, which callers reject through
        // valid() before they click.
        const auto it = s.drawn.find(key);
        return it == s.drawn.end() ? Point{} : it->second;
    }
    // File > submenu > entry by the mouse, until the zenity call it leads to was made; retried
    // when a click or a hover was lost.
    bool ChooseFromFileMenu(const std::string& submenu, const std::string& entry, const char* shot) {
        // Success is measured by a new zenity call and not by the click. The loop stops as soon as
        // the count rises, since another click would open a second dialog and use up the answer
        // meant for the next step.
        const int callsBefore = zenity->Calls();
        for (int attempt = 0; attempt < 5 && zenity->Calls() == callsBefore; ++attempt) {
            // Closes a menu left open by an earlier attempt, so each try starts from the bare menu
            // bar.
            Key("Escape");
            if (!Await([](const Screen& s) { return Drawn(s, "menu.file").valid(); }, 10s)) continue;
            Click(Drawn(Now(), "menu.file"));
            if (!Await([&](const Screen& s) { return Drawn(s, submenu).valid(); }, 5s)) continue;
            // The submenu opens on hover, so the pointer is only moved there; the click is kept
            // for the entry itself.
            Move(Drawn(Now(), submenu));
            if (!Await([&](const Screen& s) { return Drawn(s, entry).valid(); }, 5s)) continue;
            if (attempt == 0 && shot != nullptr) Shot(shot);
            Click(Drawn(Now(), entry));
            const auto until = Clock::now() + 5s;
            while (Clock::now() < until && zenity->Calls() == callsBefore) std::this_thread::sleep_for(50ms);
        }
        return zenity->Calls() > callsBefore;
    }
    // The notice a command ends with, answered with Enter.
    bool DismissNotice(const char* shot) {
        if (!Await([](const Screen& s) { return s.box; }, 60s)) return false;
        Shot(shot);
        // Enter is sent again only if the box is still up after five seconds, so one lost key
        // press does not fail the test and no stray key reaches the main window.
        for (int attempt = 0; attempt < 5 && Now().box; ++attempt) {
            Key("Return");
            Await([](const Screen& s) { return !s.box; }, 5s);
        }
        return !Now().box;
    }

    int Run() {
        ApplicationHooks hooks;
        bool quitting = false;
        hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
            Observe(core, frame);
            // Past the time limit the program is closed from here even if the user's thread is
            // still waiting. An open task dialog is removed first, so that it cannot stand in the
            // way of quitting.
            const bool late = Clock::now() > giveUp;
            if (late) ImGuiTaskDialog::ResetForTests();
            // The flag lets the quit be requested once, although frames may go on for a while
            // after it.
            if (!quitting && (late || userFinished.load())) {
                quitting = true;
                test::QuitWithoutSaving(core);
            }
        };
        const char* argv[] = {"quarrytone"};
        const int code = RunApplication(1, argv, hooks);
        // Joining before the return means that whatever the user's part wrote can then be read
        // without a lock.
        if (user.joinable()) user.join();
        return code;
    }
    void StartUser(std::function<void()> part) {
        user = std::thread([this, part = std::move(part)] {
            part();
            // Set however far the part got, because a failed step simply returns from it; the
            // program then quits at once instead of running into the time limit. It is atomic
            // because the interface thread polls it.
            userFinished = true;
        });
    }
    std::string RunLog() {
        const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
        return logs.empty() ? std::string() : test::ReadLog(logs.back());
    }

    std::optional<test::FakeZenity> zenity;
    std::string music;
    std::string out;
    std::thread user;
    std::atomic<bool> userFinished{false};
    // The step the user's thread reached last. The checks made after Run print it, so a failure
    // tells where the run stopped.
    std::string stage;

private:
    std::string source_;
    std::map<std::string, Point> drawing_;  // interface thread only
    MainMenuBar* menu_ = nullptr;           // interface thread only
    std::optional<test::EnglishTexts> english_;
};

// Builds a Traktor collection without playlists. Titles, folders and file names are not
// XML-escaped, so the paths must be free of ampersands and quotes.
std::string NmlOf(const std::vector<std::string>& paths) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<NML VERSION=\"19\"><COLLECTION ENTRIES=\"" +
        std::to_string(paths.size()) + "\">";
    for (const std::string& path : paths) {
        const fs::path p(path);
        text += "<ENTRY TITLE=\"" + p.stem().string() + "\"><LOCATION DIR=\"" +
                PathToTraktorLocation(path, VolumeLabels()).dir + "\" FILE=\"" + p.filename().string() +
                "\" VOLUME=\"\"/></ENTRY>";
    }
    return text + "</COLLECTION></NML>\n";
}

// Unlike the Traktor helper this one copes with an ampersand in a file name, because the path is
// URL-encoded and the titles are just R1, R2 and so on. It adds a playlist, Warm-up, that holds
// all the tracks.
std::string RekordboxXmlOf(const std::vector<std::string>& paths) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n  <COLLECTION Entries=\"" +
        std::to_string(paths.size()) + "\">\n";
    int id = 0;
    for (const std::string& path : paths) {
        ++id;
        text += "    <TRACK TrackID=\"" + std::to_string(id) + "\" Name=\"R" + std::to_string(id) +
                "\" AverageBpm=\"126.00\" Location=\"" + EncodeFileUrl(path) + "\"/>\n";
    }
    text +=
        "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">\n"
        "      <NODE Name=\"Warm-up\" Type=\"1\" KeyType=\"0\" Entries=\"" +
        std::to_string(paths.size()) + "\">\n";
    // After the loop above, id equals the number of tracks, so keys 1 to id refer to each TrackID
    // once, in order.
    for (int key = 1; key <= id; ++key) text += "        <TRACK Key=\"" + std::to_string(key) + "\"/>\n";
    return text + "      </NODE>\n    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n";
}

bool XmlWellFormed(const std::string& path) { return test::Quiet("xmllint --noout '" + path + "'"); }

TEST_F(DjProgramTest, MenuEntriesImportIntoTheLibraryInBothModesAndExportItAsWellFormedFiles) {
    // The spaces and the ampersand in these names are there for the exports, which have to write
    // them in encoded form.
    const std::vector<std::string> nmlSongs = {Song("nml one.wav"), Song("nml two.wav")};
    const std::vector<std::string> xmlSongs = {Song("xml one.wav"), Song("xml & two.wav")};
    const std::string nml = music + "/collection.nml";
    const std::string xml = music + "/rekordbox.xml";
    // A third entry whose file is gone: the mix import says so in its notice.
    test::WriteFileBytes(nml, NmlOf({nmlSongs[0], nmlSongs[1], music + "/gone.wav"}));
    test::WriteFileBytes(xml, RekordboxXmlOf(xmlSongs));
    const std::string nmlOut = out + "/library.nml";
    const std::string xmlOut = out + "/library.xml";
    // Answers are tied to the number of the zenity call, so the steps below must open their
    // dialogs in this order: the two imports, then the two exports. The newline is how the real
    // tool ends the path it prints.
    zenity->Answer(1, nml + "\n");
    zenity->Answer(2, xml + "\n");
    zenity->Answer(3, nmlOut + "\n");
    zenity->Answer(4, xmlOut + "\n");

    struct Seen {
        bool mixImport = false, mixNotice = false, libraryMode = false, libraryImport = false, libraryNotice = false;
        bool nmlExport = false, nmlNotice = false, xmlShownDisabled = false, xmlExport = false, xmlNotice = false;
        int mixTracks = 0;
        // Starts at -1, so a run that stops before the library import cannot look like a mix of
        // zero tracks.
        int mixTracksAfterLibraryImport = -1;
    } seen;
    StartUser([&] {
        stage = "start";
        // The start of the program can be slow, so this first wait is long; it also holds back
        // until no text field would swallow the keys.
        if (!Await([](const Screen& s) { return Drawn(s, "menu.file").valid() && !s.textInput; }, 120s)) return;
        Shot("dj-program-mix-mode");

        // Mix mode: the Traktor file's tracks go into the library and onto the mix.
        stage = "mix mode: File > Import DJ > Traktor";
        seen.mixImport = ChooseFromFileMenu("menu.file.import_dj", "menu.file.import_traktor", "dj-program-mix-menu");
        if (!seen.mixImport) return;
        seen.mixNotice = DismissNotice("dj-program-mix-import-done");
        seen.mixTracks = Now().mixTracks;

        // Library mode on the Playlists tab.
        stage = "library mode";
        // The mode is checked before each key press, so the key is sent again only when the switch
        // has not happened within five seconds.
        for (int attempt = 0; attempt < 5 && !Now().libraryMode; ++attempt) {
            Key("l");
            Await([](const Screen& s) { return s.libraryMode; }, 5s);
        }
        seen.libraryMode = Now().libraryMode;
        if (!seen.libraryMode) return;
        stage = "library mode: File > Import DJ library > Rekordbox XML";
        seen.libraryImport =
            ChooseFromFileMenu("lib.ctx.import_dj", "menu.file.import_rb_xml", "dj-program-library-import-menu");
        if (!seen.libraryImport) return;
        seen.libraryNotice = DismissNotice("dj-program-library-import-done");
        seen.mixTracksAfterLibraryImport = Now().mixTracks;

        stage = "library mode: File > Export DJ library > Traktor NML";
        seen.nmlExport =
            ChooseFromFileMenu("menu.file.export_dj", "menu.file.export_tk_nml", "dj-program-library-export-menu");
        if (!seen.nmlExport) return;
        seen.nmlNotice = DismissNotice("dj-program-nml-export-done");

        // The Rekordbox entry is shown but not offered; its command runs from its callback.
        stage = "Rekordbox XML export";
        const Screen s = Now();
        const auto entry = s.enabled.find("menu.file.export_rb_xml");
        // The entry must be in the menu and switched off; if it were absent the value would stay
        // false and the check below would fail.
        seen.xmlShownDisabled = entry != s.enabled.end() && !entry->second;
        // The callback belongs to the interface, so it is handed over to run on that thread and
        // not called from here.
        OnUi([](AppCore& core) {
            const auto& callback = core.dialogs->menu->callbacks().onExportRekordboxXml;
            if (callback) callback();
        });
        // Three calls were made by the earlier steps, so the fourth is this export's dialog.
        const auto until = Clock::now() + 20s;
        while (zenity->Calls() < 4 && Clock::now() < until) std::this_thread::sleep_for(50ms);
        seen.xmlExport = zenity->Calls() >= 4;
        if (!seen.xmlExport) return;
        seen.xmlNotice = DismissNotice("dj-program-xml-export-done");
        stage = "done";
    });
    // The program runs here, on the test's thread, until the user's part is done; the expectations
    // after it read what that part left in seen.
    EXPECT_EQ(Run(), 0);
    EXPECT_LT(Clock::now(), giveUp) << stage;
    EXPECT_TRUE(seen.mixImport && seen.mixNotice) << stage;
    EXPECT_EQ(seen.mixTracks, 2) << "the mix-mode import appends its found tracks";
    EXPECT_TRUE(seen.libraryMode && seen.libraryImport && seen.libraryNotice) << stage;
    EXPECT_TRUE(seen.nmlExport && seen.nmlNotice) << stage;
    EXPECT_TRUE(seen.xmlShownDisabled) << "the library's Rekordbox export entry is shown disabled";
    EXPECT_TRUE(seen.xmlExport && seen.xmlNotice) << stage;

    // Both imports wrote the library; in library mode the file went into the library alone, its
    // playlist with it, and the mix kept what it had.
    EXPECT_EQ(RowsFor(nmlSongs), 2);
    EXPECT_EQ(RowsFor(xmlSongs), 2);
    // The same two as after the first import: had the library import also appended its songs, this
    // would be 4.
    EXPECT_EQ(seen.mixTracksAfterLibraryImport, 2);
    EXPECT_EQ(LibraryCount("SELECT COUNT(*) FROM crates WHERE name = ?;", "Warm-up"), 1);
    // Both songs of the imported playlist must be linked to its crate, not just the crate itself
    // created.
    EXPECT_EQ(LibraryCount("SELECT COUNT(*) FROM crate_tracks WHERE crateId = (SELECT id FROM crates WHERE name = ?);",
                           "Warm-up"),
              2);
    const std::string log = RunLog();
    EXPECT_EQ(log.find("Import rejected"), std::string::npos) << log;
    // The exports name every track and parse.
    ASSERT_TRUE(fs::exists(nmlOut)) << RunLog();
    ASSERT_TRUE(fs::exists(xmlOut)) << RunLog();
    EXPECT_TRUE(XmlWellFormed(nmlOut));
    EXPECT_TRUE(XmlWellFormed(xmlOut));
    const std::string nmlText = test::ReadLog(nmlOut);
    const std::string xmlText = test::ReadLog(xmlOut);
    // The fourth song is left out of this list because its ampersand is not written plainly in
    // XML; it is looked for in escaped form below.
    for (const std::string& song : {"nml one.wav", "nml two.wav", "xml one.wav"}) {
        EXPECT_NE(nmlText.find(song), std::string::npos) << song;
    }
    EXPECT_NE(nmlText.find("xml &amp; two.wav"), std::string::npos);
    // The two formats encode names differently. Traktor's file keeps the name as text with the
    // ampersand as &amp;amp;, while the Rekordbox file holds a URL, where a space becomes %20 and
    // the ampersand %26.
    EXPECT_NE(xmlText.find("nml%20one.wav"), std::string::npos) << xmlText.substr(0, 2000);
    EXPECT_NE(xmlText.find("xml%20%26%20two.wav"), std::string::npos) << xmlText.substr(0, 2000);
    // The playlists beside them.
    EXPECT_TRUE(fs::exists(out + "/library.m3u"));
    EXPECT_TRUE(fs::exists(out + "/library.m3u8"));
}

}  // namespace
}  // namespace qrtn::dj_program
