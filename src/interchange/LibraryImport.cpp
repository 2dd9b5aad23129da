/*
 * Turns records parsed from another DJ program's file into library rows, crates and cached cue
 * points. ImportToDb and RegisterTracksForMix share one shape: test each path on disk, then do the
 * library writes in a single transaction that ends in a commit or a rollback. Cues take a separate
 * road through ConvertImportedCues, MergeImportedCues and DjCueImport into the audio file's cache,
 * so a rollback does not take them back. ImportToDb merges cues before its transaction,
 * RegisterTracksForMix after it. UndoMixRegistration needs the row lists that a registration
 * returned.
 */
#include "interchange/LibraryImport.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include "audio/files/PeakFileAccess.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "core/Text.h"
#include "interchange/LocationCodec.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"

namespace qrtn {
namespace {

constexpr double kCueMergeTolerance = 0.05;

// An audio file this machine has: a path without NUL, absolute, no drive letter or UNC share
// (reported as not found without touching the file system), naming a regular file. A folder,
// pipe or device under an audio name is no track: it would never end or block a reader.
// Linux names are bytes, so a name that is not UTF-8 is still a name.
bool ExistsHere(const std::string& path) {
    // A NUL is refused first because a C file call would stop at it and test a shorter name than
    // the one that would be stored.
    if (path.find('\0') != std::string::npos || !IsLocalAbsolutePath(path)) return false;
    return IsRegularFile(path);
}

// Whether the last write on the connection failed: the transaction was lost, or the last call
// ended in an error. The write before each check is a step that succeeded (a look-up) or the
// write itself, so the connection's error code belongs to that write.
bool WriteFailed(sqlite3* db) {
    // SQLite leaves autocommit mode at BEGIN and returns to it when an error such as a full disk
    // rolls the transaction back by itself. This test therefore only makes sense inside a
    // transaction; outside one it would report a failure every time.
    if (sqlite3_get_autocommit(db) != 0) return true;
    const int code = sqlite3_errcode(db);
    // ROW and DONE are the normal results of a step, so they count as success beside OK.
    return code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE;
}

// One track that passed the file check, with what the transaction needs to know about its file, so
// that no file has to be touched while the write lock is held.
struct TrackToWrite {
    // Borrowed from the caller's track list, which must outlive the write.
    const ImportedTrack* track;
    bool sizeInWindow;
};

// Creates the crates depth first inside the transaction its caller has opened. It neither commits
// nor rolls back: on false the caller must roll back, and must also reset the playlist count,
// which has been raised along the way.
class CrateWriter {
public:
    CrateWriter(MediaDb& db, std::string source, ImportResult& result)
        : db_(db), source_(std::move(source)), result_(result) {}

    // False at the first database error.
    bool Write(const std::vector<ImportedPlaylist>& nodes, std::int64_t parentId) {
        for (const ImportedPlaylist& node : nodes) {
            if (node.isFolder) {
                // A folder makes no crate: its children get the folder's own parent. A folder
                // holding playlists A and B, written at parent 0, gives two crates at parent 0.
                if (!Write(node.children, parentId)) return false;
                continue;
            }
            const std::int64_t crate = db_.CreateCrate(node.name, parentId, source_);
            if (crate <= 0) return false;
            ++result_.playlistsCreated;
            for (const std::string& path : node.trackPaths) {
                // The look-up runs on the same connection, so it also finds rows added earlier in
                // this still uncommitted transaction. That is why tracks must be written before
                // crates.
                const std::int64_t row = db_.GetTrackByPath(path).id;
                if (row <= 0) {
                    // An id of 0 or less can mean an unknown path or a failed query. The first
                    // only leaves the track out of the crate, the second ends the import.
                    if (WriteFailed(db_.Handle())) return false;
                    continue;
                }
                if (!db_.AddTrackToCrate(crate, row)) return false;
            }
        }
        return true;
    }

private:
    MediaDb& db_;
    std::string source_;
    ImportResult& result_;
};

}  // namespace

DbTrack ImportedTrackToDbTrack(const ImportedTrack& t) {
    DbTrack row;
    row.filePath = t.filePath;
    row.title = t.title;
    row.artist = t.artist;
    row.album = t.album;
    row.genre = t.genre;
    row.label = t.label;
    row.comment = t.comment;
    row.bpm = t.bpm;
    row.key = t.key;
    row.duration = t.duration;
    row.bitrate = t.bitrate;
    row.sampleRate = t.sampleRate;
    // Checked before the narrowing, since converting a double beyond float's range is undefined.
    row.firstBeatTime = static_cast<float>(SaneNumberOrZero(t.firstBeatTime));
    row.source = t.source;
    return row;
}

std::vector<TrackCue> ConvertImportedCues(const std::vector<ImportedCue>& cues) {
    std::vector<TrackCue> out;
    for (const ImportedCue& c : cues) {
        // The negated comparison also drops NaN, for which every ordering test is false. A start
        // that SaneNumberOrZero would change is dropped rather than moved to 0, where it would
        // become a false cue at the beginning of the track.
        if (c.isLoop || c.end > 0.0 || !(c.start >= 0.0) || SaneNumberOrZero(c.start) != c.start) continue;
        TrackCue cue;
        cue.time = c.start;
        cue.hotSlot = c.slot >= 0 && c.slot <= 7 ? c.slot : -1;
        cue.name = c.name;
        // Only the low 24 bits are kept: 0xFF00FF00 becomes 0x00FF00.
        cue.color = c.color == 0 ? 0xFFFFFFu : static_cast<std::uint32_t>(c.color) & 0xFFFFFFu;
        cue.source = kCueSourceManual;
        cue.kind = kCueKindCustom;
        cue.lock = false;
        out.push_back(std::move(cue));
    }
    return out;
}

std::vector<TrackCue> MergeImportedCues(const std::vector<TrackCue>& existing, const std::vector<TrackCue>& incoming,
                                        int* added) {
    // A sorted copy of the stored times, for the binary search below. Incoming times are not added
    // to it, so imported cues are measured against stored ones only: two incoming cues at 10.00
    // and 10.02 are both taken when nothing is stored near them.
    std::vector<double> times;
    times.reserve(existing.size());
    for (const TrackCue& c : existing) times.push_back(c.time);
    std::sort(times.begin(), times.end());
    std::vector<TrackCue> merged = existing;
    int count = 0;
    for (const TrackCue& c : incoming) {
        // The nearest stored times on either side decide.
        const auto above = std::lower_bound(times.begin(), times.end(), c.time);
        // With 10.00 and 20.00 stored, an incoming 10.04 finds 20.00 above, too far away, and
        // 10.00 below, 0.04 away, so it is dropped. An incoming 10.10 is near neither and is
        // added.
        const bool nearAbove = above != times.end() && std::fabs(*above - c.time) <= kCueMergeTolerance;
        // The test against begin keeps std::prev inside the list when no stored time is lower.
        // When all are lower, above is end and the last stored time is compared.
        const bool nearBelow = above != times.begin() && std::fabs(*std::prev(above) - c.time) <= kCueMergeTolerance;
        if (nearAbove || nearBelow) continue;
        merged.push_back(c);
        ++count;
    }
    // Stable, so cues at equal times keep the order they had in the list.
    std::stable_sort(merged.begin(), merged.end(), [](const TrackCue& a, const TrackCue& b) { return a.time < b.time; });
    if (added != nullptr) *added = count;
    return merged;
}

bool DjCueImport(const std::string& audioPath, const std::vector<ImportedCue>& cues) {
    const std::vector<TrackCue> converted = ConvertImportedCues(cues);
    if (converted.empty()) return false;
    // Held from the read to the write: an analysis writing cues meanwhile waits, and its cues
    // are then either read here or written after ours by a writer that read ours.
    const LockedCacheLocation locked(audioPath);
    std::vector<TrackCue> stored;
    // A failed load counts as no stored cues; the clear keeps a partly filled list out of the
    // merge.
    if (!LoadCues(audioPath, stored)) stored.clear();
    int added = 0;
    const std::vector<TrackCue> merged = MergeImportedCues(stored, converted, &added);
    // Importing the same file again usually ends here: its cues are already stored, and the cache
    // is not rewritten.
    if (added == 0) return false;
    if (!UpdateCachedCues(audioPath, merged)) return false;
    Log(kLogInfo, "DjCueImport: wrote " + std::to_string(added) + " imported cue(s) (" + std::to_string(merged.size()) +
                      " total) for " + audioPath);
    return true;
}

namespace RekordboxIO {

ImportResult ImportToDb(MediaDb* db, const std::vector<ImportedTrack>& tracks,
                        const std::vector<ImportedPlaylist>& playlists, std::function<void(int, int)> progress,
                        const std::atomic<bool>* cancel) {
    ImportResult result;
    if (db == nullptr || !db->IsOpen()) return result;
    // Replaces the whole result, so counts gathered before the cancel do not reach the caller.
    // Cues already merged into cache files stay there.
    auto cancelled = [&] {
        if (cancel == nullptr || !cancel->load(std::memory_order_relaxed)) return false;
        result = ImportResult{};
        result.cancelled = true;
        Log(kLogInfo, "RekordboxIO: Import cancelled; nothing was added");
        return true;
    };

    // The file system first, outside the library's write lock.
    std::vector<TrackToWrite> toWrite;
    const int count = static_cast<int>(tracks.size());
    for (int n = 0; n < count; ++n) {
        if (cancelled()) return result;
        if (progress) progress(n + 1, count);
        const ImportedTrack& t = tracks[static_cast<size_t>(n)];
        if (!ExistsHere(t.filePath)) {
            ++result.notFound;
            continue;
        }
        // Measured here but acted on inside the transaction, because a track already in the
        // library counts as skipped whatever its size, and only the database can tell.
        const bool sizeInWindow = IsFileSizeInFormatWindow(t.filePath);
        // Tracks the library already knows get their cues too; the outcome of the merge does not
        // affect whether the row is written.
        if (sizeInWindow && !t.cues.empty()) DjCueImport(t.filePath, t.cues);
        toWrite.push_back({&t, sizeInWindow});
    }

    // Then every row and crate in one transaction.
    std::string failure;
    int added = 0;
    int refused = 0;
    {
        SqlTransaction transaction(db->Handle());
        if (!transaction.Active()) {
            failure = sqlite3_errmsg(db->Handle());
        } else {
            for (const TrackToWrite& w : toWrite) {
                // A path listed twice is added once: the second look-up finds the row just
                // inserted, and the track counts as skipped.
                if (db->HasTrack(w.track->filePath)) continue;
                // A look-up that failed also answers false, so it is told apart from a new track
                // before anything is inserted.
                if (WriteFailed(db->Handle())) {
                    failure = sqlite3_errmsg(db->Handle());
                    break;
                }
                if (!w.sizeInWindow) {
                    ++refused;
                    continue;
                }
                if (db->AddTrack(ImportedTrackToDbTrack(*w.track)) > 0) {
                    // No new id without a database error means the library turned the track down.
                    // That is counted and the import goes on; a database error ends it.
                    ++added;
                } else if (WriteFailed(db->Handle())) {
                    failure = sqlite3_errmsg(db->Handle());
                    break;
                } else {
                    ++refused;
                }
            }
            if (failure.empty()) {
                // All crates carry the source of the first track, or an empty one when there are
                // no tracks.
                CrateWriter crates(*db, tracks.empty() ? std::string() : tracks.front().source, result);
                if (!crates.Write(playlists, 0)) failure = sqlite3_errmsg(db->Handle());
            }
            // The last point where a cancel counts. It comes after the crates are written, and the
            // rollback removes them with the rows.
            if (failure.empty() && cancelled()) {
                transaction.Rollback();
                return result;
            }
            if (failure.empty() && !transaction.Commit()) failure = "the transaction could not be committed";
            if (!failure.empty()) transaction.Rollback();
        }
    }
    const int existing = static_cast<int>(toWrite.size());
    if (failure.empty()) {
        result.imported = added;
        result.refused = refused;
        // What is left over was already in the library: of 10 existing files with 6 added and 1
        // refused, 3 are skipped.
        result.skipped = existing - added - refused;
    } else {
        // Nothing of this import stays in the library.
        result.imported = 0;
        // After a rollback every existing file counts as skipped, and refused stays 0. The
        // not-found count still holds, as it came from the file system.
        result.skipped = existing;
        result.playlistsCreated = 0;
        result.errors.push_back("The library could not be written, nothing was added: " + failure);
        Log(kLogError, "RekordboxIO: Import rolled back: " + failure);
    }
    Log(kLogInfo, "RekordboxIO: Import \xE2\x80\x94 " + std::to_string(result.imported) + " imported, " +
                      std::to_string(result.skipped) + " skipped, " + std::to_string(result.refused) + " refused, " +
                      std::to_string(result.notFound) + " not found, " +
                      std::to_string(result.playlistsCreated) + " playlists");
    return result;
}

}  // namespace RekordboxIO

bool ImportedFileExists(const std::string& path) { return ExistsHere(path); }

bool UndoMixRegistration(MediaDb& db, const MixRegistration& registration) {
    if (!db.IsOpen()) return false;
    // Nothing was changed, so success is reported without taking the write lock.
    if (registration.addedRowIds.empty() && registration.previousRows.empty()) return true;
    SqlTransaction transaction(db.Handle());
    if (!transaction.Active()) return false;
    bool ok = true;
    {
        // The block destroys the prepared statement before the commit. Deleting an id that is
        // already gone still steps to done and is no failure.
        SqlStatement remove(db.Handle(), "DELETE FROM tracks WHERE id = ?;");
        for (const std::int64_t id : registration.addedRowIds) {
            // SQLite accepts a new binding only on a statement that has been reset.
            remove.Reset();
            remove.BindInt64(1, id);
            ok = ok && remove.StepDone();
        }
    }
    // Once ok is false the remaining updates are not attempted, and the whole undo is rolled back
    // below.
    for (const DbTrack& row : registration.previousRows) ok = ok && db.UpdateTrack(row);
    if (ok && transaction.Commit()) return true;
    transaction.Rollback();
    Log(kLogError, "Import (mix): the library could not be put back after a cancel");
    return false;
}

MixRegistration RegisterTracksForMix(MediaDb* db, const std::vector<ImportedTrack>& tracks,
                                     std::function<void(int, int)> progress, const std::atomic<bool>* cancel) {
    MixRegistration out;
    auto stop = [&] {
        if (cancel == nullptr || !cancel->load(std::memory_order_relaxed)) return false;
        out = MixRegistration{};
        out.cancelled = true;
        return true;
    };
    const int count = static_cast<int>(tracks.size());
    for (int n = 0; n < count; ++n) {
        if (stop()) return out;
        if (progress) progress(n + 1, count);
        const std::string& path = tracks[static_cast<size_t>(n)].filePath;
        if (path.empty() || !ExistsHere(path)) {
            ++out.missing;
        } else {
            // Indices rather than copies, so the caller can match each found track to its own
            // list.
            out.found.push_back(static_cast<size_t>(n));
        }
    }
    if (db != nullptr && db->IsOpen() && !out.found.empty()) {
        std::string failure;
        SqlTransaction transaction(db->Handle());
        if (!transaction.Active()) {
            failure = sqlite3_errmsg(db->Handle());
        } else {
            for (const size_t index : out.found) {
                const ImportedTrack& t = tracks[index];
                // The full stored row is loaded and only its gaps are filled, so the update writes
                // the other columns back as they were. A row with tempo 0 and key 8A, given 128
                // and 9A, ends with 128 and 8A.
                DbTrack row = db->GetTrackByPath(t.filePath);
                if (row.id > 0) {
                    bool changed = false;
                    if (row.bpm <= 0.0 && t.bpm > 0.0) {
                        row.bpm = t.bpm;
                        changed = true;
                    }
                    if (row.key.empty() && !t.key.empty()) {
                        row.key = t.key;
                        changed = true;
                    }
                    if (changed) {
                        // Read again because row already holds the imported values. This must come
                        // before the update, or the undo would restore the filled row.
                        out.previousRows.push_back(db->GetTrackByPath(t.filePath));
                        db->UpdateTrack(row);
                    }
                } else {
                    DbTrack fresh;
                    fresh.filePath = t.filePath;
                    fresh.artist = t.artist;
                    fresh.title = t.title;
                    fresh.genre = t.genre;
                    fresh.label = t.label;
                    fresh.comment = t.comment;
                    fresh.bpm = t.bpm;
                    fresh.key = t.key;
                    fresh.duration = t.duration;
                    fresh.bitrate = t.bitrate;
                    fresh.sampleRate = t.sampleRate;
                    const std::int64_t id = db->AddTrack(std::move(fresh));
                    // A track the library refuses gets no id to undo but stays in found, so it can
                    // still go into the mix.
                    if (id > 0) out.addedRowIds.push_back(id);
                }
                // One check serves the update and the insert, neither of which is tested for a
                // database error above.
                if (WriteFailed(db->Handle())) {
                    failure = sqlite3_errmsg(db->Handle());
                    break;
                }
            }
            if (failure.empty() && stop()) {
                transaction.Rollback();
                return out;
            }
            if (failure.empty() && !transaction.Commit()) failure = "the transaction could not be committed";
            if (!failure.empty()) {
                transaction.Rollback();
                // These rows are gone or back to their old values after the rollback, so an undo
                // must find nothing to do. The found list stays, since the files still exist.
                out.addedRowIds.clear();
                out.previousRows.clear();
            }
        }
        if (!failure.empty()) {
            out.errors.push_back("The library could not be written: " + failure);
            Log(kLogError, "Import (mix): library rows rolled back: " + failure);
        }
    } else if (stop()) {
        return out;
    }
    // Runs after a failed library write as well, since the cues live in cache files. Cancel is not
    // looked at from here on, and UndoMixRegistration does not remove these cues.
    for (const size_t index : out.found) {
        const ImportedTrack& t = tracks[index];
        if (!t.cues.empty()) DjCueImport(t.filePath, t.cues);
    }
    return out;
}

}  // namespace qrtn
