/*
 * Loads a list of audio files into the engine's cache with several threads that share one atomic
 * index, and offers the same work as a background batch. Start launches a driver thread that runs
 * RunBatch, which calls DecodeFilesIntoCache, whose workers each run DecodeIntoCacheWorker.
 * Progress and cancellation travel through atomics, and the driver sets done last. A failed load
 * or a refused thread start is logged rather than passed on, and the remaining workers, the
 * calling thread or the caller's own later loads cover the rest.
 */
#include "project/ParallelDecode.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include "analysis/AnalysisThreadPool.h"
#include "analysis/CancelFlag.h"
#include "audio/engine/AudioEngine.h"
#include "core/Log.h"
#include "platform/ThreadName.h"

namespace qrtn {

void DecodeIntoCacheWorker(DecodeIntoCacheContext& context) {
    for (;;) {
        if (IsCancelRequested(context.cancel)) return;
        // The atomic add alone hands each index to one worker, so relaxed order is enough. Each
        // worker overshoots once before leaving: 3 paths and 2 workers end with the index at 5.
        const std::int32_t index = context.nextIndex.fetch_add(1, std::memory_order_relaxed);
        if (index >= context.count) return;
        const std::string& path = (*context.paths)[static_cast<std::size_t>(index)];
        // One file that cannot be loaded (even for want of memory) must not end the warm-up.
        try {
            if (context.hooks != nullptr && context.hooks->beforeLoad) context.hooks->beforeLoad(path);
            context.engine->LoadAudioIntoCache(path);
        } catch (const std::exception& e) {
            Log(kLogError, "DecodeFilesIntoCache: exception loading " + path + ": " + e.what());
        } catch (...) {
            Log(kLogError, "DecodeFilesIntoCache: unknown exception loading " + path);
        }
        // Stands after the catch blocks so that a failed load still moves the progress on.
        if (context.progress != nullptr) context.progress->fetch_add(1, std::memory_order_relaxed);
    }
}

void DecodeFilesIntoCache(AudioEngine& engine, const std::vector<std::string>& paths,
                          std::atomic<std::int64_t>* progress, const std::atomic<bool>* cancel,
                          const DecodeHooks* hooks) {
    // The shared index has 32 bits, so a longer list is cut to what it can count.
    const auto count = static_cast<std::int32_t>(
        std::min<std::size_t>(paths.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
    if (count <= 0) return;
    // A hook's worker count is capped by the number of paths: 8 workers asked for 3 files become
    // 3.
    const std::int32_t workers = hooks != nullptr && hooks->workerCount > 0
                                     ? std::min(hooks->workerCount, count)
                                     : std::max(1, AnalysisThreadPool::ChooseThreadCount(count));

    // Lives on this stack frame while the workers hold a reference to it, so every started thread
    // has to be joined before returning.
    DecodeIntoCacheContext context;
    context.cancel = cancel;
    context.count = count;
    context.paths = &paths;
    context.engine = &engine;
    context.progress = progress;
    context.hooks = hooks;

    std::vector<std::thread> threads;
    try {
        // Reserving first keeps the vector from reallocating once threads run. If starting worker
        // 2 fails, workers 0 and 1 stay in the vector and share out the whole list between them.
        threads.reserve(static_cast<std::size_t>(workers));
        for (std::int32_t i = 0; i < workers; ++i) {
            if (hooks != nullptr && hooks->failThreadStartAt == i)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            threads.emplace_back([&context, i] {
                platform::NameThread(::pthread_self(), "qrtn-decode-" + std::to_string(i));
                DecodeIntoCacheWorker(context);
            });
        }
    } catch (const std::exception& e) {
        Log(kLogError, std::string("DecodeFilesIntoCache: worker spawn failed (serial fallback): ") + e.what());
    }
    // Without any worker the list would wait for the callers' one-by-one loads; the calling
    // thread is free until the workers finish anyway, so it takes the list itself.
    if (threads.empty()) DecodeIntoCacheWorker(context);
    for (std::thread& thread : threads) thread.join();
}

void ParallelProjectDecoder::RunBatch(ParallelProjectDecoder& decoder, AudioEngine& engine,
                                      const std::vector<std::string>& paths, const DecodeHooks* hooks) {
    try {
        DecodeFilesIntoCache(engine, paths, &decoder.decodedCount, &decoder.cancel, hooks);
    } catch (const std::exception& e) {
        Log(kLogError, std::string("ParallelProjectDecoder: driver exception: ") + e.what());
    } catch (...) {
        Log(kLogError, "ParallelProjectDecoder: unknown driver exception.");
    }
    // Outside the try block, so it runs after a failure too. The release order lets a reader that
    // acquires done see what the batch wrote before it.
    decoder.done.store(true, std::memory_order_release);
}

ParallelProjectDecoder::~ParallelProjectDecoder() { CancelAndJoin(); }

ParallelProjectDecoder& ParallelProjectDecoder::Instance() {
    // Built on the first call; at normal process exit its destructor cancels and joins a driver
    // that is still running.
    static ParallelProjectDecoder instance;
    return instance;
}

void ParallelProjectDecoder::Start(AudioEngine& engine, std::vector<std::string> paths, const DecodeHooks* hooks) {
    // The previous decode's counters are read until its driver is gone.
    Join();
    // Read before paths is moved into the driver's lambda below.
    total = static_cast<std::int64_t>(paths.size());
    decodedCount.store(0, std::memory_order_relaxed);
    cancel.store(false, std::memory_order_relaxed);
    // Cleared before the thread exists; clearing it afterwards could overwrite the true of a
    // driver that finished quickly.
    done.store(false, std::memory_order_release);
    try {
        if (hooks != nullptr && hooks->failDriverStart)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        driver_ = std::thread([this, &engine, hooks, list = std::move(paths)] {
            platform::NameThread(::pthread_self(), "qrtn-pdecode");
            RunBatch(*this, engine, list, hooks);
        });
    } catch (const std::exception& e) {
        Log(kLogError, std::string("ParallelProjectDecoder: driver spawn failed (serial fallback): ") + e.what());
        done.store(true, std::memory_order_release);
    }
}

// The workers look at cancel only between files, so this can block for as long as the loads
// already under way take.
void ParallelProjectDecoder::CancelAndJoin() {
    cancel.store(true, std::memory_order_relaxed);
    Join();
}

void ParallelProjectDecoder::Join() {
    // A driver that never started or was already joined is not joinable, so repeated calls do
    // nothing.
    if (driver_.joinable()) driver_.join();
}

}  // namespace qrtn
