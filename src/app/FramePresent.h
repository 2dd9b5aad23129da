#pragma once
// The end of every interface frame the shell draws: render, clear to the program's background
// colour, draw the interface and swap. The main loop and the batch conversion's progress frames
// end the same way.
struct GLFWwindow;

namespace qrtn {

void PresentInterfaceFrame(GLFWwindow* window);

}  // namespace qrtn
