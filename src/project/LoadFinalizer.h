#pragma once
// Turning a parsed project into a consistent mix on a staging model, a few milliseconds per
// frame: items, transition modifiers, chains and locks go in; leaked audition previews, musical
// key names and old cut positions are fixed; the tracks are placed, re-anchored, re-coincided,
// pinned to zero and the train is healed in bounded passes. The application's own model is not
// touched here (LoadPublication.h hands the result over).
//
// The staging model should run with its invariant checks off (MixModel::suppressValidation)
// and without the application's listeners; the open flow creates it, applies the project's
// settings to it and copies the project's tracks into it before the first call.
#include "model/MixModel.h"
#include "project/ProjectLoadJob.h"
#include "project/ProjectReader.h"

namespace qrtn {

// Runs finalisation steps until the budget is spent or a step yields, and reports where the
// job stands. A new job is made by the caller (an empty holder reports failure). Calls at phase
// 18 or later run nothing. Every call does at least one unit of work. An exception thrown by a
// step fails the job (phase 22, its message as the error) and never leaves the call.
FinalizeProgress ApplyProjectFinalize(const ProjectLoadJobHolder& job, MixModel& staging,
                                      const ProjectIO::ProjectData& data, FinalizeBudget& budget);

// The end of one train-heal pass: counts it and tells whether the heal is over (two clean passes
// in a row, eight passes, or broken junctions that the pass neither healed nor re-coincided).
// When it is not, the pass state is reset for the next pass.
bool FinishTrainHealPass(TrainHealState& heal);

}  // namespace qrtn
