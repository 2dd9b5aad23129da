#pragma once
// The mix's undo history: two stacks of labelled snapshots, a coalescing save for continuous
// edits, and the checkpoint of a mouse drag. The model owns one, created with a limit of 1000
// entries. Interface thread only.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "model/UndoSnapshot.h"
#include "platform/Clock.h"

namespace qrtn {

inline constexpr std::int32_t kUndoHistoryLimit = 1000;

struct UndoEntry {
    UndoSnapshot snapshot;
    std::string label;
    platform::Clock::TimePoint savedAt{};
};

class UndoManager {
public:
    // clock: the time source of the merge window; null means the steady clock. Not owned.
    explicit UndoManager(std::int32_t historyLimit, const platform::Clock* clock = nullptr);
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    std::int32_t HistoryLimit() const { return static_cast<std::int32_t>(maxHistory_); }
    void SetClock(const platform::Clock* clock);

    UndoSnapshot CreateSnapshot(const MixModel& model);
    // Always pushes a new entry (closing an open checkpoint first).
    void ForceSaveState(const MixModel& model, std::string_view label);
    // Pushes when 300 ms have passed since the last full save, else only relabels the newest
    // entry (a non-empty label), which keeps the state from before its window. True when an
    // entry was pushed.
    bool SaveState(const MixModel& model, std::string_view label);
    std::optional<UndoSnapshot> Undo(const UndoSnapshot& current);
    std::optional<UndoSnapshot> Redo(const UndoSnapshot& current);
    // Removes the newest entry without restoring it; when that entry came from the newest push,
    // the redo entries and the trimmed entry that push dropped come back.
    void PopLastState();
    void Clear();
    bool CanUndo() const { return !undoStack_.empty(); }
    bool CanRedo() const { return !redoStack_.empty(); }

    void BeginDrag(const MixModel& model);
    bool DragHasChanges(const MixModel& model) const;
    void EndDrag();
    void CancelDrag();
    std::optional<UndoSnapshot> TakeDragStartState();
    bool DragActive() const { return dragActive_; }
    // The state the open checkpoint holds; null when none is open.
    const UndoSnapshot* DragStartState() const { return dragActive_ && dragStartState_ ? &*dragStartState_ : nullptr; }

    const std::deque<UndoEntry>& UndoStack() const { return undoStack_; }
    const std::deque<UndoEntry>& RedoStack() const { return redoStack_; }

private:
    platform::Clock::TimePoint Now() const;
    void Push(UndoSnapshot snapshot, std::string label);

    std::deque<UndoEntry> undoStack_;
    std::deque<UndoEntry> redoStack_;
    std::uint64_t maxHistory_;
    std::int64_t mergeWindowMs_ = 300;
    const platform::Clock* clock_;
    platform::Clock::TimePoint lastSaveTime_;
    bool dragActive_ = false;
    std::optional<UndoSnapshot> dragStartState_;
    std::string dragLabel_ = "Drag";
    // The newest capture, whose unchanged parts the next capture shares.
    std::optional<UndoSnapshot> lastCapture_;
    // What the newest push took away (the redo entries, an entry trimmed off the history, the
    // time of the save before), kept while that push is still the newest change, so that
    // popping its entry leaves the history exactly as it was before the abandoned edit.
    struct PushRecord {
        std::deque<UndoEntry> redo;
        std::deque<UndoEntry> trimmed;
        platform::Clock::TimePoint lastSaveTime{};
    };
    std::optional<PushRecord> lastPush_;
};

}  // namespace qrtn
