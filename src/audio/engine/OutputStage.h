#pragma once
// The last stage of every rendered block: a look-ahead peak limiter with a soft clipper behind
// it, peak and RMS meters per channel, and loudness after ITU-R BS.1770 (momentary 0.4 s,
// short-term 3 s, integrated with the absolute and relative gates over a 701-bin histogram).
// Setup runs on the interface thread while no audio thread runs and sizes every buffer.
// Process and the resets run on the audio thread: no locks, no allocation, no `Log`.
// The meter values are atomics that other threads read with relaxed order; a reader may see
// values of two different blocks.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/engine/AudioMessages.h"
#include "audio/files/Biquad.h"

namespace qrtn {

inline constexpr float kLimiterCeiling = 0.89125f;
inline constexpr float kSilentLufs = -70.0f;
inline constexpr int kLoudnessBins = 701;

class MasterLimiter {
public:
    static constexpr int kMaxDelay = 512;

    // Delay 1.5 ms (1..512 frames), 100 ms release; clears the lines and the gain.
    void Configure(std::int32_t sampleRate) noexcept;
    // Both lines zero, counter 0, gain 1.
    void Clear() noexcept;
    // The running gain back to 1; the delay lines stay.
    void SetUnityGain() noexcept { gain_ = 1.0f; }
    // In place over interleaved frames; stride 1 is mono.
    void Process(float* samples, std::int32_t frames, std::int32_t stride) noexcept;

    // Audio thread; the engine copies its atomic switch here at the start of every block.
    bool enabled = true;
    float gain() const noexcept { return gain_; }
    std::int32_t delay() const noexcept { return delay_; }

private:
    std::array<float, kMaxDelay> left_{};
    std::array<float, kMaxDelay> right_{};
    std::int32_t counter_ = 0;
    std::int32_t delay_ = 64;
    float gain_ = 1.0f;
    float release_ = 0.99f;
    std::int32_t sampleRate_ = 44100;
};

class OutputStage {
public:
    OutputStage();

    // Interface thread, no audio thread running: sizes the loudness buffers for the device and
    // configures the limiter. False, changing nothing, for a rate or block size out of range.
    bool Setup(std::int32_t sampleRate, std::int32_t blockFrames);

    // Audio thread, at the start of a block, when the matching request was taken.
    void ResetLimiter() noexcept { limiter.Clear(); }
    void ResetLoudness() noexcept;

    // Any thread: restarts the integrated loudness at the next block.
    void RequestIntegratedReset() noexcept { integratedResetRequest_.store(true, std::memory_order_relaxed); }

    // Audio thread: limits, clips and measures one block of interleaved frames in place.
    void Process(float* block, std::int32_t frames, std::int32_t channels) noexcept;

    // Audio thread: the level meters and the limiter reduction read 0 (silence was sent), or the
    // three loudness meters read -70 LUFS; the measurement itself goes on.
    void ZeroLevelMeters() noexcept;
    void SilenceLoudnessMeters() noexcept;

    float ComputeGatedIntegratedLufs() const noexcept;
    void ResetLoudnessHistogram() noexcept;

    // The meters as the two events the render posts after each block.
    EvtLevelMeters LevelMeters() const noexcept;
    EvtLoudnessMeters LoudnessMeters() const noexcept;

    float peakLeft() const noexcept { return peakLeft_.load(std::memory_order_relaxed); }
    float peakRight() const noexcept { return peakRight_.load(std::memory_order_relaxed); }
    float rmsLeft() const noexcept { return rmsLeft_.load(std::memory_order_relaxed); }
    float rmsRight() const noexcept { return rmsRight_.load(std::memory_order_relaxed); }
    float momentaryLufs() const noexcept { return momentaryLufs_.load(std::memory_order_relaxed); }
    float shortTermLufs() const noexcept { return shortTermLufs_.load(std::memory_order_relaxed); }
    float integratedLufs() const noexcept { return integratedLufs_.load(std::memory_order_relaxed); }
    float limiterGainReductionDb() const noexcept { return gainReductionDb_.load(std::memory_order_relaxed); }

    MasterLimiter limiter;

private:
    struct PowerRing {
        std::vector<float> values;
        std::uint64_t written = 0;
        double sum = 0.0;
        void Clear() noexcept;
        void Add(float power) noexcept;
        float Lufs() const noexcept;
    };

    void ClearLoudnessMeasure() noexcept;

    // Left shelf, right shelf, left high-pass, right high-pass.
    std::array<Biquad, 4> kWeighting_{};
    std::vector<float> loudnessInput_;
    bool loudnessInputValid_ = true;
    PowerRing momentary_;
    PowerRing shortTerm_;
    std::array<double, kLoudnessBins> histogramEnergy_{};
    std::array<std::int32_t, kLoudnessBins> histogramCount_{};
    double gatedEnergySum_ = 0.0;
    std::int32_t gatedBlockCount_ = 0;
    float integratedValue_ = kSilentLufs;
    std::uint64_t samplesSinceGateBlock_ = 0;
    std::atomic<bool> integratedResetRequest_{false};

    std::atomic<float> peakLeft_{0.0f};
    std::atomic<float> peakRight_{0.0f};
    std::atomic<float> rmsLeft_{0.0f};
    std::atomic<float> rmsRight_{0.0f};
    std::atomic<float> momentaryLufs_{kSilentLufs};
    std::atomic<float> shortTermLufs_{kSilentLufs};
    std::atomic<float> integratedLufs_{kSilentLufs};
    std::atomic<float> gainReductionDb_{0.0f};
};

}  // namespace qrtn
