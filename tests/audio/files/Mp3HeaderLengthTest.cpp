/*
 * Compares the length read from an MP3's headers with the length found by decoding the file. The
 * fixture writes a noise WAV into a temporary folder and has lame encode it; the tests use the
 * results as they are or with bytes added, cut or overwritten. Clear streams must agree to within
 * one frame, unclear ones must be refused so that the listing gives the decoder's answer, and a
 * header's length must not leak into the decoded length.
 */
#include "audio/files/Mp3HeaderLength.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "audio/files/AudioFileReader.h"
#include "audio/files/ByteSource.h"
#include "support/AudioFixtures.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::ReadFileBytes;
using test::RunToolOk;
using test::WriteFileBytes;

constexpr int kSourceRate = 44100;
// This is 133078 frames, no multiple of 1152, so counting MPEG frames can't give the exact length;
// it takes the encoder's header.
constexpr uint64_t kSourceFrames = 3 * kSourceRate + 778;  // even, for the half-rate source

// An APE tag with header and footer around one item, as taggers append it.
std::string ApeTag() {
    // The explicit lengths keep the zero bytes, which would otherwise end the strings. The item is
    // 8 + 6 + 5 = 19 bytes long.
    std::string item = std::string("\x05\0\0\0\0\0\0\0", 8) + std::string("Title\0", 6) + "Hello";
    auto block = [&](uint32_t flags) {
        std::string b = "APETAGEX";
        // The size field counts the item and the footer but not the header, here 19 + 32 = 51. The
        // numbers go out low byte first whatever the machine's own order.
        for (const uint32_t v : {2000u, static_cast<uint32_t>(item.size() + 32), 1u, flags})
            for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
        return b + std::string(8, '\0');
    };
    return block(0xA0000000u) + item + block(0x80000000u);
}

std::string Id3v1Tag() { return "TAG" + std::string(125, 'x'); }

class Mp3HeaderLengthTest : public test::TempHomeTest {
protected:
    void SetUp() override { std::filesystem::create_directories(Dir()); }
    std::string Dir() const { return home.Root() + "/mp3"; }
    std::string Path(const std::string& name) const { return Dir() + "/" + name; }

    std::string Source(int rate = kSourceRate, int channels = 2) {
        const std::string path = Path("source-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav");
        // The name holds rate and channels, so each variant is written once per folder and then
        // reused. The length scales with the rate: 22050 gives 66539 frames, and 11025 gives 33269
        // after the half frame is dropped.
        if (!std::filesystem::exists(path))
            test::WritePcm16Wav(path, test::NoiseS16(kSourceFrames * rate / kSourceRate, channels, 3, 12000), rate, channels);
        return path;
    }

    std::string Lame(const std::string& name, std::vector<std::string> args, const std::string& source) {
        std::vector<std::string> argv = {"lame", "--quiet"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {source, Path(name)});
        EXPECT_TRUE(RunToolOk(argv));
        return Path(name);
    }

    bool FromHeaders(const std::string& path, Mp3HeaderLength& length) {
        auto file = FileByteSource::Open(path);
        return file && ReadMp3HeaderLength(*file, length);
    }
};

// Every kind of stream the library meets, against the decoder's scanned length. A stream with
// an encoder's header gives back exactly the frames it was made from.
TEST_F(Mp3HeaderLengthTest, WithinOneFrameOfTheDecodedLength) {
    QRTN_REQUIRE_TOOLS("lame", "ffmpeg");
    constexpr uint64_t kNoHeader = 0;
    std::vector<std::pair<std::string, uint64_t>> files = {
        {Lame("cbr-info.mp3", {"-b", "128"}, Source()), kSourceFrames},
        {Lame("cbr-no-header.mp3", {"-t", "-b", "128"}, Source()), kNoHeader},
        {Lame("vbr-xing.mp3", {"-V", "2"}, Source()), kSourceFrames},
        {Lame("vbr-no-header.mp3", {"-t", "-V", "2"}, Source()), kNoHeader},
        {Lame("mpeg2-mono.mp3", {"-b", "64"}, Source(22050, 1)), kSourceFrames / 2},
        {Lame("mpeg25-no-header.mp3", {"-t", "-b", "32"}, Source(11025, 2)), kNoHeader},
        {Lame("id3v2.mp3", {"-b", "192", "--add-id3v2", "--pad-id3v2-size", "3000", "--tt", "Title"}, Source()),
         kSourceFrames},
    };
    ASSERT_TRUE(RunToolOk({"ffmpeg", "-loglevel", "error", "-y", "-i", Source(), "-c:a", "libmp3lame", "-q:a", "3",
                           Path("ffmpeg-vbr.mp3")}));
    files.emplace_back(Path("ffmpeg-vbr.mp3"), kSourceFrames);
    // ID3v2 in front and APE, Lyrics3 and ID3v1 tags behind, with and without a header frame.
    const std::string trailing = ApeTag() + "LYRICSBEGIN" + "abc" + "000014LYRICS200" + Id3v1Tag();
    // The 000014 in the Lyrics3 tag counts its start mark and text, 11 + 3 bytes. The ID3v1 tag
    // must come last, as it is looked for in a file's final 128 bytes.
    WriteFileBytes(Path("tagged-xing.mp3"), ReadFileBytes(Path("id3v2.mp3")) + trailing);
    // An ID3v2 size has seven bits per byte, so \1\0 means 128, the zeros that follow. Read as
    // plain bytes it would be 256 and point into the audio.
    WriteFileBytes(Path("tagged-no-header.mp3"), std::string("ID3\3\0\0\0\0\1\0", 10) + std::string(128, '\0') +
                                                     ReadFileBytes(Path("vbr-no-header.mp3")) + trailing);
    // A file cut inside its last frame: the part frame is not decoded.
    const std::string whole = ReadFileBytes(Path("vbr-no-header.mp3"));
    WriteFileBytes(Path("cut.mp3"), whole.substr(0, whole.size() - 100));
    files.insert(files.end(), {{Path("tagged-xing.mp3"), kSourceFrames},
                               {Path("tagged-no-header.mp3"), kNoHeader},
                               {Path("cut.mp3"), kNoHeader}});

    for (const auto& [path, sourceFrames] : files) {
        int32_t rate = 0, channels = 0;
        uint64_t decoded = 0;
        ASSERT_TRUE(GetFileInfo(path, rate, channels, decoded)) << path;
        Mp3HeaderLength length;
        ASSERT_TRUE(FromHeaders(path, length)) << path;
        EXPECT_EQ(length.sampleRate, rate) << path;
        EXPECT_EQ(length.channels, channels) << path;
        const int64_t frame = rate >= 32000 ? 1152 : 576;
        EXPECT_LE(std::llabs(static_cast<int64_t>(length.frames) - static_cast<int64_t>(decoded)), frame) << path;
        if (sourceFrames != kNoHeader) EXPECT_EQ(length.frames, sourceFrames) << path;
    }
}

// Streams the headers do not describe cleanly go to the decoder: the listing then gives the
// decoded length itself.
TEST_F(Mp3HeaderLengthTest, UnclearStreamsAreLeftToTheDecoder) {
    QRTN_REQUIRE_TOOLS("lame");
    // The -t option leaves out the encoder's header, so nothing states the length, and the bytes
    // added below lie in the way of a walk from frame to frame.
    const std::string stream = ReadFileBytes(Lame("plain.mp3", {"-t", "-b", "128"}, Source()));
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"junk-between-frames.mp3", stream.substr(0, 20000) + "\x12\x34\x56\x78\x9a" + stream.substr(20000)},
        {"junk-in-front.mp3", "abc" + stream},
        {"wav-named-mp3.mp3", ReadFileBytes(Source())},
    };
    for (const auto& c : cases) {
        WriteFileBytes(Path(c.name), c.bytes);
        Mp3HeaderLength length;
        EXPECT_FALSE(FromHeaders(Path(c.name), length)) << c.name;
        int32_t rate = 0, channels = 0, listedRate = 0, listedChannels = 0;
        uint64_t decoded = 0, listed = 0;
        const bool decodes = GetFileInfo(Path(c.name), rate, channels, decoded);
        // Whether the decoder copes with such a file is left open; the listing must only give the
        // same answer.
        EXPECT_EQ(GetListingFileInfo(Path(c.name), listedRate, listedChannels, listed), decodes) << c.name;
        EXPECT_EQ(listed, decoded) << c.name;
    }
}

// The decoder counts the frame a VBRI header sits in as audio; the header's count is within one
// frame of it. The listing's length never becomes the decoded length of the file.
TEST_F(Mp3HeaderLengthTest, VbriHeaderCountsTheFramesAndStaysOutOfTheDecodedLength) {
    QRTN_REQUIRE_TOOLS("lame");
    std::string bytes = ReadFileBytes(Lame("plain.mp3", {"-t", "-b", "128"}, Source()));
    int32_t rate = 0, channels = 0;
    uint64_t decoded = 0;
    ASSERT_TRUE(GetFileInfo(Path("plain.mp3"), rate, channels, decoded));
    // If the decoder finds 117 MPEG frames, 134784 samples per channel, the count is 116 and the
    // header's length 133632. The gap lets the checks below tell the two lengths apart.
    const uint32_t count = static_cast<uint32_t>(decoded / 1152) - 1;
    std::string vbri = std::string("VBRI\0\1\2\100\0\75", 10);
    for (const uint32_t v : {static_cast<uint32_t>(bytes.size()), count})
        for (int i = 3; i >= 0; --i) vbri += static_cast<char>(v >> (8 * i));
    // The first four bytes, the frame's own header, stay. Overwriting in place keeps the frame
    // boundaries and the file size stored above valid.
    bytes.replace(4, 32, std::string(32, '\0'));
    bytes.replace(36, vbri.size(), vbri);
    WriteFileBytes(Path("vbri.mp3"), bytes);

    Mp3HeaderLength length;
    ASSERT_TRUE(FromHeaders(Path("vbri.mp3"), length));
    EXPECT_EQ(length.frames, uint64_t{count} * 1152);
    uint64_t listed = 0;
    ASSERT_TRUE(GetListingFileInfo(Path("vbri.mp3"), rate, channels, listed));
    EXPECT_EQ(listed, length.frames);
    // The order matters: a listing length kept for this file would show up here as a smaller
    // number.
    uint64_t scanned = 0;
    ASSERT_TRUE(GetFileInfo(Path("vbri.mp3"), rate, channels, scanned));
    EXPECT_EQ(scanned, decoded);
}

}  // namespace
}  // namespace qrtn
