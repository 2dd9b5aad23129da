#pragma once
// Warming the engine's decoded-audio map with many files at once: a pool of workers that lives
// for one call, and the background thread that warms a whole project's tracks. The callers
// load each track afterwards with AudioEngine::LoadAudioIntoCache, which finds the warmed ones
// at once and decodes whatever no worker reached.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qrtn {

class AudioEngine;

// Test seams; the program passes none.
struct DecodeHooks {
    // Starting worker number n (from 0) throws as a refused thread start would; -1 never.
    std::int32_t failThreadStartAt = -1;
    // Workers to start instead of the machine's choice (0: the machine's).
    std::int32_t workerCount = 0;
    // ParallelProjectDecoder::Start finds its driver thread refused.
    bool failDriverStart = false;
    // Runs in the worker before each load; may throw to stand in for a loader that does.
    std::function<void(const std::string& path)> beforeLoad;
};

// Shared by reference by the workers of one DecodeFilesIntoCache call.
struct DecodeIntoCacheContext {
    const std::atomic<bool>* cancel = nullptr;  // may be null
    std::atomic<std::int32_t> nextIndex{0};
    std::int32_t count = 0;
    const std::vector<std::string>* paths = nullptr;
    AudioEngine* engine = nullptr;
    std::atomic<std::int64_t>* progress = nullptr;  // may be null
    const DecodeHooks* hooks = nullptr;             // may be null
};

// Decodes the paths into the engine's map on up to ChooseThreadCount workers and returns when
// all have finished. progress (may be null) rises by one per path tried, failed ones included;
// a set cancel flag stops the workers before their next path. When not even one worker can
// be started, the calling thread works through the list itself.
void DecodeFilesIntoCache(AudioEngine& engine, const std::vector<std::string>& paths,
                          std::atomic<std::int64_t>* progress, const std::atomic<bool>* cancel,
                          const DecodeHooks* hooks = nullptr);

// The body of one worker: takes paths by the shared index until none is left or cancel is set.
void DecodeIntoCacheWorker(DecodeIntoCacheContext& context);

// Decodes the tracks of a project being opened on a driver thread of its own while the open
// dialog keeps drawing. One process-wide instance; Start and CancelAndJoin are called only
// from the interface thread, which reads the counters for progress.
struct ParallelProjectDecoder {
    std::atomic<std::int64_t> decodedCount{0};
    // True while no decode runs: from the start, and again once the driver has returned.
    std::atomic<bool> done{true};
    std::atomic<bool> cancel{false};
    std::int64_t total = 0;  // paths handed to the last Start

    ParallelProjectDecoder() = default;
    // Cancels and joins a driver still running.
    ~ParallelProjectDecoder();
    ParallelProjectDecoder(const ParallelProjectDecoder&) = delete;
    ParallelProjectDecoder& operator=(const ParallelProjectDecoder&) = delete;

    static ParallelProjectDecoder& Instance();

    // Joins the previous driver first, resets the counters and starts a driver on the paths.
    // When the thread cannot be started it logs "ParallelProjectDecoder: driver spawn failed
    // (serial fallback): ..." and reports a finished decode with no progress: the caller loads
    // the tracks itself. engine and hooks must outlive the driver.
    void Start(AudioEngine& engine, std::vector<std::string> paths, const DecodeHooks* hooks = nullptr);
    // Sets cancel, then joins the driver if there is one.
    void CancelAndJoin();
    // Waits for the driver (the open dialog, once done is seen).
    void Join();
    bool HasDriver() const { return driver_.joinable(); }

    // The driver's body: decodes the paths with the decoder's counter and cancel flag, logs
    // whatever escapes, and sets done in every case.
    static void RunBatch(ParallelProjectDecoder& decoder, AudioEngine& engine, const std::vector<std::string>& paths,
                         const DecodeHooks* hooks = nullptr);

private:
    std::thread driver_;
};

}  // namespace qrtn
