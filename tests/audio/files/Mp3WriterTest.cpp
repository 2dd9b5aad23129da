#include "audio/files/Mp3Writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#include "audio/files/AudioFileReader.h"
#include "audio/files/SimpleWavWriter.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/RealtimeGuard.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// Whether the call fsync()ed (the real-time guard records it on this thread).
bool Syncs(const std::function<bool()>& call) {
    test::RealtimeScope scope;
    const bool ok = call();
    const std::vector<test::RealtimeViolation> calls = scope.TakeViolations();
    EXPECT_TRUE(ok);
    return std::any_of(calls.begin(), calls.end(), [](const test::RealtimeViolation& v) { return v.call == "fsync"; });
}

using ::testing::HasSubstr;
using test::ReadFileBytes;

class Mp3WriterTest : public test::TempHomeTest {
protected:
    std::string Path(const std::string& name) const { return home.Root() + "/" + name; }
};

// Float to 16 bits the way the renderers feed the writer.
std::vector<int16_t> ToPcm16(const std::vector<float>& samples) {
    std::vector<int16_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f);
    return out;
}

struct MpegFrames {
    int count = 0;
    std::vector<int> bitratesKbps;  // distinct values seen
    std::vector<int> sizes;         // distinct frame sizes seen
    bool firstIsInfoTag = false;
    bool walkedToEnd = false;
};

// Walks MPEG-1 Layer III frame headers from the first byte to the end of the file.
MpegFrames WalkMpegFrames(const std::string& bytes) {
    static const int kBitrates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kRates[4] = {44100, 48000, 32000, 0};
    MpegFrames result;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
        if (b(0) != 0xFF || (b(1) & 0xFE) != 0xFA) return result;  // sync, MPEG-1, Layer III
        const int kbps = kBitrates[b(2) >> 4];
        const int rate = kRates[(b(2) >> 2) & 3];
        if (kbps == 0 || rate == 0) return result;
        const int size = 144000 * kbps / rate + ((b(2) >> 1) & 1);
        if (result.count == 0) {
            const std::string head = bytes.substr(at, 64);
            result.firstIsInfoTag = head.find("Xing") != std::string::npos || head.find("Info") != std::string::npos;
        }
        if (std::find(result.bitratesKbps.begin(), result.bitratesKbps.end(), kbps) == result.bitratesKbps.end())
            result.bitratesKbps.push_back(kbps);
        if (std::find(result.sizes.begin(), result.sizes.end(), size) == result.sizes.end()) result.sizes.push_back(size);
        ++result.count;
        at += static_cast<size_t>(size);
    }
    result.walkedToEnd = at == bytes.size();
    return result;
}

TEST_F(Mp3WriterTest, OpenRefusalsKeepTheWriterUsable) {
    Mp3Writer writer;
    std::string error;
    const struct {
        int rate, kbps, channels;
        const char* message;
    } cases[] = {
        {22050, 128, 2, "Unsupported MP3 sample rate (must be 32000/44100/48000)."},
        {44100, 160, 2, "Unsupported MP3 bitrate (must be 128/192/256/320 kbps CBR)."},
        {44100, 64, 2, "Unsupported MP3 bitrate (must be 128/192/256/320 kbps CBR)."},
        {44100, 384, 2, "Unsupported MP3 bitrate (must be 128/192/256/320 kbps CBR)."},
        {44100, INT32_MIN + 1, 2, "Unsupported MP3 bitrate (must be 128/192/256/320 kbps CBR)."},
        {44100, 128, 3, "Mp3Writer supports 1 or 2 channels only."},
        {44100, 128, 0, "Mp3Writer supports 1 or 2 channels only."},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(writer.Open(Path("a.mp3"), c.rate, c.kbps, c.channels, error));
        EXPECT_EQ(error, c.message) << c.rate << " " << c.kbps << " " << c.channels;
    }
    EXPECT_FALSE(writer.Open(Path("no/folder/a.mp3"), 44100, 128, 2, error));
    EXPECT_EQ(error, "Failed to open output file for writing: " + Path("no/folder/a.mp3"));

    ASSERT_TRUE(writer.Open(Path("a.mp3"), 44100, 128, 2, error));
    EXPECT_FALSE(writer.Open(Path("b.mp3"), 44100, 128, 2, error));
    EXPECT_EQ(error, "Mp3Writer::Open called twice without intervening Close.");
    EXPECT_TRUE(writer.Close(error));
    EXPECT_EQ(error, "");
    // Closed writers open again.
    EXPECT_TRUE(writer.Open(Path("b.mp3"), 48000, 320, 1, error));
    EXPECT_TRUE(writer.Close(error));
}

// What the writer makes is constant-bit-rate audio from the first byte, and mpg123 reads
// it back with the rate, channels and length that went in.
TEST_F(Mp3WriterTest, WritesConstantFramesThatMpg123ReadsBack) {
    const struct {
        int rate, kbps, channels;
    } cases[] = {{44100, 192, 2}, {48000, 320, 2}, {32000, 128, 1}, {44100, 256, 1}};
    for (const auto& c : cases) {
        const std::string path = Path(std::to_string(c.rate) + "_" + std::to_string(c.kbps) + ".mp3");
        const uint64_t frames = static_cast<uint64_t>(c.rate) * 3 / 2;
        const std::vector<int16_t> pcm = ToPcm16(test::SineWave(frames, c.channels, c.rate, 330.0, 0.5f));
        Mp3Writer writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, c.rate, c.kbps, c.channels, error)) << error;
        // Uneven blocks, one larger than the initial output buffer's bound.
        for (uint64_t at = 0; at < frames;) {
            const uint64_t n = std::min<uint64_t>(at == 0 ? 70000 : 1000 + at % 3000, frames - at);
            writer.Write(pcm.data() + at * c.channels, static_cast<int32_t>(n));
            at += n;
        }
        EXPECT_TRUE(writer.Close(error)) << error;

        const std::string bytes = ReadFileBytes(path);
        const MpegFrames walk = WalkMpegFrames(bytes);
        EXPECT_TRUE(walk.walkedToEnd) << path << ": not all frames from byte 0";
        EXPECT_FALSE(walk.firstIsInfoTag) << path;
        EXPECT_EQ(walk.bitratesKbps, std::vector<int>{c.kbps}) << path;
        // At 32 and 48 kHz a frame's size never needs padding.
        if (c.rate != 44100) {
            EXPECT_EQ(walk.sizes.size(), 1u) << path;
        }

        DecodedAudio audio;
        ASSERT_TRUE(AudioFileReader::LoadFile(path, audio)) << path;
        EXPECT_EQ(audio.sampleRate, c.rate);
        EXPECT_EQ(audio.channels, c.channels);
        // Without a gapless tag every frame decodes: input plus encoder delay and padding.
        EXPECT_EQ(audio.frames, static_cast<uint64_t>(walk.count) * 1152) << path;
        EXPECT_GE(audio.frames, frames);
        EXPECT_LT(audio.frames, frames + 3 * 1152);
        double energy = 0.0;
        for (const float s : audio.samples) energy += static_cast<double>(s) * s;
        const double rms = std::sqrt(energy / static_cast<double>(frames * c.channels));
        EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.03) << path;
    }
}

TEST_F(Mp3WriterTest, EmptyWritesDoNothing) {
    Mp3Writer writer;
    std::string error;
    ASSERT_TRUE(writer.Open(Path("a.mp3"), 44100, 128, 2, error));
    const int16_t pcm[4] = {1, 2, 3, 4};
    writer.Write(nullptr, 100);
    writer.Write(pcm, 0);
    writer.Write(pcm, -5);
    EXPECT_TRUE(writer.Close(error));
    // The same bytes as a file that was never written to: only the encoder's flush.
    ASSERT_TRUE(writer.Open(Path("b.mp3"), 44100, 128, 2, error));
    EXPECT_TRUE(writer.Close(error));
    EXPECT_EQ(ReadFileBytes(Path("a.mp3")), ReadFileBytes(Path("b.mp3")));
}

TEST_F(Mp3WriterTest, FullDiskFailsCloseWithTheFirstError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available";
    const std::vector<int16_t> pcm = ToPcm16(test::SineWave(44100, 2, 44100, 440.0, 0.5f));
    Mp3Writer writer;
    std::string error;
    ASSERT_TRUE(writer.Open("/dev/full", 44100, 320, 2, error));
    writer.Write(pcm.data(), 44100);
    EXPECT_TRUE(writer.Failed());
    writer.Write(pcm.data(), 44100);
    EXPECT_FALSE(writer.Close(error));
    EXPECT_EQ(error, "fwrite returned short \u2014 disk full?");
    EXPECT_FALSE(writer.IsOpen());
    // A later successful Open clears the failure.
    ASSERT_TRUE(writer.Open(Path("ok.mp3"), 44100, 320, 2, error));
    EXPECT_FALSE(writer.Failed());
    EXPECT_TRUE(writer.Close(error));
}

TEST_F(Mp3WriterTest, DestructorFinishesTheFileAndLogsALostError) {
    const std::vector<int16_t> pcm = ToPcm16(test::SineWave(44100, 2, 44100, 440.0, 0.5f));
    test::LogCapture log;
    {
        Mp3Writer writer;
        std::string error;
        ASSERT_TRUE(writer.Open(Path("kept.mp3"), 44100, 128, 2, error));
        writer.Write(pcm.data(), 44100);
    }
    DecodedAudio audio;
    ASSERT_TRUE(AudioFileReader::LoadFile(Path("kept.mp3"), audio));
    EXPECT_GE(audio.frames, 44100u);
    if (std::filesystem::exists("/dev/full")) {
        // A small write stays in the stream's buffer; the full disk shows when it is flushed.
        Mp3Writer writer;
        std::string error;
        ASSERT_TRUE(writer.Open("/dev/full", 44100, 128, 2, error));
        writer.Write(pcm.data(), 1152);
    }
    const std::string text = log.Text();
    EXPECT_THAT(text, Not(HasSubstr("Mp3Writer dtor: \r\n")));
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_THAT(text, HasSubstr("WARN  | Mp3Writer dtor: fclose failed \u2014 disk full?\r\n"));
    }
}

// Export writes through a temporary name that is renamed into place after Close: the bytes
// must be on disk by then, or a crash leaves an empty file under the final name.
TEST_F(Mp3WriterTest, WritersSyncTheFinishedFile) {
    std::string error;
    const std::vector<int16_t> pcm(2 * 4410, 1000);
    Mp3Writer mp3;
    ASSERT_TRUE(mp3.Open(Path("mix.mp3.tmp"), 44100, 128, 2, error)) << error;
    mp3.Write(pcm.data(), 4410);
    EXPECT_TRUE(Syncs([&] { return mp3.Close(error); })) << "the MP3 writer closed its file without syncing it";

    const std::vector<float> samples(2 * 4410, 0.25f);
    SimpleWavWriter wav(Path("mix.wav.tmp"), 44100, 16, 2);
    ASSERT_TRUE(wav.Write(samples.data(), 4410));
    EXPECT_TRUE(Syncs([&] { return wav.Finalize(); })) << "the WAV writer closed its file without syncing it";
}

}  // namespace
}  // namespace qrtn
