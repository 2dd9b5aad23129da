#pragma once
// What every read of a DJ collection must keep, checked by the readers' fuzz targets.
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/ImportedRecords.h"
#include "platform/Unicode.h"

namespace qrtn::fuzz {

inline void Check(bool condition) {
    if (!condition) std::abort();
}

inline bool IsUtf8(std::string_view s) { return platform::Utf8ToUtf16Strict(s).has_value(); }

// A file name is bytes: one that is not UTF-8 is kept as it was written, never a NUL.
inline bool IsUsablePath(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

inline bool Sane(double v) { return std::isfinite(v) && std::fabs(v) <= 2e7; }

inline void CheckTree(const std::vector<ImportedPlaylist>& list) {
    for (const ImportedPlaylist& p : list) {
        Check(IsUtf8(p.name));
        Check(p.isFolder ? p.trackPaths.empty() : p.children.empty());
        for (const std::string& path : p.trackPaths) Check(IsUsablePath(path));
        CheckTree(p.children);
    }
}

// tracks and playlists held one record each before the read; a failed read leaves them so.
inline void CheckRead(bool ok, const std::string& error, const std::vector<ImportedTrack>& tracks,
                      const std::vector<ImportedPlaylist>& playlists, std::string_view source) {
    Check(!tracks.empty() && tracks[0].filePath == "/before" && !playlists.empty());
    if (!ok) {
        Check(!error.empty() && error.find('\n') == std::string::npos);
        Check(tracks.size() == 1 && playlists.size() == 1);
        return;
    }
    Check(error.empty());
    for (std::size_t i = 1; i < tracks.size(); ++i) {
        const ImportedTrack& t = tracks[i];
        Check(IsUsablePath(t.filePath) && t.source == source && IsUtf8(t.title) && IsUtf8(t.comment));
        Check(Sane(t.bpm) && Sane(t.duration) && Sane(t.firstBeatTime));
        Check(t.key.empty() || (t.key.size() <= 3 && (t.key.back() == 'A' || t.key.back() == 'B')));
        Check(t.color >= 0 && t.color <= 0xFFFFFF);
        for (const ImportedCue& c : t.cues) Check(Sane(c.start) && Sane(c.end) && c.color == 0);
    }
    CheckTree(playlists);
}

}  // namespace qrtn::fuzz
