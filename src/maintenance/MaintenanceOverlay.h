#pragma once
// The shared state of the full-window progress screen of the maintenance operations: workers
// feed it counts and texts, the interface thread draws it once per frame (ui/common's
// MaintenanceOverlayView). Counts are atomics; the texts and the cancel handler sit behind one
// mutex.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qrtn::MaintenanceOverlay {

// What mode changes: the library clear never shows a cancel button.
inline constexpr std::int32_t kModeClear = 1;
inline constexpr std::int32_t kModeScan = 2;
inline constexpr std::int32_t kModeFiles = 3;

// Interface thread: shows the overlay with fresh counts and texts; the handler set before
// stays. Always true.
bool Show(std::int32_t mode, std::string title, std::string cancelLabel);
// Any thread: the next frame closes the overlay; the handler is dropped.
void Hide();
// Shutdown: hidden, no texts, no handler.
void Reset();
bool IsShown();

// Any thread. SetStage takes a language key (null or empty: no stage line).
void SetStage(const char* key);
void SetDetail(std::string text);
void SetProgress(std::int64_t done, std::int64_t total, std::int64_t bytes);
void SetCancelHandler(std::function<void()> handler);

// "…" and the last n - 1 code points when the text has more than n.
std::string TruncateFront(std::string_view text, std::size_t n);
// The count line: "done / total", "done   (x.x MB)", "done" or nothing.
std::string CountText(std::int64_t done, std::int64_t total, std::int64_t bytes);

// For the drawing code, interface thread only.
struct Frame {
    std::string title, stage, detail, cancelLabel;
    std::int64_t done = 0, total = -1, bytes = 0;
    bool cancelPressed = false;
    std::int32_t mode = 0;
};
Frame Snapshot();
bool TakeOpenRequest();
void RequestOpen();
bool TakeCloseRequest();
void SetHidden();
// Marks the button pressed and runs the handler, outside the lock; its exceptions are dropped.
void PressCancel();

}  // namespace qrtn::MaintenanceOverlay
