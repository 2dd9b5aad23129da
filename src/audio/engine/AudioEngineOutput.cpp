/*
 * Opens, replaces and closes the engine's output, and falls back through a list of outputs to a
 * silent one. Each open ends in OpenOutput: it shuts the previous output down, lets the new
 * back-end turn the requested format into the one it grants, sizes the engine for that, and only
 * then starts the device. Shutdown undoes this, and a latch lets it act once per open. The setters
 * look at initialized_ to close a running output before they store a new role or device.
 */
#include <memory>

#include "audio/engine/AlsaOutput.h"
#include "audio/engine/AudioDevices.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/CallbackDriverOutput.h"
#include "audio/engine/NullOutput.h"
#include "audio/engine/TransportTelemetry.h"
#include "core/Log.h"

namespace qrtn {

namespace {

// Requests outside 1 to these limits are refused before a back-end sees them: 65536 frames pass,
// 65537 do not.
constexpr std::int32_t kMaxRequestRate = 768000;
constexpr std::int32_t kMaxRequestFrames = 1 << 16;

// AudioRoleName gives null for a number outside the roles, and a string must not be built from
// null; 7 becomes "unknown (7)".
std::string ApiName(std::int32_t api) {
    const char* name = AudioRoleName(api);
    return name != nullptr ? name : "unknown (" + std::to_string(api) + ")";
}

std::int32_t TelemetryBackendOf(std::int32_t api) {
    switch (api) {
        case kAudioApiAlsa:
            return kTelemetryAlsa;
        case kAudioApiJack:
            return kTelemetryJack;
        case kAudioApiAlsa16Bit:
            return kTelemetryAlsa16Bit;
        default:
            return kTelemetryUnknown;
    }
}

// The Null output behind the output interface: paced, discarding.
class SilentOutput final : public AudioOutput {
public:
    SilentOutput(AudioEngine& engine, AudioOutputHooks hooks) : null_(engine), hooks_(std::move(hooks)) {}
    // Closes before the members go: stats_, which the block hook writes, is destroyed ahead of
    // null_.
    ~SilentOutput() override { Close(); }

    bool Open(AudioDeviceFormat& format) override {
        NullOutputOptions options;
        options.sampleRate = format.sampleRate;
        options.channels = 2;
        options.bufferFrames = format.bufferFrames;
        options.hooks = hooks_;
        // Every cycle hands the device a block it takes: each counts as a turn and a block.
        options.hooks.leaveBlock = [this, inner = hooks_.leaveBlock] {
            // Each Open wraps the untouched hook in hooks_, so opening again does not nest
            // wrappers and count a block twice. The caller's hook may be unset.
            if (inner) inner();
            stats_.turns.fetch_add(1, std::memory_order_relaxed);
            stats_.blocks.fetch_add(1, std::memory_order_relaxed);
        };
        if (!null_.Open(options)) return false;
        format.channels = 2;
        format.deviceName = "Null";
        return true;
    }
    bool Start() override {
        if (!null_.Start()) {
            Log(kLogError, "Null: failed to spawn audio thread, rolling back");
            return false;
        }
        return true;
    }
    void Close() override { null_.Close(); }
    void RequestStop() override {}
    const AudioOutputStats& stats() const override { return stats_; }

private:
    NullOutput null_;
    AudioOutputHooks hooks_;
    AudioOutputStats stats_;
};

}  // namespace

const char* AudioRoleName(std::int32_t api) {
    switch (api) {
        case kAudioApiAlsa:
            return "ALSA";
        case kAudioApiJack:
            return "JACK";
        case kAudioApiAlsa16Bit:
            return "ALSA 16-bit";
        default:
            return nullptr;
    }
}

// Accepts any number and returns true; an unknown role shows only at the next Initialize, which
// has no back-end for it and fails. An open output is closed and stays closed.
bool AudioEngine::SetAudioApi(std::int32_t api) {
    playing_.store(false, std::memory_order_relaxed);
    if (initialized_.load()) Shutdown();
    audioApi_ = api;
    Log(kLogInfo, "Audio API set to: " + std::to_string(api));
    return true;
}

bool AudioEngine::SetOutputDevice(const std::string& id) {
    playing_.store(false, std::memory_order_relaxed);
    // Read before Shutdown clears it. Reopening goes through Initialize, so a silent output gives
    // way to the stored role's own back-end.
    const bool wasOpen = initialized_.load();
    if (wasOpen) Shutdown();
    outputDeviceId_ = id;
    if (wasOpen) return Initialize(sampleRate(), bufferFrames_);
    return true;
}

bool AudioEngine::Initialize(std::int32_t sampleRate, std::int32_t bufferFrames) {
    std::unique_ptr<AudioOutput> device;
    // A role outside these three leaves device null, which OpenOutput treats like a back-end that
    // failed to open.
    if (audioApi_ == kAudioApiAlsa) device = std::make_unique<AlsaFloatOutput>(*this, outputHooks_);
    if (audioApi_ == kAudioApiJack) device = std::make_unique<CallbackDriverOutput>(*this, outputHooks_);
    if (audioApi_ == kAudioApiAlsa16Bit) device = std::make_unique<Alsa16BitOutput>(*this, outputHooks_);
    return OpenOutput(std::move(device), ApiName(audioApi_).c_str(), TelemetryBackendOf(audioApi_), sampleRate,
                      bufferFrames);
}

bool AudioEngine::InitializeSilent(std::int32_t sampleRate, std::int32_t bufferFrames) {
    // Set from the result, after the call, because OpenOutput starts with Shutdown, which clears
    // this flag.
    nullOutputOpen_ = OpenOutput(std::make_unique<SilentOutput>(*this, outputHooks_), "Null", kTelemetryUnknown,
                                 sampleRate, bufferFrames);
    return nullOutputOpen_;
}

bool AudioEngine::OpenOutput(std::unique_ptr<AudioOutput> device, const char* apiName, std::int32_t telemetryBackend,
                             std::int32_t sampleRate, std::int32_t bufferFrames) {
    Shutdown();
    HandOverAudioThread();
    // Lowered after the Shutdown above, so that the next Shutdown acts on this open.
    shutdownLatch_.store(false);
    flushRequest_.store(false);
    const std::string api = apiName;
    if (sampleRate < 1 || sampleRate > kMaxRequestRate || bufferFrames < 1 || bufferFrames > kMaxRequestFrames) {
        Log(kLogError, "Audio engine init FAILED: API=" + api + " (rate=" + std::to_string(sampleRate) +
                           " buf=" + std::to_string(bufferFrames) + " out of range)");
        return false;
    }
    Log(kLogInfo, "Audio init: API=" + api + " rate=" + std::to_string(sampleRate) + " buf=" + std::to_string(bufferFrames));
    // Carries the request in and the granted format out; the engine is configured from it, not
    // from the parameters.
    AudioDeviceFormat format{sampleRate, 2, bufferFrames, outputDeviceId_, outputDeviceName_};
    if (device && device->Open(format)) {
        outputDeviceName_ = format.deviceName;
        // Must run while no device thread does, hence between Open and Start. The back-end moves
        // into device_ only when both steps accept; otherwise device still owns it for the
        // clean-up below.
        if (ConfigureDevice(format.sampleRate, format.channels, format.bufferFrames, format.largestBlockFrames)) {
            device_ = std::move(device);
        } else {
            Log(kLogError, "Audio engine: device format refused: " + std::to_string(format.sampleRate) + " Hz, " +
                               std::to_string(format.channels) + " channels, " + std::to_string(format.bufferFrames) +
                               " frames");
        }
    }
    if (!device_) {
        // Also reached when Open itself returned false, so a back-end must allow Close after a
        // failed Open.
        if (device) device->Close();
        SetDeviceOpen(false);
        Log(kLogError, "Audio engine init FAILED: API=" + api);
        return false;
    }
    // Raised before Start, with the telemetry configured too, because the device thread may run
    // block cycles before Start returns.
    initialized_.store(true);
    Log(kLogInfo, "Audio engine initialized: " + std::to_string(this->sampleRate()) + " Hz, " + std::to_string(bufferFrames_) +
                      " frames");
    TransportTelemetry::Instance().Configure(telemetryBackend, bufferFrames_, this->sampleRate());
    if (!device_->Start()) {
        initialized_.store(false);
        device_->Close();
        device_.reset();
        return false;
    }
    return true;
}

void AudioEngine::Shutdown() {
    nullOutputOpen_ = false;
    // A repeated call ends here until OpenOutput lowers the latch.
    if (shutdownLatch_.exchange(true)) return;
    Log(kLogInfo, "Audio engine shutting down...");
    playing_.store(false, std::memory_order_relaxed);
    if (device_) {
        device_->RequestStop();
        device_->Close();
        device_.reset();
    }
    // Cleared once the device is closed, so that requests left from this run are not taken by the
    // next.
    stopPending_.store(false);
    limiterResetRequest_.store(false);
    eqResetRequest_.store(false);
    initialized_.exchange(false);
}

// Points into device_: valid only until the next Shutdown, and each open begins with one.
const AudioOutputStats* AudioEngine::outputStats() const noexcept { return device_ ? &device_->stats() : nullptr; }

std::vector<AudioDeviceInfo> AudioEngine::EnumerateDevices(std::int32_t api) { return EnumerateAudioDevices(api); }

std::int32_t OpenFirstOutput(AudioEngine& engine, const std::vector<OutputAttempt>& order) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        const OutputAttempt& attempt = order[i];
        // The role goes first: this closes an open output, so SetOutputDevice finds none and only
        // stores the id. The other way round, the new device would be opened under the old role.
        engine.SetAudioApi(attempt.api);
        engine.SetOutputDevice(attempt.deviceId);
        if (engine.Initialize(attempt.sampleRate, attempt.bufferFrames)) return static_cast<std::int32_t>(i);
        if (!attempt.failLine.empty()) Log(attempt.failLevel, attempt.failLine);
    }
    Log(kLogWarn, "Audio: no output device could be opened, playing silently");
    // An empty order uses the struct's defaults, 44100 Hz and 1024 frames.
    const OutputAttempt last = order.empty() ? OutputAttempt{} : order.back();
    engine.InitializeSilent(last.sampleRate, last.bufferFrames);
    return kOutputSilent;
}

std::int32_t OpenOutputWithFallback(AudioEngine& engine, std::int32_t api, const std::string& deviceId,
                                    std::int32_t sampleRate, std::int32_t bufferFrames,
                                    const FallbackLine& savedFailed, const FallbackLine& fallbackFailed) {
    std::vector<OutputAttempt> order;
    order.push_back({api, deviceId, sampleRate, bufferFrames, savedFailed.level, savedFailed.text});
    // With ALSA saved the order has two entries; if only the second opens, OpenFirstOutput returns
    // 1 and the result is order[1].api, the 16-bit role. A saved 16-bit role makes an order of
    // one, which goes straight from failure to the Null output.
    if (api != kAudioApiAlsa16Bit) {
        order.push_back({kAudioApiAlsa16Bit, "", sampleRate, bufferFrames, fallbackFailed.level, fallbackFailed.text});
    } else if (!fallbackFailed.text.empty()) {
        // The saved role is the fallback itself: its failure is the fallback's.
        order.back().failLevel = fallbackFailed.level;
        order.back().failLine = fallbackFailed.text;
    }
    const std::int32_t playing = OpenFirstOutput(engine, order);
    return playing == kOutputSilent ? kOutputSilent : order[static_cast<std::size_t>(playing)].api;
}

}  // namespace qrtn
