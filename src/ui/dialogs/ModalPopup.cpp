/*
 * Opens, sizes and begins an untitled modal popup, and draws a progress card inside one. The
 * caller keeps needsOpenPopup from frame to frame: when set it opens the popup, and a failed begin
 * sets it again.
 */
#include "ui/dialogs/ModalPopup.h"

#include <algorithm>

#include "ui/common/LayoutHelpers.h"
#include "ui/common/MaintenanceOverlayView.h"

namespace qrtn {

bool BeginModalPopup(const char* id, ImVec2 preferred, ImVec2 minimum, bool& needsOpenPopup) {
    if (needsOpenPopup) {
        ImGui::OpenPopup(id);
        needsOpenPopup = false;
    }
    PlaceNextDialog(preferred, minimum, 0.92f, 0.88f, ImGuiCond_Appearing);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::BeginPopupModal(id, nullptr, flags)) return true;
    needsOpenPopup = true;
    return false;
}

void DrawCountedProgressModal(const char* id, bool& needsOpenPopup, bool closing, const CountedProgress& progress,
                              const std::function<void()>& onCancel) {
    // Tall enough for the whole card: the title, bar, count, elapsed time and Cancel.
    if (!BeginModalPopup(id, ImVec2(460.0f, 210.0f), ImVec2(320.0f, 180.0f), needsOpenPopup)) return;
    // Closing acts on the popup being drawn, so it comes after the begin, and EndPopup is still
    // owed.
    if (closing) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    OperationProgress card;
    card.id = 1;
    card.titleKey = progress.titleKey;
    card.total = progress.total;
    // Done is capped at the total: 12 of 10 shows 10 and a full bar. A total of 0 gives the
    // fraction 0 instead of a division by zero.
    card.done = std::min(progress.done, card.total);
    card.fraction = card.total > 0 ? static_cast<double>(card.done) / static_cast<double>(card.total) : 0.0;
    card.elapsedSeconds = progress.elapsedSeconds;
    card.phase = progress.cancelling ? 2 : 1;
    card.cancellable = !progress.cancelling;
    OperationOverlay::RenderProgress(card, [&onCancel](std::uint64_t) { onCancel(); });
    ImGui::EndPopup();
}

}  // namespace qrtn
