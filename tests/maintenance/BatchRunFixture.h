#pragma once
// A batch run without a window: a mix of MP3 tracks whose files exist, a scripted converter
// that writes a small WAV beside each MP3 (or fails, waits for a cancel, or throws, as a track's
// script says), and a run driven through the headless window.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "maintenance/BatchMp3Run.h"
#include "model/MixModel.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn::test {

namespace Batch = BatchMp3ToWav;
using Mp3ToWavConverter::Result;
using Mp3ToWavConverter::Status;

// What the scripted converter does with one source.
enum class Script {
    Convert,         // writes a WAV in four blocks
    Fail,            // status 2, nothing written
    WaitInDecode,    // waits for the cancel flag before any block: status 8, no WAV named
    WaitInWrite,     // writes one block, then waits for the cancel flag: status 8 with the WAV named
    Throw,           // a standard exception
};

class ScriptedConverter {
public:
    std::map<std::string, Script> scripts;  // by file name; Convert when absent
    // Tracks converted so far (the relink of a track happens before the next one starts).
    std::atomic<int> started{0};
    std::atomic<bool> otherThread{true};

    Result operator()(const std::string& path, std::atomic<bool>& cancel, const std::function<void(float)>& progress) {
        if (std::this_thread::get_id() == interfaceThread) otherThread.store(false);
        started.fetch_add(1);
        Result result;
        result.sourcePath = path;
        const std::string name = std::filesystem::path(path).filename().string();
        const auto it = scripts.find(name);
        const Script script = it == scripts.end() ? Script::Convert : it->second;
        const std::string wav = path.substr(0, path.size() - 4) + ".wav";
        switch (script) {
            case Script::Fail:
                result.status = Status::NoCache;
                result.error = "no .qrtnpk analysis cache for source";
                return result;
            case Script::Throw:
                throw std::runtime_error("decoder ran out of memory");
            case Script::WaitInDecode:
                WaitFor(cancel);
                result.status = Status::Cancelled;
                return result;
            case Script::WaitInWrite:
                if (progress) progress(0.25f);
                WaitFor(cancel);
                result.status = Status::Cancelled;
                result.wavPath = wav;
                return result;
            case Script::Convert:
                break;
        }
        for (int block = 1; block <= 4; ++block) {
            if (cancel.load()) {
                result.status = Status::Cancelled;
                result.wavPath = wav;
                return result;
            }
            if (progress) progress(static_cast<float>(block) / 4.0f);
        }
        std::ofstream(wav, std::ios::binary) << "RIFF" << name;
        result.wavPath = wav;
        return result;
    }

    std::thread::id interfaceThread = std::this_thread::get_id();

private:
    static void WaitFor(std::atomic<bool>& cancel) {
        // Bounded, so that a fault fails the test instead of hanging it.
        for (int i = 0; i < 20000 && !cancel.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

class BatchRunTest : public ::testing::Test {
protected:
    // count MP3 tracks named t1.mp3 ... in the temporary home, each file present.
    void BuildMix(int count) {
        MixBuilder builder(model);
        for (int i = 1; i <= count; ++i) {
            const std::string path = home.Root() + "/t" + std::to_string(i) + ".mp3";
            std::ofstream(path, std::ios::binary) << "ID3 mp3 " << i;
            builder.Track({.bpm = 174.0f, .duration = 200.0f, .start = 200.0f * static_cast<float>(i - 1), .path = path});
        }
        tracks = Batch::CollectMp3Tracks(model);
    }

    Batch::BatchSummary Run(std::function<void()> frame = {}) {
        Batch::RunServices services;
        services.window = &window;
        services.convert = [this](const std::string& p, std::atomic<bool>& c, const std::function<void(float)>& f) {
            return converter(p, c, f);
        };
        return Batch::RunBatch(
            services, model, engine, tracks, cancel, &progress, &progressMutex,
            [this](const std::string& path) { released.push_back(path); },
            [this](const std::string& path) {
                ensured.push_back(path);
                ensuredOnInterface = ensuredOnInterface && std::this_thread::get_id() == converter.interfaceThread;
                // The worker is held while the track is relinked: the next track has not begun.
                convertsAtEnsure.push_back(converter.started.load());
            },
            std::move(frame));
    }

    std::string Mp3(int i) const { return home.Root() + "/t" + std::to_string(i) + ".mp3"; }
    std::string Wav(int i) const { return home.Root() + "/t" + std::to_string(i) + ".wav"; }

    TempHome home;
    MixModel model;
    AudioEngine engine;
    std::vector<Batch::ScannedTrack> tracks;
    Batch::HeadlessRunWindow window;
    ScriptedConverter converter;
    std::atomic<bool> cancel{false};
    AnalysisProgressInfo progress;
    std::mutex progressMutex;
    std::vector<std::string> released;
    std::vector<std::string> ensured;
    std::vector<int> convertsAtEnsure;
    bool ensuredOnInterface = true;
};

}  // namespace qrtn::test
