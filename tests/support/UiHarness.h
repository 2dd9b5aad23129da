#pragma once
// The interface test harness: a hidden GLFW window on the test's display with a Dear ImGui
// context in the shell's style and fonts, the OpenGL 3 renderer and a fixed frame time. Input
// is written into ImGui's IO each frame, after the window back-end's own update, so tests drive
// the real widgets frame by frame. Before each frame ends the window, style, colour, font, ID
// and clip stacks are checked against their base: a leak fails the test naming the stack and
// is unwound, so the library's own assertions (which abort) do not fire.
//
// One harness at a time per process. Construct it first; Ready() is false without a display.
#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/FakeClock.h"
#include "ui/common/UiText.h"

struct GLFWwindow;

namespace qrtn::test {

struct SharedFonts;

struct UiHarnessOptions {
    int width = 1280;
    int height = 720;
    float scale = 1.0f;          // the interface scale given to the style and fonts
    std::string fontFolder;      // empty: the default DejaVu folder
    double frameSeconds = 1.0 / 60.0;
    // Frames are turned into pixels only when a test looks at them (Screenshot, Pixel, Draw):
    // software rendering is most of an interface test's time otherwise. Tests that read the
    // framebuffer or the GL state themselves after every frame set this.
    bool drawEveryFrame = false;
};

// ======== Draw probe: one shape of the last frame's draw data ========
// Triangles are joined into a shape where they share vertices of one colour (the anti-aliasing
// fringe is the same colour with alpha 0). Vertex colours are exact packed colours.
struct DrawnShape {
    enum class Kind {
        Rect,      // a filled rectangle, also with rounded corners
        Triangle,  // a filled triangle
        Line,      // a baked anti-aliased line or outline (a circle is one)
        Glyph,     // one character of text
        Other,     // any other filled shape
    };
    Kind kind = Kind::Other;
    ImU32 colour = 0;        // the colour of its solid (not fringe) vertices
    ImVec2 min, max;         // bounds of the solid vertices, without the fringe
    ImVec2 from, to;         // a straight line's end points; the bounds otherwise
    ImVec4 clip;             // the clip rectangle of its draw command
    ImVec2 Size() const { return ImVec2(max.x - min.x, max.y - min.y); }
    // Its bounds lie inside lo..hi grown by slack.
    bool Within(ImVec2 lo, ImVec2 hi, float slack = 0.0f) const;
};
// ======== end of the draw probe ========

class UiHarness {
public:
    explicit UiHarness(UiHarnessOptions options = {});
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    // False when there is no display or no 3.3 core context (tests then skip).
    bool Ready() const { return window_ != nullptr; }
    GLFWwindow* Window() const { return window_; }

    // What every frame draws, between NewFrame and the stack check.
    void SetContent(std::function<void()> content) { content_ = std::move(content); }

    // Runs n frames with the input as it stands; one-shot input (wheel, typed characters) goes
    // into the first of them.
    void Frame(int n = 1);
    // Frames until done() holds or `limit` of wall time has passed, with a moment's pause after each
    // so that the worker a test waits for gets the processor; done()'s last answer. Frames cost
    // little when nobody looks at their pixels: a count of frames is no measure of time.
    bool FramesUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(120000));
    std::uint64_t FrameCount() const { return frames_; }
    // A clock that moves with the frames (each frame's time step), for the code under test
    // that times itself on a platform clock: it and the interface library see the same time.
    const platform::Clock& Clock() const { return clock_; }
    // The next frame's time step is seconds instead of the fixed one (time passing between
    // two frames).
    void Pass(double seconds) { pass_ = seconds; }

    // ---- Mouse: held state, applied from the next frame on ----
    void MoveMouse(ImVec2 pos) { mousePos_ = pos; }
    void PressMouse(int button = 0) { mouseDown_[Button(button)] = true; }
    void ReleaseMouse(int button = 0) { mouseDown_[Button(button)] = false; }
    // The next frame's wheel (vertical, horizontal).
    void Wheel(float vertical, float horizontal = 0.0f);
    // Whole gestures, each running its frames: move there, press, release.
    void Click(ImVec2 pos, int button = 0);
    void DoubleClick(ImVec2 pos, int button = 0);
    void RightClick(ImVec2 pos) { Click(pos, 1); }
    // Press at from, move in equal steps over frames frames to to, release there.
    void Drag(ImVec2 from, ImVec2 to, int frames, int button = 0);

    // ---- Keyboard: GLFW key codes, on a US layout (keys::SetKeyboardLayout gives another) ----
    void KeyDown(int glfwKey);
    void KeyUp(int glfwKey);
    void SetModifiers(bool ctrl, bool shift, bool alt);
    // The Super (Windows) key held from the next frame on.
    void SetSuper(bool held) { super_ = held; }
    // Modifiers held, the key down for one frame, up the next; the modifiers are then released.
    void PressKey(int glfwKey, bool ctrl = false, bool shift = false, bool alt = false);
    // UTF-8 text typed into the next frame.
    void Type(std::string_view utf8);

    // ---- Clipboard, kept in memory ----
    const std::string& Clipboard() const { return clipboard_; }
    void SetClipboard(std::string text) { clipboard_ = std::move(text); }

    // ---- Pictures of the last frame drawn ----
    // Renders the last frame into the back buffer, unless it already is there.
    void Draw();
    // Writes <build folder>/screenshots/<name>.png and returns its path ("" on failure).
    std::string Screenshot(std::string_view name);
    // The colour at window pixel (x, y), top-left origin; RGBA.
    std::array<std::uint8_t, 4> Pixel(int x, int y);

    // ======== Draw probe: shapes of the last frame drawn ========
    std::vector<DrawnShape> Shapes() const;
    // Those of one kind and exactly this colour.
    std::vector<DrawnShape> Shapes(DrawnShape::Kind kind, ImU32 colour) const;
    // Those of one kind and colour inside lo..hi grown by slack.
    std::vector<DrawnShape> Shapes(DrawnShape::Kind kind, ImU32 colour, ImVec2 lo, ImVec2 hi,
                                   float slack = 1.0f) const;
    // ======== end of the draw probe ========
    // ---- Drawn texts: what the frame drew through the helpers of ui/common/UiText.h ----
    // The records of the last frame, in drawing order.
    const std::vector<DrawnText>& Texts() const { return lastTexts_; }
    // The first record of the last frame with this text (and kind); null when there is none.
    const DrawnText* FindText(std::string_view text) const;
    const DrawnText* FindText(std::string_view text, DrawnTextKind kind) const;
    // The texts of the last frame's records of one kind, in order.
    std::vector<std::string> TextsOf(DrawnTextKind kind) const;
    // Moves to the centre of the last frame's record and runs frames frames (a submenu opens
    // under a hovered label); false when there is no such record.
    bool HoverText(std::string_view text, int frames = 3);
    // Clicks the centre of the last frame's record; false when there is no such record.
    bool ClickText(std::string_view text, int button = 0);
    // Clicks the last frame's button with this label as a hand does: over it for a frame, held
    // down for a frame, let go, then two frames for the answer; false when there is no such button.
    bool ClickButton(std::string_view label);
    // Clicks the tab of any tab bar whose label begins with label (its "##id" may follow), then
    // runs two frames; false when there is no such tab.
    bool ClickTab(std::string_view label);

private:
    static int Button(int button) { return button >= 0 && button < 5 ? button : 0; }
    void ApplyInput();
    void CheckStacks();

    UiHarnessOptions options_;
    GLFWwindow* window_ = nullptr;
    SharedFonts* fonts_ = nullptr;  // the process's built default fonts, when shared
    bool context_ = false;
    bool glfwBackend_ = false;
    bool openGlBackend_ = false;
    std::function<void()> content_;
    std::uint64_t frames_ = 0;
    bool framePainted_ = true;  // the back buffer holds the last frame
    FakeClock clock_;
    double pass_ = -1.0;

    ImVec2 mousePos_{-1.0f, -1.0f};
    bool mouseDown_[5] = {};
    float wheel_ = 0.0f;
    float wheelH_ = 0.0f;
    bool keys_[512] = {};
    bool ctrl_ = false;
    bool shift_ = false;
    bool alt_ = false;
    bool super_ = false;
    std::string typed_;
    std::string clipboard_;

    // ======== Draw probe: a copy of the last frame's draw data ========
    struct CapturedList {
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
        std::vector<ImDrawCmd> commands;
    };
    std::vector<CapturedList> drawn_;
    ImVec2 whitePixelUv_{0.0f, 0.0f};
    void CaptureDrawData();
    // ======== end of the draw probe ========
    std::vector<DrawnText> recording_;
    std::vector<DrawnText> lastTexts_;

    struct Base {
        int windows = 0, styleVars = 0, colours = 0, fonts = 0, ids = 0, clips = 0;
        int groups = 0, itemFlags = 0, focusScopes = 0, disabled = 0;
    } base_;
};

// Callbacks wired to a recorder: every call's arguments, in order.
//   CallLog<int> reanalyze;  actions.reanalyze = reanalyze.Fn();  ... reanalyze.calls
template <typename... Args>
class CallLog {
public:
    std::function<void(Args...)> Fn() {
        return [this](Args... args) { calls.emplace_back(args...); };
    }
    std::size_t Count() const { return calls.size(); }
    std::vector<std::tuple<Args...>> calls;
};

}  // namespace qrtn::test
