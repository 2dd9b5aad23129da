#pragma once
// The process-wide interface scale: design pixels to screen pixels. Set at start-up from the
// window's content scale and again when the window moves to a monitor with another scale.
namespace qrtn {

// roundf(x × scale), halves away from zero.
float ScaleUi(float x);
// The same, never below 1 (line widths and borders).
float ScaleUiAtLeastOne(float x);

float GetUiScale();
void SetUiScale(float scale);

// Whether a content scale reported by the window system can be used: finite, above 0 and
// at most kMaxContentScale (a larger one would build fonts no atlas can hold).
inline constexpr float kMaxContentScale = 16.0f;
bool IsUsableContentScale(float scale);

}  // namespace qrtn
