/*
 * Asks the X server for a colour in the window's own colormap and makes it the window's
 * background; a missing display, a missing window or a failed request leaves the old background.
 */
#include "app/WindowBackground.h"

#include <X11/Xlib.h>

// GLFW's X11 accessors (its native header would also pull in the XRandR headers).
struct GLFWwindow;
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace qrtn {

void SetWindowBackground(GLFWwindow* window, int red, int green, int blue) {
    Display* display = glfwGetX11Display();
    const ::Window id = window != nullptr ? glfwGetX11Window(window) : 0;
    if (display == nullptr || id == 0) return;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, id, &attributes) == 0) return;
    XColor colour{};
    // X11 channels have 16 bits: 255 * 257 is exactly 65535.
    colour.red = static_cast<unsigned short>(red * 257);
    colour.green = static_cast<unsigned short>(green * 257);
    colour.blue = static_cast<unsigned short>(blue * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(display, attributes.colormap, &colour) == 0) return;
    XSetWindowBackground(display, id, colour.pixel);
    // Xlib queues requests; this sends them now.
    XFlush(display);
}

}  // namespace qrtn
