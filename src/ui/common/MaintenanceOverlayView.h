#pragma once
// Drawing the long operations' progress: the maintenance operations' full-window screen, and
// the progress block an operation draws inside a window of its own. Interface thread only.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>

#include "maintenance/MaintenanceOverlay.h"

namespace qrtn {

namespace MaintenanceOverlay {
// Once per frame, after the other modals.
void Render();
}  // namespace MaintenanceOverlay

// The moving segment of a bar whose total is unknown: 0.28 of the bar, crossing it every
// 1 / 0.65 s. False when nothing of it lies inside the bar now.
bool AnimatedSegment(float left, float width, double seconds, float& from, float& to);

struct OperationProgress {
    std::uint64_t id = 0;
    std::int32_t kind = 0;
    std::int32_t phase = 0;  // 0, 1 running; 2 cancelling; 3 finalizing; 4-7 finished
    std::int32_t stageIndex = 0;
    std::int32_t stageCount = 0;
    std::int64_t done = 0;
    std::int64_t total = 0;  // 0 or less: unknown
    double fraction = 0.0;
    double elapsedSeconds = 0.0;
    std::string titleKey;
    std::string stageKey;
    std::string detail;
    std::string error;
    std::uint32_t summary1 = 0;
    std::int32_t summary2 = 0;
    std::int32_t summary3 = 0;
    bool cancellable = false;
};

namespace OperationOverlay {
// Draws into the current window at the cursor; onCancel receives the operation's id.
void RenderProgress(const OperationProgress& progress, const std::function<void(std::uint64_t)>& onCancel);
}  // namespace OperationOverlay

}  // namespace qrtn
