#pragma once
// Small file queries on UTF-8 paths, the identity of a track's audio file with its content
// fingerprint, and the one way the application opens a web page.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/SourceIdentity.h"

namespace qrtn {

// Linux paths are bytes: both conversions keep every byte, zero bytes included.
std::string PathToUtf8(const std::filesystem::path& path);
std::filesystem::path Utf8ToPath(std::string_view utf8);

// The queries below read the path up to its first zero byte and answer every failure with
// false or 0. A directory is not a file: false, size 0, time 0.
bool FileExists(std::string_view path);
// Only a regular file (after symbolic links) counts: no folder, pipe, socket or device, so that
// nothing blocks or reads endlessly when a path names one.
bool IsRegularFile(std::string_view path);
std::uint64_t GetFileSizeUtf8(std::string_view path);
// Whole seconds since 1970 UTC of the last write; 0 for a time before 1970.
std::int64_t GetFileModifiedTimeUnix(std::string_view path);

// Something (a file, a folder, a link) has this name, as the path reads up to its first zero byte.
bool PathExists(std::string_view path);

// Which file a path reaches after symbolic links: its device and inode. Two paths with the same
// key are one file, also through a hard link or a symbolic link.
struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileKey&) const = default;
};
// False when nothing can be found under the path (as it reads up to its first zero byte).
bool GetFileKey(std::string_view path, FileKey& key);
// Both paths reach one existing file.
bool IsSameFile(std::string_view a, std::string_view b);

// The index of the first of sources that a file written at one of destinations would replace:
// the same file, under another spelling of its path or through a hard or symbolic link. None
// when no destination names an existing source.
std::optional<std::size_t> FindSourceReplacedBy(std::span<const std::string> destinations,
                                                std::span<const std::string> sources);

// The path folded by its text (TidyPathLexically) where the folded path names the same file as
// the path itself, or where neither names anything; otherwise the path as it stands, since after
// a symbolic link ".." leads where the kernel goes, not where the text says.
std::string TidyPathWhereSameFile(std::string_view path);

// Every "\" becomes "/": how a path written on Windows reads here.
std::string ToForwardSlashes(std::string_view path);

// Whether the "\" of a path are bytes of its names: the path holds one and, as written, names
// something on disk (Linux allows "\" in a name: "AC\DC - Back.mp3").
bool BackslashesAreNames(std::string_view path);
// A path from outside (a stored identity, a chain, a folder key) as it reads here: as written
// when BackslashesAreNames, else with every "\" read as a separator ("/").
std::string LocalPathForm(std::string_view path);

// Everything after the last "\" or "/"; empty for an empty path or one ending in a separator.
std::string FileNameOfPath(std::string_view path);

// Path in its local form, file name, size, time and fingerprint; size, time and fingerprint
// stay 0 when the file does not exist or is a directory. Duration and format stay 0.
SourceIdentity BuildSourceIdentity(std::string_view path);

// FNV-1a 64 over the file's size (8 bytes, least significant first), its first 64 KiB and,
// above 64 KiB, its last 64 KiB (bytes shared by both windows count twice). So it follows the
// size and both ends of the file, not its middle. 0 means no fingerprint: empty path, no
// regular file, or a delete of the path is pending. Read under a SourceFingerprint token.
std::uint64_t ComputeSourceFingerprint(std::string_view path);

// The same content fingerprint for naming peak cache files: zero bytes are removed from the
// path first, and the file is read under a CacheFingerprint token.
std::uint64_t ComputeAudioFingerprint(std::string_view audioPath);

namespace platform {

class Launcher;

// Opens an https link in the user's browser. Anything else, and any link holding control
// characters or blanks, is refused with a WARN line; an empty link does nothing.
void OpenUrl(std::string_view url);
void OpenUrl(std::string_view url, Launcher& launcher);

}  // namespace platform

}  // namespace qrtn
