// The project reader on arbitrary text: it must never crash, hang or read out of bounds, every
// failure must come with one of its error texts, and every record it returns must hold together
// (one identity per track, distinct track ids, indexes inside the track list).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "project/ProjectReader.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A home of its own, so that cache write-backs of tracks the input names stay in a scratch folder.
const qrtn::ProjectIO::ProjectReadContext& Context() {
    static const qrtn::ProjectIO::ProjectReadContext context = [] {
        char folder[] = "/tmp/qrtn-fuzz-project-XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        const std::string root = folder;
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        qrtn::ProjectIO::ProjectReadContext c;
        c.projectFolder = root + "/Mixes";
        return c;
    }();
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qrtn::ProjectIO::ProjectData d;
    std::string error;
    if (!qrtn::ProjectIO::ParseProjectText(text, d, error, Context())) {
        Check(StartsWith(error, "Failed to parse JSON: ") || StartsWith(error, "Project has too many tracks: ") ||
              (StartsWith(error, "Project track ") &&
               error.find(" has a trackId out of range: ") != std::string::npos) ||
              error == "Invalid project format: root is not an object" ||
              error == "Project was created with a newer version of Quarrytone");
        return 0;
    }
    Check(error.empty());
    Check(d.sourceIdentities.size() == d.tracks.size());
    Check(d.isEmpty == d.tracks.empty());
    Check(d.hasMissingMedia == !d.missingMedia.empty());
    Check(d.missingMedia.size() <= d.tracks.size());
    Check(d.formatVersion <= 2);
    Check(d.masterBPM > 0.0f && std::isfinite(d.masterBPM));
    std::set<std::int32_t> ids;
    for (const qrtn::MixTrack& t : d.tracks) {
        Check(ids.insert(t.trackId).second);
        Check(t.trackId <= d.maxTrackId);
    }
    Check(d.maxTrackId >= 0 && d.maxItemId >= 0);
    for (const qrtn::TrackItem& item : d.items) Check(item.id <= d.maxItemId);
    for (const auto& entry : d.missingMedia) {
        Check(entry.trackIndex >= 0 && static_cast<size_t>(entry.trackIndex) < d.tracks.size());
        Check(d.tracks[static_cast<size_t>(entry.trackIndex)].trackId == entry.trackId);
    }
    for (const auto& chain : d.chains) Check(!chain.uuid.empty() && chain.firstTrackIndex >= 0);
    return 0;
}
