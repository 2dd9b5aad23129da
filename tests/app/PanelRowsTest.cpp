// The panel rows the shell wires once every panel exists, driven on the real objects: a mix from
// MixBuilder, the engine on the Null output, the real editor, workspace, playlist, library
// panels and audition column, a library in the test's home and real generated audio.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "analysis/AnalysisThreadPool.h"
#include "analysis/AnalysisWorker.h"
#include "app/AuditionWiring.h"
#include "app/PanelRows.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/NullOutput.h"
#include "library/MediaDb.h"
#include "model/GenreProfiles.h"
#include "model/MixModel.h"
#include "project/AnalysisControl.h"
#include "project/AnalysisFrame.h"
#include "project/AnalysisLibrary.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/beatgrid/ImGuiAnalyzerPanel.h"
#include "ui/beatgrid/MasterPanel.h"
#include "ui/library/AuditionController.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/library/LibraryHandlers.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

// A quiet stereo tone; the library admits WAV files of 90 s and 16 MiB and more.
void WriteRowsTone(const std::string& path, int seconds) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds) * 44100 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i / 2) % 100 * 40);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test::WritePcm16Wav(path, samples, 44100, 2);
}

class PanelRowsTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        test::MixBuilder(mix)
            .MasterBpm(120.0f)
            .Track(test::At120(0.0f))
            .Track(test::At120(176.0f))
            .Track(test::At120(352.0f))
            .Track(test::At120(528.0f));
        engine.AttachChannels(channels.get());
        coordinator = std::make_unique<AppPlaybackCoordinator>(&mix, &engine, channels.get());
        coordinator->AttachPreviewModel(&auditionModel);
        output = std::make_unique<NullOutput>(engine);
        NullOutputOptions options;
        options.sampleRate = 44100;
        options.bufferFrames = 512;
        options.fast = true;
        ASSERT_TRUE(output->Open(options));
        ASSERT_TRUE(coordinator->FullAudioRebuild(mix, kRebuildStartupInit));
        output->RunBlocks(1);
        coordinator->PumpEvents();
        mix.auditionState = &audition;
        services.model = &mix;
        services.state = &analysisState;
        services.pool = &pool;
        services.db = &db;
        controller =
            std::make_unique<AuditionController>(&mix, &engine, &audition, AuditionController::Callbacks{}, nullptr);
        LibraryHandlerDeps deps;
        deps.mix = &mix;
        deps.engine = &engine;
        deps.coordinator = coordinator.get();
        deps.analysis = &services;
        deps.db = &db;
        deps.audition = controller.get();
        deps.library = &library;
        deps.auditionLibrary = &browser;
        handlers = std::make_unique<LibraryHandlers>(deps);
        auditionPanel.browser = &browser;
        w.mix = &mix;
        w.engine = &engine;
        w.coordinator = coordinator.get();
        w.editor = &editor;
        w.audition = controller.get();
        w.handlers = handlers.get();
        w.analysis = &services;
        w.workspace = workspace.get();
        w.playlist = &playlist;
        w.library = &library;
        w.auditionBrowser = &browser;
        w.auditionPanel = &auditionPanel;
        w.master = &master;
        w.auditionModel = &auditionModel;
        w.libraryMode = &libraryState;
        w.libraryShown = [this] { return libraryShown; };
        w.frameNumber = [] { return std::uint64_t{42}; };
        WirePanels(w);
        WirePanelRows(w);
    }
    void TearDown() override {
        mix.auditionState = nullptr;
        output->Close();
        engine.Shutdown();
    }
    void ArmPair(std::int32_t left) {
        audition.active = true;
        audition.leftTrackId = mix.doc.tracks[static_cast<std::size_t>(left)].trackId;
        audition.rightTrackId = mix.doc.tracks[static_cast<std::size_t>(left + 1)].trackId;
    }

    MediaDb db;
    MixModel mix;
    MixModel auditionModel;
    AuditionState audition;
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    AudioEngine engine;
    std::unique_ptr<AppPlaybackCoordinator> coordinator;
    std::unique_ptr<NullOutput> output;
    AnalysisAppState analysisState;
    AnalysisThreadPool pool;  // not started unless a test starts it
    AnalysisServices services;
    std::unique_ptr<AuditionController> controller;
    std::unique_ptr<LibraryHandlers> handlers;
    BeatGridEditor editor{&mix, &engine};
    std::unique_ptr<ImGuiWorkspace> workspace = std::make_unique<ImGuiWorkspace>(&mix, &engine);
    ImGuiPlaylist playlist{&mix, &engine};
    ImGuiLibraryPanel library{&mix};
    ImGuiLibraryPanel browser{&mix};
    ImGuiAuditionPanel auditionPanel{&mix, &engine};
    MasterPanel master{&mix, &engine};
    LibraryModeState libraryState;
    bool libraryShown = false;
    PanelWiring w;
};

TEST_F(PanelRowsTest, PlaylistSeeksToTheTrackAndGatesLibraryDrops) {
    // A double click on a row: the mix plays from the track's visible start, the workspace
    // brings it into view; indices outside the mix do nothing.
    ASSERT_TRUE(playlist.onTrackDoubleClicked);
    for (const int bad : {-1, 4, 99}) {
        playlist.onTrackDoubleClicked(bad);
        EXPECT_FALSE(workspace->pendingCentre) << bad;
        EXPECT_FALSE(engine.playing()) << bad;
    }
    playlist.onTrackDoubleClicked(2);
    EXPECT_TRUE(engine.playing());
    EXPECT_TRUE(workspace->pendingCentre);
    EXPECT_FLOAT_EQ(workspace->pendingCentreTime, mix.GetTrackVisibleStart(2));
    output->RunBlocks(1);
    EXPECT_NEAR(engine.positionSeconds(), mix.GetTrackVisibleStart(2), 0.05f);

    // Library material: anywhere without a pair; with a pair only right after its left track;
    // a pair whose left track left the mix takes it nowhere among the rows.
    ASSERT_TRUE(playlist.canDropAt);
    struct Case {
        const char* what;
        std::int32_t pairLeft;   // -1: no pair; 9: a pair naming a track that is gone
        std::vector<bool> rows;  // insert rows 0..4
    };
    const Case cases[] = {
        {"no audition", -1, {true, true, true, true, true}},
        {"pair 1-2", 1, {false, false, true, false, false}},
        {"pair 2-3", 2, {false, false, false, true, false}},
        {"left gone", 9, {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        audition = {};
        if (c.pairLeft == 9) {
            audition.active = true;
            audition.leftTrackId = 9999;
            audition.rightTrackId = mix.doc.tracks[0].trackId;
        } else if (c.pairLeft >= 0) {
            ArmPair(c.pairLeft);
        }
        for (int row = 0; row < 5; ++row) EXPECT_EQ(playlist.canDropAt(row, "x"), c.rows[row]) << row;
    }
    audition = {};

    // A finished library drop leaves neither panel with a selection.
    for (ImGuiLibraryPanel* panel : {&library, &browser}) {
        panel->selectedPaths.insert(std::string("/music/a.flac"));
        panel->focusedPath = "/music/a.flac";
    }
    ASSERT_TRUE(playlist.onLibraryDropDone);
    playlist.onLibraryDropDone();
    for (ImGuiLibraryPanel* panel : {&library, &browser}) {
        EXPECT_TRUE(panel->selectedPaths.empty());
        EXPECT_TRUE(panel->focusedPath.empty());
    }
}

TEST_F(PanelRowsTest, InTheMixMarksFollowAnAddAndARemoval) {
    MixTrack added = mix.doc.tracks[0];
    added.trackId = 0;
    added.filepath = home.Root() + "/music/added.wav";
    mix.AddTrack(added, false);
    for (ImGuiLibraryPanel* panel : {&library, &browser}) {
        EXPECT_TRUE(panel->IsInMix(added.filepath));
        EXPECT_TRUE(panel->IsInMix(mix.doc.tracks[1].filepath));
    }
    const std::string removed = mix.doc.tracks[1].filepath;
    mix.RemoveTrack(1, 0);
    for (ImGuiLibraryPanel* panel : {&library, &browser}) {
        EXPECT_FALSE(panel->IsInMix(removed));
        EXPECT_TRUE(panel->IsInMix(added.filepath));
    }
}

TEST_F(PanelRowsTest, WorkspaceListenersDoNothingOnceTheWorkspaceIsGone) {
    // Under the address sanitizer a call into the destroyed workspace fails the test.
    workspace.reset();
    w.workspace = nullptr;
    mix.NotifyChange(MixChangeKind::General, -1);
    mix.NotifyChange(MixChangeKind::Items, 0);
    mix.RemoveTrack(0, 0);  // renumbers: the tracks-remapped listeners run
    EXPECT_EQ(mix.GetTrackCount(), 3u);
}

TEST_F(PanelRowsTest, ModelChangesReachTheEngineExceptWhileTheLibraryIsShown) {
    // The Null output runs its blocks on this thread: the engine's state can be read here.
    const auto engineTracks = [this] {
        output->RunBlocks(2);
        coordinator->PumpEvents();
        return engine.runtimeState().tracks.size();
    };
    ASSERT_EQ(engineTracks(), 4u);
    libraryShown = true;
    mix.RemoveTrack(3, 0);
    EXPECT_EQ(engineTracks(), 4u);
    libraryShown = false;
    mix.RemoveTrack(2, 0);
    EXPECT_EQ(engineTracks(), 2u);
}

TEST_F(PanelRowsTest, DeckMuteSoloAndTransitionLocksRebuildTheEngine) {
    test::LogCapture log(kLogDebug);
    workspace->onDeckMuteSoloToggled();
    workspace->onTransitionLockToggled();
    const std::string text = log.Text();
    const std::size_t mode = text.find("FullAudioRebuild: reason=ModeSwitch");
    const std::size_t edit = text.find("FullAudioRebuild: reason=UndoRedo");
    ASSERT_NE(mode, std::string::npos) << text;
    ASSERT_NE(edit, std::string::npos) << text;
    EXPECT_LT(mode, edit);
}

TEST_F(PanelRowsTest, ARestoredStateSyncsTheAuditionBrowser) {
    audition.active = true;
    ASSERT_FALSE(auditionPanel.browserShown);
    mix.RemoveTrack(3, 0);
    ASSERT_TRUE(mix.Undo());
    EXPECT_TRUE(auditionPanel.browserShown);
    libraryShown = true;
    ASSERT_TRUE(mix.Redo());
    EXPECT_FALSE(auditionPanel.browserShown);
}

TEST_F(PanelRowsTest, CoordinatorHooksReachTheWorkspacePlaylistAndEditor) {
    editor.OpenMixTrack(1);
    PlaybackCallbacks& hooks = coordinator->callbacks;
    ASSERT_TRUE(hooks.isBeatGridSoloActive && hooks.beatGridTrackIndex);
    EXPECT_TRUE(hooks.isBeatGridSoloActive());
    EXPECT_EQ(hooks.beatGridTrackIndex(), 1);
    workspace->playheadTime = playlist.playheadTime = editor.playheadTime = 7.0f;
    coordinator->Stop();
    EXPECT_EQ(workspace->playheadTime, 0.0f);
    EXPECT_EQ(playlist.playheadTime, 0.0f);
    EXPECT_EQ(editor.playheadTime, 0.0f);
    // The solo preview from the editor's seek reports the mix time to the workspace.
    editor.onSeek(10.0f);
    output->RunBlocks(1);
    EXPECT_EQ(engine.previewTrackIndex(), 1);
    EXPECT_NEAR(workspace->playheadTime, coordinator->TrackTimeToMixTime(10.0f, 1), 1e-3f);
    // Opening the shown track again leaves its preview playing; another track stops it.
    ASSERT_TRUE(workspace->onLaneDoubleClick);
    workspace->onLaneDoubleClick(1);
    output->RunBlocks(1);
    EXPECT_EQ(engine.previewTrackIndex(), 1);
    workspace->onLaneDoubleClick(2);
    output->RunBlocks(1);
    EXPECT_EQ(engine.previewTrackIndex(), -1);
    EXPECT_EQ(editor.shownIndex, 2);
    // A switch of models resets the editor.
    hooks.onBeforeModeSwitch();
    EXPECT_EQ(editor.ShownTrack(), nullptr);
    EXPECT_EQ(hooks.beatGridTrackIndex(), -1);
}

TEST_F(PanelRowsTest, EditorSeekRoutesByModeAndPreparesTheLibraryTrackOnce) {
    // Mix mode without a track: the engine seeks; negative times count as 0.
    editor.onSeek(-3.0f);
    output->RunBlocks(1);
    EXPECT_LT(engine.positionSeconds(), 0.05f);
    EXPECT_EQ(engine.previewTrackIndex(), -1);

    // Library mode with an empty audition model: nothing can be played.
    editor.libraryMode = true;
    coordinator->Play();
    EXPECT_FALSE(PrepareAuditionRuntime(w));
    editor.onSeek(5.0f);
    EXPECT_FALSE(coordinator->previewModelActive());
    EXPECT_TRUE(engine.playing());

    // With the library track loaded the mix pauses (and will resume), the preview model plays.
    auditionModel.AddTrack(mix.doc.tracks[0], false);
    editor.onSeek(5.0f);
    EXPECT_TRUE(coordinator->previewModelActive());
    EXPECT_TRUE(libraryState.libraryPreviewLive);
    EXPECT_TRUE(libraryState.resumeAfterPreview);
    EXPECT_EQ(libraryState.libraryPreviewFrame, 42u);
    output->RunBlocks(1);
    EXPECT_EQ(engine.previewTrackIndex(), 0);
    EXPECT_TRUE(engine.playing());
    // A second request finds it prepared and keeps what the first one remembered.
    EXPECT_TRUE(PrepareAuditionRuntime(w));
    EXPECT_TRUE(libraryState.resumeAfterPreview);
    editor.libraryMode = false;
}

TEST_F(PanelRowsTest, ACommittedGridReachesTheFreeCopiesOfItsFileAndTheLibrary) {
    // One file six times over: the edited one, a copy with a locked transition, a verified
    // copy, a copy without items (its refit fails: it gets a new item), and a plain copy.
    const std::string file = home.Root() + "/music/shared.wav";
    const std::string other = home.Root() + "/music/other.wav";
    WriteRowsTone(file, 100);
    WriteRowsTone(other, 2);
    DbTrack known;
    known.filePath = file;
    known.bpm = 120.0f;
    ASSERT_GT(db.AddTrack(known), 0);
    mix.ClearAll();
    test::MixBuilder b(mix);
    b.MasterBpm(120.0f);
    const float starts[] = {0.0f, 176.0f, 352.0f, 528.0f, 704.0f, 880.0f};
    const char* paths[] = {"e", "locked", "o", "verified", "noitems", "plain"};
    for (int i = 0; i < 6; ++i) {
        test::TrackDesc d = test::At120(starts[i]);
        d.path = std::string(paths[i]) == "o" ? other : file;
        d.noItems = std::string(paths[i]) == "noitems";
        b.Track(d);
    }
    mix.doc.tracks[3].userVerified = true;
    mix.doc.transitionModifiers[{mix.doc.tracks[1].trackId, mix.doc.tracks[2].trackId}].isLocked = true;
    ASSERT_TRUE(mix.HasLockedTransition(1));
    const int plainItems = static_cast<int>(mix.GetItemsOfTrack(5).size());

    editor.OpenMixTrack(0);
    ASSERT_NE(editor.ShownTrack(), nullptr);
    ASSERT_TRUE(editor.SetBpm(125.0f));

    struct Expect {
        int index;
        float bpm;
        int items;  // -1: not checked
    };
    for (const Expect& e : {Expect{0, 125.0f, -1}, Expect{1, 120.0f, -1}, Expect{2, 120.0f, -1}, Expect{3, 120.0f, -1},
                            Expect{4, 125.0f, 1}, Expect{5, 125.0f, plainItems}}) {
        SCOPED_TRACE(e.index);
        const MixTrack& t = mix.doc.tracks[static_cast<std::size_t>(e.index)];
        EXPECT_FLOAT_EQ(t.bpm, e.bpm);
        if (e.index >= 4) {
            EXPECT_FLOAT_EQ(t.beatGrid.bpm, 125.0f);
            EXPECT_TRUE(t.bodyUserEdited);
        }
        if (e.items >= 0) EXPECT_EQ(static_cast<int>(mix.GetItemsOfTrack(e.index).size()), e.items);
    }
    // The library row holds the edited track's grid, as the editor left it verified.
    const DbTrack row = db.GetTrackByPath(file);
    ASSERT_GT(row.id, 0);
    EXPECT_NEAR(row.bpm, 125.0f, 1e-3f);
    EXPECT_TRUE(mix.doc.tracks[0].userVerified);
    EXPECT_TRUE(row.userVerified);
    EXPECT_FALSE(mix.doc.tracks[4].userVerified);
    EXPECT_FALSE(mix.doc.tracks[2].bodyUserEdited);
}

TEST_F(PanelRowsTest, IsPathDecodingSeesTheFileAWorkerDecodes) {
    const std::string file = home.Root() + "/music/decoding.wav";
    WriteRowsTone(file, 2);
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    AnalysisDetectors detectors = AnalysisDetectors::Real();
    const auto decode = detectors.decode;
    detectors.decode = [&, decode](const std::string& path, DecodedAudio& out) {
        {
            std::unique_lock<std::mutex> lock(m);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
        return decode(path, out);
    };
    pool.detectors = detectors;
    pool.Start(1);
    AnalysisJob job;
    job.path = file;
    ASSERT_TRUE(pool.Enqueue(job));
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    ASSERT_TRUE(editor.isAnalyzingPath);
    EXPECT_TRUE(editor.isAnalyzingPath(file));
    EXPECT_FALSE(editor.isAnalyzingPath(file + ".other"));
    EXPECT_FALSE(editor.isAnalyzingPath(""));
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    pool.Stop();
    EXPECT_FALSE(editor.isAnalyzingPath(file));
}

TEST_F(PanelRowsTest, TheAuditionPairKeyStartsOnTheLowestSelectedTrack) {
    libraryShown = true;
    mix.SelectTrack(2, false);
    mix.SelectTrack(1, true);
    ToggleAuditionPair(w);
    EXPECT_FALSE(mix.IsAuditionActive());
    libraryShown = false;
    mix.ClearSelection();
    ToggleAuditionPair(w);
    EXPECT_FALSE(mix.IsAuditionActive());
    mix.SelectTrack(2, false);
    mix.SelectTrack(1, true);
    ToggleAuditionPair(w);
    EXPECT_TRUE(mix.IsAuditionActive());
    EXPECT_EQ(audition.leftTrackId, mix.doc.tracks[1].trackId);
}

TEST_F(PanelRowsTest, MasterPanelAsksForTheMissingLoudness) {
    ASSERT_TRUE(master.onAnalyzeMissing);
    ASSERT_FALSE(TracksMissingLoudness(mix).empty());
    const std::size_t before = pool.QueueSize();
    master.onAnalyzeMissing();
    EXPECT_EQ(pool.QueueSize(), before + TracksMissingLoudness(mix).size());
}

TEST_F(PanelRowsTest, ChainTracksTakeTheirAnalysisFromTheCacheFileOrTheVerifiedLibraryRow) {
    // One file with a cache file of its own, one known only to the library as verified.
    const std::string cached = home.Root() + "/music/Artist A - Cached.wav";
    const std::string verified = home.Root() + "/music/Artist B - Verified.wav";
    WriteRowsTone(cached, 100);
    WriteRowsTone(verified, 100);
    // A house mix: the profile whose window holds the cached tempo.
    mix.doc.genreProfile = FindGenreProfile("house");
    std::vector<float> beats;
    for (float t = 0.25f; t < 100.0f; t += 60.0f / 128.0f) beats.push_back(t);
    const std::vector<TrackSection> sections = {{.startTime = 0.0f, .endTime = 60.0f},
                                                {.startTime = 60.0f, .endTime = 100.0f}};
    WriteTrackAnalysisCache(cached, 128.0f, "8A", beats, false, false, 0.25f, sections, false);
    DbTrack row;
    row.filePath = verified;
    row.bpm = 126.0;
    const std::int64_t id = db.AddTrack(row);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(db.UpdateVerifiedGrid(id, 126.0, "5A", true, 0.1f, 0.4f, ""));

    struct Case {
        std::string path;
        float tempo;
        bool analysed;
        bool verified;
        const char* title;
    };
    for (const Case& c :
         {Case{cached, 128.0f, true, false, "Cached"}, Case{verified, 126.0f, true, true, "Verified"}}) {
        SCOPED_TRACE(c.path);
        MixTrack track;
        track.filepath = c.path;
        track.sampleRate = 0;
        track.channels = 0;
        handlers->HydrateChainTrack(track);
        EXPECT_NEAR(track.beatGrid.bpm, c.tempo, 1e-3f);
        EXPECT_FALSE(track.beatGrid.beats.empty());
        EXPECT_EQ(track.analyzed, c.analysed);
        EXPECT_EQ(track.userVerified, c.verified);
        EXPECT_EQ(track.title, c.title);
        EXPECT_EQ(track.sampleRate, 44100);
        EXPECT_EQ(track.channels, 2);
    }
}

TEST_F(PanelRowsTest, LibraryPanelRowsOfTheShell) {
    MediaDb scanDb;
    w.scanDb = &scanDb;
    ImGuiAnalyzerPanel analyzer(&pool);
    w.analyzer = &analyzer;
    WireLibraryPanelRows(w);
    LibraryPanelCallbacks& c = library.callbacks;

    mix.doc.genreProfile = FindGenreProfile("house");
    ASSERT_TRUE(c.getMixGenreProfileId);
    EXPECT_EQ(c.getMixGenreProfileId(), "house");

    // Scan and analyse: the panel's own two callbacks, in this order.
    std::vector<std::string> calls;
    c.onScanFolder = [&](const std::string& folder) { calls.push_back("scan " + folder); };
    c.onAnalyzeAll = [&] { calls.push_back("all"); };
    c.onScanAndAnalyzeFolder("/music/new");
    EXPECT_EQ(calls, (std::vector<std::string>{"scan /music/new", "all"}));

    // A queued job makes both panels busy; the cancel empties the queue.
    ASSERT_FALSE(c.isAnalysisBusy());
    AnalysisJob job;
    job.path = "/music/queued.wav";
    ASSERT_TRUE(pool.Enqueue(job));
    EXPECT_TRUE(c.isAnalysisBusy());
    EXPECT_TRUE(browser.callbacks.isAnalysisBusy());
    c.onCancelAnalysis();
    EXPECT_FALSE(c.isAnalysisBusy());
    ASSERT_TRUE(pool.Enqueue(job));
    ASSERT_TRUE(analyzer.onCancel);
    analyzer.onCancel();
    EXPECT_EQ(pool.QueueSize(), 0u);

    {
        test::LogCapture log;
        c.onCancelScan();
        EXPECT_TRUE(scanDb.folderScanStop.load());
        EXPECT_TRUE(log.Contains("Library scan cancelled by user."));
    }

    // Closing the library during an audition shows the audition column again.
    test::LogCapture log;
    audition.active = true;
    c.onClosed();
    EXPECT_TRUE(auditionPanel.browserShown);
    EXPECT_TRUE(log.Contains("Library: closed"));
}

TEST(AuditionPanelsAttached, TheControllersViewRequestFitsTheWorkspace) {
    MixModel mix;
    ImGuiWorkspace workspace(&mix, nullptr);
    struct Case {
        float canvasWidth;
        float start;
        float length;
        float zoom;  // pixels per second afterwards
    };
    // The zoom starts at 50 px/s; W is the canvas less its 100-pixel header, 800 without one.
    const Case cases[] = {
        {0.0f, 30.0f, 100.0f, 8.0f},             // W = 800
        {1100.0f, 30.0f, 100.0f, 10.0f},         // W = 1000
        {1100.0f, 30.0f, 1.0f, 1000.0f / 3.0f},  // capped at W / 3
        {1100.0f, 30.0f, 5000.0f, 2.0f},         // raised to 2
        {1100.0f, 30.0f, 0.0f, 50.0f},           // no length: the zoom stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        workspace.zoomH = 50.0f;
        workspace.scrollX = 0.0f;
        workspace.canvasSize = ImVec2(c.canvasWidth, 300.0f);
        FitWorkspaceToRange(workspace, c.start, c.length);
        EXPECT_FLOAT_EQ(workspace.zoomH, c.zoom);
        EXPECT_FLOAT_EQ(workspace.scrollX, c.start - 1.0f);
    }
    // A running gesture keeps its view.
    workspace.scrollbarDrag.dragging = true;
    FitWorkspaceToRange(workspace, 90.0f, 10.0f);
    EXPECT_FLOAT_EQ(workspace.scrollX, 29.0f);

    // The controller's entries reach the panels.
    ImGuiAuditionPanel panel(&mix, nullptr);
    ImGuiPlaylist playlist(&mix, nullptr);
    AuditionController::Callbacks callbacks;
    AttachAuditionPanels(callbacks, &workspace, &playlist, &panel);
    panel.browserShown = true;
    ASSERT_TRUE(callbacks.closeBrowser && callbacks.scrollPlaylistTo && callbacks.showTimeRange);
    callbacks.closeBrowser();
    EXPECT_FALSE(panel.browserShown);
}

}  // namespace
}  // namespace qrtn
