#pragma once
// The library the export benchmarks write out: 50,000 visible tracks (tags with an ampersand
// and non-ASCII letters, a Camelot key, a grid anchor on three in four, every third verified)
// and 200 crates of 50 tracks. Header-only: only the programs that link the library include it.
#include <cstdlib>
#include <string>

#include "library/MediaDb.h"

namespace qrtn::bench {

inline constexpr int kExportTracks = 50000;
inline constexpr int kExportCrates = 200;

// Makes the library file at path; aborts the run when it cannot.
inline void MakeExportLibrary(const std::string& path) {
    MediaDb library;
    if (!library.Open(path)) std::abort();
    const std::string n = std::to_string(kExportTracks);
    const bool tracks = library.Exec(
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
        ") INSERT INTO tracks (filePath, title, artist, album, genre, bpm, key, duration, bitrate, sampleRate,"
        " firstBeatTime, userVerified, fileModified) SELECT '/home/dj/Music/Artist ' || (i % 500) ||"
        " '/Set & Caf\xC3\xA9 ' || i || '.mp3', 'Title ' || i || ' (Extended Mix)', 'Artist ' || (i % 500) ||"
        " ' & Friends', 'Album ' || (i % 900), 'Drum & Bass', 170 + (i % 8) * 0.5, ((i % 12) + 1) ||"
        " CASE i % 2 WHEN 0 THEN 'A' ELSE 'B' END, 240.5 + (i % 120), 320, 44100, 0.125 * (i % 4), i % 3 = 0,"
        " printf('2024-%08d', i) FROM n; COMMIT;");
    if (!tracks || !library.Exec("BEGIN")) std::abort();
    for (int c = 0; c < kExportCrates; ++c) {
        const int64_t crate = library.CreateCrate("Crate " + std::to_string(c), 0, "user");
        library.Exec("INSERT INTO crate_tracks (crateId, trackId, sortOrder) SELECT " + std::to_string(crate) +
                     ", id, id FROM tracks WHERE id % " + std::to_string(kExportCrates) + " = " + std::to_string(c) +
                     " LIMIT 50;");
    }
    if (!library.Exec("COMMIT")) std::abort();
}

}  // namespace qrtn::bench
