/*
 * Runs the MP3 to WAV converter on real files in a temporary music folder and judges it from
 * outside: by its Result, the folder listing, the bytes of the WAV, what other programs read from
 * it, and the log. A test first makes an MP3, then its cache, then converts, because an MP3
 * without an analysis is refused. Tests of failing outcomes compare the folder with its earlier
 * listing, so a leftover file of any name is noticed. The disk-full case runs in a forked child,
 * which keeps its file size limit away from the other tests.
 */
#include "maintenance/Mp3ToWavConverter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "maintenance/Mp3Fixtures.h"
#include "platform/Launcher.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Status = Mp3ToWavConverter::Status;

class Mp3ToWavConverterTest : public test::TempHomeTest {
protected:
    std::string Music(const std::string& name = {}) const {
        return home.Root() + "/music" + (name.empty() ? "" : "/" + name);
    }

    // An analysed MP3 in the music folder.
    std::string Analysed(const test::Mp3Recipe& recipe) {
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        // The cache comes second, as its peaks are made by decoding the MP3.
        EXPECT_TRUE(test::MakeMp3(Music(), recipe));
        EXPECT_TRUE(test::WriteAnalysedCache(Music(recipe.name)));
        return Music(recipe.name);
    }

    Mp3ToWavConverter::Result Convert(const std::string& path, std::vector<float>* fractions = nullptr,
                                      std::function<bool(float)> cancelAfter = {}) {
        std::atomic<bool> cancel{false};
        // The fraction is stored before cancelAfter is asked, so the list includes the block at
        // which the cancel was raised. The flag can be a local because Convert has finished with
        // it when it returns its result.
        return Mp3ToWavConverter::Convert(path, cancel, [&](float f) {
            if (fractions) fractions->push_back(f);
            if (cancelAfter && cancelAfter(f)) cancel = true;
        });
    }

    // What a command line prints.
    std::string Output(const std::vector<std::string>& argv) {
        // Kept beside the music folder and not in it, so that it never shows up in the folder
        // listings.
        const std::string out = home.Root() + "/tool-output";
        EXPECT_EQ(platform::RunProcess(argv, {}, out), 0) << argv[0];
        std::string text = test::ReadFileBytes(out);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
};

// Reads a whole file as interleaved 16-bit samples and fills info for the caller. When the file
// cannot be opened the test is marked as failed and the result is empty, so callers can go on
// without a null check.
std::vector<short> ReadShorts(const std::string& path, SF_INFO& info) {
    info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr) return {};
    std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    return samples;
}

// Each WAV holds the mpg123 command line's own 16-bit decode of its MP3 within one step, with
// the same frame count, in the canonical header soxi and libsndfile read; its cache carries the
// MP3's analysis; progress rises block by block to 1; one INFO line names rate and channels.
TEST_F(Mp3ToWavConverterTest, RealMp3sBecomeWavsMatchingTheMpg123CommandLine) {
    QRTN_REQUIRE_TOOLS("lame", "mpg123", "soxi");
    // Between them the cases cover one and two channels, two sample rates, constant and variable
    // bitrate, ID3 tags, an upper-case extension and a name with a space.
    const struct {
        test::Mp3Recipe recipe;
        const char* wav;
    } cases[] = {
        {{.name = "mono.mp3", .sampleRate = 44100, .channels = 1, .lameArgs = {"-m", "m", "-b", "128"}}, "mono.wav"},
        {{.name = "Stereo48.MP3", .sampleRate = 48000, .channels = 2, .seconds = 4.2,
          .lameArgs = {"-V", "2", "--add-id3v2", "--tt", "Tagged title", "--ta", "Artist"}},
         "Stereo48.wav"},
        {{.name = "cbr 320.mp3", .sampleRate = 44100, .channels = 2, .lameArgs = {"-b", "320", "--id3v2-only"}},
         "cbr 320.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipe.name);
        const std::string mp3 = Analysed(c.recipe);
        const std::string mp3Bytes = test::ReadFileBytes(mp3);
        test::LogCapture log;
        std::vector<float> fractions;
        const Mp3ToWavConverter::Result r = Convert(mp3, &fractions);
        ASSERT_EQ(r.status, Status::Ok) << r.error;
        EXPECT_EQ(r.sourcePath, mp3);
        EXPECT_EQ(r.wavPath, Music(c.wav));
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(test::IncompleteWavReason(r.wavPath), "");
        EXPECT_EQ(test::ReadFileBytes(mp3), mp3Bytes) << "the source changed";

        SF_INFO ours{};
        SF_INFO theirs{};
        const std::vector<short> a = ReadShorts(r.wavPath, ours);
        ASSERT_TRUE(test::RunToolOk({"mpg123", "-q", "-w", Music("reference.wav"), mp3}));
        const std::vector<short> b = ReadShorts(Music("reference.wav"), theirs);
        EXPECT_EQ(ours.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(ours.samplerate, c.recipe.sampleRate);
        EXPECT_EQ(ours.channels, c.recipe.channels);
        EXPECT_EQ(ours.frames, theirs.frames);
        EXPECT_EQ(ours.channels, theirs.channels);
        int worst = 0;
        // The shorts are promoted to int before the subtraction, so even -32768 against 32767
        // cannot overflow. Only the common length is compared here; a difference in length is
        // caught by the frame counts above.
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
        EXPECT_LE(worst, 1) << "samples differ from mpg123's by more than one step";
        EXPECT_EQ(Output({"soxi", "-t", r.wavPath}), "wav");
        EXPECT_EQ(Output({"soxi", "-b", r.wavPath}), "16");
        EXPECT_EQ(Output({"soxi", "-r", r.wavPath}), std::to_string(c.recipe.sampleRate));
        EXPECT_EQ(Output({"soxi", "-s", r.wavPath}), std::to_string(theirs.frames));
        // The reference was written into the music folder, so it has to go before the listing at
        // the end and before the next case writes its own.
        fs::remove(Music("reference.wav"));

        // Rounds up to whole blocks of 65536 frames, with one progress call for each. For 132300
        // frames, (132300 + 65535) / 65536 gives 3: two full blocks and a last one of 1228 frames.
        const auto blocks = static_cast<size_t>((ours.frames + 65535) / 65536);
        ASSERT_EQ(fractions.size(), blocks);
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_GT(fractions.front(), 0.0f);
        EXPECT_EQ(fractions.back(), 1.0f);

        AudioAnalysisCache mp3Cache;
        AudioAnalysisCache wavCache;
        ASSERT_TRUE(LoadAudioCache(mp3, mp3Cache));
        ASSERT_TRUE(LoadAudioCache(r.wavPath, wavCache)) << "the WAV has no cache";
        EXPECT_TRUE(wavCache.hasAnalysis);
        EXPECT_EQ(wavCache.bpm, mp3Cache.bpm);
        EXPECT_EQ(wavCache.key, mp3Cache.key);
        EXPECT_EQ(wavCache.beats, mp3Cache.beats);
        EXPECT_EQ(wavCache.sections, mp3Cache.sections);
        EXPECT_EQ(wavCache.cues, mp3Cache.cues);
        EXPECT_EQ(wavCache.loudness.integratedLufs, mp3Cache.loudness.integratedLufs);
        EXPECT_EQ(wavCache.peaks, mp3Cache.peaks);
        // The analysis is carried over from the MP3, but the recorded size has to be that of the
        // new WAV.
        EXPECT_EQ(wavCache.audioFileSize, fs::file_size(r.wavPath));
        EXPECT_THAT(log.Text(), HasSubstr("INFO  | Mp3ToWavConverter: converted '" + mp3 + "' -> '" + r.wavPath +
                                          "' (" + std::to_string(c.recipe.sampleRate) + " Hz, " +
                                          std::to_string(c.recipe.channels) + " ch)"));
    }
    // No cache file is in the list, because caches are kept outside the music folder.
    EXPECT_THAT(test::FolderNames(Music()), ElementsAre("Stereo48.MP3", "Stereo48.wav", "cbr 320.mp3", "cbr 320.wav",
                                                        "mono.mp3", "mono.wav"));
}

// Every outcome but success leaves the folder as it was: no WAV, no temporary.
TEST_F(Mp3ToWavConverterTest, StatusTable) {
    QRTN_REQUIRE_TOOLS("lame");
    // Five seconds are about 220500 frames, so four blocks. The case that cancels after two blocks
    // therefore stops in the middle of the file.
    const std::string mp3 = Analysed({.name = "a.mp3", .seconds = 5.0});
    ASSERT_TRUE(test::MakeMp3(Music(), {.name = "uncached.mp3"}));
    ASSERT_TRUE(test::MakeMp3(Music(), {.name = "peaks only.mp3"}));
    AudioAnalysisCache peaksOnly = test::FakeAnalysis(Music("peaks only.mp3"));
    // Leaves a readable cache that holds peaks but no analysis. The table expects the same NoCache
    // answer for it as for no cache at all.
    peaksOnly.hasAnalysis = false;
    ASSERT_TRUE(AudioAnalysisCacheManager::SaveAs(Music("peaks only.mp3"), peaksOnly));
    test::WriteFileBytes(Music("noise.mp3"), std::string(20000, '\x5a'));
    ASSERT_TRUE(test::WriteAnalysedCache(Music("a.mp3")));
    // The noise cannot be decoded, so it borrows the analysis of a.mp3. With that it gets past the
    // cache check and fails where this case wants it to, in the decoder.
    ASSERT_TRUE(AudioAnalysisCacheManager::SaveAs(Music("noise.mp3"), test::FakeAnalysis(mp3)));
    test::WriteFileBytes(Music("empty.mp3"), "");
    // Taken once all inputs are in place, so any later difference comes from a conversion.
    const std::vector<std::string> before = test::FolderNames(Music());

    const std::string noCache = "no .qrtnpk analysis cache for source — run analysis and retry";
    const struct {
        std::string path;
        Status status;
        std::string error;
        int cancelAfterBlocks = -1;  // -1: never; 0: before the call
        // A cancel in mid-stream still names the WAV that was being written, though the file is
        // gone by then. A cancel before the call names none, so callers must go by the status and
        // not by this path.
        std::string wavPath = {};
    } cases[] = {
        {Music("track.mp3.bak"), Status::NotMp3, "not an mp3 file"},
        {Music("track.wav"), Status::NotMp3, "not an mp3 file"},
        {Music("noext"), Status::NotMp3, "not an mp3 file"},
        {Music("missing.mp3"), Status::NoCache, noCache},
        {Music("uncached.mp3"), Status::NoCache, noCache},
        {Music("peaks only.mp3"), Status::NoCache, noCache},
        {Music("noise.mp3"), Status::DecodeFailed, "libmpg123 decode produced no frames"},
        {mp3, Status::Cancelled, "", 0},
        {mp3, Status::Cancelled, "", 2, Music("a.wav")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " cancel after " + std::to_string(c.cancelAfterBlocks));
        std::atomic<bool> cancel{c.cancelAfterBlocks == 0};
        int blocks = 0;
        const Mp3ToWavConverter::Result r = Mp3ToWavConverter::Convert(c.path, cancel, [&](float) {
            // blocks is at least 1 when it is compared, so neither -1 nor 0 can match here; 0 has
            // already set the flag before the call.
            if (++blocks == c.cancelAfterBlocks) cancel = true;
        });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.wavPath, c.wavPath);
        EXPECT_EQ(r.sourcePath, c.path);
        // The flag has to be seen before the next block: two progress calls out of a possible
        // four, not three.
        if (c.cancelAfterBlocks > 0) EXPECT_EQ(blocks, c.cancelAfterBlocks) << "a block was written after the cancel";
        EXPECT_EQ(test::FolderNames(Music()), before);
    }
    // Accepted in any case of the extension, and under a name that is not UTF-8.
    fs::rename(mp3, Music("Track.MP3"));
    ASSERT_TRUE(test::WriteAnalysedCache(Music("Track.MP3")));
    EXPECT_EQ(Convert(Music("Track.MP3")).wavPath, Music("Track.wav"));
    fs::copy_file(Music("Track.MP3"), Music("caf\xe9\xff.mp3"));
    ASSERT_TRUE(test::WriteAnalysedCache(Music("caf\xe9\xff.mp3")));
    const Mp3ToWavConverter::Result latin = Convert(Music("caf\xe9\xff.mp3"));
    EXPECT_EQ(latin.status, Status::Ok) << latin.error;
    EXPECT_EQ(latin.wavPath, Music("caf\xe9\xff.wav"));
    EXPECT_EQ(test::IncompleteWavReason(latin.wavPath), "");
}

TEST_F(Mp3ToWavConverterTest, PureRules) {
    using namespace Mp3ToWavConverter;
    EXPECT_TRUE(FitsWavLimit(1073741814, 2)) << "36 + 4 294 967 256 = 4 294 967 292";
    // One more stereo frame adds 4 bytes and gives 4 294 967 296, one more than a 32-bit size
    // field can hold.
    EXPECT_FALSE(FitsWavLimit(1073741815, 2));
    // Mono grows by 2 bytes a frame: 36 + 4 294 967 258 = 4 294 967 294 still fits, and the next
    // frame brings it to 4 294 967 296.
    EXPECT_TRUE(FitsWavLimit(2147483629, 1));
    EXPECT_FALSE(FitsWavLimit(2147483630, 1));
    // Zero channels would mean zero bytes for any length; it is refused instead of passing as
    // small.
    EXPECT_FALSE(FitsWavLimit(1, 0));
    EXPECT_EQ(ReplaceExtension("/m/a.b.mp3", "wav"), "/m/a.b.wav");
    // A dot in a folder name is not an extension: only the last part of the path is searched, and
    // without a dot there the extension is appended.
    EXPECT_EQ(ReplaceExtension("/m/My.Music/track", "wav"), "/m/My.Music/track.wav");
    EXPECT_EQ(ReplaceExtension("", "wav"), ".wav");
    // Number 0 stands for the plain name. From 1 on the number goes before the extension, or at
    // the end when the name has none.
    EXPECT_EQ(NumberedOutputPath("/m/a.wav", 0), "/m/a.wav");
    EXPECT_EQ(NumberedOutputPath("/m/a.wav", 12), "/m/a (12).wav");
    EXPECT_EQ(NumberedOutputPath("/m.x/a", 1), "/m.x/a (1)");
}

// For a.mp3 the WAV goes to the first free name; a folder or a link takes a name too, and when
// all 999 numbered names are taken nothing is written and nothing is overwritten.
TEST_F(Mp3ToWavConverterTest, OutputNameNeverReplacesAnything) {
    QRTN_REQUIRE_TOOLS("lame");
    const std::string mp3 = Analysed({.name = "a.mp3", .seconds = 1.0});
    test::WriteFileBytes(Music("a.wav"), "user 0");
    EXPECT_EQ(Convert(mp3).wavPath, Music("a (1).wav"));
    fs::create_directory(Music("a (2).wav"));
    // The link points to nothing, so a test for existence that follows links would call the name
    // free. It has to count as taken all the same.
    fs::create_symlink(Music("nowhere"), Music("a (3).wav"));
    EXPECT_EQ(Convert(mp3).wavPath, Music("a (4).wav"));
    EXPECT_EQ(test::ReadFileBytes(Music("a.wav")), "user 0");
    EXPECT_TRUE(fs::is_directory(Music("a (2).wav")));

    // Fills the rest of the range. Numbers 1 and 4 hold the two conversions, 2 is the folder and 3
    // the link, so after this loop no name from the plain one up to 999 is free.
    for (int n = 5; n <= 999; ++n)
        test::WriteFileBytes(Mp3ToWavConverter::NumberedOutputPath(Music("a.wav"), n), "user " + std::to_string(n));
    const std::vector<std::string> before = test::FolderNames(Music());
    const Mp3ToWavConverter::Result r = Convert(mp3);
    EXPECT_EQ(r.status, Status::WriteFailed);
    // The error names the plain path that was wanted, not the last numbered one that was tried.
    EXPECT_EQ(r.error, "no free output name: " + Music("a.wav"));
    EXPECT_EQ(r.wavPath, "");
    EXPECT_EQ(test::FolderNames(Music()), before);
    EXPECT_EQ(test::ReadFileBytes(Music("a (999).wav")), "user 999");
}

// a.mp3 and a.MP3 both want a.wav: converted at the same time, each gets its own name and
// its own audio, whichever comes first.
TEST_F(Mp3ToWavConverterTest, TwoThreadsIntoOneFolderNeverOverwriteEachOther) {
    QRTN_REQUIRE_TOOLS("lame");
    // The channel count marks whose audio a WAV holds: one channel for a.mp3, two for a.MP3. The
    // different lengths keep the two outputs from being alike in size as well.
    const std::string lower = Analysed({.name = "a.mp3", .channels = 1, .seconds = 2.0, .lameArgs = {"-m", "m"}});
    const std::string upper = Analysed({.name = "a.MP3", .channels = 2, .seconds = 3.0});
    // Which thread gets the plain name depends on timing, so the race is run several times. Each
    // round removes its WAVs at the end, so that both names are free again.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // Each thread writes its own element, and the joins come before the reads, so no lock is
        // needed.
        Mp3ToWavConverter::Result results[2];
        std::thread first([&] { results[0] = Convert(lower); });
        std::thread second([&] { results[1] = Convert(upper); });
        first.join();
        second.join();
        ASSERT_EQ(results[0].status, Status::Ok) << results[0].error;
        ASSERT_EQ(results[1].status, Status::Ok) << results[1].error;
        // As a set the two paths match in either order, while the same path given twice would
        // shrink to one element and fail.
        EXPECT_THAT((std::set<std::string>{results[0].wavPath, results[1].wavPath}),
                    (std::set<std::string>{Music("a.wav"), Music("a (1).wav")}));
        for (int i = 0; i < 2; ++i) {
            SF_INFO info{};
            ReadShorts(results[i].wavPath, info);
            EXPECT_EQ(info.channels, i + 1) << results[i].wavPath << " holds the other MP3's audio";
            EXPECT_EQ(test::IncompleteWavReason(results[i].wavPath), "");
        }
        fs::remove(Music("a.wav"));
        fs::remove(Music("a (1).wav"));
        EXPECT_THAT(test::FolderNames(Music()), ElementsAre("a.MP3", "a.mp3"));
    }
}

// A write that fails (the file size limit standing in for a full disk) ends with status 4 and
// the frame count written before the failed block, leaves no file and does not touch the MP3.
TEST_F(Mp3ToWavConverterTest, FailedWriteLeavesNoFile) {
    QRTN_REQUIRE_TOOLS("lame");
    const std::string mp3 = Analysed({.name = "a.mp3", .seconds = 6.0});
    const std::string mp3Bytes = test::ReadFileBytes(mp3);
    // 65536 frames of two 16-bit channels: 262144 bytes.
    constexpr long kBlockBytes = 65536L * 4;
    // The first limit has room for the header, three whole blocks and 1000 bytes, so the fourth
    // block fails at frame 3 * 65536 = 196608. The second is smaller than the header and one
    // block, so the first block fails at frame 0.
    const struct {
        long limit;
        const char* error;
    } cases[] = {
        {44 + 3 * kBlockBytes + 1000, "WAV write failed mid-stream at frame 196608"},
        {20000, "WAV write failed mid-stream at frame 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        // The size limit and the ignored signal apply to a whole process, so they are set in a
        // child and vanish with it.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child sends its findings through the pipe and leaves with _exit. It must not return
        // from here, or it would run the fixture's teardown and the remaining tests a second time.
        if (child == 0) {
            ::close(channel[0]);
            ::signal(SIGXFSZ, SIG_IGN);
            // With SIGXFSZ ignored, a write past the limit fails with EFBIG, as a full disk would
            // fail with its own error, instead of ending the process.
            const struct rlimit limit {static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::atomic<bool> cancel{false};
            test::LogCapture log;
            const Mp3ToWavConverter::Result r = Mp3ToWavConverter::Convert(mp3, cancel, {});
            const bool named = log.Text().find("' failed (errno=" + std::to_string(EFBIG) + ")") != std::string::npos;
            // Joins status, error and path into one string for the parent. The path is expected to
            // be empty, and the note about errno is added only when the log lacks it, so a good
            // report ends with the second bar.
            const std::string report = std::to_string(static_cast<int>(r.status)) + "|" + r.error + "|" + r.wavPath +
                                       (named ? "" : "|the WARN line does not name errno");
            (void)!::write(channel[1], report.data(), report.size());
            ::_exit(0);
        }
        ::close(channel[1]);
        std::string report;
        char buffer[256];
        // read returns 0 only when no write end is open any more. The parent closed its own above;
        // otherwise this loop would never end.
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
        ::close(channel[0]);
        ::waitpid(child, nullptr, 0);
        EXPECT_EQ(report, std::string("4|") + c.error + "|");
        EXPECT_THAT(test::FolderNames(Music()), ElementsAre("a.mp3"));
        EXPECT_EQ(test::ReadFileBytes(mp3), mp3Bytes);
    }
}

// A complete WAV whose cache cannot be saved (the cache under its name is one the user
// verified, which is never replaced) is removed again: status 6.
TEST_F(Mp3ToWavConverterTest, CacheSaveFailureRemovesTheWav) {
    QRTN_REQUIRE_TOOLS("lame");
    const std::string mp3 = Analysed({.name = "a.mp3", .seconds = 1.0});
    const Mp3ToWavConverter::Result first = Convert(mp3);
    ASSERT_EQ(first.status, Status::Ok);
    // The flag is what matters here: it makes the later save refuse this cache.
    CachedAnalysis verified;
    verified.bpm = 100.0f;
    verified.userVerified = true;
    ASSERT_TRUE(UpdateCachedAnalysisForPath(first.wavPath, verified));
    fs::remove(first.wavPath);  // its cache stays, named by the content the next WAV has too

    test::LogCapture log;
    // The same MP3 gives the same WAV content and so the same cache name. The conversion gets
    // through the whole decode and is stopped only when it saves the cache.
    const Mp3ToWavConverter::Result r = Convert(mp3);
    EXPECT_EQ(r.status, Status::CacheWriteFailed);
    EXPECT_EQ(r.error, "could not write wav .qrtnpk");
    EXPECT_EQ(r.wavPath, "");
    EXPECT_THAT(test::FolderNames(Music()), ElementsAre("a.mp3"));
    // Ties the failure to the verified cache, since the status alone would be the same for another
    // failed save.
    EXPECT_THAT(log.Text(), HasSubstr("userVerified, refusing to overwrite"));
}

}  // namespace
}  // namespace qrtn
