#pragma once
// The render under test: an engine with its channel block, captured through the Null output in
// fast mode with every block cycle on a thread marked real-time, and the pieces of a runtime
// state the render tests build from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "audio/engine/EngineTestAccess.h"
#include "audio/engine/NullOutput.h"
#include "model/AutomationCurve.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/RealtimeGuard.h"
#include "support/TempHome.h"

namespace qrtn {

namespace test {

// Marks the engine's part of every device turn real-time (the device calls stay outside).
inline void GuardEveryBlock(AudioOutputHooks& hooks) {
    static thread_local std::optional<RealtimeScope> scope;
    hooks.enterBlock = [] { scope.emplace(); };
    hooks.leaveBlock = [] { scope.reset(); };
}

// A flat automation lane at db over [0, duration] of track time.
inline AutomationEnvelope FlatEnvelope(float db, float duration) {
    AutomationCurve curve;
    curve.AddNode(0.0f, DbToAutomationValue(db));
    curve.AddNode(duration, DbToAutomationValue(db));
    const TimeRange range{0.0f, duration};
    return AutomationEnvelope::Build(curve, {&range, 1});
}

inline TrackRuntime MakeTrack(std::int32_t index, const std::string& path, float duration, float bpm = 174.0f,
                              std::int32_t deck = 0) {
    TrackRuntime t;
    t.trackIndex = index;
    t.trackId = 100 + index;
    t.path = path;
    t.duration = duration;
    t.bpm = bpm;
    t.deckIndex = deck;
    return t;
}

inline RuntimeItem MakeItem(std::int32_t id, std::int32_t trackIndex, float start, float length, float offset = 0.0f) {
    RuntimeItem item;
    item.itemId = id;
    item.trackIndex = trackIndex;
    item.trackId = 100 + trackIndex;
    item.startTime = start;
    item.length = length;
    item.offsetInTrack = offset;
    return item;
}

struct RenderRig {
    TempHome home;
    LogCapture log;
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    NullOutput output{*engine};
    std::vector<AudioEvent> events;

    RenderRig() { engine->AttachChannels(channels.get()); }
    ~RenderRig() { output.Close(); }

    // Opens the Null output with a capture buffer of captureFrames.
    void Open(std::int32_t rate, std::int32_t channelCount, std::uint64_t captureFrames, std::int32_t block = 256) {
        NullOutputOptions options;
        options.sampleRate = rate;
        options.channels = channelCount;
        options.bufferFrames = block;
        options.fast = true;
        options.sink = NullSink::Capture;
        options.captureFrames = captureFrames;
        GuardEveryBlock(options.hooks);
        ASSERT_TRUE(output.Open(options));
    }

    void Post(AudioCommand command) { ASSERT_TRUE(PostAudioCommand(*channels, std::move(command))); }

    // Installs the state and starts playing at seconds.
    void Play(AudioRuntimeState state, float seconds = 0.0f) {
        Post(CmdSetRuntimeState{std::move(state)});
        engine->Seek(seconds);
        engine->Play();
    }

    // Runs blocks until the capture holds frames (or at most blocks), pumping events after each.
    void RenderBlocks(std::uint64_t blocks) {
        for (std::uint64_t i = 0; i < blocks; ++i) {
            output.RunBlocks(1);
            Pump();
        }
    }
    void RenderSeconds(double seconds) {
        const auto frames = static_cast<std::uint64_t>(std::ceil(seconds * engine->sampleRate()));
        RenderBlocks((frames + static_cast<std::uint64_t>(engine->bufferFrames()) - 1) /
                     static_cast<std::uint64_t>(engine->bufferFrames()));
    }
    void Pump() {
        PumpAudioEvents(*channels, [&](AudioEvent& e) { events.push_back(std::move(e)); });
    }

    template <typename Event>
    int Count() const {
        int n = 0;
        for (const AudioEvent& e : events) n += std::holds_alternative<Event>(e) ? 1 : 0;
        return n;
    }

    // One channel of the capture.
    std::vector<float> Channel(int channel) const {
        const auto all = output.captured();
        const auto c = static_cast<std::size_t>(engine->channelCount());
        std::vector<float> out;
        out.reserve(all.size() / c);
        for (std::size_t i = static_cast<std::size_t>(channel); i < all.size(); i += c) out.push_back(all[i]);
        return out;
    }

    std::string Path(const std::string& name) const { return home.Root() + "/" + name; }

    // A file made by sox from its arguments ("-n" synthesis or effects on an input), decoded into
    // the engine's map. Returns its path.
    std::string Sox(const std::string& name, std::vector<std::string> args, bool load = true) {
        const std::string path = Path(name);
        std::vector<std::string> argv{"sox"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The file goes before the effects: find the effect chain's start, marked by "--".
        auto marker = std::find(argv.begin(), argv.end(), "--");
        if (marker != argv.end()) {
            *marker = path;
        } else {
            argv.push_back(path);
        }
        EXPECT_TRUE(RunToolOk(argv));
        if (load) {
            EXPECT_TRUE(engine->LoadAudioIntoCache(path)) << path;
        }
        return path;
    }

    std::vector<float> Decoded(const std::string& path, int channel) const {
        const auto cache = engine->FindAudioCache(path);
        std::vector<float> out;
        if (!cache) return out;
        for (std::size_t i = static_cast<std::size_t>(channel); i < cache->samples.size(); i += cache->channels)
            out.push_back(cache->samples[i]);
        return out;
    }
};

}  // namespace test
}  // namespace qrtn
