// Hiding library tracks: the confirmation text and the one transaction that hides.
#include "library/TrackHiding.h"

#include <sqlite3.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "core/Log.h"
#include "core/Text.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"

namespace qrtn {
namespace {

constexpr size_t kHideTextMaxBytes = 511;
constexpr size_t kHideNoteMaxBytes = 255;

// The translation of key as a printf format with one argument. The language loader has
// already dropped translations whose conversions differ from English.
template <typename Arg>
std::string FormatTranslation(const char* key, Arg arg, size_t maxBytes) {
    const char* format = Locale::Instance().Tr(key);
    const int needed = std::snprintf(nullptr, 0, format, arg);
    if (needed < 0) return {};
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, arg);
    text.resize(static_cast<size_t>(needed));
    return CutUtf8(std::move(text), maxBytes);
}

// Rows of one file: the path in the library form and as given (a row written before the
// form was enforced), both through the unique index on filePath.
constexpr const char* kHideIndexSql = "UPDATE file_index SET hidden=1 WHERE filePath IN (?1, ?2);";
constexpr const char* kHideTracksSql = "UPDATE tracks SET hidden=1 WHERE filePath IN (?1, ?2);";

// Runs one prepared hide for the path; the rows it changed, or -1 when the step failed.
int HideRows(sqlite3* db, SqlStatement& s, const std::string& path) {
    s.BindText(1, NormalizeDbPath(path));
    s.BindText(2, path);
    const bool done = s.StepDone();
    const int changed = done ? sqlite3_changes(db) : -1;
    s.Reset();
    return changed;
}

}  // namespace

std::vector<std::string> UniquePathsIgnoringCase(const std::vector<std::string>& paths) {
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        if (seen.insert(MakeDbPathKey(path)).second) unique.push_back(path);
    }
    return unique;
}

int MediaDb::HideTrackAndFileIndex(const std::vector<std::string>& paths) {
    if (!db_ || paths.empty()) return 0;
    sqlite3* db = db_.get();
    SqlTransaction transaction(db);
    if (!transaction.Active()) {
        Log(kLogError, "MediaDb::HideTrackAndFileIndex: BEGIN failed");
        return 0;
    }
    int hidden = 0;
    bool failed = false;
    {
        SqlStatement index(db, kHideIndexSql);
        if (!index) {
            Log(kLogError, "MediaDb::HideTrackAndFileIndex: prepare file_index UPDATE failed");
            return 0;
        }
        SqlStatement tracks(db, kHideTracksSql);
        if (!tracks) {
            Log(kLogError, "MediaDb::HideTrackAndFileIndex: prepare tracks UPDATE failed");
            return 0;
        }
        for (const std::string& path : paths) {
            const int indexRows = HideRows(db, index, path);
            const int trackRows = indexRows < 0 ? -1 : HideRows(db, tracks, path);
            if (indexRows < 0 || trackRows < 0) {
                failed = true;
                break;
            }
            // Rows already hidden are set again and count.
            if (indexRows > 0 || trackRows > 0) ++hidden;
        }
    }
    if (failed) {
        transaction.Rollback();
        Log(kLogError, "MediaDb::HideTrackAndFileIndex: rolled back after step error");
        return 0;
    }
    // Reporting hidden rows that a failed commit took back would be a lie.
    if (!transaction.Commit()) {
        Log(kLogError, "MediaDb::HideTrackAndFileIndex: COMMIT failed: " + SqlErrorMessage(db));
        return 0;
    }
    if (hidden > 0) InvalidateFolderCache();
    return hidden;
}

std::string LibraryDeleteOps::ConfirmHide(const std::vector<std::string>& paths) const {
    if (context_.db == nullptr) return {};
    const std::vector<std::string> unique = UniquePathsIgnoringCase(paths);
    if (unique.empty()) return {};
    std::string text =
        unique.size() == 1
            ? FormatTranslation("lib.dlg.hide_track_one", GetFileName(unique.front()).c_str(), kHideTextMaxBytes)
            : FormatTranslation("lib.dlg.hide_tracks_n", static_cast<int>(unique.size()), kHideTextMaxBytes);
    const int users =
        context_.db->CountProjectsReferencingPaths(unique) + context_.db->CountChainsReferencingPaths(unique);
    if (users > 0) text += "\n\n" + FormatTranslation("lib.dlg.hide_chains_note", users, kHideNoteMaxBytes);
    return text;
}

int LibraryDeleteOps::CommitHide(const std::vector<std::string>& paths) const {
    if (context_.db == nullptr) return 0;
    const std::vector<std::string> unique = UniquePathsIgnoringCase(paths);
    if (unique.empty()) return 0;
    const int hidden = context_.db->HideTrackAndFileIndex(unique);
    const std::string count = std::to_string(unique.size());
    if (hidden == 0) {
        Log(kLogWarn, "LibraryDeleteOps::CommitHide: nothing affected for " + count + " path(s)");
        return 0;
    }
    Log(kLogInfo, "LibraryDeleteOps::CommitHide: hidden " + std::to_string(hidden) + " of " + count + " path(s)");
    if (context_.afterHide) context_.afterHide();
    return hidden;
}

}  // namespace qrtn
