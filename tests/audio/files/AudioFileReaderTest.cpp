/*
 * Holds the decoder to sources whose samples are known. Fixtures go into a temporary home, written
 * directly as bytes or converted from one noise signal by sox, flac and lame, then decoded whole
 * through LoadFile and compared with the noise, a lossless twin or the mpg123 command line.
 * Streams from OpenStream are compared with such a whole decode after seeks, and GetFileInfo has
 * to report the same frame count as the decode. Damaged, unfinished and mislabelled files pin down
 * which input is refused and which yields the frames it has.
 */
#include "audio/files/AudioFileReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "audio/files/AudioFileInfo.h"
#include "audio/files/ByteSource.h"
#include "platform/Launcher.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using ::testing::HasSubstr;
using test::ReadFileBytes;
using test::RunToolOk;
using test::WriteFileBytes;

constexpr int kRate = 44100;
constexpr uint64_t kFrames = 88200;  // two seconds of stereo noise

class AudioFileReaderTest : public test::TempHomeTest {
protected:
    // The folder has to exist before a test writes its first fixture, since the external tools are
    // given output paths inside it.
    void SetUp() override { std::filesystem::create_directories(Dir()); }
    std::string Dir() const { return home.Root() + "/audio"; }
    std::string Path(const std::string& name) const { return Dir() + "/" + name; }

    // The 16-bit stereo noise every third-party fixture is made from.
    std::string Source() {
        // Written on the first call and reused afterwards, so a test may call this for each
        // conversion and still feed the same bytes to all of them.
        const std::string path = Path("source.wav");
        if (!std::filesystem::exists(path)) test::WritePcm16Wav(path, noise, kRate, 2);
        return path;
    }

    DecodedAudio Load(const std::string& path) {
        DecodedAudio audio;
        // ASSERT macros cannot be used in a function that returns a value, so a failed load is
        // recorded and the test goes on with whatever `audio` holds. Tests that index the samples
        // therefore check the frame count with ASSERT first.
        EXPECT_TRUE(AudioFileReader::LoadFile(path, audio)) << path;
        EXPECT_EQ(audio.samples.size(), audio.frames * static_cast<uint64_t>(audio.channels)) << path;
        return audio;
    }

    // Interleaved, left before right: frame f sits at indexes 2f and 2f + 1.
    std::vector<int16_t> noise = test::NoiseS16(kFrames, 2, 7);
};

// Largest difference between a decode and the source noise scaled by 2^15.
double MaxErrorAgainst(const DecodedAudio& audio, const std::vector<int16_t>& source) {
    double worst = 0.0;
    // Only the common length is compared, so an empty or shortened decode would also give 0.0. The
    // result means something only next to a check of the frame count.
    const size_t n = std::min(audio.samples.size(), source.size());
    for (size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(audio.samples[i]) - source[i] / 32768.0));
    return worst;
}

TEST(AudioFormatTest, ChosenByLowerCasedExtensionOnly) {
    const struct {
        const char* path;
        AudioFileFormat format;
    } cases[] = {
        {"Track.MP3", AudioFileFormat::Mp3},
        {"/music/a/track.mp3", AudioFileFormat::Mp3},
        {"track.mp3.bak", AudioFileFormat::Unknown},
        {"/music/album.v2/track", AudioFileFormat::Unknown},
        {"/music/mix.FLAC", AudioFileFormat::Flac},
        {"x.Wav", AudioFileFormat::Wav},
        {"mp3", AudioFileFormat::Unknown},
        {"", AudioFileFormat::Unknown},
        {"song.ogg", AudioFileFormat::Unknown},
    };
    // Only the part behind the last dot of the last path component counts: track.mp3.bak is judged
    // by .bak, the dot in the folder album.v2 is ignored, and a bare mp3 has no extension at all.
    for (const auto& c : cases) EXPECT_EQ(DetectAudioFormat(c.path), c.format) << c.path;
    EXPECT_EQ(AudioFileReader::LowerExtension("/a.b/C.FlAc"), ".flac");
    EXPECT_EQ(AudioFileReader::LowerExtension("/a/noext"), "");
}

// sox conversions of the source noise: each format's integer range maps onto +-1.
TEST_F(AudioFileReaderTest, WavVariantsDecodeScaledByTheirWidth) {
    QRTN_REQUIRE_TOOLS("sox");
    const struct {
        const char* name;
        std::vector<std::string> args;
        // An unsigned 8-bit sample has steps of 1/128, so rounding to the nearest one is off by up
        // to 1/256; the 1e-7 leaves room for float rounding. The other formats hold a 16-bit
        // sample without loss and have to match exactly.
        double tolerance;  // 0: exact
        int channels;
    } cases[] = {
        {"s16.wav", {"-b", "16"}, 0.0, 2},
        {"s24.wav", {"-b", "24"}, 0.0, 2},
        {"s32.wav", {"-b", "32"}, 0.0, 2},
        {"f32.wav", {"-e", "floating-point", "-b", "32"}, 0.0, 2},
        {"u8.wav", {"-e", "unsigned", "-b", "8"}, 1.0 / 256 + 1e-7, 2},
        {"ext.wav", {"-b", "24", "remix", "1", "2", "1", "2"}, 0.0, 4},
    };
    for (const auto& c : cases) {
        // -D turns sox's dither off. Added noise would break the exact comparisons.
        std::vector<std::string> argv = {"sox", "-D", Source()};
        std::vector<std::string> tail = c.args;
        // Output options go before the output name, effects after it.
        auto effect = std::find(tail.begin(), tail.end(), "remix");
        // Without a remix entry the iterator is the end of the list, so the whole list goes before
        // the name and nothing after it. For ext.wav the command becomes: sox -D source.wav -b 24
        // ext.wav remix 1 2 1 2.
        argv.insert(argv.end(), tail.begin(), effect);
        argv.push_back(Path(c.name));
        argv.insert(argv.end(), effect, tail.end());
        ASSERT_TRUE(RunToolOk(argv));
        const DecodedAudio audio = Load(Path(c.name));
        EXPECT_EQ(audio.sampleRate, kRate) << c.name;
        ASSERT_EQ(audio.channels, c.channels) << c.name;
        ASSERT_EQ(audio.frames, kFrames) << c.name;
        // MaxErrorAgainst pairs samples by index, which works only when the decode has the same
        // two channels as the noise.
        if (c.channels == 2) {
            EXPECT_LE(MaxErrorAgainst(audio, noise), c.tolerance) << c.name;
        } else {
            // Channels 3 and 4 repeat 1 and 2.
            for (uint64_t f = 0; f < kFrames; f += 997) {
                // With four channels, f * 4 is channel 1 and f * 4 + 3 is channel 4, which came
                // from the right source channel at f * 2 + 1. The step of 997 frames keeps the
                // check to 89 places in the file.
                EXPECT_EQ(audio.samples[f * 4], noise[f * 2] / 32768.0f) << c.name << " frame " << f;
                EXPECT_EQ(audio.samples[f * 4 + 3], noise[f * 2 + 1] / 32768.0f) << c.name << " frame " << f;
            }
        }
    }
    // The four-channel file really is WAVE_FORMAT_EXTENSIBLE.
    EXPECT_EQ(test::U16At(ReadFileBytes(Path("ext.wav")), 20), 0xFFFE);
}

TEST_F(AudioFileReaderTest, FlacDecodesBitExactlyAt16And24Bits) {
    QRTN_REQUIRE_TOOLS("sox", "flac");
    // 24-bit noise with busy low bytes, so that a 16-bit shortcut would show.
    ASSERT_TRUE(RunToolOk({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "24", Path("n24.wav"), "synth", "1.5",
                           "whitenoise", "vol", "0.7"}));
    for (const std::string& wav : std::vector<std::string>{Source(), Path("n24.wav")}) {
        // Dropping the four characters of ".wav" gives source.flac and n24.flac next to their
        // sources.
        const std::string flac = wav.substr(0, wav.size() - 4) + ".flac";
        ASSERT_TRUE(RunToolOk({"flac", "-s", "-f", "-o", flac, wav}));
        // The WAV decode serves as the reference, because for the 24-bit file there is no sample
        // array in memory to compare with.
        const DecodedAudio expected = Load(wav);
        const DecodedAudio decoded = Load(flac);
        EXPECT_EQ(decoded.sampleRate, expected.sampleRate);
        EXPECT_EQ(decoded.channels, expected.channels);
        EXPECT_EQ(decoded.frames, expected.frames);
        EXPECT_TRUE(decoded.samples == expected.samples) << flac << " differs from its source";
    }
    // The loop compares one decoder with the other, so an error common to both would cancel out.
    // This check ties the FLAC result to the noise itself.
    EXPECT_EQ(MaxErrorAgainst(Load(Path("source.flac")), noise), 0.0);
}

TEST_F(AudioFileReaderTest, FlacWithoutTotalInItsHeaderIsReadToTheEnd) {
    QRTN_REQUIRE_TOOLS("sox", "flac");
    // Raw samples carry no header, so the flac command below has to be told the byte order, sign,
    // channels, width and rate. Reading raw input also leaves the encoder without a length stated
    // up front.
    ASSERT_TRUE(RunToolOk({"sox", Source(), "-t", "raw", Path("source.raw")}));
    // Encoding to a pipe leaves the total sample count 0.
    ASSERT_EQ(platform::RunProcess({"flac", "-s", "--force-raw-format", "--endian=little", "--sign=signed",
                                    "--channels=2", "--bps=16", "--sample-rate=44100", "-", "-c"},
                                   Path("source.raw"), Path("piped.flac"), platform::kStdoutThroughPipe),
              0);
    const DecodedAudio audio = Load(Path("piped.flac"));
    EXPECT_EQ(audio.frames, kFrames);
    EXPECT_EQ(MaxErrorAgainst(audio, noise), 0.0);

    // The length is found by reading to the end, so the file is not taken for unreadable.
    int32_t rate = 0, channels = 0;
    uint64_t frames = 0;
    EXPECT_TRUE(GetFileInfo(Path("piped.flac"), rate, channels, frames));
    EXPECT_EQ(frames, kFrames);
    float seconds = 0.0f;
    EXPECT_TRUE(GetAudioDuration(Path("piped.flac"), seconds, rate, channels));
    // 88200 frames / 44100 Hz = 2 s exactly.
    EXPECT_EQ(seconds, 2.0f);
    EXPECT_EQ(QueryAudioFileInfo(Path("piped.flac"), rate, channels), 2.0f);
    // Finding the length takes a read to the end of the file, so opening a stream has to come back
    // to frame 0 before the caller reads. The first 1000 frames are compared with the whole decode
    // to show that it does.
    auto stream = AudioFileReader::OpenStream(Path("piped.flac"), rate, channels, frames);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(frames, kFrames);
    std::vector<float> head(2000);
    ASSERT_EQ(AudioFileReader::ReadFrames(stream.get(), head.data(), 1000), 1000u) << "the stream starts over";
    EXPECT_TRUE(std::equal(head.begin(), head.end(), audio.samples.begin()));
}

// The label list of a damaged file: a sub-chunk of size -8, on which libsndfile's own chunk
// parsers loop for ever.
std::string NegativeSizeLabelList() {
    // The first label is well formed: its size 0x0A covers a 4-byte id and the 6 bytes of "Intro"
    // with its terminator. In the second, the size bytes F8 FF FF FF are -8 when read as signed;
    // added to the 8-byte sub-chunk header that makes 0, so a parser stepping by header plus size
    // stays where it is.
    std::string list = "adtllabl";
    // The lengths are passed explicitly because the literals contain zero bytes, at which a plain
    // C string would end.
    list += std::string("\x0A\0\0\0\x01\0\0\0", 8) + std::string("Intro\0", 6);
    list += std::string("\x9A\x9E\x9D\x93\xF8\xFF\xFF\xFF\x02\0\0\0", 12) + std::string("Dr\0\0", 4);
    return list;
}

// Decodes and measures the file in a child process first, so that a decoder that never
// returns fails the test instead of hanging it.
void ExpectDecodeReturns(const std::string& path) {
    // The alarm is set in the child, where the default action of SIGALRM ends the process. A
    // decoder stuck for 60 seconds is thus seen as a death by signal instead of exit code 0.
    const auto decode = [&path] {
        ::alarm(60);
        DecodedAudio audio;
        // The results are ignored on purpose: this step asks whether the calls return, and the
        // caller checks the content afterwards in its own process.
        AudioFileReader::LoadFile(path, audio);
        int32_t rate = 0;
        int32_t channels = 0;
        uint64_t frames = 0;
        GetFileInfo(path, rate, channels, frames);
        // The child has to exit by itself, since a death test whose statement merely returns
        // counts as failed. _Exit also skips the exit handlers and static destructors copied from
        // the parent.
        std::_Exit(0);
    };
    EXPECT_EXIT(decode(), ::testing::ExitedWithCode(0), "") << path;
}

TEST_F(AudioFileReaderTest, Rf64AndWave64ReadThroughTheSameViewAsRiff) {
    using test::WavContainer;
    const std::vector<int16_t> samples(noise.begin(), noise.begin() + 2000);  // 1000 stereo frames
    const std::vector<test::WavExtraChunk> none;
    const std::vector<test::WavExtraChunk> labels = {{"LIST", NegativeSizeLabelList()}};
    const struct {
        const char* name;
        WavContainer container;
        // Both chunk lists are held by reference, so `none` and `labels` have to outlive the
        // table.
        const std::vector<test::WavExtraChunk>& before;
        const std::vector<test::WavExtraChunk>& after;
    } cases[] = {
        {"riff-labels.wav", WavContainer::Riff, labels, none},
        {"rf64.wav", WavContainer::Rf64, none, none},
        {"rf64-labels.wav", WavContainer::Rf64, labels, none},
        {"rf64-labels-behind.wav", WavContainer::Rf64, none, labels},
        {"w64.wav", WavContainer::Wave64, none, none},
        {"w64-labels.wav", WavContainer::Wave64, labels, none},
        {"w64-labels-behind.wav", WavContainer::Wave64, none, labels},
    };
    for (const auto& c : cases) {
        const std::string path = Path(c.name);
        WriteFileBytes(path, test::PcmWavContainerBytes(c.container, samples, kRate, 2, c.before, c.after));
        ExpectDecodeReturns(path);
        // A file that hung the child would hang this process too, so it is not loaded here.
        // HasFailure stays set for the rest of the test, so after one failure the later files get
        // just the child run.
        if (HasFailure()) continue;
        const DecodedAudio audio = Load(path);
        EXPECT_EQ(audio.sampleRate, kRate) << c.name;
        ASSERT_EQ(audio.frames, 1000u) << c.name << ": the chunks behind the samples are not audio";
        EXPECT_EQ(MaxErrorAgainst(audio, samples), 0.0) << c.name;
        int32_t rate = 0, channels = 0;
        uint64_t frames = 0;
        EXPECT_TRUE(GetFileInfo(path, rate, channels, frames)) << c.name;
        EXPECT_EQ(frames, 1000u) << c.name;
    }

    // Writers that never came back to patch their sizes: the frames present count.
    std::string rf64 = test::PcmWavContainerBytes(WavContainer::Rf64, samples, kRate, 2);
    // Offset 20 skips the 12-byte file header and the 8-byte header of the ds64 chunk; three
    // 64-bit counts take up the 24 bytes.
    rf64.replace(20, 24, std::string(24, '\0'));  // "ds64": file, data and sample counts
    std::string w64 = test::PcmWavContainerBytes(WavContainer::Wave64, samples, kRate, 2);
    // A Wave64 file starts with a 16-byte GUID, so its 64-bit file size stands at offset 16.
    w64.replace(16, 8, std::string(8, '\0'));
    // A Wave64 chunk also has its size behind a 16-byte GUID, here one that begins with "data".
    // The size includes the chunk's own header, so 0x18 = 16 + 8 = 24 states an empty chunk
    // although samples follow.
    w64.replace(w64.find("data") + 16, 8, std::string("\x18\0\0\0\0\0\0\0", 8));  // header only
    for (const auto& [name, bytes] : {std::pair{"rf64-unfinished.wav", rf64}, std::pair{"w64-unfinished.wav", w64}}) {
        WriteFileBytes(Path(name), bytes);
        EXPECT_EQ(Load(Path(name)).frames, 1000u) << name;
        int32_t rate = 0, channels = 0;
        uint64_t frames = 0;
        EXPECT_TRUE(GetFileInfo(Path(name), rate, channels, frames)) << name;
        EXPECT_EQ(frames, 1000u) << name;
    }
}

// Samples beyond what a RIFF header can count reach libsndfile behind an RF64 header.
TEST_F(AudioFileReaderTest, Rf64BeyondFourGibibytesKeepsItsLength) {
    // 4608 x 2^20 = 4831838208 bytes, more than the 4294967295 a 32-bit size field can state. At 4
    // bytes a stereo frame that is 1207959552 frames.
    constexpr uint64_t kDataBytes = 4608ull << 20;  // 4.5 GiB of silence, held as a sparse file
    std::string header = test::PcmWavContainerBytes(test::WavContainer::Rf64, {}, kRate, 2);
    // Writes both 64-bit sizes in little-endian order, low byte first; the cast keeps the lowest 8
    // bits of the shifted value. Offset 28 is the data size, offset 20 the file size, which leaves
    // out the first 8 bytes of the file.
    for (int i = 0; i < 8; ++i) {
        header[28 + i] = static_cast<char>(kDataBytes >> (8 * i));
        header[20 + i] = static_cast<char>((header.size() - 8 + kDataBytes) >> (8 * i));
    }
    const std::string path = Path("long.wav");
    WriteFileBytes(path, header);
    std::error_code error;
    // Growing the file fills it with zeros, which decode as silence, and a file system with sparse
    // files stores no blocks for them. Where the file cannot be grown, the test is skipped and not
    // failed.
    std::filesystem::resize_file(path, header.size() + kDataBytes, error);
    if (error) GTEST_SKIP() << "no room for a sparse file: " << error.message();
    int32_t rate = 0, channels = 0;
    uint64_t frames = 0;
    ASSERT_TRUE(GetFileInfo(path, rate, channels, frames));
    EXPECT_EQ(frames, kDataBytes / 4);
    auto stream = AudioFileReader::OpenStream(path, rate, channels, frames);
    ASSERT_NE(stream, nullptr);
    // A frame index or byte offset cut to 32 bits on the way would miss this place, 10 frames
    // before the end.
    ASSERT_TRUE(AudioFileReader::SeekToFrame(stream.get(), frames - 10));
    // Filled with 1.0 so that the 0.0 checked below must have been written by the read. The 40
    // floats make room for the 20 stereo frames asked for, of which 10 exist.
    std::vector<float> tail(40, 1.0f);
    EXPECT_EQ(AudioFileReader::ReadFrames(stream.get(), tail.data(), 20), 10u);
    EXPECT_EQ(tail[0], 0.0f);
}

// The mpg123 command line's own decode of a file: its frame count and samples.
DecodedAudio DecodeWithMpg123Cli(const std::string& mp3, const std::string& wav) {
    DecodedAudio audio;
    // If the tool fails, the returned audio is empty and the caller's comparison of frame counts
    // reports it.
    if (!RunToolOk({"mpg123", "-q", "-w", wav, mp3})) return audio;
    // The tool writes a WAV file, which is read back through the reader's own WAV path, so this
    // reference relies on the WAV tests above.
    EXPECT_TRUE(AudioFileReader::LoadFile(wav, audio));
    return audio;
}

TEST_F(AudioFileReaderTest, Mp3DecodesGaplessAndMatchesTheMpg123CommandLine) {
    QRTN_REQUIRE_TOOLS("lame", "mpg123", "sox");
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool gapless;  // the file carries the encoder delay and padding
    } cases[] = {
        {"cbr.mp3", {"-b", "192"}, true},
        {"vbr.mp3", {"-V", "2"}, true},
        {"notag.mp3", {"-t", "-b", "128"}, false},
        {"mono.mp3", {"-m", "m", "-b", "128"}, true},
    };
    for (const auto& c : cases) {
        // The options come first, then input and output, as in: lame --quiet -b 192 source.wav
        // cbr.mp3.
        std::vector<std::string> argv = {"lame", "--quiet"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {Source(), Path(c.name)});
        ASSERT_TRUE(RunToolOk(argv));
        const DecodedAudio audio = Load(Path(c.name));
        const DecodedAudio reference = DecodeWithMpg123Cli(Path(c.name), Path(std::string(c.name) + ".wav"));
        EXPECT_EQ(audio.sampleRate, kRate) << c.name;
        EXPECT_EQ(audio.channels, reference.channels) << c.name;
        EXPECT_EQ(audio.frames, reference.frames) << c.name;
        // With lame's tag the decoder can cut the delay and padding and arrive at exactly 88200
        // frames. -t leaves the tag out, so the extra samples stay in and the count is larger.
        if (c.gapless) {
            EXPECT_EQ(audio.frames, kFrames) << c.name;
        } else {
            EXPECT_GT(audio.frames, kFrames) << c.name;
        }
        int32_t rate = 0, channels = 0;
        uint64_t frames = 0;
        EXPECT_TRUE(GetFileInfo(Path(c.name), rate, channels, frames)) << c.name;
        // The length reported without a decode has to agree with the decode itself, after the same
        // trimming.
        EXPECT_EQ(frames, audio.frames) << c.name;
        EXPECT_EQ(channels, audio.channels) << c.name;
        // The command line clips and rounds to 16 bits; anything more is a different decode.
        double worst = 0.0;
        for (size_t i = 0; i < std::min(audio.samples.size(), reference.samples.size()); ++i) {
            // A float decode can overshoot full scale while 16 bits cannot. A sample of 1.2 is
            // compared as 32767/32768, the highest 16-bit value, and not as an error of 0.2.
            const double clipped = std::clamp(static_cast<double>(audio.samples[i]), -1.0, 32767.0 / 32768);
            worst = std::max(worst, std::fabs(clipped - reference.samples[i]));
        }
        EXPECT_LE(worst, 2.0 / 32768) << c.name;
    }
}

TEST_F(AudioFileReaderTest, Mp2StreamNamedMp3Decodes) {
    QRTN_REQUIRE_TOOLS("sox", "mpg123");
    if (test::RunTool({"sox", Source(), "-t", "mp2", Path("layer2.mp3")}) != 0)
        GTEST_SKIP() << "sox cannot write MP2 here";
    // An MPEG audio frame header begins with the byte FF, so this confirms that the fixture starts
    // directly with a frame.
    ASSERT_EQ(ReadFileBytes(Path("layer2.mp3")).substr(0, 1), "\xFF");
    const DecodedAudio audio = Load(Path("layer2.mp3"));
    const DecodedAudio reference = DecodeWithMpg123Cli(Path("layer2.mp3"), Path("layer2.wav"));
    EXPECT_EQ(audio.frames, reference.frames);
    // The stream consists of whole frames and has no lame tag to trim it by, so it may run past
    // the end of the source but not stop short of it.
    EXPECT_GE(audio.frames, kFrames);
    EXPECT_EQ(audio.channels, 2);
}

// A source that cannot seek: mpg123 cannot scan it, so the length stays open.
class ForwardOnlySource final : public ByteSource {
public:
    // The inner source is borrowed and has to outlive this wrapper. Reads and Tell pass through to
    // it, while Seek and Size answer -1.
    explicit ForwardOnlySource(ByteSource& inner) : inner_(inner) {}
    int64_t Read(void* d, size_t n) override { return inner_.Read(d, n); }
    int64_t Seek(int64_t, int) override { return -1; }
    int64_t Tell() override { return inner_.Tell(); }
    int64_t Size() override { return -1; }

private:
    ByteSource& inner_;
};

TEST_F(AudioFileReaderTest, Mp3WithoutScanDecodesCompletelyByAppending) {
    QRTN_REQUIRE_TOOLS("lame");
    ASSERT_TRUE(RunToolOk({"lame", "--quiet", "-b", "128", Source(), Path("a.mp3")}));
    const DecodedAudio whole = Load(Path("a.mp3"));
    test::LogCapture log;
    auto file = FileByteSource::Open(Path("a.mp3"));
    ASSERT_TRUE(file);
    // There is no path here, so the format that would come from the extension is passed to
    // DecodeAudioSource directly. `file` stays in scope until the decode is done.
    ForwardOnlySource forwardOnly(*file);
    DecodedAudio audio;
    ASSERT_TRUE(DecodeAudioSource(forwardOnly, AudioFileFormat::Mp3, audio));
    // Without a known length the output grows while decoding. Equal count and samples show that no
    // frame is lost, doubled or left untrimmed on that route.
    EXPECT_EQ(audio.frames, whole.frames);
    EXPECT_TRUE(audio.samples == whole.samples);
    EXPECT_THAT(log.Text(), HasSubstr("WARN  | mpg123_scan failed (will fall back to streaming append): "));
}

TEST_F(AudioFileReaderTest, DamagedMp3KeepsTheFramesBeforeTheDamage) {
    QRTN_REQUIRE_TOOLS("lame");
    ASSERT_TRUE(RunToolOk({"lame", "--quiet", "-b", "128", Source(), Path("a.mp3")}));
    const std::string bytes = ReadFileBytes(Path("a.mp3"));
    // At a constant bit rate half the bytes hold about half the frames, near 44100. The limits
    // below are a third and two thirds of 88200, that is 29400 and 58800, wide enough for the
    // uneven ends.
    WriteFileBytes(Path("cut.mp3"), bytes.substr(0, bytes.size() / 2));
    const DecodedAudio audio = Load(Path("cut.mp3"));
    EXPECT_GT(audio.frames, kFrames / 3);
    EXPECT_LT(audio.frames, kFrames * 2 / 3);

    // A stream that changes its rate midway stops there with a warning, keeping the first part.
    test::WritePcm16Wav(Path("48k.wav"), std::span(noise).first(2 * 48000), 48000, 2);
    // Both parts are encoded without lame's tag, which would describe the length of its own part
    // and not of the joined stream.
    ASSERT_TRUE(RunToolOk({"lame", "--quiet", "-t", "-b", "128", Source(), Path("first.mp3")}));
    ASSERT_TRUE(RunToolOk({"lame", "--quiet", "-t", "-b", "128", Path("48k.wav"), Path("second.mp3")}));
    WriteFileBytes(Path("joined.mp3"), ReadFileBytes(Path("first.mp3")) + ReadFileBytes(Path("second.mp3")));
    // The first part decoded alone gives the expected count. It is more than kFrames, since
    // without a tag the padding stays in.
    const uint64_t firstFrames = Load(Path("first.mp3")).frames;
    test::LogCapture log;
    const DecodedAudio joined = Load(Path("joined.mp3"));
    EXPECT_EQ(joined.sampleRate, kRate);
    EXPECT_EQ(joined.frames, firstFrames);
    EXPECT_THAT(log.Text(), HasSubstr("WARN  | mpg123_read stream error: "));
}

TEST_F(AudioFileReaderTest, WavCutShortOrNeverFinalisedYieldsTheFramesPresent) {
    const std::string full = test::Pcm16WavBytes(noise, kRate, 2);
    // Cut inside frame 1000: the partial frame is dropped.
    WriteFileBytes(Path("short.wav"), full.substr(0, 44 + 1000 * 4 + 2));
    // The file has 44 header bytes, 1000 x 4 bytes of frames and 2 bytes of the next one, 4046 in
    // total, while its header still announces 88200 frames.
    DecodedAudio audio = Load(Path("short.wav"));
    EXPECT_EQ(audio.frames, 1000u);
    EXPECT_EQ(audio.samples.size(), 2000u);
    // Index 1999 is the right sample of frame 999, the last one that is complete.
    EXPECT_EQ(audio.samples[1999], noise[1999] / 32768.0f);

    // A writer that never patched its sizes (both 0, or the streaming "unknown" value).
    for (const uint32_t riffSize : {0u, 0xFFFFFFFFu}) {
        std::string unfinished = full;
        // In this 44-byte header the RIFF size stands at offset 4 and the data size at offset 40.
        test::PutU32(unfinished, 4, riffSize);
        test::PutU32(unfinished, 40, 0);
        WriteFileBytes(Path("unfinished.wav"), unfinished);
        audio = Load(Path("unfinished.wav"));
        // A data size of 0 with bytes behind it is read as an unknown length, and the samples up
        // to the end of the file count. An empty file has the same data size but nothing behind it
        // and stays at 0 frames.
        EXPECT_EQ(audio.frames, kFrames) << riffSize;
        EXPECT_EQ(MaxErrorAgainst(audio, noise), 0.0) << riffSize;
        int32_t rate = 0, channels = 0;
        uint64_t frames = 0;
        EXPECT_TRUE(GetFileInfo(Path("unfinished.wav"), rate, channels, frames));
        EXPECT_EQ(frames, kFrames);
    }
}

TEST_F(AudioFileReaderTest, ZeroFrameFilesInfoTrueForWavFalseForMp3) {
    WriteFileBytes(Path("empty.wav"), test::Pcm16WavBytes({}, kRate, 2));
    int32_t rate = 0, channels = 0;
    // Starts at 1 so that the 0 expected below has to come from the call.
    uint64_t frames = 1;
    EXPECT_TRUE(GetFileInfo(Path("empty.wav"), rate, channels, frames));
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(rate, kRate);
    EXPECT_EQ(channels, 2);
    DecodedAudio audio;
    // The header is enough for GetFileInfo to succeed, but a load without a single frame counts as
    // a failure and leaves no samples.
    EXPECT_FALSE(AudioFileReader::LoadFile(Path("empty.wav"), audio));
    EXPECT_TRUE(audio.samples.empty());

    // The tool is checked here and not at the top, so that the WAV half runs on machines without
    // lame too.
    if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
    ASSERT_TRUE(RunToolOk({"lame", "--quiet", "-b", "128", Path("empty.wav"), Path("empty.mp3")}));
    test::LogCapture log;
    EXPECT_FALSE(GetFileInfo(Path("empty.mp3"), rate, channels, frames));
    EXPECT_FALSE(AudioFileReader::LoadFile(Path("empty.mp3"), audio));
    EXPECT_EQ(AudioFileReader::OpenStream(Path("empty.mp3"), rate, channels, frames), nullptr);
    EXPECT_THAT(log.Text(), HasSubstr("ERROR | AudioFileReader: Failed to open stream: " + Path("empty.mp3")));
}

TEST_F(AudioFileReaderTest, FailuresAreReportedWithTheirLogLines) {
    WriteFileBytes(Path("text.wav"), "this is not audio at all, just some text in a file");
    WriteFileBytes(Path("text.flac"), "fLaC but not really");
    // An MPEG frame header begins with the byte FF. A run of 0x55 bytes has none, so the decoder
    // finds no frame to take a format from.
    WriteFileBytes(Path("noise.mp3"), std::string(3000, '\x55'));
    WriteFileBytes(Path("song.ogg"), "OggS");
    WriteFileBytes(Path("flacdata.wav"), "");
    test::LogCapture log;
    DecodedAudio audio;
    int32_t rate = 0, channels = 0;
    uint64_t frames = 0;
    EXPECT_FALSE(AudioFileReader::LoadFile(Path("song.ogg"), audio));
    EXPECT_FALSE(AudioFileReader::LoadFile(Path("missing.wav"), audio));
    EXPECT_FALSE(AudioFileReader::LoadFile(Dir() + "/folder.flac", audio));  // does not exist either
    // The name ends in .wav, so the extension check passes and the refusal has to come from
    // opening the path.
    std::filesystem::create_directories(Path("dir.wav"));
    EXPECT_FALSE(AudioFileReader::LoadFile(Path("dir.wav"), audio));
    // A named pipe nobody writes to is refused, not waited on.
    ASSERT_EQ(::mkfifo(Path("pipe.mp3").c_str(), 0600), 0);
    EXPECT_FALSE(AudioFileReader::LoadFile(Path("pipe.mp3"), audio));
    EXPECT_FALSE(AudioFileReader::LoadFile(Path("text.wav"), audio));
    EXPECT_FALSE(AudioFileReader::LoadFile(Path("text.flac"), audio));
    EXPECT_FALSE(AudioFileReader::LoadFile(Path("noise.mp3"), audio));
    EXPECT_FALSE(GetFileInfo(Path("missing.mp3"), rate, channels, frames));
    EXPECT_FALSE(GetFileInfo(Path("song.ogg"), rate, channels, frames));
    EXPECT_FALSE(GetFileInfo(Path("text.wav"), rate, channels, frames));
    EXPECT_EQ(AudioFileReader::OpenStream(Path("song.ogg"), rate, channels, frames), nullptr);
    EXPECT_EQ(AudioFileReader::OpenStream(Path("missing.flac"), rate, channels, frames), nullptr);
    EXPECT_EQ(AudioFileReader::OpenStream(Path("text.wav"), rate, channels, frames), nullptr);
    const std::string text = log.Text();
    // The log is searched once after all the calls, so the lines may appear in any order. The line
    // end is part of the search, so a line that went on after the path would not match.
    for (const std::string& line : std::vector<std::string>{
             "ERROR | AudioFileReader: Unsupported format: " + Path("song.ogg"),
             "ERROR | AudioFileReader: Cannot open file: " + Path("missing.wav"),
             "ERROR | AudioFileReader: Cannot open file: " + Path("dir.wav"),
             "ERROR | AudioFileReader: Cannot open file: " + Path("pipe.mp3"),
             "DEBUG | AudioFileReader: opening " + Path("text.wav"),
             "DEBUG | AudioFileReader: decoding (fmt=2)...",
             "DEBUG | AudioFileReader: decoding (fmt=3)...",
             "ERROR | AudioFileReader: Failed to decode: " + Path("text.wav"),
             "ERROR | AudioFileReader: Failed to decode: " + Path("text.flac"),
             "ERROR | AudioFileReader: Failed to decode: " + Path("noise.mp3"),
             "ERROR | AudioFileReader: Unsupported format for streaming: " + Path("song.ogg"),
             "ERROR | AudioFileReader: Cannot open file for streaming: " + Path("missing.flac"),
             "ERROR | AudioFileReader: Failed to open stream: " + Path("text.wav"),
         })
        EXPECT_THAT(text, HasSubstr(line + "\r\n"));
    // This comes from noise.mp3, the one MP3 name in this test that can be opened; the pipe is
    // refused before a decoder sees it.
    EXPECT_THAT(text, HasSubstr("ERROR | mpg123_getformat failed: "));
}

TEST_F(AudioFileReaderTest, ContainerMustMatchTheExtension) {
    QRTN_REQUIRE_TOOLS("flac");
    ASSERT_TRUE(RunToolOk({"flac", "-s", "-f", "-o", Path("real.flac"), Source()}));
    // The bytes stay valid and only the name changes. The extension picks the decoder, which then
    // has to refuse the other container instead of switching over to it.
    std::filesystem::copy_file(Path("real.flac"), Path("flac-inside.wav"));
    std::filesystem::copy_file(Source(), Path("wav-inside.flac"));
    DecodedAudio audio;
    EXPECT_FALSE(AudioFileReader::LoadFile(Path("flac-inside.wav"), audio));
    EXPECT_FALSE(AudioFileReader::LoadFile(Path("wav-inside.flac"), audio));
    // Shows that the FLAC file itself is good, so the failure of its copy is due to the name.
    EXPECT_TRUE(AudioFileReader::LoadFile(Path("real.flac"), audio));
}

TEST_F(AudioFileReaderTest, LoadLogsTheInfoLine) {
    // 2 x 22050 interleaved samples are 22050 stereo frames, half a second at 44100 Hz.
    test::WritePcm16Wav(Path("a.wav"), std::span(noise).first(2 * 22050), kRate, 2);
    test::LogCapture log;
    DecodedAudio audio;
    ASSERT_TRUE(AudioFileReader::LoadFile(Path("a.wav"), audio));
    EXPECT_THAT(log.Text(),
                HasSubstr("INFO  | AudioFileReader: loaded 22050 frames (0.500000s), 44100 Hz, 2 ch: " + Path("a.wav")));
}

// Every file kind: random repositioning reads exactly the slices of a whole decode.
TEST_F(AudioFileReaderTest, StreamSeeksReadSlicesOfTheWholeDecode) {
    QRTN_REQUIRE_TOOLS("lame", "flac", "sox");
    ASSERT_TRUE(RunToolOk({"lame", "--quiet", "-b", "128", Source(), Path("cbr.mp3")}));
    ASSERT_TRUE(RunToolOk({"lame", "--quiet", "-V", "4", Source(), Path("vbr.mp3")}));
    ASSERT_TRUE(RunToolOk({"flac", "-s", "-f", "-o", Path("s16.flac"), Source()}));
    ASSERT_TRUE(RunToolOk({"sox", "-D", Source(), "-b", "24", Path("s24.wav")}));
    ASSERT_TRUE(RunToolOk({"flac", "-s", "-f", "-o", Path("s24.flac"), Path("s24.wav")}));
    // Without a seek table the decoder has to search for the target frame itself, a different
    // route from the other FLAC files.
    ASSERT_TRUE(RunToolOk({"flac", "-s", "-f", "--no-seektable", "-o", Path("noseek.flac"), Source()}));
    ASSERT_TRUE(RunToolOk({"lame", "--quiet", "-t", "-b", "128", Source(), Path("notag.mp3")}));
    // A fixed seed, so that a failing position comes up again on the next run.
    std::mt19937 random(11);
    for (const char* name :
         {"source.wav", "s24.wav", "s16.flac", "s24.flac", "noseek.flac", "cbr.mp3", "vbr.mp3", "notag.mp3"}) {
        const DecodedAudio whole = Load(Path(name));
        int32_t rate = 0, channels = 0;
        uint64_t frames = 0;
        auto stream = AudioFileReader::OpenStream(Path(name), rate, channels, frames);
        ASSERT_TRUE(stream) << name;
        EXPECT_EQ(rate, whole.sampleRate) << name;
        EXPECT_EQ(channels, whole.channels) << name;
        EXPECT_EQ(frames, whole.frames) << name;
        std::vector<float> buffer;
        for (int i = 0; i < 25; ++i) {
            // Both bounds are included, so the last possible start is the final frame and at least
            // one frame is left to read.
            const uint64_t at = std::uniform_int_distribution<uint64_t>(0, whole.frames - 1)(random);
            const uint64_t n = std::uniform_int_distribution<uint64_t>(1, 5000)(random);
            ASSERT_TRUE(AudioFileReader::SeekToFrame(stream.get(), at)) << name << " at " << at;
            // Cleared on each round, so samples left from the previous read cannot pass for a
            // correct result.
            buffer.assign(n * channels, 0.0f);
            const uint64_t got = AudioFileReader::ReadFrames(stream.get(), buffer.data(), n);
            // Near the end the read is shortened: from frame 88000 of 88200, a request for 5000
            // gives 200.
            ASSERT_EQ(got, std::min(n, whole.frames - at)) << name << " at " << at;
            const auto slice = whole.samples.begin() + static_cast<std::ptrdiff_t>(at * channels);
            // The match is exact even for MP3, where a frame depends on data from the frames
            // before it. A seek therefore has to let the decoder run in on earlier frames, or the
            // first samples after it would differ.
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * channels), slice))
                << name << ": " << got << " frames at " << at << " differ from the whole decode";
        }
        // Asking for more than remains gives what remains, then nothing.
        ASSERT_TRUE(AudioFileReader::SeekToFrame(stream.get(), whole.frames - 10));
        buffer.assign(100 * channels, 0.0f);
        EXPECT_EQ(AudioFileReader::ReadFrames(stream.get(), buffer.data(), 100), 10u) << name;
        EXPECT_EQ(AudioFileReader::ReadFrames(stream.get(), buffer.data(), 100), 0u) << name;
        // Closing takes over ownership of the stream, so it is moved in and not used again in this
        // round.
        AudioFileReader::CloseStream(std::move(stream));
    }
}

TEST_F(AudioFileReaderTest, ThreadsDecodeTheSameFilesAtOnce) {
    QRTN_REQUIRE_TOOLS("lame", "flac");
    ASSERT_TRUE(RunToolOk({"lame", "--quiet", "-b", "128", Source(), Path("a.mp3")}));
    ASSERT_TRUE(RunToolOk({"flac", "-s", "-f", "-o", Path("a.flac"), Source()}));
    // Both references are decoded before a thread starts, and the fixtures are complete by then,
    // so the threads only read shared data.
    const DecodedAudio mp3 = Load(Path("a.mp3"));
    const DecodedAudio flac = Load(Path("a.flac"));
    // Ints and not bools: vector<bool> packs its elements into shared words, so threads setting
    // neighbouring ones would race.
    std::vector<int> same(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread decodes into its own object and writes one slot of `same`. Even numbers
            // take the FLAC file and odd ones the MP3, four threads each.
            DecodedAudio audio;
            const bool ok = AudioFileReader::LoadFile(Path(t % 2 ? "a.mp3" : "a.flac"), audio);
            same[t] = ok && audio.samples == (t % 2 ? mp3 : flac).samples;
        });
    // Joining comes before the comparison, so every slot has been written and is visible here.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(same, std::vector<int>(8, 1));
}

TEST_F(AudioFileReaderTest, NullStreamIsIgnored) {
    float buffer[4] = {};
    EXPECT_EQ(AudioFileReader::ReadFrames(nullptr, buffer, 2), 0u);
    EXPECT_FALSE(AudioFileReader::SeekToFrame(nullptr, 0));
    // Nothing to assert: the test passes if the call returns.
    AudioFileReader::CloseStream(nullptr);
}

TEST_F(AudioFileReaderTest, LoadMonoAveragesChannelsAndKeepsMono) {
    // The same 2000 samples make 1000 stereo frames here and 2000 mono frames in the next file.
    test::WritePcm16Wav(Path("stereo.wav"), std::span(noise).first(2000), kRate, 2);
    test::WritePcm16Wav(Path("mono.wav"), std::span(noise).first(2000), 22050, 1);
    std::vector<float> mono;
    int32_t rate = 0;
    ASSERT_TRUE(AudioFileReader::LoadMono(Path("stereo.wav"), mono, rate));
    EXPECT_EQ(rate, kRate);
    ASSERT_EQ(mono.size(), 1000u);
    // Each output is half the sum of left and right: 16384 and -8192 become 0.5 x (0.5 - 0.25) =
    // 0.125.
    for (size_t f = 0; f < 1000; ++f)
        EXPECT_EQ(mono[f], 0.5f * (noise[2 * f] / 32768.0f + noise[2 * f + 1] / 32768.0f)) << f;
    ASSERT_TRUE(AudioFileReader::LoadMono(Path("mono.wav"), mono, rate));
    EXPECT_EQ(rate, 22050);
    // `mono` still held the 1000 values of the stereo file, so a size of 2000 shows that a load
    // replaces the content; appending would give 3000.
    ASSERT_EQ(mono.size(), 2000u);
    for (size_t i = 0; i < 2000; ++i) EXPECT_EQ(mono[i], noise[i] / 32768.0f) << i;
    EXPECT_FALSE(AudioFileReader::LoadMono(Path("missing.wav"), mono, rate));
}

}  // namespace
}  // namespace qrtn
