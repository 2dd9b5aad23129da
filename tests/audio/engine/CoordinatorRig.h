#pragma once
// The playback coordinator under test with a real engine and channel block: commands are either
// read straight from the ring by the test (to see exactly what was posted) or applied by the
// engine through the Null output in fast mode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/EngineTestAccess.h"
#include "audio/engine/NullOutput.h"
#include "audio/engine/RenderHarness.h"
#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn::test {

struct CoordinatorRig {
    TempHome home;
    LogCapture log;
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    MixModel model;
    MixModel preview;
    AppPlaybackCoordinator coord{&model, engine.get(), channels.get()};
    // Every callback call, as "name(value)" in calling order.
    std::vector<std::string> calls;

    CoordinatorRig() {
        engine->AttachChannels(channels.get());
        coord.AttachPreviewModel(&preview);
        model.changeListeners.push_back([this] { coord.OnModelChanged(model); });
        preview.changeListeners.push_back([this] { coord.OnModelChanged(preview); });
        // Transport works on an engine whose device is open.
        AudioEngineTestAccess::SetInitialized(*engine, true);
    }

    // Records every slot that reports something.
    void RecordCallbacks() {
        PlaybackCallbacks& c = coord.callbacks;
        const auto f = [this](const char* name) { return [this, name](float v) { calls.push_back(Call(name, v)); }; };
        const auto b = [this](const char* name) {
            return [this, name](bool v) { calls.push_back(std::string(name) + "(" + (v ? "1" : "0") + ")"); };
        };
        const auto n = [this](const char* name) { return [this, name] { calls.push_back(std::string(name) + "()"); }; };
        c.onPlayStateChanged = b("playState");
        c.onPlayheadMoved = f("playhead");
        c.onWorkspacePlayhead = f("workspace");
        c.onWorkspaceFollow = f("follow");
        c.onLoopRegionChanged = n("loop");
        c.onPlaylistPlayhead = f("playlist");
        c.onStopped = n("stopped");
        c.onBeatGridSeek = f("beatGridSeek");
        c.onSoloPlayingChanged = b("soloPlaying");
        c.onBeatGridPlayhead = f("beatGridPlayhead");
        c.onPreviewPlayingChanged = b("previewPlaying");
        c.onBeforeModeSwitch = n("beforeModeSwitch");
        c.onModeSwitched = n("modeSwitched");
        c.onSeekApplied = f("seekApplied");
    }
    static std::string Call(const char* name, float v) {
        char text[64];
        std::snprintf(text, sizeof text, "%s(%g)", name, static_cast<double>(v));
        return text;
    }

    // Takes every queued command off the ring, as the audio thread would, without applying it.
    std::vector<AudioCommand> TakeCommands() {
        std::vector<AudioCommand> out;
        while (auto c = channels->commands.TryPop()) out.push_back(std::move(*c));
        return out;
    }
    // Applies every queued command on this thread, as the audio thread would between blocks.
    void Apply() {
        while (engine->DrainCommands() > 0) {
        }
        coord.PumpEvents();
    }
    // Fills the command ring until a post fails.
    void FillRing() {
        while (channels->commands.TryPush(AudioCommand(CmdPause{}))) {
        }
    }
    // Drops what the ring holds.
    void EmptyRing() { TakeCommands(); }
};

// Command alternatives by name, for readable sequences.
inline std::vector<std::size_t> Indices(const std::vector<AudioCommand>& commands) {
    std::vector<std::size_t> out;
    for (const AudioCommand& c : commands) out.push_back(c.index());
    return out;
}

inline constexpr std::size_t kSetRuntimeState = 37;
inline constexpr std::size_t kUpdateTrack = 20;
inline constexpr std::size_t kSetDurations = 27;
inline constexpr std::size_t kSetTrackGain = 22;
inline constexpr std::size_t kSetDeckMute = 24;
inline constexpr std::size_t kSetDeckSolo = 25;
inline constexpr std::size_t kSetPreviewTrack = 13;
inline constexpr std::size_t kClearPreviewTrack = 14;

}  // namespace qrtn::test
