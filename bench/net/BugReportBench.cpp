// A bug report from Send to Sent with a 20 MiB attachment and the default material (log copy,
// anonymised snapshot, crash dump), against `curl -F` posting the same attachment and log to the
// same loopback server in the same iteration. The goal: ratio (ours / curl) at most 1.3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/Log.h"
#include "model/MixModel.h"
#include "net/BugReportSender.h"
#include "net/HttpTransfer.h"
#include "platform/CrashDump.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"
#include "support/LoopbackHttps.h"

namespace qrtn {
namespace {

using Clock = std::chrono::steady_clock;
// The product is 20,971,520, which fits in an int before it is widened to 64 bits.
constexpr std::int64_t kAttachmentBytes = 20 * 1024 * 1024;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The clip, the log and the dump are made once before the loop, outside the measured time. Each
// pass then runs our sender to its end before curl starts, so the two never share the loopback at
// once.
void BM_BugReportSendToSent(benchmark::State& state) {
    bench::BenchFolder folder("bugreport");
    test::TestPki pki(folder.Path());
    test::LoopbackHttpsServer server(pki);
    net::SetExtraCaFileForTests(pki.caFile);
    test::Route sink = test::TextRoute(201, "ok");
    sink.recordBody = false;
    server.SetRoute(net::kBugReportPath, sink);
    const std::string attachment = folder.Path() + "/clip.mp4";
    std::FILE* f = std::fopen(attachment.c_str(), "wb");
    // Writes the clip in 1 MiB slices, 20 passes with `at` running from 0 to 19 MiB. If the file
    // could not be opened, f is null and both the loop and the close are skipped.
    for (std::int64_t at = 0; f && at < kAttachmentBytes; at += 1 << 20)
        std::fwrite(test::GeneratedSlice(static_cast<std::uint64_t>(at), 1 << 20).data(), 1, 1 << 20, f);
    if (f) std::fclose(f);
    InitLogging();
    for (int i = 0; i < 20000; ++i) Log(kLogInfo, "a line of a long session " + std::to_string(i));
    const std::string logPath = FlushLogForCopy();
    // The dump goes beside the log copy: "/a/b.log" would give "/a/bench.dmp".
    const std::string dump = logPath.substr(0, logPath.rfind('/')) + "/bench.dmp";
    platform::WriteCrashDump(dump.c_str(), platform::CrashDumpFacts{11, 0, 1, 0, nullptr});
    MixModel mix;

    net::BugReportSender sender(server.Url(net::kBugReportPath));
    net::BugReportSender::Request request;
    request.description = "The benchmark's report";
    request.attachments = {attachment};
    request.projectFileName = "Bench Mix.qrtx";
    double oursTotal = 0, peerTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        sender.Start(request, &mix, "Bench output", nullptr);
        while (sender.Busy()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double mine = Seconds(start);
        start = Clock::now();
        const int rc = platform::RunProcess({"curl", "-s", "-o", "/dev/null", "--cacert", pki.caFile, "-H", "Expect:",
                                             "-F", "description=The benchmark's report", "-F", "files[]=@" + attachment,
                                             "-F", "files[]=@" + logPath, "-F", "files[]=@" + dump,
                                             server.Url(net::kBugReportPath)});
        const double theirs = Seconds(start);
        // Checked after both runs; when both fail, curl's message is the one reported.
        if (sender.Stage() != net::BugReportStage::Sent || rc != 0) {
            state.SkipWithError(rc != 0 ? "curl failed" : "the report was not sent");
            break;
        }
        // Only our time becomes the benchmark's time; curl's goes into the counters below.
        state.SetIterationTime(mine);
        oursTotal += mine;
        peerTotal += theirs;
    }
    state.counters["peer_s"] = peerTotal / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    // A ratio of totals, not a mean of ratios: 3.0 s against 2.5 s gives 1.2. It stays 0 when no
    // pass completed.
    state.counters["ratio"] = peerTotal > 0 ? oursTotal / peerTotal : 0;
    ShutdownLogging();
    // The CA path was set outside any local object, so it is cleared before pki and the folder are
    // destroyed.
    net::SetExtraCaFileForTests({});
}
BENCHMARK(BM_BugReportSendToSent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace qrtn
