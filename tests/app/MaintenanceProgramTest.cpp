// A library clear in the real program, on an X server of the test's own: a close that arrives
// while the clear runs keeps the window until the clear has ended, then the program ends by itself.
// The test holds the library's write lock from a connection of its own, so that the clear is
// still waiting for it when the close comes.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/ProgramUser.h"
#include "app/ShellRig.h"
#include "library/MediaDb.h"
#include "maintenance/MaintenanceActions.h"
#include "maintenance/MaintenanceOverlay.h"
#include "support/EnglishTexts.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "ui/dialogs/ImGuiMessageBox.h"

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn::maintenance_program {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

int CountTracks(const std::string& path) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM tracks;", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

using MaintenanceProgramTest = test::ProgramWindowTest;

TEST_F(MaintenanceProgramTest, ACloseDuringALibraryClearWaitsForItThenTheProgramEnds) {
    std::filesystem::create_directories(std::string(QRTN_BUILD_FOLDER) + "/screenshots");
    const auto giveUp = Clock::now() + 120s;
    std::atomic<unsigned long> window{0};
    std::atomic<bool> started{false};
    std::atomic<bool> overlay{false};
    std::atomic<bool> quitRequested{false};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<bool> requestClear{false};
    std::atomic<bool> rowsInserted{false};
    bool clearingAtClose = false, heldWithOverlay = false, clearEnded = false;
    std::uint64_t framesAtClose = 0, framesHeld = 0;
    int rowsBefore = -1;
    std::string stage = "start";
    const std::string library = GetLibraryDbPath();
    std::thread user;
    std::optional<test::EnglishTexts> english;

    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        if (frame == 1) {
            window = glfwGetX11Window(glfwGetCurrentContext());
            english.emplace();  // the texts as a user reads them
            test::AnswerUnsavedChangesNo(core);
            started = true;
        }
        if (requestClear.exchange(false)) core.libraryClearRequested = true;  // the settings' Clear button
        overlay = MaintenanceOverlay::IsShown();
        quitRequested = core.quitRequested;
        frames = frame;
        // Lost steps would leave the program up: it is closed so that the test fails, not hangs.
        if (Clock::now() > giveUp && !core.quitRequested) test::QuitWithoutSaving(core);
    };
    user = std::thread([&] {
        const auto await = [&](auto test, std::chrono::seconds limit) {
            const auto until = std::min(Clock::now() + limit, giveUp);
            while (!test() && Clock::now() < until) std::this_thread::sleep_for(20ms);
            return test();
        };
        if (!await([&] { return started.load() && frames.load() > 5; }, 60s)) return;
        stage = "rows";
        // Some rows to clear, then the write lock held so that the clear waits in its first step.
        sqlite3* db = nullptr;
        if (sqlite3_open(library.c_str(), &db) != SQLITE_OK) return;
        sqlite3_busy_timeout(db, 5000);
        rowsInserted = Exec(db,
                            "INSERT INTO tracks(filePath, title) VALUES('/music/a.wav','A'),('/music/b.wav','B'),"
                            "('/music/c.wav','C');");
        rowsBefore = CountTracks(library);
        const bool locked = rowsInserted && Exec(db, "BEGIN IMMEDIATE;");
        if (locked) {
            stage = "clear";
            requestClear = true;
            if (await([&] { return overlay.load() && MaintenanceActions::IsClearingLibrary(); }, 20s)) {
                // The clear waits at most 10 s for the lock: the held state is checked and shot well within.
                stage = "close";
                framesAtClose = frames;
                clearingAtClose = MaintenanceActions::IsClearingLibrary();
                {
                    test::XSession x;
                    if (x.ok()) x.SendDeleteWindow(window);
                }
                // The close arrived; frames go on with the overlay up while the lock is held.
                heldWithOverlay =
                    await([&] { return quitRequested.load() && frames.load() > framesAtClose + 10; }, 5s) &&
                    overlay.load() && MaintenanceActions::IsClearingLibrary();
                framesHeld = frames.load() - framesAtClose;
                test::ScreenShot(window, test::ShotPath("maintenance-program-close-held"));
            }
            Exec(db, "COMMIT;");
        }
        sqlite3_close(db);
        stage = "clear ends";
        clearEnded = await([&] { return !MaintenanceActions::IsBusy(); }, 30s);
        stage = "done";
    });

    const char* argv[] = {"quarrytone"};
    const int code = RunApplication(1, argv, hooks);
    if (user.joinable()) user.join();
    english.reset();
    ImGuiMessageBox::ResetForTests();
    // No second close: the program ended by itself once the clear had ended.
    EXPECT_EQ(code, 0);
    EXPECT_LT(Clock::now(), giveUp) << "the program did not end after the clear: " << stage;
    ASSERT_TRUE(rowsInserted.load()) << stage;
    EXPECT_EQ(rowsBefore, 3);
    EXPECT_TRUE(clearingAtClose && heldWithOverlay) << stage << ", frames after the close: " << framesHeld;
    EXPECT_TRUE(clearEnded) << stage;
    EXPECT_EQ(CountTracks(library), 0);
    const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
    ASSERT_FALSE(logs.empty());
    const std::string log = test::ReadLog(logs.back());
    EXPECT_TRUE(test::InOrder(log, {"Quit requested: window close", "session end (clean shutdown)"})) << log;
    EXPECT_EQ(log.find("ClearAllData: BEGIN IMMEDIATE failed"), std::string::npos) << log;
}

}  // namespace
}  // namespace qrtn::maintenance_program
