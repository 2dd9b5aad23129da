/*
 * Drives a Dear ImGui interface in a hidden GLFW window from scripted input and keeps what each
 * frame drew as text records, triangles and, on demand, pixels. Frame is the centre: it writes the
 * held input into ImGui's IO, runs the content callback, checks and unwinds the stacks, then
 * copies the draw data. The gestures are sequences of Frame calls, and the text, shape and pixel
 * queries answer for the last frame completed. Windows and font atlases sit in process-wide lists
 * without locks; the constructor borrows from them and the destructor gives back. The
 * glfwTerminate at the end stands in front of the library's own, so the window list is emptied
 * whenever the library stops.
 */
#include "support/UiHarness.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/GlDriverPin.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/Keys.h"
#include "ui/common/UiScale.h"

namespace qrtn::test {

// The default fonts are built once per process and scale and shared by harnesses that come one
// after another: building them was a sixth of a second of every interface test. A harness
// shares them only while no other harness does (each context's renderer names the atlas's
// texture), and a test that rebuilds its fonts ends the sharing of that atlas.
struct SharedFonts {
    // The key TakeFonts looks for, compared exactly: scales 1.0 and 1.25 get an atlas each.
    float scale = 1.0f;
    // Owned here and not by the ImGui context created on it, so destroying that context leaves the
    // atlas for the next harness.
    std::unique_ptr<ImFontAtlas> atlas = std::make_unique<ImFontAtlas>();
    // The fonts in use after the atlas was first filled. A later harness sets them again, and
    // GiveBackFonts compares them to notice a rebuild.
    InterfaceFonts fonts;
    // False until the first harness on this entry has loaded its fonts; until then there is
    // nothing to reuse.
    bool built = false;
    bool inUse = false;
};

namespace {

// What a US keyboard prints on the letter, digit and punctuation keys: tests see the same
// keyboard whatever the machine's layout.
std::string UsLayout(int key) {
    // GLFW numbers the letters consecutively, so the distance from A carries over: GLFW_KEY_C is 2
    // past A and gives 'a' + 2, "c".
    if ((key >= GLFW_KEY_A && key <= GLFW_KEY_Z)) return std::string(1, static_cast<char>(key - GLFW_KEY_A + 'a'));
    // GLFW's digit key codes equal the ASCII codes of the digits, so the code itself is the
    // character.
    if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) return std::string(1, static_cast<char>(key));
    switch (key) {
        case GLFW_KEY_APOSTROPHE: return "'";
        case GLFW_KEY_COMMA: return ",";
        case GLFW_KEY_MINUS: return "-";
        case GLFW_KEY_PERIOD: return ".";
        case GLFW_KEY_SLASH: return "/";
        case GLFW_KEY_SEMICOLON: return ";";
        case GLFW_KEY_EQUAL: return "=";
        case GLFW_KEY_LEFT_BRACKET: return "[";
        case GLFW_KEY_BACKSLASH: return "\\";
        case GLFW_KEY_RIGHT_BRACKET: return "]";
        case GLFW_KEY_GRAVE_ACCENT: return "`";
        default: return {};
    }
}

// The window library and a hidden window of each size stay up from one harness to the next in
// a process: opening the display and making a window and its OpenGL context were a third of a
// second of every interface test. Whatever ends the window library ends the kept windows too.
struct KeptWindows {
    // Matched by the size that was asked for, not by the size of its framebuffer.
    struct Window {
        int width;
        int height;
        GLFWwindow* window;
        // Held by a harness: TakeWindow passes it over and the limit in GiveBackWindow does not
        // destroy it.
        bool inUse;
    };
    std::string display;  // the DISPLAY the window library was started on
    // New windows are added at the end and returned ones move there, so the idle ones stand in the
    // order they were given back, oldest first.
    std::vector<Window> windows;
    // Whether glfwInit has succeeded since the last glfwTerminate; our glfwTerminate below resets
    // it.
    bool up = false;
};

// Built on first use, so glfwTerminate can reach it however early it is called.
KeptWindows& Kept() {
    static KeptWindows kept;
    return kept;
}

// Counts the windows in use as well as the idle ones.
constexpr std::size_t kMostKeptWindows = 4;

// A window of the size, a kept one or a new one; null when the display refuses one.
GLFWwindow* TakeWindow(int width, int height) {
    KeptWindows& kept = Kept();
    const char* set = std::getenv("DISPLAY");
    const std::string display = set != nullptr ? set : "";
    // Kept windows belong to the old display. This call empties the list and clears kept.up, so
    // the search below finds nothing and the library is started again on the new display.
    if (kept.up && kept.display != display) glfwTerminate();
    for (KeptWindows::Window& k : kept.windows) {
        if (!k.inUse && k.width == width && k.height == height) {
            k.inUse = true;
            return k.window;
        }
    }
    GLFWwindow* window = nullptr;
    // A window the display refuses under load is asked for again, from a new connection.
    for (int attempt = 0; attempt < 3 && window == nullptr; ++attempt) {
        // The first attempt uses the connection already open. Each later one ends the library, and
        // with it all kept windows, then waits, so three refusals cost two pauses, 400 ms.
        if (attempt > 0) {
            glfwTerminate();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (!kept.up) {
            // A failed start uses up an attempt; the loop goes on to the pause and the next try.
            if (glfwInit() != GLFW_TRUE) continue;
            kept.up = true;
            kept.display = display;
        }
        // Set on every attempt, because glfwInit puts all window hints back to their defaults.
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(width, height, "UiHarness", nullptr, nullptr);
    }
    if (window != nullptr) kept.windows.push_back({width, height, window, true});
    return window;
}

// Back to the kept ones with the OpenGL bindings of a new context; past the limit the least
// recently used idle window goes.
void GiveBackWindow(GLFWwindow* window) {
    // The calls below act on whichever context is current, so this window's must be. It is
    // released again afterwards, ready for the next harness to make it current.
    glfwMakeContextCurrent(window);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Unbound before the element buffer: that binding is part of the vertex array's state, and
    // clearing it first would alter the array still bound.
    glBindVertexArray(0);
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Selects the unit the next line clears; texture bindings on other units are not touched.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glfwMakeContextCurrent(nullptr);
    KeptWindows& kept = Kept();
    auto it = std::find_if(kept.windows.begin(), kept.windows.end(),
                           [window](const KeptWindows::Window& k) { return k.window == window; });
    if (it == kept.windows.end()) return;
    it->inUse = false;
    // Moves the returned window to the end and keeps the order of the rest: returning A to A, B, C
    // leaves B, C, A.
    std::rotate(it, it + 1, kept.windows.end());
    // The window just returned is idle and last, so a fifth window costs the oldest idle one, or
    // the returned one itself when all others are in use.
    if (kept.windows.size() > kMostKeptWindows) {
        auto idle = std::find_if(kept.windows.begin(), kept.windows.end(),
                                 [](const KeptWindows::Window& k) { return !k.inUse; });
        if (idle != kept.windows.end()) {
            glfwDestroyWindow(idle->window);
            kept.windows.erase(idle);
        }
    }
}

// The entries are held by pointer because harnesses keep their address while the list may grow and
// move.
std::vector<std::unique_ptr<SharedFonts>>& Shared() {
    static std::vector<std::unique_ptr<SharedFonts>> shared;
    return shared;
}

// Lends the entry of this scale, creating it unbuilt when there is none. Null tells the caller to
// let its context have an atlas of its own.
SharedFonts* TakeFonts(float scale) {
    // Entries are keyed by scale alone, so fonts from another folder must not get in. A NaN scale
    // equals nothing, not even itself, and would add an entry on each call.
    if (!std::isfinite(scale) || GetFontFolder() != kDefaultFontFolder) return nullptr;
    for (const std::unique_ptr<SharedFonts>& fonts : Shared()) {
        if (fonts->scale != scale) continue;
        // Null instead of a second entry, so there is at most one entry for a scale.
        if (fonts->inUse) return nullptr;
        fonts->inUse = true;
        return fonts.get();
    }
    auto fonts = std::make_unique<SharedFonts>();
    fonts->scale = scale;
    fonts->inUse = true;
    Shared().push_back(std::move(fonts));
    return Shared().back().get();
}

// Ends the loan. Erasing the entry frees the atlas, so the ImGui context that used it must be gone
// by now.
void GiveBackFonts(SharedFonts* fonts) {
    fonts->inUse = false;
    // The entry survives if its build was completed and the interface still uses those same fonts;
    // otherwise the atlas no longer matches what was recorded and goes.
    if (fonts->built && GetInterfaceFonts() == fonts->fonts) return;
    std::erase_if(Shared(), [fonts](const std::unique_ptr<SharedFonts>& f) { return f.get() == fonts; });
}

}  // namespace

// Sets things up in the order they depend on each other and notes each step in a member, so that
// after an early return the destructor undoes just what was done. Without DISPLAY it returns
// quietly with Ready() false; with a display but no window it also records a test failure.
UiHarness::UiHarness(UiHarnessOptions options) : options_(std::move(options)) {
    if (std::getenv("DISPLAY") == nullptr) return;
    // Say why a window could not be had: it has failed now and then on a loaded machine.
    glfwSetErrorCallback([](int code, const char* text) {
        std::fprintf(stderr, "UiHarness: GLFW error %d: %s\n", code, text != nullptr ? text : "");
    });
    window_ = TakeWindow(options_.width, options_.height);
    // The drivers stay loaded between harnesses.
    platform::KeepGlDriversLoaded();
    // A display is set: a test that skips for want of a window would pass untested.
    if (window_ == nullptr) {
        ADD_FAILURE() << "UiHarness: no OpenGL 3.3 window on the display " << std::getenv("DISPLAY");
        return;
    }
    glfwMakeContextCurrent(window_);
    // No waiting for the screen's refresh on a buffer swap.
    glfwSwapInterval(0);

    // Must come before TakeFonts, which refuses to share when the folder is not the default one.
    if (!options_.fontFolder.empty()) SetFontFolder(options_.fontFolder);
    fonts_ = TakeFonts(options_.scale);
    // With null the context makes an atlas and destroys it itself; one passed in stays the
    // caller's.
    ImGui::CreateContext(fonts_ != nullptr ? fonts_->atlas.get() : nullptr);
    context_ = true;
    ImGuiIO& io = ImGui::GetIO();
    // No settings file: window positions are neither read nor written, so one test's layout does
    // not reach the next.
    io.IniFilename = nullptr;
    // No callbacks: the only input is the test's, written per frame.
    glfwBackend_ = ImGui_ImplGlfw_InitForOpenGL(window_, false);
    openGlBackend_ = ImGui_ImplOpenGL3_Init("#version 330");
    // After the back-end, which points the clipboard at the window system.
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = [](void* self, const char* text) {
        static_cast<UiHarness*>(self)->clipboard_ = text != nullptr ? text : "";
    };
    // The pointer is into clipboard_ and holds until that string is next changed.
    io.GetClipboardTextFn = [](void* self) { return static_cast<UiHarness*>(self)->clipboard_.c_str(); };
    keys::SetKeyboardLayout(UsLayout);
    // With a filled atlas the style alone is applied and the recorded fonts are set. Otherwise the
    // fonts are loaded, and when the atlas is a shared one they are recorded for the next harness.
    if (fonts_ != nullptr && fonts_->built) {
        ApplyInitialStyle(options_.scale);
        SetInterfaceFonts(fonts_->fonts);
    } else {
        ApplyInitialStyleAndFonts(options_.scale);
        if (fonts_ != nullptr) {
            fonts_->fonts = GetInterfaceFonts();
            fonts_->built = true;
        }
    }
    // The sink captures this, so the destructor has to remove it before the members go.
    SetDrawnTextSink([this](const DrawnText& record) { recording_.push_back(record); });
}

// Undoes the constructor in the order the parts need. The back-ends shut down while the ImGui
// context exists and the window's OpenGL context is current; the fonts go back after the ImGui
// context, since that may free the atlas; the window goes back last of the borrowed things. The
// font folder, scale and keyboard layout are process-wide and return to their defaults.
UiHarness::~UiHarness() {
    SetDrawnTextSink({});
    if (openGlBackend_) ImGui_ImplOpenGL3_Shutdown();
    if (glfwBackend_) ImGui_ImplGlfw_Shutdown();
    if (context_) ImGui::DestroyContext();
    if (fonts_ != nullptr) GiveBackFonts(fonts_);
    if (window_ != nullptr) GiveBackWindow(window_);
    SetFontFolder(kDefaultFontFolder);
    SetUiScale(1.0f);
    keys::SetKeyboardLayout({});
}

// Does nothing without a window or when n is zero or less. The texts are swapped in only after the
// content has run, so content that asks for them during a frame still gets the previous frame's.
void UiHarness::Frame(int n) {
    if (!Ready()) return;
    for (int i = 0; i < n; ++i) {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        // Between the back-ends' update, which writes time, size and mouse into the IO, and
        // ImGui::NewFrame, which reads them: earlier and the test's values would be overwritten,
        // later and they would come a frame late.
        ApplyInput();
        ImGui::NewFrame();
        ImGuiContext& g = *ImGui::GetCurrentContext();
        // Read after NewFrame, which has already opened the library's own default window, so the
        // base window count is 1 and not 0.
        base_.windows = g.CurrentWindowStack.Size;
        base_.styleVars = g.StyleVarStack.Size;
        base_.colours = g.ColorStack.Size;
        base_.fonts = g.FontStack.Size;
        base_.ids = g.CurrentWindow->IDStack.Size;
        base_.clips = g.CurrentWindow->DrawList->_ClipRectStack.Size;
        base_.groups = g.GroupStack.Size;
        base_.itemFlags = g.ItemFlagsStack.Size;
        base_.focusScopes = g.FocusScopeStack.Size;
        base_.disabled = g.DisabledStackSize;
        recording_.clear();
        if (content_) content_();
        CheckStacks();
        lastTexts_.swap(recording_);
        ImGui::Render();
        // The draw data is complete only after Render, and the next NewFrame makes it invalid.
        CaptureDrawData();
        // The back buffer now shows an older frame, so the next Draw has work to do.
        framePainted_ = false;
        if (options_.drawEveryFrame) Draw();
        ++frames_;
    }
}

// Asks before the first frame, so a condition that already holds runs none.
bool UiHarness::FramesUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Asked once more at the limit: the work may have finished since the check at the top of
        // the loop.
        if (!Ready() || std::chrono::steady_clock::now() >= until) return done();
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Paints the draw data ImGui still holds from the last Render, at most once a frame. framePainted_
// starts true, so a call before the first frame does nothing. The buffers are not swapped here, so
// the picture stays in the back buffer for Screenshot and Pixel to read.
void UiHarness::Draw() {
    if (!Ready() || framePainted_) return;
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Waits until the rendering is done, so the pixels are complete on return.
    glFinish();
    framePainted_ = true;
}

// Copies the held state into the IO and uses up the one-shot part: the time step given to Pass,
// the wheel and the typed text are cleared here, while mouse buttons, keys and modifiers stay as
// set.
void UiHarness::ApplyInput() {
    ImGuiIO& io = ImGui::GetIO();
    // A step of zero or less given to Pass counts as none, and the fixed frame time is used.
    const double step = pass_ > 0.0 ? pass_ : options_.frameSeconds;
    pass_ = -1.0;
    io.DeltaTime = static_cast<float>(step);
    // The test clock moves by the same step as ImGui, cut to whole nanoseconds: 1/60 s is
    // 16,666,666 ns.
    clock_.Advance(std::chrono::nanoseconds(static_cast<long long>(step * 1e9)));
    io.DisplaySize = ImVec2(static_cast<float>(options_.width), static_cast<float>(options_.height));
    // A negative coordinate stands for no mouse at all, which ImGui expects as -FLT_MAX. The
    // position starts at (-1, -1), so nothing is hovered until a test moves the mouse.
    io.MousePos = mousePos_.x < 0.0f || mousePos_.y < 0.0f ? ImVec2(-FLT_MAX, -FLT_MAX) : mousePos_;
    for (int b = 0; b < 5; ++b) io.MouseDown[b] = mouseDown_[b];
    io.MouseWheel = wheel_;
    io.MouseWheelH = wheelH_;
    wheel_ = wheelH_ = 0.0f;
    std::memcpy(io.KeysDown, keys_, sizeof(keys_));
    // Written after the copy of all keys, so SetModifiers decides about the left Control, Shift
    // and Alt keys: KeyDown on one of them has no effect here.
    io.KeysDown[GLFW_KEY_LEFT_CONTROL] = ctrl_;
    io.KeysDown[GLFW_KEY_LEFT_SHIFT] = shift_;
    io.KeysDown[GLFW_KEY_LEFT_ALT] = alt_;
    io.KeyCtrl = ctrl_;
    io.KeyShift = shift_;
    io.KeyAlt = alt_;
    io.KeysDown[GLFW_KEY_LEFT_SUPER] = super_;
    io.KeySuper = super_;
    if (!typed_.empty()) io.AddInputCharactersUTF8(typed_.c_str());
    typed_.clear();
}

// Works in three steps: report each stack that is off its base, close windows left open from the
// innermost outwards, then pop what is left over in the base window. A mismatch either way is
// reported, but unwinding can only pop; a stack below its base stays there. Disabled blocks are
// ended before item flags are popped, because EndDisabled takes an item flag off as well.
void UiHarness::CheckStacks() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const auto report = [&](const char* stack, int now, int base) {
        if (now != base) {
            // frames_ is raised at the end of Frame, so the frame being checked is one more.
            ADD_FAILURE() << "UiHarness: frame " << frames_ + 1 << " ended with the " << stack << " stack at " << now
                          << ", its base is " << base << " (a push or begin without its pop or end)";
        }
    };
    report("window", g.CurrentWindowStack.Size, base_.windows);
    report("style", g.StyleVarStack.Size, base_.styleVars);
    report("colour", g.ColorStack.Size, base_.colours);
    report("font", g.FontStack.Size, base_.fonts);
    // Inside a window left open these two are that window's; they are checked once it is closed.
    if (g.CurrentWindowStack.Size == base_.windows) {
        report("ID", g.CurrentWindow->IDStack.Size, base_.ids);
        report("clip", g.CurrentWindow->DrawList->_ClipRectStack.Size, base_.clips);
    }
    report("group", g.GroupStack.Size, base_.groups);

    // Unwind, so that the library's own end-of-window and end-of-frame assertions hold.
    const auto unwindTo = [&](ImGuiWindow* window, const ImGuiStackSizes& to) {
        while (g.GroupStack.Size > to.SizeOfGroupStack) ImGui::EndGroup();
        while (g.DisabledStackSize > to.SizeOfDisabledStack) ImGui::EndDisabled();
        while (g.ItemFlagsStack.Size > to.SizeOfItemFlagsStack) ImGui::PopItemFlag();
        while (g.FocusScopeStack.Size > to.SizeOfFocusScopeStack) ImGui::PopFocusScope();
        while (window->IDStack.Size > to.SizeOfIDStack) ImGui::PopID();
        if (g.ColorStack.Size > to.SizeOfColorStack) ImGui::PopStyleColor(g.ColorStack.Size - to.SizeOfColorStack);
        if (g.StyleVarStack.Size > to.SizeOfStyleVarStack)
            ImGui::PopStyleVar(g.StyleVarStack.Size - to.SizeOfStyleVarStack);
        while (g.FontStack.Size > to.SizeOfFontStack) ImGui::PopFont();
    };
    // The second condition keeps the library's default window open, as that one is for the library
    // to end.
    while (g.CurrentWindowStack.Size > base_.windows && g.CurrentWindowStack.Size > 1) {
        ImGuiWindow* window = g.CurrentWindow;
        // Each window recorded the stack sizes at its Begin. With two colours pushed inside a
        // window left open, those two are popped here, before End compares the sizes.
        unwindTo(window, g.CurrentWindowStack.back().StackSizesOnBegin);
        // ImGui requires a child window to be closed by EndChild, not End.
        if (window->Flags & ImGuiWindowFlags_ChildWindow) {
            ImGui::EndChild();
        } else {
            ImGui::End();
        }
        // Now the base window is current again, so the two checks skipped above can be made.
        if (g.CurrentWindowStack.Size == base_.windows) {
            report("ID", g.CurrentWindow->IDStack.Size, base_.ids);
            report("clip", g.CurrentWindow->DrawList->_ClipRectStack.Size, base_.clips);
        }
    }
    // The base in the library's own type, so that the same unwinding serves for it. Clip
    // rectangles are not part of that unwinding and have their own loop at the end.
    ImGuiStackSizes base;
    base.SizeOfIDStack = static_cast<short>(base_.ids);
    base.SizeOfColorStack = static_cast<short>(base_.colours);
    base.SizeOfStyleVarStack = static_cast<short>(base_.styleVars);
    base.SizeOfFontStack = static_cast<short>(base_.fonts);
    base.SizeOfGroupStack = static_cast<short>(base_.groups);
    base.SizeOfItemFlagsStack = static_cast<short>(base_.itemFlags);
    base.SizeOfFocusScopeStack = static_cast<short>(base_.focusScopes);
    base.SizeOfDisabledStack = static_cast<short>(base_.disabled);
    unwindTo(g.CurrentWindow, base);
    while (g.CurrentWindow->DrawList->_ClipRectStack.Size > base_.clips) ImGui::PopClipRect();
}

// Adds up until the next frame: two calls of 1 scroll by 2.
void UiHarness::Wheel(float vertical, float horizontal) {
    wheel_ += vertical;
    wheelH_ += horizontal;
}

// Three frames, since ImGui sees a press or release as a change between frames: hovering is
// settled before the press, and the press is seen before the release.
void UiHarness::Click(ImVec2 pos, int button) {
    MoveMouse(pos);
    Frame();
    PressMouse(button);
    Frame();
    ReleaseMouse(button);
    Frame();
}

// Five frames in all. The presses are two frames apart, about 33 ms at the default frame time,
// well inside ImGui's default double-click time of 0.3 s; a much longer frameSeconds would make
// them two single clicks.
void UiHarness::DoubleClick(ImVec2 pos, int button) {
    MoveMouse(pos);
    Frame();
    for (int i = 0; i < 2; ++i) {
        PressMouse(button);
        Frame();
        ReleaseMouse(button);
        Frame();
    }
}

void UiHarness::Drag(ImVec2 from, ImVec2 to, int frames, int button) {
    MoveMouse(from);
    Frame();
    PressMouse(button);
    Frame();
    // Zero or a negative count still makes one move, straight to the end.
    const int steps = frames > 0 ? frames : 1;
    for (int i = 1; i <= steps; ++i) {
        // Runs from 1/steps to exactly 1: from x = 0 to 100 in 4 steps the mouse is at 25, 50, 75
        // and 100, one frame each, and the release happens at the end point.
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        MoveMouse(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        Frame();
    }
    ReleaseMouse(button);
    Frame();
}

// Codes outside the array are ignored, GLFW_KEY_UNKNOWN (-1) among them.
void UiHarness::KeyDown(int glfwKey) {
    if (glfwKey >= 0 && glfwKey < 512) keys_[glfwKey] = true;
}

void UiHarness::KeyUp(int glfwKey) {
    if (glfwKey >= 0 && glfwKey < 512) keys_[glfwKey] = false;
}

void UiHarness::SetModifiers(bool ctrl, bool shift, bool alt) {
    ctrl_ = ctrl;
    shift_ = shift;
    alt_ = alt;
}

// Runs two frames with the modifiers held in both. Their release reaches ImGui with the next
// frame, and it also drops modifiers an earlier SetModifiers had set.
void UiHarness::PressKey(int glfwKey, bool ctrl, bool shift, bool alt) {
    SetModifiers(ctrl, shift, alt);
    KeyDown(glfwKey);
    Frame();
    KeyUp(glfwKey);
    Frame();
    SetModifiers(false, false, false);
}

// Collects: several calls before a frame arrive together, in order.
void UiHarness::Type(std::string_view utf8) { typed_ += utf8; }

// Paints the last frame if need be, reads it back and writes it as a PNG. The name goes into the
// path as given, and an existing picture of that name is replaced.
std::string UiHarness::Screenshot(std::string_view name) {
    if (!Ready()) return {};
    Draw();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    if (width <= 0 || height <= 0) return {};
    // Four bytes a pixel: 1280 by 720 takes 3,686,400 bytes.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // Rows without padding, as the stride of width * 4 given to the PNG writer expects.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const std::string folder = std::string(QRTN_SCREENSHOT_FOLDER);
    std::error_code ec;
    // An error is not looked at here: without the folder the write below fails and the result is
    // empty.
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + "/" + std::string(name) + ".png";
    // OpenGL's rows run bottom-up. The fastest compression: the files are looked at, not kept,
    // and the default level spent more time than drawing the frame.
    stbi_flip_vertically_on_write(1);
    stbi_write_png_compression_level = 1;
    const int ok = stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4);
    // The flip is a global setting of the image library, so it is put back for other users in the
    // process.
    stbi_flip_vertically_on_write(0);
    return ok != 0 ? path : std::string();
}

// Four zeros when there is no window or the point lies outside the framebuffer. A painted
// background differs from that: Draw clears to black with alpha 255.
std::array<std::uint8_t, 4> UiHarness::Pixel(int x, int y) {
    std::array<std::uint8_t, 4> rgba{};
    if (!Ready()) return rgba;
    Draw();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    if (x < 0 || y < 0 || x >= width || y >= height) return rgba;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    // OpenGL counts rows from the bottom: in a 720-pixel window y = 0 reads row 719.
    glReadPixels(x, height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

// ======== Draw probe ========

bool DrawnShape::Within(ImVec2 lo, ImVec2 hi, float slack) const {
    // Slack widens the box on all four sides: with lo.x = 10 and a slack of 1, a left edge at 9
    // still counts as inside.
    return min.x >= lo.x - slack && min.y >= lo.y - slack && max.x <= hi.x + slack && max.y <= hi.y + slack;
}

// Copies the frame's draw lists so that Shapes can work without the library's buffers, which the
// next frame reuses.
void UiHarness::CaptureDrawData() {
    // Filled shapes take their texture from this one point of the atlas; Shapes tells them from
    // lines and text by it.
    whitePixelUv_ = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImDrawData* data = ImGui::GetDrawData();
    // The copies keep their storage from frame to frame: fresh vectors every frame cost the
    // window tests a page fault per page of every list, a fifth of their time.
    drawn_.resize(data == nullptr ? 0 : static_cast<std::size_t>(data->CmdListsCount));
    for (std::size_t l = 0; l < drawn_.size(); ++l) {
        const ImDrawList* list = data->CmdLists[static_cast<int>(l)];
        CapturedList& copy = drawn_[l];
        copy.vertices.assign(list->VtxBuffer.begin(), list->VtxBuffer.end());
        copy.indices.assign(list->IdxBuffer.begin(), list->IdxBuffer.end());
        copy.commands.assign(list->CmdBuffer.begin(), list->CmdBuffer.end());
    }
}

// Rebuilds shapes from bare triangles, list by list. Vertices joined by triangles of one colour
// form a set (union-find), each set becomes a shape, and its texture coordinates, corners and area
// decide the kind. Shapes come in the order of each set's representative vertex, and the work is
// done anew on each call.
std::vector<DrawnShape> UiHarness::Shapes() const {
    std::vector<DrawnShape> shapes;
    // Alpha is left out of the comparison so that the transparent fringe joins the shape it
    // surrounds.
    const auto rgb = [](ImU32 c) { return c & ~IM_COL32_A_MASK; };
    const auto alpha = [](ImU32 c) { return c >> IM_COL32_A_SHIFT; };
    for (const CapturedList& list : drawn_) {
        std::vector<std::size_t> parent(list.vertices.size());
        std::iota(parent.begin(), parent.end(), std::size_t{0});
        // Finds the vertex that stands for the set, shortening the path on the way so that long
        // chains stay cheap.
        const auto root = [&](std::size_t v) {
            while (parent[v] != v) v = parent[v] = parent[parent[v]];
            return v;
        };
        struct Tri {
            std::size_t v[3];
            const ImDrawCmd* command;
        };
        std::vector<Tri> tris;
        for (const ImDrawCmd& command : list.commands) {
            // A callback command carries no triangles.
            if (command.UserCallback != nullptr) continue;
            for (unsigned i = 0; i + 2 < command.ElemCount; i += 3) {
                Tri t{};
                bool inside = true;
                for (int k = 0; k < 3; ++k) {
                    const std::size_t at = command.IdxOffset + i + static_cast<unsigned>(k);
                    // Indices count from the command's vertex offset. One past the end becomes an
                    // impossible vertex number, and the triangle is then left out.
                    t.v[k] = at < list.indices.size() ? command.VtxOffset + list.indices[at] : list.vertices.size();
                    inside = inside && t.v[k] < list.vertices.size();
                }
                if (!inside) continue;
                const ImU32 c = rgb(list.vertices[t.v[0]].col);
                // A triangle between two colours belongs to neither shape.
                if (rgb(list.vertices[t.v[1]].col) != c || rgb(list.vertices[t.v[2]].col) != c) continue;
                t.command = &command;
                // Both other corners join the first one's set. A rectangle's triangles 0, 1, 2 and
                // 0, 2, 3 share two vertices, so all four end up in one set.
                parent[root(t.v[1])] = root(t.v[0]);
                parent[root(t.v[2])] = root(t.v[0]);
                tris.push_back(t);
            }
        }
        std::map<std::size_t, std::vector<const Tri*>> groups;
        // Done once all triangles are joined, as a set's representative can change until then.
        for (const Tri& t : tris) groups[root(t.v[0])].push_back(&t);
        for (const auto& [unused, group] : groups) {
            std::vector<std::size_t> vertices;
            for (const Tri* t : group) vertices.insert(vertices.end(), t->v, t->v + 3);
            // Shared vertices count once, and rising numbers keep the order in which they were
            // added, which the line ends below rely on.
            std::sort(vertices.begin(), vertices.end());
            vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
            // The highest alpha marks the solid part, so a translucent shape works too: with alpha
            // 128 inside and 0 at the fringe, 128 is solid.
            ImU32 top = 0;
            for (std::size_t v : vertices) top = std::max(top, alpha(list.vertices[v].col));
            const auto solid = [&](std::size_t v) { return alpha(list.vertices[v].col) == top; };

            DrawnShape shape;
            shape.clip = group.front()->command->ClipRect;
            shape.min = ImVec2(FLT_MAX, FLT_MAX);
            shape.max = ImVec2(-FLT_MAX, -FLT_MAX);
            bool white = true;
            bool oneRow = true;
            std::vector<std::pair<float, float>> corners;
            for (std::size_t v : vertices) {
                const ImDrawVert& vert = list.vertices[v];
                // The texture checks cover the fringe as well; bounds, colour and corners below
                // take solid vertices alone.
                white = white && vert.uv.x == whitePixelUv_.x && vert.uv.y == whitePixelUv_.y;
                // Baked lines take their texture from one row of the atlas, so the v coordinate is
                // equal throughout, while a character spans several rows.
                oneRow = oneRow && vert.uv.y == list.vertices[vertices.front()].uv.y;
                if (!solid(v)) continue;
                shape.colour = vert.col;
                shape.min = ImVec2(std::min(shape.min.x, vert.pos.x), std::min(shape.min.y, vert.pos.y));
                shape.max = ImVec2(std::max(shape.max.x, vert.pos.x), std::max(shape.max.y, vert.pos.y));
                corners.emplace_back(vert.pos.x, vert.pos.y);
            }
            // Two vertices at the same place are one corner.
            std::sort(corners.begin(), corners.end());
            corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
            shape.from = shape.min;
            shape.to = shape.max;
            if (white) {
                float area = 0.0f;
                for (const Tri* t : group) {
                    if (!solid(t->v[0]) || !solid(t->v[1]) || !solid(t->v[2])) continue;
                    const ImVec2 a = list.vertices[t->v[0]].pos;
                    const ImVec2 b = list.vertices[t->v[1]].pos;
                    const ImVec2 c = list.vertices[t->v[2]].pos;
                    // Half the cross product of two edges; the absolute value makes the winding
                    // direction irrelevant.
                    area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0f;
                }
                const float box = shape.Size().x * shape.Size().y;
                if (corners.size() == 3) {
                    shape.kind = DrawnShape::Kind::Triangle;
                } else if (box > 0.0f && area >= 0.9f * box) {
                    shape.kind = DrawnShape::Kind::Rect;
                }
            } else if (oneRow) {
                shape.kind = DrawnShape::Kind::Line;
                // A straight line's vertices run along it: those of its start, then of its end.
                if (vertices.size() == 4 || vertices.size() == 8) {
                    // Each end is the mean of its half: (10, 18), (10, 22), (50, 18), (50, 22)
                    // give a line from (10, 20) to (50, 20).
                    const std::size_t half = vertices.size() / 2;
                    ImVec2 ends[2] = {};
                    for (std::size_t i = 0; i < vertices.size(); ++i) {
                        ImVec2& e = ends[i < half ? 0 : 1];
                        e.x += list.vertices[vertices[i]].pos.x / static_cast<float>(half);
                        e.y += list.vertices[vertices[i]].pos.y / static_cast<float>(half);
                    }
                    shape.from = ends[0];
                    shape.to = ends[1];
                }
            } else {
                shape.kind = DrawnShape::Kind::Glyph;
            }
            shapes.push_back(shape);
        }
    }
    return shapes;
}

// The packed colour includes alpha, so the same colour at another opacity does not match.
std::vector<DrawnShape> UiHarness::Shapes(DrawnShape::Kind kind, ImU32 colour) const {
    std::vector<DrawnShape> found;
    for (const DrawnShape& s : Shapes()) {
        if (s.kind == kind && s.colour == colour) found.push_back(s);
    }
    return found;
}

std::vector<DrawnShape> UiHarness::Shapes(DrawnShape::Kind kind, ImU32 colour, ImVec2 lo, ImVec2 hi,
                                          float slack) const {
    std::vector<DrawnShape> found;
    for (const DrawnShape& s : Shapes(kind, colour)) {
        if (s.Within(lo, hi, slack)) found.push_back(s);
    }
    return found;
}

// ======== end of the draw probe ========
// ---- Drawn texts ----

const DrawnText* UiHarness::FindText(std::string_view text) const {
    // The match is exact. The pointer is into the last frame's records, so use it before running
    // another frame.
    for (const DrawnText& record : lastTexts_) {
        if (record.text == text) return &record;
    }
    return nullptr;
}

const DrawnText* UiHarness::FindText(std::string_view text, DrawnTextKind kind) const {
    for (const DrawnText& record : lastTexts_) {
        if (record.kind == kind && record.text == text) return &record;
    }
    return nullptr;
}

std::vector<std::string> UiHarness::TextsOf(DrawnTextKind kind) const {
    std::vector<std::string> texts;
    for (const DrawnText& record : lastTexts_) {
        if (record.kind == kind) texts.push_back(record.text);
    }
    return texts;
}

bool UiHarness::HoverText(std::string_view text, int frames) {
    const DrawnText* record = FindText(text);
    if (record == nullptr) return false;
    // The centre is worked out before Frame, which replaces the records the pointer refers to.
    MoveMouse(ImVec2((record->min.x + record->max.x) / 2.0f, (record->min.y + record->max.y) / 2.0f));
    Frame(frames);
    return true;
}

bool UiHarness::ClickText(std::string_view text, int button) {
    const DrawnText* record = FindText(text);
    if (record == nullptr) return false;
    Click(ImVec2((record->min.x + record->max.x) / 2.0f, (record->min.y + record->max.y) / 2.0f), button);
    return true;
}

// Restricted to button records, so other text with the same words drawn earlier is not clicked
// instead. Runs five frames on success and none when there is no such button.
bool UiHarness::ClickButton(std::string_view label) {
    const DrawnText* record = FindText(label, DrawnTextKind::Button);
    if (record == nullptr) return false;
    MoveMouse(ImVec2((record->min.x + record->max.x) * 0.5f, (record->min.y + record->max.y) * 0.5f));
    Frame();
    PressMouse();
    Frame();
    ReleaseMouse();
    Frame(2);
    return true;
}

// Searches ImGui's own tab bars, so it needs the context. The first tab whose name begins with
// label wins: "Log" also matches "Logs".
bool UiHarness::ClickTab(std::string_view label) {
    ImGuiContext& g = *GImGui;
    for (int i = 0; i < g.TabBars.GetMapSize(); ++i) {
        ImGuiTabBar* bar = g.TabBars.TryGetMapData(i);
        // The pool can hold freed slots, which come back as null.
        if (bar == nullptr) continue;
        for (const ImGuiTabItem& tab : bar->Tabs) {
            if (std::string_view(bar->GetTabName(&tab)).substr(0, label.size()) != label) continue;
            // Tab offsets count from the bar's left edge before scrolling: a bar at x = 100 with a
            // tab at offset 80, width 60 and no scrolling is clicked at 210.
            Click(ImVec2(bar->BarRect.Min.x + tab.Offset + tab.Width * 0.5f - bar->ScrollingAnim,
                         (bar->BarRect.Min.y + bar->BarRect.Max.y) * 0.5f));
            Frame(2);
            return true;
        }
    }
    return false;
}

}  // namespace qrtn::test

// Every glfwTerminate of a test program comes here first: the kept windows end with the window
// library, and the next harness starts it again.
extern "C" void glfwTerminate(void) {
    using Terminate = void (*)();
    // Looks up the next definition after this one, the library's own, since a call by name would
    // come back here. This needs GLFW to be linked as a shared library; the lookup is made once.
    static const auto terminate = reinterpret_cast<Terminate>(dlsym(RTLD_NEXT, "glfwTerminate"));
    // Just the records are dropped: the library destroys its remaining windows itself when it
    // ends.
    qrtn::test::Kept().windows.clear();
    qrtn::test::Kept().up = false;
    terminate();
}
