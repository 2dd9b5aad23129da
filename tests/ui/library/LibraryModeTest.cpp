// Library mode with the real beat-grid editor and coordinator: the switch and its keep
// question, the preview of library tracks, and the editor's requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "app/BeatGridAccess.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/NullOutput.h"
#include "core/Locale.h"
#include "project/AnalysisFrame.h"
#include "support/LogCapture.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/library/AuditionFixture.h"
#include "ui/library/CapturingPlayer.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {
namespace {

using test::CandidateFiles;

// Runs LibraryHandlers against a real editor, engine and coordinator, with two models side by
// side: the inherited mix, and libraryModel, which holds the track clicked in the library. The
// fixture joins them through LibraryHandlerDeps, whose callbacks read and write plain members, so
// a test steers the handlers by setting focused or libraryOpen and reads the outcome from the same
// members. The libraryPreviewLive flag decides whether a click only shows a track or also hands it
// to the engine. The playback test at the end checks that choice in the captured samples.
class LibraryModeTest : public test::AuditionTest {
protected:
    void SetUp() override {
        test::AuditionTest::SetUp();
        // The tests count from these three tracks: an audition insert makes four, and refused or
        // undone changes must come back to three.
        BuildMix(3);
        engine.AttachChannels(channels.get());
        ASSERT_TRUE(engine.InitializeSilent(44100, 512));
        coordinator = std::make_unique<AppPlaybackCoordinator>(&model, &engine, channels.get());
        coordinator->AttachPreviewModel(&libraryModel);
        deps.mix = &model;
        deps.engine = &engine;
        deps.coordinator = coordinator.get();
        deps.db = &db;
        deps.box = &box;
        deps.audition = ctrl.get();
        deps.beatGrid = MakeBeatGridAccess(editor);
        deps.libraryModel = &libraryModel;
        // The callbacks capture the fixture, so a value a test sets after SetUp still reaches the
        // handlers.
        deps.libraryOpen = [this] { return libraryOpen; };
        deps.openLibrary = [this] { libraryOpen = true; };
        deps.libraryFocusedPath = [this] { return focused; };
        deps.playlistReanalyze = [this](std::int32_t code) { reanalyzed.push_back(code); };
        handlers = std::make_unique<LibraryHandlers>(deps);
    }
    void TearDown() override {
        // Runs while the coordinator, the editor and both models still exist, since members are
        // destroyed only after TearDown.
        engine.Shutdown();
        test::AuditionTest::TearDown();
    }

    // Members are destroyed in reverse order, so the handlers, editor and coordinator go before
    // the engine and channels they were given pointers to. Keep the channels and engine declared
    // first.
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    AudioEngine engine;
    std::unique_ptr<AppPlaybackCoordinator> coordinator;
    MixModel libraryModel;
    BeatGridEditor editor{&model, &engine};
    LibraryHandlerDeps deps;
    std::unique_ptr<LibraryHandlers> handlers;
    bool libraryOpen = false;
    std::string focused;
    std::vector<std::int32_t> reanalyzed;
};

TEST_F(LibraryModeTest, AColdFocusedTrackIsLeftForTheFirstClick) {
    focused = CandidateFiles::Tone(440);
    editor.OpenMixTrack(1);
    // Taken before the switch, because entering library mode empties the editor's shown track. The
    // id must survive as libraryReturnTrackId.
    const std::int32_t shownId = IdAt(1);
    test::LogCapture log;
    handlers->RequestLibraryMode();
    EXPECT_TRUE(libraryOpen);
    EXPECT_TRUE(log.Contains("Library enter: cold selection preview deferred to first click \xE2\x80\x94 " + focused));
    // No cached audio shows that entering the mode did not load the focused file.
    EXPECT_EQ(engine.FindAudioCache(focused), nullptr);
    EXPECT_TRUE(editor.libraryMode);
    EXPECT_TRUE(editor.ShownTrackPath().empty());
    EXPECT_EQ(libraryModel.GetTrackCount(), 0u);
    EXPECT_EQ(handlers->libraryMode().libraryReturnTrackId, shownId);

    // The first click loads it; the same click repeated (a held key) changes nothing.
    ASSERT_TRUE(handlers->onOpenBeatGridFromLibrary(focused, true));
    EXPECT_EQ(editor.ShownTrackPath(), focused);
    ASSERT_EQ(libraryModel.GetTrackCount(), 1u);
    // The track count alone would stay at 1 even if the same track were loaded again; an unchanged
    // revision rules that out.
    const std::uint64_t revision = libraryModel.revision;
    ASSERT_TRUE(handlers->onOpenBeatGridFromLibrary(focused, true));
    EXPECT_EQ(libraryModel.revision, revision);
    // Nothing was previewed: the engine stays on the mix.
    EXPECT_FALSE(coordinator->previewModelActive());
    EXPECT_FALSE(handlers->libraryMode().libraryPreviewLive);
}

TEST_F(LibraryModeTest, WhileAPreviewIsLiveEachClickedTrackGoesToTheEngine) {
    libraryOpen = true;
    // Set by hand, so the test needs no playing preview to reach this branch.
    handlers->libraryMode().libraryPreviewLive = true;
    const int before = coordinator->rebuildCount();
    for (int hz : {440, 494}) {
        const std::string path = CandidateFiles::Tone(hz);
        ASSERT_TRUE(handlers->onOpenBeatGridFromLibrary(path, false));
        EXPECT_TRUE(coordinator->previewModelActive());
        // Still one track after the second click: the new track replaces the earlier one instead
        // of joining it.
        ASSERT_EQ(libraryModel.GetTrackCount(), 1u);
        EXPECT_EQ(libraryModel.GetTrack(0)->filepath, path);
    }
    // One rebuild for each of the two clicks.
    EXPECT_EQ(coordinator->rebuildCount(), before + 2);
    test::LogCapture log;
    EXPECT_FALSE(handlers->onOpenBeatGridFromLibrary(home.Root() + "/none.wav", false));
    EXPECT_TRUE(log.Contains("Library BeatGrid: cannot read " + home.Root() + "/none.wav"));
}

TEST_F(LibraryModeTest, APreviewInTheAuditionAsksFirstAndTheAnswerSettlesIt) {
    ArmPairAt(0);
    ASSERT_TRUE(ctrl->AuditionInsert(Candidate(440), false));
    ASSERT_EQ(model.GetTrackCount(), 4u);
    // With an auditioned track in the mix the request is only parked in requested;
    // ServeLibraryModeRequest carries it further, one call at a time.
    handlers->RequestLibraryMode();
    EXPECT_FALSE(libraryOpen);
    EXPECT_TRUE(handlers->libraryMode().requested);
    handlers->ServeLibraryModeRequest();
    ASSERT_EQ(box.shown.size(), 1u);
    handlers->ServeLibraryModeRequest();  // no answer yet
    EXPECT_FALSE(libraryOpen);
    // Answering No takes the auditioned track out again, from four tracks to three, and only the
    // next serve opens the library.
    box.Answer(kMessageBoxResultNo);
    handlers->ServeLibraryModeRequest();
    EXPECT_TRUE(libraryOpen);
    EXPECT_FALSE(handlers->libraryMode().requested);
    EXPECT_EQ(model.GetTrackCount(), 3u);
}

TEST_F(LibraryModeTest, TheEditorsReanalysisGoesWhereItsTrackBelongs) {
    test::LogCapture log;
    handlers->onBeatGridReanalyzeTrack(2);
    EXPECT_EQ(reanalyzed, std::vector<std::int32_t>{2});
    ASSERT_TRUE(handlers->onOpenBeatGridFromLibrary(CandidateFiles::Tone(440), false));
    // The editor now shows the library track, and index 0 also exists in the mix. Passing it to
    // the playlist callback would reanalyse the wrong track, so the list must keep its single
    // entry.
    handlers->onBeatGridReanalyzeTrack(0);
    EXPECT_TRUE(log.Contains("BeatGrid: preview reanalyze should route via onReanalyzeTrackByPath."));
    EXPECT_EQ(reanalyzed.size(), 1u);
}

// The preview's "Add to mix" that brings nothing into the mix says why, in the notice of
// File > Import: a file that has gone, a folder, a file that is not audio.
TEST_F(LibraryModeTest, ThePreviewsAddToMixNamesWhatCannotBeRead) {
    AnalysisAppState analysisState;
    AnalysisServices services;
    services.model = &model;
    services.state = &analysisState;
    services.db = &db;
    services.messageBox = &box;
    // SetUp built its handlers before these services were set, so the test builds its own from the
    // completed deps.
    deps.analysis = &services;
    LibraryHandlers h(deps);
    // A folder with an audio extension, so the name alone cannot give it away.
    std::filesystem::create_directories(home.Root() + "/Crate.wav");
    test::WriteFileBytes(home.Root() + "/notes.wav", "these are my notes, not a song\n");
    for (const char* name : {"gone.wav", "Crate.wav", "notes.wav"}) {
        // Cleared for each name, so that the single notice expected below belongs to this file.
        box.notices.clear();
        h.onBeatGridPreviewAddToMix(home.Root() + "/" + name);
        EXPECT_EQ(model.GetTrackCount(), 3u) << name;
        ASSERT_EQ(box.notices.size(), 1u) << name;
        EXPECT_EQ(box.notices[0].title, Tr("import.failed.title")) << name;
        EXPECT_EQ(box.notices[0].text, std::string(Tr("import.failed.unreadable")) + "\n" + name);
    }
}

// The same flows on the Null output, block by block, with what the engine gives captured.
class LibraryModePlaybackTest : public test::AuditionTest {
protected:
    static constexpr std::int32_t kRate = 44100;
    // 441 frames at 44100 Hz last 10 ms, so a number of blocks divided by 100 is a time in
    // seconds.
    static constexpr std::int32_t kBlock = 441;

    struct Player : test::CapturingPlayer {
        Player(MixModel& m, std::uint64_t blocks) : CapturingPlayer(m, blocks, kRate, kBlock, false) {}
    };
};

TEST_F(LibraryModePlaybackTest, ClickedTracksPlayAsTheirOwnRenderWhilePreviewingAndTheMixPlaysOtherwise) {
    constexpr std::uint64_t kBlocks = 100;  // 1 s
    constexpr float kFrom = 10.0f;
    BuildMix(3);
    MixModel libraryModel;
    // Three stretches of one second: the mix, then one for each of the two clicked tracks.
    Player player(model, 3 * kBlocks);
    player.coord.AttachPreviewModel(&libraryModel);
    BeatGridEditor editor{&model, player.engine.get()};
    bool libraryOpen = true;
    LibraryHandlerDeps deps;
    deps.mix = &model;
    deps.engine = player.engine.get();
    deps.coordinator = &player.coord;
    deps.db = &db;
    deps.box = &box;
    deps.audition = ctrl.get();
    deps.beatGrid = MakeBeatGridAccess(editor);
    deps.libraryModel = &libraryModel;
    deps.libraryOpen = [&] { return libraryOpen; };
    LibraryHandlers handlers(deps);

    // Nothing previewed: a click shows the track and the mix plays on.
    player.engine->Seek(30.0f);
    player.coord.Play();
    player.Run(2);
    ASSERT_TRUE(handlers.onOpenBeatGridFromLibrary(CandidateFiles::Tone(330), false));
    EXPECT_FALSE(player.coord.previewModelActive());
    EXPECT_TRUE(player.engine->playing());
    const float before = player.engine->positionSeconds();
    player.Run(kBlocks - 2);
    // Two blocks ran before the click, so 98 remain and the position must advance by 0.98 s. A
    // click that paused or moved the mix would break this.
    EXPECT_FLOAT_EQ(player.engine->positionSeconds(), before + static_cast<float>(kBlocks - 2) / 100.0f);

    // While a preview is live each click puts its one track into the engine.
    handlers.libraryMode().libraryPreviewLive = true;
    std::vector<std::size_t> starts;
    std::vector<std::string> paths;
    for (int hz : {440, 494}) {
        paths.push_back(CandidateFiles::Tone(hz));
        ASSERT_TRUE(handlers.onOpenBeatGridFromLibrary(paths.back(), false));
        ASSERT_TRUE(player.coord.previewModelActive());
        // The click swaps the model but starts nothing; playback begins with PlayPreviewModelFrom.
        EXPECT_FALSE(player.engine->playing());
        // Frames times two gives an index into the interleaved stereo samples. After the first 100
        // blocks that is 2 * 44100 = 88200, and for the second track 176400.
        starts.push_back(2 * player.output.capturedFrames());
        player.coord.PlayPreviewModelFrom(kFrom);
        player.Run(kBlocks);
    }
    const std::vector<float> heard = player.Captured();

    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        MixModel one;
        // Built with the same database and genre profile as the running mix, then played alone
        // from the same position, to give the samples the preview should match.
        one.AddTrack(BuildMixTrackFromFile(paths[i], &db, false, &model.doc.genreProfile), false);
        ASSERT_EQ(one.GetTrackCount(), 1u);
        Player reference(one, kBlocks);
        reference.coord.PlayTrackSolo(0, kFrom);
        reference.Run(kBlocks);
        const std::vector<float> render = reference.Captured();
        ASSERT_EQ(render.size(), 2 * kBlocks * kBlock);
        // Guards the indexing below: the capture must reach the end of this track's stretch.
        ASSERT_GE(heard.size(), starts[i] + render.size());
        double loudest = 0.0;
        for (std::size_t k = 0; k < render.size(); ++k) {
            loudest = std::max(loudest, std::abs(static_cast<double>(render[k])));
            // Compared exactly, with no tolerance. The loop stops at the first difference, so one
            // shift does not report thousands of samples.
            if (heard[starts[i] + k] != render[k]) {
                ADD_FAILURE() << "sample " << k << " is " << heard[starts[i] + k] << ", the render gives " << render[k];
                break;
            }
        }
        // Two silent captures would also be equal, so the render must be audible for the match to
        // mean anything.
        EXPECT_GT(loudest, 0.1);
    }
}

}  // namespace
}  // namespace qrtn
