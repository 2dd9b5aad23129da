#pragma once
// One-time copy of the per-user data of earlier versions (folders named Gravelcrushers) into the
// current folders (Quarrytone) in the same places. Nothing that already exists in the new place
// is overwritten, links inside the old folders are never followed, and a marker file makes later
// starts skip the work once a pass ran without failures.
#include <string>
#include <vector>

namespace qrtn {

struct MigrationCandidate {
    std::string legacyPath;
    std::string currentPath;
};

struct MigrationResult {
    int copied = 0;
    int skipped = 0;   // the target already existed
    int failed = 0;
    bool attempted = false;  // a copy pass ran
    std::string message;
};

enum class ShellFolder { LocalAppData, RoamingAppData };

namespace DataMigration {

// Runs at every start (force off, before anything touches the per-user folders) and on demand
// from the preferences (force on: ignores the marker, never writes it without old data).
MigrationResult Run(bool force);

bool HasLegacyFolder();

// Local data first, then roaming data; a root that cannot be found gives no pair.
std::vector<MigrationCandidate> FindCandidateFolders();

// The folder's path, empty when it cannot be found.
std::string GetShellFolder(ShellFolder folder);

// ".migrated" in the first candidate's current folder; empty for no candidates.
std::string GetMarkerPath(const std::vector<MigrationCandidate>& candidates);

void CopyTree(const MigrationCandidate& candidate, MigrationResult& result);

// Renames a file over another; true on success.
using RenameFunction = bool (*)(const std::string& from, const std::string& to);

// Copies through target + ".qrx-migrate.tmp" and a rename; when the rename fails, copies
// straight to the target. True when the file arrived. Tests pass their own rename.
bool CopyFileSafely(const std::string& source, const std::string& target, RenameFunction rename = nullptr);

// Writes the marker line; failures are silent.
void WriteMarker(const std::string& path);

}  // namespace DataMigration
}  // namespace qrtn
