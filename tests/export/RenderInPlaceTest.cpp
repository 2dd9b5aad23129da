// Render in place end to end on a real model, engine (Null output) and analysis pool: the baked
// file's samples, the swap as one undo step, refusals, discards, names and the card's phases.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "analysis/AnalysisAppState.h"
#include "analysis/AnalysisThreadPool.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/NullOutput.h"
#include "core/Locale.h"
#include "export/RenderFixtures.h"
#include "export/RenderInPlace.h"
#include "platform/FileWrite.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/UndoLabels.h"

namespace qrtn::test {
namespace {

constexpr std::int32_t kRate = 44100;

class RenderInPlaceTest : public TempHomeTest {
protected:
    void SetUp() override {
        if (!ToolAvailable("sox")) GTEST_SKIP() << "sox is missing";
        source = home.Root() + "/song.wav";
        ASSERT_TRUE(RunToolOk({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", "10", "noise"}));
        engine->AttachChannels(channels.get());
        NullOutputOptions options;
        options.sampleRate = kRate;
        options.bufferFrames = 441;
        options.fast = true;
        ASSERT_TRUE(output.Open(options));
        // As the shell does: results wait in the application's list until a frame applies them.
        pool.resultCallback = [this](const AnalysisResult& result) { waiting.PostResult(result); };
        pool.Start(1);
        model.changeListeners.push_back([this] { coord.OnModelChanged(model); });
        services = {&model, engine.get(), &coord, &pool, &box};
    }
    void TearDown() override {
        output.Close();
        model.changeListeners.clear();
        pool.Stop();
    }

    // The song cut by two clips (ratio 1): source 0..3 s, then 5..9 s from mix time 3 + gap.
    std::int32_t EditedTrack(float gap = 0.0f) {
        MixBuilder(model).MasterBpm(174).Track(
            {.bpm = 174, .duration = 10, .start = 0,
             .items = {{.start = 0, .length = 3, .offset = 0}, {.start = 3 + gap, .length = 4, .offset = 5}},
             .path = source, .volume = {{0.5f, 0.2f}, {4.0f, 0.3f}, {6.0f, 0.9f}}, .cues = {{4.0, 0, "cut"}, {6.0, 1, "kept"}}});
        MixTrack& t = *model.GetTrack(0);
        t.sectionsLocked = true;
        t.artist = "Me";
        t.title = "Song";
        EXPECT_TRUE(coord.FullAudioRebuild(model, kRebuildStartupInit));
        EXPECT_TRUE(engine->LoadAudioIntoCache(source));
        return 0;
    }
    RenderInPlace::Collected Finish(RenderInPlace& rip) {
        rip.WaitForRender();
        return rip.Collect();
    }
    std::vector<std::string> NoticeTexts() const {
        std::vector<std::string> out;
        for (const auto& n : box.notices) out.push_back(n.text);
        return out;
    }

    std::string source;
    MixModel model;
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    NullOutput output{*engine};
    AppPlaybackCoordinator coord{&model, engine.get(), channels.get()};
    AnalysisThreadPool pool;
    AnalysisAppState waiting;
    ScriptedMessageBox box;
    RenderInPlaceServices services;
};

TEST_F(RenderInPlaceTest, BakesTheEditedAudioAndOneUndoRestoresEverything) {
    EditedTrack();
    const MixTrack before = *model.GetTrack(0);
    const std::size_t undoDepth = model.undoManager->UndoStack().size();
    RenderInPlace rip(services);
    rip.Start(0);
    ASSERT_TRUE(rip.Busy());
    EXPECT_TRUE(rip.CardState().rendering);
    ASSERT_EQ(Finish(rip), RenderInPlace::Collected::Baked) << (box.notices.empty() ? "" : box.notices[0].text);

    const std::string baked = home.Root() + "/song(edited_1).wav";
    const MixTrack& t = *model.GetTrack(0);
    EXPECT_EQ(t.filepath, baked);
    EXPECT_FALSE(t.sectionsLocked);
    EXPECT_FLOAT_EQ(t.duration, 8.0f);
    // Head 0..3 s, the kept 5..9 s, then the untrimmed tail 9..10 s.
    const std::vector<float> in = SoxFloats(source, home.Root() + "/in.raw");
    const PcmFile got = ReadPcm(baked);
    ASSERT_EQ(got.bits, 24);
    ASSERT_EQ(got.samples.size(), 2u * 8u * kRate);
    for (std::size_t f = 0; f < 8u * kRate; ++f) {
        const std::size_t from = f < 3u * kRate ? f : f + 2u * kRate;
        ASSERT_EQ(got.samples[2 * f], ToPcm(in[2 * from], 24)) << "frame " << f;
        ASSERT_EQ(got.samples[2 * f + 1], ToPcm(in[2 * from + 1], 24)) << "frame " << f;
    }
    const auto items = model.GetItemsOfTrack(0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FLOAT_EQ(items[0]->startTime, 0.0f);
    EXPECT_FLOAT_EQ(items[0]->length, 7.0f);
    EXPECT_FLOAT_EQ(items[0]->offsetInTrack, 0.0f);
    // The cue in the cut-out piece is gone; the kept one sits at the same mix time (4 s).
    ASSERT_EQ(t.cueMarkers.size(), 1u);
    EXPECT_EQ(t.cueMarkers[0].name, "kept");
    EXPECT_DOUBLE_EQ(t.cueMarkers[0].time, 4.0);
    ASSERT_EQ(t.automation.volume.nodes.size(), 2u);
    EXPECT_FLOAT_EQ(t.automation.volume.nodes[1].time, 4.0f);

    EXPECT_EQ(model.undoManager->UndoStack().size(), undoDepth + 1);
    EXPECT_EQ(UndoLabels(model).back(), kBakeEditsUndoLabel);
    ASSERT_TRUE(model.Undo());
    const MixTrack& back = *model.GetTrack(0);
    EXPECT_EQ(back.filepath, source);
    EXPECT_TRUE(back.sectionsLocked);
    EXPECT_EQ(model.GetItemsOfTrack(0).size(), 2u);
    EXPECT_EQ(back.cueMarkers, before.cueMarkers);
    EXPECT_EQ(back.automation, before.automation);
    EXPECT_TRUE(Exists(baked));
}

TEST_F(RenderInPlaceTest, RevertingTheEditAfterAnUndoneBakeRestoresTheOriginalClips) {
    EditedTrack();
    // What a first split remembers: the clips and automation before the edit.
    model.CaptureTrackEditMementoIfFirst(0);
    const std::vector<TrackItem> edited = [&] {
        std::vector<TrackItem> out;
        for (const TrackItem* i : model.GetItemsOfTrack(0)) out.push_back(*i);
        return out;
    }();
    const auto automation = model.GetTrack(0)->automation;
    RenderInPlace rip(services);
    rip.Start(0);
    ASSERT_EQ(Finish(rip), RenderInPlace::Collected::Baked);

    // The old clips mean nothing on the baked file: reverting leaves its one clip alone.
    model.RollbackTrackEdit(0);
    ASSERT_EQ(model.GetItemsOfTrack(0).size(), 1u);
    EXPECT_FLOAT_EQ(model.GetItemsOfTrack(0)[0]->offsetInTrack, 0.0f);

    ASSERT_TRUE(model.Undo());
    model.GetItemsOfTrack(0)[1]->length = 2.0f;
    model.RollbackTrackEdit(0);
    const auto items = model.GetItemsOfTrack(0);
    ASSERT_EQ(items.size(), edited.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_FLOAT_EQ(items[i]->offsetInTrack, edited[i].offsetInTrack);
        EXPECT_FLOAT_EQ(items[i]->length, edited[i].length);
    }
    EXPECT_EQ(model.GetTrack(0)->automation, automation);
    EXPECT_FALSE(model.GetTrack(0)->sectionsLocked);
}

TEST_F(RenderInPlaceTest, BakeEditsRefusesAMissingTrackWithoutAnUndoStep) {
    EditedTrack();
    const std::size_t depth = model.undoManager->UndoStack().size();
    BakeInputs bake;
    bake.bakedPath = home.Root() + "/song(edited_1).wav";
    EXPECT_FALSE(BakeEdits(services, 5, bake));
    EXPECT_EQ(model.undoManager->UndoStack().size(), depth);
}

TEST_F(RenderInPlaceTest, TheBakedNameSplitsAtSlashesOnly) {
    EditedTrack();
    BakeInputs bake;
    bake.bakedPath = home.Root() + "/AC\\DC - Song(edited_1).wav";
    bake.trackId = model.GetTrack(0)->trackId;
    ASSERT_TRUE(BakeEdits(services, 0, bake));
    EXPECT_EQ(model.GetTrack(0)->artist, "AC\\DC");
    EXPECT_EQ(model.GetTrack(0)->title, "Song(edited_1)");
}

TEST_F(RenderInPlaceTest, QuittingDuringARenderCommitsNothing) {
    EditedTrack();
    {
        RenderInPlace rip(services);
        rip.Start(0);
        ASSERT_TRUE(rip.Busy());
    }
    for (const auto& e : std::filesystem::directory_iterator(home.Root()))
        EXPECT_EQ(e.path().filename().string().find("edited"), std::string::npos) << e.path();
}

TEST_F(RenderInPlaceTest, GapsBusyAndNonFiniteValuesAreRefused) {
    EditedTrack(0.5f);
    RenderInPlace rip(services);
    rip.Start(0);
    EXPECT_FALSE(rip.Busy());
    EXPECT_EQ(NoticeTexts(), (std::vector<std::string>{Tr("workspace.render_in_place.blocked_gap")}));

    // A gap of a millisecond is rendered as silence.
    model.GetItemsOfTrack(0)[1]->startTime = 3.001f;
    rip.Start(0);
    ASSERT_TRUE(rip.Busy());
    // A second bake while one runs.
    rip.Start(0);
    EXPECT_EQ(NoticeTexts().back(), Tr("workspace.render_in_place.busy"));
    ASSERT_EQ(Finish(rip), RenderInPlace::Collected::Baked);
    const PcmFile got = ReadPcm(home.Root() + "/song(edited_1).wav");
    ASSERT_EQ(got.samples.size(), 2u * (8u * kRate + 44u));
    for (std::size_t f = 3u * kRate; f < 3u * kRate + 44u; ++f) ASSERT_EQ(got.samples[2 * f], 0) << f;

    // Values that are not finite are refused before any undo state is saved.
    model.GetTrack(0)->sectionsLocked = true;
    const std::size_t depth = model.undoManager->UndoStack().size();
    for (const float bad : {NAN, INFINITY}) {
        model.GetItemsOfTrack(0)[0]->offsetInTrack = bad;
        rip.Start(0);
        EXPECT_FALSE(rip.Busy());
        EXPECT_EQ(NoticeTexts().back(), Tr("workspace.render_in_place.failed"));
    }
    EXPECT_EQ(model.undoManager->UndoStack().size(), depth);
}

TEST_F(RenderInPlaceTest, AnEditDuringTheRenderDiscardsTheBake) {
    EditedTrack();
    RenderInPlace rip(services);
    for (const bool undoTheEdit : {false, true}) {
        rip.Start(0);
        ASSERT_TRUE(rip.Busy());
        if (undoTheEdit)
            model.GetTrack(0)->sectionsLocked = false;
        else
            model.GetItemsOfTrack(0)[1]->length = 3.5f;
        const std::string chosen = model.GetTrack(0)->filepath;
        EXPECT_EQ(Finish(rip), RenderInPlace::Collected::Discarded);
        EXPECT_EQ(model.GetTrack(0)->filepath, chosen);
        EXPECT_EQ(NoticeTexts().back(), Tr("workspace.render_in_place.discarded"));
        model.GetTrack(0)->sectionsLocked = true;
    }
    // Both files stay on disk.
    EXPECT_TRUE(Exists(home.Root() + "/song(edited_1).wav"));
    EXPECT_TRUE(Exists(home.Root() + "/song(edited_2).wav"));
}

// The baked file only ever takes a free name: names that are links to the source (hard or
// symbolic) count as taken, so the source is never written.
TEST_F(RenderInPlaceTest, NamesLinkedToTheSourceAreTakenAndTheSourceIsNeverWritten) {
    EditedTrack();
    const std::string bytes = FileBytes(source);
    std::filesystem::create_hard_link(source, home.Root() + "/song(edited_1).wav");
    std::filesystem::create_symlink(source, home.Root() + "/song(edited_2).wav");
    RenderInPlace rip(services);
    rip.Start(0);
    ASSERT_EQ(Finish(rip), RenderInPlace::Collected::Baked);
    EXPECT_EQ(model.GetTrack(0)->filepath, home.Root() + "/song(edited_3).wav");
    EXPECT_EQ(FileBytes(source), bytes);
}

TEST_F(RenderInPlaceTest, ANameTakenDuringTheRenderMovesToTheNextOne) {
    EditedTrack();
    RenderInPlace rip(services);
    rip.Start(0);
    const std::string first = home.Root() + "/song(edited_1).wav";
    // Another program takes the chosen name while the render runs.
    const bool taken = platform::WriteNewFile(first, "theirs");
    ASSERT_EQ(Finish(rip), RenderInPlace::Collected::Baked);
    if (!taken) GTEST_SKIP() << "the render finished before the name could be taken";
    EXPECT_EQ(FileBytes(first), "theirs");
    EXPECT_EQ(model.GetTrack(0)->filepath, home.Root() + "/song(edited_2).wav");
}

TEST_F(RenderInPlaceTest, PlaybackResumesAtTheSameMixTime) {
    EditedTrack();
    RenderInPlace rip(services);
    // Baked, discarded by an edit meanwhile, failed with the track gone: playback goes on each time.
    for (const RenderInPlace::Collected outcome :
         {RenderInPlace::Collected::Baked, RenderInPlace::Collected::Discarded, RenderInPlace::Collected::Failed}) {
        model.GetTrack(0)->sectionsLocked = true;
        engine->Seek(2.0f);
        coord.Play();
        output.RunBlocks(4);
        coord.PumpEvents();
        ASSERT_TRUE(engine->playing());
        const float at = engine->positionSeconds();
        rip.Start(0);
        ASSERT_TRUE(rip.Busy());
        output.RunBlocks(2);
        coord.PumpEvents();
        EXPECT_FALSE(engine->playing());
        if (outcome == RenderInPlace::Collected::Discarded) model.GetItemsOfTrack(0)[0]->length -= 0.5f;
        if (outcome == RenderInPlace::Collected::Failed) model.GetTrack(0)->trackId += 1000;
        ASSERT_EQ(Finish(rip), outcome);
        output.RunBlocks(2);
        coord.PumpEvents();
        EXPECT_TRUE(engine->playing()) << static_cast<int>(outcome);
        EXPECT_NEAR(engine->positionSeconds(), at, 0.1f) << static_cast<int>(outcome);
        coord.Stop();
        output.RunBlocks(2);
        coord.PumpEvents();
    }
}

TEST_F(RenderInPlaceTest, TheCardFollowsTheAnalysisAndClosesWhenItIsRefused) {
    EditedTrack();
    RenderInPlace rip(services);
    rip.Start(0);
    float last = 0.0f;
    while (rip.Busy()) {
        const RenderInPlace::Card card = rip.CardState();
        EXPECT_TRUE(card.shown);
        EXPECT_GE(card.fraction, last);
        EXPECT_LE(card.fraction, 0.5f);
        last = card.fraction;
        rip.Collect();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Analysing: the card stays until the pool has nothing left for the track, then closes.
    EXPECT_EQ(rip.PendingAnalysisTrackId(), model.GetTrack(0)->trackId);
    for (int frame = 0; frame < 20000 && rip.CardState().shown; ++frame) {
        EXPECT_GE(rip.CardState().fraction, std::max(last, 0.5f));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(rip.CardState().shown);
    EXPECT_FALSE(model.GetTrack(0)->analysisPending);

    // While maintenance runs the pool refuses the job: the track does not wait and no card stays.
    model.GetTrack(0)->sectionsLocked = true;
    pool.acceptingWork = false;
    rip.Start(0);
    ASSERT_EQ(Finish(rip), RenderInPlace::Collected::Baked);
    EXPECT_FALSE(model.GetTrack(0)->analysisPending);
    EXPECT_FALSE(rip.CardState().shown);
    EXPECT_EQ(model.GetTrack(0)->filepath, home.Root() + "/song(edited_1)(edited_1).wav");
}

// The pool has finished the baked file's job but the frame loop has not applied its result yet:
// the card waits for the result, and closes once it is applied.
TEST_F(RenderInPlaceTest, TheCardWaitsForTheQueuedResultToBeApplied) {
    services.analysis = &waiting;
    EditedTrack();
    RenderInPlace rip(services);
    rip.Start(0);
    ASSERT_EQ(Finish(rip), RenderInPlace::Collected::Baked);
    const std::int32_t id = model.GetTrack(0)->trackId;
    ASSERT_EQ(rip.PendingAnalysisTrackId(), id);
    for (int i = 0; i < 20000 && pool.completedCount.load() < pool.enqueuedCount.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(pool.completedCount.load(), pool.enqueuedCount.load());

    EXPECT_TRUE(rip.CardState().shown) << "the result has not been applied";
    EXPECT_TRUE(model.GetTrack(0)->analysisPending);
    EXPECT_EQ(rip.PendingAnalysisTrackId(), id);

    // What the frame loop's apply does for the track.
    std::vector<AnalysisResult> results;
    {
        std::lock_guard lock(waiting.resultMutex);
        results.swap(waiting.results);
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].mixTrackId, id);
    model.GetTrack(0)->analysisPending = false;
    EXPECT_FALSE(rip.CardState().shown);
    EXPECT_EQ(rip.PendingAnalysisTrackId(), 0);
}

}  // namespace
}  // namespace qrtn::test
