/*
 * Draws a search field as a fixed sequence of calls: the clear button goes in ahead of the input
 * it overlaps, and the edit menu comes after the input because it acts on the last item.
 */
#include "ui/common/SearchBox.h"

#include <imgui.h>

#include <algorithm>

#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"

namespace qrtn {

void SearchField(char* buffer, std::size_t size, const char* hint, const char* id, const SearchChanged& onChanged,
                 bool& focusRequest, float width) {
    if (buffer == nullptr || size == 0) return;
    const std::string clearId = std::string(id) + "_clearx";
    // Read once, before a click can empty the buffer, so the closing call below still matches the
    // opening one in that frame.
    const bool clearShown = buffer[0] != '\0';
    if (clearShown && InputClearButton(clearId.c_str(), id, buffer, width) && onChanged) onChanged(buffer);
    if (focusRequest) {
        ImGui::SetKeyboardFocusHere();
        focusRequest = false;
    }
    ImGui::SetNextItemWidth(width);
    if (ImGui::InputTextWithHint(id, hint, buffer, size) && onChanged) onChanged(buffer);
    if (clearShown) EndInputClearButton();
    if (TextFieldContextMenu(buffer, size) && onChanged) onChanged(buffer);
}

void SearchBox(char* buffer, std::size_t size, const char* hint, const char* id, const SearchChanged& onChanged,
               bool& focusRequest, bool fullWidth) {
    const float available = ImGui::GetContentRegionAvail().x;
    float width = available;
    if (!fullWidth) {
        width = ScaleUi(280.0f);
        // With 400 pixels free and a width of 280 the field moves right by 112; with 250 free it
        // stays at the cursor.
        const float x = ImGui::GetCursorPosX() + available - width - 8.0f;
        if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
    }
    SearchField(buffer, size, hint, id, onChanged, focusRequest, std::max(width, 1.0f));
}

}  // namespace qrtn
