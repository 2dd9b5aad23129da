#pragma once
// Small pieces that panels and dialogs share: the shake-and-flash of a refused click, the
// minutes-and-seconds text, one line of a result list, and the widgets that give panels and
// dialogs one look (badges, dialog headers, coloured buttons, the edit menu and the clear
// button of text fields, right alignment, wrapped text). Interface thread only.
#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qrtn {

// The short shake and red flash that marks a refused click: six steps of 0.05 s, each with a
// horizontal offset and an overlay alpha. Nothing runs between frames: a flash shows only while
// its widget is drawn. Embed one per widget that can refuse input.
struct ClickFlash {
    static constexpr int kSteps = 6;
    static constexpr double kStepSeconds = 0.05;
    static constexpr int kOffsets[kSteps] = {-3, 3, -2, 2, -1, 0};
    static constexpr int kAlphas[kSteps] = {170, 90, 150, 70, 120, 0};

    double startTime = -1.0;  // interface clock of the last trigger; -1 when idle
    int step = -1;            // chosen by the last Begin; -1 for none
    int offset = 0;           // horizontal pixels applied by the last Begin
    int frame = 0;            // interface frame number of the last Begin

    // The step shown at now for a flash triggered at startTime; -1 for none.
    static int StepAt(double startTime, double now);

    // Starts (or restarts) the flash at the interface clock, or at now.
    void Trigger();
    void Trigger(double now);
    // Before drawing the widget: picks the step and moves the cursor by its offset.
    void Begin();
    void Begin(double now, int frameNumber);
    // Right after the widget: fills the last item's rectangle with the step's red overlay.
    void End();
};

// "m:ss" of whole seconds rounded to the nearest; negative and NaN give "0:00", infinity and
// values beyond the int range the largest count of seconds.
std::string FormatMinSec(double seconds);

// A check mark and the text when ok, else the text in a warning colour; then a separator and a
// vertical spacing. The text is drawn as it is (no format conversions).
void DrawResultLine(std::string_view text, bool ok);

// Badge kinds: 0 information, 1 warning, 2 error or danger, 3 question, 4 success; any other
// value is 0. The kind's colour, opaque.
ImU32 BadgeColour(int kind);
// A rounded square of side s at pos on the window's draw list: the kind's colour faded as
// fill, opaque as outline, and its glyph ("i", "!", "?", or a drawn check mark for 4).
void DrawIconBadge(ImVec2 pos, float side, int kind);
// The badge beside the title (empty when null) in the bold font, then the cursor below both.
void DrawDialogHeader(int kind, const char* title);

// Button kinds: 0 primary, 2 danger, any other neutral.
struct ButtonColours {
    ImU32 normal = 0;
    ImU32 hovered = 0;
    ImU32 pressed = 0;
};
ButtonColours StyledButtonColours(int kind);
inline constexpr ImU32 kStyledButtonLabel = IM_COL32(243, 244, 246, 255);
// A standard button in the kind's colours; a size component of 0 is the library's choice.
bool StyledButton(const char* label, int kind, ImVec2 size = ImVec2(0.0f, 0.0f));

// Moves the cursor right so that an item of width ends at the right edge; nothing when it
// does not fit.
void AlignRight(float width);
// The text wrapped at the right edge of the available region.
void WrappedText(std::string_view text);
// A label followed on its line by a separator line to the right edge of the content region
// (the interface library of this build has none). The label is drawn as it is.
void SeparatorText(std::string_view label);
// A clickable text in the link colour, underlined while hovered with the hand cursor (the
// interface library of this build has none). The part of label after "##" is its identifier
// only. True on the click.
bool TextLink(const char* label);

// The right-click edit menu of the text field drawn just before: paste, copy, cut, select all
// and clear, on the field's selection while it is being edited. Edits keep the zero-terminated
// buffer within capacity - 1 bytes without splitting a UTF-8 character. True when it changed
// the buffer.
bool TextFieldContextMenu(char* buffer, std::size_t capacity);

// A small "X" at the right end of the text field that starts at the cursor and is width
// wide; call right before the field and EndInputClearButton right after it. A click
// deactivates the field named inputId when it is the active one, empties buffer when given
// and returns true.
bool InputClearButton(const char* buttonId, const char* inputId, char* buffer, float width);
void EndInputClearButton();

}  // namespace qrtn
