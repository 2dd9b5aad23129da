/*
 * Turns the tracks of a mix into files of their own, in a batch on a pool of threads or singly on
 * the caller's thread. Track data is copied from the mix model into plans, and a plan with its
 * trim and stretch options gives a layout of segments: which source time lands on which output
 * frame. Audio, cues and the downbeat derive from that layout, so they agree only when built with
 * the same options. Rendering goes block by block from a source reader through copy or resampling
 * into a writer, which needs Open, Write in order, Complete, then Commit to name the file.
 */
#include "export/PerTrackRenderer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "analysis/AnalysisThreadPool.h"
#include "audio/files/AudioFileReader.h"
#include "audio/files/Mp3Writer.h"
#include "audio/files/SimpleWavWriter.h"
#include "audio/files/SincInterpolate.h"
#include "audio/files/SincPhaseTable.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "platform/FileWrite.h"
#include "platform/KnownFolders.h"

namespace qrtn::PerTrackRenderer {

namespace {

// Upper limit of one job's memory estimate, 32 GiB.
constexpr std::uint64_t kPeakCapBytes = 34359738368ull;
constexpr std::int32_t kMaxBakedNumber = 9999;

// Negative and NaN times count as 0, since max returns its first argument when the comparison with
// NaN is false; an infinite time is caught by the isfinite test before llround, whose result would
// be unspecified.
std::uint64_t FramesOf(double seconds, std::int32_t rate) {
    const double t = std::max(0.0, seconds);
    if (!std::isfinite(t)) return 0;
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(rate) * t));
}

// How much faster the track runs in the mix than by itself: 120 BPM under a master of 174 gives
// 1.45. A tempo below 30, zero included, counts as 30, which avoids a division by zero. A ratio
// that is not finite becomes 1, and the clamp keeps the others within 0.1 to 10.
double SpeedRatioOf(float planBpm, float masterBpm) {
    const double r = static_cast<double>(masterBpm) / std::max(30.0, static_cast<double>(planBpm));
    if (!std::isfinite(r)) return 1.0;
    return std::clamp(r, 0.1, 10.0);
}

// Empty for a bare name and for a file directly under the root, so the caller has no folder to
// create in either case.
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash != std::string::npos && slash > 0 ? path.substr(0, slash) : std::string();
}

// An error number of 0 would read as success, so it is reported as an I/O error.
std::string ErrnoText(int error) { return std::strerror(error != 0 ? error : EIO); }

// The output position of a time in one segment, or nothing.
std::optional<std::uint64_t> FrameInSegment(const RenderSegment& s, double t, double f, std::int32_t rate,
                                            std::uint64_t totalFrames) {
    // The range is half open: a time on the border of two segments that adjoin in the source
    // belongs to the later one and is not mapped twice.
    if (!(s.sourceStart <= t && t < s.sourceStart + s.sourceLength)) return std::nullopt;
    const double R = rate;
    // Source seconds into the segment are divided by f, the segment's start in the output is
    // added, and the sum is rounded to a frame. With sourceStart 10, t 12, f 1.25 and
    // outStartFrame 44100 at 44100 Hz this is (1.6 + 1) x 44100 = 114660.
    const double n = std::llround(((t - s.sourceStart) / f + static_cast<double>(s.outStartFrame) / R) * R);
    if (n < 0.0 || n >= static_cast<double>(totalFrames)) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

bool Mappable(const SegmentPlan& p, std::int32_t rate) {
    return rate > 0 && !p.segments.empty() && p.totalFrames > 0;
}

// Source seconds consumed per output second: the tempo ratio when the track is stretched to the
// master tempo, 1 when it keeps its own speed.
double MapFactor(const SegmentPlan& p, bool stretch) { return stretch ? p.speedRatio : 1.0; }

// NaN becomes silence, because clamp would let it through and converting it to an integer is
// undefined. The scale of 32767 is used on both sides, so -1 gives -32767, and the cast truncates
// towards zero: 0.5 gives 16383.
std::int16_t ToPcm16(float x) {
    if (x != x) return 0;
    return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

}  // namespace

// Anything but 0 and 1, negative values included, becomes kHeadAndTail.
std::int32_t TrimModeFromRequest(std::int32_t value) { return value == 0 || value == 1 ? value : kHeadAndTail; }

// ---- Plans ----------------------------------------------------------------------------------

std::vector<TrackPlan> BuildTrackPlans(const MixModel& model) {
    // One plan per track in model order, so a plan's index equals the track's index. The plans
    // hold the values the export needs, and the functions below work from them without going back
    // to the model.
    std::vector<TrackPlan> plans;
    const float master = model.doc.masterBPM > 0.0f ? model.doc.masterBPM : 174.0f;
    for (std::size_t i = 0; i < model.GetTrackCount(); ++i) {
        const MixTrack& t = *model.GetTrack(static_cast<std::int32_t>(i));
        TrackPlan p;
        p.sourcePath = t.filepath;
        p.artist = t.artist;
        p.title = t.title;
        p.key = t.key;
        // The grid's tempo wins over the track's own; the latter is only the fallback when the
        // grid has none.
        p.bpm = t.beatGrid.bpm > 0.0f ? t.beatGrid.bpm : t.bpm;
        p.masterBpm = master;
        p.duration = t.duration;
        p.sampleRate = t.sampleRate;
        p.channels = t.channels;
        p.isPositioned = t.isPositioned;
        p.analysisComplete = t.analyzed;
        p.startTime = t.startTime;
        p.firstBeatTime = t.beatGrid.firstBeatTime + t.beatGrid.gridOffset;
        // A tempo taken from the fallback above does not make a grid: without an analysed one
        // FirstDownbeatTime returns -1.
        p.hasGrid = t.beatGrid.isAnalyzed && t.beatGrid.bpm > 0.0f;
        for (const TrackItem* item : model.GetItemsOfTrack(static_cast<std::int32_t>(i)))
            p.clips.push_back({item->startTime, item->length, item->offsetInTrack});
        // The layout measures the gap between neighbouring clips and BuildJobs takes the first
        // clip as the track's place in the mix, so both need the clips in time order. Clips with
        // equal starts keep the model's order.
        std::stable_sort(p.clips.begin(), p.clips.end(),
                         [](const ClipSpan& a, const ClipSpan& b) { return a.startTime < b.startTime; });
        for (const TrackCue& cue : t.cueMarkers)
            p.cues.push_back({cue.time, cue.name, cue.hotSlot, static_cast<std::int32_t>(cue.color & 0xFFFFFF)});
        plans.push_back(std::move(p));
    }
    return plans;
}

// ---- Layout ---------------------------------------------------------------------------------

SegmentPlan BuildSegmentPlan(const TrackPlan& plan, const std::vector<ClipSpan>& clips, std::int32_t trimMode,
                             bool stretch, std::int32_t sampleRate, float masterBpm, bool keepUntrimmedEnds) {
    // Lays the wanted parts of the source out on the output's frame axis. A segment's frameCount
    // decides how much is rendered, while its sourceLength says which source times the cue mapping
    // may find in it; the two differ where a clip reaches past the end of the source.
    SegmentPlan out;
    const double D = std::isfinite(plan.duration) ? std::max(0.0, static_cast<double>(plan.duration)) : 0.0;
    const double r = SpeedRatioOf(plan.bpm, masterBpm);
    out.speedRatio = r;
    // Two kinds of seconds become output frames here: source seconds and mix seconds, the latter
    // running at master tempo. With r = 1.25 a clip of 10 mix seconds consumes 12.5 source
    // seconds; at 44100 Hz it gives 441000 frames stretched and 551250 unstretched, whichever of
    // the two helpers is asked.
    const auto sourceFrames = [&](double t) { return FramesOf(stretch ? t / r : t, sampleRate); };
    const auto mixFrames = [&](double t) { return FramesOf(stretch ? t : t * r, sampleRate); };

    if (trimMode == kHeadAndTail && !clips.empty()) {
        std::uint64_t pos = 0;
        // With the ends kept, the source before the first clip's offset goes in front as a segment
        // of its own and pushes the clips back by its length.
        if (keepUntrimmedEnds) {
            const double head = std::max(0.0, static_cast<double>(clips.front().offsetInTrack));
            if (head > 0.0) {
                const std::uint64_t n = sourceFrames(head);
                out.segments.push_back({0, n, 0.0, head});
                pos += n;
            }
        }
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const ClipSpan& c = clips[i];
            if (i > 0) {
                const ClipSpan& prev = clips[i - 1];
                // Overlapping clips would give a negative gap; it counts as 0, so they follow each
                // other end to end. A real gap only moves pos on without adding a segment, and
                // RenderTrack's zeroed block makes it silence.
                const double gap = std::max(0.0, static_cast<double>(c.startTime) - prev.startTime - prev.length);
                pos += mixFrames(gap);
            }
            const double offset = c.offsetInTrack;
            const double length = std::max(0.0, static_cast<double>(c.length) * r);
            // The source may end inside the clip. The part it can still supply limits the cue
            // mapping, but n keeps the clip's full length, so later clips hold their place in the
            // output. An offset past the end gives a cut of 0.
            const double cut = std::max(0.0, std::min(length, D - offset));
            const std::uint64_t n = mixFrames(c.length);
            out.segments.push_back({pos, n, offset, cut});
            pos += n;
        }
        if (keepUntrimmedEnds) {
            const RenderSegment& last = out.segments.back();
            // The tail starts where the last clip stops reading, not at the clip's nominal end, so
            // a clip that already reached the end of the source leaves no tail.
            const double from = last.sourceStart + last.sourceLength;
            const double tail = std::max(0.0, D - from);
            if (tail > 0.0) {
                const std::uint64_t n = sourceFrames(tail);
                out.segments.push_back({pos, n, from, tail});
                pos += n;
            }
        }
        out.totalFrames = pos;
        return out;
    }
    // The other modes, and a track without clips, give a single segment that runs to the end of
    // the source. Only the start varies: 0 for kWhole or without clips, otherwise the first clip's
    // offset. An offset at or past the end leaves zero frames, which RenderTrack skips.
    double s = 0.0;
    if (trimMode != kWhole && !clips.empty())
        s = std::min(D, std::max(0.0, static_cast<double>(clips.front().offsetInTrack)));
    const double length = D - s;
    const std::uint64_t n = sourceFrames(length);
    out.segments.push_back({0, n, s, length});
    out.totalFrames = n;
    return out;
}

// Answers in output seconds, index for index with times; -1 marks a time that is not in the
// output.
std::vector<double> MapSourceTimes(const TrackPlan& plan, std::int32_t trimMode, bool stretch,
                                   std::int32_t sampleRate, float masterBpm, bool keepUntrimmedEnds,
                                   const std::vector<double>& times) {
    std::vector<double> out(times.size(), -1.0);
    if (times.empty() || sampleRate <= 0) return out;
    const SegmentPlan p =
        BuildSegmentPlan(plan, plan.clips, trimMode, stretch, sampleRate, masterBpm, keepUntrimmedEnds);
    if (!Mappable(p, sampleRate)) return out;
    const double f = MapFactor(p, stretch);
    for (std::size_t i = 0; i < times.size(); ++i) {
        for (const RenderSegment& s : p.segments) {
            // The first segment holding the time decides, even when its mapping yields nothing: a
            // source passage used by two clips maps to the earlier one, unlike the cue functions,
            // which list every occurrence.
            if (!(s.sourceStart <= times[i] && times[i] < s.sourceStart + s.sourceLength)) continue;
            if (const auto n = FrameInSegment(s, times[i], f, sampleRate, p.totalFrames))
                out[i] = static_cast<double>(*n) / sampleRate;
            break;
        }
    }
    return out;
}

// A cue in a passage that two clips use appears once for each of them, and a cue in a part that
// was cut off is dropped.
std::vector<WavCue> MapCuesForWav(const SegmentPlan& segments, const std::vector<PlanCue>& cues,
                                  std::int32_t sampleRate, bool stretch) {
    std::vector<WavCue> out;
    if (cues.empty() || !Mappable(segments, sampleRate)) return out;
    const double f = MapFactor(segments, stretch);
    for (const PlanCue& cue : cues) {
        for (const RenderSegment& s : segments.segments) {
            const auto n = FrameInSegment(s, cue.time, f, sampleRate, segments.totalFrames);
            if (!n) continue;
            std::string label = cue.name;
            // An unnamed hot cue is labelled by its slot, 0 to 7 as A to H, so slot 2 reads "C".
            // Other unnamed cues keep an empty label.
            if (label.empty() && cue.hotCueSlot >= 0 && cue.hotCueSlot <= 7)
                label = std::string(1, static_cast<char>('A' + cue.hotCueSlot));
            out.push_back({static_cast<double>(*n) / sampleRate, std::move(label)});
        }
    }
    return out;
}

// Like the WAV mapping, but it keeps slot and colour and leaves an empty name empty.
std::vector<PlanCue> MapCuesForResult(const TrackPlan& plan, std::int32_t trimMode, bool stretch,
                                      std::int32_t sampleRate, float masterBpm, bool keepUntrimmedEnds) {
    std::vector<PlanCue> out;
    if (plan.cues.empty() || sampleRate <= 0) return out;
    const SegmentPlan p =
        BuildSegmentPlan(plan, plan.clips, trimMode, stretch, sampleRate, masterBpm, keepUntrimmedEnds);
    if (!Mappable(p, sampleRate)) return out;
    const double f = MapFactor(p, stretch);
    for (const PlanCue& cue : plan.cues) {
        for (const RenderSegment& s : p.segments) {
            if (const auto n = FrameInSegment(s, cue.time, f, sampleRate, p.totalFrames))
                out.push_back({static_cast<double>(*n) / sampleRate, cue.name, cue.hotCueSlot, cue.colour});
        }
    }
    // Repeated passages copy a cue together with its slot, yet a slot can hold one cue. The first
    // copy in list order keeps it and later ones become plain cues with slot -1.
    bool used[8] = {};
    for (PlanCue& cue : out) {
        if (cue.hotCueSlot < 0 || cue.hotCueSlot > 7) continue;
        if (used[cue.hotCueSlot])
            cue.hotCueSlot = -1;
        else
            used[cue.hotCueSlot] = true;
    }
    return out;
}

// Output time of the first bar line in the first segment, or -1 when there is no usable grid or no
// bar line falls inside it. Later segments are not searched.
double FirstDownbeatTime(const TrackPlan& plan, std::int32_t trimMode, bool stretch, std::int32_t sampleRate,
                         float masterBpm) {
    if (!plan.hasGrid || !(plan.bpm > 0.0f) || sampleRate <= 0) return -1.0;
    const SegmentPlan p = BuildSegmentPlan(plan, plan.clips, trimMode, stretch, sampleRate, masterBpm, false);
    if (!Mappable(p, sampleRate)) return -1.0;
    if (stretch && !(p.speedRatio > 0.0)) return -1.0;
    const double f = MapFactor(p, stretch);
    // Length of a bar of four beats in source seconds: 4 x 60 / bpm.
    const double b = 240.0 / plan.bpm;
    const RenderSegment& s = p.segments.front();
    const double m = s.sourceStart;
    // Steps from the grid's first beat in whole bars to the first bar line not before m. With 120
    // BPM, a first beat at 0.5 and m = 5, ceil(4.5 / 2) = 3 bars lead to 6.5. A first beat after m
    // works too, as the bar count then turns negative and steps back.
    const double g = std::ceil((m - plan.firstBeatTime) / b) * b + plan.firstBeatTime;
    if (!(m <= g && g < m + s.sourceLength)) return -1.0;
    const double result = (g - m) / f + static_cast<double>(s.outStartFrame) / sampleRate;
    // Written as a negated comparison so that a NaN result is refused as well.
    if (!(result >= 0.0) || sampleRate * result >= static_cast<double>(p.totalFrames)) return -1.0;
    return result;
}

// ---- Names ----------------------------------------------------------------------------------

std::string FileStem(const std::string& path) {
    // Only the last dot of the file name counts: "/a.b/x.y.wav" gives "x.y". A name such as ".wav"
    // gives an empty stem, for which BuildBaseName falls back to "track".
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

std::string BuildBaseName(std::int32_t number, const std::string& artist, const std::string& title,
                          const std::string& stem) {
    std::string text;
    if (!artist.empty() && !title.empty())
        text = artist + " - " + title;
    else if (!title.empty())
        text = title;
    else if (!artist.empty())
        text = artist;
    else
        text = stem.empty() ? "track" : stem;
    // Sanitised again after the cut: the cut may leave a trailing blank or dot.
    text = SanitizeFileName(CutUtf8(SanitizeFileName(text), kMaxNameTextBytes));
    // The number is added after the cut, so a long title cannot push it out. Two digits are the
    // minimum and not a limit: 7 gives "07 - " and 100 gives "100 - ".
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "%02d - ", number);
    return prefix + text;
}

std::string ExportFolder(const Settings& settings) {
    return JoinPath(settings.outputFolder, SanitizeFileName(settings.mixName.empty() ? "mix" : settings.mixName));
}

// The jobs in the order the tracks enter the mix, numbered from 1. Tracks left out take no number,
// so there are no holes, and the differing numbers keep two tracks with the same artist and title
// from sharing a file name.
std::vector<RenderJob> BuildJobs(const std::vector<TrackPlan>& plans, const Settings& settings) {
    std::vector<std::pair<float, std::int32_t>> keyed;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const TrackPlan& p = plans[i];
        if (!p.isPositioned || !p.analysisComplete) continue;
        // The first clip's start is the track's place in the mix, since the clips are sorted; the
        // track's own start time serves only when it has no clips.
        keyed.emplace_back(p.clips.empty() ? p.startTime : p.clips.front().startTime, static_cast<std::int32_t>(i));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::string folder = ExportFolder(settings);
    const std::string extension = settings.format == 1 ? ".mp3" : ".wav";
    std::vector<RenderJob> jobs;
    for (std::size_t n = 0; n < keyed.size(); ++n) {
        const TrackPlan& p = plans[static_cast<std::size_t>(keyed[n].second)];
        RenderJob job;
        // After sorting, a job's position no longer equals its plan's, so the job carries the
        // plan's index.
        job.planIndex = keyed[n].second;
        job.displayName = BuildBaseName(static_cast<std::int32_t>(n + 1), p.artist, p.title, FileStem(p.sourcePath));
        job.outputPath = JoinPath(folder, job.displayName + extension);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Goes through the same BuildJobs as ExportAll, so both name the same files. It touches no disk,
// and settings that ExportAll would refuse for the folder or the rate give an empty list.
std::vector<std::string> ListOutputPaths(const std::vector<TrackPlan>& plans, const Settings& settings) {
    std::vector<std::string> paths;
    if (settings.outputFolder.empty() || settings.sampleRate < 1) return paths;
    for (RenderJob& job : BuildJobs(plans, settings)) paths.push_back(std::move(job.outputPath));
    return paths;
}

// ---- Pool -----------------------------------------------------------------------------------

std::uint64_t EstimateJobPeakBytes(const TrackPlan& plan, const Settings& settings) {
    // An unknown duration counts as one second and an absurd one as a day, which keeps the frame
    // counts within range for ordinary sample rates.
    const double d = std::min(86400.0, plan.duration > 0.0f ? static_cast<double>(plan.duration) : 1.0);
    const double inRate = plan.sampleRate < 1 ? 44100.0 : plan.sampleRate;
    const double outRate = settings.sampleRate < 1 ? 44100.0 : settings.sampleRate;
    double q = 1.0;
    if (settings.stretchToMasterBpm && plan.bpm > 0.0f && settings.masterBpm > 0.0f)
        q = static_cast<double>(plan.bpm) / settings.masterBpm;
    const auto sourceFrames = static_cast<std::uint64_t>(d * inRate);
    // Stretching a track that is faster than the master makes it longer, by at most 10, the
    // reciprocal of the smallest ratio SpeedRatioOf returns. One that gets shorter still counts at
    // full length, so the estimate errs upwards.
    const auto outputFrames = static_cast<std::uint64_t>(std::min(10.0, std::max(1.0, q)) * d * outRate);
    const std::uint64_t channels = plan.channels < 1 ? 2 : static_cast<std::uint64_t>(plan.channels);
    // Eight bytes for each sample of the whole source and of the whole stereo output. For 300 s of
    // stereo at 44100 Hz in and out, unstretched: 8 x (26460000 + 26460000) = 423360000 bytes,
    // about 403 MB.
    return std::min(kPeakCapBytes, 8 * (channels * sourceFrames + 2 * outputFrames));
}

std::int32_t ChooseWorkerCount(std::int32_t jobs, std::int32_t processors, std::vector<std::uint64_t> peaks,
                               std::optional<std::uint64_t> budgetBytes) {
    if (jobs <= 1) return 1;
    // One processor is left free for the rest of the program; an unknown count is taken as three
    // workers.
    const std::int32_t c = processors == 1 ? 1 : processors <= 0 ? 3 : processors - 1;
    std::int32_t n = std::min(jobs, c);
    if (budgetBytes) {
        // With the largest estimates first, the sum of the first k is the worst case for any k
        // jobs running together. Peaks of 400, 300 and 200 MB under a budget of 750 MB: three need
        // 900, two need 700, so two workers run. One worker stays even if its job alone exceeds
        // the budget.
        std::sort(peaks.begin(), peaks.end(), std::greater<>());
        const auto sumOf = [&](std::int32_t k) {
            std::uint64_t sum = 0;
            for (std::int32_t i = 0; i < k && i < static_cast<std::int32_t>(peaks.size()); ++i) sum += peaks[i];
            return sum;
        };
        while (n > 1 && sumOf(n) > *budgetBytes) --n;
    } else {
        // With no memory figure to go by, four workers are the limit.
        n = std::min(n, 4);
    }
    return std::max(1, n);
}

PoolMachine ProbeMachine() {
    const MachineResources probe = MachineResources::Probe();
    return {probe.cores, probe.availableBytes};
}

// Checks everything that can be checked before starting a thread, then lets the workers draw jobs
// until none is left, one fails or cancel is set. Tracks finished before a failure or a cancel
// keep their files.
bool ExportAll(const std::vector<TrackPlan>& plans, const Settings& settings, const ProgressFn& progress,
               const std::atomic<bool>& cancel, std::string& error, std::vector<TrackResult>* results,
               std::optional<PoolMachine> machine) {
    WarmKaiserTables();
    if (settings.outputFolder.empty()) {
        error = "PerTrackRenderer: output folder is empty.";
        return false;
    }
    if (settings.sampleRate < 1) {
        error = "PerTrackRenderer: invalid sample rate.";
        return false;
    }
    const std::string folder = ExportFolder(settings);
    if (!platform::CreateFolders(folder)) {
        error = "PerTrackRenderer: cannot create output directory: " + folder;
        return false;
    }
    const std::vector<RenderJob> jobs = BuildJobs(plans, settings);
    if (jobs.empty()) {
        error = "PerTrackRenderer: no analyzed positioned tracks to export.";
        return false;
    }
    // However the folder is spelt, no track's file is written over the audio of the mix.
    std::vector<std::string> outputs, sources;
    for (const RenderJob& job : jobs) outputs.push_back(job.outputPath);
    // All plans count here, including tracks that are not exported themselves, because their files
    // may still belong to the mix.
    for (const TrackPlan& plan : plans) sources.push_back(plan.sourcePath);
    if (const std::optional<std::size_t> replaced = FindSourceReplacedBy(outputs, sources)) {
        error = "PerTrackRenderer: refused, the destination is the source file of a track of the mix: " +
                sources[*replaced];
        return false;
    }
    // Sized once, before the threads start. Each worker then writes only the slot of its own job,
    // so the vector needs no lock as long as nothing resizes it.
    if (results != nullptr) results->assign(jobs.size(), TrackResult{});

    std::vector<std::uint64_t> peaks;
    for (const RenderJob& job : jobs) peaks.push_back(EstimateJobPeakBytes(plans[job.planIndex], settings));
    const PoolMachine m = machine ? *machine : ProbeMachine();
    std::optional<std::uint64_t> budget;
    // The workers may plan with half of the memory that is available now.
    if (m.availableBytes) budget = *m.availableBytes / 2;
    const auto count = static_cast<std::int32_t>(jobs.size());
    const std::int32_t workers = ChooseWorkerCount(count, m.processors, peaks, budget);
    Log(kLogInfo, "PerTrackRenderer: pool sizing — cores=" + std::to_string(m.processors) +
                      ", jobs=" + std::to_string(count) + ", availRAM=" +
                      (m.availableBytes ? std::to_string(*m.availableBytes >> 20) + "MB" : std::string("unknown")) +
                      ", budget=" + (budget ? std::to_string(*budget >> 20) + "MB" : std::string("unknown")) +
                      ", maxJobPeak=" +
                      std::to_string(*std::max_element(peaks.begin(), peaks.end()) >> 20) +
                      "MB, workers=" + std::to_string(workers));

    // Hands each index to exactly one worker. It may run past count by one per worker, which the
    // range check in the loop absorbs.
    std::atomic<std::int32_t> nextJob{0};
    std::atomic<std::int32_t> doneCount{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::mutex progressMutex;
    std::string firstError;
    // Only the first text is kept, as later failures are often consequences. The flag stops the
    // other workers from taking another job; a track already being rendered runs to its end,
    // because RenderTrack watches only cancel.
    const auto reportError = [&](const std::string& text) {
        {
            std::lock_guard lock(errorMutex);
            if (firstError.empty()) firstError = text;
        }
        failed.store(true);
    };
    const auto workerLoop = [&] {
        // An exception leaving a thread's function would end the whole process, so everything, the
        // progress callback included, runs inside the try and turns into an error text.
        try {
            // One set of buffers per worker, reused from track to track. It must not be shared,
            // since rendering writes to it without a lock.
            RenderScratch scratch;
            while (!failed.load() && !cancel.load()) {
                const std::int32_t index = nextJob.fetch_add(1);
                if (index >= count) return;
                const RenderJob& job = jobs[static_cast<std::size_t>(index)];
                const TrackPlan& plan = plans[static_cast<std::size_t>(job.planIndex)];
                std::string jobError;
                const RenderOutcome outcome = RenderTrack(
                    plan, {job.outputPath}, settings.trimMode, settings.stretchToMasterBpm, settings.embedCues,
                    settings.sampleRate, settings.bitDepth, settings.format, settings.mp3BitrateKbps,
                    settings.masterBpm, false, jobError, {}, nullptr, &cancel, &scratch);
                // No error text is set here; the check after the join supplies it.
                if (outcome == RenderOutcome::Cancelled) return;
                if (outcome == RenderOutcome::Failed) {
                    reportError(jobError);
                    return;
                }
                // A skipped track is no failure: its slot keeps the value assigned above, it still
                // counts as done and the export goes on. A caller who needs to know which files
                // exist has to look at the results.
                if (outcome == RenderOutcome::Rendered && results != nullptr) {
                    TrackResult& r = (*results)[static_cast<std::size_t>(index)];
                    r.outputPath = job.outputPath;
                    r.artist = plan.artist;
                    r.title = plan.title;
                    r.key = plan.key;
                    r.sampleRate = settings.sampleRate;
                    r.bpm = settings.stretchToMasterBpm ? settings.masterBpm : plan.bpm;
                    // Cues, downbeat and length are computed with the options RenderTrack was
                    // given, false for the untrimmed ends included; otherwise they would describe
                    // another layout than the file's.
                    r.cues = MapCuesForResult(plan, settings.trimMode, settings.stretchToMasterBpm,
                                              settings.sampleRate, settings.masterBpm, false);
                    r.firstDownbeatSec = FirstDownbeatTime(plan, settings.trimMode, settings.stretchToMasterBpm,
                                                           settings.sampleRate, settings.masterBpm);
                    const SegmentPlan layout =
                        BuildSegmentPlan(plan, plan.clips, settings.trimMode, settings.stretchToMasterBpm,
                                         settings.sampleRate, settings.masterBpm, false);
                    r.durationSec = static_cast<double>(layout.totalFrames) / settings.sampleRate;
                    r.ok = true;
                }
                const std::int32_t done = doneCount.fetch_add(1) + 1;
                if (progress) {
                    // The lock keeps the callback from running on two threads at once. The count
                    // is taken before it, so a higher number can arrive ahead of a lower one.
                    std::lock_guard lock(progressMutex);
                    progress(done, count, job.displayName);
                }
            }
        } catch (const std::exception& e) {
            reportError(std::string("PerTrackRenderer: worker exception: ") + e.what());
        } catch (...) {
            reportError("PerTrackRenderer: unknown worker exception.");
        }
    };

    std::vector<std::thread> threads;
    for (std::int32_t i = 0; i < workers; ++i) {
        try {
            threads.emplace_back(workerLoop);
        } catch (const std::exception& e) {
            // Threads already running must still be joined, since destroying a joinable
            // std::thread terminates the process. The report makes them stop after their current
            // track.
            reportError(std::string("PerTrackRenderer: worker spawn failed: ") + e.what());
            break;
        }
    }
    for (std::thread& t : threads) t.join();

    // All threads are joined, so firstError can be read without its mutex. A failure takes
    // precedence over a cancel that arrived as well.
    if (failed.load()) {
        error = firstError.empty() ? "PerTrackRenderer: a track failed to render." : firstError;
        return false;
    }
    if (cancel.load()) {
        error = "PerTrackRenderer: cancelled by user.";
        return false;
    }
    return true;
}

// ---- One track ------------------------------------------------------------------------------

namespace {

// Output frames rendered, converted and written at a time: the track never sits in memory whole.
constexpr std::int64_t kBlockFrames = 16384;
// Source frames kept on either side of a resampled block: the kernel's taps and one more each way.
constexpr std::int64_t kTapMargin = SincPhaseTable::kHalfWidth + 2;

// Relaxed order is enough, because the flag announces no other data.
bool CancelRequested(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// The track's audio: decoded in memory, or read from its file a window at a time.
class SourceReader {
public:
    // Borrows the samples and copies nothing, so their storage has to outlive the reader. Here
    // memory_ is set, and Span answers with plain pointer arithmetic.
    explicit SourceReader(const SourceAudio& audio)
        : memory_(audio.samples.data()),
          rate_(audio.sampleRate),
          channels_(std::max(1, audio.channels)),
          frames_(static_cast<std::int64_t>(audio.Frames())) {}
    // The window is the caller's buffer, so its capacity survives from one track to the next. Its
    // old content is never taken for this source, because start_ and end_ begin at 0.
    SourceReader(std::unique_ptr<AudioFileStream> stream, std::int32_t rate, std::int32_t channels,
                 std::uint64_t frames, std::vector<float>& window)
        : stream_(std::move(stream)),
          window_(&window),
          rate_(rate),
          channels_(channels),
          frames_(static_cast<std::int64_t>(frames)) {}
    ~SourceReader() { AudioFileReader::CloseStream(std::move(stream_)); }
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    std::int32_t Rate() const { return rate_; }
    std::int32_t Channels() const { return channels_; }
    std::int64_t Frames() const { return frames_; }

    // Frames [from, to) of the source, 0 <= from <= to <= Frames(). Frames a file fails to
    // deliver read as silence.
    const float* Span(std::int64_t from, std::int64_t to) {
        // The returned pointer holds until the next call, which may move or reallocate the window.
        const std::int64_t C = channels_;
        if (memory_ != nullptr) return memory_ + from * C;
        std::vector<float>& w = *window_;
        if (from >= start_ && to <= end_) return w.data() + (from - start_) * C;
        const auto need = static_cast<std::size_t>((to - from) * C);
        // Grows only, and resize keeps the old content, which the overlap below still needs.
        if (w.size() < need) w.resize(need);
        std::int64_t have = 0;
        // Blocks follow each other: the overlap with the last window is kept, the rest read on.
        if (from >= start_ && from < end_) {
            // With [0, 20000) held and [16000, 36000) wanted, 4000 frames move to the front and
            // reading goes on at 20000. The two places in the buffer can overlap, hence memmove.
            have = end_ - from;
            std::memmove(w.data(), w.data() + (from - start_) * C, static_cast<std::size_t>(have * C) * sizeof(float));
        }
        const std::int64_t readFrom = from + have;
        // A stream read in sequence is already in place and needs no seek. After a failed seek the
        // position is unknown, the read is skipped and the missing frames become silence.
        if (readFrom != position_ && !AudioFileReader::SeekToFrame(stream_.get(), static_cast<std::uint64_t>(readFrom)))
            position_ = -1;
        else
            position_ = readFrom;
        std::int64_t got = 0;
        if (position_ >= 0 && to > readFrom) {
            got = static_cast<std::int64_t>(AudioFileReader::ReadFrames(stream_.get(), w.data() + have * C,
                                                                        static_cast<std::uint64_t>(to - readFrom)));
        }
        // A short read leaves the stream's place uncertain, so the next read has to seek first.
        // The window still counts as holding the full range, its silence included.
        if (readFrom + got < to) {
            std::fill(w.data() + (have + got) * C, w.data() + (to - from) * C, 0.0f);
            position_ = -1;
        } else {
            position_ = to;
        }
        start_ = from;
        end_ = to;
        return w.data();
    }

private:
    const float* memory_ = nullptr;
    std::unique_ptr<AudioFileStream> stream_;
    std::vector<float>* window_ = nullptr;
    std::int64_t start_ = 0;  // the window holds source frames [start_, end_)
    std::int64_t end_ = 0;
    std::int64_t position_ = 0;  // the stream's next frame; -1 when unknown
    std::int32_t rate_ = 0;
    std::int32_t channels_ = 1;
    std::int64_t frames_ = 0;
};

// Output frames [i0, i1) of the segment as interleaved stereo into out (frame i0 at out[0]),
// which holds zeros. table: the resampler, null for the plain copy. The resampler reads a window
// reaching at least kTapMargin frames past every tap, or to the end of the source, so each frame
// sees the taps it sees in the whole source and comes out the same.
void RenderSegmentPart(SourceReader& source, const RenderSegment& segment, double k, const SincPhaseTable* table,
                       std::int64_t i0, std::int64_t i1, float* out, RenderScratch& scratch) {
    const double F = source.Rate();
    const std::int64_t T = source.Frames();
    const bool mono = source.Channels() < 2;
    const std::int64_t C = source.Channels();
    if (i0 >= i1 || T <= 0 || F <= 0.0) return;
    if (table == nullptr) {
        // Without resampling, output frame i is source frame first + i. The two limits keep that
        // index within the source: with first 441000 and 450000 source frames, only i below 9000
        // is written and the rest stays zero.
        const std::int64_t first = std::llround(F * segment.sourceStart);
        const std::int64_t from = std::max(i0, -first);
        const std::int64_t to = std::min(i1, T - first);
        if (from >= to) return;
        const float* frame = source.Span(first + from, first + to);
        for (std::int64_t i = from; i < to; ++i, frame += C) {
            out[2 * (i - i0)] = frame[0];
            // A mono source goes to both sides; of more than two channels the first two are used.
            out[2 * (i - i0) + 1] = mono ? frame[0] : frame[1];
        }
        return;
    }
    const double start = F * segment.sourceStart;
    // Positions come from the frame's index in the whole segment and not from a running sum, so
    // rounding errors do not build up and block borders leave no trace. With k = 1.25 and start
    // 1000, frame 16384 lies at 21480.
    const double p0 = static_cast<double>(i0) * k + start;
    const double p1 = static_cast<double>(i1 - 1) * k + start;
    // Clamped while still a double, since converting a value outside the integer's range is
    // undefined. The lower limit of b is a, so a part wholly past the source gives an empty window
    // and not a reversed one.
    const auto a = static_cast<std::int64_t>(std::clamp(std::floor(p0) - kTapMargin, 0.0, static_cast<double>(T)));
    const auto b = static_cast<std::int64_t>(
        std::clamp(std::floor(p1) + kTapMargin + 1, static_cast<double>(a), static_cast<double>(T)));
    const float* window = source.Span(a, b);
    const auto origin = static_cast<double>(a);
    std::vector<double>& positions = scratch.positions;
    // A caller may ask for a whole segment at once, as ResampleSegment does; going in steps keeps
    // the list of positions at one block.
    for (std::int64_t c0 = i0; c0 < i1; c0 += kBlockFrames) {
        const std::int64_t c1 = std::min(i1, c0 + kBlockFrames);
        positions.resize(static_cast<std::size_t>(kBlockFrames));
        for (std::int64_t i = c0; i < c1; ++i) {
            const double position = static_cast<double>(i) * k + start;
            // The table gets the window and not the whole source, so positions are counted from
            // the window's first frame.
            positions[static_cast<std::size_t>(i - c0)] = position - origin;
        }
        table->Frames(window, b - a, positions.data(), c1 - c0, out + 2 * (c0 - i0), scratch.order);
    }
}

// Source frames per output frame. From 48000 to 44100 Hz it is about 1.0884, and with a speed
// ratio of 1.25 about 1.3605.
double StepOf(std::int32_t sourceRate, std::int32_t outRate, bool stretch, double speedRatio) {
    const double F = sourceRate;
    return stretch ? F * speedRatio / outRate : F / outRate;
}

// The tolerance absorbs rounding when rate and stretch cancel out. Ignoring a deviation of 1e-9
// shifts an hour at 44100 Hz by about 0.16 of a frame.
bool IsCopy(double k) { return std::fabs(k - 1.0) < 1e-9; }

// One output file written block by block into a temporary, named only by Finish.
class TrackWriter {
public:
    // Target and scratch are kept by reference and have to outlive the writer.
    TrackWriter(const WriteTarget& target, std::int32_t format, std::int32_t rate, std::int32_t bitDepth,
                std::int32_t kbps, RenderScratch& scratch)
        : target_(target), format_(format), rate_(rate), bitDepth_(bitDepth), kbps_(kbps), scratch_(scratch) {}
    // The encoder thread uses this object's members, so it must have ended before they go. Blocks
    // still queued are dropped, and after Complete there is no thread left to stop.
    ~TrackWriter() { StopEncoder(true); }
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    bool Open(std::string& error) { return format_ != 0 ? OpenMp3(error) : OpenWav(error); }

    bool Write(const float* stereo, std::size_t frames, std::string& error) {
        return format_ != 0 ? WriteMp3(stereo, frames, error) : WriteWav(stereo, frames, error);
    }

    // The file complete and on disk under its temporary name.
    bool Complete(const std::vector<WavCue>& cues, std::string& error) {
        return format_ != 0 ? CompleteMp3(error) : CompleteWav(cues, error);
    }

    // The completed file under its final name.
    bool Commit(std::string& error) { return format_ != 0 ? CommitMp3(error) : CommitWav(error); }

private:
    // Returns false in every case, so that a failing step can report and leave in one statement.
    bool WavFailed(const std::string& reason, std::string& error) const {
        error = "WAV write failed: " + target_.path + (reason.empty() ? "" : " (" + reason + ")");
        return false;
    }

    bool OpenWav(std::string& error) {
        constexpr int kAttempts = 3;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            // A second try follows after 60 ms and a third after another 120 ms, for a file that
            // is blocked only briefly.
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(60 * attempt));
            wav_ = std::make_unique<SimpleWavWriter>(target_.path, rate_, bitDepth_, 2);
            if (wav_->IsOpen()) return true;
        }
        Log(kLogError, "PerTrackRenderer: cannot open WAV for write after " + std::to_string(kAttempts) +
                           " attempts: " + target_.path);
        return WavFailed(wav_->ErrorText(), error);
    }

    bool WriteWav(const float* stereo, std::size_t frames, std::string& error) {
        if (wav_->Write(stereo, static_cast<std::int32_t>(frames))) return true;
        Log(kLogError, "PerTrackRenderer: WAV append failed: " + target_.path);
        return WavFailed(wav_->ErrorText(), error);
    }

    bool CompleteWav(const std::vector<WavCue>& cues, std::string& error) {
        // The cues have to be in the writer before Finalize, which completes the file.
        for (const WavCue& cue : cues) wav_->cues.push_back({cue.timeSec, cue.label});
        return wav_->Finalize() || WavFailed(wav_->ErrorText(), error);
    }

    // Named: replacing, or claiming a free baked name.
    bool CommitWav(std::string& error) {
        if (!target_.claimNew) {
            if (!wav_->Commit()) return WavFailed(wav_->ErrorText(), error);
            if (target_.writtenPath != nullptr) *target_.writtenPath = target_.path;
            return true;
        }
        // Another writer may have taken the chosen name meanwhile: take the next free one.
        std::string name = target_.path;
        while (!name.empty()) {
            // The loop claims the name by CommitNew itself and does not rely on an earlier look at
            // the folder. Only EEXIST leads on to another number; any other error would repeat
            // with every name. NextBakedName ends the loop with an empty string when the numbers
            // run out or the name has no baked number.
            if (wav_->CommitNew(name)) {
                if (target_.writtenPath != nullptr) *target_.writtenPath = name;
                return true;
            }
            if (errno != EEXIST) return WavFailed(ErrnoText(errno), error);
            name = NextBakedName(name);
        }
        return WavFailed("no free file name", error);
    }

    bool OpenMp3(std::string& error) {
        // CommitMp3 can only replace, so a request for a new name is refused before anything is
        // created.
        if (target_.claimNew) {
            error = "MP3 files cannot claim a new name";
            return false;
        }
        platform::ReplaceFailure failure;
        std::string text;
        if (!temp_.Open(target_.path, &failure)) {
            error = ErrnoText(failure.error);
            Log(kLogError, "PerTrackRenderer: Mp3Writer::Open failed for " + target_.path + " — " + error);
            return false;
        }
        // The writer's own checks refuse a rate or bit rate with their text.
        if (!mp3_.Open(temp_.Path(), rate_, kbps_, 2, text)) {
            error = text;
            Log(kLogError, "PerTrackRenderer: Mp3Writer::Open failed for " + target_.path + " — " + text);
            return false;
        }
        // The encoder runs beside the rendering: each block is encoded while the next is made.
        queue_ = &scratch_.queue;
        queue_->resize(kQueuedBlocks);
        encoder_ = std::thread([this] { EncodeQueued(); });
        return true;
    }

    // The renderer can be at most this many blocks ahead, the one being encoded included, which
    // bounds the memory when encoding is slower. As a slot number it means that there is none.
    static constexpr std::size_t kQueuedBlocks = 3;

    // The encoder thread: takes the queued blocks in order until told to stop, or until the
    // encoder fails.
    void EncodeQueued() {
        std::vector<std::int16_t>& pcm = scratch_.pcm;
        for (;;) {
            const float* samples = nullptr;
            std::size_t frames = 0;
            {
                std::unique_lock lock(queueMutex_);
                queueChanged_.wait(lock, [&] { return queued_ > 0 || stopping_; });
                // An abandoned queue is left at once, whereas a normal stop returns only after the
                // last queued block has been encoded.
                if (abandoned_ || (queued_ == 0 && stopping_)) return;
                // The samples are read after the lock is released. That works because the block
                // stays counted in queued_ until it is encoded, and WriteMp3 does not refill a
                // counted slot.
                samples = (*queue_)[head_].data();
                frames = queuedFrames_[head_];
            }
            if (pcm.size() < frames * 2) pcm.resize(frames * 2);
            for (std::size_t i = 0; i < frames * 2; ++i) pcm[i] = ToPcm16(samples[i]);
            mp3_.Write(pcm.data(), static_cast<std::int32_t>(frames));
            // The encoder's state is asked after each block, and a failure recorded under the lock
            // reaches the renderer at its next WriteMp3 or in CompleteMp3.
            const bool failed = !mp3_.IsOpen() || mp3_.Failed();
            {
                std::lock_guard lock(queueMutex_);
                head_ = (head_ + 1) % kQueuedBlocks;
                --queued_;
                encodeFailed_ = failed;
            }
            queueChanged_.notify_all();
            if (failed) return;
        }
    }

    // Waits for the encoder thread to end; abandon: drop what is still queued.
    void StopEncoder(bool abandon) {
        // Covers WAV output, which starts no thread, and a second call after the thread was
        // joined.
        if (!encoder_.joinable()) return;
        {
            // The flags change under the mutex, so the encoder cannot miss them between testing
            // its condition and going to sleep.
            std::lock_guard lock(queueMutex_);
            stopping_ = true;
            abandoned_ = abandon;
        }
        queueChanged_.notify_all();
        encoder_.join();
    }

    // Closes the encoder, so the thread must have been joined before; both callers do that first.
    bool Mp3Failed(std::string& error) {
        std::string text;
        mp3_.Close(text);
        error = text.empty() ? "MP3 encode failed mid-stream" : text;
        if (mp3_.SystemError() != 0) error += ": " + ErrnoText(mp3_.SystemError());
        return false;
    }

    // Hands a copy of the block to the encoder thread and waits only while the queue is full. True
    // means queued and not encoded, so an error can surface on a later call.
    bool WriteMp3(const float* stereo, std::size_t frames, std::string& error) {
        std::size_t slot = kQueuedBlocks;
        {
            std::unique_lock lock(queueMutex_);
            queueChanged_.wait(lock, [&] { return queued_ < kQueuedBlocks || encodeFailed_; });
            // The first free slot after the queued ones: head 1 with 2 queued gives slot 0. It
            // stays right after unlocking, since the encoder raises head_ and lowers queued_
            // together and only this function adds blocks.
            if (!encodeFailed_) slot = (head_ + queued_) % kQueuedBlocks;
        }
        if (slot == kQueuedBlocks) {
            StopEncoder(true);
            return Mp3Failed(error);
        }
        (*queue_)[slot].assign(stereo, stereo + frames * 2);
        queuedFrames_[slot] = frames;
        {
            // The block is counted only once it is filled; until then the encoder does not look at
            // the slot, so the copying needed no lock.
            std::lock_guard lock(queueMutex_);
            ++queued_;
        }
        queueChanged_.notify_all();
        return true;
    }

    bool CompleteMp3(std::string& error) {
        // Lets the queue drain and joins the thread, after which encodeFailed_ and the encoder can
        // be used here without the mutex.
        StopEncoder(false);
        if (encodeFailed_) return Mp3Failed(error);
        std::string text;
        if (!mp3_.Close(text)) {
            error = text.empty() ? "MP3 encode failed mid-stream" : text;
            if (mp3_.SystemError() != 0) error += ": " + ErrnoText(mp3_.SystemError());
            return false;
        }
        return true;
    }

    bool CommitMp3(std::string& error) {
        platform::ReplaceFailure failure;
        if (!temp_.CommitReplace(&failure)) {
            error = ErrnoText(failure.error);
            return false;
        }
        if (target_.writtenPath != nullptr) *target_.writtenPath = target_.path;
        return true;
    }

    const WriteTarget& target_;
    std::int32_t format_;
    std::int32_t rate_;
    std::int32_t bitDepth_;
    std::int32_t kbps_;
    RenderScratch& scratch_;
    std::unique_ptr<SimpleWavWriter> wav_;
    Mp3Writer mp3_;
    platform::TemporaryFile temp_;
    // The blocks waiting for the encoder thread: queued_ of them from head_ on.
    std::vector<std::vector<float>>* queue_ = nullptr;
    std::size_t queuedFrames_[kQueuedBlocks] = {};
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::size_t head_ = 0;
    // Includes the block being encoded at the moment.
    std::size_t queued_ = 0;
    bool stopping_ = false;
    bool abandoned_ = false;
    bool encodeFailed_ = false;
    std::thread encoder_;
};

}  // namespace

// One segment rendered whole in memory through the same code as the files. The result has
// frameCount stereo frames in every case, silent where the source has nothing or cannot be used.
std::vector<float> ResampleSegment(const SourceAudio& source, const RenderSegment& segment, std::int32_t outRate,
                                   bool stretch, double speedRatio) {
    std::vector<float> out(static_cast<std::size_t>(segment.frameCount) * 2, 0.0f);
    if (source.samples.empty() || source.sampleRate <= 0 || outRate <= 0) return out;
    SourceReader reader(source);
    const double k = StepOf(source.sampleRate, outRate, stretch, speedRatio);
    std::optional<SincPhaseTable> table;
    if (!IsCopy(k)) table.emplace(k, reader.Channels());
    RenderScratch scratch;
    RenderSegmentPart(reader, segment, k, table ? &*table : nullptr, 0, static_cast<std::int64_t>(segment.frameCount),
                      out.data(), scratch);
    return out;
}

bool WriteOutputFile(const WriteTarget& target, std::int32_t format, const std::vector<float>& samples,
                     std::int32_t sampleRate, std::int32_t bitDepth, std::int32_t mp3BitrateKbps,
                     const std::vector<WavCue>& cues, std::string& error) {
    RenderScratch scratch;
    TrackWriter writer(target, format, sampleRate, bitDepth, mp3BitrateKbps, scratch);
    if (!writer.Open(error)) return false;
    // The samples are interleaved stereo, so a single value left over at the end is ignored.
    const std::size_t frames = samples.size() / 2;
    for (std::size_t first = 0; first < frames; first += kBlockFrames) {
        const std::size_t n = std::min<std::size_t>(kBlockFrames, frames - first);
        if (!writer.Write(samples.data() + first * 2, n, error)) return false;
    }
    return writer.Complete(cues, error) && writer.Commit(error);
}

RenderOutcome RenderTrack(const TrackPlan& plan, const WriteTarget& target, std::int32_t trimMode, bool stretch,
                          bool embedCues, std::int32_t sampleRate, std::int32_t bitDepth, std::int32_t format,
                          std::int32_t mp3BitrateKbps, float masterBpm, bool keepUntrimmedEnds, std::string& error,
                          const FractionFn& progress, const SourceAudio* audio, const std::atomic<bool>* cancel,
                          RenderScratch* scratch) {
    // Declared before the source and the writer, both of which refer to these buffers; locals are
    // destroyed in reverse order, so the buffers go last.
    RenderScratch own;
    RenderScratch& buffers = scratch != nullptr ? *scratch : own;
    DecodedAudio decoded;
    std::optional<SourceReader> source;
    // Audio passed in is used only if it has samples, a rate and whole frames; otherwise the
    // track's file is read.
    if (audio != nullptr && !audio->samples.empty() && audio->sampleRate >= 1 && audio->Frames() > 0) {
        source.emplace(*audio);
    } else {
        // WAV and FLAC are read as they are rendered; an MP3, or a file whose header gives no
        // length, is decoded whole first.
        bool opened = false;
        if (DetectAudioFormat(plan.sourcePath) != AudioFileFormat::Mp3) {
            std::int32_t rate = 0, channels = 0;
            std::uint64_t frames = 0;
            auto stream = AudioFileReader::OpenStream(plan.sourcePath, rate, channels, frames);
            if (stream == nullptr) {
                Log(kLogWarn, "PerTrackRenderer: skipping (decode failed): " + plan.sourcePath);
                return RenderOutcome::Skipped;
            }
            if (rate >= 1 && channels >= 1 && frames > 0) {
                source.emplace(std::move(stream), rate, channels, frames, buffers.window);
                opened = true;
            }
        }
        if (!opened) {
            if (!AudioFileReader::LoadFile(plan.sourcePath, decoded) || decoded.frames == 0 || decoded.sampleRate < 1 ||
                decoded.channels < 1) {
                Log(kLogWarn, "PerTrackRenderer: skipping (decode failed): " + plan.sourcePath);
                return RenderOutcome::Skipped;
            }
            source.emplace(SourceAudio{decoded.samples, decoded.sampleRate, decoded.channels});
        }
    }
    const SegmentPlan layout =
        BuildSegmentPlan(plan, plan.clips, trimMode, stretch, sampleRate, masterBpm, keepUntrimmedEnds);
    // Checked before the writer exists, so a track with nothing to render creates no file. Like a
    // failed decode it leaves error untouched, and RenderSingleTrack then fills in a text of its
    // own.
    if (layout.totalFrames == 0) {
        Log(kLogWarn, "PerTrackRenderer: skipping (zero-length plan): " + target.path);
        return RenderOutcome::Skipped;
    }
    const double k = StepOf(source->Rate(), sampleRate, stretch, layout.speedRatio);
    std::optional<SincPhaseTable> table;
    // Built once for the track, because step and channel count are the same for all its segments;
    // a plain copy needs none.
    if (!IsCopy(k)) table.emplace(k, source->Channels());

    TrackWriter writer(target, format, sampleRate, bitDepth, mp3BitrateKbps, buffers);
    std::string writeError;
    const auto failed = [&] {
        error = writeError.empty() ? "PerTrackRenderer: write failed for " + target.path : writeError;
        return RenderOutcome::Failed;
    };
    if (!writer.Open(writeError)) return failed();
    const auto total = static_cast<std::int64_t>(layout.totalFrames);
    std::vector<float>& block = buffers.block;
    constexpr auto kBlockValues = static_cast<std::size_t>(kBlockFrames) * 2;
    if (block.size() < kBlockValues) block.resize(kBlockValues);
    for (std::int64_t b0 = 0; b0 < total; b0 += kBlockFrames) {
        if (CancelRequested(cancel)) {
            Log(kLogInfo, "PerTrackRenderer: cancelled, nothing written for " + target.path);
            return RenderOutcome::Cancelled;
        }
        const std::int64_t b1 = std::min(total, b0 + kBlockFrames);
        // The buffer still holds the previous block. Zeroing gives the silence of gaps between
        // clips and of frames past the end of the source, which RenderSegmentPart leaves
        // unwritten.
        std::fill(block.begin(), block.begin() + (b1 - b0) * 2, 0.0f);
        // Segments in order, so a later one overwrites an earlier one where they overlap.
        for (const RenderSegment& segment : layout.segments) {
            const auto outStart = static_cast<std::int64_t>(segment.outStartFrame);
            if (outStart >= total) continue;
            const std::int64_t frames = std::min(static_cast<std::int64_t>(segment.frameCount), total - outStart);
            // The block's range in frames of the segment. With a segment of 30000 frames at 20000
            // and the block [16384, 32768), i0 is 0 and i1 is 12768, and the part lands 3616
            // frames into the block. An empty range means the two do not meet.
            const std::int64_t i0 = std::max<std::int64_t>(0, b0 - outStart);
            const std::int64_t i1 = std::min(frames, b1 - outStart);
            if (i0 < i1)
                RenderSegmentPart(*source, segment, k, table ? &*table : nullptr, i0, i1,
                                  block.data() + (outStart + i0 - b0) * 2, buffers);
        }
        if (!writer.Write(block.data(), static_cast<std::size_t>(b1 - b0), writeError)) return failed();
        // Rendering fills 95 percent of the progress; 1.0 is reported only after the file has its
        // final name.
        if (progress) progress(static_cast<float>(b1) * 0.95f / static_cast<float>(total));
    }
    std::vector<WavCue> cues;
    // Cues are mapped on the layout just rendered, so they fall on the frames that were written.
    if (format == 0 && embedCues) cues = MapCuesForWav(layout, plan.cues, sampleRate, stretch);
    if (!writer.Complete(cues, writeError)) return failed();
    // A cancel that came while the file went to disk still leaves no file.
    if (CancelRequested(cancel)) {
        Log(kLogInfo, "PerTrackRenderer: cancelled, nothing written for " + target.path);
        return RenderOutcome::Cancelled;
    }
    if (!writer.Commit(writeError)) return failed();
    if (progress) progress(1.0f);
    // With a claimed name the file may have ended up under a later number than the one asked for.
    const std::string& written = target.writtenPath != nullptr ? *target.writtenPath : target.path;
    Log(kLogInfo, "PerTrackRenderer: wrote " + written + " (" + std::to_string(layout.totalFrames) + " frames @ " +
                      std::to_string(sampleRate) + " Hz)");
    return RenderOutcome::Rendered;
}

// Renders one track at its own speed with its cues, from the start of the source to its end, with
// the mix's gaps between clips kept. The master tempo is still needed, because clip lengths and
// gaps are given in mix seconds and have to be converted.
bool RenderSingleTrack(const TrackPlan& plan, const WriteTarget& target, std::int32_t format,
                       std::int32_t sampleRate, std::int32_t bitDepth, std::int32_t mp3BitrateKbps,
                       std::string& error, const FractionFn& progress, const SourceAudio* audio,
                       const std::atomic<bool>* cancel) {
    if (target.path.empty()) {
        error = "PerTrackRenderer: output path is empty.";
        return false;
    }
    if (sampleRate <= 0) {
        error = "PerTrackRenderer: invalid sample rate.";
        return false;
    }
    const std::string parent = ParentOf(target.path);
    if (!parent.empty()) platform::CreateFolders(parent);
    // RenderTrack writes error only on failure, so an empty text afterwards tells a skipped track
    // from a failed one.
    error.clear();
    const RenderOutcome outcome = RenderTrack(plan, target, kHeadAndTail, false, true, sampleRate, bitDepth, format,
                                              mp3BitrateKbps, plan.masterBpm, true, error, progress, audio, cancel);
    if (outcome == RenderOutcome::Rendered) return true;
    if (outcome == RenderOutcome::Cancelled) {
        error = "PerTrackRenderer: cancelled.";
        return false;
    }
    if (error.empty()) error = "PerTrackRenderer: nothing to render (empty/undecodable) for " + target.path;
    return false;
}

// ---- Baked names ----------------------------------------------------------------------------

namespace {

// lstat does not follow links, so a link whose target is gone still occupies its name. Errors
// other than a missing path, such as a denied folder, also count as taken.
bool NameIsFree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

std::string BakedName(const std::string& folderAndStem, std::int32_t n) {
    return folderAndStem + "(edited_" + std::to_string(n) + ").wav";
}

// The source path without its last extension; the extension's dot never lies in a folder name.
std::string WithoutExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/song" has no extension and comes back
    // whole.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::string CutStem(const std::string& folderAndStem) {
    const std::size_t slash = folderAndStem.rfind('/');
    const std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    // Only the file name is cut, the folder part stays intact, and the suffix with its number is
    // added afterwards.
    return folderAndStem.substr(0, at) + CutUtf8(folderAndStem.substr(at), kMaxNameTextBytes);
}

}  // namespace

// The lowest free name beside the source: "/m/a.flac" gives "/m/a(edited_1).wav", or number 2 if
// that exists. Nothing is reserved here; the name is settled when the writer claims it. Empty when
// the source path is empty or all numbers are taken.
std::string BakedFilePath(const std::string& sourcePath) {
    if (sourcePath.empty()) return {};
    const std::string base = CutStem(WithoutExtension(sourcePath));
    for (std::int32_t n = 1; n <= kMaxBakedNumber; ++n) {
        std::string candidate = BakedName(base, n);
        if (NameIsFree(candidate)) return candidate;
    }
    return {};
}

// The baked name after taken: the same stem with the next free number.
std::string NextBakedName(const std::string& taken) {
    // The last occurrence counts, as the stem may itself come from a baked file:
    // "a(edited_1)(edited_3).wav" has the stem "a(edited_1)" and the number 3.
    const std::size_t open = taken.rfind("(edited_");
    if (open == std::string::npos) return {};
    // The 8 is the length of "(edited_". Without digits after it atoi gives 0, which the next test
    // refuses.
    const std::int32_t n = std::atoi(taken.c_str() + open + 8);
    if (n < 1 || n >= kMaxBakedNumber) return {};
    const std::string base = taken.substr(0, open);
    // The search only goes upwards, so each call from CommitWav moves on and its loop comes to an
    // end.
    for (std::int32_t k = n + 1; k <= kMaxBakedNumber; ++k) {
        std::string candidate = BakedName(base, k);
        if (NameIsFree(candidate)) return candidate;
    }
    return {};
}

}  // namespace qrtn::PerTrackRenderer
