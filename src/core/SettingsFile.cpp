#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "core/Settings.h"
#include "core/Text.h"
#include "platform/FileWrite.h"
#include "platform/IniFile.h"
#include "platform/KnownFolders.h"
#include "platform/Unicode.h"
#include "platform/UniqueFd.h"

namespace qrtn::Settings {
namespace {

constexpr off_t kConversionLimit = 1024 * 1024;

std::atomic<int> g_changeCounter{0};

// The conversion runs once per settings path and run; callers that arrive meanwhile wait.
// A conversion left by an exception is not marked done, so the next call tries again.
struct ConversionOnce {
    std::mutex mutex;
    std::unordered_set<std::string> done;
};

ConversionOnce& Conversions() {
    static ConversionOnce once;
    return once;
}

// Exactly size bytes from offset, or false.
bool ReadExactly(int fd, off_t offset, size_t size, std::string& out) {
    out.assign(size, '\0');
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::u16string Wide(std::string_view ascii) { return platform::Utf8ToUtf16Lax(ascii); }

}  // namespace

namespace detail {
void RaiseChangeCounter() { g_changeCounter.fetch_add(1, std::memory_order_relaxed); }
}  // namespace detail

void ConvertFileToUtf16(const std::string& path) {
    // Another running copy may be converting or writing the same file.
    const platform::IniFileLock lock(path, platform::IniFileLock::Mode::Exclusive);
    std::u16string text;
    {
        platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) return;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        const off_t size = st.st_size;
        if (size >= 2) {
            if (size >= kConversionLimit) return;
            std::string head;
            if (!ReadExactly(fd.get(), 0, size == 2 ? 2 : 3, head)) return;
            const auto b = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
            enum class Kind { Utf16Be, Utf8Bom, NoBom } kind = Kind::NoBom;
            off_t offset = 0;
            if (b(0) == 0xFF && b(1) == 0xFE) return;  // already UTF-16LE
            if (b(0) == 0xFE && b(1) == 0xFF) {
                kind = Kind::Utf16Be;
                offset = 2;
            } else if (size >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
                kind = Kind::Utf8Bom;
                offset = 3;
            }
            std::string body;
            if (!ReadExactly(fd.get(), offset, static_cast<size_t>(size - offset), body)) return;
            if (kind == Kind::Utf16Be) {
                if (body.size() % 2 != 0) return;
                text.reserve(body.size() / 2);
                for (size_t i = 0; i < body.size(); i += 2)
                    text += static_cast<char16_t>((static_cast<unsigned char>(body[i]) << 8) |
                                                  static_cast<unsigned char>(body[i + 1]));
            } else {
                auto decoded = platform::Utf8ToUtf16Strict(body);
                // An ANSI file stays as it is; the reader takes it in its code page.
                if (!decoded) return;
                if (kind == Kind::Utf8Bom && decoded->empty()) return;
                text = std::move(*decoded);
            }
        }
    }
    platform::ReplaceFileContents(path, platform::EncodeIniBytes(text), path + ".tmp");
}

std::string GetSettingsPath() {
    std::string path = "settings.ini";
    if (const auto local = platform::LocalAppDataFolder()) {
        // One call where the folder exists, as it nearly always does; a fresh account may
        // also lack the data folder itself.
        const std::string folder = *local + "/Quarrytone";
        if (::mkdir(folder.c_str(), 0777) != 0 && errno == ENOENT) platform::CreateFolders(folder);
        path = folder + "/settings.ini";
    }
    ConversionOnce& once = Conversions();
    std::lock_guard lock(once.mutex);
    if (!once.done.contains(path)) {
        ConvertFileToUtf16(path);
        once.done.insert(path);
    }
    return path;
}

int GetInt(std::string_view section, std::string_view key, int defaultValue) {
    return platform::ReadIniInt(GetSettingsPath(), Wide(section), Wide(key), defaultValue);
}

std::string GetString(std::string_view section, std::string_view key) {
    return WideToUtf8(platform::ReadIniString(GetSettingsPath(), Wide(section), Wide(key), u"", 4096));
}

void SetInt(std::string_view section, std::string_view key, int value) {
    platform::WriteIniString(GetSettingsPath(), Wide(section), Wide(key), Wide(std::to_string(value)));
}

void SetString(std::string_view section, std::string_view key, std::string_view value) {
    platform::WriteIniString(GetSettingsPath(), Wide(section), Wide(key),
                             Utf8ToWide(std::string(value)));
}

int GetChangeCounter() { return g_changeCounter.load(std::memory_order_relaxed); }

}  // namespace qrtn::Settings
