/*
 * Expands text formats without printf and wraps the interface library's drawing calls, so that an
 * installed sink gets a record of what was drawn. Wrappers of ordinary items draw first and then
 * read the library's last item, so nothing may be drawn between the two steps. Submenus and
 * draw-list texts have no such item to read and work out their rectangles themselves. The sink is
 * one function object shared by all wrappers, and records are built only while it is set.
 */
#include "ui/common/UiText.h"

#include <charconv>

#include <imgui_internal.h>

#include <utility>

namespace qrtn {

namespace {

// Shared core of both public forms, which hand over their lists as pointer and count. "%s: %d%%"
// with the text "Bass" and the integer 5 gives "Bass: 5%". Neither format nor texts may view the
// contents of out, which is cleared before they are read.
void FormatInto(std::string& out, std::string_view format, const std::string_view* texts, size_t textCount,
                const std::int64_t* integers, size_t integerCount) {
    out.clear();
    size_t nextText = 0;
    size_t nextInteger = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A '%' at the very end is copied here too, so reading format[i + 1] below stays in range.
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const char conversion = format[i + 1];
        if (conversion == '%') {
            out += '%';
            ++i;
        } else if (conversion == 's') {
            // With no text left the placeholder is still skipped and leaves nothing behind.
            if (nextText < textCount) out += texts[nextText++];
            ++i;
        } else if (conversion == 'd') {
            if (nextInteger < integerCount) {
                // The longest value, -9223372036854775808, takes 20 characters, so the conversion
                // cannot run out of room and its error code needs no test.
                char digits[24];
                const auto result = std::to_chars(digits, digits + sizeof digits, integers[nextInteger++]);
                out.append(digits, result.ptr);
            }
            ++i;
        } else {
            // Only the '%' is written and i stays on it; the next turn handles the following
            // character, so "%x" comes out as "%x".
            out += '%';
        }
    }
}

}  // namespace

std::string FormatUiText(std::string_view format, const std::vector<std::string_view>& texts,
                         const std::vector<std::int64_t>& integers) {
    std::string out;
    out.reserve(format.size() + 16);
    FormatInto(out, format, texts.data(), texts.size(), integers.data(), integers.size());
    return out;
}

void FormatUiTextInto(std::string& out, std::string_view format, std::initializer_list<std::string_view> texts,
                      std::initializer_list<std::int64_t> integers) {
    FormatInto(out, format, texts.begin(), texts.size(), integers.begin(), integers.size());
}

namespace {

DrawnTextSink& Sink() {
    static DrawnTextSink sink;
    return sink;
}

// Reads the flags of the library's internal context, which cover an enclosing BeginDisabled block;
// a context must be current.
bool InDisabledBlock() { return (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

// "Delete##3" gives "Delete"; a null label gives an empty view.
std::string_view VisibleLabel(const char* label) {
    if (label == nullptr) return {};
    return std::string_view(label, static_cast<size_t>(ImGui::FindRenderedTextEnd(label) - label));
}

// Describes the item drawn last, with the font and text colour in force now, so call it before any
// pushed style is popped. enabled is the item's own state; a surrounding disabled block is added
// here.
void RecordLastItem(DrawnTextKind kind, std::string_view text, bool enabled, bool selected = false) {
    if (!Sink()) return;
    const bool on = enabled && !InDisabledBlock();
    DrawnText record;
    record.kind = kind;
    record.text.assign(text.data(), text.size());
    record.min = ImGui::GetItemRectMin();
    record.max = ImGui::GetItemRectMax();
    // Tests enabled and not on: a disabled block has already lowered the style's alpha, which
    // GetColorU32 applies, and testing on would fade the colour twice.
    record.colour = ImGui::GetColorU32(ImGuiCol_Text, enabled ? 1.0f : ImGui::GetStyle().DisabledAlpha);
    record.font = ImGui::GetFont();
    record.fontSize = ImGui::GetFontSize();
    record.enabled = on;
    record.selected = selected;
    Sink()(record);
}

}  // namespace

void SetDrawnTextSink(DrawnTextSink sink) { Sink() = std::move(sink); }

void UiText(std::string_view text) {
    // The end pointer is passed because a string_view need not be zero-terminated.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    RecordLastItem(DrawnTextKind::Text, text, true);
}

void UiTextColored(ImU32 colour, std::string_view text) {
    // The colour stays pushed until UiText has returned, since the record takes its colour from
    // the style.
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    UiText(text);
    ImGui::PopStyleColor();
}

void UiTextDisabled(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    UiText(text);
    ImGui::PopStyleColor();
}

void UiDrawListText(ImDrawList* list, ImVec2 pos, ImU32 colour, std::string_view text, const ImFont* font,
                    float fontSize, const ImVec4* clip) {
    if (list == nullptr) return;
    const ImFont* drawFont = font != nullptr ? font : ImGui::GetFont();
    const float size = fontSize > 0.0f ? fontSize : ImGui::GetFontSize();
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    list->AddText(drawFont, size, pos, colour, begin, end, 0.0f, clip);
    if (!Sink()) return;
    DrawnText record;
    record.kind = DrawnTextKind::Text;
    record.text.assign(begin, text.size());
    // A draw list leaves no item behind, so the rectangle is measured with the same font and size,
    // without wrapping. clip does not shrink it: the record covers the whole text.
    const ImVec2 extent = drawFont->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end);
    record.min = pos;
    record.max = ImVec2(pos.x + extent.x, pos.y + extent.y);
    record.colour = colour;
    record.font = drawFont;
    record.fontSize = size;
    record.enabled = !InDisabledBlock();
    Sink()(record);
}

bool UiMenuItem(const char* label, bool enabled, bool selected, const char* shortcut) {
    // The library takes shortcut, selected and enabled in an order unlike this function's; keep
    // the arguments matched when changing either list.
    const bool chosen = ImGui::MenuItem(label, shortcut, selected, enabled);
    RecordLastItem(DrawnTextKind::MenuItem, VisibleLabel(label), enabled, selected);
    return chosen;
}

bool UiSelectable(const char* label, bool selected, ImGuiSelectableFlags flags, ImVec2 size) {
    const bool chosen = ImGui::Selectable(label, selected, flags, size);
    // The disabled state comes in as a flag here and is turned into the enabled value of the
    // record.
    const bool enabled = (flags & ImGuiSelectableFlags_Disabled) == 0;
    RecordLastItem(DrawnTextKind::MenuItem, VisibleLabel(label), enabled, selected);
    return chosen;
}

bool UiBeginMenu(const char* label, bool enabled) {
    // Recorded before the call: an opened menu makes its own window current, so the label's
    // rectangle is the text's own at the cursor, and the menu's items follow its record.
    if (Sink()) {
        const std::string_view visible = VisibleLabel(label);
        DrawnText record;
        record.kind = DrawnTextKind::Menu;
        record.text.assign(visible.data(), visible.size());
        record.min = ImGui::GetCursorScreenPos();
        const ImVec2 extent = ImGui::CalcTextSize(visible.data(), visible.data() + visible.size());
        record.max = ImVec2(record.min.x + extent.x, record.min.y + ImGui::GetTextLineHeight());
        record.colour = ImGui::GetColorU32(ImGuiCol_Text, enabled ? 1.0f : ImGui::GetStyle().DisabledAlpha);
        record.font = ImGui::GetFont();
        record.fontSize = ImGui::GetFontSize();
        record.enabled = enabled && !InDisabledBlock();
        Sink()(record);
    }
    return ImGui::BeginMenu(label, enabled);
}

bool UiButton(const char* label, ImVec2 size) {
    const bool clicked = ImGui::Button(label, size);
    // A button has no enabled argument of its own; a disabled block around it is still found by
    // RecordLastItem.
    RecordLastItem(DrawnTextKind::Button, VisibleLabel(label), true);
    return clicked;
}

void UiSeparator() {
    ImGui::Separator();
    RecordLastItem(DrawnTextKind::Separator, {}, true);
}

}  // namespace qrtn
