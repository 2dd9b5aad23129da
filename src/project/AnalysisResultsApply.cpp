/*
 * Takes finished analysis results off the list shared with the workers and carries each into the
 * library rows and mix tracks of its file. The batch is swapped out under the lock, then each
 * result is ticked off the bookkeeping, has its numbers checked and is routed: probes to the
 * profile check, results with a library id to the library path, the rest to the mix path. Both
 * paths change tracks through ApplyResultToMixTrack and queue row writes on BatchRows, which must
 * be flushed before the commit. Positions are recalculated once after the loop. The calls that
 * begin and end re-analysis changes must enclose all of this.
 */
#include "project/AnalysisResultsApply.h"

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "analysis/SectionDetector.h"
#include "audio/files/PeakFileLoad.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "library/LibraryClearing.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "model/MixAudioHooks.h"
#include "model/MixModel.h"
#include "project/AnalysisControl.h"
#include "project/SectionsJson.h"

namespace qrtn {
namespace {

constexpr std::int32_t kBeatsPerBar = 4;

// The modes that replace tempo and grid, after which items laid out at the old tempo have to be
// refitted or rebuilt.
bool IsTiming(AnalysisMode mode) { return mode == AnalysisMode::Full || mode == AnalysisMode::BpmGrid; }

// Zero is accepted and means no tempo; ApplyResultToMixTrack then skips generating a grid.
bool FiniteTempo(float bpm) { return std::isfinite(bpm) && bpm >= 0.0f && bpm <= kMaxGridBpm; }

// dropLufs must be finite even when dropLufsValid is off, because AddResultWrites hands the number
// on together with the flag.
bool FiniteLoudness(const TrackLoudness& l) {
    return std::isfinite(l.integratedLufs) && std::isfinite(l.activeLufs) && std::isfinite(l.dropLufs) &&
           std::isfinite(l.shortTermMaxLufs) && std::isfinite(l.momentaryMaxLufs) && std::isfinite(l.lra) &&
           std::isfinite(l.samplePeakDb) && std::isfinite(l.truePeakDbTp);
}

// A worker's numbers are not trusted blindly: a result whose tempo or grid is not a usable
// number counts as failed, and a loudness block that is not finite as absent.
void SanitizeResult(AnalysisResult& r) {
    if (r.loudnessValid && !FiniteLoudness(r.loudness)) {
        Log(kLogWarn, "Analysis result with unusable loudness ignored: " + r.path);
        r.loudnessValid = false;
    }
    const bool gridUsable = FiniteTempo(r.bpm) && FiniteTempo(r.grid.bpm) && std::isfinite(r.grid.firstBeatTime) &&
                            std::isfinite(r.grid.gridOffset);
    if (!gridUsable && r.success) {
        Log(kLogWarn, "Analysis result with unusable tempo or grid treated as failed: " + r.path);
        r.success = false;
        // Clearing success alone would leave the result on none of the caller's lists;
        // decodeFailed makes SortResult report it as failed.
        r.decodeFailed = true;
        r.bpm = 0.0f;
        r.grid = TrackAnalysis{};
    }
}

// The grid at the track's tempo over its whole duration; the result carries the drops.
void RegenerateGrid(MixTrack& t, float bpm) {
    // The tempo has to be stored first, since GenerateUniform is not passed one.
    t.beatGrid.bpm = bpm;
    t.beatGrid.GenerateUniform(t.duration, kBeatsPerBar);
}

// The gate for replacing what a user verified. When it holds, the row gets a whole grid write, an
// empty section list from a sections pass clears the track's sections, and the track's verified
// mark is dropped unless the result sets it.
bool OverridableUsable(const AnalysisResult& r) {
    return r.overrideVerified && r.origin == JobOrigin::Reanalysis && r.IsUsable();
}

// Tempo and key for a row by mode: what the result measured, the rest from the row.
void BpmKeyByMode(const AnalysisResult& r, const DbTrack& row, double& bpm, std::string& key) {
    // A KeyOnly result with key 8A for a row at 174 gives 174 and 8A. Partial modes read the row,
    // so it must have been loaded; Full never looks at it, and callers may then pass an empty one.
    switch (r.mode) {
        case AnalysisMode::Full: bpm = r.bpm; key = r.key; break;
        case AnalysisMode::BpmGrid: bpm = r.bpm; key = row.key; break;
        case AnalysisMode::KeyOnly: bpm = row.bpm; key = r.key; break;
        default: bpm = row.bpm; key = row.key; break;
    }
}

// A forced, usable re-analysis stored as the row's grid, queued on the batch's writes.
void WriteReanalysisGridToLibrary(std::vector<TrackRowWrite>& writes, const AnalysisResult& r, std::int64_t id,
                                  const DbTrack& row) {
    double bpm = 0.0;
    std::string key;
    BpmKeyByMode(r, row, bpm, key);
    const bool full = r.mode == AnalysisMode::Full;
    const float gridOffset = full ? r.grid.gridOffset : row.gridOffset;
    const float firstBeat = full ? r.grid.firstBeatTime : row.firstBeatTime;
    std::string sectionsJson;
    // Sections that were found are stored. When there are none, a Full or SectionsOnly result
    // writes an empty text, because it searched and found nothing, while a tempo or key pass keeps
    // the row's text, because it did not search.
    if (!r.grid.sections.empty()) {
        sectionsJson = SerializeSectionsJson(r.grid.sections.get());
    } else if (!full && r.mode != AnalysisMode::SectionsOnly) {
        sectionsJson = row.sectionsJson;
    }
    writes.push_back(
        TrackRowWrite::VerifiedGrid(id, bpm, std::move(key), false, gridOffset, firstBeat, std::move(sectionsJson)));
}

// Tempo, key, grid and loudness of a result for a library row. The row's id must be positive.
void AddResultWrites(std::vector<TrackRowWrite>& writes, const AnalysisResult& r, std::int64_t id,
                     const DbTrack& row) {
    // Built first because it has two ways out: joined to the grid write of a forced result, or
    // queued by itself behind the tempo and key.
    std::optional<TrackRowWrite> loudness;
    if (r.loudnessValid) {
        const TrackLoudness& l = r.loudness;
        loudness = TrackRowWrite::Loudness(id, l.integratedLufs, l.activeLufs, l.dropLufs, l.dropLufsValid,
                                           l.truePeakDbTp, l.version);
    }
    if (OverridableUsable(r)) {
        // The grid write stores the tempo and key (and the cache mark) with the grid, and the
        // loudness with both: one statement instead of a tempo write, a read-back, the grid
        // write and the loudness write.
        WriteReanalysisGridToLibrary(writes, r, id, row);
        // back() is the grid write queued by the call above, so nothing may be pushed in between.
        if (loudness) writes.back().AddLoudness(*loudness);
        return;
    }
    double bpm = 0.0;
    std::string key;
    BpmKeyByMode(r, row, bpm, key);
    writes.push_back(TrackRowWrite::BpmKey(id, bpm, std::move(key), true));
    if (loudness) writes.push_back(*loudness);
}

// Drops the model's answer. PropagateLibraryResultToMix calls the model directly instead, since it
// falls back to a wider repair when the local one fails.
void RederiveDoubleDrops(MixModel& model, std::int32_t index) { model.RecalculateDoubleDropForTrack(index); }

// Tally for the log of how one result spread over the tracks that share its file. A track is
// counted under one heading at most, the first that applies.
struct PropagationCounts {
    std::int32_t updated = 0;
    std::int32_t kept = 0;
    std::int32_t pending = 0;
    std::int32_t locked = 0;

    bool Any() const { return updated + kept + pending + locked > 0; }
    std::string Text(bool timing, const std::string& path) const {
        return std::string("(") + (timing ? "timing" : "metadata") + "): '" + path + "' -> " +
               std::to_string(updated) + " updated, " + std::to_string(kept) + " kept (verified), " +
               std::to_string(pending) + " skipped (pending), " + std::to_string(locked) + " skipped (locked).";
    }
};

// A library result reads its file's row for the verified check, for the values a partial
// result keeps from it, or for its id.
bool LibraryResultNeedsRow(const AnalysisResult& r) {
    // False just for a forced Full result that knows its row id: it measured everything and may
    // overwrite a verified row, so the stored values have no say.
    return !r.overrideVerified || r.mode != AnalysisMode::Full || r.libraryTrackId < 1;
}

// The results whose rows the batch fetches up front; any other row asked for is looked up alone.
bool PrefetchesLibraryRow(const AnalysisResult& r) {
    // Probes write no row. A mix result touches the library only when it comes from a re-analysis,
    // so a first analysis of a mix track needs no fetch.
    if (r.probeOnly || r.cancelled) return false;
    return r.libraryTrackId > 0 ? LibraryResultNeedsRow(r) : r.origin == JobOrigin::Reanalysis;
}

// Not analysed, not placed or still pending: a result spreading from another track or from the
// library passes such a track by.
bool WaitsForAnalysis(const MixTrack& t) { return !t.analyzed || !t.isPositioned || t.analysisPending; }

// The library rows of a batch's files, read with one query, and the batch's row writes, run
// together: each kind of statement is prepared once per run rather than once per row. A row
// written during the batch is read again when asked for, after the writes waiting before it.
class BatchRows {
public:
    void Prefetch(MediaDb* db, const std::vector<std::string>& paths) {
        db_ = db;
        if (db_ == nullptr || paths.empty()) return;
        rows_ = db_->GetTrackAnalysisByPaths(paths);
        // Every requested path is noted, found or not, so a file without a row is answered from
        // memory instead of by another query.
        for (const std::string& p : paths) known_.insert(MakeDbPathKey(p));
    }
    DbTrack Get(const std::string& path) {
        if (db_ == nullptr) return {};
        const std::string key = MakeDbPathKey(path);
        if (known_.count(key) == 0) {
            // The path was not fetched, or has been written since. Waiting writes go out first so
            // that the query sees them.
            Flush();
            return db_->GetTrackByPath(path);
        }
        const auto it = rows_.find(key);
        // A known path missing from rows_ has no library row.
        return it == rows_.end() ? DbTrack{} : it->second;
    }
    // Calling this counts as writing: the fetched row is forgotten, and the next Get reads the
    // library again. Get returns copies, so a row obtained earlier stays valid after the erase.
    // The returned list is shared by all paths.
    std::vector<TrackRowWrite>& Writes(const std::string& path) {
        const std::string key = MakeDbPathKey(path);
        known_.erase(key);
        rows_.erase(key);
        return writes_;
    }
    void Flush() {
        if (db_ != nullptr && !writes_.empty()) db_->WriteTrackRows(writes_);
        writes_.clear();
    }

private:
    MediaDb* db_ = nullptr;
    // Keyed by MakeDbPathKey, as known_ is; both must use the same key or a fetched row would not
    // be found.
    std::map<std::string, DbTrack> rows_;
    std::set<std::string> known_;
    std::vector<TrackRowWrite> writes_;
};

struct BatchState {
    BatchRows rows;
    bool anythingApplied = false;
    // True once this batch has taken its snapshot and switched undo off; the batch may switch undo
    // back on only in that case.
    bool undoTakenHere = false;
    // Undo already suppressed on entry belongs to somebody else, such as a running re-analysis
    // batch with its own snapshot, so this batch takes none.
    bool undoSuppressedAtEntry = false;
};

// The re-detect probe of the profile check. True when the result is finished with here.
bool HandleProbeResult(AnalysisServices& services, const AnalysisResult& r) {
    AnalysisAppState& state = *services.state;
    ProfileCheck& check = state.profileCheck;
    // A probe that comes back after its check was closed, or after the check moved on to another
    // path, is dropped without a notice.
    if (check.state != kProfileCheckRedetecting) return true;
    if (!PathsEqual(r.path, check.path)) return true;
    const GenreProfile& profile = services.model->doc.genreProfile;
    // The profile id is compared because the project's profile can change while the probe runs,
    // and a tempo found under the former one must not be offered.
    if (!r.cancelled && r.success && r.bpm > 0.0f && r.profileId == profile.id && profile.InBpmRange(r.bpm)) {
        check.redetectResult = r;
        check.state = kProfileCheckRedetectReady;
        return true;
    }
    if (services.messageBox != nullptr) {
        services.messageBox->Enqueue(Locale::Instance().Tr("analysis.profile_redetect_failed"),
                                     Locale::Instance().Tr("analysis.profile_conflict_title"), kMessageBoxIconWarning);
    }
    Log(kLogWarn, "Profile re-detect did not fit the project profile: " + r.path);
    // The failed conflict leaves the queue so that the next one gets its turn.
    PopNextPendingAnalysis(state);
    // A probe writes nothing: its tempo was not accepted by anyone.
    return true;
}

// A result lands on one list at most. Cancelled ones go nowhere, and neither do successful tempo,
// key and loudness passes or re-analysed sections.
void SortResult(const AnalysisResult& r, std::vector<AnalysisResult>* completed,
                std::vector<AnalysisResult>* sectionsDone, std::vector<AnalysisResult>* failed) {
    if (r.cancelled) return;
    if (r.decodeFailed || r.fileMissing) {
        if (failed != nullptr) failed->push_back(r);
    } else if (r.success && r.mode == AnalysisMode::Full) {
        if (completed != nullptr) completed->push_back(r);
    } else if (r.success && r.mode == AnalysisMode::SectionsOnly && r.origin == JobOrigin::Normal) {
        // Finding no sections also counts as done, since there was nothing to save. Sections found
        // but not saved count as failed.
        if (r.sectionsSaved || r.grid.sections.empty()) {
            if (sectionsDone != nullptr) sectionsDone->push_back(r);
        } else {
            Log(kLogWarn, "Audition: SectionsOnly backfill detected sections but the SECT cache write FAILED — "
                          "deferred insert will be dropped: " + r.path);
            if (failed != nullptr) failed->push_back(r);
        }
    }
}

// Order matters here: the verified checks come before the failure branch, so a failed run does not
// mark a verified row as failed, and the undo snapshot comes before the first change to a mix
// track.
void ApplyLibraryResult(AnalysisServices& services, const AnalysisResult& r, BatchState& batch, bool& libraryChanged) {
    MixModel& model = *services.model;
    MediaDb* db = services.db;
    if (r.verified && !r.overrideVerified) return;
    DbTrack row = db != nullptr && LibraryResultNeedsRow(r) ? batch.rows.Get(r.path) : DbTrack{};
    // r.verified tells how things stood when the job was built. The row and the file are asked
    // again because the user may have verified the track while the job ran.
    if (!r.overrideVerified && (row.userVerified || HasVerifiedAnalysis(r.path))) {
        Log(kLogInfo, "Library: skip analysis writeback — track became verified mid-analysis: " + r.path);
        return;
    }
    if (r.cancelled) return;
    if (!r.success) {
        if (db != nullptr) {
            batch.rows.Writes(r.path).push_back(TrackRowWrite::AnalysisFailed(r.libraryTrackId, true));
            libraryChanged = true;
        }
        return;
    }
    if (db != nullptr) {
        // Prefers the id the job carried; the row's id is the fallback.
        const std::int64_t id = r.libraryTrackId >= 1 ? r.libraryTrackId : row.id;
        if (id >= 1) {
            AddResultWrites(batch.rows.Writes(r.path), r, id, row);
            libraryChanged = true;
        }
    }
    // One snapshot serves the whole batch, taken at the first result whose file is in the mix.
    // With three such results, the first saves and suppresses undo, and the other two join its
    // step.
    if (!batch.undoTakenHere && !batch.undoSuppressedAtEntry && !model.FindTrackIndicesByPath(r.path).empty()) {
        model.ForceSaveState(kLibraryRefreshUndoLabel);
        model.suppressUndo = true;
        batch.undoTakenHere = true;
    }
    PropagateLibraryResultToMix(services, r, batch.anythingApplied);
}

void ApplyMixResult(AnalysisServices& services, const AnalysisResult& r, BatchState& batch, bool& libraryChanged) {
    MixModel& model = *services.model;
    // A failed or cancelled job leaves the track's earlier analysis in place and only ends its
    // waiting state; after a re-analysis the progress and key shown before are restored too.
    if (!r.success || r.cancelled) {
        const std::int32_t idx = FindMixTrackForResult(model.doc.tracks, r.mixTrackId, r.path);
        if (idx >= 0) {
            MixTrack& t = *model.GetTrack(idx);
            t.analysisPending = false;
            t.analysisProgress = 0.0f;
            if (r.origin == JobOrigin::Reanalysis) RestoreAfterFailedReanalysis(*services.state, t);
            model.NotifyChange(MixChangeKind::Loudness, idx);
        }
        return;
    }
    // Returns before anythingApplied is set, so new loudness alone causes no recalculation of
    // positions and no audio rebuild.
    if (r.mode == AnalysisMode::LoudnessOnly) {
        if (!r.loudnessValid) return;
        const std::int32_t idx = FindMixTrackForResult(model.doc.tracks, r.mixTrackId, r.path);
        if (idx < 0) {
            Log(kLogWarn, "LoudnessOnly result arrived for track no longer in mix (removed?): " + r.path);
            return;
        }
        MixTrack& t = *model.GetTrack(idx);
        t.loudness = r.loudness;
        t.loudness.hasLoudness = true;
        model.NotifyChange(MixChangeKind::Loudness, idx);
        return;
    }

    const std::int32_t idx = FindMixTrackForResult(model.doc.tracks, r.mixTrackId, r.path);
    if (idx < 0) {
        Log(kLogWarn, "Analysis result arrived for track no longer in mix (removed?): " + r.path);
        return;
    }
    const bool timing = IsTiming(r.mode);
    {
        MixTrack& t = *model.GetTrack(idx);
        // Read before the result overwrites it, because refitting needs both the old and the new
        // tempo.
        const float oldBpm = t.bpm;
        if (!ApplyResultToMixTrack(t, r)) {
            Log(kLogInfo, "Analysis apply: preserved verified track (verified mid-analysis): " + t.filepath);
            // A verified track that refused the new values has still lost its pending flag and may
            // have taken new loudness, so the change is announced.
            model.NotifyChange(MixChangeKind::Loudness, idx);
            return;
        }
        batch.anythingApplied = true;
        if (r.origin == JobOrigin::Reanalysis) {
            if (r.mode == AnalysisMode::SectionsOnly) {
                // A body edited by the user or a locked transition keeps its place even though the
                // sections have changed.
                if (!t.bodyUserEdited && !model.HasLockedTransition(idx)) RederiveDoubleDrops(model, idx);
            } else if (timing) {
                RefitOrRebuild(model, idx, oldBpm, r.bpm, r.refitTiming);
            }
        }
    }

    // Other tracks of the same file follow the result. If tracks 2, 5 and 7 share a file, the
    // result is for 2, and 5 is still pending, then 7 is updated and the log shows 1 updated and 1
    // skipped.
    if (r.refitTiming) {
        const std::vector<std::int32_t> twins = model.FindTrackIndicesByPath(r.path);
        if (twins.size() >= 2) {
            AnalysisResult copy = r;
            // The force applies to the requested track alone. Without it a verified twin keeps its
            // analysis, and an empty section list does not clear a twin's sections.
            copy.overrideVerified = false;
            copy.markVerified = false;
            PropagationCounts counts;
            for (std::int32_t j : twins) {
                if (j == idx) continue;
                MixTrack* other = model.GetTrack(j);
                if (other == nullptr) continue;
                if (WaitsForAnalysis(*other)) {
                    ++counts.pending;
                    continue;
                }
                // Key and section results do not move the timeline, so a lock holds back timing
                // results only.
                if (timing && model.HasLockedTransition(j)) {
                    ++counts.locked;
                    continue;
                }
                const float oldBpm = other->bpm;
                if (!ApplyResultToMixTrack(*other, copy)) {
                    model.NotifyChange(MixChangeKind::Loudness, j);
                    ++counts.kept;
                    continue;
                }
                ++counts.updated;
                batch.anythingApplied = true;
                if (timing) {
                    RefitOrRebuild(model, j, oldBpm, copy.bpm, true);
                } else if (copy.mode == AnalysisMode::SectionsOnly && !model.GetTrack(j)->bodyUserEdited &&
                           !model.HasLockedTransition(j)) {
                    RederiveDoubleDrops(model, j);
                }
            }
            if (counts.Any()) Log(kLogInfo, "Analysis propagation " + counts.Text(timing, r.path));
        }
    }

    // A re-analysis from the mix also refreshes the file's library row if there is one, but does
    // not add one. An unforced result asks once more whether the file has been verified.
    if (services.db != nullptr && r.origin == JobOrigin::Reanalysis) {
        const DbTrack row = batch.rows.Get(r.path);
        if (row.id > 0 && (r.overrideVerified || !(row.userVerified || HasVerifiedAnalysis(r.path)))) {
            AddResultWrites(batch.rows.Writes(r.path), r, row.id, row);
            libraryChanged = true;
        }
    }
}

// Re-analysis jobs of the running batch that have now reported.
void CountReanalysisReport(AnalysisAppState& state, const AnalysisResult& r) {
    // Library jobs, probes and results without a mix track id are not part of the batch's count.
    if (r.origin != JobOrigin::Reanalysis || r.libraryTrackId > 0 || r.probeOnly || r.mixTrackId <= 0) return;
    const auto it = state.reanalysisOutstanding.find(r.mixTrackId);
    if (it == state.reanalysisOutstanding.end()) return;
    // Counts jobs per track: with two outstanding, the first report leaves 1 and the second
    // removes the entry, so the map is empty once all have reported.
    if (--it->second <= 0) state.reanalysisOutstanding.erase(it);
}

}  // namespace

// Puts back what the start of a re-analysis took from the track's display. A tempo with beats
// means the former analysis is still whole, so the track counts as analysed again.
void RestoreAfterFailedReanalysis(const AnalysisAppState& state, MixTrack& t) {
    if (t.bpm > 0.0f && !t.beatGrid.beats.empty()) {
        t.analyzed = true;
        t.analysisProgress = 1.0f;
    }
    const auto it = state.reanalysisKeys.find(t.trackId);
    // The remembered key returns only while the "..." placeholder stands; a key set in the
    // meantime is kept.
    if (it != state.reanalysisKeys.end() && t.key == "...") t.key = it->second;
}

// Tries the refit first, which keeps the track's items and shifts what follows. When it is not
// wanted, a transition is locked or the model declines, the items are made anew: the old ones go
// first so that none are doubled, and double drops are derived last, from the new items.
void RefitOrRebuild(MixModel& model, std::int32_t index, float oldBpm, float newBpm, bool refit) {
    if (refit && !model.HasLockedTransition(index) && model.RefitTrackToBpmAndShiftTail(index, oldBpm, newBpm)) return;
    model.RemoveItemsOfTrack(index);
    model.CreateItem(index);
    RederiveDoubleDrops(model, index);
}

// True when the track took the analysis. False has two meanings: unusable numbers leave the track
// untouched, while a verified track keeps its analysis but still has its waiting state ended and
// its loudness updated.
bool ApplyResultToMixTrack(MixTrack& t, const AnalysisResult& r) {
    if (!FiniteTempo(r.bpm) || !FiniteTempo(r.grid.bpm) || !std::isfinite(r.grid.firstBeatTime) ||
        !std::isfinite(r.grid.gridOffset) || (r.loudnessValid && !FiniteLoudness(r.loudness))) {
        Log(kLogWarn, "Analysis apply: result with unusable numbers refused for " + t.filepath);
        return false;
    }
    bool applied = true;
    if (t.userVerified && !r.overrideVerified) {
        applied = false;
    } else {
        switch (r.mode) {
            case AnalysisMode::BpmGrid: {
                // Assigning the result's grid replaces the sections too. A tempo pass does not
                // measure them, so the track's own are set aside and put back.
                const CowVector<TrackSection> kept = t.beatGrid.sections;
                t.bpm = r.bpm;
                t.bpmUncertain = r.bpmUncertain;
                t.beatGrid = r.grid;
                if (r.bpm > 0.0f) RegenerateGrid(t, r.bpm);
                t.beatGrid.sections = kept;
                break;
            }
            case AnalysisMode::KeyOnly:
                // A pass that found no key must not replace a known one with the placeholder.
                if (!r.key.empty() && r.key != "...") t.key = r.key;
                break;
            case AnalysisMode::SectionsOnly:
                // An empty list clears the sections only for a forced re-analysis; otherwise the
                // track keeps those it has.
                if (!r.grid.sections.empty()) {
                    t.beatGrid.sections = r.grid.sections;
                } else if (OverridableUsable(r)) {
                    t.beatGrid.sections = CowVector<TrackSection>{};
                }
                break;
            default: {
                t.bpm = r.bpm;
                t.bpmUncertain = r.bpmUncertain;
                t.key = r.key;
                t.beatGrid = r.grid;
                if (r.bpm > 0.0f) {
                    RegenerateGrid(t, r.bpm);
                    // The sections as the file's cache holds them: the job's own when it wrote
                    // them there, else read back (the cache may keep the user's).
                    std::vector<TrackSection> sections;
                    if (r.sectionsSaved && !r.grid.sections.empty()) sections = r.grid.sections.get();
                    // The cache is read only when the job brought no saved sections of its own. If
                    // neither source has any, this step is skipped.
                    if (!sections.empty() || LoadSectionsOnly(t.filepath, sections)) {
                        SectionDetector::SnapSectionsToTrackBounds(sections, r.bpm, t.duration);
                        t.beatGrid.sections = std::move(sections);
                    }
                }
                break;
            }
        }
        // A result that sets the verified mark wins over the reset below; a forced one without it
        // removes the mark, since the verified values were replaced.
        if (r.markVerified) {
            t.userVerified = true;
        } else if (OverridableUsable(r)) {
            t.userVerified = false;
        }
    }
    // Also reached by a verified track that kept its values: its job is over either way, and
    // loudness is not covered by the mark.
    t.analyzed = true;
    t.analysisPending = false;
    t.analysisProgress = 1.0f;
    if (r.loudnessValid) {
        t.loudness = r.loudness;
        t.loudness.hasLoudness = true;
    }
    return applied;
}

// Spreads a library result to the mix tracks of its file. Tests run in a fixed order, verified,
// waiting, locked, so a verified track that is also pending is counted as kept.
void PropagateLibraryResultToMix(AnalysisServices& services, const AnalysisResult& result, bool& anythingApplied) {
    MixModel& model = *services.model;
    const std::vector<std::int32_t> indices = model.FindTrackIndicesByPath(result.path);
    if (indices.empty()) return;
    const bool timing = IsTiming(result.mode);
    AnalysisResult copy = result;
    // An unforced library result must not mark mix tracks as verified.
    if (!result.overrideVerified) {
        copy.overrideVerified = false;
        copy.markVerified = false;
    }
    PropagationCounts counts;
    for (std::int32_t i : indices) {
        MixTrack* t = model.GetTrack(i);
        if (t == nullptr) continue;
        if (t->userVerified && !result.overrideVerified) {
            ++counts.kept;
            continue;
        }
        if (WaitsForAnalysis(*t)) {
            ++counts.pending;
            continue;
        }
        if (timing && model.HasLockedTransition(i)) {
            ++counts.locked;
            continue;
        }
        const float oldBpm = t->bpm;
        ApplyResultToMixTrack(*t, copy);
        ++counts.updated;
        anythingApplied = true;
        if (timing) {
            // Locked tracks were passed over above, so the refit is tried directly and the rebuild
            // is left for when the model declines.
            if (!model.RefitTrackToBpmAndShiftTail(i, oldBpm, copy.bpm)) {
                model.RemoveItemsOfTrack(i);
                model.CreateItem(i);
                RederiveDoubleDrops(model, i);
            }
        } else if (copy.mode == AnalysisMode::SectionsOnly && !model.GetTrack(i)->bodyUserEdited &&
                   !model.HasLockedTransition(i)) {
            // The local repair is tried first; if the model cannot do it, the junctions of the
            // whole mix are worked out again.
            if (!model.RecalculateDoubleDropForTrack(i)) {
                Log(kLogWarn, "Library SectionsOnly reanalyze: local re-weld INFEASIBLE for track index " +
                                  std::to_string(i) + " -> bounded RecoincideAllJunctions");
                model.RecoincideAll();
            }
            // Either repair may have moved items, so the first track is set back to the start.
            model.RepinFirstTrackToZero();
        }
    }
    if (counts.Any()) Log(kLogInfo, "Library reanalyze -> mix refresh " + counts.Text(timing, result.path));
}

void ApplyAnalysisResults(AnalysisServices& services, bool& libraryChanged, std::vector<AnalysisResult>* completed,
                          std::vector<AnalysisResult>* sectionsDone, std::vector<AnalysisResult>* failed) {
    AnalysisAppState& state = *services.state;
    MixModel& model = *services.model;
    // While the library is being cleared the results are thrown away, but still ticked off;
    // otherwise the re-analysis batch would go on waiting for jobs that have already reported.
    if (services.libraryClearing != nullptr && services.libraryClearing->IsClearingLibrary()) {
        std::vector<AnalysisResult> discarded;
        {
            std::lock_guard<std::mutex> lock(state.resultMutex);
            discarded.swap(state.results);
        }
        for (const AnalysisResult& r : discarded) {
            if (r.mixTrackId > 0) state.inFlightTrackIds.erase(r.mixTrackId);
            CountReanalysisReport(state, r);
        }
        return;
    }
    // Results that arrive during an import or a drag wait for its end: its refusal would take
    // them back with it.
    if (model.EditUnderWay()) return;
    std::vector<AnalysisResult> batch;
    {
        std::lock_guard<std::mutex> lock(state.resultMutex);
        // Swapping keeps the lock short: workers can add new results while this batch is applied,
        // and those wait for the next call.
        batch.swap(state.results);
    }
    if (batch.empty()) return;
    // The results have no undo step of their own: an earlier edit still standing is judged now,
    // on its own, and the batch (with the step a library refresh takes) is one edit.
    model.EndPendingEdit();
    MixModel::EditScope edit(model);
    // Must run before the batch changes the mix, or the batch's own changes would be taken for an
    // edit made by the user.
    BeginReanalysisChanges(state, model);

    // The batch's library writes go in one transaction: one disk sync per frame rather than
    // three per result, and a batch cut short by a crash leaves no half-written rows.
    bool transaction = false;
    if (services.db != nullptr) {
        for (const AnalysisResult& r : batch) {
            if (!r.probeOnly && (r.libraryTrackId > 0 || r.origin == JobOrigin::Reanalysis)) {
                // Opened only if some result may write a row. IMMEDIATE takes SQLite's write lock
                // at once, so no other connection can write between the reads below and the
                // batch's writes. If it fails, the flag stays false and no commit is attempted.
                transaction = services.db->Exec("BEGIN IMMEDIATE;");
                break;
            }
        }
    }

    BatchState b;
    // Taken before the loop, because the first library result may switch suppression on itself.
    b.undoSuppressedAtEntry = model.suppressUndo;
    if (services.db != nullptr) {
        std::vector<std::string> paths;
        for (const AnalysisResult& r : batch) {
            if (PrefetchesLibraryRow(r)) paths.push_back(r.path);
        }
        b.rows.Prefetch(services.db, paths);
    }
    for (AnalysisResult& r : batch) {
        // Done ahead of every filter, so that failed, cancelled and unusable results are ticked
        // off as well.
        if (r.mixTrackId > 0) state.inFlightTrackIds.erase(r.mixTrackId);
        CountReanalysisReport(state, r);
        // Has to precede sorting and applying, since both go by the success flag it may clear.
        SanitizeResult(r);
        if (r.probeOnly) {
            HandleProbeResult(services, r);
            continue;
        }
        SortResult(r, completed, sectionsDone, failed);
        if (r.libraryTrackId > 0) {
            ApplyLibraryResult(services, r, b, libraryChanged);
        } else {
            ApplyMixResult(services, r, b, libraryChanged);
        }
    }

    // Writes still queued must go out now, or they would miss the transaction.
    b.rows.Flush();
    if (transaction && !services.db->Exec("COMMIT;")) {
        Log(kLogError, "Analysis results: library writes of this batch could not be committed");
        // A failed COMMIT can leave the transaction open, which would make the next BEGIN fail.
        // The changes to the mix stay.
        services.db->Exec("ROLLBACK;");
        libraryChanged = false;
    }

    if (b.anythingApplied) {
        const std::uint64_t revision = model.revision;
        // One pass for the whole batch, after which playback is rebuilt from the final positions.
        model.RecalculateAllPositions();
        if (services.audio != nullptr) services.audio->FullRebuild(model);
        // The recalculation ends with the general notification; a second would only validate
        // the whole mix again.
        if (model.revision == revision) model.NotifyChanged();
    }
    // Kept on until here so that the recalculation adds no undo step of its own.
    if (b.undoTakenHere) model.suppressUndo = false;
    // The edit is closed first, so that the revision recorded next is the one the batch leaves
    // behind.
    edit.End();
    EndReanalysisChanges(state, model);
}

}  // namespace qrtn
