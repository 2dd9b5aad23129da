#pragma once
// Applying one finished analysis to the mix and the library; ApplyAnalysisResults (declared
// with the other per-frame steps) runs these for every result of a frame's batch.
#include <cstdint>

#include "analysis/AnalysisJob.h"
#include "library/DbTrack.h"
#include "project/AnalysisFrame.h"

namespace qrtn {

struct AnalysisAppState;
class MixModel;
struct MixTrack;

inline constexpr const char* kLibraryRefreshUndoLabel = "Library reanalyze (mix refresh)";

// Applies the result to one track; false, with the track's analysis untouched, when the
// track is user-verified and the result may not overwrite it. The track is marked analysed
// and a valid loudness is copied either way.
bool ApplyResultToMixTrack(MixTrack& track, const AnalysisResult& result);

// A re-analysis that failed leaves the track as it was before: its grid was never touched,
// and the key it hid is given back, so the track neither loses its place nor its key.
void RestoreAfterFailedReanalysis(const AnalysisAppState& state, MixTrack& track);

// After a timing change: refit the track in place when allowed, else rebuild its clip.
void RefitOrRebuild(MixModel& model, std::int32_t index, float oldBpm, float newBpm, bool refit);

// A library result brought to every mix track of its file.
void PropagateLibraryResultToMix(AnalysisServices& services, const AnalysisResult& result, bool& anythingApplied);

}  // namespace qrtn
