// Interface-thread cost of the audition controller on long mixes, each as a percentage of a 60 Hz
// frame (goal: under 5 % each): arming a pair, the pair check after a reorder, the state kept
// across a deletion, and inserting a candidate whose audio is already decoded. Side by side, the
// frame an insertion blocks when its 6-minute MP3 is not decoded yet, against mpg123 decoding
// the same file to /dev/null.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "audio/engine/AudioEngine.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "platform/Launcher.h"
#include "project/MixTrackLoading.h"
#include "support/BenchFolder.h"
#include "support/BenchTrain.h"
#include "ui/library/AuditionController.h"

namespace {

using namespace qrtn;

const benchmark::Counter kPctOf60HzFrame(1.0 / 6000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);

bool Run(const std::vector<std::string>& argv) { return platform::RunProcess(argv) == 0; }

// The files of the run: a library with the candidates analysed at 174 BPM with two drops.
struct Library {
    bench::BenchFolder folder{"audition"};
    MediaDb db;
    std::string wav;  // 100 s, within the library's admission windows
    std::string mp3;  // 6 minutes at 320 kbit/s

    Library() {
        setenv("XDG_DATA_HOME", (folder.Path() + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder.Path() + "/cache").c_str(), 1);
        if (!db.Open(folder.Path() + "/library.db")) std::abort();
        wav = folder.Path() + "/candidate.wav";
        const std::string longWav = folder.Path() + "/long.wav";
        mp3 = folder.Path() + "/candidate.mp3";
        const std::vector<std::string> format = {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16"};
        const auto tone = [&](const std::string& out, const char* seconds, const char* kind, const char* hz) {
            std::vector<std::string> argv = format;
            argv.push_back(out);
            for (const char* a : {"synth", seconds, kind, hz, "vol", "0.3"}) {
                if (*a != '\0') argv.push_back(a);
            }
            return Run(argv);
        };
        if (!tone(wav, "100", "sine", "1000") || !tone(longWav, "360", "pinknoise", "") ||
            !Run({"lame", "--quiet", "-b", "320", longWav, mp3})) {
            std::fprintf(stderr, "sox and lame are needed for the audition benchmarks\n");
            std::abort();
        }
        std::remove(longWav.c_str());
        for (const std::string& path : {wav, mp3}) {
            DbTrack row;
            row.filePath = path;
            const std::int64_t id = db.AddTrack(row);
            // Drops on bars 16-32 and 48-64 of the 174 BPM grid, as the analysis places them: a
            // drop between bars cannot meet the train's drops on the bar grid, and each insertion
            // would then measure the report of the tail it leaves off the grid.
            db.UpdateVerifiedGrid(id, 174.0, "5A", false, 0.0f, 0.0f,
                                  R"([{"t":2,"s":22.068966,"e":44.137931},{"t":2,"s":66.206897,"e":88.275862}])");
        }
    }
};

Library& Files() {
    static Library library;
    return library;
}

// A bench train of count tracks with audition on and a controller whose hooks do nothing.
struct Mix {
    MixModel model;
    AuditionState state;
    AudioEngine engine;
    MixTrackBuildCache built;
    std::unique_ptr<AuditionController> ctrl;

    // detectDrops: the builder the program installs, which scans the file for drops; without
    // it the figure is the controller's and the model's share.
    explicit Mix(int count, bool detectDrops = true) {
        bench::BuildBenchTrain(model, count);
        state.active = true;
        model.auditionState = &state;
        AuditionController::Callbacks c;
        c.buildPreviewTrack = [this, detectDrops](const std::string& path) {
            return built.Build(path, &Files().db, detectDrops, &model.doc.genreProfile, [this](const std::string& p) {
                engine.LoadAudioIntoCache(p);
                return engine.FindAudioCache(p);
            });
        };
        c.ensureTrackAudio = [this](const std::string& path) { engine.LoadAudioIntoCache(path); };
        c.seekMix = [](float) {};
        c.setLoopRegion = [](float, float) {};
        ctrl = std::make_unique<AuditionController>(&model, &engine, &state, c);
    }
    ~Mix() { model.auditionState = nullptr; }
    std::int32_t Middle() const { return static_cast<std::int32_t>(model.GetTrackCount() / 2); }
};

void BM_ArmPair(benchmark::State& state) {
    Mix mix(static_cast<int>(state.range(0)));
    const std::int32_t m = mix.Middle();
    for (auto _ : state) benchmark::DoNotOptimize(mix.ctrl->ArmPair(m, m + 1));
    state.counters["pct_of_60Hz_frame"] = kPctOf60HzFrame;
}
BENCHMARK(BM_ArmPair)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_ValidatePair(benchmark::State& state) {
    Mix mix(static_cast<int>(state.range(0)));
    const std::int32_t m = mix.Middle();
    mix.ctrl->ArmPair(m, m + 1);
    for (auto _ : state) mix.ctrl->ValidatePair();
    state.counters["pct_of_60Hz_frame"] = kPctOf60HzFrame;
}
BENCHMARK(BM_ValidatePair)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_CaptureAndRestoreState(benchmark::State& state) {
    Mix mix(static_cast<int>(state.range(0)));
    const std::int32_t m = mix.Middle();
    mix.ctrl->ArmPair(m, m + 1);
    for (auto _ : state) {
        const AuditionSnapshot snap = mix.ctrl->CaptureState();
        mix.ctrl->RestoreState(snap);
    }
    state.counters["pct_of_60Hz_frame"] = kPctOf60HzFrame;
}
BENCHMARK(BM_CaptureAndRestoreState)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// One insertion between the middle pair, its audio already decoded; the removal and the undo
// entry it leaves are taken back outside the timing. Second argument 1: the installed builder
// with its drop scan, 0: without it.
void BM_AuditionInsertDecoded(benchmark::State& state) {
    Mix mix(static_cast<int>(state.range(0)), state.range(1) != 0);
    const std::string& path = Files().wav;
    mix.engine.LoadAudioIntoCache(path);
    const std::int32_t m = mix.Middle();
    mix.ctrl->ArmPair(m, m + 1);
    for (auto _ : state) {
        if (!mix.ctrl->AuditionInsert(path, false) || mix.state.previewTrackId < 0) {
            state.SkipWithError("the candidate was not inserted");
            break;
        }
        state.PauseTiming();
        mix.ctrl->RemovePreview();
        mix.model.PopLastState();
        state.ResumeTiming();
    }
    state.counters["pct_of_60Hz_frame"] = kPctOf60HzFrame;
}
BENCHMARK(BM_AuditionInsertDecoded)->ArgsProduct({{100, 500}, {1, 0}})->Unit(benchmark::kMillisecond);

// The frame an insertion blocks when the 6-minute MP3 is decoded on the interface thread.
void BM_AuditionInsertUndecodedMp3(benchmark::State& state) {
    Mix mix(100);
    const std::string& path = Files().mp3;
    const std::int32_t m = mix.Middle();
    mix.ctrl->ArmPair(m, m + 1);
    for (auto _ : state) {
        mix.ctrl->AuditionInsert(path, false);
        state.PauseTiming();
        mix.ctrl->RemovePreview();
        mix.model.PopLastState();
        mix.engine.RemoveAudioFromCache(path);
        state.ResumeTiming();
    }
    state.counters["pct_of_60Hz_frame"] = kPctOf60HzFrame;
}
BENCHMARK(BM_AuditionInsertUndecodedMp3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same file decoded by mpg123 alone, to /dev/null.
void BM_Mpg123DecodeToNull(benchmark::State& state) {
    const std::string& path = Files().mp3;
    for (auto _ : state) {
        if (!Run({"mpg123", "-q", "-s", path})) state.SkipWithError("mpg123 failed");
    }
    state.counters["pct_of_60Hz_frame"] = kPctOf60HzFrame;
}
BENCHMARK(BM_Mpg123DecodeToNull)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
