#pragma once
// Writes autosaves on a thread of its own: the interface thread hands over an immutable copy of
// the saved mix and later collects the outcome, so a large mix never stalls a frame. One write
// runs at a time; a request that arrives while one runs waits, and a newer one replaces it.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/UndoSnapshot.h"

namespace qrtn {

class MixModel;

struct AutosaveRequest {
    UndoSnapshot mix;            // the saved mix; shares its tracks with the model's history
    std::string path;            // where it goes
    std::uint64_t revision = 0;  // the model's revision the copy was taken at
};

struct AutosaveOutcome {
    std::string path;
    std::uint64_t revision = 0;
    bool ok = false;
    std::string error;
};

class AutosaveWriter {
public:
    AutosaveWriter();
    ~AutosaveWriter();  // finishes a write in progress and joins
    AutosaveWriter(const AutosaveWriter&) = delete;
    AutosaveWriter& operator=(const AutosaveWriter&) = delete;

    // Hands a copy over; a request still waiting is replaced. Ignored after Shutdown.
    void Submit(AutosaveRequest request);
    // The outcomes finished since the last call, oldest first.
    std::vector<AutosaveOutcome> TakeOutcomes();
    // A write runs or waits.
    bool Busy() const;
    // Returns once every request handed over has been written (dropWaiting: once the write in
    // progress has ended, the waiting request dropped); the outcomes stay to be taken.
    void WaitIdle(bool dropWaiting = false);
    // WaitIdle, then the thread ends. Idempotent.
    void Shutdown();

    // Writes a copy in the calling thread (serialised exactly as the thread does).
    static AutosaveOutcome Write(const AutosaveRequest& request);

private:
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<AutosaveRequest> waiting_;
    bool writing_ = false;
    bool stop_ = false;
    std::vector<AutosaveOutcome> outcomes_;
    std::thread thread_;
};

}  // namespace qrtn
