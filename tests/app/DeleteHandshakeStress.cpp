// Deleting tracks while the silent output's own device thread plays the mix at real-time pace:
// the mute commands and their answers cross between the threads on every delete, and each
// removal commits once its answers came in. Run under ThreadSanitizer by the stress stage.
#include <gtest/gtest.h>

#include <memory>

#include "app/MixEditCallbacks.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/NullOutput.h"
#include "library/DeleteTrackFlow.h"
#include "model/MixModel.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

TEST(DeleteHandshakeStress, DeletesWhileTheDeviceThreadPlaysCommitAfterItsAnswers) {
    MixModel mix;
    test::MixBuilder build(mix);
    build.MasterBpm(120.0f);
    constexpr int kTracks = 10;
    for (int i = 0; i < kTracks; ++i) build.Track(test::At120(176.0f * static_cast<float>(i)));
    auto channels = std::make_unique<AudioChannels>();
    AudioEngine engine;
    engine.AttachChannels(channels.get());
    AppPlaybackCoordinator coordinator(&mix, &engine, channels.get());
    NullOutput output(engine);
    NullOutputOptions options;
    options.sampleRate = 44100;
    options.bufferFrames = 256;
    ASSERT_TRUE(output.Open(options));
    ASSERT_TRUE(coordinator.FullAudioRebuild(mix, kRebuildStartupInit));
    ASSERT_TRUE(output.Start());
    coordinator.Play();

    test::ScriptedMessageBox box;
    DeleteTrackFlow flow(box);
    std::uint64_t frame = 1;
    MixEditDeps deps;
    deps.mix = &mix;
    deps.engine = &engine;
    deps.coordinator = &coordinator;
    deps.flow = &flow;
    deps.frameNumber = [&frame] { return frame; };
    MixEditCallbacks edits(deps);
    for (int round = 0; round + 2 < kTracks; ++round, ++frame) {
        coordinator.PumpEvents();
        // Alternately a middle track and the one under the playhead.
        const auto index = static_cast<std::int32_t>(round % 2 == 0 ? mix.GetTrackCount() / 2 : 0);
        mix.ClearSelection();
        mix.SelectTrack(index, false);
        const std::size_t before = mix.GetTrackCount();
        edits.DeleteSelectedTracks();
        ASSERT_EQ(mix.GetTrackCount(), before - 1) << "round " << round;
        EXPECT_EQ(test::UndoLabels(mix).back(), "Delete Tracks");
        EXPECT_FALSE(mix.suppressNotify);
    }
    coordinator.PumpEvents();
    EXPECT_GT(output.blocks(), 0u);
    output.Close();
    engine.Shutdown();
}

}  // namespace
}  // namespace qrtn
