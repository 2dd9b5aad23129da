/*
 * Writes the library to a Rekordbox XML, Traktor NML or M3U file, optionally with an M3U playlist
 * beside it. RunLibraryExport reads the rows once, then a format's writer appends text to an
 * ExportFile buffer that is drained to a temporary as it grows. After each row written, the writer
 * also steps a Pace, which publishes progress and reports a cancel. Targets are committed only
 * after the writing has ended and the cancel flag has been checked again, the main file before the
 * playlist. The functions in the format namespaces fill in a job and run it without progress.
 */
#include "interchange/LibraryExport.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/Log.h"
#include "core/SystemInfo.h"
#include "core/Text.h"
#include "interchange/ExchangeText.h"
#include "interchange/ImportedRecords.h"
#include "interchange/NmlMusicalKey.h"
#include "library/MediaDb.h"
#include "model/MusicalKey.h"
#include "platform/FileWrite.h"

namespace qrtn {
namespace {

constexpr std::string_view kCancelled = "Cancelled";
// How often the writers look at the cancel flag and publish their count.
constexpr std::int64_t kProgressStride = 256;

std::string SystemReason(int error) { return std::system_category().message(error); }

// One file of an export: bytes gathered in a buffer and streamed to a locked temporary beside
// the target, which is named only by Commit.
class ExportFile {
public:
    bool Open(const std::string& target, std::string& error) {
        // Kept because the later write and replace messages name the target too.
        target_ = target;
        platform::ReplaceFailure failure;
        if (file_.Open(target, &failure)) return true;
        error = "Cannot create file: " + target + " (" + SystemReason(failure.error) + ")";
        return false;
    }

    // Writers take this reference once and keep appending through it; Drain empties the same
    // string in place, so the reference stays valid.
    std::string& Out() { return buffer_; }

    // Writes the buffer out once it has grown; everything at the end.
    bool Drain(std::string& error, bool all = false) {
        constexpr std::size_t kChunk = std::size_t{1} << 20;
        // Below 1 MiB (1,048,576 bytes) the text stays in memory, so a writer can call this after
        // every row without a disk write each time.
        if (buffer_.empty() || (!all && buffer_.size() < kChunk)) return true;
        if (!file_.Write(buffer_)) {
            // The message is built before Abort, which could change errno.
            error = "Cannot write file: " + target_ + " (" + SystemReason(errno) + ")";
            file_.Abort();
            return false;
        }
        buffer_.clear();
        return true;
    }

    // Does not look at the buffer: the caller must have called Drain with all set, or the last
    // part of the text would be absent from the committed file.
    bool Commit(std::string& error) {
        platform::ReplaceFailure failure;
        if (file_.CommitReplace(&failure)) return true;
        const char* what = failure.step == platform::ReplaceFailure::kReplace ? "Cannot replace file: "
                                                                               : "Cannot write file: ";
        error = what + target_ + " (" + SystemReason(failure.error) + ")";
        return false;
    }

    void Abort() { file_.Abort(); }

private:
    platform::TemporaryFile file_;
    std::string target_;
    std::string buffer_;
};

// Counts written rows into the shared progress now and then, and answers whether to stop.
class Pace {
public:
    // A null progress is allowed; Publish then reports nothing and never asks to stop.
    explicit Pace(LibraryExportProgress* progress) : progress_(progress) {}
    // One more row; false when the export must stop.
    bool Step() {
        ++pending_;
        // The first 255 calls only count; the 256th publishes all 256 at once and looks at the
        // cancel flag.
        if (pending_ < kProgressStride) return true;
        return Publish();
    }
    bool Publish() {
        if (progress_ == nullptr) return true;
        // Relaxed order is enough, as the counter and the cancel flag are not used to hand over
        // other data.
        progress_->done.fetch_add(pending_, std::memory_order_relaxed);
        pending_ = 0;
        if (progress_->published) progress_->published();
        // Read after the callback, so a cancel set inside published() already takes effect in this
        // call.
        return !progress_->cancel.load(std::memory_order_relaxed);
    }

private:
    LibraryExportProgress* progress_;
    std::int64_t pending_ = 0;
};

void AppendInt(std::string& out, std::int64_t value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// At most six significant digits, trailing zeros and point dropped, as "%g" writes in C.
void AppendGeneral(std::string& out, double value) {
    char digits[32];
    // 245.0 gives "245" and 245.123456 gives "245.123". std::to_chars ignores the locale, so the
    // decimal point is always a dot.
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
    out.append(digits, result.ptr);
}

// Drops the fraction rather than rounding: 245.9 becomes 245.
std::int64_t WholeSeconds(double seconds) { return static_cast<std::int64_t>(std::trunc(seconds)); }

struct LibraryRows {
    std::vector<DbTrack> tracks;  // visible rows with a path, newest file first
    std::vector<CrateInfo> crates;
};

LibraryRows ReadLibrary(MediaDb& db, bool withCrates) {
    LibraryRows rows;
    rows.tracks = db.GetTracks(TrackQuery{});
    // Has to happen before anything is written: both collection writers put the size of tracks
    // into the file's head and then write one entry for each row.
    std::erase_if(rows.tracks, [](const DbTrack& t) { return t.filePath.empty(); });
    if (withCrates) rows.crates = db.GetCrates();
    return rows;
}

// ---- Rekordbox XML ----

constexpr XmlApostrophe kRb = XmlApostrophe::Escape;

// Writes the collection first, numbering the tracks as it goes, then the crates as lists of those
// numbers. A stop asked for by pace returns false with error untouched; RunLibraryExport tells it
// from a write failure by the cancel flag.
bool WriteRekordbox(MediaDb& db, const LibraryRows& rows, ExportFile& file, Pace& pace, std::string& error) {
    std::string& out = file.Out();
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n";
    out += "  <PRODUCT Name=\"Quarrytone\" Version=\"";
    out += kAppVersion;
    out += "\" Company=\"\"/>\n  <COLLECTION Entries=\"";
    AppendInt(out, static_cast<std::int64_t>(rows.tracks.size()));
    out += "\">\n";
    // The keys are views into the path strings of rows.tracks, so rows must stay alive and
    // unchanged while the map is in use.
    std::unordered_map<std::string_view, std::int64_t> idOfPath;
    idOfPath.reserve(rows.tracks.size());
    std::int64_t id = 0;
    for (const DbTrack& t : rows.tracks) {
        // Ids start at 1. If a path occurs twice, both rows get their own id but emplace keeps the
        // first, so crates refer to the first row.
        idOfPath.emplace(t.filePath, ++id);
        const std::string bpm = FormatFixed(t.bpm, 2);
        out += "    <TRACK TrackID=\"";
        AppendInt(out, id);
        out.push_back('"');
        AppendXmlAttr(out, "Name", t.title, kRb);
        AppendXmlAttr(out, "Artist", t.artist, kRb);
        AppendXmlAttr(out, "Album", t.album, kRb);
        AppendXmlAttr(out, "Genre", t.genre, kRb);
        AppendXmlAttr(out, "Label", t.label, kRb);
        AppendXmlAttr(out, "Comments", t.comment, kRb);
        out += " AverageBpm=\"" + bpm + "\" TotalTime=\"";
        AppendInt(out, WholeSeconds(t.duration));
        out += "\" BitRate=\"";
        AppendInt(out, t.bitrate);
        out += "\" SampleRate=\"";
        AppendInt(out, t.sampleRate);
        out.push_back('"');
        AppendXmlAttr(out, "Tonality", RekordboxIO::KeyToTonality(t.key), kRb);
        AppendXmlAttr(out, "Location", RekordboxIO::ToLocationUrl(t.filePath), kRb);
        out += ">\n";
        // A first beat of 0 counts as unknown and gets no grid. Inizio is in seconds, unlike the
        // NML cue start.
        if (t.firstBeatTime > 0.0f) {
            out += "      <TEMPO Inizio=\"";
            AppendFixed(out, t.firstBeatTime, 6);
            out += "\" Bpm=\"" + bpm + "\" Metro=\"4/4\" Battito=\"1\"/>\n";
        }
        out += "    </TRACK>\n";
        if (!pace.Step()) return false;
        if (!file.Drain(error)) return false;
    }
    out += "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE Type=\"0\" Name=\"ROOT\" Count=\"";
    AppendInt(out, static_cast<std::int64_t>(rows.crates.size()));
    out += "\">\n";
    std::vector<std::int64_t> ids;
    for (const CrateInfo& crate : rows.crates) {
        ids.clear();
        // The ids are gathered before the node is written because its Entries attribute precedes
        // the list. Crate tracks outside the collection are skipped: three tracks with one of them
        // unknown give Entries="2" and two references.
        for (const DbTrack& t : db.GetCrateTracks(crate.id)) {
            const auto found = idOfPath.find(t.filePath);
            if (found != idOfPath.end()) ids.push_back(found->second);
        }
        out += "      <NODE";
        AppendXmlAttr(out, "Name", crate.name, kRb);
        out += " Type=\"1\" KeyType=\"0\" Entries=\"";
        AppendInt(out, static_cast<std::int64_t>(ids.size()));
        out += "\">\n";
        for (const std::int64_t ref : ids) {
            out += "        <TRACK Key=\"";
            AppendInt(out, ref);
            out += "\"/>\n";
        }
        out += "      </NODE>\n";
        // Publishes after each crate instead of waiting for the stride, so a cancel is noticed
        // before the next crate's tracks are fetched.
        if (!pace.Step() || !pace.Publish()) return false;
        if (!file.Drain(error)) return false;
    }
    out += "    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n";
    return true;
}

// ---- Traktor NML ----

constexpr XmlApostrophe kNml = XmlApostrophe::Keep;

// Joins the same volume, dir and file that AppendEntryHead writes into LOCATION; a playlist entry
// finds its track by this text, so both must be built alike.
std::string PrimaryKey(const TraktorLocation& location) { return location.volume + location.dir + location.file; }

// Same course as WriteRekordbox, but playlists refer to tracks by location key instead of a
// number, so no id map is needed. False with an empty error again means that pace asked to stop.
bool WriteTraktor(MediaDb& db, const LibraryRows& rows, const VolumeLabels& volumes, ExportFile& file, Pace& pace,
                  std::string& error) {
    std::string& out = file.Out();
    TraktorIO::AppendCollectionHead(out, static_cast<std::int64_t>(rows.tracks.size()));
    for (const DbTrack& t : rows.tracks) {
        const TraktorLocation location = PathToTraktorLocation(t.filePath, volumes);
        TraktorIO::AppendEntryHead(out, t.title, t.artist, t.userVerified, location);
        if (!t.album.empty()) {
            out += "      <ALBUM";
            AppendXmlAttr(out, "TITLE", t.album, kNml);
            out += "/>\n";
        }
        out += "      <INFO BITRATE=\"";
        // Kilobits become bits per second: 320 is written as 320000. The cast comes first so that
        // the product is formed in 64 bits.
        AppendInt(out, static_cast<std::int64_t>(t.bitrate) * 1000);
        out.push_back('"');
        AppendXmlAttr(out, "GENRE", t.genre, kNml);
        AppendXmlAttr(out, "COMMENT", t.comment, kNml);
        out += " PLAYTIME=\"";
        // The length goes out twice, whole and with its fraction: 245.9 seconds gives PLAYTIME 245
        // and PLAYTIME_FLOAT 245.9.
        AppendInt(out, WholeSeconds(t.duration));
        out += "\" PLAYTIME_FLOAT=\"";
        AppendGeneral(out, t.duration);
        out.push_back('"');
        AppendXmlAttr(out, "LABEL", t.label, kNml);
        out += "/>\n";
        // An unknown tempo is left out: 0 with full quality would read as a trusted 0 BPM.
        if (t.bpm > 0.0) {
            out += "      <TEMPO BPM=\"";
            AppendFixed(out, t.bpm, 6);
            out += "\" BPM_QUALITY=\"100\"/>\n";
        }
        // A key that cannot be read comes back as -1 and the element is left out.
        if (const std::int32_t value = TraktorIO::KeyToMusicalKey(t.key); value >= 0) {
            out += "      <MUSICAL_KEY VALUE=\"";
            AppendInt(out, value);
            out += "\"/>\n";
        }
        if (t.firstBeatTime > 0.0f) {
            out += "      <CUE_V2 NAME=\"AutoGrid\" DISPL_ORDER=\"0\" TYPE=\"4\" START=\"";
            // Seconds to milliseconds: a first beat at 0.5 s is written as 500. Widening to double
            // first avoids rounding the product to float.
            AppendFixed(out, static_cast<double>(t.firstBeatTime) * 1000.0, 6);
            out += "\" LEN=\"0\" REPEATS=\"-1\" HOTCUE=\"0\"/>\n";
        }
        out += "    </ENTRY>\n";
        if (!pace.Step()) return false;
        if (!file.Drain(error)) return false;
    }
    out += "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE TYPE=\"FOLDER\" NAME=\"$ROOT\">\n      <SUBNODES COUNT=\"";
    AppendInt(out, static_cast<std::int64_t>(rows.crates.size()));
    out += "\">\n";
    std::vector<std::string> keys;
    for (const CrateInfo& crate : rows.crates) {
        keys.clear();
        // The paths are converted with the same volumes as in the collection above; other labels
        // would produce keys that match no entry. The count in ENTRIES is again needed before the
        // list.
        for (const DbTrack& t : db.GetCrateTracks(crate.id))
            if (!t.filePath.empty()) keys.push_back(PrimaryKey(PathToTraktorLocation(t.filePath, volumes)));
        out += "        <NODE TYPE=\"PLAYLIST\"";
        AppendXmlAttr(out, "NAME", crate.name, kNml);
        out += ">\n          <PLAYLIST ENTRIES=\"";
        AppendInt(out, static_cast<std::int64_t>(keys.size()));
        out += "\" TYPE=\"LIST\" UUID=\"\">\n";
        for (const std::string& key : keys) {
            out += "            <ENTRY><PRIMARYKEY TYPE=\"TRACK\"";
            AppendXmlAttr(out, "KEY", key, kNml);
            out += "/></ENTRY>\n";
        }
        out += "          </PLAYLIST>\n        </NODE>\n";
        if (!pace.Step() || !pace.Publish()) return false;
        if (!file.Drain(error)) return false;
    }
    out += "      </SUBNODES>\n    </NODE>\n  </PLAYLISTS>\n</NML>\n";
    return true;
}

// ---- M3U ----

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The rows a playlist can list: a path holding a line break would split its entry.
std::int64_t CountPlaylistRows(const std::vector<DbTrack>& tracks) {
    // Must leave out exactly the rows WriteM3u leaves out, since this count is what gets reported
    // as exported and decides whether there is anything to write.
    std::int64_t count = 0;
    for (const DbTrack& t : tracks) count += HasLineBreak(t.filePath) ? 0 : 1;
    return count;
}

// Writes two lines for each listed track: the #EXTINF line with length, artist and title, then the
// path. Serves both as the main export and as the playlist beside a collection.
bool WriteM3u(const std::vector<DbTrack>& tracks, ExportFile& file, Pace& pace, std::string& error) {
    std::string& out = file.Out();
    out += "#EXTM3U\n";
    std::int64_t leftOut = 0;
    for (const DbTrack& t : tracks) {
        if (HasLineBreak(t.filePath)) {
            ++leftOut;
            continue;
        }
        out += "#EXTINF:";
        // Adding 0.5 before the cast rounds to the nearest second: 245.4 gives 245 and 245.9 gives
        // 246, where the collection formats would write 245 for both.
        AppendInt(out, static_cast<std::int64_t>(t.duration + 0.5));
        out.push_back(',');
        out += t.artist.empty() ? std::string("Unknown") : CleanPlaylistText(t.artist);
        out += " - ";
        out += t.title.empty() ? std::string("Untitled") : CleanPlaylistText(t.title);
        out.push_back('\n');
        // Written unchanged, unlike artist and title, because a cleaned path could name a
        // different file.
        out += t.filePath;
        out.push_back('\n');
        if (!pace.Step()) return false;
        if (!file.Drain(error)) return false;
    }
    if (leftOut > 0)
        Log(kLogWarn, "M3UIO: left out " + std::to_string(leftOut) + " track(s) whose path holds a line break");
    return true;
}

// Logs a successful export under the name of its format; a failed one is left to the error in its
// outcome.
void Finish(const LibraryExportJob& job, const LibraryExportOutcome& outcome) {
    if (!outcome.ok) return;
    if (job.format == LibraryExportFormat::M3u) {
        Log(kLogInfo, "M3UIO: exported " + std::to_string(outcome.tracks) + " tracks to " + job.target +
                          " (utf8=" + (job.sideUtf8 ? "1" : "0") + ")");
        return;
    }
    const char* who = job.format == LibraryExportFormat::RekordboxXml ? "RekordboxIO" : "TraktorIO";
    Log(kLogInfo, std::string(who) + ": Exported " + std::to_string(outcome.tracks) + " tracks, " +
                      std::to_string(outcome.playlists) + " playlists to " + job.target);
}

}  // namespace

// Runs one export from start to end. Failures and cancels come back in the outcome; ok speaks for
// the main file alone, and the playlist beside it has its own sideAttempted, sideOk and sideError.
LibraryExportOutcome RunLibraryExport(const LibraryExportJob& job, MediaDb* db, const VolumeLabels& volumes,
                                      LibraryExportProgress* progress) {
    LibraryExportOutcome outcome;
    if (db == nullptr || !db->IsOpen()) {
        outcome.error = "No database";
        return outcome;
    }
    const bool collection = job.format != LibraryExportFormat::M3u;
    // Read before any file is opened, so an empty library or an unusable database never creates a
    // temporary. Crates are fetched only for the collection formats.
    const LibraryRows rows = ReadLibrary(*db, collection);
    const std::int64_t playlistRows = CountPlaylistRows(rows.tracks);
    // A playlist path equal to the target is ignored, as its commit would replace the main file
    // just written.
    const bool side = !job.sidePath.empty() && job.sidePath != job.target;
    const bool needsTracks = job.format != LibraryExportFormat::TraktorNml;
    // A Traktor collection may be written empty. Rekordbox needs at least one row, and M3U at
    // least one row whose path has no line break.
    if (needsTracks && (job.format == LibraryExportFormat::M3u ? playlistRows : std::int64_t(rows.tracks.size())) == 0) {
        outcome.error = "No tracks to export";
        return outcome;
    }
    if (progress != nullptr) {
        const auto count = static_cast<std::int64_t>(rows.tracks.size());
        // 1000 tracks and 20 crates with a playlist beside them make 1000 + 20 + 1000 = 2020
        // steps.
        progress->total.store(count + static_cast<std::int64_t>(rows.crates.size()) + (side ? count : 0),
                              std::memory_order_relaxed);
    }
    Pace pace(progress);
    auto stopped = [&] { return progress != nullptr && progress->cancel.load(std::memory_order_relaxed); };

    ExportFile main;
    if (!main.Open(job.target, outcome.error)) return outcome;
    bool written = false;
    switch (job.format) {
        case LibraryExportFormat::RekordboxXml: written = WriteRekordbox(*db, rows, main, pace, outcome.error); break;
        case LibraryExportFormat::TraktorNml: written = WriteTraktor(*db, rows, volumes, main, pace, outcome.error); break;
        case LibraryExportFormat::M3u: written = WriteM3u(rows.tracks, main, pace, outcome.error); break;
    }
    // Writes out what is still below the chunk size, including the closing tags.
    written = written && main.Drain(outcome.error, true);
    if (!written || stopped()) {
        main.Abort();
        // Checked after a failure too, because a writer stopped by pace leaves the error empty; a
        // cancel also takes precedence over a write error.
        if (stopped()) {
            outcome.cancelled = true;
            outcome.error = kCancelled;
        }
        return outcome;
    }
    outcome.tracks = job.format == LibraryExportFormat::M3u ? playlistRows : std::int64_t(rows.tracks.size());
    outcome.playlists = static_cast<std::int64_t>(rows.crates.size());

    ExportFile playlist;
    bool playlistWritten = false;
    if (side) {
        outcome.sideAttempted = true;
        // Problems with the playlist go into sideError only and do not hold back the main file.
        if (playlistRows == 0) {
            outcome.sideError = "No tracks to export";
        } else if (playlist.Open(job.sidePath, outcome.sideError)) {
            playlistWritten = WriteM3u(rows.tracks, playlist, pace, outcome.sideError) &&
                              playlist.Drain(outcome.sideError, true);
        }
    }
    // Hands over the rows counted since the last stride. The result can be ignored because
    // stopped() reads the same flag next.
    pace.Publish();
    if (stopped()) {
        main.Abort();
        playlist.Abort();
        // Clears the counts and playlist results already filled in, so a cancelled export reports
        // nothing as done.
        outcome = {};
        outcome.cancelled = true;
        outcome.error = kCancelled;
        return outcome;
    }
    // The main file goes first: if it cannot be put in place, the playlist is dropped as well and
    // reported as not attempted.
    if (!main.Commit(outcome.error)) {
        playlist.Abort();
        outcome.sideAttempted = false;
        outcome.sideError.clear();
        return outcome;
    }
    outcome.ok = true;
    Finish(job, outcome);
    // The main file is already in place here, so a failed commit of the playlist leaves ok true
    // and only sideError set.
    if (playlistWritten && playlist.Commit(outcome.sideError)) {
        outcome.sideOk = true;
        // Made up only for the log, so that the playlist gets its own line with its own track
        // count.
        LibraryExportJob sideJob{LibraryExportFormat::M3u, job.sidePath, {}, job.sideUtf8};
        LibraryExportOutcome sideOutcome;
        sideOutcome.ok = true;
        sideOutcome.tracks = playlistRows;
        Finish(sideJob, sideOutcome);
    }
    return outcome;
}

namespace RekordboxIO {

std::string ToLocationUrl(std::string_view path) { return EncodeFileUrl(path); }

std::string KeyToTonality(std::string_view key) {
    std::int32_t number = 0;
    bool isMinor = false;
    // Goes through Camelot first so that musical names and codes in either letter case end in one
    // spelling. An unreadable key gives an empty Tonality.
    const std::string camelot = TonalityToCamelot(key);
    if (camelot.empty() || !ParseCamelotKey(camelot, number, isMinor)) return {};
    return std::string(CamelotMusicalName(number, isMinor));
}

// Blocks until the export is done and cannot be cancelled, having no progress. The empty volume
// labels do no harm, as only the Traktor writer uses them; error is written only on failure.
bool ExportXml(const std::string& path, MediaDb* db, std::string& error) {
    LibraryExportJob job;
    job.format = LibraryExportFormat::RekordboxXml;
    job.target = path;
    LibraryExportOutcome outcome = RunLibraryExport(job, db, VolumeLabels(), nullptr);
    if (!outcome.ok) error = std::move(outcome.error);
    return outcome.ok;
}

}  // namespace RekordboxIO

namespace TraktorIO {

// Leaves NML and COLLECTION open: the caller must write as many entries as it announced here and
// then close both.
void AppendCollectionHead(std::string& out, std::int64_t entries) {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<NML VERSION=\"19\">\n";
    out += "  <HEAD COMPANY=\"Quarrytone\" PROGRAM=\"Quarrytone\"/>\n  <MUSICFOLDERS/>\n  <COLLECTION ENTRIES=\"";
    AppendInt(out, entries);
    out += "\">\n";
}

// Leaves ENTRY open so that the caller can add album, tempo, key and cues before closing it. LOCK
// appears only on locked tracks; WriteTraktor passes userVerified for it.
void AppendEntryHead(std::string& out, std::string_view title, std::string_view artist, bool locked,
                     const TraktorLocation& location) {
    constexpr XmlApostrophe kKeep = XmlApostrophe::Keep;
    out += "    <ENTRY";
    AppendXmlAttr(out, "TITLE", title, kKeep);
    AppendXmlAttr(out, "ARTIST", artist, kKeep);
    if (locked) out += " LOCK=\"1\"";
    out += ">\n      <LOCATION";
    AppendXmlAttr(out, "DIR", location.dir, kKeep);
    AppendXmlAttr(out, "FILE", location.file, kKeep);
    AppendXmlAttr(out, "VOLUME", location.volume, kKeep);
    AppendXmlAttr(out, "VOLUMEID", location.volume, kKeep);
    out += "/>\n";
}

std::int32_t KeyToMusicalKey(std::string_view key) {
    const std::string camelot = TonalityToCamelot(key);
    // -1 stands for no key, which keeps it apart from the valid value 0.
    return camelot.empty() ? -1 : CamelotToNmlMusicalKey(camelot);
}

bool ExportNml(const std::string& path, MediaDb* db, const VolumeLabels& volumes, std::string& error) {
    LibraryExportJob job;
    job.format = LibraryExportFormat::TraktorNml;
    job.target = path;
    LibraryExportOutcome outcome = RunLibraryExport(job, db, volumes, nullptr);
    if (!outcome.ok) error = std::move(outcome.error);
    return outcome.ok;
}

bool ExportNml(const std::string& path, MediaDb* db, std::string& error) {
    // Reads the volume labels at the time of the call, for callers that hold none.
    return ExportNml(path, db, VolumeLabels::Read(), error);
}

}  // namespace TraktorIO

namespace M3UIO {

bool ExportTracks(const std::string& path, MediaDb* db, bool utf8, std::string& error) {
    LibraryExportJob job;
    job.format = LibraryExportFormat::M3u;
    job.target = path;
    job.sideUtf8 = utf8;
    LibraryExportOutcome outcome = RunLibraryExport(job, db, VolumeLabels(), nullptr);
    if (!outcome.ok) error = std::move(outcome.error);
    return outcome.ok;
}

}  // namespace M3UIO
}  // namespace qrtn
