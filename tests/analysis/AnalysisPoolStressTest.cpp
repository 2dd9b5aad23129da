// Many short files at once on every worker, broken ones among them: every job gives exactly
// one result, broken files fail cleanly, and Cancel and Stop leave the counters and the
// callbacks consistent. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "core/FileAccessRegistry.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "PoolHarness.h"
#include "TestSignals.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// A two-second mono file at this rate has 44100 samples, which keeps hundreds of files quick to
// write and analyse.
constexpr int kRate = 22050;
constexpr int kGoodWavs = 240;
// Yields 32 whole files and 32 cut ones. With 240 WAVs, 24 corrupt files, the bare header, the
// missing file and the doomed one, that makes 331 jobs.
constexpr int kEncoded = 16;  // of each of FLAC and MP3

// Decides which outcome the first test accepts: one fixed result for good, corrupt and missing
// files, several for the other two.
enum class Kind { Good, Corrupt, Truncated, Missing, DeletedWhileQueued };

struct StressFile {
    std::string path;
    Kind kind;
};

// Two seconds of drums at a tempo of its own, so that no two files share a cache.
void WriteShortTrack(const std::string& path, int index) {
    // Indices 0 to 239 give 150 to 209.75, the encoded sources start at 1000 and so at 400, and
    // the doomed file's 2000 gives 650, so the ranges never meet.
    const std::vector<float> drums = test::DrumLoop(150.0 + index * 0.25, 2.0, kRate, 1);
    // Samples are clamped before the cast because converting a float outside the range of int16 is
    // undefined. Full scale becomes 30000, inside the limit of 32767.
    std::vector<std::int16_t> pcm(drums.size());
    for (std::size_t i = 0; i < drums.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(std::clamp(drums[i], -1.0f, 1.0f) * 30000.0f);
    test::WritePcm16Wav(path, pcm, kRate, 1);
}

// A linear congruential generator whose unsigned product wraps by definition, so a seed gives the
// same bytes on every run. The top byte is taken because the low bits of such a generator repeat
// after short periods.
std::string Garbage(std::size_t n, std::uint32_t seed) {
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

class AnalysisPoolStress : public test::TempHomeTest {
protected:
    void SetUp() override {
        QRTN_REQUIRE_TOOLS("flac", "lame");
        const std::string dir = home.Root() + "/music";
        fs::create_directories(dir);
        for (int i = 0; i < kGoodWavs; ++i) {
            const std::string path = dir + "/good" + std::to_string(i) + ".wav";
            WriteShortTrack(path, i);
            files.push_back({path, Kind::Good});
        }
        for (int i = 0; i < kEncoded; ++i) {
            const std::string wav = dir + "/src" + std::to_string(i) + ".wav";
            WriteShortTrack(wav, 1000 + i);
            const std::string flac = dir + "/enc" + std::to_string(i) + ".flac";
            const std::string mp3 = dir + "/enc" + std::to_string(i) + ".mp3";
            ASSERT_TRUE(test::RunToolOk({"flac", "-s", "-f", "-o", flac, wav}));
            ASSERT_TRUE(test::RunToolOk({"lame", "--quiet", "-b", "128", wav, mp3}));
            // The WAV was needed only by the encoders and gets no job.
            fs::remove(wav);
            files.push_back({flac, Kind::Good});
            files.push_back({mp3, Kind::Good});
            // A cut copy of each: the decoders give what the first part holds, or nothing.
            for (const std::string& whole : {flac, mp3}) {
                const std::string bytes = test::ReadFileBytes(whole);
                // The cut copy keeps the extension of the whole file, so it remains a FLAC or MP3
                // by name.
                const std::string cut = dir + "/cut" + std::to_string(i) + fs::path(whole).extension().string();
                // Integer division keeps the first third, beginning included: of 10000 bytes,
                // 3333.
                test::WriteFileBytes(cut, bytes.substr(0, bytes.size() / 3));
                files.push_back({cut, Kind::Truncated});
            }
        }
        for (int i = 0; i < 8; ++i) {
            for (const char* ext : {".wav", ".flac", ".mp3"}) {
                const std::string path = dir + "/corrupt" + std::to_string(i) + ext;
                // Random bytes could by chance contain the eleven set bits that begin an MP3
                // frame; zeros cannot.
                test::WriteFileBytes(path, std::string(ext) == ".mp3" ? std::string(3000, '\0')
                                                                      : Garbage(3000, 77u + static_cast<unsigned>(i)));
                files.push_back({path, Kind::Corrupt});
            }
        }
        // A WAV header that promises samples the file does not have.
        const std::string header = dir + "/headeronly.wav";
        test::WriteFileBytes(header, test::Pcm16WavBytes(std::vector<std::int16_t>{}, kRate, 1));
        files.push_back({header, Kind::Corrupt});
        files.push_back({dir + "/missing.wav", Kind::Missing});
        const std::string doomed = dir + "/doomed.wav";
        WriteShortTrack(doomed, 2000);
        // Placed in the middle, at index 165 of 331, so that its job is likely still to be waiting
        // when the test asks for the delete. Jobs() numbers the files afterwards, so the shift
        // does no harm.
        files.insert(files.begin() + static_cast<std::ptrdiff_t>(files.size() / 2), {doomed, Kind::DeletedWhileQueued});
    }

    std::vector<AnalysisJob> Jobs() const {
        std::vector<AnalysisJob> jobs;
        for (std::size_t i = 0; i < files.size(); ++i) {
            AnalysisJob job;
            job.path = files[i].path;
            // The id is the index plus one, and the first test uses the same sum to find the
            // result for a file.
            job.libraryTrackId = static_cast<std::int64_t>(i) + 1;
            job.profile = FindGenreProfile("house");
            jobs.push_back(std::move(job));
        }
        return jobs;
    }

    static std::int32_t Workers() {
        // Cast to signed before subtracting: hardware_concurrency may return 0, which gives -2 and
        // then the minimum of 2, where unsigned arithmetic would wrap to a huge count. Eight cores
        // give 6.
        return std::max<std::int32_t>(2, static_cast<std::int32_t>(std::thread::hardware_concurrency()) - 2);
    }

    static void WaitIdle(const AnalysisThreadPool& pool) {
        // Both conditions are needed: the first covers jobs still in the queue, the second a
        // worker that has not yet finished with its last one. There is no timeout, so counters
        // that never settle hang the test.
        while (pool.completedCount.load() < pool.enqueuedCount.load() || pool.activeJobs.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::vector<StressFile> files;
};

TEST_F(AnalysisPoolStress, EveryJobGivesExactlyOneResultAndBrokenFilesFailCleanly) {
    AnalysisThreadPool pool;
    // Made before Start, so that no result can arrive before there is something to collect it.
    test::ResultSink sink(pool);
    test::LogCapture log(1);
    pool.Start(Workers());
    const std::vector<AnalysisJob> jobs = Jobs();
    std::size_t doomedIndex = 0;
    for (const AnalysisJob& job : jobs) pool.Enqueue(job);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].kind == Kind::DeletedWhileQueued) doomedIndex = i;
    // Deleted through the registry while its job waits or runs: the delete waits for the job's
    // token, or the job finds the mark or the file gone.
    {
        // The access object lives only in this block, so its guard is released before the test
        // waits for the results.
        DeleteAccessResult access = FileAccessRegistry::Instance().TryAcquireForDelete(files[doomedIndex].path, 5000);
        // If the delete is not granted the file stays, and the job may simply succeed; the switch
        // below allows for that.
        if (access.status == DeleteAccessStatus::Granted) fs::remove(files[doomedIndex].path);
    }
    const std::vector<AnalysisResult> results = sink.WaitFor(jobs.size());
    // The sink counts results and not finished jobs, so the counters are given time to settle
    // before they are read.
    WaitIdle(pool);
    pool.Stop();

    ASSERT_EQ(results.size(), jobs.size());
    EXPECT_EQ(pool.completedCount.load(), static_cast<std::int64_t>(jobs.size()));
    // Holds pointers into `results`, which is const and lives longer than the map.
    std::map<std::int64_t, const AnalysisResult*> byId;
    for (const AnalysisResult& r : results) {
        // emplace returns false for an id that is already there, which means that a job reported
        // twice.
        EXPECT_TRUE(byId.emplace(r.libraryTrackId, &r).second) << "twice: " << r.path;
    }
    // With as many results as jobs and no id seen twice, no job can be missing.
    ASSERT_EQ(byId.size(), jobs.size());
    const std::string text = log.Text();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const AnalysisResult& r = *byId.at(static_cast<std::int64_t>(i) + 1);
        SCOPED_TRACE(files[i].path);
        EXPECT_EQ(r.path, files[i].path);
        const std::string name = fs::path(files[i].path).filename().string();
        switch (files[i].kind) {
            case Kind::Good:
                EXPECT_TRUE(r.success);
                EXPECT_GT(r.bpm, 0.0f);
                EXPECT_TRUE(r.loudnessValid);
                break;
            case Kind::Corrupt:
                EXPECT_FALSE(r.success);
                EXPECT_TRUE(r.decodeFailed);
                EXPECT_NE(text.find("Worker: Failed to decode " + name), std::string::npos);
                break;
            case Kind::Missing:
                EXPECT_TRUE(r.fileMissing);
                EXPECT_NE(text.find("Worker: File not found: " + name), std::string::npos);
                break;
            case Kind::Truncated:
                // How much a decoder makes of the first third is up to it, but the job must end in
                // one of these two ways.
                EXPECT_TRUE(r.success || r.decodeFailed);
                break;
            case Kind::DeletedWhileQueued:
                // Three endings are right, depending on who came first: the job finished, it met
                // the delete mark, or it found the file gone.
                EXPECT_TRUE(r.success || r.cancelled || r.fileMissing);
                break;
        }
    }
}

TEST_F(AnalysisPoolStress, CancelInTheMiddleSettlesTheCounters) {
    AnalysisThreadPool pool;
    test::ResultSink sink(pool);
    pool.Start(Workers());
    for (const AnalysisJob& job : Jobs()) pool.Enqueue(job);
    // Twenty results of 331 show that the workers are busy while most of the queue is still
    // waiting.
    sink.WaitFor(20);
    pool.Cancel();
    WaitIdle(pool);
    // Dropped jobs have to be counted as completed, or WaitIdle above would never have returned.
    EXPECT_EQ(pool.completedCount.load(), pool.enqueuedCount.load());
    EXPECT_EQ(pool.QueueSize(), 0u);
    const std::vector<AnalysisResult> results = sink.Results();
    // Jobs dropped from the queue give no result, so there must be fewer results than files.
    EXPECT_LT(results.size(), files.size());
    std::map<std::int64_t, int> seen;
    for (const AnalysisResult& r : results) EXPECT_EQ(++seen[r.libraryTrackId], 1) << r.path;

    // The pool works on after a cancel.
    pool.Enqueue(Jobs().front());
    // The sink still holds the earlier results, so one more than before means that the new job has
    // reported.
    const std::vector<AnalysisResult> after = sink.WaitFor(results.size() + 1);
    EXPECT_TRUE(after.back().success);
    pool.Stop();
}

TEST_F(AnalysisPoolStress, StopReturnsAfterEveryWorkerAndNoCallbackFollows) {
    AnalysisThreadPool pool;
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    std::atomic<int> callbacks{0};
    // Runs on several workers at once, which is why it touches nothing but atomics.
    pool.resultCallback = [&](const AnalysisResult&) {
        if (stopped.load()) late.fetch_add(1);
        callbacks.fetch_add(1);
    };
    test::LogCapture log(1);
    const std::int32_t workers = Workers();
    pool.Start(workers);
    for (const AnalysisJob& job : Jobs()) pool.Enqueue(job);
    while (callbacks.load() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pool.Stop();
    // Set only once Stop has returned, so a callback counted as late really did come after it.
    stopped = true;
    const int atStop = callbacks.load();
    // Gives a stray callback time to show itself before the counts are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(callbacks.load(), atStop);
    EXPECT_EQ(pool.ThreadCount(), 0u);
    EXPECT_EQ(pool.activeJobs.load(), 0);
    // Stop leaves most of the queue unrun, so this holds only if the jobs it drops are counted as
    // completed too.
    EXPECT_EQ(pool.completedCount.load(), pool.enqueuedCount.load());
    const std::string text = log.Text();
    for (std::int32_t i = 0; i < workers; ++i)
        EXPECT_NE(text.find("AnalysisThreadPool: worker " + std::to_string(i) + " stopped"), std::string::npos) << i;
    // Compares the last line of each sort: the pool may report itself stopped only after its last
    // worker has done so.
    EXPECT_LT(text.rfind("AnalysisThreadPool: worker"), text.rfind("AnalysisThreadPool: stopped"));
}

}  // namespace
}  // namespace qrtn
