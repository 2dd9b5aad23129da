#pragma once
// The byte input the decoders read through. Files are opened by the reader itself and
// handed to mpg123 and libsndfile as callbacks; no decoder opens a file by name. The
// memory form lets the header parsers be exercised without a file.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace qrtn {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes read (0 at the end), or -1 on an error.
    virtual int64_t Read(void* destination, size_t count) = 0;
    // whence: 0 from the start, 1 from the current position, 2 from the end (any other value
    // counts as the start). The new position, or -1 when it would be negative or fails.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
    virtual int64_t Tell() = 0;
    // Total size in bytes, -1 when unknown.
    virtual int64_t Size() = 0;
};

// A file opened read-only; closed when the source is destroyed. The position is kept here and
// every read says where it reads, so seeks and tells cost no system call; reads smaller than
// the read-ahead are served from one block read at a time, so a header parser's many small
// reads cost one call. Size and Status are the file's as it was opened.
class FileByteSource final : public ByteSource {
public:
    // Null when the path cannot be opened as a regular file for reading.
    static std::unique_ptr<FileByteSource> Open(const std::string& path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    int64_t Read(void* destination, size_t count) override;
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Tell() override { return position_; }
    int64_t Size() override { return static_cast<int64_t>(status_.st_size); }
    // The status of the open file (what a stamp of its content is made from).
    const struct stat& Status() const { return status_; }

    // Only Open makes one.
    struct OpenedFd {
        int fd;
        struct stat status;
    };
    explicit FileByteSource(const OpenedFd& opened) : fd_(opened.fd), status_(opened.status) {}

private:
    // count bytes at offset, fewer only at the end of the file; -1 on an error before any.
    int64_t ReadAt(int64_t offset, uint8_t* destination, size_t count);

    int fd_ = -1;
    struct stat status_ {};
    int64_t position_ = 0;
    std::unique_ptr<uint8_t[]> ahead_;
    int64_t aheadStart_ = 0;
    size_t aheadLength_ = 0;
};

// Bytes held by the caller, who keeps them alive while the source is in use.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    int64_t Read(void* destination, size_t count) override;
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Tell() override { return position_; }
    int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }

private:
    std::span<const uint8_t> bytes_;
    int64_t position_ = 0;
};

}  // namespace qrtn
