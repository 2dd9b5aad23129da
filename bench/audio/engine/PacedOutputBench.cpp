// The float ALSA role on a paced device: ALSA's JACK plugin on a JACK server of the run's own
// (jackd, dummy backend, 48 kHz, 256-frame periods).
// - Play to first audible block, from the "[TELEMETRY]" lines of the run log, beside the device
//   buffer length (the physical limit: a block cannot be heard before the buffer ahead of it).
// - The device thread's engine work per second of audio as a fraction of the real-time budget.
// - The loaded soak: four decks with automation, a thread loading tracks, 100 commands a second
//   and a busy thread on every core, for QRTN_SOAK_SECONDS (default 600): xruns, beside the xruns
//   the server reports to an idle client in the same run (goal: no more), and late wake-ups.
// The JACK role (our own client on the same kind of server):
// - The process callback's time per period as a fraction of the period (mean and longest).
// - The server's DSP load without our client and with it playing four decks, in the same run.
// - The same loaded soak: xruns beside the idle client's, and callbacks that overran their
//   period (goal: none).
#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "audio/engine/TransportTelemetry.h"
#include "audio/files/SimpleWavWriter.h"
#include "core/Log.h"
#include "model/AutomationCurve.h"
#include "support/BenchFolder.h"
#include "support/BusyCores.h"
#include "support/IdleJackClient.h"

namespace {

using namespace std::chrono_literals;
using qrtn::AudioEngine;

// jackd under a name of the run's own, ended by its process id.
class Jackd {
public:
    // Starts the server in a child process and returns once its socket appears, the child exits or
    // about ten seconds pass. Failure is not thrown, so a caller has to test running() afterwards.
    explicit Jackd(const std::string& folder) {
        name_ = "qrtn_bench_" + std::to_string(getpid());
        // Both variables act on the whole process and stay set after this object is gone. The ALSA
        // configuration names no server, so JACK_DEFAULT_SERVER is what leads the plugin to this
        // one.
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        const std::string log = folder + "/jackd.log";
        std::vector<std::string> args{"jackd", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "256"};
        std::vector<char*> argv;
        // argv points into the strings of args, so args must stay unchanged and alive until
        // execvp. Filling it before the fork leaves the child little work.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (std::freopen(log.c_str(), "w", stdout) != nullptr) dup2(fileno(stdout), 2);
            execvp("jackd", argv.data());
            // Reached when execvp fails. _exit ends the child without running the exit handlers it
            // inherited from the benchmark process.
            _exit(127);
        }
        const std::string socket = "/dev/shm/jack_" + name_ + "_" + std::to_string(getuid()) + "_0";
        // Up to 1000 looks, 10 ms apart, for the socket file. A failed fork leaves pid_ at -1 and
        // skips the loop.
        for (int i = 0; i < 1000 && pid_ > 0; ++i) {
            struct stat info {};
            if (lstat(socket.c_str(), &info) == 0) return;
            int status = 0;
            // WNOHANG polls without blocking. A child that has already died is reaped here; pid_ =
            // -1 then ends the loop and turns the Stop() below into a no-op.
            if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
            std::this_thread::sleep_for(10ms);
        }
        // A server still alive but without a socket is ended here, so running() reports false for
        // a timeout too.
        Stop();
    }
    ~Jackd() { Stop(); }
    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }
    // Can be called repeatedly. The wait reaps the child before returning, and pid_ = -1 keeps a
    // later call from signalling a process id the system may have given to something else.
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// The run's own ALSA configuration: "jack" is ALSA's JACK plugin.
void UseAlsaConfig(const std::string& folder) {
    const std::string path = folder + "/asound.conf";
    // The default device goes to ALSA's null output, so opening it by accident plays nothing. The
    // stream is a temporary: the file is written and closed before the variable below points ALSA
    // at it.
    std::ofstream(path) << "pcm.!default { type plug slave.pcm \"null\" }\n"
                           "pcm.jack { type jack playback_ports { 0 \"system:playback_1\" 1 \"system:playback_2\" } }\n";
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
}

// Writes stereo 16-bit noise in blocks of a tenth of a second: 20 seconds gives 200 blocks of 4410
// frames. Returns an empty path if the file could not be completed.
std::string NoiseFile(const std::string& folder, int index, float seconds) {
    const std::string path = folder + "/noise" + std::to_string(index) + ".wav";
    qrtn::SimpleWavWriter writer(path, 44100, 16, 2);
    // A fixed seed per index makes the files the same in each run but different from deck to deck.
    std::mt19937 random(static_cast<unsigned>(index + 1));
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    std::vector<float> block(2 * 4410);
    for (int i = 0; i < static_cast<int>(seconds * 10); ++i) {
        for (float& s : block) s = noise(random);
        writer.Write(block.data(), 4410);
    }
    if (!writer.Finalize() || !writer.Commit()) return {};
    return path;
}

// Builds one track and one item per path. An item refers to its track by both trackIndex and
// trackId (deck and 100 + deck), so the two places must be changed together.
qrtn::AudioRuntimeState FourDecks(const std::vector<std::string>& paths, float seconds) {
    qrtn::AudioRuntimeState state;
    state.generation = 1;
    for (int deck = 0; deck < static_cast<int>(paths.size()); ++deck) {
        qrtn::TrackRuntime track;
        track.trackIndex = deck;
        track.trackId = 100 + deck;
        track.path = paths[static_cast<std::size_t>(deck)];
        track.duration = seconds;
        track.bpm = 170.0f + static_cast<float>(deck);
        track.deckIndex = deck;
        // The volume ramps from -6 dB to -3 dB over the whole track, so the gain is in motion
        // during the measurement instead of resting at a constant.
        qrtn::AutomationCurve curve;
        curve.AddNode(0.0f, qrtn::DbToAutomationValue(-6.0f));
        curve.AddNode(seconds, qrtn::DbToAutomationValue(-3.0f));
        const qrtn::TimeRange range{0.0f, seconds};
        track.volumeEnvelope = qrtn::AutomationEnvelope::Build(curve, {&range, 1});
        state.tracks.push_back(std::move(track));
        qrtn::RuntimeItem item;
        item.itemId = deck + 1;
        item.trackIndex = deck;
        item.trackId = 100 + deck;
        item.length = seconds;
        state.items.push_back(item);
    }
    state.masterBpm = 174.0f;
    // The timeline ends a second before the material does: 20-second files give a 19-second set.
    state.totalDuration = state.canvasDuration = seconds - 1.0f;
    return state;
}

// An engine playing four decks on the JACK server through the float ALSA role, or as a JACK client.
struct PacedEngine {
    explicit PacedEngine(std::int32_t role = qrtn::kAudioApiAlsa) : api(role) {}
    std::int32_t api;
    qrtn::bench::BenchFolder folder{"paced-output"};
    // Members are destroyed in reverse order: the engine goes first, then its channels, then the
    // server, and the folder with the files and the server log last. Keep the declarations in this
    // order.
    std::unique_ptr<Jackd> server;
    std::unique_ptr<qrtn::AudioChannels> channels = std::make_unique<qrtn::AudioChannels>();
    std::unique_ptr<AudioEngine> engine;
    std::vector<std::string> paths;

    // Brings everything up in dependency order: environment, server, engine, tracks, output. On
    // false the benchmark is already marked as skipped, so the caller just has to return.
    bool Open(benchmark::State& state) {
        setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
        UseAlsaConfig(folder.Path());
        server = std::make_unique<Jackd>(folder.Path());
        if (!server->running()) {
            state.SkipWithError("jackd did not start");
            return false;
        }
        engine = std::make_unique<AudioEngine>();
        engine->AttachChannels(channels.get());
        for (int i = 0; i < 4; ++i) {
            paths.push_back(NoiseFile(folder.Path(), i, 20.0f));
            engine->LoadAudioIntoCache(paths.back());
        }
        // The decks are queued, and the role and device chosen, before Initialize opens the
        // output.
        qrtn::PostAudioCommand(*channels, qrtn::CmdSetRuntimeState{FourDecks(paths, 20.0f)});
        engine->SetAudioApi(api);
        // The device name depends on the role: the JACK client is given the server's name, the
        // ALSA role the "jack" device defined in the run's configuration.
        engine->SetOutputDevice(api == qrtn::kAudioApiJack ? server->name() : "jack");
        if (!engine->Initialize(48000, 256)) {
            state.SkipWithError("the JACK device did not open");
            return false;
        }
        return true;
    }
    // Drains the engine's events and discards them. The benchmarks call it regularly because no
    // one else reads that channel here.
    void Pump() {
        qrtn::PumpAudioEvents(*channels, [](qrtn::AudioEvent&) {});
    }
    // Frames to milliseconds: 512 frames at 48000 Hz are about 10.67 ms. Needs an engine with its
    // output open.
    double BufferMs() const { return engine->bufferFrames() * 1000.0 / engine->sampleRate(); }
};

// Picks the entry whose path sorts last as a string, not by file time. An empty folder gives an
// empty text.
std::string NewestLog(const std::string& folder) {
    std::string newest;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().string() > newest) newest = entry.path().string();
    std::ifstream in(newest);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void BM_PlayToFirstAudible(benchmark::State& state) {
    PacedEngine paced;
    // Set here as well as in Open because logging starts first, and its folder has to be inside
    // the run's own.
    setenv("XDG_DATA_HOME", paced.folder.Path().c_str(), 1);
    qrtn::InitLogging();
    if (!paced.Open(state)) {
        qrtn::ShutdownLogging();
        return;
    }
    auto& telemetry = qrtn::TransportTelemetry::Instance();
    for (auto _ : state) {
        telemetry.BeginEvent(qrtn::kTransportPlay);
        paced.engine->Play();
        // One round takes 200 ms, 150 of them playing, so 20 rounds play about 3 seconds and stay
        // well inside the 19-second timeline.
        std::this_thread::sleep_for(150ms);
        paced.engine->Pause();
        telemetry.RecordInstant(qrtn::kTransportPause);
        paced.Pump();
        std::this_thread::sleep_for(50ms);
    }
    telemetry.BeginEvent(qrtn::kTransportStop);
    // Read while the device is still open, before Shutdown.
    const double bufferMs = paced.BufferMs();
    paced.engine->Shutdown();
    // The folder is fetched while logging is up, and the file is read after logging has shut down,
    // so that late lines are in it.
    const std::string logs = qrtn::GetLogsFolder();
    qrtn::ShutdownLogging();
    const std::string text = NewestLog(logs);
    // [^\n]* keeps a match within one log line, so a play without a first_audible value cannot
    // borrow the number from a later event.
    const std::regex line("event=Play [^\\n]*first_audible=([0-9.]+)ms");
    std::vector<double> audible;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        audible.push_back(std::stod((*it)[1]));
    if (audible.empty()) {
        std::string telemetryLines;
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);)
            if (l.find("TELEMETRY") != std::string::npos || l.find("ERROR") != std::string::npos) telemetryLines += l + "\n";
        state.SkipWithError(("no play telemetry line: " + telemetryLines).c_str());
        return;
    }
    std::sort(audible.begin(), audible.end());
    double sum = 0.0;
    for (double v : audible) sum += v;
    state.counters["first_audible_ms_mean"] = sum / static_cast<double>(audible.size());
    // With an even count this is the upper of the two middle values: for 20 plays, index 10, the
    // 11th smallest.
    state.counters["first_audible_ms_median"] = audible[audible.size() / 2];
    state.counters["first_audible_ms_max"] = audible.back();
    state.counters["device_buffer_ms"] = bufferMs;
    state.counters["plays"] = static_cast<double>(audible.size());
}
BENCHMARK(BM_PlayToFirstAudible)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_DeviceThreadBudget(benchmark::State& state) {
    PacedEngine paced;
    if (!paced.Open(state)) return;
    paced.engine->Play();
    for (auto _ : state) {
        std::this_thread::sleep_for(1s);
        paced.Pump();
    }
    const qrtn::AudioOutputStats* stats = paced.engine->outputStats();
    // Audio played, in nanoseconds: a playhead at 480000 frames and 48000 Hz is 10 seconds, or
    // 1e10 ns. Engine work of 1e8 ns would then be a budget fraction of 0.01.
    const double audioNs = static_cast<double>(paced.engine->playheadFrames()) * 1e9 / paced.engine->sampleRate();
    // 256 frames at 48000 Hz last about 5.33 ms, the yardstick for the longest single turn.
    const double periodNs = 256.0 * 1e9 / paced.engine->sampleRate();
    state.counters["budget_fraction"] = audioNs > 0 ? static_cast<double>(stats->engineNs.load()) / audioNs : 0.0;
    state.counters["longest_turn_fraction_of_period"] = static_cast<double>(stats->longestEngineNs.load()) / periodNs;
    state.counters["xruns"] = static_cast<double>(stats->xruns.load());
    paced.engine->Shutdown();
}
BENCHMARK(BM_DeviceThreadBudget)->Iterations(10)->Unit(benchmark::kMillisecond);

// Shared by both roles. The load runs beside the timed loop and is stopped before the counters are
// read.
void LoadedSoak(benchmark::State& state, std::int32_t api) {
    PacedEngine paced(api);
    if (!paced.Open(state)) return;
    const char* env = std::getenv("QRTN_SOAK_SECONDS");
    // Text that is not a number parses as 0 and is raised to 1 second; an unset variable gives the
    // full 600.
    const int seconds = env != nullptr ? std::max(1, std::atoi(env)) : 600;
    // Declared after paced, so it is destroyed before the server it is connected to.
    qrtn::test::IdleJackClient idle(paced.server->name());
    paced.engine->Play();
    std::atomic<bool> stop{false};
    // Held in an optional so that the busy threads can be ended by reset() before the results are
    // gathered, not at the end of the function.
    std::optional<qrtn::test::BusyCores> busy(std::in_place);
    std::thread loader([&] {
        while (!stop.load()) {
            // Alternates a path that does not exist with a file already loaded in Open, so both
            // the failing and the repeated request run against the playing engine.
            paced.engine->LoadAudioIntoCache(paced.paths[0] + ".missing");
            paced.engine->LoadAudioIntoCache(paced.paths[1]);
            std::this_thread::sleep_for(50ms);
        }
    });
    for (auto _ : state) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int posted = 0;
        while (std::chrono::steady_clock::now() < until) {
            // The volume cycles through 0.40 to 0.49. posted counts accepted commands alone, so a
            // refused one is tried again with the same value after the next 10 ms pause.
            posted += qrtn::PostAudioCommand(*paced.channels, qrtn::CmdSetMasterVolume{0.4f + 0.01f * (posted % 10)}) ? 1 : 0;
            paced.Pump();
            std::this_thread::sleep_for(10ms);
        }
        state.counters["commands"] = posted;
    }
    stop.store(true);
    // The thread uses paced and stop by reference, so it has to finish before the engine shuts
    // down and either goes out of scope.
    loader.join();
    busy.reset();
    const qrtn::AudioOutputStats* stats = paced.engine->outputStats();
    state.counters["seconds"] = seconds;
    state.counters["xruns"] = static_cast<double>(stats->xruns.load());
    state.counters["idle_client_xruns"] = idle.xruns();
    state.counters["late_wakeups"] = static_cast<double>(stats->lateWakeups.load());
    state.counters["overruns"] = static_cast<double>(stats->overruns.load());
    // Guards the reading of the other counters: low xrun numbers mean little if the output had
    // stopped or closed along the way.
    state.counters["still_playing"] = paced.engine->playing() && paced.engine->initialized() ? 1 : 0;
    paced.engine->Shutdown();
}

void BM_LoadedSoak(benchmark::State& state) { LoadedSoak(state, qrtn::kAudioApiAlsa); }
BENCHMARK(BM_LoadedSoak)->Iterations(1)->Unit(benchmark::kSecond);

void BM_JackCallbackBudget(benchmark::State& state) {
    PacedEngine paced(qrtn::kAudioApiJack);
    if (!paced.Open(state)) return;
    paced.engine->Play();
    for (auto _ : state) {
        std::this_thread::sleep_for(1s);
        paced.Pump();
    }
    const qrtn::AudioOutputStats* stats = paced.engine->outputStats();
    const double periodNs = paced.engine->bufferFrames() * 1e9 / paced.engine->sampleRate();
    // At least 1, so that a run without callbacks divides by one and reports 0. As an example, 50
    // ms of work over 1000 turns is 50000 ns each, about 0.009 of a 256-frame period.
    const double turns = static_cast<double>(std::max<std::uint64_t>(stats->turns.load(), 1));
    state.counters["callback_fraction_of_period_mean"] = static_cast<double>(stats->engineNs.load()) / turns / periodNs;
    state.counters["callback_fraction_of_period_longest"] = static_cast<double>(stats->longestEngineNs.load()) / periodNs;
    state.counters["overruns"] = static_cast<double>(stats->overruns.load());
    state.counters["xruns"] = static_cast<double>(stats->xruns.load());
    paced.engine->Shutdown();
}
BENCHMARK(BM_JackCallbackBudget)->Iterations(10)->Unit(benchmark::kMillisecond);

// The server's own DSP load as one of its clients sees it, averaged over a span.
double AverageDspLoad(const std::string& server, std::chrono::milliseconds span) {
    jack_status_t status{};
    // JackServerName makes the call read the server name from the extra last argument; the two
    // have to be kept together.
    jack_client_t* client = jack_client_open("qrtn_load", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                             &status, server.c_str());
    if (client == nullptr) return -1.0;
    jack_activate(client);
    double sum = 0.0;
    int samples = 0;
    for (auto until = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < until; ++samples) {
        std::this_thread::sleep_for(100ms);
        sum += jack_cpu_load(client);
    }
    jack_client_close(client);
    return samples > 0 ? sum / samples : -1.0;
}

void BM_JackDspLoad(benchmark::State& state) {
    PacedEngine paced(qrtn::kAudioApiJack);
    if (!paced.Open(state)) return;
    for (auto _ : state) {
        // Open has already connected our client, so it is taken down first to get the baseline
        // from the same server, then opened again for the second reading.
        paced.engine->Shutdown();
        state.counters["dsp_load_percent_without_client"] = AverageDspLoad(paced.server->name(), 3s);
        if (!paced.engine->Initialize(48000, 256)) {
            state.SkipWithError("the JACK client did not open again");
            return;
        }
        paced.engine->Play();
        state.counters["dsp_load_percent_with_client"] = AverageDspLoad(paced.server->name(), 3s);
        paced.Pump();
    }
    paced.engine->Shutdown();
}
BENCHMARK(BM_JackDspLoad)->Iterations(1)->Unit(benchmark::kSecond);

void BM_JackLoadedSoak(benchmark::State& state) { LoadedSoak(state, qrtn::kAudioApiJack); }
BENCHMARK(BM_JackLoadedSoak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
