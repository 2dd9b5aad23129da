// Opening generated projects of 100, 500 and 1000 tracks through the open flow and its progress
// modal, frame by frame as the program draws them (without the display's pacing): the wall time
// of each stage (the file read that the worker does, the track copy, the finalisation job with
// publication, the decoder's threads, and the frames that start the decode, load the decoded
// files into the engine and complete the open), the frames each stage takes, and the longest frame
// as a fraction of a 60 Hz frame (counter longest_frame_pct_of_60Hz; goal: the 4 ms budget plus
// the card's drawing). Every track has an audio file of its own (a quarter second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/AppCore.h"
#include "app/ProjectSession.h"
#include "model/MixModel.h"
#include "project/AnalysisFrame.h"
#include "project/ParallelDecode.h"
#include "project/ProjectReader.h"
#include "project/ProjectWriter.h"
#include "support/BenchFolder.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"

namespace {

using Steady = std::chrono::steady_clock;

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const qrtn::bench::BenchFolder& Folder() {
    static const qrtn::bench::BenchFolder folder("project-open");
    return folder;
}

void WriteShortWav(const std::string& path, std::uint32_t seed) {
    constexpr std::uint32_t frames = 44100 / 4;
    std::string bytes;
    auto put16 = [&bytes](std::uint16_t v) {
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>(v >> 8));
    };
    auto put32 = [&put16](std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v & 0xFFFF));
        put16(static_cast<std::uint16_t>(v >> 16));
    };
    const std::uint32_t data = frames * 4;
    bytes += "RIFF";
    put32(36 + data);
    bytes += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    bytes += "data";
    put32(data);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint32_t i = 0; i < frames * 2; ++i) {
        x = x * 1664525u + 1013904223u;
        put16(static_cast<std::uint16_t>((x >> 16) & 0x3FFF));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The project file of a generated train of count tracks, each on a file of its own.
std::string ProjectOf(int count) {
    const std::string path = Folder().Path() + "/train" + std::to_string(count) + ".qrtx";
    qrtn::MixModel m;
    qrtn::bench::BuildBenchTrain(m, count);
    for (std::size_t i = 0; i < m.doc.tracks.size(); ++i) {
        const std::string wav = Folder().Path() + "/t" + std::to_string(count) + "-" + std::to_string(i) + ".wav";
        WriteShortWav(wav, static_cast<std::uint32_t>(i + 1));
        m.doc.tracks[i].filepath = wav;
    }
    std::string error;
    qrtn::ProjectIO::WriteJsonToFile(qrtn::ProjectIO::SerializeProject(m, Folder().Path()), path, error);
    return path;
}

void BM_ProjectOpen(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string projectPath = ProjectOf(count);
    qrtn::bench::OwnedInterfaceContext context;
    enum Stage { kCopy, kJob, kDecode, kApply, kStages };
    double stageMs[kStages] = {};
    std::int64_t stageFrames[kStages] = {};
    double parseMs = 0.0;
    double audioWallMs = 0.0;  // from the decoder's start to the open's end
    double longestMs = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto core = std::make_unique<qrtn::AppCore>();
        qrtn::AnalysisServices services;
        services.model = &core->mix;
        services.state = &core->analysis;
        qrtn::ProjectSessionDeps deps;
        deps.core = core.get();
        deps.analysis = &services;
        deps.uiClock = [] { return 0.0; };
        std::vector<qrtn::CmdLoadProject> commands;
        deps.pushWorker = [&commands](qrtn::WorkerCommand&& command) {
            commands.push_back(std::get<qrtn::CmdLoadProject>(command));
            return true;
        };
        qrtn::ProjectSession session(std::move(deps));
        session.RequestOpenProject(projectPath);

        const auto parseStart = Steady::now();
        auto project = std::make_shared<qrtn::ProjectIO::ProjectData>();
        std::string error;
        qrtn::ProjectIO::ProjectReadContext readContext;
        qrtn::ProjectIO::ParseProjectFile(projectPath, *project, error, readContext);
        parseMs += Ms(Steady::now() - parseStart);
        session.OnProjectParsed(qrtn::EvtProjectParsed{commands.back().requestId, projectPath, project});

        Steady::time_point audioStart = Steady::now();
        while (session.ProjectLoading()) {
            Stage stage = kApply;
            const bool decoding = session.load.audioStage && session.load.decodeStarted;
            if (session.load.audioStage && !session.load.decodeStarted) audioStart = Steady::now();
            const std::uint64_t appliedBefore = session.load.audioApplied;
            if (session.load.finalizeStage) stage = session.load.tracksCopied ? kJob : kCopy;
            const auto start = Steady::now();
            ImGui::NewFrame();
            session.RenderOpenModal();
            ImGui::Render();
            const double ms = Ms(Steady::now() - start);
            // A frame that only found the decoder still running waited; one that loaded files
            // into the engine (and completed the open) worked.
            const bool applied = !session.load.audioStage || session.load.audioApplied != appliedBefore;
            if (decoding && !applied) stage = kDecode;
            stageMs[stage] += ms;
            stageFrames[stage] += 1;
            // The decode frames only wait for the decoder's threads: not a frame's work.
            if (stage != kDecode) longestMs = std::max(longestMs, ms);
            ++frames;
        }
        audioWallMs += Ms(Steady::now() - audioStart);
        benchmark::DoNotOptimize(core->mix.GetTrackCount());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["parse_ms"] = parseMs / n;
    state.counters["copy_ms"] = stageMs[kCopy] / n;
    state.counters["copy_frames"] = static_cast<double>(stageFrames[kCopy]) / n;
    state.counters["job_ms"] = stageMs[kJob] / n;
    state.counters["job_frames"] = static_cast<double>(stageFrames[kJob]) / n;
    state.counters["decode_wait_frames_ms"] = stageMs[kDecode] / n;
    state.counters["audio_wall_ms"] = audioWallMs / n;
    state.counters["apply_ms"] = stageMs[kApply] / n;
    state.counters["apply_frames"] = static_cast<double>(stageFrames[kApply]) / n;
    // Frames that do work (the decode's waiting frames left out), and their time at 60 Hz.
    const double workFrames = static_cast<double>(stageFrames[kCopy] + stageFrames[kJob] + stageFrames[kApply]) / n;
    state.counters["work_frames"] = workFrames;
    state.counters["seconds_at_60Hz"] = workFrames / 60.0;
    state.counters["longest_frame_pct_of_60Hz"] = longestMs / (1000.0 / 60.0) * 100.0;
    benchmark::DoNotOptimize(frames);
}
BENCHMARK(BM_ProjectOpen)->Arg(100)->Arg(500)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
