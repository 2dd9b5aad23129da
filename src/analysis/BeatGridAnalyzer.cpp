/*
 * Turns one track's audio into a tempo and a grid of beats in 4/4. The two public entry points
 * reset the result and check their input, one taking audio already in memory and the other
 * decoding a path. Both then hand a borrowed view of the samples to one shared routine, which
 * detects the tempo, rounds it, looks for an anchor time and lays the beats from there. The
 * rounding has to come before the grid, because beat spacing and bar phase are both computed from
 * the rounded tempo. No state is kept between calls.
 */
#include "analysis/BeatGridAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/CancelFlag.h"
#include "analysis/BpmDetector.h"
#include "audio/files/AudioFileReader.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

namespace {

// Interleaved audio in memory, from the job's buffer or a decoded file.
struct GridSource {
    // Borrowed, not owned: the audio behind this pointer has to outlive the analysis call.
    const float* samples = nullptr;
    std::uint64_t frames = 0;
    std::int32_t channels = 0;
    std::int32_t sampleRate = 0;
    bool fromBuffer = false;
    std::span<const float> mono;  // the job's mono mix when it has one
};

// The arithmetic that both entry points share; they differ in log texts, in the cancel test
// between tempo and grid, and in the warning for a track without SoundTouch beats.
bool AnalyzeSamples(const GridSource& source, float& bpm, TrackAnalysis& analysis, bool* bpmUncertain,
                    const GenreProfile& profile, const std::atomic<bool>* cancel) {
    const std::string prefix = source.fromBuffer ? "BeatGridAnalyzer: [buffer] " : "BeatGridAnalyzer: ";
    // Divided in double because a float holds whole numbers exactly only up to 16,777,216, about
    // 380 s of frames at 44.1 kHz.
    const float duration = static_cast<float>(static_cast<double>(source.frames) / source.sampleRate);
    const std::int32_t sampleCount = SampleCountFor(source.frames, source.channels);
    // One SoundTouch pass serves both the tempo detector and the anchor: over a long track a
    // pass costs seconds, and both would read the same samples.
    const SoundTouchPass soundTouch =
        RunSoundTouch(source.samples, sampleCount / source.channels, source.channels, source.sampleRate);
    const TempoEstimate tempo = BPMDetector::Detect(source.samples, sampleCount, source.sampleRate, source.channels,
                                                    profile, TempoInputs{source.mono, &soundTouch.bpm});
    bpm = tempo.bpm;
    Log(kLogInfo, prefix + "BPM=" + FormatFixed(tempo.bpm) + " (profile=" + profile.id + ")");

    const float rounded = RoundGridTempo(tempo.bpm, profile.integerTempo);
    // The flag is only ever raised here; the entry points clear it first, so a confident tempo
    // leaves it false.
    if (bpmUncertain != nullptr && IsTempoUncertain(tempo.confidence)) {
        *bpmUncertain = true;
        Log(kLogInfo, prefix + "BPM uncertain - bpm=" + FormatFixed(rounded) +
                          " confidence=" + FormatFixed(tempo.confidence));
    }
    // A cancel at this point leaves analysis reset, but bpm already holds the unrounded tempo, so
    // callers must go by the return value.
    if (source.fromBuffer && IsCancelRequested(cancel)) return false;

    // Without beat positions the onset search is skipped as well: the first downbeat is put at 0 s
    // and the run still counts as a success.
    if (soundTouch.positions.empty()) {
        if (!source.fromBuffer) Log(kLogWarn, "BeatGridAnalyzer: No beats detected, using BPM-only grid");
        analysis.bpm = rounded;
        analysis.firstBeatTime = 0.0f;
        BeatGridAnalyzer::BuildGrid(analysis, 0.0f, rounded, duration);
        bpm = rounded;
        return true;
    }
    // Clamped while still 64-bit, so a huge frame count cannot turn negative in the cast. The
    // onset search reads no more than the first five seconds, so the cut costs nothing at ordinary
    // sample rates.
    const std::int32_t onsetFrames =
        static_cast<std::int32_t>(std::min<std::uint64_t>(source.frames, std::numeric_limits<std::int32_t>::max()));
    float anchor =
        BeatGridAnalyzer::FindFirstOnset(source.samples, onsetFrames, source.channels, source.sampleRate);
    // Zero stands both for no onset and for a track already loud in its first block; either way
    // the SoundTouch position takes over. The negated test also catches NaN.
    if (!(anchor > 0.0f))
        anchor = FindFirstBeat(soundTouch.positions, soundTouch.strengths, rounded, source.sampleRate);
    analysis.bpm = rounded;
    BeatGridAnalyzer::BuildGrid(analysis, anchor, rounded, duration);
    // Read back from the grid because BuildGrid folds the anchor into the first bar: an anchor of
    // 4.3 s at 120 BPM gives a first beat at 0.3 s.
    analysis.firstBeatTime = analysis.beats.empty() ? 0.0f : analysis.beats.front().time;
    Log(kLogInfo, prefix + "Rough anchor=" + FormatFixed(anchor) + "s, BPM=" + FormatFixed(rounded));
    bpm = rounded;
    return true;
}

}  // namespace

float RoundGridTempo(float bpm, bool integerTempo) {
    // A tempo of 127.74 becomes 128 for an integer profile; otherwise 255.48 rounds to 255 and
    // gives 127.5.
    return integerTempo ? std::round(bpm) : std::round(bpm * 2.0f) / 2.0f;
}

bool BeatGridAnalyzer::AnalyzeBuffer(const AnalysisAudioBuffer& audio, float& bpm, TrackAnalysis& analysis,
                                     bool* bpmUncertain, const GenreProfile& profile,
                                     const std::atomic<bool>* cancel) {
    analysis.Clear();
    if (bpmUncertain != nullptr) *bpmUncertain = false;
    if (!audio.IsValid()) {
        Log(kLogError, "BeatGridAnalyzer: Invalid audio buffer");
        return false;
    }
    if (IsCancelRequested(cancel)) return false;
    const GridSource source{audio.samples.data(), audio.frames, audio.channels, audio.sampleRate, true, audio.mono};
    return AnalyzeSamples(source, bpm, analysis, bpmUncertain, profile, cancel);
}

bool BeatGridAnalyzer::AnalyzeFile(const std::string& path, float& bpm, TrackAnalysis& analysis, bool* bpmUncertain,
                                   const GenreProfile& profile, const std::atomic<bool>* cancel) {
    analysis.Clear();
    if (bpmUncertain != nullptr) *bpmUncertain = false;
    if (IsCancelRequested(cancel)) return false;
    DecodedAudio audio;
    // A decoder that reports success without usable audio would otherwise divide by zero below.
    if (!AudioFileReader::LoadFile(path, audio) || audio.sampleRate <= 0 || audio.channels <= 0 ||
        audio.frames == 0 || audio.frames > audio.samples.size() / static_cast<std::uint64_t>(audio.channels)) {
        Log(kLogError, "BeatGridAnalyzer: Failed to read samples from " + path);
        return false;
    }
    // Decoding takes no cancel flag, so a cancel raised meanwhile is first noticed here, before
    // the costly tempo pass.
    if (IsCancelRequested(cancel)) return false;
    const GridSource source{audio.samples.data(), audio.frames, audio.channels, audio.sampleRate, false, {}};
    return AnalyzeSamples(source, bpm, analysis, bpmUncertain, profile, cancel);
}

void BeatGridAnalyzer::BuildGrid(TrackAnalysis& analysis, float anchor, float bpm, float duration) {
    analysis.beats.clear();
    // Written as negated comparisons so that NaN is refused too. The old beats are already gone by
    // then.
    if (!(bpm > 0.0f) || !(duration > 0.0f)) return;
    if (!std::isfinite(bpm) || !std::isfinite(duration) || !std::isfinite(anchor)) return;
    const float beat = 60.0f / bpm;
    const float bar = 4.0f * beat;
    // Bounds the loop below, whose only exit is reaching duration; 300 s at 120 BPM counts as 600
    // beats.
    if (!(beat > 0.0f) || static_cast<double>(duration) / beat > static_cast<double>(kMaxGridBeats)) return;
    // At 120 BPM a bar lasts 2 s, so an anchor of 4.3 s gives phase 0.3. fmod keeps the sign of
    // the anchor, so -0.5 stays negative until a bar is added, giving 1.5.
    float phase = std::fmod(anchor, bar);
    if (phase < 0.0f) phase += bar;
    // A tiny negative remainder plus the bar rounds up to the bar itself.
    if (phase >= bar) phase = 0.0f;

    std::vector<TrackBeat>& beats = analysis.beats.mutate();
    for (std::int32_t i = 0;; ++i) {
        // Each time is computed from the index instead of adding beat repeatedly, which would let
        // rounding errors pile up over a long track.
        const float t = static_cast<float>(i) * beat + phase;
        if (t >= duration) break;
        // Bars count from 0 and beats within a bar from 1: i = 5 is bar 1, beat 2, not a downbeat.
        beats.push_back(TrackBeat{t, 1.0f, i % 4 == 0, i / 4, i % 4 + 1});
    }
    analysis.isAnalyzed = true;
    Log(kLogDebug, "BeatGridAnalyzer: Built grid with " + std::to_string(beats.size()) + " beats, anchor phase " +
                       FormatFixed(phase) + "s");
}

float BeatGridAnalyzer::FindFirstOnset(const float* samples, std::int32_t frames, std::int32_t channels,
                                       std::int32_t sampleRate) {
    if (samples == nullptr || frames <= 0 || channels <= 0 || sampleRate <= 0) return 0.0f;
    const std::int64_t window = std::min<std::int64_t>(5LL * sampleRate, frames);
    // Blocks of about 5 ms: at 44.1 kHz a hop is 220 frames and five seconds make 1002 blocks. The
    // minimum of 1 prevents a division by zero for rates below 200.
    const std::int64_t hop = std::max<std::int64_t>(1, sampleRate / 200);
    const std::int64_t blocks = window / hop;
    if (blocks < 3) return 0.0f;
    std::vector<float> rms(static_cast<std::size_t>(blocks));
    for (std::int64_t b = 0; b < blocks; ++b) {
        double sum = 0.0;
        const std::int64_t end = std::min<std::int64_t>((b + 1) * hop, frames);
        for (std::int64_t f = b * hop; f < end; ++f) {
            const float mean = MixFrameToMono(samples + f * channels, channels);
            sum += static_cast<double>(mean) * mean;
        }
        rms[static_cast<std::size_t>(b)] = static_cast<float>(std::sqrt(sum / static_cast<double>(hop)));
    }
    const float maxRms = *std::max_element(rms.begin(), rms.end());
    if (maxRms < 0.000001f) return 0.0f;
    // Starts at 1 because each block is compared with the one before. Thresholds scale with the
    // loudest block, so quiet and loud tracks behave alike: with a peak of 0.5 the level must rise
    // by more than 0.015 between neighbouring blocks.
    for (std::int64_t i = 1; i < blocks; ++i) {
        const float rise = rms[static_cast<std::size_t>(i)] - rms[static_cast<std::size_t>(i - 1)];
        if (rise > 0.03f * maxRms && rms[static_cast<std::size_t>(i)] > 0.02f * maxRms) {
            const float time = static_cast<float>(static_cast<double>(i * hop) / sampleRate);
            Log(kLogDebug, "BeatGridAnalyzer: First onset at " + FormatFixed(time) + "s (derivative=" +
                               FormatFixed(rise) + ", rms=" + FormatFixed(rms[static_cast<std::size_t>(i)]) +
                               ", maxRMS=" + FormatFixed(maxRms) + ")");
            return time;
        }
    }
    // Catches a slow fade-in, where no single step is steep enough, by taking the first block
    // above 5% of the peak. This loop includes block 0 and can therefore return 0.
    for (std::int64_t j = 0; j < blocks; ++j) {
        if (rms[static_cast<std::size_t>(j)] > 0.05f * maxRms) {
            const float time = static_cast<float>(static_cast<double>(j * hop) / sampleRate);
            Log(kLogDebug, "BeatGridAnalyzer: First onset (energy fallback) at " + FormatFixed(time) + "s");
            return time;
        }
    }
    return 0.0f;
}

float FindFirstBeat(std::span<const float> positions, std::span<const float>, float bpm, std::int32_t) {
    if (positions.empty() || !(bpm > 0.0f)) return 0.0f;
    Log(kLogDebug, "BeatGridAnalyzer: FindFirstBeat fallback = " + FormatFixed(positions.front()) + "s");
    // Takes the first entry without searching for the earliest, so positions must arrive in time
    // order.
    return positions.front();
}

}  // namespace qrtn
