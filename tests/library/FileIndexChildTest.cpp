// The helper process of the file index tests: this program started again to scan a tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "library/MediaDb.h"
#include "support/SqliteTool.h"

namespace qrtn {
namespace {

// Role "index|<data home>|<db>|<tree>": opens the library and indexes the tree.
TEST(FileIndexChild, DISABLED_Run) {
    std::vector<std::string> role;
    std::stringstream in(test::TestChildRole());
    for (std::string part; std::getline(in, part, '|');) role.push_back(part);
    if (role.size() < 4 || role[0] != "index") GTEST_SKIP() << "only run as a helper process";
    setenv("XDG_DATA_HOME", role[1].c_str(), 1);
    MediaDb library;
    ASSERT_TRUE(library.Open(role[2]));
    library.ScanFileIndex({role[3]});
    EXPECT_EQ(library.fileIndexCount.load(), library.CountIndexedFiles());
}

}  // namespace
}  // namespace qrtn
