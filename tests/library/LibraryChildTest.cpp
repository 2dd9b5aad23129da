// The helper processes of the library tests: this program started again with one role.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

#include <sqlite3.h>

namespace qrtn {
namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

// Roles: "open|<data home>|<db>" opens the library once (logging into the data home);
// "hold|<data home>|<db>" takes the write lock, announces it in <db>.held and waits to be killed;
// "add" and "tempo" write to the library at the same time as each other.
TEST(LibraryChild, DISABLED_Run) {
    const std::vector<std::string> role = Split(test::TestChildRole(), '|');
    if (role.size() < 3) GTEST_SKIP() << "only run as a helper process";
    setenv("XDG_DATA_HOME", role[1].c_str(), 1);
    const std::string& db = role[2];
    if (role[0] == "open") {
        // An optional fourth field sets the busy wait, for tests that must not depend on how
        // fast a loaded machine migrates.
        MediaDbBusyWaits waits;
        if (role.size() > 3) waits.normalMs = std::stoi(role[3]);
        InitLogging();
        MediaDb library(waits);
        EXPECT_TRUE(library.Open(db));
        ShutdownLogging();
    } else if (role[0] == "hold") {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(raw, 10000);
        ASSERT_TRUE(ExecSql(raw, "BEGIN IMMEDIATE; INSERT INTO watched_folders (folderPath) VALUES ('/held');"));
        test::WriteFileBytes(db + ".held", "1");
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(3);
    } else if (role[0] == "add") {
        // Adds 10,000 tracks in transactions of 500, as a folder scan does; reports how many landed.
        MediaDb library;
        ASSERT_TRUE(library.Open(db));
        int landed = 0;
        int failed = 0;
        for (int batch = 0; batch < 20; ++batch) {
            SqlTransaction transaction(library.Handle());
            int added = 0;
            for (int i = 0; i < 500 && transaction.Active(); ++i) {
                DbTrack track;
                track.filePath = "/added/" + std::to_string(batch * 500 + i) + ".mp3";
                if (library.AddTrack(track) > 0) ++added;
            }
            if (transaction.Commit()) {
                landed += added;
                failed += 500 - added;
            } else {
                failed += 500;
            }
        }
        test::WriteFileBytes(db + ".add", std::to_string(landed) + " " + std::to_string(failed));
    } else if (role[0] == "tempo") {
        // Sets the tempo of tracks 1..1000 three times over; reports the ids whose last write failed.
        MediaDb library;
        ASSERT_TRUE(library.Open(db));
        std::string failures;
        for (int round = 0; round < 3; ++round)
            for (int id = 1; id <= 1000; ++id)
                if (!library.UpdateTrackBpmKey(id, 100 + round, "1A", true) && round == 2)
                    failures += std::to_string(id) + " ";
        test::WriteFileBytes(db + ".tempo", failures);
    } else {
        FAIL() << "unknown role " << role[0];
    }
}

}  // namespace
}  // namespace qrtn
