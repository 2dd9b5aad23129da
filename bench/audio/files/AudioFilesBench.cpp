// Decode and encode speed on 6-minute files, set beside the command-line tools that use the
// same libraries (mpg123, flac, lame) on the same files in the same run. Our decode should
// stay within about 10% of theirs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/files/AudioFileReader.h"
#include "audio/files/Mp3Writer.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"

namespace {

// Runs a tool with an argument vector, its output discarded; true on exit status 0.
bool Run(const std::vector<std::string>& args) { return qrtn::platform::RunProcess(args) == 0; }

// The 6-minute fixtures, made once per run and removed at exit.
struct LongFiles {
    // Declared before dir, which is initialised from it; the files go when this folder is
    // destroyed.
    qrtn::bench::BenchFolder folder{"audio"};
    std::string dir = folder.Path(), wav, mp3, flac;
    std::string error;
    LongFiles() {
        // The paths are set before any tool runs, so callers can build their arguments even when a
        // step below fails. The steps stop at the first failure, whose message stays in error.
        wav = dir + "/long.wav";
        mp3 = dir + "/long.mp3";
        flac = dir + "/long.flac";
        // Two detuned tones over pink noise: busy enough that neither codec idles.
        if (!Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "360", "pinknoise", "sine", "220",
                  "sine", "331", "remix", "1,2", "1,3", "vol", "0.4"}))
            error = "sox failed or is missing";
        else if (!Run({"lame", "--quiet", "-b", "192", wav, mp3}))
            error = "lame failed or is missing";
        else if (!Run({"flac", "-s", "-f", "-o", flac, wav}))
            error = "flac failed or is missing";
    }
};

LongFiles& Files() {
    // Built on the first call, so the slow generation happens when a benchmark first needs the
    // files, and later calls share them.
    static LongFiles files;
    return files;
}

// The member pointer selects which fixture to decode, so MP3 and FLAC go through the same loop.
void DecodeOurs(benchmark::State& state, const std::string LongFiles::*file) {
    LongFiles& f = Files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    uint64_t frames = 0;
    for (auto _ : state) {
        // A new result for each pass, so the time includes allocating the sample buffer and no
        // pass profits from an earlier one.
        qrtn::DecodedAudio audio;
        if (!qrtn::AudioFileReader::LoadFile(f.*file, audio)) {
            state.SkipWithError("decode failed");
            return;
        }
        frames = audio.frames;
        benchmark::DoNotOptimize(audio.samples.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}

// Times whole processes: start-up and writing the output file count along with the codec's work.
void RunTool(benchmark::State& state, std::vector<std::string> args) {
    LongFiles& f = Files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    for (auto _ : state)
        if (!Run(args)) {
            state.SkipWithError(("tool failed: " + args[0]).c_str());
            return;
        }
}

void BM_DecodeMp3_Ours(benchmark::State& state) { DecodeOurs(state, &LongFiles::mp3); }
void BM_DecodeMp3_Mpg123Cli(benchmark::State& state) {
    // The output goes into the fixture folder, to be removed with it; later passes write to the
    // same name.
    RunTool(state, {"mpg123", "-q", "-w", Files().dir + "/mpg123-out.wav", Files().mp3});
}
void BM_DecodeFlac_Ours(benchmark::State& state) { DecodeOurs(state, &LongFiles::flac); }
void BM_DecodeFlac_FlacCli(benchmark::State& state) {
    RunTool(state, {"flac", "-s", "-d", "-f", "-o", Files().dir + "/flac-out.wav", Files().flac});
}

void BM_EncodeMp3_Ours(benchmark::State& state) {
    LongFiles& f = Files();
    qrtn::DecodedAudio audio;
    if (!f.error.empty() || !qrtn::AudioFileReader::LoadFile(f.wav, audio)) {
        state.SkipWithError(f.error.empty() ? "cannot read the source" : f.error.c_str());
        return;
    }
    std::vector<int16_t> pcm(audio.samples.size());
    // Converted once, outside the timed loop. The cast drops the fraction, so 0.5 becomes 16383
    // and 1.0 becomes 32767; samples well beyond 1.0 would not fit the type.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(audio.samples[i] * 32767.0f);
    const std::string out = f.dir + "/ours.mp3";
    constexpr int32_t kBlock = 4096;
    for (auto _ : state) {
        qrtn::Mp3Writer writer;
        std::string error;
        if (!writer.Open(out, audio.sampleRate, 192, audio.channels, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Six minutes at 44100 Hz are 15876000 frames: 3875 full blocks and a last one of 4000.
        for (uint64_t at = 0; at < audio.frames; at += kBlock) {
            const auto n = static_cast<int32_t>(std::min<uint64_t>(kBlock, audio.frames - at));
            // at counts frames while pcm is interleaved, hence the factor: in stereo the second
            // block starts at sample 8192.
            writer.Write(pcm.data() + at * static_cast<uint64_t>(audio.channels), n);
        }
        // Closing is part of the timed work, so finishing the file is charged to our encoder as it
        // is to the tool.
        if (!writer.Close(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
}
void BM_EncodeMp3_LameCli(benchmark::State& state) {
    RunTool(state, {"lame", "--quiet", "-q", "2", "-b", "192", "-t", Files().wav, Files().dir + "/lame-out.mp3"});
}

// Wall-clock time, because the tools work in child processes whose CPU time is not counted for
// this one. Both sides have to be measured alike to be comparable.
BENCHMARK(BM_DecodeMp3_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeMp3_Mpg123Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeFlac_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeFlac_FlacCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EncodeMp3_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_EncodeMp3_LameCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
