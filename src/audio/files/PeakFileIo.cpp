#include "audio/files/PeakFileIo.h"

#include <algorithm>
#include <map>
#include <mutex>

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
    std::map<std::string, LockEntry, std::less<>> entries;  // nodes never move
};

LockMap& Locks() {
    static LockMap map;
    return map;
}

std::u16string::size_type WideLength(const std::string& path) {
    std::u16string wide;
    return TryUtf8ToWide(path, wide) ? wide.size() : Utf8ToWide(path).size();
}

}  // namespace

PeakFilePathLock::PeakFilePathLock(std::vector<std::string> paths) : paths_(std::move(paths)) {
    std::erase_if(paths_, [](const std::string& p) { return p.empty(); });
    std::sort(paths_.begin(), paths_.end());
    paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
    LockMap& map = Locks();
    for (const std::string& path : paths_) {
        LockEntry* entry;
        {
            std::lock_guard guard(map.mutex);
            entry = &map.entries[path];
            ++entry->users;
        }
        entry->mutex.lock();
    }
}

PeakFilePathLock::~PeakFilePathLock() {
    LockMap& map = Locks();
    for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) {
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

bool LoadV3File(std::string_view path, std::uint64_t expectedAudioSize, AudioAnalysisCache& record) {
    const std::string file(path);
    PeakFilePathLock lock({file});
    auto source = FileByteSource::Open(file);
    if (!source) {
        Log(kLogDebug, "LoadV3File: can't open " + file + " (pathLen=" + std::to_string(file.size()) +
                           " wideLen=" + std::to_string(WideLength(file)) + ")");
        return false;
    }
    return ReadPeakFileV3(*source, file, expectedAudioSize, record);
}

bool LoadV2File(std::string_view path, std::uint64_t expectedAudioSize, AudioAnalysisCache& record) {
    const std::string file(path);
    PeakFilePathLock lock({file});
    auto source = FileByteSource::Open(file);
    return source && ReadPeakFileV2(*source, expectedAudioSize, record);
}

bool LoadV1File(std::string_view path, std::uint64_t expectedAudioSize, AudioAnalysisCache& record) {
    const std::string file(path);
    PeakFilePathLock lock({file});
    auto source = FileByteSource::Open(file);
    return source && ReadPeakFileV1(*source, expectedAudioSize, record);
}

bool SaveV3File(std::string_view path, const AudioAnalysisCache& record) {
    if (path.empty()) return false;
    const std::string file(path);
    const auto bytes = BuildPeakFileV3(record);
    if (!bytes) return false;
    PeakFilePathLock lock({file});
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return platform::ReplaceFileContents(file, view);
}

}  // namespace qrtn
