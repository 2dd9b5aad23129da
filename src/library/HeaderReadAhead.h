#pragma once
// The folder scan's header reads, done ahead of the scan on a few threads of their own. A
// header costs a few reads, but an MP3 without a length header is walked frame by frame
// through the whole file, and those walks are most of a large scan's time. The scan still
// takes the files one by one in its own order; only the reading runs ahead of it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qrtn {

// One new file's header: what GetListingAudioDuration gives for path.
struct ListedHeader {
    std::string path;
    bool read = false;
    float duration = 0.0f;
    int32_t sampleRate = 0;
    std::exception_ptr error;  // what the read raised, to be raised again on the scanning thread
};

class HeaderReadAhead {
public:
    // helpers: the threads besides the scanning one (none: the scanning thread reads alone).
    explicit HeaderReadAhead(unsigned helpers);
    ~HeaderReadAhead();
    HeaderReadAhead(const HeaderReadAhead&) = delete;
    HeaderReadAhead& operator=(const HeaderReadAhead&) = delete;

    // The headers to read, in the order the scan will collect them. Every header of the
    // previous batch must have been collected; the headers stay the caller's.
    void Start(std::vector<ListedHeader*> headers);
    // Waits until header i of the batch is read, reading it on this thread when no helper has
    // taken it yet; raises again what its read raised.
    void Collect(size_t i);

private:
    struct Batch;
    // Reads header i unless another thread has taken it.
    void Take(Batch& batch, size_t i);
    void Help();

    unsigned helpers_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_;  // a new batch, or the end
    std::shared_ptr<Batch> batch_;
    uint64_t generation_ = 0;
    std::atomic<bool> stop_{false};
};

}  // namespace qrtn
