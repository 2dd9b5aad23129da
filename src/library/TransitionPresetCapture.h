#pragma once
// Taking a transition's automation as a preset, the reverse of applying one.
#include <cstdint>
#include <string_view>

#include "model/TransitionPreset.h"

namespace qrtn::TransitionPresetIO {

// The nodes that transition n's two tracks carry inside its window (0.01 s of curve time
// wider on each side), with times as window fractions; the name alone, with no nodes, for an
// unusable transition. The path stays empty.
TransitionPreset CaptureFromTransition(const MixModel& mix, std::int32_t n, std::string_view name);

}  // namespace qrtn::TransitionPresetIO
