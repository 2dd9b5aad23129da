#pragma once
// Applying one finished analysis to the mix and the library; ApplyAnalysisResults (declared
// with the other per-frame steps) runs these for every result of a frame's batch.
#include <cstdint>

#include "analysis/AnalysisJob.h"
#include "library/DbTrack.h"
#include "project/AnalysisFrame.h"

namespace qrtn {

struct MixTrack;

inline constexpr const char* kLibraryRefreshUndoLabel = "Library reanalyze (mix refresh)";

// Applies the result to one track; false, with the track's analysis untouched, when the
// track is user-verified and the result may not overwrite it. The track is marked analysed
// and a valid loudness is copied either way.
bool ApplyResultToMixTrack(MixTrack& track, const AnalysisResult& result);

// A library result brought to every mix track of its file.
void PropagateLibraryResultToMix(AnalysisServices& services, const AnalysisResult& result, bool& anythingApplied);

}  // namespace qrtn
