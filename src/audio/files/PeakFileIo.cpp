#include "audio/files/PeakFileIo.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "audio/files/ByteSource.h"
#include "audio/files/PeakFileFormat.h"
#include "core/Log.h"
#include "core/Text.h"
#include "platform/FileWrite.h"

namespace qrtn {
namespace {

struct LockEntry {
    std::recursive_mutex mutex;
    int users = 0;
};

struct LockMap {
    std::mutex mutex;
    std::map<PeakFilePathLock::Key, LockEntry> entries;  // nodes never move
};

LockMap& Locks() {
    static LockMap map;
    return map;
}

std::atomic<std::uint64_t> gReads{0};
std::atomic<std::uint64_t> gWrites{0};

// A cache file opened for reading, counted.
std::unique_ptr<FileByteSource> OpenForReading(const std::string& path) {
    auto source = FileByteSource::Open(path);
    if (source) NotePeakFileOpen(false);
    return source;
}

std::u16string::size_type WideLength(const std::string& path) {
    std::u16string wide;
    return TryUtf8ToWide(path, wide) ? wide.size() : Utf8ToWide(path).size();
}

// The keys of one path. Its normalised name with the links of the existing part resolved
// stays the same while the file is created or replaced by a rename; the device and inode of
// an existing file also join names that the text cannot (hard links, bind mounts).
void AddKeys(const std::string& path, std::vector<PeakFilePathLock::Key>& keys) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path name = fs::weakly_canonical(path, error);
    if (error) name = fs::absolute(path, error).lexically_normal();
    if (error) name = fs::path(path).lexically_normal();
    keys.emplace_back(0, name.string());
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        keys.emplace_back(1, std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
}

}  // namespace

PeakFilePathLock::PeakFilePathLock(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        if (!path.empty()) AddKeys(path, keys_);
    // Names sort before inodes: a holder that locks its paths again after creating one of
    // them only adds an inode key, which nobody can hold without the name it holds already.
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    LockMap& map = Locks();
    for (const Key& key : keys_) {
        LockEntry* entry;
        {
            std::lock_guard guard(map.mutex);
            entry = &map.entries[key];
            ++entry->users;
        }
        entry->mutex.lock();
    }
}

PeakFilePathLock::~PeakFilePathLock() {
    LockMap& map = Locks();
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
        std::lock_guard guard(map.mutex);
        auto found = map.entries.find(*it);
        found->second.mutex.unlock();
        if (--found->second.users == 0) map.entries.erase(found);
    }
}

std::size_t PeakFileLocksInUse() {
    LockMap& map = Locks();
    std::lock_guard guard(map.mutex);
    return map.entries.size();
}

PeakFileOpenCounts CountPeakFileOpens() {
    return {gReads.load(std::memory_order_relaxed), gWrites.load(std::memory_order_relaxed)};
}

void NotePeakFileOpen(bool forWriting) {
    (forWriting ? gWrites : gReads).fetch_add(1, std::memory_order_relaxed);
}

bool LoadV3File(std::string_view path, std::uint64_t expectedAudioSize, AudioAnalysisCache& record) {
    const std::string file(path);
    PeakFilePathLock lock({file});
    auto source = OpenForReading(file);
    if (!source) {
        LogLazy(kLogDebug, [&] {
            return "LoadV3File: can't open " + file + " (pathLen=" + std::to_string(file.size()) +
                   " wideLen=" + std::to_string(WideLength(file)) + ")";
        });
        return false;
    }
    return ReadPeakFileV3(*source, file, expectedAudioSize, record);
}

bool LoadV2File(std::string_view path, std::uint64_t expectedAudioSize, AudioAnalysisCache& record) {
    const std::string file(path);
    PeakFilePathLock lock({file});
    auto source = OpenForReading(file);
    return source && ReadPeakFileV2(*source, expectedAudioSize, record);
}

bool LoadV1File(std::string_view path, std::uint64_t expectedAudioSize, AudioAnalysisCache& record) {
    const std::string file(path);
    PeakFilePathLock lock({file});
    auto source = OpenForReading(file);
    return source && ReadPeakFileV1(*source, expectedAudioSize, record);
}

bool SaveV3File(std::string_view path, const AudioAnalysisCache& record, platform::ReplaceFailure* failure) {
    if (path.empty()) return false;
    const std::string file(path);
    const auto bytes = BuildPeakFileV3(record);
    if (!bytes) return false;
    PeakFilePathLock lock({file});
    NotePeakFileOpen(true);
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return platform::ReplaceFileContents(file, view, {}, nullptr, failure);
}

}  // namespace qrtn
