#pragma once
// The model's derived state, which only the model itself reads and writes; tests use this to
// prime or inspect it.
#include <cstdint>
#include <vector>

#include "model/MixModel.h"

namespace qrtn {

struct MixModelInternals {
    static std::vector<MixTransition>& Transitions(MixModel& m) { return m.transitions; }
    // The cached list counts as built for the mix as it stands, without rebuilding it.
    static void MarkTransitionsCurrent(MixModel& m) {
        m.transitionsBuilt_ = true;
        m.transitionsRevision_ = m.revision;
        m.transitionsInvalidations_ = m.invalidations_;
        m.pendingRepairs_.clear();
    }
    static bool TransitionsCurrent(const MixModel& m) { return m.TransitionsCurrent(); }
    static void StoreExtents(const MixModel& m, std::int32_t index, const TrackExtents& e) {
        m.StoreTrackExtents(index, e);
    }
    static const TrackExtents* CachedExtents(const MixModel& m, std::int32_t index) {
        return m.CachedTrackExtents(index);
    }
    static std::int32_t& TransitionsReserved(MixModel& m) { return m.transitionsReserved; }
};

}  // namespace qrtn
