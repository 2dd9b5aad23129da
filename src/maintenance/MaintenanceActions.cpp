/*
 * Starts the maintenance operations and tracks them in one process-wide state object.
 * StartClearLibrary raises the clearing flag and starts a worker; the worker stores its result and
 * raises clearDone; TakeClearLibraryResult, which the interface thread has to poll, joins the
 * worker and lowers both flags. Until then the clear counts as running and new operations are
 * refused. The peak operations test for refusal, show the overlay and start the scanner with
 * callbacks that update and hide the overlay around the caller's own. Configure has to come first,
 * since everything works through the pointers and hooks it stores.
 */
#include "maintenance/MaintenanceActions.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "maintenance/MaintenanceOverlay.h"

namespace qrtn::MaintenanceActions {
namespace {

struct State {
    Deps deps;
    // Stays up after the worker has ended, until the result is taken, so no other operation slips
    // in between.
    std::atomic<bool> clearing{false};
    // Raised by the worker as its last step; tells the interface thread that counts and ok can be
    // read.
    std::atomic<bool> clearDone{false};
    std::thread clearThread;
    std::mutex resultMutex;
    LibraryCounts counts;
    bool ok = false;
};

// A function-local static is built on first use, and the language makes that initialization
// thread-safe.
State& S() {
    static State state;
    return state;
}

class Clearing final : public LibraryClearing {
public:
    // The qualified name reaches the namespace function; without it the method would call itself
    // without end.
    bool IsClearingLibrary() const override { return MaintenanceActions::IsClearingLibrary(); }
};

// Body of the clear thread. Whichever way the work ends, by success, refusal or exception, it goes
// on to store a result and raise clearDone; otherwise the clear would look unfinished forever.
void RunClear() {
    State& s = S();
    LibraryCounts counts;
    bool ok = false;
    // An exception leaving a thread's function ends the program through std::terminate, so
    // everything is caught here and becomes a failed result.
    try {
        if (!s.deps.onClearWorkerBegin || s.deps.onClearWorkerBegin()) {
            // The worker uses a connection of its own, because deps.db belongs to the interface
            // thread.
            MediaDb db;
            const bool opened = s.deps.libraryPath.empty() ? db.OpenDefault() : db.Open(s.deps.libraryPath);
            if (opened) {
                LibraryCounts before;
                if (db.ClearAllData(&before, [](const std::string& key) { MaintenanceOverlay::SetStage(key.c_str()); })) {
                    // Copied only on success, so a failed clear reports zero counts.
                    counts = before;
                    ok = true;
                }
            }
        }
    } catch (const std::exception& e) {
        Log(kLogError, std::string("MaintenanceActions: ClearLibrary worker failed: ") + e.what());
        counts = {};
        ok = false;
    } catch (...) {
        Log(kLogError, "MaintenanceActions: ClearLibrary worker failed.");
        counts = {};
        ok = false;
    }
    {
        std::lock_guard lock(s.resultMutex);
        s.counts = counts;
        s.ok = ok;
    }
    // The release store comes after the result is written and pairs with the acquire load in
    // TakeClearLibraryResult.
    s.clearDone.store(true, std::memory_order_release);
}

// The common steps of the three peak operations once the refusals have passed.
void ShowPeakOverlay(std::int32_t mode, const char* titleKey, std::int64_t total) {
    // Relies on PeakRefused having ruled out a null scanner. The cancel handler keeps this pointer
    // itself and does not look at deps again.
    PeakFileScanner* scanner = S().deps.scanner;
    MaintenanceOverlay::SetCancelHandler([scanner] { scanner->Cancel(); });
    MaintenanceOverlay::Show(mode, Tr(titleKey), Tr("settings.maint.btn_cancel"));
    // A negative total means the amount is unknown, as for a scan, and then no starting progress
    // is set.
    if (total >= 0) MaintenanceOverlay::SetProgress(0, total, 0);
}

// False (logged when nothing is wired) when a peak operation may not start.
bool PeakRefused(const char* what) {
    State& s = S();
    // A running clear and a busy scanner are ordinary refusals and pass without a log line. The
    // null test has to stand before IsBusy, which is called through the pointer.
    if (s.clearing.load(std::memory_order_acquire)) return true;
    if (s.deps.scanner == nullptr) {
        Log(kLogWarn, std::string("MaintenanceActions::") + what + " \xE2\x80\x94 PeakFileScanner not wired.");
        return true;
    }
    return s.deps.scanner->IsBusy();
}

bool Started(bool started, const char* what) {
    if (started) return true;
    // The overlay is already up when the scanner is asked to start, so a refused start has to take
    // it down again.
    MaintenanceOverlay::Hide();
    Log(kLogWarn, std::string("MaintenanceActions::") + what + " \xE2\x80\x94 scanner refused to start.");
    return false;
}

}  // namespace

// Replaces the whole wiring without a lock. The clear worker reads deps from its own thread, so
// this must not be called while a clear runs.
void Configure(const Deps& deps) { S().deps = deps; }

bool IsBusy() {
    const State& s = S();
    return s.clearing.load(std::memory_order_acquire) || (s.deps.scanner != nullptr && s.deps.scanner->IsBusy());
}

bool IsClearingLibrary() { return S().clearing.load(std::memory_order_acquire); }

const LibraryClearing& Clearing() {
    // The class keyword is needed because this function has the same name as the type.
    static const class Clearing clearing;
    return clearing;
}

bool StartClearLibrary() {
    State& s = S();
    if (s.clearing.load(std::memory_order_acquire)) return false;
    if (s.deps.scanner != nullptr && s.deps.scanner->IsBusy()) return false;
    // The connection is not used for the clear itself; a null one only shows that the library is
    // not wired.
    if (s.deps.db == nullptr) {
        Log(kLogWarn, "MaintenanceActions::ClearLibrary \xE2\x80\x94 MediaDb not wired.");
        return false;
    }
    // A save the user asked for writes its project first; the clear waits for the next try.
    if (s.deps.isSaveInFlight && s.deps.isSaveInFlight()) {
        Log(kLogWarn, "MaintenanceActions::ClearLibrary \xE2\x80\x94 a project save is in flight.");
        return false;
    }
    // Exactly one way of stopping is taken: the hook replaces the built-in ones, and the engine is
    // stopped directly only when there is no playback coordinator.
    if (s.deps.onBeforeClear) {
        s.deps.onBeforeClear();
    } else if (s.deps.playback != nullptr) {
        s.deps.playback->Stop();
    } else if (s.deps.engine != nullptr && s.deps.engine->playing()) {
        s.deps.engine->Stop();
    }
    // Assigning to a std::thread that is still joinable would end the program, so an earlier
    // thread is joined first.
    if (s.clearThread.joinable()) s.clearThread.join();
    // Both flags are set before the thread exists. Lowering clearDone afterwards could wipe out
    // the signal of a worker that finished quickly.
    s.clearDone.store(false, std::memory_order_release);
    s.clearing.store(true, std::memory_order_release);
    try {
        s.clearThread = std::thread(RunClear);
    } catch (const std::exception& e) {
        Log(kLogError, std::string("MaintenanceActions: ClearLibrary worker start failed: ") + e.what());
        // No worker will ever raise clearDone now, so the flag is lowered here. onBeforeClear has
        // already run and onClearFinished will not, which leaves onClearStartFailed to tell the
        // caller.
        s.clearing.store(false, std::memory_order_release);
        if (s.deps.onClearStartFailed) s.deps.onClearStartFailed();
        return false;
    }
    return true;
}

bool TakeClearLibraryResult(LibraryCounts& counts, bool& ok) {
    State& s = S();
    // While no result is ready, counts and ok are left as they were.
    if (!s.clearDone.load(std::memory_order_acquire)) return false;
    // The worker raised clearDone as its last action, so this join hardly waits.
    if (s.clearThread.joinable()) s.clearThread.join();
    {
        std::lock_guard lock(s.resultMutex);
        counts = s.counts;
        ok = s.ok;
    }
    // Both flags are down before the hook runs, so code called from onClearFinished already sees
    // the clear as over. A second call finds clearDone lowered and returns false.
    s.clearDone.store(false, std::memory_order_release);
    s.clearing.store(false, std::memory_order_release);
    if (s.deps.onClearFinished) s.deps.onClearFinished();
    return true;
}

bool PeakScan(bool allDisks, std::function<void(int, int)> onProgress,
              std::function<void(PeakFileScanner::ScanResult)> onDone) {
    if (PeakRefused("PeakScan")) return false;
    ShowPeakOverlay(MaintenanceOverlay::kModeScan, "settings.maint.scan_overlay_title", -1);
    auto progress = [onProgress = std::move(onProgress)](const std::string& path, std::int64_t processed,
                                                         std::int64_t found, std::int64_t bytes) {
        MaintenanceOverlay::SetDetail(path);
        MaintenanceOverlay::SetProgress(processed, -1, bytes);
        if (onProgress) onProgress(static_cast<int>(processed), static_cast<int>(found));
    };
    auto done = [onDone = std::move(onDone)](PeakFileScanner::ScanResult result) {
        // Hidden before onDone runs, so an overlay that onDone puts up is not taken down again.
        MaintenanceOverlay::Hide();
        if (onDone) onDone(std::move(result));
    };
    // KnownPeakLocations is evaluated here on the calling thread, since it reads through the
    // interface thread's connection.
    return Started(S().deps.scanner->StartScan(allDisks ? 1 : 0, KnownPeakLocations(), std::move(progress),
                                               std::move(done)),
                   "PeakScan");
}

bool PeakDelete(std::vector<std::string> paths, std::function<void(int, int)> onProgress,
                std::function<void(PeakDeleteSummary)> onDone) {
    if (PeakRefused("PeakDelete")) return false;
    // The size is read before the paths are moved into the scanner below.
    ShowPeakOverlay(MaintenanceOverlay::kModeFiles, "settings.maint.delete_overlay_title",
                    static_cast<std::int64_t>(paths.size()));
    auto progress = [onProgress = std::move(onProgress)](const std::string& path, std::int32_t done, std::int32_t total) {
        MaintenanceOverlay::SetDetail(path);
        MaintenanceOverlay::SetProgress(done, total, 0);
        if (onProgress) onProgress(done, total);
    };
    auto done = [onDone = std::move(onDone)](PeakFileScanner::DeleteSummary summary) {
        MaintenanceOverlay::Hide();
        // The summary is filled by position, so this order has to match the fields of
        // PeakDeleteSummary.
        if (onDone) onDone({summary.deleted, summary.errors, summary.cancelled});
    };
    return Started(S().deps.scanner->StartDelete(std::move(paths), std::move(progress), std::move(done)), "PeakDelete");
}

// Takes no progress callback: the overlay alone shows how far the move is.
bool PeakMove(std::vector<PeakFileScanner::MoveJob> jobs, std::function<void(PeakFileScanner::MoveSummary)> onDone) {
    if (PeakRefused("PeakMove")) return false;
    ShowPeakOverlay(MaintenanceOverlay::kModeFiles, "peaktool.move_overlay_title", static_cast<std::int64_t>(jobs.size()));
    auto progress = [](const std::string& path, std::int32_t done, std::int32_t total) {
        MaintenanceOverlay::SetDetail(path);
        MaintenanceOverlay::SetProgress(done, total, 0);
    };
    auto done = [onDone = std::move(onDone)](PeakFileScanner::MoveSummary summary) {
        MaintenanceOverlay::Hide();
        if (onDone) onDone(summary);
    };
    return Started(S().deps.scanner->StartMove(std::move(jobs), std::move(progress), std::move(done)), "PeakMove");
}

std::vector<std::string> KnownPeakLocations() {
    State& s = S();
    std::vector<std::string> locations;
    // The same folder the cache files are written to, beside the settings file.
    const std::string peaks = Settings::GetAppPeaksFolder();
    // The list has at least this entry, with the relative name "peaks" when no folder is known.
    locations.push_back(peaks.empty() ? "peaks" : peaks);
    const std::string custom = WideToUtf8Lossless(Settings::GetCustomPeakFolder());
    if (!custom.empty()) locations.push_back(custom);
    if (s.deps.db != nullptr) {
        std::vector<std::string> folders;
        for (const DbTrack& track : s.deps.db->GetTracksInFolderRecursive("")) {
            // "/music/a.mp3" has its last slash at 6 and gives "/music". A path without a slash,
            // or with its only slash at 0 as in "/a.mp3", adds no folder.
            const std::size_t sep = track.filePath.find_last_of('/');
            if (sep != std::string::npos && sep > 0) folders.push_back(track.filePath.substr(0, sep));
        }
        // std::unique removes only neighbouring duplicates, so the folders are sorted first.
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        locations.insert(locations.end(), folders.begin(), folders.end());
    }
    return locations;
}

std::string BulletedListText(const std::vector<std::string>& items) {
    std::string text;
    // Twelve items give ten bulleted lines and a closing line in which "%d" becomes 2; exactly ten
    // give no closing line.
    const std::size_t shown = std::min<std::size_t>(items.size(), 10);
    for (std::size_t i = 0; i < shown; ++i) text += "  \xE2\x80\xA2 " + items[i] + "\n";
    if (items.size() > 10) {
        // The translation carries one "%d"; the count goes in by replacement, never as a format.
        std::string more = Tr("settings.maint.known_locations_more_fmt");
        // A translation without "%d" is shown as it stands, without the count.
        if (const std::size_t at = more.find("%d"); at != std::string::npos)
            more.replace(at, 2, std::to_string(items.size() - 10));
        text += "  " + more + "\n";
    }
    return text;
}

std::string KnownPeakLocationsText() {
    const std::string text = BulletedListText(KnownPeakLocations());
    if (text.empty()) return "  \xE2\x80\x94\n";
    return text;
}

void Shutdown() {
    State& s = S();
    // The join comes first because the worker still reads deps. It waits for the clear to finish,
    // however long that takes; a result not yet taken is dropped and onClearFinished is not
    // called.
    if (s.clearThread.joinable()) s.clearThread.join();
    s.deps = Deps{};
    s.clearing.store(false, std::memory_order_release);
    s.clearDone.store(false, std::memory_order_release);
    MaintenanceOverlay::Reset();
}

}  // namespace qrtn::MaintenanceActions
