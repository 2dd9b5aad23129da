// The peak cache file tools on one tree of 200,000 files in 10,000 folders, 50,000 of them
// cache files of the three name kinds: the scan beside find(1) on the same warm tree, with its
// progress calls against their bound; a delete of the caches beside find -delete on a copy; moves
// to another file system beside cp -p and rm; and the delete-old split of 50,000 entries against
// 50,000 tracks as a share of a 60 Hz frame.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "audio/files/PeakFileSweep.h"
#include "core/FileAccessRegistry.h"
#include "maintenance/PeakFileScanner.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"

namespace {

using qrtn::PeakFileScanner;
using Clock = std::chrono::steady_clock;

// Each benchmark sets the scanner or the split function against a yardstick: find, cp with rm, or
// the length of a display frame. The scanner reports through callbacks, so the code blocks on a
// promise and then waits until the scanner is idle before it goes on. The scan reads one shared
// tree that it leaves unchanged, while the delete and the move use up their files and therefore
// build a fresh pair of identical sets per pass, one for each side. The split works on lists in
// memory and touches no files.
constexpr int kFolders = 10000;
// Used just for the progress bound. MakeTree has its own counts, 15 plus 5, so a change there must
// be repeated here.
constexpr int kFilesPerFolder = 20;  // 5 of them caches

void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << 'x'; }

// Folder i: 15 other files, then a fingerprint cache and a sidecar beside its audio (counted
// among the 15), a second fingerprint cache, a sidecar without audio and a stem-named cache.
void MakeTree(const std::string& root, bool cachesOnly) {
    // Folders are spread over 100 parents of 100 each: folder 250 becomes d2/f250. The parent is
    // made when f reaches a multiple of 100, before its first child needs it.
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = root + "/d" + std::to_string(f / 100) + "/f" + std::to_string(f);
        if (f % 100 == 0) ::mkdir((root + "/d" + std::to_string(f / 100)).c_str(), 0755);
        ::mkdir(folder.c_str(), 0755);
        if (!cachesOnly)
            for (int i = 0; i < 15; ++i) Touch(folder + "/Track " + std::to_string(i) + (i < 10 ? ".mp3" : ".jpg"));
        // The sum stays between 10 and 99, so the number always has two digits and the name keeps
        // its length: folder 95 gets 15.
        Touch(folder + "/Track 0.mp3_00000000000000" + std::to_string(10 + f % 90) + ".qrtnpk");
        Touch(folder + "/Track 1.mp3.qrtnpk");
        Touch(folder + "/Track 2.mp3_00000000000000aa.qrtnpk");
        Touch(folder + "/Lost.mp3.qrtnpk");
        Touch(folder + "/Track 3.qrtnpk");
    }
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Tree {
    qrtn::bench::BenchFolder folder{"peakscan"};
    // Must stay below folder, because members are initialised in the order of declaration and this
    // one reads the folder's path.
    std::string root = folder.Path() + "/tree";
    Tree() {
        ::mkdir(root.c_str(), 0755);
        MakeTree(root, false);
    }
};

// Built on first use and kept to the end of the process. Sharing is possible because the scan
// benchmark does not alter the tree.
Tree& SharedTree() {
    static Tree tree;
    return tree;
}

// Turns the asynchronous scan into a blocking call. The callbacks hold references to locals here,
// so the function must not return before the result has arrived. It adds to progressCalls without
// resetting it; callers that want the count of one scan set it to zero first.
PeakFileScanner::ScanResult ScanOnce(PeakFileScanner& scanner, const std::string& root, std::int64_t& progressCalls) {
    std::promise<PeakFileScanner::ScanResult> done;
    auto result = done.get_future();
    scanner.StartScan(0, {root}, [&](const std::string&, std::int64_t, std::int64_t, std::int64_t) { ++progressCalls; },
                      [&](PeakFileScanner::ScanResult r) { done.set_value(std::move(r)); });
    auto r = result.get();
    // The result can arrive while the scanner still reports busy, and callers use the same scanner
    // again, so this spins until it is idle.
    while (scanner.IsBusy()) {
    }
    return r;
}

void BM_PeakScanBesideFind(benchmark::State& state) {
    Tree& tree = SharedTree();
    PeakFileScanner scanner;
    // Warm: one walk of each first.
    std::int64_t calls = 0;
    ScanOnce(scanner, tree.root, calls);
    qrtn::platform::RunProcess({"find", tree.root, "-type", "f", "-printf", "%s %T@ %p\\n"});
    double scanSeconds = 0, findSeconds = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        calls = 0;
        // This clock runs beside the library's own timer because the ratio to find needs the
        // seconds of a single scan. The counters show the last of the three iterations.
        const auto start = Clock::now();
        const auto r = ScanOnce(scanner, tree.root, calls);
        scanSeconds = Seconds(start);
        found = r.entries.size();
        state.PauseTiming();
        const auto findStart = Clock::now();
        // The size and time fields make find look up the metadata of each file instead of just
        // listing names.
        qrtn::platform::RunProcess({"find", tree.root, "-type", "f", "-printf", "%s %T@ %p\\n"});
        findSeconds = Seconds(findStart);
        state.ResumeTiming();
    }
    const double files = double(kFolders) * kFilesPerFolder;
    state.counters["found"] = double(found);
    state.counters["find_seconds"] = findSeconds;
    state.counters["scan_over_find"] = scanSeconds / findSeconds;  // goal: at most 1.5
    state.counters["progress_calls"] = double(calls);
    // For 200,000 files and a scan of one second this is 400 + 0.5 + 1 = 401.5 calls. The bound is
    // reported beside the count and not enforced.
    state.counters["progress_bound"] = files / 500.0 + scanSeconds / 2.0 + 1.0;
}
// Real time is used because the benchmark thread mostly waits for a result, so its own CPU time
// would say little about the scan.
BENCHMARK(BM_PeakScanBesideFind)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeakDeleteBesideFind(benchmark::State& state) {
    qrtn::bench::BenchFolder folder("peakdelete");
    PeakFileScanner scanner;
    double deleteSeconds = 0, findSeconds = 0, claimSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string ours = folder.Path() + "/ours", theirs = folder.Path() + "/theirs";
        ::mkdir(ours.c_str(), 0755);
        ::mkdir(theirs.c_str(), 0755);
        // Caches only, without the other 15 files, which gives 50,000 files per tree. Building
        // both trees falls in the paused part.
        MakeTree(ours, true);
        MakeTree(theirs, true);
        std::int64_t calls = 0;
        // This scan supplies the paths to delete and is not part of the measured time.
        const auto r = ScanOnce(scanner, ours, calls);
        // The claims alone: what the registry adds to each delete.
        auto& registry = qrtn::FileAccessRegistry::Instance();
        const auto claimStart = Clock::now();
        for (const std::string& p : r.paths) registry.TryAcquireForDelete(p, 0);
        claimSeconds = Seconds(claimStart);
        state.ResumeTiming();
        const auto start = Clock::now();
        std::promise<void> done;
        scanner.StartDelete(r.paths, {}, [&](PeakFileScanner::DeleteSummary) { done.set_value(); });
        done.get_future().wait();
        deleteSeconds = Seconds(start);
        state.PauseTiming();
        // Leftover work of the scanner must not compete with find, which is timed next.
        while (scanner.IsBusy()) {
        }
        const auto findStart = Clock::now();
        qrtn::platform::RunProcess({"find", theirs, "-name", "*.qrtnpk", "-delete"});
        findSeconds = Seconds(findStart);
        qrtn::platform::RunProcess({"rm", "-rf", ours, theirs});
        state.ResumeTiming();
    }
    state.counters["find_seconds"] = findSeconds;
    state.counters["delete_over_find"] = deleteSeconds / findSeconds;  // goal: at most 2
    // Claim time over delete time: 0.1 s of claims against a delete of 2 s shows as 0.05.
    state.counters["claim_share"] = claimSeconds / deleteSeconds;
}
BENCHMARK(BM_PeakDeleteBesideFind)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeakMoveAcrossDevicesBesideCp(benchmark::State& state) {
    struct stat a {}, b {};
    qrtn::bench::BenchFolder folder("peakmove");
    // On one and the same device a move can be a plain rename, with no data copied, and the
    // comparison with cp would mean nothing. So the benchmark is skipped unless the two device
    // numbers differ.
    if (::stat(folder.Path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) {
        state.SkipWithError("no second file system");
        return;
    }
    // The process id keeps parallel runs apart. This directory lies outside the bench folder, so
    // it has to be removed explicitly at the end of each pass.
    const std::string target = "/dev/shm/qrtn-peakmove-bench-" + std::to_string(::getpid());
    constexpr int kMoved = 5000;
    PeakFileScanner scanner;
    double moveSeconds = 0, cpSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string from = folder.Path() + "/from", copy = folder.Path() + "/copy";
        ::mkdir(from.c_str(), 0755);
        ::mkdir(copy.c_str(), 0755);
        ::mkdir(target.c_str(), 0755);
        std::vector<PeakFileScanner::MoveJob> jobs;
        // 5000 files of 64 KiB are about 328 MB per set. Both results stand in /dev/shm until the
        // clean-up, so it needs room for roughly 655 MB.
        const std::string bytes(64 * 1024, 'p');
        for (int i = 0; i < kMoved; ++i) {
            const std::string name = "t" + std::to_string(i) + ".wav.qrtnpk";
            std::ofstream(from + "/" + name, std::ios::binary) << bytes;
            std::ofstream(copy + "/" + name, std::ios::binary) << bytes;
            jobs.push_back({from + "/" + name, target + "/ours", name, "", ""});
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        std::promise<void> done;
        scanner.StartMove(std::move(jobs), {}, [&](PeakFileScanner::MoveSummary) { done.set_value(); });
        done.get_future().wait();
        moveSeconds = Seconds(start);
        state.PauseTiming();
        while (scanner.IsBusy()) {
        }
        const auto cpStart = Clock::now();
        // The directory theirs does not exist yet, so cp creates it as the copy itself and not as
        // a folder around it. Removing the source afterwards is timed too, since a move between
        // devices also has to do both.
        qrtn::platform::RunProcess({"cp", "-rp", copy, target + "/theirs"});
        qrtn::platform::RunProcess({"rm", "-rf", copy});
        cpSeconds = Seconds(cpStart);
        qrtn::platform::RunProcess({"rm", "-rf", from, target});
        state.ResumeTiming();
    }
    state.counters["cp_rm_seconds"] = cpSeconds;
    state.counters["move_over_cp_rm"] = moveSeconds / cpSeconds;
}
BENCHMARK(BM_PeakMoveAcrossDevicesBesideCp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SplitEntriesShareOfAFrame(benchmark::State& state) {
    std::vector<qrtn::PeakGc::PeakEntry> entries;
    std::vector<qrtn::PeakGc::LiveTrack> live;
    std::set<std::string> names;
    for (int i = 0; i < 50000; ++i) {
        qrtn::PeakGc::PeakEntry e;
        const std::string audio = "track " + std::to_string(i) + ".mp3";
        // The three name kinds take turns: track 0 gets the fingerprint form, track 1 the sidecar
        // form, track 2 the stem form.
        const std::string name = i % 3 == 0 ? audio + "_00000000000000aa.qrtnpk" : i % 3 == 1 ? audio + ".qrtnpk"
                                                                                             : "track " + std::to_string(i) + ".qrtnpk";
        qrtn::ParsePeakFileName(name, e.name);
        // Odd entries go to the common folder, even ones beside music, ten to a folder: entry 44
        // lands in /music/f2. Together with the cycles of three and five, each mix of name, place
        // and audioBeside comes round once in 30 entries.
        e.folder = i % 2 ? "/peaks" : "/music/f" + std::to_string(i / 20);
        e.path = e.folder + "/" + name;
        e.inPeakFolder = i % 2 != 0;
        e.audioBeside = i % 5 != 0;
        e.lastWriteTime = i;
        entries.push_back(std::move(e));
        live.push_back({audio, "/music/" + audio, 0});
        names.insert(audio);
    }
    // DoNotOptimize keeps the compiler from dropping a call whose result is not used. The lists
    // are built before the loop and so are not timed.
    for (auto _ : state) benchmark::DoNotOptimize(qrtn::PeakGc::SplitEntries(entries, live, names));
    // A rate divides by the elapsed time and the inversion turns it over, which leaves 60 times
    // the seconds per call. 100 calls in 0.5 s give 100 / 60 / 0.5 = 3.33, inverted 0.3 of a
    // frame.
    state.counters["frames_60hz"] =
        benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SplitEntriesShareOfAFrame)->Unit(benchmark::kMillisecond);

}  // namespace
