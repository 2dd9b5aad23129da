#pragma once
// The one place that talks to libmpg123. Debian's 1.31 has no 64-bit reader calls, so
// this shim maps the reader's needs onto mpg123_replace_reader_handle, mpg123_length and
// mpg123_seek (off_t is 64-bit here); a later move to the 64-bit calls stays in this file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/files/ByteSource.h"

struct mpg123_handle_struct;

namespace qrtn {

// mpg123's return codes that the read loops tell apart.
inline constexpr int kMpg123Ok = 0;
inline constexpr int kMpg123Done = -12;
inline constexpr int kMpg123NewFormat = -11;
inline constexpr int kMpg123NeedMore = -10;

class Mpg123Decoder {
public:
    // Sets up a decoder over the source: quiet, gapless, forced 32-bit float output at the
    // stream's own rate and channel count. Null on failure, after the set-up's ERROR line.
    // The source must outlive the decoder.
    static std::unique_ptr<Mpg123Decoder> Open(ByteSource& source);

    ~Mpg123Decoder();
    Mpg123Decoder(const Mpg123Decoder&) = delete;
    Mpg123Decoder& operator=(const Mpg123Decoder&) = delete;

    int SampleRate() const { return rate_; }
    int Channels() const { return channels_; }

    // mpg123_scan: walks the whole stream so that the length is exact.
    int Scan();
    // The length in sample frames; 0 or less when unknown.
    int64_t Length();
    // Positions on a frame from the start; the new position, negative on failure.
    int64_t SeekToFrame(int64_t frame);
    // mpg123_read: one of the codes above (or another error code); done holds the bytes.
    int Read(void* destination, size_t bytes, size_t& done);
    // mpg123_strerror of the handle.
    std::string ErrorText() const;

    // Only Open makes one.
    explicit Mpg123Decoder(mpg123_handle_struct* handle) : handle_(handle) {}

    // What the reader callbacks see: mpg123 asks for a few bytes at a time (a frame header,
    // then the frame), and a system call for each cost about a quarter of the decoding time.
    struct ReadAhead {
        ByteSource* source = nullptr;
        std::unique_ptr<unsigned char[]> bytes;
        size_t begin = 0;
        size_t end = 0;
    };

private:
    ReadAhead readAhead_;
    mpg123_handle_struct* handle_ = nullptr;
    int rate_ = 0;
    int channels_ = 0;
};

}  // namespace qrtn
