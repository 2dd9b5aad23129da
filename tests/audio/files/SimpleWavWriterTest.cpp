/*
 * Checks a WAV writer from the outside: samples and cue points go in, and the finished file is
 * compared byte by byte, walked as RIFF chunks, or read back through the audio reader and
 * libsndfile. The usual order of calls is Write, then setting the cues, then Finalize, which
 * completes and closes the file, then Commit or CommitNew, which gives it its final name. Up to
 * that last step the data sits under a temporary name, so the tests read the final path only after
 * a commit. Other tests drive the failure paths: refused parameters, the 32-bit RIFF size limit, a
 * full disk and a writer dropped half way. The fixture gives them a temporary home folder to write
 * in.
 */
#include "audio/files/SimpleWavWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "audio/files/AudioFileReader.h"
#include "audio/files/ByteSource.h"
#include "audio/files/RiffReader.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {

// Overwrites the writer's running frame count, so the tests can stand next to the 4 GB limit
// without writing gigabytes. Only the count changes; the bytes already in the file stay as they
// are.
struct SimpleWavWriterTestPeer {
    static void SetTotalFrames(SimpleWavWriter& w, uint64_t frames) { w.totalFrames = frames; }
};

namespace {

using ::testing::HasSubstr;
using test::ReadFileBytes;
using test::U16At;
using test::U32At;

class SimpleWavWriterTest : public test::TempHomeTest {
protected:
    std::string Path(const std::string& name) const { return home.Root() + "/" + name; }
    // A folder of the test's own, empty at the start.
    std::string Own(const std::string& name) const {
        // Succeeds when the folder already exists, so a test may call this as often as it likes.
        std::filesystem::create_directories(home.Root() + "/own");
        return home.Root() + "/own/" + name;
    }
    // Needs an earlier call to Own, because is_empty throws when the folder does not exist.
    bool OwnIsEmpty() const { return std::filesystem::is_empty(home.Root() + "/own"); }

    // Writes the samples as one block and finalises; the file's bytes.
    std::string WriteFile(const std::string& name, int rate, int bits, int channels, const std::vector<float>& samples,
                          const std::vector<WavCuePoint>& cues = {}) {
        SimpleWavWriter writer(Path(name), rate, bits, channels);
        EXPECT_TRUE(writer.IsOpen());
        // Write counts frames, not single samples, so an interleaved stereo vector of 20 floats is
        // passed as 10 frames.
        EXPECT_TRUE(writer.Write(samples.data(), static_cast<int32_t>(samples.size() / channels)));
        // Cues are set after the samples and before Finalize, since their chunks come after the
        // data in the file.
        writer.cues = cues;
        EXPECT_TRUE(writer.Finalize());
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_TRUE(writer.Commit());
        return ReadFileBytes(Path(name));
    }
};

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The chunks after the header, by walking the file with our RIFF reader.
RiffLayout Chunks(const std::string& bytes) {
    MemoryByteSource source(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    RiffLayout layout;
    EXPECT_TRUE(ReadRiffLayout(source, layout));
    return layout;
}

TEST_F(SimpleWavWriterTest, HeaderAndOddDataWithoutCuesHasNoPadByte) {
    const std::vector<float> samples(7, 0.25f);  // mono 24-bit: 21 data bytes
    const std::string bytes = WriteFile("a.wav", 48000, 24, 1, samples);
    ASSERT_EQ(bytes.size(), 44u + 21u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own eight leading bytes: 65 - 8 = 57, which is 36 + 21.
    EXPECT_EQ(U32At(bytes, 4), 36u + 21u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(U32At(bytes, 16), 16u);
    EXPECT_EQ(U16At(bytes, 20), 1u);
    EXPECT_EQ(U16At(bytes, 22), 1u);
    EXPECT_EQ(U32At(bytes, 24), 48000u);
    // Bytes per second is the rate times the block size, here one channel of three bytes, so
    // 144000.
    EXPECT_EQ(U32At(bytes, 28), 48000u * 3);
    EXPECT_EQ(U16At(bytes, 32), 3u);
    EXPECT_EQ(U16At(bytes, 34), 24u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(U32At(bytes, 40), 21u);
}

TEST_F(SimpleWavWriterTest, CueAndLabelChunksFollowThePaddedData) {
    const std::vector<float> samples(7, 0.25f);
    const std::string bytes = WriteFile("a.wav", 44100, 24, 1, samples,
                                        {{1.5, "A"}, {2.0, ""}, {0.00001, "Cd"}});
    ASSERT_GT(bytes.size(), 66u);
    // The 44-byte header and 21 data bytes fill offsets 0 to 64, so the pad byte is at 65 and the
    // cue chunk starts at 66.
    EXPECT_EQ(bytes[65], '\0') << "pad byte after the odd data";
    const RiffLayout layout = Chunks(bytes);
    // The chunks are the format, the data, the cue list and the label list, in that order.
    ASSERT_EQ(layout.chunks.size(), 4u);
    EXPECT_EQ(std::string(layout.chunks[2].id.data(), 4), "cue ");
    EXPECT_EQ(layout.chunks[2].offset, 66 + 8);
    // A count of four bytes is followed by one 24-byte record per cue. The unnamed cue has a
    // record too, though it gets no label.
    EXPECT_EQ(layout.chunks[2].size, 4u + 3 * 24);
    EXPECT_EQ(std::string(layout.chunks[3].id.data(), 4), "LIST");
    EXPECT_EQ(U32At(bytes, 4), bytes.size() - 8);

    // Labels carry the cue's place in the whole list (1 and 3); "Cd" (even) gets two zeros.
    std::string expected = "adtl";
    // A label's size covers the four-byte cue number, the text and its closing zero: 4 + 1 + 1 = 6
    // for "A". For "Cd" it is 7, an odd size, so a pad byte follows that the size does not count.
    expected += std::string("labl") + '\x06' + std::string(3, '\0') + '\x01' + std::string(3, '\0') + "A" + '\0';
    expected += std::string("labl") + '\x07' + std::string(3, '\0') + '\x03' + std::string(3, '\0') + "Cd" + '\0' + '\0';
    EXPECT_EQ(bytes.substr(static_cast<size_t>(layout.chunks[3].offset), layout.chunks[3].size), expected);
    EXPECT_EQ(static_cast<size_t>(layout.chunks[3].offset) + layout.chunks[3].size, bytes.size());
}

TEST_F(SimpleWavWriterTest, CueRecordsAndPositions) {
    // Positions are seconds times the rate, plus one half, truncated: 1.5 * 44100 = 66150. The
    // first record starts at offset 4 and the second at 28, and the position stands four bytes
    // into its record and again twenty bytes in.
    const std::vector<uint8_t> cue = BuildWavCueChunk({{1.5, "x"}, {0.00001, ""}}, 44100);
    ASSERT_EQ(cue.size(), 4u + 48u);
    const std::string b = Bytes(cue);
    EXPECT_EQ(U32At(b, 0), 2u);
    EXPECT_EQ(U32At(b, 4), 1u);
    EXPECT_EQ(U32At(b, 8), 66150u);
    EXPECT_EQ(b.substr(12, 4), "data");
    EXPECT_EQ(U32At(b, 16), 0u);
    EXPECT_EQ(U32At(b, 20), 0u);
    EXPECT_EQ(U32At(b, 24), 66150u);
    EXPECT_EQ(U32At(b, 28), 2u);
    EXPECT_EQ(U32At(b, 32), 0u) << "0.441 + 0.5 truncates to 0";

    // Times that are no position at all become 0 rather than an undefined conversion.
    const std::string odd = Bytes(BuildWavCueChunk(
        {{std::nan(""), ""}, {-3.0, ""}, {std::numeric_limits<double>::infinity(), ""}}, 44100));
    EXPECT_EQ(U32At(odd, 8), 0u);
    EXPECT_EQ(U32At(odd, 32), 0u);
    // Infinity, unlike NaN and negative times, is held at the largest 32-bit position.
    EXPECT_EQ(U32At(odd, 56), 0xFFFFFFFFu);

    // All unnamed: a LIST payload of "adtl" alone.
    EXPECT_EQ(Bytes(BuildWavLabelChunk({{1.0, ""}, {2.0, ""}})), "adtl");
}

TEST_F(SimpleWavWriterTest, SamplesAreLimitedAndTruncated) {
    const std::vector<float> in = {1.0f, -1.0f, 2.0f, -5.0f, 0.99999f, -0.99999f, 0.5f, 0.0f, std::nanf("")};
    const std::string b16 = WriteFile("s16.wav", 44100, 16, 1, in);
    const std::string b24 = WriteFile("s24.wav", 44100, 24, 1, in);
    // Values are limited to -1..1, scaled by 32767 and cut toward zero, so 0.5 gives 16383.5 and
    // then 16383. The range is symmetric: -1 becomes -32767, not -32768. NaN becomes silence.
    const int expected16[] = {32767, -32767, 32767, -32767, 32766, -32766, 16383, 0, 0};
    const int expected24[] = {8388607, -8388607, 8388607, -8388607, 8388523, -8388523, 4194303, 0, 0};
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(static_cast<int16_t>(U16At(b16, 44 + 2 * i)), expected16[i]) << "16-bit sample " << i;
        // U32At reads four bytes but a sample has three, so the string is cut after the sample and
        // a zero is added as the top byte. Without that the top byte would come from the next
        // sample, or from past the end for the last one. The shifts then extend the sign: 0x800001
        // becomes 0x80000100 and then -8388607.
        const int32_t v24 = static_cast<int32_t>(U32At(b24.substr(0, 44 + 3 * i + 3) + '\0', 44 + 3 * i) << 8) >> 8;
        EXPECT_EQ(v24, expected24[i]) << "24-bit sample " << i;
    }

    // Rounded at full scale, as a decoder writing PCM does.
    SimpleWavWriter rounded(Path("r16.wav"), 44100, 16, 1);
    // This mode scales by 32768 instead of 32767, so 0.5 gives 16384 and -1 reaches -32768. A
    // value of 1 would give 32768 and is held at 32767. The flag is set before the first Write so
    // that it covers the whole file.
    rounded.roundToNearest = true;
    ASSERT_TRUE(rounded.Write(in.data(), static_cast<int32_t>(in.size())));
    ASSERT_TRUE(rounded.Finalize());
    ASSERT_TRUE(rounded.Commit());
    const std::string r16 = ReadFileBytes(Path("r16.wav"));
    const int expectedRounded[] = {32767, -32768, 32767, -32768, 32767, -32768, 16384, 0, 0};
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(static_cast<int16_t>(U16At(r16, 44 + 2 * i)), expectedRounded[i]) << "rounded sample " << i;
}

// Each value fills a run of nine samples, so that it is converted both eight at a time and
// alone: the two must round alike (ties to even) and saturate alike.
TEST_F(SimpleWavWriterTest, RoundedSamplesAgreeInRunsAndTails) {
    // Exact halves show the tie rule: 0.5 goes to 0, while 1.5 and 2.5 both go to 2. At the top,
    // 32767.5 would round to 32768 and has to be held at 32767.
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        int out;
    } cases[] = {
        {0.5f / 32768, 0},           {1.5f / 32768, 2},          {2.5f / 32768, 2},
        {-1.5f / 32768, -2},         {-2.5f / 32768, -2},        {32767.5f / 32768, 32767},
        {-32767.5f / 32768, -32768}, {-32766.5f / 32768, -32766}, {inf, 32767},
        {-inf, -32768},              {-0.0f, 0},                 {1e-40f, 0},
        {-std::nanf(""), 0},
    };
    SimpleWavWriter writer(Path("runs.wav"), 44100, 16, 1);
    writer.roundToNearest = true;
    for (const auto& c : cases) {
        // Each run is its own Write call, so the split into eight and one starts afresh for each
        // value.
        const std::vector<float> run(9, c.in);
        ASSERT_TRUE(writer.Write(run.data(), static_cast<int32_t>(run.size())));
    }
    ASSERT_TRUE(writer.Finalize());
    ASSERT_TRUE(writer.Commit());
    const std::string bytes = ReadFileBytes(Path("runs.wav"));
    // The offset starts after the 44-byte header and runs on through the cases, 18 bytes to a run,
    // so the order of reading must match the order of writing.
    size_t at = 44;
    for (const auto& c : cases)
        for (int i = 0; i < 9; ++i, at += 2)
            EXPECT_EQ(static_cast<int16_t>(U16At(bytes, at)), c.out) << "input " << c.in << ", sample " << i;
}

// 24-bit samples toward zero, each value in a run of five: four converted at once and one alone.
TEST_F(SimpleWavWriterTest, Truncated24BitSamplesAgreeInRunsAndTails) {
    // The values of 1.5 steps tell truncation from rounding: they must give 1 and -1, where
    // rounding would give 2 and -2. Infinities are held at full scale, and NaN of either sign
    // gives 0.
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        int out;
    } cases[] = {
        {1.0f, 8388607},     {-1.0f, -8388607},  {2.0f, 8388607},   {-inf, -8388607},     {inf, 8388607},
        {std::nanf(""), 0},  {-std::nanf(""), 0}, {0.5f, 4194303},  {-0.99999f, -8388523}, {-1e-40f, 0},
        {1.5f / 8388607, 1}, {-1.5f / 8388607, -1},
    };
    SimpleWavWriter writer(Path("runs24.wav"), 44100, 24, 1);
    for (const auto& c : cases) {
        const std::vector<float> run(5, c.in);
        ASSERT_TRUE(writer.Write(run.data(), static_cast<int32_t>(run.size())));
    }
    ASSERT_TRUE(writer.Finalize());
    ASSERT_TRUE(writer.Commit());
    const std::string bytes = ReadFileBytes(Path("runs24.wav"));
    size_t at = 44;
    for (const auto& c : cases)
        for (int i = 0; i < 5; ++i, at += 3) {
            // The same widening of three bytes to a signed 32-bit value as in the test of limited
            // samples.
            const int32_t v24 = static_cast<int32_t>(U32At(bytes.substr(0, at + 3) + '\0', at) << 8) >> 8;
            EXPECT_EQ(v24, c.out) << "input " << c.in << ", sample " << i;
        }
}

TEST_F(SimpleWavWriterTest, LibsndfileReadsSamplesAndCuePositionsBack) {
    const std::vector<float> sine = test::SineWave(48000, 2, 48000, 440.0, 0.8f);
    SimpleWavWriter writer(Path("mix.wav"), 48000, 24, 2);
    ASSERT_TRUE(writer.IsOpen());
    // The index counts floats, two per frame, so a step of 2 * 4096 is one block of 4096 frames.
    // The 48000 frames make eleven full blocks and a last one of 2944, which also shows that
    // successive writes join without a gap.
    for (size_t at = 0; at < sine.size(); at += 2 * 4096) {
        const auto frames = static_cast<int32_t>(std::min<size_t>(4096, (sine.size() - at) / 2));
        ASSERT_TRUE(writer.Write(sine.data() + at, frames));
    }
    writer.cues = {{0.25, "Intro"}, {0.5, ""}, {0.75, "Drop"}};
    ASSERT_TRUE(writer.Finalize());
    ASSERT_TRUE(writer.Commit());

    DecodedAudio audio;
    // The samples can be compared for exact equality: a 24-bit sample fits a float's significand,
    // and dividing by a power of two changes only the exponent.
    ASSERT_TRUE(AudioFileReader::LoadFile(Path("mix.wav"), audio));
    EXPECT_EQ(audio.frames, 48000u);
    EXPECT_EQ(audio.channels, 2);
    // Written as trunc(x * (2^23 - 1)), read back divided by 2^23.
    for (size_t i = 0; i < sine.size(); ++i)
        ASSERT_EQ(audio.samples[i], static_cast<float>(static_cast<int32_t>(sine[i] * 8388607.0f)) / 8388608.0f)
            << "sample " << i;

    // Zeroed because libsndfile expects the format field to be 0 when a file is opened for
    // reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(Path("mix.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    SF_CUES cues{};
    ASSERT_EQ(sf_command(file, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    ASSERT_EQ(cues.cue_count, 3u);
    // Cue times multiplied by the rate of 48000: 0.25 s is frame 12000, 0.5 s is 24000 and 0.75 s
    // is 36000.
    const uint32_t expected[] = {12000, 24000, 36000};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cues.cue_points[i].indx, static_cast<int32_t>(i + 1));
        EXPECT_EQ(cues.cue_points[i].position, expected[i]);
        EXPECT_EQ(cues.cue_points[i].sample_offset, expected[i]);
        EXPECT_EQ(std::memcmp(&cues.cue_points[i].fcc_chunk, "data", 4), 0);
    }
    sf_close(file);
}

TEST_F(SimpleWavWriterTest, RefusedParametersMakeEveryCallFail) {
    test::LogCapture log;
    const float sample[2] = {0.1f, 0.2f};
    // One unsupported bit depth and two impossible channel counts; each must leave the writer
    // closed and its later calls failing, not crashing.
    for (const auto& [bits, channels] : {std::pair{32, 2}, std::pair{16, 0}, std::pair{24, -1}}) {
        SimpleWavWriter writer(Path("bad.wav"), 44100, bits, channels);
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_FALSE(writer.Write(sample, 1));
        EXPECT_FALSE(writer.Finalize());
    }
    SimpleWavWriter unopenable(Path("no/such/folder/x.wav"), 44100, 16, 2);
    EXPECT_FALSE(unopenable.IsOpen());
    SimpleWavWriter fine(Path("ok.wav"), 44100, 16, 2);
    // With accepted parameters, a null buffer or a count of zero frames still makes Write return
    // false.
    EXPECT_FALSE(fine.Write(nullptr, 1));
    EXPECT_FALSE(fine.Write(sample, 0));
    const std::string text = log.Text();
    EXPECT_THAT(text, HasSubstr("ERROR | SimpleWavWriter: unsupported bit depth 32\r\n"));
    EXPECT_THAT(text, HasSubstr("ERROR | SimpleWavWriter: invalid channel count 0\r\n"));
    EXPECT_THAT(text, HasSubstr("ERROR | SimpleWavWriter: invalid channel count -1\r\n"));
    EXPECT_FALSE(std::filesystem::exists(Path("bad.wav")));
}

TEST_F(SimpleWavWriterTest, RiffSizeBeyond32BitsIsRefusedWhileWritingAndInFinalize) {
    // A stereo 16-bit frame takes 4 bytes, so (4294967295 - 36) / 4 = 1073741814 frames is the
    // most that fits. One more would bring the RIFF size to 4294967296, which no longer fits in 32
    // bits.
    EXPECT_TRUE(WavDataFits((0xFFFFFFFFull - 36) / 4, 2, 16));
    EXPECT_FALSE(WavDataFits((0xFFFFFFFFull - 36) / 4 + 1, 2, 16));
    EXPECT_FALSE(WavDataFits(UINT64_MAX, 2, 24)) << "no overflow of frames x block";
    EXPECT_FALSE(WavDataFits(1, 0, 16));

    test::LogCapture log;
    const float sample[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    {
        SimpleWavWriter writer(Path("huge.wav"), 44100, 16, 2);
        ASSERT_TRUE(writer.Write(sample, 1));
        // 0xFFFFFFFF - 36 bytes of data is the most that fits; one frame more does not.
        SimpleWavWriterTestPeer::SetTotalFrames(writer, (0xFFFFFFFFull - 36) / 4 + 1);
        EXPECT_FALSE(writer.Finalize());
        // A refused Finalize leaves the writer open, unlike a successful one, and Commit then has
        // to fail as well.
        EXPECT_TRUE(writer.IsOpen());
        EXPECT_FALSE(writer.Commit()) << "a refused file is never named";
    }
    EXPECT_THAT(log.Text(), HasSubstr("ERROR | SimpleWavWriter: WAV fileSize would exceed 4 GB; aborting finalize"));
    EXPECT_FALSE(std::filesystem::exists(Path("huge.wav")));

    // While writing: the block that would cross the limit is refused, the one that reaches it is not.
    SimpleWavWriter edge(Path("edge.wav"), 44100, 16, 2);
    ASSERT_TRUE(edge.Write(sample, 1));
    // The count is set two frames below the limit, so a block of three is refused and a block of
    // two lands exactly on it. The refused block must not be added to the count, or the next write
    // would fail too.
    SimpleWavWriterTestPeer::SetTotalFrames(edge, (0xFFFFFFFFull - 36) / 4 - 2);
    EXPECT_FALSE(edge.Write(sample, 3));
    EXPECT_THAT(log.Text(), HasSubstr("ERROR | SimpleWavWriter: WAV fileSize would exceed 4 GB; refusing to write"));
    ASSERT_TRUE(edge.Write(sample, 2));
    EXPECT_TRUE(edge.Finalize());
    ASSERT_TRUE(edge.Commit());
    // The size in the header comes from the frame count, not from the few bytes really written.
    // The division drops a remainder of 3, which gives 36 + 4294967256 = 4294967292.
    EXPECT_EQ(U32At(ReadFileBytes(Path("edge.wav")), 4), 36u + (0xFFFFFFFFu - 36) / 4 * 4);
}

TEST_F(SimpleWavWriterTest, FullDiskIsAFailureAndLeavesNoFile) {
    // A full disk as a file size limit in a child (SIGXFSZ ignored: writes fail with EFBIG).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The signal setting and the size limit belong to the process, so making them in a child
    // leaves the other tests untouched. The child ends with _exit so that it does not return into
    // the test runner it inherited.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is 100000 bytes, while one second of stereo 16-bit audio needs 176400, so the
        // data cannot fit.
        const struct rlimit limit {100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        bool wrote = false;
        {
            // The inner block ends the writer's life before _exit, which runs no destructors for
            // local objects; the cleanup checked by the parent depends on that.
            SimpleWavWriter writer(Own("full.wav"), 44100, 16, 2);
            const std::vector<float> second(2 * 44100, 0.5f);
            // The failure may show up in any of the three steps. The child exits with 0 when one
            // of them reported it, and with 1 when all claimed success.
            wrote = writer.IsOpen() && writer.Write(second.data(), 44100) && writer.Finalize();
        }
        ::_exit(wrote ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a write past the file size limit was reported as written";
    EXPECT_TRUE(OwnIsEmpty()) << "the failed write left a file behind";
}

TEST_F(SimpleWavWriterTest, UnfinishedOrUncommittedFileLeavesNothingBehind) {
    const std::vector<float> samples(2 * 1000, 0.25f);
    std::string temporary;
    {
        SimpleWavWriter writer(Own("cut.wav"), 44100, 16, 2);
        ASSERT_TRUE(writer.Write(samples.data(), 1000));
        temporary = writer.TemporaryPath();
        // rfind with a start position of 0 can match only at the beginning, so this tests for a
        // prefix: the temporary file lies in the same folder as the final one.
        EXPECT_EQ(temporary.rfind(Own("cut.wav.tmp-"), 0), 0u) << temporary;
        EXPECT_TRUE(std::filesystem::exists(temporary));
        EXPECT_FALSE(std::filesystem::exists(Own("cut.wav"))) << "the final name holds a partial file";
    }
    {
        // Finalising alone is not enough to keep a file: without a commit it must be gone once the
        // writer is destroyed.
        SimpleWavWriter writer(Own("done.wav"), 44100, 16, 2);
        ASSERT_TRUE(writer.Write(samples.data(), 1000));
        ASSERT_TRUE(writer.Finalize());
    }
    EXPECT_TRUE(OwnIsEmpty());
}

TEST_F(SimpleWavWriterTest, CommitNewNeverReplacesAndCommitReplaces) {
    const std::vector<float> samples(2 * 10, 0.25f);
    test::WriteFileBytes(Own("taken.wav"), "mine");
    SimpleWavWriter writer(Own("taken.wav"), 44100, 16, 2);
    ASSERT_TRUE(writer.Write(samples.data(), 10));
    ASSERT_TRUE(writer.Finalize());
    EXPECT_FALSE(writer.CommitNew(Own("taken.wav")));
    // errno is read straight after the call, before another library call can overwrite it.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFileBytes(Own("taken.wav")), "mine");
    // A name that is taken does not use up the writer, so the caller can try the next one without
    // writing the audio again.
    ASSERT_TRUE(writer.CommitNew(Own("taken (1).wav"))) << "the file stays for another name";
    EXPECT_EQ(ReadFileBytes(Own("taken (1).wav")).size(), 44u + 40u);

    // A replaced file keeps its permission bits; a new one gets 0666 less the umask.
    ::chmod(Own("taken.wav").c_str(), 0640);
    // Mode 0640 differs from the 0644 that a new file gets under the common umask of 022, so there
    // it shows that the bits came from the replaced file.
    SimpleWavWriter replacing(Own("taken.wav"), 44100, 16, 2);
    ASSERT_TRUE(replacing.Write(samples.data(), 10));
    ASSERT_TRUE(replacing.Finalize());
    ASSERT_TRUE(replacing.Commit());
    EXPECT_EQ(ReadFileBytes(Own("taken.wav")).size(), 44u + 40u);
    // The umask can be read only by setting it, so a value is put in and the old one restored at
    // once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(std::filesystem::status(Own("taken.wav")).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(std::filesystem::status(Own("taken (1).wav")).permissions(), std::filesystem::perms(0666 & ~mask));
    // Both writers are still alive here, so the temporary names must have gone through the commits
    // and not through the destructors.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.Root() + "/own"), {}), 2) << "a temporary was left";
}

}  // namespace
}  // namespace qrtn
