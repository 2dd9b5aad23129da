// The start-up repairs of library.db: names from file names, rows outside the admission
// rules, paths in the library form without duplicates, and the files' own times.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <unordered_map>
#include <vector>

#include "audio/files/AudioFileInfo.h"
#include "core/Log.h"
#include "core/Text.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"

namespace qrtn {
namespace {

// A known duration is a finite number above 0; text, NULL and infinities are not known.
constexpr const char* kDurationOutsideWindow =
    "(typeof(duration) IN ('integer','real') AND duration > 0 AND duration < 1e300 "
    "AND (duration < 90 OR duration > 600))";

// The admission windows of LibraryPaths in SQL, the extension compared without regard to ASCII
// case. NOCASE compares in place, where LOWER() would copy every name of a large index on every
// open; the sizes come first, since they are cheaper still.
constexpr const char* kFileIndexAdmissible =
    "COALESCE(((fileSize >= 3145728 AND fileSize <= 28311552 AND substr(fileName, -4) = '.mp3' COLLATE NOCASE) OR "
    "(fileSize >= 16777216 AND fileSize <= 266338304 AND substr(fileName, -4) = '.wav' COLLATE NOCASE) OR "
    "(fileSize >= 8388608 AND fileSize <= 185597952 AND substr(fileName, -5) = '.flac' COLLATE NOCASE)), 0)";

// In SQLite an IN test takes its collation from the left operand, so COLLATE NOCASE has to stand
// before IN for ".MP3" to match. A NULL path makes the whole test NULL, which is why PurgeTracks
// checks for text first.
constexpr const char* kSupportedTrackPath =
    "(substr(filePath, -4) COLLATE NOCASE IN ('.mp3', '.wav') OR substr(filePath, -5) = '.flac' COLLATE NOCASE)";

// Writes local time as fixed-width text, so stored values of this form sort by time. Years count
// from 1900 and months from 0 in struct tm: tm_year 124 and tm_mon 0 give "2024-01". A time that
// cannot be converted gives an empty string.
std::string FormatLocalTime(time_t seconds) {
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Any failure of stat reads as "no folder", and a symbolic link to a folder counts as one.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Accepts only values stored as numbers. SQLite would turn text or NULL into some number on
// request, so the type is checked first; on false, value is left as it was.
bool ReadStoredNumber(const SqlStatement& s, int column, double& value) {
    const int type = s.ColumnType(column);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return false;
    value = s.ColumnDouble(column);
    return true;
}

// What decides which of two rows for one path stays: verified, then a measured tempo, then a
// loudness measurement, then the newer row: the order of GetTrackByPath, so the row that stays
// is the one the library showed.
constexpr const char* kRankColumns = "SELECT id, userVerified, bpm, loudness_version, filePath FROM tracks WHERE ";

// The defaults describe the weakest row, so a column without a usable value cannot win a
// comparison.
struct RowRank {
    int64_t id = 0;
    bool verified = false;
    bool hasTempo = false;
    int64_t loudnessVersion = 0;

    // The first difference decides: a verified row without a tempo beats an unverified one with a
    // tempo and a newer loudness version. Two different rows cannot tie, since their ids differ.
    bool BetterThan(const RowRank& other) const {
        if (verified != other.verified) return verified;
        if (hasTempo != other.hasTempo) return hasTempo;
        if (loudnessVersion != other.loudnessVersion) return loudnessVersion > other.loudnessVersion;
        return id > other.id;
    }
};

// Reads the columns in the order of kRankColumns. The shared number is looked at only after a
// successful read, so a value left from the column before does not leak in; the bounds on bpm keep
// out zero, negative and infinite tempos.
RowRank ReadRank(const SqlStatement& s) {
    RowRank rank;
    rank.id = s.ColumnInt64(0);
    double number = 0.0;
    rank.verified = ReadStoredNumber(s, 1, number) && number != 0.0;
    rank.hasTempo = ReadStoredNumber(s, 2, number) && number > 0.0 && number < 1e300;
    rank.loudnessVersion = s.ColumnType(3) == SQLITE_INTEGER ? s.ColumnInt64(3) : 0;
    return rank;
}

struct IdPath {
    int64_t id;
    std::string path;
};

// The rows of a query of id and path that have a non-empty text path.
std::vector<IdPath> ReadIdPaths(sqlite3* db, const char* sql) {
    std::vector<IdPath> rows;
    SqlStatement s(db, sql);
    while (s.StepRow())
        if (s.ColumnType(1) == SQLITE_TEXT && s.ColumnBytes(1) > 0) rows.push_back({s.ColumnInt64(0), s.ColumnText(1)});
    return rows;
}

}  // namespace

std::string NowLocalIsoTimestamp() { return FormatLocalTime(std::time(nullptr)); }

// Leaves both strings untouched if the path is empty or the file cannot be asked, so callers that
// test the result must pass in empty strings.
void ReadFileTimes(const std::string& path, std::string& created, std::string& modified) {
    struct statx st {};
    if (path.empty() || ::statx(AT_FDCWD, path.c_str(), 0, kFileTimesMask, &st) != 0) return;
    FileTimesFromStatus(st, created, modified);
}

void FileTimesFromStatus(const struct statx& st, std::string& created, std::string& modified) {
    // statx reports in stx_mask which fields it really filled. Without a modification time neither
    // string is set.
    if (!(st.stx_mask & STATX_MTIME)) return;
    const time_t written = static_cast<time_t>(st.stx_mtime.tv_sec);
    // Without a birth time every open would try the row again for ever.
    const time_t born = (st.stx_mask & STATX_BTIME) ? static_cast<time_t>(st.stx_btime.tv_sec) : written;
    created = FormatLocalTime(born);
    modified = FormatLocalTime(written);
}

// Needs an open database. The steps run in order: the purges shrink the table before paths are
// rewritten, PurgeTracks spares the size check the rows it deletes, and BackfillFileTimes comes
// last so that it looks up files by their normalized paths and skips dropped duplicates.
void MediaDb::RunRepairs() {
    BackfillArtistTitle();
    PurgeFileIndex();
    PurgeTracks();
    PurgeTracksBySizeOnDisk();
    NormalizeAndDedup();
    BackfillFileTimes();
}

// Only rows with both fields blank are filled. A track that has a title but no artist keeps what
// it has, since a name parsed from the file could contradict it.
void MediaDb::BackfillArtistTitle() {
    const std::vector<IdPath> rows = ReadIdPaths(db_.get(),
                                                 "SELECT id, filePath FROM tracks WHERE (artist IS NULL OR TRIM(artist)='')"
                                                 " AND (title IS NULL OR TRIM(title)='');");
    // With nothing to do, no write transaction is opened, which keeps an ordinary start cheap.
    if (rows.empty()) return;
    SqlTransaction transaction(db_.get());
    SqlStatement update(db_.get(), "UPDATE tracks SET artist=?, title=? WHERE id=?;");
    if (!transaction.Active() || !update) return;
    int updated = 0;
    for (const IdPath& row : rows) {
        std::string artist;
        std::string title;
        ParseArtistTitle(FileNameFromPath(row.path), artist, title);
        // A statement that has been stepped must be reset before SQLite accepts new bindings, so
        // each round starts with this.
        update.Reset();
        update.BindText(1, artist);
        update.BindText(2, title);
        update.BindInt64(3, row.id);
        if (update.StepDone()) ++updated;
    }
    if (transaction.Commit() && updated > 0)
        Log(kLogInfo, "MediaDb migration: backfilled artist/title for " + std::to_string(updated) + " track(s)");
}

void MediaDb::PurgeFileIndex() {
    // The removed rows are found by counting before and after, so a row that fails both rules is
    // counted once.
    const int64_t before = CountRows("SELECT COUNT(*) FROM file_index;");
    // An index row with no size is deleted too: the COALESCE in the condition turns an unknown
    // answer into 0, and NOT makes that true. An .mp3 of 3145727 bytes goes, one of 3145728 stays.
    Exec(std::string("DELETE FROM file_index WHERE NOT ") + kFileIndexAdmissible + ";");
    // Here an unknown value keeps the row, the reverse of the size rule. A duration of 89.9 is
    // removed; 90, 600 and NULL stay.
    Exec(std::string("DELETE FROM file_index WHERE ") + kDurationOutsideWindow + ";");
    const int64_t after = CountRows("SELECT COUNT(*) FROM file_index;");
    if (before != after)
        Log(kLogInfo, "MediaDb: purged " + std::to_string(before - after) +
                          " file_index rows failing size/duration filter");
}

// A track is protected if the user verified it or if at least one crate holds it. The crate query
// runs only for unverified tracks.
bool MediaDb::IsProtectedTrack(int64_t id, bool userVerified) {
    if (userVerified) return true;
    SqlStatement s(db_.get(), "SELECT 1 FROM crate_tracks WHERE trackId=? LIMIT 1;");
    s.BindInt64(1, id);
    return s.StepRow();
}

// Applies the outcome for one rejected track: protected ones are hidden and stay in the table,
// others are deleted. The caller owns the transaction and reads the result from the two counters.
void MediaDb::HideOrDeleteTrack(int64_t id, bool userVerified, const std::string& path, const char* why,
                                int& deleted, int& hidden) {
    if (IsProtectedTrack(id, userVerified)) {
        // The hidden=0 test makes a track that was hidden on an earlier start change no row, so it
        // is neither counted nor logged again.
        SqlStatement hide(db_.get(), "UPDATE tracks SET hidden=1 WHERE id=? AND hidden=0;");
        hide.BindInt64(1, id);
        if (hide.StepDone() && sqlite3_changes(db_.get()) > 0) {
            ++hidden;
            Log(kLogInfo, std::string("MediaDb: hid track failing ") + why +
                              " (user-verified or in a crate, so kept): " + path);
        }
        return;
    }
    SqlStatement remove(db_.get(), "DELETE FROM tracks WHERE id=?;");
    remove.BindInt64(1, id);
    if (remove.StepDone()) ++deleted;
}

// A row is rejected for a known duration outside the window or for an unsupported extension. A
// .mp3 of 700 seconds and an .ogg of 200 are both picked; a .MP3 of 200 is not. The rows are
// gathered first, so the query is finished before the table it reads is changed.
void MediaDb::PurgeTracks() {
    struct Row {
        int64_t id;
        std::string path;
        bool verified;
    };
    std::vector<Row> rows;
    {
        // Rows without a text path cannot be judged by their extension and stay.
        SqlStatement s(db_.get(), std::string("SELECT id, filePath, userVerified FROM tracks WHERE ") +
                                      kDurationOutsideWindow + " OR (typeof(filePath) = 'text' AND NOT " +
                                      kSupportedTrackPath + ");");
        while (s.StepRow()) {
            double verified = 0.0;
            // A userVerified value that is NULL or text counts as not verified.
            rows.push_back({s.ColumnInt64(0), s.ColumnText(1), ReadStoredNumber(s, 2, verified) && verified != 0.0});
        }
    }
    if (rows.empty()) return;
    SqlTransaction transaction(db_.get());
    if (!transaction.Active()) return;
    int deleted = 0;
    int hidden = 0;
    for (const Row& row : rows) HideOrDeleteTrack(row.id, row.verified, row.path, "duration filter", deleted, hidden);
    if (!transaction.Commit()) return;
    if (deleted > 0)
        Log(kLogInfo, "MediaDb: purged " + std::to_string(deleted) + " tracks rows failing duration filter");
}

// Rejects tracks whose file is outside the size window of its format, asking the file system
// itself, not file_index. Tracks whose folder cannot be reached are passed over, so an absent
// drive does not empty the library.
void MediaDb::PurgeTracksBySizeOnDisk() {
    struct Row {
        int64_t id;
        std::string path;
        bool verified;
    };
    std::vector<Row> collected;
    {
        SqlStatement s(db_.get(), "SELECT id, filePath, userVerified FROM tracks;");
        // One file-system question per folder: a library on an unplugged drive costs little.
        std::unordered_map<std::string, bool> folderExists;
        // Read into buffers reused from row to row: most rows are only looked at.
        std::string path;
        std::string folder;
        while (s.StepRow()) {
            if (s.ColumnType(1) != SQLITE_TEXT) continue;
            s.ColumnTextInto(1, path);
            if (path.empty()) continue;
            // Library paths separate with "/" only: a backslash left in one is part of a name.
            const size_t separator = path.rfind('/');
            // "Music/a.mp3" gives "Music". A bare "a.mp3" gives an empty folder, which is then
            // checked as the current one.
            folder.assign(path, 0, separator == std::string::npos ? 0 : separator);
            // try_emplace inserts only for a folder not met before, so IsFolder runs once per
            // folder and later tracks reuse the answer.
            auto [it, inserted] = folderExists.try_emplace(folder, false);
            if (inserted) it->second = IsFolder(folder.empty() ? std::string(".") : folder);
            // The order matters: the folder's answer comes first, so no file in a missing folder
            // is asked for its size.
            if (!it->second || IsFileSizeInFormatWindow(path)) continue;
            double verified = 0.0;
            // Moving path out is fine because ColumnTextInto fills it again before its next use.
            collected.push_back({s.ColumnInt64(0), std::move(path), ReadStoredNumber(s, 2, verified) && verified != 0.0});
        }
    }
    if (collected.empty()) return;
    SqlTransaction transaction(db_.get());
    if (!transaction.Active()) return;
    int deleted = 0;
    int hidden = 0;
    std::vector<std::string> purged;
    for (const Row& row : collected) {
        // HideOrDeleteTrack reports only through its counters, so growth of deleted is what shows
        // that this row was removed and not hidden.
        const int before = deleted;
        HideOrDeleteTrack(row.id, row.verified, row.path, "on-disk size filter", deleted, hidden);
        if (deleted > before) purged.push_back(row.path);
    }
    if (!transaction.Commit()) return;
    // Deletions are logged only after the commit, so the log does not name rows that are still
    // stored.
    for (const std::string& path : purged) Log(kLogInfo, "MediaDb: purged track failing on-disk size filter: " + LoggableText(path));
    if (deleted > 0)
        Log(kLogInfo, "MediaDb: purged " + std::to_string(deleted) + " tracks rows failing on-disk size filter");
}

// Rewrites stored paths to the library form in two passes, each with its own transaction: first
// tracks, merging rows that end up with one path, then file_index. If no track needs a change the
// method returns before the index is looked at.
void MediaDb::NormalizeAndDedup() {
    if (!db_) return;
    struct Row {
        RowRank rank;
        std::string normalized;
    };
    std::vector<Row> rows;
    {
        // kRankColumns ends in WHERE, so the 1 selects every row.
        SqlStatement s(db_.get(), std::string(kRankColumns) + "1;");
        std::string stored;
        while (s.StepRow()) {
            if (s.ColumnType(4) != SQLITE_TEXT) continue;
            s.ColumnTextInto(4, stored);
            if (!NeedsDbPathNormalizing(stored)) continue;
            std::string normalized = NormalizeDbPath(stored);
            // Only rows whose path really changes are kept. Of two rows with different old
            // spellings, the first is moved to the new path and the second then finds it there as
            // its rival.
            if (normalized != stored) rows.push_back({ReadRank(s), std::move(normalized)});
        }
    }
    if (rows.empty()) return;
    {
        SqlTransaction transaction(db_.get());
        SqlStatement other(db_.get(), std::string(kRankColumns) + "filePath = ? AND id != ? LIMIT 1;");
        SqlStatement move(db_.get(),
                          "INSERT OR IGNORE INTO crate_tracks (crateId, trackId, sortOrder) "
                          "SELECT crateId, ?, sortOrder FROM crate_tracks WHERE trackId=?;");
        SqlStatement remove(db_.get(), "DELETE FROM tracks WHERE id=?;");
        SqlStatement update(db_.get(), "UPDATE tracks SET filePath=? WHERE id=?;");
        if (!transaction.Active() || !other || !move || !remove || !update) return;
        int removed = 0;
        for (const Row& row : rows) {
            other.Reset();
            other.BindText(1, row.normalized);
            other.BindInt64(2, row.rank.id);
            if (other.StepRow()) {
                // Two rows for one file: the better one stays and takes the other's crates.
                const RowRank otherRank = ReadRank(other);
                // Suppose row 7 has the old spelling and is verified, and row 12 has the
                // normalized path and is not. Row 7 wins, so 12 is dropped and 7 takes over its
                // path below.
                const bool selfWins = row.rank.BetterThan(otherRank);
                const int64_t keep = selfWins ? row.rank.id : otherRank.id;
                const int64_t drop = selfWins ? otherRank.id : row.rank.id;
                // The crate entries must be copied before the delete, while they can still be
                // found under the dropped id. A crate that already holds the kept track keeps that
                // entry and its place, given a uniqueness rule on the pair.
                move.Reset();
                move.BindInt64(1, keep);
                move.BindInt64(2, drop);
                if (!move.StepDone())
                    Log(kLogWarn, "NormalizeAndDedup: moving crate entries failed for id=" + std::to_string(drop));
                remove.Reset();
                remove.BindInt64(1, drop);
                if (!remove.StepDone()) {
                    Log(kLogWarn, "NormalizeAndDedup: DELETE step failed for id=" + std::to_string(drop));
                    // The losing row is still there, so the path is not rewritten; otherwise two
                    // rows would share it.
                    continue;
                }
                ++removed;
                // The row that stays already has the normalized path, and this one is gone, so
                // there is nothing to update.
                if (!selfWins) continue;
            }
            update.Reset();
            update.BindText(1, row.normalized);
            update.BindInt64(2, row.rank.id);
            if (!update.StepDone())
                Log(kLogWarn, "NormalizeAndDedup: UPDATE step failed for id=" + std::to_string(row.rank.id));
        }
        if (transaction.Commit() && removed > 0)
            Log(kLogInfo, "MediaDb: removed " + std::to_string(removed) + " duplicate tracks");
    }

    struct IndexRow {
        std::string oldPath, newPath, newFolder;
    };
    // The old path is kept beside the new one because it is the key by which the update and the
    // delete find the row.
    std::vector<IndexRow> indexRows;
    {
        SqlStatement s(db_.get(), "SELECT filePath, folder FROM file_index;");
        while (s.StepRow()) {
            std::string path = s.ColumnText(0);
            const std::string folder = s.ColumnText(1);
            std::string newPath = NormalizeDbPath(path);
            std::string newFolder = NormalizeDbPath(folder);
            if (newPath != path || newFolder != folder)
                indexRows.push_back({std::move(path), std::move(newPath), std::move(newFolder)});
        }
    }
    if (indexRows.empty()) return;
    SqlTransaction transaction(db_.get());
    // If another row already has the new path, OR IGNORE leaves this row unchanged where a
    // uniqueness rule on filePath would otherwise stop the statement.
    SqlStatement update(db_.get(), "UPDATE OR IGNORE file_index SET filePath=?, folder=? WHERE filePath=?;");
    SqlStatement remove(db_.get(), "DELETE FROM file_index WHERE filePath=?;");
    if (!transaction.Active() || !update || !remove) return;
    for (const IndexRow& row : indexRows) {
        update.Reset();
        update.BindText(1, row.newPath);
        update.BindText(2, row.newFolder);
        update.BindText(3, row.oldPath);
        // The old path came from the table, so zero changed rows mean that the new path was taken.
        // The old row is then a duplicate and is deleted.
        if (update.StepDone() && sqlite3_changes(db_.get()) == 0) {
            remove.Reset();
            remove.BindText(1, row.oldPath);
            remove.Step();
        }
    }
    transaction.Commit();
    // The folder column may have changed, so the cache is dropped after the commit, when a refill
    // reads the new values.
    InvalidateFolderCache();
}

void MediaDb::BackfillFileTimes() {
    if (!db_) return;
    // Only the rows whose file gave its times are kept: in a library on an unplugged drive
    // every row is read again on every open, and none of them needs its path held. There one
    // file-system question per folder answers for all of its files; only "/" separates, since a
    // stored path keeps a backslash only where it is part of a name.
    struct FileTimes {
        int64_t id;
        std::string created;
        std::string modified;
    };
    std::vector<FileTimes> found;
    {
        SqlStatement s(db_.get(),
                       "SELECT id, filePath FROM tracks WHERE fileCreated='' OR fileModified=''"
                       " OR fileCreated IS NULL OR fileModified IS NULL;");
        std::unordered_map<std::string, bool> folderExists;
        std::string path;
        std::string folder;
        while (s.StepRow()) {
            if (s.ColumnType(1) != SQLITE_TEXT || s.ColumnBytes(1) <= 0) continue;
            s.ColumnTextInto(1, path);
            const size_t separator = path.rfind('/');
            // A path without "/" or directly under the root skips the folder check and goes
            // straight to the file.
            if (separator != std::string::npos && separator > 0) {
                folder.assign(path, 0, separator);
                auto [it, inserted] = folderExists.try_emplace(folder, false);
                if (inserted) it->second = IsFolder(folder);
                if (!it->second) continue;
            }
            // The strings start empty for each row because ReadFileTimes leaves them alone on
            // failure; the test after it depends on that.
            FileTimes times{s.ColumnInt64(0), {}, {}};
            ReadFileTimes(path, times.created, times.modified);
            if (!times.created.empty() || !times.modified.empty()) found.push_back(std::move(times));
        }
    }
    if (found.empty()) return;
    SqlTransaction transaction(db_.get());
    SqlStatement update(db_.get(), "UPDATE tracks SET fileCreated=?, fileModified=? WHERE id=?;");
    if (!transaction.Active() || !update) return;
    // Both times are written even if only one was missing, so the pair comes from a single look at
    // the file.
    for (const FileTimes& times : found) {
        update.Reset();
        update.BindText(1, times.created);
        update.BindText(2, times.modified);
        update.BindInt64(3, times.id);
        update.Step();
    }
    transaction.Commit();
}

}  // namespace qrtn
