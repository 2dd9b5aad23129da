// The shell's small services: first column widths, opening files and the logs folder through
// the desktop's opener, the path list test, and the top bar's chip texts.
#include "app/ShellHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/AppCore.h"
#include "app/MainMenuBar.h"
#include "app/MenuCallbacks.h"
#include "app/TopBarInputs.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "support/FakeOpener.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/UiScale.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// Each row writes its widths to a fresh settings home, sets the density and the scale, and reads
// the three widths back. A stored width above zero is multiplied by the scale, as in 300 * 1.25 =
// 375. A missing, zero or negative one gives way to the default, which is scaled the same way.
TEST(ColumnWidths, StoredUnscaledWidthsOrTheDefaultsTimesTheScale) {
    struct Case {
        const char* name;
        std::optional<int> playlist, audition, master;  // nullopt: not stored
        bool compact;
        float scale;
        float expectPlaylist, expectAudition, expectMaster;
    };
    // Compact changes just the playlist's default, from 450 to 315; audition stays at 400 and the
    // master panel at 190. In the fourth row, scale 2 therefore gives 630, 800 and 380. The last
    // row shows that 1 is already a valid stored width and is not raised to the default.
    const Case cases[] = {
        {"nothing stored", {}, {}, {}, false, 1.0f, 450, 400, 190},
        {"nothing stored, Compact", {}, {}, {}, true, 1.5f, 315 * 1.5f, 400 * 1.5f, 190 * 1.5f},
        {"stored widths", 300, 250, 220, false, 1.25f, 375, 312.5f, 275},
        {"zero and negative fall back", 0, 0, -5, true, 2.0f, 630, 800, 380},
        {"negative playlist", -5, 1, 1, false, 1.0f, 450, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        // A nullopt leaves the key unwritten, so that "not stored" is tested apart from a stored
        // zero.
        const auto store = [](const char* key, std::optional<int> v) {
            if (v) Settings::SetInt("Layout", key, *v);
        };
        store("PlaylistWidth", c.playlist);
        store("AuditionWidth", c.audition);
        store("MasterPanelWidth", c.master);
        DisplayDensityFacts facts;
        // In this test 192 dpi stands for the Compact density and 96 for the normal one. The
        // profile must be detected before the widths are read, because the playlist's default
        // depends on it.
        facts.dpi = c.compact ? 192 : 96;
        DisplayProfile::DetectFrom(facts);
        SetUiScale(c.scale);
        EXPECT_FLOAT_EQ(ReadPlaylistWidth(), c.expectPlaylist);
        EXPECT_FLOAT_EQ(ReadAuditionWidth(), c.expectAudition);
        EXPECT_FLOAT_EQ(ReadMasterPanelWidth(), c.expectMaster);
    }
    // Scale and density profile are process-wide and outlast the temporary home, so both are put
    // back for the tests that follow.
    SetUiScale(1.0f);
    DisplayProfile::DetectFrom(DisplayDensityFacts{});
}

// Two spellings that differ in trailing slashes are one folder, and the first one stored wins:
// "/Music/" stays and "/Music" goes. The root "/" must survive the comparison as it is, and a list
// without duplicates must not touch the file.
TEST(FavouriteFolders, KeepTheUsersSpellingAndWriteBackOnlyWhenADuplicateWent) {
    struct Case {
        std::vector<std::string> stored;
        std::vector<std::string> kept;
        bool written;
    };
    const Case cases[] = {
        // "/music" is another folder on a case-sensitive file system.
        {{"/Music/", "/Music", "/music"}, {"/Music/", "/music"}, true},
        {{"/Music", "/music", "/"}, {"/Music", "/music", "/"}, false},
        {{"/a//", "/a", "/b"}, {"/a//", "/b"}, true},
    };
    for (const Case& c : cases) {
        test::TempHome home;
        Settings::SetBrowserFavourites(c.stored);
        // Taken after the list was stored, so that a difference found later can come from
        // LoadFavouriteFolders alone.
        const std::string before = test::ReadFileBytes(Settings::GetSettingsPath());
        EXPECT_EQ(LoadFavouriteFolders(), c.kept);
        EXPECT_EQ(Settings::GetBrowserFavourites(), c.written ? c.kept : c.stored);
        // Comparing the file's bytes also catches a rewrite that leaves the list itself equal,
        // which the check above would not show.
        EXPECT_EQ(test::ReadFileBytes(Settings::GetSettingsPath()) != before, c.written);
    }
}

TEST(PathLists, ContainsComparesInLibraryForm) {
    // The stored paths are brought to library form before they are compared: double slashes become
    // one, a trailing slash goes and backslashes turn into slashes. The key is taken as it is, so
    // a caller has to normalize it first or a file that is in the list is not found.
    const std::vector<std::string> paths = {"/music//deep/a.mp3", "/music/b.flac/", "C:\\Music\\c.wav"};
    EXPECT_TRUE(ContainsNormalizedPath(paths, "/music/deep/a.mp3"));
    EXPECT_TRUE(ContainsNormalizedPath(paths, "/music/b.flac"));
    EXPECT_TRUE(ContainsNormalizedPath(paths, "C:/Music/c.wav"));
    EXPECT_FALSE(ContainsNormalizedPath(paths, "/Music/deep/a.mp3")) << "letter case names another file";
    EXPECT_FALSE(ContainsNormalizedPath(paths, "/music//deep/a.mp3")) << "the key is already in library form";
    EXPECT_FALSE(ContainsNormalizedPath({}, "/music/deep/a.mp3"));
}

class DesktopOpener : public test::TempHomeTest {
protected:
    void SetUp() override { opener.Install(); }
    // The home is a member of the base class and so is already built when this initializer reads
    // its root.
    test::FakeOpener opener{home.Root()};
};

TEST_F(DesktopOpener, HostileFileNamesArriveAsOneArgument) {
    const std::string folder = home.Root() + "/files";
    const std::vector<std::string> names = {
        "it's \"quoted\".wav", "two  blanks and\na newline.mp3", "-rf", "--help.flac",
        "\xFF\xFE not UTF-8.mp3",  "$(touch pwned);`id`|cat &.qrtx",
    };
    // The full path begins with the home's folder, so even "-rf" is an ordinary path here and must
    // be opened. Comparing with a list of one element fails if a blank, a quote or a newline
    // splits the name.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        test::WriteFileBytes(path, "x");
        ASSERT_TRUE(OpenWithShell(path));
        EXPECT_EQ(opener.TakeArguments(), std::vector<std::string>{path});
    }
    // Had a shell read the last name, its touch command would have left this file behind. A
    // relative name lands in the working directory, hence the second check.
    EXPECT_FALSE(fs::exists(home.Root() + "/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    // What could be read as an option never reaches the opener.
    EXPECT_FALSE(OpenWithShell("-rf"));
    EXPECT_FALSE(OpenWithShell(""));
    // A call that was started by mistake may take a moment to be recorded; without the wait the
    // check could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opener.Called());
}

TEST_F(DesktopOpener, LogsFolderOpensThroughTheOpener) {
    ASSERT_TRUE(OpenLogsFolder());
    const std::string logs = GetLogsFolder();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(opener.TakeArguments(), std::vector<std::string>{logs});
}

class ChipTexts : public test::TempHomeTest {
protected:
    void SetUp() override {
        // The language is loaded from the source tree, so the program folder has to be set before
        // LoadLanguage looks for its texts.
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
    }
};

TEST_F(ChipTexts, DeviceChipNamesTheRoleAndTheSilentOutput) {
    EXPECT_STREQ(OutputRoleName(0), "ALSA");
    EXPECT_STREQ(OutputRoleName(1), "JACK");
    EXPECT_STREQ(OutputRoleName(2), "ALSA 16-bit");
    EXPECT_STREQ(OutputRoleName(7), "?");
    EXPECT_STREQ(OutputRoleName(-1), "?");

    // A new engine starts with role 0, which is why the first chip reads ALSA although nothing was
    // opened.
    AudioEngine engine;
    EXPECT_EQ(DeviceChipText(engine), "[ALSA] no output device") << "nothing open yet";
    engine.SetAudioApi(kAudioApiJack);
    EXPECT_EQ(DeviceChipText(engine), "[JACK] no output device");
    ASSERT_TRUE(engine.InitializeSilent(44100, 512));
    EXPECT_TRUE(engine.nullOutputOpen());
    EXPECT_EQ(DeviceChipText(engine), "[Null] no output device")
        << "the Null output leaves the last role tried in place; the chip must not name it";
    engine.Shutdown();
    EXPECT_FALSE(engine.nullOutputOpen());
    EXPECT_EQ(DeviceChipText(engine), "[JACK] no output device") << "a closed output is no device";
}

TEST_F(ChipTexts, GenreChipNamesTheProfileOfTheMasterTempo) {
    MixModel model;
    // The new model has no master tempo, so 174 is used, which falls in the 165-185 range.
    EXPECT_EQ(GenreChipText(model), "Drum & Bass (165-185)") << "no tempo counts as 174";
    model.doc.masterBPM = 124.0f;
    const GenreProfile house = GenreProfileForBpm(124.0f);
    // The expected text is built from the profile itself, so changing that genre's name or range
    // does not break the test; the limits are shown without decimals.
    char expected[96];
    std::snprintf(expected, sizeof expected, "%s (%.0f-%.0f)", house.name.c_str(), house.bpmMin, house.bpmMax);
    EXPECT_EQ(GenreChipText(model), expected);
}

// The frame hands the menu the recent list only after the settings changed: settings.ini is read
// at every call, so an edit that bypasses the settings layer is not seen frame by frame.
TEST_F(ChipTexts, TopBarFeedReadsTheRecentListOnlyWhenTheSettingsChanged) {
    const std::string a = home.Root() + "/a.qrtx";
    const std::string b = home.Root() + "/b.qrtx";
    test::WriteFileBytes(a, "{}");
    test::WriteFileBytes(b, "{}");
    Settings::AddRecentProject(a);
    MixModel model;
    AudioEngine engine;
    MainMenuBar menu(&model, &engine);
    TopBarFeed feed;
    feed.Feed(menu, model, engine);
    EXPECT_EQ(menu.recentProjects(), std::vector<std::string>{a});
    // Writes the file directly and leaves the change counter alone: the settings now name b while
    // the menu must go on showing a.
    Settings::SetString("RecentProjects", "Project0", b);  // no change counted
    feed.Feed(menu, model, engine);
    EXPECT_EQ(menu.recentProjects(), std::vector<std::string>{a});
    // This counts as a change and puts a in front of the b already in the file. The menu showing
    // both proves that the list was read again.
    Settings::AddRecentProject(a);
    feed.Feed(menu, model, engine);
    EXPECT_EQ(menu.recentProjects(), (std::vector<std::string>{a, b}));
    Settings::ClearRecentProjects();
    feed.Feed(menu, model, engine);
    EXPECT_TRUE(menu.recentProjects().empty());
}

// Only what exists is wired: the recent list's Clear, the logs folder and the two shop pages,
// which open nothing while the project has no shop addresses.
TEST_F(DesktopOpener, WiredMenuEntriesActAndTheOthersAreEmpty) {
    const auto core = std::make_unique<AppCore>();
    const MainMenuBar::Callbacks c = BuildMenuCallbacks(*core);
    // A callback converts to true when it holds a function, so this checks the wiring without
    // running anything.
    for (const auto* wired : {&c.onClearRecent, &c.onOpenLogsFolder, &c.onShopHeadphones, &c.onShopMerch})
        EXPECT_TRUE(*wired);
    for (const auto* empty : {&c.onNew, &c.onOpen, &c.onSave, &c.onExit, &c.onUndo, &c.onOpenSettings,
                              &c.onReportBug, &c.onGoToMix, &c.onToggleLibrary, &c.onAbout})
        EXPECT_FALSE(*empty);
    EXPECT_FALSE(c.onOpenRecent);
    EXPECT_FALSE(c.hasAutomationSelection);

    // The next two calls are expected to open nothing, which holds just as long as both addresses
    // are empty.
    EXPECT_TRUE(kShopHeadphonesUrl.empty() && kShopMerchUrl.empty()) << "an address was set: test the pages it opens";
    c.onShopHeadphones();
    c.onShopMerch();
    // The wait has to come before the logs folder is opened, or a late shop call could be mistaken
    // for that one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opener.Called());
    c.onOpenLogsFolder();
    EXPECT_EQ(opener.TakeArguments(), std::vector<std::string>{GetLogsFolder()});

    test::WriteFileBytes(home.Root() + "/p.qrtx", "{}");
    Settings::AddRecentProject(home.Root() + "/p.qrtx");
    // Read after the project was added, since adding counts as a change too; the difference below
    // is then the clearing's own.
    const int counter = Settings::GetChangeCounter();
    c.onClearRecent();
    EXPECT_TRUE(Settings::GetRecentProjects().empty());
    EXPECT_NE(Settings::GetChangeCounter(), counter) << "the frame must see the list changed";
}

}  // namespace
}  // namespace qrtn
