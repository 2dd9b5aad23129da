#include "ui/dialogs/ModalPopup.h"

#include "ui/common/LayoutHelpers.h"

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

}  // namespace qrtn
