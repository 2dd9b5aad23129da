#pragma once
// The end of a load: the tracks the user chose to drop are removed from the finalised staging
// model, the geometry is validated, what could not be repaired is listed in the geometry
// report, and the model is handed over to the application exactly once.
//
// A finalised job (phase 18) goes to post-processing with ProjectLoadJob::BeginPostProcess,
// is driven by ProjectFinalizePostRemoval until the validation has finished, is sealed
// (ProjectLoadJob::SealPostProcess), its payload taken (ProjectLoadJob::TakePublication) and
// applied (ApplyPublication), and the publication completed (ProjectLoadJob::CompletePublication).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/GeometryInvariants.h"
#include "model/MixModel.h"
#include "project/ProjectLoadJob.h"

namespace qrtn {

// Removes the listed tracks (indexes into the staging model, strictly descending), one per
// unit of the budget, then validates the geometry once. Runs at phase 19 only. A list that
// breaks the rules, or differs from the one of the first call, fails the job. Geometry that the
// removals broke fails the job; geometry that was already broken before them is published with
// the report, as it is without removals. The progress counts removals plus the validation out
// of list size + 1.
FinalizeProgress ProjectFinalizePostRemoval(const ProjectLoadJobHolder& job, MixModel& staging,
                                            std::span<const std::int32_t> removals, FinalizeBudget& budget);

// Rebuilds the geometry report from the violations and logs each entry.
void ProjectLoadGeometryReport(const MixModel& model, const std::vector<InvariantViolation>& violations);

// The geometry report of the current load: one process-wide list, interface thread only.
const std::vector<GeometryReportEntry>& ProjectLoadGeometryReportEntries();
void ClearProjectLoadGeometryReport();

// The label of a track in the report: "artist — title", the title, the artist, the file name,
// else "Track " and the 1-based index. Empty for an index that names no track.
std::string GeometryReportTrackLabel(const MixModel& model, std::int32_t index);

// Moves the staging model into the application's model (MixModel::CommitFrom) and installs the
// payload: the summary becomes the one of the last load, and the process-wide next track id is
// raised to the payload's (never lowered). False, with nothing changed, for an invalid payload.
bool ApplyPublication(MixModel& application, MixModel& staging, const Publication& publication);

// What the last published load found and repaired (leaked previews, keys fixed, next track id).
LoadSummary LastProjectLoadSummary();

}  // namespace qrtn
