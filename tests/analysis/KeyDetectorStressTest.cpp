/*
 * Runs key detection on several threads at once and requires the same answers from each of them.
 * One helper collects a result list per thread and another compares the lists with that of thread
 * 0, first for the model and then for the chroma fallback. Spot checks on thread 0 then pin the
 * actual keys, since threads could agree on a wrong answer.
 */
#include <gtest/gtest.h>

#include <thread>

#include "analysis/KeyModelFixture.h"
#include "analysis/KeySignals.h"

namespace qrtn {
namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 3;

// Every thread detects the same inputs; each gets its own model session and all agree.
void DetectOnThreads(const std::vector<std::vector<float>>& inputs, int rate, std::vector<std::vector<KeyResult>>& out) {
    // Sized before any thread starts, so the outer vector does not move while each thread appends
    // to its own element.
    out.assign(kThreads, {});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                for (const std::vector<float>& input : inputs)
                    out[t].push_back(KeyDetector::DetectBuffer(input, rate, nullptr));
        });
    }
    for (std::thread& thread : threads) thread.join();
}

void ExpectSameAnswers(const std::vector<std::vector<KeyResult>>& results) {
    for (int t = 1; t < kThreads; ++t) {
        // The lists must be equally long before they are indexed together; four inputs over three
        // rounds give 12 results per thread.
        ASSERT_EQ(results[t].size(), results[0].size());
        for (std::size_t i = 0; i < results[0].size(); ++i) {
            EXPECT_EQ(results[t][i].camelot, results[0][i].camelot) << "thread " << t << " detection " << i;
            EXPECT_EQ(results[t][i].confidence, results[0][i].confidence) << "thread " << t << " detection " << i;
        }
    }
}

class KeyDetectorStress : public test::KeyModelTest {};

TEST_F(KeyDetectorStress, ThreadsWithTheirOwnModelSessionsAgree) {
    InstallModel("slice.onnx");
    std::vector<std::vector<float>> inputs;
    for (int c : {0, 7, 13, 23}) {
        std::vector<float> p(24, 0.02f);
        p[c] = 0.6f;
        inputs.push_back(Probabilities(p, 3 * kKeyModelRate));
    }
    std::vector<std::vector<KeyResult>> results;
    DetectOnThreads(inputs, kKeyModelRate, results);
    ExpectSameAnswers(results);
    EXPECT_EQ(results[0][0].camelot, "11B");
    EXPECT_EQ(results[0][3].camelot, "3A");
}

TEST(KeyChromaStress, ThreadsSharingTheWindowAndTablesAgree) {
    // With no model to find in this folder, detection takes the chroma path.
    KeyDetector::ResetModelSearchForTesting("/nonexistent-program-folder");
    const std::vector<std::vector<float>> inputs = {test::Cadence(5, false, 44100, 0.5),
                                                    test::TriadTone(8, true, 44100, 1.5)};
    std::vector<std::vector<KeyResult>> results;
    DetectOnThreads(inputs, 44100, results);
    ExpectSameAnswers(results);
    EXPECT_EQ(results[0][0].camelot, "7B");
    EXPECT_EQ(results[0][1].camelot, "1A");
    KeyDetector::ResetModelSearchForTesting("");
}

}  // namespace
}  // namespace qrtn
