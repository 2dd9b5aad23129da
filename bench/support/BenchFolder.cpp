/*
 * Creates a uniquely named directory, mkdtemp replacing the X's inside path_ itself, and deletes
 * the tree without throwing on filesystem errors.
 */
#include "support/BenchFolder.h"

#include <cstdlib>
#include <filesystem>

namespace qrtn::bench {

BenchFolder::BenchFolder(std::string_view tag) {
    path_ = (std::filesystem::temp_directory_path() / ("qrtn-bench-" + std::string(tag) + "-XXXXXX")).string();
    if (mkdtemp(path_.data()) == nullptr) std::abort();
}

BenchFolder::~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace qrtn::bench
