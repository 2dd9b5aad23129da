#include "audio/files/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace qrtn {
namespace {

// A header parser asks for a few bytes here and there; libFLAC asks for 8 KiB at a time.
constexpr size_t kSourceReadAheadBytes = 8 << 10;

// A seek of a source whose position is kept in memory: the new position, or -1 (and the
// position unchanged) when it would be negative or overflow.
int64_t MoveTo(int64_t& position, int64_t size, int64_t offset, int whence) {
    const int64_t base = whence == 1 ? position : whence == 2 ? size : 0;
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    position = base + offset;
    return position;
}

}  // namespace

std::unique_ptr<FileByteSource> FileByteSource::Open(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
    // Non-blocking, so that a named pipe cannot hold the open; a folder, pipe or device is
    // refused, and reads then block normally.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Of the flags F_SETFL can change, the open set only O_NONBLOCK.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileByteSource>(OpenedFd{fd, st});
}

FileByteSource::~FileByteSource() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t FileByteSource::ReadAt(int64_t offset, uint8_t* destination, size_t count) {
    size_t total = 0;
    while (total < count) {
        const auto at = static_cast<off_t>(offset + static_cast<int64_t>(total));
        const ssize_t n = ::pread(fd_, destination + total, count - total, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return total > 0 ? static_cast<int64_t>(total) : -1;
        }
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(total);
}

int64_t FileByteSource::Read(void* destination, size_t count) {
    auto* out = static_cast<uint8_t*>(destination);
    size_t total = 0;
    while (total < count) {
        const int64_t aheadEnd = aheadStart_ + static_cast<int64_t>(aheadLength_);
        if (position_ >= aheadStart_ && position_ < aheadEnd) {
            const size_t take = std::min(count - total, static_cast<size_t>(aheadEnd - position_));
            std::memcpy(out + total, ahead_.get() + (position_ - aheadStart_), take);
            total += take;
            position_ += static_cast<int64_t>(take);
            continue;
        }
        if (count - total >= kSourceReadAheadBytes) {
            const int64_t n = ReadAt(position_, out + total, count - total);
            if (n < 0) return total > 0 ? static_cast<int64_t>(total) : -1;
            total += static_cast<size_t>(n);
            position_ += n;
            break;
        }
        if (!ahead_) ahead_ = std::make_unique_for_overwrite<uint8_t[]>(kSourceReadAheadBytes);
        aheadLength_ = 0;
        const int64_t n = ReadAt(position_, ahead_.get(), kSourceReadAheadBytes);
        if (n < 0) return total > 0 ? static_cast<int64_t>(total) : -1;
        if (n == 0) break;
        aheadStart_ = position_;
        aheadLength_ = static_cast<size_t>(n);
    }
    return static_cast<int64_t>(total);
}

int64_t FileByteSource::Seek(int64_t offset, int whence) { return MoveTo(position_, Size(), offset, whence); }

int64_t MemoryByteSource::Read(void* destination, size_t count) {
    const auto size = static_cast<int64_t>(bytes_.size());
    if (position_ >= size || count == 0) return 0;
    const auto available = static_cast<size_t>(size - position_);
    const size_t n = count < available ? count : available;
    std::memcpy(destination, bytes_.data() + position_, n);
    position_ += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
}

int64_t MemoryByteSource::Seek(int64_t offset, int whence) {
    return MoveTo(position_, static_cast<int64_t>(bytes_.size()), offset, whence);
}

}  // namespace qrtn
