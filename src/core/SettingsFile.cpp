#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/Settings.h"
#include "core/Text.h"
#include "platform/FileRead.h"
#include "platform/FileWrite.h"
#include "platform/IniFile.h"
#include "platform/KnownFolders.h"
#include "platform/Unicode.h"

namespace qrtn::Settings {
namespace {

constexpr size_t kConversionLimit = 1024 * 1024;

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

std::u16string Wide(std::string_view ascii) { return platform::Utf8ToUtf16Lax(ascii); }

}  // namespace

namespace detail {
void RaiseChangeCounter() { g_changeCounter.fetch_add(1, std::memory_order_relaxed); }
}  // namespace detail

void ConvertFileToUtf16(const std::string& path) {
    // Another running copy may be converting or writing the same file.
    const platform::IniFileLock lock(path, platform::IniFileLock::Mode::Exclusive);
    std::string bytes;
    if (!platform::ReadSmallFile(path, kConversionLimit - 1, bytes)) return;
    std::u16string text;
    if (bytes.size() >= 2) {
        const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
        if (b(0) == 0xFF && b(1) == 0xFE) return;  // already UTF-16LE
        if (b(0) == 0xFE && b(1) == 0xFF) {
            if (bytes.size() % 2 != 0) return;
            text.reserve(bytes.size() / 2 - 1);
            for (size_t i = 2; i < bytes.size(); i += 2) text += static_cast<char16_t>((b(i) << 8) | b(i + 1));
        } else {
            const bool bom = bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF;
            auto decoded = platform::Utf8ToUtf16Strict(std::string_view(bytes).substr(bom ? 3 : 0));
            // An ANSI file stays as it is; the reader takes it in its code page.
            if (!decoded) return;
            if (bom && decoded->empty()) return;
            text = std::move(*decoded);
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
    return WideToUtf8Lossless(platform::ReadIniString(GetSettingsPath(), Wide(section), Wide(key), u"", 4096));
}

void SetInt(std::string_view section, std::string_view key, int value) {
    platform::WriteIniString(GetSettingsPath(), Wide(section), Wide(key), Wide(std::to_string(value)));
}

void SetString(std::string_view section, std::string_view key, std::string_view value) {
    platform::WriteIniString(GetSettingsPath(), Wide(section), Wide(key),
                             Utf8ToWideLossless(std::string(value)));
}

bool SetStrings(std::span<const SettingsWrite> writes) {
    // The wide texts live until the write is done; the entries point into them.
    std::vector<std::u16string> texts;
    texts.reserve(writes.size() * 3);
    std::vector<platform::IniWrite> entries;
    entries.reserve(writes.size());
    for (const SettingsWrite& w : writes) {
        texts.push_back(Wide(w.section));
        texts.push_back(Wide(w.key));
        texts.push_back(Utf8ToWideLossless(w.value));
    }
    for (size_t i = 0; i < writes.size(); ++i)
        entries.push_back({texts[3 * i], texts[3 * i + 1], texts[3 * i + 2], writes[i].onlyOverExisting});
    return platform::WriteIniBatch(GetSettingsPath(), entries);
}

int GetChangeCounter() { return g_changeCounter.load(std::memory_order_relaxed); }

}  // namespace qrtn::Settings
