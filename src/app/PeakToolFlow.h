#pragma once
// The peak tool: scan for peak cache files, show what was found, and delete all of it, only the
// old files, or move the files to another location, confirmed before anything is deleted and
// reported at the end. One state machine on the interface thread, driven once per frame; the
// work runs through the maintenance actions and comes back under the flow's mutex.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "maintenance/MaintenanceActions.h"
#include "maintenance/PeakGcInputs.h"

namespace qrtn {

class MessageBox;

namespace PeakToolFlow {

using MoveTarget = PeakMoveTarget;

struct Deps {
    // Fills the live tracks and names and marks the peak-folder entries; false when the
    // library could not be read.
    std::function<bool(std::vector<PeakGc::PeakEntry>&, std::vector<PeakGc::LiveTrack>&, std::set<std::string>&)>
        collectInputs;
    std::function<bool()> isAnalysisBusy;
    std::function<std::vector<PeakFileScanner::MoveJob>(const std::vector<PeakGc::PeakEntry>&, MoveTarget,
                                                        const std::string&)>
        planMoves;
    // Stores the target as the peak-file location settings.
    std::function<void(MoveTarget, const std::string&)> applyMoveTarget;
    // Where notices and questions go; null: the program's message box.
    MessageBox* box = nullptr;
};

enum State : std::int32_t {
    kIdle = 0,
    kScanning = 1,
    kResults = 2,
    kConfirmDeleteAll = 3,
    kConfirmDeleteOld = 4,
    kDeleting = 5,
    kChooseMoveTarget = 6,
    kMoving = 7,
};

void SetDeps(Deps deps);
void StartScan(bool allDisks);
void RenderDialogs();
void Dismiss();
// Fills the delete-old list; true when it is not empty.
bool GroupScanResults();

std::int32_t CurrentState();
// "%.2f GB", "%.1f MB", "%.1f KB" or "%lld B".
std::string SizeText(std::int64_t bytes);
// The shell's move-target setter: the location settings for the target.
void StoreMoveTarget(MoveTarget target, const std::string& folder);

// Tests: idle, no results, no deps.
void ResetForTests();

}  // namespace PeakToolFlow
}  // namespace qrtn
