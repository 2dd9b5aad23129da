/*
 * Finishes the ImGui frame, paints it over a cleared framebuffer and swaps.
 */
#include "app/FramePresent.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <epoxy/gl.h>
#include <imgui.h>

namespace qrtn {

void PresentInterfaceFrame(GLFWwindow* window, bool showWindow) {
    constexpr float kClearRed = 0.067f;
    constexpr float kClearGreen = 0.094f;
    constexpr float kClearBlue = 0.153f;
    // Must come before GetDrawData, which holds this frame's lists only after Render.
    ImGui::Render();
    int width = 0;
    int height = 0;
    // Framebuffer pixels, not window size: the two differ on scaled displays.
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(kClearRed, kClearGreen, kClearBlue, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (showWindow) glfwShowWindow(window);
    glfwSwapBuffers(window);
}

}  // namespace qrtn
