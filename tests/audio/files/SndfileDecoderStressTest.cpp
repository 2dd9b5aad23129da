// Broken FLAC and WAV files opened from several threads at once fail cleanly. libsndfile keeps a
// failed open's reasons in globals of its own, so the analysis workers' opens of broken files
// raced on them. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "audio/files/AudioFileReader.h"
#include "audio/files/ByteSource.h"
#include "audio/files/SndfileDecoder.h"
#include "support/AudioFixtures.h"

namespace qrtn {
namespace {

// A FLAC marker with garbage behind it, which libsndfile's own parser refuses.
std::string BrokenFlac() { return "fLaC" + std::string(252, 'Z'); }

// A whole RIFF layout whose format chunk names an encoding (0x1234) libsndfile does not know.
std::string BrokenWav() {
    const std::vector<int16_t> samples(64, 0);
    std::string bytes = test::Pcm16WavBytes(samples, 44100, 2);
    bytes[20] = 0x34;
    bytes[21] = 0x12;
    return bytes;
}

TEST(SndfileDecoderStress, BrokenFilesOpenedFromSeveralThreadsAtOnceFailCleanly) {
    const std::string flac = BrokenFlac();
    const std::string wav = BrokenWav();
    constexpr int kThreads = 4;
    constexpr int kOpensPerThread = 50;
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kOpensPerThread; ++i) {
                const bool asFlac = (i + t) % 2 == 0;
                const std::string& bytes = asFlac ? flac : wav;
                MemoryByteSource source({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
                if (SndfileDecoder::Open(source, asFlac ? AudioFileFormat::Flac : AudioFileFormat::Wav)) ++opened;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(opened.load(), 0);
}

}  // namespace
}  // namespace qrtn
