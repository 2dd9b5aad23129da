#pragma once
// A bare window, at the display's top-left corner unless placed, without padding or decoration,
// holding the panel a test drives; the caller ends it with ImGui::End().
#include <imgui.h>

namespace qrtn::test {

inline void BeginHostWindow(const char* name, ImVec2 size, ImVec2 pos = ImVec2(0, 0)) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PopStyleVar();
}

}  // namespace qrtn::test
