// Language files are outside input whose texts later reach printf-style formatting.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Locale.h"

namespace {
// The loader reads from a path: one scratch file for the whole run, removed at exit.
const char* ScratchPath() {
    static char path[] = "/tmp/qrtn-langfuzz-XXXXXX";
    static const bool made = [] {
        const int fd = mkstemp(path);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { unlink(path); });
        return true;
    }();
    (void)made;
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(ScratchPath(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    qrtn::Locale locale;
    locale.LoadJsonFile(ScratchPath());
    for (const auto& [key, text] : locale.texts) (void)qrtn::Locale::ExtractFormatSpecs(text);
    return 0;
}
