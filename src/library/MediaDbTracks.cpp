// Writing and reading rows of the tracks table.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/Log.h"
#include "core/Text.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"

namespace qrtn {
namespace {

// Paths per statement: two parameters each, well below SQLite's parameter limit.
constexpr size_t kPathBatch = 500;

// Used ahead of writes because SQLite stores a bound NaN as NULL, and an infinity would distort
// sorting and range filters. An empty list counts as finite.
bool AllFinite(std::initializer_list<double> values) {
    for (const double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Rows of one file as the path lookups see it: the path as given and in the library form,
// both found through the unique index on filePath.
constexpr const char* kRowsOfPath = "filePath IN (?1, ?2)";

// Both forms of a path can have a row of their own, so the order decides which one stands for the
// file. A verified row with id 4 wins over an unverified one with id 9, even if only the latter
// has a tempo; the id matters only when all else is equal.
constexpr const char* kTrackByPathSql =
    "SELECT * FROM tracks WHERE filePath IN (?1, ?2)"
    " ORDER BY userVerified DESC, (bpm > 0) DESC, loudness_version DESC, id DESC LIMIT 1;";
constexpr const char* kHasTrackSql = "SELECT 1 FROM tracks WHERE filePath IN (?1, ?2) LIMIT 1;";

// Fills ?1 and ?2 of the statements that look up a path. When the path is already in library form
// both values are equal, and IN still returns the row once.
void BindPathForms(SqlStatement& s, const std::string& path) {
    s.BindText(1, NormalizeDbPath(path));
    s.BindText(2, path);
}

// The clause ends without a direction, which BuildTrackQuerySql appends, so ASC or DESC applies to
// the last term only. Each clause is a fixed literal, and an unlisted sort key falls back to
// dateAdded, so no outside text gets into the SQL here.
const char* OrderClause(int32_t sortKey) {
    switch (sortKey) {
        case kSortArtist: return " ORDER BY artist";
        case kSortTitle: return " ORDER BY title";
        case kSortBpm: return " ORDER BY bpm";
        case kSortKey: return " ORDER BY key";
        // The first term has its own DESC, so measured tracks come before unmeasured ones in
        // either direction; only the loudness itself is reversed.
        case kSortLoudness: return " ORDER BY (loudness_version > 0) DESC, lufs_integrated";
        case kSortDuration: return " ORDER BY duration";
        case kSortGenre: return " ORDER BY genre";
        case kSortFormat:
            // LIKE ignores the case of ASCII letters, so '.FLAC' matches as well. Other formats
            // get 'ZZZZ' and sort last when ascending, first when descending.
            return " ORDER BY CASE WHEN filePath LIKE '%.flac' THEN 'FLAC' WHEN filePath LIKE '%.wav' THEN 'WAV'"
                   " WHEN filePath LIKE '%.mp3' THEN 'MP3' ELSE 'ZZZZ' END";
        case kSortFileCreated: return " ORDER BY fileCreated";
        case kSortFileModified: return " ORDER BY fileModified";
        default: return " ORDER BY dateAdded";
    }
}

// Between two rows for one file: verified first, then one with a tempo, then the newer row.
bool BetterByPath(const DbTrack& candidate, const DbTrack& held) {
    // Each test decides only when the two rows differ in it. A held verified row without a tempo
    // therefore stays against an unverified candidate at 128 BPM.
    if (candidate.userVerified != held.userVerified) return candidate.userVerified;
    if ((candidate.bpm > 0.0) != (held.bpm > 0.0)) return candidate.bpm > 0.0;
    // The comparison is strict, so the same row met a second time does not replace itself.
    return candidate.id > held.id;
}

// The statement of each kind of row write, in the order of TrackRowWrite::Kind.
struct RowWriteStatement {
    // Appears in the error log only, which is why two entries may share a name.
    const char* operation;
    const char* sql;
};
// WriteTrackRows also uses the kind's number as its statement slot and asserts that this count
// equals kRowWriteSlots.
constexpr size_t kRowWriteKinds = 5;
// Entry and kind are matched by position alone, and the question marks must follow the order in
// which BindRowWrite binds. Adding a kind means changing the enum, this table, RowWriteFinite and
// BindRowWrite together.
constexpr RowWriteStatement kRowWriteStatements[kRowWriteKinds] = {
    {"UpdateTrackBpmKey", "UPDATE tracks SET bpm=?, key=?, hasQrtnpk=? WHERE id=?;"},
    {"UpdateVerifiedGrid",
     "UPDATE tracks SET bpm=?, key=?, hasQrtnpk=1, userVerified=?, gridOffset=?, firstBeatTime=?,"
     " sectionsJson=? WHERE id=?;"},
    {"UpdateLoudness",
     "UPDATE tracks SET lufs_integrated=?, lufs_active=?, lufs_drop=?, lufs_drop_valid=?,"
     " true_peak_dbtp=?, loudness_version=? WHERE id=?;"},
    {"SetAnalysisFailed", "UPDATE tracks SET analysisFailed=? WHERE id=?;"},
    {"UpdateVerifiedGrid",
     "UPDATE tracks SET bpm=?, key=?, hasQrtnpk=1, userVerified=?, gridOffset=?, firstBeatTime=?,"
     " sectionsJson=?, lufs_integrated=?, lufs_active=?, lufs_drop=?, lufs_drop_valid=?, true_peak_dbtp=?,"
     " loudness_version=? WHERE id=?;"},
};

// Checks just the numbers that the statement of this kind binds, so a value left over in an
// unrelated field does not block the write. A loudness of minus infinity, for instance, refuses a
// Loudness write but not a BpmKey write.
bool RowWriteFinite(const TrackRowWrite& w) {
    switch (w.kind) {
        case TrackRowWrite::Kind::BpmKey: return AllFinite({w.bpm});
        case TrackRowWrite::Kind::VerifiedGrid: return AllFinite({w.bpm, w.gridOffset, w.firstBeatTime});
        case TrackRowWrite::Kind::Loudness: return AllFinite({w.integrated, w.active, w.drop, w.truePeak});
        case TrackRowWrite::Kind::AnalysisFailed: return true;
        case TrackRowWrite::Kind::VerifiedGridAndLoudness:
            return AllFinite({w.bpm, w.gridOffset, w.firstBeatTime, w.integrated, w.active, w.drop, w.truePeak});
    }
    // Reached only by a number outside the enum. Refusing it here keeps WriteTrackRows from using
    // it as an index into the statement table.
    return false;
}

// Tempo, key, the verified mark, grid and sections at positions 1 to 6.
void BindGrid(SqlStatement& s, const TrackRowWrite& w) {
    s.BindDouble(1, w.bpm);
    s.BindText(2, w.key);
    // The third position is userVerified: the SQL sets hasQrtnpk to a literal 1, which takes no
    // parameter.
    s.BindBool(3, w.flag);
    s.BindDouble(4, w.gridOffset);
    s.BindDouble(5, w.firstBeatTime);
    s.BindText(6, w.sectionsJson);
}

// The six loudness values from position first on.
void BindLoudness(SqlStatement& s, const TrackRowWrite& w, int first) {
    // With first = 1 the values fill positions 1 to 6, with first = 7 positions 7 to 12.
    s.BindDouble(first, w.integrated);
    s.BindDouble(first + 1, w.active);
    s.BindDouble(first + 2, w.drop);
    s.BindBool(first + 3, w.dropValid);
    s.BindDouble(first + 4, w.truePeak);
    s.BindInt(first + 5, w.loudnessVersion);
}

// The id belongs to the WHERE clause and therefore takes the last position: 4 for BpmKey, 7 after
// six grid or six loudness values, 2 for AnalysisFailed, and 13 when grid and loudness are written
// together.
void BindRowWrite(SqlStatement& s, const TrackRowWrite& w) {
    switch (w.kind) {
        case TrackRowWrite::Kind::BpmKey:
            s.BindDouble(1, w.bpm);
            s.BindText(2, w.key);
            s.BindBool(3, w.flag);
            s.BindInt64(4, w.id);
            break;
        case TrackRowWrite::Kind::VerifiedGrid:
            BindGrid(s, w);
            s.BindInt64(7, w.id);
            break;
        case TrackRowWrite::Kind::Loudness:
            BindLoudness(s, w, 1);
            s.BindInt64(7, w.id);
            break;
        case TrackRowWrite::Kind::AnalysisFailed:
            s.BindBool(1, w.flag);
            s.BindInt64(2, w.id);
            break;
        case TrackRowWrite::Kind::VerifiedGridAndLoudness:
            BindGrid(s, w);
            BindLoudness(s, w, 7);
            s.BindInt64(13, w.id);
            break;
    }
}

}  // namespace

// Puts '|' before the LIKE wildcards and before '|' itself, so "50%_a|b" becomes "50|%|_a||b". The
// result has this meaning only in a LIKE that carries ESCAPE '|'.
std::string EscapeLikePattern(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '|') out.push_back('|');
        out.push_back(c);
    }
    return out;
}

// "a_b" becomes "%a|_b%": the outer signs are wildcards, the underscore within is a plain
// character. An empty text gives "%%", which matches every value that is not NULL.
std::string LikeContainsPattern(const std::string& text) {
    std::string pattern(1, '%');
    pattern.append(EscapeLikePattern(text));
    pattern.push_back('%');
    return pattern;
}

// Prepares, binds and steps one writing statement. bind runs only if the preparation succeeded and
// before this returns, so it may capture the caller's locals by reference. Preparation and step
// failures end in the same log line, whose text is read from the connection before another
// statement can replace it.
bool MediaDb::RunWrite(const char* operation, const char* sql, const std::function<void(SqlStatement&)>& bind) {
    if (!db_) return false;
    SqlStatement s(db_.get(), sql);
    if (s) {
        bind(s);
        // A lock held by another connection is waited for up to the busy wait, then reported.
        if (s.StepDone()) return true;
    }
    Log(kLogError, std::string("MediaDb::") + operation + " failed: " + SqlErrorMessage(db_.get()));
    return false;
}

// Splits a long path list over several statements and hands each one, fully bound, to run. 1200
// paths give batches of 500, 500 and 200; an empty list never calls run. sqlHead has to end where
// the bracketed list belongs, as in "... WHERE filePath IN ". A file listed in two batches is
// visited twice, so run must cope with repeated rows.
void MediaDb::ForEachPathBatch(const std::string& sqlHead, const std::vector<std::string>& paths,
                               const std::function<void(SqlStatement&)>& run) {
    if (!db_) return;
    for (size_t first = 0; first < paths.size(); first += kPathBatch) {
        const size_t count = std::min(kPathBatch, paths.size() - first);
        // A path already in library form is one value, not two: the list is parsed and
        // sorted on every call.
        std::vector<std::string> values;
        // Room for the worst case, in which every path differs from its library form.
        values.reserve(2 * count);
        for (size_t i = first; i < first + count; ++i) {
            values.push_back(NormalizeDbPath(paths[i]));
            if (values.back() != paths[i]) values.push_back(paths[i]);
        }
        std::string sql = sqlHead + "(";
        // Builds "(?,?,?);" with one mark per value. SQLite numbers parameters from 1, hence the i
        // + 1 in the binding below.
        for (size_t i = 0; i < values.size(); ++i) sql += i == 0 ? "?" : ",?";
        sql += ");";
        SqlStatement s(db_.get(), sql);
        if (!s) continue;
        for (size_t i = 0; i < values.size(); ++i) s.BindText(static_cast<int>(i + 1), values[i]);
        run(s);
    }
}

// Looks the column positions up once for the statement and reuses them for each row. The caller
// keeps the statement and can ask it afterwards how the last step ended, as
// GetTracksInFolderRecursive does.
std::vector<DbTrack> MediaDb::ReadTracks(SqlStatement& statement) {
    std::vector<DbTrack> tracks;
    TrackColumnIndices indices;
    if (!indices.Resolve(statement)) return tracks;
    while (statement.StepRow()) tracks.push_back(ReadTrackRow(statement, indices));
    return tracks;
}

// Passes false so that InsertTrack tests the file size itself.
int64_t MediaDb::AddTrack(DbTrack track) { return InsertTrack(std::move(track), false); }

// Returns the id of the new row, the id of the row that already holds the path, or 0 if the track
// was refused or the write failed. All checks come before the statement is requested, so a refused
// track does not touch the table.
int64_t MediaDb::InsertTrack(DbTrack track, bool sizeChecked) {
    if (!db_) return 0;
    // Has to run before the bindings, which read the artist and title it may fill in.
    track.FillArtistTitleFromFileName();
    const std::string path = NormalizeDbPath(track.filePath);
    if (!IsSupportedAudioExtension(path)) {
        Log(kLogWarn, "MediaDb::AddTrack rejected (unsupported format): " + LoggableText(path));
        return 0;
    }
    // These three are the floating-point values the INSERT binds.
    if (!AllFinite({track.bpm, track.duration, track.firstBeatTime})) {
        Log(kLogWarn, "MediaDb::AddTrack rejected (tempo or duration not a finite number): " + LoggableText(path));
        return 0;
    }
    // A duration of 0 skips the range check, so a track whose length is not known yet can be
    // added. Both limits themselves are accepted.
    if (track.duration > 0.0 && (track.duration < kLibraryMinDuration || track.duration > kLibraryMaxDuration)) {
        Log(kLogWarn, "MediaDb::AddTrack rejected (duration " + FormatFixed(track.duration, 6) +
                          "s outside 90-600): " + LoggableText(path));
        return 0;
    }
    // sizeChecked = true means that the caller has already made this test; the other checks still
    // apply.
    if (!sizeChecked && !IsFileSizeInFormatWindow(path)) {
        Log(kLogWarn, "MediaDb::AddTrack rejected (file size outside format window): " + LoggableText(path));
        return 0;
    }
    // OR IGNORE turns a clash on the unique filePath into an insert of no rows instead of an
    // error. The 22 columns, the 22 marks and the bindings below must stay in the same order,
    // because the running column counter is all that ties them together.
    const auto lease = RowStatement(
        kAddTrackSlot,
        "INSERT OR IGNORE INTO tracks (filePath, artist, title, album, genre, label, comment, bpm, key,"
        " duration, bitrate, sampleRate, color, energy, dateAdded, lastUsed, playCount, hasQrtnpk,"
        " source, fileCreated, fileModified, firstBeatTime) VALUES"
        " (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    if (!lease) {
        Log(kLogError, "MediaDb::AddTrack prepare failed: " + SqlErrorMessage(db_.get()));
        return 0;
    }
    SqlStatement& insert = *lease;
    if (track.dateAdded.empty()) track.dateAdded = NowLocalIsoTimestamp();
    // The file's times are looked up only if at least one of them is missing from the track.
    if (track.fileCreated.empty() || track.fileModified.empty())
        ReadFileTimes(path, track.fileCreated, track.fileModified);
    int column = 1;
    for (const std::string* text : std::initializer_list<const std::string*>{
             &path, &track.artist, &track.title, &track.album, &track.genre, &track.label, &track.comment})
        insert.BindText(column++, *text);
    insert.BindDouble(column++, track.bpm);
    insert.BindText(column++, track.key);
    insert.BindDouble(column++, track.duration);
    for (const int32_t number : {track.bitrate, track.sampleRate, track.color, track.energy})
        insert.BindInt(column++, number);
    insert.BindText(column++, track.dateAdded);
    insert.BindText(column++, track.lastUsed);
    insert.BindInt(column++, track.playCount);
    insert.BindBool(column++, track.hasQrtnpk);
    insert.BindText(column++, track.source.empty() ? std::string("local") : track.source);
    insert.BindText(column++, track.fileCreated);
    insert.BindText(column++, track.fileModified);
    // An imported collection's beat-grid anchor; 0 when unknown.
    insert.BindDouble(column++, track.firstBeatTime);
    if (!insert.StepDone()) {
        Log(kLogError, "MediaDb::AddTrack step failed: " + SqlErrorMessage(db_.get()));
        return 0;
    }
    // This test must come before the row id is read: an ignored insert leaves
    // sqlite3_last_insert_rowid at the id of an earlier insert, which would be returned as if it
    // were this track's.
    if (sqlite3_changes(db_.get()) < 1) {
        // The path is already a track: that row stays as it is.
        const int64_t existing = GetTrackByPath(path).id;
        return existing > 0 ? existing : 0;
    }
    const int64_t id = sqlite3_last_insert_rowid(db_.get());
    return id > 0 ? id : 0;
}

// Writes all the listed columns from the given track, so the caller should start from a fully read
// row and not from a partly filled one. Columns not in the list, such as userVerified, the grid,
// sections, loudness and hidden, keep their values. An id below 1 is refused, since it stands for
// no stored row.
bool MediaDb::UpdateTrack(const DbTrack& track) {
    if (!db_ || track.id < 1 || !AllFinite({track.bpm, track.duration})) return false;
    // Works on a copy, because filling in artist and title must not alter the caller's track.
    DbTrack t = track;
    t.FillArtistTitleFromFileName();
    return RunWrite("UpdateTrack",
                    "UPDATE tracks SET filePath=?, artist=?, title=?, album=?, genre=?, label=?, comment=?, bpm=?,"
                    " key=?, duration=?, bitrate=?, sampleRate=?, color=?, energy=?, dateAdded=?, lastUsed=?,"
                    " playCount=?, hasQrtnpk=?, source=? WHERE id=?;",
                    [&](SqlStatement& s) {
                        int column = 1;
                        for (const std::string* text : {&t.filePath, &t.artist, &t.title, &t.album, &t.genre,
                                                        &t.label, &t.comment})
                            s.BindText(column++, *text);
                        s.BindDouble(column++, t.bpm);
                        s.BindText(column++, t.key);
                        s.BindDouble(column++, t.duration);
                        for (const int32_t number : {t.bitrate, t.sampleRate, t.color, t.energy})
                            s.BindInt(column++, number);
                        s.BindText(column++, t.dateAdded);
                        s.BindText(column++, t.lastUsed);
                        s.BindInt(column++, t.playCount);
                        s.BindBool(column++, t.hasQrtnpk);
                        s.BindText(column++, t.source);
                        // The 19 columns of SET come first, so the counter has reached 20 here,
                        // the position of the id.
                        s.BindInt64(column, t.id);
                    });
}

TrackRowWrite TrackRowWrite::BpmKey(int64_t id, double bpm, std::string key, bool hasQrtnpk) {
    TrackRowWrite w;
    w.kind = Kind::BpmKey;
    w.id = id;
    w.bpm = bpm;
    w.key = std::move(key);
    // flag serves several kinds: here it is hasQrtnpk, in VerifiedGrid userVerified, and in
    // AnalysisFailed the failed mark. BindRowWrite puts it in the matching place.
    w.flag = hasQrtnpk;
    return w;
}

TrackRowWrite TrackRowWrite::VerifiedGrid(int64_t id, double bpm, std::string key, bool userVerified,
                                          float gridOffset, float firstBeatTime, std::string sectionsJson) {
    TrackRowWrite w;
    w.kind = Kind::VerifiedGrid;
    w.id = id;
    w.bpm = bpm;
    w.key = std::move(key);
    w.flag = userVerified;
    w.gridOffset = gridOffset;
    w.firstBeatTime = firstBeatTime;
    w.sectionsJson = std::move(sectionsJson);
    return w;
}

// Only the loudness fields are set. The Loudness statement does not mention tempo, key or grid, so
// those columns keep what they hold.
TrackRowWrite TrackRowWrite::Loudness(int64_t id, double integrated, double active, double drop, bool dropValid,
                                      double truePeak, int32_t loudnessVersion) {
    TrackRowWrite w;
    w.kind = Kind::Loudness;
    w.id = id;
    w.integrated = integrated;
    w.active = active;
    w.drop = drop;
    w.dropValid = dropValid;
    w.truePeak = truePeak;
    w.loudnessVersion = loudnessVersion;
    return w;
}

TrackRowWrite TrackRowWrite::AnalysisFailed(int64_t id, bool failed) {
    TrackRowWrite w;
    w.kind = Kind::AnalysisFailed;
    w.id = id;
    w.flag = failed;
    return w;
}

// Merges loudness into a grid write so that one UPDATE covers both. It is meant for a VerifiedGrid
// write: the kind is changed without looking at the old one, and the combined statement writes the
// grid fields too. The id stays that of this object and is not compared with loudness.id, so both
// must concern the same track.
TrackRowWrite& TrackRowWrite::AddLoudness(const TrackRowWrite& loudness) {
    kind = Kind::VerifiedGridAndLoudness;
    integrated = loudness.integrated;
    active = loudness.active;
    drop = loudness.drop;
    dropValid = loudness.dropValid;
    truePeak = loudness.truePeak;
    loudnessVersion = loudness.loudnessVersion;
    return *this;
}

bool MediaDb::UpdateTrackBpmKey(int64_t id, double bpm, const std::string& key, bool hasQrtnpk) {
    const TrackRowWrite w = TrackRowWrite::BpmKey(id, bpm, key, hasQrtnpk);
    // A batch of one, so the single-row methods share the checks, statements and logging of
    // WriteTrackRows. 0 failed writes means success.
    return WriteTrackRows({&w, 1}) == 0;
}

bool MediaDb::SetAnalysisFailed(int64_t id, bool failed) {
    const TrackRowWrite w = TrackRowWrite::AnalysisFailed(id, failed);
    return WriteTrackRows({&w, 1}) == 0;
}

bool MediaDb::UpdateLoudness(int64_t id, double integrated, double active, double drop, bool dropValid,
                             double truePeak, int32_t loudnessVersion) {
    const TrackRowWrite w = TrackRowWrite::Loudness(id, integrated, active, drop, dropValid, truePeak, loudnessVersion);
    return WriteTrackRows({&w, 1}) == 0;
}

bool MediaDb::UpdateVerifiedGrid(int64_t id, double bpm, const std::string& key, bool userVerified, float gridOffset,
                                 float firstBeatTime, const std::string& sectionsJson) {
    const TrackRowWrite w =
        TrackRowWrite::VerifiedGrid(id, bpm, key, userVerified, gridOffset, firstBeatTime, sectionsJson);
    return WriteTrackRows({&w, 1}) == 0;
}

// Runs the writes in order and returns how many were not carried out; without a database that is
// all of them. It opens no transaction of its own, so a failure does not undo the earlier writes,
// and an UPDATE whose id matches no row still counts as done.
size_t MediaDb::WriteTrackRows(std::span<const TrackRowWrite> writes) {
    if (!db_) return writes.size();
    static_assert(kRowWriteKinds == kRowWriteSlots);
    size_t failed = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        const TrackRowWrite& w = writes[i];
        // A refused write costs only itself; the loop goes on with the next.
        if (!RowWriteFinite(w)) {
            ++failed;
            continue;
        }
        const size_t kind = static_cast<size_t>(w.kind);
        const auto s = RowStatement(kind, kRowWriteStatements[kind].sql);
        if (s) {
            BindRowWrite(*s, w);
            // A lock held by another connection is waited for up to the busy wait, then reported.
            if (s->StepDone()) continue;
        }
        Log(kLogError, std::string("MediaDb::") + kRowWriteStatements[kind].operation +
                           " failed: " + SqlErrorMessage(db_.get()));
        ++failed;
        // The rest would only wait out the same lock again, each for the whole busy wait.
        if ((s->LastStep() & 0xff) == SQLITE_BUSY) {
            // The busy write was counted just above, so this adds those after it. With 10 writes
            // and i = 3 it adds 6, and together with the busy one 7 are reported as failed, if
            // none failed before.
            failed += writes.size() - i - 1;
            break;
        }
    }
    return failed;
}

// Builds the SQL and appends one parameter for each question mark, in the same order; the caller
// binds them from position 1. A search, a genre and both tempo bounds give 5 + 1 + 2 = 8
// parameters. Text from the query goes only into parameters, while numbers such as the limit are
// written into the SQL.
std::string MediaDb::BuildTrackQuerySql(const TrackQuery& query, std::vector<std::string>& parameters) {
    std::string sql = "SELECT * FROM tracks WHERE hidden = 0";
    if (!query.search.empty()) {
        // A substring search: '%' and '_' typed by the user are characters, not wildcards.
        sql += " AND (artist LIKE ? ESCAPE '|' OR title LIKE ? ESCAPE '|' OR album LIKE ? ESCAPE '|'"
               " OR genre LIKE ? ESCAPE '|' OR filePath LIKE ? ESCAPE '|')";
        const std::string pattern = LikeContainsPattern(query.search);
        // One copy for each of the five LIKE terms, since a plain question mark cannot share a
        // value.
        for (int i = 0; i < 5; ++i) parameters.push_back(pattern);
    }
    if (!query.genre.empty()) {
        sql += " AND genre=?";
        parameters.push_back(query.genre);
    }
    if (!query.key.empty()) {
        sql += " AND key=?";
        parameters.push_back(query.key);
    }
    // A bound that is not a finite number counts as none.
    const bool hasMin = std::isfinite(query.bpmMin) && query.bpmMin > 0.0;
    const bool hasMax = std::isfinite(query.bpmMax) && query.bpmMax > 0.0;
    if (hasMin && hasMax) {
        // With both bounds set, tracks without a tempo stay in the list: 120 to 130 keeps 0, 120
        // and 128 and drops 140. A lower bound alone leaves tempo 0 out, while an upper bound
        // alone lets it through.
        sql += " AND (bpm=0 OR (bpm>=? AND bpm<=?))";
        // The bound is passed as text, yet compared as a number, because the bpm column has REAL
        // affinity and SQLite applies it to the other operand.
        parameters.push_back(FormatFixed(query.bpmMin, 6));
        parameters.push_back(FormatFixed(query.bpmMax, 6));
    } else if (hasMin) {
        sql += " AND bpm>=?";
        parameters.push_back(FormatFixed(query.bpmMin, 6));
    } else if (hasMax) {
        sql += " AND bpm<=?";
        parameters.push_back(FormatFixed(query.bpmMax, 6));
    }
    if (query.analyzedOnly) sql += " AND hasQrtnpk=1";
    sql += OrderClause(query.sortKey);
    sql += query.ascending ? " ASC" : " DESC";
    // A limit of 0 or less returns all rows, and the offset is then ignored, since SQLite accepts
    // OFFSET only after LIMIT.
    if (query.limit > 0) {
        sql += " LIMIT " + std::to_string(query.limit);
        if (query.offset > 0) sql += " OFFSET " + std::to_string(query.offset);
    }
    return sql;
}

std::vector<DbTrack> MediaDb::GetTracks(const TrackQuery& query) {
    if (!db_) return {};
    std::vector<std::string> parameters;
    // Building the SQL also fills parameters, so they are complete before the binding loop runs.
    SqlStatement s(db_.get(), BuildTrackQuerySql(query, parameters));
    if (!s) {
        Log(kLogError, "MediaDb::GetTracks prepare failed: " + SqlErrorMessage(db_.get()));
        return {};
    }
    for (size_t i = 0; i < parameters.size(); ++i) s.BindText(static_cast<int>(i + 1), parameters[i]);
    return ReadTracks(s);
}

// Finds hidden tracks as well, unlike GetTracks. An id without a row gives a default DbTrack.
DbTrack MediaDb::GetTrackById(int64_t id) {
    if (!db_) return {};
    SqlStatement s(db_.get(), "SELECT * FROM tracks WHERE id=?;");
    s.BindInt64(1, id);
    return s.StepRow() ? ReadTrackRow(s) : DbTrack{};
}

// Picks one row by the order in kTrackByPathSql and does not filter on hidden. InsertTrack relies
// on this to find the row that blocked an insert, hidden or not.
DbTrack MediaDb::GetTrackByPath(const std::string& path) {
    if (!db_) return {};
    const auto s = RowStatement(kTrackByPathSlot, kTrackByPathSql);
    BindPathForms(*s, path);
    return s->StepRow() ? ReadTrackRow(*s) : DbTrack{};
}

// Combines two counters because neither sees everything: data_version changes when another
// connection commits but not for this connection's own writes, which sqlite3_total_changes64
// counts. Compare two stamps of the same connection for equality only; the size of a difference
// means nothing.
MediaDb::ChangeStamp MediaDb::GetChangeStamp() {
    ChangeStamp stamp;
    if (!db_) return stamp;
    const auto s = RowStatement(kDataVersionSlot, "PRAGMA data_version;");
    if (s && s->StepRow()) stamp.otherConnections = s->ColumnInt64(0);
    stamp.thisConnection = sqlite3_total_changes64(db_.get());
    return stamp;
}

bool MediaDb::HasTrack(const std::string& path) {
    if (!db_) return false;
    const auto s = RowStatement(kHasTrackSlot, kHasTrackSql);
    BindPathForms(*s, path);
    return s->StepRow();
}

int32_t MediaDb::CountTracks() {
    if (!db_) return 0;
    return static_cast<int32_t>(CountRows("SELECT COUNT(*) FROM tracks WHERE hidden = 0;"));
}

// Returns all rows of the file that have sections, the highest loudness_version first and then the
// newest id. NULL, the column's default '' and an empty JSON array all count as having none.
// Hidden rows are included.
std::vector<DbTrack> MediaDb::GetTracksWithSectionsByPath(const std::string& path) {
    if (!db_) return {};
    SqlStatement s(db_.get(), std::string("SELECT * FROM tracks WHERE ") + kRowsOfPath +
                                  " AND sectionsJson IS NOT NULL AND sectionsJson != '' AND sectionsJson != '[]'"
                                  " ORDER BY loudness_version DESC, id DESC, userVerified DESC, (bpm > 0) DESC;");
    BindPathForms(s, path);
    return ReadTracks(s);
}

// Reduces the rows found to one per file. The map's key is made from the row's own path with
// MakeDbPathKey, so a caller has to look up with the same function, and a path without a row has
// no entry. required is the number of leading columns that must be present in the result.
std::map<std::string, DbTrack> MediaDb::BestRowsByPaths(const std::string& sqlHead,
                                                        const std::vector<std::string>& paths, int required) {
    std::map<std::string, DbTrack> found;
    if (!db_) return found;
    ForEachPathBatch(sqlHead, paths, [&](SqlStatement& s) {
        TrackColumnIndices indices;
        // Leaves only the lambda, so the remaining batches are still read.
        if (!indices.Resolve(s, required)) return;
        while (s.StepRow()) {
            DbTrack row = ReadTrackRow(s, indices);
            const std::string key = MakeDbPathKey(row.filePath);
            // Two rows of one file can come from the same batch or from different ones; found
            // outlives the batches, so BetterByPath settles both cases.
            auto it = found.find(key);
            if (it == found.end())
                found.emplace(key, std::move(row));
            else if (BetterByPath(row, it->second))
                it->second = std::move(row);
        }
    });
    return found;
}

std::map<std::string, DbTrack> MediaDb::GetTracksByPaths(const std::vector<std::string>& paths) {
    return BestRowsByPaths("SELECT * FROM tracks WHERE filePath IN ", paths, TrackColumnIndices::kRequired);
}

std::map<std::string, DbTrack> MediaDb::GetTrackAnalysisByPaths(const std::vector<std::string>& paths) {
    // id and filePath lead the required columns.
    return BestRowsByPaths(
        "SELECT id, filePath, bpm, key, userVerified, gridOffset, firstBeatTime, sectionsJson FROM tracks"
        " WHERE filePath IN ",
        paths, 2);
}

// Reads the visible tracks below a folder, sorted by title. The sorting happens before the LIMIT,
// so if the ceiling cuts the list, the last titles are missing.
std::vector<DbTrack> MediaDb::GetTracksInFolderRecursive(const std::string& folder) {
    if (!db_) return {};
    // A range on the path index below the folder: no pattern, so no character of the folder's
    // name can act as a wildcard, and "/Music" never reaches "/Music2".
    const std::string prefix = MakeDbFolderPrefix(folder);
    std::string end = prefix;
    // '/' + 1 is the character '0', so the prefix "/Music/" gets the end "/Music0". "/Music/a.mp3"
    // lies between the two, while "/Music2/a.mp3" sorts after the end. This relies on the prefix
    // ending in '/'. An empty prefix gets no upper bound, and every path passes.
    if (!end.empty()) end.back() = static_cast<char>('/' + 1);
    SqlStatement s(db_.get(), std::string("SELECT * FROM tracks WHERE filePath >= ?1") +
                                  (end.empty() ? "" : " AND filePath < ?2") + " AND hidden = 0 ORDER BY title LIMIT " +
                                  std::to_string(kLibraryQueryCeiling) + ";");
    if (!s) {
        Log(kLogWarn, "MediaDb::GetTracksInFolderRecursive: prepare failed");
        return {};
    }
    s.BindText(1, prefix);
    if (!end.empty()) s.BindText(2, end);
    std::vector<DbTrack> tracks = ReadTracks(s);
    // SQLITE_DONE is the normal end of the rows. After any other nonzero code, the rows read so
    // far are still returned.
    if (s.LastStep() != SQLITE_DONE && s.LastStep() != 0)
        Log(kLogWarn, "MediaDb::GetTracksInFolderRecursive: step ended with rc=" + std::to_string(s.LastStep()) +
                          " — result may be partial");
    // A folder with exactly as many tracks as the ceiling also triggers this warning, because the
    // query cannot tell whether more would have followed.
    if (tracks.size() >= static_cast<size_t>(kLibraryQueryCeiling))
        Log(kLogWarn, "MediaDb::GetTracksInFolderRecursive: hit kLibraryQueryCeiling — result truncated");
    return tracks;
}

}  // namespace qrtn
