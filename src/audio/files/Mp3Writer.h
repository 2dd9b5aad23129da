#pragma once
// Constant-bit-rate MP3 encoding of interleaved 16-bit PCM through LAME. The first encoder
// or disk error is kept as text and reported when the file is closed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct lame_global_struct;

namespace qrtn {

class Mp3Writer {
public:
    Mp3Writer() = default;
    ~Mp3Writer();
    Mp3Writer(const Mp3Writer&) = delete;
    Mp3Writer& operator=(const Mp3Writer&) = delete;

    // 32000/44100/48000 Hz, 128/192/256/320 kbit/s, 1 or 2 channels. A refusal leaves the
    // writer as it was and puts the reason into error.
    bool Open(const std::string& path, int32_t sampleRate, int32_t bitrateKbps, int32_t channels,
              std::string& error);
    // Interleaved samples; ignored after a failure, with a null pointer or no frames.
    void Write(const int16_t* samples, int32_t frames);
    // Flushes the encoder's tail and closes; true when nothing failed since Open.
    bool Close(std::string& error);

    bool Failed() const { return failed; }
    bool IsOpen() const { return file != nullptr; }
    // errno of the first failed file write or flush (ENOSPC for a full disk); 0 when none.
    int SystemError() const { return systemError; }

private:
    bool WriteBytes(const unsigned char* bytes, size_t count);

    lame_global_struct* encoder = nullptr;
    std::FILE* file = nullptr;
    int32_t sampleRate = 0;
    int32_t bitrateKbps = 0;
    int32_t channels = 0;
    bool failed = false;
    int systemError = 0;
    std::string lastError;
    std::vector<unsigned char> mp3Buffer;
};

}  // namespace qrtn
