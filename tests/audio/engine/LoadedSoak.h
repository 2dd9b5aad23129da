#pragma once
// The loaded soak the device outputs share: four overlapping decks of noise played while a loader
// thread reloads a track, busy threads hold every core, a handover contender shares the audio
// thread's core and the interface thread posts 100 commands a second.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/RenderHarness.h"
#include "audio/engine/HandoverContender.h"
#include "support/BusyCores.h"

namespace qrtn::test {

// QRTN_SOAK_SECONDS, else five seconds: long enough for every thread of the load to have run
// its rounds many times over (the loader up to a hundred reloads, the interface up to 500
// commands), and no longer, since the busy threads hold every core of a test run meanwhile. The
// timing goals (xruns beside an idle client's, late blocks) belong to the benchmarks' ten-minute
// soaks, not to a test on a shared machine.
inline int SoakSeconds() {
    const char* env = std::getenv("QRTN_SOAK_SECONDS");
    return env != nullptr ? std::max(1, std::atoi(env)) : 5;
}

// Four decks of noise with volume automation, overlapping the whole time; paths gets their files.
inline AudioRuntimeState FourNoiseDecks(RenderRig& rig, std::vector<std::string>& paths) {
    AudioRuntimeState state;
    state.generation = 1;
    for (int deck = 0; deck < 4; ++deck) {
        paths.push_back(rig.Sox("deck" + std::to_string(deck) + ".wav",
                                {"-R", "-n", "-r", "44100", "-c", "2", "--", "synth", "20", "whitenoise", "vol", "0.2"}));
        TrackRuntime track = MakeTrack(deck, paths.back(), 20.0f, 170.0f + static_cast<float>(deck), deck);
        track.volumeEnvelope = FlatEnvelope(-6.0f, 20.0f);
        state.tracks.push_back(std::move(track));
        state.items.push_back(MakeItem(deck + 1, deck, 0.0f, 20.0f));
    }
    state.masterBpm = 174.0f;
    state.totalDuration = state.canvasDuration = 19.0f;
    return state;
}

// The device thread's hooks for a loaded soak: every block marked real-time, on AudioCore().
inline AudioOutputHooks SoakHooks() {
    AudioOutputHooks hooks;
    GuardEveryBlock(hooks);
    PinAudioThread(hooks, AudioCore());
    return hooks;
}

struct SoakLoadResult {
    int posted = 0;                  // commands the interface thread got into the ring
    std::uint64_t contenderRounds = 0;
};

// Puts the load on the playing engine for the given seconds, pumping its events through pump.
// The device thread runs with SoakHooks().
template <typename Pump>
SoakLoadResult RunSoakLoad(RenderRig& rig, const std::string& reloadSource, int seconds, Pump&& pump) {
    using namespace std::chrono_literals;
    AudioEngine& e = *rig.engine;
    std::atomic<bool> stop{false};
    std::optional<BusyCores> busy(std::in_place);
    std::optional<HandoverContender> contender(std::in_place, e, AudioCore());
    // The loader reloads a track and removes a spare one, as the interface does.
    std::thread loader([&] {
        const std::string spare = reloadSource + ".spare.wav";
        std::filesystem::copy_file(reloadSource, spare);
        while (!stop.load()) {
            e.LoadAudioIntoCache(spare);
            e.RemoveAudioFromCache(spare);
            std::this_thread::sleep_for(50ms);
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int posted = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (PostAudioCommand(*rig.channels, CmdSetMasterVolume{0.4f + 0.01f * static_cast<float>(posted % 10)})) ++posted;
        pump();
        std::this_thread::sleep_for(10ms);
    }
    stop.store(true);
    loader.join();
    const std::uint64_t rounds = contender->rounds();
    contender.reset();
    return {posted, rounds};
}

}  // namespace qrtn::test
