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

// A listener that breaks the mix once, at the first change that leaves it with count tracks, and
// then sets count to 0 (0: it waits). count must outlive the mix's listeners.
inline void BreakAtTrackCount(MixModel& mix, std::size_t& count) {
    mix.changeListeners.push_back([&mix, &count] {
        if (count == 0 || mix.GetTrackCount() != count) return;
        count = 0;
        UnorderVolumeNodes(mix, 0);
    });
}

}  // namespace qrtn::test
