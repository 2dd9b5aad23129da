#pragma once
#include <string>

namespace qrtn::test {

// The repository's top folder (for lang/ and tests/data/), as the tests were built from it.
std::string SourceDir();

}  // namespace qrtn::test
