// The Rekordbox XML reader on arbitrary bytes: no crash, hang or unbounded allocation; a failure
// appends nothing and says why in one line; every record it appends keeps the readers' rules.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CollectionChecks.h"
#include "interchange/RekordboxXml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const qrtn::VolumeLabels volumes;
    std::vector<qrtn::ImportedTrack> tracks(1);
    tracks[0].filePath = "/before";
    std::vector<qrtn::ImportedPlaylist> playlists(1);
    std::string error;
    const bool ok = qrtn::RekordboxIO::ReadXml(input, volumes, tracks, playlists, error);
    qrtn::fuzz::CheckRead(ok, error, tracks, playlists, "rekordbox");
    return 0;
}
