// Language files are outside input whose texts later reach printf-style formatting.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Locale.h"

namespace {
const std::string& ScratchPath() {
    static const std::string path = [] {
        std::string p = "/tmp/qrtn-langfuzz-XXXXXX";
        const int fd = mkstemp(p.data());
        if (fd < 0) std::abort();
        close(fd);
        return p;
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(ScratchPath().c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    qrtn::Locale locale;
    locale.LoadJsonFile(ScratchPath());
    for (const auto& [key, text] : locale.texts) (void)qrtn::Locale::ExtractFormatSpecs(text);
    return 0;
}
