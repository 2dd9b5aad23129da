#pragma once
// The output without a sound card: a device thread that runs the engine's block cycle at
// real-time pace (absolute deadlines on the monotonic clock) or back to back, and hands each
// block to a sink: discarded, captured into a buffer sized in advance, or written to a WAV file.
// It keeps playback going when no device opens, and it is how the render is captured, timed
// and soaked without one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/AudioOutput.h"

namespace qrtn {

class AudioEngine;
class SimpleWavWriter;

enum class NullSink : std::int32_t { Discard = 0, Capture = 1, Wav = 2 };

struct NullOutputOptions {
    std::int32_t sampleRate = 48000;
    std::int32_t channels = 2;
    std::int32_t bufferFrames = 1024;
    bool fast = false;                 // blocks back to back instead of at real-time pace
    std::uint64_t blockLimit = 0;      // the thread ends after this many blocks; 0 = until Stop
    NullSink sink = NullSink::Discard;
    std::uint64_t captureFrames = 0;   // capture buffer size; frames beyond it are dropped
    std::string wavPath;               // the WAV sink's file (24-bit PCM)
    // The device thread's test seams, as for every output: beforeTurn, enterBlock and leaveBlock
    // run around each block cycle (not around the sink or the wait for the next deadline);
    // failThreadStart makes Start fail.
    AudioOutputHooks hooks;
};

class NullOutput {
public:
    explicit NullOutput(AudioEngine& engine);
    ~NullOutput();
    NullOutput(const NullOutput&) = delete;
    NullOutput& operator=(const NullOutput&) = delete;

    // Interface thread: configures the engine for the format, prepares the sink and marks the
    // engine's device open. False, with an ERROR line, for a format or file that cannot be used.
    bool Open(const NullOutputOptions& options);
    // Starts the device thread. False when not open, already running or refused by the hooks.
    bool Start();
    // Runs count block cycles on the calling thread, back to back (only while no thread runs).
    void RunBlocks(std::uint64_t count);
    // Ends the device thread and waits for it.
    void Stop();
    // Waits until the thread reached its block limit (returns at once without a limit).
    void WaitUntilFinished();
    // Stops, finishes the WAV file and marks the engine's device closed. False when the WAV
    // file could not be completed.
    bool Close();

    bool running() const noexcept { return thread_.joinable() && !finished_.load(); }
    std::uint64_t blocks() const noexcept { return blocks_.load(std::memory_order_relaxed); }
    // Paced mode: blocks whose cycle ended after the block's deadline, and the longest cycle.
    std::uint64_t lateBlocks() const noexcept { return lateBlocks_.load(std::memory_order_relaxed); }
    std::int64_t longestCycleNs() const noexcept { return longestCycleNs_.load(std::memory_order_relaxed); }
    // Paced mode: the longest time between a block's start time and the thread's waking.
    std::int64_t longestWakeNs() const noexcept { return longestWakeNs_.load(std::memory_order_relaxed); }
    bool realtimePriority() const noexcept { return realtimePriority_.load(std::memory_order_relaxed); }
    // The capture sink's frames (read after Stop or between RunBlocks calls).
    std::span<const float> captured() const noexcept;
    std::uint64_t capturedFrames() const noexcept { return capturedFrames_; }

private:
    bool CycleOnce();
    void Deliver();
    void ThreadMain();

    AudioEngine& engine_;
    NullOutputOptions options_;
    bool open_ = false;
    std::vector<float> block_;
    std::vector<float> capture_;
    std::uint64_t capturedFrames_ = 0;
    std::unique_ptr<SimpleWavWriter> wav_;
    std::thread thread_;
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> blocks_{0};
    std::atomic<std::uint64_t> lateBlocks_{0};
    std::atomic<std::int64_t> longestCycleNs_{0};
    std::atomic<std::int64_t> longestWakeNs_{0};
    std::atomic<bool> realtimePriority_{false};
};

}  // namespace qrtn
