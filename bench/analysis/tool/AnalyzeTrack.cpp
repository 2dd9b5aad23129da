// Measurement tool: analyses one audio file and prints one JSON object with what the analysis
// found and how long each stage took, so that accuracy and speed can be compared with other
// tools on a corpus. Not a user feature.
//   analyze_track [--profile ID] FILE
// ID is a genre profile id ("dnb", "house", "dubstep", "hiphop"); without it the fallback
// profile (no tempo window) steers the tempo detector.
// Exit status 0 on success, 1 for bad arguments, 2 when the file cannot be decoded.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/AnalysisAudioBuffer.h"
#include "analysis/BeatGridAnalyzer.h"
#include "analysis/KeyDetector.h"
#include "analysis/LoudnessMeasurement.h"
#include "analysis/SectionDetector.h"
#include "audio/files/AudioFileReader.h"
#include "core/JsonWriter.h"
#include "model/GenreProfiles.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const char* MethodName(qrtn::KeyMethod method) {
    switch (method) {
        case qrtn::KeyMethod::Model: return "model";
        case qrtn::KeyMethod::Chroma: return "chroma";
        case qrtn::KeyMethod::None: break;
    }
    return "none";
}

// One stage's wall time and how many times faster than real time it ran.
void WriteStage(qrtn::JsonWriter& json, const char* name, double ms, double durationSeconds, bool isLast) {
    json.BeginObject(name);
    json.WriteDouble("ms", ms, false);
    json.WriteDouble("realtime", ms > 0.0 ? durationSeconds * 1000.0 / ms : 0.0, true);
    json.EndObject(isLast);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    std::string profileId;
    bool haveProfile = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
            profileId = argv[++i];
            haveProfile = true;
        } else if (argv[i][0] != '-' && path.empty()) {
            path = argv[i];
        } else {
            path.clear();
            break;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: %s [--profile ID] FILE\n", argv[0]);
        return 1;
    }
    const qrtn::GenreProfile profile = haveProfile ? qrtn::FindGenreProfile(profileId) : qrtn::FallbackGenreProfile();
    qrtn::JsonWriter json;
    json.stream << "{\n";
    json.depth = 1;
    json.WriteString("file", path, false);

    const Clock::time_point start = Clock::now();
    qrtn::DecodedAudio decoded;
    const bool ok = qrtn::AudioFileReader::LoadFile(path, decoded) && decoded.sampleRate > 0 && decoded.channels > 0 &&
                    decoded.frames > 0;
    if (!ok) {
        json.WriteString("error", "cannot decode", true);
        json.stream << "}\n";
        std::fputs(json.Text().c_str(), stdout);
        return 2;
    }
    qrtn::AnalysisAudioBuffer audio;
    audio.samples = std::move(decoded.samples);
    audio.sampleRate = decoded.sampleRate;
    audio.channels = decoded.channels;
    audio.frames = decoded.frames;
    audio.BuildMono();
    const double decodeMs = MillisecondsSince(start);
    const double duration = static_cast<double>(audio.frames) / audio.sampleRate;

    const Clock::time_point tempoStart = Clock::now();
    float bpm = 0.0f;
    bool bpmUncertain = false;
    qrtn::TrackAnalysis grid;
    qrtn::BeatGridAnalyzer::AnalyzeBuffer(audio, bpm, grid, &bpmUncertain, profile, nullptr);
    const double tempoMs = MillisecondsSince(tempoStart);

    // The section stage as the worker runs it: sections, anchor refinement, drops from the buffer.
    const Clock::time_point sectionStart = Clock::now();
    const qrtn::GenreProfile sectionProfile = haveProfile ? profile : qrtn::GenreProfileForBpm(bpm);
    if (bpm > 0.0f) {
        qrtn::SectionDetector::DetectFromBuffer(audio, grid, bpm, sectionProfile, nullptr);
        qrtn::BeatGridAnalyzer::RefineAnchor(grid, audio.samples.data(), static_cast<std::int32_t>(audio.frames),
                                             audio.channels, audio.sampleRate, audio.Duration());
    }
    qrtn::BeatGridAnalyzer::DetectDrops(audio, grid);
    const double sectionMs = MillisecondsSince(sectionStart);

    const Clock::time_point loudnessStart = Clock::now();
    const qrtn::TrackLoudness loudness =
        qrtn::MeasureLoudness(audio.samples, audio.frames, audio.channels, audio.sampleRate, {});
    const double loudnessMs = MillisecondsSince(loudnessStart);

    const Clock::time_point keyStart = Clock::now();
    qrtn::KeyMethod method = qrtn::KeyMethod::None;
    const qrtn::KeyResult key = qrtn::KeyDetector::DetectBuffer(audio.mono, audio.sampleRate, nullptr, &method);
    const double keyMs = MillisecondsSince(keyStart);
    const double totalMs = MillisecondsSince(start);

    json.WriteDouble("duration", duration, false);
    json.WriteInt("sampleRate", audio.sampleRate, false);
    json.WriteInt("channels", audio.channels, false);
    json.WriteString("profile", profile.id, false);
    json.WriteFloat("bpm", bpm, false);
    json.WriteBool("bpmUncertain", bpmUncertain, false);
    json.WriteFloat("firstBeatTime", grid.firstBeatTime, false);
    json.WriteFloat("gridOffset", grid.gridOffset, false);
    json.WriteIndent();
    json.stream << "\"drops\": [";
    for (std::size_t i = 0; i < grid.drops.size(); ++i) {
        const qrtn::TrackDrop& d = grid.drops[i];
        json.stream << (i ? ", " : "") << "{\"time\": " << qrtn::JsonWriter::FormatDouble(d.time)
                    << ", \"bar\": " << d.barNumber << "}";
    }
    json.stream << "],\n";
    json.WriteIndent();
    json.stream << "\"sections\": [";
    for (std::size_t i = 0; i < grid.sections.size(); ++i) {
        const qrtn::TrackSection& sec = grid.sections[i];
        json.stream << (i ? ", " : "") << "{\"type\": " << sec.type << ", \"name\": \""
                    << qrtn::JsonWriter::Escape(sec.name.data()) << "\", \"start\": "
                    << qrtn::JsonWriter::FormatDouble(sec.startTime) << ", \"end\": "
                    << qrtn::JsonWriter::FormatDouble(sec.endTime) << "}";
    }
    json.stream << "],\n";
    json.BeginObject("loudness");
    json.WriteFloat("integratedLufs", loudness.integratedLufs, false);
    json.WriteFloat("activeLufs", loudness.activeLufs, false);
    json.WriteFloat("dropLufs", loudness.dropLufs, false);
    json.WriteFloat("lra", loudness.lra, false);
    json.WriteFloat("shortTermMaxLufs", loudness.shortTermMaxLufs, false);
    json.WriteFloat("samplePeakDb", loudness.samplePeakDb, false);
    json.WriteFloat("truePeakDbTp", loudness.truePeakDbTp, true);
    json.EndObject(false);
    json.WriteString("key", key.camelot, false);
    json.WriteString("keyName", key.name, false);
    json.WriteFloat("keyConfidence", key.confidence, false);
    json.WriteString("keyMethod", MethodName(method), false);
    json.BeginObject("stages");
    WriteStage(json, "decode", decodeMs, duration, false);
    WriteStage(json, "tempo", tempoMs, duration, false);
    WriteStage(json, "sections", sectionMs, duration, false);
    WriteStage(json, "loudness", loudnessMs, duration, false);
    WriteStage(json, "key", keyMs, duration, true);
    json.EndObject(false);
    WriteStage(json, "total", totalMs, duration, true);
    json.stream << "}\n";
    std::fputs(json.Text().c_str(), stdout);
    return 0;
}
