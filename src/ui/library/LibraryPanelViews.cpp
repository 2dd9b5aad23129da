// ImGuiLibraryPanel: folder views asked of the worker, prepared off the interface thread, and
// the duration backfill of indexed files.
#include <imgui.h>

#include "core/Log.h"
#include "library/MediaDb.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {

namespace {
// A request unanswered for longer than this no longer blocks the next one for the same view.
constexpr double kOverdueSeconds = 20.0;
// A dropped view of the same key is asked for again only this long after it was built.
constexpr double kRepeatSeconds = 2.0;
constexpr double kDurationRetrySeconds = 1.0;
}  // namespace

// Marks the view as out of date but leaves rows and appliedKey alone. With requestToken at 0 a
// late answer is turned away, and with preparingToken at 0 PollPreparedRows takes nothing.
void ImGuiLibraryPanel::DropView() {
    viewValid = false;
    requestInFlight = false;
    requestToken = 0;
    preparingToken = 0;
    preparingResort = false;
}

// Made to be called repeatedly: one call sends the request and a later one picks up the prepared
// rows. It returns true once for each view applied, on the call whose key matches it.
bool ImGuiLibraryPanel::RequestFolderView(const std::string& folder, bool isFolderView, int genreIndex) {
    if (!mediaDb) return false;
    // Polling comes first, so that a view finished since the last call is compared with the key
    // below instead of being asked for again.
    PollPreparedRows();
    if (isFolderView && folder.empty()) {
        durationsPending = false;
        return false;
    }
    ViewKey key{folder, isFolderView, genreIndex,
                searchText[static_cast<int>(isFolderView ? Tab::Browser : Tab::AllTracks)]};
    const double now = ImGui::GetTime();
    // Only the flag is cleared. requestToken stays, so a late answer is still accepted until a new
    // request replaces the token.
    if (requestInFlight && now - requestSentAt > kOverdueSeconds) {
        Log(kLogWarn,
            "Library: folder-view completion overdue (>20s) — clearing in-flight state; the request will be re-issued.");
        requestInFlight = false;
    }
    bool justApplied = viewJustApplied && viewValid && key == appliedKey;
    if (justApplied) viewJustApplied = false;
    if (viewValid && key == appliedKey) return justApplied;

    // Without a callback the view is built on this thread and true is returned directly, so
    // viewJustApplied is not involved.
    if (!callbacks.onRequestFolderView) {
        BuildFolderViewNow(key);
        return true;
    }
    // For a view built at 100.0 s and dropped at 100.5 s, the same key is due from 102.0 s. A
    // different key is due at once.
    const bool due = !(key == appliedKey) || now - viewBuiltAt >= kRepeatSeconds;
    // A result being prepared for this key counts as in flight.
    const bool fresh = (!requestInFlight && preparingToken == 0) || !(requestedKey == key);
    // Another key than requestedKey goes out even while a request is in flight, and its token
    // makes the older answer stale.
    if (due && fresh) {
        const std::uint64_t token = NextFolderViewToken();
        // A refused request changes no state, so a later call tries again. The answer must arrive
        // after the callback returns, because requestToken is set only then.
        if (callbacks.onRequestFolderView(token, folder, isFolderView)) {
            requestToken = token;
            requestedKey = key;
            requestInFlight = true;
            requestSentAt = now;
        }
    }
    return justApplied;
}

void ImGuiLibraryPanel::OnFolderViewResult(std::uint64_t token, std::shared_ptr<std::vector<FileIndexEntry>> files,
                                           std::shared_ptr<std::vector<DbTrack>> tracks) {
    // Zero is tested on its own because DropView leaves requestToken at 0, which a zero token
    // would otherwise match.
    if (token == 0 || token != requestToken) {
        Log(kLogInfo, "Library: dropping stale folder-view result (token " + std::to_string(token) + ", expecting " +
                          std::to_string(requestToken) + ")");
        // Tens of thousands of rows are not freed on the interface thread.
        LibraryRowPreparer::Instance().Release(std::move(files));
        LibraryRowPreparer::Instance().Release(std::move(tracks));
        return;
    }
    requestInFlight = false;
    // An answer without tracks is not applied. The in-flight flag is already down, so the view can
    // be requested again.
    if (!tracks) {
        LibraryRowPreparer::Instance().Release(std::move(files));
        return;
    }
    // The preparation thread reads this set, so it gets a constant copy. Comparing sizes avoids a
    // new copy per view: with 300 paths in both the old one is shared, and after an insert makes
    // it 310 a new one is made.
    if (!durationsReadSnapshot || durationsReadSnapshot->size() != durationsRead.size())
        durationsReadSnapshot = std::make_shared<const std::unordered_set<std::string>>(durationsRead);
    RowPrepInput input;
    input.token = token;
    input.key = requestedKey;
    input.files = std::move(files);
    input.tracks = std::move(tracks);
    input.durationsRead = durationsReadSnapshot;
    input.indexing = mediaDb && mediaDb->fileIndexScanning.load(std::memory_order_relaxed);
    input.checkMissing = false;  // the worker marked the files it found gone
    input.sortColumn = sortColumnId;
    input.ascending = sortDirection > 0;
    preparingToken = token;
    preparingResort = false;
    LibraryRowPreparer::Instance().Submit(this, std::move(input));
}

void ImGuiLibraryPanel::PollPreparedRows() {
    if (preparingToken == 0) return;
    std::optional<RowPrepOutput> out = LibraryRowPreparer::Instance().Take(this);
    if (!out) return;
    if (out->token != preparingToken) {
        LibraryRowPreparer::Instance().Discard(std::move(*out));
        return;
    }
    // Both are cleared before the rows are applied, because ApplyPrepared can start a resort that
    // sets them again.
    preparingToken = 0;
    preparingResort = false;
    if (out->resort) {
        // The rows come copied in their new order; only the swap happens here.
        rowsLent_ = false;
        if (out->order.size() != rows.size() || out->rows.size() != rows.size()) {
            // Rows replaced meanwhile were sorted by their own preparation.
            LibraryRowPreparer::Instance().Discard(std::move(*out));
            return;
        }
        std::swap(rows, out->rows);
        std::shared_ptr<const std::vector<TrackSortKeys>> oldKeys = std::move(rowKeys);
        rowKeys = std::make_shared<const std::vector<TrackSortKeys>>(std::move(out->keys));
        LibraryRowPreparer::Instance().Discard(std::move(out->rows), std::move(oldKeys));
        ++rowsVersion;
        return;
    }
    ApplyPrepared(std::move(*out));
    viewJustApplied = true;
}

// Sorts a copy of the rows on the preparation thread; PollPreparedRows swaps the result in.
// Calling it again while a resort is pending replaces that resort.
void ImGuiLibraryPanel::RequestResort() {
    // A view being prepared is sorted by the column wanted when it arrives.
    if (preparingToken != 0 && !preparingResort) return;
    if (sortColumnId < 0 || sortColumnId >= kColFit) return;
    RowPrepInput input;
    input.token = NextFolderViewToken();
    input.key = appliedKey;
    input.sortColumn = sortColumnId;
    input.ascending = sortDirection > 0;
    // Called for its effect: it rebuilds rowKeys if their count differs from the rows, since the
    // sort needs one key per row.
    RowKeys();
    input.resortKeys = rowKeys;
    input.resortRows = rows;
    // Tells ReclaimRows that a resort of these rows may have to be cancelled before they are
    // replaced.
    rowsLent_ = true;
    preparingToken = input.token;
    preparingResort = true;
    LibraryRowPreparer::Instance().Submit(this, std::move(input));
}

// Only the row count is compared. Code that changes rows without changing their number has to
// reset rowKeys itself, or the old keys stay in use.
const std::vector<TrackSortKeys>& ImGuiLibraryPanel::RowKeys() {
    if (!rowKeys || rowKeys->size() != rows.size()) {
        rowKeys = std::make_shared<const std::vector<TrackSortKeys>>(MakeTrackSortKeys(rows));
        rowPaths.reset();
        RowsChanged();
    }
    return *rowKeys;
}

const std::shared_ptr<const TrackPathSet>& ImGuiLibraryPanel::RowPaths() {
    // This must run before rowPaths is tested, because rebuilding the keys resets a path set made
    // from older rows.
    RowKeys();
    if (!rowPaths) rowPaths = std::make_shared<const TrackPathSet>(rows, *rowKeys);
    return rowPaths;
}

// Cancels a resort of the current rows, so that its result cannot be swapped in over the rows that
// replace them.
void ImGuiLibraryPanel::ReclaimRows() {
    if (!rowsLent_) return;
    rowsLent_ = false;
    LibraryRowPreparer::Instance().Forget(this);
    if (preparingResort) {
        preparingToken = 0;
        preparingResort = false;
    }
}

void ImGuiLibraryPanel::RowsChanged() {
    ++rowsVersion;
    // The entry is keyed by the address of rows, which stays the same when the contents change, so
    // it has to be erased by hand.
    fitOrderedLists.erase(&rows);
}

void ImGuiLibraryPanel::BuildFolderViewNow(const ViewKey& key) {
    RowPrepInput input;
    input.key = key;
    if (key.isFolderView) {
        input.files = std::make_shared<const std::vector<FileIndexEntry>>(mediaDb->GetIndexedFilesInFolder(key.folderPath));
        input.tracks = std::make_shared<const std::vector<DbTrack>>(mediaDb->GetTracksInFolderRecursive(key.folderPath));
    } else {
        input.tracks = std::make_shared<const std::vector<DbTrack>>(mediaDb->GetTracksInFolderRecursive(std::string()));
    }
    input.durationsRead = std::make_shared<const std::unordered_set<std::string>>(durationsRead);
    input.indexing = mediaDb->fileIndexScanning.load(std::memory_order_relaxed);
    // No worker has marked missing files on this path, so PrepareRows looks for each remaining
    // row's file itself.
    input.checkMissing = true;
    input.sortColumn = sortColumnId;
    input.ascending = sortDirection > 0;
    // A preparation still running is no longer awaited; otherwise a later poll could put its older
    // view over this one.
    preparingToken = 0;
    preparingResort = false;
    ApplyPrepared(PrepareRows(input));
}

// Both the threaded and the direct path end here. Rows, keys and path set are replaced together,
// because the keys are matched to the rows by index.
void ImGuiLibraryPanel::ApplyPrepared(RowPrepOutput out) {
    if (out.key.isFolderView) {
        // One batch of durations is requested at a time. When it is answered, OnTrackDurationsRead
        // drops the view, and the next preparation collects the files still left.
        if (!out.durationPaths.empty() && !durationsInFlight && callbacks.onRequestDurations) {
            const std::uint64_t token = NextDurationToken();
            durationsToken = token;
            if (callbacks.onRequestDurations(out.durationPaths, token)) durationsInFlight = true;
        }
        durationsPending = out.durationsPending;
        // ImGui::GetTime needs a context, so 0 is used when there is none.
        durationsPendingSince = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
    } else {
        durationsPending = false;
    }
    ReclaimRows();
    std::swap(rows, out.rows);
    std::shared_ptr<const std::vector<TrackSortKeys>> oldKeys = std::move(rowKeys);
    rowKeys = std::make_shared<const std::vector<TrackSortKeys>>(std::move(out.keys));
    // After the swap out.rows holds the previous rows, which are freed on the preparation thread
    // along with their keys.
    LibraryRowPreparer::Instance().Discard(std::move(out.rows), std::move(oldKeys));
    LibraryRowPreparer::Instance().Release(std::move(rowPaths));
    rowPaths = std::move(out.paths);
    RowsChanged();
    appliedKey = std::move(out.key);
    viewValid = true;
    viewBuiltAt = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
    // The sort changed while the list was prepared.
    const bool wanted = sortColumnId >= 0 && sortColumnId < kColFit;
    // If the list was prepared ascending and descending is wanted by now, it is shown as it is and
    // a resort follows. Both callers have set preparingToken to 0, so RequestResort does not turn
    // back.
    if (wanted && (out.sortColumn != sortColumnId || out.ascending != (sortDirection > 0))) RequestResort();
}

void ImGuiLibraryPanel::OnTrackDurationsRead(const std::vector<std::string>& paths, std::uint64_t token) {
    // Only the answer to the latest request ends the wait, but paths from an older answer are
    // still recorded below.
    if (token == durationsToken) durationsInFlight = false;
    if (paths.empty()) return;
    // Files are remembered even if their duration stays 0; otherwise every new view would ask for
    // them again.
    durationsRead.insert(paths.begin(), paths.end());
    DropView();
    genreCountsValid = false;
    folderCountsLoaded = false;
}

// Rebuilds a view that still lacks durations when no request for them is running, for example
// after the callback refused one.
void ImGuiLibraryPanel::DurationRetry() {
    if (!mediaDb || !durationsPending || durationsInFlight) return;
    if (mediaDb->fileIndexScanning.load(std::memory_order_relaxed)) return;
    const double now = ImGui::GetTime();
    if (now - durationsPendingSince < kDurationRetrySeconds) return;
    // Restarting the wait matters: without it each call would drop the view again, and with it the
    // request just sent to rebuild it.
    durationsPendingSince = now;
    folderCountsLoaded = false;
    DropView();
}

}  // namespace qrtn
