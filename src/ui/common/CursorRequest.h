#pragma once
// The per-frame cursor request through which any widget asks for a mouse cursor, and the
// three custom drag cursors of the workspace. Interface thread only.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

struct GLFWwindow;

namespace qrtn {

// Cursor kinds: 0 none; 1, 2, 3 the workspace's drag cursors; 4 horizontal resize; 5 move;
// 6 and 8 hand; 7 vertical resize; 9 not allowed; 10 text input.
struct CursorRequestState {
    int priority = -1;
    unsigned kind = 0;
};

// Right after the frame has begun: no request.
void ResetCursorRequest();
// The request becomes (kind, priority) unless a higher priority asked first; a later request
// of equal priority wins.
void RequestCursor(unsigned kind, int priority);
CursorRequestState CurrentCursorRequest();

// The interface library's cursor for a kind. Move (5) and not allowed (9) are the arrow:
// the window library has no such standard cursors.
ImGuiMouseCursor CursorForKind(unsigned kind);

// At the end of the frame, before rendering: sets the requested cursor, if any.
void ApplyCursorRequest();

// After the next frame has begun and before the reset: a drag kind (1-3) of the previous
// frame is shown with its custom cursor directly on the window.
void ApplyCustomCursor(GLFWwindow* window);

// The 32 × 32 RGBA image of a custom cursor: each point an opaque white pixel, every other
// pixel next to one (3 × 3) opaque black, the rest transparent. Points off the grid are ignored.
struct CursorPoint {
    int x;
    int y;
};
std::vector<std::uint8_t> BuildCursorImage(std::span<const CursorPoint> points);

// The points of the drag cursor of kind 1, 2 or 3; empty for any other kind.
std::vector<CursorPoint> DragCursorPoints(unsigned kind);

// Created once the window library runs (at start-up, after the interface back-ends); a cursor
// that cannot be created stays absent and its kind shows the horizontal-resize cursor.
void CreateCustomCursors();
void DestroyCustomCursors();
bool HasCustomCursor(unsigned kind);

}  // namespace qrtn
