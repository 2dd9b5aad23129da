#pragma once
// The audition controller's callback table as the entry function wires it: the entries whose
// owners exist in the running program; the panels' entries stay empty until those panels do.
#include <cstdint>

#include "ui/library/AuditionController.h"

namespace qrtn {

struct AppCore;
struct AnalysisServices;

AuditionController::Callbacks BuildAuditionCallbacks(AppCore& core, AnalysisServices& services);

// A model listener that raises the request whenever the track order changed while audition is
// on; the main loop answers it with ValidatePair at the start of its next iteration.
void ListenForAuditionReorders(MixModel& model, bool& validateRequested);

}  // namespace qrtn
