/*
 * Plays the part of a callback audio driver: a thread of its own hands the client alternating
 * halves of a two-channel buffer, and the config selects which calls fail, throw or hang. A client
 * goes through init, createBuffers and start, then stop before disposeBuffers, because the thread
 * writes through the buffer table that createBuffers was given. The shared probe carries traffic
 * both ways: counters and captured bytes go out, and requests for shutdown, period, rate or xruns
 * come in and are taken up between switches. Each half is filled with a marker byte before the
 * callback, which shows afterwards what the client wrote.
 */
#include "audio/engine/SimulatedDriver.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace qrtn::test {

namespace {

// Marks bytes the client has not touched; a trailing sample made up wholly of this byte therefore
// counts as unwritten.
constexpr std::uint8_t kSentinel = 0xA5;
constexpr std::size_t kTailBytes = 64;

std::int32_t BytesOf(std::int32_t type) {
    switch (type) {
        case kSampleInt16: return 2;
        case kSampleInt24: return 3;
        case kSampleFloat64: return 8;
        default: return 4;
    }
}

}  // namespace

SimulatedDriver::SimulatedDriver(SimulatedDriverConfig config, std::shared_ptr<SimulatedDriverProbe> probe)
    : config_(std::move(config)), probe_(std::move(probe)), bytes_(BytesOf(config_.sampleType)) {}

SimulatedDriver::~SimulatedDriver() {
    // The thread uses the members and the probe, so it is joined before either goes and before
    // destroyed is reported.
    stop();
    probe_->destroyed.store(true);
}

bool SimulatedDriver::init() {
    // The count lives in the shared probe and so runs on across drivers from one factory. With
    // initThrows = 2 the first two calls throw and the third gets through.
    const int call = probe_->initCalls.fetch_add(1) + 1;
    // Blocks the calling thread until the test sets releaseHang; stop() does not end this wait.
    if (config_.hangInInit) {
        probe_->inInit.store(true);
        while (!probe_->releaseHang.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        probe_->inInit.store(false);
    }
    if (call <= config_.initThrows) throw std::runtime_error("simulated fault in init");
    return !config_.initFails;
}

std::int32_t SimulatedDriver::getChannels(std::int32_t& inputs, std::int32_t& outputs) {
    inputs = 0;
    outputs = config_.outputs;
    return kDriverOk;
}

std::int32_t SimulatedDriver::getBufferSize(std::int32_t& minimum, std::int32_t& maximum, std::int32_t& preferred,
                                            std::int32_t& granularity) {
    minimum = config_.minimum;
    maximum = config_.maximum;
    preferred = config_.preferred;
    granularity = -1;
    return kDriverOk;
}

std::int32_t SimulatedDriver::getSampleRate(double& rate) {
    if (config_.failSampleRate) return kDriverError;
    rate = config_.rate;
    return kDriverOk;
}

std::int32_t SimulatedDriver::getChannelInfo(CallbackChannelInfo& info) {
    ++channelInfoCalls_;
    // A negative setting fails every call; 2 fails the first two and then answers.
    if (config_.channelInfoFailures < 0 || channelInfoCalls_ <= config_.channelInfoFailures) return kDriverError;
    info.type = config_.sampleType;
    return kDriverOk;
}

void SimulatedDriver::AllocateBuffers(std::int32_t frames) {
    frames_ = frames;
    for (auto& channel : buffers_)
        for (auto& half : channel) half.assign(static_cast<std::size_t>(frames) * bytes_ + kTailBytes, kSentinel);
    // assign may move the storage, so the client's table is pointed at the halves again after each
    // allocation.
    for (int c = 0; c < 2; ++c)
        for (int h = 0; h < 2; ++h) infos_[c].buffers[h] = buffers_[c][h].data();
}

std::int32_t SimulatedDriver::createBuffers(CallbackBufferInfo* infos, std::int32_t channels, std::int32_t frames,
                                            const CallbackDriverCallbacks& callbacks) {
    if (config_.failCreateBuffers || channels != 2 || frames < 1) return kDriverError;
    // The caller's array is kept by pointer, not copied, and must outlive the running thread.
    infos_ = infos;
    callbacks_ = callbacks;
    AllocateBuffers(frames);
    return kDriverOk;
}

std::int32_t SimulatedDriver::disposeBuffers() {
    infos_ = nullptr;
    return kDriverOk;
}

std::int32_t SimulatedDriver::start() {
    // After a shutdown request the thread has ended but stays joinable, so a new start is refused
    // until stop() has joined it.
    if (config_.failStart || infos_ == nullptr || thread_.joinable()) return kDriverError;
    stop_.store(false);
    thread_ = std::thread([this] { ThreadMain(); });
    return kDriverOk;
}

std::int32_t SimulatedDriver::stop() {
    // The flag goes first, or the join would wait on a loop that never ends. A second call finds
    // nothing to join. It must not come from a callback, as a thread cannot join itself.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return kDriverOk;
}

void SimulatedDriver::Switch(int half) {
    for (auto& channel : buffers_) std::fill(channel[half].begin(), channel[half].end(), kSentinel);
    callbacks_.bufferSwitch(callbacks_.context, half);
    const std::vector<std::uint8_t>& left = buffers_[0][half];
    const std::size_t used = static_cast<std::size_t>(frames_) * static_cast<std::size_t>(bytes_);
    // Looks past the last frame in both channels, and counts one overwrite per switch even if both
    // were hit.
    if (std::any_of(left.begin() + static_cast<std::ptrdiff_t>(used), left.end(), [](std::uint8_t b) { return b != kSentinel; }) ||
        std::any_of(buffers_[1][half].begin() + static_cast<std::ptrdiff_t>(used), buffers_[1][half].end(),
                    [](std::uint8_t b) { return b != kSentinel; }))
        probe_->overwrites.fetch_add(1);
    // Steps back over untouched samples of the left channel: with 256 frames and the last 56
    // untouched, 200 is stored.
    std::size_t written = used;
    while (written >= static_cast<std::size_t>(bytes_) &&
           std::all_of(left.begin() + static_cast<std::ptrdiff_t>(written) - bytes_, left.begin() + static_cast<std::ptrdiff_t>(written),
                       [](std::uint8_t b) { return b == kSentinel; }))
        written -= static_cast<std::size_t>(bytes_);
    probe_->lastWrittenFrames.store(static_cast<std::int32_t>(written / static_cast<std::size_t>(bytes_)));
    {
        std::lock_guard lock(probe_->mutex);
        // The limit is in bytes per channel, and a block goes in whole or not at all, which keeps
        // left and right equally long.
        if (probe_->left.size() + used <= probe_->captureLimit) {
            probe_->left.insert(probe_->left.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(used));
            probe_->right.insert(probe_->right.end(), buffers_[1][half].begin(),
                                 buffers_[1][half].begin() + static_cast<std::ptrdiff_t>(used));
        }
    }
    probe_->switches.fetch_add(1);
}

void SimulatedDriver::ThreadMain() {
    probe_->running.store(true);
    auto due = std::chrono::steady_clock::now();
    int half = 0;
    while (!stop_.load()) {
        // exchange clears the request as it reads it, so each one is acted on once.
        if (probe_->requestShutdown.exchange(false)) {
            if (callbacks_.shutdown != nullptr) callbacks_.shutdown(callbacks_.context, "simulated server exit");
            break;
        }
        if (const std::int32_t period = probe_->requestPeriod.exchange(0); period > 0) {
            // The client hears of the new period before the buffers change; both happen on this
            // thread, so no switch is under way.
            if (callbacks_.bufferSizeChanged != nullptr) callbacks_.bufferSizeChanged(callbacks_.context, period);
            AllocateBuffers(period);
        }
        if (const double rate = probe_->requestRate.exchange(0.0); rate > 0.0) {
            config_.rate = rate;
            if (callbacks_.sampleRateChanged != nullptr) callbacks_.sampleRateChanged(callbacks_.context, rate);
        }
        for (int n = probe_->requestXruns.exchange(0); n > 0; --n)
            if (callbacks_.xrun != nullptr) callbacks_.xrun(callbacks_.context);
        if (config_.paced) {
            // Adding to the previous due time keeps a late wake-up from shifting later blocks: 480
            // frames at 48000 Hz are 10 ms each.
            due += std::chrono::nanoseconds(static_cast<std::int64_t>(frames_ * 1e9 / config_.rate));
            std::this_thread::sleep_until(due);
        }
        Switch(half);
        half ^= 1;
        if (!config_.paced) std::this_thread::yield();
    }
    probe_->running.store(false);
}

CallbackDriverFactory SimulatedDriverFactory(SimulatedDriverConfig config, std::shared_ptr<SimulatedDriverProbe> probe) {
    // Every call builds a new driver from a copy of the config, all reporting to the same probe.
    return [config, probe](const std::string&) -> std::unique_ptr<CallbackDriver> {
        return std::make_unique<SimulatedDriver>(config, probe);
    };
}

}  // namespace qrtn::test
