/*
 * Passes the pacer's and the title's calls on to GLFW, and works out which monitor's refresh rate
 * applies to a window.
 */
#include "app/GlfwShellPorts.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <thread>

namespace qrtn {

void GlfwLoopEvents::Poll() { glfwPollEvents(); }

void GlfwLoopEvents::Wait(std::chrono::nanoseconds timeout) {
    glfwWaitEventsTimeout(std::chrono::duration<double>(timeout).count());
}

void GlfwLoopEvents::Sleep(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

void GlfwTitleSink::SetTitle(const std::string& utf8) {
    if (window_ != nullptr) glfwSetWindowTitle(window_, utf8.c_str());
}

double WindowMonitorRefreshHz(GLFWwindow* window) {
    if (window == nullptr) return 0.0;
    // Only a full-screen window has a monitor of its own; a windowed one gets null here and is
    // matched by overlap below.
    if (GLFWmonitor* own = glfwGetWindowMonitor(window)) {
        const GLFWvidmode* mode = glfwGetVideoMode(own);
        return mode != nullptr ? mode->refreshRate : 0.0;
    }
    int wx = 0, wy = 0, ww = 0, wh = 0;
    glfwGetWindowPos(window, &wx, &wy);
    glfwGetWindowSize(window, &ww, &wh);
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    GLFWmonitor* best = glfwGetPrimaryMonitor();
    long long bestArea = 0;
    for (int i = 0; i < count; ++i) {
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (mode == nullptr) continue;
        int mx = 0, my = 0;
        glfwGetMonitorPos(monitors[i], &mx, &my);
        // Clamped per axis, or two negative overlaps would multiply to a positive area. A window
        // from x 1500 to 2500 covers 420 of a monitor ending at 1920 and 580 of the one beside it.
        const long long w = std::max(0, std::min(wx + ww, mx + mode->width) - std::max(wx, mx));
        const long long h = std::max(0, std::min(wy + wh, my + mode->height) - std::max(wy, my));
        // Strictly greater: equal areas keep the earlier monitor, and no overlap keeps the
        // primary.
        if (w * h > bestArea) {
            bestArea = w * h;
            best = monitors[i];
        }
    }
    if (best == nullptr) return 0.0;
    const GLFWvidmode* mode = glfwGetVideoMode(best);
    return mode != nullptr ? mode->refreshRate : 0.0;
}

}  // namespace qrtn
