/*
 * Keeps one cursor request for the whole interface and turns it into a mouse cursor. Widgets
 * compete by priority during a frame, and ApplyCursorRequest passes the winner to ImGui at its
 * end. For the three drag kinds, ApplyCustomCursor then puts a GLFW cursor over ImGui's choice in
 * the next frame, so it has to run before ResetCursorRequest clears the request. The drag images
 * are built in code from point lists, and the finished cursors stay in a static array until
 * DestroyCustomCursors.
 */
#include "ui/common/CursorRequest.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdlib>

namespace qrtn {
namespace {

constexpr int kCursorSize = 32;

CursorRequestState& Request() {
    static CursorRequestState state;
    return state;
}

// Slot kind - 1 holds the cursor of kinds 1 to 3; null means not created.
std::array<GLFWcursor*, 3>& CustomCursors() {
    static std::array<GLFWcursor*, 3> cursors{};
    return cursors;
}

// Steps along the longer axis, so the line has no gaps, and includes both ends: (16,16) to (27,16)
// gives 12 points. Equal ends give one point, with the division by zero avoided.
void AddLine(std::vector<CursorPoint>& out, int x0, int y0, int x1, int y1) {
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
        const int x = steps == 0 ? x0 : x0 + (x1 - x0) * i / steps;
        const int y = steps == 0 ? y0 : y0 + (y1 - y0) * i / steps;
        out.push_back({x, y});
    }
}

// A horizontal arrow from the centre towards dir (-1 left, +1 right).
void AddArrow(std::vector<CursorPoint>& out, int dir) {
    AddLine(out, 16, 16, 16 + dir * 11, 16);
    AddLine(out, 16 + dir * 11, 16, 16 + dir * 7, 12);
    AddLine(out, 16 + dir * 11, 16, 16 + dir * 7, 20);
}

}  // namespace

void ResetCursorRequest() { Request() = CursorRequestState{}; }

void RequestCursor(unsigned kind, int priority) {
    CursorRequestState& r = Request();
    // Priority starts at -1, so a request of 0 beats none. After requests of 10, 5 and 10, the
    // third one holds.
    if (priority >= r.priority) r = {priority, kind};
}

CursorRequestState CurrentCursorRequest() { return Request(); }

ImGuiMouseCursor CursorForKind(unsigned kind) {
    switch (kind) {
        // Kinds 1 to 3 are included so that a drag still shows a resize cursor when its custom one
        // is missing.
        case 1: case 2: case 3: case 4: return ImGuiMouseCursor_ResizeEW;
        case 6: case 8: return ImGuiMouseCursor_Hand;
        case 7: return ImGuiMouseCursor_ResizeNS;
        case 10: return ImGuiMouseCursor_TextInput;
        default: return ImGuiMouseCursor_Arrow;
    }
}

void ApplyCursorRequest() {
    const CursorRequestState& r = Request();
    // Without a request, ImGui's own choice for the frame stands.
    if (r.priority >= 0) ImGui::SetMouseCursor(CursorForKind(r.kind));
}

void ApplyCustomCursor(GLFWwindow* window) {
    const CursorRequestState& r = Request();
    if (window == nullptr || r.priority < 0 || r.kind < 1 || r.kind > 3) return;
    // An absent cursor leaves the one already set on the window.
    if (GLFWcursor* cursor = CustomCursors()[r.kind - 1]) glfwSetCursor(window, cursor);
}

std::vector<std::uint8_t> BuildCursorImage(std::span<const CursorPoint> points) {
    std::vector<std::uint8_t> rgba(kCursorSize * kCursorSize * 4, 0);
    auto inside = [](int x, int y) { return x >= 0 && y >= 0 && x < kCursorSize && y < kCursorSize; };
    // Four bytes per pixel, row by row: (16,16) starts at byte (16 * 32 + 16) * 4 = 2112.
    auto pixel = [&](int x, int y) { return rgba.data() + (y * kCursorSize + x) * 4; };
    for (const CursorPoint& p : points) {
        if (!inside(p.x, p.y)) continue;
        std::uint8_t* px = pixel(p.x, p.y);
        px[0] = px[1] = px[2] = px[3] = 255;
    }
    for (const CursorPoint& p : points) {
        if (!inside(p.x, p.y)) continue;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (!inside(p.x + dx, p.y + dy)) continue;
                std::uint8_t* px = pixel(p.x + dx, p.y + dy);
                // Alpha marks a pixel as taken: the first pass has made every point opaque, so the
                // outline fills only what is still transparent.
                if (px[3] != 0) continue;
                px[0] = px[1] = px[2] = 0;
                px[3] = 255;
            }
    }
    return rgba;
}

std::vector<CursorPoint> DragCursorPoints(unsigned kind) {
    std::vector<CursorPoint> points;
    switch (kind) {
        case 1:  // left edge: a bar with an arrow pointing away from it to the left
            AddLine(points, 20, 6, 20, 26);
            AddArrow(points, -1);
            break;
        case 2:  // right edge: the mirror image
            AddLine(points, 12, 6, 12, 26);
            AddArrow(points, +1);
            break;
        case 3:  // sliding the content: arrows both ways through a bar
            AddLine(points, 16, 8, 16, 24);
            AddArrow(points, -1);
            AddArrow(points, +1);
            break;
        default: break;
    }
    return points;
}

void CreateCustomCursors() {
    for (unsigned kind = 1; kind <= 3; ++kind) {
        GLFWcursor*& slot = CustomCursors()[kind - 1];
        // A repeated call keeps existing cursors and retries only the empty slots.
        if (slot != nullptr) continue;
        std::vector<std::uint8_t> rgba = BuildCursorImage(DragCursorPoints(kind));
        GLFWimage image{kCursorSize, kCursorSize, rgba.data()};
        // GLFW copies the pixels, so the local buffer may go. The hot spot is (16,16), where the
        // arrows start.
        slot = glfwCreateCursor(&image, kCursorSize / 2, kCursorSize / 2);
    }
}

void DestroyCustomCursors() {
    for (GLFWcursor*& cursor : CustomCursors()) {
        if (cursor != nullptr) glfwDestroyCursor(cursor);
        // Cleared so that no later call uses a destroyed cursor and CreateCustomCursors can fill
        // the slot again.
        cursor = nullptr;
    }
}

bool HasCustomCursor(unsigned kind) { return kind >= 1 && kind <= 3 && CustomCursors()[kind - 1] != nullptr; }

}  // namespace qrtn
