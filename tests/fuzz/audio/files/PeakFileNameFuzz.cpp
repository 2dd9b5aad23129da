// Cache file names of arbitrary bytes through the name parser and the sweep: no crash, a parsed
// name only with the cache extension, and every entry judged old in at most one list.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio/files/PeakFileSweep.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qrtn;
    // Names separated by NUL; the first byte of each chooses its flags.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<PeakGc::PeakEntry> entries;
    std::vector<PeakGc::LiveTrack> live;
    std::set<std::string> names;
    std::size_t at = 0;
    while (at < bytes.size() && entries.size() < 64) {
        std::size_t end = bytes.find('\0', at);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view piece = bytes.substr(at, end - at);
        at = end + 1;
        if (piece.empty()) continue;
        const auto flags = static_cast<unsigned char>(piece[0]);
        const std::string name(piece.substr(1));
        PeakGc::PeakEntry e;
        const bool parsed = ParsePeakFileName(name, e.name);
        if (parsed) Check(name.size() > 7);
        e.path = "/f" + std::to_string(flags & 3) + "/" + name + "#" + std::to_string(entries.size());
        e.folder = "/f" + std::to_string(flags & 3);
        e.inPeakFolder = (flags & 4) != 0;
        e.audioBeside = (flags & 8) != 0;
        e.lastWriteTime = flags >> 4;
        entries.push_back(e);
        if (flags & 16) {
            live.push_back({e.name.sourceName, e.path, e.name.fingerprint});
            names.insert(e.name.sourceName);
        }
    }
    const PeakGc::SplitResult split = PeakGc::SplitEntries(entries, live, names);
    std::set<std::string> seen;
    for (const std::string& p : split.stale) Check(seen.insert(p).second);
    for (const std::string& p : split.orphaned) Check(seen.insert(p).second);
    Check(seen.size() <= entries.size());
    return 0;
}
