#pragma once
// Media paths in project files: the writer stores each track's file relative to the project's
// folder where it can, and the reader turns a stored path back into one that names an existing
// file. Separators are "/"; a "\" in a stored path (written on Windows) counts as one, and a
// Windows absolute path ("C:/...") counts as absolute. Names compare case-sensitively.
#include <string>
#include <string_view>

namespace qrtn::ProjectIO {

// The track's path relative to projectFolder in "/" form, or the whole path in "/" form when
// the two share no folder below the root (another mount, nothing in common) or the path is
// a Windows absolute path. An empty folder leaves the path as it stands.
std::string MakeRelativePath(std::string_view path, std::string_view projectFolder);

// path joined to baseFolder with "." and empty components dropped and ".." taken back (never
// above the root); absolute and Windows absolute paths are returned in "/" form unchanged.
std::string ResolveRelativePath(std::string_view path, std::string_view baseFolder);

// The path to use for a stored track path: as stored, else relative to the project folder,
// else a file of the same name beside the project, else as stored after a WARN line.
std::string ResolveMediaPath(std::string_view storedPath, std::string_view projectFolder);

// The folder of a file path in "/" form: "." when it has none, "/" for a file at the root.
std::string ProjectDirOf(std::string_view path);

}  // namespace qrtn::ProjectIO
