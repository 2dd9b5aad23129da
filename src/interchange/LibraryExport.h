#pragma once
// The library written for other DJ programs: a Rekordbox XML collection, a Traktor NML
// collection and an extended M3U playlist of every visible track, each crate a playlist of the
// collections (crates flattened, in the library's crate order). Every file is written under a
// temporary name beside its target and named only when complete, so a failed, cancelled or
// killed export leaves the previous file as it was. Any thread, with a library connection of
// that thread's own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "interchange/LocationCodec.h"

namespace qrtn {

class MediaDb;

enum class LibraryExportFormat { RekordboxXml, TraktorNml, M3u };

// Shared with the interface thread while an export runs on a worker.
struct LibraryExportProgress {
    std::atomic<std::int64_t> done{0};   // tracks and crates written so far
    std::atomic<std::int64_t> total{0};  // 0 until the library has been read
    std::atomic<bool> cancel{false};     // set by the interface thread: stop, write nothing
    // Called on the worker after each count is published, before cancel is read; tests hold a
    // running export there.
    std::function<void()> published;
};

// One export: the main file and, when sidePath is set, the M3U playlist beside it. Both are
// completed under temporary names before either is named, so a cancel leaves neither; a
// failed playlist does not undo the main file.
struct LibraryExportJob {
    LibraryExportFormat format = LibraryExportFormat::RekordboxXml;
    std::string target;
    std::string sidePath;     // empty: no playlist
    bool sideUtf8 = true;     // the playlist's kind (.m3u8 or .m3u), only for the log line
};

struct LibraryExportOutcome {
    bool ok = false;          // the main file was written
    std::string error;        // why not ("Cancelled" after a cancel)
    bool cancelled = false;
    bool sideAttempted = false;
    bool sideOk = false;
    std::string sideError;
    std::int64_t tracks = 0;  // rows written to the main file
    std::int64_t playlists = 0;
};

// Runs a job; db null is "No database". progress may be null.
LibraryExportOutcome RunLibraryExport(const LibraryExportJob& job, MediaDb* db, const VolumeLabels& volumes,
                                      LibraryExportProgress* progress);

namespace RekordboxIO {
// Fails with "No database", "No tracks to export" (no file made) or a file error that names
// the path and the system's reason.
bool ExportXml(const std::string& path, MediaDb* db, std::string& error);
// The Location of a path: its file URL (EncodeFileUrl).
std::string ToLocationUrl(std::string_view path);
// The Tonality of a stored key: its musical name; empty for a text that is no key.
std::string KeyToTonality(std::string_view key);
}  // namespace RekordboxIO

namespace TraktorIO {
// An empty library is written with no entries. Paths on labelled volumes are written relative
// to the volume.
bool ExportNml(const std::string& path, MediaDb* db, std::string& error);
bool ExportNml(const std::string& path, MediaDb* db, const VolumeLabels& volumes, std::string& error);
// The writers' shared opening of a collection (through COLLECTION's start tag) and of one
// ENTRY (through its LOCATION).
void AppendCollectionHead(std::string& out, std::int64_t entries);
void AppendEntryHead(std::string& out, std::string_view title, std::string_view artist, bool locked,
                     const TraktorLocation& location);
// The MUSICAL_KEY value of a stored key; -1 for a text that is no key.
std::int32_t KeyToMusicalKey(std::string_view key);
}  // namespace TraktorIO

namespace M3UIO {
// utf8 only names the file's kind in the log line: both kinds are UTF-8 text. Tracks whose
// path holds a line break are left out (one WARN line).
bool ExportTracks(const std::string& path, MediaDb* db, bool utf8, std::string& error);
}  // namespace M3UIO

}  // namespace qrtn
