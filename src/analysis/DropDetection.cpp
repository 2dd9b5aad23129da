// Drops (sudden energy jumps) snapped to bar starts, and the bar phase moved onto Drop 1.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/AnalysisAudioBuffer.h"
#include "analysis/BeatGridAnalyzer.h"
#include "analysis/SectionMath.h"
#include "audio/files/AudioFileReader.h"
#include "core/Log.h"
#include "core/Text.h"
#include "platform/FileStamp.h"

namespace qrtn {

namespace {

// The same window length as kEnvelopeHop, once in milliseconds and once in seconds. They must
// change together, or window indices turn into wrong times.
constexpr std::int32_t kEnvelopeMs = 100;
constexpr float kEnvelopeHop = 0.1f;
constexpr float kJumpRatio = 1.8f;
// Windows averaged before the one under test: 20 of 0.1 s, so a jump is measured against the
// preceding 2 s.
constexpr std::size_t kLookback = 20;
constexpr float kMinCandidateGap = 2.0f;
constexpr std::size_t kMaxDrops = 5;

// The one RMS both envelope forms use: all interleaved samples of the window alike. A sample
// that is not finite reads as silence: one would otherwise make its window, and every mean
// over it, not a number or a jump without bound.
float WindowRms(const float* samples, std::uint64_t count) {
    if (count == 0) return 0.0f;
    double sum = 0.0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const double x = SilenceIfNotFinite(samples[i]);
        sum += x * x;
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
}

// Whole frames per window, rounded down: 100 ms at 44100 Hz is 4410 frames, at 11025 Hz 1102. 0
// tells the callers that no window can be formed, and they must test for it before dividing by it.
std::uint64_t WindowFrames(std::int32_t windowMs, std::int32_t sampleRate) {
    if (windowMs <= 0 || sampleRate <= 0) return 0;
    return static_cast<std::uint64_t>(windowMs) * static_cast<std::uint64_t>(sampleRate) / 1000;
}

// Each candidate onto the grid's nearest suitable bar start, then appended to the drops.
bool PlaceDrops(const std::vector<float>& envelope, TrackAnalysis& analysis, const char* prefix) {
    // An empty envelope is the one failure reported. A track in which no jump is found still
    // returns true.
    if (envelope.empty()) return false;
    std::vector<TrackDrop> candidates =
        BeatGridAnalyzer::FindDropCandidates(envelope, kEnvelopeHop, kJumpRatio);
    const std::vector<TrackBeat>& beats = analysis.beats.get();
    // Without beats or a usable tempo the candidates are still added, at their raw times and with
    // bar number 0.
    const bool grid = !beats.empty() && analysis.bpm > 0.0f && std::isfinite(analysis.bpm);
    for (TrackDrop& drop : candidates) {
        if (!grid) continue;
        const float beatLength = 60.0f / analysis.bpm;
        const float target = drop.time - analysis.gridOffset;
        std::size_t nearest = beats.size();
        float best = 999999.0f;
        for (std::size_t j = 0; j < beats.size(); ++j) {
            // Relies on beats in time order: once a nearest beat is known, those more than a beat
            // past the target cannot be closer.
            if (nearest < beats.size() && beats[j].time - target > beatLength) break;
            const float distance = std::fabs(beats[j].time - target);
            if (distance < best) {
                best = distance;
                nearest = j;
            }
        }
        // A grid whose times are not numbers gives no nearest beat: the raw time stays.
        if (nearest == beats.size()) continue;
        // Walks back to the downbeat that opens the bar, or to beat 0 when none comes before.
        std::size_t k = nearest;
        while (k > 0 && !beats[k].isDownbeat) --k;
        // Assumes four beats to a bar and takes the next bar start when it is strictly nearer.
        // With downbeats at 8 and 12 and a target at beat 10.6, the nearest beat is 11 and k goes
        // back to 8; 12 is 1.4 beats away against 2.6, so k becomes 12.
        if (k + 4 < beats.size() && std::fabs(beats[k + 4].time - target) < std::fabs(beats[k].time - target)) k += 4;
        drop.barNumber = beats[k].barNumber;
        drop.time = beats[k].time;
    }
    std::vector<TrackDrop>& drops = analysis.drops.mutate();
    drops.insert(drops.end(), candidates.begin(), candidates.end());
    Log(kLogInfo, std::string(prefix) + "Detected " + std::to_string(drops.size()) + " drops");
    return true;
}

// The loudest frame (mean absolute sample over the channels) within 5 ms of t.
float AttackLevel(const float* samples, std::int32_t frames, std::int32_t channels, std::int32_t sampleRate,
                  float t) {
    const std::int64_t half = static_cast<std::int64_t>(sampleRate * 0.005);
    const std::int64_t centre = TruncInt(static_cast<double>(sampleRate) * t);
    // The range is cut to the audio. A time wholly before the start or past the end leaves from
    // above to, the loop does not run and the level is 0.
    const std::int64_t from = std::max<std::int64_t>(0, centre - half);
    const std::int64_t to = std::min<std::int64_t>(centre + half, static_cast<std::int64_t>(frames) - 1);
    float level = 0.0f;
    for (std::int64_t f = from; f <= to; ++f) {
        const float* frame = samples + f * channels;
        float sum = 0.0f;
        for (std::int32_t c = 0; c < channels; ++c) sum += std::fabs(SilenceIfNotFinite(frame[c]));
        level = std::max(level, sum / static_cast<float>(channels));
    }
    return level;
}

// RMS per whole window of interleaved frames; a final partial window is left out.
std::vector<float> EnvelopeOf(const float* samples, std::uint64_t frames, std::int32_t channels,
                              std::int32_t sampleRate, std::int32_t windowMs) {
    std::vector<float> envelope;
    const std::uint64_t window = WindowFrames(windowMs, sampleRate);
    // Unusable input gives an empty envelope, which PlaceDrops reports as failure.
    if (window == 0 || channels <= 0 || samples == nullptr) return envelope;
    const std::uint64_t count = frames / window;
    const std::uint64_t step = window * static_cast<std::uint64_t>(channels);
    envelope.reserve(count);
    for (std::uint64_t w = 0; w < count; ++w) envelope.push_back(WindowRms(samples + w * step, step));
    return envelope;
}

// Envelopes of recently scanned files, so that building the same track again (an audition
// candidate tried at several junctions) does not read the whole file each time. One float per
// tenth of a second: about 144 KB per hour of audio each.
platform::FileStampMemo<std::vector<float>>& Envelopes() {
    static platform::FileStampMemo<std::vector<float>> memo(32);
    return memo;
}

// The file's envelope from the memo, else from compute(), which is then remembered.
template <typename Compute>
std::vector<float> FileEnvelope(const std::string& path, Compute compute) {
    // The memo is asked by path and file stamp, not by window length, so each compute() passed in
    // must use kEnvelopeMs. Another length would hand back an envelope with the wrong time scale.
    struct stat st {};
    // stat would stop at an embedded null character and describe a different file, so such a path
    // goes round the memo, as do paths that are not regular files.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return compute();
    if (std::optional<std::vector<float>> known = Envelopes().Find(path, st)) return std::move(*known);
    std::vector<float> envelope = compute();
    // An empty result is not remembered, so a file that could not be read is tried again next
    // time.
    if (!envelope.empty()) Envelopes().Store(path, st, envelope);
    return envelope;
}

}  // namespace

std::vector<float> BeatGridAnalyzer::ComputeRmsEnvelope(const AnalysisAudioBuffer& audio, std::int32_t windowMs) {
    if (!audio.IsValid()) return {};
    return EnvelopeOf(audio.samples.data(), audio.frames, audio.channels, audio.sampleRate, windowMs);
}

// Reads the file one window at a time, so memory holds a single block besides the envelope. Once
// the stream is open, each way out hands it back to CloseStream.
std::vector<float> BeatGridAnalyzer::ComputeRmsEnvelope(const std::string& path, std::int32_t windowMs) {
    std::vector<float> envelope;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::uint64_t frames = 0;
    std::unique_ptr<AudioFileStream> stream = AudioFileReader::OpenStream(path, sampleRate, channels, frames);
    if (!stream) return envelope;
    const std::uint64_t window = WindowFrames(windowMs, sampleRate);
    if (frames == 0 || window == 0 || channels <= 0) {
        AudioFileReader::CloseStream(std::move(stream));
        return envelope;
    }
    const std::uint64_t count = frames / window;
    std::vector<float> block(window * static_cast<std::uint64_t>(channels));
    envelope.reserve(count);
    for (std::uint64_t w = 0; w < count; ++w) {
        // A short read is measured over the frames it did deliver, not over stale samples left in
        // the block. A read of 0 ends the envelope early, even if the reported length promised
        // more.
        const std::uint64_t read = AudioFileReader::ReadFrames(stream.get(), block.data(), window);
        if (read == 0) break;
        envelope.push_back(WindowRms(block.data(), read * static_cast<std::uint64_t>(channels)));
    }
    AudioFileReader::CloseStream(std::move(stream));
    return envelope;
}

std::vector<TrackDrop> BeatGridAnalyzer::FindDropCandidates(const std::vector<float>& envelope, float hop,
                                                            float threshold) {
    std::vector<TrackDrop> kept;
    const std::size_t n = envelope.size();
    if (n < 10 || !(hop > 0.0f) || !std::isfinite(hop)) return kept;
    // Starts where a full lookback exists and stops before the last window, so nothing is found in
    // the first 2 s at a hop of 0.1 s, and fewer than 22 windows give no candidates.
    for (std::size_t i = kLookback; i + 1 < n; ++i) {
        // An envelope handed in with values that are not finite reads them as silence too.
        float sum = 0.0f;
        for (std::size_t j = i - kLookback; j < i; ++j) sum += SilenceIfNotFinite(envelope[j]);
        const float mean = sum / static_cast<float>(kLookback);
        // Near silence the quotient would explode, so a mean of 0.001 or less counts as no jump.
        // Otherwise a window of 0.2 after a mean of 0.1 gives 2.0, which passes a threshold of
        // 1.8.
        const float ratio = mean > 0.001f ? SilenceIfNotFinite(envelope[i]) / mean : 1.0f;
        if (!(ratio > threshold)) continue;
        const float time = static_cast<float>(i) * hop;
        // Windows are visited in time order, so the earlier of two close jumps wins even when the
        // later is stronger: 1.9 at 30.0 s suppresses 2.6 at 31.5 s.
        const bool near = std::any_of(kept.begin(), kept.end(),
                                      [&](const TrackDrop& d) { return std::fabs(d.time - time) < kMinCandidateGap; });
        if (!near) kept.push_back(TrackDrop{time, ratio, 0});
    }
    // Sorted by strength to cut the list to the strongest five, then back into time order for the
    // caller. Equal jumps keep the earlier one, because the sort is stable.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TrackDrop& a, const TrackDrop& b) { return a.energyJump > b.energyJump; });
    if (kept.size() > kMaxDrops) kept.resize(kMaxDrops);
    std::stable_sort(kept.begin(), kept.end(), [](const TrackDrop& a, const TrackDrop& b) { return a.time < b.time; });
    return kept;
}

// The buffer form measures afresh on each call and does not touch the memo.
bool BeatGridAnalyzer::DetectDrops(const AnalysisAudioBuffer& audio, TrackAnalysis& analysis) {
    return PlaceDrops(ComputeRmsEnvelope(audio, kEnvelopeMs), analysis, "BeatGridAnalyzer: [buffer] ");
}

bool BeatGridAnalyzer::DetectDrops(const std::string& path, TrackAnalysis& analysis) {
    return PlaceDrops(FileEnvelope(path, [&] { return ComputeRmsEnvelope(path, kEnvelopeMs); }), analysis,
                      "BeatGridAnalyzer: ");
}

// Uses frames that are already decoded to spare a read of the file. The memo is shared with the
// path form, so a remembered envelope is used before the decoded samples are looked at. Without at
// least one whole frame it falls back to reading the path.
bool BeatGridAnalyzer::DetectDrops(const std::string& path, const DecodedFrames& decoded, TrackAnalysis& analysis) {
    const bool usable = decoded.samples != nullptr && decoded.channels > 0 && decoded.sampleRate > 0 &&
                        decoded.sampleCount / static_cast<std::uint64_t>(decoded.channels) > 0;
    if (!usable) return DetectDrops(path, analysis);
    const std::vector<float> envelope = FileEnvelope(path, [&] {
        const std::uint64_t frames = decoded.sampleCount / static_cast<std::uint64_t>(decoded.channels);
        return EnvelopeOf(decoded.samples, frames, decoded.channels, decoded.sampleRate, kEnvelopeMs);
    });
    return PlaceDrops(envelope, analysis, "BeatGridAnalyzer: ");
}

void BeatGridAnalyzer::RefineAnchor(TrackAnalysis& analysis, const float* samples, std::int32_t frames,
                                    std::int32_t channels, std::int32_t sampleRate, float duration) {
    if (!(analysis.bpm > 0.0f) || analysis.beats.empty()) return;
    // A tempo or length that is not a number would rebuild the grid into nothing.
    if (!IsSectionTempo(analysis.bpm) || !(duration > 0.0f) || !std::isfinite(duration) ||
        !std::isfinite(analysis.firstBeatTime))
        return;
    const float beat = 60.0f / analysis.bpm;
    const float x = analysis.firstBeatTime;
    const bool audio = samples != nullptr && frames > 0 && channels > 0 && sampleRate > 0;
    // Without audio the level is 0 everywhere. The low-energy search below then finds nothing
    // louder, and the relocated anchor stands.
    const auto attack = [&](float t) { return audio ? AttackLevel(samples, frames, channels, sampleRate, t) : 0.0f; };

    const TrackSection* drop1 = nullptr;
    for (const TrackSection& s : analysis.sections)
        if (s.type == kSectionDrop && s.sectionNumber == 1) {
            drop1 = &s;
            break;
        }
    // Without a usable Drop 1 the anchor stays on the first beat, but the grid is still rebuilt
    // from it.
    float anchor = x;
    if (drop1 == nullptr || !(drop1->startTime >= 0.0f) || !std::isfinite(drop1->startTime)) {
        Log(kLogInfo, "BeatGridAnalyzer: No Drop 1, keeping firstOnset: " + FormatFixed(x) + "s");
    } else {
        const float start = drop1->startTime;
        // Moves by whole beats, so the beat phase is kept and only the bar phase changes. With a
        // first beat at 0.2 s, beats of 0.5 s and a Drop at 30.3 s, 60.2 rounds to 60 and the
        // anchor becomes 30.2 s, not 30.3 s.
        const std::int32_t k = TruncInt(std::round(static_cast<double>(start - x) / beat));
        const float relocated = static_cast<float>(k) * beat + x;
        const float energy = attack(relocated);
        Log(kLogInfo, "BeatGridAnalyzer: Anchor refine: firstOnset=" + FormatFixed(x) + "s -> Drop1=" +
                          FormatFixed(start) + "s -> Relocated=" + FormatFixed(relocated) + "s (" +
                          std::to_string(k) + " beats, energy=" + FormatFixed(energy) + ")");
        anchor = relocated;
        if (energy < 0.05f) {
            Log(kLogWarn, "BeatGridAnalyzer: Low energy at relocated anchor, trying \u00b12 beats");
            float best = energy;
            // A neighbour must be strictly louder than the best so far. When none is, the
            // relocated anchor stays, however quiet; between equals the earlier in this order
            // wins.
            for (const int j : {-2, -1, 1, 2}) {
                const float candidate = relocated + static_cast<float>(j) * beat;
                const float level = attack(candidate);
                if (level > best) {
                    best = level;
                    anchor = candidate;
                }
            }
            if (anchor != relocated)
                Log(kLogInfo, "BeatGridAnalyzer: Fallback anchor: " + FormatFixed(relocated) + "s -> " +
                                  FormatFixed(anchor) + "s (energy " + FormatFixed(best) + ")");
        }
    }
    // The order matters: the first beat is read from the rebuilt grid, and the sections are
    // quantized last, once the new bars exist. drop1 points into the sections and is not used from
    // here on.
    BuildGrid(analysis, anchor, analysis.bpm, duration);
    analysis.firstBeatTime = analysis.beats.empty() ? 0.0f : analysis.beats.front().time;
    analysis.QuantizeSectionsToBars(duration);
}

}  // namespace qrtn
