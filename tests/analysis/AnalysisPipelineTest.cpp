// The per-track pipeline on generated WAV, FLAC and MP3 files with real cache files in a fresh
// home: what each kind of job computes, what it writes into the cache and what it leaves alone.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileLocation.h"
#include "audio/files/PeakFileUpdate.h"
#include "core/FileAccessRegistry.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "PoolHarness.h"
#include "StructuredTrack.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// One structured track, made once per program and encoded to FLAC or MP3 when a case first asks
// for that format (a program that runs one case alone encodes only its own); every case copies
// one into its own home so that its cache starts empty.
class AnalysisPipeline : public ::testing::Test {
protected:
    // GoogleTest runs this once for the plain fixture's suite and once more for the parameterized
    // suite that inherits it. Both use the one `folder_`, which works because suites run one after
    // the other and TearDownTestSuite empties it in between.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/qrtn-pipeline-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and
        // `folder_` can take it only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // The parts differ in kind so that the detectors have borders and drops to find:
        // FullJobWav expects sections and drops that are not empty.
        test::WriteStructuredTrack(folder_ + "/track.wav", {{test::TrackPart::Intro, 16},
                                                            {test::TrackPart::Drop, 32},
                                                            {test::TrackPart::Breakdown, 16},
                                                            {test::TrackPart::Drop, 32}});
    }
    static void TearDownTestSuite() {
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(folder_, ec);
        folder_.clear();
    }

    // A copy of the suite's track in this test's home; empty when its encoder is missing.
    std::string Track(const std::string& extension) {
        // Encoded files are kept beside the WAV in `folder_`, so a format is encoded once per
        // suite however many cases ask for it.
        const std::string wav = folder_ + "/track.wav";
        const std::string source = folder_ + "/track." + extension;
        // For "wav" the source is the suite's own file, so the encoders are never reached.
        if (!fs::exists(source)) {
            if (extension == "flac" && test::ToolAvailable("flac"))
                test::RunToolOk({"flac", "-s", "-f", "-o", source, wav});
            if (extension == "mp3" && test::ToolAvailable("lame"))
                test::RunToolOk({"lame", "--quiet", "-b", "192", wav, source});
        }
        // Whether the file exists decides here, not what the encoder returned. A caller must test
        // for the empty path before using it.
        if (!fs::exists(source)) return {};
        // The file name stays track.<extension>, and the cases search the log for exactly that
        // name.
        const std::string path = home.Root() + "/music/track." + extension;
        fs::create_directories(home.Root() + "/music");
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        return path;
    }

    // Static because the suite hooks are static and the fixture object is built anew for every
    // test.
    static std::string folder_;
    // A member of the fixture, so every test gets its own home and with it a track that no earlier
    // test has analysed.
    test::TempHome home;
};

// A static member that is not inline needs this one definition outside the class.
std::string AnalysisPipeline::folder_;

// Builds the job that the cases start from. Mode and run flags keep their defaults, and a case
// switches off what it does not want. The two ids differ, so a result that mixed them up would
// fail the checks for 42 and 7.
AnalysisJob FullJob(const std::string& path) {
    AnalysisJob job;
    job.path = path;
    job.profile = FindGenreProfile("dnb");
    job.libraryTrackId = 42;
    job.mixTrackId = 7;
    return job;
}

// A verified analysis of the track as the user left it: 172 BPM, key 5A, four beats, two sections.
void StoreVerifiedAnalysis(const std::string& path, bool verified = true) {
    // These values are chosen to be told from a fresh analysis: the generated track is detected at
    // about 174 BPM with more than 100 beats, so 172 and four beats in a result or cache can only
    // come from here.
    CachedAnalysis a;
    a.bpm = 172.0f;
    a.key = "5A";
    // The beats lie 0.35 s apart, which is 60 / 172 = 0.349 s rounded.
    a.beats = {0.5f, 0.85f, 1.2f, 1.55f};
    a.firstBeatTime = 0.5f;
    // With `verified` false the same data is stored but may be overwritten, which the tempo and
    // grid case relies on.
    a.userVerified = verified;
    // A failed ASSERT leaves only this helper, which has to return void for it. The calling test
    // goes on and records the failure.
    ASSERT_TRUE(UpdateCachedAnalysisForPath(path, a));
    TrackSection intro;
    intro.type = kSectionIntro;
    intro.endTime = 20.0f;
    TrackSection drop;
    drop.type = kSectionDrop;
    drop.startTime = 20.0f;
    drop.endTime = 60.0f;
    // The two sections meet at 20 s, without a gap or an overlap between them.
    const std::vector<TrackSection> sections{intro, drop};
    ASSERT_TRUE(UpdateCachedSections(path, sections, SectionWriteSource::UserData));
}

// A snapshot in two forms: `bytes` shows whether the file was touched at all, `record` shows which
// fields changed.
struct Cache {
    bool exists = false;
    std::string bytes;
    AudioAnalysisCache record;
};

Cache ReadCache(const std::string& path) {
    Cache c;
    // The resolved path may be empty, so that is tested before the file system is asked.
    const std::string file = ResolveCachePath(path);
    c.exists = !file.empty() && fs::exists(file);
    if (c.exists) c.bytes = test::ReadFileBytes(file);
    // The return value is not used. Cases tell what was loaded from the record's has... flags and
    // whether there is a file from `exists`.
    LoadAudioCache(path, c.record);
    return c;
}

// What a check gets to see: the worker's result, the cache on both sides of the job, and the log
// text taken right after the job ended.
struct Outcome {
    AnalysisResult result;
    Cache before;
    Cache after;
    std::string log;
};

// One row of the table. `prepare` and `adjust` may be null and are then skipped, while `check` is
// called without a test and must be set.
struct PipelineCase {
    // GoogleTest takes only letters, digits and underscores here, and no two rows may share an id.
    const char* id;  // the test's name
    // Free text for people: it appears in the trace of a failure and in the printed parameter.
    const char* name;
    // Without the dot, which Track() puts in itself.
    const char* extension;
    // Cache and registry state before the job; a guard put in `deleting` is held across it.
    std::function<void(const std::string& path, DeletePendingGuard& deleting)> prepare;
    // Gets the job from FullJob() after `prepare` has run and before the first cache snapshot, so
    // it changes the job and not the cache.
    std::function<void(AnalysisJob&)> adjust;
    std::function<void(const Outcome&)> check;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of PipelineCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

// Each kind of job is a test of its own, so that the runner spreads the long analyses.
std::vector<PipelineCase> PipelineCases() {
    // After the extension come `prepare`, `adjust` and `check`, so a nullptr in the first two
    // places means an empty cache or an unchanged full job.
    return {
        {"FullJobWav", "full job, WAV", "wav", nullptr, nullptr,
         [](const Outcome& o) {
             const AnalysisResult& r = o.result;
             EXPECT_TRUE(r.success);
             // The tolerance of half a beat per minute is narrow enough to tell a detected 174
             // from the 172 used for cached and locked tempos.
             EXPECT_NEAR(r.bpm, 174.0f, 0.5f);
             EXPECT_FALSE(r.key.empty());
             EXPECT_FALSE(r.grid.beats.empty());
             EXPECT_FALSE(r.grid.sections.empty());
             EXPECT_FALSE(r.grid.drops.empty());  // found by the worker, from its own buffer
             EXPECT_TRUE(r.sectionsSaved);
             EXPECT_TRUE(r.loudnessValid);
             EXPECT_EQ(r.libraryTrackId, 42);
             EXPECT_EQ(r.mixTrackId, 7);
             EXPECT_EQ(r.profileId, "dnb");
             EXPECT_TRUE(r.IsUsable());
             EXPECT_TRUE(o.after.record.hasAnalysis);
             EXPECT_NEAR(o.after.record.bpm, 174.0f, 0.5f);
             // Compared with the result and not with a fixed count, so the check holds however
             // many beats the detector places.
             EXPECT_EQ(o.after.record.beats.size(), r.grid.beats.size());
             EXPECT_EQ(o.after.record.genreProfileId, "dnb");
             EXPECT_TRUE(o.after.record.hasSections);
             EXPECT_EQ(o.after.record.sections.size(), r.grid.sections.size());
             EXPECT_TRUE(o.after.record.hasLoudness);
             // Exact equality is meant: the loudness must come back from the cache as the very
             // value that the result carries.
             EXPECT_EQ(o.after.record.loudness.integratedLufs, r.loudness.integratedLufs);
             EXPECT_NE(o.log.find("Worker: [TIMING] TOTAL="), std::string::npos);
             EXPECT_NE(o.log.find("Worker: cache write for track.wav anlz=yes sectAttempted=yes sectSaved=yes "
                                  "loudSaved=yes"),
                       std::string::npos);
         }},
        {"FullJobFlac", "full job, FLAC", "flac", nullptr, nullptr,
         [](const Outcome& o) {
             EXPECT_TRUE(o.result.success);
             EXPECT_NEAR(o.result.bpm, 174.0f, 0.5f);
             // Only what depends on the format is checked again here; the WAV case covers ids,
             // counts and log lines.
             EXPECT_TRUE(o.after.record.hasAnalysis && o.after.record.hasSections && o.after.record.hasLoudness);
         }},
        {"FullJobMp3", "full job, MP3", "mp3", nullptr, nullptr,
         [](const Outcome& o) {
             EXPECT_TRUE(o.result.success);
             EXPECT_NEAR(o.result.bpm, 174.0f, 0.5f);
             EXPECT_TRUE(o.after.record.hasAnalysis && o.after.record.hasSections && o.after.record.hasLoudness);
         }},
        {"VerifiedGivesTheCachedAnalysis", "verified, no override, no baseline: the cached analysis, nothing written", "wav",
         [](const std::string& path, DeletePendingGuard&) { StoreVerifiedAnalysis(path); },
         [](AnalysisJob& job) { job.verified = true; },
         [](const Outcome& o) {
             EXPECT_TRUE(o.result.success);
             // Exact, because a cached value is handed through. Had the detector run, this would
             // be near 174.
             EXPECT_EQ(o.result.bpm, 172.0f);
             EXPECT_EQ(o.result.key, "5A");
             EXPECT_EQ(o.result.grid.beats.size(), 4u);
             EXPECT_EQ(o.result.grid.sections.size(), 2u);
             // Comparing the bytes is stricter than comparing fields: it would also catch a
             // rewrite that stores the same values.
             EXPECT_EQ(o.after.bytes, o.before.bytes);
             EXPECT_NE(o.log.find("Worker: refusing to analyze verified track (no override): track.wav"),
                       std::string::npos);
             // A full job logs its timing, as the WAV case checks, so the missing line shows that
             // the stages were not run.
             EXPECT_EQ(o.log.find("[TIMING]"), std::string::npos);
         }},
        {"VerifiedWithNothingCachedIsSkipped", "verified, no override, nothing cached: skipped, never an empty success", "wav", nullptr,
         [](AnalysisJob& job) { job.verified = true; },
         [](const Outcome& o) {
             // A result marked as a success but without tempo or beats could pass for a real
             // analysis. The skip is therefore reported as cancelled, with success false.
             EXPECT_FALSE(o.result.success);
             EXPECT_TRUE(o.result.cancelled);
             EXPECT_FALSE(o.after.exists);
         }},
        {"LoudnessOnlyOnAVerifiedCache", "loudness only on a verified cache writes only loudness", "wav",
         [](const std::string& path, DeletePendingGuard&) { StoreVerifiedAnalysis(path); },
         [](AnalysisJob& job) {
             job.mode = AnalysisMode::LoudnessOnly;
             // The loudness flag is left on, as the one stage that still runs.
             job.runBpm = job.runSections = job.runKey = false;
             job.verified = true;
         },
         [](const Outcome& o) {
             EXPECT_TRUE(o.result.success);
             EXPECT_TRUE(o.result.loudnessValid);
             EXPECT_TRUE(o.after.record.hasLoudness);
             // Shows that the loudness found afterwards came from this job and was not stored by
             // `prepare`.
             EXPECT_FALSE(o.before.record.hasLoudness);
             EXPECT_EQ(o.after.record.bpm, 172.0f);
             EXPECT_EQ(o.after.record.key, "5A");
             // Whole vectors are compared with the earlier snapshot, so a moved beat would be
             // noticed as well as a lost one.
             EXPECT_EQ(o.after.record.beats, o.before.record.beats);
             EXPECT_EQ(o.after.record.sections, o.before.record.sections);
             EXPECT_TRUE(o.after.record.userVerified);
             // The escape stands for the long dash in the logged text. Search text and message
             // have to match byte for byte, so a change to either needs the other changed too.
             EXPECT_NE(o.log.find("Worker: skip ANLZ/SECT write \u2014 track verified mid-analysis: track.wav"),
                       std::string::npos);
         }},
        {"ProbeWritesNothing", "probe writes nothing at all", "wav", nullptr, [](AnalysisJob& job) { job.probeOnly = true; },
         [](const Outcome& o) {
             EXPECT_TRUE(o.result.success);
             EXPECT_NEAR(o.result.bpm, 174.0f, 0.5f);
             EXPECT_TRUE(o.result.loudnessValid);
             // The sections may well have been computed; the flag tells only whether they reached
             // the cache.
             EXPECT_FALSE(o.result.sectionsSaved);
             EXPECT_FALSE(o.after.exists);
         }},
        {"ALockedTempoIsStored", "a locked 172 against a detected 174 stores 172", "wav", nullptr,
         [](AnalysisJob& job) {
             // The flag and the value belong together: the case below sets the same flag with an
             // unusable value and gets the detected tempo.
             job.bpmLocked = true;
             job.lockedBpm = 172.0f;
         },
         [](const Outcome& o) {
             EXPECT_EQ(o.result.bpm, 172.0f);
             // The grid carries a tempo of its own, so the lock has to reach it as well as the
             // result.
             EXPECT_EQ(o.result.grid.bpm, 172.0f);
             EXPECT_FALSE(o.result.bpmUncertain);
             EXPECT_EQ(o.after.record.bpm, 172.0f);
             EXPECT_TRUE(o.after.record.bpmLocked);
             // The line names both tempos, which shows that detection still ran and that the lock
             // then took precedence.
             EXPECT_NE(o.log.find("Worker: BPM locked=172 (detected=174) for track.wav"), std::string::npos);
         }},
        {"NonFiniteLockAndDurationAreIgnored", "a locked tempo that is no number and an unknown duration are ignored", "wav", nullptr,
         [](AnalysisJob& job) {
             job.bpmLocked = true;
             // Infinity is greater than zero, so a plain test for a positive tempo would let it
             // through.
             job.lockedBpm = std::numeric_limits<float>::infinity();
             // Comparisons such as < and > with NaN are false, so a range check can miss it
             // depending on how it is written.
             job.duration = std::numeric_limits<float>::quiet_NaN();
         },
         [](const Outcome& o) {
             EXPECT_TRUE(o.result.success);
             EXPECT_NEAR(o.result.bpm, 174.0f, 0.5f);
             EXPECT_NEAR(o.after.record.bpm, 174.0f, 0.5f);
             EXPECT_FALSE(o.after.record.beats.empty());
         }},
        {"TempoAndGridKeepTheCachedKey", "tempo and grid keep the key hydrated from the cache", "wav",
         [](const std::string& path, DeletePendingGuard&) { StoreVerifiedAnalysis(path, false); },
         [](AnalysisJob& job) {
             // The cache was prepared as unverified, so the job may replace its tempo and beats
             // while the key stage stays off.
             job.mode = AnalysisMode::BpmGrid;
             job.runSections = job.runKey = job.runLoudness = false;
         },
         [](const Outcome& o) {
             EXPECT_TRUE(o.result.success);
             // No key was computed in this job, so "5A" can only have been read from the cache.
             EXPECT_EQ(o.result.key, "5A");
             EXPECT_NEAR(o.after.record.bpm, 174.0f, 0.5f);
             EXPECT_EQ(o.after.record.key, "5A");
             // The stored grid had four beats. At 174 BPM a hundred beats take about 34.5 s, so
             // passing this needs a new grid over a good part of the track.
             EXPECT_GT(o.after.record.beats.size(), 100u);
         }},
        {"KeyOnlyWithoutBeatsLeavesTheAnalysisAlone", "key only with a tempo but no beats leaves the analysis chunk alone", "wav", nullptr,
         [](AnalysisJob& job) {
             job.mode = AnalysisMode::KeyOnly;
             job.runBpm = job.runSections = job.runLoudness = false;
             // The baseline brings a tempo but no beats, and with the tempo stage off nothing
             // supplies them.
             job.baseline.present = true;
             job.baseline.bpm = 174.0f;
         },
         [](const Outcome& o) {
             EXPECT_TRUE(o.result.success);
             EXPECT_FALSE(o.result.key.empty());
             // The key is still returned in the result; only the write is held back, since it
             // would store a grid without beats.
             EXPECT_FALSE(o.after.record.hasAnalysis);
             EXPECT_NE(o.log.find("Worker: skipped ANLZ write to avoid empty beat grid corruption for track.wav"),
                       std::string::npos);
         }},
        {"AFileBeingDeletedIsSkipped", "a file being deleted is skipped", "wav",
         [](const std::string& path, DeletePendingGuard& deleting) {
             // No job has been started yet, so nothing should be using the file and the delete
             // must be granted.
             DeleteAccessResult access = FileAccessRegistry::Instance().TryAcquireForDelete(path, 0);
             ASSERT_EQ(access.status, DeleteAccessStatus::Granted);
             // Moved into the test's own guard. Left in `access` it would be destroyed at the end
             // of this lambda, before the job runs.
             deleting = std::move(access.guard);
         },
         nullptr,
         [](const Outcome& o) {
             EXPECT_TRUE(o.result.cancelled);
             EXPECT_FALSE(o.result.success);
             // A skipped result still names its job.
             EXPECT_EQ(o.result.mixTrackId, 7);
             EXPECT_EQ(o.result.libraryTrackId, 42);
             EXPECT_EQ(o.result.profileId, "dnb");
             EXPECT_FALSE(o.after.exists);
             EXPECT_NE(o.log.find("Worker: file is delete-pending, skipping analysis: track.wav"), std::string::npos);
         }},
        {"AMissingFile", "a missing file", "wav", [](const std::string& path, DeletePendingGuard&) { fs::remove(path); }, nullptr,
         [](const Outcome& o) {
             EXPECT_TRUE(o.result.fileMissing);
             // A missing file is reported through both flags, so code that looks only at
             // `decodeFailed` notices it too.
             EXPECT_TRUE(o.result.decodeFailed);
             EXPECT_FALSE(o.result.success);
             EXPECT_FALSE(o.result.IsUsable());
             EXPECT_NE(o.log.find("Worker: File not found: track.wav"), std::string::npos);
             EXPECT_NE(o.log.find("Worker: skipping analysis (decode failed) for track.wav"), std::string::npos);
         }},
    };
}

// Adds the table row to the fixture above, so Track(), the home and the suite hooks are inherited
// unchanged.
class AnalysisPipelineJob : public AnalysisPipeline, public ::testing::WithParamInterface<PipelineCase> {};

// Runs one row in a fixed order: copy the track, prepare the cache, build and adjust the job,
// snapshot, run, snapshot again, check.
TEST_P(AnalysisPipelineJob, ComputesAndWritesWhatItShould) {
    const PipelineCase& c = GetParam();
    SCOPED_TRACE(c.name);
    test::TempHome caseHome;
    const std::string path = Track(c.extension);
    // A missing encoder fails the case instead of skipping it, so a format cannot go untested
    // unnoticed. FAIL also returns from the test.
    if (path.empty()) FAIL() << "no ." << c.extension << " fixture (flac or lame missing?)";
    // Declared out here so that a guard taken in `prepare` is still held while the job runs.
    DeletePendingGuard deleting;
    if (c.prepare) c.prepare(path, deleting);
    AnalysisJob job = FullJob(path);
    if (c.adjust) c.adjust(job);
    Outcome o;
    // Taken after `prepare`, so that any difference from the later snapshot is the job's doing.
    o.before = ReadCache(path);
    test::LogCapture log;
    o.result = test::RunOneJob(job);
    o.log = log.Text();
    // The delete mark is given up before the cache is read again.
    deleting.Clear();
    o.after = ReadCache(path);
    c.check(o);
}

// The lambda turns the id into the last part of the test's name, as in
// EachKind/AnalysisPipelineJob.ComputesAndWritesWhatItShould/FullJobWav, which is what a filter
// for one case has to match.
INSTANTIATE_TEST_SUITE_P(EachKind, AnalysisPipelineJob, ::testing::ValuesIn(PipelineCases()),
                         [](const ::testing::TestParamInfo<PipelineCase>& info) { return std::string(info.param.id); });

// A stage that throws ends its own job as a failed one; the worker goes on with the next.
TEST_F(AnalysisPipeline, AThrowingStageFailsOnlyItsJob) {
    const std::string path = Track("wav");
    // Starts from the real detectors so that only decoding and key detection are replaced and the
    // other stages do their normal work.
    AnalysisDetectors detectors = AnalysisDetectors::Real();
    detectors.decode = [](const std::string& p, DecodedAudio& out) -> bool {
        // Stands for a file too large for memory. The copy itself is of ordinary size, and only
        // its name sets off the throw.
        if (p.find("huge") != std::string::npos) throw std::bad_alloc();
        return AudioFileReader::LoadFile(p, out);
    };
    // Throws for any input, so a job gets past it only when its key stage is switched off, as the
    // third one does.
    detectors.keyFromBuffer = [](std::span<const float>, std::int32_t, const std::atomic<bool>*) -> KeyResult {
        throw std::runtime_error("model exploded");
    };
    const std::string huge = home.Root() + "/music/huge.wav";
    fs::copy_file(path, huge);

    AnalysisThreadPool pool;
    // Set before Start, so that no worker reads the detectors while they are being replaced.
    pool.detectors = detectors;
    test::ResultSink sink(pool);
    test::LogCapture log;
    // With a single worker the results come in queue order, which the indices below rely on, and
    // the third success shows that this same worker outlived both throws.
    pool.Start(1);
    AnalysisJob probe = FullJob(path);
    probe.probeOnly = true;
    pool.Enqueue(FullJob(huge));
    pool.Enqueue(probe);
    AnalysisJob noKey = FullJob(path);
    noKey.runKey = false;
    pool.Enqueue(noKey);
    const std::vector<AnalysisResult> results = sink.WaitFor(3);
    pool.Stop();
    ASSERT_EQ(results.size(), 3u);
    // Result 0 failed in decoding and result 1 in the key stage. Both must look the same to a
    // caller, with `decodeFailed` set.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(results[i].success);
        EXPECT_TRUE(results[i].decodeFailed);
        EXPECT_FALSE(results[i].IsUsable());
    }
    EXPECT_TRUE(results[2].success);
    EXPECT_NEAR(results[2].bpm, 174.0f, 0.5f);
    EXPECT_TRUE(log.Contains("Worker: Decode stage failed for huge.wav: std::bad_alloc"));
    EXPECT_TRUE(log.Contains("Worker: Key stage failed for track.wav: model exploded"));
    // Failed jobs count as completed too; otherwise the counter would never catch up with the
    // number enqueued.
    EXPECT_EQ(pool.completedCount.load(), 3);
}

// The job's audio is held once: the grid stage gets the decoded samples with their one mono mix,
// and the key stage, which reads that mix alone, runs after the samples were given back, so
// that on a long set its own buffers never come on top of both copies.
TEST_F(AnalysisPipeline, TheKeyStageRunsOnTheSharedMixAfterTheSamplesAreGone) {
    const std::string path = Track("wav");
    AnalysisDetectors detectors = AnalysisDetectors::Real();
    // A second, untouched set: the lambdas call through it, since calling through `detectors`
    // would lead back to themselves.
    const AnalysisDetectors real = AnalysisDetectors::Real();
    // Both stages run on the worker thread while the job's buffer lives; the result hands
    // what they saw back to this thread.
    const AnalysisAudioBuffer* held = nullptr;
    std::size_t monoAtGrid = 0;
    // Starts at 1, so a key stage that never ran fails the final check for 0 instead of passing
    // it.
    std::size_t samplesAtKey = 1;
    bool keyReadTheSharedMix = false;
    detectors.gridFromBuffer = [&](const AnalysisAudioBuffer& audio, float& bpm, TrackAnalysis& grid, bool* uncertain,
                                   const GenreProfile& profile, const std::atomic<bool>* cancel) {
        held = &audio;
        monoAtGrid = audio.mono.size();
        return real.gridFromBuffer(audio, bpm, grid, uncertain, profile, cancel);
    };
    detectors.keyFromBuffer = [&](std::span<const float> mono, std::int32_t rate, const std::atomic<bool>* cancel) {
        if (held != nullptr) {
            // Capacity and not size: a vector that was only cleared has size 0 but still holds its
            // memory, and the memory is what matters here.
            samplesAtKey = held->samples.capacity();
            // The same address and length mean that the key stage got a view of the grid stage's
            // mix and not a copy with equal content.
            keyReadTheSharedMix = mono.data() == held->mono.data() && mono.size() == held->mono.size();
        }
        return real.keyFromBuffer(mono, rate, cancel);
    };
    AnalysisJob job = FullJob(path);
    job.probeOnly = true;
    const AnalysisResult result = test::RunOneJob(job, detectors);
    EXPECT_TRUE(result.success);
    EXPECT_NEAR(result.bpm, 174.0f, 0.5f);
    ASSERT_NE(held, nullptr);
    EXPECT_GT(monoAtGrid, 0u);
    EXPECT_TRUE(keyReadTheSharedMix);
    EXPECT_EQ(samplesAtKey, 0u);
}

// A detector that sees the cancel flag gives up; the job then ends as cancelled at the next
// check, without the tempo fallback that would decode the whole file again, and writes nothing.
TEST_F(AnalysisPipeline, ACancelDuringAStageEndsTheJobWithoutItsFallback) {
    const std::string path = Track("wav");
    AnalysisThreadPool pool;
    std::atomic<int> fallbacks{0};
    // Only two detectors of the pool's default set are replaced; the job decodes its file as
    // usual.
    pool.detectors.gridFromBuffer = [&pool](const AnalysisAudioBuffer&, float&, TrackAnalysis&, bool*,
                                            const GenreProfile&, const std::atomic<bool>* cancel) {
        // Called on the worker thread from inside the job, so Cancel must not wait for running
        // jobs, or it would wait for itself.
        pool.Cancel();  // as the interface would, while the stage runs
        EXPECT_TRUE(cancel != nullptr && cancel->load());
        // An ordinary failure would also return false, so the flag alone can keep the fallback
        // from running.
        return false;
    };
    // Counts its calls and returns an empty estimate, so an unwanted fallback shows up in the
    // check below.
    pool.detectors.tempoFromFile = [&fallbacks](const std::string&, const GenreProfile&) {
        fallbacks.fetch_add(1);
        return TempoEstimate{};
    };
    test::ResultSink sink(pool);
    test::LogCapture log;
    pool.Start(1);
    pool.Enqueue(FullJob(path));
    const std::vector<AnalysisResult> results = sink.WaitFor(1);
    pool.Stop();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].cancelled);
    EXPECT_FALSE(results[0].success);
    EXPECT_EQ(fallbacks.load(), 0);
    EXPECT_FALSE(log.Contains("Worker: [TIMING] TOTAL="));
    EXPECT_FALSE(ReadCache(path).exists);
}

}  // namespace
}  // namespace qrtn
