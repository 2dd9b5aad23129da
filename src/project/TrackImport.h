#pragma once
// Turning audio files into tracks of the mix: from the file, the library and the analysis
// cache, refused when a known tempo lies outside the project's genre profile, placed at the
// requested index, and queued for analysis when it has none. Interface thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "project/AnalysisFrame.h"

namespace qrtn {

// The new track's index, or -1 (a file that is missing, not a regular file or not readable as
// audio, tempo outside the profile, or refused by the model). A negative index or one past the
// end appends. An unreadable or refused file is added to misses when given (a tempo refusal has
// a notice of its own).
std::int32_t ImportTrackIntoMix(AnalysisServices& services, const std::string& path, std::int32_t index,
                                ImportMisses* misses = nullptr);

// One notice that names the files that were not imported and why; nothing when there are none
// or no message box.
void NotifyImportMisses(AnalysisServices& services, const ImportMisses& misses);

// Queues a full analysis for every mix track without one that has a path and no job out yet
// (analysisPending), marking it pending. fromProjectLoad: the set of the project's first
// analyses (AnalysisAppState::inFlightTrackIds) starts afresh and receives the queued ids. The
// number of jobs queued.
std::int32_t StartAnalysisIfNeeded(AnalysisServices& services, bool fromProjectLoad);

// Every non-empty path appended in list order, then one notice for the files that did not
// arrive; how many were imported.
std::int32_t ImportTracksIntoMix(AnalysisServices& services, const std::vector<std::string>& paths);

}  // namespace qrtn
