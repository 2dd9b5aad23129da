/*
 * Draws a modal's bold title and its buttons through ImGui, and keeps each button's label and
 * centre as it is drawn. The record starts afresh at the first button of a new frame, so after a
 * frame without buttons it still holds the earlier ones.
 */
#include "ui/dialogs/ModalChrome.h"

#include <imgui.h>

#include "ui/common/InterfaceStyle.h"
#include "ui/common/UiScale.h"

namespace qrtn {

// stand-in until the shared widgets arrive: plain header and buttons
void DrawModalHeader(int badgeKind, const std::string& title) {
    (void)badgeKind;
    ImGui::PushFont(FontBold());
    ImGui::TextUnformatted(title.c_str(), title.c_str() + title.size());
    ImGui::PopFont();
    ImGui::Spacing();
}

namespace {
struct Spots {
    int frame = -1;
    std::vector<ModalButtonSpot> spots;
};
Spots& LastSpots() {
    static Spots spots;
    return spots;
}
void RecordSpot(const char* label) {
    Spots& s = LastSpots();
    if (s.frame != ImGui::GetFrameCount()) {
        s.frame = ImGui::GetFrameCount();
        s.spots.clear();
    }
    // ImGui reports the rectangle of the last item, so this runs straight after the button.
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    s.spots.push_back({label, (a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f});
}
}  // namespace

const std::vector<ModalButtonSpot>& LastModalButtons() { return LastSpots().spots; }

bool ModalButton(const char* label, float width, int kind) {
    (void)kind;
    const bool clicked = ImGui::Button(label, ImVec2(width, 0.0f));
    RecordSpot(label);
    return clicked;
}

void AlignButtonsRight(float width) {
    const float free = ImGui::GetContentRegionAvail().x - width;
    // A row wider than the space left stays put: 300 free and 340 wide give -40.
    if (free > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free);
}

}  // namespace qrtn
