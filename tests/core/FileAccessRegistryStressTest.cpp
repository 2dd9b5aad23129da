// Readers, deleters and the interface thread's publishing of the mix paths, all at once.
// Bounded by wall time; meant to run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/FileAccessRegistry.h"
#include "core/FileIdentity.h"
#include "core/MixPathSet.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunTime = std::chrono::milliseconds(200);
constexpr int kPaths = 4;
constexpr FileAccessKind kReaderKinds[] = {FileAccessKind::Streaming, FileAccessKind::Analysis,
                                           FileAccessKind::CacheFingerprint};

// The atomic counter makes this struct neither copyable nor movable, so the traffic lives in a
// plain array whose elements stay put while the threads hold references to them.
struct PathTraffic {
    std::string path;
    // Counts readers that hold a live token at this moment. It is raised after the token is gained
    // and lowered before it is given back, so a nonzero value means that a token is held.
    std::atomic<int> readersInside{0};
};

class RegistryStress : public test::TempHomeTest {};

TEST_F(RegistryStress, NoReaderIsInsideAFileWhileItsDeleteIsGranted) {
    FileAccessRegistry registry;
    MixPathSet mix;
    // The veto keeps a reference to mix and is consulted while another thread publishes to it. The
    // threads are joined before this function ends, so no request can reach mix after it is gone.
    registry.SetDeleteVeto([&mix](std::string_view path) { return mix.Contains(path); });

    PathTraffic traffic[kPaths];
    for (int i = 0; i < kPaths; ++i) traffic[i].path = "/music/track" + std::to_string(i) + ".mp3";

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, refusedReads{0}, granted{0}, busy{0}, vetoed{0};
    std::atomic<int> violations{0};
    std::vector<std::thread> threads;

    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&, r] {
            for (unsigned n = 0; !stop.load(); ++n) {
                // One index picks both path and kind. Because 4 and 3 share no factor, twelve
                // rounds take a reader through every pairing of the two. The offset r starts the
                // four readers on different paths.
                PathTraffic& t = traffic[(n + r) % kPaths];
                FileAccessToken token = registry.Acquire(t.path, kReaderKinds[(n + r) % 3]);
                // Refusal is a normal outcome here, since a deleter may have marked the path. The
                // reader must not touch the counter without a token.
                if (!token) {
                    ++refusedReads;
                    continue;
                }
                ++t.readersInside;
                ++reads;
                if (n % 8 == 0) std::this_thread::yield();
                // This has to come before the release. Otherwise a delete could be granted between
                // the two steps and see a reader that no longer holds anything, which would count
                // as a false violation.
                --t.readersInside;
                if (n % 2 == 0) token.Release();  // otherwise the destructor gives it back
            }
        });
    }
    // Each deleter owns two paths, so no request is nested and every grant is exclusive.
    for (int d = 0; d < 2; ++d) {
        threads.emplace_back([&, d] {
            for (unsigned n = 0; !stop.load(); ++n) {
                // Deleter 0 alternates between paths 0 and 1, deleter 1 between paths 2 and 3.
                PathTraffic& t = traffic[2 * d + n % 2];
                DeleteAccessResult result = registry.TryAcquireForDelete(t.path, 2);
                switch (result.status) {
                    case DeleteAccessStatus::Granted:
                        ++granted;
                        // Looking three times with a yield in between gives readers a chance to
                        // run, so a token wrongly handed out after the grant is noticed too, not
                        // just one that was still held at the grant.
                        for (int k = 0; k < 3; ++k) {
                            if (t.readersInside.load() != 0) ++violations;
                            std::this_thread::yield();
                        }
                        if (d == 0) registry.ClearDeletePending(t.path);  // the other relies on the guard
                        break;
                    case DeleteAccessStatus::Busy:
                        ++busy;
                        // A busy request leaves its mark set. Without this call readers would stay
                        // shut out of the path, and the final check for leftover marks could fail.
                        registry.ClearDeletePending(t.path);
                        break;
                    case DeleteAccessStatus::Vetoed:
                        ++vetoed;
                        break;
                }
            }
        });
    }
    // The interface thread: the track list changes all the time.
    threads.emplace_back([&] {
        for (unsigned n = 0; !stop.load(); ++n) {
            std::vector<std::string> paths;
            // Every third round publishes an empty list, which leaves all paths open to deletion.
            // The other rounds protect one path, so both grants and vetoes can occur.
            if (n % 3 != 0) paths.push_back(traffic[n % kPaths].path);
            mix.Publish(paths);
            std::this_thread::yield();
        }
    });

    // A loaded machine may starve one kind of thread for a while: run on until every kind of
    // outcome has been seen, within a generous bound.
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kRunTime);
    while ((reads.load() == 0 || granted.load() == 0 || vetoed.load() == 0) &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    // Joining first makes the counters final and lets every token and guard in the loops run its
    // destructor before the registry is inspected.
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(violations.load(), 0) << "a reader was inside a file while its delete was granted";
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(granted.load(), 0);
    EXPECT_GT(vetoed.load(), 0);
    for (const PathTraffic& t : traffic) {
        const auto state = registry.Inspect(t.path);
        // The entry is expected to remain after its last token is returned, with its counts back
        // at zero.
        ASSERT_TRUE(state.has_value()) << t.path;
        EXPECT_EQ(state->tokenCount, 0) << t.path;
        EXPECT_FALSE(state->deletePending) << t.path << ": a mark was left behind";
        for (const int count : state->kindCounts) EXPECT_EQ(count, 0) << t.path;
    }
}

TEST_F(RegistryStress, FingerprintsAreExactOrZeroWhileDeletesComeAndGo) {
    std::vector<std::string> files;
    std::vector<std::uint64_t> expected;
    for (int i = 0; i < 3; ++i) {
        files.push_back(home.Root() + "/music/f" + std::to_string(i) + ".wav");
        // The sizes are 70000, 71000 and 72000 bytes and each file repeats its own letter, so a
        // fingerprint taken from the wrong file or from partial data would not match the expected
        // one.
        test::WriteFileBytes(files.back(), std::string(70000 + i * 1000, static_cast<char>('a' + i)));
        expected.push_back(ComputeSourceFingerprint(files.back()));
        ASSERT_NE(expected.back(), 0u);
    }
    // The fingerprint functions take their tokens from the process-wide registry, so the deletes
    // must go through the same instance to get in their way.
    auto& registry = FileAccessRegistry::Instance();

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<long> zeros{0}, hashed{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&, r] {
            for (unsigned n = 0; !stop.load(); ++n) {
                const std::size_t i = (n + r) % files.size();
                // Even rounds use one function and odd rounds the other. With three files, an odd
                // number, each file meets both functions within six rounds.
                const std::uint64_t f = (n % 2 == 0) ? ComputeSourceFingerprint(files[i])
                                                     : ComputeAudioFingerprint(files[i]);
                // Zero is the permitted answer while a delete is pending. Any other value has to
                // be the exact fingerprint.
                if (f == 0)
                    ++zeros;
                else if (f == expected[i])
                    ++hashed;
                else
                    ++wrong;
            }
        });
    }
    threads.emplace_back([&] {
        for (unsigned n = 0; !stop.load(); ++n) {
            // The guard of each claim clears the mark at the end of the statement.
            registry.TryAcquireForDelete(files[n % files.size()], 1);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop = true;
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(hashed.load(), 0);
    // With all threads gone no mark may remain, and each file must be readable again with its
    // first fingerprint.
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_FALSE(registry.Inspect(files[i])->deletePending);
        EXPECT_EQ(ComputeSourceFingerprint(files[i]), expected[i]);
    }
}

}  // namespace
}  // namespace qrtn
