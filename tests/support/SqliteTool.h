#pragma once
// Library databases written and read by SQLite's own command-line tool, so that tests see
// files our code did not make, and helper processes that run one test of this program.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qrtn::test {

// Runs the script on the database with the sqlite3 tool (stopping at the first error);
// a failure adds a test failure naming the script's start.
bool RunSqliteScript(const std::string& dbPath, const std::string& sql);

// The tool's output of one query, one line per row, columns separated by "|".
std::string SqliteQuery(const std::string& dbPath, const std::string& sql);

// Starts this test program again running only the named test, with the variable
// QRTN_TEST_CHILD set to role and the extra "NAME=value" variables. The child's pid, or -1.
pid_t StartTestChild(const std::string& testName, const std::string& role,
                     const std::vector<std::string>& extraEnv = {});

// Extra variables for children that only have to be killed: a smaller allocator quarantine
// makes them several times faster under the address sanitizer without turning its checks off,
// and their sanitizer reports go to a file that the waits below read, so that a kill cannot hide one.
std::vector<std::string> KilledChildEnvironment();

// fork(), with the child's sanitizer reports going to the file that the waits below read (a
// forked child otherwise shares this process's output, where a kill during a report hides it).
pid_t ForkTestChild();

// Waits for a child; its exit status, or -1 when it did not exit normally or left a sanitizer
// report (which is added as a test failure).
int WaitTestChild(pid_t pid);

// Whether a child sent SIGKILL ended by it, or had already finished with status 0. A sanitizer
// report or a failed check before the kill ends it otherwise, and would go unseen if the status
// were not read.
bool EndedByKill(int waitStatus);

// Waits for a child sent SIGKILL; whether it ended by the kill or had finished cleanly, without
// a sanitizer report (which is added as a test failure).
bool WaitKilledTestChild(pid_t pid);

// The role a child test was started with; empty in an ordinary run.
std::string TestChildRole();

}  // namespace qrtn::test
