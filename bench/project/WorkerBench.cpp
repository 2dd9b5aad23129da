// The project worker's command ring and its light lane.
//   CommandRing push/pop pairs per second against a bare ring of std::atomic indices with the
//   same 512 slots of WorkerCommand, in the same run, on one thread and streaming between two.
//   Target: the CommandRing within 1.2 x of the bare ring.
//   Folder-view latency on the light lane (push to result) while a folder scan of 20,000 files
//   occupies the heavy lane, against the same view with both lanes idle. Counters: the medians
//   and their "ratio"; "scanRanThrough" is 1 when the scan lasted the whole measurement.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "library/MediaDb.h"
#include "project/ProjectIOWorker.h"
#include "project/WorkerQueues.h"
#include "support/BenchFolder.h"
#include "support/FileTrees.h"

namespace {

using qrtn::CmdCheckForUpdates;
using qrtn::CommandRing;
using qrtn::WorkerCommand;
using Clock = std::chrono::steady_clock;

// The least a single-producer single-consumer ring of the same size can do: slots assigned in
// place, indices on their own cache lines, release/acquire publication.
class BareAtomicRing {
public:
    bool TryPush(WorkerCommand&& command) {
        const std::size_t w = write_.value.load(std::memory_order_relaxed);
        const std::size_t next = (w + 1) % kSlots;
        if (next == read_.value.load(std::memory_order_acquire)) return false;
        slots_[w] = std::move(command);
        write_.value.store(next, std::memory_order_release);
        return true;
    }
    std::optional<WorkerCommand> TryPop() {
        const std::size_t r = read_.value.load(std::memory_order_relaxed);
        if (r == write_.value.load(std::memory_order_acquire)) return std::nullopt;
        std::optional<WorkerCommand> out(std::move(slots_[r]));
        read_.value.store((r + 1) % kSlots, std::memory_order_release);
        return out;
    }

private:
    static constexpr std::size_t kSlots = CommandRing::kSlots;
    struct alignas(64) Index {
        std::atomic<std::size_t> value{0};
    };
    Index read_;
    Index write_;
    std::array<WorkerCommand, kSlots> slots_{};
};

template <typename Ring>
void PushPopPairs(benchmark::State& state) {
    auto ring = std::make_unique<Ring>();
    std::uint64_t id = 0;
    for (auto _ : state) {
        if (!ring->TryPush(CmdCheckForUpdates{++id, false})) state.SkipWithError("ring full");
        auto command = ring->TryPop();
        benchmark::DoNotOptimize(command);
    }
    state.SetItemsProcessed(state.iterations());
}

// The producer pushes a burst per iteration while a consumer thread drains the ring.
template <typename Ring>
void Streaming(benchmark::State& state) {
    constexpr std::uint64_t kBurst = 4096;
    auto ring = std::make_unique<Ring>();
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> popped{0};
    std::thread consumer([&] {
        std::uint64_t count = 0;
        while (!done.load(std::memory_order_relaxed)) {
            if (auto command = ring->TryPop()) {
                benchmark::DoNotOptimize(command);
                popped.store(++count, std::memory_order_release);
            }
        }
    });
    std::uint64_t pushed = 0;
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < kBurst; ++i) {
            WorkerCommand command = CmdCheckForUpdates{++pushed, false};
            while (!ring->TryPush(std::move(command))) {
            }
        }
        while (popped.load(std::memory_order_acquire) < pushed) {
        }
    }
    done.store(true);
    consumer.join();
    state.SetItemsProcessed(static_cast<std::int64_t>(pushed));
}

void BM_CommandRingPairs(benchmark::State& state) { PushPopPairs<CommandRing>(state); }
void BM_BareAtomicRingPairs(benchmark::State& state) { PushPopPairs<BareAtomicRing>(state); }
void BM_CommandRingStreaming(benchmark::State& state) { Streaming<CommandRing>(state); }
void BM_BareAtomicRingStreaming(benchmark::State& state) { Streaming<BareAtomicRing>(state); }
BENCHMARK(BM_CommandRingPairs);
BENCHMARK(BM_BareAtomicRingPairs);
BENCHMARK(BM_CommandRingStreaming)->UseRealTime();
BENCHMARK(BM_BareAtomicRingStreaming)->UseRealTime();

// ---- folder views beside a scan ----

double MedianMicros(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct LaneSetup {
    qrtn::bench::BenchFolder folder{"worker-lanes"};
    std::string viewFolder = folder.Path() + "/view";
    std::string scanTree = folder.Path() + "/scan";
    std::string dbPath = folder.Path() + "/library.db";
    qrtn::MediaDb heavyDb;
    qrtn::MediaDb lightDb;
    std::unique_ptr<qrtn::WorkerQueues> queues = std::make_unique<qrtn::WorkerQueues>();
    std::unique_ptr<qrtn::ProjectIOWorker> worker;
    std::uint64_t token = 0;

    LaneSetup() {
        setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
        // The viewed folder: 100 indexed tracks; the scanned tree: 20,000 new files.
        if (qrtn::test::MakeSparseTree(viewFolder, 1, 100, ".wav") != 100) std::abort();
        if (qrtn::test::MakeSparseTree(scanTree, 200, 100, ".wav") != 20000) std::abort();
        if (!heavyDb.Open(dbPath) || !lightDb.Open(dbPath)) std::abort();
        heavyDb.ScanFolder(viewFolder, {});
        heavyDb.ScanFileIndex({viewFolder});
        worker = std::make_unique<qrtn::ProjectIOWorker>(*queues);
        worker->SetConnections(&heavyDb, &lightDb);
        worker->Start();
    }
    ~LaneSetup() { worker->Stop(); }

    // Push to result of one folder view; other events are noted on the way.
    double ViewMicros(bool& scanDone) {
        const std::uint64_t mine = ++token;
        const auto start = Clock::now();
        if (!worker->Push(qrtn::CmdBuildFolderView{mine, viewFolder + "/d000", true, 0})) std::abort();
        for (;;) {
            auto event = queues->TryPopEvent();
            if (!event) {
                std::this_thread::yield();
                continue;
            }
            if (std::holds_alternative<qrtn::EvtLibraryScanComplete>(*event)) scanDone = true;
            if (const auto* view = std::get_if<qrtn::EvtFolderViewBuilt>(&*event); view && view->token == mine) break;
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
};

void BM_FolderViewBesideScan(benchmark::State& state) {
    LaneSetup setup;
    bool scanDone = false;
    std::vector<double> alone;
    for (int i = 0; i < 100; ++i) alone.push_back(setup.ViewMicros(scanDone));

    setup.worker->Push(qrtn::CmdScanLibraryFolder{1, setup.scanTree});
    // Wait for the scan's first progress event: the heavy lane is busy from here on.
    for (bool started = false; !started;) {
        if (auto event = setup.queues->TryPopEvent()) started = std::holds_alternative<qrtn::EvtLibraryScanProgress>(*event);
    }
    std::vector<double> during;
    for (auto _ : state) {
        const double micros = setup.ViewMicros(scanDone);
        during.push_back(micros);
        state.SetIterationTime(micros / 1e6);
    }
    const double aloneMedian = MedianMicros(alone);
    const double duringMedian = MedianMicros(during);
    state.counters["aloneMedianUs"] = aloneMedian;
    state.counters["duringScanMedianUs"] = duringMedian;
    state.counters["ratio"] = aloneMedian > 0.0 ? duringMedian / aloneMedian : 0.0;
    state.counters["scanRanThrough"] = scanDone ? 0.0 : 1.0;
    setup.heavyDb.folderScanStop.store(true);  // end the scan rather than wait for it
}
BENCHMARK(BM_FolderViewBesideScan)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
