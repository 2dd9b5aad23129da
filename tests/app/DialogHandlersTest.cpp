/*
 * Checks what the program does once a dialog has been answered: the preferences' OK, the start
 * screen's new mix and file import, the What's New window and the first-launch wizard. The tests
 * call the handlers directly, with no dialog drawn, and judge them by the mix, the undo stack, the
 * stored settings, the engine and the log. Handlers reach the program through a
 * DialogHandlerContext of pointers and callbacks, which the fixtures aim at their own members.
 * Most tests are tables whose rows each set up the state they depend on, often a fresh mix put
 * into the context, so that no row leans on the one before.
 */
#include "app/DialogHandlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/AlsaRig.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "core/SystemInfo.h"
#include "core/Text.h"
#include "model/GenreProfiles.h"
#include "model/MixModel.h"
#include "model/UndoManager.h"
#include "project/AnalysisFlowFixture.h"
#include "support/FakeZenity.h"
#include "support/JackServer.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "ui/dialogs/FileDialogs.h"

namespace qrtn {
namespace {

// Counts undo steps, so a test can tell a recorded edit from a change that only sets the mix's
// starting state.
std::size_t DialogUndoDepth(const MixModel& model) { return model.undoManager->UndoStack().size(); }

// The shared ground: a house mix at 140 BPM, an engine with no output opened, and an untitled
// project. The context points at these members, so a test changes what a handler sees by assigning
// projectPath or libraryShown before the call.
class DialogHandlersTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        model.doc.genreProfile = FindGenreProfile("house");
        model.doc.masterBPM = 140.0f;
        context.mix = &model;
        context.engine = engine.get();
        // Passed by address because a handler may write it: an accepted new mix empties the path.
        context.projectPath = &projectPath;
        context.libraryShown = [this] { return libraryShown; };
        context.refreshTitle = [this] { ++titleRefreshes; };
    }

    MixModel model;
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    std::string projectPath;
    bool libraryShown = false;
    int titleRefreshes = 0;
    DialogHandlerContext context;
};

// The profile the preferences hold at OK: the mix's own when it was not touched.
TEST_F(DialogHandlersTest, SettingsOkAppliesTheirGenreProfileToTheMix) {
    // One row: the profile the preferences hold at OK and the state expected of a house mix at 140
    // BPM afterwards.
    struct Case {
        const char* chosen;
        const char* profile;  // the mix's profile afterwards
        float bpm;            // the mix's tempo afterwards
        const char* undoLabel;  // the one undo step recorded, or null for none
    };
    const Case cases[] = {
        {"house", "house", 140.0f, nullptr},                       // the mix's own
        {"dubstep", "dubstep", 140.0f, "Change Analysis Profile"},  // 140 lies in its window
        {"dnb", "dnb", 174.0f, "Change Master BPM"},               // it does not: the default tempo
        {"trance", "house", 140.0f, nullptr},                      // no such profile
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        MixModel fresh;
        fresh.doc.genreProfile = FindGenreProfile("house");
        fresh.doc.masterBPM = 140.0f;
        // The context is moved to this row's own model, so the undo depth below counts only what
        // this one OK recorded.
        context.mix = &fresh;
        OnSettingsAccepted(c.chosen, context);
        EXPECT_EQ(fresh.doc.genreProfile.id, c.profile);
        EXPECT_EQ(fresh.doc.masterBPM, c.bpm);
        // An assert rather than an expectation, because back() below needs a step on the stack. A
        // profile that changes the tempo too must still give one step, not two.
        ASSERT_EQ(DialogUndoDepth(fresh), c.undoLabel != nullptr ? 1u : 0u);
        if (c.undoLabel == nullptr) continue;
        EXPECT_EQ(fresh.undoManager->UndoStack().back().label, c.undoLabel);
        // One undo brings back the profile and the tempo together.
        ASSERT_TRUE(fresh.Undo());
        EXPECT_EQ(fresh.doc.genreProfile.id, "house");
        EXPECT_EQ(fresh.doc.masterBPM, 140.0f);
    }
}

TEST_F(DialogHandlersTest, SettingsOkSetsTheDefaultMasterVolumeOnlyForAnEmptyUntitledMix) {
    // The volume applies only when four things hold together: remembering is off, the mix has no
    // tracks, no project path is set and the library is not shown. The last four rows break one
    // condition each; fields a row leaves out keep the defaults given here.
    struct Case {
        const char* name;
        const char* stored;  // [Audio] DefaultMasterVolumeDB as written
        bool remember = false;
        bool withTrack = false;
        const char* path = "";
        bool library = false;
        float gain = -1.0f;  // the engine's gain afterwards; -1: left alone
        const char* line = nullptr;
    };
    // Gain is 10^(dB/20): -6 gives about 0.501 and +6 about 1.995. From -60 down the gain is
    // exactly 0 instead of the formula's 0.001, and -80 is logged as -60 because the value has
    // been limited by then.
    const Case cases[] = {
        {"-6 dB", "-6", false, false, "", false, std::pow(10.0f, -6.0f / 20.0f), "-6.000000 dB"},
        {"+6 dB", "6", false, false, "", false, std::pow(10.0f, 6.0f / 20.0f), "6.000000 dB"},
        {"-80 dB is silence", "-80", false, false, "", false, 0.0f, "-60.000000 dB"},
        {"exactly -60 dB is silence", "-60", false, false, "", false, 0.0f, "-60.000000 dB"},
        {"remembered volume", "-6", true},
        {"tracks in the mix", "-6", false, true},
        {"a project file open", "-6", false, false, "/music/set.qrtx"},
        {"the library shown", "-6", false, false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for each row, so a line logged by an earlier row cannot satisfy this row's
        // check.
        test::LogCapture log;
        MixModel fresh;
        fresh.doc.genreProfile = FindGenreProfile("house");
        fresh.doc.masterBPM = 140.0f;
        if (c.withTrack) test::MixBuilder(fresh).Track({.bpm = 140.0f, .duration = 200.0f});
        context.mix = &fresh;
        projectPath = c.path;
        libraryShown = c.library;
        Settings::SetRememberMasterVolume(c.remember);
        // Written as raw text, so that the value passes through the settings reader as a
        // hand-edited file would.
        const std::vector<Settings::SettingsWrite> writes{{"Audio", "DefaultMasterVolumeDB", c.stored}};
        ASSERT_TRUE(Settings::SetStrings(writes));
        // A known gain to start from. It lies near the 0.501 of -6 dB, yet well outside the four
        // units in the last place that EXPECT_FLOAT_EQ allows, so a volume that was never applied
        // still fails.
        engine->SetMasterVolume(0.5f);
        OnSettingsAccepted("house", context);
        if (c.gain < 0.0f) {
            EXPECT_EQ(engine->masterVolume(), 0.5f);
            EXPECT_FALSE(log.Contains("live-applied default master volume"));
            continue;
        }
        EXPECT_FLOAT_EQ(engine->masterVolume(), c.gain);
        EXPECT_TRUE(log.Contains(std::string("Settings OK: live-applied default master volume ") + c.line +
                                 " (empty project, Remember OFF)."))
            << log.Text();
    }
}

// A default master volume that is not a number counts as 0 dB, whatever the settings reader
// makes of it.
TEST_F(DialogHandlersTest, SettingsOkTakesAVolumeThatIsNotANumberAsZeroDecibels) {
    // The fixture's own mix is empty, untitled and without the library shown, so remembering has
    // to be off for the stored volume to be applied at all.
    Settings::SetRememberMasterVolume(false);
    for (const char* stored : {"nan", "inf", "-inf"}) {
        SCOPED_TRACE(stored);
        const std::vector<Settings::SettingsWrite> writes{{"Audio", "DefaultMasterVolumeDB", stored}};
        ASSERT_TRUE(Settings::SetStrings(writes));
        // Read back to learn what the reader made of the text, since the expected gain depends on
        // it.
        const float db = Settings::GetDefaultMasterVolumeDB();
        engine->SetMasterVolume(0.5f);
        OnSettingsAccepted("house", context);
        // If the reader hands on a NaN or an infinity, the handler must use 0 dB, a gain of 1. If
        // it already turned the text into a number, the usual rule holds: silence at -60 or below,
        // otherwise 10^(dB/20).
        const float expected = std::isfinite(db) ? (db <= -60.0f ? 0.0f : std::pow(10.0f, db / 20.0f)) : 1.0f;
        EXPECT_FLOAT_EQ(engine->masterVolume(), expected);
        EXPECT_TRUE(std::isfinite(engine->masterVolume()));
    }
}

TEST_F(DialogHandlersTest, StartScreenNewMixTakesTheTempoAndProfileAndLeavesTheMixUntitled) {
    // One row: the tempo and profile asked for, whether they are accepted, and the start of the
    // log line that tells which.
    struct Case {
        const char* name;
        float bpm;
        const char* profile;
        bool accepted;
        const char* line;
    };
    // A tempo must be finite and lie in the window of a known profile: 128 passes for house but
    // not for dnb. Unlike the wizard, the start screen does not replace a bad tempo with the
    // profile's own; it refuses the whole request.
    const Case cases[] = {
        {"128 BPM house", 128.0f, "house", true, "INFO  | StartScreen: new mix at 128.000000 BPM."},
        {"not a number", NAN, "house", false, "WARN  | StartScreen: new mix refused"},
        {"infinite", INFINITY, "house", false, "WARN  | StartScreen: new mix refused"},
        {"outside the profile", 128.0f, "dnb", false, "WARN  | StartScreen: new mix refused"},
        {"unknown profile", 128.0f, "garage", false, "WARN  | StartScreen: new mix refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // Every row starts from a titled dnb mix at 174 BPM, values no row asks for together, so
        // both a refusal and an acceptance show.
        model.doc.genreProfile = FindGenreProfile("dnb");
        model.doc.masterBPM = 174.0f;
        projectPath = "/music/old.qrtx";
        int notified = 0;
        // The listener holds a reference to this row's counter, so it has to be taken off again
        // before the counter goes out of scope; the model outlives the row.
        model.changeListeners.push_back([&] { ++notified; });
        OnStartScreenNewMix(c.bpm, c.profile, context);
        model.changeListeners.pop_back();
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        // A refusal must leave tempo, profile and path all untouched and notify nobody; a
        // half-applied request would fail one of these four checks.
        EXPECT_EQ(model.doc.masterBPM, c.accepted ? c.bpm : 174.0f);
        EXPECT_EQ(model.doc.genreProfile.id, c.accepted ? c.profile : "dnb");
        EXPECT_EQ(projectPath, c.accepted ? "" : "/music/old.qrtx");
        EXPECT_EQ(notified > 0, c.accepted);
    }
}

TEST_F(DialogHandlersTest, WhatsNewShownMarksTheRunningVersionSeen) {
    // A different version is stored first, so that the check below can only pass if the handler
    // wrote the running one.
    Settings::SetLastRunVersion("0.0.1");
    OnWhatsNewShown();
    EXPECT_EQ(Settings::GetLastRunVersion(), kAppVersion);
}

// The wizard's result against an ALSA configuration of the test's own (its default PCM as the
// case gives it) and, for the JACK role, a dummy JACK server.
class WizardResultTest : public DialogHandlersTest {
protected:
    void SetUp() override {
        DialogHandlersTest::SetUp();
        // Keeps the JACK client library from starting a server by itself, so that a request for a
        // server that is not running fails as the fallback cases need.
        setenv("JACK_NO_START_SERVER", "1", 1);
        // The engine is given its channels before any wizard result can open an output.
        engine->AttachChannels(channels.get());
        // The translations are loaded from the source tree. English is set first because the
        // checks compare menu words before and after the wizard's change of language.
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
    }
    void TearDown() override {
        // The channels belong to this derived fixture and are destroyed before the base's engine,
        // so the engine has to be shut down while they still exist.
        engine->Shutdown();
        // The locale is one instance for the whole process; without this the German chosen by a
        // wizard result would carry over into later tests.
        Locale::Instance().LoadLanguage("en");
    }
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
};

TEST_F(WizardResultTest, AFinishedWizardGivesTheEmptyMixItsProfileAndTempo) {
    // One row: the wizard's choice and how it ended, the mix it meets, and the profile, tempo and
    // undo depth expected.
    struct Case {
        const char* name;
        const char* profile;  // chosen in the wizard
        float bpm;            // chosen in the wizard
        bool skipped = false;
        bool cancelled = false;
        bool withTrack = false;
        const char* path = "";
        const char* wantProfile = "";
        float wantBpm = 0.0f;
        std::size_t wantUndo = 0;
    };
    // An empty untitled mix takes the wizard's tempo if the profile holds it, otherwise the
    // profile's own: 174 misses house, so 125 is used. A mix with a track or a path ignores the
    // wizard's tempo: 128 would suit house, but the result is 125, because the mix's old 174 does
    // not fit the new profile, and one undo step is recorded.
    const std::vector<Case> cases = {
        {.name = "house at 125", .profile = "house", .bpm = 125.0f, .wantProfile = "house", .wantBpm = 125.0f},
        {.name = "a tempo outside the window: the profile's own", .profile = "house", .bpm = 174.0f,
         .wantProfile = "house", .wantBpm = 125.0f},
        {.name = "a tempo that is not a number", .profile = "hiphop", .bpm = NAN, .wantProfile = "hiphop",
         .wantBpm = 80.0f},
        {.name = "an unknown profile changes nothing", .profile = "polka", .bpm = 125.0f, .wantProfile = "dnb",
         .wantBpm = 174.0f},
        {.name = "skipped", .profile = "house", .bpm = 125.0f, .skipped = true, .wantProfile = "dnb",
         .wantBpm = 174.0f},
        {.name = "cancelled", .profile = "house", .bpm = 125.0f, .cancelled = true, .wantProfile = "dnb",
         .wantBpm = 174.0f},
        // A mix already begun takes the profile as the preferences' OK gives it.
        {.name = "a mix with a track", .profile = "house", .bpm = 128.0f, .withTrack = true, .wantProfile = "house",
         .wantBpm = 125.0f, .wantUndo = 1},
        {.name = "a titled empty mix", .profile = "house", .bpm = 128.0f, .path = "/mixes/set.qrtx",
         .wantProfile = "house", .wantBpm = 125.0f, .wantUndo = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel fresh;
        // The rows that expect no change rely on a new model starting as dnb at 174, so that is
        // asserted first.
        ASSERT_EQ(fresh.doc.genreProfile.id, "dnb");
        ASSERT_EQ(fresh.doc.masterBPM, 174.0f);
        if (c.withTrack) {
            test::MixBuilder b(fresh);
            b.MasterBpm(174.0f).Track(test::At120(0.0f));
            // Drops whatever steps building the mix recorded, so wantUndo counts the wizard's
            // alone.
            fresh.undoManager->Clear();
        }
        projectPath = c.path;
        context.mix = &fresh;
        int changes = 0;
        // This listener needs no removal, since the model it hangs on ends with the row.
        fresh.changeListeners.push_back([&] { ++changes; });
        ImGuiFirstLaunchWizard::Result result;
        result.genreProfile = c.profile;
        result.defaultMasterBpm = c.bpm;
        result.skipped = c.skipped;
        result.cancelled = c.cancelled;
        OnWizardResult(result, context);
        EXPECT_EQ(fresh.doc.genreProfile.id, c.wantProfile);
        EXPECT_EQ(fresh.doc.masterBPM, c.wantBpm);
        EXPECT_EQ(DialogUndoDepth(fresh), c.wantUndo) << "the empty mix's start is no edit";
        if (c.wantBpm != 174.0f) EXPECT_GT(changes, 0) << "the panels and the engine hear of the new tempo";
    }
}

// Start-up gives the empty mix what the settings store, as the start screen offers it: a
// profile whose window misses the default tempo gives way to one that holds it.
TEST_F(DialogHandlersTest, StartUpGivesTheEmptyMixTheStoredProfileAndDefaultTempo) {
    // One row: the text stored for profile and tempo, where null leaves the key out, and what the
    // empty mix then starts with.
    struct Case {
        const char* name;
        const char* profile;  // stored; null: none
        const char* bpm;      // stored default tempo; null: none
        const char* wantProfile;
        float wantBpm;
    };
    // The stored tempo takes precedence over the profile: 128 misses dnb, so house is used at 128.
    // Only when no profile holds the tempo does it yield: 160 leads to dubstep at its own 140.
    // With an unknown profile 140 leads to house, although dubstep holds 140 too.
    const Case cases[] = {
        {"nothing stored", nullptr, nullptr, "dnb", 174.0f},
        {"house at 125", "house", "125", "house", 125.0f},
        {"the profile's own bounds", "house", "145", "house", 145.0f},
        {"a tempo the stored profile misses", "dnb", "128", "house", 128.0f},
        {"an unknown profile", "polka", "140", "house", 140.0f},
        {"a tempo no profile holds: the nearest profile's own", "house", "160", "dubstep", 140.0f},
        {"a tempo that is not a number reads as the default", "dnb", "nan", "dnb", 174.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deletes the settings of the row before, so that a null field really means an absent key.
        std::filesystem::remove(Settings::GetSettingsPath());
        if (c.profile != nullptr) Settings::SetGenreProfile(c.profile);
        if (c.bpm != nullptr) Settings::SetString("General", "DefaultMasterBPM", c.bpm);
        MixModel fresh;
        ApplyStoredMixDefaults(fresh);
        EXPECT_EQ(fresh.doc.genreProfile.id, c.wantProfile);
        EXPECT_EQ(fresh.doc.masterBPM, c.wantBpm);
        EXPECT_EQ(DialogUndoDepth(fresh), 0u) << "the mix's start is no edit";
    }
}

TEST_F(WizardResultTest, AppliesLanguageAndAudioWithFallbacksAndSavesWhatWasTriedLast) {
    // The 16-bit fallback opens the default device, so the default PCM decides whether it
    // succeeds: the null plugin accepts the stream and discards it, while the other names a sound
    // card by a number that should not exist.
    const char* kNullDefault = "type plug\n slave.pcm \"null\"";
    const char* kBrokenDefault = "type hw card 99";
    const char* kBothFailed =
        "WARN  | Wizard: audio init failed for both requested + ALSA 16-bit fallback; restoring previous settings.";
    // The audio settings found in the store after the handler has run. They need not be the ones
    // requested.
    struct Expected {
        int api;
        const char* device;
        int rate;
        int buffer;
    };
    // One row: how the wizard ended, the audio it asked for, what was saved before, and the
    // settings, log lines and kind of output expected after.
    struct Case {
        const char* name;
        const char* defaultPcm;
        bool cancelled = false;
        bool skipped = false;
        bool touched = true;
        int api = kAudioApiAlsa;
        const char* device = "";  // "@server": the dummy JACK server's name
        int rate = 48000;
        int buffer = 512;
        const char* previousDevice = nullptr;  // saved before as ALSA float at 44100 / 1024
        Expected saved{};
        bool silent = false;
        std::vector<const char*> lines = {};
        bool warns = false;  // the both-failed line is written
    };
    // The rows go down a ladder: the requested audio, then 16-bit ALSA on the default device at
    // the requested rate and buffer, then the previous settings, then silence. The failing 16-bit
    // request has a default PCM that would open, so ending at the previous "null" device at 44100
    // proves that the second rung was left out. In the silent row the previous settings stay
    // stored although they did not open.
    const std::vector<Case> cases = {
        {.name = "cancelled", .defaultPcm = kNullDefault, .cancelled = true},
        {.name = "the requested ALSA device opens", .defaultPcm = kNullDefault, .device = "null",
         .saved = {kAudioApiAlsa, "null", 48000, 512}},
        {.name = "the requested JACK server opens", .defaultPcm = kNullDefault, .api = kAudioApiJack,
         .device = "@server", .buffer = 256, .saved = {kAudioApiJack, "@server", 48000, 256}},
        {.name = "JACK without a server falls back to 16-bit", .defaultPcm = kNullDefault, .api = kAudioApiJack,
         .device = "qrtn_no_such_server", .previousDevice = "null", .saved = {kAudioApiAlsa16Bit, "", 48000, 512},
         .lines = {"Audio engine init FAILED: API=JACK", "Audio init: API=ALSA 16-bit rate=48000 buf=512"}},
        {.name = "both fail: the previous settings come back", .defaultPcm = kBrokenDefault, .api = kAudioApiJack,
         .device = "qrtn_no_such_server", .previousDevice = "null", .saved = {kAudioApiAlsa, "null", 44100, 1024},
         .lines = {"Audio engine init FAILED: API=ALSA 16-bit", "Audio init: API=ALSA rate=44100 buf=1024"},
         .warns = true},
        {.name = "a failing 16-bit request goes straight to the previous settings", .defaultPcm = kNullDefault,
         .api = kAudioApiAlsa16Bit, .device = "broken", .previousDevice = "null",
         .saved = {kAudioApiAlsa, "null", 44100, 1024}, .warns = true},
        {.name = "the previous settings fail too: silence", .defaultPcm = kBrokenDefault, .device = "broken",
         .previousDevice = "broken", .saved = {kAudioApiAlsa, "broken", 44100, 1024}, .silent = true,
         .lines = {"Audio: no output device could be opened, playing silently", "Audio init: API=Null rate=44100"},
         .warns = true},
        {.name = "skipped without an audio choice", .defaultPcm = kNullDefault, .skipped = true, .touched = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A home for each row, so that settings and language saved by one row are not found by the
        // next.
        test::TempHome caseHome;
        test::AlsaConfig alsa(caseHome.Root(), c.defaultPcm);
        std::unique_ptr<test::JackServer> server;
        // Turns "@server" into the running server's name. It looks at the pointer when called, so
        // it may be used for that placeholder only after the server has been started below.
        auto device = [&](const char* d) { return std::string(d) == "@server" ? server->name() : std::string(d); };
        if (std::string(c.device) == "@server") {
            // Without jackd this one row is left out, with a note in the output, and the others
            // still run.
            if (!test::JackdAvailable()) {
                std::cout << "jackd is not installed: " << c.name << " left out\n";
                continue;
            }
            // The server runs at 48000 with 256 frames, the same figures the row requests and
            // expects to find saved.
            server = std::make_unique<test::JackServer>(caseHome.Root(), 48000, 256);
            ASSERT_TRUE(server->running()) << server->Log();
        }
        if (c.previousDevice != nullptr) {
            // Only the device is set; the type's defaults supply the rest, which the rows expect
            // back as ALSA at 44100 with a buffer of 1024.
            AudioSettings previous;
            previous.deviceId = Utf8ToWideLossless(c.previousDevice);
            ASSERT_TRUE(Settings::SaveAudioSettings(previous));
        }
        titleRefreshes = 0;
        // Started after the row's preparations, so that it holds the handler's lines alone; the
        // cancelled case counts them.
        test::LogCapture log;
        ImGuiFirstLaunchWizard::Result result;
        result.language = "de";
        result.cancelled = c.cancelled;
        result.skipped = c.skipped;
        result.audioTouched = c.touched;
        result.apiType = c.api;
        result.deviceId = device(c.device);
        result.sampleRate = c.rate;
        result.bufferSize = c.buffer;
        OnWizardResult(result, context);
        const std::string text = log.Text();
        AudioSettings saved;
        const bool anySaved = Settings::LoadAudioSettings(saved);
        // Cancelling must leave no trace but one log line. The last-run version in particular
        // stays empty, and no language file is written.
        if (c.cancelled) {
            ASSERT_EQ(log.Lines().size(), 1u) << text;
            EXPECT_NE(text.find("INFO  | First-launch wizard cancelled \xE2\x80\x94 settings unchanged, will re-prompt "
                                "next launch."),
                      std::string::npos);
            EXPECT_FALSE(anySaved);
            EXPECT_EQ(Settings::GetLastRunVersion(), "");
            EXPECT_FALSE(std::filesystem::exists(caseHome.ConfigHome() + "/Quarrytone/language.txt"));
            EXPECT_STREQ(Locale::Instance().Tr("menu.file"), "File");
            EXPECT_FALSE(engine->initialized());
            continue;
        }
        // Language and version, in every finished case.
        EXPECT_EQ(Locale::ReadLanguageChoice(), "de");
        EXPECT_STREQ(Locale::Instance().Tr("menu.file"), "Datei");
        EXPECT_GE(titleRefreshes, 1);
        EXPECT_EQ(Settings::GetLastRunVersion(), kAppVersion);
        EXPECT_NE(text.find(c.skipped ? "First-launch wizard skipped \xE2\x80\x94 defaults applied."
                                      : "First-launch wizard finished \xE2\x80\x94 settings persisted."),
                  std::string::npos)
            << text;
        // Back to English, so that the next row's German menu word can only come from its own
        // wizard result.
        Locale::Instance().LoadLanguage("en");
        if (!c.touched) {
            // The version made the file; the audio keys in it stay unwritten.
            EXPECT_EQ(saved.apiType, AudioSettings{}.apiType);
            EXPECT_TRUE(saved.deviceId.empty());
            EXPECT_EQ(saved.sampleRate, AudioSettings{}.sampleRate);
            EXPECT_FALSE(engine->initialized());
            continue;
        }
        ASSERT_TRUE(anySaved);
        EXPECT_EQ(saved.apiType, c.saved.api);
        // The expected device goes through the same lookup, because the server's name is known
        // only at run time.
        EXPECT_EQ(WideToUtf8Lossless(saved.deviceId), device(c.saved.device));
        EXPECT_EQ(saved.sampleRate, c.saved.rate);
        EXPECT_EQ(saved.bufferSize, c.saved.buffer);
        EXPECT_TRUE(engine->initialized());
        EXPECT_EQ(engine->nullOutputOpen(), c.silent);
        // Compared only when a real output is open: in the silent case the engine runs the null
        // output while the store keeps the previous API.
        if (!c.silent) EXPECT_EQ(engine->audioApi(), c.saved.api);
        EXPECT_EQ(test::CountOf(text, kBothFailed), c.warns ? 1 : 0) << text;
        // Each search starts where the line before was found, so the lines must appear in the
        // order listed: the failed attempt first, then the one that followed it. A missing line
        // ends the loop, as there is no position left to search from.
        std::size_t at = 0;
        for (const char* line : c.lines) {
            at = text.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << text;
            if (at == std::string::npos) break;
        }
        // Closes the output while this row's JACK server and ALSA configuration still exist; both
        // go at the end of the row. It also gives the next row an engine that is not initialized.
        engine->Shutdown();
    }
}

// The start screen's audio files: the file dialog answers through a scripted zenity.
class ImportFromDialogTest : public test::AnalysisFlowTest {
protected:
    // State left in the file dialogs by earlier tests is cleared before this fixture's message box
    // is installed. English is loaded because a test looks for the filter's English name.
    void SetUp() override {
        AnalysisFlowTest::SetUp();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        FileDialogs::ResetForTests();
        FileDialogs::Install(nullptr, &box);
        context.mix = &model;
        context.analysis = &services;
        context.addToMixQueue = &addToMix;
    }
    void TearDown() override {
        // The installed message box belongs to the fixture, so the dialogs must let go of it
        // before the fixture is destroyed.
        FileDialogs::ResetForTests();
        FileDialogs::Install(nullptr, nullptr);
    }

    // Set up in the test's home, which exists by now because the base class is constructed first.
    test::FakeZenity zenity{home.Root()};
    std::deque<std::string> addToMix;
    DialogHandlerContext context;
};

// The order of the paths in the dialog's answer must become the order of the tracks.
TEST_F(ImportFromDialogTest, TwoChosenFilesAreAppendedInOrder) {
    const std::string a = Path("a.wav");
    const std::string b = Path("b c.wav");
    test::WritePcm16Wav(a, test::NoiseS16(44100 * 20, 2, 1), 44100, 2);
    test::WritePcm16Wav(b, test::NoiseS16(44100 * 20, 2, 2), 44100, 2);
    // The answer joins the paths with the unit separator character and ends in a newline. A name
    // with a space, such as "b c.wav", therefore has to come through in one piece.
    zenity.Answer(1, a + "\x1f" + b + "\n");
    EXPECT_TRUE(ImportAudioFilesFromDialog(context));
    ASSERT_EQ(model.GetTrackCount(), 2u);
    EXPECT_EQ(model.doc.tracks[0].filepath, a);
    EXPECT_EQ(model.doc.tracks[1].filepath, b);
    const std::vector<std::string> args = zenity.Arguments(1);
    // Only the start of the argument is compared, so the list of file patterns can grow without
    // breaking the test.
    EXPECT_NE(std::find_if(args.begin(), args.end(),
                           [](const std::string& arg) { return arg.rfind("--file-filter=Audio files | ", 0) == 0; }),
              args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--multiple"), args.end());
}

TEST_F(ImportFromDialogTest, NothingInsertedAnswersWhetherAnImportIsAlreadyQueued) {
    const std::string notAudio = Path("notes.wav");
    test::WriteFileBytes(notAudio, "not audio at all");
    // With nothing inserted, the answer is true exactly when other work is pending: an import
    // under way or paths waiting for the mix.
    struct Case {
        const char* name;
        bool chooseBadFile;
        bool importRunning;
        bool addWaiting;
        bool expected;
    };
    const Case cases[] = {
        {"cancelled, nothing queued", false, false, false, false},
        {"cancelled, a drop being imported", false, true, false, true},
        {"cancelled, library paths waiting", false, false, true, true},
        {"an unreadable file, nothing queued", true, false, false, false},
    };
    // The scripted answers are numbered from 1 across the rows, so the counter goes up once per
    // row, whichever branch is taken.
    int call = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the flag is set; no import runs, which keeps the track count at 0 in every row.
        state.importQueue.active = c.importRunning;
        addToMix.clear();
        if (c.addWaiting) addToMix.push_back(Path("waiting.wav"));
        if (c.chooseBadFile) {
            zenity.Answer(++call, notAudio + "\n");
        } else {
            // No output and exit status 1 is how zenity reports Cancel.
            zenity.Answer(++call, "", 1);
        }
        EXPECT_EQ(ImportAudioFilesFromDialog(context), c.expected);
        EXPECT_EQ(model.GetTrackCount(), 0u);
    }
    // Each row must have opened the dialog exactly once: pending work changes the answer but does
    // not keep the dialog from being shown.
    EXPECT_EQ(zenity.Calls(), call);
}

}  // namespace
}  // namespace qrtn
