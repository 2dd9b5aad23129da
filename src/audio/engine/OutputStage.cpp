/*
 * Limits, clips and measures each rendered block in place, then publishes the results as atomics.
 * Process copies the first two channels before the limiter changes them, so loudness follows the
 * unlimited signal, while peak and RMS are read between the limiter and the soft clipper. The copy
 * passes through the K-weighting filters into two sliding power windows, and the shorter window
 * feeds the histogram behind the integrated value. Until Setup has sized these buffers, limiting
 * and level metering work but loudness stays at the silent value.
 */
#include "audio/engine/OutputStage.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace qrtn {

namespace {

// Knee plus range comes to about 1.0, the level the soft clipper approaches however large its
// input is.
constexpr float kSoftClipKnee = 0.99f;
constexpr float kSoftClipRange = 0.00999999f;
constexpr std::int32_t kMaxSampleRate = 1536000;
constexpr std::int32_t kMaxBlockFrames = 1 << 20;

float ToLufs(double meanPower) {
    // Written as a negated comparison so that NaN also takes the silent path, along with zero,
    // whose logarithm is not finite.
    if (!(meanPower > 0.0)) return kSilentLufs;
    return static_cast<float>(10.0 * std::log10(meanPower) - 0.691);
}

}  // namespace

void MasterLimiter::Configure(std::int32_t sampleRate) noexcept {
    sampleRate_ = sampleRate;
    // At 48000 Hz this gives 72 frames. At 384000 Hz the 576 computed is cut to 512, the size of
    // the delay arrays.
    delay_ = std::clamp(static_cast<std::int32_t>(sampleRate * 0.0015), 1, kMaxDelay);
    release_ = sampleRate > 0 ? static_cast<float>(std::exp(-1.0 / (sampleRate * 0.1))) : 0.0f;
    Clear();
}

void MasterLimiter::Clear() noexcept {
    left_.fill(0.0f);
    right_.fill(0.0f);
    counter_ = 0;
    gain_ = 1.0f;
}

// Gain is worked out from the incoming sample but applied to the one stored delay_ frames earlier,
// so it starts to fall before the peak comes out. Only the first two samples of a frame are used.
// When disabled, nothing is delayed and the lines keep their old contents.
void MasterLimiter::Process(float* samples, std::int32_t frames, std::int32_t stride) noexcept {
    if (!enabled || samples == nullptr || stride <= 0) return;
    for (std::int32_t f = 0; f < frames; ++f) {
        float* frame = samples + static_cast<std::ptrdiff_t>(f) * stride;
        const float inLeft = frame[0];
        const float inRight = stride >= 2 ? frame[1] : inLeft;
        const std::int32_t slot = counter_;
        const float delayedLeft = left_[slot];
        const float delayedRight = right_[slot];
        left_[slot] = inLeft;
        right_[slot] = inRight;
        counter_ = counter_ + 1 >= delay_ ? 0 : counter_ + 1;

        const float peak = std::max(std::fabs(inLeft), std::fabs(inRight));
        // Both channels share one gain, so the stereo balance holds. A peak of 1.7825 gives
        // 0.89125 / 1.7825 = 0.5; the gain drops there at once and climbs back exponentially.
        const float target = peak > kLimiterCeiling ? kLimiterCeiling / peak : 1.0f;
        if (target < gain_)
            gain_ = target;
        else
            gain_ = (1.0f - release_) * target + release_ * gain_;

        frame[0] = gain_ * delayedLeft;
        if (stride >= 2) frame[1] = gain_ * delayedRight;
    }
}

void OutputStage::PowerRing::Clear() noexcept {
    std::fill(values.begin(), values.end(), 0.0f);
    written = 0;
    sum = 0.0;
}

// A running sum avoids adding up the whole window for each sample: the oldest value leaves as the
// new one enters. The values must not be empty because of the modulo; Process checks this before
// adding.
void OutputStage::PowerRing::Add(float power) noexcept {
    float& slot = values[written % values.size()];
    sum -= slot;
    slot = power;
    sum += power;
    ++written;
}

float OutputStage::PowerRing::Lufs() const noexcept {
    if (values.empty() || written < values.size()) return kSilentLufs;
    // Repeated adding and subtracting can leave a tiny negative sum after rounding, hence the
    // floor at zero. A window that is not yet full already returned silent above.
    return ToLufs(std::max(0.0, sum / static_cast<double>(values.size())));
}

OutputStage::OutputStage() { limiter.Configure(44100); }

bool OutputStage::Setup(std::int32_t sampleRate, std::int32_t blockFrames) {
    if (sampleRate <= 0 || sampleRate > kMaxSampleRate || blockFrames <= 0 || blockFrames > kMaxBlockFrames)
        return false;
    momentary_.values.assign(static_cast<std::size_t>(sampleRate * 0.4), 0.0f);
    shortTerm_.values.assign(static_cast<std::size_t>(sampleRate * 3.0), 0.0f);
    const float rate = static_cast<float>(sampleRate);
    // Left and right get equal filters but separate sections, because each section carries the
    // state of its own signal.
    DesignKWeighting(kWeighting_[0], kWeighting_[2], rate);
    DesignKWeighting(kWeighting_[1], kWeighting_[3], rate);
    loudnessInput_.assign(static_cast<std::size_t>(blockFrames) * 2, 0.0f);
    loudnessInputValid_ = true;
    // The assigns above refill only the values; this also resets the written counts and sums,
    // which would otherwise describe the old windows.
    ResetLoudness();
    limiter.Configure(sampleRate);
    return true;
}

void OutputStage::ClearLoudnessMeasure() noexcept {
    momentary_.Clear();
    shortTerm_.Clear();
    samplesSinceGateBlock_ = 0;
    ResetLoudnessHistogram();
    integratedValue_ = kSilentLufs;
}

void OutputStage::ResetLoudness() noexcept {
    for (Biquad& section : kWeighting_) section.ClearState();
    ClearLoudnessMeasure();
}

void OutputStage::ResetLoudnessHistogram() noexcept {
    histogramEnergy_.fill(0.0);
    histogramCount_.fill(0);
    gatedEnergySum_ = 0.0;
    gatedBlockCount_ = 0;
}

// Blocks at -20 and -40 have energies 0.01 and 0.0001, a mean near -23 and so a gate near -33. The
// -40 bin is dropped and the result is -20. No -0.691 offset appears here because the stored
// energies come from levels that already include it.
float OutputStage::ComputeGatedIntegratedLufs() const noexcept {
    if (gatedBlockCount_ == 0) return kSilentLufs;
    const double mean = gatedEnergySum_ / gatedBlockCount_;
    if (!(mean > 0.0)) return kSilentLufs;
    const double gate = 10.0 * std::log10(mean) - 10.0;
    double energy = 0.0;
    std::int64_t count = 0;
    for (int i = 0; i < kLoudnessBins; ++i) {
        if (histogramCount_[i] == 0) continue;
        if (i * static_cast<double>(0.1f) - 70.0 > gate) {
            energy += histogramEnergy_[i];
            count += histogramCount_[i];
        }
    }
    if (count == 0) return kSilentLufs;
    return static_cast<float>(10.0 * std::log10(energy / static_cast<double>(count)));
}

void OutputStage::Process(float* block, std::int32_t frames, std::int32_t channels) noexcept {
    if (block == nullptr || frames <= 0 || channels <= 0) return;
    const std::size_t needed = static_cast<std::size_t>(frames) * 2;
    // False before Setup, or when a block has more frames than Setup allowed for; the block is
    // still limited and level-metered.
    const bool inputFits = loudnessInput_.size() >= needed && !momentary_.values.empty();

    // The loudness is measured before limiting.
    if (inputFits) {
        for (std::int32_t f = 0; f < frames; ++f) {
            const float* frame = block + static_cast<std::ptrdiff_t>(f) * channels;
            loudnessInput_[2 * f] = frame[0];
            // Mono fills both sides, so it is measured as two equal channels.
            loudnessInput_[2 * f + 1] = channels >= 2 ? frame[1] : frame[0];
        }
    }

    limiter.Process(block, frames, channels);

    // Runs only on the first block that does not fit, so that the windows and the histogram do not
    // join audio from both sides of the gap.
    if (!inputFits && loudnessInputValid_) {
        ClearLoudnessMeasure();
        momentaryLufs_.store(kSilentLufs, std::memory_order_relaxed);
        shortTermLufs_.store(kSilentLufs, std::memory_order_relaxed);
        integratedLufs_.store(kSilentLufs, std::memory_order_relaxed);
    }
    loudnessInputValid_ = inputFits;

    float peakL = 0.0f, peakR = 0.0f;
    double sumL = 0.0, sumR = 0.0;
    for (std::int32_t f = 0; f < frames; ++f) {
        float* frame = block + static_cast<std::ptrdiff_t>(f) * channels;
        float l = frame[0];
        float r = channels >= 2 ? frame[1] : l;
        peakL = std::max(peakL, std::fabs(l));
        peakR = std::max(peakR, std::fabs(r));
        sumL += static_cast<double>(l) * l;
        sumR += static_cast<double>(r) * r;
        if (limiter.enabled) {
            const float m = std::max(std::fabs(l), std::fabs(r));
            if (m >= kSoftClipKnee) {
                // At the knee the scale is 1, so there is no step. A peak of 1.0 becomes 0.99 +
                // 0.01 * tanh(1), about 0.9976, and one scale serves both channels.
                const float scale = (kSoftClipKnee + kSoftClipRange * std::tanh((m - kSoftClipKnee) / kSoftClipRange)) / m;
                frame[0] = l * scale;
                if (channels >= 2) frame[1] = r * scale;
            }
        }
        if (inputFits) {
            const float kl = kWeighting_[2].Process(kWeighting_[0].Process(loudnessInput_[2 * f]));
            const float kr = kWeighting_[3].Process(kWeighting_[1].Process(loudnessInput_[2 * f + 1]));
            const float power = kr * kr + kl * kl;
            momentary_.Add(power);
            shortTerm_.Add(power);
        }
    }

    const float momentary = momentary_.Lufs();
    const float shortTerm = shortTerm_.Lufs();

    // The exchange takes each request once. The sliding windows are kept, so momentary and
    // short-term loudness carry on undisturbed.
    if (integratedResetRequest_.exchange(false, std::memory_order_relaxed)) {
        ResetLoudnessHistogram();
        integratedValue_ = kSilentLufs;
        samplesSinceGateBlock_ = 0;
    }

    samplesSinceGateBlock_ += static_cast<std::uint64_t>(frames);
    // At 48000 Hz the window is 19200 samples, so with 1024-frame blocks a gate block is taken
    // after 19 of them, at 19456 frames. During silence the counter keeps growing, and the first
    // block above -70 is then taken at once.
    if (!momentary_.values.empty() && samplesSinceGateBlock_ >= momentary_.values.size() && momentary > kSilentLufs) {
        samplesSinceGateBlock_ = 0;
        const float level = std::clamp(momentary, kSilentLufs, 0.0f);
        const double energy = std::pow(10.0, level / 10.0);
        // Bins are 0.1 wide from -70 to 0, and the added 0.5 rounds to the nearest: -23.04 gives
        // 470.1, so bin 470, which stands for -23.0.
        const int bin = std::clamp(static_cast<int>((level + 70.0f) / 0.1f + 0.5f), 0, kLoudnessBins - 1);
        histogramEnergy_[bin] += energy;
        histogramCount_[bin] += 1;
        gatedEnergySum_ += energy;
        gatedBlockCount_ += 1;
        integratedValue_ = ComputeGatedIntegratedLufs();
    }

    peakLeft_.store(peakL, std::memory_order_relaxed);
    peakRight_.store(peakR, std::memory_order_relaxed);
    rmsLeft_.store(static_cast<float>(std::sqrt(sumL / frames)), std::memory_order_relaxed);
    rmsRight_.store(static_cast<float>(std::sqrt(sumR / frames)), std::memory_order_relaxed);
    momentaryLufs_.store(momentary, std::memory_order_relaxed);
    shortTermLufs_.store(shortTerm, std::memory_order_relaxed);
    integratedLufs_.store(integratedValue_, std::memory_order_relaxed);
    const float gain = limiter.gain();
    float reduction = 0.0f;
    // The release only creeps toward 1, so a gain this close to it reads as no reduction. A gain
    // of 0.5 reads about -6 dB, and the -80 floor keeps zero out of the logarithm.
    if (limiter.enabled && gain < 0.9999f)
        reduction = gain <= 0.0001f ? -80.0f : static_cast<float>(20.0 * std::log10(gain));
    gainReductionDb_.store(reduction, std::memory_order_relaxed);
}

// Only the published values change; the limiter's gain stays, and the next Process call overwrites
// these meters.
void OutputStage::ZeroLevelMeters() noexcept {
    for (std::atomic<float>* meter : {&peakLeft_, &peakRight_, &rmsLeft_, &rmsRight_, &gainReductionDb_})
        meter->store(0.0f, std::memory_order_relaxed);
}

void OutputStage::SilenceLoudnessMeters() noexcept {
    for (std::atomic<float>* meter : {&momentaryLufs_, &shortTermLufs_, &integratedLufs_})
        meter->store(kSilentLufs, std::memory_order_relaxed);
}

EvtLevelMeters OutputStage::LevelMeters() const noexcept {
    return {peakLeft(), peakRight(), rmsLeft(), rmsRight(), limiterGainReductionDb()};
}

EvtLoudnessMeters OutputStage::LoudnessMeters() const noexcept {
    // The values are matched by position: integrated, short-term, momentary.
    return {integratedLufs(), shortTermLufs(), momentaryLufs()};
}

}  // namespace qrtn
