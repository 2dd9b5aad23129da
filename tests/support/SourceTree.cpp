#include "support/SourceTree.h"

#include <cstdlib>

namespace qrtn::test {

std::string SourceDir() {
    const char* dir = std::getenv("QRTN_SOURCE_DIR");
    return dir != nullptr && dir[0] != '\0' ? std::string(dir) : std::string(QRTN_BUILT_FROM);
}

}  // namespace qrtn::test
