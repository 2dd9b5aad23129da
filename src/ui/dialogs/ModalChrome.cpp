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

bool ModalButton(const char* label, float width, int kind) {
    (void)kind;
    return ImGui::Button(label, ImVec2(width, 0.0f));
}

void AlignButtonsRight(float width) {
    const float free = ImGui::GetContentRegionAvail().x - width;
    if (free > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free);
}

}  // namespace qrtn
