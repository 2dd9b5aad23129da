// The scanner's start discipline under contention: starts, cancels and the shutdown from two
// threads never run two jobs at once, never call a refused job's functions, and every started
// job completes exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/MaintenanceOverlay.h"
#include "maintenance/PeakFileScanner.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

TEST(PeakScannerStress, StartsCancelsAndShutdownFromTwoThreads) {
    test::TempHome home;
    for (int i = 0; i < 50; ++i) test::WriteFileBytes(home.Root() + "/m/d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".qrtnpk", "c");
    PeakFileScanner scanner;
    std::atomic<int> started{0}, completed{0}, running{0}, overlap{0};
    std::atomic<bool> stop{false};
    auto worker = [&](int seed) {
        for (int i = 0; !stop && i < 400; ++i) {
            const bool ok = (i + seed) % 3 == 0
                                ? scanner.StartScan(0, {home.Root() + "/m"}, {},
                                                    [&](PeakFileScanner::ScanResult) {
                                                        if (++running > 1) ++overlap;
                                                        --running;
                                                        ++completed;
                                                    })
                                : scanner.StartDelete({home.Root() + "/none.qrtnpk"}, {}, [&](PeakFileScanner::DeleteSummary) {
                                      if (++running > 1) ++overlap;
                                      --running;
                                      ++completed;
                                  });
            if (ok) ++started;
            if (i % 7 == 0) scanner.Cancel();
            // The overlay's setters race with its readers as a job's progress does.
            MaintenanceOverlay::SetProgress(i, 400, 0);
            MaintenanceOverlay::SetDetail("/m/f" + std::to_string(i));
            (void)MaintenanceOverlay::Snapshot();
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    scanner.CancelAndJoin();
    EXPECT_FALSE(scanner.StartDelete({}, {}, {})) << "no start after the shutdown";
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(completed.load(), started.load()) << "every started job completed once, none after the join";
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_FALSE(scanner.IsBusy());
    MaintenanceOverlay::Reset();
}

}  // namespace
}  // namespace qrtn
