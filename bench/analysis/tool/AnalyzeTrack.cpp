// Measurement tool: runs the analysis pipeline itself (the pool's Worker, on a probe job that
// writes no cache) on audio files and prints JSON, so that accuracy and speed can be compared
// with other tools on a corpus. Not a user feature.
//   analyze_track [--profile ID] FILE
//     one file: what the analysis found, each stage's milliseconds (read from the worker's own
//     timing lines), the job's wall time and peak resident memory, and both per hour of audio
//     ("perHourOfAudio"); a long file for those figures, e.g. one hour of a generated track:
//       sox TRACK.wav /tmp/hour.wav repeat 20 trim 0 3600
//   analyze_track --batch [--profile ID] FILE_OR_FOLDER...
//     every audio file given (folders: the .wav, .flac and .mp3 files in them) at 1, 2, 4 and
//     cores - 2 workers: tracks per minute and peak resident memory
// ID is a built-in genre profile id ("dnb", "house", "dubstep", "hiphop"); another id is refused
// with the list. Without it the fallback profile (no tempo window) steers the tempo detector.
// Exit status 0 on success, 1 for bad arguments, 2 when the file cannot be analysed.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "analysis/KeyDetector.h"
#include "audio/files/AudioFileReader.h"
#include "core/JsonWriter.h"
#include "core/Log.h"
#include "model/GenreProfiles.h"
#include "support/PoolRun.h"
#include "ProfileOption.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Stage milliseconds from the worker's TOTAL line; all -1 when there is none.
struct StageTimes {
    long long total = -1, decode = -1, tempo = -1, sections = -1, loudness = -1, key = -1, cache = -1;
};

StageTimes ParseTimingLine(const std::string& log) {
    StageTimes t;
    const std::size_t at = log.rfind("Worker: [TIMING] TOTAL=");
    if (at == std::string::npos) return t;
    std::sscanf(log.c_str() + at, "Worker: [TIMING] TOTAL=%lldms (Decode=%lld BPM=%lld Sect=%lld Loud=%lld Key=%lld Cache=%lld)",
                &t.total, &t.decode, &t.tempo, &t.sections, &t.loudness, &t.key, &t.cache);
    return t;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One stage's wall time and how many times faster than real time it ran.
void WriteStage(qrtn::JsonWriter& json, const char* name, long long ms, double durationSeconds, bool isLast) {
    json.BeginObject(name);
    json.WriteDouble("ms", static_cast<double>(ms), false, 0);
    json.WriteDouble("realtime", ms > 0 ? durationSeconds * 1000.0 / static_cast<double>(ms) : 0.0, true, 1);
    json.EndObject(isLast);
}

qrtn::AnalysisJob ProbeJob(const std::string& path, const qrtn::GenreProfile& profile) {
    qrtn::AnalysisJob job;
    job.path = path;
    job.profile = profile;
    job.probeOnly = true;
    job.origin = qrtn::JobOrigin::Reanalysis;
    return job;
}

int AnalyseOne(const std::string& path, const qrtn::GenreProfile& profile) {
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::uint64_t frames = 0;
    qrtn::GetFileInfo(path, sampleRate, channels, frames);
    const double duration = sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0;

    // The worker's log goes into a folder of this run alone; the probe job writes no cache.
    char pattern[] = "/tmp/analyze-track-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const std::string home = pattern;
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    qrtn::InitLogging();
    const qrtn::bench::PoolRun run = qrtn::bench::RunJobs({ProbeJob(path, profile)}, 1);
    const qrtn::AnalysisResult& result = run.results.front();
    const std::string logPath = qrtn::GetLogPath();
    qrtn::ShutdownLogging();
    const StageTimes times = ParseTimingLine(ReadText(logPath));
    std::error_code ec;
    fs::remove_all(home, ec);

    qrtn::JsonWriter json;
    json.BeginDocument();
    json.WriteString("file", path, false);
    if (!result.success) {
        json.WriteString("error", result.decodeFailed ? "cannot decode" : "not analysed", true);
        json.EndDocument();
        std::fputs(json.Text().c_str(), stdout);
        return 2;
    }
    const qrtn::TrackAnalysis& grid = result.grid;
    json.WriteDouble("duration", duration, false);
    json.WriteInt("sampleRate", sampleRate, false);
    json.WriteInt("channels", channels, false);
    json.WriteString("profile", profile.id, false);
    json.WriteFloat("bpm", result.bpm, false);
    json.WriteBool("bpmUncertain", result.bpmUncertain, false);
    json.WriteFloat("firstBeatTime", grid.firstBeatTime, false);
    json.WriteFloat("gridOffset", grid.gridOffset, false);
    json.WriteInt("beats", static_cast<std::int32_t>(grid.beats.size()), false);
    json.WriteIndent();
    json.WriteRaw("\"drops\": [");
    for (std::size_t i = 0; i < grid.drops.size(); ++i) {
        const qrtn::TrackDrop& d = grid.drops[i];
        json.WriteRaw(std::string(i ? ", " : "") + "{\"time\": " + qrtn::JsonWriter::FormatDouble(d.time) +
                      ", \"bar\": " + std::to_string(d.barNumber) + "}");
    }
    json.WriteRaw("],\n");
    json.WriteIndent();
    json.WriteRaw("\"sections\": [");
    for (std::size_t i = 0; i < grid.sections.size(); ++i) {
        const qrtn::TrackSection& sec = grid.sections[i];
        json.WriteRaw(std::string(i ? ", " : "") + "{\"type\": " + std::to_string(sec.type) + ", \"name\": \"" +
                      qrtn::JsonWriter::Escape(sec.name.data()) + "\", \"start\": " +
                      qrtn::JsonWriter::FormatDouble(sec.startTime) + ", \"end\": " +
                      qrtn::JsonWriter::FormatDouble(sec.endTime) + "}");
    }
    json.WriteRaw("],\n");
    const qrtn::TrackLoudness& loudness = result.loudness;
    json.BeginObject("loudness");
    json.WriteBool("valid", result.loudnessValid, false);
    json.WriteFloat("integratedLufs", loudness.integratedLufs, false);
    json.WriteFloat("activeLufs", loudness.activeLufs, false);
    json.WriteFloat("dropLufs", loudness.dropLufs, false);
    json.WriteFloat("lra", loudness.lra, false);
    json.WriteFloat("shortTermMaxLufs", loudness.shortTermMaxLufs, false);
    json.WriteFloat("samplePeakDb", loudness.samplePeakDb, false);
    json.WriteFloat("truePeakDbTp", loudness.truePeakDbTp, true);
    json.EndObject(false);
    json.WriteString("key", result.key, false);
    // Without the model file beside the program the key comes from the chromagram.
    json.WriteString("keyMethod", qrtn::KeyDetector::FindModel() ? "model" : "chroma", false);
    json.BeginObject("stages");
    WriteStage(json, "decode", times.decode, duration, false);
    WriteStage(json, "tempo", times.tempo, duration, false);
    WriteStage(json, "sections", times.sections, duration, false);
    WriteStage(json, "loudness", times.loudness, duration, false);
    WriteStage(json, "key", times.key, duration, false);
    WriteStage(json, "cache", times.cache, duration, true);
    json.EndObject(false);
    WriteStage(json, "total", times.total, duration, false);
    // The whole job as the pool ran it, and what it costs per hour of audio: a three-hour set
    // must fit the memory of an ordinary machine.
    const double hours = duration / 3600.0;
    json.WriteDouble("seconds", run.seconds, false, 3);
    json.WriteDouble("peakRssMiB", static_cast<double>(run.peakRssBytes) / 1048576.0, false, 1);
    json.BeginObject("perHourOfAudio");
    json.WriteDouble("seconds", hours > 0.0 ? run.seconds / hours : 0.0, false, 1);
    json.WriteDouble("peakGrowthMiB", hours > 0.0 ? static_cast<double>(run.growthBytes) / 1048576.0 / hours : 0.0,
                     true, 1);
    json.EndObject(true);
    json.EndDocument();
    std::fputs(json.Text().c_str(), stdout);
    return 0;
}

bool IsAudioFile(const fs::path& path) {
    const std::string ext = qrtn::AudioFileReader::LowerExtension(path.string());
    return ext == ".wav" || ext == ".flac" || ext == ".mp3";
}

int AnalyseBatch(const std::vector<std::string>& inputs, const qrtn::GenreProfile& profile) {
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (fs::is_directory(input, ec)) {
            for (const fs::directory_entry& e : fs::directory_iterator(input, ec))
                if (e.is_regular_file() && IsAudioFile(e.path())) files.push_back(e.path().string());
        } else {
            files.push_back(input);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no audio files\n");
        return 1;
    }
    const std::int32_t cores = static_cast<std::int32_t>(std::thread::hardware_concurrency());
    std::vector<std::int32_t> counts = {1, 2, 4, std::max(1, cores - 2)};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());

    qrtn::JsonWriter json;
    json.BeginDocument();
    json.WriteInt("tracks", static_cast<std::int32_t>(files.size()), false);
    json.WriteInt("cores", cores, false);
    json.BeginArray("runs");
    for (std::size_t i = 0; i < counts.size(); ++i) {
        std::vector<qrtn::AnalysisJob> jobs;
        for (const std::string& f : files) jobs.push_back(ProbeJob(f, profile));
        const qrtn::bench::PoolRun run = qrtn::bench::RunJobs(std::move(jobs), counts[i]);
        std::int32_t analysed = 0;
        for (const qrtn::AnalysisResult& r : run.results) analysed += r.success ? 1 : 0;
        const double minutes = run.seconds / 60.0;
        json.WriteIndent();
        json.WriteRaw("{\"workers\": " + std::to_string(counts[i]) + ", \"analysed\": " + std::to_string(analysed) +
                      ", \"seconds\": " + qrtn::JsonWriter::FormatDouble(run.seconds) +
                      ", \"tracksPerMinute\": " + qrtn::JsonWriter::FormatDouble(minutes > 0 ? files.size() / minutes : 0.0) +
                      ", \"peakRssMiB\": " + qrtn::JsonWriter::FormatDouble(run.peakRssBytes / 1048576.0) +
                      ", \"peakRssPerWorkerMiB\": " +
                      qrtn::JsonWriter::FormatDouble(run.growthBytes / 1048576.0 / counts[i]) + "}" +
                      (i + 1 < counts.size() ? ",\n" : "\n"));
    }
    json.EndArray(true);
    json.EndDocument();
    std::fputs(json.Text().c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs;
    std::string profileId;
    bool haveProfile = false;
    bool batch = false;
    bool bad = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
            profileId = argv[++i];
            haveProfile = true;
        } else if (std::strcmp(argv[i], "--batch") == 0) {
            batch = true;
        } else if (argv[i][0] != '-') {
            inputs.push_back(argv[i]);
        } else {
            bad = true;
        }
    }
    if (bad || inputs.empty() || (!batch && inputs.size() != 1)) {
        std::fprintf(stderr, "usage: %s [--profile ID] FILE\n       %s --batch [--profile ID] FILE_OR_FOLDER...\n",
                     argv[0], argv[0]);
        return 1;
    }
    qrtn::GenreProfile profile = qrtn::FallbackGenreProfile();
    std::string known;
    if (haveProfile && !qrtn::bench::ProfileFromOption(profileId, profile, known)) {
        std::fprintf(stderr, "%s: unknown profile '%s' (known: %s; leave out --profile for the fallback profile)\n",
                     argv[0], profileId.c_str(), known.c_str());
        return 1;
    }
    return batch ? AnalyseBatch(inputs, profile) : AnalyseOne(inputs.front(), profile);
}
