#pragma once
// The window library behind the frame pacer's and the title's small interfaces.
#include <chrono>
#include <string>

#include "app/FramePacer.h"
#include "app/WindowTitle.h"

struct GLFWwindow;

namespace qrtn {

class GlfwLoopEvents final : public LoopEvents {
public:
    void Poll() override;
    void Wait(std::chrono::nanoseconds timeout) override;
    void Sleep(std::chrono::nanoseconds duration) override;
};

class GlfwTitleSink final : public TitleSink {
public:
    explicit GlfwTitleSink(GLFWwindow* window) : window_(window) {}
    void SetTitle(const std::string& utf8) override;

private:
    GLFWwindow* window_;
};

// The refresh rate of the monitor that shows most of the window (the primary one when the
// window is on none); 0 when unknown. It asks the X server, so the loop keeps the value and
// asks again only when the window may have changed monitors (the content-scale callback).
double WindowMonitorRefreshHz(GLFWwindow* window);

}  // namespace qrtn
