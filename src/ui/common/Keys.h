#pragma once
// Keys on the interface library of this build: key codes are GLFW key codes (the library reads
// its key array by the window back-end's codes). Letter and punctuation keys are matched by
// what the keyboard layout prints on them, so a chord written "A" follows the key that types
// "a" on a French layout as it does on an English one. Interface thread only.
#include <functional>
#include <string>

namespace qrtn::keys {

// What the layout prints on a physical key (GLFW key code), e.g. "a" or "é"; empty when
// nothing. Tests give a layout here; an empty function restores the window system's (GLFW's
// key names, read only while the GLFW back-end is up).
using LayoutNames = std::function<std::string(int glfwKey)>;
void SetKeyboardLayout(LayoutNames names);

// Whether the key is one the layout decides (the letter, digit and punctuation keys of the
// main block).
bool IsLayoutKey(int key);

// Whether the key printing `key` (see above; any other key is itself) went down this frame,
// without key repeat. 0 and codes outside the library's key array are never pressed.
bool IsKeyPressed(int key);

// The held Ctrl, Shift and Alt of this frame.
bool CtrlHeld();
bool ShiftHeld();
bool AltHeld();

}  // namespace qrtn::keys
