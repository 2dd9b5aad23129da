// The peak cache file scanner on real trees: what a walk records and counts, and the delete
// and move jobs with the real file access registry, readers on other threads and the delete
// veto of the open mix.
#include "maintenance/PeakFileScanner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/FileAccessRegistry.h"
#include "core/FileIdentity.h"
#include "core/Text.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Runs one job to its end and hands back what its completion function received; the scanner
// is free again when it returns.
template <typename Summary, typename StartFn>
Summary RunJob(const PeakFileScanner& scanner, StartFn start) {
    // Summary cannot be deduced from the arguments, so each caller names it. The completion
    // function sets the promise, and this thread waits on its future, which also hands the result
    // safely from one thread to the other.
    std::promise<Summary> done;
    auto result = done.get_future();
    EXPECT_TRUE(start([&done](Summary s) { done.set_value(std::move(s)); }));
    // The limit turns a job that hangs into a failed test instead of a blocked run; get() alone
    // would wait without end.
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the job did not end";
        return {};
    }
    // The summary can arrive while the scanner still reports busy. A job started in that gap would
    // be refused, so the loop below waits until the next one can start.
    Summary summary = result.get();
    while (scanner.IsBusy()) std::this_thread::yield();
    return summary;
}

// Mode 0 walks the given roots. Mode 1 ignores the need for them and takes its roots from the
// function set with SetDriveRoots.
PeakFileScanner::ScanResult Scan(PeakFileScanner& scanner, std::vector<std::string> roots, int mode = 0) {
    return RunJob<PeakFileScanner::ScanResult>(scanner,
        [&](auto done) { return scanner.StartScan(mode, std::move(roots), {}, std::move(done)); });
}

PeakFileScanner::DeleteSummary Delete(PeakFileScanner& scanner, std::vector<std::string> paths) {
    return RunJob<PeakFileScanner::DeleteSummary>(scanner,
        [&](auto done) { return scanner.StartDelete(std::move(paths), {}, std::move(done)); });
}

PeakFileScanner::MoveSummary Move(PeakFileScanner& scanner, std::vector<PeakFileScanner::MoveJob> jobs) {
    return RunJob<PeakFileScanner::MoveSummary>(scanner,
        [&](auto done) { return scanner.StartMove(std::move(jobs), {}, std::move(done)); });
}

// Compares paths byte for byte. The pointer leads into r.entries, so r must outlive it unchanged;
// null means the scan did not record the path.
const PeakGc::PeakEntry* Find(const PeakFileScanner::ScanResult& r, const std::string& path) {
    for (const PeakGc::PeakEntry& e : r.entries)
        if (e.path == path) return &e;
    return nullptr;
}

// Sets access and write time to whole seconds, which makes the comparisons of the move tests
// exact. NOFOLLOW would set the time of a link itself, not of its target.
void SetTime(const std::string& path, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The two paths are only names here; the folders come into being when a test writes into them.
// "outside" lies beside the root, so a walk can reach it through a link alone.
class PeakScanTest : public test::TempHomeTest {
protected:
    std::string root = home.Root() + "/music";
    std::string outside = home.Root() + "/outside";
    PeakFileScanner scanner;
};

TEST_F(PeakScanTest, RecordsOnlyTheUsersOwnRegularCacheFilesAndCountsEveryFileOnce) {
    test::LogCapture log;
    const std::string a = root + "/a";
    // The cache name is upper case and its audio lower case: the pairing must not depend on letter
    // case.
    WriteFileBytes(a + "/Track.MP3.QRTNPK", "12345");
    WriteFileBytes(a + "/track.mp3", "audio");
    WriteFileBytes(a + "/Song.mp3_0123456789ABCDEF.qrtnpk", "1234567");
    // Nothing stands before the extension, yet the file is a cache file and has to be recorded.
    WriteFileBytes(a + "/.qrtnpk", "1");
    WriteFileBytes(a + "/song.qrtnpk", "12");
    WriteFileBytes(a + "/Song.wav", "audio");
    // Not the Latin-1 name's bytes in UTF-8: the name is kept byte for byte.
    const std::string latin1 = root + "/caf\xE9";
    WriteFileBytes(latin1 + "/z.qrtnpk", "123");
    // A link to a folder and a link to a cache file: neither walked, recorded nor counted.
    WriteFileBytes(outside + "/x.qrtnpk", "x");
    fs::create_directory_symlink(outside, root + "/linked");
    fs::create_symlink(outside + "/x.qrtnpk", a + "/ln.qrtnpk");
    // It has the right extension but is no regular file. Opening a pipe for reading can block
    // until a writer comes, so a scan must sort it out by type first.
    ASSERT_EQ(::mkfifo((a + "/fifo.qrtnpk").c_str(), 0600), 0);
    int counted = 7;  // the six regular files of a and z.qrtnpk
    // Only root can give a file to another user. Under other accounts this case is left out, and
    // the checks further down depend on the same flag.
    const bool root_user = ::geteuid() == 0;
    if (root_user) {
        WriteFileBytes(a + "/other.qrtnpk", "other");
        ASSERT_EQ(::chown((a + "/other.qrtnpk").c_str(), 4242, 4242), 0);
        ++counted;
    }
    // 33 levels below the root are not listed: depth 32 is.
    std::string deep = root;
    for (int level = 1; level <= 33; ++level) {
        deep += "/d";
        if (level == 32) WriteFileBytes(deep + "/deep32.qrtnpk", "12");
        if (level == 33) WriteFileBytes(deep + "/deep33.qrtnpk", "12");
    }
    ++counted;  // deep32

    // The same root with a trailing "/" and once more through a subfolder, empty and "/" roots.
    const auto r = Scan(scanner, {root, root + "//", "", "///", a});
    // Skipped roots, empty or "/", are no cancellation; the other roots are still walked to the
    // end.
    EXPECT_FALSE(r.cancelled);
    // "deep" ends at level 33; cutting its last "/d" gives level 32, the deepest one whose files
    // are found. Each path appears once although "a" is walked twice.
    EXPECT_THAT(r.paths, UnorderedElementsAre(a + "/Track.MP3.QRTNPK", a + "/Song.mp3_0123456789ABCDEF.qrtnpk",
                                              a + "/.qrtnpk", a + "/song.qrtnpk", latin1 + "/z.qrtnpk",
                                              deep.substr(0, deep.size() - 2) + "/deep32.qrtnpk"));
    // The sizes in the order of the paths above, 20 bytes in all.
    EXPECT_EQ(r.totalBytes, 5 + 7 + 1 + 2 + 3 + 2);
    ASSERT_FALSE(r.folders.empty());
    // Four of the six cache files lie in "a", with 5 + 7 + 1 + 2 = 15 bytes. The second walk of
    // "a" must not double either number.
    EXPECT_EQ(r.folders.front().folder, a);
    EXPECT_EQ(r.folders.front().count, 4);
    EXPECT_EQ(r.folders.front().bytes, 15);

    const PeakGc::PeakEntry* sidecar = Find(r, a + "/Track.MP3.QRTNPK");
    ASSERT_NE(sidecar, nullptr);
    // The name without its extension still ends in an audio extension, which makes it a sidecar.
    // The source name is kept in lower case.
    EXPECT_EQ(sidecar->name.nameKind, PeakNameKind::Sidecar);
    EXPECT_EQ(sidecar->name.sourceName, "track.mp3");
    EXPECT_TRUE(sidecar->audioBeside);
    EXPECT_EQ(sidecar->audioName, "track.mp3");
    // The folder is stored in lower case for comparing, while the entry's path keeps the spelling
    // on disk.
    EXPECT_EQ(sidecar->folder, ToLowerUtf8(a));
    const PeakGc::PeakEntry* fingerprinted = Find(r, a + "/Song.mp3_0123456789ABCDEF.qrtnpk");
    ASSERT_NE(fingerprinted, nullptr);
    // The 16 hex digits between "_" and the extension become one 64-bit number; their letter case
    // does not matter.
    EXPECT_EQ(fingerprinted->name.fingerprint, 0x0123456789abcdefULL);
    // Song.wav shares only the stem. A fingerprint name carries the full audio name, so just a
    // song.mp3 would count.
    EXPECT_FALSE(fingerprinted->audioBeside) << "no song.mp3 lies there";
    const PeakGc::PeakEntry* stem = Find(r, a + "/song.qrtnpk");
    ASSERT_NE(stem, nullptr);
    // A bare stem matches audio of that stem with another extension. The audio name keeps its
    // spelling on disk, "Song.wav", not the lower case of the cache name.
    EXPECT_TRUE(stem->audioBeside) << "Song.wav has that stem";
    EXPECT_EQ(stem->audioName, "Song.wav");
    struct stat st {};
    ASSERT_EQ(::stat((a + "/Track.MP3.QRTNPK").c_str(), &st), 0);
    // Write times are nanoseconds since the epoch. Widening the seconds before the product keeps
    // it from overflowing where they are narrower.
    EXPECT_EQ(sidecar->lastWriteTime, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);

    // The subfolder root counts its files a second time: processed shows in the log line.
    const int processed = counted + (counted - 2);  // the files of a again, without z.qrtnpk and deep32
    // Without root rights this is 8 + 6 = 14, with them 9 + 7 = 16. Peaks stay at 6 and bytes at
    // 20, since only the processed count includes repeats.
    EXPECT_TRUE(log.Contains("PeakFileScanner: scan complete, peaks found: 6, processed: " + std::to_string(processed) +
                             ", bytes: 20"))
        << log.Text();

    // Deleting everything found leaves the link's target and the other user's file alone, and
    // reaches the Latin-1 folder.
    const auto s = Delete(scanner, r.paths);
    // As many as were found: each recorded path can be opened and deleted again in its raw bytes.
    EXPECT_EQ(s.deleted, 6);
    EXPECT_TRUE(fs::exists(outside + "/x.qrtnpk"));
    EXPECT_FALSE(fs::exists(latin1 + "/z.qrtnpk"));
    if (root_user) EXPECT_TRUE(fs::exists(a + "/other.qrtnpk"));
}

TEST_F(PeakScanTest, EmptyRootsCancelBeforeTheFirstRootAndSystemFoldersAtTheTop) {
    {
        // The inner scope ends this capture before the scans below write their own lines.
        test::LogCapture log;
        const auto r = Scan(scanner, {});
        EXPECT_FALSE(r.cancelled);
        EXPECT_TRUE(r.entries.empty());
        EXPECT_TRUE(log.Contains("PeakFileScanner: scan complete, peaks found: 0, processed: 0, bytes: 0"));
    }
    // Two system names at the top and one a level deeper, in lower case: the position decides, not
    // the name alone.
    WriteFileBytes(root + "/Windows/top.qrtnpk", "1");
    WriteFileBytes(root + "/Program Files/top.qrtnpk", "1");
    WriteFileBytes(root + "/sub/windows/deeper.qrtnpk", "1");
    // All disks: system names are skipped at the top of each disk only.
    scanner.SetDriveRoots([this] { return std::vector<std::string>{root}; });
    // The root list is empty, so the single result must come from the function set above.
    auto r = Scan(scanner, {}, 1);
    EXPECT_THAT(r.paths, ElementsAre(root + "/sub/windows/deeper.qrtnpk"));
    // Known locations: nothing is skipped by name.
    r = Scan(scanner, {root});
    // The same tree gives all three files once the root is named by the caller.
    EXPECT_EQ(r.paths.size(), 3u);

    // Cancelling inside the lookup falls after the start of the job and before its first root. The
    // three cache files must then stay unseen, which shows that the request is not lost between
    // lookup and walk.
    scanner.SetDriveRoots([this] {
        scanner.Cancel();
        return std::vector<std::string>{root};
    });
    r = Scan(scanner, {}, 1);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.entries.empty());
}

TEST_F(PeakScanTest, AllDisksAreTheHomeAndTheLocalDisksThatAreNotRemovable) {
    const std::string sys = home.Root() + "/system";
    // The fake tree stands in for "/". In a mountinfo line the third field is the device, the
    // fifth the mount point, and the file system type follows the dash: 8:17 is the vfat stick at
    // /media/usb.
    WriteFileBytes(sys + "/proc/self/mountinfo",
                   "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                   "30 22 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
                   "31 22 8:33 / /mnt/data rw - ext4 /dev/sdc1 rw\n"
                   "32 22 0:40 / /mnt/tmp rw - tmpfs tmpfs rw\n"
                   "33 22 0:41 / /mnt/share rw - nfs server:/x rw\n"
                   "34 22 8:33 /sub /mnt/bind rw - ext4 /dev/sdc1 rw\n");
    // The removable flag belongs to the whole disk, while the mount names a partition. The folder
    // sdb/sdb1 is what ties the partition to its disk.
    WriteFileBytes(sys + "/sys/block/sdb/removable", "1\n");
    fs::create_directories(sys + "/sys/block/sdb/sdb1");
    // A "0" keeps the disk. Device 8:33 is mounted twice, and both mount points are expected in
    // the list.
    WriteFileBytes(sys + "/sys/block/sdc/removable", "0\n");
    fs::create_directories(sys + "/sys/block/sdc/sdc1");
    // "/" is never a root; tmpfs, nfs and the removable stick are left out.
    EXPECT_THAT(ListFixedDrives(sys), ElementsAre(std::string(std::getenv("HOME")), "/mnt/bind", "/mnt/data"));
}

TEST_F(PeakScanTest, OneJobAtATimeAndNoneAfterShutdown) {
    // The lookup waits on this future and so holds the first job open. The second start is then
    // sure to meet a busy scanner, whatever the timing.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inJob{false};
    scanner.SetDriveRoots([&] {
        inJob = true;
        released.wait();
        return std::vector<std::string>{};
    });
    std::promise<void> finished;
    // Mode 1, because only that mode calls the lookup. The completion sets a promise, so the test
    // can tell when the job is through.
    ASSERT_TRUE(scanner.StartScan(1, {}, {}, [&](PeakFileScanner::ScanResult) { finished.set_value(); }));
    while (!inJob) std::this_thread::yield();
    EXPECT_TRUE(scanner.IsBusy());
    bool called = false;
    // A refused start returns false and must drop its completion function; "called" is checked at
    // the very end to catch a late call as well.
    EXPECT_FALSE(scanner.StartDelete({root + "/x.qrtnpk"}, {}, [&](PeakFileScanner::DeleteSummary) { called = true; }));
    release.set_value();
    finished.get_future().wait();
    // After this call the scanner is idle, yet it takes no more jobs: the start below has to fail
    // for that reason and not because of a running job.
    scanner.CancelAndJoin();
    EXPECT_FALSE(scanner.IsBusy());
    EXPECT_FALSE(scanner.StartScan(0, {root}, {}, [&](PeakFileScanner::ScanResult) { called = true; }));
    EXPECT_FALSE(called);
}

TEST_F(PeakScanTest, ProgressAtMostOncePer500FilesOrTwoSeconds) {
    // None of these is a cache file, so progress has to follow the files processed, not the files
    // found.
    for (int i = 0; i < 1200; ++i) WriteFileBytes(root + "/f" + std::to_string(i) + ".txt", "");
    std::vector<std::int64_t> reports;
    // Scan() passes no progress function, so the job is started directly. "reports" needs no lock,
    // as it is read only after RunJob has seen the scanner idle.
    RunJob<PeakFileScanner::ScanResult>(scanner, [&](auto done) {
        return scanner.StartScan(
            0, {root}, [&](const std::string&, std::int64_t processed, std::int64_t, std::int64_t) { reports.push_back(processed); },
            std::move(done));
    });
    // The steady clock may pass two seconds on a loaded machine; never more often than that.
    ASSERT_FALSE(reports.empty());
    // 1200 / 500 gives 2, and 2 more are allowed for the clock: at most 4 reports.
    EXPECT_LE(reports.size(), 1200u / 500u + 2u);
}

class PeakFileJobTest : public test::TempHomeTest {
protected:
    // The registry is shared by the whole process, and some vetoes refer to locals of their test.
    // A veto left in place would reach the next test with dangling references.
    void TearDown() override { FileAccessRegistry::Instance().SetDeleteVeto({}); }
    std::string dir = home.Root() + "/peaks";
    PeakFileScanner scanner;
};

TEST_F(PeakFileJobTest, DeleteCountsGoneFilesAsDeletedAndKeepsVetoedAndReadFiles) {
    {
        test::LogCapture log;
        // An empty list is a normal job: it is accepted, completes and writes its log line.
        const auto s = Delete(scanner, {});
        EXPECT_EQ(s.deleted + s.errors + s.cancelled, 0);
        EXPECT_TRUE(log.Contains("PeakFileScanner: delete done \xE2\x80\x94 deleted=0 errors=0 cancelled=0"));
    }
    // One file that can go, one that the veto protects and one that a reader holds; the missing
    // path joins them in the call.
    const std::string plain = dir + "/plain.qrtnpk", mixCache = dir + "/mix.qrtnpk", read = dir + "/read.qrtnpk";
    for (const std::string& p : {plain, mixCache, read}) WriteFileBytes(p, "cache");
    FileAccessRegistry& registry = FileAccessRegistry::Instance();
    // True from the veto means the path must not be deleted. The other paths still go through the
    // normal claim.
    registry.SetDeleteVeto([mixCache](std::string_view path) { return path == mixCache; });
    // A reader that holds its token past the claim's wait.
    std::promise<void> holding, letGo;
    // The first promise makes sure that the token is live before the delete starts, the second is
    // set only after the delete has returned. The claim on this file can therefore not succeed; it
    // has to run into its time limit.
    std::thread reader([&] {
        FileAccessToken token = registry.Acquire(read, FileAccessKind::Analysis);
        EXPECT_TRUE(token.IsLive());
        holding.set_value();
        letGo.get_future().wait();
    });
    holding.get_future().wait();
    const auto s = Delete(scanner, {plain, dir + "/missing.qrtnpk", mixCache, read});
    letGo.set_value();
    reader.join();
    // The plain file and the missing one: a file that is already gone meets the goal.
    EXPECT_EQ(s.deleted, 2);
    // The vetoed file and the one being read. Both are errors, not cancellations, and neither
    // stops the rest of the list.
    EXPECT_EQ(s.errors, 2);
    EXPECT_EQ(s.cancelled, 0);
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_TRUE(fs::exists(mixCache));
    EXPECT_TRUE(fs::exists(read));
    // The timed-out claim's mark is gone: readers get in again.
    const auto snapshot = registry.Inspect(read);
    // No snapshot at all is fine too, as it holds no pending mark. A mark left behind would keep
    // later readers out.
    EXPECT_TRUE(!snapshot || !snapshot->deletePending);
    EXPECT_TRUE(registry.Acquire(read, FileAccessKind::Analysis).IsLive());
}

TEST_F(PeakFileJobTest, CancelAfterThreeOfTenLeavesSevenNotAttempted) {
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        paths.push_back(dir + "/f" + std::to_string(i) + ".qrtnpk");
        WriteFileBytes(paths.back(), "c");
    }
    // The veto runs inside each claim: the third claim cancels, and the third file still goes.
    std::atomic<int> claims{0};
    // Claims 1 and 2 pass. Claim 3 cancels the job but returns false, so f2 is still deleted; the
    // next check of the cancel request stops before f3.
    FileAccessRegistry::Instance().SetDeleteVeto([&](std::string_view) {
        if (++claims == 3) scanner.Cancel();
        return false;
    });
    const auto s = Delete(scanner, paths);
    // Three deleted and seven cancelled make up the ten paths, so no file is left without a count.
    EXPECT_EQ(s.deleted, 3);
    EXPECT_EQ(s.cancelled, 7);
    EXPECT_FALSE(fs::exists(paths[2]));
    EXPECT_TRUE(fs::exists(paths[3]));
}

TEST_F(PeakFileJobTest, MoveByWriteTimeOnOneFileSystem) {
    const std::string to = home.Root() + "/target";
    // Times are in seconds, as SetTime takes them, and 0 is free to mean "none" because no case
    // uses it as a real time.
    struct Case {
        const char* name;
        std::int64_t sourceTime;
        std::int64_t destinationTime;  // 0: no destination
    };
    // Only a strictly newer source wins. With 200 against 100 it replaces the destination; with
    // 100 against 100 or 200 the destination stays and the source is dropped.
    const std::vector<Case> cases = {{"new.qrtnpk", 100, 0}, {"newer.qrtnpk", 200, 100}, {"same.qrtnpk", 100, 100},
                                     {"older.qrtnpk", 100, 200}};
    std::vector<PeakFileScanner::MoveJob> jobs;
    for (const Case& c : cases) {
        // The content names the source, so a later read tells which of the two files survived.
        WriteFileBytes(dir + "/" + c.name, std::string("source ") + c.name);
        SetTime(dir + "/" + c.name, c.sourceTime);
        if (c.destinationTime != 0) {
            WriteFileBytes(to + "/" + c.name, "destination");
            SetTime(to + "/" + c.name, c.destinationTime);
        }
        // The target name is given, so the last two fields, the audio path and the name prefix,
        // stay empty.
        jobs.push_back({dir + "/" + c.name, to, c.name, "", ""});
    }
    jobs.push_back({dir + "/new.qrtnpk", "", "x.qrtnpk", "", ""});  // no folder: skipped
    WriteFileBytes(dir + "/caf\xE9.qrtnpk", "latin-1");
    jobs.push_back({dir + "/caf\xE9.qrtnpk", to + "/d\xE9j\xE0", "caf\xE9.qrtnpk", "", ""});  // not UTF-8
    WriteFileBytes(dir + "/stay.qrtnpk", "stay");
    jobs.push_back({dir + "/stay.qrtnpk", dir, "stay.qrtnpk", "", ""});  // onto itself: counted nowhere
    // Onto itself through a linked folder: the only copy stays.
    WriteFileBytes(dir + "/linked.qrtnpk", "linked");
    fs::create_directory_symlink(dir, home.Root() + "/link-to-source");
    // The two paths differ as text but lead to the same file. Treated as a separate destination of
    // equal time, it would fall under the "same" case, and dropping the source would delete the
    // only copy.
    jobs.push_back({dir + "/linked.qrtnpk", home.Root() + "/link-to-source", "linked.qrtnpk", "", ""});
    const auto s = Move(scanner, jobs);
    // Of the eight jobs two are moved ("new" and the Latin-1 file), one replaces, two are dropped
    // and one is skipped. The two moves onto themselves appear in no count.
    EXPECT_EQ(s.moved, 2);
    EXPECT_EQ(s.replacedOlder, 1);
    EXPECT_EQ(s.droppedOlder, 2);
    // The target subfolder did not exist before, so the move has to create it under its raw bytes.
    EXPECT_EQ(ReadFileBytes(to + "/d\xE9j\xE0/caf\xE9.qrtnpk"), "latin-1");
    EXPECT_EQ(s.skipped, 1);
    EXPECT_EQ(s.errors, 0);
    EXPECT_EQ(ReadFileBytes(to + "/new.qrtnpk"), "source new.qrtnpk");
    EXPECT_EQ(ReadFileBytes(to + "/newer.qrtnpk"), "source newer.qrtnpk");
    EXPECT_EQ(ReadFileBytes(to + "/same.qrtnpk"), "destination");
    EXPECT_EQ(ReadFileBytes(to + "/older.qrtnpk"), "destination");
    // Moved or dropped, the source is gone in all four cases.
    for (const Case& c : cases) EXPECT_FALSE(fs::exists(dir + "/" + c.name)) << c.name;
    EXPECT_EQ(ReadFileBytes(dir + "/stay.qrtnpk"), "stay");
    EXPECT_EQ(ReadFileBytes(dir + "/linked.qrtnpk"), "linked");
}

TEST_F(PeakFileJobTest, MoveNamesByTheAudioFingerprintAndRefusesTheOpenMixsFiles) {
    const std::string to = home.Root() + "/target";
    const std::string audio = home.Root() + "/music/Song.MP3";
    WriteFileBytes(audio, "some audio bytes");
    WriteFileBytes(dir + "/Song.MP3.qrtnpk", "sidecar");
    WriteFileBytes(dir + "/lost.mp3.qrtnpk", "sidecar of nothing");
    WriteFileBytes(dir + "/mix.qrtnpk", "the mix reads me");
    // With a write time of 10 seconds this file is far older than its source, so by time alone it
    // would be replaced. Only the veto keeps it.
    WriteFileBytes(to + "/held.qrtnpk", "older, but the mix reads me");
    SetTime(to + "/held.qrtnpk", 10);
    WriteFileBytes(dir + "/held.qrtnpk", "newer");
    const std::string mixCache = dir + "/mix.qrtnpk", held = to + "/held.qrtnpk";
    // It covers the source of one job and the destination of another, because a move deletes at
    // both ends.
    FileAccessRegistry::Instance().SetDeleteVeto(
        [&](std::string_view path) { return path == mixCache || path == held; });
    // The first two jobs leave the target name empty and give the audio path and prefix instead;
    // the name is then built from the audio's fingerprint. The last two give a fixed name and test
    // the veto.
    const auto s = Move(scanner, {{dir + "/Song.MP3.qrtnpk", to, "", audio, "Song.MP3"},
                                  {dir + "/lost.mp3.qrtnpk", to, "", home.Root() + "/music/lost.mp3", "lost.mp3"},
                                  {mixCache, to, "mix.qrtnpk", "", ""},
                                  {dir + "/held.qrtnpk", to, "held.qrtnpk", "", ""}});
    // Sixteen hex digits and the closing zero. The digits are padded with zeros and in lower case,
    // as the file name expects them.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(ComputeAudioFingerprint(audio)));
    EXPECT_EQ(ReadFileBytes(to + "/Song.MP3_" + hex + ".qrtnpk"), "sidecar");
    EXPECT_EQ(s.moved, 1);
    EXPECT_EQ(s.skipped, 1) << "an unreadable audio file names nothing";
    EXPECT_EQ(s.errors, 2) << "the open mix's cache is neither moved nor replaced";
    EXPECT_EQ(ReadFileBytes(mixCache), "the mix reads me");
    EXPECT_EQ(ReadFileBytes(held), "older, but the mix reads me");
}

// Another file system for the destination: /dev/shm where it is a separate device.
std::string OtherDevice(const std::string& from) {
    // A rename works only within one device, so equal device numbers would not exercise the copy.
    // A failed stat gives the same empty result, and the test is skipped.
    struct stat a {}, b {};
    if (::stat(from.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return {};
    return "/dev/shm";
}

TEST_F(PeakFileJobTest, MoveAcrossFileSystemsCopiesWithModeAndTimeThenRemovesTheSource) {
    const std::string shm = OtherDevice(home.Root());
    if (shm.empty()) GTEST_SKIP() << "no second file system for a cross-device move";
    // This folder lies outside the temporary home and is shared by all processes; the process id
    // keeps parallel runs apart.
    const std::string to = shm + "/qrtn-peak-move-" + std::to_string(::getpid());
    fs::create_directories(to);
    WriteFileBytes(dir + "/a.qrtnpk", std::string(200000, 'a'));
    // A new copy would normally get the current time and default rights. An unusual mode and an
    // old time show that both were carried over. A lost time would also mislead later moves, which
    // choose by it.
    ASSERT_EQ(::chmod((dir + "/a.qrtnpk").c_str(), 0640), 0);
    SetTime(dir + "/a.qrtnpk", 1234567);
    WriteFileBytes(dir + "/b.qrtnpk", "newer");
    WriteFileBytes(to + "/b.qrtnpk", "older");
    // The destination is dated 5 seconds after the epoch and the source just now, so this job
    // replaces, here across devices.
    SetTime(to + "/b.qrtnpk", 5);
    const auto s = Move(scanner, {{dir + "/a.qrtnpk", to, "a.qrtnpk", "", ""}, {dir + "/b.qrtnpk", to, "b.qrtnpk", "", ""}});
    EXPECT_EQ(s.moved, 1);
    EXPECT_EQ(s.replacedOlder, 1);
    EXPECT_EQ(ReadFileBytes(to + "/a.qrtnpk"), std::string(200000, 'a'));
    EXPECT_EQ(ReadFileBytes(to + "/b.qrtnpk"), "newer");
    struct stat st {};
    ASSERT_EQ(::stat((to + "/a.qrtnpk").c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567);
    EXPECT_FALSE(fs::exists(dir + "/a.qrtnpk"));
    EXPECT_FALSE(fs::exists(dir + "/b.qrtnpk"));
    // A directory is listed in no fixed order, so the names are sorted before comparing. Exactly
    // two names show that the copying left no helper file.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(to)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("a.qrtnpk", "b.qrtnpk")) << "no temporary is left";
    // Nothing else removes this folder, as it is not part of the temporary home.
    fs::remove_all(to);
}

}  // namespace
}  // namespace qrtn
