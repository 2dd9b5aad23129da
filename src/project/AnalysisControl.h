#pragma once
// Starting and stopping analysis of the mix's tracks from the interface: re-analysis in four
// modes, measuring missing loudness, cancelling with a rollback, and the queue of tracks whose
// tempo conflicts with the project's genre profile. Interface thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "project/AnalysisFrame.h"

namespace qrtn {

class MixModel;
struct MixTrack;
struct AnalysisAppState;

inline constexpr const char* kReanalyzeUndoLabel = "Re-analyze tracks";

// The first full analysis of a mix track's file under the project's genre profile.
AnalysisJob FullJobForMixTrack(const MixModel& model, const MixTrack& track);

// Which tracks a re-analysis code names and in which mode.
struct ReanalyzeRequest {
    enum class Scope { All, Selection, One };
    Scope scope = Scope::All;
    std::int32_t trackIndex = -1;  // Scope::One only
    std::uint32_t mode = 0;        // 0 full, 1 tempo and grid, 2 key, 3 sections
};

// -1..-4: every track in mode 0..3; -5..-7: the selection in mode 0..2, below -7 the
// selection in mode 3; from 0: track code & 0xFFFFFF in mode code >> 24.
ReanalyzeRequest DecodeReanalyzeCode(std::int32_t code);

// Stops sound, takes one "Re-analyze tracks" snapshot per batch and enqueues a job per target.
void Reanalyze(AnalysisServices& services, std::int32_t code);
// One re-analysis job for the track; nothing for an index outside the mix or a mode above 3.
// False when no job was queued.
bool ReanalyzeTrack(AnalysisServices& services, std::int32_t trackIndex, std::uint32_t mode);

// Indices of the tracks whose loudness is not usable.
std::vector<std::int32_t> TracksMissingLoudness(const MixModel& model);
// Loudness-only jobs for those tracks, and a notice saying how many.
void AnalyzeMissingLoudness(AnalysisServices& services);

// Cancels every analysis job and rolls back: a running re-analysis batch to its snapshot when
// nothing was done after it; when the mix was edited meanwhile, only the batch's tracks get
// their analysis and places back. Otherwise the tracks still waiting for their first analysis
// are removed. cancelCounter (may be null) is the shell's count of cancels.
void CancelAnalysis(AnalysisServices& services, std::int32_t* cancelCounter);

// Around the re-analysis batch's own changes to the mix: Begin notes an edit made since the
// batch last changed the mix, End records the revision the batch leaves. Nothing outside a batch.
void BeginReanalysisChanges(AnalysisAppState& state, const MixModel& model);
void EndReanalysisChanges(AnalysisAppState& state, const MixModel& model);

// The profile check: one conflict at a time, first in, first out.
void QueueProfileConflict(AnalysisAppState& state, const std::string& path, float bpm);
void PopNextPendingAnalysis(AnalysisAppState& state);

// True when no job of the pool can still report: nothing queued, running or handing its result
// over. A null pool never runs anything.
bool PoolDrained(const AnalysisThreadPool* pool);

// Empties the model's queue of paths waiting for analysis.
void ClearPendingAnalysis(MixModel& model);

}  // namespace qrtn
