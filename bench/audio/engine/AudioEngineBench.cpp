// The engine object's costs: installing a whole runtime state on the audio side as a fraction
// of a 256-frame block at 48 kHz (goal: under 5%), publishing the decoded-audio map for 300
// tracks, and seek plus one-slab decode at random places of 6-minute files as a fraction of the
// playing time the slab holds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>

#include "audio/engine/AudioEngine.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"

namespace {

using namespace qrtn;

// A hundred tracks with five items each, 500 items in all. The paths are too long for the small
// buffer inside a string, so each one owns heap memory and moves with its track.
AudioRuntimeState BigState(std::uint64_t generation) {
    AudioRuntimeState s;
    s.generation = generation;
    s.totalDuration = 3600.0f;
    for (int t = 0; t < 100; ++t) {
        TrackRuntime track;
        track.trackIndex = t;
        track.trackId = 1000 + t;
        track.path = "/music/library/artist " + std::to_string(t) + "/a fairly long track title.flac";
        s.tracks.push_back(std::move(track));
        for (int i = 0; i < 5; ++i) {
            RuntimeItem item;
            // Ids run on without gaps or repeats: track 3 with i = 2 gives 17, and the last one is
            // 499.
            item.itemId = 5 * t + i;
            item.trackIndex = t;
            item.trackId = 1000 + t;
            s.items.push_back(item);
        }
    }
    return s;
}

void BM_ApplyFullState_100Tracks500Clips(benchmark::State& state) {
    auto channels = std::make_unique<AudioChannels>();
    auto engine = std::make_unique<AudioEngine>();
    engine->AttachChannels(channels.get());
    std::uint64_t generation = 0;
    double audioSeconds = 0.0;
    for (auto _ : state) {
        // Building and posting the state stay outside the timer. The output is collected before
        // each post, so nothing piles up in the channels however many iterations run.
        state.PauseTiming();
        CollectAudioThreadOutput(*channels);
        PostAudioCommand(*channels, CmdSetRuntimeState{BigState(++generation)});
        state.ResumeTiming();
        // A clock of its own, because the counter below needs the seconds of the drain alone,
        // without the cost of pausing and resuming.
        const auto start = std::chrono::steady_clock::now();
        engine->DrainCommands();
        audioSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // One block lasts 256 / 48000 s = 5.33 ms, so the 5% goal allows about 267 µs per drain.
    state.counters["budget_fraction_256"] = audioSeconds / (static_cast<double>(state.iterations()) * 256.0 / 48000.0);
}
BENCHMARK(BM_ApplyFullState_100Tracks500Clips)->Unit(benchmark::kMicrosecond);

// The folder is declared first because the path initialisers read it.
struct Library {
    bench::BenchFolder folder{"engine"};
    std::string wav = folder.Path() + "/short.wav", mp3 = folder.Path() + "/long.mp3", flac = folder.Path() + "/long.flac";
    bool made = false;
    Library() {
        // The chain stops at the first failure, and long.wav has to exist before lame and flac can
        // encode it. Both long files therefore hold the same six minutes of noise.
        made = platform::RunProcess({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.2", "sine", "440"}) == 0 &&
               platform::RunProcess({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", folder.Path() + "/long.wav", "synth",
                                     "360", "pinknoise", "vol", "0.3"}) == 0 &&
               platform::RunProcess({"lame", "--quiet", "-b", "192", folder.Path() + "/long.wav", mp3}) == 0 &&
               platform::RunProcess({"flac", "-s", "-f", "-o", flac, folder.Path() + "/long.wav"}) == 0;
    }
};

Library& Files() {
    // Built on first use and then shared, so the slow encoding happens once per run, and not at
    // all when no benchmark asks for it.
    static Library library;
    return library;
}

// Publishing copies the map: measured with 300 entries present.
void BM_PublishMap_300Tracks(benchmark::State& state) {
    if (!Files().made) {
        state.SkipWithError("sox, lame or flac missing");
        return;
    }
    auto engine = std::make_unique<AudioEngine>();
    // Links give 300 distinct paths to one 0.2 s file, which keeps decoding time and memory small.
    for (int i = 0; i < 300; ++i) {
        const std::string link = Files().folder.Path() + "/t" + std::to_string(i) + ".wav";
        platform::RunProcess({"ln", "-sf", Files().wav, link});
        engine->LoadAudioIntoCache(link);
    }
    const std::string extra = Files().folder.Path() + "/t0.wav";
    for (auto _ : state) {
        // Only the removal is meant for the timer. The load further down puts t0.wav back, so
        // every iteration starts from the same 300 entries.
        engine->RemoveAudioFromCache(extra);
        state.PauseTiming();
        auto snapshot = engine->GetAudioCacheSnapshot();
        state.ResumeTiming();
        benchmark::DoNotOptimize(snapshot);
        state.PauseTiming();
        engine->LoadAudioIntoCache(extra);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PublishMap_300Tracks)->Unit(benchmark::kMicrosecond);

// The member pointer picks which long file to read, so both formats run through the same steps.
void SlabAtRandom(benchmark::State& state, const std::string Library::*file) {
    if (!Files().made) {
        state.SkipWithError("sox, lame or flac missing");
        return;
    }
    StreamingAudioCache cache(Files().*file);
    if (!cache.Open()) {
        state.SkipWithError("cannot open the file");
        return;
    }
    // A fixed seed repeats the same series of numbers for each format and each run.
    std::mt19937_64 random(7);
    double spent = 0.0;
    for (auto _ : state) {
        // The division drops an incomplete slab at the end, so each decode stands for a full slab
        // of playing time. The file must hold at least one full slab, or the modulus would be
        // zero.
        const std::uint64_t slab = random() % (cache.totalFrames() / cache.slabFrames());
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(cache.DecodeSlab(slab));
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double slabSeconds = static_cast<double>(cache.slabFrames()) / cache.sampleRate();
    state.counters["playing_time_fraction"] = spent / (static_cast<double>(state.iterations()) * slabSeconds);
}
void BM_SeekAndSlab_Mp3(benchmark::State& s) { SlabAtRandom(s, &Library::mp3); }
void BM_SeekAndSlab_Flac(benchmark::State& s) { SlabAtRandom(s, &Library::flac); }
// The fixed count makes both formats decode 40 slabs, whatever each one costs.
BENCHMARK(BM_SeekAndSlab_Mp3)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_SeekAndSlab_Flac)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
