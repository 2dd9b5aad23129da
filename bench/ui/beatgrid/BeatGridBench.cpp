// The beat-grid editor's cost. BM_EditorFrame: one frame of the editor (its Render and the
// interface library's Render, without a window) showing a 10-minute track of a 100- or 500-track
// mix in each of the waveform's four ways (1 placeholder, 2 samples, 3 min-max columns, 4 peak
// envelope), as a fraction of a 60 Hz frame; the goal for the whole window at 500 tracks is at
// most 0.25. BM_GridShiftWriteBack: one grid shift with its write-back into the cache file, on
// tmpfs and on disk, as a fraction of a frame; BM_CopyAndFsync beside it copies the same cache
// file and syncs it, the physical floor of one write.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "audio/files/PeakFileLocation.h"
#include "audio/files/PeakFileUpdate.h"
#include "model/MixModel.h"
#include "support/BenchFolder.h"
#include "support/BenchMix.h"
#include "support/InterfaceFrames.h"
#include "ui/beatgrid/BeatGridEditor.h"

namespace {

using namespace qrtn;

constexpr int kRate = 44100;
constexpr int kMinutes = 10;

// A 10-minute stereo 16-bit WAV of a click every 174 BPM beat over quiet noise.
void WriteTrack(const std::string& path) {
    const std::uint32_t frames = kRate * 60 * kMinutes;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-300, 300);
    const double beat = 60.0 / 174.0 * kRate;
    for (std::uint32_t f = 0; f < frames; ++f) {
        const double inBeat = std::fmod(static_cast<double>(f), beat);
        const int v = inBeat < 800 ? static_cast<int>(12000.0 * std::sin(inBeat * 0.2)) : noise(rng);
        samples[f * 2] = samples[f * 2 + 1] = static_cast<std::int16_t>(v);
    }
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = frames * 4;
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// The track file and its decoded audio, made once for the run.
struct TrackFile {
    bench::BenchFolder folder{"beatgrid"};
    std::string path = folder.Path() + "/track.wav";
    AudioEngine engine;
    TrackFile() {
        setenv("XDG_DATA_HOME", (folder.Path() + "/data").c_str(), 1);
        WriteTrack(path);
        engine.LoadAudioIntoCache(path);
    }
};
TrackFile& File() {
    static TrackFile file;
    return file;
}

void BM_EditorFrame(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(0));
    const int way = static_cast<int>(state.range(1));
    TrackFile& file = File();
    MixModel model;
    bench::BuildBenchTrain(model, tracks);
    const std::int32_t shown = tracks / 2;
    MixTrack& t = model.doc.tracks[static_cast<std::size_t>(shown)];
    t.filepath = file.path;
    t.duration = 60.0f * kMinutes;
    BeatGridEditor editor(&model, way == 1 ? nullptr : &file.engine);
    editor.OpenMixTrack(shown);
    bench::OwnedInterfaceContext context;
    const float areaWidth = 1600.0f - 156.0f - 120.0f;
    const double spp = way == 2 ? 3.0 : way == 3 ? 100.0 : 1000.0;
    if (way != 1) editor.viewSpan = static_cast<float>(spp * areaWidth / kRate);
    editor.viewStart = 300.0f;
    editor.hosted = true;
    bench::RunFramesInWindow(state, "##MixBeatGridPane", ImVec2(1600, 300), [&] { editor.Render(); });
    state.counters["way"] = editor.lastWaveformWay;
}
BENCHMARK(BM_EditorFrame)->ArgsProduct({{100, 500}, {1, 2, 3, 4}})->Unit(benchmark::kMicrosecond);

// The cache file of a track whose peaks folder lies on the given file system.
struct CacheOn {
    std::string folder;
    std::string audio;
    explicit CacheOn(const std::string& base) {
        folder = base + "/qrtn-bench-beatgrid-" + std::to_string(getpid());
        std::filesystem::create_directories(folder + "/data");
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        audio = folder + "/track.wav";
        std::filesystem::copy_file(File().path, audio, std::filesystem::copy_options::overwrite_existing);
    }
    ~CacheOn() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

const char* BaseOf(std::int64_t disk) { return disk != 0 ? "/var/tmp" : "/dev/shm"; }

void BM_GridShiftWriteBack(benchmark::State& state) {
    File();
    CacheOn place(BaseOf(state.range(0)));
    MixModel model;
    bench::BuildBenchTrain(model, 3);
    MixTrack& t = model.doc.tracks[1];
    t.filepath = place.audio;
    t.duration = 60.0f * kMinutes;
    t.beatGrid.GenerateUniform(t.duration, 4);
    // A full cache file to update: peaks from the decoded audio, then the analysis and sections.
    AudioEngine engine;
    engine.LoadAudioIntoCache(place.audio);
    BeatGridEditor editor(&model, nullptr);
    editor.OpenMixTrack(1);
    editor.ShiftGrid(0.001f);
    float sign = -1.0f;
    for (auto _ : state) {
        editor.ShiftGrid(0.001f * sign);
        sign = -sign;
    }
    state.counters["frame"] = bench::FrameFraction();
    state.counters["cache_bytes"] = static_cast<double>(std::filesystem::file_size(FingerprintCachePath(place.audio)));
    state.SetLabel(BaseOf(state.range(0)));
}
BENCHMARK(BM_GridShiftWriteBack)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CopyAndFsync(benchmark::State& state) {
    File();
    CacheOn place(BaseOf(state.range(0)));
    AudioEngine engine;
    engine.LoadAudioIntoCache(place.audio);
    const std::string cache = FingerprintCachePath(place.audio);
    const std::string copy = place.folder + "/copy.qrtnpk";
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        const int in = ::open(cache.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
            if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
        }
        ::fsync(out);
        ::close(out);
        ::close(in);
    }
    state.counters["frame"] = bench::FrameFraction();
    state.SetLabel(BaseOf(state.range(0)));
}
BENCHMARK(BM_CopyAndFsync)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
