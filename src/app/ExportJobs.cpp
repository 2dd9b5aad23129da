/*
 * Ties the lifetimes of the export workers to the shell: it tells whether an export still runs,
 * joins the threads that have ended and stops the rest at shutdown. Active goes by the thread
 * lists and not by the holders mix, perTrack and stems, because a displaced progress window drops
 * its holder while the worker may still be busy. The destructor ends in CancelAndJoinAll, so the
 * workers do not outlive the object.
 */
#include "app/ExportJobs.h"

#include <utility>

#include "app/BatchMp3Flow.h"
#include "app/DjExportFlow.h"
#include "ui/common/LayoutHelpers.h"

namespace qrtn {

namespace {

template <class State>
bool Running(const std::shared_ptr<State>& state) {
    return state != nullptr && !state->done.load(std::memory_order_acquire);
}

template <class State>
bool AnyRunning(const std::vector<ExportThread<State>>& threads) {
    for (const ExportThread<State>& worker : threads) {
        if (Running(worker.state)) return true;
    }
    return false;
}

template <class State>
void JoinDone(std::vector<ExportThread<State>>& threads) {
    for (auto it = threads.begin(); it != threads.end();) {
        if (it->state == nullptr || it->state->done.load(std::memory_order_acquire)) {
            // Destroying a std::thread that is still joinable ends the program, so the join comes
            // before the erase. Once done is set, only the worker's last steps are waited for.
            if (it->thread.joinable()) it->thread.join();
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
}

template <class State>
void CancelAndJoin(std::vector<ExportThread<State>>& threads) {
    // All flags are set before the first join, so the workers wind down side by side instead of
    // one after another.
    for (ExportThread<State>& worker : threads) {
        if (worker.state != nullptr) worker.state->cancelRequested.store(true);
    }
    for (ExportThread<State>& worker : threads) {
        if (worker.thread.joinable()) worker.thread.join();
    }
    threads.clear();
}

}  // namespace

ExportJobs::ExportJobs(ExportDeps dependencies) : deps(std::move(dependencies)) {
    // The callback captures this, which stays valid because the class can be neither copied nor
    // moved.
    dialog.onRequest = [this](const ImGuiExport::Request& request) { return HandleExportRequest(request); };
}

ExportJobs::~ExportJobs() { CancelAndJoinAll(); }

bool ExportJobs::ExportMenuAllowed() const {
    return !DjExportFlow::IsActive() && stems == nullptr && !BatchMp3ToWav::IsActive();
}

void ExportJobs::OpenFromCommand() {
    if (ExportMenuAllowed()) dialog.Open();
}

void ExportJobs::FillBusyFlags(BusyFlags& flags) const {
    // Busy until the interface has seen the end, so the frame that shows the outcome is drawn.
    flags.mixExport = mix != nullptr && (Running(mix) || mix->endTime == 0.0);
    flags.perTrackExport = perTrack != nullptr && (Running(perTrack) || !perTrack->outcomeComputed);
    flags.stemExport = stems != nullptr && (Running(stems) || !stems->outcomeComputed);
}

bool ExportJobs::Active() const {
    return DjExportFlow::IsActive() || AnyRunning(mixThreads) || AnyRunning(perTrackThreads) || AnyRunning(stemThreads);
}

void ExportJobs::JoinFinished() {
    JoinDone(mixThreads);
    JoinDone(perTrackThreads);
    JoinDone(stemThreads);
}

void ExportJobs::CancelAndJoinAll() {
    // CancelAndJoin only sets the flag in each record, so the renderers are told to stop here
    // first.
    for (ExportThread<MixExportProgress>& worker : mixThreads) {
        if (worker.state != nullptr && worker.state->renderer != nullptr) worker.state->renderer->Cancel();
    }
    CancelAndJoin(mixThreads);
    CancelAndJoin(perTrackThreads);
    CancelAndJoin(stemThreads);
}

}  // namespace qrtn
