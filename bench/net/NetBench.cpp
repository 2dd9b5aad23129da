// The HTTPS client and the package hashing against the command-line tools doing the same job
// against the same loopback server: a 25 MiB multipart upload against `curl -F`, a 200 MB
// download against `curl -o`, and hashing the downloaded file against `sha256sum`. Each
// benchmark's time is ours; peer_s is the tool's time for the same job in the same iteration,
// ratio ours / peer (the goal is at most 1.2), and rss_growth_MiB how much the process's peak
// resident size grew during our runs (an upload or download streams, so it stays flat).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// Times ours and the peer tool in every iteration; ours is the benchmark's time. Each returns
// false when its job failed.
template <typename Ours, typename Peer>
void RunAgainstPeer(benchmark::State& state, std::int64_t bytes, Ours&& ours, Peer&& peer) {
    const long rssBefore = PeakRssKiB();
    double oursTotal = 0, peerTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const bool oursOk = ours();
        const double mine = Seconds(start);
        start = Clock::now();
        const bool peerOk = peer();
        const double theirs = Seconds(start);
        if (!oursOk || !peerOk) {
            state.SkipWithError(oursOk ? "the peer tool failed" : "our job failed");
            break;
        }
        state.SetIterationTime(mine);
        oursTotal += mine;
        peerTotal += theirs;
    }
    const double n = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["peer_s"] = peerTotal / n;
    state.counters["ratio"] = peerTotal > 0 ? oursTotal / peerTotal : 0;
    state.counters["rss_growth_MiB"] = static_cast<double>(PeakRssKiB() - rssBefore) / 1024.0;
}

void BM_MultipartUpload25MiB(benchmark::State& state) {
    World& w = TheWorld();
    RunAgainstPeer(
        state, kUploadBytes,
        [&] {
            net::MultipartRequest request;
            request.fields = {{"description", "benchmark"}};
            request.files = {{"files[]", "upload.bin", "application/octet-stream", w.uploadFile}};
            return net::HttpPostMultipart(w.server.Url("/upload"), request).status == 200;
        },
        [&] {
            // "Expect:" as ours: else curl waits a second for a "100 Continue" the server never sends.
            return platform::RunProcess({"curl", "-s", "-o", "/dev/null", "--cacert", w.pki.caFile, "-H", "Expect:",
                                         "-F", "description=benchmark", "-F", "files[]=@" + w.uploadFile,
                                         w.server.Url("/upload")}) == 0;
        });
}
BENCHMARK(BM_MultipartUpload25MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Download200MB(benchmark::State& state) {
    World& w = TheWorld();
    RunAgainstPeer(
        state, kDownloadBytes,
        [&] {
            platform::UniqueFd fd(::open(w.ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            net::FileSink sink(fd.get(), std::uint64_t{1} << 30);
            net::TransferRequest request;
            request.url = w.server.Url("/package");
            request.userAgent = net::UpdateUserAgent();
            request.maxRedirects = 5;
            return net::RunTransfer(request, sink).complete;
        },
        [&] {
            return platform::RunProcess({"curl", "-s", "-o", w.theirs, "--cacert", w.pki.caFile,
                                         w.server.Url("/package")}) == 0;
        });
}
BENCHMARK(BM_Download200MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HashDownloaded200MB(benchmark::State& state) {
    World& w = TheWorld();
    if (::access(w.ours.c_str(), R_OK) != 0) {
        state.SkipWithError("run BM_Download200MB first (it makes the file)");
        return;
    }
    RunAgainstPeer(
        state, kDownloadBytes, [&] { return platform::Sha256FileHex(w.ours).size() == 64; },
        [&] { return platform::RunProcess({"sha256sum", w.ours}) == 0; });
}
BENCHMARK(BM_HashDownloaded200MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qrtn
