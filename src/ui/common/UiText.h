#pragma once
// Interface texts with values, and the one path through which panels draw their texts, menu
// items, menus, buttons and separators. A drawn-text sink, installed by the test harness,
// sees every one of them (string, rectangle, colour, font, enabled flag); without a sink the
// helpers cost one pointer test. Interface thread only.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qrtn {

// Expands a translated format: "%%" gives '%', "%s" the next of texts and "%d" the next of
// integers (each list used in order and on its own; nothing once it is used up); a '%'
// before any other character, or at the end, stays a '%'. No printf conversion ever reads
// an argument, so a translation with the wrong placeholders cannot read the wrong one.
std::string FormatUiText(std::string_view format, const std::vector<std::string_view>& texts,
                         const std::vector<std::int64_t>& integers);
// The same into out (cleared first), for texts drawn every frame: no allocation once out has grown.
void FormatUiTextInto(std::string& out, std::string_view format, std::initializer_list<std::string_view> texts,
                      std::initializer_list<std::int64_t> integers);

enum class DrawnTextKind { Text, MenuItem, Menu, Button, Separator };

struct DrawnText {
    DrawnTextKind kind = DrawnTextKind::Text;
    std::string text;  // the visible part of a label (before "##"); empty for a separator
    ImVec2 min;        // screen rectangle of the item, or of the text drawn on a draw list
    ImVec2 max;
    ImU32 colour = 0;  // the text colour as drawn (a disabled item's is faded)
    const ImFont* font = nullptr;
    float fontSize = 0.0f;
    bool enabled = true;  // false inside a disabled block or for a disabled item
    bool selected = false;  // a menu item's check mark
};

using DrawnTextSink = std::function<void(const DrawnText&)>;
// Installs (or, with an empty function, removes) the sink. Tests only.
void SetDrawnTextSink(DrawnTextSink sink);

// Texts in the current window, each as one unformatted line.
void UiText(std::string_view text);
void UiTextColored(ImU32 colour, std::string_view text);
void UiTextDisabled(std::string_view text);
// The text on a draw list at pos, in the given font and size (the current ones when null or
// 0), clipped to clip when given.
void UiDrawListText(ImDrawList* list, ImVec2 pos, ImU32 colour, std::string_view text, const ImFont* font = nullptr,
                    float fontSize = 0.0f, const ImVec4* clip = nullptr);

// Menu entries; the same answers as the interface library's own.
bool UiMenuItem(const char* label, bool enabled = true, bool selected = false, const char* shortcut = nullptr);
bool UiBeginMenu(const char* label, bool enabled = true);
bool UiButton(const char* label, ImVec2 size = ImVec2(0.0f, 0.0f));
// A selectable line, recorded as a menu item (selected: its highlight).
bool UiSelectable(const char* label, bool selected = false, ImGuiSelectableFlags flags = 0,
                  ImVec2 size = ImVec2(0.0f, 0.0f));
void UiSeparator();

}  // namespace qrtn
