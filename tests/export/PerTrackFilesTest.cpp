// Per-track files read back with sox and sndfile-info: exact copies, resampled and stretched
// lengths and tones, cues, refused MP3 rates, cancel, full disk and a killed render.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "audio/files/AudioFileReader.h"
#include "export/PerTrackRenderer.h"
#include "export/RenderFixtures.h"
#include "support/SqliteTool.h"

namespace qrtn::test {
namespace {

namespace ptr = PerTrackRenderer;

// Each test works in a folder inside its temporary home. When sox is missing, SetUp skips before
// the folder is made and the test body does not run.
class PerTrackFiles : public TempHomeTest {
protected:
    void SetUp() override {
        if (!ToolAvailable("sox")) GTEST_SKIP() << "sox is missing";
        dir = home.Root() + "/w";
        std::filesystem::create_directories(dir);
    }
    // The result passes ExportAll's filter, which takes only tracks that are both positioned and
    // analysed; a test clears a flag to have a track left out. No clips are set here, and the
    // tests that leave them empty expect the full duration in the output.
    ptr::TrackPlan PlanFor(const std::string& path, float seconds, std::int32_t rate, std::int32_t channels = 2) {
        ptr::TrackPlan p;
        p.sourcePath = path;
        p.title = FileStemOf(path);
        p.bpm = 174.0f;
        p.duration = seconds;
        p.sampleRate = rate;
        p.channels = channels;
        p.isPositioned = p.analysisComplete = true;
        return p;
    }
    // A 16-bit WAV made by sox from the synthesis arguments.
    std::string Source(const std::string& name, int rate, int channels, std::vector<std::string> synth) {
        // The name may contain folders, but they must already exist. The -R option makes sox's
        // noise the same on each run, and the synthesis arguments go after the output path because
        // sox reads effects there. A failure is reported with EXPECT, since ASSERT cannot be used
        // in a function that returns a value.
        const std::string path = dir + "/" + name;
        std::vector<std::string> argv{"sox", "-R", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                      "-b", "16", path};
        argv.insert(argv.end(), synth.begin(), synth.end());
        EXPECT_TRUE(RunToolOk(argv));
        return path;
    }
    static std::string FileStemOf(const std::string& path) { return ptr::FileStem(path); }
    // Names in the folder that are not finished files (temporaries).
    static std::vector<std::string> Temporaries(const std::string& folder) {
        // Looks at this folder only, not at those below it. The folder must exist, because the
        // iterator throws otherwise.
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path());
        return out;
    }
    std::string dir;
};

TEST_F(PerTrackFiles, CopyPathIsSampleExactAndMonoIsDoubled) {
    const std::string stereo = Source("s.wav", 48000, 2, {"synth", "0.5", "noise"});
    const std::string mono = Source("m.wav", 48000, 1, {"synth", "0.5", "sine", "440"});
    for (const auto& [source, channels] : {std::pair{stereo, 2}, std::pair{mono, 1}}) {
        ptr::TrackPlan plan = PlanFor(source, 0.5f, 48000, channels);
        // A clip from 0.1 s for 0.25 s, at ratio 1.
        plan.clips = {{0.0f, 0.25f, 0.1f}};
        const std::string out = dir + "/out.wav";
        std::string error;
        ASSERT_EQ(ptr::RenderTrack(plan, {out}, ptr::kHeadAndTail, false, false, 48000, 24, 0, 320, 174.0f, false, error),
                  ptr::RenderOutcome::Rendered)
            << error;
        const std::vector<float> in = SoxFloats(source, dir + "/in.raw");
        const PcmFile got = ReadPcm(out);
        ASSERT_EQ(got.channels, 2);
        // 0.25 s at 48 kHz is 12000 frames, and the file has two channels even when the source is
        // mono.
        ASSERT_EQ(got.samples.size(), 2u * 12000u);
        for (std::size_t i = 0; i < 12000; ++i) {
            // The clip's offset of 0.1 s is 4800 frames. For a mono source the index moves by one
            // sample per frame and both output channels are checked against that same sample.
            const std::size_t from = (4800 + i) * static_cast<std::size_t>(channels);
            const std::int32_t left = ToPcm(in[from], 24);
            const std::int32_t right = ToPcm(in[from + (channels == 2 ? 1 : 0)], 24);
            ASSERT_EQ(got.samples[2 * i], left) << source << " frame " << i;
            ASSERT_EQ(got.samples[2 * i + 1], right) << source << " frame " << i;
        }
    }
}

TEST_F(PerTrackFiles, ResampledAndStretchedFilesHaveTheirLengthAndTone) {
    const std::string source = Source("t.wav", 48000, 2, {"synth", "2", "sine", "1000"});
    ptr::TrackPlan plan = PlanFor(source, 2.0f, 48000);
    // The frame counts follow from two seconds of source at an output rate of 44100: 2 * 44100 =
    // 88200 at speed 1 and half of that at speed 2. The third case asks for stretching with equal
    // tempos, which must change neither length nor pitch.
    struct Case {
        const char* what;
        bool stretch;
        float master;
        std::uint64_t frames;
        double hz;
    };
    // Master 348 over 174: twice the speed, so half the frames and twice the pitch.
    const Case cases[] = {{"44.1 kHz", false, 174, 88200, 1000}, {"stretched x2", true, 348, 44100, 2000},
                          {"stretch at ratio 1", true, 174, 88200, 1000}};
    for (const Case& c : cases) {
        const std::string out = dir + "/r.wav";
        std::string error;
        ASSERT_EQ(ptr::RenderTrack(plan, {out}, ptr::kWhole, c.stretch, false, 44100, 16, 0, 320, c.master, false, error),
                  ptr::RenderOutcome::Rendered)
            << c.what << ": " << error;
        EXPECT_EQ(ToolOutput({"soxi", "-s", out}), std::to_string(c.frames)) << c.what;
        const std::vector<float> back = SoxFloats(out, dir + "/r.raw");
        // back holds interleaved stereo, so n counts frames. The tone is measured over the middle
        // half of the file, away from both ends, and may be off by 0.1 %, or 1 Hz at 1000 Hz.
        const std::size_t n = back.size() / 2;
        EXPECT_NEAR(ToneHz(back, 44100, n / 4, 3 * n / 4), c.hz, c.hz * 1e-3) << c.what;
    }
}

TEST_F(PerTrackFiles, FileReadAsItRendersGivesTheFramesOfTheLoadedAudio) {
    // The file is read a window at a time; the engine's decoded audio is read whole. Clips
    // starting before the file, running past its end and jumping back, across several blocks,
    // must come out the same either way.
    struct Case {
        const char* what;
        int sourceRate;
        int channels;
        int outRate;
        bool stretch;
    };
    const Case cases[] = {{"copy", 44100, 2, 44100, false},
                          {"48 to 44.1 kHz", 48000, 2, 44100, false},
                          {"stretched", 44100, 2, 44100, true},
                          {"mono stretched", 48000, 1, 48000, true}};
    for (const Case& c : cases) {
        const std::string source = Source("w.wav", c.sourceRate, c.channels, {"synth", "2", "noise"});
        ptr::TrackPlan plan = PlanFor(source, 2.0f, c.sourceRate, c.channels);
        // The first clip starts 0.2 s before the file. The second reads from 1.7 to 2.2 s of a
        // file that is 2.0 s long, and the third goes back to 0.3 s, so reading by windows has to
        // move backwards as well.
        plan.clips = {{0.0f, 0.6f, -0.2f}, {0.6f, 0.5f, 1.7f}, {1.1f, 0.6f, 0.3f}};
        DecodedAudio decoded;
        ASSERT_TRUE(AudioFileReader::LoadFile(source, decoded));
        const ptr::SourceAudio loaded{decoded.samples, decoded.sampleRate, decoded.channels};
        std::vector<std::int32_t> frames[2];
        // The first pass gives no loaded audio, so RenderTrack reads the file itself; the second
        // passes the decoded samples. The two outputs have different names and all other arguments
        // are the same.
        for (int from = 0; from < 2; ++from) {
            const std::string out = dir + "/f" + std::to_string(from) + ".wav";
            std::string error;
            ASSERT_EQ(ptr::RenderTrack(plan, {out}, ptr::kHeadAndTail, c.stretch, false, c.outRate, 24, 0, 320, 180.0f,
                                       false, error, {}, from == 0 ? nullptr : &loaded),
                      ptr::RenderOutcome::Rendered)
                << c.what << ": " << error;
            frames[from] = ReadPcm(out).samples;
        }
        // Makes sure the render is long enough to mean something. The clips last 1.7 s, which is
        // 74970 frames at 44.1 kHz, or about 72471 when stretched by 180/174; the bound is 49152.
        ASSERT_GT(frames[0].size(), 2u * 3u * 16384u) << c.what;
        EXPECT_TRUE(frames[0] == frames[1]) << c.what;
    }
    // The encoder runs beside the rendering and still gets every block: the MP3 is as long.
    const std::string source = Source("m.wav", 48000, 2, {"synth", "2", "sine", "440"});
    ptr::TrackPlan plan = PlanFor(source, 2.0f, 48000);
    const std::string mp3 = dir + "/m.mp3";
    std::string error;
    ASSERT_EQ(ptr::RenderTrack(plan, {mp3}, ptr::kWhole, true, false, 44100, 24, 1, 320, 348.0f, false, error),
              ptr::RenderOutcome::Rendered)
        << error;
    // Tempo 348 over 174 halves the two seconds to one. The tolerance leaves room for the MP3
    // encoder's padding, as an MP3 frame of 1152 samples lasts about 26 ms at 44.1 kHz.
    EXPECT_NEAR(std::stod(ToolOutput({"soxi", "-D", mp3})), 1.0, 0.06);
    EXPECT_TRUE(Temporaries(dir).empty());
}

TEST_F(PerTrackFiles, WavCuesLandOnTheMappedFrames) {
    if (!ToolAvailable("sndfile-info")) GTEST_SKIP() << "sndfile-info is missing";
    const std::string source = Source("c.wav", 44100, 2, {"synth", "3", "sine", "300"});
    ptr::TrackPlan plan = PlanFor(source, 3.0f, 44100);
    // Both clips play the source from 1.0 to 2.0 s. The cue at 1.5 s therefore falls 0.5 s into
    // each of them, at frames 22050 and 44100 + 22050 = 66150, while the cue at 0.5 s lies in no
    // clip.
    plan.clips = {{0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}};
    plan.cues = {{1.5, "", 1, 0}, {0.5, "gone", -1, 0}};
    const std::string out = dir + "/cues.wav";
    std::string error;
    ASSERT_EQ(ptr::RenderTrack(plan, {out}, ptr::kHeadAndTail, false, true, 44100, 24, 0, 320, 174.0f, false, error),
              ptr::RenderOutcome::Rendered);
    const std::string info = ToolOutput({"sndfile-info", out});
    // The piece used twice carries the cue twice: at 0.5 s and 1.5 s of the file.
    EXPECT_NE(info.find("22050"), std::string::npos) << info;
    EXPECT_NE(info.find("66150"), std::string::npos) << info;
    EXPECT_EQ(ReadPcm(out).samples.size(), 2u * 88200u);
    // An MP3 never carries cues; a refused rate leaves no file and reports the writer's text.
    const std::string mp3 = dir + "/x.mp3";
    // MP3 has no 96 kHz rate, so the render must fail even though the same plan has just succeeded
    // as WAV. The request for cues is left on to show that the error speaks of the rate and not of
    // the cue format.
    EXPECT_EQ(ptr::RenderTrack(plan, {mp3}, ptr::kHeadAndTail, false, true, 96000, 24, 1, 320, 174.0f, false, error),
              ptr::RenderOutcome::Failed);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("WAV"), std::string::npos) << error;
    EXPECT_FALSE(Exists(mp3));
    EXPECT_TRUE(Temporaries(dir).empty());
}

TEST_F(PerTrackFiles, ExportAllWritesNumberedFilesAndResults) {
    const std::string a = Source("a.wav", 44100, 2, {"synth", "1", "sine", "200"});
    const std::string b = Source("b.wav", 44100, 2, {"synth", "1", "sine", "300"});
    std::vector<ptr::TrackPlan> plans = {PlanFor(b, 1.0f, 44100), PlanFor(a, 1.0f, 44100), PlanFor(a, 1.0f, 44100)};
    // Files are numbered by start time and not by place in the list, so the second plan becomes 01
    // and the first 02. The third is not analysed and gets neither a file, a progress call nor a
    // result.
    plans[0].startTime = 5.0f;
    plans[1].startTime = 1.0f;
    plans[1].artist = "Art";
    plans[2].analysisComplete = false;
    ptr::Settings s;
    // A backslash is part of a folder's name, not a separator.
    s.outputFolder = home.Root() + "/out\\x";
    s.mixName = "Set";
    s.format = 1;
    s.sampleRate = 44100;
    std::vector<std::string> seen;
    std::atomic<bool> cancel{false};
    std::vector<ptr::TrackResult> results;
    std::string error;
    ASSERT_TRUE(ptr::ExportAll(plans, s, [&](int, int, const std::string& name) { seen.push_back(name); }, cancel,
                               error, &results, ptr::PoolMachine{4, std::nullopt}))
        << error;
    const std::string folder = home.Root() + "/out\\x/Set";
    // If the backslash were taken as a separator, a folder named "out" would appear here.
    EXPECT_FALSE(Exists(home.Root() + "/out"));
    EXPECT_TRUE(Exists(folder + "/01 - Art - a.mp3"));
    EXPECT_TRUE(Exists(folder + "/02 - b.mp3"));
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok && results[1].ok);
    // Results come in the order of the file numbers. The name also shows that an empty artist is
    // left out together with its dash.
    EXPECT_EQ(results[1].outputPath, folder + "/02 - b.mp3");
    EXPECT_DOUBLE_EQ(results[0].durationSec, 1.0);

    // Having nothing to export is an error with its own text, not an empty success. The settings
    // are still valid here; the rate is spoiled only afterwards, so each call meets one cause of
    // refusal.
    EXPECT_FALSE(ptr::ExportAll({}, s, {}, cancel, error, nullptr));
    EXPECT_EQ(error, "PerTrackRenderer: no analyzed positioned tracks to export.");
    s.sampleRate = 0;
    EXPECT_FALSE(ptr::ExportAll(plans, s, {}, cancel, error, nullptr));
    EXPECT_EQ(error, "PerTrackRenderer: invalid sample rate.");
}

// A track's file named where the export writes another track, reached directly or through a
// linked folder: the export is refused before any file is written and the source stays.
TEST_F(PerTrackFiles, ExportAllRefusesToReplaceASourceOfTheMix) {
    const std::string other = Source("other.wav", 44100, 2, {"synth", "1", "sine", "300"});
    std::filesystem::create_directories(dir + "/out/Set");
    const std::string source = Source("out/Set/02 - a.wav", 44100, 2, {"synth", "1", "sine", "200"});
    const std::string audio = FileBytes(source);
    std::filesystem::create_directory_symlink(dir + "/out", dir + "/linked");
    std::vector<ptr::TrackPlan> plans = {PlanFor(other, 1.0f, 44100), PlanFor(source, 1.0f, 44100)};
    // PlanFor would take the title "02 - a" from the file name. With the title "a" and the later
    // start, the second track's output name becomes "02 - a.wav", exactly its own source in the
    // destination folder.
    plans[1].title = "a";
    plans[1].startTime = 1.0f;
    for (const std::string& folder : {dir + "/out", dir + "/linked"}) {
        ptr::Settings s;
        s.outputFolder = folder;
        s.mixName = "Set";
        s.sampleRate = 44100;
        std::atomic<bool> cancel{false};
        std::string error;
        EXPECT_FALSE(ptr::ExportAll(plans, s, {}, cancel, error, nullptr)) << folder;
        // Through the linked folder the destination's path differs from the source's as text, yet
        // it is the same file and must be recognised. The message names the source by the path
        // given in the plan.
        EXPECT_EQ(error, "PerTrackRenderer: refused, the destination is the source file of a track of the mix: " + source)
            << folder;
        EXPECT_TRUE(FileBytes(source) == audio) << "the source changed: " << folder;
        // The first track has no conflict of its own, so its absence shows that all destinations
        // are checked before rendering starts.
        EXPECT_FALSE(Exists(dir + "/out/Set/01 - other.wav")) << "nothing is written: " << folder;
        EXPECT_TRUE(Temporaries(dir + "/out/Set").empty()) << folder;
    }
}

TEST_F(PerTrackFiles, CancelKeepsFinishedFilesAndLeavesNoPartialOne) {
    const std::string a = Source("a.wav", 44100, 2, {"synth", "1", "noise"});
    std::vector<ptr::TrackPlan> plans(3, PlanFor(a, 1.0f, 44100));
    // The three plans are otherwise identical, so distinct start times settle which one gets which
    // number.
    for (int i = 0; i < 3; ++i) plans[i].startTime = static_cast<float>(i);
    ptr::Settings s;
    s.outputFolder = home.Root() + "/out";
    std::atomic<bool> cancel{false};
    std::string error;
    // With this machine the tracks are rendered one after the other. The progress call for the
    // first one sets the flag, so its file is already in place and the second must not appear.
    const bool ok = ptr::ExportAll(plans, s, [&](int, int, const std::string&) { cancel.store(true); }, cancel, error,
                                   nullptr, ptr::PoolMachine{1, std::nullopt});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "PerTrackRenderer: cancelled by user.");
    // No mix name was set, so the files go into a folder called "mix".
    const std::string folder = home.Root() + "/out/mix";
    EXPECT_TRUE(Exists(folder + "/01 - a.wav"));
    EXPECT_FALSE(Exists(folder + "/02 - a.wav"));
    EXPECT_TRUE(Temporaries(folder).empty());
}

TEST_F(PerTrackFiles, CancelStopsTheTracksBeingRenderedAndCommitsNone) {
    // Two workers: the short copy finishes first and cancels while the long resample still runs.
    const std::string shortSource = Source("short.wav", 44100, 2, {"synth", "1", "noise"});
    const std::string longSource = Source("long.wav", 48000, 2, {"synth", "20", "noise"});
    // The plans differ twentyfold in length, and the longer one also needs resampling. That gap is
    // what makes the cancel arrive while the second track is still in work.
    std::vector<ptr::TrackPlan> plans = {PlanFor(shortSource, 1.0f, 44100), PlanFor(longSource, 20.0f, 48000)};
    plans[1].startTime = 1.0f;
    ptr::Settings s;
    s.outputFolder = home.Root() + "/out";
    std::atomic<bool> cancel{false};
    std::string error;
    const bool ok = ptr::ExportAll(plans, s, [&](int, int, const std::string&) { cancel.store(true); }, cancel, error,
                                   nullptr, ptr::PoolMachine{3, std::nullopt});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "PerTrackRenderer: cancelled by user.");
    const std::string folder = home.Root() + "/out/mix";
    EXPECT_TRUE(Exists(folder + "/01 - short.wav"));
    EXPECT_FALSE(Exists(folder + "/02 - long.wav"));
    EXPECT_TRUE(Temporaries(folder).empty());
}

// Runs body in a child process; its exit status.
int InChild(const std::function<int()>& body) {
    const pid_t pid = test::ForkTestChild();
    // The child leaves through _exit, so it does not return into the test runner or run
    // destructors, which would clean up the temporary home that the parent still uses.
    if (pid == 0) ::_exit(body());
    return test::WaitTestChild(pid);
}

TEST_F(PerTrackFiles, FullDiskFailsWithTheSystemTextAndLeavesNoFile) {
    const std::string a = Source("a.wav", 44100, 2, {"synth", "3", "noise"});
    const ptr::TrackPlan plan = PlanFor(a, 3.0f, 44100);
    const std::string out = dir + "/full.wav";
    // The file size limit stands in for a full disk: writes past it fail.
    const int status = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Three seconds of 24-bit stereo need 3 * 44100 * 6 = 793800 bytes, so the limit is hit
        // early in the file. With SIGXFSZ ignored, the write returns an error instead of ending
        // the process. The limit is set in the child so that it does not bind the later tests.
        const rlimit limit{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const auto outcome = ptr::RenderTrack(plan, {out}, ptr::kWhole, false, false, 44100, 24, 0, 320, 174.0f, false, error);
        // The verdict travels as the exit status, because a failed expectation in the child would
        // not reach the parent. Calling rfind at position 0 tests for a prefix; the system's own
        // text may follow it.
        return outcome == ptr::RenderOutcome::Failed && error.rfind("WAV write failed: " + out, 0) == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(Exists(out));
    EXPECT_TRUE(Temporaries(dir).empty());
}

TEST_F(PerTrackFiles, KilledRenderLeavesNoFinalFile) {
    const std::string a = Source("long.wav", 44100, 2, {"synth", "60", "noise"});
    const ptr::TrackPlan plan = PlanFor(a, 60.0f, 44100);
    // The name is chosen before the fork, so the parent knows which file must not appear.
    const std::string out = ptr::BakedFilePath(dir + "/long.wav");
    const pid_t pid = test::ForkTestChild();
    if (pid == 0) {
        std::string error;
        ptr::RenderSingleTrack(plan, {out, true}, 0, 44100, 24, 320, error);
        ::_exit(0);
    }
    // Kill as soon as the writer has started its temporary.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The short pause between looks makes the kill land soon after the temporary appears, while a
    // minute of audio is still being written. The deadline keeps the test from hanging if no
    // temporary turns up.
    while (Temporaries(dir).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(pid, SIGKILL);
    // A child that finished its render would exit with 0 and make the next check meaningless. The
    // temporary itself is not checked, since a process ended by SIGKILL has no chance to remove
    // it.
    EXPECT_TRUE(test::WaitKilledTestChild(pid)) << "the child ended otherwise than by the kill";
    EXPECT_FALSE(Exists(out));
}

TEST_F(PerTrackFiles, BakedNamesAndClaimingAFreeName) {
    const std::string song = Source("song.wav", 44100, 2, {"synth", "0.5", "noise"});
    // The source's extension is replaced by .wav, and the number rises until the name is free. The
    // file asked about need not exist.
    EXPECT_EQ(ptr::BakedFilePath(dir + "/song.mp3"), dir + "/song(edited_1).wav");
    WriteFileBytes(dir + "/song(edited_1).wav", "x");
    EXPECT_EQ(ptr::BakedFilePath(dir + "/song.mp3"), dir + "/song(edited_2).wav");
    // A directory with the candidate name counts as taken, just like a file.
    std::filesystem::create_directory(dir + "/song(edited_2).wav");
    EXPECT_EQ(ptr::BakedFilePath(dir + "/song.mp3"), dir + "/song(edited_3).wav");
    // A name that already has the suffix gets a second one instead of a higher number, because the
    // whole stem is kept. In the next case the dot belongs to the folder, so it must not be taken
    // for the start of an extension.
    EXPECT_EQ(ptr::BakedFilePath(dir + "/song(edited_1).wav"), dir + "/song(edited_1)(edited_1).wav");
    EXPECT_EQ(ptr::BakedFilePath(dir + "/a.b/noext"), dir + "/a.b/noext(edited_1).wav");
    EXPECT_EQ(ptr::BakedFilePath(""), "");

    // The chosen name is taken while rendering: the next free one is claimed, nothing replaced.
    const std::string chosen = dir + "/song(edited_3).wav";
    WriteFileBytes(chosen, "mine");
    std::string written, error;
    // The first three names are taken by a file, a directory and the file just written, so the
    // render must end up at number 4 and report that path through written.
    ASSERT_TRUE(ptr::RenderSingleTrack(PlanFor(song, 0.5f, 44100), {chosen, true, &written}, 0, 44100, 24, 320, error))
        << error;
    EXPECT_EQ(written, dir + "/song(edited_4).wav");
    EXPECT_EQ(FileBytes(chosen), "mine");
    EXPECT_EQ(ReadPcm(written).samples.size(), 2u * 22050u);
}

}  // namespace
}  // namespace qrtn::test
