/*
 * Holds the functions the export threads run. Each one keeps a share of its state object, renders,
 * turns exceptions into error text, since one that escaped a thread would end the program, and
 * sets done as its last step. Until done reads true, the side that started the thread may use only
 * the atomics and the locked name; plain fields such as errorText are still the worker's.
 */
#include <algorithm>
#include <exception>
#include <utility>

#include "app/ExportJobs.h"
#include "core/Log.h"

namespace qrtn {

namespace {

// The per-track renderer reports from its pool threads, so everything here is atomic or locked.
template <class State>
PerTrackRenderer::ProgressFn ProgressInto(State& state) {
    // Holds the state by reference, so the callback must not outlive the worker's share of it.
    // Relaxed stores are enough because the counters publish no other data; the name is a string
    // and needs the lock.
    return [&state](std::int32_t completed, std::int32_t total, const std::string& name) {
        state.completedCount.store(completed, std::memory_order_relaxed);
        state.totalCount.store(total, std::memory_order_relaxed);
        std::lock_guard lock(state.nameLock);
        state.currentName = name;
    };
}

// ExportAll with its exceptions turned into the error text.
bool ExportAllCaught(const std::vector<PerTrackRenderer::TrackPlan>& plans, const PerTrackRenderer::Settings& settings,
                     const PerTrackRenderer::ProgressFn& progress, const std::atomic<bool>& cancel, std::string& error,
                     std::vector<PerTrackRenderer::TrackResult>* results) {
    // Failure comes back the same way whether ExportAll returned false or threw: false, with the
    // reason in error.
    try {
        return PerTrackRenderer::ExportAll(plans, settings, progress, cancel, error, results);
    } catch (const std::exception& e) {
        error = std::string("PerTrackRenderer exception: ") + e.what();
    } catch (...) {
        error = "PerTrackRenderer unknown exception";
    }
    return false;
}

}  // namespace

void RunMixExport(std::shared_ptr<MixExportProgress> progress, std::string path, MixRenderer::Settings settings,
                  bool writeTracklist, std::vector<TracklistEntry> tracklist) {
    bool ok = false;
    std::string error;
    try {
        // A missing renderer counts as a failed render and gets its own text below.
        ok = progress->renderer != nullptr && progress->renderer->Render(path, settings);
        if (ok) {
            Log(kLogInfo, "Export Mix complete \xE2\x80\x94 " + path);
        } else {
            error = progress->renderer != nullptr ? progress->renderer->errorText() : std::string("no renderer");
            // A cancelled render changes only the log line; it still ends with succeeded false.
            if (progress->cancelRequested.load()) {
                Log(kLogInfo, "Export Mix cancelled by user \xE2\x80\x94 " + path);
            } else {
                Log(kLogError, "Export Mix FAILED \xE2\x80\x94 " + path);
            }
        }
    } catch (const std::exception& e) {
        // Reset because the exception may come after Render returned true, for instance while the
        // log text is being built.
        ok = false;
        error = e.what();
        Log(kLogError, "Export Mix EXCEPTION \xE2\x80\x94 " + error + " (" + path + ")");
    } catch (...) {
        ok = false;
        error = "unknown exception";
        Log(kLogError, "Export Mix UNKNOWN EXCEPTION \xE2\x80\x94 " + path);
    }
    if (ok && writeTracklist) {
        // The mix is written; a tracklist that cannot follow it is only worth a log line.
        try {
            Tracklist::WriteTxt(path, tracklist);
        } catch (...) {
            Log(kLogWarn, "Tracklist .txt: write threw \xE2\x80\x94 " + path);
        }
    }
    // Stored before done: the exchange on done publishes it to a reader that loads done with
    // acquire, as HandleMixRequest does.
    progress->errorText = std::move(error);
    progress->succeeded.exchange(ok, std::memory_order_acq_rel);
    progress->done.exchange(true, std::memory_order_acq_rel);
}

void RunPerTrackExport(std::shared_ptr<PerTrackExportState> state, std::vector<PerTrackRenderer::TrackPlan> plans,
                       PerTrackRenderer::Settings settings) {
    PerTrackExportState& s = *state;
    std::string error;
    std::vector<PerTrackRenderer::TrackResult> results;
    const bool ok = ExportAllCaught(plans, settings, ProgressInto(s), s.cancelRequested, error, &results);
    // The renderer reports skipped tracks too; the count the user is told is of files written.
    const auto written = static_cast<std::int32_t>(
        std::count_if(results.begin(), results.end(), [](const PerTrackRenderer::TrackResult& r) { return r.ok; }));
    // succeeded alone does not say that files exist: if all tracks are skipped, ok can be true
    // while this count is 0. Both have to be read to tell the two outcomes apart.
    s.finishedCount.store(written);
    if (ok && written > 0) {
        Log(kLogInfo, "PerTrack export complete \xE2\x80\x94 " + std::to_string(written) + " track(s).");
    } else if (ok) {
        Log(kLogError, "PerTrack export \xE2\x80\x94 no eligible tracks (all skipped).");
    } else {
        Log(kLogError,
            "PerTrack export FAILED \xE2\x80\x94 " + error + " (" + std::to_string(written) + " written before fail)");
    }
    s.errorText = std::move(error);
    s.succeeded.store(ok, std::memory_order_release);
    // The release store makes errorText visible to whoever sees done, so nothing may be written to
    // the state after it.
    s.done.store(true, std::memory_order_release);
}

// Differs from RunPerTrackExport in handing over the full results instead of a count, and in
// logging nothing itself.
void RunRbStemExport(std::shared_ptr<RbStemExportState> state, std::vector<PerTrackRenderer::TrackPlan> plans,
                     PerTrackRenderer::Settings settings) {
    RbStemExportState& s = *state;
    std::string error;
    std::vector<PerTrackRenderer::TrackResult> results;
    const bool ok = ExportAllCaught(plans, settings, ProgressInto(s), s.cancelRequested, error, &results);
    // The XML and the log lines are written by the window once it sees done.
    s.results = std::move(results);
    s.errorText = std::move(error);
    s.succeeded.store(ok, std::memory_order_release);
    // Has to stay last, as results and errorText are plain fields that the window reads once done
    // is set.
    s.done.store(true, std::memory_order_release);
}

}  // namespace qrtn
