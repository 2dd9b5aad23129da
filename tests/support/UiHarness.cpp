#include "support/UiHarness.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/GlDriverPin.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/Keys.h"
#include "ui/common/UiScale.h"

namespace qrtn::test {
namespace {

// What a US keyboard prints on the letter, digit and punctuation keys: tests see the same
// keyboard whatever the machine's layout.
std::string UsLayout(int key) {
    if ((key >= GLFW_KEY_A && key <= GLFW_KEY_Z)) return std::string(1, static_cast<char>(key - GLFW_KEY_A + 'a'));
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

}  // namespace

UiHarness::UiHarness(UiHarnessOptions options) : options_(std::move(options)) {
    if (std::getenv("DISPLAY") == nullptr || glfwInit() != GLFW_TRUE) return;
    glfwUp_ = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(options_.width, options_.height, "UiHarness", nullptr, nullptr);
    // Each harness opens the display again; the drivers stay loaded in between.
    platform::KeepGlDriversLoaded();
    if (window_ == nullptr) return;
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(0);

    ImGui::CreateContext();
    context_ = true;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // No callbacks: the only input is the test's, written per frame.
    glfwBackend_ = ImGui_ImplGlfw_InitForOpenGL(window_, false);
    openGlBackend_ = ImGui_ImplOpenGL3_Init("#version 330");
    // After the back-end, which points the clipboard at the window system.
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = [](void* self, const char* text) {
        static_cast<UiHarness*>(self)->clipboard_ = text != nullptr ? text : "";
    };
    io.GetClipboardTextFn = [](void* self) { return static_cast<UiHarness*>(self)->clipboard_.c_str(); };
    keys::SetKeyboardLayout(UsLayout);
    if (!options_.fontFolder.empty()) SetFontFolder(options_.fontFolder);
    ApplyInitialStyleAndFonts(options_.scale);
    SetDrawnTextSink([this](const DrawnText& record) { recording_.push_back(record); });
}

UiHarness::~UiHarness() {
    SetDrawnTextSink({});
    if (openGlBackend_) ImGui_ImplOpenGL3_Shutdown();
    if (glfwBackend_) ImGui_ImplGlfw_Shutdown();
    if (context_) ImGui::DestroyContext();
    if (window_ != nullptr) glfwDestroyWindow(window_);
    if (glfwUp_) glfwTerminate();
    SetFontFolder(kDefaultFontFolder);
    SetUiScale(1.0f);
    keys::SetKeyboardLayout({});
}

void UiHarness::Frame(int n) {
    if (!Ready()) return;
    for (int i = 0; i < n; ++i) {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ApplyInput();
        ImGui::NewFrame();
        ImGuiContext& g = *ImGui::GetCurrentContext();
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
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
        ++frames_;
    }
}

void UiHarness::ApplyInput() {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = static_cast<float>(options_.frameSeconds);
    io.DisplaySize = ImVec2(static_cast<float>(options_.width), static_cast<float>(options_.height));
    io.MousePos = mousePos_.x < 0.0f || mousePos_.y < 0.0f ? ImVec2(-FLT_MAX, -FLT_MAX) : mousePos_;
    for (int b = 0; b < 5; ++b) io.MouseDown[b] = mouseDown_[b];
    io.MouseWheel = wheel_;
    io.MouseWheelH = wheelH_;
    wheel_ = wheelH_ = 0.0f;
    std::memcpy(io.KeysDown, keys_, sizeof(keys_));
    io.KeysDown[GLFW_KEY_LEFT_CONTROL] = ctrl_;
    io.KeysDown[GLFW_KEY_LEFT_SHIFT] = shift_;
    io.KeysDown[GLFW_KEY_LEFT_ALT] = alt_;
    io.KeyCtrl = ctrl_;
    io.KeyShift = shift_;
    io.KeyAlt = alt_;
    io.KeySuper = false;
    if (!typed_.empty()) io.AddInputCharactersUTF8(typed_.c_str());
    typed_.clear();
}

void UiHarness::CheckStacks() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const auto report = [&](const char* stack, int now, int base) {
        if (now != base) {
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
    while (g.CurrentWindowStack.Size > base_.windows && g.CurrentWindowStack.Size > 1) {
        ImGuiWindow* window = g.CurrentWindow;
        unwindTo(window, g.CurrentWindowStack.back().StackSizesOnBegin);
        if (window->Flags & ImGuiWindowFlags_ChildWindow) {
            ImGui::EndChild();
        } else {
            ImGui::End();
        }
        if (g.CurrentWindowStack.Size == base_.windows) {
            report("ID", g.CurrentWindow->IDStack.Size, base_.ids);
            report("clip", g.CurrentWindow->DrawList->_ClipRectStack.Size, base_.clips);
        }
    }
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

void UiHarness::Wheel(float vertical, float horizontal) {
    wheel_ += vertical;
    wheelH_ += horizontal;
}

void UiHarness::Click(ImVec2 pos, int button) {
    MoveMouse(pos);
    Frame();
    PressMouse(button);
    Frame();
    ReleaseMouse(button);
    Frame();
}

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
    const int steps = frames > 0 ? frames : 1;
    for (int i = 1; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        MoveMouse(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        Frame();
    }
    ReleaseMouse(button);
    Frame();
}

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

void UiHarness::PressKey(int glfwKey, bool ctrl, bool shift, bool alt) {
    SetModifiers(ctrl, shift, alt);
    KeyDown(glfwKey);
    Frame();
    KeyUp(glfwKey);
    Frame();
    SetModifiers(false, false, false);
}

void UiHarness::Type(std::string_view utf8) { typed_ += utf8; }

std::string UiHarness::Screenshot(std::string_view name) {
    if (!Ready()) return {};
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    if (width <= 0 || height <= 0) return {};
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const std::string folder = std::string(QRTN_SCREENSHOT_FOLDER);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + "/" + std::string(name) + ".png";
    // OpenGL's rows run bottom-up.
    stbi_flip_vertically_on_write(1);
    const int ok = stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4);
    stbi_flip_vertically_on_write(0);
    return ok != 0 ? path : std::string();
}

std::array<std::uint8_t, 4> UiHarness::Pixel(int x, int y) {
    std::array<std::uint8_t, 4> rgba{};
    if (!Ready()) return rgba;
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    if (x < 0 || y < 0 || x >= width || y >= height) return rgba;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

// ---- Drawn texts ----

const DrawnText* UiHarness::FindText(std::string_view text) const {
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

}  // namespace qrtn::test
