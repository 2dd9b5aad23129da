/*
 * Draws the interface's small shared widgets on top of Dear ImGui and adds a clear button and an
 * edit menu to its text fields. Two pairs of calls hold state in between: ClickFlash Begin and End
 * enclose the flashing item, and InputClearButton and EndInputClearButton enclose the field that
 * shares the button's space. TextFieldContextMenu works on the library's last item, so it has to
 * follow its field directly. It edits the caller's buffer first and then rebuilds the library's
 * own edit state from it, because a field being edited works from that state and not from the
 * buffer.
 */
#include "ui/common/SharedWidgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Locale.h"
#include "core/Text.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"

namespace qrtn {

int ClickFlash::StepAt(double startTime, double now) {
    // Written as negated comparisons so that NaN is rejected too. A negative start time means no
    // flash, and so does a start that lies ahead of now.
    if (!(startTime >= 0.0) || !(now >= startTime)) return -1;
    const double k = std::floor((now - startTime) / kStepSeconds);
    // The range is checked on the double, before the cast, so a flash that started very long ago
    // cannot overflow the int.
    return k >= 0.0 && k < kSteps ? static_cast<int>(k) : -1;
}

void ClickFlash::Trigger() { Trigger(ImGui::GetTime()); }

void ClickFlash::Trigger(double now) { startTime = now; }

void ClickFlash::Begin() { Begin(ImGui::GetTime(), ImGui::GetFrameCount()); }

void ClickFlash::Begin(double now, int frameNumber) {
    step = StepAt(startTime, now);
    offset = step >= 0 ? kOffsets[step] : 0;
    frame = frameNumber;
    // Shifts only the item submitted next. Outside a flash the cursor is left alone, so the layout
    // is the same as without the calls.
    if (step >= 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + static_cast<float>(offset));
}

void ClickFlash::End() {
    if (step < 0) return;
    const int alpha = kAlphas[step];
    // Cleared before drawing, so a second End without a new Begin does nothing. The tint covers
    // the last item's rectangle, which is why End must come right after the flashing item.
    step = -1;
    if (alpha != 0) {
        ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                                  IM_COL32(230, 70, 70, alpha));
    }
}

std::string FormatMinSec(double seconds) {
    int n = 0;
    // NaN and negative times fail this test and give 0:00. Halves round up, so 59.5 becomes 60 and
    // prints as 1:00; there is no hour part, so 3725 prints as 62:05.
    if (seconds > 0.0) {
        const double rounded = std::floor(seconds + 0.5);
        n = rounded >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(rounded);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", n / 60, n % 60);
    return text;
}

void DrawResultLine(std::string_view text, bool ok) {
    // Through the text helpers, so that what a result window says can be read back.
    if (ok) {
        ImGui::TextColored(ImVec4(0.22f, 0.80f, 0.42f, 1.0f), "\xE2\x9C\x94");
        ImGui::SameLine();
        UiText(text);
    } else {
        UiTextColored(ImGui::ColorConvertFloat4ToU32(ImVec4(0.95f, 0.62f, 0.25f, 1.0f)), text);
    }
    ImGui::Separator();
    ImGui::Spacing();
}

ImU32 BadgeColour(int kind) {
    switch (kind) {
        case 1: return IM_COL32(245, 158, 11, 255);
        case 2: return IM_COL32(239, 68, 68, 255);
        case 4: return IM_COL32(16, 185, 129, 255);
        default: return IM_COL32(59, 130, 246, 255);  // 0, 3 and every unknown kind
    }
}

void DrawIconBadge(ImVec2 pos, float side, int kind) {
    if (!std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(side) || side <= 0.0f) return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 colour = BadgeColour(kind);
    // The border colour with its alpha replaced by 46 of 255, about 18 %, so the badge is a faint
    // tint inside a solid outline.
    const ImU32 fill = (colour & ~IM_COL32_A_MASK) | (46u << IM_COL32_A_SHIFT);
    const float rounding = ScaleUi(5.0f);
    const ImVec2 end(pos.x + side, pos.y + side);
    list->AddRectFilled(pos, end, fill, rounding);
    list->AddRect(pos, end, colour, rounding, 0, 1.0f);
    // The tick is two lines through points given as fractions of the side: for a side of 100 it
    // runs from (28, 50) down to (44, 66) and up to (74, 34).
    if (kind == 4) {
        const float thickness = ScaleUiAtLeastOne(2.0f);
        const ImVec2 a(pos.x + 0.28f * side, pos.y + 0.5f * side);
        const ImVec2 b(pos.x + 0.44f * side, pos.y + 0.66f * side);
        const ImVec2 c(pos.x + 0.74f * side, pos.y + 0.34f * side);
        list->AddLine(a, b, colour, thickness);
        list->AddLine(b, c, colour, thickness);
        return;
    }
    const char* glyph = kind == 3 ? "?" : (kind == 1 || kind == 2) ? "!" : "i";
    const ImVec2 size = ImGui::CalcTextSize(glyph);
    UiDrawListText(list, ImVec2(pos.x + (side - size.x) / 2.0f, pos.y + (side - size.y) / 2.0f), colour, glyph);
}

void DrawDialogHeader(int kind, const char* title) {
    const float f = ImGui::GetFontSize();
    const float s = ScaleUi(8.0f) + f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    DrawIconBadge(p, s, kind);
    ImGui::Dummy(ImVec2(s, s));
    ImGui::SameLine(0.0f, ScaleUi(10.0f));
    // Keeps the x that SameLine chose and lowers only y, to centre the title on the badge. With a
    // font size of 16 and a badge of 24 the text starts 4 pixels below the badge's top.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, p.y + (s - f) / 2.0f));
    // The bold font falls back to the regular one when its file could not be loaded.
    ImFont* bold = FontBold();
    // One flag decides both the push and the pop, so the font stack stays balanced when there is
    // no separate bold font.
    const bool useBold = bold != nullptr && bold != FontRegular();
    if (useBold) ImGui::PushFont(bold);
    UiText(title != nullptr ? title : "");
    if (useBold) ImGui::PopFont();
    // Returns to the left edge below the badge, because the title line was moved down and its own
    // line advance would not give this position.
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + s + ScaleUi(6.0f)));
    ImGui::Spacing();
}

ButtonColours StyledButtonColours(int kind) {
    if (kind == 0) return {IM_COL32(59, 130, 246, 255), IM_COL32(79, 150, 255, 255), IM_COL32(37, 110, 226, 255)};
    if (kind == 2) return {IM_COL32(239, 68, 68, 255), IM_COL32(248, 98, 98, 255), IM_COL32(210, 48, 48, 255)};
    // Every kind other than 0 and 2 gets the neutral grey set.
    return {IM_COL32(31, 41, 55, 255), IM_COL32(55, 65, 81, 255), IM_COL32(71, 85, 99, 255)};
}

bool StyledButton(const char* label, int kind, ImVec2 size) {
    // A size that is not finite would spread through the window's layout: the library chooses.
    if (!std::isfinite(size.x)) size.x = 0.0f;
    if (!std::isfinite(size.y)) size.y = 0.0f;
    const ButtonColours colours = StyledButtonColours(kind);
    ImGui::PushStyleColor(ImGuiCol_Button, colours.normal);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colours.hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colours.pressed);
    ImGui::PushStyleColor(ImGuiCol_Text, kStyledButtonLabel);
    const bool clicked = UiButton(label != nullptr ? label : "", size);
    // Must equal the number of pushes above, or the colours would leak into later widgets.
    ImGui::PopStyleColor(4);
    return clicked;
}

void AlignRight(float width) {
    // With 300 pixels available and an item 80 wide the cursor moves right by 220. An item wider
    // than the space stays where it is and is not pulled left.
    const float room = ImGui::GetContentRegionAvail().x - width;
    if (room > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room);
}

void WrappedText(std::string_view text) {
    // The wrap position is an x inside the window and not a width, hence the cursor's position
    // plus the room left of the right edge.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
    UiText(text);
    ImGui::PopTextWrapPos();
}

void SeparatorText(std::string_view label) {
    // A skipped window submits no item, so the rectangle read below would belong to something
    // else.
    if (ImGui::GetCurrentWindow()->SkipItems) return;
    UiText(label);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float from = max.x + ImGui::GetStyle().ItemSpacing.x;
    const float to = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (to > from) {
        // Half a pixel past a whole one puts the line on a pixel centre, where it stays sharp: a
        // label from 10 to 27 gives 18.5, and so does one from 10 to 28 after rounding down would
        // give 19.5.
        const float y = std::floor((min.y + max.y) * 0.5f) + 0.5f;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(from, y), ImVec2(to, y), ImGui::GetColorU32(ImGuiCol_Separator),
                                            ScaleUiAtLeastOne(1.0f));
    }
}

bool TextLink(const char* label) {
    if (ImGui::GetCurrentWindow()->SkipItems) return false;
    // The visible text ends at a "##" mark, while the button below takes the whole label as its
    // id. Links with the same words can so be told apart by a suffix.
    const char* end = ImGui::FindRenderedTextEnd(label);
    const std::string_view visible(label, static_cast<size_t>(end - label));
    const ImVec2 size = ImGui::CalcTextSize(label, end);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // At least one pixel each way, since the library does not accept a button of zero size and the
    // visible text may be empty.
    const bool clicked = ImGui::InvisibleButton(label, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    const bool hovered = ImGui::IsItemHovered();
    const ImU32 colour = hovered ? IM_COL32(140, 190, 255, 255) : IM_COL32(100, 160, 240, 255);
    UiDrawListText(ImGui::GetWindowDrawList(), pos, colour, visible);
    if (hovered) {
        const float y = pos.y + size.y - 1.0f;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), colour,
                                            ScaleUiAtLeastOne(1.0f));
        RequestCursor(8, 1);
    }
    return clicked;
}

namespace {

// The byte offset in text after `characters` characters as the interface library counts them
// (one UTF-16 unit per decoded character, an undecodable byte run counting as one).
size_t ByteOffsetOfCharacter(const char* text, size_t length, int characters) {
    size_t at = 0;
    for (int k = 0; k < characters && at < length; ++k) {
        unsigned int c = 0;
        const int used = ImTextCharFromUtf8(&c, text + at, text + length);
        // Moves on by at least one byte, so the loop advances even where nothing could be decoded.
        // In a text of a one-byte, a two-byte and a one-byte character, two characters end at
        // offset 3.
        at += used > 0 ? static_cast<size_t>(used) : 1;
    }
    return std::min(at, length);
}

// Back to the start of the character that holds the byte at `at`.
size_t CharacterStart(const char* text, size_t at) {
    // Continuation bytes have the top bits 10. Three steps back are enough because a UTF-8
    // character has at most four bytes.
    for (int k = 0; k < 3 && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++k) --at;
    return at;
}

// The field's dormant or live edit state takes the buffer again: its UTF-16 copy, both
// lengths, the cursor at the end or everything selected, and no undo history (whose
// positions belong to the old text).
void ReloadEditState(ImGuiInputTextState& state, const char* buffer, size_t capacity, bool selectAll) {
    // The cap keeps the element count and the byte size of the wide copy within an int. A byte of
    // UTF-8 gives at most one wide unit, so room for the capacity holds the whole text.
    const int room = static_cast<int>(std::min<size_t>(capacity, INT_MAX / 8));
    state.TextW.resize(room + 1);
    const char* end = nullptr;
    state.CurLenW = ImTextStrFromUtf8(state.TextW.Data, state.TextW.Size, buffer, nullptr, &end);
    // Measured to where the conversion stopped, so that the byte length and the wide length
    // describe the same text.
    state.CurLenA = static_cast<int>(end - buffer);
    state.TextA.resize(state.CurLenA + 1);
    std::memcpy(state.TextA.Data, buffer, static_cast<size_t>(state.CurLenA));
    state.TextA[state.CurLenA] = '\0';
    state.TextAIsValid = true;
    state.Stb.cursor = state.CurLenW;
    state.Stb.select_start = selectAll ? 0 : state.CurLenW;
    state.Stb.select_end = state.CurLenW;
    state.Stb.has_preferred_x = 0;
    state.Stb.undostate.undo_point = 0;
    state.Stb.undostate.undo_char_point = 0;
    // The redo records fill their arrays from the far end, so an index equal to the array size
    // means that there are none.
    state.Stb.undostate.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
    state.Stb.undostate.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
    state.CursorClamp();
    state.CursorFollow = true;
    state.CursorAnimReset();
}

// The field takes the keyboard again in the next frame, with the reloaded state, as its own
// click would have made it.
void RefocusField(ImGuiID id, ImGuiWindow* window, bool singleLine) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Comes before SetActiveID, because focusing a window can release the active item of another
    // one.
    ImGui::FocusWindow(window);
    ImGui::SetActiveID(id, window);
    ImGui::SetFocusID(id, window);
    // Claimed after SetActiveID, which resets these masks. Without them the arrow, Home and End
    // keys would also drive the keyboard navigation.
    g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
    g.ActiveIdUsingNavInputMask |= (1 << ImGuiNavInput_Cancel);
    g.ActiveIdUsingKeyInputMask |= (static_cast<ImU64>(1) << ImGuiKey_Home) | (static_cast<ImU64>(1) << ImGuiKey_End);
    if (!singleLine) {
        g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
        g.ActiveIdUsingKeyInputMask |=
            (static_cast<ImU64>(1) << ImGuiKey_PageUp) | (static_cast<ImU64>(1) << ImGuiKey_PageDown);
    }
}

}  // namespace

bool TextFieldContextMenu(char* buffer, std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) return false;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* window = g.CurrentWindow;
    const ImGuiID fieldId = g.LastItemData.ID;
    if (window->SkipItems || fieldId == 0) return false;
    // Whether the field had the keyboard when the right click opened the menu: opening it
    // moves the focus to the menu, which deactivates the field but keeps its edit state.
    const ImGuiID editingKey = ImHashStr("##TextFieldMenuEditing", 0, fieldId);
    // The flag for popups lets a right click on the field count as a hover even while a menu is
    // open.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
        ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup)) {
        // Kept in the window's storage under a key made from the field's id, because the menu
        // stays open over many frames and the answer is known only in this one.
        window->StateStorage.SetBool(editingKey, g.ActiveId == fieldId);
        ImGui::OpenPopupEx(fieldId, ImGuiPopupFlags_MouseButtonRight);
    }
    if (!ImGui::BeginPopupEx(fieldId, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                          ImGuiWindowFlags_NoSavedSettings)) {
        return false;
    }
    // The library keeps one edit state for all text fields and returns it only if it belongs to
    // this id. Another field edited since then gives null, and the menu then works on the whole
    // text.
    ImGuiInputTextState* state = ImGui::GetInputTextState(fieldId);
    const bool editing = state != nullptr && window->StateStorage.GetBool(editingKey, false);
    const size_t length = strnlen(buffer, capacity);
    // The selection in bytes; an empty one is the insertion point.
    size_t from = length;
    size_t to = length;
    if (editing) {
        const int limit = state->CurLenW;
        // The edit state counts wide units and the buffer counts bytes, so positions are converted
        // before they are used to cut the text.
        const auto at = [&](int units) {
            return CharacterStart(buffer, ByteOffsetOfCharacter(buffer, length, std::clamp(units, 0, limit)));
        };
        // A selection made backwards has its start behind its end, hence the smaller and the
        // larger of the two.
        from = at(std::min(state->Stb.select_start, state->Stb.select_end));
        to = at(std::max(state->Stb.select_start, state->Stb.select_end));
        if (from == to) from = to = at(state->Stb.cursor);
    }
    const bool hasSelection = from < to;
    const std::string_view text(buffer, length);
    const std::string_view selected = hasSelection ? text.substr(from, to - from) : text;
    const char* clipboard = ImGui::GetClipboardText();
    const bool canPaste = clipboard != nullptr && clipboard[0] != '\0';

    bool changed = false;
    bool selectAll = false;
    std::string result;
    if (UiMenuItem(Tr("menu.edit.paste"), canPaste)) {
        // Replaces the selection: in "abcdef" with bytes 2 to 4 selected, pasting "XY" gives
        // "abXYef". With nothing selected it inserts at the cursor, or appends when the field was
        // not being edited.
        result.assign(text.substr(0, from)).append(clipboard).append(text.substr(to));
        changed = true;
    }
    if (UiMenuItem(Tr("menu.edit.copy"), length >= 1)) ImGui::SetClipboardText(std::string(selected).c_str());
    if (UiMenuItem(Tr("menu.edit.cut"), length >= 1)) {
        ImGui::SetClipboardText(std::string(selected).c_str());
        // Without a selection the result stays empty, so the cut removes the whole text, the same
        // text that went to the clipboard.
        if (hasSelection) result.assign(text.substr(0, from)).append(text.substr(to));
        changed = true;
    }
    if (UiMenuItem(Tr("menu.edit.select_all"), length >= 1 && editing)) selectAll = true;
    UiSeparator();
    if (UiMenuItem(Tr("menu.edit.field_clear"), length >= 1)) {
        result.clear();
        changed = true;
    }
    if (changed) {
        // The limit leaves one byte for the terminator. The new text was built in a string of its
        // own because its parts are views into the buffer overwritten here.
        result = CutUtf8(std::move(result), capacity - 1);
        std::memcpy(buffer, result.data(), result.size());
        buffer[result.size()] = '\0';
    }
    if (editing && (changed || selectAll)) {
        // After a change the cursor goes to the end and nothing is selected. Selecting everything
        // alone leaves the text as it was, so the method then returns false.
        ReloadEditState(*state, buffer, capacity, selectAll && !changed);
        RefocusField(fieldId, window, state->Stb.single_line != 0);
    }
    ImGui::EndPopup();
    return changed;
}

namespace {

// One splitter per nesting level: the window's own splitter belongs to tables and columns.
struct ClearButtonSplit {
    ImDrawListSplitter splitter;
    ImDrawList* list = nullptr;
};

// Levels are held by pointer so that an open one keeps its address when the vector grows. They are
// kept for reuse, and depth counts those now open.
struct ClearButtonSplits {
    std::vector<std::unique_ptr<ClearButtonSplit>> levels;
    size_t depth = 0;
};

ClearButtonSplits& Splits() {
    static ClearButtonSplits splits;
    return splits;
}

}  // namespace

bool InputClearButton(const char* buttonId, const char* inputId, char* buffer, float width) {
    ClearButtonSplits& splits = Splits();
    if (splits.levels.size() <= splits.depth) splits.levels.push_back(std::make_unique<ClearButtonSplit>());
    // Opens a level that stays open until EndInputClearButton, so each call needs its partner, in
    // reverse order when nested.
    ClearButtonSplit& split = *splits.levels[splits.depth++];
    split.list = ImGui::GetWindowDrawList();
    split.splitter.Split(split.list, 2);
    // The button is submitted before the field so that it gets the mouse where they overlap, yet
    // it has to appear on top. Channel 1 is merged after channel 0, which the field draws into.
    split.splitter.SetCurrentChannel(split.list, 1);

    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float a = ImGui::GetFrameHeight();
    if (!std::isfinite(width)) width = a;  // the button at the field's start
    // With a width of 280 and a frame height of 24 the square begins 256 pixels from the field's
    // start and ends at its right edge.
    ImGui::SetCursorScreenPos(ImVec2(p.x + width - a, p.y));
    const bool clicked = ImGui::InvisibleButton(buttonId != nullptr ? buttonId : "##clear", ImVec2(a, a));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    if (clicked) {
        // The active field would write its old text back in the next frame.
        if (inputId != nullptr && ImGui::GetActiveID() == ImGui::GetID(inputId)) ImGui::ClearActiveID();
        if (buffer != nullptr) buffer[0] = '\0';
    }
    const float textWidth = ImGui::CalcTextSize("X").x;
    const float x = min.x + (max.x - min.x - textWidth) / 2.0f;
    const float y = CenterTextVerticallyByInk("X", min.y, max.y);
    UiDrawListText(split.list, ImVec2(x, y), IM_COL32(255, 255, 255, hovered ? 190 : 128), "X");

    // Back to the start, so the field that follows is laid out as if the button had taken no
    // space.
    ImGui::SetCursorScreenPos(p);
    split.splitter.SetCurrentChannel(split.list, 0);
    return clicked;
}

void EndInputClearButton() {
    ClearButtonSplits& splits = Splits();
    if (splits.depth == 0) return;
    ClearButtonSplit& split = *splits.levels[--splits.depth];
    // Merges into the list remembered at the split, whichever window is current now. A call with
    // no level open has already returned.
    split.splitter.Merge(split.list);
    split.list = nullptr;
}

}  // namespace qrtn
