/*
 * Finds the project file among the program's arguments, going by the extension alone; whether the
 * file exists is not tested here.
 */
#include "app/CommandLine.h"

#include <cstring>

namespace qrtn {

namespace {

bool EndsWithProjectExtension(const char* argument) {
    static constexpr char kExtension[] = ".qrtx";
    constexpr std::size_t kLength = sizeof kExtension - 1;
    const std::size_t length = std::strlen(argument);
    // Keeps tail from pointing before the string. Exactly five characters pass, so a bare ".qrtx"
    // counts as a match.
    if (length < kLength) return false;
    const char* tail = argument + length - kLength;
    for (std::size_t i = 0; i < kLength; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kExtension[i]) return false;
    }
    return true;
}

}  // namespace

std::string FindCommandLineProject(int argc, const char* const* argv) {
    if (argv == nullptr) return {};
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && EndsWithProjectExtension(argv[i])) return argv[i];
    return {};
}

}  // namespace qrtn
