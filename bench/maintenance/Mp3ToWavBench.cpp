// The batch conversion of 20 four-minute 320 kb/s MP3s (decode, write, cache save; no window)
// against the mpg123 command line converting the same files one after another (the target is
// at most 1.25 times its wall time), with sox beside it; then the same work split into decode,
// write and cache save. Counters: MB/s of WAV written and the peak resident memory, which must
// stay near one block, far below one decoded track.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/files/AnalysisRecord.h"
#include "audio/files/AudioFileReader.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "audio/files/SimpleWavWriter.h"
#include "maintenance/ConversionJournal.h"
#include "maintenance/Mp3ToWavConverter.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Two benchmarks share one set of generated MP3s, which a static object builds in a forked child
// when the first of them asks for it. The first times whole conversions and then runs two command
// line tools over the same inputs; the second repeats the work as three separately timed stages.
// Each pass deletes its outputs while the timer is paused, so the next one starts from the MP3s
// again. Times come from a steady clock and are handed to the library by hand.
constexpr int kTracks = 20;
constexpr int kRate = 44100;
constexpr double kSeconds = 240.0;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The kernel keeps this value as a high-water mark: it never falls during the life of the process,
// so memory used before a benchmark still shows in it afterwards. RUSAGE_SELF leaves out child
// processes, and Linux reports kilobytes, hence the division.
double PeakRssMb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A four-minute stereo piece per index: chords and a little noise, so that every file differs.
void WriteSource(const std::string& path, int index) {
    qrtn::SimpleWavWriter writer(path, kRate, 16, 2);
    // One block is a tenth of a second, 4410 interleaved stereo frames. The loop below runs 240 *
    // 10 = 2400 times, which gives 10,584,000 frames, or 240 seconds at 44100 Hz.
    std::vector<float> block(2 * 4410);
    // The seed must not be zero, because the xorshift steps below would then yield zero for ever.
    // The index + 1 keeps track 0 away from that.
    uint32_t noise = static_cast<uint32_t>(index + 1) * 2654435761u;
    for (int b = 0; b < static_cast<int>(kSeconds * 10); ++b) {
        for (int f = 0; f < 4410; ++f) {
            const double t = (b * 4410 + f) / static_cast<double>(kRate);
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            // The remainder lies in 0 to 2000, so n lies in -0.05 to 0.05. The three sines add up
            // to at most 0.6, so the left channel stays within 0.65 and needs no clipping.
            const double n = (static_cast<double>(noise % 2001) - 1000.0) / 20000.0;
            // The pitch repeats after seven tracks: indexes 0 and 7 both get 110 Hz, and the noise
            // seed is what still tells them apart.
            const double base = 110.0 * (1 + index % 7);
            const double s = 0.3 * std::sin(2 * M_PI * base * t) + 0.2 * std::sin(2 * M_PI * base * 1.5 * t) +
                             0.1 * std::sin(2 * M_PI * base * 2.01 * t + b * 0.01);
            block[2 * f] = static_cast<float>(s + n);
            block[2 * f + 1] = static_cast<float>(0.9 * s - n);
        }
        writer.Write(block.data(), 4410);
    }
    // An abort here ends the child by a signal, which the parent sees as WIFEXITED being false, so
    // a failed write stops the whole run.
    if (!writer.Finalize() || !writer.Commit()) std::abort();
}

// The MP3s and their analysis caches, made in a child process so that its decodes do not count
// in this process's peak memory.
struct Corpus {
    qrtn::bench::BenchFolder folder{"mp3-to-wav"};
    std::vector<std::string> mp3s;
    uint64_t wavBytes = 0;

    Corpus() {
        ::setenv("XDG_DATA_HOME", (folder.Path() + "/data").c_str(), 1);
        // The paths are filled in before the fork, as is XDG_DATA_HOME, so parent and child agree
        // on both. Nothing the child changes in memory comes back; the files on disk are its
        // result.
        for (int i = 0; i < kTracks; ++i) mp3s.push_back(folder.Path() + "/music/track " + std::to_string(i) + ".mp3");
        fs::create_directories(folder.Path() + "/music");
        const pid_t child = ::fork();
        // The child leaves through _exit on each path, which runs no destructors or exit handlers.
        // Its copy of the folder object is therefore not destroyed while the parent still uses the
        // directory.
        if (child == 0) {
            std::vector<pid_t> encoders;
            for (int i = 0; i < kTracks; ++i) {
                const std::string source = folder.Path() + "/source" + std::to_string(i) + ".wav";
                WriteSource(source, i);
                if (qrtn::platform::RunProcess({"lame", "--quiet", "-b", "320", source, mp3s[i]}) != 0) ::_exit(1);
                // Each source is dropped once it is encoded. At 16-bit stereo it takes about 42
                // MB, so keeping all 20 would need some 847 MB.
                fs::remove(source);
                qrtn::DecodedAudio audio;
                qrtn::AudioAnalysisCache cache;
                if (!qrtn::AudioFileReader::LoadFile(mp3s[i], audio)) ::_exit(1);
                qrtn::GeneratePeaks(audio.samples, audio.sampleRate, audio.channels, cache);
                cache.bpm = 128.0f;
                cache.key = "8A";
                // The step is 60 / 128 = 0.46875 s, which a float holds exactly, so the sum does
                // not drift: 512 beats, the last at 239.53125 s.
                for (float t = 0.0f; t < kSeconds; t += 60.0f / 128.0f) cache.beats.push_back(t);
                cache.hasAnalysis = true;
                if (!qrtn::AudioAnalysisCacheManager::SaveAs(mp3s[i], cache)) ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        // A failed fork is tested first, since waitpid with -1 would wait for just any child.
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "cannot make the MP3 corpus (lame installed?)\n");
            std::abort();
        }
    }

    // Whatever is not an MP3 in the music folder goes, whichever benchmark or tool wrote it. A
    // missing journal is no error for fs::remove, which matters for the split, where none is made.
    void RemoveOutputs() const {
        for (const auto& e : fs::directory_iterator(folder.Path() + "/music"))
            if (e.path().extension() != ".mp3") fs::remove_all(e.path());
        fs::remove(folder.Path() + "/journal.json");
    }
};

// The corpus is built on the first call and kept until the process exits, so the slow encoding
// happens once for both benchmarks.
Corpus& TheCorpus() {
    static Corpus corpus;
    return corpus;
}

// Returns the wall time for all tracks, or -1 as soon as one run fails. With outputLast the
// command is prefix, input, suffix, output, as in "sox in.mp3 -b 16 out.wav"; otherwise the output
// follows the prefix directly, as "mpg123 -q -w" needs, and suffix is not used.
double RunTools(const std::vector<std::string>& prefix, const std::vector<std::string>& suffix, bool outputLast) {
    const Corpus& c = TheCorpus();
    const auto start = Clock::now();
    for (int i = 0; i < kTracks; ++i) {
        const std::string out = c.folder.Path() + "/music/tool " + std::to_string(i) + ".wav";
        std::vector<std::string> argv = prefix;
        if (outputLast) {
            argv.push_back(c.mp3s[i]);
            argv.insert(argv.end(), suffix.begin(), suffix.end());
            argv.push_back(out);
        } else {
            argv.push_back(out);
            argv.push_back(c.mp3s[i]);
        }
        if (qrtn::platform::RunProcess(argv) != 0) return -1.0;
    }
    const double seconds = SecondsSince(start);
    c.RemoveOutputs();
    return seconds;
}

void BM_BatchAgainstMpg123(benchmark::State& state) {
    Corpus& c = TheCorpus();
    // Read after the corpus exists and before any conversion, so a reader can tell how much of the
    // final peak was there already.
    const double rssBefore = PeakRssMb();
    double ours = 0.0;
    for (auto _ : state) {
        qrtn::ConversionJournal journal(c.folder.Path() + "/journal.json");
        std::atomic<bool> cancel{false};
        uint64_t bytes = 0;
        const auto start = Clock::now();
        for (const std::string& mp3 : c.mp3s) {
            const auto r = qrtn::Mp3ToWavConverter::Convert(mp3, cancel, {}, {.journal = &journal});
            if (r.status != qrtn::Mp3ToWavConverter::Status::Ok) state.SkipWithError(r.error.c_str());
            bytes += fs::file_size(r.wavPath);
        }
        ours = SecondsSince(start);
        state.SetIterationTime(ours);
        c.wavBytes = bytes;
        state.PauseTiming();
        c.RemoveOutputs();
        state.ResumeTiming();
    }
    // The tools run after the measured loop, in processes of their own, so neither their time nor
    // their memory enters our figures.
    const double mpg123 = RunTools({"mpg123", "-q", "-w"}, {}, false);
    const double sox = RunTools({"sox"}, {"-b", "16"}, true);
    state.counters["ours_s"] = ours;
    state.counters["mpg123_s"] = mpg123;
    state.counters["sox_s"] = sox;
    // A failed tool run gives -1, and the ratio is then reported as -1 too instead of a
    // meaningless quotient.
    state.counters["ours_over_mpg123"] = mpg123 > 0 ? ours / mpg123 : -1;
    state.counters["MB_per_s"] = static_cast<double>(c.wavBytes) / 1e6 / ours;
    state.counters["peak_rss_MB"] = PeakRssMb();
    state.counters["peak_rss_before_MB"] = rssBefore;
    // The yardstick for the peak: 240 s * 44100 frames * 2 channels * 4 bytes per float is about
    // 84.7 MB.
    state.counters["one_decoded_track_MB"] = kSeconds * kRate * 2 * 4 / 1e6;
}
BENCHMARK(BM_BatchAgainstMpg123)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The split: decoding alone, writing the same amount of audio alone, the cache save alone.
void BM_Split(benchmark::State& state) {
    Corpus& c = TheCorpus();
    double decode = 0.0;
    double write = 0.0;
    double save = 0.0;
    for (auto _ : state) {
        // Allocated before the clock starts. The factor 2 is for the stereo corpus; a source with
        // more channels would need a larger block.
        std::vector<float> block(qrtn::Mp3ToWavConverter::kBlockFrames * 2);
        std::vector<uint64_t> frames;
        auto start = Clock::now();
        for (const std::string& mp3 : c.mp3s) {
            int32_t rate = 0, channels = 0;
            uint64_t total = 0;
            auto stream = qrtn::AudioFileReader::OpenStream(mp3, rate, channels, total);
            uint64_t n = 0, sum = 0;
            // Each read overwrites the block, so the samples are dropped and just the frame count
            // is kept, in the order of the MP3s, for the write stage.
            while ((n = qrtn::AudioFileReader::ReadFrames(stream.get(), block.data(), qrtn::Mp3ToWavConverter::kBlockFrames)) > 0)
                sum += n;
            qrtn::AudioFileReader::CloseStream(std::move(stream));
            frames.push_back(sum);
        }
        decode = SecondsSince(start);

        start = Clock::now();
        std::vector<std::string> wavs;
        for (size_t i = 0; i < c.mp3s.size(); ++i) {
            const std::string wav = qrtn::Mp3ToWavConverter::ReplaceExtension(c.mp3s[i], "wav");
            qrtn::SimpleWavWriter writer(wav, kRate, 16, 2);
            writer.roundToNearest = true;
            // Writes the same leftover block again and again, since the amount counts here and not
            // the sound. The last write is cut to the rest: for two and a half blocks of frames it
            // writes one, one and a half.
            for (uint64_t done = 0; done < frames[i]; done += qrtn::Mp3ToWavConverter::kBlockFrames)
                writer.Write(block.data(), static_cast<int32_t>(std::min<uint64_t>(
                                               qrtn::Mp3ToWavConverter::kBlockFrames, frames[i] - done)));
            if (!writer.Finalize() || !writer.CommitNew(wav)) state.SkipWithError("write failed");
            wavs.push_back(wav);
        }
        write = SecondsSince(start);

        start = Clock::now();
        for (size_t i = 0; i < c.mp3s.size(); ++i) {
            qrtn::AudioAnalysisCache cache;
            // Loading the source's cache is inside the clock, so the save figure includes this
            // read.
            qrtn::LoadAudioCache(c.mp3s[i], cache);
            if (!qrtn::AudioAnalysisCacheManager::SaveAs(wavs[i], cache)) state.SkipWithError("SaveAs failed");
        }
        save = SecondsSince(start);
        state.SetIterationTime(decode + write + save);
        state.PauseTiming();
        c.RemoveOutputs();
        state.ResumeTiming();
    }
    state.counters["decode_s"] = decode;
    state.counters["write_s"] = write;
    state.counters["saveas_s"] = save;
}
BENCHMARK(BM_Split)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
