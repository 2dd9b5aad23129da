/*
 * Carries the regular files of the old per-user folders over to the current ones. Run pairs the
 * folders, stops early at a marker or when no old folder exists, and hands each pair to CopyTree,
 * which sends one file at a time through CopyFileSafely. A copy is first written under a temporary
 * name, flushed and then renamed into place. Counts gather in one MigrationResult, and its failure
 * count decides whether the marker is written, so the copying has to come before the marker.
 */
#include "core/DataMigration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/Log.h"
#include "platform/FileWrite.h"
#include "platform/KnownFolders.h"
#include "platform/UniqueFd.h"

namespace qrtn::DataMigration {
namespace {

namespace fs = std::filesystem;

constexpr char kLegacyName[] = "Gravelcrushers";
constexpr char kCurrentName[] = "Quarrytone";
constexpr char kMarkerName[] = ".migrated";
constexpr char kTempSuffix[] = ".qrx-migrate.tmp";
constexpr char kMarkerLine[] = "Gravelcrushers -> Quarrytone migration complete\r\n";

// Looks at the entry itself, so a dangling link counts as existing and its name is not taken. A
// status that cannot be read counts as absent.
bool Exists(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    return fs::exists(st);
}

// Follows links, unlike Exists: an old root that is a link to a folder is accepted.
bool IsDirectory(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool SystemRename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

// Copies a file's bytes and flushes them to disk, so that the rename never exposes a file that
// a crash could leave empty.
bool CopyAndSync(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec) || ec) return false;
    platform::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

}  // namespace

std::string GetShellFolder(ShellFolder folder) {
    const auto path = folder == ShellFolder::LocalAppData ? platform::LocalAppDataFolder() : platform::RoamingAppDataFolder();
    return path.value_or(std::string());
}

std::vector<MigrationCandidate> FindCandidateFolders() {
    std::vector<MigrationCandidate> candidates;
    for (ShellFolder root : {ShellFolder::LocalAppData, ShellFolder::RoamingAppData}) {
        const std::string base = GetShellFolder(root);
        if (base.empty()) continue;
        candidates.push_back({base + "/" + kLegacyName, base + "/" + kCurrentName});
    }
    return candidates;
}

// One marker stands for both roots. It sits under the local folder when that was found, otherwise
// under the roaming one.
std::string GetMarkerPath(const std::vector<MigrationCandidate>& candidates) {
    if (candidates.empty()) return {};
    return candidates.front().currentPath + "/" + kMarkerName;
}

bool HasLegacyFolder() {
    for (const MigrationCandidate& c : FindCandidateFolders())
        if (IsDirectory(c.legacyPath)) return true;
    return false;
}

void WriteMarker(const std::string& path) {
    if (path.empty()) return;
    // With no old data nothing has been copied, so the current folder may not exist yet.
    platform::CreateFolders(fs::path(path).parent_path().string());
    platform::ReplaceFileContents(path, kMarkerLine);
}

bool CopyFileSafely(const std::string& source, const std::string& target, RenameFunction rename) {
    if (rename == nullptr) rename = SystemRename;
    std::error_code ec;
    const fs::path targetPath(target);
    const fs::path folder = targetPath.parent_path();
    // The folders this copy creates, deepest first: their names go to disk with the file's.
    std::vector<fs::path> newFolders;
    // Has to run before create_directories, after which no folder would look new. With only /d
    // present, a target of /d/a/b/f.txt collects /d/a/b and then /d/a.
    for (fs::path p = folder; !p.empty() && !Exists(p) && p != p.parent_path(); p = p.parent_path())
        newFolders.push_back(p);
    // An error is not checked here; it shows when the copy into the folder fails.
    fs::create_directories(folder, ec);
    const std::string temp = target + kTempSuffix;
    fs::remove(temp, ec);
    if (!CopyAndSync(source, temp)) {
        fs::remove(temp, ec);
        return false;
    }
    bool arrived = true;
    if (!rename(temp, target)) {
        arrived = CopyAndSync(source, target);
        fs::remove(temp, ec);
    }
    // The marker is written once every file arrived: the files' names must reach the disk
    // before it does, or a power cut could leave a marker over files that are not there.
    if (arrived) {
        platform::SyncFolder(folder.string());
        // A folder's name is stored in its parent, so the parents are flushed: in the example
        // above /d/a, then /d.
        for (const fs::path& created : newFolders) platform::SyncFolder(created.parent_path().string());
    }
    return arrived;
}

void CopyTree(const MigrationCandidate& candidate, MigrationResult& result) {
    if (!IsDirectory(candidate.legacyPath)) return;
    std::error_code ec;
    const fs::path legacyRoot = fs::weakly_canonical(candidate.legacyPath, ec);
    // Kept now because the iterator below reuses ec.
    const bool rootOk = !ec;
    // Links (to folders or files) are never followed: a link could lead out of the old tree
    // or into a loop.
    fs::recursive_directory_iterator it(candidate.legacyPath, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path source = it->path();
        std::error_code statusError;
        const fs::file_status st = fs::symlink_status(source, statusError);
        if (statusError) {
            ++result.failed;
            continue;
        }
        // Folders and links stop here uncounted, so an empty old folder is not recreated.
        if (!fs::is_regular_file(st)) continue;
        std::error_code canonicalError;
        const fs::path canonicalSource = fs::weakly_canonical(source, canonicalError);
        // Both paths are canonical, so a linked root still gives a proper remainder: root /o and
        // source /o/x/y.txt give x/y.txt. An empty path or a leading ".." means the file cannot be
        // placed below the new root.
        const fs::path relative = canonicalError || !rootOk ? fs::path() : canonicalSource.lexically_relative(legacyRoot);
        if (relative.empty() || *relative.begin() == "..") {
            ++result.failed;
            continue;
        }
        const fs::path target = fs::path(candidate.currentPath) / relative;
        // Also lets a repeated pass pick up where one with failures ended: files that arrived
        // earlier are skipped.
        if (Exists(target)) {
            ++result.skipped;
            continue;
        }
        if (CopyFileSafely(source.string(), target.string()))
            ++result.copied;
        else
            ++result.failed;
    }
}

MigrationResult Run(bool force) {
    MigrationResult result;
    const std::vector<MigrationCandidate> candidates = FindCandidateFolders();
    if (candidates.empty()) {
        result.message = "no known folders";
        return result;
    }
    const std::string marker = GetMarkerPath(candidates);
    if (!force && Exists(marker)) {
        result.message = "already migrated";
        return result;
    }
    bool anyLegacy = false;
    for (const MigrationCandidate& c : candidates) anyLegacy = anyLegacy || IsDirectory(c.legacyPath);
    if (!anyLegacy) {
        if (!force) WriteMarker(marker);
        result.message = "no legacy data";
        return result;
    }
    result.attempted = true;
    for (const MigrationCandidate& c : candidates) CopyTree(c, result);
    // Skipped files do not hold the marker back, but a single failure does, so that a later start
    // can try again.
    if (result.failed == 0) WriteMarker(marker);
    result.message = "copied " + std::to_string(result.copied) + ", skipped " + std::to_string(result.skipped) +
                     ", failed " + std::to_string(result.failed);
    Log(kLogInfo, "DataMigration: " + result.message);
    return result;
}

}  // namespace qrtn::DataMigration
