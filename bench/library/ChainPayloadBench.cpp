// Saving and reading a chain of 20 tracks (four automation curves each, 1-3 clips, the
// modifiers between them), beside python3's json.loads of the same text, timed in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "library/ChainIO.h"
#include "model/MixModel.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"
#include "support/BenchMix.h"

namespace {

// Times turning a chain of tracks into text and back, with Python's JSON parser as the yardstick.
// One shared Chain builds the mix, serialises it, writes the text to a temporary folder and times
// python3 on that file once. Both benchmarks fetch it before their loops, so none of that set-up
// is timed, and both end by attaching the same payload size and Python figure through Report.
constexpr int kChainTracks = 20;

struct Chain {
    qrtn::MixModel mix;
    std::string text;
    qrtn::bench::BenchFolder folder{"chain"};
    double pythonMicroseconds = 0;

    Chain() {
        qrtn::bench::BuildBenchTrain(mix, kChainTracks);
        // Both ends are track indices and the last one is included: 0 to 19 covers the 20 tracks.
        text = qrtn::ChainIO::SerializeChain(mix, 0, kChainTracks - 1);
        const std::string path = folder.Path() + "/chain.json";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before python3 reads it.
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        pythonMicroseconds = MeasurePython(path);
    }

    // python3 json.loads of the text, best of 7 rounds of 50, in microseconds; 0 without python3.
    double MeasurePython(const std::string& path) const {
        // Each round divides its time by its 50 parses, and the fastest is scaled from seconds: a
        // 10 ms round prints 200.
        const char* script =
            "import json, sys, time\n"
            "data = open(sys.argv[1], 'rb').read()\n"
            "def once():\n"
            "    t = time.perf_counter()\n"
            "    for _ in range(50): json.loads(data)\n"
            "    return (time.perf_counter() - t) / 50\n"
            "print(min(once() for _ in range(7)) * 1e6)\n";
        const std::string output = folder.Path() + "/python.txt";
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        if (qrtn::platform::RunProcess({python, "-c", script, path}, "", output) != 0) return 0;
        std::ifstream in(output);
        double us = 0;
        in >> us;
        return us;
    }
};

const Chain& GetChain() {
    static const Chain chain;
    return chain;
}

void Report(benchmark::State& state, const Chain& chain) {
    state.SetBytesProcessed(static_cast<int64_t>(chain.text.size()) * state.iterations());
    state.counters["payload_KB"] = static_cast<double>(chain.text.size()) / 1e3;
    state.counters["python3_json_loads_us"] = chain.pythonMicroseconds;
}

void BM_ChainSerialize20Tracks(benchmark::State& state) {
    const Chain& chain = GetChain();
    for (auto _ : state) {
        std::string text = qrtn::ChainIO::SerializeChain(chain.mix, 0, kChainTracks - 1);
        benchmark::DoNotOptimize(text);
    }
    Report(state, chain);
}
BENCHMARK(BM_ChainSerialize20Tracks)->Unit(benchmark::kMicrosecond);

void BM_ChainDeserialize20Tracks(benchmark::State& state) {
    const Chain& chain = GetChain();
    for (auto _ : state) {
        qrtn::ChainIO::ChainPayload payload;
        if (!qrtn::ChainIO::DeserializeChain(chain.text, payload)) {
            state.SkipWithError("the chain did not read back");
            // A range-for over state keeps iterating after SkipWithError, so the loop has to be
            // left by hand.
            break;
        }
        benchmark::DoNotOptimize(payload);
    }
    Report(state, chain);
}
BENCHMARK(BM_ChainDeserialize20Tracks)->Unit(benchmark::kMicrosecond);

}  // namespace
