#pragma once
#include <string>

namespace qrtn::platform {

// The folder that holds the running program (from /proc/self/exe), without a trailing
// separator; empty when it cannot be read.
std::string ProgramFolder();

}  // namespace qrtn::platform
