/*
 * Takes one job from the file to the cache. Worker runs RunPipeline and turns whatever it throws
 * into a failed result, with the failing stage in the log. The pipeline seeds a partial job from
 * its baseline, decodes once and passes the buffer from stage to stage. Their order matters:
 * sections need the grid, loudness is given the sections, and the key comes last because the
 * interleaved samples are freed before it. Cancellation is checked between stages, and the cache
 * is written only at the end.
 */
#include "analysis/AnalysisWorker.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "analysis/BeatGridAnalyzer.h"
#include "analysis/LoudnessMeasurement.h"
#include "analysis/SectionDetector.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "core/FileAccessRegistry.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Tempi in the worker's lines are whole numbers, truncated toward zero.
std::string TempoText(float bpm) {
    // Converting NaN or infinity to an integer is undefined, so both print as 0; 174.9 prints as
    // 174.
    if (!std::isfinite(bpm)) return "0";
    return std::to_string(static_cast<long long>(std::trunc(bpm)));
}

// The key stage stores kUnknownKey when it finds nothing, while an empty key was never set; either
// may be replaced by a stored key.
bool IsUnknownKey(const std::string& key) { return key.empty() || key == kUnknownKey; }

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// Beats rebuilt from bare times: no strength, no bar structure, in the given order.
void SetBeatsFromTimes(TrackAnalysis& grid, const std::vector<float>& times) {
    std::vector<TrackBeat> beats;
    beats.reserve(times.size());
    for (const float t : times) beats.push_back(TrackBeat{t, 0.0f, false, 0, 1});
    grid.beats = std::move(beats);
}

void CopyBaselineIntoResult(const AnalysisBaseline& baseline, AnalysisResult& result) {
    result.bpm = baseline.bpm;
    result.bpmUncertain = baseline.bpmUncertain;
    result.key = baseline.key;
    result.grid.bpm = baseline.bpm;
    result.grid.firstBeatTime = baseline.firstBeatTime;
    result.grid.gridOffset = baseline.gridOffset;
    // Follows the tempo, not the beats, so a baseline with a tempo but no beat times still passes
    // the section stage's test for an analysed grid.
    result.grid.isAnalyzed = baseline.bpm > 0.0f;
    result.grid.sections = baseline.sections;
    SetBeatsFromTimes(result.grid, baseline.beatTimes);
}

// A tempo a grid can be built on; a locked tempo or a profile window that is not a number,
// or absurdly large, counts as none.
bool IsUsableTempo(float bpm) { return std::isfinite(bpm) && bpm > 0.0f && bpm <= kMaxGridBpm; }

// The job's duration when it is known; otherwise the decoded audio spans the grid.
float GridDuration(const AnalysisJob& job, const AnalysisAudioBuffer& audio) {
    // The finite test is for infinity, which would pass the comparison with 0 and be taken as the
    // length of the grid.
    return std::isfinite(job.duration) && job.duration > 0.0f ? job.duration : audio.Duration();
}

void SetStage(WorkerStatus& slot, AnalysisStage stage) { slot.stage.store(static_cast<std::int32_t>(stage)); }
void SetProgress(WorkerStatus& slot, float progress) { slot.progress.store(progress); }

// One run's state; stage names the step that is running, for the failure line.
struct Run {
    AnalysisThreadPool& pool;
    const AnalysisJob& job;
    AnalysisResult& result;
    WorkerStatus& slot;
    const AnalysisDetectors& detect;
    std::string fileName;
    const char* stage = "Start";

    bool Cancelled() const { return pool.IsJobCancelled(job); }
    const std::atomic<bool>* CancelFlag() const { return pool.CancelFlag(); }
    void Info(const std::string& text) const { Log(kLogInfo, "Worker: " + text); }
};

// The verified rule: the stored analysis stands, and the result reports it without running
// anything. Without a baseline it comes from the cache; with nothing there either, the job is
// reported skipped rather than as an analysis with no tempo and no key.
void ReportVerified(Run& run) {
    AnalysisResult& result = run.result;
    Log(kLogWarn, "Worker: refusing to analyze verified track (no override): " + run.fileName);
    if (run.job.baseline.present) {
        CopyBaselineIntoResult(run.job.baseline, result);
        result.success = true;
        return;
    }
    // Only there because the hydration fills a baseline too; what gets reported is the result.
    AnalysisBaseline loaded;
    bool hydrated = false;
    HydrateBaselineFromCache(run.job.path, result, loaded, hydrated);
    // The flag alone is not enough: cached sections without a tempo raise it as well.
    if (hydrated && result.bpm > 0.0f) {
        result.success = true;
        return;
    }
    run.Info("no cached analysis for verified track, skipped: " + run.fileName);
    result.cancelled = true;
}

void RunPipeline(Run& run) {
    const AnalysisJob& job = run.job;
    AnalysisResult& result = run.result;
    WorkerStatus& slot = run.slot;
    const std::string& name = run.fileName;
    const Clock::time_point totalStart = Clock::now();

    // The read token keeps the file from being deleted or moved under the run.
    FileAccessToken token = FileAccessRegistry::Instance().Acquire(job.path, FileAccessKind::Analysis);
    // The token is held until this function returns, so it covers the cache writes as well as the
    // decoding.
    if (!token) {
        run.Info("file is delete-pending, skipping analysis: " + name);
        result.cancelled = true;
        return;
    }

    // A verified analysis is the user's: it is reported, not recomputed.
    if (job.verified && !job.overrideVerified && job.mode != AnalysisMode::LoudnessOnly) {
        // Loudness-only jobs pass this point even on a verified track. The check before the writes
        // then holds back the tempo, key and section data, while the loudness is still saved.
        ReportVerified(run);
        return;
    }

    // Baseline for a partial re-analysis.
    AnalysisBaseline baseline;
    bool hydrated = false;
    // A full job starts from nothing: hydrated stays false for it, which also turns off the
    // baseline fallbacks before the cache write.
    if (job.mode != AnalysisMode::Full) {
        run.stage = "Baseline";
        baseline = job.baseline;
        if (job.baseline.present) {
            CopyBaselineIntoResult(job.baseline, result);
            // Set before the call because the hydration only ever raises the flag. The job's own
            // baseline goes in first, and the cache then fills just the gaps it leaves.
            hydrated = true;
            HydrateBaselineFromCache(job.path, result, baseline, hydrated);
            run.Info("baseline hydrated for " + name + " (beats=" + std::to_string(result.grid.beats.size()) +
                     " sections=" + std::to_string(result.grid.sections.size()) + ")");
        } else {
            HydrateBaselineFromCache(job.path, result, baseline, hydrated);
            if (!hydrated) Log(kLogWarn, "Worker: no baseline available for partial reanalysis of " + name);
        }
    }

    // Decode once; every stage shares the buffer.
    run.stage = "Decode";
    Clock::time_point stageStart = Clock::now();
    AnalysisAudioBuffer audio;
    const bool anyStage = job.runBpm || job.runSections || job.runKey || job.runLoudness;
    if (anyStage && !run.Cancelled()) {
        if (!FileExists(job.path)) {
            // With a cancel pending, the missing file is reported as a cancelled job and not as a
            // lost track; the failed decode below is treated the same way.
            if (run.Cancelled()) {
                run.Info("file disappeared due to in-flight delete: " + name);
                result.cancelled = true;
                return;
            }
            Log(kLogWarn, "Worker: File not found: " + name);
            result.decodeFailed = true;
            result.fileMissing = true;
        } else {
            DecodedAudio decoded;
            if (run.detect.decode(job.path, decoded)) {
                audio = AnalysisAudioBuffer::FromDecoded(std::move(decoded));
                // Must happen while the interleaved samples are still there; the key stage reads
                // this mix after they have been freed.
                audio.BuildMono();
            } else {
                if (run.Cancelled()) {
                    run.Info("decode aborted by in-flight delete: " + name);
                    result.cancelled = true;
                    return;
                }
                Log(kLogError, "Worker: Failed to decode " + name);
                result.decodeFailed = true;
            }
        }
    }
    const std::int64_t decodeMs = MillisecondsSince(stageStart);
    run.Info("[TIMING] Decode=" + std::to_string(decodeMs) + "ms for " + name);

    // Nothing to analyse without audio.
    if (run.Cancelled()) {
        result.cancelled = true;
        return;
    }
    const bool audioValid = audio.IsValid();
    // A failed decode ends here, with any baseline values still in the result, unlike after an
    // exception. A decode that succeeds but gives an unusable buffer, such as one of 0 frames,
    // goes on: the tempo, section and key stages then work from the file path, while drops and
    // loudness are left out.
    if (result.decodeFailed && !audioValid) {
        result.success = false;
        Log(kLogWarn, "Worker: skipping analysis (decode failed) for " + name);
        return;
    }

    // Tempo and beat grid.
    run.stage = "BPM/Grid";
    stageStart = Clock::now();
    bool tempoRan = false;
    if (!job.runBpm) {
        // For a full job hydrated is always false, so the supplied grid applies; a partial job
        // uses it only when neither its baseline nor the cache gave anything.
        if (job.useBaselineGrid && !hydrated) {
            result.grid = job.baselineGrid;
            result.bpm = job.baselineGrid.bpm;
        }
    } else if (!run.Cancelled()) {
        tempoRan = true;
        SetStage(slot, AnalysisStage::Tempo);
        SetProgress(slot, 0.0f);
        // Detection fills locals, so that a failed run leaves in place what the baseline put into
        // the result.
        float bpm = 0.0f;
        bool uncertain = false;
        TrackAnalysis grid;
        if (!audioValid) {
            if (run.detect.gridFromFile(job.path, bpm, grid, &uncertain, job.profile, run.CancelFlag())) {
                result.bpm = bpm;
                result.bpmUncertain = uncertain;
                result.grid = std::move(grid);
            }
        } else if (job.bpmLocked && IsUsableTempo(job.lockedBpm)) {
            const float duration = GridDuration(job, audio);
            // Detection runs even with a locked tempo, to supply the beats; the tempo it finds
            // goes no further than the log line.
            if (run.detect.gridFromBuffer(audio, bpm, grid, &uncertain, job.profile, run.CancelFlag())) {
                result.grid = std::move(grid);
                result.grid.bpm = job.lockedBpm;
                result.bpm = job.lockedBpm;
                result.bpmUncertain = false;
                run.Info("BPM locked=" + TempoText(job.lockedBpm) + " (detected=" + TempoText(bpm) + ") for " + name);
            } else if (!run.Cancelled()) {
                // With no detected beats an even grid from time 0 stands in. The tempo and first
                // beat are set before GenerateUniform, which is not passed either of them.
                result.bpm = job.lockedBpm;
                result.grid.bpm = job.lockedBpm;
                result.grid.firstBeatTime = 0.0f;
                result.grid.GenerateUniform(duration, 4);
                result.grid.isAnalyzed = true;
            }
        } else if (run.detect.gridFromBuffer(audio, bpm, grid, &uncertain, job.profile, run.CancelFlag())) {
            result.bpm = bpm;
            result.bpmUncertain = uncertain;
            result.grid = std::move(grid);
            run.Info("BPM=" + TempoText(bpm) + (uncertain ? "?" : "") + " for " + name);
        } else if (!run.Cancelled()) {
            // The fallback decodes the file again; a cancelled job ends at the next check
            // instead, so that Stop waits only for the stage that was running.
            float tempo = run.detect.tempoFromFile(job.path, job.profile).bpm;
            // The middle of the profile's window is the last resort, rounded to a whole tempo: a
            // window of 171 to 176 gives 173.5, hence 174.
            if (!IsUsableTempo(tempo)) tempo = std::round((job.profile.bpmMin + job.profile.bpmMax) / 2.0f);
            // The window itself may hold no usable number. A tempo of 0 then builds no grid, and
            // genre resolution keeps the project profile.
            if (!IsUsableTempo(tempo)) tempo = 0.0f;
            result.bpm = tempo;
            const float duration = GridDuration(job, audio);
            if (tempo > 0.0f && duration > 0.0f) {
                result.grid.bpm = tempo;
                result.grid.firstBeatTime = 0.0f;
                result.grid.GenerateUniform(duration, 4);
                result.grid.isAnalyzed = true;
            }
        }
        SetProgress(slot, 0.25f);
    }
    const std::int64_t bpmMs = MillisecondsSince(stageStart);
    run.Info("[TIMING] BPM/Grid=" + std::to_string(bpmMs) + "ms for " + name);

    // Genre resolution, for the section stage only.
    if (run.Cancelled()) {
        result.cancelled = true;
        return;
    }
    run.stage = "Genre";
    // A local copy, because the resolved profile serves section detection alone; the cache write
    // records the id of job.profile.
    GenreProfile profile = job.profile;
    {
        const GenreProfile tagProfile = GenreProfileFromTag(job.genreTag);
        const std::string tempo = TempoText(result.bpm);
        // Written as a negation so that a NaN tempo lands here too.
        if (!(result.bpm > 0.0f)) {
            run.Info("Genre resolved: BPM=0, keeping project profile " + profile.id);
        } else if (!tagProfile.id.empty() && tagProfile.InBpmRange(result.bpm)) {
            profile = tagProfile;
            run.Info("Genre resolved: tag='" + job.genreTag + "' \u2192 " + tagProfile.id + " (confirmed by BPM=" +
                     tempo + ")");
        } else {
            // A tag whose range does not contain the measured tempo is overruled, and a missing
            // tag leaves the tempo alone to decide.
            profile = GenreProfileForBpm(result.bpm);
            if (!tagProfile.id.empty())
                run.Info("Genre resolved: tag='" + job.genreTag + "' conflicts with BPM=" + tempo + " \u2192 " +
                         profile.id + " (BPM wins)");
            else
                run.Info("Genre resolved: no tag, BPM=" + tempo + " \u2192 " + profile.id);
        }
    }

    // Sections, anchor refinement, drops.
    run.stage = "Sections";
    stageStart = Clock::now();
    if (job.runSections && !run.Cancelled()) {
        SetStage(slot, AnalysisStage::Sections);
        // The grid's own tempo goes first, since the detector receives both together; result.bpm
        // steps in when the grid has none.
        const float tempo = result.grid.bpm > 0.0f ? result.grid.bpm : result.bpm;
        if (result.grid.isAnalyzed && tempo > 0.0f) {
            // Detection appends and its rules expect one detection in time order, so it starts
            // from an empty list; sections already there (from the baseline or the cache) stay
            // when it finds none.
            CowVector<TrackSection> previous = std::move(result.grid.sections);
            // A list that was moved from is in an unspecified state; clearing it makes it certain
            // that detection starts empty.
            result.grid.sections.clear();
            if (audioValid)
                run.detect.sectionsFromBuffer(audio, result.grid, tempo, profile, run.CancelFlag());
            else
                run.detect.sectionsFromFile(job.path, result.grid, tempo, profile, run.CancelFlag());
            if (result.grid.sections.empty()) result.grid.sections = std::move(previous);
            run.Info(std::to_string(result.grid.sections.size()) + " sections for " + name);
            // The anchor is refined only when this job ran the tempo stage, so a sections-only job
            // leaves the stored anchor where it was. Frames are clamped to INT32_MAX before the
            // narrowing cast.
            if (job.runBpm && audioValid && !result.grid.sections.empty())
                BeatGridAnalyzer::RefineAnchor(result.grid, audio.samples.data(),
                                               static_cast<std::int32_t>(std::min<std::uint64_t>(audio.frames, INT32_MAX)),
                                               audio.channels, audio.sampleRate, audio.Duration());
        }
        SetProgress(slot, 0.55f);
    }
    // Drops come from the audio already held, so that nobody decodes the file again for them.
    if (tempoRan && audioValid && result.grid.isAnalyzed && !run.Cancelled()) {
        run.stage = "Drops";
        // Drops that came with the grid are discarded first, so that they do not mix with those
        // found here.
        result.grid.drops.clear();
        BeatGridAnalyzer::DetectDrops(audio, result.grid);
    }
    const std::int64_t sectionsMs = MillisecondsSince(stageStart);
    run.Info("[TIMING] Sections=" + std::to_string(sectionsMs) + "ms for " + name);

    // Loudness.
    if (run.Cancelled()) {
        result.cancelled = true;
        return;
    }
    run.stage = "Loudness";
    stageStart = Clock::now();
    if (job.runLoudness && audioValid && !run.Cancelled()) {
        // A job that runs no section stage, such as a loudness-only one, still measures against
        // known sections: those in the grid, or else those of the baseline, which may be empty
        // too.
        const std::vector<TrackSection>& sections =
            !result.grid.sections.empty() ? result.grid.sections.get() : baseline.sections;
        result.loudness = run.detect.loudness(audio.samples, audio.frames, audio.channels, audio.sampleRate, sections);
        result.loudnessValid = result.loudness.hasLoudness;
        if (result.loudnessValid) {
            const TrackLoudness& l = result.loudness;
            std::string text = "LUFS I=" + FormatFixed(l.integratedLufs, 2) + " active=" + FormatFixed(l.activeLufs, 2) +
                               " drop=" + (l.dropLufsValid ? FormatFixed(l.dropLufs, 2) : std::string("n/a")) +
                               " TP=" + FormatFixed(l.truePeakDbTp, 2) + " for ";
            run.Info(text + name);
        }
    }
    const std::int64_t loudnessMs = MillisecondsSince(stageStart);
    run.Info("[TIMING] Loudness=" + std::to_string(loudnessMs) + "ms for " + name);

    // Key. It reads the mono mix alone: the interleaved samples go first, so that the key
    // stage's own buffers never come on top of both copies of a long track.
    if (run.Cancelled()) {
        result.cancelled = true;
        return;
    }
    // Assigning a new vector gives the memory back, which clear() need not do. From here
    // audio.IsValid() would be false, so later code must rely on audioValid, taken while the
    // samples were present.
    audio.samples = std::vector<float>();
    run.stage = "Key";
    stageStart = Clock::now();
    if (job.runKey && !run.Cancelled()) {
        SetStage(slot, AnalysisStage::Key);
        // Without a usable mix the detector is given the path instead and gets its audio from the
        // file.
        const KeyResult key = audioValid && !audio.mono.empty()
                                  ? run.detect.keyFromBuffer(audio.mono, audio.sampleRate, run.CancelFlag())
                                  : run.detect.keyFromFile(job.path, run.CancelFlag());
        // Both forms of no key become kUnknownKey, so a result whose key stage ran never carries
        // an empty key.
        result.key = IsUnknownKey(key.camelot) ? std::string(kUnknownKey) : key.camelot;
        run.Info("Key=" + result.key + " for " + name);
        SetProgress(slot, 0.85f);
    }
    const std::int64_t keyMs = MillisecondsSince(stageStart);
    run.Info("[TIMING] Key=" + std::to_string(keyMs) + "ms for " + name);

    // Cache writes, with the audio's storage given back first.
    if (run.Cancelled()) {
        result.cancelled = true;
        return;
    }
    run.stage = "Cache";
    audio = AnalysisAudioBuffer{};
    SetStage(slot, AnalysisStage::Saving);
    stageStart = Clock::now();

    // What goes to the cache is gathered apart from the result, so that the fallbacks below do not
    // alter the values reported to the callback.
    CachedAnalysis values;
    values.bpm = result.bpm;
    values.key = result.key;
    values.beats.reserve(result.grid.beats.size());
    for (const TrackBeat& beat : result.grid.beats) values.beats.push_back(beat.time);
    values.firstBeatTime = result.grid.firstBeatTime;
    values.bpmUncertain = result.bpmUncertain;
    values.bpmLocked = job.bpmLocked;
    if (job.mode != AnalysisMode::Full && hydrated) {
        // Tempo and beats fall back only when their stage did not run; a tempo stage that ran and
        // found nothing is not covered up with old values.
        if (!job.runBpm && !(values.bpm > 0.0f)) values.bpm = baseline.bpm;
        if (!job.runKey && IsUnknownKey(values.key)) values.key = baseline.key;
        // Beats and first beat are taken over together, since the start of one grid need not fit
        // the beats of another.
        if (!job.runBpm && values.beats.empty() && !baseline.beatTimes.empty()) {
            values.beats = baseline.beatTimes;
            values.firstBeatTime = baseline.firstBeatTime;
        }
    }
    // The key is treated more leniently: a stored key survives even a key stage that ran and found
    // none. When there is no key on either side an empty string is written, so the kUnknownKey
    // marker stays out of the cache.
    if (IsUnknownKey(values.key)) values.key = IsUnknownKey(baseline.key) ? std::string() : baseline.key;

    // A job that skipped the tempo stage and has a tempo of 174 but no beats writes nothing,
    // because it would put an empty grid over a stored one. After a tempo stage, an empty beat
    // list is accepted.
    const bool anlzWanted = values.bpm > 0.0f && (job.runBpm || !values.beats.empty());
    if (values.bpm > 0.0f && values.beats.empty() && !job.runBpm)
        Log(kLogWarn, "Worker: skipped ANLZ write to avoid empty beat grid corruption for " + name);
    bool sectWanted = job.runSections && !result.grid.sections.empty();
    if (job.mode != AnalysisMode::Full && !job.runSections && hydrated && !baseline.sections.empty()) {
        // A tempo stage that ran has replaced the whole grid, and with it the sections copied from
        // the baseline; they are put back here and written again.
        result.grid.sections = baseline.sections;
        sectWanted = true;
    }

    bool anlzWritten = false;
    bool sectAttempted = false;
    // Read just before writing: the user may have verified the track while the job ran.
    if (job.overrideVerified || !(anlzWanted || sectWanted) || !HasVerifiedAnalysis(job.path)) {
        // The verified mark is looked up only when there is something to write and no override. A
        // probe goes through the same decisions but stops short of each write.
        anlzWritten = anlzWanted && !job.probeOnly;
        if (anlzWritten) {
            values.userVerified = job.markVerified;
            values.genreProfileId = job.profile.id;
            values.genreProfileVersion = 1;  // written by the automatic analysis
            UpdateCachedAnalysisForPath(job.path, values);
        }
        // Kept apart from sectionsSaved, which is false both when nothing was tried and when the
        // write failed.
        sectAttempted = sectWanted && !job.probeOnly;
        if (sectAttempted) {
            result.sectionsSaved =
                UpdateCachedSections(job.path, result.grid.sections.get(), SectionWriteSource::AutoAnalysis);
            if (!result.sectionsSaved)
                Log(kLogWarn, "Worker: SECT write failed for " + name + " (mode=" +
                                  std::to_string(static_cast<std::uint32_t>(job.mode)) +
                                  " sections=" + std::to_string(result.grid.sections.size()) +
                                  " anlzWritten=" + YesNo(anlzWritten) + ")");
        }
    } else {
        run.Info("skip ANLZ/SECT write \u2014 track verified mid-analysis: " + name);
    }
    bool loudSaved = false;
    // Stands outside the verified check, so a measurement is saved even when the tempo and section
    // writes were held back.
    if (result.loudnessValid && !job.probeOnly) {
        loudSaved = UpdateCachedLoudness(job.path, result.loudness);
        if (!loudSaved) {
            Log(kLogWarn, "Worker: LOUD write failed for " + name);
            // Withdrawn so that the result does not announce a measurement the cache lacks. In a
            // probe no write is tried and the flag stays up.
            result.loudnessValid = false;
        }
    }
    if (anlzWritten || sectAttempted || loudSaved)
        run.Info("cache write for " + name + " anlz=" + YesNo(anlzWritten) + " sectAttempted=" + YesNo(sectAttempted) +
                 " sectSaved=" + YesNo(result.sectionsSaved) + " loudSaved=" + YesNo(loudSaved) +
                 " beats=" + std::to_string(values.beats.size()) +
                 " sections=" + std::to_string(result.grid.sections.size()));

    // A cancel that came during the writes still reports the job as cancelled, not as a
    // failure without a reason.
    result.cancelled = run.Cancelled();
    // Success means only that the run reached its end; whether a tempo or key was found is for
    // IsUsable to judge. Writes already made stay in the cache even if the job ends as cancelled.
    result.success = !result.cancelled;
    SetProgress(slot, 1.0f);
    const std::int64_t cacheMs = MillisecondsSince(stageStart);
    run.Info("[TIMING] Cache=" + std::to_string(cacheMs) + "ms for " + name);
    run.Info("[TIMING] TOTAL=" + std::to_string(MillisecondsSince(totalStart)) + "ms (Decode=" +
             std::to_string(decodeMs) + " BPM=" + std::to_string(bpmMs) + " Sect=" + std::to_string(sectionsMs) +
             " Loud=" + std::to_string(loudnessMs) + " Key=" + std::to_string(keyMs) +
             " Cache=" + std::to_string(cacheMs) + ") " + name);
}

}  // namespace

// Wipes what the run computed or took from a baseline, so that no half-finished values get out.
// Path, ids, mode and the copied flags stay, because the callback needs them to match the result
// to its track. Any exception counts as decodeFailed, whichever stage threw it.
void MarkFailed(AnalysisResult& result) {
    result.success = false;
    result.decodeFailed = true;
    result.bpm = 0.0f;
    result.bpmUncertain = false;
    result.key.clear();
    result.grid = TrackAnalysis{};
    result.sectionsSaved = false;
    result.loudness = TrackLoudness{};
    result.loudnessValid = false;
}

// Builds the table through which the pipeline reaches its decoder and detectors. Each run reads
// the pool's copy by reference and without a lock, which is why entries may change only while no
// worker runs.
AnalysisDetectors AnalysisDetectors::Real() {
    AnalysisDetectors d;
    d.decode = AudioFileReader::LoadFile;
    d.gridFromBuffer = BeatGridAnalyzer::AnalyzeBuffer;
    d.gridFromFile = BeatGridAnalyzer::AnalyzeFile;
    d.tempoFromFile = BPMDetector::DetectFile;
    d.sectionsFromBuffer = [](const AnalysisAudioBuffer& audio, TrackAnalysis& grid, float bpm,
                              const GenreProfile& profile, const std::atomic<bool>* cancel) {
        return SectionDetector::DetectFromBuffer(audio, grid, bpm, profile, cancel);
    };
    d.sectionsFromFile = [](const std::string& path, TrackAnalysis& grid, float bpm, const GenreProfile& profile,
                            const std::atomic<bool>* cancel) {
        return SectionDetector::DetectFromFile(path, grid, bpm, profile, cancel);
    };
    d.loudness = MeasureLoudness;
    d.keyFromBuffer = [](std::span<const float> mono, std::int32_t sampleRate, const std::atomic<bool>* cancel) {
        return KeyDetector::DetectBuffer(mono, sampleRate, cancel);
    };
    d.keyFromFile = KeyDetector::DetectFile;
    return d;
}

// Fills gaps and overwrites nothing already known. Result and baseline are completed separately:
// the result is what gets reported and worked on, while the baseline serves the fallbacks before
// the cache write. The flag is raised when a load succeeds and never lowered, so the caller sets
// its starting value.
void HydrateBaselineFromCache(const std::string& path, AnalysisResult& result, AnalysisBaseline& baseline,
                              bool& hydrated) {
    TrackAnalysis& grid = result.grid;
    // A first beat at 0 counts as missing once a tempo is known; without a tempo it says nothing
    // and does not cause a cache read by itself.
    const bool lacksSomething = grid.beats.empty() || IsUnknownKey(result.key) || grid.sections.empty() ||
                                (grid.firstBeatTime <= 0.0f && result.bpm > 0.0f);
    if (!lacksSomething) return;
    CachedAnalysis cached;
    if (LoadAnalysisOnly(path, cached)) {
        if (result.bpm <= 0.0f) {
            // The uncertain mark belongs to the number it came with, so the two are taken over
            // together or not at all.
            result.bpm = cached.bpm;
            result.bpmUncertain = cached.bpmUncertain;
        }
        if (grid.bpm <= 0.0f) grid.bpm = cached.bpm;
        if (grid.firstBeatTime <= 0.0f) grid.firstBeatTime = cached.firstBeatTime;
        grid.isAnalyzed = grid.bpm > 0.0f;
        if (IsUnknownKey(result.key) && !cached.key.empty()) result.key = cached.key;
        if (grid.beats.empty()) SetBeatsFromTimes(grid, cached.beats);
        if (baseline.bpm <= 0.0f) baseline.bpm = cached.bpm;
        if (IsUnknownKey(baseline.key) && !cached.key.empty()) baseline.key = cached.key;
        if (baseline.firstBeatTime <= 0.0f) baseline.firstBeatTime = cached.firstBeatTime;
        if (baseline.beatTimes.empty()) baseline.beatTimes = cached.beats;
        // Either source can raise these two marks, and neither can take them back.
        baseline.bpmUncertain = baseline.bpmUncertain || cached.bpmUncertain;
        baseline.bpmLocked = baseline.bpmLocked || cached.bpmLocked;
        hydrated = true;
    }
    if (grid.sections.empty()) {
        std::vector<TrackSection> sections;
        if (LoadSectionsOnly(path, sections)) {
            // Copied before the move on the next line, which would leave the local list without
            // its sections.
            grid.sections = sections;
            if (baseline.sections.empty()) baseline.sections = std::move(sections);
            hydrated = true;
        }
    }
}

void Worker(AnalysisThreadPool& pool, const AnalysisJob& job, AnalysisResult& result, WorkerStatus& slot) {
    // Built outside the try block, so that the handlers can still read the stage that was running
    // when the exception came.
    Run run{pool, job, result, slot, pool.detectors, GetFileName(job.path)};
    try {
        RunPipeline(run);
        return;
    } catch (const std::exception& e) {
        Log(kLogError, std::string("Worker: ") + run.stage + " stage failed for " + run.fileName + ": " + e.what());
    } catch (...) {
        Log(kLogError, std::string("Worker: ") + run.stage + " stage failed for " + run.fileName +
                           ": unknown exception");
    }
    // Reached only after an exception, since a finished run has already returned; the pool then
    // delivers this result like any other.
    MarkFailed(result);
}

}  // namespace qrtn
