// Lock questions over the placed train.
#include "model/MixModel.h"
#include "model/TrainQueries.h"

namespace qrtn {

bool InLockedTransition(const MixModel& model, std::int32_t index) {
    if (model.HasLockedTransition(index)) return true;
    // A track still waiting for its place can stand between two placed ones, so the pairs across
    // such a gap are asked about too, the earlier track first.
    const std::int32_t before = PlacedNeighbour(model, index, -1);
    const std::int32_t after = PlacedNeighbour(model, index, 1);
    return (before >= 0 && model.IsTransitionLocked(before, index)) ||
           (after >= 0 && model.IsTransitionLocked(index, after));
}

// With track 4 waiting between 3 and 5, index 3 and step 1 tries pair 3-4, then 3-5; -1 means
// neither is locked.
std::int32_t LinkedNeighbour(const MixModel& model, std::int32_t index, int step) {
    const std::int32_t next = index + step;
    if (model.IsTrackIndex(next) &&
        (step < 0 ? model.IsTransitionLocked(next, index) : model.IsTransitionLocked(index, next))) {
        return next;
    }
    const std::int32_t placed = PlacedNeighbour(model, index, step);
    // The adjacent pair was already found unlocked above.
    if (placed < 0 || placed == next) return -1;
    return (step < 0 ? model.IsTransitionLocked(placed, index) : model.IsTransitionLocked(index, placed)) ? placed : -1;
}

}  // namespace qrtn
