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
// "hold|<data home>|<db>" takes the write lock, announces it in <db>.held and waits to be killed.
TEST(LibraryChild, DISABLED_Run) {
    const std::vector<std::string> role = Split(test::TestChildRole(), '|');
    if (role.size() < 3) GTEST_SKIP() << "only run as a helper process";
    setenv("XDG_DATA_HOME", role[1].c_str(), 1);
    const std::string& db = role[2];
    if (role[0] == "open") {
        InitLogging();
        MediaDb library;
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
    } else {
        FAIL() << "unknown role " << role[0];
    }
}

}  // namespace
}  // namespace qrtn
