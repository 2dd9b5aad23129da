/*
 * Drives the engine's block cycle without a device, either from its own thread or on the caller's
 * thread through RunBlocks. Open must succeed first, since it sizes the one block buffer that the
 * engine's cycle is given and Deliver then reads. Each round is CycleOnce followed by Deliver, so
 * sink work stays out of the timed cycle. Control calls and the thread share the atomics, while
 * the plain members rely on the thread being joined before others touch them.
 */
#include "audio/engine/NullOutput.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "audio/engine/AudioEngine.h"
#include "audio/files/SimpleWavWriter.h"
#include "core/Log.h"
#include "platform/ThreadPriority.h"
#include "platform/ThreadName.h"

namespace qrtn {

namespace {

// The deadline is absolute, so after a signal the same value is passed again without working out
// the time left. A deadline already past returns at once.
void SleepUntil(std::int64_t ns) noexcept {
    timespec due{};
    due.tv_sec = static_cast<time_t>(ns / 1000000000);
    due.tv_nsec = static_cast<long>(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

}  // namespace

NullOutput::NullOutput(AudioEngine& engine) : engine_(engine) {}

NullOutput::~NullOutput() { Close(); }

bool NullOutput::Open(const NullOutputOptions& options) {
    // An earlier session must end first: the device thread may still be using block_, capture_ and
    // wav_, which are replaced below.
    Close();
    if (!engine_.ConfigureDevice(options.sampleRate, options.channels, options.bufferFrames)) {
        Log(kLogError, "NullOutput: refused format " + std::to_string(options.sampleRate) + " Hz, " +
                           std::to_string(options.channels) + " channels, " + std::to_string(options.bufferFrames) +
                           " frames");
        return false;
    }
    options_ = options;
    const auto channels = static_cast<std::size_t>(options.channels);
    block_.assign(static_cast<std::size_t>(options.bufferFrames) * channels, 0.0f);
    capture_.clear();
    if (options.sink == NullSink::Capture) capture_.assign(options.captureFrames * channels, 0.0f);
    capturedFrames_ = 0;
    if (options.sink == NullSink::Wav) {
        wav_ = std::make_unique<SimpleWavWriter>(options.wavPath, options.sampleRate, 24, options.channels);
        if (!wav_->IsOpen()) {
            wav_.reset();
            Log(kLogError, "NullOutput: cannot write " + options.wavPath);
            return false;
        }
    }
    // The counters run from Open, not from Start, so blocks run through RunBlocks also count
    // toward blockLimit.
    blocks_.store(0);
    lateBlocks_.store(0);
    longestCycleNs_.store(0);
    longestWakeNs_.store(0);
    engine_.StartBlockClock();
    engine_.SetDeviceOpen(true);
    open_ = true;
    Log(kLogInfo, "NullOutput: opened " + std::to_string(options.sampleRate) + " Hz, " +
                      std::to_string(options.channels) + " channels, " + std::to_string(options.bufferFrames) +
                      " frames per block" + (options.fast ? " (fast)" : ""));
    return true;
}

// The engine gets two callbacks: one hands out a view of block_, the same memory every cycle, and
// the other accepts the block. The block is counted even when RunBlockCycle returns false.
bool NullOutput::CycleOnce() {
    if (options_.hooks.beforeTurn) options_.hooks.beforeTurn();
    if (options_.hooks.enterBlock) options_.hooks.enterBlock();
    const DeviceBlock block{block_.data(), options_.bufferFrames};
    // The Null device takes every block.
    const bool delivered = engine_.RunBlockCycle([&] { return block; }, [](const DeviceBlock&) { return true; });
    if (options_.hooks.leaveBlock) options_.hooks.leaveBlock();
    blocks_.fetch_add(1, std::memory_order_relaxed);
    return delivered;
}

// Outside the block cycle: the WAV sink writes a file.
void NullOutput::Deliver() {
    const auto channels = static_cast<std::size_t>(options_.channels);
    const auto frames = static_cast<std::uint64_t>(options_.bufferFrames);
    if (options_.sink == NullSink::Capture) {
        const std::uint64_t room = options_.captureFrames - capturedFrames_;
        // With captureFrames 1500 and blocks of 1024, the first call takes 1024 frames, the second
        // 476 and later ones 0, so the copy never passes the end of capture_.
        const std::uint64_t take = std::min(room, frames);
        std::copy_n(block_.data(), take * channels, capture_.data() + capturedFrames_ * channels);
        capturedFrames_ += take;
    } else if (options_.sink == NullSink::Wav && wav_) {
        wav_->Write(block_.data(), options_.bufferFrames);
    }
}

void NullOutput::RunBlocks(std::uint64_t count) {
    if (!open_ || thread_.joinable()) return;
    for (std::uint64_t i = 0; i < count; ++i) {
        CycleOnce();
        Deliver();
    }
}

bool NullOutput::Start() {
    // A thread that ended at its block limit stays joinable, so Start and RunBlocks refuse until
    // Stop or WaitUntilFinished has joined it.
    if (!open_ || thread_.joinable() || options_.hooks.failThreadStart) return false;
    stopRequest_.store(false);
    finished_.store(false);
    thread_ = std::thread([this] { ThreadMain(); });
    return true;
}

void NullOutput::ThreadMain() {
    platform::NameThread(::pthread_self(), "qrtn-audio");
    engine_.StartBlockClock();
    if (!options_.fast) realtimePriority_.store(platform::RaiseToAudioPriority());
    const std::int64_t framesNs = static_cast<std::int64_t>(options_.bufferFrames) * 1000000000;
    std::int64_t anchor = MonotonicNs();
    std::int64_t index = 0;  // blocks since the anchor
    while (!stopRequest_.load(std::memory_order_relaxed)) {
        // Multiplying before dividing keeps the rounding from adding up: for 1024 frames at 48000
        // Hz, block 3 is due at exactly 64000000 ns, while three truncated periods would give
        // 63999999.
        const std::int64_t due = anchor + index * framesNs / options_.sampleRate;
        // Absolute deadlines: the pace does not drift with the time each cycle takes.
        if (!options_.fast) SleepUntil(due);
        // Stop does not interrupt the sleep, so the flag is read again here to avoid rendering one
        // more block after it.
        if (stopRequest_.load(std::memory_order_relaxed)) break;
        const std::int64_t begin = MonotonicNs();
        if (!options_.fast && begin - due > longestWakeNs_.load(std::memory_order_relaxed))
            longestWakeNs_.store(begin - due, std::memory_order_relaxed);
        CycleOnce();
        const std::int64_t end = MonotonicNs();
        if (end - begin > longestCycleNs_.load(std::memory_order_relaxed))
            longestCycleNs_.store(end - begin, std::memory_order_relaxed);
        if (!options_.fast) {
            const std::int64_t deadline = anchor + (index + 1) * framesNs / options_.sampleRate;
            if (end > deadline) {
                // A device would have run dry: count it and start a new schedule from now.
                lateBlocks_.fetch_add(1, std::memory_order_relaxed);
                // Restarting the schedule makes the next block due at once and forgives the lost
                // time. Keeping the old anchor would run a burst of blocks to catch up.
                anchor = end;
                index = 0;
            } else {
                ++index;
            }
        }
        Deliver();
        if (options_.blockLimit != 0 && blocks_.load(std::memory_order_relaxed) >= options_.blockLimit) break;
    }
    finished_.store(true);
}

void NullOutput::Stop() {
    if (!thread_.joinable()) return;
    stopRequest_.store(true);
    thread_.join();
}

void NullOutput::WaitUntilFinished() {
    if (options_.blockLimit == 0 || !thread_.joinable()) return;
    thread_.join();
}

bool NullOutput::Close() {
    Stop();
    if (!open_) return true;
    bool ok = true;
    if (wav_) {
        // Commit is skipped when Finalize fails. Stop has already joined the thread, so no Write
        // can overlap this.
        ok = wav_->Finalize() && wav_->Commit();
        wav_.reset();
    }
    engine_.SetDeviceOpen(false);
    open_ = false;
    return ok;
}

// The span points into capture_ and holds only the filled part. The next Open refills that buffer,
// so a span must not be kept across it.
std::span<const float> NullOutput::captured() const noexcept {
    return {capture_.data(), static_cast<std::size_t>(capturedFrames_) * static_cast<std::size_t>(options_.channels)};
}

}  // namespace qrtn
