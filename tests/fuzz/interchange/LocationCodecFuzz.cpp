// Locations come from files other programs wrote: whatever the text, decoding must not crash,
// and a path it accepts has no NUL and is no longer than the decoded text allows. A file name is
// bytes: one that is not UTF-8, or holds a "\" the file has, is kept as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "interchange/LocationCodec.h"

namespace {

using namespace qrtn;

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckAccepted(const DecodedLocation& d, size_t bound) {
    if (d.Refused()) {
        Check(d.path.empty());
        return;
    }
    Check(d.path.find('\0') == std::string::npos);
    Check(d.path.size() <= bound);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const VolumeLabels kNoVolumes;

    Check(PercentDecode(text).size() <= text.size());
    CheckAccepted(DecodeFileUrl(text, kNoVolumes), text.size());
    CheckAccepted(MapImportedPath(text, kNoVolumes), text.size());

    // The same bytes as an NML volume, dir and file, split at the first two line feeds.
    const size_t first = text.find('\n');
    const size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
    const std::string_view volume = text.substr(0, first);
    const std::string_view dir = first == std::string_view::npos ? std::string_view() : text.substr(first + 1, second - first - 1);
    const std::string_view file = second == std::string_view::npos ? std::string_view() : text.substr(second + 1);
    CheckAccepted(TraktorLocationToPath(volume, dir, file, kNoVolumes), text.size() + 1);
    return 0;
}
