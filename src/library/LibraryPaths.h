#pragma once
// The one written form of every path the library stores, and the admission rules that keep
// the library to whole DJ tracks: MP3, WAV or FLAC inside a size window per format, lasting
// 90 to 600 seconds when the duration is known.
#include <cstdint>
#include <string>
#include <string_view>

namespace qrtn {

// "\" is read as a separator and becomes "/" (a path written on Windows), unless the path as
// written names something on disk: Linux allows "\" inside a name ("AC\DC - Back.mp3"), which
// then stays. Runs of "/" collapse into one, and trailing "/" go (the root "/" stays). Letter
// case is kept: Linux file names are case-sensitive, so two paths are the same file only when
// their forms are equal byte for byte.
std::string NormalizeDbPath(const std::string& path);
// Whether NormalizeDbPath would change the path: a caller that reads many paths copies only
// those that change.
bool NeedsDbPathNormalizing(std::string_view path);

// The key of maps from path to row: the library path form itself.
std::string MakeDbPathKey(const std::string& path);

// The library path form of a folder with exactly one "/" after it (none added to an empty
// text or to one that already ends in "/").
std::string MakeDbFolderPrefix(const std::string& folder);

// The smallest text above every path that begins with the folder prefix ("/Music/" gives
// "/Music0"), so that prefix <= path < end finds the paths below a folder through the path
// index and no character of the folder's name acts as a wildcard. Empty for an empty prefix.
std::string FolderRangeEnd(const std::string& prefix);

// ".wav", ".mp3" or ".flac" after the last "." of the whole path, ASCII letters in any case.
bool IsSupportedAudioExtension(const std::string& path);

// The inclusive size window of an extension (with its dot, any ASCII case); false and the
// outputs untouched for an unknown one.
bool GetFormatSizeWindow(const std::string& extension, int64_t& smallest, int64_t& largest);

// False for an existing regular file with a known extension whose size lies outside its
// window, and for anything else that exists under such a name (a folder, a pipe, a device);
// a path that cannot be examined passes.
bool IsFileSizeInFormatWindow(const std::string& path);

inline constexpr double kLibraryMinDuration = 90.0;
inline constexpr double kLibraryMaxDuration = 600.0;

struct LibraryFileCheck {
    bool ok = false;
    std::string reason;  // "unsupported_format", "file_not_found", "too_small", "too_large",
                         // "too_short" or "too_long"; empty when ok
};

// The full admission test of a file on disk; it opens the file to read its duration.
LibraryFileCheck ValidateLibraryAudioFile(const std::string& path);

}  // namespace qrtn
