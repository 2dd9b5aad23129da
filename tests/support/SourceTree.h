#pragma once
#include <string>

namespace qrtn::test {

// The repository's top folder (for lang/ and tests/data/): $QRTN_SOURCE_DIR, else the folder
// the tests were built from.
std::string SourceDir();

}  // namespace qrtn::test
