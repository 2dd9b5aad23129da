#pragma once
// Small pieces that panels and dialogs share: the shake-and-flash of a refused click, the
// minutes-and-seconds text and one line of a result list. Interface thread only.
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

}  // namespace qrtn
