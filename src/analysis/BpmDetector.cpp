/*
 * Turns interleaved samples into a tempo in three stages: a mono mix, onset times picked from its
 * spectral flux, and a BPM derived from those times. Detect validates the input, borrows or builds
 * the mix, and hands it with a lazy SoundTouch callback to one of two routes. The sub-band route
 * scores whole-number tempi against the onsets and calls SoundTouch when there are too few of
 * them; the general route prefers SoundTouch's value and uses the onset regression as a fallback
 * and as a measure of confidence. Onset lists must be in ascending time order, as PickOnsetFrames
 * delivers them. The functions share no mutable state, so data passes through arguments and spans
 * whose owners must outlive the call.
 */
#include "analysis/BpmDetector.h"

#include <soundtouch/BPMDetect.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <numbers>

#include "analysis/AnalysisAudioBuffer.h"
#include "analysis/Fft.h"
#include "audio/files/AudioFileInfo.h"
#include "audio/files/AudioFileReader.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

namespace {

constexpr std::int32_t kFrameLength = 1024;
constexpr std::int32_t kHop = 512;
// Half of kFrameLength plus one: the distinct bins of a transform of real input, 0 to 512. Weight
// vectors must have this length, and BandBins caps its bins at 512 to stay inside them.
constexpr std::int32_t kBins = 513;
// Must stay at or above kFrameLength, because SpectralFlux subtracts that from an unsigned size.
// The 10 flux values that peak picking needs take more signal: 1024 + 9 x 512 = 5632 samples.
constexpr std::size_t kMinMonoSamples = 2048;
constexpr std::size_t kMinFluxValues = 10;
constexpr int kThresholdRadius = 8;
constexpr float kFluxFactor = 1.35f;
constexpr float kSubBandFactor = 1.5f;
// Applies on both sides of a grid line. At 180 BPM the period is 333 ms, so an onset at a random
// time hits the 30 ms zone about 9% of the time.
constexpr double kHitTolerance = 0.015;
constexpr std::size_t kMinScoredOnsets = 8;
constexpr std::size_t kMinSearchOnsets = 16;
constexpr std::size_t kMinVoteOnsets = 32;

std::string Fixed(double v) { return FormatFixed(v); }

// Weighted positive spectral difference per frame; weights has one value per bin (0..512). Each
// sample is scaled by gain before the window, as a raised copy of the mix would hold it.
std::vector<float> SpectralFlux(std::span<const float> mono, std::span<const float> weights, float gain) {
    std::vector<float> flux;
    if (mono.size() < kMinMonoSamples) return flux;
    std::vector<float> window(kFrameLength);
    // A Hann window that reaches zero at both ends, so cutting the signal into frames adds no
    // broadband edges that would look like onsets.
    for (int i = 0; i < kFrameLength; ++i)
        window[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 1023.0f));
    ComplexFftPlan fft;
    fft.Init(kFrameLength);
    std::vector<float> re(kFrameLength);
    std::vector<float> im(kFrameLength);
    std::vector<float> previous(kBins, 0.0f);
    std::vector<float> current(kBins, 0.0f);
    flux.reserve((mono.size() - kFrameLength) / kHop + 1);
    // Takes whole frames; a tail too short for one is dropped. 5632 samples give starts 0 to 4608,
    // which is 10 frames.
    for (std::size_t start = 0; start + kFrameLength <= mono.size(); start += kHop) {
        for (int i = 0; i < kFrameLength; ++i) re[i] = (mono[start + i] * gain) * window[i];
        // The transform works in place and left its imaginary output here, so it has to be cleared
        // for the next real input.
        std::fill(im.begin(), im.end(), 0.0f);
        fft.Forward(re, im);
        for (int b = 0; b < kBins; ++b) current[b] = std::sqrt(re[b] * re[b] + im[b] * im[b]);
        float value = 0.0f;
        // The first frame has no predecessor, and comparing it with zeros would count its whole
        // spectrum as a rise. Its value stays 0 but is still pushed, so that a flux index equals a
        // frame index.
        if (start > 0) {
            for (int b = 0; b < kBins; ++b) {
                // Falling bins add nothing, so the decay of one hit cannot cancel the attack of
                // another.
                if (weights[b] != 0.0f) value += weights[b] * std::max(0.0f, current[b] - previous[b]);
            }
        }
        flux.push_back(value);
        // The old buffer becomes scratch space; the next frame overwrites all its bins before they
        // are read.
        std::swap(previous, current);
    }
    return flux;
}

// Onset times of the flux peaks; empty (and no log) with too little signal.
std::int32_t FluxOnsets(std::span<const float> mono, float gain, std::int32_t sampleRate,
                        std::span<const float> weights, float factor, std::vector<float>& onsets) {
    onsets.clear();
    const std::vector<float> flux = SpectralFlux(mono, weights, gain);
    if (flux.size() < kMinFluxValues) return -1;
    for (const std::int32_t j : BPMDetector::PickOnsetFrames(flux, factor, BPMDetector::MinOnsetSpacing(sampleRate)))
        onsets.push_back(static_cast<float>(static_cast<double>(kHop) * j / sampleRate));
    return static_cast<std::int32_t>(flux.size());
}

// Doubles below 140, then halves above 220, so octaves of one tempo compare equal.
float AgreementFold(float bpm) {
    // Zero and negative values would double forever and infinity would halve forever; NaN fails
    // the comparison too.
    if (!(bpm > 0.0f) || !std::isfinite(bpm)) return 0.0f;
    while (bpm < 140.0f) bpm *= 2.0f;
    while (bpm > 220.0f) bpm *= 0.5f;
    // Lies above 110 and at most 220. 87 becomes 174, while 120 goes to 240 and back to 120.
    return bpm;
}

// One value per frame, as AnalysisAudioBuffer::BuildMono makes it.
void MixDown(const float* samples, std::int32_t frames, std::int32_t channels, std::vector<float>& mono) {
    // The caller must pass a frame count that is not negative and that samples really holds;
    // nothing is checked here.
    mono.resize(static_cast<std::size_t>(frames));
    const float* frame = samples;
    for (float& v : mono) {
        v = MixFrameToMono(frame, channels);
        frame += channels;
    }
}

// The mix the routes read: values as shared or mixed, raised by gain as they are read.
struct MonoMix {
    // A view without ownership, either of the caller's mix or of the local buffer in Detect.
    std::span<const float> values;
    float gain = 1.0f;
};

// SoundTouch's tempo, computed only when a route asks for it.
using LazySoundTouchBpm = std::function<float()>;

TempoEstimate SubBandRoute(const MonoMix& mono, std::int32_t sampleRate, const GenreProfile& profile,
                           const LazySoundTouchBpm& soundTouch) {
    // The search keeps clear of the window's edges: 160-190 is searched as 164-185. A window too
    // narrow for that, such as 120-128 with 124 against 123, is searched in full.
    std::int32_t lo = static_cast<std::int32_t>(profile.bpmMin + 4.0f);
    std::int32_t hi = static_cast<std::int32_t>(profile.bpmMax - 5.0f);
    if (lo >= hi) {
        lo = static_cast<std::int32_t>(profile.bpmMin);
        hi = static_cast<std::int32_t>(profile.bpmMax);
    }
    std::vector<float> onsets;
    BPMDetector::DetectSubBandOnsets(mono.values, sampleRate, onsets, mono.gain);
    const std::size_t n = onsets.size();
    Log(kLogInfo, "BPMDetector: Aggressive pipeline (" + profile.id + "), " + std::to_string(n) +
                      " sub-band onsets, range " + std::to_string(lo) + "-" + std::to_string(hi));
    TempoEstimate result;
    // Below this count FindBestInteger would return the middle of the range without looking at the
    // onsets, so SoundTouch's tempo, moved into the window, is used with a fixed low confidence.
    if (n < kMinSearchOnsets) {
        Log(kLogWarn, "BPMDetector: Too few sub-band onsets (" + std::to_string(n) + "), falling back to SoundTouch");
        result.bpm = BPMDetector::FitTempoToProfileWindow(soundTouch(), profile);
        result.confidence = 0.3f;
        return result;
    }
    const std::int32_t bpm = BPMDetector::MultiAnchor(onsets, lo, hi);
    // Scored again over all onsets, because the winning vote may have come from a single segment.
    // n is at least 16 here, so the division below is defined.
    const std::int32_t hits = BPMDetector::GridScore(static_cast<float>(bpm), onsets);
    const float hitRate = static_cast<float>(hits) / static_cast<float>(n);
    result.bpm = static_cast<float>(bpm);
    // 60 hits of 100 give 0.9; from two thirds of the onsets upwards the confidence is 1.
    result.confidence = std::clamp(1.5f * hitRate, 0.1f, 1.0f);
    Log(kLogInfo, "BPMDetector: Aggressive result=" + std::to_string(bpm) + " BPM, gridScore=" + std::to_string(hits) +
                      "/" + std::to_string(n) + " hitRate=" + Fixed(hitRate) + " conf=" + Fixed(result.confidence));
    return result;
}

TempoEstimate GeneralRoute(const MonoMix& mono, std::int32_t sampleRate, const GenreProfile& profile,
                           const LazySoundTouchBpm& soundTouch) {
    // Needed on this route in every case: it is the preferred result and one side of the agreement
    // check.
    const float st = soundTouch();
    float on = BPMDetector::EstimateOnsetTempo(mono.values, sampleRate, 70.0f, 200.0f, mono.gain);
    // The second attempt reads the whole track instead of its central part, and RegressOnsetTempo
    // accepts 8 onsets where EstimateOnsetTempo asks for 16.
    if (!(on > 0.0f)) {
        std::vector<float> onsets;
        BPMDetector::DetectSpectralFluxOnsets(mono.values, sampleRate, onsets, mono.gain);
        on = BPMDetector::RegressOnsetTempo(onsets, 70.0f, 200.0f);
    }
    const float chosen = BPMDetector::ChooseFinalTempo(st, on, profile);
    TempoEstimate result;
    result.bpm = chosen > 0.0f ? BPMDetector::RoundFinalTempo(chosen) : BPMDetector::DefaultTempo(profile);
    // Takes the two estimates before folding and rounding, as AgreementConfidence does its own
    // octave folding.
    result.confidence = BPMDetector::AgreementConfidence(st, on);
    Log(kLogInfo, "BPMDetector: Generic ST=" + Fixed(st) + " Onset=" + Fixed(on) + " Final=" + Fixed(result.bpm));
    return result;
}

// SoundTouch's input buffer grows to the exact size of what it holds, so one call with a whole
// track copies the track over and over. Blocks keep the buffer small; the detector carries its
// decimation state and its sliding analysis across calls, so the result is the same. Each block
// goes through a copy in which samples that are not finite read as silence: one NaN would
// otherwise spoil SoundTouch's whole correlation.
void FeedSoundTouch(soundtouch::BPMDetect& detector, const float* samples, std::int32_t frames,
                    std::int32_t channels) {
    constexpr std::int32_t kBlockFrames = 1 << 16;
    // Sized by the shorter of block and track, so a short clip does not allocate a full block.
    std::vector<float> block(static_cast<std::size_t>(std::min(kBlockFrames, frames)) *
                             static_cast<std::size_t>(channels));
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = std::min(kBlockFrames, frames - done);
        // Both factors are widened before the multiplication, so the offset is not limited to 32
        // bits.
        const float* from = samples + static_cast<std::size_t>(done) * static_cast<std::size_t>(channels);
        const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
        for (std::size_t i = 0; i < count; ++i) block[i] = SilenceIfNotFinite(from[i]);
        // The count is in frames, not in single values; passing count would read past the block
        // for more than one channel.
        detector.inputSamples(block.data(), n);
        done += n;
    }
}

}  // namespace

std::int32_t SampleCountFor(std::uint64_t frames, std::int32_t channels) {
    if (channels <= 0) return 0;
    // The limit is applied before multiplying, so the product cannot overflow. For stereo it is
    // 1073741823 frames, or 2147483646 samples, which ends on a whole frame.
    const std::uint64_t maxFrames = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) /
                                    static_cast<std::uint64_t>(channels);
    return static_cast<std::int32_t>(std::min(frames, maxFrames) * static_cast<std::uint64_t>(channels));
}

SoundTouchPass RunSoundTouch(const float* samples, std::int32_t frames, std::int32_t channels,
                             std::int32_t sampleRate) {
    SoundTouchPass pass;
    if (samples == nullptr || frames <= 0 || channels <= 0 || sampleRate <= 0) return pass;
    try {
        soundtouch::BPMDetect detector(channels, sampleRate);
        FeedSoundTouch(detector, samples, frames, channels);
        // Reading the tempo leaves the beats as they are, and the other way round.
        const float bpm = detector.getBpm();
        pass.bpm = std::isfinite(bpm) && bpm > 0.0f ? bpm : 0.0f;
        // With null buffers SoundTouch reports how many beats it has; the second call fills arrays
        // of that size.
        const int n = detector.getBeats(nullptr, nullptr, 0);
        if (n < 1) return pass;
        pass.positions.resize(static_cast<std::size_t>(n));
        pass.strengths.resize(static_cast<std::size_t>(n));
        const int got = detector.getBeats(pass.positions.data(), pass.strengths.data(), n);
        // Keeps the lengths within what was allocated and equal to each other, so one index serves
        // both arrays.
        pass.positions.resize(static_cast<std::size_t>(std::clamp(got, 0, n)));
        pass.strengths.resize(pass.positions.size());
    } catch (const std::exception& e) {
        Log(kLogWarn, std::string("BPMDetector: SoundTouch refused the input: ") + e.what());
        // An exception can arrive after bpm or one of the arrays was set, so the partial pass is
        // thrown away as a whole.
        pass = SoundTouchPass{};
    }
    return pass;
}

TempoEstimate BPMDetector::DetectFile(const std::string& path, const GenreProfile& profile) {
    DecodedAudio audio;
    if (!AudioFileReader::LoadFile(path, audio) || audio.channels <= 0) {
        Log(kLogError, "BPMDetector: Failed to open file: " + path);
        return {};
    }
    // A track too long for a 32-bit sample count is analysed up to the last whole frame that fits.
    // A decoded file with no frames gives 0 here, which Detect answers with bpm 0.
    const TempoEstimate result = Detect(audio.samples.data(), SampleCountFor(audio.frames, audio.channels),
                                        audio.sampleRate, audio.channels, profile);
    const std::string label = profile.integerTempo ? profile.id : std::string("Generic");
    Log(kLogInfo, "BPMDetector (" + label + "): Detected BPM=" + Fixed(result.bpm) + " for " + path);
    return result;
}

float BPMDetector::DefaultTempo(const GenreProfile& profile) {
    const float mid = std::round((profile.bpmMin + profile.bpmMax) * 0.5f);
    // A NaN or infinite middle also ends in 120, so callers get a usable positive tempo. A 160-190
    // window gives 175.
    return mid > 0.0f && std::isfinite(mid) ? mid : 120.0f;
}

TempoEstimate BPMDetector::Detect(const float* samples, std::int32_t sampleCount, std::int32_t sampleRate,
                                  std::int32_t channels, const GenreProfile& profile, const TempoInputs& shared) {
    const float defaultTempo = DefaultTempo(profile);
    if (samples == nullptr || sampleCount <= 0 || sampleRate <= 0 || channels <= 0) {
        Log(kLogError, "BPMDetector: Invalid input parameters");
        return {};
    }
    try {
        // The division drops a trailing partial frame. One stereo sample gives 0 frames, hence an
        // empty mix and the default tempo below.
        const std::int32_t frames = sampleCount / channels;
        // Declared outside the branch because mono.values may point into it until the route
        // returns.
        std::vector<float> own;
        MonoMix mono;
        // A longer shared mix is cut to this track's frames; a shorter one is ignored entirely,
        // since it would shift no times but lose the end.
        if (shared.mono.size() >= static_cast<std::size_t>(frames)) {
            mono.values = shared.mono.first(static_cast<std::size_t>(frames));
        } else {
            MixDown(samples, frames, channels, own);
            mono.values = own;
        }
        if (mono.values.empty()) {
            Log(kLogWarn, "BPMDetector: Preprocessing failed");
            return {defaultTempo, 0.0f};
        }
        // Measured once on the unraised mix and applied on reading, so the caller's shared buffer
        // stays unmodified.
        mono.gain = PeakGain(mono.values);
        const LazySoundTouchBpm soundTouch = [&] {
            // A shared value of 0 counts as an answer, that SoundTouch found no tempo, and does
            // not start another pass.
            if (shared.soundTouchBpm != nullptr) return *shared.soundTouchBpm;
            return RunSoundTouch(samples, frames, channels, sampleRate).bpm;
        };
        // Both routes run inside the try block, so an exception from them or from SoundTouch's
        // callback ends in the default tempo with confidence 0.
        if (profile.integerTempo) return SubBandRoute(mono, sampleRate, profile, soundTouch);
        return GeneralRoute(mono, sampleRate, profile, soundTouch);
    } catch (const std::exception& e) {
        Log(kLogError, std::string("BPMDetector: Exception during detection: ") + e.what());
        return {defaultTempo, 0.0f};
    }
}

void BPMDetector::MixToMono(const float* samples, std::int32_t sampleCount, std::int32_t channels,
                            std::vector<float>& mono) {
    // Cleared before the checks, so bad arguments leave an empty mix rather than the previous
    // content.
    mono.clear();
    if (samples == nullptr || sampleCount <= 0 || channels <= 0) return;
    MixDown(samples, sampleCount / channels, channels, mono);
    const float gain = PeakGain(mono);
    if (gain != 1.0f)
        for (float& v : mono) v *= gain;
}

float BPMDetector::PeakGain(std::span<const float> mono) {
    float peak = 0.0f;
    // The argument order matters: std::max keeps its first argument when the comparison with NaN
    // is false, so NaN samples leave the peak alone.
    for (const float v : mono) peak = std::max(peak, std::fabs(v));
    // A peak of 0.33 gives a gain of 3. Silence keeps 1, which avoids dividing by zero.
    return peak > 0.0f && peak < 0.99f ? 0.99f / peak : 1.0f;
}

SubBandBins BPMDetector::BandBins(std::int32_t sampleRate) {
    SubBandBins bins;
    if (sampleRate <= 0) return bins;
    const float fs = static_cast<float>(sampleRate);
    // A bin is frequency x 1024 / sampleRate, so 61440 stands for 60 Hz. At 44100 Hz the kick
    // takes bins 1-4 and the snare 5-9. The lower limit of 1 leaves out the constant component.
    bins.kickLow = std::max(1, static_cast<std::int32_t>(61440.0f / fs));
    bins.kickHigh = std::min(512, static_cast<std::int32_t>(184320.0f / fs));
    // At 44100 Hz, 200 Hz also falls in bin 4; starting after the kick keeps the bands apart, so
    // the snare weight cannot overwrite a kick bin.
    bins.snareLow = std::max(bins.kickHigh + 1, static_cast<std::int32_t>(204800.0f / fs));
    bins.snareHigh = std::min(512, static_cast<std::int32_t>(409600.0f / fs));
    return bins;
}

std::int32_t BPMDetector::MinOnsetSpacing(std::int32_t sampleRate) {
    // Truncation makes the gap slightly shorter than 50 ms: 44100 Hz gives 4.3, so 4 frames or 46
    // ms. Below 10240 Hz the result is 0 and spacing has no effect.
    return static_cast<std::int32_t>(static_cast<double>(sampleRate) * 0.05 / kHop);
}

std::vector<std::int32_t> BPMDetector::PickOnsetFrames(std::span<const float> flux, float factor,
                                                       std::int32_t minSpacing) {
    std::vector<std::int32_t> frames;
    const std::int32_t n = static_cast<std::int32_t>(flux.size());
    if (flux.size() < kMinFluxValues) return frames;
    // Running sum of the 17-value neighbourhood.
    std::vector<double> prefix(flux.size() + 1, 0.0);
    // prefix[i] is the sum of the first i values, so the sum over a to b is prefix[b + 1] -
    // prefix[a], whatever the radius.
    for (std::size_t i = 0; i < flux.size(); ++i) prefix[i + 1] = prefix[i] + flux[i];
    std::int32_t last = -1;
    for (std::int32_t j = 1; j + 1 < n; ++j) {
        // Strict on the left and loose on the right, so a flat top such as 1, 3, 3, 1 counts once,
        // at its first 3.
        if (!(flux[j] > flux[j - 1] && flux[j] >= flux[j + 1])) continue;
        const std::int32_t a = std::max(0, j - kThresholdRadius);
        const std::int32_t b = std::min(n - 1, j + kThresholdRadius);
        // Near the ends the neighbourhood is shorter and is divided by its real length. The peak
        // itself is included: a 2 among sixteen 1s has mean 1.06 and must exceed 1.43 at factor
        // 1.35.
        const double mean = (prefix[b + 1] - prefix[a]) / (b - a + 1);
        if (!(flux[j] > factor * static_cast<float>(mean))) continue;
        // The earlier peak wins even if the later one is higher, and a rejected peak does not move
        // last. With spacing 4, peaks at 10, 12 and 14 keep 10 and 14.
        if (last >= 0 && j - last < minSpacing) continue;
        frames.push_back(j);
        last = j;
    }
    return frames;
}

void BPMDetector::DetectSpectralFluxOnsets(std::span<const float> mono, std::int32_t sampleRate,
                                           std::vector<float>& onsets, float gain) {
    onsets.clear();
    if (sampleRate <= 0) return;
    const std::vector<float> weights(kBins, 1.0f);
    const std::int32_t frames = FluxOnsets(mono, gain, sampleRate, weights, kFluxFactor, onsets);
    if (frames < 0) return;
    Log(kLogDebug, "BPMDetector: Spectral flux detected " + std::to_string(onsets.size()) + " onsets from " +
                       std::to_string(frames) + " frames");
}

void BPMDetector::DetectSubBandOnsets(std::span<const float> mono, std::int32_t sampleRate,
                                      std::vector<float>& onsets, float gain) {
    onsets.clear();
    if (sampleRate <= 0) return;
    const SubBandBins bins = BandBins(sampleRate);
    std::vector<float> weights(kBins, 0.0f);
    // An empty band has its low bin above its high bin, so its loop does not run. Bins outside
    // both bands keep weight 0 and are skipped by SpectralFlux.
    for (std::int32_t b = bins.kickLow; b <= bins.kickHigh; ++b) weights[b] = 1.0f;
    for (std::int32_t b = bins.snareLow; b <= bins.snareHigh; ++b) weights[b] = 0.5f;
    const std::int32_t frames = FluxOnsets(mono, gain, sampleRate, weights, kSubBandFactor, onsets);
    if (frames < 0) return;
    Log(kLogDebug, "BPMDetector: Sub-band onsets: " + std::to_string(onsets.size()) + " from " +
                       std::to_string(frames) + " frames (kick=" + std::to_string(bins.kickLow) + "-" +
                       std::to_string(bins.kickHigh) + " snare=" + std::to_string(bins.snareLow) + "-" +
                       std::to_string(bins.snareHigh) + ")");
}

float BPMDetector::EstimateOnsetTempo(std::span<const float> mono, std::int32_t sampleRate, float minBpm,
                                      float maxBpm, float gain) {
    if (sampleRate <= 0 || mono.empty()) return 0.0f;
    const double duration = static_cast<double>(mono.size()) / sampleRate;
    std::size_t begin = 0;
    std::size_t end = mono.size();
    // A 240 s track is read from 30 s to 210 s; a 60 s track loses its first 10 s but keeps its
    // end. The limits leave at least 20 s after either cut.
    if (duration > 90.0) {
        begin = static_cast<std::size_t>(30.0 * sampleRate);
        end = mono.size() - begin;
    } else if (duration > 30.0) {
        begin = static_cast<std::size_t>(10.0 * sampleRate);
    }
    // Read in place: onset times come out relative to the span's start all the same.
    std::vector<float> onsets;
    DetectSpectralFluxOnsets(mono.subspan(begin, end - begin), sampleRate, onsets, gain);
    if (onsets.size() < kMinSearchOnsets) return 0.0f;
    return RegressOnsetTempo(onsets, minBpm, maxBpm);
}

// Finds a rough beat period from a histogram of onset intervals, keeps the onsets that fit it,
// then fits a line of time against beat number. The slope averages out the timing steps of the
// frames, so the result is finer than a histogram bin.
float BPMDetector::RegressOnsetTempo(std::span<const float> onsets, float minBpm, float maxBpm) {
    if (onsets.size() < 8) return 0.0f;
    if (!(minBpm > 0.0f) || !(maxBpm > 0.0f) || !std::isfinite(minBpm) || !std::isfinite(maxBpm)) return 0.0f;
    std::vector<double> intervals;
    intervals.reserve(onsets.size());
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const double d = static_cast<double>(onsets[i]) - onsets[i - 1];
        // Repeated or backward times carry no period.
        if (d > 0.0) intervals.push_back(d);
    }
    if (intervals.size() < 4) return 0.0f;

    // The histogram runs from half the shortest period to twice the longest in 1 ms bins. For
    // 70-200 BPM that is 0.15 s to 1.714 s, so last is 1564.
    const double f = (60.0 / maxBpm) * 0.5;
    const double lastValue = ((60.0 / minBpm) * 2.0 - f) / 0.001;
    // Catches a range whose end lies before its start and bounds the memory a very low minBpm
    // would ask for.
    if (!(lastValue >= 0.0) || lastValue >= 10000.0) return 0.0f;
    const int last = static_cast<int>(lastValue);
    std::vector<double> histogram(static_cast<std::size_t>(last) + 1, 0.0);
    double kernel[7];
    // Each vote spreads 3 bins either way with falling weight, so intervals a few milliseconds
    // apart strengthen the same peak.
    for (int k = -3; k <= 3; ++k) kernel[k + 3] = std::exp(-static_cast<double>(k * k) / 3.0);
    for (const double d : intervals) {
        // Onsets may skip beats or divide them. An interval of 1 s also votes for 0.5 s, so a gap
        // of two beats supports 120 BPM.
        for (const double c : {d, d * 0.5, d * 2.0, d / 3.0, d * 3.0}) {
            const double position = (c - f) / 0.001;
            if (!(position > -1.0) || position >= last + 1.0) continue;  // trunc lands outside 0..last
            const int b = static_cast<int>(position);
            for (int k = -3; k <= 3; ++k) {
                if (b + k >= 0 && b + k <= last) histogram[static_cast<std::size_t>(b + k)] += kernel[k + 3];
            }
        }
    }
    // Votes outside the allowed periods are not considered. For 70-200 BPM the search covers about
    // bins 150 to 707.
    const int from = std::max(0, static_cast<int>((60.0 / maxBpm - f) / 0.001));
    const int to = std::min(last, static_cast<int>((60.0 / minBpm - f) / 0.001));
    int best = -1;
    double bestValue = 0.0;
    for (int b = from; b <= to; ++b) {
        // Equal peaks go to the first, which is the shorter period and faster tempo.
        if (histogram[static_cast<std::size_t>(b)] > bestValue) {
            bestValue = histogram[static_cast<std::size_t>(b)];
            best = b;
        }
    }
    if (best < 0) return 0.0f;
    const double period = f + 0.001 * best;

    std::vector<double> kept{onsets[0]};
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        // Measured from the last kept onset, not the previous one, so strays do not break the
        // chain. With a period of 0.5 s, onsets at 0, 0.27 and 0.5 keep 0 and 0.5.
        const double d = static_cast<double>(onsets[i]) - kept.back();
        for (int k = 1; k <= 4; ++k) {
            if (k * period * 0.92 <= d && d <= k * period * 1.08) {
                kept.push_back(onsets[i]);
                break;
            }
        }
    }
    if (kept.size() < 8) return 0.0f;

    double n = 0.0;
    double sumN = 0.0, sumT = 0.0, sumNT = 0.0, sumNN = 0.0;
    for (std::size_t j = 0; j < kept.size(); ++j) {
        if (j > 0) {
            const float beats = std::round(static_cast<float>((kept[j] - kept[j - 1]) / period));
            // Advances by at least one beat, so the beat numbers rise strictly and the fit has
            // distinct points.
            n += std::max(1.0, std::trunc(static_cast<double>(beats)));
        }
        sumN += n;
        sumT += kept[j];
        sumNT += n * kept[j];
        sumNN += n * n;
    }
    const double count = static_cast<double>(kept.size());
    const double denominator = count * sumNN - sumN * sumN;
    if (std::fabs(denominator) < 1e-12) return 0.0f;
    // Least-squares seconds per beat. Times 10, 10.5 and 11.5 get beats 0, 1 and 3, so the slope
    // is (3 x 45 - 4 x 32) / 14 = 0.5, or 120 BPM.
    const double slope = (count * sumNT - sumN * sumT) / denominator;
    if (!(slope > 0.0)) return 0.0f;
    const float bpm = static_cast<float>(60.0 / slope);
    Log(kLogDebug, "BPMDetector: LR onset BPM=" + Fixed(bpm) + " from " + std::to_string(kept.size()) + "/" +
                       std::to_string(onsets.size()) + " onsets, interval=" + Fixed(period) + "s");
    return bpm;
}

std::int32_t BPMDetector::GridScore(float bpm, std::span<const float> onsets) {
    const std::size_t n = onsets.size();
    if (n < kMinScoredOnsets || !(bpm > 0.0f) || !std::isfinite(bpm)) return 0;
    const double period = 60.0 / bpm;
    // Limits the number of anchors tried on long tracks: 300 onsets use every tenth, giving 30
    // grids.
    const std::size_t step = std::max<std::size_t>(1, n / 30);
    std::int32_t best = 0;
    for (std::size_t a = 0; a < n; a += step) {
        const double anchor = onsets[a];
        std::int32_t count = 0;
        for (const float t : onsets) {
            // An onset just before a grid line has a remainder near the full period, hence the
            // second distance. With a period of 0.5 s, 0.99 s leaves 0.49, which is 10 ms from the
            // next line.
            const double r = std::fmod(std::fabs(t - anchor), period);
            if (std::min(r, period - r) < kHitTolerance) ++count;
        }
        best = std::max(best, count);
    }
    return best;
}

std::int32_t BPMDetector::FindBestInteger(std::span<const float> onsets, std::int32_t lo, std::int32_t hi) {
    // The middle is the answer for too few onsets and when no tempo scores. The sum is made in 64
    // bits so that it cannot overflow.
    std::int32_t best = static_cast<std::int32_t>((static_cast<std::int64_t>(lo) + hi) / 2);
    if (onsets.size() < kMinSearchOnsets) return best;
    std::int32_t bestScore = 0;
    for (std::int32_t b = lo; b <= hi && b >= lo; ++b) {
        const std::int32_t s = GridScore(static_cast<float>(b), onsets);
        // On equal scores the lowest tempo stays.
        if (s > bestScore) {
            best = b;
            bestScore = s;
        }
        // Leaves before ++b would overflow when hi is the largest 32-bit value.
        if (b == std::numeric_limits<std::int32_t>::max()) break;
    }
    Log(kLogDebug, "BPMDetector: FindBestInteger range [" + std::to_string(lo) + "-" + std::to_string(hi) +
                       "] best=" + std::to_string(best) + " score=" + std::to_string(bestScore) + " from " +
                       std::to_string(onsets.size()) + " onsets");
    return best;
}

std::int32_t BPMDetector::VoteTempo(const std::int32_t (&candidates)[4], std::int32_t& votes) {
    std::int32_t winner = candidates[0];
    votes = 0;
    for (const std::int32_t candidate : candidates) {
        const auto count =
            static_cast<std::int32_t>(std::count(std::begin(candidates), std::end(candidates), candidate));
        // Needs strictly more votes, which gives the earlier entry a tie: 174, 172, 172, 174
        // yields 174, but 174, 170, 172, 172 yields 172.
        if (count > votes) {
            winner = candidate;
            votes = count;
        }
    }
    return winner;
}

std::int32_t BPMDetector::MultiAnchor(std::span<const float> onsets, std::int32_t lo, std::int32_t hi) {
    const std::int32_t full = FindBestInteger(onsets, lo, hi);
    if (onsets.size() < kMinVoteOnsets) return full;
    const float t0 = onsets.front();
    const float t1 = onsets.back();
    // The segments cover the first quarter, the middle half and the last quarter of the time
    // between first and last onset; onsets from 0 to 200 s split at 50 s and 150 s.
    const float first = t0 + 0.25f * (t1 - t0);
    const float second = t0 + 0.75f * (t1 - t0);
    std::vector<float> segments[3];
    for (const float t : onsets) segments[t < first ? 0 : (t < second ? 1 : 2)].push_back(t);
    const std::int32_t votes[4] = {full, FindBestInteger(segments[0], lo, hi), FindBestInteger(segments[1], lo, hi),
                                   FindBestInteger(segments[2], lo, hi)};
    std::int32_t winnerCount = 0;
    const std::int32_t winner = VoteTempo(votes, winnerCount);
    Log(kLogInfo, "BPMDetector: MultiAnchor full=" + std::to_string(full) + " seg1=" + std::to_string(votes[1]) +
                      " seg2=" + std::to_string(votes[2]) + " seg3=" + std::to_string(votes[3]) + " -> " +
                      std::to_string(winner) + " (" + std::to_string(winnerCount) + "/4)");
    return winner;
}

float BPMDetector::FitTempoToProfileWindow(float bpm, const GenreProfile& profile) {
    const float mid = std::round((profile.bpmMin + profile.bpmMax) * 0.5f);
    const float fallback = mid > 0.0f ? mid : 120.0f;
    // Infinity would never fold.
    if (!(bpm > 0.0f) || !std::isfinite(bpm)) return fallback;
    float lo = profile.bpmMin + 4.0f;
    float hi = profile.bpmMax - 5.0f;
    if (lo >= hi) {
        lo = profile.bpmMin;
        hi = profile.bpmMax;
    }
    while (bpm < 80.0f) bpm *= 2.0f;
    while (bpm > 220.0f) bpm *= 0.5f;
    // The order sets the preference. For a 160-190 window, 87 fits when doubled to 174; 116 fails
    // at 116 and 232, then fits at 1.5 times as 174.
    for (const float m : {1.0f, 2.0f, 1.5f, 3.0f, 0.5f}) {
        const float f = bpm * m;
        // The full window decides whether a multiple fits, then the narrower one limits the
        // result: 162 is accepted for 160-190 but returned as 164.
        if (profile.bpmMin <= f && f <= profile.bpmMax) return std::round(std::min(std::max(f, lo), hi));
    }
    Log(kLogWarn, "BPMDetector: No multiplier fits range for " + Fixed(bpm) + ", fallback to " +
                      std::to_string(static_cast<std::int64_t>(fallback)));
    return fallback;
}

float BPMDetector::ChooseFinalTempo(float soundTouchBpm, float onsetBpm, const GenreProfile&) {
    const TempoFoldRange plain;
    const float st = FoldTempoIntoRange(plain, soundTouchBpm);
    const float on = onsetBpm > 0.0f ? FoldTempoIntoRange(plain, onsetBpm) : 0.0f;
    // SoundTouch's tempo wins whenever it folds to a positive value, however far the onset tempo
    // is from it.
    if (st > 0.0f) return st;
    if (on > 0.0f) return on;
    return 0.0f;
}

float BPMDetector::RoundFinalTempo(float bpm) {
    // Besides rejecting unusable input, this makes sure that the two folding loops end.
    if (!(bpm > 0.0f) || !std::isfinite(bpm)) return 0.0f;
    while (bpm < 60.0f) bpm *= 2.0f;
    while (bpm > 220.0f) bpm *= 0.5f;
    return std::round(bpm * 10.0f) / 10.0f;
}

float BPMDetector::AgreementConfidence(float soundTouchBpm, float onsetBpm) {
    if (!(onsetBpm > 0.0f)) return 0.5f;
    const float st = AgreementFold(soundTouchBpm);
    const float on = AgreementFold(onsetBpm);
    if (!(st > 0.0f) || !(on > 0.0f)) return 0.5f;
    const float d = std::fabs(st - on);
    // The difference is taken after folding: 87 against 174.8 compares 174 with 174.8, so 0.8 BPM
    // apart gives 0.65. Clear disagreement scores the same 0.5 as a missing estimate.
    const float confidence = d < 0.5f ? 0.8f : d < 1.5f ? 0.65f : d < 3.0f ? 0.55f : 0.5f;
    return std::clamp(confidence, 0.0f, 1.0f);
}

}  // namespace qrtn
