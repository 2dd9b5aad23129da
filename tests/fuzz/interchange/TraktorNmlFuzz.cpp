// The Traktor NML reader on arbitrary bytes: no crash, hang or unbounded allocation; a failure
// appends nothing and says why; every record it appends keeps the readers' invariants.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/TraktorNml.h"
#include "platform/Unicode.h"

namespace {

// Seeds one track and one playlist, runs ReadNml over them, and judges the result by the returned
// bool. A failure must leave both lists at their seeded size; a success sends the appended tracks
// through field checks and the playlists through the recursive CheckTree. A broken rule aborts,
// which the fuzzer reports as a crash.
void Check(bool condition) {
    if (!condition) std::abort();
}

// A length of 0 means malformed and must return here, since adding it to i would loop forever.
bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = qrtn::platform::Utf8SequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Bounds the magnitude only, so -0.5 passes while 3e7 and NaN fail.
bool Sane(double v) { return std::isfinite(v) && std::fabs(v) <= 2e7; }

void CheckTree(const std::vector<qrtn::ImportedPlaylist>& list) {
    for (const qrtn::ImportedPlaylist& p : list) {
        Check(IsUtf8(p.name));
        // A node holds either children or paths, never both; an empty one passes.
        if (p.isFolder) Check(p.trackPaths.empty());
        if (!p.isFolder) Check(p.children.empty());
        for (const std::string& path : p.trackPaths) Check(!path.empty() && IsUtf8(path) && path.find('\0') == std::string::npos);
        CheckTree(p.children);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const qrtn::VolumeLabels volumes;
    // The marked record shows whether the reader cleared, replaced or reordered what the caller
    // already had.
    std::vector<qrtn::ImportedTrack> tracks(1);
    tracks[0].filePath = "/before";
    std::vector<qrtn::ImportedPlaylist> playlists(1);
    std::string error;
    if (!qrtn::TraktorIO::ReadNml(input, volumes, tracks, playlists, error)) {
        Check(!error.empty() && error.find('\n') == std::string::npos);
        Check(tracks.size() == 1 && tracks[0].filePath == "/before" && playlists.size() == 1);
        return 0;
    }
    Check(error.empty() && tracks[0].filePath == "/before");
    for (std::size_t i = 1; i < tracks.size(); ++i) {
        const qrtn::ImportedTrack& t = tracks[i];
        Check(!t.filePath.empty() && IsUtf8(t.filePath) && t.filePath.find('\0') == std::string::npos);
        Check(t.source == "traktor" && IsUtf8(t.title) && IsUtf8(t.comment));
        Check(Sane(t.bpm) && Sane(t.duration) && Sane(t.firstBeatTime));
        // The empty test comes first because back() needs a character; "12A" passes, "Am" fails.
        Check(t.key.empty() || (t.key.size() <= 3 && (t.key.back() == 'A' || t.key.back() == 'B')));
        Check(t.color >= 0 && t.color <= 0xFFFFFF);
        for (const qrtn::ImportedCue& c : t.cues) Check(Sane(c.start) && Sane(c.end) && c.color == 0);
    }
    CheckTree(playlists);
    return 0;
}
