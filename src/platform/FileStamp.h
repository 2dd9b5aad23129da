#pragma once
// What stands for a file's current content without reading it: device, inode, size and
// modification time, and small memos of values derived from the content that stay valid
// while the file keeps its stamp.
#include <sys/stat.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qrtn::platform {

struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeSec = 0;
    long mtimeNsec = 0;

    static FileStamp Of(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
    }
    bool operator==(const FileStamp&) const = default;
};

// File times come from the kernel's coarse clock, so two edits within one of its ticks can
// leave the same stamp: a stamp that close to now proves nothing yet. A time without
// nanoseconds may come from a file system that keeps whole (or even pairs of) seconds.
bool StampIsSettled(const struct stat& st);

// The last capacity values computed from files, by path. A value is given back only while the
// file keeps the stamp it had when the value was computed, and a stamp too fresh to prove
// anything is neither trusted nor kept. Any thread.
template <typename Value>
class FileStampMemo {
public:
    explicit FileStampMemo(std::size_t capacity) : capacity_(capacity) {}

    std::optional<Value> Find(const std::string& path, const struct stat& st) const {
        if (!StampIsSettled(st)) return std::nullopt;
        const FileStamp stamp = FileStamp::Of(st);
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& e : entries_) {
            if (e.path == path && e.stamp == stamp) return e.value;
        }
        return std::nullopt;
    }

    void Store(const std::string& path, const struct stat& st, Value value) {
        if (!StampIsSettled(st) || capacity_ == 0) return;
        const std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
        if (entries_.size() >= capacity_) entries_.pop_front();
        entries_.push_back(Entry{path, FileStamp::Of(st), std::move(value)});
    }

private:
    struct Entry {
        std::string path;
        FileStamp stamp;
        Value value;
    };
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
};

}  // namespace qrtn::platform
