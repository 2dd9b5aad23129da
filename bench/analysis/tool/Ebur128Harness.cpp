// Reference loudness for the measurement corpus: decodes one file with the program's own reader
// and measures it with libebur128 (integrated, loudness range, true peak; a one-channel file as
// dual mono), printing one JSON object with the values and the measurement's wall time.
//   ebur128_harness FILE
// Exit status 0 on success, 1 for bad arguments, 2 when the file cannot be decoded or measured.
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "audio/files/AudioFileReader.h"
#include "core/JsonWriter.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 1;
    }
    const std::string path = argv[1];
    qrtn::DecodedAudio audio;
    if (!qrtn::AudioFileReader::LoadFile(path, audio) || audio.channels <= 0 || audio.sampleRate <= 0) {
        std::printf("{\n  \"file\": \"%s\",\n  \"error\": \"cannot decode\"\n}\n", path.c_str());
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    ebur128_state* st = ebur128_init(static_cast<unsigned>(audio.channels), static_cast<unsigned long>(audio.sampleRate),
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    if (st == nullptr) return 2;
    if (audio.channels == 1) ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
    ebur128_add_frames_float(st, audio.samples.data(), audio.frames);
    double integrated = 0.0;
    double lra = 0.0;
    double peak = 0.0;
    ebur128_loudness_global(st, &integrated);
    ebur128_loudness_range(st, &lra);
    for (int c = 0; c < audio.channels; ++c) {
        double p = 0.0;
        ebur128_true_peak(st, static_cast<unsigned>(c), &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double duration = static_cast<double>(audio.frames) / audio.sampleRate;

    qrtn::JsonWriter json;
    json.BeginDocument();
    json.WriteString("file", path, false);
    json.WriteDouble("integratedLufs", std::isfinite(integrated) ? integrated : -70.0, false);
    json.WriteDouble("lra", lra, false);
    json.WriteDouble("truePeakDbTp", peak > 0.0 ? 20.0 * std::log10(peak) : -120.0, false);
    json.WriteDouble("ms", ms, false);
    json.WriteDouble("realtime", ms > 0.0 ? duration * 1000.0 / ms : 0.0, true);
    json.EndDocument();
    std::fputs(json.Text().c_str(), stdout);
    return 0;
}
