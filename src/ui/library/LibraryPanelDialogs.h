#pragma once
// The rename and delete dialogs of the library's chain and collection lists: modal popups
// without title bar, placed on the work area, two 90-pixel buttons right-aligned as a pair.
// Interface thread only.
#include <cstddef>
#include <string_view>

namespace qrtn {

enum class DialogAnswer { None, Confirm, Cancel };

// A full-width text field over buffer (capacity bytes) under the header title. Call every frame;
// the popup must have been opened with ImGui::OpenPopup(popupId).
DialogAnswer DrawRenameDialog(const char* popupId, const char* title, const char* fieldId, char* buffer,
                              std::size_t capacity);

// The message wrapped above the footer, then an optional disabled note. confirmKind and
// cancelKind are StyledButton kinds.
DialogAnswer DrawConfirmDialog(const char* popupId, const char* title, std::string_view message, std::string_view note,
                               const char* confirmLabel, int confirmKind, const char* cancelLabel, int cancelKind,
                               const char* bodyId, float preferredWidth, float preferredHeight);

// The name into buffer, zero-terminated, cut to capacity - 1 bytes at a UTF-8 character boundary.
void CopyNameToBuffer(std::string_view name, char* buffer, std::size_t capacity);

}  // namespace qrtn
