#pragma once
// The project named on the program's command line.
#include <string>

namespace qrtn {

// From the second argument on, the first one whose last five characters are ".qrtx" in any
// letter case; empty when there is none. The first argument, the program, is never taken.
// Null entries are skipped.
std::string FindCommandLineProject(int argc, const char* const* argv);

}  // namespace qrtn
