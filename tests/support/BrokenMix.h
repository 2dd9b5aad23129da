#pragma once
// A mix broken by hand, as no edit may, so that a test can watch the edit guard refuse.
#include <cstddef>
#include <vector>

#include "model/MixModel.h"

namespace qrtn::test {

// A track's volume nodes out of time order: a fault the guard refuses and no repair removes.
inline void UnorderVolumeNodes(MixModel& mix, std::size_t track) {
    mix.doc.tracks[track].automation.volume.nodes =
        std::vector<AutomationNode>{{100.0f, 0.5f, kCurveLinear}, {90.0f, 0.5f, kCurveLinear}};
}

}  // namespace qrtn::test
