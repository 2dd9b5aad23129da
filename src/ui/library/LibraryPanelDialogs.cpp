/*
 * Draws two modal popups for the library lists and fills the text buffer that the rename one
 * edits. Both follow the same path each frame: request a placement while the popup is open, begin
 * the modal, draw header and body, then hand over to the shared button row. A closed popup yields
 * None, and so does an open one until a button is pressed. The press closes the popup and is
 * reported in that frame alone, so the caller must act on the answer at once.
 */
#include "ui/library/LibraryPanelDialogs.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/Locale.h"
#include "core/Text.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiText.h"

namespace qrtn {

namespace {

constexpr ImGuiWindowFlags kDialogFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;

DialogAnswer ButtonPair(const char* confirmLabel, int confirmKind, const char* cancelLabel, int cancelKind) {
    // The 180 covers two buttons of 90 each, and the style's spacing is the gap that SameLine puts
    // between them.
    AlignRight(ImGui::GetStyle().ItemSpacing.x + 180.0f);
    DialogAnswer answer = DialogAnswer::None;
    if (StyledButton(confirmLabel, confirmKind, ImVec2(90.0f, 0.0f))) answer = DialogAnswer::Confirm;
    ImGui::SameLine();
    if (StyledButton(cancelLabel, cancelKind, ImVec2(90.0f, 0.0f))) answer = DialogAnswer::Cancel;
    // Works on the popup being drawn, so this has to run before the caller's EndPopup.
    if (answer != DialogAnswer::None) ImGui::CloseCurrentPopup();
    return answer;
}

}  // namespace

void CopyNameToBuffer(std::string_view name, char* buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    // One byte stays free for the terminator: a capacity of 32 copies at most 31 bytes, and a
    // capacity of 1 leaves an empty string.
    const std::string cut = CutUtf8(std::string(name), capacity - 1);
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
}

DialogAnswer DrawRenameDialog(const char* popupId, const char* title, const char* fieldId, char* buffer,
                              std::size_t capacity) {
    if (ImGui::IsPopupOpen(popupId))
        PlaceNextDialog(ImVec2(380, 170), ImVec2(320, 130), 0.92f, 0.88f, ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(popupId, nullptr, kDialogFlags)) return DialogAnswer::None;
    DrawDialogHeader(0, title);
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputText(fieldId, buffer, capacity);
    TextFieldContextMenu(buffer, capacity);
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    const DialogAnswer answer = ButtonPair(Tr("dialog.ok"), 0, Tr("dialog.cancel"), 3);
    ImGui::EndPopup();
    return answer;
}

DialogAnswer DrawConfirmDialog(const char* popupId, const char* title, std::string_view message, std::string_view note,
                               const char* confirmLabel, int confirmKind, const char* cancelLabel, int cancelKind,
                               const char* bodyId, float preferredWidth, float preferredHeight) {
    if (ImGui::IsPopupOpen(popupId))
        PlaceNextDialog(ImVec2(preferredWidth, preferredHeight), ImVec2(340, 130), 0.92f, 0.88f, ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(popupId, nullptr, kDialogFlags)) return DialogAnswer::None;
    DrawDialogHeader(2, title);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Height left for the message once the button row, the separator's spacing and a margin are
    // set aside. The floor of 1 matters because BeginChild reads zero or a negative height as a
    // request to fill the remaining space.
    const float body = std::max(1.0f, ImGui::GetContentRegionAvail().y -
                                          (ImGui::GetFrameHeightWithSpacing() + 2.0f * style.ItemSpacing.y + 8.0f));
    ImGui::BeginChild(bodyId, ImVec2(0, body), false);
    WrappedText(message);
    if (!note.empty()) UiTextDisabled(note);
    ImGui::EndChild();
    ImGui::Separator();
    ImGui::Spacing();
    const DialogAnswer answer = ButtonPair(confirmLabel, confirmKind, cancelLabel, cancelKind);
    ImGui::EndPopup();
    return answer;
}

}  // namespace qrtn
