#include "ui/common/Keys.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <array>
#include <cstring>

namespace qrtn::keys {
namespace {

constexpr int kKeyArraySize = 512;  // ImGuiIO::KeysDown
// The layout is read again now and then: a user may switch it while the program runs.
constexpr int kLayoutRefreshFrames = 60;
constexpr int kMaxPhysical = 2;

// The physical keys whose printed character is the one of a key code.
struct Translation {
    std::array<std::array<short, kMaxPhysical>, kKeyArraySize> physical{};
    bool built = false;
    int builtAtFrame = 0;
};

LayoutNames& Layout() {
    static LayoutNames names;
    return names;
}

Translation& Table() {
    static Translation table;
    return table;
}

// The keys of the main block whose character depends on the layout: the printable keys of
// GLFW's US naming plus the two extra keys of non-US keyboards.
constexpr int kPhysicalKeys[] = {
    GLFW_KEY_APOSTROPHE, GLFW_KEY_COMMA, GLFW_KEY_MINUS, GLFW_KEY_PERIOD, GLFW_KEY_SLASH,
    GLFW_KEY_0, GLFW_KEY_1, GLFW_KEY_2, GLFW_KEY_3, GLFW_KEY_4, GLFW_KEY_5, GLFW_KEY_6, GLFW_KEY_7, GLFW_KEY_8,
    GLFW_KEY_9, GLFW_KEY_SEMICOLON, GLFW_KEY_EQUAL, GLFW_KEY_A, GLFW_KEY_B, GLFW_KEY_C, GLFW_KEY_D, GLFW_KEY_E,
    GLFW_KEY_F, GLFW_KEY_G, GLFW_KEY_H, GLFW_KEY_I, GLFW_KEY_J, GLFW_KEY_K, GLFW_KEY_L, GLFW_KEY_M, GLFW_KEY_N,
    GLFW_KEY_O, GLFW_KEY_P, GLFW_KEY_Q, GLFW_KEY_R, GLFW_KEY_S, GLFW_KEY_T, GLFW_KEY_U, GLFW_KEY_V, GLFW_KEY_W,
    GLFW_KEY_X, GLFW_KEY_Y, GLFW_KEY_Z, GLFW_KEY_LEFT_BRACKET, GLFW_KEY_BACKSLASH, GLFW_KEY_RIGHT_BRACKET,
    GLFW_KEY_GRAVE_ACCENT, GLFW_KEY_WORLD_1, GLFW_KEY_WORLD_2};

// The key code named by a printed character in GLFW's US naming; 0 for anything else.
int CodeOfCharacter(const std::string& printed) {
    if (printed.size() != 1) return 0;
    char c = printed[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;  // GLFW codes are ASCII here
    switch (c) {
        case '\'': return GLFW_KEY_APOSTROPHE;
        case ',': return GLFW_KEY_COMMA;
        case '-': return GLFW_KEY_MINUS;
        case '.': return GLFW_KEY_PERIOD;
        case '/': return GLFW_KEY_SLASH;
        case ';': return GLFW_KEY_SEMICOLON;
        case '=': return GLFW_KEY_EQUAL;
        case '[': return GLFW_KEY_LEFT_BRACKET;
        case '\\': return GLFW_KEY_BACKSLASH;
        case ']': return GLFW_KEY_RIGHT_BRACKET;
        case '`': return GLFW_KEY_GRAVE_ACCENT;
        default: return 0;
    }
}

std::string PrintedOn(int physicalKey) {
    if (Layout()) return Layout()(physicalKey);
    // GLFW answers only while it runs; its back-end being up says so.
    if (ImGui::GetCurrentContext() == nullptr) return {};
    const char* backend = ImGui::GetIO().BackendPlatformName;
    if (backend == nullptr || std::strstr(backend, "glfw") == nullptr) return {};
    // A key the keyboard map lacks has no scancode; asking for its name would report an error.
    if (glfwGetKeyScancode(physicalKey) == -1) return {};
    const char* name = glfwGetKeyName(physicalKey, 0);
    return name != nullptr ? name : "";
}

void Build(Translation& t) {
    for (auto& slots : t.physical) slots.fill(0);
    for (const int key : kPhysicalKeys) {
        const int code = CodeOfCharacter(PrintedOn(key));
        if (code == 0) continue;
        for (short& slot : t.physical[code]) {
            if (slot == 0) {
                slot = static_cast<short>(key);
                break;
            }
        }
    }
    // A character no key prints (letters on a Cyrillic layout) stays on its US position,
    // unless that key prints another of the characters.
    for (const int key : kPhysicalKeys) {
        if (key == GLFW_KEY_WORLD_1 || key == GLFW_KEY_WORLD_2 || t.physical[key][0] != 0) continue;
        if (CodeOfCharacter(PrintedOn(key)) == 0) t.physical[key][0] = static_cast<short>(key);
    }
    t.built = true;
    t.builtAtFrame = ImGui::GetCurrentContext() != nullptr ? ImGui::GetFrameCount() : 0;
}

const Translation& Current() {
    Translation& t = Table();
    const int frame = ImGui::GetCurrentContext() != nullptr ? ImGui::GetFrameCount() : 0;
    if (!t.built || frame - t.builtAtFrame >= kLayoutRefreshFrames || frame < t.builtAtFrame) Build(t);
    return t;
}

bool PressedNoRepeat(int key) { return key > 0 && key < kKeyArraySize && ImGui::IsKeyPressed(key, false); }

}  // namespace

void SetKeyboardLayout(LayoutNames names) {
    Layout() = std::move(names);
    Table().built = false;
}

bool IsLayoutKey(int key) {
    for (const int k : kPhysicalKeys)
        if (k == key) return key != GLFW_KEY_WORLD_1 && key != GLFW_KEY_WORLD_2;
    return false;
}

bool IsKeyPressed(int key) {
    if (key <= 0 || key >= kKeyArraySize || ImGui::GetCurrentContext() == nullptr) return false;
    if (!IsLayoutKey(key)) return PressedNoRepeat(key);
    for (const short physical : Current().physical[key])
        if (physical != 0 && PressedNoRepeat(physical)) return true;
    return false;
}

bool CtrlHeld() { return ImGui::GetIO().KeyCtrl; }
bool ShiftHeld() { return ImGui::GetIO().KeyShift; }
bool AltHeld() { return ImGui::GetIO().KeyAlt; }

}  // namespace qrtn::keys
