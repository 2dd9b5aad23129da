/*
 * Holds the one scale factor, 1 until it is set, and rounds scaled lengths to whole pixels.
 */
#include "ui/common/UiScale.h"

#include <cmath>

namespace qrtn {
namespace {

float& Scale() {
    static float scale = 1.0f;
    return scale;
}

}  // namespace

// At scale 1.25 a length of 10 gives 12.5, hence 13.
float ScaleUi(float x) { return std::round(x * Scale()); }

float ScaleUiAtLeastOne(float x) {
    const float v = ScaleUi(x);
    return v >= 1.0f ? v : 1.0f;
}

float GetUiScale() { return Scale(); }

void SetUiScale(float scale) { Scale() = scale; }

bool IsUsableContentScale(float scale) {
    return std::isfinite(scale) && scale > 0.0f && scale <= kMaxContentScale;
}

}  // namespace qrtn
