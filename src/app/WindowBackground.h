#pragma once
// The colour the X server paints a window with before the program has drawn into it.
struct GLFWwindow;

namespace qrtn {

// Set before the window is first shown, so that the first picture mapped is the cleared frame
// and never the black of a window without contents (a frame swapped while the window was
// still hidden is not kept). Channels 0-255; does nothing off X11.
void SetWindowBackground(GLFWwindow* window, int red, int green, int blue);

}  // namespace qrtn
