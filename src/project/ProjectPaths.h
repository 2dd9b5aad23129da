#pragma once
// Media paths in project files: the writer stores each track's file relative to the project's
// folder where it can, and the reader turns a stored path back into one that names an existing
// file. Separators are "/". Linux allows "\" inside a name, so the writer keeps it, and the
// reader tries a stored path as written first and then with "\" as a separator (a project
// written on Windows). A Windows absolute path ("C:/...") counts as absolute. Names compare
// case-sensitively.
#include <string>
#include <string_view>

namespace qrtn::ProjectIO {

// The track's path relative to projectFolder, or the whole path when the two share no folder
// below the root (another mount, nothing in common). A "\" stays as part of its name; only a
// Windows path (drive or network) is written in "/" form. An empty folder leaves the path as
// it stands.
std::string MakeRelativePath(std::string_view path, std::string_view projectFolder);

// path, with "\" read as a separator, joined to baseFolder (taken as it is) with "." and empty
// components dropped and ".." taken back (never above the root); absolute and Windows absolute
// paths are returned in "/" form unchanged.
std::string ResolveRelativePath(std::string_view path, std::string_view baseFolder);

// The path to use for a stored track path: as stored, else relative to the project folder,
// else a file of the same name beside the project, each step first as written and then with
// "\" as a separator; else, after a WARN line, as written ("/" form for a Windows path).
std::string ResolveMediaPath(std::string_view storedPath, std::string_view projectFolder);

// The folder of a project file's (Linux) path: "." when it has none, "/" for a file at the root.
std::string ProjectDirOf(std::string_view path);

}  // namespace qrtn::ProjectIO
