#pragma once
// Runs a list of analysis jobs on a fresh pool and measures the run: wall time and the peak
// resident memory of the process during it (Linux: the peak is reset before the run).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/AnalysisThreadPool.h"

namespace qrtn::bench {

struct PoolRun {
    std::vector<AnalysisResult> results;  // in the order they came back
    double seconds = 0.0;
    std::uint64_t peakRssBytes = 0;  // the process's peak during the run
    std::uint64_t growthBytes = 0;   // that peak less the resident memory before the run
};

// "VmHWM" or "VmRSS" of /proc/self/status in bytes; 0 when unknown.
inline std::uint64_t ProcStatusBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtoull(line.c_str() + n + 1, nullptr, 10) * 1024;
    }
    return 0;
}

inline PoolRun RunJobs(std::vector<AnalysisJob> jobs, std::int32_t workers) {
    PoolRun run;
    std::mutex mutex;
    std::condition_variable done;
    const std::size_t expected = jobs.size();
    {
        // Writing 5 resets the peak resident size to the present one.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const std::uint64_t before = ProcStatusBytes("VmRSS");
    AnalysisThreadPool pool;
    pool.resultCallback = [&](const AnalysisResult& r) {
        std::lock_guard lock(mutex);
        run.results.push_back(r);
        done.notify_all();
    };
    const auto start = std::chrono::steady_clock::now();
    pool.Start(workers);
    for (AnalysisJob& job : jobs) pool.Enqueue(std::move(job));
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return run.results.size() >= expected; });
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pool.Stop();
    run.peakRssBytes = ProcStatusBytes("VmHWM");
    run.growthBytes = run.peakRssBytes > before ? run.peakRssBytes - before : 0;
    return run;
}

}  // namespace qrtn::bench
