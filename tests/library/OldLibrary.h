#pragma once
// Library files in the shapes older versions of the program left behind, written by the
// sqlite3 tool from this test's own copy of the schema history (not from the library code).
#include <string>

namespace qrtn::test {

inline constexpr int kMigrationStepCount = 28;

// The schema before any migration step, then steps 1..steps of the history, user_version
// left at version. rows adds one row to every table that exists (tracks get `tracks` rows).
bool BuildOldLibrary(const std::string& dbPath, int steps, int version = 0, int tracks = 1);

// Columns, defaults, keys, indexes and foreign keys of every table, as text to compare.
std::string DescribeSchema(const std::string& dbPath);

// "table=count" for every table, one per line.
std::string CountAllRows(const std::string& dbPath);

}  // namespace qrtn::test
