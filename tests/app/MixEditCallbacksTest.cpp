// Deleting tracks while the engine may play them, against the real engine, coordinator, model and
// delete flow: the removal waits for the audio thread's answers, a mute that cannot be queued puts
// the mix back, and without a running output the removal stands at once.
#include "app/MixEditCallbacks.h"

#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/NullOutput.h"
#include "library/DeleteTrackFlow.h"
#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/ScriptedMessageBox.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

// Four tracks over the real engine and coordinator, with the audio thread's work done on the
// test's own thread by the pump. The order of muting, answering and removing is therefore the same
// on each run.
class DeleteTracksTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MixBuilder b(mix);
        b.MasterBpm(120.0f)
            .Track(test::At120(0.0f))
            .Track(test::At120(176.0f))
            .Track(test::At120(352.0f))
            .Track(test::At120(528.0f));
        engine.AttachChannels(channels.get());
        coordinator = std::make_unique<AppPlaybackCoordinator>(&mix, &engine, channels.get());
        deps.mix = &mix;
        deps.engine = &engine;
        deps.coordinator = coordinator.get();
        deps.flow = &flow;
        deps.frameNumber = [this] { return frame; };
        // The audio thread's turns run only while the delete waits, one block per pump.
        deps.pumpAudio = [this] {
            // Running a block lets the engine take the queued mutes, and PumpMuteAcks then
            // collects its answers; in the opposite order an answer would wait for the next pump.
            // Without an output just the count goes up.
            ++pumps;
            if (output != nullptr) output->RunBlocks(1);
            coordinator->PumpMuteAcks();
        };
    }
    // The output was built on the engine and calls into it, so it is closed before the engine
    // shuts down.
    void TearDown() override {
        if (output != nullptr) output->Close();
        engine.Shutdown();
    }
    // The Null output, open but driven block by block by the pump.
    void OpenOutput() {
        output = std::make_unique<NullOutput>(engine);
        NullOutputOptions options;
        options.sampleRate = 44100;
        options.bufferFrames = 512;
        options.fast = true;
        ASSERT_TRUE(output->Open(options));
        ASSERT_TRUE(engine.initialized());
        // The rebuild hands the mix to the engine, the block lets the engine take it, and
        // PumpEvents collects what it reports, so a test starts with nothing left over from
        // startup.
        ASSERT_TRUE(coordinator->FullAudioRebuild(mix, kRebuildStartupInit));
        output->RunBlocks(1);
        coordinator->PumpEvents();
    }
    void SelectAndDelete(std::int32_t index) {
        mix.ClearSelection();
        mix.SelectTrack(index, false);
        edits->DeleteTracks({index});
    }

    // The order of these members matters, since they are destroyed from the bottom up: the edits
    // and the output go before the coordinator, and the coordinator before the engine, channels
    // and mix it points to.
    MixModel mix;
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    AudioEngine engine;
    std::unique_ptr<AppPlaybackCoordinator> coordinator;
    std::unique_ptr<NullOutput> output;
    test::ScriptedMessageBox box;
    DeleteTrackFlow flow{box};
    MixEditDeps deps;
    std::unique_ptr<MixEditCallbacks> edits;
    std::uint64_t frame = 1;
    int pumps = 0;
};

// A neighbour counts only if it survives the delete. Deleting 1 and 2 gives 0 and 3, not each
// other; deleting the first or last track leaves one neighbour, deleting all four leaves none, and
// index 9 matches no track and adds nothing.
TEST_F(DeleteTracksTest, TheMutedSetIsTheTracksAndTheirSurvivingNeighbours) {
    const auto id = [this](int i) { return mix.doc.tracks[static_cast<std::size_t>(i)].trackId; };
    struct Case {
        std::set<std::int32_t> indices;
        std::set<std::int32_t> neighbours;  // as indices
    };
    for (const Case& c : {Case{{1}, {0, 2}}, Case{{1, 2}, {0, 3}}, Case{{0}, {1}}, Case{{3}, {2}},
                          Case{{0, 1, 2, 3}, {}}, Case{{9}, {}}}) {
        const DeleteTrackIds ids = CollectDeleteTrackIds(mix, c.indices);
        std::set<std::int32_t> deleted, neighbours;
        for (std::int32_t i : c.indices)
            if (i < 4) deleted.insert(id(i));
        for (std::int32_t i : c.neighbours) neighbours.insert(id(i));
        EXPECT_EQ(ids.deleted, deleted);
        EXPECT_EQ(ids.neighbours, neighbours);
    }
}

TEST_F(DeleteTracksTest, RemovalCommitsOnlyAfterTheAudioThreadAnswered) {
    OpenOutput();
    edits = std::make_unique<MixEditCallbacks>(deps);
    // Kept as an id because indices shift: after the removal, index 1 belongs to the former track
    // 2.
    const std::int32_t gone = mix.doc.tracks[1].trackId;
    test::LogCapture log;
    SelectAndDelete(1);
    EXPECT_GE(pumps, 1) << "the audio thread ran before the removal committed";
    ASSERT_EQ(mix.GetTrackCount(), 3u);
    EXPECT_EQ(mix.FindTrackIndexById(gone), -1);
    EXPECT_EQ(test::UndoLabels(mix).back(), "Delete Tracks");
    EXPECT_FALSE(log.Contains("DeleteTracks:"));
    EXPECT_FALSE(mix.suppressUndo);
    EXPECT_FALSE(mix.suppressNotify);
}

// Deleting track 3 has track 2 as its neighbour, and the anchor is track 1, which is neither. Its
// mute can therefore have been queued for no other reason than being the anchor.
TEST_F(DeleteTracksTest, TheAudioThreadTakesTheMutesOfTrackNeighbourAndAnchorBeforeTheRemoval) {
    OpenOutput();
    // The playhead inside track 1 alone: track 1 is the anchor of a delete of track 3.
    coordinator->SeekMix(300.0f);
    output->RunBlocks(2);
    coordinator->PumpEvents();
    const PlayheadAnchorState anchor = coordinator->PlayheadAnchor();
    const auto id = [this](int i) { return mix.doc.tracks[static_cast<std::size_t>(i)].trackId; };
    ASSERT_EQ(anchor.primaryTrackId, id(1));
    const std::int32_t gone = id(3);
    std::vector<std::int32_t> muted;
    bool presentWhileMuting = false;
    // Before the audio thread's first turn: the commands it is about to drain, put back in order.
    deps.pumpAudio = [&] {
        // Just the first pump looks into the ring. The commands are popped until it is empty and
        // pushed back in the same order, so the engine then drains what it would have drained
        // anyway. The track's presence is recorded before the engine has answered.
        if (pumps++ == 0) {
            presentWhileMuting = mix.FindTrackIndexById(gone) != -1;
            std::vector<AudioCommand> queued;
            while (std::optional<AudioCommand> command = channels->commands.TryPop()) queued.push_back(*command);
            for (AudioCommand& command : queued) {
                if (const auto* mute = std::get_if<CmdMuteTrack>(&command)) muted.push_back(mute->trackId);
                // The mute's id is read before this move. A failed assertion here leaves the
                // lambda, not the test, so the checks after the delete still run.
                ASSERT_TRUE(channels->commands.TryPush(std::move(command)));
            }
        }
        output->RunBlocks(1);
        coordinator->PumpMuteAcks();
    };
    // Built after the pump has been replaced, so that the delete runs with the version that
    // inspects the ring.
    edits = std::make_unique<MixEditCallbacks>(deps);
    SelectAndDelete(3);
    EXPECT_TRUE(presentWhileMuting) << "the track stays until the mutes are answered";
    EXPECT_EQ(muted, (std::vector<std::int32_t>{id(1), id(2), gone})) << "the anchor, the neighbour, the track";
    EXPECT_EQ(mix.FindTrackIndexById(gone), -1);
    EXPECT_EQ(test::UndoLabels(mix).back(), "Delete Tracks");
}

TEST_F(DeleteTracksTest, AFullCommandRingPutsTheMixBack) {
    OpenOutput();
    edits = std::make_unique<MixEditCallbacks>(deps);
    const test::UndoableMixState before = test::CaptureUndoableState(mix);
    const auto labels = test::UndoLabels(mix);
    // Fills the ring until a push fails. No block runs in between to drain it, so the delete finds
    // no room for its mutes and has to give up.
    while (channels->commands.TryPush(CmdPause{})) {
    }
    test::LogCapture log;
    SelectAndDelete(1);
    // The helper selected track 1, which has nothing to do with the rollback, so the selection is
    // cleared before the two states are compared.
    mix.ClearSelection();
    const test::UndoableMixState after = test::CaptureUndoableState(mix);
    EXPECT_EQ(mix.GetTrackCount(), 4u);
    EXPECT_TRUE(log.Contains("DeleteTracks: MuteTracks queue-full \xE2\x80\x94 RAII Abort will revert."));
    EXPECT_EQ(test::UndoLabels(mix), labels) << "no undo step for a delete that did not happen";
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, after)), "");
    while (channels->commands.TryPop()) {
    }
}

// With no engine running there is nobody to answer a mute, so waiting would never end; the removal
// has to go through without a single pump.
TEST_F(DeleteTracksTest, WithoutARunningOutputTheRemovalCommitsAtOnce) {
    ASSERT_FALSE(engine.initialized());
    edits = std::make_unique<MixEditCallbacks>(deps);
    SelectAndDelete(2);
    EXPECT_EQ(mix.GetTrackCount(), 3u);
    EXPECT_EQ(pumps, 0) << "nothing waited";
}

// No output is open, so the first delete is finished when the second call comes. What stops the
// second is the unchanged frame number alone: the count goes from 4 to 3 and stays there, and
// reaches 2 once the frame has advanced.
TEST_F(DeleteTracksTest, TwoDeletesInOneFrameStartOneOperation) {
    edits = std::make_unique<MixEditCallbacks>(deps);
    SelectAndDelete(1);
    SelectAndDelete(1);
    EXPECT_EQ(mix.GetTrackCount(), 3u);
    ++frame;
    SelectAndDelete(1);
    EXPECT_EQ(mix.GetTrackCount(), 2u);
}

}  // namespace
}  // namespace qrtn
