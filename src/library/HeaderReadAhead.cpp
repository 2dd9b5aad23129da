/*
 * Helper threads read a batch of file headers while the scanning thread collects them in order.
 * Start publishes the batch under the mutex and wakes the helpers, which draw indices from a
 * shared counter. Each header's state goes from free to taken to read, so one thread reads it, and
 * Collect either reads a free header itself or waits for the last state.
 */
#include "library/HeaderReadAhead.h"

#include <system_error>

#include "audio/files/AudioFileInfo.h"

namespace qrtn {
namespace {

enum HeaderState : int { kFree = 0, kTaken = 1, kRead = 2 };

}  // namespace

struct HeaderReadAhead::Batch {
    std::vector<ListedHeader*> headers;
    std::unique_ptr<std::atomic<int>[]> states;
    std::atomic<size_t> next{0};
};

HeaderReadAhead::HeaderReadAhead(unsigned helpers) : helpers_(helpers) {}

HeaderReadAhead::~HeaderReadAhead() {
    {
        // Set under the mutex, or a helper between testing its condition and sleeping could miss
        // the wake-up and never be joined.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void HeaderReadAhead::Start(std::vector<ListedHeader*> headers) {
    auto batch = std::make_shared<Batch>();
    batch->states = std::make_unique<std::atomic<int>[]>(headers.size());
    batch->headers = std::move(headers);
    // The helpers are started with the first batch that gives them something to do.
    while (batch->headers.size() > 1 && threads_.size() < helpers_) {
        try {
            threads_.emplace_back([this] { Help(); });
        } catch (const std::system_error&) {
            // Lowering the limit ends this loop and stops later batches from trying again; with no
            // helpers, Collect does all the reading.
            helpers_ = static_cast<unsigned>(threads_.size());  // no more threads to be had
        }
    }
    {
        const std::lock_guard lock(mutex_);
        batch_ = std::move(batch);
        ++generation_;
    }
    work_.notify_all();
}

void HeaderReadAhead::Take(Batch& batch, size_t i) {
    int expected = kFree;
    // Claimed before the header pointer is followed: a helper late on an old batch finds the state
    // already read and never touches a header the caller may have freed.
    if (!batch.states[i].compare_exchange_strong(expected, kTaken)) return;
    ListedHeader& header = *batch.headers[i];
    try {
        int32_t channels = 0;
        header.read = GetListingAudioDuration(header.path, header.duration, header.sampleRate, channels);
    } catch (...) {
        header.read = false;
        header.error = std::current_exception();
    }
    batch.states[i].store(kRead);
    batch.states[i].notify_all();
}

void HeaderReadAhead::Collect(size_t i) {
    Batch& batch = *batch_;
    Take(batch, i);
    for (int state = batch.states[i].load(); state != kRead; state = batch.states[i].load())
        batch.states[i].wait(state);
    if (const std::exception_ptr error = batch.headers[i]->error) std::rethrow_exception(error);
}

void HeaderReadAhead::Help() {
    uint64_t seen = 0;
    for (;;) {
        std::shared_ptr<Batch> batch;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            // Shared ownership keeps the counter and states alive when Start replaces the batch
            // meanwhile.
            batch = batch_;
        }
        for (size_t i = batch->next.fetch_add(1); i < batch->headers.size(); i = batch->next.fetch_add(1)) {
            if (stop_.load()) return;
            Take(*batch, i);
        }
    }
}

}  // namespace qrtn
