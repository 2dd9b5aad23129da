// Crates, saved chains, the index of projects and the counts built on them.
#include <sqlite3.h>

#include <cmath>
#include <set>
#include <vector>

#include "core/JsonParser.h"
#include "core/Log.h"
#include "core/Text.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"

namespace qrtn {
namespace {

// Stores and reads crates, saved chains and project rows with short SQL statements, and answers
// counting questions over them. Single writes go through RunWrite with a lambda that binds the
// parameters; reads step an SqlStatement and copy columns by position, so a SELECT list and its
// reader must keep the same order. A chain is split over the tables chains and chain_data, which
// InsertChain and UpdateChain write inside one transaction, the latter by calling the narrower
// updaters in turn. The reference counts match file paths, for chains by parsing each payload and
// for projects by querying project_tracks in batches.
ChainInfo ReadChain(const SqlStatement& s) {
    ChainInfo chain;
    chain.dbId = s.ColumnInt64(0);
    chain.uuid = s.ColumnText(1);
    chain.name = s.ColumnText(2);
    chain.bpm = s.ColumnDouble(3);
    if (!std::isfinite(chain.bpm)) chain.bpm = 0.0;
    chain.trackCount = s.ColumnInt(4);
    chain.created = s.ColumnText(5);
    return chain;
}

// Whether a chain payload names one of the files: every "filepath" member at any depth.
bool PayloadUsesAny(JsonParser& parser, const std::string& payload, const std::set<std::string>& paths) {
    const JsonElement* root = parser.Parse(payload);
    // A payload that does not parse counts as naming none of the files.
    if (root == nullptr) return false;
    // The tree is walked with an explicit stack instead of recursion, so deep nesting in a payload
    // does not use up the call stack.
    std::vector<const JsonElement*> pending = {root};
    while (!pending.empty()) {
        const JsonElement* element = pending.back();
        pending.pop_back();
        for (int32_t i = 0; i < element->ChildCount(); ++i) {
            const JsonElement* child = element->ChildAt(i);
            if (child == nullptr) continue;
            const char* name = element->NameAt(i);
            // The stored text is normalized before the lookup because the caller fills the set
            // with normalized paths. A "filepath" member that is an object or array is not
            // compared but searched like any other container.
            if (name != nullptr && std::string_view(name) == "filepath" && child->IsScalar() &&
                paths.count(NormalizeDbPath(std::string(child->Text()))) > 0) {
                // The tree is released on this exit as well as on the last one, since the caller
                // runs one parser over the payloads of a whole table.
                parser.ReleaseElement(const_cast<JsonElement*>(root));
                return true;
            }
            if (!child->IsScalar()) pending.push_back(child);
        }
    }
    parser.ReleaseElement(const_cast<JsonElement*>(root));
    return false;
}

}  // namespace

// These are the three extensions that kSupportedTrackPath admits in MediaDbRepairs.cpp. A format
// offered here alone would have its tracks hidden or deleted by PurgeTracks.
std::vector<FileDialogFilter> GetAudioFileDialogFilter() {
    return {{"Audio Files (*.wav, *.mp3, *.flac)", {"*.wav", "*.mp3", "*.flac"}}};
}

// Returns the id of the new crate, or 0 if the insert failed. SQLite's datetime('now') is UTC,
// unlike the local time that InsertChain fills in for chains.
int64_t MediaDb::CreateCrate(const std::string& name, int64_t parentId, const std::string& source) {
    const bool ok = RunWrite("CreateCrate",
                             "INSERT INTO crates (name, parentId, source, dateCreated) VALUES (?, ?, ?, datetime('now'));",
                             [&](SqlStatement& s) {
                                 s.BindText(1, name);
                                 s.BindInt64(2, parentId);
                                 s.BindText(3, source);
                             });
    // The row id belongs to the connection's latest insert, so it has to be read before anything
    // else is inserted.
    return ok ? sqlite3_last_insert_rowid(db_.get()) : 0;
}

// Appends the track by taking the crate's highest sortOrder plus one: orders 1, 2 and 5 give 6,
// and an empty crate gives 1. OR IGNORE skips an entry that would break a uniqueness rule instead
// of failing the statement.
bool MediaDb::AddTrackToCrate(int64_t crateId, int64_t trackId) {
    return RunWrite("AddTrackToCrate",
                    "INSERT OR IGNORE INTO crate_tracks (crateId, trackId, sortOrder) VALUES (?, ?,"
                    " (SELECT COALESCE(MAX(sortOrder),0)+1 FROM crate_tracks WHERE crateId=?));",
                    [&](SqlStatement& s) {
                        s.BindInt64(1, crateId);
                        s.BindInt64(2, trackId);
                        s.BindInt64(3, crateId);
                    });
}

// The remaining entries keep their sortOrder, so gaps are normal: taking the middle one out of 1,
// 2, 3 leaves 1, 3 and the next track added gets 4.
bool MediaDb::RemoveTrackFromCrate(int64_t crateId, int64_t trackId) {
    return RunWrite("RemoveTrackFromCrate", "DELETE FROM crate_tracks WHERE crateId=? AND trackId=?;",
                    [&](SqlStatement& s) {
                        s.BindInt64(1, crateId);
                        s.BindInt64(2, trackId);
                    });
}

bool MediaDb::RenameCrate(int64_t crateId, const std::string& name) {
    return RunWrite("RenameCrate", "UPDATE crates SET name=? WHERE id=?;", [&](SqlStatement& s) {
        s.BindText(1, name);
        s.BindInt64(2, crateId);
    });
}

bool MediaDb::DeleteCrate(int64_t crateId) {
    return RunWrite("DeleteCrate", "DELETE FROM crates WHERE id=?;", [&](SqlStatement& s) { s.BindInt64(1, crateId); });
}

std::vector<CrateInfo> MediaDb::GetCrates() {
    std::vector<CrateInfo> crates;
    if (!db_) return crates;
    // The subquery counts the crate_tracks rows themselves, so entries of hidden tracks are
    // included, and a crate without entries still appears, with a count of 0.
    SqlStatement s(db_.get(),
                   "SELECT c.id, c.name, c.parentId, c.sortOrder, c.source, c.dateCreated,"
                   " (SELECT COUNT(*) FROM crate_tracks ct WHERE ct.crateId = c.id) FROM crates c"
                   " ORDER BY c.parentId, c.sortOrder;");
    while (s.StepRow()) {
        CrateInfo crate;
        crate.id = s.ColumnInt64(0);
        crate.name = s.ColumnText(1);
        crate.parentId = s.ColumnInt64(2);
        crate.sortOrder = s.ColumnInt(3);
        crate.source = s.ColumnText(4);
        crate.dateCreated = s.ColumnText(5);
        crate.trackCount = s.ColumnInt(6);
        crates.push_back(std::move(crate));
    }
    return crates;
}

// Hidden tracks keep their crate entries but are left out here. ReadTracks receives the columns of
// tracks alone, because the join selects only t.*.
std::vector<DbTrack> MediaDb::GetCrateTracks(int64_t crateId) {
    if (!db_) return {};
    SqlStatement s(db_.get(),
                   "SELECT t.* FROM tracks t JOIN crate_tracks ct ON ct.trackId = t.id WHERE ct.crateId=?"
                   " AND t.hidden = 0 ORDER BY ct.sortOrder;");
    s.BindInt64(1, crateId);
    return ReadTracks(s);
}

int64_t MediaDb::InsertChain(const ChainInfo& info, const std::string& payload) {
    // A chain needs a uuid, since GetChainByUuid refuses an empty one, and a finite tempo, the
    // rule that UpdateChain and UpdateChainStats keep too.
    if (!db_ || info.uuid.empty() || !std::isfinite(info.bpm)) return 0;
    // Both rows or neither: a chain is never stored without its payload.
    SqlTransaction transaction(db_.get());
    if (!transaction.Active()) {
        Log(kLogError, "MediaDb::InsertChain failed: " + SqlErrorMessage(db_.get()));
        return 0;
    }
    const std::string created = info.created.empty() ? NowLocalIsoTimestamp() : info.created;
    if (!RunWrite("InsertChain", "INSERT INTO chains (uuid, name, bpm, trackCount, created) VALUES (?, ?, ?, ?, ?);",
                  [&](SqlStatement& s) {
                      s.BindText(1, info.uuid);
                      s.BindText(2, info.name);
                      s.BindDouble(3, info.bpm);
                      s.BindInt(4, info.trackCount);
                      s.BindText(5, created);
                  }))
        return 0;
    // This must be read before the payload is inserted, because that insert would replace the
    // connection's last row id. The value links chain_data to its chain.
    const int64_t id = sqlite3_last_insert_rowid(db_.get());
    if (id < 1 || !RunWrite("InsertChain", "INSERT INTO chain_data (chain_id, json_blob) VALUES (?, ?);",
                            [&](SqlStatement& s) {
                                s.BindInt64(1, id);
                                s.BindText(2, payload);
                            }))
        return 0;
    // The id is handed out only after a successful commit; the earlier failure exits return 0
    // without committing.
    if (!transaction.Commit()) {
        Log(kLogError, "MediaDb::InsertChain failed: " + SqlErrorMessage(db_.get()));
        return 0;
    }
    return id;
}

// The newest chain comes first by comparing created as text, which follows time only while the
// stored values share one fixed-width form, such as that of NowLocalIsoTimestamp.
std::vector<ChainInfo> MediaDb::GetChains() {
    std::vector<ChainInfo> chains;
    if (!db_) return chains;
    SqlStatement s(db_.get(), "SELECT id, uuid, name, bpm, trackCount, created FROM chains ORDER BY created DESC;");
    while (s.StepRow()) chains.push_back(ReadChain(s));
    return chains;
}

// Returns a default ChainInfo for an empty uuid, an unknown one or a closed database.
ChainInfo MediaDb::GetChainByUuid(const std::string& uuid) {
    if (!db_ || uuid.empty()) return {};
    SqlStatement s(db_.get(), "SELECT id, uuid, name, bpm, trackCount, created FROM chains WHERE uuid = ?;");
    s.BindText(1, uuid);
    return s.StepRow() ? ReadChain(s) : ChainInfo{};
}

// An empty result can mean an invalid id, a chain without a payload row or a payload that is
// itself empty; callers cannot tell these apart.
std::string MediaDb::GetChainJson(int64_t chainId) {
    if (!db_ || chainId <= 0) return {};
    SqlStatement s(db_.get(), "SELECT json_blob FROM chain_data WHERE chain_id = ?;");
    s.BindInt64(1, chainId);
    return s.StepRow() ? s.ColumnText(0) : std::string();
}

bool MediaDb::DeleteChain(int64_t chainId) {
    if (chainId <= 0) return false;
    return RunWrite("DeleteChain", "DELETE FROM chains WHERE id = ?;", [&](SqlStatement& s) { s.BindInt64(1, chainId); });
}

bool MediaDb::RenameChain(int64_t chainId, const std::string& name) {
    if (chainId <= 0) return false;
    return RunWrite("RenameChain", "UPDATE chains SET name = ? WHERE id = ?;", [&](SqlStatement& s) {
        s.BindText(1, name);
        s.BindInt64(2, chainId);
    });
}

// A tempo that is infinite or not a number is refused before it reaches the table; ReadChain turns
// such a value into 0 should one be stored anyway.
bool MediaDb::UpdateChainStats(int64_t chainId, double bpm, int32_t trackCount) {
    if (chainId <= 0 || !std::isfinite(bpm)) return false;
    return RunWrite("UpdateChainStats", "UPDATE chains SET bpm = ?, trackCount = ? WHERE id = ?;", [&](SqlStatement& s) {
        s.BindDouble(1, bpm);
        s.BindInt(2, trackCount);
        s.BindInt64(3, chainId);
    });
}

bool MediaDb::UpdateChainJson(int64_t chainId, const std::string& payload) {
    if (chainId <= 0) return false;
    return RunWrite("UpdateChainJson", "UPDATE chain_data SET json_blob = ? WHERE chain_id = ?;", [&](SqlStatement& s) {
        s.BindText(1, payload);
        s.BindInt64(2, chainId);
    });
}

// Replaces name, payload and statistics together by running the three single updates inside one
// transaction, so a failure in any of them undoes those before it.
bool MediaDb::UpdateChain(int64_t chainId, const std::string& name, const std::string& payload, double bpm,
                          int32_t trackCount) {
    if (!db_ || chainId <= 0 || !std::isfinite(bpm)) return false;
    SqlTransaction transaction(db_.get());
    if (!transaction.Active()) {
        Log(kLogError, "MediaDb::UpdateChain failed: " + SqlErrorMessage(db_.get()));
        return false;
    }
    // A payload that no longer matches its name and statistics is worse than the old row.
    if (!RenameChain(chainId, name) || !UpdateChainJson(chainId, payload) ||
        !UpdateChainStats(chainId, bpm, trackCount)) {
        transaction.Rollback();
        return false;
    }
    // An UPDATE that matches no row still succeeds in SQLite, so an unknown id shows only in the
    // change count. That count covers the last statement alone, which is why UpdateChainStats, an
    // update of chains, has to stay last.
    if (sqlite3_changes(db_.get()) < 1) {  // no such chain
        transaction.Rollback();
        return false;
    }
    if (!transaction.Commit()) {
        Log(kLogError, "MediaDb::UpdateChain failed: " + SqlErrorMessage(db_.get()));
        return false;
    }
    return true;
}

std::vector<LibraryProject> MediaDb::GetProjects() {
    std::vector<LibraryProject> projects;
    if (!db_) return projects;
    SqlStatement s(db_.get(),
                   "SELECT id, filePath, name, dateCreated, dateModified, trackCount, duration FROM projects"
                   " ORDER BY dateModified DESC;");
    while (s.StepRow()) {
        LibraryProject p;
        p.id = s.ColumnInt64(0);
        p.filePath = s.ColumnText(1);
        p.name = s.ColumnText(2);
        p.dateCreated = s.ColumnText(3);
        p.dateModified = s.ColumnText(4);
        p.trackCount = s.ColumnInt(5);
        p.duration = s.ColumnDouble(6);
        projects.push_back(std::move(p));
    }
    return projects;
}

// The project is found by its path exactly as given, with no normalizing here. Ordering by rowid
// gives the tracks a stable order, and an unknown path gives an empty list.
std::vector<LibraryProjectTrack> MediaDb::GetProjectTracks(const std::string& projectPath) {
    std::vector<LibraryProjectTrack> tracks;
    if (!db_) return tracks;
    SqlStatement s(db_.get(),
                   "SELECT p.filePath, p.name, pt.trackFilePath, pt.title, pt.artist, pt.bpm, pt.key, pt.duration"
                   " FROM project_tracks pt JOIN projects p ON pt.projectId = p.id WHERE p.filePath = ?"
                   " ORDER BY pt.rowid;");
    s.BindText(1, projectPath);
    while (s.StepRow()) {
        LibraryProjectTrack t;
        t.projectPath = s.ColumnText(0);
        t.projectName = s.ColumnText(1);
        t.trackFilePath = s.ColumnText(2);
        t.title = s.ColumnText(3);
        t.artist = s.ColumnText(4);
        t.bpm = s.ColumnDouble(5);
        t.key = s.ColumnText(6);
        t.duration = s.ColumnDouble(7);
        tracks.push_back(std::move(t));
    }
    return tracks;
}

// Paths that are NULL are left out, while empty text is kept. The query sets no order and does not
// merge duplicates.
std::vector<std::string> MediaDb::GetProjectTrackPaths(int64_t projectId) {
    std::vector<std::string> paths;
    if (!db_) return paths;
    SqlStatement s(db_.get(), "SELECT trackFilePath FROM project_tracks WHERE projectId=?;");
    s.BindInt64(1, projectId);
    while (s.StepRow())
        if (!s.ColumnIsNull(0)) paths.push_back(s.ColumnText(0));
    return paths;
}

int32_t MediaDb::CountChainsReferencingPaths(const std::vector<std::string>& paths) {
    if (!db_ || paths.empty()) return 0;
    // Each payload is read once and its files looked up, however many paths are asked about.
    std::set<std::string> wanted;
    // Both sides of the comparison use the library form: these paths here, the payload's own in
    // PayloadUsesAny. The set also merges repeated paths.
    for (const std::string& path : paths) wanted.insert(NormalizeDbPath(path));
    SqlStatement s(db_.get(), "SELECT json_blob FROM chain_data;");
    JsonParser parser;
    int32_t count = 0;
    while (s.StepRow())
        if (PayloadUsesAny(parser, s.ColumnText(0), wanted)) ++count;
    return count;
}

int32_t MediaDb::CountProjectsReferencingPaths(const std::vector<std::string>& paths) {
    if (!db_ || paths.empty()) return 0;
    // DISTINCT works only within one batch. A project with one track in the first batch and
    // another in the second comes back twice, and the set reduces it to one.
    std::set<int64_t> projects;
    ForEachPathBatch("SELECT DISTINCT projectId FROM project_tracks WHERE trackFilePath IN ", paths,
                     [&](SqlStatement& s) {
                         while (s.StepRow()) projects.insert(s.ColumnInt64(0));
                     });
    return static_cast<int32_t>(projects.size());
}

// Counts all ranges in one pass over the visible tracks, with one result column per range, so
// counts[i] belongs to ranges[i]. With no database the counts are all 0.
std::vector<int32_t> MediaDb::CountTracksByBpmRanges(const std::string& search,
                                                     const std::vector<std::pair<float, float>>& ranges) {
    std::vector<int32_t> counts(ranges.size(), 0);
    if (!db_ || ranges.empty()) return counts;
    std::string sql = "SELECT ";
    std::vector<std::string> parameters;
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0) sql += ", ";
        const auto [low, high] = ranges[i];
        if (!std::isfinite(low) || !std::isfinite(high)) {
            sql += "0";  // a range that is not a pair of numbers holds nothing
            continue;
        }
        // Both limits are inclusive, and a track without a tempo (bpm=0) counts in every finite
        // range. With ranges 118 to 120 and 120 to 122, a track at 120 adds one to each.
        sql += "SUM(CASE WHEN (bpm=0 OR (bpm>=? AND bpm<=?)) THEN 1 ELSE 0 END)";
        // The limits are bound as text, so the comparison relies on bpm being a numeric column,
        // for which SQLite converts them to numbers.
        parameters.push_back(FormatFixed(low, 6));
        parameters.push_back(FormatFixed(high, 6));
    }
    sql += " FROM tracks WHERE hidden = 0";
    if (!search.empty()) {
        sql += " AND (artist LIKE ? ESCAPE '|' OR title LIKE ? ESCAPE '|' OR album LIKE ? ESCAPE '|'"
               " OR genre LIKE ? ESCAPE '|')";
        // LikeContainsPattern has to escape with the same '|' that the ESCAPE clauses name, or
        // wildcards in the search would act as wildcards.
        const std::string pattern = LikeContainsPattern(search);
        for (int i = 0; i < 4; ++i) parameters.push_back(pattern);
    }
    sql += ";";
    SqlStatement s(db_.get(), sql);
    // Values are collected in the order of their question marks, limits first and then the four
    // patterns: two finite ranges with a search give 2*2+4 = 8 parameters.
    for (size_t i = 0; i < parameters.size(); ++i) s.BindText(static_cast<int>(i + 1), parameters[i]);
    // One row is enough. If every range was replaced by a plain 0 the query has no SUM and yields
    // a row per track, or none, and the counts are 0 either way.
    if (s.StepRow())
        for (size_t i = 0; i < ranges.size(); ++i) counts[i] = s.ColumnInt(static_cast<int>(i));
    return counts;
}

}  // namespace qrtn
