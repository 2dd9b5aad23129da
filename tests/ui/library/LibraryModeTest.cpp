// Library mode with the real beat-grid editor and coordinator: the switch and its keep
// question, the preview of library tracks, and the editor's requests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/BeatGridAccess.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "support/LogCapture.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/library/AuditionFixture.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {
namespace {

using test::CandidateFiles;

class LibraryModeTest : public test::AuditionTest {
protected:
    void SetUp() override {
        test::AuditionTest::SetUp();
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
        deps.libraryOpen = [this] { return libraryOpen; };
        deps.openLibrary = [this] { libraryOpen = true; };
        deps.libraryFocusedPath = [this] { return focused; };
        deps.playlistReanalyze = [this](std::int32_t code) { reanalyzed.push_back(code); };
        handlers = std::make_unique<LibraryHandlers>(deps);
    }
    void TearDown() override {
        engine.Shutdown();
        test::AuditionTest::TearDown();
    }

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
    const std::int32_t shownId = IdAt(1);
    test::LogCapture log;
    handlers->RequestLibraryMode();
    EXPECT_TRUE(libraryOpen);
    EXPECT_TRUE(log.Contains("Library enter: cold selection preview deferred to first click \xE2\x80\x94 " + focused));
    EXPECT_EQ(engine.FindAudioCache(focused), nullptr);
    EXPECT_TRUE(editor.libraryMode);
    EXPECT_TRUE(editor.ShownTrackPath().empty());
    EXPECT_EQ(libraryModel.GetTrackCount(), 0u);
    EXPECT_EQ(handlers->libraryMode().libraryReturnTrackId, shownId);

    // The first click loads it; the same click repeated (a held key) changes nothing.
    ASSERT_TRUE(handlers->onOpenBeatGridFromLibrary(focused, true));
    EXPECT_EQ(editor.ShownTrackPath(), focused);
    ASSERT_EQ(libraryModel.GetTrackCount(), 1u);
    const std::uint64_t revision = libraryModel.revision;
    ASSERT_TRUE(handlers->onOpenBeatGridFromLibrary(focused, true));
    EXPECT_EQ(libraryModel.revision, revision);
    // Nothing was previewed: the engine stays on the mix.
    EXPECT_FALSE(coordinator->previewModelActive());
    EXPECT_FALSE(handlers->libraryMode().libraryPreviewLive);
}

TEST_F(LibraryModeTest, WhileAPreviewIsLiveEachClickedTrackGoesToTheEngine) {
    libraryOpen = true;
    handlers->libraryMode().libraryPreviewLive = true;
    const int before = coordinator->rebuildCount();
    for (int hz : {440, 494}) {
        const std::string path = CandidateFiles::Tone(hz);
        ASSERT_TRUE(handlers->onOpenBeatGridFromLibrary(path, false));
        EXPECT_TRUE(coordinator->previewModelActive());
        ASSERT_EQ(libraryModel.GetTrackCount(), 1u);
        EXPECT_EQ(libraryModel.GetTrack(0)->filepath, path);
    }
    EXPECT_EQ(coordinator->rebuildCount(), before + 2);
    test::LogCapture log;
    EXPECT_FALSE(handlers->onOpenBeatGridFromLibrary(home.Root() + "/none.wav", false));
    EXPECT_TRUE(log.Contains("Library BeatGrid: cannot read " + home.Root() + "/none.wav"));
}

TEST_F(LibraryModeTest, APreviewInTheAuditionAsksFirstAndTheAnswerSettlesIt) {
    ArmPairAt(0);
    ASSERT_TRUE(ctrl->AuditionInsert(Candidate(440), false));
    ASSERT_EQ(model.GetTrackCount(), 4u);
    handlers->RequestLibraryMode();
    EXPECT_FALSE(libraryOpen);
    EXPECT_TRUE(handlers->libraryMode().requested);
    handlers->ServeLibraryModeRequest();
    ASSERT_EQ(box.shown.size(), 1u);
    handlers->ServeLibraryModeRequest();  // no answer yet
    EXPECT_FALSE(libraryOpen);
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
    handlers->onBeatGridReanalyzeTrack(0);
    EXPECT_TRUE(log.Contains("BeatGrid: preview reanalyze should route via onReanalyzeTrackByPath."));
    EXPECT_EQ(reanalyzed.size(), 1u);
}

}  // namespace
}  // namespace qrtn
