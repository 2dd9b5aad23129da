#include "app/DialogHandlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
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

std::size_t UndoDepth(const MixModel& model) { return model.undoManager->UndoStack().size(); }

class DialogHandlersTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        model.doc.genreProfile = FindGenreProfile("house");
        model.doc.masterBPM = 140.0f;
        context.mix = &model;
        context.engine = engine.get();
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

TEST_F(DialogHandlersTest, SettingsOkAppliesTheStoredGenreProfileToTheMix) {
    struct Case {
        const char* stored;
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
        SCOPED_TRACE(c.stored);
        MixModel fresh;
        fresh.doc.genreProfile = FindGenreProfile("house");
        fresh.doc.masterBPM = 140.0f;
        context.mix = &fresh;
        Settings::SetGenreProfile(c.stored);
        OnSettingsAccepted(context);
        EXPECT_EQ(fresh.doc.genreProfile.id, c.profile);
        EXPECT_EQ(fresh.doc.masterBPM, c.bpm);
        ASSERT_EQ(UndoDepth(fresh), c.undoLabel != nullptr ? 1u : 0u);
        if (c.undoLabel == nullptr) continue;
        EXPECT_EQ(fresh.undoManager->UndoStack().back().label, c.undoLabel);
        // One undo brings back the profile and the tempo together.
        ASSERT_TRUE(fresh.Undo());
        EXPECT_EQ(fresh.doc.genreProfile.id, "house");
        EXPECT_EQ(fresh.doc.masterBPM, 140.0f);
    }
}

TEST_F(DialogHandlersTest, SettingsOkSetsTheDefaultMasterVolumeOnlyForAnEmptyUntitledMix) {
    Settings::SetGenreProfile("house");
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
        test::LogCapture log;
        MixModel fresh;
        fresh.doc.genreProfile = FindGenreProfile("house");
        fresh.doc.masterBPM = 140.0f;
        if (c.withTrack) test::MixBuilder(fresh).Track({.bpm = 140.0f, .duration = 200.0f});
        context.mix = &fresh;
        projectPath = c.path;
        libraryShown = c.library;
        Settings::SetRememberMasterVolume(c.remember);
        const std::vector<Settings::SettingsWrite> writes{{"Audio", "DefaultMasterVolumeDB", c.stored}};
        ASSERT_TRUE(Settings::SetStrings(writes));
        engine->SetMasterVolume(0.5f);
        OnSettingsAccepted(context);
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
    Settings::SetRememberMasterVolume(false);
    for (const char* stored : {"nan", "inf", "-inf"}) {
        SCOPED_TRACE(stored);
        const std::vector<Settings::SettingsWrite> writes{{"Audio", "DefaultMasterVolumeDB", stored}};
        ASSERT_TRUE(Settings::SetStrings(writes));
        const float db = Settings::GetDefaultMasterVolumeDB();
        engine->SetMasterVolume(0.5f);
        OnSettingsAccepted(context);
        const float expected = std::isfinite(db) ? (db <= -60.0f ? 0.0f : std::pow(10.0f, db / 20.0f)) : 1.0f;
        EXPECT_FLOAT_EQ(engine->masterVolume(), expected);
        EXPECT_TRUE(std::isfinite(engine->masterVolume()));
    }
}

TEST_F(DialogHandlersTest, StartScreenNewMixTakesTheTempoAndProfileAndLeavesTheMixUntitled) {
    struct Case {
        const char* name;
        float bpm;
        const char* profile;
        bool accepted;
        const char* line;
    };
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
        model.doc.genreProfile = FindGenreProfile("dnb");
        model.doc.masterBPM = 174.0f;
        projectPath = "/music/old.qrtx";
        int notified = 0;
        model.changeListeners.push_back([&] { ++notified; });
        OnStartScreenNewMix(c.bpm, c.profile, context);
        model.changeListeners.pop_back();
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        EXPECT_EQ(model.doc.masterBPM, c.accepted ? c.bpm : 174.0f);
        EXPECT_EQ(model.doc.genreProfile.id, c.accepted ? c.profile : "dnb");
        EXPECT_EQ(projectPath, c.accepted ? "" : "/music/old.qrtx");
        EXPECT_EQ(notified > 0, c.accepted);
    }
}

TEST_F(DialogHandlersTest, WhatsNewShownMarksTheRunningVersionSeen) {
    Settings::SetLastRunVersion("0.0.1");
    OnWhatsNewShown();
    EXPECT_EQ(Settings::GetLastRunVersion(), kAppVersion);
}

}  // namespace
}  // namespace qrtn
