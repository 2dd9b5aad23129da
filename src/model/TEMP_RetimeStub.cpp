// TEMP: placeholder so this branch links on its own; the lane-editing branch defines the real
// function. Delete this file when the two are merged.
#include "model/MixModel.h"

namespace qrtn {

void MixModel::ApplyInLaneEdit(std::int32_t, float) {}

}  // namespace qrtn
