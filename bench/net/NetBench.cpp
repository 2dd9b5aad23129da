// The HTTPS client and the package hashing against the command-line tools doing the same job
// against the same loopback server: a 25 MiB multipart upload against `curl -F`, a 200 MB
// download against `curl -o`, and hashing the downloaded file against `sha256sum`. Each
// benchmark's time is ours; peer_s is the tool's time for the same job in the same iteration,
// ratio ours / peer (the goal is at most 1.2), and rss_growth_MiB how much the process's peak
// resident size grew during our runs (an upload or download streams, so it stays flat).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "net/HttpTransfer.h"
#include "net/Multipart.h"
#include "platform/Launcher.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"
#include "support/BenchFolder.h"
#include "support/LoopbackHttps.h"

namespace qrtn {
namespace {

constexpr std::int64_t kUploadBytes = 25 * 1024 * 1024;
constexpr std::int64_t kDownloadBytes = 200 * 1000 * 1000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Peak resident size of the process so far, in KiB.
long PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

struct World {
    bench::BenchFolder folder{"net"};
    test::TestPki pki{folder.Path()};
    test::LoopbackHttpsServer server{pki};
    std::string uploadFile = folder.Path() + "/upload.bin";
    std::string ours = folder.Path() + "/ours.bin";
    std::string theirs = folder.Path() + "/theirs.bin";

    World() {
        net::SetExtraCaFileForTests(pki.caFile);
        test::Route sink = test::TextRoute(200, "ok");
        sink.recordBody = false;
        server.SetRoute("/upload", sink);
        test::Route package;
        package.generatedBytes = kDownloadBytes;
        package.generatedPiece = 256 * 1024;
        server.SetRoute("/package", package);
        std::FILE* f = std::fopen(uploadFile.c_str(), "wb");
        for (std::int64_t at = 0; f && at < kUploadBytes; at += 1 << 20)
            std::fwrite(test::GeneratedSlice(static_cast<std::uint64_t>(at), 1 << 20).data(), 1, 1 << 20, f);
        if (f) std::fclose(f);
    }
};

World& TheWorld() {
    static World world;
    return world;
}

void Report(benchmark::State& state, double oursTotal, double peerTotal, long rssBefore) {
    const double n = static_cast<double>(state.iterations());
    state.counters["peer_s"] = peerTotal / n;
    state.counters["ratio"] = peerTotal > 0 ? oursTotal / peerTotal : 0;
    state.counters["rss_growth_MiB"] = static_cast<double>(PeakRssKiB() - rssBefore) / 1024.0;
}

void BM_MultipartUpload25MiB(benchmark::State& state) {
    World& w = TheWorld();
    const long rss = PeakRssKiB();
    double ours = 0, peer = 0;
    for (auto _ : state) {
        net::MultipartRequest request;
        request.fields = {{"description", "benchmark"}};
        request.files = {{"files[]", "upload.bin", "application/octet-stream", w.uploadFile}};
        auto start = Clock::now();
        const net::HttpResponse r = net::HttpPostMultipart(w.server.Url("/upload"), request);
        const double mine = Seconds(start);
        if (r.status != 200) state.SkipWithError("the upload failed");
        start = Clock::now();
        // "Expect:" as ours: else curl waits a second for a "100 Continue" the server never sends.
        const int code = platform::RunProcess({"curl", "-s", "-o", "/dev/null", "--cacert", w.pki.caFile, "-H", "Expect:", "-F",
                                               "description=benchmark", "-F", "files[]=@" + w.uploadFile,
                                               w.server.Url("/upload")});
        const double theirs = Seconds(start);
        if (code != 0) state.SkipWithError("curl -F failed");
        state.SetIterationTime(mine);
        ours += mine;
        peer += theirs;
    }
    state.SetBytesProcessed(state.iterations() * kUploadBytes);
    Report(state, ours, peer, rss);
}
BENCHMARK(BM_MultipartUpload25MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Download200MB(benchmark::State& state) {
    World& w = TheWorld();
    const long rss = PeakRssKiB();
    double ours = 0, peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        platform::UniqueFd fd(::open(w.ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        net::FileSink sink(fd.get(), std::uint64_t{1} << 30);
        net::TransferRequest request;
        request.url = w.server.Url("/package");
        request.userAgent = net::UpdateUserAgent();
        request.maxRedirects = 5;
        const net::TransferResult r = net::RunTransfer(request, sink);
        fd.Reset();
        const double mine = Seconds(start);
        if (!r.complete) state.SkipWithError("the download failed");
        start = Clock::now();
        const int code = platform::RunProcess(
            {"curl", "-s", "-o", w.theirs, "--cacert", w.pki.caFile, w.server.Url("/package")});
        const double theirs = Seconds(start);
        if (code != 0) state.SkipWithError("curl -o failed");
        state.SetIterationTime(mine);
        ours += mine;
        peer += theirs;
    }
    state.SetBytesProcessed(state.iterations() * kDownloadBytes);
    Report(state, ours, peer, rss);
}
BENCHMARK(BM_Download200MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HashDownloaded200MB(benchmark::State& state) {
    World& w = TheWorld();
    if (::access(w.ours.c_str(), R_OK) != 0) {
        state.SkipWithError("run BM_Download200MB first (it makes the file)");
        return;
    }
    const long rss = PeakRssKiB();
    double ours = 0, peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const std::string hex = platform::Sha256FileHex(w.ours);
        const double mine = Seconds(start);
        if (hex.size() != 64) state.SkipWithError("hashing failed");
        start = Clock::now();
        const int code = platform::RunProcess({"sha256sum", w.ours});
        const double theirs = Seconds(start);
        if (code != 0) state.SkipWithError("sha256sum failed");
        state.SetIterationTime(mine);
        ours += mine;
        peer += theirs;
    }
    state.SetBytesProcessed(state.iterations() * kDownloadBytes);
    Report(state, ours, peer, rss);
}
BENCHMARK(BM_HashDownloaded200MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qrtn
