#pragma once
// The end of every interface frame the shell draws: render, clear to the program's background
// colour, draw the interface and swap. The main loop and the batch conversion's progress frames
// end the same way.
struct GLFWwindow;

namespace qrtn {

// showWindow: the window is shown between the drawing and the swap (the first frame), so the
// first picture it shows is the drawn frame: a swap to a window not yet shown is lost.
void PresentInterfaceFrame(GLFWwindow* window, bool showWindow = false);

}  // namespace qrtn
