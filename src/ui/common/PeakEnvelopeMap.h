#pragma once
// The waveform peaks of every audio file the workspace has drawn, by path: filled once per path
// from the engine's decoded-audio cache and kept until the shell erases the path (its audio was
// let go) or clears the map (new or opened project). Interface thread only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/files/AnalysisRecord.h"

namespace qrtn {

class AudioEngine;

// A peak value as it is drawn: one that is not finite or below 0 is 0.
float DrawablePeakValue(float value);

// One file's envelope: a (maxPeak, avgRms) pair per 256 source frames. avgRms is the block's
// mean of the channel-averaged absolute samples (WaveformPeak::mean), not a root mean square.
struct PeakEnvelope {
    std::vector<WaveformPeak> peaks;
    // rmsPrefix[i] is the sum of avgRms over peaks 0..i-1 (peaks.size() + 1 values), so the
    // mean over any run of peaks costs one subtraction however far the view is zoomed out.
    std::vector<double> rmsPrefix;
    // rmsPrefix at every kCoarseStride-th peak (and at the end): the level of detail of a view so
    // far out that a pixel column spans many thousands of peaks, small enough to stay in cache
    // for a whole mix where the full sums of hundreds of files do not.
    std::vector<double> coarsePrefix;
    static constexpr std::int32_t kCoarseStride = 64;
    // Columns spanning at least this many peaks take the coarse level: its runs are whole
    // strides, each end moved by half a stride at most, so the mean moves by less than 0.4 % of
    // full scale: under 0.1 px on a lane.
    static constexpr std::int32_t kCoarseFrom = 256 * kCoarseStride;
    std::int32_t sampleRate = 44100;
    float durationSec = 0.0f;
    bool valid = false;

    std::int32_t Count() const { return static_cast<std::int32_t>(peaks.size()); }
    // Mean avgRms over peaks p0..p1 (inclusive), both clamped into the envelope; 0 when empty.
    // Inline: the waveform asks once per pixel column.
    double MeanRms(std::int32_t p0, std::int32_t p1) const {
        const std::int32_t count = Count();
        if (count <= 0 || rmsPrefix.size() != peaks.size() + 1) return 0.0;
        p0 = std::clamp(p0, 0, count - 1);
        p1 = std::clamp(p1, p0, count - 1);
        return (rmsPrefix[static_cast<std::size_t>(p1) + 1] - rmsPrefix[static_cast<std::size_t>(p0)]) /
               static_cast<double>(p1 - p0 + 1);
    }
    // MeanRms at the resolution shown: over a run of at least kCoarseFrom peaks, the mean of the
    // whole strides nearest its ends; otherwise exact.
    double MeanRmsShown(std::int32_t p0, std::int32_t p1) const {
        const std::int32_t count = Count();
        if (count <= 0 || coarsePrefix.size() < 2) return MeanRms(p0, p1);
        p0 = std::clamp(p0, 0, count - 1);
        p1 = std::clamp(p1, p0, count - 1);
        if (p1 - p0 + 1 < kCoarseFrom) return MeanRms(p0, p1);
        const auto last = static_cast<std::int32_t>(coarsePrefix.size()) - 1;
        const std::int32_t b0 = std::min((p0 + kCoarseStride / 2) / kCoarseStride, last);
        const std::int32_t b1 = std::min((p1 + 1 + kCoarseStride / 2) / kCoarseStride, last);
        const std::int32_t from = b0 * kCoarseStride;
        const std::int32_t to = std::min(b1 * kCoarseStride, count);
        if (!(to > from)) return MeanRms(p0, p1);
        return (coarsePrefix[static_cast<std::size_t>(b1)] - coarsePrefix[static_cast<std::size_t>(b0)]) /
               static_cast<double>(to - from);
    }
};

class PeakEnvelopeMap {
public:
    // The valid entry of path, or null.
    const PeakEnvelope* Find(const std::string& path) const;
    // Moves peaks in, creating or replacing the entry, and marks it valid. Values that are not
    // finite or below 0 become 0, so a damaged cache never puts NaN into a drawn column.
    // sampleRate 44100 when not positive.
    const PeakEnvelope& Store(const std::string& path, std::vector<WaveformPeak> peaks, std::int32_t sampleRate,
                              float durationSec);
    // The entry of path; when there is none, one made from the engine's cached peaks of path
    // (durationSec = pairs × 256 / rate). Null while the file has no cache or no peaks yet:
    // nothing is stored then, so a later frame asks again.
    const PeakEnvelope* FindOrLoad(const std::string& path, const AudioEngine* engine);
    // Forgets one path (its audio was released); true when it had an entry.
    bool Erase(const std::string& path);
    void Clear();

    std::size_t Size() const { return entries_.size(); }
    // Moves on with every Store, Erase and Clear: an entry found under an unchanged generation
    // is still there and unchanged, so a caller may keep it instead of hashing its path again.
    std::uint64_t Generation() const { return generation_; }
    // Heap bytes held by the peaks and their prefix sums.
    std::size_t Bytes() const;

private:
    std::unordered_map<std::string, PeakEnvelope> entries_;
    std::uint64_t generation_ = 0;
};

}  // namespace qrtn
