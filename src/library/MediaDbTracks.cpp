// Writing and reading rows of the tracks table.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include "core/Log.h"
#include "core/Text.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"

namespace qrtn {
namespace {

// Paths per statement: two parameters each, well below SQLite's parameter limit.
constexpr size_t kPathBatch = 500;

bool AllFinite(std::initializer_list<double> values) {
    for (const double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Rows of one file as the path lookups see it: the path as given and in the library form,
// both found through the unique index on filePath.
constexpr const char* kRowsOfPath = "filePath IN (?1, ?2)";

void BindPathForms(SqlStatement& s, const std::string& path) {
    s.BindText(1, NormalizeDbPath(path));
    s.BindText(2, path);
}

const char* OrderClause(int32_t sortKey) {
    switch (sortKey) {
        case kSortArtist: return " ORDER BY artist";
        case kSortTitle: return " ORDER BY title";
        case kSortBpm: return " ORDER BY bpm";
        case kSortKey: return " ORDER BY key";
        case kSortLoudness: return " ORDER BY (loudness_version > 0) DESC, lufs_integrated";
        case kSortDuration: return " ORDER BY duration";
        case kSortGenre: return " ORDER BY genre";
        case kSortFormat:
            return " ORDER BY CASE WHEN filePath LIKE '%.flac' THEN 'FLAC' WHEN filePath LIKE '%.wav' THEN 'WAV'"
                   " WHEN filePath LIKE '%.mp3' THEN 'MP3' ELSE 'ZZZZ' END";
        case kSortFileCreated: return " ORDER BY fileCreated";
        case kSortFileModified: return " ORDER BY fileModified";
        default: return " ORDER BY dateAdded";
    }
}

// Between two rows for one file: verified first, then one with a tempo, then the newer row.
bool BetterByPath(const DbTrack& candidate, const DbTrack& held) {
    if (candidate.userVerified != held.userVerified) return candidate.userVerified;
    if ((candidate.bpm > 0.0) != (held.bpm > 0.0)) return candidate.bpm > 0.0;
    return candidate.id > held.id;
}

}  // namespace

std::string EscapeLikePattern(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '|') out.push_back('|');
        out.push_back(c);
    }
    return out;
}

std::string LikeContainsPattern(const std::string& text) {
    std::string pattern(1, '%');
    pattern.append(EscapeLikePattern(text));
    pattern.push_back('%');
    return pattern;
}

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

void MediaDb::ForEachPathBatch(const std::string& sqlHead, const std::vector<std::string>& paths,
                               const std::function<void(SqlStatement&)>& run) {
    if (!db_) return;
    for (size_t first = 0; first < paths.size(); first += kPathBatch) {
        const size_t count = std::min(kPathBatch, paths.size() - first);
        std::string sql = sqlHead + "(";
        for (size_t i = 0; i < count; ++i) sql += i == 0 ? "?,?" : ",?,?";
        sql += ");";
        SqlStatement s(db_.get(), sql);
        if (!s) continue;
        for (size_t i = 0; i < count; ++i) {
            s.BindText(static_cast<int>(2 * i + 1), NormalizeDbPath(paths[first + i]));
            s.BindText(static_cast<int>(2 * i + 2), paths[first + i]);
        }
        run(s);
    }
}

std::vector<DbTrack> MediaDb::ReadTracks(SqlStatement& statement) {
    std::vector<DbTrack> tracks;
    TrackColumnIndices indices;
    if (!indices.Resolve(statement)) return tracks;
    while (statement.StepRow()) tracks.push_back(ReadTrackRow(statement, indices));
    return tracks;
}

int64_t MediaDb::AddTrack(DbTrack track) {
    if (!db_) return 0;
    track.FillArtistTitleFromFileName();
    const std::string path = NormalizeDbPath(track.filePath);
    if (!IsSupportedAudioExtension(path)) {
        Log(kLogWarn, "MediaDb::AddTrack rejected (unsupported format): " + path);
        return 0;
    }
    if (!AllFinite({track.bpm, track.duration})) {
        Log(kLogWarn, "MediaDb::AddTrack rejected (tempo or duration not a finite number): " + path);
        return 0;
    }
    if (track.duration > 0.0 && (track.duration < kLibraryMinDuration || track.duration > kLibraryMaxDuration)) {
        Log(kLogWarn, "MediaDb::AddTrack rejected (duration " + FormatFixed(track.duration, 6) +
                          "s outside 90-600): " + path);
        return 0;
    }
    if (!IsFileSizeInFormatWindow(path)) {
        Log(kLogWarn, "MediaDb::AddTrack rejected (file size outside format window): " + path);
        return 0;
    }
    SqlStatement insert(db_.get(),
                        "INSERT OR IGNORE INTO tracks (filePath, artist, title, album, genre, label, comment, bpm, key,"
                        " duration, bitrate, sampleRate, color, energy, dateAdded, lastUsed, playCount, hasQrtnpk,"
                        " source, fileCreated, fileModified) VALUES"
                        " (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    if (!insert) {
        Log(kLogError, "MediaDb::AddTrack prepare failed: " + SqlErrorMessage(db_.get()));
        return 0;
    }
    if (track.dateAdded.empty()) track.dateAdded = NowLocalIsoTimestamp();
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
    if (!insert.StepDone()) {
        Log(kLogError, "MediaDb::AddTrack step failed: " + SqlErrorMessage(db_.get()));
        return 0;
    }
    if (sqlite3_changes(db_.get()) < 1) {
        // The path is already a track: that row stays as it is.
        const int64_t existing = GetTrackByPath(path).id;
        return existing > 0 ? existing : 0;
    }
    const int64_t id = sqlite3_last_insert_rowid(db_.get());
    return id > 0 ? id : 0;
}

bool MediaDb::UpdateTrack(const DbTrack& track) {
    if (!db_ || track.id < 1 || !AllFinite({track.bpm, track.duration})) return false;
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
                        s.BindInt64(column, t.id);
                    });
}

bool MediaDb::UpdateTrackBpmKey(int64_t id, double bpm, const std::string& key, bool hasQrtnpk) {
    if (!AllFinite({bpm})) return false;
    return RunWrite("UpdateTrackBpmKey", "UPDATE tracks SET bpm=?, key=?, hasQrtnpk=? WHERE id=?;",
                    [&](SqlStatement& s) {
                        s.BindDouble(1, bpm);
                        s.BindText(2, key);
                        s.BindBool(3, hasQrtnpk);
                        s.BindInt64(4, id);
                    });
}

bool MediaDb::SetAnalysisFailed(int64_t id, bool failed) {
    return RunWrite("SetAnalysisFailed", "UPDATE tracks SET analysisFailed=? WHERE id=?;", [&](SqlStatement& s) {
        s.BindBool(1, failed);
        s.BindInt64(2, id);
    });
}

bool MediaDb::UpdateLoudness(int64_t id, double integrated, double active, double drop, bool dropValid,
                             double truePeak, int32_t loudnessVersion) {
    if (!AllFinite({integrated, active, drop, truePeak})) return false;
    return RunWrite("UpdateLoudness",
                    "UPDATE tracks SET lufs_integrated=?, lufs_active=?, lufs_drop=?, lufs_drop_valid=?,"
                    " true_peak_dbtp=?, loudness_version=? WHERE id=?;",
                    [&](SqlStatement& s) {
                        s.BindDouble(1, integrated);
                        s.BindDouble(2, active);
                        s.BindDouble(3, drop);
                        s.BindBool(4, dropValid);
                        s.BindDouble(5, truePeak);
                        s.BindInt(6, loudnessVersion);
                        s.BindInt64(7, id);
                    });
}

bool MediaDb::UpdateVerifiedGrid(int64_t id, double bpm, const std::string& key, bool userVerified, float gridOffset,
                                 float firstBeatTime, const std::string& sectionsJson) {
    if (!AllFinite({bpm, gridOffset, firstBeatTime})) return false;
    return RunWrite("UpdateVerifiedGrid",
                    "UPDATE tracks SET bpm=?, key=?, hasQrtnpk=1, userVerified=?, gridOffset=?, firstBeatTime=?,"
                    " sectionsJson=? WHERE id=?;",
                    [&](SqlStatement& s) {
                        s.BindDouble(1, bpm);
                        s.BindText(2, key);
                        s.BindBool(3, userVerified);
                        s.BindDouble(4, gridOffset);
                        s.BindDouble(5, firstBeatTime);
                        s.BindText(6, sectionsJson);
                        s.BindInt64(7, id);
                    });
}

std::string MediaDb::BuildTrackQuerySql(const TrackQuery& query, std::vector<std::string>& parameters) {
    std::string sql = "SELECT * FROM tracks WHERE hidden = 0";
    if (!query.search.empty()) {
        // A substring search: '%' and '_' typed by the user are characters, not wildcards.
        sql += " AND (artist LIKE ? ESCAPE '|' OR title LIKE ? ESCAPE '|' OR album LIKE ? ESCAPE '|'"
               " OR genre LIKE ? ESCAPE '|' OR filePath LIKE ? ESCAPE '|')";
        const std::string pattern = LikeContainsPattern(query.search);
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
        sql += " AND (bpm=0 OR (bpm>=? AND bpm<=?))";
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
    if (query.limit > 0) {
        sql += " LIMIT " + std::to_string(query.limit);
        if (query.offset > 0) sql += " OFFSET " + std::to_string(query.offset);
    }
    return sql;
}

std::vector<DbTrack> MediaDb::GetTracks(const TrackQuery& query) {
    if (!db_) return {};
    std::vector<std::string> parameters;
    SqlStatement s(db_.get(), BuildTrackQuerySql(query, parameters));
    if (!s) {
        Log(kLogError, "MediaDb::GetTracks prepare failed: " + SqlErrorMessage(db_.get()));
        return {};
    }
    for (size_t i = 0; i < parameters.size(); ++i) s.BindText(static_cast<int>(i + 1), parameters[i]);
    return ReadTracks(s);
}

DbTrack MediaDb::GetTrackById(int64_t id) {
    if (!db_) return {};
    SqlStatement s(db_.get(), "SELECT * FROM tracks WHERE id=?;");
    s.BindInt64(1, id);
    return s.StepRow() ? ReadTrackRow(s) : DbTrack{};
}

DbTrack MediaDb::GetTrackByPath(const std::string& path) {
    if (!db_) return {};
    SqlStatement s(db_.get(), std::string("SELECT * FROM tracks WHERE ") + kRowsOfPath +
                                  " ORDER BY userVerified DESC, (bpm > 0) DESC, loudness_version DESC, id DESC LIMIT 1;");
    BindPathForms(s, path);
    return s.StepRow() ? ReadTrackRow(s) : DbTrack{};
}

bool MediaDb::HasTrack(const std::string& path) {
    if (!db_) return false;
    SqlStatement s(db_.get(), std::string("SELECT 1 FROM tracks WHERE ") + kRowsOfPath + " LIMIT 1;");
    BindPathForms(s, path);
    return s.StepRow();
}

int32_t MediaDb::CountTracks() {
    if (!db_) return 0;
    return static_cast<int32_t>(CountRows("SELECT COUNT(*) FROM tracks WHERE hidden = 0;"));
}

std::vector<DbTrack> MediaDb::GetTracksWithSectionsByPath(const std::string& path) {
    if (!db_) return {};
    SqlStatement s(db_.get(), std::string("SELECT * FROM tracks WHERE ") + kRowsOfPath +
                                  " AND sectionsJson IS NOT NULL AND sectionsJson != '' AND sectionsJson != '[]'"
                                  " ORDER BY loudness_version DESC, id DESC, userVerified DESC, (bpm > 0) DESC;");
    BindPathForms(s, path);
    return ReadTracks(s);
}

std::map<std::string, DbTrack> MediaDb::GetTracksByPaths(const std::vector<std::string>& paths) {
    std::map<std::string, DbTrack> found;
    if (!db_) return found;
    ForEachPathBatch("SELECT * FROM tracks WHERE filePath IN ", paths, [&](SqlStatement& s) {
        TrackColumnIndices indices;
        if (!indices.Resolve(s)) return;
        while (s.StepRow()) {
            DbTrack row = ReadTrackRow(s, indices);
            const std::string key = MakeDbPathKey(row.filePath);
            auto it = found.find(key);
            if (it == found.end())
                found.emplace(key, std::move(row));
            else if (BetterByPath(row, it->second))
                it->second = std::move(row);
        }
    });
    return found;
}

std::vector<DbTrack> MediaDb::GetTracksInFolderRecursive(const std::string& folder) {
    if (!db_) return {};
    // A range on the path index below the folder: no pattern, so no character of the folder's
    // name can act as a wildcard, and "/Music" never reaches "/Music2".
    const std::string prefix = MakeDbFolderPrefix(folder);
    std::string end = prefix;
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
    if (s.LastStep() != SQLITE_DONE && s.LastStep() != 0)
        Log(kLogWarn, "MediaDb::GetTracksInFolderRecursive: step ended with rc=" + std::to_string(s.LastStep()) +
                          " — result may be partial");
    if (tracks.size() >= static_cast<size_t>(kLibraryQueryCeiling))
        Log(kLogWarn, "MediaDb::GetTracksInFolderRecursive: hit kLibraryQueryCeiling — result truncated");
    return tracks;
}

}  // namespace qrtn
