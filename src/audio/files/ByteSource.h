#pragma once
// The byte input the decoders read through. Files are opened by the reader itself and
// handed to mpg123 and libsndfile as callbacks; no decoder opens a file by name. The
// memory form lets the header parsers be exercised without a file.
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

// A file opened read-only; closed when the source is destroyed.
class FileByteSource final : public ByteSource {
public:
    // Null when the path cannot be opened as a regular file for reading.
    static std::unique_ptr<FileByteSource> Open(const std::string& path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    int64_t Read(void* destination, size_t count) override;
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Tell() override;
    int64_t Size() override;

    // Only Open makes one.
    struct OpenedFd {
        int fd;
    };
    explicit FileByteSource(OpenedFd opened) : fd_(opened.fd) {}

private:
    int fd_ = -1;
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
