// Interface-thread cost of the library handlers. A saved chain of five 6-minute MP3s inserted
// into the mix: the frame it blocks (the parallel decode of its files included), side by side
// with mpg123 decoding the same five files in parallel (goal: the ratio at most 1.3). Per-frame
// cost on a 500-track mix, as a percentage of a 60 Hz frame: one path of a desktop drop's
// import, and an audition drop of an analysed track whose audio is decoded.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "audio/engine/AudioEngine.h"
#include "library/ChainIO.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "model/MuteAckState.h"
#include "model/StructuralEdit.h"
#include "platform/Launcher.h"
#include "project/AnalysisFrame.h"
#include "project/MixTrackLoading.h"
#include "support/BenchFolder.h"
#include "support/BenchTrain.h"
#include "ui/library/AuditionController.h"
#include "ui/library/LibraryHandlers.h"

namespace {

using namespace qrtn;

const benchmark::Counter kPctOf60HzFrame(1.0 / 6000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);

bool Run(const std::vector<std::string>& argv) { return platform::RunProcess(argv) == 0; }

// The engine's side of the barrier, answering every mute at once as the engine does.
class AnsweringPlayback final : public StructuralEditPlayback {
public:
    std::uint64_t NextToken() override { return next_++; }
    bool MuteTrack(std::int32_t, std::uint64_t token, std::int32_t) override {
        GetMuteAckState().Record(token, 7);
        return true;
    }
    bool ReleaseMute(std::int32_t, std::uint64_t, std::int32_t) override { return true; }
    PlayheadAnchorState PlayheadAnchor() override { return {}; }
    void RestoreAnchor(const PlayheadAnchorState&) override {}

private:
    std::uint64_t next_ = 1ull << 40;
};

struct Files {
    bench::BenchFolder folder{"libraryhandlers"};
    MediaDb db;
    std::vector<std::string> mp3s;  // five different 6-minute MP3s at 320 kbit/s
    std::string wav;                // 100 s, analysed in the library with two drops

    Files() {
        setenv("XDG_DATA_HOME", (folder.Path() + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder.Path() + "/cache").c_str(), 1);
        if (!db.Open(folder.Path() + "/library.db")) std::abort();
        const std::string longWav = folder.Path() + "/long.wav";
        for (int i = 0; i < 5; ++i) {
            const std::string mp3 = folder.Path() + "/chain" + std::to_string(i) + ".mp3";
            if (!Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", longWav, "synth", "360", "pinknoise", "vol",
                      "0.3"}) ||
                !Run({"lame", "--quiet", "-b", "320", longWav, mp3})) {
                std::fprintf(stderr, "sox and lame are needed for the library handler benchmarks\n");
                std::abort();
            }
            mp3s.push_back(mp3);
        }
        std::remove(longWav.c_str());
        wav = folder.Path() + "/candidate.wav";
        if (!Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "100", "sine", "1000", "vol",
                  "0.3"}))
            std::abort();
        DbTrack row;
        row.filePath = wav;
        const std::int64_t id = db.AddTrack(row);
        db.UpdateVerifiedGrid(id, 174.0, "5A", false, 0.0f, 0.0f,
                              R"([{"t":2,"s":22.068966,"e":44.137931},{"t":2,"s":66.206897,"e":88.275862}])");
    }
};

Files& TheFiles() {
    static Files files;
    return files;
}

// The chain's payload: the five MP3s one after another at 174 BPM.
std::string FiveTrackChain() {
    MixModel source;
    for (int i = 0; i < 5; ++i) {
        MixTrack t;
        t.trackId = i + 1;
        t.filepath = TheFiles().mp3s[static_cast<std::size_t>(i)];
        t.bpm = 174.0f;
        t.duration = 360.0f;
        t.startTime = 300.0f * static_cast<float>(i);
        t.isPositioned = true;
        source.doc.tracks.push_back(t);
    }
    source.doc.masterBPM = 174.0f;
    return ChainIO::SerializeChain(source, 0, 4);
}

void BM_InsertChainFiveMp3(benchmark::State& state) {
    MixModel mix;
    bench::BuildBenchTrain(mix, 100);
    AudioEngine engine;
    AnalysisAppState analysisState;
    AnalysisServices services;
    services.model = &mix;
    services.state = &analysisState;
    AnsweringPlayback playback;
    LibraryHandlerDeps deps;
    deps.mix = &mix;
    deps.engine = &engine;
    deps.analysis = &services;
    deps.db = &TheFiles().db;
    deps.playback = &playback;
    deps.pumpAudio = [] {};
    LibraryHandlers handlers(deps);
    const std::string json = FiveTrackChain();
    for (auto _ : state) {
        if (!handlers.InsertChain(json, 50, "bench")) {
            state.SkipWithError("the chain was not inserted");
            break;
        }
        state.PauseTiming();
        mix.Undo();
        for (const std::string& path : TheFiles().mp3s) engine.RemoveAudioFromCache(path);
        state.ResumeTiming();
    }
    state.counters["pct_of_60Hz_frame"] = kPctOf60HzFrame;
}
BENCHMARK(BM_InsertChainFiveMp3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same five files decoded by five mpg123 processes at once, to /dev/null.
void BM_Mpg123FiveInParallel(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<int> failed{0};
        std::vector<std::thread> runs;
        for (const std::string& path : TheFiles().mp3s)
            runs.emplace_back([&failed, path] { failed += Run({"mpg123", "-q", "-s", path}) ? 0 : 1; });
        for (std::thread& t : runs) t.join();
        if (failed.load() != 0) state.SkipWithError("mpg123 failed");
    }
    state.counters["pct_of_60Hz_frame"] = kPctOf60HzFrame;
}
BENCHMARK(BM_Mpg123FiveInParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One frame of a desktop drop's import: one file placed at a row of a 500-track mix.
void BM_DropImportOnePath(benchmark::State& state) {
    MixModel mix;
    bench::BuildBenchTrain(mix, 500);
    AnalysisAppState analysisState;
    AnalysisServices services;
    services.model = &mix;
    services.state = &analysisState;
    services.db = &TheFiles().db;
    for (auto _ : state) {
        state.PauseTiming();
        ImportQueue& q = analysisState.importQueue;
        q = ImportQueue{};
        q.active = true;
        q.paths = {TheFiles().wav};
        q.startIndex = q.nextInsertIndex = 250;
        q.trackCountAtFill = static_cast<std::int32_t>(mix.GetTrackCount());
        state.ResumeTiming();
        ImportNextQueuedPath(services);
        state.PauseTiming();
        if (mix.GetTrackCount() != 501) {
            state.SkipWithError("the file was not imported");
            break;
        }
        mix.Undo();
        state.ResumeTiming();
    }
    state.counters["pct_of_60Hz_frame"] = kPctOf60HzFrame;
}
BENCHMARK(BM_DropImportOnePath)->Unit(benchmark::kMillisecond);

// An audition drop of an analysed, decoded track between the middle pair of a 500-track mix.
void BM_AuditionDropAnalysed(benchmark::State& state) {
    MixModel mix;
    bench::BuildBenchTrain(mix, 500);
    AuditionState auditionState;
    auditionState.active = true;
    mix.auditionState = &auditionState;
    AudioEngine engine;
    MixTrackBuildCache built;
    AuditionController::Callbacks c;
    c.buildPreviewTrack = [&](const std::string& path) {
        return built.Build(path, &TheFiles().db, true, &mix.doc.genreProfile, [&engine](const std::string& p) {
            engine.LoadAudioIntoCache(p);
            return engine.FindAudioCache(p);
        });
    };
    c.ensureTrackAudio = [&engine](const std::string& path) { engine.LoadAudioIntoCache(path); };
    c.seekMix = [](float) {};
    c.setLoopRegion = [](float, float) {};
    AuditionController ctrl(&mix, &engine, &auditionState, c);
    engine.LoadAudioIntoCache(TheFiles().wav);
    ctrl.ArmPair(250, 251);
    LibraryHandlerDeps deps;
    deps.mix = &mix;
    deps.engine = &engine;
    deps.db = &TheFiles().db;
    deps.audition = &ctrl;
    LibraryHandlers handlers(deps);
    for (auto _ : state) {
        handlers.onAuditionDrop(TheFiles().wav, -1);
        state.PauseTiming();
        if (auditionState.previewTrackId < 0) {
            state.SkipWithError("the candidate was not inserted");
            break;
        }
        ctrl.RemovePreview();
        mix.PopLastState();
        state.ResumeTiming();
    }
    mix.auditionState = nullptr;
    state.counters["pct_of_60Hz_frame"] = kPctOf60HzFrame;
}
BENCHMARK(BM_AuditionDropAnalysed)->Unit(benchmark::kMillisecond);

}  // namespace
