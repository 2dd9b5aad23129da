#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/Settings.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using SettingsStress = test::TempHomeTest;

// Every write is a read-modify-write of the whole file; without one lock around it, two
// writers read the same old file and the later rename drops the other's key.
TEST_F(SettingsStress, ConcurrentWritersLoseNoKey) {
    constexpr int kThreads = 8;
    constexpr int kKeysPerThread = 20;
    Settings::SetPeakFileLocation(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string section = t % 2 == 0 ? "Even" : "Odd";
            for (int k = 0; k < kKeysPerThread; ++k) {
                Settings::SetInt(section, "T" + std::to_string(t) + "K" + std::to_string(k), t * 100 + k);
                // Readers in between, as the analysis workers are.
                if (Settings::GetPeakFilePath("/m/a.mp3", 0).empty()) ADD_FAILURE() << "empty peak path";
                Settings::GetInt("Render", "Threads", 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    int missing = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeysPerThread; ++k)
            if (Settings::GetInt(t % 2 == 0 ? "Even" : "Odd", "T" + std::to_string(t) + "K" + std::to_string(k),
                                 -1) != t * 100 + k)
                ++missing;
    EXPECT_EQ(missing, 0) << "keys lost by concurrent writers";
}

}  // namespace
}  // namespace qrtn
