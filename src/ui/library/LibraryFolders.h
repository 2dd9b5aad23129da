#pragma once
// Folder texts of the library's file browser: the favourite key form, the listing of one
// folder's subfolders, the folders that are never removed or trashed, and the drive section's
// roots and labels (shared by both panel instances, read again only when mounts change).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/MountWatch.h"

namespace qrtn {

// The folder's local form ('\' is a separator unless the folder exists with it in a name),
// trailing '/' gone (the root "/" stays). Letter case is kept: favourites compare exactly, as
// Linux file names do.
std::string NormalizeFolderKey(const std::string& path);

// Names of the folder's subfolders: real directories only (no symbolic links, so a link loop
// is never walked), no names starting with '.', sorted byte by byte with ASCII letters compared
// case-insensitively and a proper prefix first. Names that are not UTF-8 are kept as they are.
// An unreadable folder gives none.
std::vector<std::string> ListSubdirectories(const std::string& folder);

// The name shown for a folder: the text after the last separator, else the whole text.
std::string FolderLabel(const std::string& folder);

// The folder above: one trailing separator dropped, then cut before the last one ("/" for a
// folder right below the root); empty when there is none.
std::string ParentFolder(const std::string& folder);

// Folders never removed from the library or moved to the trash as a whole: "" and "/", every
// mount point, the home folder and its ancestors, and the top-level system folders.
bool IsProtectedFolder(const std::string& folder, const std::vector<std::string>& mountPoints,
                       const std::string& home);

// The drive section of the folder tree: (root, label) pairs, "label (mount point)" or the
// mount point. Interface thread only.
class LibraryDrives {
public:
    static LibraryDrives& Instance();
    // Tests read mounts and labels below another system root; this forgets what was read.
    void SetSystemRoot(std::string root);
    // Where mounts are read ("" = the real system); the trash asks the same table.
    const std::string& SystemRoot() const { return systemRoot_; }
    // The roots, re-read only when the mount table reports a change; each label read once.
    const std::vector<std::pair<std::string, std::string>>& Roots();
    // Every mount point of the last read.
    const std::vector<std::string>& MountPoints();
    // How often the mount table was read (for tests).
    int Reads() const { return reads_; }

private:
    LibraryDrives() = default;
    void Refresh();

    std::string systemRoot_;
    std::unique_ptr<platform::MountWatch> watch_;
    std::vector<std::pair<std::string, std::string>> roots_;
    std::vector<std::string> mountPoints_;
    std::vector<std::pair<std::string, std::string>> labels_;  // root -> label text, read once
    int reads_ = 0;
};

}  // namespace qrtn
