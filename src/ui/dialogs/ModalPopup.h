#pragma once
// The frame of the two process-wide modals: sized, centred and begun as an untitled modal
// popup. When the library closed the popup by other means (another popup opened over it) the
// begin fails; needsOpenPopup is then set so that the next frame opens it again, rather than
// leave the modal open and undrawn.
#include <cstdint>
#include <functional>

#include <imgui.h>

namespace qrtn {

// True when the popup is shown (pair with ImGui::EndPopup).
bool BeginModalPopup(const char* id, ImVec2 preferred, ImVec2 minimum, bool& needsOpenPopup);

// The modal of a command counting its items on a worker: the progress card (title, bar, count,
// elapsed time, Cancel until cancelling), closed on the frame `closing` is set.
struct CountedProgress {
    const char* titleKey = "";
    std::int64_t done = 0;
    std::int64_t total = 0;
    double elapsedSeconds = 0.0;
    bool cancelling = false;
};
void DrawCountedProgressModal(const char* id, bool& needsOpenPopup, bool closing, const CountedProgress& progress,
                              const std::function<void()>& onCancel);

}  // namespace qrtn
