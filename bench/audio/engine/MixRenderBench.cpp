// The whole mix render. A 256-frame block of four decks with the equaliser, automation moving on
// all four lanes and a rate change, as a fraction of its real-time budget at 48 kHz: every deck
// on the linear path (goal under 2 %), every deck on the 32-tap sinc path (goal under 2 %), with
// the worst single block. The sinc case also times, in the same run, the floor: a plain loop
// doing the same arithmetic per deck and frame (the 32-tap tabulated sinc read, a biquad per
// channel, a gain, a sum), and reports the render's time as a multiple of it. And the offline
// render of a four-track 10-minute mix in times real time, beside sox mixing the same four
// tempo-changed tracks (speed, rate, vol, then -m).
#include <sys/resource.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "audio/engine/NullOutput.h"
#include "audio/files/Biquad.h"
#include "audio/files/SincPhaseTable.h"
#include "core/Log.h"
#include "model/AutomationCurve.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU seconds of this thread, or of the finished child processes: on a shared machine the wall
// clock also counts the time other programs held the cores.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int kRate = 48000;
constexpr float kMasterBpm = 174.0f;

// Four pink-noise sources of the given length at 44.1 kHz, made by sox for the run.
struct Sources {
    qrtn::bench::BenchFolder folder{"mixrender"};
    std::vector<std::string> files;
    std::string error;

    explicit Sources(int seconds) {
        for (int i = 0; i < 4; ++i) {
            const std::string path = folder.Path() + "/" + std::to_string(i) + ".wav";
            if (qrtn::platform::RunProcess({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                                            std::to_string(seconds), "pinknoise", "vol", "0.3"}) != 0)
                error = "sox failed or is missing";
            files.push_back(path);
        }
    }
};

const Sources& ShortSources() {
    static const Sources sources(30);
    return sources;
}

const Sources& LongSources() {
    static const Sources sources(190);
    return sources;
}

// A lane moving all the time between lo and hi dB, a node every 4 s of track time.
qrtn::AutomationEnvelope Wave(float lo, float hi, float duration) {
    qrtn::AutomationCurve curve;
    for (float t = 0.0f; t <= duration; t += 4.0f)
        curve.AddNode(t, qrtn::DbToAutomationValue(static_cast<int>(t / 4.0f) % 2 == 0 ? lo : hi));
    const qrtn::TimeRange range{0.0f, duration};
    return qrtn::AutomationEnvelope::Build(curve, {&range, 1});
}

struct Deck {
    std::string path;
    float bpm = 174.0f;
    float start = 0.0f;
    float length = 0.0f;
    float duration = 0.0f;
};

qrtn::AudioRuntimeState Mix(const std::vector<Deck>& decks, float total) {
    qrtn::AudioRuntimeState s;
    s.generation = 1;
    s.masterBpm = kMasterBpm;
    for (std::size_t i = 0; i < decks.size(); ++i) {
        qrtn::TrackRuntime t;
        t.trackIndex = static_cast<std::int32_t>(i);
        t.trackId = static_cast<std::int32_t>(i) + 1;
        t.path = decks[i].path;
        t.duration = decks[i].duration;
        t.bpm = decks[i].bpm;
        t.deckIndex = static_cast<std::int32_t>(i);
        t.sampleRate = 44100;  // as the sources are made, and as the coordinator reads it from the mix
        t.channels = 2;
        t.volumeEnvelope = Wave(-9.0f, 0.0f, t.duration);
        t.lowEnvelope = Wave(-12.0f, 2.0f, t.duration);
        t.midEnvelope = Wave(3.0f, -6.0f, t.duration);
        t.highEnvelope = Wave(-4.0f, 4.0f, t.duration);
        s.tracks.push_back(std::move(t));
        qrtn::RuntimeItem item;
        item.itemId = static_cast<std::int32_t>(i) + 1;
        item.trackIndex = static_cast<std::int32_t>(i);
        item.trackId = static_cast<std::int32_t>(i) + 1;
        item.startTime = decks[i].start;
        item.length = decks[i].length;
        s.items.push_back(item);
    }
    s.totalDuration = s.canvasDuration = total;
    // What the coordinator does for every track it publishes.
    qrtn::PrepareSincTables(s, kRate, qrtn::kLiveRenderProfile.halfWidth, nullptr);
    return s;
}

// The floor of one block: per deck and frame the tabulated 32-tap sinc read of both channels, a
// biquad per channel, a gain and the sum; nothing else. Returns a sum so nothing is optimised out.
struct Floor {
    std::vector<std::shared_ptr<const qrtn::SincPhaseTable>> tables;
    std::vector<qrtn::Biquad> filters;
    std::vector<float> source;
    std::vector<double> position;
    std::vector<double> ratio;
    std::vector<float> out;
    std::int64_t frames = 0;

    explicit Floor(const std::vector<float>& bpm) {
        frames = 30 * 44100;
        source.resize(static_cast<std::size_t>(frames) * 2);
        std::uint32_t x = 1;
        for (float& v : source) v = static_cast<float>(static_cast<std::int32_t>(x = x * 1664525u + 1013904223u)) * 1e-10f;
        for (const float b : bpm) {
            ratio.push_back(44100.0 * (kMasterBpm / b) / kRate);
            tables.push_back(qrtn::SharedSincTable(ratio.back(), 2, 16));
            position.push_back(100.0);
            for (int c = 0; c < 2; ++c) {
                qrtn::Biquad f;
                f.Design(qrtn::kBiquadPeaking, 1000.0f, kRate, 1.0f, 3.0f);
                filters.push_back(f);
            }
        }
        out.resize(2 * 256);
    }
    float Block(int blockFrames) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (std::size_t d = 0; d < tables.size(); ++d) {
            for (int i = 0; i < blockFrames; ++i) {
                float l = 0.0f, r = 0.0f;
                tables[d]->Frame(source.data(), frames, position[d], l, r);
                position[d] += ratio[d];
                if (position[d] > static_cast<double>(frames - 100)) position[d] = 100.0;
                out[2 * static_cast<std::size_t>(i)] += 0.7f * filters[2 * d].Process(l);
                out[2 * static_cast<std::size_t>(i) + 1] += 0.7f * filters[2 * d + 1].Process(r);
            }
        }
        return out[0] + out[511];
    }
};

// An engine playing the mix through the Null output, driven block by block on this thread.
struct Rig {
    std::unique_ptr<qrtn::AudioChannels> channels = std::make_unique<qrtn::AudioChannels>();
    std::unique_ptr<qrtn::AudioEngine> engine = std::make_unique<qrtn::AudioEngine>();
    qrtn::NullOutput output{*engine};

    Rig(const std::vector<Deck>& decks, float total, int blockFrames) {
        engine->AttachChannels(channels.get());
        for (const Deck& d : decks) engine->LoadAudioIntoCache(d.path);
        qrtn::NullOutputOptions options;
        options.sampleRate = kRate;
        options.bufferFrames = blockFrames;
        options.fast = true;
        output.Open(options);
        qrtn::PostAudioCommand(*channels, qrtn::CmdSetRuntimeState{Mix(decks, total)});
        engine->Play();
    }
    ~Rig() { output.Close(); }
    void Drain() {
        qrtn::PumpAudioEvents(*channels, [](qrtn::AudioEvent&) {});
    }
};

// Every deck plays one of the 30 s sources at its tempo; the mix restarts after 25 s.
void FourDeckBlock(benchmark::State& state, std::vector<float> bpm, bool withFloor) {
    const Sources& audio = ShortSources();
    if (!audio.error.empty()) {
        state.SkipWithError(audio.error.c_str());
        return;
    }
    qrtn::SetLogLevel(qrtn::kLogWarn);
    std::vector<Deck> decks;
    for (int i = 0; i < 4; ++i) decks.push_back({audio.files[static_cast<std::size_t>(i)], bpm[static_cast<std::size_t>(i)], 0.0f, 24.0f, 30.0f});
    constexpr int kFrames = 256;
    Rig rig(decks, 25.0f, kFrames);
    // The floor reads the 32-tap tables, which the linear case has none of.
    Floor floor(withFloor ? bpm : std::vector<float>{});
    double worst = 0.0, total = 0.0, floorTotal = 0.0, cpu = 0.0, floorCpu = 0.0;
    float sink = 0.0f;
    std::uint64_t blocks = 0;
    for (auto _ : state) {
        double cpuBegin = ThreadCpuSeconds();
        const auto begin = Clock::now();
        rig.output.RunBlocks(1);
        const double spent = std::chrono::duration<double>(Clock::now() - begin).count();
        cpu += ThreadCpuSeconds() - cpuBegin;
        worst = std::max(worst, spent);
        total += spent;
        ++blocks;
        if (blocks % 64 == 0) rig.Drain();
        if (!withFloor) continue;
        // The floor's block between two of ours, so that both see the same machine.
        state.PauseTiming();
        cpuBegin = ThreadCpuSeconds();
        const auto floorBegin = Clock::now();
        sink += floor.Block(kFrames);
        floorTotal += std::chrono::duration<double>(Clock::now() - floorBegin).count();
        floorCpu += ThreadCpuSeconds() - cpuBegin;
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(sink);
    const double budget = static_cast<double>(kFrames) / kRate;
    const auto per = [&](double seconds) { return seconds / static_cast<double>(blocks) / budget; };
    state.counters["budget_fraction"] = per(total);
    state.counters["budget_fraction_cpu"] = per(cpu);
    state.counters["worst_block_fraction"] = worst / budget;
    if (!withFloor) return;
    state.counters["floor_fraction"] = per(floorTotal);
    state.counters["floor_fraction_cpu"] = per(floorCpu);
    state.counters["x_floor_cpu"] = cpu / floorCpu;
}

// 44.1 kHz sources into 48 kHz: read ratios 0.92..0.95 take the linear path, 1.14..1.23 and 0.84
// the 32-tap sinc.
void BM_MixBlock_4Decks_256Frames_Linear(benchmark::State& state) { FourDeckBlock(state, {168.0f, 170.0f, 172.0f, 176.0f}, false); }
void BM_MixBlock_4Decks_256Frames_Sinc(benchmark::State& state) { FourDeckBlock(state, {130.0f, 135.0f, 140.0f, 190.0f}, true); }
BENCHMARK(BM_MixBlock_4Decks_256Frames_Linear)->MinTime(2.0);
BENCHMARK(BM_MixBlock_4Decks_256Frames_Sinc)->MinTime(2.0);

// Four tracks of 180 s of mix each, starting every 140 s: 10 minutes with 40 s overlaps.
std::vector<Deck> TenMinuteMix() {
    const float bpm[] = {170.0f, 172.0f, 176.0f, 178.0f};
    std::vector<Deck> decks;
    for (int i = 0; i < 4; ++i)
        decks.push_back({LongSources().files[static_cast<std::size_t>(i)], bpm[i], 140.0f * i, 180.0f, 190.0f});
    return decks;
}

void BM_OfflineMix_10Minutes_Engine(benchmark::State& state) {
    if (!LongSources().error.empty()) {
        state.SkipWithError(LongSources().error.c_str());
        return;
    }
    qrtn::SetLogLevel(qrtn::kLogWarn);
    constexpr int kFrames = 1024;
    const std::uint64_t blocks = 600ull * kRate / kFrames;
    double seconds = 0.0, cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig(TenMinuteMix(), 600.0f, kFrames);  // decoding is not part of the render
        state.ResumeTiming();
        const auto begin = Clock::now();
        const double cpuBegin = ThreadCpuSeconds();
        for (std::uint64_t b = 0; b < blocks; ++b) {
            rig.output.RunBlocks(1);
            if (b % 64 == 0) rig.Drain();
        }
        seconds += std::chrono::duration<double>(Clock::now() - begin).count();
        cpu += ThreadCpuSeconds() - cpuBegin;
    }
    state.counters["x_realtime"] = 600.0 * static_cast<double>(state.iterations()) / seconds;
    state.counters["x_realtime_cpu"] = 600.0 * static_cast<double>(state.iterations()) / cpu;
}
BENCHMARK(BM_OfflineMix_10Minutes_Engine)->Iterations(1)->Unit(benchmark::kSecond);

void BM_OfflineMix_10Minutes_SoxMix(benchmark::State& state) {
    if (!LongSources().error.empty()) {
        state.SkipWithError(LongSources().error.c_str());
        return;
    }
    const std::vector<Deck> decks = TenMinuteMix();
    const std::string folder = LongSources().folder.Path();
    double seconds = 0.0, cpu = 0.0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        const double cpuBegin = ChildrenCpuSeconds();
        std::vector<std::string> mix{"sox", "-m"};
        for (std::size_t i = 0; i < decks.size(); ++i) {
            const double speed = kMasterBpm / decks[i].bpm;
            const std::string part = folder + "/part" + std::to_string(i) + ".wav";
            char trim[32], factor[32], pad[32];
            std::snprintf(trim, sizeof trim, "%.6f", decks[i].length * speed);
            std::snprintf(factor, sizeof factor, "%.9f", speed);
            std::snprintf(pad, sizeof pad, "%.6f", decks[i].start);
            if (qrtn::platform::RunProcess({"sox", decks[i].path, "-e", "floating-point", "-b", "32", part, "trim", "0",
                                            trim, "speed", factor, "rate", "48000", "vol", "0.5", "pad", pad}) != 0) {
                state.SkipWithError("sox failed");
                return;
            }
            mix.push_back(part);
        }
        mix.push_back(folder + "/mix.wav");
        if (qrtn::platform::RunProcess(mix) != 0) {
            state.SkipWithError("sox -m failed");
            return;
        }
        seconds += std::chrono::duration<double>(Clock::now() - begin).count();
        cpu += ChildrenCpuSeconds() - cpuBegin;
    }
    state.counters["x_realtime"] = 600.0 * static_cast<double>(state.iterations()) / seconds;
    state.counters["x_realtime_cpu"] = 600.0 * static_cast<double>(state.iterations()) / cpu;
}
BENCHMARK(BM_OfflineMix_10Minutes_SoxMix)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
