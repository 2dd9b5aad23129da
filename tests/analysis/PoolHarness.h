#pragma once
// Runs analysis jobs through a real pool and collects what its callback hands out.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "analysis/AnalysisThreadPool.h"

namespace qrtn::test {

class ResultSink {
public:
    explicit ResultSink(AnalysisThreadPool& pool) {
        pool.resultCallback = [this](const AnalysisResult& r) {
            std::lock_guard lock(mutex_);
            results_.push_back(r);
            changed_.notify_all();
        };
    }

    // Every result so far once there are at least n; fails the test when they do not come within ten minutes (a hang).
    std::vector<AnalysisResult> WaitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        const bool got = changed_.wait_for(lock, std::chrono::minutes(10), [&] { return results_.size() >= n; });
        EXPECT_TRUE(got) << "only " << results_.size() << " of " << n << " results came back";
        return results_;
    }

    std::vector<AnalysisResult> Results() {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AnalysisResult> results_;
};

// One job on a one-worker pool with the given detectors.
inline AnalysisResult RunOneJob(AnalysisJob job, AnalysisDetectors detectors = AnalysisDetectors::Real()) {
    AnalysisThreadPool pool;
    pool.detectors = std::move(detectors);
    ResultSink sink(pool);
    pool.Start(1);
    pool.Enqueue(std::move(job));
    std::vector<AnalysisResult> results = sink.WaitFor(1);
    pool.Stop();
    return results.empty() ? AnalysisResult{} : results.front();
}

}  // namespace qrtn::test
