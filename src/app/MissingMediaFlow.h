#pragma once
// Applying the missing-media dialog's rows to a held project before it is finalised.
#include <cstdint>
#include <vector>

#include "project/ProjectReader.h"
#include "ui/dialogs/ImGuiMissingMediaDialog.h"

namespace qrtn {

// Shortens or moves the track's clips of the project so that none reaches past a file of
// duration seconds (the track's own tempo against the project's master tempo).
void FitProjectItemsToDuration(ProjectIO::ProjectData& project, std::int32_t trackIndex, float duration);

// Located rows take their new file (with its duration, rate and channels when readable),
// skipped rows keep their track silent (saved, so they are not asked about again), removed rows
// are returned as the strictly descending track indexes to remove. Rows are matched by
// trackIndex; an index outside the project is ignored.
std::vector<std::int32_t> ApplyMissingMediaRows(ProjectIO::ProjectData& project,
                                                const std::vector<ImGuiMissingMediaDialog::MissingTrack>& rows);

}  // namespace qrtn
