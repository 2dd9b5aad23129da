/*
 * Turns QRTN_BUILT_FROM, which the build must define, into a new string per call.
 */
#include "support/SourceTree.h"

namespace qrtn::test {

std::string SourceDir() { return QRTN_BUILT_FROM; }

}  // namespace qrtn::test
