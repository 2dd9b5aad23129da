// Stand-in until the per-track double-drop recalculation lands.
#include "model/MixModel.h"

namespace qrtn {

bool MixModel::RecalculateDoubleDropForTrack(std::int32_t) { return true; }

}  // namespace qrtn
