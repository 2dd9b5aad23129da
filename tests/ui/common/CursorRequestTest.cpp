/*
 * Checks how requests for a mouse cursor are collected, settled by priority and handed to ImGui,
 * and how the custom drag cursors are drawn and created. Requests go into one shared state that is
 * reset, filled by RequestCursor during a frame and read by ApplyCursorRequest at its end. The
 * drag shapes start as point lists, become 32 x 32 RGBA images and then GLFW cursors. The first
 * and third tests need no window or context, the second makes a bare ImGui context, and the last
 * needs a display.
 */
#include "ui/common/CursorRequest.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <set>

namespace qrtn {
namespace {

TEST(CursorRequest, HigherPriorityWinsWhateverTheOrderAndEqualPriorityTakesTheLater) {
    struct Case {
        const char* what;
        std::vector<std::pair<unsigned, int>> requests;  // kind, priority
        // The order of the fields differs from the requests above: here the priority comes first,
        // so {30, 1} is kind 1 at priority 30. With no request the priority is -1, below the 0
        // that a real request may have.
        CursorRequestState expected;
    };
    const Case cases[] = {
        {"none", {}, {-1, 0}},
        {"20 then 30", {{4, 20}, {1, 30}}, {30, 1}},
        {"30 then 20", {{1, 30}, {4, 20}}, {30, 1}},
        {"equal: the later", {{4, 20}, {6, 20}}, {20, 6}},
        {"menu bar under a splitter", {{6, 10}, {4, 20}, {8, 10}}, {20, 4}},
    };
    for (const Case& c : cases) {
        // The state outlives a case, so without the reset a priority of 30 would beat the requests
        // of the next one.
        ResetCursorRequest();
        for (const auto& [kind, priority] : c.requests) RequestCursor(kind, priority);
        EXPECT_EQ(CurrentCursorRequest().priority, c.expected.priority) << c.what;
        EXPECT_EQ(CurrentCursorRequest().kind, c.expected.kind) << c.what;
    }
}

TEST(CursorRequest, AppliedKindsAndTheLibrarysOwnChoiceWithoutARequest) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Builds the font atlas, which NewFrame needs and which a renderer backend would otherwise
    // have seen to. The pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const std::pair<unsigned, ImGuiMouseCursor> kinds[] = {
        {1, ImGuiMouseCursor_ResizeEW}, {2, ImGuiMouseCursor_ResizeEW},  {3, ImGuiMouseCursor_ResizeEW},
        {4, ImGuiMouseCursor_ResizeEW}, {5, ImGuiMouseCursor_Arrow},     {6, ImGuiMouseCursor_Hand},
        {7, ImGuiMouseCursor_ResizeNS}, {8, ImGuiMouseCursor_Hand},      {9, ImGuiMouseCursor_Arrow},
        {10, ImGuiMouseCursor_TextInput}, {0, ImGuiMouseCursor_Arrow},   {11, ImGuiMouseCursor_Arrow},
    };
    for (const auto& [kind, cursor] : kinds) {
        ImGui::NewFrame();
        ResetCursorRequest();
        // A shape that no row expects. Several rows expect the arrow, which is also what NewFrame
        // sets, so without this line they would pass even if nothing were applied.
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
        RequestCursor(kind, 0);
        ApplyCursorRequest();
        EXPECT_EQ(ImGui::GetMouseCursor(), cursor) << "kind " << kind;
        ImGui::EndFrame();
    }
    ImGui::NewFrame();
    ResetCursorRequest();
    ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    ApplyCursorRequest();
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_TextInput) << "no request: the library's choice stands";
    ImGui::EndFrame();
    ImGui::DestroyContext();
    // Clears the shared request so that tests run later in the process start without one.
    ResetCursorRequest();
}

TEST(CustomCursorImage, PointsAreWhiteAndOutlinedInBlack) {
    // Reads one pixel from rows of 32 pixels, four bytes each, top row first. The coordinates are
    // not checked, so they must lie within 0 to 31.
    auto at = [](const std::vector<std::uint8_t>& img, int x, int y) {
        const std::uint8_t* p = img.data() + (y * 32 + x) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    const std::array<int, 4> white{255, 255, 255, 255}, black{0, 0, 0, 255}, clear{0, 0, 0, 0};
    // Two neighbours, a corner and two points off the grid. (2, 1) touches (1, 0) diagonally and
    // turns black, while (3, 0) is two away and stays clear. (-1, 5) must not leave an outline at
    // (0, 5) either.
    const CursorPoint points[] = {{0, 0}, {1, 0}, {31, 31}, {40, 3}, {-1, 5}};
    const auto img = BuildCursorImage(points);
    ASSERT_EQ(img.size(), 32u * 32u * 4u);
    EXPECT_EQ(at(img, 0, 0), white);
    EXPECT_EQ(at(img, 1, 0), white) << "a point is never painted over by its neighbour's outline";
    EXPECT_EQ(at(img, 2, 1), black);
    EXPECT_EQ(at(img, 0, 1), black);
    EXPECT_EQ(at(img, 3, 0), clear);
    EXPECT_EQ(at(img, 31, 31), white);
    EXPECT_EQ(at(img, 30, 30), black);
    EXPECT_EQ(at(img, 31, 3), clear) << "points off the grid are ignored";
    EXPECT_EQ(at(img, 0, 5), clear);

    std::set<std::vector<std::uint8_t>> shapes;
    for (unsigned kind = 1; kind <= 3; ++kind) {
        const auto pts = DragCursorPoints(kind);
        ASSERT_FALSE(pts.empty()) << kind;
        // Points keep to 1 to 30, so that the one-pixel outline around them still fits into 0 to
        // 31.
        for (const CursorPoint& p : pts) {
            EXPECT_TRUE(p.x > 0 && p.y > 0 && p.x < 31 && p.y < 31) << "outline cut off, kind " << kind;
        }
        const auto image = BuildCursorImage(pts);
        EXPECT_EQ(at(image, 16, 16)[3], 255) << "the hot spot lies on the shape, kind " << kind;
        shapes.insert(image);
    }
    EXPECT_EQ(shapes.size(), 3u) << "three different cursors";
    EXPECT_TRUE(DragCursorPoints(4).empty());
}

// The order is fixed: GLFW must be initialised before the cursors are created, and they are
// destroyed before glfwTerminate, which invalidates what GLFW still holds.
TEST(CustomCursors, CreatedOnceTheWindowLibraryRunsAndDestroyedAgain) {
    EXPECT_FALSE(HasCustomCursor(1));
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    ASSERT_EQ(glfwInit(), GLFW_TRUE) << "the display " << std::getenv("DISPLAY") << " refused the window library";
    CreateCustomCursors();
    for (unsigned kind : {1u, 2u, 3u}) EXPECT_TRUE(HasCustomCursor(kind)) << kind;
    EXPECT_FALSE(HasCustomCursor(4));
    DestroyCustomCursors();
    EXPECT_FALSE(HasCustomCursor(1));
    glfwTerminate();
}

}  // namespace
}  // namespace qrtn
