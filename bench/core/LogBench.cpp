// Run-log throughput: written lines per second from 8 threads, and the cost of a call
// that the level filter drops.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/Log.h"
#include "support/BenchFolder.h"

namespace {

// Points the log at a throw-away data folder for the whole run.
struct BenchLogFolder {
    qrtn::bench::BenchFolder folder{"log"};
    BenchLogFolder() { setenv("XDG_DATA_HOME", folder.Path().c_str(), 1); }
    ~BenchLogFolder() { qrtn::ShutdownLogging(); }
};

BenchLogFolder& Folder() {
    static BenchLogFolder folder;
    return folder;
}

void BM_LogWrittenLine(benchmark::State& state) {
    Folder();
    if (state.thread_index() == 0) {
        qrtn::SetLogLevel(1);
        qrtn::InitLogging();
    }
    const std::string text = "AudioCache: loaded track " + std::to_string(state.thread_index()) +
                             " from /home/dj/Music/some artist - some title.flac";
    for (auto _ : state) qrtn::Log(1, text);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWrittenLine)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogFilteredCall(benchmark::State& state) {
    qrtn::SetLogLevel(1);
    const std::string text = "RecalcPos: filtered debug line";
    for (auto _ : state) qrtn::Log(0, text);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFilteredCall);

}  // namespace
