#pragma once
// The one entry point of the library maintenance operations: clearing the library on a thread
// of its own, and scanning, deleting and moving peak cache files on the scanner's worker. One
// operation at a time; each shows the maintenance overlay and hands its result back.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/LibraryClearing.h"
#include "library/MediaDb.h"
#include "maintenance/PeakFileScanner.h"

namespace qrtn {

class AudioEngine;
class AppPlaybackCoordinator;

namespace MaintenanceActions {

struct Deps {
    MediaDb* db = nullptr;  // the interface thread's connection; null: not wired
    AudioEngine* engine = nullptr;
    AppPlaybackCoordinator* playback = nullptr;
    PeakFileScanner* scanner = nullptr;
    // Interface thread, before the clear worker starts: playback, analysis and scans stop.
    std::function<void()> onBeforeClear;
    // Interface thread, when the clear worker could not start.
    std::function<void()> onClearStartFailed;
    // Clear worker, before it opens its connection: the other writers of the library finish
    // and stop. False when they could not be quieted in time: the clear then fails.
    std::function<bool()> onClearWorkerBegin;
    // Interface thread, when the clear's result is taken: everything stopped starts again.
    std::function<void()> onClearFinished;
    // True while a project save waits for or runs on the worker: a clear is refused then.
    std::function<bool()> isSaveInFlight;
    // Where the clear opens the library; empty: the default library.
    std::string libraryPath;
};

struct PeakDeleteSummary {
    std::int32_t deleted = 0;
    std::int32_t errors = 0;
    std::int32_t cancelled = 0;
};

void Configure(const Deps& deps);
bool IsBusy();
bool IsClearingLibrary();
// What the analysis frame asks: true while a clear runs.
const LibraryClearing& Clearing();

bool StartClearLibrary();
// Once per clear, after its worker stored the result.
bool TakeClearLibraryResult(LibraryCounts& counts, bool& ok);

bool PeakScan(bool allDisks, std::function<void(int, int)> onProgress,
              std::function<void(PeakFileScanner::ScanResult)> onDone);
bool PeakDelete(std::vector<std::string> paths, std::function<void(int, int)> onProgress,
                std::function<void(PeakDeleteSummary)> onDone);
bool PeakMove(std::vector<PeakFileScanner::MoveJob> jobs, std::function<void(PeakFileScanner::MoveSummary)> onDone);

std::vector<std::string> KnownPeakLocations();
std::string KnownPeakLocationsText();
// One bulleted line per item, the first ten of them, then a translated "... and N more" line;
// empty for no items.
std::string BulletedListText(const std::vector<std::string>& items);

// Joins a running clear and leaves everything unwired.
void Shutdown();

}  // namespace MaintenanceActions
}  // namespace qrtn
