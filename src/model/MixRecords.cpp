/*
 * Puts preset 3 on a new modifier's outgoing volume curve only.
 */
#include "model/MixRecords.h"

namespace qrtn {

TransitionModifier::TransitionModifier() { fromAutomation.volume.SetPreset(3); }

}  // namespace qrtn
