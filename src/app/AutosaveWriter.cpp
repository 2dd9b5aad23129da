/*
 * One worker thread writes autosaves from a single slot: Submit fills waiting_, Run moves it out,
 * writes it without holding the mutex and appends the outcome for TakeOutcomes. The mutex guards
 * the slot, both flags and the outcome list. wake_ tells the worker of a request or a stop, idle_
 * tells WaitIdle that a write has ended.
 */
#include "app/AutosaveWriter.h"

#include <exception>
#include <utility>

#include "core/Log.h"
#include "model/MixModel.h"
#include "project/ProjectWriter.h"

namespace qrtn {

// thread_ is the last member, so the mutex, conditions and flags that Run uses exist before it
// starts.
AutosaveWriter::AutosaveWriter() : thread_([this] { Run(); }) {}

AutosaveWriter::~AutosaveWriter() { Shutdown(); }

void AutosaveWriter::Submit(AutosaveRequest request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        waiting_ = std::move(request);
    }
    wake_.notify_one();
}

std::vector<AutosaveOutcome> AutosaveWriter::TakeOutcomes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(outcomes_, {});
}

bool AutosaveWriter::Busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writing_ || waiting_.has_value();
}

void AutosaveWriter::WaitIdle(bool dropWaiting) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (dropWaiting || stop_) waiting_.reset();
    idle_.wait(lock, [this] { return !writing_ && !waiting_.has_value(); });
}

void AutosaveWriter::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // Only the waiting request is dropped; a write already running finishes before the join
        // returns.
        waiting_.reset();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

AutosaveOutcome AutosaveWriter::Write(const AutosaveRequest& request) {
    AutosaveOutcome outcome;
    outcome.path = request.path;
    outcome.revision = request.revision;
    try {
        MixModel model;
        model.suppressNotify = true;
        FillDocumentFromSnapshot(request.mix, model);
        outcome.ok = SavePreflight(model, request.path, outcome.error);
    } catch (const std::exception& e) {
        outcome.ok = false;
        outcome.error = e.what();
    }
    return outcome;
}

void AutosaveWriter::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || waiting_.has_value(); });
        if (stop_) break;
        AutosaveRequest request = std::move(*waiting_);
        waiting_.reset();
        // Set under the same lock that empties the slot, so Busy and WaitIdle see no gap between
        // waiting and writing.
        writing_ = true;
        lock.unlock();
        AutosaveOutcome outcome = Write(request);
        // The copy goes before the lock is taken again: its last shared tracks may be freed here.
        request = AutosaveRequest();
        lock.lock();
        outcomes_.push_back(std::move(outcome));
        writing_ = false;
        idle_.notify_all();
    }
    writing_ = false;
    idle_.notify_all();
}

}  // namespace qrtn
