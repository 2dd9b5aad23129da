/*
 * Measures a track's loudness and peaks from interleaved samples. One pass filters the first two
 * channels, keeps a running sum of their squared output over a 0.4 s window and stores a mean
 * power for each hop. The integrated, active, momentary, short-term, range and drop figures are
 * then all derived from that one list of block powers, in time order, so they share the same
 * filtering. Peaks are taken from the unfiltered samples, the true peak in a separate pass per
 * channel.
 */
#include "analysis/LoudnessMeasurement.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/AnalysisAudioBuffer.h"
#include "audio/files/Biquad.h"

namespace qrtn {

// The rows come in mirrored pairs: the fourth is the first reversed, and the third is the second
// reversed. The extern declaration in the header must be seen before this definition, or the const
// array would be private to this file.
const float kTruePeakTaps[4][12] = {
    {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f,
     0.1373291015625f, 0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f,
     0.0148925781250f, -0.0083007812500f},
    {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f,
     0.4650878906250f, 0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f,
     0.0330810546875f, -0.0189208984375f},
    {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f,
     0.7797851562500f, 0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f,
     0.0292968750000f, -0.0291748046875f},
    {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f,
     0.9721679687500f, 0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f,
     0.0109863281250f, 0.0017089843750f},
};

namespace {

constexpr float kNoLoudness = -70.0f;
constexpr int kShortTermBlocks = 30;

// Turns a mean power into loudness: 1.0 gives -0.691 and 0.01 gives -20.691. Zero takes the fixed
// value because its logarithm is minus infinity.
float BlockLoudness(double z) {
    return z > 0.0 ? static_cast<float>(10.0 * std::log10(z) - 0.691) : kNoLoudness;
}

// Largest absolute output of the 4x interpolator over one channel of the interleaved input,
// never below the channel's largest sample.
float ChannelTruePeak(const float* samples, std::uint64_t frames, std::int32_t channels, std::int32_t channel) {
    // The history is written twice, 12 apart, so the 12 latest samples are always contiguous.
    float history[24] = {};
    int head = 0;  // where the next sample goes
    float peak = 0.0f;
    const float* p = samples + channel;
    for (std::uint64_t i = 0; i < frames; ++i, p += channels) {
        const float x = SilenceIfNotFinite(*p);
        peak = std::max(peak, std::fabs(x));
        history[head] = x;
        history[head + 12] = x;
        head = head == 11 ? 0 : head + 1;
        // After a write at slot 3, head is 4 and the window is slots 4 to 15, where slot 15 is the
        // second copy of the newest sample. Before 12 frames have arrived, the older slots still
        // hold zeros.
        const float* oldest = history + head;  // the 12 most recent, oldest first
        // The four phases side by side, each summed in tap order: the same sums as one phase at
        // a time, with each sample read once.
        float y0 = 0.0f, y1 = 0.0f, y2 = 0.0f, y3 = 0.0f;
        for (int k = 0; k < 12; ++k) {
            const float v = oldest[k];
            y0 += kTruePeakTaps[0][k] * v;
            y1 += kTruePeakTaps[1][k] * v;
            y2 += kTruePeakTaps[2][k] * v;
            y3 += kTruePeakTaps[3][k] * v;
        }
        peak = std::max(peak, std::fabs(y0));
        peak = std::max(peak, std::fabs(y1));
        peak = std::max(peak, std::fabs(y2));
        peak = std::max(peak, std::fabs(y3));
    }
    return peak;
}

}  // namespace

// Averages powers, not decibels, in two passes, because the relative gate needs the mean of the
// first. Powers 1.0, 1.0 and 0.01 with a gate of -70 all pass at first; their mean of 0.67 is
// about -2.4, so the relative gate is about -12.4. The third block, at -20.691, then drops out and
// the result is -0.691.
float GatedLoudness(std::span<const double> blockPowers, float absoluteGate) {
    if (blockPowers.empty()) return kNoLoudness;
    double sum = 0.0;
    std::size_t kept = 0;
    for (const double z : blockPowers) {
        if (BlockLoudness(z) >= absoluteGate) {
            sum += z;
            ++kept;
        }
    }
    if (kept == 0) return kNoLoudness;
    const float relativeGate = BlockLoudness(sum / static_cast<double>(kept)) - 10.0f;
    sum = 0.0;
    kept = 0;
    for (const double z : blockPowers) {
        const float l = BlockLoudness(z);
        if (l >= absoluteGate && l >= relativeGate) {
            sum += z;
            ++kept;
        }
    }
    if (kept == 0) return kNoLoudness;
    return BlockLoudness(sum / static_cast<double>(kept));
}

TrackLoudness MeasureLoudness(std::span<const float> samples, std::uint64_t frames, std::int32_t channels,
                              std::int32_t sampleRate, std::span<const TrackSection> sections) {
    TrackLoudness result;
    if (samples.empty() || frames == 0 || channels < 1 || sampleRate < kLoudnessMinRate ||
        sampleRate > kLoudnessMaxRate)
        return result;
    // Dividing the sample count avoids the overflow that frames times channels could cause, and
    // keeps every later read inside the span.
    if (frames > samples.size() / static_cast<std::uint64_t>(channels)) return result;

    Biquad shelf[2];
    Biquad highPass[2];
    for (int c = 0; c < 2; ++c) {
        shelf[c].Reset();
        highPass[c].Reset();
        shelf[c].Design(kBiquadHighShelf, 1681.9745f, static_cast<float>(sampleRate), 0.70717525f, 3.9998438f);
        highPass[c].Design(kBiquadHighPass, 38.135471f, static_cast<float>(sampleRate), 0.50032705f, 0.0f);
    }

    // At 48000 Hz the window is 19200 frames and the hop 4800, so neighbouring blocks overlap by
    // three quarters. The lowest accepted rate still gives 3200 frames, so the ring is never
    // empty.
    const std::uint64_t h = static_cast<std::uint64_t>(0.4 * sampleRate);
    const std::uint64_t hop = std::max<std::uint64_t>(1, h / 4);
    std::vector<double> blocks;
    blocks.reserve(frames / hop + 1);
    std::vector<double> ring(h, 0.0);
    std::uint64_t ringPos = 0;
    double sum = 0.0;
    std::uint64_t seen = 0;
    std::uint64_t sinceBlock = 0;
    float samplePeak = 0.0f;

    const std::uint64_t stride = static_cast<std::uint64_t>(channels);
    const float* frame = samples.data();
    for (std::uint64_t i = 0; i < frames; ++i, frame += stride) {
        // A NaN must not get through: it would stay in the running sum for good, since subtracting
        // it later gives NaN again.
        const float x0 = SilenceIfNotFinite(frame[0]);
        const float x1 = channels == 1 ? x0 : SilenceIfNotFinite(frame[1]);
        samplePeak = std::max(samplePeak, std::max(std::fabs(x0), std::fabs(x1)));
        const double y0 = highPass[0].Process(shelf[0].Process(x0));
        const double y1 = highPass[1].Process(shelf[1].Process(x1));
        const double p = y0 * y0 + y1 * y1;
        // The slot about to be overwritten holds the power from h frames ago, so the sum covers
        // the latest h frames without being added up anew. Slots not yet filled are zero and
        // subtract nothing.
        sum = sum - ring[ringPos] + p;
        ring[ringPos] = p;
        ringPos = ringPos + 1 == h ? 0 : ringPos + 1;
        if (seen < h) ++seen;
        ++sinceBlock;
        // The first block waits for a full window; later ones follow every hop. One second at
        // 48000 Hz gives 7 blocks, ending at frames 19200, 24000 and so on to 48000. Rounding in
        // the running sum can leave it slightly negative, hence the clamp.
        if (seen == h && sinceBlock >= hop) {
            blocks.push_back(sum > 0.0 ? sum / static_cast<double>(h) : 0.0);
            sinceBlock = 0;
        }
    }

    result.integratedLufs = GatedLoudness(blocks, -70.0f);
    result.activeLufs = GatedLoudness(blocks, -50.0f);
    if (!blocks.empty()) {
        result.momentaryMaxLufs = BlockLoudness(blocks[0]);
        for (const double z : blocks) result.momentaryMaxLufs = std::max(result.momentaryMaxLufs, BlockLoudness(z));
    }

    if (blocks.size() >= kShortTermBlocks) {
        std::vector<float> shortTerm;
        shortTerm.reserve(blocks.size() - kShortTermBlocks + 1);
        double window = 0.0;
        for (int k = 0; k < kShortTermBlocks; ++k) window += blocks[k];
        // Slides one block at a time, so 35 blocks give 6 values. The exit test comes before the
        // update because the last window has no next block to add.
        for (std::size_t k = 0;; ++k) {
            shortTerm.push_back(BlockLoudness(window / kShortTermBlocks));
            if (k + kShortTermBlocks >= blocks.size()) break;
            window += blocks[k + kShortTermBlocks] - blocks[k];
        }
        result.shortTermMaxLufs = *std::max_element(shortTerm.begin(), shortTerm.end());

        const float relativeGate = result.integratedLufs > kNoLoudness ? result.integratedLufs - 20.0f : kNoLoudness;
        std::vector<float> gated;
        for (const float s : shortTerm)
            if (s >= kNoLoudness && s >= relativeGate) gated.push_back(s);
        if (gated.size() >= 2) {
            std::sort(gated.begin(), gated.end());
            const auto percentile = [&](double q) {
                // Interpolates between sorted neighbours: with 11 values, 0.95 lands at position
                // 9.5, halfway between the last two, and 0.10 at position 1.
                const double pos = static_cast<double>(gated.size() - 1) * q;
                const std::size_t lo = static_cast<std::size_t>(std::floor(pos));
                const std::size_t hi = static_cast<std::size_t>(std::ceil(pos));
                return gated[lo] + static_cast<float>(pos - static_cast<double>(lo)) * (gated[hi] - gated[lo]);
            };
            result.lra = std::max(0.0f, percentile(0.95) - percentile(0.10));
        }
    }

    if (!sections.empty() && !blocks.empty()) {
        double dropSum = 0.0;
        std::size_t dropCount = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // Block i starts i hops in, and half its 0.4 s length leads to its middle: block 10 at
            // 48000 Hz is centred at 1.2 s.
            const double centre = static_cast<double>(i * hop) / sampleRate + 0.2;
            for (const TrackSection& s : sections) {
                if (s.type == kSectionDrop && s.startTime <= centre && centre < s.endTime) {
                    dropSum += blocks[i];
                    ++dropCount;
                    // Stops at the first match so that overlapping drop sections don't count a
                    // block twice.
                    break;
                }
            }
        }
        if (dropCount > 0) {
            result.dropLufs = BlockLoudness(dropSum / static_cast<double>(dropCount));
            result.dropLufsValid = true;
        }
    }

    if (samplePeak > 0.0f) result.samplePeakDb = static_cast<float>(20.0 * std::log10(samplePeak));

    float truePeak = 0.0f;
    for (std::int32_t c = 0; c < channels; ++c)
        truePeak = std::max(truePeak, ChannelTruePeak(samples.data(), frames, channels, c));
    if (truePeak > 0.0f) result.truePeakDbTp = static_cast<float>(20.0 * std::log10(truePeak));

    // Also set for a track shorter than one block, which has peaks but no block powers, so its
    // integrated loudness is -70.
    result.hasLoudness = true;
    return result;
}

}  // namespace qrtn
