// Measurement tool: analyses one audio file and prints one JSON object with what the analysis
// found and how long each stage took, so that accuracy and speed can be compared with other
// tools on a corpus. Not a user feature.
//   analyze_track FILE
// Exit status 0 on success, 1 for bad arguments, 2 when the file cannot be decoded.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/KeyDetector.h"
#include "audio/files/AudioFileReader.h"
#include "core/JsonWriter.h"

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
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 1;
    }
    const std::string path = argv[1];
    qrtn::JsonWriter json;
    json.stream << "{\n";
    json.depth = 1;
    json.WriteString("file", path, false);

    const Clock::time_point start = Clock::now();
    std::vector<float> mono;
    std::int32_t sampleRate = 0;
    const bool decoded = qrtn::AudioFileReader::LoadMono(path, mono, sampleRate) && !mono.empty() && sampleRate > 0;
    const double decodeMs = MillisecondsSince(start);
    if (!decoded) {
        json.WriteString("error", "cannot decode", true);
        json.stream << "}\n";
        std::fputs(json.Text().c_str(), stdout);
        return 2;
    }
    const double duration = static_cast<double>(mono.size()) / sampleRate;

    const Clock::time_point keyStart = Clock::now();
    qrtn::KeyMethod method = qrtn::KeyMethod::None;
    const qrtn::KeyResult key = qrtn::KeyDetector::DetectBuffer(mono, sampleRate, nullptr, &method);
    const double keyMs = MillisecondsSince(keyStart);
    const double totalMs = MillisecondsSince(start);

    json.WriteDouble("duration", duration, false);
    json.WriteInt("sampleRate", sampleRate, false);
    json.WriteString("key", key.camelot, false);
    json.WriteString("keyName", key.name, false);
    json.WriteFloat("keyConfidence", key.confidence, false);
    json.WriteString("keyMethod", MethodName(method), false);
    json.BeginObject("stages");
    WriteStage(json, "decode", decodeMs, duration, false);
    WriteStage(json, "key", keyMs, duration, true);
    json.EndObject(false);
    WriteStage(json, "total", totalMs, duration, true);
    json.stream << "}\n";
    std::fputs(json.Text().c_str(), stdout);
    return 0;
}
