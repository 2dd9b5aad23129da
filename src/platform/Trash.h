#pragma once
// The freedesktop trash: a file or folder moves into the trash of its own file system, with an
// info file that says where it came from, so the desktop's file manager can restore it. Never
// copies: a move that a rename cannot do fails.
#include <string>

namespace qrtn::platform {

// Moves path into $XDG_DATA_HOME/Trash when that lies on the same device, else into
// $topdir/.Trash/$uid (only under a real sticky .Trash) or $topdir/.Trash-$uid. Writes
// info/<name>.trashinfo first (exclusively; another name when one is taken), then renames into
// files/; a failed rename removes the info file. systemRoot: where the mount table is read
// ("" = the real one). False when nothing moved; then why (when given) says what failed, for
// the caller's log.
bool MoveToRecycleBin(const std::string& path, const std::string& systemRoot = {}, std::string* why = nullptr);

// Whether such a trash exists or can be made for path: false on network file systems,
// removable media and read-only file systems.
bool HasRecoverableRecycleBin(const std::string& path, const std::string& systemRoot = {});

// Path= of an info file: bytes other than letters, digits, "-._~/" as %XX.
std::string PercentEncodePath(const std::string& path);

}  // namespace qrtn::platform
