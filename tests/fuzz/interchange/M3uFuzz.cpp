// A playlist comes from another program: whatever its bytes, reading must not crash, and every
// record it appends has a path without NUL and finite, non-negative length. The first byte picks
// the file name's extension, and with it the text encoding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/M3uReader.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qrtn;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool utf8Only = !bytes.empty() && (bytes.front() & 1) != 0;
    if (!bytes.empty()) bytes.remove_prefix(1);
    std::vector<ImportedTrack> tracks;
    ReadM3U(bytes, utf8Only ? "/lists/set.m3u8" : "/lists/set.m3u", VolumeLabels(), tracks);
    for (const ImportedTrack& t : tracks) {
        Check(!t.filePath.empty() && t.filePath.find('\0') == std::string::npos && t.source == "m3u");
        Check(std::isfinite(t.duration) && t.duration >= 0.0);
    }
    return 0;
}
