// A text export comes from another program: whatever its bytes, reading must not crash; a read
// that fails appends nothing, and every track it appends has a path and finite numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/RekordboxText.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qrtn;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<ImportedTrack> tracks(1);
    tracks[0].filePath = "/caller/own.mp3";
    std::string error;
    const bool ok = ReadRekordboxTxt(bytes, VolumeLabels(), tracks, error);
    Check(tracks[0].filePath == "/caller/own.mp3");
    if (!ok) {
        Check(tracks.size() == 1 && !error.empty());
        return 0;
    }
    for (size_t i = 1; i < tracks.size(); ++i) {
        const ImportedTrack& t = tracks[i];
        Check(!t.filePath.empty() && t.source == "rekordbox");
        Check(std::isfinite(t.bpm) && std::isfinite(t.duration));
    }
    return 0;
}
