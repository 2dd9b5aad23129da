// Lock questions over the placed train.
#include "model/MixModel.h"
#include "model/TrainQueries.h"

namespace qrtn {

bool InLockedTransition(const MixModel& model, std::int32_t index) {
    if (model.HasLockedTransition(index)) return true;
    const std::int32_t before = PlacedNeighbour(model, index, -1);
    const std::int32_t after = PlacedNeighbour(model, index, 1);
    return (before >= 0 && model.IsTransitionLocked(before, index)) ||
           (after >= 0 && model.IsTransitionLocked(index, after));
}

std::pair<std::int32_t, std::int32_t> PlacedLinkedRun(const MixModel& model, std::int32_t index) {
    if (!model.IsTrackIndex(index)) return {-1, -1};
    // The track linked to k on the side of step, -1 when none.
    const auto linked = [&model](std::int32_t k, int step) -> std::int32_t {
        const std::int32_t next = k + step;
        if (model.IsTrackIndex(next) &&
            (step < 0 ? model.IsTransitionLocked(next, k) : model.IsTransitionLocked(k, next))) {
            return next;
        }
        const std::int32_t placed = PlacedNeighbour(model, k, step);
        if (placed < 0 || placed == next) return -1;
        return (step < 0 ? model.IsTransitionLocked(placed, k) : model.IsTransitionLocked(k, placed)) ? placed : -1;
    };
    std::int32_t first = index;
    for (std::int32_t p = linked(first, -1); p >= 0; p = linked(first, -1)) first = p;
    std::int32_t last = index;
    for (std::int32_t n = linked(last, 1); n >= 0; n = linked(last, 1)) last = n;
    if (first == last) return {-1, -1};
    return {first, last};
}

}  // namespace qrtn
