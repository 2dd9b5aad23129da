#pragma once
// One engine and coordinator on a model, driven block by block through the Null output in fast
// mode with every block captured: what the mix plays, to compare with an offline render.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/NullOutput.h"
#include "model/MixModel.h"

namespace qrtn::test {

struct CapturingPlayer {
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    NullOutput output{*engine};
    MixModel& model;
    AppPlaybackCoordinator coord;
    bool followsModel;

    // followModel: the model's changes reach the engine as the shell's listener sends them.
    CapturingPlayer(MixModel& m, std::uint64_t blocks, std::int32_t rate, std::int32_t block, bool followModel)
        : model(m), coord(&m, engine.get(), channels.get()), followsModel(followModel) {
        engine->AttachChannels(channels.get());
        NullOutputOptions options;
        options.sampleRate = rate;
        options.bufferFrames = block;
        options.fast = true;
        options.sink = NullSink::Capture;
        options.captureFrames = blocks * static_cast<std::uint64_t>(block);
        EXPECT_TRUE(output.Open(options));
        EXPECT_TRUE(coord.FullAudioRebuild(model, kRebuildStartupInit));
        if (followsModel) model.changeListeners.push_back([this] { coord.OnModelChanged(model); });
    }
    ~CapturingPlayer() {
        output.Close();
        if (followsModel) model.changeListeners.clear();
    }
    CapturingPlayer(const CapturingPlayer&) = delete;
    CapturingPlayer& operator=(const CapturingPlayer&) = delete;

    void Run(std::uint64_t blocks) {
        for (std::uint64_t i = 0; i < blocks; ++i) {
            output.RunBlocks(1);
            coord.PumpEvents();
        }
    }
    std::vector<float> Captured() const { return {output.captured().begin(), output.captured().end()}; }
};

}  // namespace qrtn::test
