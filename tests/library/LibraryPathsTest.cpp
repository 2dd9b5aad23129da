#include "library/LibraryPaths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "library/MediaDb.h"
#include "support/AudioFixtures.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

TEST(LibraryPathFormTest, Table) {
    struct Case {
        std::string in;
        std::string form;
    };
    const Case cases[] = {
        {"/home/dj/Music/a.mp3", "/home/dj/Music/a.mp3"},
        {"/home/dj//Music///a.mp3", "/home/dj/Music/a.mp3"},   // runs collapse
        {"/home/dj/Music/", "/home/dj/Music"},                 // trailing separator goes
        {"/home/dj/Music//", "/home/dj/Music"},
        {"/", "/"},                                            // the root stays
        {"//", "/"},
        {"C:\\x\\y.mp3", "C:/x/y.mp3"},                        // written on Windows
        {"c:\\Music\\Sets\\", "c:/Music/Sets"},                // case is never changed
        {"\\\\server\\share\\dir\\", "/server/share/dir"},
        {"/Music/A.MP3", "/Music/A.MP3"},
        {"relative/x.flac", "relative/x.flac"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalizeDbPath(c.in), c.form) << c.in;
        EXPECT_EQ(MakeDbPathKey(c.in), c.form) << c.in;
        // The repairs skip the paths this calls settled, so it must never miss a change.
        EXPECT_EQ(NeedsDbPathNormalizing(c.in), c.form != c.in) << c.in;
    }
    EXPECT_EQ(MakeDbFolderPrefix("/home/dj/Music"), "/home/dj/Music/");
    EXPECT_EQ(MakeDbFolderPrefix("/home/dj/Music\\"), "/home/dj/Music/");
    EXPECT_EQ(MakeDbFolderPrefix("/"), "/");
    EXPECT_EQ(MakeDbFolderPrefix(""), "");
}

// Linux allows "\\" inside a name: a path that names something as written keeps it; one that
// names nothing reads it as a Windows separator.
TEST(LibraryPathFormTest, BackslashOfAnExistingNameStays) {
    test::TempHome home;
    const std::string file = home.Root() + "/Music/AC\\DC - Back.mp3";
    const std::string folder = home.Root() + "/AC\\DC";
    test::WriteSparseFile(file, 5 * 1024 * 1024);
    std::filesystem::create_directories(folder);
    EXPECT_EQ(NormalizeDbPath(file), file);
    EXPECT_EQ(NormalizeDbPath(home.Root() + "/Music//AC\\DC - Back.mp3"), file);
    EXPECT_EQ(MakeDbPathKey(file), file);
    EXPECT_EQ(MakeDbFolderPrefix(folder), folder + "/");
    EXPECT_EQ(NormalizeDbPath(home.Root() + "/Music/AC\\DC - Gone.mp3"), home.Root() + "/Music/AC/DC - Gone.mp3");

    MediaDb db;
    ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
    DbTrack track;
    track.filePath = file;
    track.duration = 200.0;
    const int64_t id = db.AddTrack(track);
    ASSERT_GT(id, 0);
    EXPECT_EQ(db.GetTrackById(id).filePath, file) << "the library stored another file's path";
    EXPECT_EQ(db.GetTrackByPath(file).id, id);
}

TEST(LibraryPathFormTest, SupportedExtensionsAndWindows) {
    for (const char* yes : {"TRACK.MP3", "Mix.Flac", "/a/b.wav", "x.mp3"}) EXPECT_TRUE(IsSupportedAudioExtension(yes)) << yes;
    for (const char* no : {"track.mp4", "track.aiff", "no_dot", "/my.music/track", "a.mp3.part", ""})
        EXPECT_FALSE(IsSupportedAudioExtension(no)) << no;
    int64_t lo = -1;
    int64_t hi = -1;
    EXPECT_TRUE(GetFormatSizeWindow(".FLAC", lo, hi));
    EXPECT_EQ(lo, 8388608);
    EXPECT_EQ(hi, 185597952);
    lo = hi = -1;
    EXPECT_FALSE(GetFormatSizeWindow(".ogg", lo, hi));
    EXPECT_EQ(lo, -1);
}

// A WAV header for 48 kHz 16-bit stereo claiming the given duration; the samples are a hole.
void MakeWavOfDuration(const std::string& path, double seconds) {
    const auto frames = static_cast<uint32_t>(seconds * 48000.0 + 0.5);
    std::string header = test::Pcm16WavBytes({}, 48000, 2);
    test::PutU32(header, 4, 36 + frames * 4);
    test::PutU32(header, 40, frames * 4);
    test::WriteSparseFile(path, static_cast<int64_t>(header.size()) + int64_t{frames} * 4, header);
}

class LibraryAdmissionTest : public test::TempHomeTest {};

TEST_F(LibraryAdmissionTest, SizeAndDurationTable) {
    const std::string dir = home.Root() + "/music/";
    struct Case {
        std::string name;
        int64_t size;  // sparse file of this size; -1: a WAV of `seconds`; -2: no file
        double seconds;
        std::string reason;
    };
    const Case cases[] = {
        {"small.mp3", 3145727, 0, "too_small"},
        {"lowest.mp3", 3145728, 0, ""},  // zeros: unreadable duration passes
        {"highest.mp3", 28311552, 0, ""},
        {"big.mp3", 28311553, 0, "too_large"},
        {"small.wav", 16777215, 0, "too_small"},
        {"big.wav", 266338305, 0, "too_large"},
        {"small.flac", 8388607, 0, "too_small"},
        {"highest.flac", 185597952, 0, ""},
        {"big.flac", 185597953, 0, "too_large"},
        {"short.wav", -1, 89.9, "too_short"},
        {"ninety.wav", -1, 90.0, ""},
        {"sixhundred.wav", -1, 600.0, ""},
        {"long.wav", -1, 600.1, "too_long"},
        {"missing.mp3", -2, 0, "file_not_found"},
        {"song.ogg", 5000000, 0, "unsupported_format"},
    };
    for (const Case& c : cases) {
        const std::string path = dir + c.name;
        if (c.size >= 0) test::WriteSparseFile(path, c.size);
        if (c.size == -1) MakeWavOfDuration(path, c.seconds);
        const LibraryFileCheck check = ValidateLibraryAudioFile(path);
        EXPECT_EQ(check.reason, c.reason) << c.name;
        EXPECT_EQ(check.ok, c.reason.empty()) << c.name;
    }
    EXPECT_TRUE(IsFileSizeInFormatWindow(dir + "missing.mp3"));
    EXPECT_TRUE(IsFileSizeInFormatWindow(dir + "song.ogg"));
    EXPECT_FALSE(IsFileSizeInFormatWindow(dir + "small.mp3"));
    EXPECT_TRUE(IsFileSizeInFormatWindow(dir + "lowest.mp3"));
    // A folder whose name ends like a track is no audio file at all.
    ASSERT_EQ(::mkdir((dir + "folder.mp3").c_str(), 0700), 0);
    EXPECT_FALSE(IsFileSizeInFormatWindow(dir + "folder.mp3"));
    EXPECT_EQ(ValidateLibraryAudioFile(dir + "folder.mp3").reason, "file_not_found");
}

// The durations read are kept by the file's stamp: a file asked again is answered the same, and
// one written since (even right after a check) is read again.
TEST_F(LibraryAdmissionTest, AFileWrittenSinceItsLastCheckIsReadAgain) {
    const std::string path = home.Root() + "/music/again.wav";
    std::filesystem::create_directories(home.Root() + "/music");
    for (const double seconds : {300.0, 700.0, 300.0, 89.0}) {
        MakeWavOfDuration(path, seconds);
        const char* reason = seconds > 600.0 ? "too_long" : seconds < 90.0 ? "too_short" : "";
        EXPECT_EQ(ValidateLibraryAudioFile(path).reason, reason) << seconds << " s, just written";
        // Settled: this answer is the one kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(ValidateLibraryAudioFile(path).reason, reason) << seconds << " s";
        EXPECT_EQ(ValidateLibraryAudioFile(path).reason, reason) << seconds << " s, asked again";
    }
}

}  // namespace
}  // namespace qrtn
