/*
 * Keeps undo history as snapshots taken before each change, so undoing means handing the caller
 * the newest stored state while its current one moves to the redo stack. Saves and finished drags
 * go through Push, which drops the redo entries and trims the oldest undo entries, remembering
 * both so that PopLastState can reverse it. A drag holds its starting snapshot aside until it is
 * ended, cancelled or taken. The model itself is never changed here; callers apply the returned
 * snapshots.
 */
#include "model/UndoManager.h"

#include <utility>

#include "core/Log.h"

namespace qrtn {

// A limit of zero or below becomes 0; casting a negative value straight to unsigned would make the
// history practically unlimited.
UndoManager::UndoManager(std::int32_t historyLimit, const platform::Clock* clock)
    : maxHistory_(historyLimit > 0 ? static_cast<std::uint64_t>(historyLimit) : 0),
      clock_(clock != nullptr ? clock : &platform::SteadyClock()) {
    // Far enough in the past that the first coalescing save always pushes.
    lastSaveTime_ = Now() - std::chrono::seconds(10);
}

void UndoManager::SetClock(const platform::Clock* clock) {
    clock_ = clock != nullptr ? clock : &platform::SteadyClock();
    // Time points of two clocks can't be compared, so the last save is placed 10 s before the new
    // clock's now, well outside the 300 ms window.
    lastSaveTime_ = Now() - std::chrono::seconds(10);
}

platform::Clock::TimePoint UndoManager::Now() const { return clock_->Now(); }

UndoSnapshot UndoManager::CreateSnapshot(const MixModel& model) {
    UndoSnapshot s = CaptureUndoSnapshot(model, lastCapture_ ? &*lastCapture_ : nullptr);
    lastCapture_ = s;
    return s;
}

void UndoManager::Push(UndoSnapshot snapshot, std::string label) {
    const auto now = Now();
    // Must run before lastSaveTime_ is overwritten below, since the record keeps the time of the
    // previous save.
    PushRecord record{std::move(redoStack_), {}, lastSaveTime_};
    // A moved-from deque has unspecified contents, so it is emptied explicitly.
    redoStack_.clear();
    undoStack_.push_back({std::move(snapshot), std::move(label), now});
    lastSaveTime_ = now;
    while (undoStack_.size() > maxHistory_) {
        record.trimmed.push_back(std::move(undoStack_.front()));
        undoStack_.pop_front();
    }
    lastPush_ = std::move(record);
}

void UndoManager::ForceSaveState(const MixModel& model, std::string_view label) {
    if (dragActive_) {
        Log(kLogDebug, "UndoManager: ForceSaveState during drag — auto-ending drag");
        EndDrag();
    }
    Push(CreateSnapshot(model), std::string(label));
    LogLazy(kLogDebug, [&] {
        return "UndoManager: Saved state '" + std::string(label) + "', history size: " + std::to_string(undoStack_.size());
    });
}

bool UndoManager::SaveState(const MixModel& model, std::string_view label) {
    if (dragActive_) return false;
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Now() - lastSaveTime_).count() / 1000000;
    // Relabelling doesn't move lastSaveTime_, so the window runs from the last push: after a push
    // at 0 ms, saves at 100 and 299 ms merge and one at 300 ms pushes, even in an unbroken stream
    // of edits.
    if (elapsedMs >= mergeWindowMs_ || undoStack_.empty()) {
        ForceSaveState(model, label);
        return true;
    }
    // Saves come before the change, so the newest entry already holds the state from before the
    // window's first step; replacing it would leave that state out of reach of undo.
    UndoEntry& newest = undoStack_.back();
    if (!label.empty()) newest.label = std::string(label);
    return false;
}

std::optional<UndoSnapshot> UndoManager::Undo(const UndoSnapshot& current) {
    if (undoStack_.empty()) return std::nullopt;
    UndoEntry entry = std::move(undoStack_.back());
    undoStack_.pop_back();
    redoStack_.push_back({current, entry.label, Now()});
    // The newest push is no longer the newest change, so PopLastState must not bring back its redo
    // entries.
    lastPush_.reset();
    LogLazy(kLogDebug, [&] { return "UndoManager: Undo '" + entry.label + "', redo stack size: " + std::to_string(redoStack_.size()); });
    // The caller restores this state: later captures share its unchanged parts.
    lastCapture_ = entry.snapshot;
    return std::move(entry.snapshot);
}

std::optional<UndoSnapshot> UndoManager::Redo(const UndoSnapshot& current) {
    if (redoStack_.empty()) return std::nullopt;
    UndoEntry entry = std::move(redoStack_.back());
    redoStack_.pop_back();
    // Added directly, because Push would discard the redo entries still waiting.
    undoStack_.push_back({current, entry.label, Now()});
    lastPush_.reset();
    LogLazy(kLogDebug, [&] { return "UndoManager: Redo '" + entry.label + "', undo stack size: " + std::to_string(undoStack_.size()); });
    lastCapture_ = entry.snapshot;
    return std::move(entry.snapshot);
}

void UndoManager::PopLastState() {
    if (undoStack_.empty()) return;
    LogLazy(kLogDebug, [&] { return "UndoManager: PopLastState '" + undoStack_.back().label + "'"; });
    undoStack_.pop_back();
    // An abandoned edit (an aborted insertion, a save that turned out to change nothing) leaves
    // the history as it found it: the redo entries its save dropped are not lost.
    if (!lastPush_) return;
    redoStack_ = std::move(lastPush_->redo);
    // Trimmed entries are stored oldest first, so they go back in reverse: for A, B, pushing B and
    // then A to the front restores A, B.
    for (auto it = lastPush_->trimmed.rbegin(); it != lastPush_->trimmed.rend(); ++it) undoStack_.push_front(std::move(*it));
    lastSaveTime_ = lastPush_->lastSaveTime;
    lastPush_.reset();
}

void UndoManager::Clear() {
    undoStack_.clear();
    redoStack_.clear();
    lastPush_.reset();
    dragActive_ = false;
    dragStartState_.reset();
    lastCapture_.reset();
    Log(kLogDebug, "UndoManager: Cleared history");
}

void UndoManager::BeginDrag(const MixModel& model) {
    if (dragActive_) return;
    dragActive_ = true;
    dragStartState_ = CreateSnapshot(model);
    dragLabel_ = "Drag";
    Log(kLogDebug, "UndoManager: Begin drag");
}

bool UndoManager::DragHasChanges(const MixModel& model) const {
    if (!dragActive_ || !dragStartState_) return false;
    return !dragStartState_->EqualsModel(model);
}

void UndoManager::EndDrag() {
    if (!dragActive_) return;
    dragActive_ = false;
    if (!dragStartState_) return;
    // The entry holds the state from the drag's start, so one undo reverts the whole drag.
    Push(std::move(*dragStartState_), dragLabel_);
    Log(kLogDebug, "UndoManager: End drag, saved state");
    dragStartState_.reset();
}

void UndoManager::CancelDrag() {
    if (!dragActive_) return;
    dragActive_ = false;
    dragStartState_.reset();
    Log(kLogDebug, "UndoManager: Cancel drag — discarded no-op checkpoint");
}

std::optional<UndoSnapshot> UndoManager::TakeDragStartState() {
    if (!dragActive_) return std::nullopt;
    dragActive_ = false;
    std::optional<UndoSnapshot> taken = std::move(dragStartState_);
    // Moving from an optional leaves it engaged with a moved-from value; reset makes it empty.
    dragStartState_.reset();
    Log(kLogDebug, "UndoManager: Take drag-start state — drag aborted, snapshot handed to caller");
    return taken;
}

}  // namespace qrtn
