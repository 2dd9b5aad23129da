#include "library/LibraryPaths.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "audio/files/AudioFileInfo.h"
#include "core/FileIdentity.h"

namespace qrtn {
namespace {

struct SizeWindow {
    std::string_view extension;
    int64_t smallest;
    int64_t largest;
};

constexpr std::array<SizeWindow, 3> kSizeWindows = {{
    {".mp3", 3145728, 28311552},
    {".wav", 16777216, 266338304},
    {".flac", 8388608, 185597952},
}};

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// From the last "." of the whole path; a dot in a folder name gives an extension holding a
// separator, which matches nothing.
std::string_view ExtensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    return std::string_view(path).substr(dot);
}

const SizeWindow* FindWindow(std::string_view extension) {
    const std::string lowered = AsciiLower(extension);
    for (const SizeWindow& w : kSizeWindows)
        if (w.extension == lowered) return &w;
    return nullptr;
}

// The durations read lately, by path with the file's stamp: the same file asked again (an
// audition candidate tried once more) is not opened again while it is unchanged.
class DurationMemo {
public:
    float Get(const std::string& path, const struct stat& st) {
        const Stamp stamp = StampOf(st);
        {
            std::lock_guard lock(mutex_);
            if (const auto it = entries_.find(path); it != entries_.end() && it->second.stamp == stamp) {
                return it->second.duration;
            }
        }
        int32_t sampleRate = 0;
        int32_t channels = 0;
        const float duration = QueryAudioFileInfo(path, sampleRate, channels);
        // A file changed this shortly before may change again within the same tick of the file
        // system's clock and keep its stamp: it is read again next time.
        if (std::max(stamp.modifiedNs, stamp.changedNs) >= WallClockNs() - kSettledNs) return duration;
        std::lock_guard lock(mutex_);
        if (entries_.size() >= kCapacity) entries_.clear();
        entries_[path] = {stamp, duration};
        return duration;
    }

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modifiedNs = 0;
        int64_t changedNs = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    struct Entry {
        Stamp stamp;
        float duration = 0.0f;
    };
    static constexpr std::size_t kCapacity = 256;
    static constexpr int64_t kSettledNs = 100'000'000;

    static int64_t Ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
    static Stamp StampOf(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, Ns(st.st_mtim), Ns(st.st_ctim)};
    }
    static int64_t WallClockNs() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return Ns(now);
    }

    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

float DurationOf(const std::string& path, const struct stat& st) {
    static DurationMemo memo;
    return memo.Get(path, st);
}

}  // namespace

bool NeedsDbPathNormalizing(std::string_view path) {
    return path.find('\\') != std::string_view::npos || path.find("//") != std::string_view::npos ||
           (path.size() > 1 && path.back() == '/');
}

std::string NormalizeDbPath(const std::string& path) {
    // Most paths are already in the library form: copied whole rather than byte by byte.
    if (!NeedsDbPathNormalizing(path)) return path;
    const bool backslashesAreNames = BackslashesAreNames(path);
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\' && !backslashesAreNames) c = '/';
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string MakeDbPathKey(const std::string& path) { return NormalizeDbPath(path); }

std::string MakeDbFolderPrefix(const std::string& folder) {
    std::string prefix = NormalizeDbPath(folder);
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    return prefix;
}

std::string FolderRangeEnd(const std::string& prefix) {
    std::string end = prefix;
    if (!end.empty()) end.back() = static_cast<char>(end.back() + 1);
    return end;
}

bool IsSupportedAudioExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const std::string lowered = AsciiLower(dot == std::string::npos ? std::string_view(path)
                                                                    : std::string_view(path).substr(dot));
    return lowered == ".wav" || lowered == ".mp3" || lowered == ".flac";
}

bool GetFormatSizeWindow(const std::string& extension, int64_t& smallest, int64_t& largest) {
    const SizeWindow* w = FindWindow(extension);
    if (w == nullptr) return false;
    smallest = w->smallest;
    largest = w->largest;
    return true;
}

bool IsFileSizeInFormatWindow(const std::string& path) {
    const std::string_view extension = ExtensionOf(path);
    if (extension.empty()) return true;
    const SizeWindow* w = FindWindow(extension);
    if (w == nullptr) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;
    // A folder, pipe or device under an audio name has no size to admit.
    if (!S_ISREG(st.st_mode)) return false;
    const int64_t size = st.st_size;
    return size >= w->smallest && size <= w->largest;
}

LibraryFileCheck ValidateLibraryAudioFile(const std::string& path) {
    LibraryFileCheck check;
    if (!IsSupportedAudioExtension(path)) {
        check.reason = "unsupported_format";
        return check;
    }
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        check.reason = "file_not_found";
        return check;
    }
    if (const SizeWindow* w = FindWindow(ExtensionOf(path))) {
        if (st.st_size < w->smallest) {
            check.reason = "too_small";
            return check;
        }
        if (st.st_size > w->largest) {
            check.reason = "too_large";
            return check;
        }
    }
    // A file whose information cannot be read reports 0 and passes, as one without frames does.
    const float duration = DurationOf(path, st);
    if (duration > 0.0f) {
        if (duration < kLibraryMinDuration) {
            check.reason = "too_short";
            return check;
        }
        if (duration > kLibraryMaxDuration) {
            check.reason = "too_long";
            return check;
        }
    }
    check.ok = true;
    return check;
}

}  // namespace qrtn
