/*
 * Turns a file's block peaks into an envelope with running sums at two resolutions and keeps it by
 * path. FindOrLoad answers from the map or passes a copy of the engine's cached peaks to Store,
 * which cleans them, builds both sums and marks the entry valid. Store, Erase and Clear each raise
 * the generation, even when nothing was held, so a caller that kept an entry pointer knows when to
 * look it up again.
 */
#include "ui/common/PeakEnvelopeMap.h"

#include <algorithm>
#include <cmath>

#include "audio/engine/AudioCache.h"
#include "audio/engine/AudioEngine.h"

namespace qrtn {

float DrawablePeakValue(float value) { return std::isfinite(value) && value > 0.0f ? value : 0.0f; }

const PeakEnvelope* PeakEnvelopeMap::Find(const std::string& path) const {
    const auto it = entries_.find(path);
    return it != entries_.end() && it->second.valid ? &it->second : nullptr;
}

const PeakEnvelope& PeakEnvelopeMap::Store(const std::string& path, std::vector<WaveformPeak> peaks,
                                           std::int32_t sampleRate, float durationSec) {
    ++generation_;
    PeakEnvelope& entry = entries_[path];
    entry.peaks = std::move(peaks);
    entry.rmsPrefix.resize(entry.peaks.size() + 1);
    double sum = 0.0;
    entry.rmsPrefix[0] = 0.0;
    for (std::size_t i = 0; i < entry.peaks.size(); ++i) {
        // Cleaned before it is added, since one NaN would carry into every later sum and so into
        // means of runs far behind it.
        WaveformPeak& peak = entry.peaks[i];
        peak.peak = DrawablePeakValue(peak.peak);
        peak.mean = DrawablePeakValue(peak.mean);
        sum += peak.mean;
        entry.rmsPrefix[i + 1] = sum;
    }
    const std::size_t count = entry.peaks.size();
    const auto stride = static_cast<std::size_t>(PeakEnvelope::kCoarseStride);
    entry.coarsePrefix.clear();
    // With 130 peaks this takes the sums before peaks 0, 64 and 128, and the end adds the sum of
    // all 130: four values, the last run being short.
    for (std::size_t i = 0; i < count; i += stride) entry.coarsePrefix.push_back(entry.rmsPrefix[i]);
    entry.coarsePrefix.push_back(entry.rmsPrefix[count]);
    entry.sampleRate = sampleRate > 0 ? sampleRate : 44100;
    entry.durationSec = std::isfinite(durationSec) && durationSec > 0.0f ? durationSec : 0.0f;
    entry.valid = true;
    return entry;
}

const PeakEnvelope* PeakEnvelopeMap::FindOrLoad(const std::string& path, const AudioEngine* engine) {
    const auto it = entries_.find(path);
    // An entry stored with no peaks counts as missing here, so the engine is asked again, while
    // Find would return it.
    if (it != entries_.end() && it->second.valid && !it->second.peaks.empty()) return &it->second;
    if (engine == nullptr) return nullptr;
    const std::shared_ptr<const AudioCache> cache = engine->FindAudioCache(path);
    if (!cache || cache->analysis.peaks.empty()) return nullptr;
    const std::int32_t rate = cache->sampleRate >= 1 && cache->sampleRate <= 0x7fffffffu
                                  ? static_cast<std::int32_t>(cache->sampleRate)
                                  : 44100;
    const auto pairs = cache->analysis.peaks.size();
    const float duration = static_cast<float>(static_cast<double>(pairs) * kFramesPerPeak / rate);
    return &Store(path, cache->analysis.peaks, rate, duration);
}

bool PeakEnvelopeMap::Erase(const std::string& path) {
    ++generation_;
    return entries_.erase(path) != 0;
}

void PeakEnvelopeMap::Clear() {
    ++generation_;
    entries_.clear();
}

std::size_t PeakEnvelopeMap::Bytes() const {
    std::size_t bytes = 0;
    for (const auto& [path, entry] : entries_)
        bytes += entry.peaks.capacity() * sizeof(WaveformPeak) +
                 (entry.rmsPrefix.capacity() + entry.coarsePrefix.capacity()) * sizeof(double);
    return bytes;
}

}  // namespace qrtn
