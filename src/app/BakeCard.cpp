#include "app/BakeCard.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>

#include "ui/common/MaintenanceOverlayView.h"

namespace qrtn {

namespace {

constexpr float kCardWidth = 420.0f;
constexpr float kCardHeight = 230.0f;

}  // namespace

void RenderBakeCard(const RenderInPlace::Card& card) {
    const bool open = ImGui::IsPopupOpen(kBakeCardPopup);
    if (!card.shown) {
        if (!open) return;
        // Closed from inside the popup on the frame the card ends.
    } else if (!open) {
        ImGui::OpenPopup(kBakeCardPopup);
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(viewport->Size, ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove;
    if (!ImGui::BeginPopupModal(kBakeCardPopup, nullptr, flags)) return;
    if (!card.shown) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::GetWindowDrawList()->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y),
                                              IM_COL32(8, 10, 14, 215));
    ImGui::SetCursorScreenPos(ImVec2(pos.x + (size.x - kCardWidth) * 0.5f, pos.y + (size.y - kCardHeight) * 0.5f));
    if (ImGui::BeginChild(kBakeCardChild, ImVec2(kCardWidth, kCardHeight), true, ImGuiWindowFlags_NoScrollbar)) {
        OperationProgress p;
        p.phase = 1;
        p.stageKey = card.rendering ? "workspace.render_in_place.rendering" : "workspace.render_in_place.analyzing";
        p.detail = card.trackName;
        p.elapsedSeconds = card.elapsedSeconds;
        // The bar shows the whole bake; the count the running phase alone, in hundredths, and
        // nothing to count while no worker has taken up the baked file yet.
        p.fraction = card.fraction;
        p.total = card.stageKnown ? 100 : 0;
        p.done = card.stageKnown ? static_cast<std::int64_t>(std::clamp(card.stageFraction, 0.0f, 1.0f) * 100.0f) : 0;
        OperationOverlay::RenderProgress(p, {});
    }
    ImGui::EndChild();
    // A window first shown while the card is up (the analysis overlay) would be drawn over it:
    // the card stays in front.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::EndPopup();
}

}  // namespace qrtn
