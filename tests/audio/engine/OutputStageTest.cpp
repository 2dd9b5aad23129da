/*
 * Feeds synthetic audio through the output stage and checks both the limited samples and the level
 * and loudness readings. Ready sets the stage up, Feed pushes a buffer through it in blocks, and
 * the tests then read the stage's getters or the processed copy. Expected values come from closed
 * formulas, from the published filter coefficients, or from libebur128 running beside the stage on
 * the same input. The stage keeps its state between Feed calls, and several tests rely on that to
 * check what a later passage or a reset changes.
 */
#include "audio/engine/OutputStage.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

#include "support/RealtimeGuard.h"

namespace qrtn {
namespace {

constexpr int kRate = 48000;

// Runs interleaved audio through the stage block by block on a thread marked real-time; after
// each block, afterBlock sees the stage and the number of frames fed so far.
void Feed(OutputStage& stage, std::vector<float> audio, int channels, int block,
          const std::function<void(const OutputStage&, std::int64_t)>& afterBlock = {},
          std::vector<float>* output = nullptr) {
    // Process works in place on the by-value copy, so the caller's buffer stays untouched and can
    // serve as reference. The audio size must be a multiple of the channel count.
    const std::int64_t frames = static_cast<std::int64_t>(audio.size()) / channels;
    for (std::int64_t f = 0; f < frames; f += block) {
        // The last block may be short: 20000 frames in blocks of 512 give 39 full blocks and one
        // of 32.
        const int n = static_cast<int>(std::min<std::int64_t>(block, frames - f));
        {
            // The scope covers Process alone. The callback runs outside it because test assertions
            // and the reference library are not bound by the real-time rules.
            test::RealtimeScope realtime;
            stage.Process(audio.data() + f * channels, n, channels);
        }
        if (afterBlock) afterBlock(stage, f + n);
    }
    if (output) *output = std::move(audio);
}

// The level is that of the sine's peak, not its RMS: -20 gives an amplitude of 0.1. All channels
// carry the same samples, and the phase starts at zero on each call.
std::vector<float> Sine(double seconds, double hz, double dbfs, int channels = 2) {
    const std::int64_t frames = static_cast<std::int64_t>(seconds * kRate);
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(i * channels + c)] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / kRate));
    return out;
}

std::vector<float> Join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The block size given here is the largest one the loudness measurement accepts. A failed
// assertion leaves only this helper, and the calling test runs on.
void Ready(OutputStage& stage, int block = 512) { ASSERT_TRUE(stage.Setup(kRate, block)); }

// |H| of the BS.1770 pre-filter and RLB filter with the coefficients the recommendation
// publishes for 48 kHz.
double Bs1770ResponseDb(double hz) {
    // z1 is one sample of delay at the given frequency, so putting it into both transfer functions
    // gives the response without filtering any audio.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate), z2 = z1 * z1;
    const std::complex<double> shelf = (1.53512485958697 - 2.69169618940638 * z1 + 1.19839281085285 * z2) /
                                       (1.0 - 1.69065929318241 * z1 + 0.73248077421585 * z2);
    const std::complex<double> highPass = (1.0 - 2.0 * z1 + 1.0 * z2) / (1.0 - 1.99004745483398 * z1 + 0.99007225036621 * z2);
    return 20.0 * std::log10(std::abs(shelf * highPass));
}

TEST(MasterLimiter, ConstantOverloadSettlesAtTheCeiling) {
    OutputStage stage;
    Ready(stage, 480);
    const int delay = stage.limiter.delay();
    // 72 frames are 1.5 ms at 48 kHz. The same time would be 0.15 frames at 100 Hz and 1500 at 1
    // MHz, which is why the checks below meet the bounds of 1 and 512.
    EXPECT_EQ(delay, 72);
    std::vector<float> out;
    Feed(stage, std::vector<float>(2 * 4800, 2.0f), 2, 480, {}, &out);
    // The buffer is interleaved stereo, so 72 frames of delay are 144 samples. The very next
    // sample must already be at the ceiling, as the gain has come down while the overload was
    // still in the delay line.
    for (int i = 0; i < 2 * delay; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << "the delay line starts empty";
    for (std::size_t i = 2 * delay; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], 0.89125f) << "sample " << i;
    // An input of 2.0 times a gain of 0.445625 gives the ceiling of 0.89125; the reduction is
    // reported as a negative figure, here about -7.02 dB.
    EXPECT_FLOAT_EQ(stage.limiterGainReductionDb(), static_cast<float>(20.0 * std::log10(0.445625)));

    stage.ResetLimiter();
    EXPECT_EQ(stage.limiter.gain(), 1.0f);
    MasterLimiter tiny;
    tiny.Configure(100);
    EXPECT_EQ(tiny.delay(), 1);
    tiny.Configure(1000000);
    EXPECT_EQ(tiny.delay(), 512);
}

TEST(MasterLimiter, OutputStaysBelowFullScale) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> burst(-10.0f, 10.0f);
    std::vector<float> wild(2 * 20000);
    for (float& s : wild) s = burst(random);
    std::vector<float> impulse(2 * 2000, 0.0f);
    // These two samples are the left and right of frame 500, a single-frame peak.
    impulse[1000] = impulse[1001] = 1.5f;
    std::vector<float> square(2 * 20000);
    // The index counts interleaved samples, so the sign flips every 100 frames and gives a 240 Hz
    // square wave.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 200) % 2 ? 1.5f : -1.5f;
    for (const auto& input : {impulse, square, wild, std::vector<float>(2 * 5000, 1.5f)}) {
        // A fresh stage for each signal keeps the gain reduction of one from helping the next.
        OutputStage stage;
        Ready(stage);
        std::vector<float> out;
        Feed(stage, input, 2, 512, {}, &out);
        for (float s : out) ASSERT_LT(std::fabs(s), 1.0f);
    }
}

TEST(LoudnessMeter, KWeightingMatchesTheRecommendation) {
    for (double hz : {25.0, 50.0, 100.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        OutputStage stage;
        Ready(stage);
        Feed(stage, Sine(2.0, hz, -20.0), 2, 480);
        // A sine of amplitude A has a mean square of A²/2, and two equal channels add up to A², so
        // the level enters as 20 log10(0.1) with no further correction. At 1 kHz the filter gain
        // nearly cancels the -0.691 and the result is close to -20.
        const double want = -0.691 + 20.0 * std::log10(0.1) + Bs1770ResponseDb(hz);
        EXPECT_NEAR(stage.momentaryLufs(), want, 0.05) << hz << " Hz";
    }
}

TEST(LoudnessMeter, ReferenceSineReadsMinus23) {
    OutputStage stage;
    Ready(stage);
    Feed(stage, Sine(10.0, 1000.0, -23.0), 2, 512);
    EXPECT_NEAR(stage.momentaryLufs(), -23.0, 0.1);
    EXPECT_NEAR(stage.shortTermLufs(), -23.0, 0.1);
    EXPECT_NEAR(stage.integratedLufs(), -23.0, 0.1);
    EXPECT_NEAR(stage.peakLeft(), std::pow(10.0, -23.0 / 20.0), 1e-4);
    // The RMS of a sine is its peak divided by the square root of two: about 0.0708 and 0.0501
    // here.
    EXPECT_NEAR(stage.rmsRight(), std::pow(10.0, -23.0 / 20.0) / std::sqrt(2.0), 1e-3);
    EXPECT_EQ(stage.limiterGainReductionDb(), 0.0f);
}

TEST(LoudnessMeter, WindowsStaySilentUntilFull) {
    OutputStage stage;
    Ready(stage, 480);
    Feed(stage, Sine(3.5, 1000.0, -23.0), 2, 480, [](const OutputStage& s, std::int64_t frames) {
        // 19200 frames are the 0.4 s momentary window and 144000 the 3 s short-term window. Both
        // are whole multiples of 480, so a block ends exactly where each window fills. Until then
        // the reading is the floor of -70.
        if (frames < 19200) {
            EXPECT_EQ(s.momentaryLufs(), -70.0f) << frames;
        } else {
            EXPECT_GT(s.momentaryLufs(), -24.0f) << frames;
        }
        if (frames < 144000) {
            EXPECT_EQ(s.shortTermLufs(), -70.0f) << frames;
        } else {
            EXPECT_GT(s.shortTermLufs(), -24.0f) << frames;
        }
    });
}

TEST(LoudnessMeter, SilenceNeverEntersTheIntegratedValue) {
    OutputStage stage;
    Ready(stage);
    Feed(stage, std::vector<float>(2 * 10 * kRate, 0.0f), 2, 512);
    EXPECT_EQ(stage.integratedLufs(), -70.0f);
    EXPECT_EQ(stage.momentaryLufs(), -70.0f);
    Feed(stage, Sine(5.0, 1000.0, -23.0), 2, 512);
    const float loud = stage.integratedLufs();
    EXPECT_NEAR(loud, -23.0, 0.1);
    // Only the block that straddles the end of the tone counts; then nothing more enters.
    Feed(stage, std::vector<float>(2 * kRate / 2, 0.0f), 2, 512);
    const float settled = stage.integratedLufs();
    // The -80 dBFS tone is not digital silence but lies below the -70 absolute gate. The exact
    // comparison after it shows that not one more block has entered.
    Feed(stage, Join({std::vector<float>(2 * 10 * kRate, 0.0f), Sine(5.0, 1000.0, -80.0)}), 2, 512);
    EXPECT_EQ(stage.integratedLufs(), settled);
}

TEST(LoudnessMeter, Resets) {
    OutputStage stage;
    Ready(stage);
    Feed(stage, Sine(4.0, 1000.0, -20.0), 2, 512);
    ASSERT_NEAR(stage.integratedLufs(), -20.0, 0.1);

    // The integrated reset restarts only the integrated value.
    stage.RequestIntegratedReset();
    // 0.1 s is too short for a new 0.4 s gating block, so the integrated value is back at the
    // floor while the momentary window keeps its earlier audio.
    Feed(stage, Sine(0.1, 1000.0, -20.0), 2, 512);
    EXPECT_EQ(stage.integratedLufs(), -70.0f);
    EXPECT_NEAR(stage.momentaryLufs(), -20.0, 0.1);
    Feed(stage, Sine(10.0, 1000.0, -30.0), 2, 512);
    // Only blocks after the reset count (the first still holds 0.1 s of the louder tone).
    EXPECT_NEAR(stage.integratedLufs(), -30.0, 0.6);

    // A full loudness reset (seek, stop) empties the windows too.
    {
        // The reset is held to the same real-time rules as Process.
        test::RealtimeScope realtime;
        stage.ResetLoudness();
    }
    // 0.2 s fills neither window, so a reading above the floor would have to come from audio
    // before the reset.
    Feed(stage, Sine(0.2, 1000.0, -20.0), 2, 512);
    EXPECT_EQ(stage.momentaryLufs(), -70.0f);
    EXPECT_EQ(stage.shortTermLufs(), -70.0f);
    EXPECT_EQ(stage.integratedLufs(), -70.0f);
}

TEST(LoudnessMeter, OversizedBlockRestartsTheMeasurement) {
    OutputStage stage;
    Ready(stage, 256);
    Feed(stage, Sine(2.0, 1000.0, -20.0), 2, 256);
    ASSERT_NEAR(stage.momentaryLufs(), -20.0, 0.1);
    // This block is longer than the 256 frames promised to Setup. The measurement has to start
    // over, not carry on with a gap in its windows.
    Feed(stage, Sine(512.0 / kRate, 1000.0, -20.0), 2, 512);
    EXPECT_EQ(stage.momentaryLufs(), -70.0f);
    EXPECT_EQ(stage.integratedLufs(), -70.0f);
    EXPECT_GT(stage.peakLeft(), 0.09f) << "the level meters still run";
    // Half a second refills the 0.4 s window, so the measurement recovers by itself, with no new
    // Setup.
    Feed(stage, Sine(0.5, 1000.0, -20.0), 2, 256);
    EXPECT_NEAR(stage.momentaryLufs(), -20.0, 0.1);

    OutputStage unset;  // no device opened yet: limiting only
    // Process has to cope with a stage that was never set up, and the loudness stays at the floor.
    Feed(unset, Sine(1.0, 1000.0, -20.0), 2, 512);
    EXPECT_EQ(unset.momentaryLufs(), -70.0f);
    EXPECT_FALSE(unset.Setup(0, 512));
    EXPECT_FALSE(unset.Setup(48000, 0));
}

TEST(LoudnessMeter, MonoUsesTheChannelTwice) {
    OutputStage stage;
    Ready(stage);
    Feed(stage, Sine(4.0, 1000.0, -23.0, 1), 1, 512);
    // Counted once, a single channel at this level would read about -26; counting it for left and
    // right gives the -23 of the stereo sine.
    EXPECT_NEAR(stage.momentaryLufs(), -23.0, 0.1);
    EXPECT_EQ(stage.peakLeft(), stage.peakRight());
    EXPECT_EQ(stage.rmsLeft(), stage.rmsRight());
    std::vector<float> out;
    Feed(stage, std::vector<float>(2000, 2.0f), 1, 500, {}, &out);
    EXPECT_FLOAT_EQ(out.back(), 0.89125f);
}

// Owns one libebur128 state for interleaved stereo. Don't copy it: both copies would destroy the
// same state.
struct Oracle {
    ebur128_state* state = ebur128_init(2, kRate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
    ~Oracle() { ebur128_destroy(&state); }
    double Momentary() { double v; ebur128_loudness_momentary(state, &v); return v; }
    double ShortTerm() { double v; ebur128_loudness_shortterm(state, &v); return v; }
    double Integrated() { double v; ebur128_loudness_global(state, &v); return v; }
};

// Programme-like material: band-limited noise and a kick, under a level that moves between
// loud, quiet and very quiet passages.
std::vector<float> Programme(double seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const std::int64_t frames = static_cast<std::int64_t>(seconds * kRate);
    std::vector<float> out(static_cast<std::size_t>(2 * frames));
    float lowL = 0, lowR = 0;
    for (std::int64_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        // The level swings between -26 and -10 dB every 7.3 s, and the last 2 s of each 11 s drop
        // by another 25 dB, which brings the gating into play.
        const double levelDb = -18.0 + 8.0 * std::sin(2.0 * M_PI * t / 7.3) - (std::fmod(t, 11.0) > 9.0 ? 25.0 : 0.0);
        const double level = std::pow(10.0, levelDb / 20.0);
        // A one-pole low-pass: each sample moves a fifth of the way towards the new noise value.
        // Separate states keep left and right independent.
        lowL += 0.2f * (noise(random) - lowL);
        lowR += 0.2f * (noise(random) - lowR);
        const double beat = std::fmod(t, 0.5);
        // Every half second a 55 Hz burst fades linearly to zero over 0.12 s, so it is at half
        // strength after 0.06 s.
        const double kick = beat < 0.12 ? std::sin(2.0 * M_PI * 55.0 * beat) * (1.0 - beat / 0.12) : 0.0;
        out[static_cast<std::size_t>(2 * i)] = static_cast<float>(level * (0.5 * lowL + kick));
        out[static_cast<std::size_t>(2 * i + 1)] = static_cast<float>(level * (0.5 * lowR + 0.8 * kick));
    }
    return out;
}

TEST(LoudnessMeter, AgreesWithLibebur128) {
    // NAN as the expected value means that only the comparison with the library applies.
    struct Case { const char* name; std::vector<float> audio; double expectIntegrated; };
    // EBU Tech 3341 cases 1 to 5, built from their definitions, then programme material.
    const Case cases[] = {
        {"3341-1", Sine(20, 1000, -23), -23.0},
        {"3341-2", Sine(20, 1000, -33), -33.0},
        {"3341-3", Join({Sine(10, 1000, -36), Sine(60, 1000, -23), Sine(10, 1000, -36)}), -23.0},
        {"3341-4", Join({Sine(10, 1000, -72), Sine(10, 1000, -36), Sine(60, 1000, -23), Sine(10, 1000, -36),
                         Sine(10, 1000, -72)}), -23.0},
        {"3341-5", Join({Sine(20, 1000, -26), Sine(20.1, 1000, -20), Sine(20, 1000, -26)}), -23.0},
        {"programme A", Programme(40, 1), NAN},
        {"programme B", Programme(25, 2), NAN},
    };
    for (const Case& c : cases) {
        OutputStage stage;
        Ready(stage);
        Oracle oracle;
        double worstM = 0, worstS = 0;
        Feed(stage, c.audio, 2, 512, [&](const OutputStage& s, std::int64_t frames) {
            // Recovers where the current block began. For frames = 1024 it gives 512; without the
            // - 1 a full block would seem to start at its own end and the library would get
            // nothing. The 512 must match the block size passed to Feed.
            const std::int64_t done = ((frames - 1) / 512) * 512;
            ebur128_add_frames_float(oracle.state, c.audio.data() + 2 * done, static_cast<std::size_t>(frames - done));
            // Blocks end 512 frames apart, so just one end falls in the first 512 frames of each
            // half second. The first to pass is 144384, which is 384 past the 3 s mark.
            if (frames % (kRate / 2) >= 512 || frames < 3 * kRate) return;  // every half second once full
            // The stage stops at -70 while the library can go lower, so passages near the floor
            // are left out.
            if (oracle.Momentary() > -69.0) worstM = std::max(worstM, std::fabs(s.momentaryLufs() - oracle.Momentary()));
            if (oracle.ShortTerm() > -69.0) worstS = std::max(worstS, std::fabs(s.shortTermLufs() - oracle.ShortTerm()));
        });
        EXPECT_LT(worstM, 0.3) << c.name << " momentary";
        EXPECT_LT(worstS, 0.3) << c.name << " short-term";
        EXPECT_NEAR(stage.integratedLufs(), oracle.Integrated(), 0.3) << c.name << " integrated";
        // In case 5 the 40 s at -26 and 20.1 s at -20 average, as power, to about 0.00502, which
        // is -23. In case 3 the -36 parts fall below the relative gate and only the -23 part
        // counts.
        if (!std::isnan(c.expectIntegrated)) {
            EXPECT_NEAR(stage.integratedLufs(), c.expectIntegrated, 0.1) << c.name;
        }
    }
}

}  // namespace
}  // namespace qrtn
