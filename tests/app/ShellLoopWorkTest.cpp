// The loop's per-frame work with the real program objects: the add-to-mix queue imports one
// path per frame, and the analyses those imports start come back through a real pool worker
// and are applied to the mix between frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppCore.h"
#include "app/Application.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "core/SystemInfo.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "project/MixTrackLoading.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/common/UiText.h"
#include "support/QuitWithoutSaving.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// The hook runs after each frame, so paths queued after frame 1 are first seen by frame 2. The
// counts after frames 1, 2 and 3 must then be 0, 1 and 2.
TEST(ShellLoopWorkTest, AddToMixQueueTakesOnePathPerFrameAndAnalysesArriveBetweenFrames) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    if (!test::ToolAvailable("sox")) GTEST_SKIP() << "sox is not installed";
    test::TempHome home;
    // Makes the default ALSA device point to card 99, so the run does not play through the
    // machine's usual output. The variable must be set before the application starts and is
    // removed after it ends, as it holds for the whole process.
    test::WriteFileBytes(home.Root() + "/asound.conf", "pcm.!default { type hw card 99 }\n");
    setenv("ALSA_CONFIG_PATH", (home.Root() + "/asound.conf").c_str(), 1);
    Settings::SetWizardCompleted(true);  // no first-launch wizard over the frames
    std::string paths[2];
    for (int i = 0; i < 2; ++i) {
        paths[i] = home.Root() + "/tone" + std::to_string(i) + ".wav";
        // Two stereo tones of 12 seconds, at 220 and 440 Hz, give the analysis real files to read.
        ASSERT_TRUE(test::RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", paths[i], "synth", "12",
                                     "sine", std::to_string(220 * (i + 1))}));
    }

    std::size_t tracksAfter[4] = {};
    bool analysed = false;
    bool pendingSeen = false;
    // If an analysis never arrives, the loop still ends after five minutes and the expectations
    // below report it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        if (frame == 1) {
            core.addToMixQueue.push_back(paths[0]);
            core.addToMixQueue.push_back(paths[1]);
        }
        // The bound keeps the index inside the four slots, as the frames go on until the analyses
        // are done.
        if (frame < 4) tracksAfter[frame] = core.mix.GetTrackCount();
        // Remembers a pending state seen in any frame. At the end the flag is off again, so
        // without this the test could not tell that the tracks had waited.
        for (std::size_t t = 0; t < core.mix.GetTrackCount(); ++t)
            pendingSeen = pendingSeen || core.mix.GetTrack(static_cast<std::int32_t>(t))->analysisPending;
        // Both tracks must exist before their flags are read: track 1 is not there yet after frame
        // 2.
        if (frame >= 3 && core.mix.GetTrackCount() == 2) {
            analysed = !core.mix.GetTrack(0)->analysisPending && !core.mix.GetTrack(1)->analysisPending;
        }
        if (analysed || std::chrono::steady_clock::now() > giveUp) test::QuitWithoutSaving(core);
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    unsetenv("ALSA_CONFIG_PATH");
    EXPECT_EQ(tracksAfter[1], 0u) << "queued after the first frame";
    EXPECT_EQ(tracksAfter[2], 1u) << "one path per frame";
    EXPECT_EQ(tracksAfter[3], 2u);
    EXPECT_TRUE(pendingSeen) << "the imports waited for their analysis";
    EXPECT_TRUE(analysed) << "the pool's results were applied to both tracks";
}

// A library track whose file has gone, and a folder under an audio name, queued for the end of
// the mix: neither becomes a track, and once the queue has run dry the notice of File > Import
// names both.
TEST(ShellLoopWorkTest, AddToMixNamesWhatCannotBeReadInTheImportNotice) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    test::TempHome home;
    test::WriteFileBytes(home.Root() + "/asound.conf", "pcm.!default { type hw card 99 }\n");
    setenv("ALSA_CONFIG_PATH", (home.Root() + "/asound.conf").c_str(), 1);
    Settings::SetWizardCompleted(true);
    Settings::SetLastRunVersion(kAppVersion);
    Settings::SetShowStartScreen(false);
    const std::string gone = home.Root() + "/gone.wav";
    // The name ends like an audio file's but belongs to a folder, so a check of the extension
    // alone would let it through.
    const std::string folder = home.Root() + "/Crate.wav";
    std::filesystem::create_directories(folder);

    std::vector<std::string> drawn;
    SetDrawnTextSink([&drawn](const DrawnText& t) { drawn.push_back(t.text); });
    std::string heading;
    std::string notice;
    // Starts at a count the run should not produce, so that the zero expected later has to come
    // from the hook.
    std::size_t tracks = 99;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        if (frame == 1) {
            // Looked up while the application runs, so that the heading is in the language in
            // which the notice is drawn.
            heading = Tr("import.failed.unreadable");
            core.addToMixQueue.push_back(gone);
            core.addToMixQueue.push_back(folder);
        }
        // Keeps the whole drawn text that holds the first name. The comparison at the end then
        // shows that heading and both names came as one text, in the order they were queued. The
        // list is emptied each frame so that it does not grow.
        for (const std::string& text : drawn)
            if (text.find("gone.wav") != std::string::npos) notice = text;
        drawn.clear();
        tracks = core.mix.GetTrackCount();
        if (!notice.empty() || std::chrono::steady_clock::now() > giveUp) test::QuitWithoutSaving(core);
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    // The sink refers to the local list above and must be taken away before that list is gone.
    SetDrawnTextSink({});
    unsetenv("ALSA_CONFIG_PATH");
    EXPECT_EQ(tracks, 0u);
    EXPECT_EQ(notice, heading + "\ngone.wav\nCrate.wav");
}

// A library track shown in the beat-grid editor whose analysis completes again is built again
// from its file, so that the editor shows the new grid.
TEST(ShellLoopWorkTest, ALibraryTrackInTheEditorIsShownAgainAfterItsAnalysis) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    if (!test::ToolAvailable("sox")) GTEST_SKIP() << "sox is not installed";
    test::TempHome home;
    test::WriteFileBytes(home.Root() + "/asound.conf", "pcm.!default { type hw card 99 }\n");
    setenv("ALSA_CONFIG_PATH", (home.Root() + "/asound.conf").c_str(), 1);
    Settings::SetWizardCompleted(true);
    const std::string path = home.Root() + "/tone.wav";
    ASSERT_TRUE(test::RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "12", "sine", "440"}));
    // Below zero marks a missing reading: -1 while the hook has not read it, -2 when the editor
    // shows no track or, for the later value, has left library mode.
    float before = -1.0f;
    float after = -1.0f;
    test::LogCapture log;
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        BeatGridEditor& editor = *core.panels.editor;
        if (frame == 1) {
            // The track is built while its file has no analysis, so the tempo read next is the one
            // from before the result.
            editor.OpenLibraryTrack(BuildMixTrackFromFile(path, core.interfaceDb, true, &core.mix.doc.genreProfile));
            before = editor.ShownTrack() != nullptr ? editor.ShownTrack()->beatGrid.bpm : -2.0f;
            // The analysis ends: its cache holds a tempo, and its result arrives.
            CachedAnalysis cached;
            cached.bpm = 174.0f;
            cached.key = "4A";
            // At 174 BPM a beat lasts 60 / 174 = 0.345 seconds, so the three beats lie at about
            // 0.5, 0.845 and 1.19 seconds.
            cached.beats = {0.5f, 0.5f + 60.0f / 174.0f, 0.5f + 120.0f / 174.0f};
            cached.firstBeatTime = 0.5f;
            cached.genreProfileId = "dnb";
            cached.genreProfileVersion = 1;
            // The cache has to be written before the result is posted, since the editor's track is
            // built again from its file and takes the grid from there. A failure here leaves just
            // the hook; the run still ends at frame 3.
            ASSERT_TRUE(UpdateCachedAnalysisForPath(path, cached));
            AnalysisResult result;
            result.path = path;
            result.success = true;
            result.bpm = 174.0f;
            result.requestKind = RequestKind::LibraryReanalyze;
            // Posted by hand in place of a pool worker, which makes the tempo exact and the moment
            // of arrival known.
            core.analysis.PostResult(result);
        } else if (frame == 3) {
            after = editor.ShownTrack() != nullptr && editor.libraryMode ? editor.ShownTrack()->beatGrid.bpm : -2.0f;
            test::QuitWithoutSaving(core);
        }
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    unsetenv("ALSA_CONFIG_PATH");
    EXPECT_LE(before, 0.0f) << "shown before any analysis";
    EXPECT_EQ(after, 174.0f) << "shown again with the analysed grid";
    EXPECT_TRUE(log.Contains("BeatGrid preview: reloaded after reanalyze \xE2\x86\x92 " + path));
}

}  // namespace
}  // namespace qrtn
