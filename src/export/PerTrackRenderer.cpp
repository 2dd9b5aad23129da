#include "export/PerTrackRenderer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "analysis/AnalysisThreadPool.h"
#include "audio/files/AudioFileReader.h"
#include "audio/files/Mp3Writer.h"
#include "audio/files/SimpleWavWriter.h"
#include "audio/files/SincInterpolate.h"
#include "audio/files/SincPhaseTable.h"
#include "core/Log.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "platform/FileWrite.h"
#include "platform/HugePages.h"
#include "platform/KnownFolders.h"

namespace qrtn::PerTrackRenderer {

namespace {

constexpr std::uint64_t kPeakCapBytes = 34359738368ull;
constexpr std::uint64_t kLargeBufferBytes = 268435456ull;
constexpr std::int32_t kMp3BlockFrames = 4096;
constexpr std::int32_t kWavBlockFrames = 65536;
constexpr std::int32_t kMaxBakedNumber = 9999;

std::uint64_t FramesOf(double seconds, std::int32_t rate) {
    const double t = std::max(0.0, seconds);
    if (!std::isfinite(t)) return 0;
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(rate) * t));
}

double SpeedRatioOf(float planBpm, float masterBpm) {
    const double r = static_cast<double>(masterBpm) / std::max(30.0, static_cast<double>(planBpm));
    if (!std::isfinite(r)) return 1.0;
    return std::clamp(r, 0.1, 10.0);
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash != std::string::npos && slash > 0 ? path.substr(0, slash) : std::string();
}

std::string ErrnoText(int error) { return std::strerror(error != 0 ? error : EIO); }

// The output position of a time in one segment, or nothing.
std::optional<std::uint64_t> FrameInSegment(const RenderSegment& s, double t, double f, std::int32_t rate,
                                            std::uint64_t totalFrames) {
    if (!(s.sourceStart <= t && t < s.sourceStart + s.sourceLength)) return std::nullopt;
    const double R = rate;
    const double n = std::llround(((t - s.sourceStart) / f + static_cast<double>(s.outStartFrame) / R) * R);
    if (n < 0.0 || n >= static_cast<double>(totalFrames)) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

bool Mappable(const SegmentPlan& p, std::int32_t rate) {
    return rate > 0 && !p.segments.empty() && p.totalFrames > 0;
}

double MapFactor(const SegmentPlan& p, bool stretch) { return stretch ? p.speedRatio : 1.0; }

std::int16_t ToPcm16(float x) {
    if (x != x) return 0;
    return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

bool WriteMp3File(const WriteTarget& target, const std::vector<float>& samples, std::int32_t rate,
                  std::int32_t bitrate, std::string& error) {
    Mp3Writer writer;
    platform::TemporaryFile temp;
    platform::ReplaceFailure failure;
    std::string text;
    // The writer's own checks come first, so a refused rate or bit rate reports its text.
    if (!temp.Open(target.path, &failure)) {
        error = ErrnoText(failure.error);
        Log(kLogError, "PerTrackRenderer: Mp3Writer::Open failed for " + target.path + " — " + error);
        return false;
    }
    if (!writer.Open(temp.Path(), rate, bitrate, 2, text)) {
        error = text;
        Log(kLogError, "PerTrackRenderer: Mp3Writer::Open failed for " + target.path + " — " + text);
        return false;
    }
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(kMp3BlockFrames) * 2);
    const std::size_t frames = samples.size() / 2;
    bool complete = true;
    for (std::size_t first = 0; first < frames; first += kMp3BlockFrames) {
        const std::size_t n = std::min<std::size_t>(kMp3BlockFrames, frames - first);
        for (std::size_t i = 0; i < n * 2; ++i) pcm[i] = ToPcm16(samples[first * 2 + i]);
        writer.Write(pcm.data(), static_cast<std::int32_t>(n));
        if (!writer.IsOpen() || writer.Failed()) {
            complete = false;
            break;
        }
    }
    const bool closed = writer.Close(text);
    if (!complete || !closed) {
        error = text.empty() ? "MP3 encode failed mid-stream" : text;
        if (writer.SystemError() != 0) error += ": " + ErrnoText(writer.SystemError());
        return false;
    }
    if (!temp.CommitReplace(&failure)) {
        error = ErrnoText(failure.error);
        return false;
    }
    if (target.writtenPath != nullptr) *target.writtenPath = target.path;
    return true;
}

// The WAV under a temporary name, then named: replacing, or claiming a free baked name.
bool WriteWavWithRetry(const WriteTarget& target, const std::vector<float>& samples, std::int32_t rate,
                       std::int32_t bitDepth, const std::vector<WavCue>& cues, std::string& reason) {
    constexpr int kAttempts = 3;
    std::unique_ptr<SimpleWavWriter> writer;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(60 * attempt));
        writer = std::make_unique<SimpleWavWriter>(target.path, rate, bitDepth, 2);
        if (writer->IsOpen()) break;
    }
    if (!writer->IsOpen()) {
        reason = writer->ErrorText();
        Log(kLogError, "PerTrackRenderer: cannot open WAV for write after " + std::to_string(kAttempts) +
                           " attempts: " + target.path);
        return false;
    }
    for (const WavCue& cue : cues) writer->cues.push_back({cue.timeSec, cue.label});
    const std::size_t frames = samples.size() / 2;
    for (std::size_t first = 0; first < frames; first += kWavBlockFrames) {
        const std::size_t n = std::min<std::size_t>(kWavBlockFrames, frames - first);
        if (!writer->Write(samples.data() + first * 2, static_cast<std::int32_t>(n))) {
            reason = writer->ErrorText();
            Log(kLogError, "PerTrackRenderer: WAV append failed: " + target.path);
            return false;
        }
    }
    if (!writer->Finalize()) {
        reason = writer->ErrorText();
        return false;
    }
    if (!target.claimNew) {
        if (!writer->Commit()) {
            reason = writer->ErrorText();
            return false;
        }
        if (target.writtenPath != nullptr) *target.writtenPath = target.path;
        return true;
    }
    // Another writer may have taken the chosen name meanwhile: take the next free one.
    std::string name = target.path;
    while (!name.empty()) {
        if (writer->CommitNew(name)) {
            if (target.writtenPath != nullptr) *target.writtenPath = name;
            return true;
        }
        if (errno != EEXIST) {
            reason = ErrnoText(errno);
            return false;
        }
        name = NextBakedName(name);
    }
    reason = "no free file name";
    return false;
}

}  // namespace

std::int32_t TrimModeFromRequest(std::int32_t value) { return value == 0 || value == 1 ? value : kHeadAndTail; }

// ---- Plans ----------------------------------------------------------------------------------

std::vector<TrackPlan> BuildTrackPlans(const MixModel& model) {
    std::vector<TrackPlan> plans;
    const float master = model.doc.masterBPM > 0.0f ? model.doc.masterBPM : 174.0f;
    for (std::size_t i = 0; i < model.GetTrackCount(); ++i) {
        const MixTrack& t = *model.GetTrack(static_cast<std::int32_t>(i));
        TrackPlan p;
        p.sourcePath = t.filepath;
        p.artist = t.artist;
        p.title = t.title;
        p.key = t.key;
        p.bpm = t.beatGrid.bpm > 0.0f ? t.beatGrid.bpm : t.bpm;
        p.masterBpm = master;
        p.duration = t.duration;
        p.sampleRate = t.sampleRate;
        p.channels = t.channels;
        p.isPositioned = t.isPositioned;
        p.analysisComplete = t.analyzed;
        p.startTime = t.startTime;
        p.firstBeatTime = t.beatGrid.firstBeatTime + t.beatGrid.gridOffset;
        p.hasGrid = t.beatGrid.isAnalyzed && t.beatGrid.bpm > 0.0f;
        for (const TrackItem* item : model.GetItemsOfTrack(static_cast<std::int32_t>(i)))
            p.clips.push_back({item->startTime, item->length, item->offsetInTrack});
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
    SegmentPlan out;
    const double D = std::isfinite(plan.duration) ? std::max(0.0, static_cast<double>(plan.duration)) : 0.0;
    const double r = SpeedRatioOf(plan.bpm, masterBpm);
    out.speedRatio = r;
    const auto sourceFrames = [&](double t) { return FramesOf(stretch ? t / r : t, sampleRate); };
    const auto mixFrames = [&](double t) { return FramesOf(stretch ? t : t * r, sampleRate); };

    if (trimMode == kHeadAndTail && !clips.empty()) {
        std::uint64_t pos = 0;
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
                const double gap = std::max(0.0, static_cast<double>(c.startTime) - prev.startTime - prev.length);
                pos += mixFrames(gap);
            }
            const double offset = c.offsetInTrack;
            const double length = std::max(0.0, static_cast<double>(c.length) * r);
            const double cut = std::max(0.0, std::min(length, D - offset));
            const std::uint64_t n = mixFrames(c.length);
            out.segments.push_back({pos, n, offset, cut});
            pos += n;
        }
        if (keepUntrimmedEnds) {
            const RenderSegment& last = out.segments.back();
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
    double s = 0.0;
    if (trimMode != kWhole && !clips.empty())
        s = std::min(D, std::max(0.0, static_cast<double>(clips.front().offsetInTrack)));
    const double length = D - s;
    const std::uint64_t n = sourceFrames(length);
    out.segments.push_back({0, n, s, length});
    out.totalFrames = n;
    return out;
}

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
            if (!(s.sourceStart <= times[i] && times[i] < s.sourceStart + s.sourceLength)) continue;
            if (const auto n = FrameInSegment(s, times[i], f, sampleRate, p.totalFrames))
                out[i] = static_cast<double>(*n) / sampleRate;
            break;
        }
    }
    return out;
}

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
            if (label.empty() && cue.hotCueSlot >= 0 && cue.hotCueSlot <= 7)
                label = std::string(1, static_cast<char>('A' + cue.hotCueSlot));
            out.push_back({static_cast<double>(*n) / sampleRate, std::move(label)});
        }
    }
    return out;
}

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

double FirstDownbeatTime(const TrackPlan& plan, std::int32_t trimMode, bool stretch, std::int32_t sampleRate,
                         float masterBpm) {
    if (!plan.hasGrid || !(plan.bpm > 0.0f) || sampleRate <= 0) return -1.0;
    const SegmentPlan p = BuildSegmentPlan(plan, plan.clips, trimMode, stretch, sampleRate, masterBpm, false);
    if (!Mappable(p, sampleRate)) return -1.0;
    if (stretch && !(p.speedRatio > 0.0)) return -1.0;
    const double f = MapFactor(p, stretch);
    const double b = 240.0 / plan.bpm;
    const RenderSegment& s = p.segments.front();
    const double m = s.sourceStart;
    const double g = std::ceil((m - plan.firstBeatTime) / b) * b + plan.firstBeatTime;
    if (!(m <= g && g < m + s.sourceLength)) return -1.0;
    const double result = (g - m) / f + static_cast<double>(s.outStartFrame) / sampleRate;
    if (!(result >= 0.0) || sampleRate * result >= static_cast<double>(p.totalFrames)) return -1.0;
    return result;
}

// ---- Names ----------------------------------------------------------------------------------

std::string FileStem(const std::string& path) {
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
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "%02d - ", number);
    return prefix + text;
}

std::string ExportFolder(const Settings& settings) {
    return JoinPath(settings.outputFolder, SanitizeFileName(settings.mixName.empty() ? "mix" : settings.mixName));
}

std::vector<RenderJob> BuildJobs(const std::vector<TrackPlan>& plans, const Settings& settings) {
    std::vector<std::pair<float, std::int32_t>> keyed;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const TrackPlan& p = plans[i];
        if (!p.isPositioned || !p.analysisComplete) continue;
        keyed.emplace_back(p.clips.empty() ? p.startTime : p.clips.front().startTime, static_cast<std::int32_t>(i));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::string folder = ExportFolder(settings);
    const std::string extension = settings.format == 1 ? ".mp3" : ".wav";
    std::vector<RenderJob> jobs;
    for (std::size_t n = 0; n < keyed.size(); ++n) {
        const TrackPlan& p = plans[static_cast<std::size_t>(keyed[n].second)];
        RenderJob job;
        job.planIndex = keyed[n].second;
        job.displayName = BuildBaseName(static_cast<std::int32_t>(n + 1), p.artist, p.title, FileStem(p.sourcePath));
        job.outputPath = JoinPath(folder, job.displayName + extension);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

std::vector<std::string> ListOutputPaths(const std::vector<TrackPlan>& plans, const Settings& settings) {
    std::vector<std::string> paths;
    if (settings.outputFolder.empty() || settings.sampleRate < 1) return paths;
    for (RenderJob& job : BuildJobs(plans, settings)) paths.push_back(std::move(job.outputPath));
    return paths;
}

// ---- Pool -----------------------------------------------------------------------------------

std::uint64_t EstimateJobPeakBytes(const TrackPlan& plan, const Settings& settings) {
    const double d = std::min(86400.0, plan.duration > 0.0f ? static_cast<double>(plan.duration) : 1.0);
    const double inRate = plan.sampleRate < 1 ? 44100.0 : plan.sampleRate;
    const double outRate = settings.sampleRate < 1 ? 44100.0 : settings.sampleRate;
    double q = 1.0;
    if (settings.stretchToMasterBpm && plan.bpm > 0.0f && settings.masterBpm > 0.0f)
        q = static_cast<double>(plan.bpm) / settings.masterBpm;
    const auto sourceFrames = static_cast<std::uint64_t>(d * inRate);
    const auto outputFrames = static_cast<std::uint64_t>(std::min(10.0, std::max(1.0, q)) * d * outRate);
    const std::uint64_t channels = plan.channels < 1 ? 2 : static_cast<std::uint64_t>(plan.channels);
    return std::min(kPeakCapBytes, 8 * (channels * sourceFrames + 2 * outputFrames));
}

std::int32_t ChooseWorkerCount(std::int32_t jobs, std::int32_t processors, std::vector<std::uint64_t> peaks,
                               std::optional<std::uint64_t> budgetBytes) {
    if (jobs <= 1) return 1;
    const std::int32_t c = processors == 1 ? 1 : processors <= 0 ? 3 : processors - 1;
    std::int32_t n = std::min(jobs, c);
    if (budgetBytes) {
        std::sort(peaks.begin(), peaks.end(), std::greater<>());
        const auto sumOf = [&](std::int32_t k) {
            std::uint64_t sum = 0;
            for (std::int32_t i = 0; i < k && i < static_cast<std::int32_t>(peaks.size()); ++i) sum += peaks[i];
            return sum;
        };
        while (n > 1 && sumOf(n) > *budgetBytes) --n;
    } else {
        n = std::min(n, 4);
    }
    return std::max(1, n);
}

PoolMachine ProbeMachine() {
    const MachineResources probe = MachineResources::Probe();
    return {probe.cores, probe.availableBytes};
}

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
    if (results != nullptr) results->assign(jobs.size(), TrackResult{});

    std::vector<std::uint64_t> peaks;
    for (const RenderJob& job : jobs) peaks.push_back(EstimateJobPeakBytes(plans[job.planIndex], settings));
    const PoolMachine m = machine ? *machine : ProbeMachine();
    std::optional<std::uint64_t> budget;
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

    std::atomic<std::int32_t> nextJob{0};
    std::atomic<std::int32_t> doneCount{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::mutex progressMutex;
    std::string firstError;
    const auto reportError = [&](const std::string& text) {
        {
            std::lock_guard lock(errorMutex);
            if (firstError.empty()) firstError = text;
        }
        failed.store(true);
    };
    const auto workerLoop = [&] {
        try {
            while (!failed.load() && !cancel.load()) {
                const std::int32_t index = nextJob.fetch_add(1);
                if (index >= count) return;
                const RenderJob& job = jobs[static_cast<std::size_t>(index)];
                const TrackPlan& plan = plans[static_cast<std::size_t>(job.planIndex)];
                std::string jobError;
                const RenderOutcome outcome =
                    RenderTrack(plan, {job.outputPath}, settings.trimMode, settings.stretchToMasterBpm,
                                settings.embedCues, settings.sampleRate, settings.bitDepth, settings.format,
                                settings.mp3BitrateKbps, settings.masterBpm, false, jobError, {}, nullptr,
                                &cancel);
                if (outcome == RenderOutcome::Cancelled) return;
                if (outcome == RenderOutcome::Failed) {
                    reportError(jobError);
                    return;
                }
                if (outcome == RenderOutcome::Rendered && results != nullptr) {
                    TrackResult& r = (*results)[static_cast<std::size_t>(index)];
                    r.outputPath = job.outputPath;
                    r.artist = plan.artist;
                    r.title = plan.title;
                    r.key = plan.key;
                    r.sampleRate = settings.sampleRate;
                    r.bpm = settings.stretchToMasterBpm ? settings.masterBpm : plan.bpm;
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
            reportError(std::string("PerTrackRenderer: worker spawn failed: ") + e.what());
            break;
        }
    }
    for (std::thread& t : threads) t.join();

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

// Frames between two looks at the cancel flag.
constexpr std::int64_t kCancelCheckFrames = 1 << 16;

bool CancelRequested(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Writes frames [0, frames) of the segment as interleaved stereo into out, which holds zeros.
// Stops part way once cancel is set.
void RenderSegmentInto(const SourceAudio& source, const RenderSegment& segment, std::int32_t outRate, bool stretch,
                       double speedRatio, float* out, std::uint64_t frames,
                       const std::atomic<bool>* cancel = nullptr) {
    const double F = source.sampleRate;
    if (frames == 0 || source.samples.empty() || F <= 0.0 || outRate <= 0) return;
    const std::int32_t C = std::max(1, source.channels);
    const bool mono = source.channels < 2;
    const auto sourceFrames = static_cast<std::int64_t>(source.samples.size() / static_cast<std::size_t>(C));
    const float* data = source.samples.data();
    const double k = stretch ? F * speedRatio / outRate : F / outRate;
    const auto n = static_cast<std::int64_t>(frames);
    if (std::fabs(k - 1.0) < 1e-9) {
        const std::int64_t first = std::llround(F * segment.sourceStart);
        const std::int64_t from = std::clamp<std::int64_t>(-first, 0, n);
        const std::int64_t to = std::clamp<std::int64_t>(sourceFrames - first, from, n);
        for (std::int64_t i = from; i < to; ++i) {
            if ((i - from) % kCancelCheckFrames == 0 && CancelRequested(cancel)) return;
            const float* frame = data + (first + i) * C;
            out[2 * i] = frame[0];
            out[2 * i + 1] = mono ? frame[0] : frame[1];
        }
        return;
    }
    const double start = F * segment.sourceStart;
    const SincPhaseTable table(k, C);
    for (std::int64_t i = 0; i < n; ++i) {
        if (i % kCancelCheckFrames == 0 && CancelRequested(cancel)) return;
        table.Frame(data, sourceFrames, static_cast<double>(i) * k + start, out[2 * i], out[2 * i + 1]);
    }
}

}  // namespace

std::vector<float> ResampleSegment(const SourceAudio& source, const RenderSegment& segment, std::int32_t outRate,
                                   bool stretch, double speedRatio) {
    std::vector<float> out(static_cast<std::size_t>(segment.frameCount) * 2, 0.0f);
    RenderSegmentInto(source, segment, outRate, stretch, speedRatio, out.data(), segment.frameCount);
    return out;
}

bool WriteOutputFile(const WriteTarget& target, std::int32_t format, const std::vector<float>& samples,
                     std::int32_t sampleRate, std::int32_t bitDepth, std::int32_t mp3BitrateKbps,
                     const std::vector<WavCue>& cues, std::string& error) {
    if (format != 0) {
        if (target.claimNew) {
            error = "MP3 files cannot claim a new name";
            return false;
        }
        return WriteMp3File(target, samples, sampleRate, mp3BitrateKbps, error);
    }
    std::string reason;
    if (!WriteWavWithRetry(target, samples, sampleRate, bitDepth, cues, reason)) {
        error = "WAV write failed: " + target.path + (reason.empty() ? "" : " (" + reason + ")");
        return false;
    }
    return true;
}

RenderOutcome RenderTrack(const TrackPlan& plan, const WriteTarget& target, std::int32_t trimMode, bool stretch,
                          bool embedCues, std::int32_t sampleRate, std::int32_t bitDepth, std::int32_t format,
                          std::int32_t mp3BitrateKbps, float masterBpm, bool keepUntrimmedEnds, std::string& error,
                          const FractionFn& progress, const SourceAudio* audio, const std::atomic<bool>* cancel) {
    DecodedAudio decoded;
    SourceAudio source;
    if (audio != nullptr && !audio->samples.empty() && audio->sampleRate >= 1 && audio->Frames() > 0) {
        source = *audio;
    } else {
        if (!AudioFileReader::LoadFile(plan.sourcePath, decoded) || decoded.frames == 0 || decoded.sampleRate < 1 ||
            decoded.channels < 1) {
            Log(kLogWarn, "PerTrackRenderer: skipping (decode failed): " + plan.sourcePath);
            return RenderOutcome::Skipped;
        }
        source = {decoded.samples, decoded.sampleRate, decoded.channels};
    }
    const SegmentPlan layout =
        BuildSegmentPlan(plan, plan.clips, trimMode, stretch, sampleRate, masterBpm, keepUntrimmedEnds);
    if (layout.totalFrames == 0) {
        Log(kLogWarn, "PerTrackRenderer: skipping (zero-length plan): " + target.path);
        return RenderOutcome::Skipped;
    }
    const std::uint64_t bytes = layout.totalFrames * 8;
    if (bytes > kLargeBufferBytes)
        Log(kLogWarn, "PerTrackRenderer: large output buffer for " + target.path + " — " +
                          std::to_string(bytes >> 20) + " MB peak RAM");
    std::vector<float> buffer;
    try {
        platform::ReserveOnHugePages(buffer, static_cast<std::size_t>(layout.totalFrames) * 2);
        buffer.assign(static_cast<std::size_t>(layout.totalFrames) * 2, 0.0f);
    } catch (const std::bad_alloc&) {
        error = "PerTrackRenderer: out of memory allocating output buffer for " + target.path;
        return RenderOutcome::Failed;
    }
    const std::size_t count = layout.segments.size();
    for (std::size_t i = 0; i < count; ++i) {
        const RenderSegment& segment = layout.segments[i];
        // Straight into the file's buffer, never past its end.
        if (segment.outStartFrame < layout.totalFrames) {
            const std::uint64_t frames = std::min(segment.frameCount, layout.totalFrames - segment.outStartFrame);
            RenderSegmentInto(source, segment, sampleRate, stretch, layout.speedRatio,
                              buffer.data() + segment.outStartFrame * 2, frames, cancel);
        }
        if (CancelRequested(cancel)) {
            Log(kLogInfo, "PerTrackRenderer: cancelled, nothing written for " + target.path);
            return RenderOutcome::Cancelled;
        }
        if (progress) progress(static_cast<float>(i + 1) * 0.95f / static_cast<float>(count));
    }
    std::vector<WavCue> cues;
    if (format == 0 && embedCues) cues = MapCuesForWav(layout, plan.cues, sampleRate, stretch);
    std::string writeError;
    if (!WriteOutputFile(target, format, buffer, sampleRate, bitDepth, mp3BitrateKbps, cues, writeError)) {
        error = writeError.empty() ? "PerTrackRenderer: write failed for " + target.path : writeError;
        return RenderOutcome::Failed;
    }
    if (progress) progress(1.0f);
    const std::string& written = target.writtenPath != nullptr ? *target.writtenPath : target.path;
    Log(kLogInfo, "PerTrackRenderer: wrote " + written + " (" + std::to_string(layout.totalFrames) + " frames @ " +
                      std::to_string(sampleRate) + " Hz)");
    return RenderOutcome::Rendered;
}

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
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::string CutStem(const std::string& folderAndStem) {
    const std::size_t slash = folderAndStem.rfind('/');
    const std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    return folderAndStem.substr(0, at) + CutUtf8(folderAndStem.substr(at), kMaxNameTextBytes);
}

}  // namespace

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
    const std::size_t open = taken.rfind("(edited_");
    if (open == std::string::npos) return {};
    const std::int32_t n = std::atoi(taken.c_str() + open + 8);
    if (n < 1 || n >= kMaxBakedNumber) return {};
    const std::string base = taken.substr(0, open);
    for (std::int32_t k = n + 1; k <= kMaxBakedNumber; ++k) {
        std::string candidate = BakedName(base, k);
        if (NameIsFree(candidate)) return candidate;
    }
    return {};
}

}  // namespace qrtn::PerTrackRenderer
