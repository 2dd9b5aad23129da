/*
 * Pins what the typed Settings accessors return and store: defaults, repairs of bad values, number
 * formats, lists, setting groups and recent projects. Most tests are tables run against one file
 * in a temporary home. To test reading, SetString plants raw text and a typed getter is asked; to
 * test writing, a typed setter runs and GetString shows the stored text. The Str overloads and
 * Shown turn results of different types into text, so that one table can hold them all. Some tests
 * also watch the change counter, which only part of the setters raise.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "core/Text.h"
#include "support/GermanLocale.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

std::string Str(float v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
std::string Str(int v) { return std::to_string(v); }
// A bare string literal would land in this overload, since a pointer converts to bool before it
// converts to std::string. Pass a std::string to get the quoted form.
std::string Str(bool v) { return v ? "true" : "false"; }
// The quotes keep an empty string apart from an empty list: one shows as a pair of quotes, the
// other as [].
std::string Str(const std::string& v) { return "\"" + v + "\""; }
std::string Str(const std::vector<std::string>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + Str(v[i]);
    return s + "]";
}

// The getter's return type picks the Str overload at compile time, while the getter itself runs
// only when the returned function is called. A table can therefore be built first and read the
// file's state later, as often as needed.
template <typename F>
std::function<std::string()> Shown(F getter) {
    return [getter] { return Str(getter()); };
}

using SettingsKeysTest = test::TempHomeTest;

TEST_F(SettingsKeysTest, DefaultsWithoutFileAndWithEmptyFile) {
    const struct {
        const char* name;
        std::function<std::string()> get;
        std::string expected;
    } cases[] = {
        {"DefaultMasterBPM", Shown(Settings::GetDefaultMasterBPM), "174"},
        {"DisplayKeysAsCamelot", Shown(Settings::GetDisplayKeysAsCamelot), "false"},
        {"ExportTargets", Shown(Settings::GetExportTargets), "7"},
        {"LastNormalizeTargetLufs", Shown(Settings::GetLastNormalizeTargetLufs), "-8"},
        {"LastSessionBPM", Shown(Settings::GetLastSessionBPM), "0"},
        {"RememberMasterBPM", Shown(Settings::GetRememberMasterBPM), "false"},
        {"ShowStartScreen", Shown(Settings::GetShowStartScreen), "true"},
        {"StreamingEnabled", Shown(Settings::GetStreamingEnabled), "false"},
        {"UsageTelemetryEnabled", Shown(Settings::GetUsageTelemetryEnabled), "false"},
        {"WorkspaceNavStepBars", Shown(Settings::GetWorkspaceNavStepBars), "8"},
        {"MasterVolumeDB", Shown(Settings::GetMasterVolumeDB), "-6"},
        {"HasMasterVolumeDB", Shown(Settings::HasMasterVolumeDB), "false"},
        {"DefaultMasterVolumeDB", Shown(Settings::GetDefaultMasterVolumeDB), "-6"},
        {"RememberMasterVolume", Shown(Settings::GetRememberMasterVolume), "true"},
        {"GenreProfile", Shown(Settings::GetGenreProfile), "\"dnb\""},
        {"UseClassicLogic", Shown(Settings::GetUseClassicLogic), "false"},
        {"LastRunVersion", Shown(Settings::GetLastRunVersion), "\"\""},
        {"IsWizardCompleted", Shown(Settings::IsWizardCompleted), "false"},
        {"BrowserFolder", Shown(Settings::GetBrowserFolder), "\"\""},
        {"BrowserExpanded", Shown(Settings::GetBrowserExpandedFolders), "[]"},
        {"BrowserFavourites", Shown(Settings::GetBrowserFavourites), "[]"},
        {"LibraryLastTab", Shown(Settings::GetLibraryLastTab), "0"},
        {"LibraryLastTabName", Shown(Settings::GetLibraryLastTabName), "\"\""},
        {"AuditionBrowserFolder", Shown(Settings::GetAuditionBrowserFolder), "\"\""},
        {"AuditionExpanded", Shown(Settings::GetAuditionExpandedFolders), "[]"},
        {"AuditionLastTab", Shown(Settings::GetAuditionLastTab), "0"},
        {"RecentProjects", Shown(Settings::GetRecentProjects), "[]"},
        {"PeakFileLocation", Shown(Settings::GetPeakFileLocation), "0"},
    };
    // This pass has to come before the file is written below: it covers the state without a file,
    // and the assertion after it shows that reading alone creates none.
    for (const auto& c : cases) EXPECT_EQ(c.get(), c.expected) << c.name << " without file";
    const std::string path = Settings::GetSettingsPath();
    ASSERT_FALSE(std::filesystem::exists(path)) << "a getter wrote the file";
    test::WriteFileBytes(path, "");
    // The same getters run again, now against a file that exists but holds no keys. Both states
    // must give the same defaults.
    for (const auto& c : cases) EXPECT_EQ(c.get(), c.expected) << c.name << " with empty file";
}

TEST_F(SettingsKeysTest, StoredValuesAreRepairedOnReading) {
    // Decimals are read leniently: a comma counts as the decimal point, a leading space or plus is
    // accepted and text after the number is ignored, so "12.5 BPM" gives 12.5. What yields no
    // finite float falls back to the default; 1e39 does so because a float ends near 3.4e38.
    // Volume and loudness are clamped, -80 to -60 and 3.5 to 0, but a session BPM outside 30 to
    // 300 becomes 0 instead of the nearest limit.
    const struct {
        const char* section;
        const char* key;
        std::string stored;
        std::function<std::string()> get;
        std::string expected;
    } cases[] = {
        {"General", "DefaultMasterBPM", "172,5", Shown(Settings::GetDefaultMasterBPM), "172.5"},
        {"General", "DefaultMasterBPM", " +150", Shown(Settings::GetDefaultMasterBPM), "150"},
        {"General", "DefaultMasterBPM", "12.5 BPM", Shown(Settings::GetDefaultMasterBPM), "12.5"},
        {"General", "DefaultMasterBPM", "nan", Shown(Settings::GetDefaultMasterBPM), "174"},
        {"General", "DefaultMasterBPM", "inf", Shown(Settings::GetDefaultMasterBPM), "174"},
        {"General", "DefaultMasterBPM", "1e39", Shown(Settings::GetDefaultMasterBPM), "174"},
        {"General", "DefaultMasterBPM", "fast", Shown(Settings::GetDefaultMasterBPM), "174"},
        {"General", "DefaultMasterBPM", "", Shown(Settings::GetDefaultMasterBPM), "174"},
        {"Audio", "MasterVolumeDB", "12.0", Shown(Settings::GetMasterVolumeDB), "6"},
        {"Audio", "MasterVolumeDB", "-6,5", Shown(Settings::GetMasterVolumeDB), "-6.5"},
        {"Audio", "MasterVolumeDB", "-80", Shown(Settings::GetMasterVolumeDB), "-60"},
        {"Audio", "MasterVolumeDB", "loud", Shown(Settings::GetMasterVolumeDB), "-6"},
        {"Audio", "MasterVolumeDB", "", Shown(Settings::HasMasterVolumeDB), "true"},
        {"Audio", "DefaultMasterVolumeDB", "7", Shown(Settings::GetDefaultMasterVolumeDB), "6"},
        {"General", "LastNormalizeTargetLufs", "3.5", Shown(Settings::GetLastNormalizeTargetLufs), "0"},
        {"General", "LastNormalizeTargetLufs", "-55", Shown(Settings::GetLastNormalizeTargetLufs), "-40"},
        {"General", "LastNormalizeTargetLufs", "abc", Shown(Settings::GetLastNormalizeTargetLufs), "-8"},
        {"General", "LastSessionBPM", "0", Shown(Settings::GetLastSessionBPM), "0"},
        {"General", "LastSessionBPM", "15", Shown(Settings::GetLastSessionBPM), "0"},
        {"General", "LastSessionBPM", "30", Shown(Settings::GetLastSessionBPM), "30"},
        {"General", "LastSessionBPM", "300", Shown(Settings::GetLastSessionBPM), "300"},
        {"General", "LastSessionBPM", "301", Shown(Settings::GetLastSessionBPM), "0"},
        {"General", "ShowStartScreen", "2", Shown(Settings::GetShowStartScreen), "true"},
        {"General", "ShowStartScreen", "no", Shown(Settings::GetShowStartScreen), "false"},
        {"General", "ShowStartScreen", "", Shown(Settings::GetShowStartScreen), "true"},
        {"General", "ExportTargets", "-3", Shown(Settings::GetExportTargets), "-3"},
        {"General", "WorkspaceNavStepBars", "16", Shown(Settings::GetWorkspaceNavStepBars), "16"},
        {"Library", "LastTab", "3", Shown(Settings::GetLibraryLastTab), "3"},
        {"Library", "LastTab", "4", Shown(Settings::GetLibraryLastTab), "0"},
        {"Audition", "LastTab", "-1", Shown(Settings::GetAuditionLastTab), "0"},
        {"Library", "LastTabName", "Whatever", Shown(Settings::GetLibraryLastTabName), "\"Whatever\""},
        {"Analysis", "GenreProfile", "house", Shown(Settings::GetGenreProfile), "\"house\""},
        {"Analysis", "GenreProfile", "", Shown(Settings::GetGenreProfile), "\"\""},
        {"Analysis", "GenreProfile", std::string(70, 'g'), Shown(Settings::GetGenreProfile),
         Str(std::string(63, 'g'))},
        {"App", "LastRunVersion", std::string(40, '6'), Shown(Settings::GetLastRunVersion),
         Str(std::string(31, '6'))},
        {"PeakFiles", "Location", "2", Shown(Settings::GetPeakFileLocation), "2"},
        {"PeakFiles", "Location", "7", Shown(Settings::GetPeakFileLocation), "0"},
        {"PeakFiles", "Location", "-1", Shown(Settings::GetPeakFileLocation), "0"},
    };
    for (const auto& c : cases) {
        // The generic setter stores the text without the checks of the typed setters, which is how
        // a bad value gets into the file. Rows for one key overwrite each other, so each getter
        // sees only its own row.
        Settings::SetString(c.section, c.key, c.stored);
        // An empty value is not the same as a missing key everywhere: ShowStartScreen falls back
        // to true and the BPM to 174, but GenreProfile returns the empty text rather than "dnb",
        // and HasMasterVolumeDB reports true because the key is there.
        EXPECT_EQ(c.get(), c.expected) << "[" << c.section << "] " << c.key << "=" << c.stored;
    }
}

TEST_F(SettingsKeysTest, KeysThatDependOnOtherKeys) {
    // The navigation step also repairs the file, without raising the counter.
    Settings::SetString("General", "WorkspaceNavStepBars", "3");
    // Taken after SetString, so that the comparison below covers nothing but the repair done by
    // the getter.
    const int counter = Settings::GetChangeCounter();
    EXPECT_EQ(Settings::GetWorkspaceNavStepBars(), 8);
    EXPECT_EQ(Settings::GetString("General", "WorkspaceNavStepBars"), "8");
    EXPECT_EQ(Settings::GetChangeCounter(), counter);

    // With no WizardCompleted key the older answer in InitialSetupDone decides. Once
    // WizardCompleted is stored it wins, even as "0" against a "1" in the other key.
    Settings::SetString("App", "InitialSetupDone", "1");
    EXPECT_TRUE(Settings::IsWizardCompleted());
    Settings::SetString("App", "WizardCompleted", "0");
    EXPECT_FALSE(Settings::IsWizardCompleted());
    Settings::SetWizardCompleted(true);
    EXPECT_EQ(Settings::GetString("App", "WizardCompleted"), "1");
    EXPECT_EQ(Settings::GetString("App", "InitialSetupDone"), "1");

    const struct {
        const char* stored;
        const char* expected;
    } tabs[] = {{"0", "Browser"}, {"1", "Playlists"}, {"2", "Chains"}, {"3", "AllTracks"},
                {"4", ""},        {"-1", ""},         {"", ""}};
    // LastTabName is not stored yet, so the name is derived from the number in LastTab, and
    // numbers outside 0 to 3 give an empty name. This loop must stay ahead of the
    // SetLibraryLastTabName calls, since a stored name would be returned instead.
    for (const auto& t : tabs) {
        Settings::SetString("Library", "LastTab", t.stored);
        EXPECT_EQ(Settings::GetLibraryLastTabName(), t.expected) << "LastTab=" << t.stored;
    }
    // Tab names are matched with their case: "chains" is refused and leaves the key unset, while
    // "Playlists" is one of the known names and is stored.
    Settings::SetLibraryLastTabName("chains");
    EXPECT_EQ(Settings::GetString("Library", "LastTabName"), "");
    Settings::SetLibraryLastTabName("Playlists");
    EXPECT_EQ(Settings::GetLibraryLastTabName(), "Playlists");

    // Nothing above may store a master volume, as this expects the key to be missing until the
    // typed setter writes it.
    EXPECT_FALSE(Settings::HasMasterVolumeDB());
    Settings::SetMasterVolumeDB(-3.0f);
    EXPECT_TRUE(Settings::HasMasterVolumeDB());
}

TEST_F(SettingsKeysTest, DecimalsAreWrittenInTheirForms) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Two forms are in use. The BPM is rounded to one decimal and drops a zero decimal, so 174.96
    // becomes 175.0 and is written "175", and -0.04 becomes "0" without a minus sign. The volume
    // and loudness keys are clamped first and keep one decimal, so 12 is written "6.0". Halves
    // differ too: 174.25 goes to "174.3" but -8.25 to "-8.2". For a value that is not finite,
    // DefaultMasterBPM and MasterVolumeDB write nothing, while DefaultMasterVolumeDB and
    // LastNormalizeTargetLufs write their defaults.
    const struct {
        const char* key;
        std::function<void(float)> set;
        float value;
        const char* text;  // nullptr: nothing written
    } cases[] = {
        {"DefaultMasterBPM", Settings::SetDefaultMasterBPM, 172.0f, "172"},
        {"DefaultMasterBPM", Settings::SetDefaultMasterBPM, 174.0f, "174"},
        {"DefaultMasterBPM", Settings::SetDefaultMasterBPM, 174.5f, "174.5"},
        {"DefaultMasterBPM", Settings::SetDefaultMasterBPM, 174.25f, "174.3"},
        {"DefaultMasterBPM", Settings::SetDefaultMasterBPM, 174.96f, "175"},
        {"DefaultMasterBPM", Settings::SetDefaultMasterBPM, 0.96f, "1"},
        {"DefaultMasterBPM", Settings::SetDefaultMasterBPM, -0.5f, "-0.5"},
        {"DefaultMasterBPM", Settings::SetDefaultMasterBPM, -0.04f, "0"},
        {"DefaultMasterBPM", Settings::SetDefaultMasterBPM, -172.96f, "-173"},
        {"DefaultMasterBPM", Settings::SetDefaultMasterBPM, 3e9f, "3000000000"},
        {"DefaultMasterBPM", Settings::SetDefaultMasterBPM, nan, nullptr},
        {"DefaultMasterBPM", Settings::SetDefaultMasterBPM, -inf, nullptr},
        {"MasterVolumeDB", Settings::SetMasterVolumeDB, -3.04f, "-3.0"},
        {"MasterVolumeDB", Settings::SetMasterVolumeDB, 12.0f, "6.0"},
        {"MasterVolumeDB", Settings::SetMasterVolumeDB, -99.94f, "-60.0"},
        {"MasterVolumeDB", Settings::SetMasterVolumeDB, nan, nullptr},
        {"MasterVolumeDB", Settings::SetMasterVolumeDB, inf, nullptr},
        {"DefaultMasterVolumeDB", Settings::SetDefaultMasterVolumeDB, 9.0f, "6.0"},
        {"DefaultMasterVolumeDB", Settings::SetDefaultMasterVolumeDB, nan, "-6.0"},
        {"DefaultMasterVolumeDB", Settings::SetDefaultMasterVolumeDB, -61.0f, "-60.0"},
        {"LastNormalizeTargetLufs", Settings::SetLastNormalizeTargetLufs, -50.0f, "-40.0"},
        {"LastNormalizeTargetLufs", Settings::SetLastNormalizeTargetLufs, inf, "-8.0"},
        {"LastNormalizeTargetLufs", Settings::SetLastNormalizeTargetLufs, -8.25f, "-8.2"},
        {"LastNormalizeTargetLufs", Settings::SetLastNormalizeTargetLufs, 1.0f, "0.0"},
    };
    for (const auto& c : cases) {
        // Chooses the section from the key name: "MasterVolumeDB" contains "Volume" and belongs to
        // Audio, the other keys here to General. A row for a key in a third section would need
        // more than this test.
        const std::string section = std::string(c.key).find("Volume") != std::string::npos ? "Audio" : "General";
        // A marker that no setter writes. If it is still there after the call, the setter wrote
        // nothing, which a leftover number from the row before could not show.
        Settings::SetString(section, c.key, "untouched");
        c.set(c.value);
        EXPECT_EQ(Settings::GetString(section, c.key), c.text ? c.text : "untouched")
            << c.key << " set to " << c.value;
    }
}

// Makes a German locale (decimal comma) in a private folder and switches the process to it.
TEST_F(SettingsKeysTest, DecimalsIgnoreTheUserLocale) {
    // A named object, so that it lives to the end of the test and covers all the calls below.
    test::GermanLocale german(home.Root());
    // Without an active decimal comma the checks below would pass without proving anything, so the
    // test is skipped rather than counted as passed.
    if (!german.CLibraryActive()) GTEST_SKIP() << "no German locale could be made";
    Settings::SetMasterVolumeDB(-6.5f);
    // Formatting that follows the locale would give "-6,5" here.
    EXPECT_EQ(Settings::GetString("Audio", "MasterVolumeDB"), "-6.5");
    Settings::SetDefaultMasterBPM(174.25f);
    EXPECT_EQ(Settings::GetString("General", "DefaultMasterBPM"), "174.3");
    Settings::SetString("Audio", "DefaultMasterVolumeDB", "-3.5");
    // Both -3.5 and -2.5 are exact in binary, so comparing floats for equality holds.
    EXPECT_EQ(Settings::GetDefaultMasterVolumeDB(), -3.5f);
    // The comma is accepted on reading whatever the locale, while writing uses the point.
    Settings::SetString("Audio", "DefaultMasterVolumeDB", "-2,5");
    EXPECT_EQ(Settings::GetDefaultMasterVolumeDB(), -2.5f);
}

TEST_F(SettingsKeysTest, SettersThatRaiseTheChangeCounter) {
    // A real file, because the recent list leaves out paths that do not exist.
    const std::string project = home.Root() + "/p.qrtn";
    test::WriteFileBytes(project, "{}");
    const struct {
        const char* name;
        std::function<void()> call;
        int raise;
    } cases[] = {
        {"AddRecentProject", [&] { Settings::AddRecentProject(project); }, 1},
        {"AddRecentProject empty", [] { Settings::AddRecentProject(""); }, 0},
        {"ClearRecentProjects", [] { Settings::ClearRecentProjects(); }, 1},
        {"SaveAudioSettings", [] { Settings::SaveAudioSettings(AudioSettings{}); }, 1},
        {"SetWizardCompleted", [] { Settings::SetWizardCompleted(false); }, 1},
        {"SetLibraryLastTabName", [] { Settings::SetLibraryLastTabName("Chains"); }, 1},
        {"SetLibraryLastTabName refused", [] { Settings::SetLibraryLastTabName("Tracks"); }, 0},
        {"SetWorkspaceNavStepBars", [] { Settings::SetWorkspaceNavStepBars(16); }, 1},
        {"SetWorkspaceNavStepBars refused", [] { Settings::SetWorkspaceNavStepBars(3); }, 0},
        {"SaveExportSettings", [] { Settings::SaveExportSettings(ExportSettings{}); }, 0},
        {"SaveUpdateSettings", [] { Settings::SaveUpdateSettings(UpdateSettings{}); }, 0},
        {"SetShowStartScreen", [] { Settings::SetShowStartScreen(false); }, 0},
        {"SetBrowserFavourites", [] { Settings::SetBrowserFavourites({"/a"}); }, 0},
        {"SetPeakFileLocation", [] { Settings::SetPeakFileLocation(1); }, 0},
    };
    for (const auto& c : cases) {
        const int before = Settings::GetChangeCounter();
        c.call();
        // The counter is compared with its value just before the call, so rows do not affect each
        // other's counts. One call raises it by one at most, even SaveAudioSettings, which stores
        // a whole group.
        EXPECT_EQ(Settings::GetChangeCounter() - before, c.raise) << c.name;
    }
    // The refused 3 came after the accepted 16 in the table, so reading 16 shows that a refused
    // step is not stored. Swapping those two rows would weaken this check.
    EXPECT_EQ(Settings::GetWorkspaceNavStepBars(), 16);
}

TEST_F(SettingsKeysTest, ListsSplitAndJoinAtBars) {
    // Each bar ends an item, and text after the last bar is an item only if it is not empty. So
    // "a|" gives one item, "||" gives two empty ones and an empty value gives none.
    const struct {
        const char* stored;
        std::vector<std::string> items;
    } cases[] = {
        {"a||b", {"a", "", "b"}}, {"a|", {"a"}},        {"", {}},
        {"|a", {"", "a"}},        {"/m/x|/m/y", {"/m/x", "/m/y"}}, {"||", {"", ""}},
    };
    for (const auto& c : cases) {
        Settings::SetString("Library", "BrowserExpanded", c.stored);
        EXPECT_EQ(Settings::GetBrowserExpandedFolders(), c.items) << c.stored;
    }
    Settings::SetBrowserFavourites({"/music/one", "", "/music/two"});
    // The empty item in the middle is kept as two bars in a row, which splits back into the same
    // three items.
    EXPECT_EQ(Settings::GetString("Library", "BrowserFavourites"), "/music/one||/music/two");
    Settings::SetAuditionExpandedFolders({});
    EXPECT_EQ(Settings::GetString("Audition", "BrowserExpanded"), "");
    // Long lists and folders are kept whole.
    std::vector<std::string> many;
    // Joined, these paths come to almost 18000 bytes, far beyond the 4095 at which GetString cuts,
    // so the list getter must not share that limit.
    for (int i = 0; i < 400; ++i) many.push_back("/home/dj/Music/a rather long folder name/" + std::to_string(i));
    Settings::SetBrowserFavourites(many);
    EXPECT_EQ(Settings::GetBrowserFavourites(), many);
    // The space at the end is part of the folder name and must not be trimmed. The quotes in the
    // next folder are likewise part of the name and must come back.
    const std::string deep = "/music/" + std::string(3000, 'd') + " ";
    Settings::SetBrowserFolder(deep);
    EXPECT_EQ(Settings::GetBrowserFolder(), deep);
    Settings::SetAuditionBrowserFolder("\"/quoted\"");
    EXPECT_EQ(Settings::GetAuditionBrowserFolder(), "\"/quoted\"");
    // Linux names are bytes: a folder named in Latin-1 survives the UTF-16 file byte for byte.
    const std::string latin1 = "/home/dj/Caf\xe9/\xc3\xa9\xff\xed\xa0\xbd";
    Settings::SetBrowserFolder(latin1);
    EXPECT_EQ(Settings::GetBrowserFolder(), latin1);
    Settings::SetBrowserFavourites({latin1, "/m/\xe9"});
    EXPECT_EQ(Settings::GetBrowserFavourites(), (std::vector<std::string>{latin1, "/m/\xe9"}));
    Settings::SetString("Export", "LastOutputFolder", latin1);
    ExportSettings exportSettings;
    ASSERT_TRUE(Settings::LoadExportSettings(exportSettings));
    EXPECT_EQ(exportSettings.lastOutputFolder, latin1);
    // Saving what was just loaded must give the same bytes again, so a load and save cycle does
    // not change the folder.
    EXPECT_TRUE(Settings::SaveExportSettings(exportSettings));
    EXPECT_EQ(Settings::GetString("Export", "LastOutputFolder"), latin1);
}

TEST_F(SettingsKeysTest, GroupLoadersNeedTheFileAndRepairValues) {
    AudioSettings audio;
    // Values are set before loading so that the checks can tell a loader that leaves its argument
    // alone from one that resets it. With no file each loader returns false and touches nothing.
    audio.apiType = 2;
    ExportSettings exported;
    exported.format = 1;
    UpdateSettings updates;
    updates.skippedVersion = "1.0";
    EXPECT_FALSE(Settings::LoadAudioSettings(audio));
    EXPECT_FALSE(Settings::LoadExportSettings(exported));
    EXPECT_FALSE(Settings::LoadUpdateSettings(updates));
    EXPECT_EQ(audio.apiType, 2);
    EXPECT_EQ(exported.format, 1);
    EXPECT_EQ(updates.skippedVersion, "1.0");

    // This first write creates the file, and from here on the loaders succeed. The API type -1
    // becomes 0 and the buffer size 300 becomes 1024, while 88200 is accepted as a sample rate.
    Settings::SetString("Audio", "ApiType", "-1");
    Settings::SetString("Audio", "BufferSize", "300");
    Settings::SetString("Audio", "SampleRate", "88200");
    // The value contains equals signs itself; only the first one on the line separates key and
    // value.
    Settings::SetString("Audio", "DeviceId", "hw:CARD=PCH,DEV=0");
    ASSERT_TRUE(Settings::LoadAudioSettings(audio));
    EXPECT_EQ(audio.apiType, 0);
    EXPECT_EQ(audio.bufferSize, 1024);
    EXPECT_EQ(audio.sampleRate, 88200);
    EXPECT_EQ(audio.deviceId, u"hw:CARD=PCH,DEV=0");

    // The format is settled first, and the other limits depend on it. With format 1 the rate 96000
    // falls back to 44100 and the bitrate 384 to 320, but a bit depth of 7 is left alone. With
    // format 0 it is the other way round: 96000 is kept, the depth 32 becomes 16 and the bitrate
    // 999 stays. An unknown format 7 turns into 0, and its rate 32000 is then judged by the rules
    // for 0. Trim modes outside 0 to 2 become 0.
    const struct {
        const char *format, *rate, *depth, *bitrate, *trim;
        int wantFormat, wantRate, wantDepth, wantBitrate, wantTrim;
    } exports[] = {
        {"1", "96000", "16", "384", "0", 1, 44100, 16, 320, 0},
        {"1", "32000", "7", "128", "2", 1, 32000, 7, 128, 2},
        {"0", "48000", "32", "999", "3", 0, 48000, 16, 999, 0},
        {"7", "32000", "24", "192", "-1", 0, 44100, 24, 192, 0},
        {"0", "96000", "24", "320", "1", 0, 96000, 24, 320, 1},
    };
    for (const auto& e : exports) {
        Settings::SetString("Export", "Format", e.format);
        Settings::SetString("Export", "SampleRate", e.rate);
        Settings::SetString("Export", "BitDepth", e.depth);
        Settings::SetString("Export", "Mp3Bitrate", e.bitrate);
        Settings::SetString("Export", "TrimMode", e.trim);
        // A fresh object for each row, so that no value loaded for the row before can hide a field
        // that was not set.
        ExportSettings s;
        ASSERT_TRUE(Settings::LoadExportSettings(s));
        // Comparing the five fields as one vector prints them together on failure. The extra
        // parentheses keep the macro from splitting its arguments at the commas inside the braces.
        EXPECT_EQ((std::vector<int>{s.format, s.sampleRate, s.bitDepth, s.mp3Bitrate, s.trimMode}),
                  (std::vector<int>{e.wantFormat, e.wantRate, e.wantDepth, e.wantBitrate, e.wantTrim}))
            << "Format=" << e.format << " SampleRate=" << e.rate << " BitDepth=" << e.depth
            << " Mp3Bitrate=" << e.bitrate << " TrimMode=" << e.trim;
    }
}

TEST_F(SettingsKeysTest, GroupsRoundTrip) {
    AudioSettings audio;
    audio.apiType = 1;
    audio.deviceId = u"system:playback_1";
    audio.sampleRate = 48000;
    // Has to be a size the loader accepts; 300, for one, would come back as 1024 and break the
    // round trip.
    audio.bufferSize = 256;
    audio.wasapiDevice = u"default";
    // The text outside ASCII shows that device names survive the way from UTF-16 to the file and
    // back.
    audio.asioDevice = u"jack \u00e9";
    audio.dsDevice = u"";
    ASSERT_TRUE(Settings::SaveAudioSettings(audio));
    AudioSettings audioBack;
    ASSERT_TRUE(Settings::LoadAudioSettings(audioBack));
    EXPECT_EQ(audioBack.apiType, 1);
    EXPECT_EQ(audioBack.deviceId, audio.deviceId);
    EXPECT_EQ(audioBack.sampleRate, 48000);
    EXPECT_EQ(audioBack.bufferSize, 256);
    EXPECT_EQ(audioBack.wasapiDevice, audio.wasapiDevice);
    EXPECT_EQ(audioBack.asioDevice, audio.asioDevice);

    ExportSettings exported;
    exported.format = 1;
    exported.sampleRate = 48000;
    exported.mp3Bitrate = 192;
    exported.embedCues = false;
    exported.stretchToMaster = false;
    exported.djFormatsMask = 15;
    exported.trimMode = 2;
    // Longer than 2100 bytes, to show that the folder is not cut on saving or loading.
    exported.lastOutputFolder = "/home/dj/Mixes/" + std::string(2100, 'm');
    ASSERT_TRUE(Settings::SaveExportSettings(exported));
    ExportSettings exportedBack;
    ASSERT_TRUE(Settings::LoadExportSettings(exportedBack));
    EXPECT_EQ(exportedBack.format, 1);
    EXPECT_EQ(exportedBack.sampleRate, 48000);
    EXPECT_EQ(exportedBack.mp3Bitrate, 192);
    EXPECT_FALSE(exportedBack.embedCues);
    // Left at its default above, so it must come back as true beside the two flags that were
    // switched off. Otherwise a loader that reads all flags alike would pass.
    EXPECT_TRUE(exportedBack.createTracklistTxt);
    EXPECT_FALSE(exportedBack.stretchToMaster);
    EXPECT_EQ(exportedBack.djFormatsMask, 15);
    EXPECT_EQ(exportedBack.trimMode, 2);
    EXPECT_EQ(exportedBack.lastOutputFolder, exported.lastOutputFolder);
    EXPECT_EQ(Settings::GetString("Export", "EmbedCues"), "0");

    UpdateSettings updates;
    updates.autoCheckOnStartup = false;
    updates.skippedVersion = "6.1.0";
    ASSERT_TRUE(Settings::SaveUpdateSettings(updates));
    UpdateSettings updatesBack;
    ASSERT_TRUE(Settings::LoadUpdateSettings(updatesBack));
    EXPECT_FALSE(updatesBack.autoCheckOnStartup);
    EXPECT_EQ(updatesBack.skippedVersion, "6.1.0");
}

// Adds what the recent list needs: Project makes a real file, because GetRecentProjects leaves out
// paths that do not exist, and StoredKeys shows the ten raw keys behind the list, including stale
// or empty ones that the getter hides.
class RecentProjectsTest : public test::TempHomeTest {
protected:
    std::string Project(const std::string& name) {
        // The name may contain slashes and then leads to subfolders.
        const std::string path = home.Root() + "/projects/" + name + ".qrtn";
        test::WriteFileBytes(path, "{}");
        return path;
    }
    std::vector<std::string> StoredKeys() {
        std::vector<std::string> values;
        // A key that is missing reads as an empty string, so the result has ten entries however
        // short the list is.
        for (int i = 0; i < 10; ++i)
            values.push_back(Settings::GetString("RecentProjects", "Project" + std::to_string(i)));
        return values;
    }
};

TEST_F(RecentProjectsTest, AddDropsMissingFilesAndDuplicates) {
    const std::string a = Project("A"), b = Project("B"), c = Project("C");
    // Added from last to first, since each new path goes to the front.
    Settings::AddRecentProject(c);
    Settings::AddRecentProject(b);
    Settings::AddRecentProject(a);
    EXPECT_EQ(Settings::GetRecentProjects(), (std::vector<std::string>{a, b, c}));

    std::filesystem::remove(b);
    // The getter filters out the deleted file by itself, before anything is added.
    EXPECT_EQ(Settings::GetRecentProjects(), (std::vector<std::string>{a, c}));
    // Adding a path already in the list moves it to the front instead of storing it twice. From a,
    // b, c with b deleted this leaves c, a, and the rewrite closes the gap so that the eight keys
    // after them are empty.
    Settings::AddRecentProject(c);
    std::vector<std::string> expected(10);
    expected[0] = c;
    expected[1] = a;
    EXPECT_EQ(StoredKeys(), expected);

    // Case and separators count: these are other paths.
    const std::string upper = Project("c");
    Settings::AddRecentProject(upper);
    EXPECT_EQ(Settings::GetRecentProjects(), (std::vector<std::string>{upper, c, a}));
}

TEST_F(RecentProjectsTest, ElevenPathsKeepTheNewestTen) {
    std::vector<std::string> paths;
    // One more than the list holds. The folder names of 200 and 100 characters make the path long
    // while each stays under the 255 bytes Linux allows for a single name.
    for (int i = 0; i < 11; ++i) {
        // Longer than the 260 units of a Windows path.
        paths.push_back(Project(std::string(200, 'd') + "/" + std::string(100, 'e') + "/P" +
                                std::to_string(i) + " \xC3\xA9"));
        Settings::AddRecentProject(paths.back());
    }
    // Walks back from the newest path: P10 down to P1, with P0 pushed out.
    const std::vector<std::string> expected(paths.rbegin(), paths.rbegin() + 10);
    EXPECT_EQ(Settings::GetRecentProjects(), expected);

    Settings::ClearRecentProjects();
    EXPECT_TRUE(Settings::GetRecentProjects().empty());
    // Clearing must empty the keys themselves, not only make the getter return nothing.
    EXPECT_EQ(StoredKeys(), std::vector<std::string>(10));
    EXPECT_TRUE(Settings::GetString("RecentProjects", "Project9").empty());
}

TEST_F(RecentProjectsTest, GapsInTheKeysAreSkipped) {
    const std::string a = Project("A"), b = Project("B");
    // Written out of order and with gaps at 0, 2 and 4. The list follows the key numbers, so
    // Project1 comes before Project3, and a path stored twice is listed twice: duplicates are
    // dropped when a project is added, not when the list is read.
    Settings::SetString("RecentProjects", "Project3", b);
    Settings::SetString("RecentProjects", "Project1", a);
    Settings::SetString("RecentProjects", "Project5", a);
    EXPECT_EQ(Settings::GetRecentProjects(), (std::vector<std::string>{a, b, a}));
}

}  // namespace
}  // namespace qrtn
