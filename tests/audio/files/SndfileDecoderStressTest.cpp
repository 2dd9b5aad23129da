// Broken FLAC and WAV files opened from several threads at once fail cleanly. libsndfile keeps a
// failed open's reasons in globals of its own, so the analysis workers' opens of broken files
// raced on them. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/files/AudioFileReader.h"
#include "audio/files/ByteSource.h"
#include "audio/files/SndfileDecoder.h"

namespace qrtn {
namespace {

void PutLe32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutTag(std::vector<std::uint8_t>& bytes, const char* tag) { bytes.insert(bytes.end(), tag, tag + 4); }

// A FLAC marker with garbage behind it, which libsndfile's own parser refuses.
std::vector<std::uint8_t> BrokenFlac() {
    std::vector<std::uint8_t> bytes;
    PutTag(bytes, "fLaC");
    bytes.resize(256, 0x5a);
    return bytes;
}

// A whole RIFF layout whose format chunk names an encoding libsndfile does not know.
std::vector<std::uint8_t> BrokenWav() {
    std::vector<std::uint8_t> fmt = {0x34, 0x12, 2, 0};  // encoding 0x1234, two channels
    PutLe32(fmt, 44100);
    PutLe32(fmt, 44100 * 4);
    fmt.insert(fmt.end(), {4, 0, 16, 0});
    std::vector<std::uint8_t> bytes;
    PutTag(bytes, "RIFF");
    PutLe32(bytes, 4 + 8 + static_cast<std::uint32_t>(fmt.size()) + 8 + 64);
    PutTag(bytes, "WAVE");
    PutTag(bytes, "fmt ");
    PutLe32(bytes, static_cast<std::uint32_t>(fmt.size()));
    bytes.insert(bytes.end(), fmt.begin(), fmt.end());
    PutTag(bytes, "data");
    PutLe32(bytes, 64);
    bytes.resize(bytes.size() + 64, 0);
    return bytes;
}

TEST(SndfileDecoderStress, BrokenFilesOpenedFromSeveralThreadsAtOnceFailCleanly) {
    const std::vector<std::uint8_t> flac = BrokenFlac();
    const std::vector<std::uint8_t> wav = BrokenWav();
    constexpr int kThreads = 4;
    constexpr int kOpensPerThread = 50;
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kOpensPerThread; ++i) {
                const bool asFlac = (i + t) % 2 == 0;
                MemoryByteSource source(asFlac ? flac : wav);
                if (SndfileDecoder::Open(source, asFlac ? AudioFileFormat::Flac : AudioFileFormat::Wav)) ++opened;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(opened.load(), 0);
}

}  // namespace
}  // namespace qrtn
