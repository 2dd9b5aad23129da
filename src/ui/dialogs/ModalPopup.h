#pragma once
// The frame of the two process-wide modals: sized, centred and begun as an untitled modal
// popup. When the library closed the popup by other means (another popup opened over it) the
// begin fails; needsOpenPopup is then set so that the next frame opens it again, rather than
// leave the modal open and undrawn.
#include <imgui.h>

namespace qrtn {

// True when the popup is shown (pair with ImGui::EndPopup).
bool BeginModalPopup(const char* id, ImVec2 preferred, ImVec2 minimum, bool& needsOpenPopup);

}  // namespace qrtn
