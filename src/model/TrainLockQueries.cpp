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

}  // namespace qrtn
