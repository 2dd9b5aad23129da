// Many runs with a reader of the shared record on another thread, cancels arriving from a third
// thread at random moments and second runs tried from it meanwhile. The suite also runs under
// ThreadSanitizer, which sees any access to the record, the summary or the flags that is not
// ordered by the channel, the mutex or the atomics.
#include <gtest/gtest.h>

#include <random>

#include "maintenance/BatchRunFixture.h"

namespace qrtn::test {
namespace {

class BatchRunStress : public BatchRunTest {};

TEST_F(BatchRunStress, RunsStayConsistentUnderCancelsReadersAndRivalRuns) {
    std::mt19937 random(73);
    for (int round = 0; round < 40; ++round) {
        model.doc.tracks.clear();
        BuildMix(4);
        for (int i = 1; i <= 4; ++i) std::filesystem::remove(Wav(i));
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            while (!stop.load()) {
                std::lock_guard lock(progressMutex);
                const AnalysisProgressInfo copy = progress;
                if (copy.active) {
                    EXPECT_GE(copy.current, 1);
                    EXPECT_LE(copy.current, copy.total);
                }
            }
        });
        const int cancelAfterUs = std::uniform_int_distribution<int>(0, 3000)(random);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(cancelAfterUs));
            Batch::RunServices services;
            services.window = &window;
            std::atomic<bool> rivalCancel{false};
            // A rival run from another thread is refused while this one runs, or runs alone.
            MixModel other;
            const auto rival = Batch::RunBatch(services, other, engine, {}, rivalCancel, nullptr, nullptr, {}, {}, {});
            EXPECT_TRUE(rival.items.empty());
            cancel.store(true);
        });
        const Batch::BatchSummary summary = Run();
        canceller.join();
        stop.store(true);
        reader.join();

        ASSERT_LE(summary.items.size(), 4u);
        int relinked = 0;
        for (std::size_t i = 0; i < summary.items.size(); ++i) {
            const auto& item = summary.items[i];
            if (item.status == Status::Ok) {
                ++relinked;
                EXPECT_EQ(model.doc.tracks[i].filepath, item.wavPath);
            } else {
                EXPECT_EQ(item.status, Status::Cancelled);
                EXPECT_EQ(i, summary.items.size() - 1) << "the run goes on after a cancel";
            }
        }
        EXPECT_EQ(static_cast<int>(ensured.size()), relinked);
        ensured.clear();
        released.clear();
        EXPECT_FALSE(progress.active);
        EXPECT_FALSE(Batch::IsRunInProgress());
        // The window of this run may have been woken by the rival run; it is reused as it is.
    }
}

}  // namespace
}  // namespace qrtn::test
