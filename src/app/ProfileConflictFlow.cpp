#include "app/ProfileConflictFlow.h"

#include "core/MessageBox.h"
#include "project/AnalysisFrame.h"

namespace qrtn {

bool StepProfileConflict(AnalysisServices& /*services*/, MessageBox& /*box*/) { return false; }

}  // namespace qrtn
