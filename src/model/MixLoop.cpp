// The loop region and the end of interactive edits: neither is an edit of the saved mix, so
// their notifications leave the revision alone.
#include <cmath>
#include <utility>

#include "model/MixModel.h"

namespace qrtn {
namespace {

// Shorter loops are off; bounds this close count as unchanged.
constexpr float kLoopMinLength = 0.0001f;

}  // namespace

void MixModel::SetLoopRange(float a, float b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return;
    if (a > b) std::swap(a, b);
    const bool enabled = b > a + kLoopMinLength;
    if (enabled == loopEnabled && std::fabs(loopStart - a) <= kLoopMinLength &&
        std::fabs(loopEnd - b) <= kLoopMinLength) {
        return;
    }
    loopEnabled = enabled;
    loopStart = a;
    loopEnd = b;
    NotifyChange(MixChangeKind::LoopRegion, -1);
}

void MixModel::ClearLoopRange() {
    if (!loopEnabled) return;
    loopEnabled = false;
    loopStart = 0.0f;
    loopEnd = 0.0f;
    NotifyChange(MixChangeKind::LoopRegion, -1);
}

void MixModel::FinishInteractiveChange() {
    gesture.isInteractiveDrag = false;
    // The next drag's first throttled notification goes through.
    gesture.throttleStampValid = false;
    InvalidateTransitions();
    NotifyChange(MixChangeKind::Selection, -1);
}

}  // namespace qrtn
