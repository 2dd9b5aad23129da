/*
 * Pins down where the peak file of an audio file is placed and looked for. The stored location
 * picks the app's peaks folder, a name beside the audio file, or a custom folder; the tests write
 * that setting, then compare the returned path and often the folders or files on disk. The lookup
 * of an existing file tries the names beside the audio before the peaks folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Settings.h"
#include "core/Text.h"
#include "platform/IniFile.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class PeakFileLocationsTest : public test::TempHomeTest {
protected:
    // Relative folders would land in the current directory: keep it inside the test home.
    PeakFileLocationsTest() : savedCwd_(fs::current_path()) { fs::current_path(home.Root()); }
    // Leaves the test home before the base class, destroyed after this one, gives it up.
    ~PeakFileLocationsTest() override { fs::current_path(savedCwd_); }

    std::string Peaks() const { return home.AppDataFolder() + "/peaks"; }
    // Takes the location as text, so that values out of range such as 7 and -1 can be stored as
    // they would stand in the settings.
    void Configure(const std::string& location, const std::string& customFolder) {
        Settings::SetString("PeakFiles", "Location", location);
        Settings::SetCustomPeakFolder(Utf8ToWide(customFolder));
    }

private:
    fs::path savedCwd_;
};

TEST_F(PeakFileLocationsTest, PathForEachLocation) {
    const std::string custom = home.Root() + "/custom";
    const std::string hex255 = "_00000000000000ff.qrtnpk";
    const struct {
        // 0 is the app's peaks folder, 1 beside the audio file, 2 the custom folder. Other values
        // act like 0, and so does 2 with an empty folder.
        const char* location;
        std::string customFolder;
        // Both kinds of slash separate folders on either style of path, and a dot in a folder name
        // starts no extension: Music.old\track gives track.
        const char* audio;
        // Zero means no fingerprint: the extension is dropped and set.mp3 becomes set.qrtnpk.
        // Otherwise the full name is kept and sixteen hex digits follow, so 255 gives
        // set.mp3_00000000000000ff.qrtnpk. Location 1 ignores the value.
        uint64_t fingerprint;
        std::string expected;  // "{peaks}" stands for the app's peaks folder
    } cases[] = {
        {"0", "", "D:\\Music\\set.mp3", 255, "{peaks}/set.mp3" + hex255},
        {"0", "", "D:\\Music\\set.mp3", 0, "{peaks}/set.qrtnpk"},
        {"0", "", "D:/Music/set.mp3", 255, "{peaks}/set.mp3" + hex255},
        {"0", "", "/m/a\\b.mp3", 0, "{peaks}/b.qrtnpk"},
        {"0", "", "D:\\Music.old\\track", 0, "{peaks}/track.qrtnpk"},
        {"0", "", "/m/.mp3", 0, "{peaks}/.qrtnpk"},
        {"0", "", "/m/set.final.mp3", 0x1234, "{peaks}/set.final.mp3_0000000000001234.qrtnpk"},
        {"0", "", "/m/set.final.mp3", 0, "{peaks}/set.final.qrtnpk"},
        {"0", "", "set.mp3", 0xFFFFFFFFFFFFFFFFull, "{peaks}/set.mp3_ffffffffffffffff.qrtnpk"},
        {"1", custom, "D:\\Music\\set.mp3", 255, "D:\\Music\\set.mp3.qrtnpk"},
        {"1", "", "/m/set.mp3", 0, "/m/set.mp3.qrtnpk"},
        {"2", custom, "/m/set.mp3", 255, custom + "/set.mp3" + hex255},
        {"2", custom + "/", "/m/set.mp3", 255, custom + "/set.mp3" + hex255},
        {"2", "E:\\Peaks\\", "D:\\Music\\set.mp3", 255, "E:\\Peaks\\set.mp3" + hex255},
        {"2", "E:/Peaks/", "D:\\Music\\set.mp3", 0, "E:/Peaks/set.qrtnpk"},
        {"2", "", "/m/set.mp3", 255, "{peaks}/set.mp3" + hex255},
        {"7", custom, "/m/set.mp3", 255, "{peaks}/set.mp3" + hex255},
        {"-1", custom, "/m/set.mp3", 0, "{peaks}/set.qrtnpk"},
        {"0", "", "", 255, ""},
        {"1", "", "", 255, ""},
    };
    for (const auto& c : cases) {
        Configure(c.location, c.customFolder);
        std::string expected = c.expected;
        if (expected.rfind("{peaks}", 0) == 0) expected = Peaks() + expected.substr(7);
        EXPECT_EQ(Settings::GetPeakFilePath(c.audio, c.fingerprint), expected)
            << "Location=" << c.location << " CustomFolder=" << c.customFolder << " " << c.audio;
    }
    EXPECT_TRUE(fs::is_directory(Peaks()));
    EXPECT_TRUE(fs::is_directory(custom));
    // To this system the Windows path is one ordinary relative name, so making it would leave a
    // folder in the current directory, which is the test home.
    EXPECT_FALSE(fs::exists(home.Root() + "/E:\\Peaks\\")) << "a Windows folder was made here";
}

TEST_F(PeakFileLocationsTest, FoldersAreMadeOnlyWhereExpected) {
    EXPECT_EQ(Settings::GetAppPeaksFolder(), Peaks());
    EXPECT_FALSE(fs::exists(Peaks())) << "GetAppPeaksFolder creates nothing";

    // The custom folder is made, but not a tree of missing parents.
    const std::string deep = home.Root() + "/missing/parent/peaks";
    Configure("2", deep);
    EXPECT_EQ(Settings::GetPeakFilePath("/m/x.wav", 0), deep + "/x.qrtnpk");
    EXPECT_FALSE(fs::exists(home.Root() + "/missing"));

    // A long custom folder is used whole, never cut to another folder.
    std::string longFolder = home.Root();
    while (longFolder.size() < 600) longFolder += "/" + std::string(60, 'p');
    // Only the last folder is left missing, since no more than one level is made. Parts of 60
    // characters keep each name short while the whole path passes 600.
    fs::create_directories(fs::path(longFolder).parent_path());
    Configure("2", longFolder);
    EXPECT_EQ(Settings::GetCustomPeakFolder(), Utf8ToWide(longFolder));
    EXPECT_EQ(Settings::GetPeakFilePath("/m/x.wav", 0), longFolder + "/x.qrtnpk");
    EXPECT_TRUE(fs::is_directory(longFolder));
}

TEST_F(PeakFileLocationsTest, CustomFolderThatReadsAsNothingFallsBackToThePeaksFolder) {
    // Hand-edited: the value begins with a zero unit, so no folder is left of it.
    test::WriteFileBytes(Settings::GetSettingsPath(),
                         platform::EncodeIniBytes(u"[PeakFiles]\r\nLocation=2\r\nCustomFolder=\0/custom\r\n"s));
    // Location 2 is still in force, so the empty folder alone causes the fallback. The s suffix on
    // the literal keeps the text after the zero unit, which would otherwise be lost before it was
    // written.
    EXPECT_EQ(Settings::GetCustomPeakFolder(), u"");
    EXPECT_EQ(Settings::GetPeakFilePath("/m/set.mp3", 255), Peaks() + "/set.mp3_00000000000000ff.qrtnpk");
}

TEST_F(PeakFileLocationsTest, SidecarAndLegacyNames) {
    // The sidecar name adds to the whole file name; the legacy name replaces everything from the
    // last dot, so .hidden becomes .qrtnpk. Without an extension the two are the same.
    const struct {
        const char* audio;
        const char* sidecar;
        const char* legacy;
    } cases[] = {
        {"D:\\Music\\set.mp3", "D:\\Music\\set.mp3.qrtnpk", "D:\\Music\\set.qrtnpk"},
        {"/m/set.final.flac", "/m/set.final.flac.qrtnpk", "/m/set.final.qrtnpk"},
        {"D:\\Music.old\\track", "D:\\Music.old\\track.qrtnpk", "D:\\Music.old\\track.qrtnpk"},
        {"/m/a.b/track", "/m/a.b/track.qrtnpk", "/m/a.b/track.qrtnpk"},
        {"/m/noext", "/m/noext.qrtnpk", "/m/noext.qrtnpk"},
        {"/m/.hidden", "/m/.hidden.qrtnpk", "/m/.qrtnpk"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Settings::GetSidecarPeakFilePath(c.audio), c.sidecar) << c.audio;
        EXPECT_EQ(Settings::GetLegacyPeakFilePath(c.audio), c.legacy) << c.audio;
    }
}

TEST_F(PeakFileLocationsTest, FindExistingPeakFilePrecedence) {
    const std::string audio = home.Root() + "/music/set.mp3";
    const std::string sidecar = audio + ".qrtnpk";
    const std::string legacy = home.Root() + "/music/set.qrtnpk";
    const std::string stem = Peaks() + "/set.qrtnpk";
    // The sidecar wins over the legacy name and that over the peaks folder, whose path is also the
    // answer when nothing exists.
    const struct {
        const char* name;
        bool sidecar, legacy, stem;
        std::string expected;
    } cases[] = {
        {"none", false, false, false, stem},
        {"stem only", false, false, true, stem},
        {"legacy and stem", false, true, true, legacy},
        {"sidecar and legacy", true, true, false, sidecar},
        {"all three", true, true, true, sidecar},
    };
    for (const auto& c : cases) {
        for (const auto& [path, present] : {std::pair{sidecar, c.sidecar}, {legacy, c.legacy}, {stem, c.stem}}) {
            // Each row sets all three files, removing what the row before left; removing a missing
            // file does no harm.
            if (present)
                test::WriteFileBytes(path, "pk");
            else
                fs::remove(path);
        }
        EXPECT_EQ(Settings::FindExistingPeakFile(audio), c.expected) << c.name;
    }
    // Any entry of the name counts, even a dangling link.
    fs::remove(sidecar);
    fs::remove(legacy);
    fs::create_symlink(home.Root() + "/gone", legacy);
    EXPECT_EQ(Settings::FindExistingPeakFile(audio), legacy);

    // Beside the audio file as the configured place: the sidecar name, existing or not.
    fs::remove(legacy);
    Configure("1", "");
    EXPECT_EQ(Settings::FindExistingPeakFile(audio), sidecar);
    EXPECT_EQ(Settings::FindExistingPeakFile(""), "");
}

TEST_F(PeakFileLocationsTest, LocationAccessorsStoreAsGiven) {
    Settings::SetPeakFileLocation(9);
    EXPECT_EQ(Settings::GetString("PeakFiles", "Location"), "9");
    // A value out of range is stored unchanged and only read back as 0.
    EXPECT_EQ(Settings::GetPeakFileLocation(), 0);
    Settings::SetPeakFileLocation(2);
    EXPECT_EQ(Settings::GetPeakFileLocation(), 2);
    // The last character takes two UTF-16 units, so storing and reading must keep the pair
    // together.
    const std::u16string folder = u"/media/dj/Peaks \u00e9\U0001F3B5";
    Settings::SetCustomPeakFolder(folder);
    EXPECT_EQ(Settings::GetCustomPeakFolder(), folder);
    Settings::SetCustomPeakFolder(u"");
    EXPECT_EQ(Settings::GetCustomPeakFolder(), u"");
}

}  // namespace
}  // namespace qrtn
