/*
 * Runs the peak file maintenance dialogs as a state machine kept in one static record: a scan, its
 * results, then a delete or a move. StartScan leaves kIdle and starts background work;
 * RenderDialogs, called again and again, advances whichever state is current by polling. Worker
 * callbacks only store a result and raise its ready flag under the mutex, and the matching render
 * step picks it up. Declining a question or target leads back to the results, while closing them
 * or finishing a delete or move returns to kIdle.
 */
#include "app/PeakToolFlow.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn::PeakToolFlow {
namespace {

// The mutex covers the three ready flags with incomingScan, deleteSummary and moveSummary, which
// the worker callbacks write. The state, dialog ids and chosen paths are used without it, so they
// belong to the thread that renders and must not be touched from a callback.
struct Flow {
    std::int32_t state = kIdle;
    // 0 means that no dialog has been requested yet; the render step then tries to show one.
    int resultsDialogId = 0;
    int moveDialogId = 0;
    bool confirmShown = false;
    std::mutex mutex;  // the hand-over from the worker
    bool scanReady = false;
    PeakFileScanner::ScanResult incomingScan;
    bool deleteReady = false;
    MaintenanceActions::PeakDeleteSummary deleteSummary;
    bool moveReady = false;
    PeakFileScanner::MoveSummary moveSummary;
    PeakFileScanner::ScanResult scanResult;
    std::vector<std::string> pendingPaths;
    std::int32_t redundantCount = 0;
    std::int32_t orphanCount = 0;
    // Tells the two failures of GroupScanResults apart: the library could not be read, or there
    // was nothing to delete.
    bool libraryUnread = false;
    MoveTarget moveTarget = MoveTarget::AppData;
    std::string customFolder;
    Deps deps;
};

Flow& F() {
    static Flow flow;
    return flow;
}

MessageBox& Box() {
    Flow& f = F();
    return f.deps.box != nullptr ? *f.deps.box : static_cast<MessageBox&>(ImGuiMessageBox::Instance());
}

// The text must arrive translated and formatted; only the title is given as a key.
void Notice(const std::string& text, const char* titleKey, std::int32_t icon) {
    Box().Enqueue(text, Tr(titleKey), icon);
}

// Clearing the id is what makes RenderResults request a fresh dialog; the scan result is kept, so
// no new scan is needed.
void BackToResults() {
    Flow& f = F();
    f.resultsDialogId = 0;
    f.state = kResults;
}

bool ModalBusy() { return ImGuiTaskDialog::IsAnyModalOpen() || Box().IsOpen(); }

// Returns 0 while another dialog or box is open. The caller stores that 0 as its id and so tries
// again on the next call, which keeps the results from covering a notice.
int ShowResultsDialog() {
    if (ModalBusy()) return 0;
    Flow& f = F();
    ImGuiTaskDialog::Request request;
    request.title = Tr("peaktool.results_caption");
    request.body = FormatUiText(Tr("peaktool.results_body_fmt"), {SizeText(f.scanResult.totalBytes)},
                                {static_cast<std::int64_t>(f.scanResult.entries.size())});
    request.icon = 1;
    for (const PeakFileScanner::FolderStat& folder : f.scanResult.folders)
        request.details.push_back(CutUtf8(folder.folder + "   (" + std::to_string(folder.count) + ")", 1023));
    request.listHeightFraction = 0.6f;
    // The ids are the cases of the switch in RenderResults; 0 falls to its default and ends the
    // flow.
    request.buttons = {{1, Tr("peaktool.btn_delete_all"), ImGuiTaskDialog::Danger},
                       {2, Tr("peaktool.btn_delete_old"), ImGuiTaskDialog::Danger},
                       {3, Tr("peaktool.btn_move"), ImGuiTaskDialog::Primary},
                       {0, Tr("peaktool.btn_close"), ImGuiTaskDialog::Normal}};
    // Close is both the default and the cancel button, so a plain confirmation or Escape deletes
    // nothing.
    request.defaultButtonId = 0;
    request.cancelButtonId = 0;
    request.escapeCancels = true;
    return ImGuiTaskDialog::Show(std::move(request));
}

int ShowMoveDialog() {
    if (ModalBusy()) return 0;
    ImGuiTaskDialog::Request request;
    request.title = Tr("peaktool.move_caption");
    request.body = Tr("peaktool.move_body");
    request.icon = 3;
    request.buttons = {{1, Tr("peaktool.move_appdata"), ImGuiTaskDialog::Primary},
                       {2, Tr("peaktool.move_custom"), ImGuiTaskDialog::Normal},
                       {3, Tr("peaktool.move_nexttosource"), ImGuiTaskDialog::Normal},
                       {0, Tr("peaktool.btn_close"), ImGuiTaskDialog::Normal}};
    request.escapeCancels = true;
    return ImGuiTaskDialog::Show(std::move(request));
}

// Asked right before the work starts, since an analysis may have begun while a dialog was open.
// When busy it has already queued the notice and set the state back to the results, so the caller
// only has to return. An unset function counts as not busy.
bool AnalysisBusy() {
    Flow& f = F();
    if (!f.deps.isAnalysisBusy || !f.deps.isAnalysisBusy()) return false;
    Notice(Tr("peaktool.analysis_busy"), "peaktool.results_caption", kMessageBoxIconWarning);
    BackToResults();
    return true;
}

void StartDelete() {
    Flow& f = F();
    if (AnalysisBusy()) return;
    f.state = kDeleting;
    std::vector<std::string> paths = std::move(f.pendingPaths);
    // A moved-from vector has an unspecified content; clearing it makes the list definitely empty.
    f.pendingPaths.clear();
    const bool started = MaintenanceActions::PeakDelete(std::move(paths), {}, [](MaintenanceActions::PeakDeleteSummary s) {
        Flow& flow = F();
        std::lock_guard lock(flow.mutex);
        flow.deleteSummary = s;
        flow.deleteReady = true;
    });
    if (!started) {
        Log(kLogWarn, "PeakToolFlow: PeakDelete refused \xE2\x80\x94 another maintenance op in flight.");
        Notice(Tr("peaktool.op_refused"), "peaktool.results_caption", kMessageBoxIconError);
        f.state = kIdle;
    }
}

void StartMove() {
    Flow& f = F();
    if (AnalysisBusy()) return;
    std::vector<PeakFileScanner::MoveJob> jobs;
    // Without a planning function the job list stays empty and takes the same way back to the
    // results as a plan with nothing to move.
    if (f.deps.planMoves) jobs = f.deps.planMoves(f.scanResult.entries, f.moveTarget, f.customFolder);
    if (jobs.empty()) {
        Notice(Tr("peaktool.delete_old_none"), "peaktool.results_caption", kMessageBoxIconInfo);
        BackToResults();
        return;
    }
    f.state = kMoving;
    const bool started = MaintenanceActions::PeakMove(std::move(jobs), [](PeakFileScanner::MoveSummary s) {
        Flow& flow = F();
        std::lock_guard lock(flow.mutex);
        flow.moveSummary = s;
        flow.moveReady = true;
    });
    if (!started) {
        Log(kLogWarn, "PeakToolFlow: PeakMove refused \xE2\x80\x94 another maintenance op in flight.");
        Notice(Tr("peaktool.op_refused"), "peaktool.results_caption", kMessageBoxIconError);
        BackToResults();
    }
}

void RenderScanning() {
    Flow& f = F();
    {
        // The lock lasts only for the hand-over, so the worker is not held up while a notice is
        // built. Lowering the flag in the same block makes sure one result is taken once.
        std::lock_guard lock(f.mutex);
        if (!f.scanReady) return;
        f.scanReady = false;
        f.scanResult = std::move(f.incomingScan);
        f.incomingScan = {};
    }
    if (f.scanResult.cancelled) {
        f.state = kIdle;
    } else if (f.scanResult.entries.empty()) {
        Notice(Tr("settings.maint.scan_delete_none"), "peaktool.results_caption", kMessageBoxIconInfo);
        f.state = kIdle;
    } else {
        BackToResults();
    }
}

void RenderResults() {
    Flow& f = F();
    // Showing and answering are separate steps: the first call requests the dialog and stores its
    // id, later calls poll for the answer.
    if (f.resultsDialogId == 0) {
        f.resultsDialogId = ShowResultsDialog();
        return;
    }
    const auto result = ImGuiTaskDialog::TakeResult();
    // The id check keeps an answer given to another dialog from being read as a choice made here.
    if (!result || result->requestId != f.resultsDialogId) return;
    f.resultsDialogId = 0;
    f.confirmShown = false;
    switch (result->buttonId) {
        case 1:
            // Copied, not moved: after a No the same scan result must still serve the dialog and a
            // later move.
            f.pendingPaths = f.scanResult.paths;
            f.state = kConfirmDeleteAll;
            break;
        case 2:
            // When grouping returns false the state stays kResults with id 0, so the results
            // dialog comes back once the notice has been closed.
            if (GroupScanResults()) {
                f.state = kConfirmDeleteOld;
            } else if (f.libraryUnread) {
                // Without the library nothing can be told old: nothing is deleted.
                Notice(Tr("peaktool.library_unreadable"), "peaktool.results_caption", kMessageBoxIconError);
            } else {
                Notice(Tr("peaktool.delete_old_none"), "peaktool.results_caption", kMessageBoxIconInfo);
            }
            break;
        case 3:
            f.moveDialogId = 0;
            f.state = kChooseMoveTarget;
            break;
        default:
            f.state = kIdle;
            break;
    }
}

void RenderConfirm() {
    Flow& f = F();
    MessageBox& box = Box();
    // Handles the second phase first: once the question is up, each call only looks for its
    // answer. Anything but Yes goes back to the results, and the paths are gathered afresh on the
    // next choice.
    if (f.confirmShown) {
        const auto answer = box.TakeResult();
        if (!answer) return;
        f.confirmShown = false;
        if (*answer == kMessageBoxResultYes) {
            StartDelete();
        } else {
            BackToResults();
        }
        return;
    }
    if (box.IsOpen()) return;
    // Deleting everything names one number, the size of the pending list. Deleting old files names
    // two, for example 3 redundant and 2 orphaned for a list of 5.
    const std::string question =
        f.state == kConfirmDeleteAll
            ? FormatUiText(Tr("peaktool.delete_all_confirm_fmt"), {}, {static_cast<std::int64_t>(f.pendingPaths.size())})
            : FormatUiText(Tr("peaktool.delete_old_confirm_fmt"), {}, {f.redundantCount, f.orphanCount});
    // The flag is raised only if the box accepted the question; otherwise the next call asks
    // again.
    if (box.Show(question, Tr("peaktool.results_caption"), kMessageBoxYesNo, kMessageBoxIconWarning, true))
        f.confirmShown = true;
}

void RenderDeleting() {
    Flow& f = F();
    MaintenanceActions::PeakDeleteSummary s;
    {
        std::lock_guard lock(f.mutex);
        if (!f.deleteReady) return;
        f.deleteReady = false;
        // The summary is copied out under the lock and formatted after it is released.
        s = f.deleteSummary;
    }
    Notice(FormatUiText(Tr("settings.maint.delete_done_msg_fmt"), {}, {s.deleted, s.errors, s.cancelled}),
           "settings.maint.delete_done_caption", kMessageBoxIconInfo);
    f.state = kIdle;
}

void RenderChooseTarget() {
    Flow& f = F();
    if (f.moveDialogId == 0) {
        f.moveDialogId = ShowMoveDialog();
        return;
    }
    const auto result = ImGuiTaskDialog::TakeResult();
    if (!result || result->requestId != f.moveDialogId) return;
    f.moveDialogId = 0;
    switch (result->buttonId) {
        case 1:
            f.moveTarget = MoveTarget::AppData;
            // The folder is cleared for the targets that do not use one, so an earlier custom
            // choice is not passed to planMoves or applyMoveTarget.
            f.customFolder.clear();
            StartMove();
            break;
        case 2: {
            std::string folder = FileDialogs::PickFolder(nullptr, Tr("peaktool.move_custom"));
            // An empty folder means nothing was picked, which returns to the results without
            // changing the target.
            if (folder.empty()) {
                BackToResults();
            } else {
                f.moveTarget = MoveTarget::Custom;
                f.customFolder = std::move(folder);
                StartMove();
            }
            break;
        }
        case 3:
            f.moveTarget = MoveTarget::NextToSource;
            f.customFolder.clear();
            StartMove();
            break;
        default:
            BackToResults();
            break;
    }
}

void RenderMoving() {
    Flow& f = F();
    PeakFileScanner::MoveSummary s;
    {
        std::lock_guard lock(f.mutex);
        if (!f.moveReady) return;
        f.moveReady = false;
        s = f.moveSummary;
    }
    std::string text = FormatUiText(Tr("peaktool.move_done_fmt"), {},
                                    {s.moved, s.replacedOlder, s.droppedOlder, s.skipped, s.errors});
    // Only a move that reached every file switches the location: otherwise the caches that
    // stayed (skipped, failed or not reached) would no longer be found, and with them their
    // cues, sections and grids.
    if (s.left.empty() && s.cancelled == 0 && s.errors == 0 && s.skipped == 0) {
        if (f.deps.applyMoveTarget) f.deps.applyMoveTarget(f.moveTarget, f.customFolder);
    } else {
        text += "\n\n";
        text += Tr("peaktool.move_target_kept");
        text += "\n";
        text += MaintenanceActions::BulletedListText(s.left);
    }
    Notice(text, "peaktool.results_caption", kMessageBoxIconInfo);
    f.state = kIdle;
}

}  // namespace

void SetDeps(Deps deps) { F().deps = std::move(deps); }

// Ignored unless the flow is idle, so a second request cannot disturb an open dialog or running
// work.
void StartScan(bool allDisks) {
    Flow& f = F();
    if (f.state != kIdle) return;
    f.state = kScanning;
    {
        // The flag is lowered before the worker starts, so a result left from earlier is not taken
        // for this scan. The lock must be released before PeakScan, because the callback takes the
        // same mutex.
        std::lock_guard lock(f.mutex);
        f.scanReady = false;
    }
    const bool started = MaintenanceActions::PeakScan(allDisks, {}, [](PeakFileScanner::ScanResult result) {
        Flow& flow = F();
        std::lock_guard lock(flow.mutex);
        flow.incomingScan = std::move(result);
        flow.scanReady = true;
    });
    if (!started) f.state = kIdle;
}

void RenderDialogs() {
    switch (F().state) {
        case kScanning:
            RenderScanning();
            break;
        case kResults:
            RenderResults();
            break;
        case kConfirmDeleteAll:
        case kConfirmDeleteOld:
            RenderConfirm();
            break;
        case kDeleting:
            RenderDeleting();
            break;
        case kChooseMoveTarget:
            RenderChooseTarget();
            break;
        case kMoving:
            RenderMoving();
            break;
        default:
            break;
    }
}

void Dismiss() { F().state = kIdle; }

// Builds the delete list for the old-files choice. The outputs are cleared first, so a failed
// attempt leaves no paths from an earlier one to be deleted. True means that pendingPaths holds at
// least one path.
bool GroupScanResults() {
    Flow& f = F();
    f.pendingPaths.clear();
    f.redundantCount = 0;
    f.orphanCount = 0;
    f.libraryUnread = false;
    if (!f.deps.collectInputs) return false;
    // A working copy goes to collectInputs and SplitEntries, so the scan result stays as it was
    // for a later move or delete.
    std::vector<PeakGc::PeakEntry> entries = f.scanResult.entries;
    std::vector<PeakGc::LiveTrack> live;
    std::set<std::string> liveNames;
    if (!f.deps.collectInputs(entries, live, liveNames)) {
        f.libraryUnread = true;
        return false;
    }
    PeakGc::SplitResult split = PeakGc::SplitEntries(entries, live, liveNames);
    // Counted before the stale list is moved away, since its size cannot be relied on afterwards.
    f.redundantCount = static_cast<std::int32_t>(split.stale.size());
    f.orphanCount = static_cast<std::int32_t>(split.orphaned.size());
    f.pendingPaths = std::move(split.stale);
    f.pendingPaths.insert(f.pendingPaths.end(), split.orphaned.begin(), split.orphaned.end());
    return !f.pendingPaths.empty();
}

std::int32_t CurrentState() { return F().state; }

// Picks the largest unit that fits, in steps of 1024: 1536 gives "1.5 KB" and 1073741824 gives
// "1.00 GB". The unit is chosen before rounding, so 1048575 reads "1024.0 KB". Negative values
// fall through to plain bytes.
std::string SizeText(std::int64_t bytes) {
    char text[48];
    const double x = static_cast<double>(bytes);
    if (x >= 1073741824.0) {
        std::snprintf(text, sizeof text, "%.2f GB", x / 1073741824.0);
    } else if (x >= 1048576.0) {
        std::snprintf(text, sizeof text, "%.1f MB", x / 1048576.0);
    } else if (x >= 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KB", x / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
    }
    return text;
}

// The stored numbers do not follow the order of the cases: 0 is AppData, 1 next to the source, 2
// the custom folder. They are saved settings, so renumbering would change what an existing choice
// means.
void StoreMoveTarget(MoveTarget target, const std::string& folder) {
    switch (target) {
        case MoveTarget::AppData:
            Settings::SetPeakFileLocation(0);
            break;
        case MoveTarget::Custom:
            Settings::SetPeakFileLocation(2);
            // An empty folder leaves the stored custom folder as it is, while the location still
            // switches to custom.
            if (!folder.empty()) Settings::SetCustomPeakFolder(Utf8ToWideLossless(folder));
            break;
        case MoveTarget::NextToSource:
            Settings::SetPeakFileLocation(1);
            break;
    }
}

void ResetForTests() {
    Flow& f = F();
    std::lock_guard lock(f.mutex);
    f.state = kIdle;
    f.resultsDialogId = f.moveDialogId = 0;
    f.confirmShown = false;
    f.scanReady = f.deleteReady = f.moveReady = false;
    f.incomingScan = {};
    f.scanResult = {};
    f.pendingPaths.clear();
    f.redundantCount = f.orphanCount = 0;
    f.libraryUnread = false;
    f.customFolder.clear();
    f.deps = Deps{};
}

}  // namespace qrtn::PeakToolFlow
