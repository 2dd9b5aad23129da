// What the peak tool learns of the library and the open mix, where its moves send each cache
// file, and that the cache lookup finds every moved file again, with audio names in mixed case.
#include "maintenance/PeakGcInputs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "audio/files/PeakFileLoad.h"
#include "core/FileIdentity.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "library/MediaDb.h"
#include "maintenance/Mp3Fixtures.h"
#include "support/FileTrees.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using test::WriteFileBytes;

// The tests either plan moves for entries made by hand, or run the whole chain: Scan walks a real
// folder and plans, Run carries the plan out, and the lookup is then asked for the cache. The
// settings decide where that lookup reads.
class PeakGcInputsTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        peaks = Settings::GetAppPeaksFolder();
        fs::create_directories(peaks);
    }
    void AddTrack(const std::string& path) {
        DbTrack t;
        t.filePath = path;
        t.duration = 100.0;
        ASSERT_GT(db.AddTrack(t), 0) << path;
    }
    // Builds what a scan would record without a file on disk: the folder in lower case, the path
    // as given, the name parsed. An empty audio name means that no audio lies beside the cache.
    PeakGc::PeakEntry Entry(const std::string& folder, const std::string& name, const std::string& audioName = {}) {
        PeakGc::PeakEntry e;
        e.path = folder + "/" + name;
        e.folder = ToLowerUtf8(folder);
        ParsePeakFileName(name, e.name);
        e.audioBeside = !audioName.empty();
        e.audioName = audioName;
        return e;
    }
    // Only plans; nothing moves until the jobs go to Run. It waits for the scanner to become idle,
    // since Run uses the same one and would be refused while it is busy.
    std::vector<PeakFileScanner::MoveJob> Scan(const std::string& root, PeakMoveTarget target,
                                               const std::string& folder = {}) {
        std::promise<PeakFileScanner::ScanResult> done;
        auto result = done.get_future();
        EXPECT_TRUE(scanner.StartScan(0, {root}, {}, [&](PeakFileScanner::ScanResult r) { done.set_value(std::move(r)); }));
        const PeakFileScanner::ScanResult r = result.get();
        while (scanner.IsBusy()) std::this_thread::yield();
        return PlanPeakMoves(&db, r.entries, target, folder);
    }
    // Waits for the summary without a time limit, then for the idle scanner, so that the next Scan
    // can start at once.
    PeakFileScanner::MoveSummary Run(std::vector<PeakFileScanner::MoveJob> jobs) {
        std::promise<PeakFileScanner::MoveSummary> done;
        auto result = done.get_future();
        EXPECT_TRUE(scanner.StartMove(std::move(jobs), {}, [&](PeakFileScanner::MoveSummary s) { done.set_value(s); }));
        const auto s = result.get();
        while (scanner.IsBusy()) std::this_thread::yield();
        return s;
    }

    MediaDb db;
    std::string peaks;
    PeakFileScanner scanner;
};

TEST_F(PeakGcInputsTest, LiveNamesComeFromTheLibraryAndTheOpenMixAndPeakFoldersAreMarked) {
    AddTrack("/m/Song.mp3");
    Settings::SetCustomPeakFolder(u"/Custom/Peaks/");
    // The first entry lies in the app's own peak folder, the second in the custom one, the third
    // beside music. The custom setting differs from "/custom/peaks" in case and in its last slash.
    std::vector<PeakGc::PeakEntry> entries = {Entry(peaks, "song.mp3_0000000000000001.qrtnpk"),
                                              Entry("/custom/peaks", "a.mp3.qrtnpk"), Entry("/m", "b.mp3.qrtnpk")};
    std::vector<PeakGc::LiveTrack> live;
    std::set<std::string> names;
    const std::vector<std::string> mix = {"/elsewhere/Mix Only.WAV"};
    EXPECT_TRUE(CollectPeakGcInputs(&db, mix, entries, live, names));
    // Names are bare file names in lower case, without folders. The mix adds a file that the
    // library does not know; the set keeps them sorted.
    EXPECT_THAT(names, ElementsAre("mix only.wav", "song.mp3"));
    EXPECT_TRUE(entries[0].inPeakFolder);
    EXPECT_TRUE(entries[1].inPeakFolder) << "trailing separator and letter case do not matter";
    EXPECT_FALSE(entries[2].inPeakFolder);

    // A library that cannot be read is not an empty library.
    MediaDb closed;
    live.clear();
    names.clear();
    // The mix alone would still give a name. Taken as the full list, it would make the caches of
    // all library tracks look unused, so the call has to report failure, and likewise for a null
    // library.
    EXPECT_FALSE(CollectPeakGcInputs(&closed, mix, entries, live, names));
    EXPECT_FALSE(CollectPeakGcInputs(nullptr, mix, entries, live, names));
}

TEST_F(PeakGcInputsTest, MovePlansByTargetAndKind) {
    // One track named Solo and two named Twin in different folders: the first can be found by
    // name, the second cannot be decided.
    AddTrack("/one/Solo.MP3");
    AddTrack("/a/Twin.mp3");
    AddTrack("/b/Twin.mp3");
    const std::vector<PeakGc::PeakEntry> entries = {
        Entry("/m", "Song.mp3_00000000000000ab.qrtnpk"),  // kind 0, no audio beside
        Entry("/m", "tune.mp3.qrtnpk", "Tune.mp3"),       // a sidecar beside its audio
        Entry("/m", "lost.mp3.qrtnpk"),                   // a sidecar of nothing
        Entry("/m", "old.qrtnpk"),                        // a stem name
        Entry(peaks, "solo.mp3_00000000000000cd.qrtnpk"), Entry(peaks, "twin.mp3_00000000000000ef.qrtnpk")};

    auto jobs = PlanPeakMoves(&db, entries, PeakMoveTarget::AppData, "");
    // Entries without a destination get a job too, with an empty folder, which the scanner counts
    // as skipped. Jobs and entries therefore share their index.
    ASSERT_EQ(jobs.size(), entries.size());
    EXPECT_EQ(jobs[0].targetFolder, peaks);
    EXPECT_EQ(jobs[0].targetName, "Song.mp3_00000000000000ab.qrtnpk") << "the file keeps its own name";
    // The empty name leaves the naming to the move itself, which reads the audio for its
    // fingerprint and puts the prefix before it.
    EXPECT_EQ(jobs[1].targetName, "");
    EXPECT_EQ(jobs[1].audioPath, "/m/Tune.mp3") << "the audio file's own name, not the sidecar's";
    EXPECT_EQ(jobs[1].namePrefix, "Tune.mp3");
    // Without audio beside it there is no fingerprint to read, and a stem does not tell the full
    // audio name. Both caches stay where they are.
    EXPECT_EQ(jobs[2].targetFolder, "");
    EXPECT_EQ(jobs[3].targetFolder, "");

    jobs = PlanPeakMoves(&db, entries, PeakMoveTarget::Custom, "/chosen");
    EXPECT_EQ(jobs[0].targetFolder, "/chosen");

    jobs = PlanPeakMoves(&db, entries, PeakMoveTarget::NextToSource, "");
    EXPECT_EQ(jobs[0].targetFolder, "") << "no library track of that name";
    EXPECT_EQ(jobs[1].targetFolder, "/m");
    // Same folder but a new spelling: "tune.mp3.qrtnpk" takes the case of the audio file.
    EXPECT_EQ(jobs[1].targetName, "Tune.mp3.qrtnpk");
    EXPECT_EQ(jobs[3].targetFolder, "");
    // The cache says "solo.mp3"; the library's only match is "/one/Solo.MP3", which supplies both
    // the folder and the spelling.
    EXPECT_EQ(jobs[4].targetFolder, "/one");
    EXPECT_EQ(jobs[4].targetName, "Solo.MP3.qrtnpk");
    EXPECT_EQ(jobs[5].targetFolder, "") << "two tracks of that name: ambiguous";
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(jobs[i].source, entries[i].path);
}

// Each move ends where the lookup of the audio file reads: a cache that would not be found
// after a move is a lost analysis.
TEST_F(PeakGcInputsTest, EveryMovedCacheIsFoundByTheLookupAgain) {
    const std::string music = home.Root() + "/music";
    const std::string audio = music + "/Song.WAV";
    fs::create_directories(music);
    ASSERT_TRUE(test::MakeSparseWav(audio));
    AddTrack(audio);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(ComputeAudioFingerprint(audio)));
    // The name the lookup is expected to build: audio name in its own case, "_", 16 hex digits and
    // the extension.
    const std::string inPeaks = peaks + "/Song.WAV_" + hex + ".qrtnpk";
    // In this test 0 stands for the app's peak folder, 1 for beside the audio and 2 for the custom
    // folder. The setting must be in place before the cache is written, as it decides where it
    // lands.
    Settings::SetPeakFileLocation(0);
    ASSERT_TRUE(test::WriteAnalysedCache(audio));
    ASSERT_TRUE(fs::exists(inPeaks));
    AudioAnalysisCache cache;

    // Beside the audio: the sidecar takes the audio file's own name.
    auto s = Run(Scan(peaks, PeakMoveTarget::NextToSource));
    EXPECT_EQ(s.moved, 1);
    // The setting follows each move, so that the lookup reads where the cache now lies.
    Settings::SetPeakFileLocation(1);
    EXPECT_TRUE(fs::exists(audio + ".qrtnpk"));
    EXPECT_TRUE(LoadAudioCache(audio, cache));

    // A lower-case sidecar beside the mixed-case audio file goes to the peak folder under the
    // name the lookup builds.
    fs::rename(audio + ".qrtnpk", music + "/song.wav.qrtnpk");
    // The scan finds Song.WAV beside "song.wav.qrtnpk" and takes the prefix from the audio. A
    // prefix from the sidecar would give "song.wav_...", another name where case counts.
    s = Run(Scan(music, PeakMoveTarget::AppData));
    EXPECT_EQ(s.moved, 1);
    Settings::SetPeakFileLocation(0);
    EXPECT_TRUE(fs::exists(inPeaks));
    // Emptied, so that the data of the earlier load cannot pass for a new one.
    cache = {};
    EXPECT_TRUE(LoadAudioCache(audio, cache));

    // To a chosen folder: the fingerprint name stays.
    const std::string custom = home.Root() + "/Chosen Peaks";
    s = Run(Scan(peaks, PeakMoveTarget::Custom, custom));
    EXPECT_EQ(s.moved, 1);
    Settings::SetPeakFileLocation(2);
    // The setting takes a wide string, so the UTF-8 path is converted; it must name the same
    // folder as the move did.
    Settings::SetCustomPeakFolder(Utf8ToWideLossless(custom));
    EXPECT_TRUE(fs::exists(custom + "/Song.WAV_" + hex + ".qrtnpk"));
    cache = {};
    EXPECT_TRUE(LoadAudioCache(audio, cache));
}

}  // namespace
}  // namespace qrtn
