// Content fingerprints of a library's worth of files: many small files (open, size, one read)
// and a few large ones (two 64 KiB windows however large the file is).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/FileIdentity.h"
#include "platform/FileWrite.h"
#include "platform/UniqueFd.h"
#include "support/BenchFolder.h"

namespace {

// 2000 files of 24 KiB come to about 47 MiB really written, while each of the four large files
// gets only a 128 KiB head and is then extended.
constexpr int kSmallFiles = 2000;
constexpr std::size_t kSmallSize = 24 * 1024;
constexpr int kLargeFiles = 4;
constexpr off_t kLargeSize = 256LL * 1024 * 1024;

// Writes size bytes of fill, then lengthens the file to totalSize if that is larger; a totalSize
// of 0 leaves it as written. Any failure aborts, since timings over incomplete files would mean
// nothing.
void WriteFile(const std::string& path, std::size_t size, off_t totalSize, char fill) {
    const qrtn::platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid() || !qrtn::platform::WriteAllBytes(fd.get(), std::string(size, fill))) std::abort();
    // Large files stay sparse past their head: the fingerprint reads only both ends.
    if (totalSize > static_cast<off_t>(size) && ::ftruncate(fd.get(), totalSize) != 0) std::abort();
}

// root is initialised from folder, so folder has to stay declared before it.
struct BenchFiles {
    qrtn::bench::BenchFolder folder{"fp"};
    std::string root = folder.Path();
    std::vector<std::string> small;
    std::vector<std::string> large;

    BenchFiles() {
        for (int i = 0; i < kSmallFiles; ++i) {
            small.push_back(root + "/small" + std::to_string(i) + ".mp3");
            // The cast keeps the low eight bits, so the fill repeats every 256 files: small0 and
            // small256 hold the same bytes.
            WriteFile(small.back(), kSmallSize, 0, static_cast<char>(i));
        }
        for (int i = 0; i < kLargeFiles; ++i) {
            large.push_back(root + "/large" + std::to_string(i) + ".wav");
            WriteFile(large.back(), 128 * 1024, kLargeSize, static_cast<char>(i));
        }
    }
};

// Built on the first call and shared by both benchmarks. That call is evaluated as an argument of
// FingerprintAll, before the timed loop starts.
BenchFiles& Files() {
    static BenchFiles files;
    return files;
}

void FingerprintAll(benchmark::State& state, const std::vector<std::string>& paths) {
    for (auto _ : state) {
        for (const std::string& path : paths) benchmark::DoNotOptimize(qrtn::ComputeSourceFingerprint(path));
    }
    // One iteration covers the whole set, so items are files, not iterations.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}

void BM_SourceFingerprintSmallFiles(benchmark::State& state) { FingerprintAll(state, Files().small); }
BENCHMARK(BM_SourceFingerprintSmallFiles)->Unit(benchmark::kMillisecond);

void BM_SourceFingerprintLargeFiles(benchmark::State& state) { FingerprintAll(state, Files().large); }
BENCHMARK(BM_SourceFingerprintLargeFiles)->Unit(benchmark::kMicrosecond);

}  // namespace
