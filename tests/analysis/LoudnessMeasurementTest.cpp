#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "analysis/AnalysisAudioBuffer.h"
#include "analysis/LoudnessMeasurement.h"
#include "audio/files/Biquad.h"
#include "TestSignals.h"

namespace qrtn {
namespace {

using test::ToneStep;
using test::ToneSteps;

struct Oracle {
    double integrated = 0.0;
    double lra = 0.0;
    double truePeakDb = -120.0;
};

// libebur128 over the same samples (one channel as dual mono, as our meter hears it).
Oracle MeasureWithLibebur128(const std::vector<float>& samples, int channels, int rate) {
    const int modes = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
    ebur128_state* st = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), modes);
    if (channels == 1) ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
    ebur128_add_frames_float(st, samples.data(), samples.size() / static_cast<std::size_t>(channels));
    Oracle o;
    ebur128_loudness_global(st, &o.integrated);
    ebur128_loudness_range(st, &o.lra);
    double peak = 0.0;
    for (int c = 0; c < channels; ++c) {
        double p = 0.0;
        ebur128_true_peak(st, static_cast<unsigned>(c), &p);
        peak = std::max(peak, p);
    }
    if (peak > 0.0) o.truePeakDb = 20.0 * std::log10(peak);
    ebur128_destroy(&st);
    return o;
}

double GainDb(const Biquad& a, const Biquad& b, double hz, double rate) {
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    const auto h = [&](const Biquad& q) {
        const double b0 = q.b0, b1 = q.b1, b2 = q.b2, a1 = q.a1, a2 = q.a2;
        return (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
    };
    return 20.0 * std::log10(std::abs(h(a) * h(b)));
}

// How much louder our cookbook K-weighting hears a sine than the standard's (libebur128's).
double FilterDifferenceDb(double hz, double rate) {
    Biquad shelf, highPass, kShelf, kHighPass;
    shelf.Design(kBiquadHighShelf, 1681.9745f, static_cast<float>(rate), 0.70717525f, 3.9998438f);
    highPass.Design(kBiquadHighPass, 38.135471f, static_cast<float>(rate), 0.50032705f, 0.0f);
    DesignKWeighting(kShelf, kHighPass, static_cast<float>(rate));
    return GainDb(shelf, highPass, hz, rate) - GainDb(kShelf, kHighPass, hz, rate);
}

TrackLoudness Measure(const std::vector<float>& samples, int channels, int rate,
                      std::span<const TrackSection> sections = {}) {
    return MeasureLoudness(samples, samples.size() / static_cast<std::size_t>(channels), channels, rate, sections);
}

struct LevelCase {
    const char* name;
    std::vector<ToneStep> steps;
    double expectedLra;  // < 0: not a loudness-range case
};

// EBU Tech 3341 cases 1-4 (integrated) and Tech 3342 cases 1-4 (loudness range), 1 kHz stereo.
TEST(LoudnessMeasurement, IntegratedAndRangeMatchLibebur128OnTheEbuCases) {
    const std::vector<LevelCase> cases = {
        {"3341-1", {{20, -23}}, -1},
        {"3341-2", {{20, -33}}, -1},
        {"3341-3", {{10, -36}, {60, -23}, {10, -36}}, -1},
        {"3341-4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -1},
        {"3342-1", {{20, -20}, {20, -30}}, 10},
        {"3342-2", {{20, -20}, {20, -15}}, 5},
        {"3342-3", {{20, -40}, {20, -20}}, 20},
        {"3342-4", {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15},
    };
    const int rate = 48000;
    // The tones are specified by their RMS level per channel; a sine's peak is 3.01 dB higher.
    const double rmsToPeak = 20.0 * std::log10(std::sqrt(2.0));
    const double difference = FilterDifferenceDb(1000.0, rate);
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ToneStep> steps = c.steps;
        for (ToneStep& s : steps) s.dbfs += rmsToPeak;
        const std::vector<float> samples = ToneSteps(steps, 1000.0, rate, 2);
        const TrackLoudness ours = Measure(samples, 2, rate);
        const Oracle oracle = MeasureWithLibebur128(samples, 2, rate);
        ASSERT_TRUE(ours.hasLoudness);
        EXPECT_NEAR(ours.integratedLufs, oracle.integrated + difference, 0.05);
        if (c.expectedLra >= 0) {
            EXPECT_NEAR(ours.lra, oracle.lra, 1.0);
            EXPECT_NEAR(ours.lra, c.expectedLra, 1.0);
        }
    }
}

TEST(LoudnessMeasurement, FullScale997HzSineReadsTheCookbookFiltersGainAtEveryRate) {
    for (const int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::vector<float> stereo = ToneSteps({{5, 0}}, 997.0, rate, 2);
        const std::vector<float> mono = ToneSteps({{5, 0}}, 997.0, rate, 1);
        const TrackLoudness a = Measure(stereo, 2, rate);
        const TrackLoudness b = Measure(mono, 1, rate);
        EXPECT_NEAR(a.integratedLufs, -0.26, 0.03);
        EXPECT_NEAR(a.integratedLufs, MeasureWithLibebur128(stereo, 2, rate).integrated + FilterDifferenceDb(997.0, rate),
                    0.05);
        // A one-channel file is the same signal on both channels.
        EXPECT_EQ(a, b);
        EXPECT_NEAR(b.integratedLufs, MeasureWithLibebur128(mono, 1, rate).integrated + FilterDifferenceDb(997.0, rate),
                    0.05);
    }
}

// Sines at a quarter of the rate put the samples off the waveform's crests by the phase.
TEST(LoudnessMeasurement, TruePeakOfQuarterRateSinesMatchesTheCrest) {
    struct Case {
        double peakDb;
        double phaseDegrees;
    };
    const int rate = 48000;
    for (const Case& c : {Case{-6, 0}, Case{-6, 45}, Case{-6, 60}, Case{-6, 67.5}, Case{3, 45}}) {
        SCOPED_TRACE(c.phaseDegrees);
        const std::vector<float> samples =
            ToneSteps({{2, c.peakDb}}, rate / 4.0, rate, 2, c.phaseDegrees * std::numbers::pi / 180.0, 0.01);
        const TrackLoudness ours = Measure(samples, 2, rate);
        EXPECT_GE(ours.truePeakDbTp, c.peakDb - 0.4);
        // The standard's own interpolator overshoots a 12 kHz crest by up to 0.21 dB.
        EXPECT_LE(ours.truePeakDbTp, c.peakDb + 0.25);
        EXPECT_NEAR(ours.truePeakDbTp, MeasureWithLibebur128(samples, 2, rate).truePeakDb, 0.4);
        EXPECT_GE(ours.truePeakDbTp, ours.samplePeakDb);
    }
}

TEST(LoudnessMeasurement, SilenceShortTracksAndRefusedInput) {
    const TrackLoudness initial;
    const std::vector<float> silence(2 * 44100 * 3, 0.0f);
    const TrackLoudness quiet = Measure(silence, 2, 44100);
    EXPECT_TRUE(quiet.hasLoudness);
    EXPECT_EQ(quiet.integratedLufs, -70.0f);
    EXPECT_EQ(quiet.activeLufs, -70.0f);
    EXPECT_EQ(quiet.lra, 0.0f);
    EXPECT_EQ(quiet.samplePeakDb, -120.0f);
    EXPECT_EQ(quiet.truePeakDbTp, -120.0f);

    // 350 ms: no 400 ms block, only the peaks.
    const std::vector<float> shortTone = ToneSteps({{0.35, -6}}, 1000.0, 44100, 2);
    const TrackLoudness brief = Measure(shortTone, 2, 44100);
    EXPECT_TRUE(brief.hasLoudness);
    EXPECT_EQ(brief.integratedLufs, -70.0f);
    EXPECT_EQ(brief.momentaryMaxLufs, -70.0f);
    EXPECT_EQ(brief.shortTermMaxLufs, -70.0f);
    EXPECT_NEAR(brief.samplePeakDb, -6.0, 0.01);
    EXPECT_NEAR(brief.truePeakDbTp, -6.0, 0.05);

    // Under 30 blocks: momentary but no short-term loudness or range.
    const TrackLoudness noShortTerm = Measure(ToneSteps({{3.2, -6}}, 1000.0, 44100, 2), 2, 44100);
    EXPECT_GT(noShortTerm.momentaryMaxLufs, -10.0f);
    EXPECT_EQ(noShortTerm.shortTermMaxLufs, -70.0f);
    EXPECT_EQ(noShortTerm.lra, 0.0f);

    const std::vector<float> tone = ToneSteps({{1, -6}}, 1000.0, 8000, 2);
    for (const int rate : {7999, 192001, 0, -44100}) EXPECT_EQ(Measure(tone, 2, rate), initial) << rate;
    EXPECT_TRUE(Measure(tone, 2, 8000).hasLoudness);
    EXPECT_EQ(MeasureLoudness(tone, 0, 2, 44100, {}), initial);
    EXPECT_EQ(MeasureLoudness(tone, 10, 0, 44100, {}), initial);
    // More frames than samples would be read past the end.
    EXPECT_EQ(MeasureLoudness(tone, tone.size(), 2, 8000, {}), initial);
}

// A lone full-scale sample interpolates to 0.972; the true peak never reads below the sample.
TEST(LoudnessMeasurement, TruePeakIsNeverBelowTheSamplePeak) {
    std::vector<float> click(2 * 44100, 0.0f);
    click[2 * 22050] = 1.0f;
    const TrackLoudness m = Measure(click, 2, 44100);
    EXPECT_EQ(m.samplePeakDb, 0.0f);
    EXPECT_EQ(m.truePeakDbTp, 0.0f);
}

// The 4x interpolator one phase at a time, straight from the taps, over zeros before the start.
float InterpolatedPeak(const std::vector<float>& samples, int channels) {
    const auto frames = static_cast<long>(samples.size()) / channels;
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c) {
        for (long i = 0; i < frames; ++i) {
            peak = std::max(peak, std::fabs(samples[static_cast<std::size_t>(i * channels + c)]));
            for (const auto& taps : kTruePeakTaps) {
                float y = 0.0f;
                for (long k = 0; k < 12; ++k) {
                    const long at = i - 11 + k;
                    y += taps[k] * (at < 0 ? 0.0f : samples[static_cast<std::size_t>(at * channels + c)]);
                }
                peak = std::max(peak, std::fabs(y));
            }
        }
    }
    return peak;
}

// Noise with a few full-scale steps, whose overshoot lies between the samples: the meter's
// true peak is the plain interpolator's, to the bit.
TEST(LoudnessMeasurement, TruePeakIsTheInterpolatorsPeakExactly) {
    test::TestNoise random;
    std::vector<float> noise(6 * 44100);
    for (float& v : noise) v = 0.3f * random.Next();
    for (std::size_t i = 40000; i < 40048; ++i) noise[i] = (i / 4) % 2 == 0 ? 0.99f : -0.99f;
    for (const int channels : {1, 2, 3}) {
        const TrackLoudness m = Measure(noise, channels, 44100);
        const float peak = InterpolatedPeak(noise, channels);
        ASSERT_GT(peak, 0.99f);
        EXPECT_EQ(m.truePeakDbTp, static_cast<float>(20.0 * std::log10(peak))) << channels << " channels";
    }
}

TEST(LoudnessMeasurement, SurroundMeasuresTheFirstPairAndPeaksOfEveryChannel) {
    const int rate = 44100;
    const std::vector<float> pair = ToneSteps({{2, -20}}, 1000.0, rate, 2);
    std::vector<float> surround;
    for (std::size_t i = 0; i < pair.size(); i += 2) {
        surround.insert(surround.end(), {pair[i], pair[i + 1], 0.0f});
        surround.back() = (i / 2) % 1000 == 500 ? 0.5f : 0.0f;  // a click train only in channel 3
    }
    const TrackLoudness stereo = Measure(pair, 2, rate);
    const TrackLoudness three = Measure(surround, 3, rate);
    EXPECT_EQ(three.integratedLufs, stereo.integratedLufs);
    EXPECT_EQ(three.samplePeakDb, stereo.samplePeakDb);
    EXPECT_NEAR(three.truePeakDbTp, 20.0 * std::log10(0.5), 0.01);

    // Samples that are not numbers count as silence.
    std::vector<float> broken = pair;
    broken[1000] = std::numeric_limits<float>::quiet_NaN();
    broken[2001] = std::numeric_limits<float>::infinity();
    const TrackLoudness repaired = Measure(broken, 2, rate);
    EXPECT_TRUE(std::isfinite(repaired.integratedLufs));
    EXPECT_NEAR(repaired.integratedLufs, stereo.integratedLufs, 0.01);
    // The gaps are steps in the sine, which the interpolator hears as a little overshoot.
    EXPECT_TRUE(std::isfinite(repaired.truePeakDbTp));
    EXPECT_NEAR(repaired.truePeakDbTp, stereo.truePeakDbTp, 1.5);
    EXPECT_EQ(repaired.samplePeakDb, stereo.samplePeakDb);
}

// Block i is centred at 0.1 i + 0.2 s: a drop from 60 s to 90 s holds blocks 598 to 897. Loud
// bursts lie only in blocks 594-597 and 898-901, so any extra block raises the drop loudness.
TEST(LoudnessMeasurement, DropLoudnessTakesTheBlocksCentredInDrops) {
    const int rate = 44100;
    std::vector<float> samples = ToneSteps({{120, -30}}, 1000.0, rate, 1);
    for (const double start : {59.7, 90.2}) {
        const auto from = static_cast<std::size_t>(start * rate);
        for (std::size_t i = from; i < from + static_cast<std::size_t>(0.1 * rate); ++i)
            samples[i] = 0.9f * std::sin(2.0f * std::numbers::pi_v<float> * 1000.0f * static_cast<float>(i) / rate);
    }
    TrackSection drop;
    drop.type = kSectionDrop;
    drop.startTime = 60.0f;
    drop.endTime = 90.0f;
    TrackSection intro = drop;
    intro.type = kSectionIntro;
    intro.startTime = 0.0f;

    const std::vector<float> plain = ToneSteps({{10, -30}}, 1000.0, rate, 1);
    const float toneLoudness = Measure(plain, 1, rate).integratedLufs;
    const TrackLoudness m = Measure(samples, 1, rate, std::vector<TrackSection>{intro, drop});
    EXPECT_TRUE(m.dropLufsValid);
    EXPECT_NEAR(m.dropLufs, toneLoudness, 0.02);
    EXPECT_GT(m.integratedLufs, toneLoudness + 1.0f);

    for (const std::vector<TrackSection>& none : {std::vector<TrackSection>{intro}, std::vector<TrackSection>{}}) {
        const TrackLoudness n = Measure(plain, 1, rate, none);
        EXPECT_FALSE(n.dropLufsValid);
        EXPECT_EQ(n.dropLufs, -70.0f);
    }
}

TEST(LoudnessMeasurement, GatedLoudnessGates) {
    const auto power = [](double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); };
    EXPECT_EQ(GatedLoudness({}, -70.0f), -70.0f);
    // Zero power counts as -70 and passes a -70 gate, pulling the mean down; the relative gate
    // then drops it again.
    const std::vector<double> withSilence = {power(-20), power(-20), 0.0};
    EXPECT_NEAR(GatedLoudness(withSilence, -70.0f), -20.0, 1e-4);
    // Blocks 10 LU below the ungated mean fall to the relative gate.
    const std::vector<double> mixed = {power(-20), power(-20), power(-40)};
    EXPECT_NEAR(GatedLoudness(mixed, -70.0f), -20.0, 1e-4);
    EXPECT_EQ(GatedLoudness(mixed, -10.0f), -70.0f);
    const std::vector<double> active = {power(-45), power(-60)};
    EXPECT_NEAR(GatedLoudness(active, -50.0f), -45.0, 1e-4);
}

TEST(AnalysisAudioBuffer, ValidityDurationAndMono) {
    AnalysisAudioBuffer b;
    EXPECT_FALSE(b.IsValid());
    EXPECT_EQ(b.Duration(), 0.0f);
    b.samples = {0.3f, 0.6f, 0.9f, -0.3f, 0.0f, 0.3f};
    b.channels = 3;
    b.sampleRate = 4;
    b.frames = 2;
    EXPECT_TRUE(b.IsValid());
    EXPECT_FLOAT_EQ(b.Duration(), 0.5f);
    b.BuildMono();
    ASSERT_EQ(b.mono.size(), 2u);
    EXPECT_FLOAT_EQ(b.mono[0], 0.6f);
    EXPECT_FLOAT_EQ(b.mono[1], 0.0f);

    // A frame count beyond the samples is not valid, and its missing frames read as silence.
    b.frames = 3;
    EXPECT_FALSE(b.IsValid());
    b.BuildMono();
    ASSERT_EQ(b.mono.size(), 3u);
    EXPECT_EQ(b.mono[2], 0.0f);

    AnalysisAudioBuffer one;
    one.samples = {0.25f, -0.5f};
    one.channels = 1;
    one.sampleRate = 44100;
    one.frames = 2;
    one.BuildMono();
    EXPECT_EQ(one.mono, one.samples);
    for (auto [rate, channels] : {std::pair{0, 1}, std::pair{44100, 0}}) {
        AnalysisAudioBuffer bad = one;
        bad.sampleRate = rate;
        bad.channels = channels;
        EXPECT_FALSE(bad.IsValid());
    }
}

}  // namespace
}  // namespace qrtn
