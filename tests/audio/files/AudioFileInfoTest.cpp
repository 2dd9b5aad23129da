/*
 * Checks the helpers that describe a track without playing it: duration, rate and channel count
 * read from a file, artist and title cut out of a file name, and a tempo folded into a usable
 * range. The file queries run on small files written into a temporary home; the name and tempo
 * helpers are checked against tables. The two duration queries differ on a WAV without frames:
 * QueryAudioFileInfo still fills in rate and channels, while GetAudioDuration returns false.
 */
#include "audio/files/AudioFileInfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using ::testing::HasSubstr;

class AudioFileInfoTest : public test::TempHomeTest {
protected:
    std::string Path(const std::string& name) const { return home.Root() + "/" + name; }
};

TEST_F(AudioFileInfoTest, QueryLogsDurationOrReportsAnUnreadableFile) {
    // 33075 frames / 44100 Hz = 0.75 s, which a float holds exactly, so the comparison needs no
    // tolerance.
    test::WritePcm16Wav(Path("a.wav"), test::NoiseS16(33075, 2, 3), 44100, 2);
    test::WritePcm16Wav(Path("empty.wav"), {}, 48000, 1);
    test::LogCapture log;
    int32_t rate = 0, channels = 0;
    EXPECT_EQ(QueryAudioFileInfo(Path("a.wav"), rate, channels), 0.75f);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(QueryAudioFileInfo(Path("empty.wav"), rate, channels), 0.0f);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 1);
    // Not a plausible three-minute track: nothing above 0 and no rate.
    test::WriteFileBytes(Path("junk.flac"), "not a flac file");
    for (const char* name : {"missing.mp3", "junk.flac"}) {
        // On the first pass `rate` and `channels` still hold 48000 and 1 from the empty file, so
        // the zeros prove that a failed query resets them.
        EXPECT_EQ(QueryAudioFileInfo(Path(name), rate, channels), 0.0f) << name;
        EXPECT_EQ(rate, 0) << name;
        EXPECT_EQ(channels, 0) << name;
    }
    const std::string text = log.Text();
    EXPECT_THAT(text, HasSubstr("INFO  | Audio file info: " + Path("a.wav") +
                                " - Duration: 0.750000s, SR: 44100, Channels: 2\r\n"));
    EXPECT_THAT(text, HasSubstr("INFO  | Audio file info: " + Path("empty.wav") +
                                " - Duration: 0.000000s, SR: 48000, Channels: 1\r\n"));
    EXPECT_THAT(text, HasSubstr("ERROR | Failed to get audio file info: " + Path("missing.mp3") + "\r\n"));
    EXPECT_THAT(text, HasSubstr("ERROR | Failed to get audio file info: " + Path("junk.flac") + "\r\n"));
}

TEST_F(AudioFileInfoTest, DurationNeedsFrames) {
    test::WritePcm16Wav(Path("a.wav"), test::NoiseS16(24000, 1, 3), 48000, 1);
    test::WritePcm16Wav(Path("empty.wav"), {}, 48000, 1);
    float duration = -1.0f;
    int32_t rate = 0, channels = 0;
    ASSERT_TRUE(GetAudioDuration(Path("a.wav"), duration, rate, channels));
    EXPECT_EQ(duration, 0.5f);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 1);
    // The file is readable and has a rate, but zero frames count as no duration.
    EXPECT_FALSE(GetAudioDuration(Path("empty.wav"), duration, rate, channels));
    EXPECT_FALSE(GetAudioDuration(Path("missing.flac"), duration, rate, channels));
}

TEST(FileNameTest, FileNameAndArtistTitle) {
    // Both slash kinds separate folders, and the last one in the string wins whichever kind it is.
    EXPECT_EQ(FileNameFromPath("C:\\music/sets\\a - b.mp3"), "a - b.mp3");
    EXPECT_EQ(FileNameFromPath("/music\\x/y.wav"), "y.wav");
    EXPECT_EQ(FileNameFromPath("track.flac"), "track.flac");
    EXPECT_EQ(FileNameFromPath("/music/"), "");

    // The name loses its last extension and is split at the first " - ". One space on either side
    // belongs to the separator, so a second one stays in the title. A leading dot counts as the
    // start of an extension, which leaves .hidden with no title.
    const struct {
        const char* name;
        const char* artist;
        const char* title;
    } cases[] = {
        {"Artist - Title.mp3", "Artist", "Title"},
        {"Artist -  Title.mp3", "Artist", " Title"},
        {"A - B - C.flac", "A", "B - C"},
        {"NoSeparator", "Unknown Artist", "NoSeparator"},
        {"ab.mp3", "Unknown Artist", "ab"},
        {".hidden", "Unknown Artist", ""},
        {"x - y.v2.wav", "x", "y.v2"},
        {" - .mp3", "", ""},
        {"Artist-Title.mp3", "Unknown Artist", "Artist-Title"},
    };
    for (const auto& c : cases) {
        // Preset text shows that both outputs are overwritten, even when the result is empty.
        std::string artist = "stale", title = "stale";
        ParseArtistTitle(c.name, artist, title);
        EXPECT_EQ(artist, c.artist) << c.name;
        EXPECT_EQ(title, c.title) << c.name;
    }
}

TEST(FoldTempoTest, FoldsIntoRangeAndWindow) {
    const TempoFoldRange none;
    const TempoFoldRange window{true, 165.0f, 185.0f};
    const float inf = std::numeric_limits<float>::infinity();
    // Doubling or halving brings the value into 60 to 300, both ends included: 29 -> 58 -> 116 and
    // 601 -> 300.5 -> 150.25. With a window, further multiples are tried: 116 x 1.5 = 174 lies in
    // 165 to 185, while for 130 no multiple that is tried fits, so it stays.
    const struct {
        const TempoFoldRange* range;
        float in;
        float out;
    } cases[] = {
        {&none, 29.0f, 116.0f},  {&none, 350.0f, 175.0f}, {&none, 300.0f, 300.0f},  {&none, 60.0f, 60.0f},
        {&none, 0.0f, 0.0f},     {&none, -10.0f, 0.0f},   {&none, 601.0f, 150.25f},  {&window, 87.0f, 174.0f},
        {&window, 130.0f, 130.0f}, {&window, 170.0f, 170.0f}, {&window, 340.0f, 170.0f}, {&window, 116.0f, 174.0f},
        {&window, 58.0f, 174.0f},
        // Not a tempo at all: 0 rather than an endless fold.
        {&none, inf, 0.0f},      {&window, std::nanf(""), 0.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(FoldTempoIntoRange(*c.range, c.in), c.out) << c.in;
    // The 0.6667 multiplier is the single-precision constant, not two thirds.
    const TempoFoldRange twoThirds{true, 100.0f, 101.0f};
    // 150 x 0.6667 is about 100.005, inside the window; two thirds would give 100 and fail this
    // exact comparison.
    EXPECT_EQ(FoldTempoIntoRange(twoThirds, 150.0f), 150.0f * 0.6667f);
}

}  // namespace
}  // namespace qrtn
