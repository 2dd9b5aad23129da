// The cache file readers on arbitrary bytes: they must never crash or read out of bounds,
// never hold more items than the bytes could carry, and whatever they read must survive a
// write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "audio/files/ByteSource.h"
#include "audio/files/PeakFileFormat.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// No list may hold more entries than the input had bytes for.
void CheckBounded(const qrtn::AudioAnalysisCache& r, std::size_t inputSize) {
    Check(r.peaks.size() * 8 <= inputSize);
    Check(r.beats.size() * 4 <= inputSize);
    Check(r.sections.size() * qrtn::kSectEntryBytes <= inputSize);
    Check(r.cues.size() * 23 <= inputSize);
    Check(r.key.size() <= qrtn::kMaxKeyBytes);
    Check(r.genreProfileId.size() <= qrtn::kMaxGenreProfileBytes);
    for (const auto& cue : r.cues) Check(cue.name.size() <= qrtn::kMaxCueNameBytes);
    Check(!r.hasSections || !r.sections.empty());
}

void CheckRewriteIsStable(const qrtn::AudioAnalysisCache& r) {
    const auto first = qrtn::BuildPeakFileV3(r);
    Check(first.has_value());
    qrtn::MemoryByteSource source(*first);
    qrtn::AudioAnalysisCache again;
    Check(qrtn::ReadPeakFileV3(source, "fuzz", 0, again));
    const auto second = qrtn::BuildPeakFileV3(again);
    Check(second.has_value() && *second == *first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    {
        qrtn::AudioAnalysisCache r;
        qrtn::MemoryByteSource source(bytes);
        if (qrtn::ReadPeakFileV3(source, "fuzz", 0, r)) {
            CheckBounded(r, size);
            CheckRewriteIsStable(r);
        }
    }
    for (int generation = 1; generation <= 2; ++generation) {
        qrtn::AudioAnalysisCache r;
        qrtn::MemoryByteSource source(bytes);
        const bool ok = generation == 1 ? qrtn::ReadPeakFileV1(source, 0, r) : qrtn::ReadPeakFileV2(source, 0, r);
        if (ok) {
            CheckBounded(r, size);
            CheckRewriteIsStable(r);
        }
    }
    // Every payload reader on the raw bytes, as an update hands them over.
    for (std::uint32_t tag : {qrtn::kTagPeak, qrtn::kTagAnlz, qrtn::kTagSect, qrtn::kTagCues, qrtn::kTagLoud}) {
        qrtn::AudioAnalysisCache r;
        qrtn::DeserializePeakFileChunk(tag, bytes, r);
        CheckBounded(r, size);
    }
    qrtn::PeakV3Layout layout;
    qrtn::MemoryByteSource source(bytes);
    if (qrtn::ReadPeakV3Layout(source, layout)) Check(layout.entries.size() >= 1 && layout.entries.size() <= 8);
    return 0;
}
