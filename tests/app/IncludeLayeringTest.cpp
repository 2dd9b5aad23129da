// Dependencies point downward only: every #include "..." under src/ names a header of its own
// folder or of a folder below it, never one above it or beside it.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "support/SourceTree.h"

namespace qrtn {
namespace {

struct Layer {
    std::string_view folder;  // under src/
    int level;
};

// Lower levels come first; folders on one level stand side by side and do not include each other.
// The dialogs (message box, file dialogs) serve the panels, which never include one another.
constexpr std::array<Layer, 18> kLayers = {{
    {"platform", 0},        {"core", 1},         {"model", 2},          {"audio/files", 3},
    {"audio/engine", 4},    {"analysis", 4},     {"library", 4},        {"project", 5},
    {"export", 6},          {"interchange", 6},  {"maintenance", 6},    {"net", 6},
    {"ui/common", 7},       {"ui/dialogs", 8},   {"ui/workspace", 9},   {"ui/library", 9},
    {"ui/beatgrid", 9},     {"app", 10},
}};

// The layer of a path relative to src/ (a file or an included header), by its longest folder.
std::optional<Layer> LayerOf(std::string_view path) {
    std::optional<Layer> best;
    for (const Layer& l : kLayers) {
        if (path.size() > l.folder.size() && path.substr(0, l.folder.size()) == l.folder &&
            path[l.folder.size()] == '/' && (!best || l.folder.size() > best->folder.size())) {
            best = l;
        }
    }
    return best;
}

TEST(IncludeLayering, EveryIncludePointsDownward) {
    const std::filesystem::path src = std::filesystem::path(test::SourceDir()) / "src";
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        const std::string file = entry.path().lexically_relative(src).generic_string();
        const std::optional<Layer> own = LayerOf(file);
        if (!own) continue;  // src/ itself (build files)
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        int lineNumber = 0;
        while (std::getline(in, line)) {
            ++lineNumber;
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string header = m[1].str();
            if (header.find('/') == std::string::npos) continue;  // beside the file itself
            const std::optional<Layer> target = LayerOf(header);
            ASSERT_TRUE(target) << file << ":" << lineNumber << " includes " << header
                                << " from a folder the layer table does not know; add it";
            const bool sameFolder = target->folder == own->folder;
            EXPECT_TRUE(sameFolder || target->level < own->level)
                << file << ":" << lineNumber << " (" << own->folder << ") includes " << header << " ("
                << target->folder << "), which is " << (target->level == own->level ? "beside" : "above") << " it";
        }
    }
    EXPECT_GT(files, 50) << "the source tree was not found under " << src;
}

}  // namespace
}  // namespace qrtn
