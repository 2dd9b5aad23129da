// The mix render against independent calculations: sources made by sox at test time, the mix
// captured from the Null output in fast mode, every block cycle on a thread marked real-time.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "audio/engine/RenderHarness.h"
#include "audio/files/AudioFileReader.h"
#include "audio/files/Biquad.h"
#include "support/DspReference.h"

namespace qrtn {
namespace {

using test::MakeItem;
using test::MakeTrack;

constexpr double kMasterVolume = 0.5;  // the engine's default
constexpr const char* kFloat[] = {"-e", "floating-point", "-b", "32"};

std::vector<std::string> SoxArgs(std::initializer_list<std::string> head, std::initializer_list<std::string> tail) {
    std::vector<std::string> args(head);
    args.insert(args.end(), std::begin(kFloat), std::end(kFloat));
    args.push_back("--");
    args.insert(args.end(), tail);
    return args;
}

// A synthesised source: rate, channels, then the synth effect chain.
std::vector<std::string> Synth(int rate, int channels, std::initializer_list<std::string> effects) {
    // -R: the same noise on every run.
    std::vector<std::string> args{"-R", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels)};
    args.insert(args.end(), std::begin(kFloat), std::end(kFloat));
    args.push_back("--");
    args.insert(args.end(), effects);
    return args;
}

AudioRuntimeState OneTrack(const std::string& path, float duration, float bpm, RuntimeItem item,
                           float masterBpm = 174.0f) {
    AudioRuntimeState s;
    s.generation = 1;
    s.masterBpm = masterBpm;
    s.tracks.push_back(MakeTrack(0, path, duration, bpm));
    s.items.push_back(item);
    s.totalDuration = s.canvasDuration = 600.0f;
    return s;
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

struct MixRenderTest : ::testing::Test {
    test::RenderRig rig;
    void SetUp() override { QRTN_REQUIRE_TOOLS("sox"); }
    std::int32_t Delay() const { return AudioEngineTestAccess::LimiterDelay(*rig.engine); }
};

TEST_F(MixRenderTest, OneTrackIsItsSourceTimesItsGainsFromItsStartFrame) {
    const std::string src = rig.Sox("noise.wav", Synth(48000, 2, {"synth", "2", "whitenoise", "vol", "0.4"}));
    rig.Open(48000, 2, 48000 * 2);
    // The clip starts at 0.25 s (frame 12000) and plays the source from 0.125 s (frame 6000).
    AudioRuntimeState state = OneTrack(src, 2.0f, 174.0f, MakeItem(1, 0, 0.25f, 1.5f, 0.125f));
    state.tracks[0].linearGain = 0.7f;
    rig.Play(std::move(state));
    rig.RenderSeconds(2.0);

    const std::int32_t d = Delay();
    ASSERT_GT(d, 0) << "the limiter looks ahead: the output is late by its delay";
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> out = rig.Channel(c), in = rig.Decoded(src, c);
        ASSERT_GE(out.size(), 96000u);
        for (int n = 0; n < 12000 + d; ++n) ASSERT_EQ(out[n], 0.0f) << "frame " << n << " before the clip";
        ASSERT_NE(in[6000], 0.0f);
        int worst = -1;
        double worstError = 0.0;
        for (int n = 12000; n < 12000 + 72000; ++n) {
            const double want = static_cast<double>(in[static_cast<std::size_t>(n - 12000 + 6000)]) * 0.7 * kMasterVolume;
            const double error = std::fabs(out[static_cast<std::size_t>(n + d)] - want);
            if (error > worstError) worstError = error, worst = n;
        }
        // The equaliser's 0 dB sections, computed in float, leave errors below -100 dBFS.
        EXPECT_LT(worstError, 1e-5) << "channel " << c << " worst at frame " << worst;
        for (int n = 12000 + 72000 + d; n < 96000; ++n) ASSERT_EQ(out[n], 0.0f) << "frame " << n << " after the clip";
    }
}

// The switch is read once per block; switching it on starts the limiter from unity gain without
// restarting the loudness measurement (which the seek and stop reset does).
TEST_F(MixRenderTest, LimiterSwitchStartsFromUnityGainAndKeepsTheLoudness) {
    const std::string loud = rig.Sox("loud.wav", Synth(44100, 2, {"synth", "3", "sine", "1000"}));
    const std::string quiet = rig.Sox("quiet.wav", Synth(44100, 2, {"synth", "3", "sine", "1000", "vol", "0.1"}));
    rig.Open(44100, 2, 44100 * 3);
    AudioRuntimeState state = OneTrack(loud, 3.0f, 174.0f, MakeItem(1, 0, 0.0f, 1.0f));
    state.tracks.push_back(MakeTrack(1, quiet, 3.0f));
    state.items.push_back(MakeItem(2, 1, 1.0f, 2.0f, 1.0f));
    rig.engine->SetMasterVolume(2.0f);  // the loud clip goes over full scale
    rig.Play(std::move(state));
    rig.RenderSeconds(0.8);
    const OutputStage& out = rig.engine->output();
    EXPECT_LT(out.limiterGainReductionDb(), -2.0f) << "the loud clip is held down";

    EXPECT_TRUE(rig.engine->ExchangeLimiterEnabled(false));
    EXPECT_FALSE(rig.engine->limiterEnabled());
    EXPECT_FALSE(rig.engine->TakeLimiterUnityRequest()) << "only switching on asks for unity";
    rig.RenderBlocks(1);
    EXPECT_EQ(out.limiterGainReductionDb(), 0.0f);
    EXPECT_GT(out.peakLeft(), 1.2f) << "off: the block passes unlimited";
    rig.RenderSeconds(0.5);  // into the quiet clip; the stopped limiter keeps its low gain
    EXPECT_LT(AudioEngineTestAccess::LimiterGain(*rig.engine), 0.9f);

    EXPECT_FALSE(rig.engine->ExchangeLimiterEnabled(true));
    EXPECT_TRUE(rig.engine->ExchangeLimiterEnabled(true)) << "already on";
    rig.RenderBlocks(1);
    EXPECT_EQ(AudioEngineTestAccess::LimiterGain(*rig.engine), 1.0f) << "the first block after enabling runs at unity";
    EXPECT_FALSE(rig.engine->TakeLimiterUnityRequest()) << "the render took the request";
    EXPECT_GT(out.momentaryLufs(), kSilentLufs) << "the loudness measurement went on";
    EXPECT_GT(out.integratedLufs(), kSilentLufs);
}

TEST_F(MixRenderTest, GainsMatchSoxVolAfterTheOnePoleSmoothing) {
    const std::string src = rig.Sox("noise.wav", Synth(48000, 1, {"synth", "3", "whitenoise", "vol", "0.3"}));
    const std::string ref = rig.Sox("ref.wav", SoxArgs({src}, {"vol", "-3dB"}), false);
    rig.Open(48000, 2, 48000 * 2);
    AudioRuntimeState state = OneTrack(src, 3.0f, 174.0f, MakeItem(1, 0, 0.0f, 3.0f));
    state.tracks[0].volumeEnvelope = test::FlatEnvelope(-6.0f, 3.0f);
    rig.Play(std::move(state));
    rig.RenderBlocks(100);  // 25600 frames at 0 dB of track gain
    const float gain = std::pow(10.0f, 3.0f / 20.0f);
    rig.Post(CmdSetTrackGain{0, 3.0f, gain});
    rig.RenderSeconds(1.5);

    DecodedAudio decoded;
    ASSERT_TRUE(AudioFileReader::LoadFile(ref, decoded));
    const std::vector<float> out = rig.Channel(0), in = rig.Decoded(src, 0);
    const std::int32_t d = Delay();
    const double volume = std::pow(10.0, -6.0 / 20.0);
    // The gain is applied from the block after the command, one pole of 15 ms.
    const double c = 1.0 - std::exp(-1.0 / (48000 * 0.015));
    double a = 1.0;
    double worstRamp = 0.0;
    for (int n = 25600; n < 25600 + 4800; ++n) {
        a += (gain - a) * c;
        const double want = in[static_cast<std::size_t>(n)] * volume * a * kMasterVolume;
        worstRamp = std::max(worstRamp, std::fabs(out[static_cast<std::size_t>(n + d)] - want));
    }
    EXPECT_LT(worstRamp, 1e-5) << "the gain ramp departs from the one-pole formula";
    // 20 time constants later: -6 dB of automation and +3 dB of gain are sox's -3 dB.
    double worst = 0.0;
    for (int n = 25600 + 14400; n < 60000; ++n)
        worst = std::max(worst, std::fabs(out[static_cast<std::size_t>(n + d)] -
                                          static_cast<double>(decoded.samples[static_cast<std::size_t>(n)]) * kMasterVolume));
    EXPECT_LT(worst, 2e-5);
}

// Rising zero crossings (frame positions, interpolated) of a signal.
std::vector<double> RisingCrossings(const std::vector<float>& x) {
    std::vector<double> out;
    for (std::size_t n = 1; n < x.size(); ++n)
        if (x[n - 1] < 0.0f && x[n] >= 0.0f) out.push_back(static_cast<double>(n - 1) + x[n - 1] / (x[n - 1] - x[n]));
    return out;
}

TEST_F(MixRenderTest, TempoMatchedBeatsLandOnTheMixGrid) {
    // A sine at the track's beat rate crosses zero upwards once per beat, exactly on it. At 170
    // BPM the 44.1 kHz source is read at 0.94 source frames per device frame (the linear path),
    // at 140 BPM at 1.14 (the sinc path).
    for (const float bpm : {170.0f, 140.0f}) {
        SCOPED_TRACE(bpm);
        test::RenderRig r;
        char hz[32];
        std::snprintf(hz, sizeof hz, "%.12f", bpm / 60.0);
        const std::string src = r.Sox("beats.wav", Synth(44100, 1, {"synth", "14", "sine", hz, "vol", "0.8"}));
        r.Open(48000, 2, 48000 * 10);
        r.Play(OneTrack(src, 14.0f, bpm, MakeItem(1, 0, 0.5f, 9.0f)));
        r.RenderSeconds(10.0);
        const std::vector<double> crossings = RisingCrossings(r.Channel(0));
        ASSERT_GE(crossings.size(), 20u);
        const double d = AudioEngineTestAccess::LimiterDelay(*r.engine);
        double worst = 0.0;
        for (std::size_t k = 0; k < crossings.size(); ++k) {
            const double want = 48000.0 * (0.5 + (k + 1) * 60.0 / 174.0) + d;
            worst = std::max(worst, std::fabs(crossings[k] - want));
        }
        EXPECT_LT(worst, 1.0) << "a beat is off the 60/174 s grid by " << worst << " frames";
    }
}

TEST_F(MixRenderTest, RateAndTempoChangeAgreeWithSoxSpeedAndRate) {
    // Noise below 10 kHz, so that the whole signal is in band for both paths.
    const std::string src =
        rig.Sox("band.wav", Synth(44100, 1, {"synth", "4", "whitenoise", "vol", "0.5", "sinc", "-10000"}));
    struct Case {
        float bpm;
        const char* path;
        double limitDb;
    };
    for (const Case& c : {Case{170.0f, "linear", -18.0}, Case{140.0f, "sinc", -70.0}}) {
        SCOPED_TRACE(c.path);
        test::RenderRig r;
        ASSERT_TRUE(r.engine->LoadAudioIntoCache(src));
        char speed[32];
        std::snprintf(speed, sizeof speed, "%.12f", 174.0 / c.bpm);
        const std::string ref = r.Sox("ref.wav", SoxArgs({src, "-r", "48000"}, {"speed", speed, "rate", "-v", "48000"}), false);
        r.Open(48000, 1, 48000 * 3);
        r.Play(OneTrack(src, 4.0f, c.bpm, MakeItem(1, 0, 0.0f, 3.0f)));
        r.RenderSeconds(3.0);
        DecodedAudio decoded;
        ASSERT_TRUE(AudioFileReader::LoadFile(ref, decoded));
        const std::vector<float> out = r.Channel(0);
        const int d = AudioEngineTestAccess::LimiterDelay(*r.engine);
        const auto engineAt = [&](int n) { return out[static_cast<std::size_t>(n + d)] / kMasterVolume; };
        const int first = 4800, last = 48000 * 2;
        ASSERT_GT(decoded.samples.size(), static_cast<std::size_t>(last + 10));

        int bestLag = 99;
        double best = -1e300;
        for (int lag = -4; lag <= 4; ++lag) {
            double sum = 0.0;
            for (int n = first; n < last; ++n) sum += engineAt(n) * decoded.samples[static_cast<std::size_t>(n + lag)];
            if (sum > best) best = sum, bestLag = lag;
        }
        EXPECT_EQ(bestLag, 0) << "the render is not aligned with sox";
        double error = 0.0, power = 0.0;
        for (int n = first; n < last; ++n) {
            const double want = decoded.samples[static_cast<std::size_t>(n)];
            error += (engineAt(n) - want) * (engineAt(n) - want);
            power += want * want;
        }
        const double figure = 10.0 * std::log10(error / power);
        std::printf("in-band error of the %s path against sox speed + rate -v: %.1f dB\n", c.path, figure);
        ::testing::Test::RecordProperty(std::string(c.path) + "_error_db", std::to_string(figure));
        EXPECT_LT(figure, c.limitDb);
    }
}

TEST_F(MixRenderTest, EqualiserAutomationFollowsTheDesignResponse) {
    struct Band {
        const char* name;
        int hz;
        int type;
        double q;
        int lane;
    };
    const std::vector<Band> bands{{"low", 200, kBiquadLowShelf, 0.707, kLaneLowEq},
                                  {"mid", 1000, kBiquadPeaking, 1.0, kLaneMidEq},
                                  {"high", 5000, kBiquadHighShelf, 0.707, kLaneHighEq}};
    for (const Band& band : bands) {
        SCOPED_TRACE(band.name);
        test::RenderRig r;
        const std::string src =
            r.Sox("tone.wav", Synth(48000, 1, {"synth", "2", "sine", std::to_string(band.hz), "vol", "0.5"}));
        r.Open(48000, 2, 48000 * 2);
        AudioRuntimeState state = OneTrack(src, 2.0f, 174.0f, MakeItem(1, 0, 0.0f, 2.0f));
        TrackRuntime& t = state.tracks[0];
        (band.lane == kLaneLowEq ? t.lowEnvelope : band.lane == kLaneMidEq ? t.midEnvelope : t.highEnvelope) =
            test::FlatEnvelope(6.0f, 2.0f);
        r.Play(std::move(state));
        r.RenderSeconds(2.0);
        const std::vector<float> out = r.Channel(0), in = r.Decoded(src, 0);
        const std::int64_t span = test::WholePeriodSamples(band.hz, 48000, 24000);
        const std::span<const float> settled(out.data() + 48000, static_cast<std::size_t>(span));
        const std::span<const float> source(in.data() + 48000, static_cast<std::size_t>(span));
        const double measured = Db(test::ToneAmplitude(settled, band.hz, 48000) /
                                   (test::ToneAmplitude(source, band.hz, 48000) * kMasterVolume));
        const double design = test::CookbookResponseDb(band.type, band.hz, 48000, band.q, 6.0, band.hz);
        EXPECT_NEAR(measured, design, 0.02);
    }
}


// Tables over small mixes of tones: each track plays its own frequency, so its presence in the
// mix is its tone's amplitude.
struct MixTableTest : MixRenderTest {
    std::vector<std::string> tones;

    std::string Tone(int hz, int channels = 1) {
        return rig.Sox("tone" + std::to_string(hz) + ".wav",
                       Synth(48000, channels, {"synth", "6", "sine", std::to_string(hz), "vol", "0.2"}));
    }
    std::string Noise(const std::string& name, double seconds = 6.0) {
        return rig.Sox(name, Synth(48000, 1, {"synth", std::to_string(seconds), "whitenoise", "vol", "0.3"}));
    }
    // The amplitude of hz in the capture over 0.1 s from frame first.
    double Level(int hz, std::size_t first) {
        const std::vector<float> out = rig.Channel(0);
        const std::int64_t span = test::WholePeriodSamples(hz, 48000, 4800);
        if (first + static_cast<std::size_t>(span) > out.size()) return -1.0;
        return test::ToneAmplitude(std::span<const float>(out.data() + first, static_cast<std::size_t>(span)), hz, 48000);
    }
    std::size_t Captured() const { return static_cast<std::size_t>(rig.output.capturedFrames()); }
    int WarnLines(const std::string& text) {
        int n = 0;
        for (const std::string& line : rig.log.Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(MixTableTest, DeckMuteAndSoloNeverSilenceATrackWithoutADeck) {
    const int hz[] = {300, 500, 700, 900, 1100};
    const std::int32_t decks[] = {0, 1, 2, 3, -1};
    rig.Open(48000, 2, 48000 * 3);
    AudioRuntimeState state;
    state.generation = 1;
    state.totalDuration = state.canvasDuration = 600.0f;
    for (int i = 0; i < 5; ++i) {
        state.tracks.push_back(MakeTrack(i, Tone(hz[i]), 6.0f, 174.0f, decks[i]));
        state.items.push_back(MakeItem(i, i, 0.0f, 6.0f));
    }
    rig.Play(std::move(state));
    struct Case {
        const char* name;
        std::vector<AudioCommand> commands;
        std::array<bool, 5> audible;
    };
    const std::vector<Case> cases{
        {"nothing muted", {}, {true, true, true, true, true}},
        {"deck 1 muted", {CmdSetDeckMute{1, true}}, {true, false, true, true, true}},
        {"deck 2 soloed", {CmdSetDeckMute{1, false}, CmdSetDeckSolo{2, true}}, {false, false, true, false, true}},
        {"deck 2 soloed and muted", {CmdSetDeckMute{2, true}}, {false, false, false, false, true}},
        {"solo released", {CmdSetDeckMute{2, false}, CmdSetDeckSolo{2, false}}, {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const AudioCommand& command : c.commands) rig.Post(command);
        rig.RenderSeconds(0.25);
        const std::size_t from = Captured() - 4800 * 2;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Level(hz[i], from) > 0.01, c.audible[static_cast<std::size_t>(i)]) << "track on deck " << decks[i];
    }
}

TEST_F(MixTableTest, OverlappingItemsOfOneTrackTheLaterWins) {
    const std::string src = Noise("noise.wav");
    const std::vector<float> in = rig.Decoded(src, 0);
    // A plays the source from 0 over [0, 2) s, B the source from 3 s over [0.5, 1) s.
    const RuntimeItem a = MakeItem(1, 0, 0.0f, 2.0f, 0.0f), b = MakeItem(2, 0, 0.5f, 0.5f, 3.0f);
    struct Case {
        const char* name;
        std::vector<RuntimeItem> order;
        bool bWins;
    };
    for (const Case& c : {Case{"B later", {a, b}, true}, Case{"A later", {b, a}, false}}) {
        SCOPED_TRACE(c.name);
        test::RenderRig r;
        ASSERT_TRUE(r.engine->LoadAudioIntoCache(src));
        r.Open(48000, 2, 72000);
        AudioRuntimeState state = OneTrack(src, 6.0f, 174.0f, c.order[0]);
        state.items.push_back(c.order[1]);
        r.Play(std::move(state));
        r.RenderSeconds(1.5);
        const std::vector<float> out = r.Channel(0);
        const int d = AudioEngineTestAccess::LimiterDelay(*r.engine);
        double worst = 0.0;
        for (int n = 0; n < 70000; ++n) {
            const bool inB = n >= 24000 && n < 48000 && c.bWins;
            const double want = in[static_cast<std::size_t>(inB ? n - 24000 + 144000 : n)] * kMasterVolume;
            worst = std::max(worst, std::fabs(out[static_cast<std::size_t>(n + d)] - want));
        }
        EXPECT_LT(worst, 1e-5);
    }
}

TEST_F(MixTableTest, MutedAndUnreadyClipsAreSilent) {
    const std::string src = Noise("noise.wav");
    const std::vector<float> in = rig.Decoded(src, 0);
    rig.Open(48000, 2, 72000);
    AudioRuntimeState state = OneTrack(src, 6.0f, 174.0f, MakeItem(1, 0, 0.0f, 2.0f));
    // A muted clip later in order over [0.5, 1) s neither takes the frame from the clip under
    // it nor sounds; a second track whose only clip is muted (its audio not ready) is silent.
    RuntimeItem muted = MakeItem(2, 0, 0.5f, 0.5f, 3.0f);
    muted.muted = true;
    state.items.push_back(muted);
    state.tracks.push_back(MakeTrack(1, Tone(700), 6.0f));
    RuntimeItem unready = MakeItem(3, 1, 0.0f, 2.0f);
    unready.muted = true;
    state.items.push_back(unready);
    rig.Play(std::move(state));
    rig.RenderSeconds(1.5);
    const std::vector<float> out = rig.Channel(0);
    const int d = Delay();
    double worst = 0.0;
    for (int n = 0; n < 70000; ++n)
        worst = std::max(worst, std::fabs(out[static_cast<std::size_t>(n + d)] - in[static_cast<std::size_t>(n)] * kMasterVolume));
    EXPECT_LT(worst, 1e-5);
}

TEST_F(MixTableTest, LoopWrapKeepsTheOvershootAndASeekBeforeItDisarmsIt) {
    rig.Open(48000, 2, 48000 * 4);
    rig.Play(OneTrack(Noise("noise.wav"), 6.0f, 174.0f, MakeItem(1, 0, 0.0f, 6.0f)), 0.9f);
    rig.engine->SetLoopRegion({true, 1.0f, 1.5f});
    rig.engine->Seek(0.9f);
    const std::int64_t loopEnd = 72000, loopLength = 24000;
    int wraps = 0;
    std::int64_t previous = rig.engine->playheadFrames();
    for (int block = 0; block < 400; ++block) {
        rig.RenderBlocks(1);
        const std::int64_t now = rig.engine->playheadFrames();
        if (now < previous) {
            ++wraps;
            // The block that crossed the end played through; the overshoot is kept.
            const std::int64_t overshoot = previous + 256 - loopEnd;
            EXPECT_NEAR(static_cast<double>(now), static_cast<double>(48000 + overshoot % loopLength), 1.0);
        } else {
            EXPECT_EQ(now, previous + 256);
        }
        EXPECT_LT(now, loopEnd + 256);
        previous = now;
    }
    EXPECT_GE(wraps, 3);

    // Past the loop: no wrap until the playhead enters the region again.
    rig.engine->Seek(2.0f);
    EXPECT_FALSE(rig.engine->loopEntered());
    rig.RenderBlocks(40);
    EXPECT_EQ(rig.engine->playheadFrames(), 96000 + 40 * 256);
    // Before the loop: plays into the region, then wraps.
    rig.engine->Seek(0.5f);
    rig.RenderBlocks(300);
    EXPECT_TRUE(rig.engine->loopEntered());
    EXPECT_LT(rig.engine->playheadFrames(), loopEnd + 256);
}

struct SeekDuringBlock {
    AudioEngine* engine = nullptr;
    std::atomic<int> stage{0};  // 1: block rendering, 2: seek done
};

TEST_F(MixTableTest, ASeekFromAnotherThreadDuringABlockWins) {
    const std::string src = Noise("noise.wav");
    const std::vector<float> in = rig.Decoded(src, 0);
    rig.Open(48000, 2, 48000);
    rig.Play(OneTrack(src, 6.0f, 174.0f, MakeItem(1, 0, 0.0f, 6.0f)));
    rig.RenderBlocks(10);
    SeekDuringBlock probe;
    probe.engine = rig.engine.get();
    std::thread seeker([&] {
        while (probe.stage.load() != 1) std::this_thread::yield();
        probe.engine->Seek(5.0f);
        probe.stage.store(2);
    });
    AudioEngineTestAccess::SetRenderProbe(*rig.engine, [](void* context) {
        auto* p = static_cast<SeekDuringBlock*>(context);
        if (p->stage.load() != 0) return;
        p->stage.store(1);
        while (p->stage.load() != 2) {
        }
    }, &probe);
    const std::size_t before = Captured();
    rig.RenderBlocks(1);
    seeker.join();
    EXPECT_EQ(rig.engine->playheadFrames(), 240000) << "the block's advance overwrote the seek";
    rig.RenderBlocks(2);
    // The next block starts at the seek target (the limiter was cleared by the seek).
    const std::vector<float> out = rig.Channel(0);
    const std::size_t next = before + 256 + static_cast<std::size_t>(Delay());
    for (std::size_t j = 0; j < 200; ++j)
        ASSERT_NEAR(out[next + j], in[240000 + j] * kMasterVolume, 1e-5) << "frame " << j << " after the seek";
}

TEST_F(MixTableTest, TransportEventsEndOfMixAndEndOfPreview) {
    rig.Open(48000, 2, 48000 * 2);
    AudioRuntimeState state = OneTrack(Tone(500), 0.5f, 174.0f, MakeItem(1, 0, 0.0f, 0.5f));
    state.totalDuration = 1.0f;
    state.canvasDuration = 0.8f;
    rig.Play(std::move(state), 0.9f);
    rig.RenderBlocks(40);
    EXPECT_EQ(rig.Count<EvtPlaybackStarted>(), 1);
    EXPECT_EQ(rig.Count<EvtMixEnded>(), 1);
    EXPECT_TRUE(rig.engine->playing()) << "the mix starts again from 0";
    EXPECT_LT(rig.engine->positionSeconds(), 0.9f);

    rig.engine->Pause();
    rig.RenderBlocks(2);
    EXPECT_EQ(rig.Count<EvtPlaybackPaused>(), 1);
    const std::int64_t paused = rig.engine->playheadFrames();
    rig.RenderBlocks(2);
    EXPECT_EQ(rig.engine->playheadFrames(), paused);

    // The preview plays track 0 alone on its own time and stops at its end.
    rig.Post(CmdSetPreviewTrack{0});
    rig.engine->Seek(0.4f);
    rig.engine->Play();
    rig.RenderBlocks(40);
    EXPECT_EQ(rig.Count<EvtPreviewEnded>(), 1);
    EXPECT_FALSE(rig.engine->playing());
    EXPECT_EQ(rig.engine->playheadFrames(), 0);

    rig.engine->Play();
    rig.RenderBlocks(2);
    rig.engine->Stop();
    rig.events.clear();
    rig.RenderBlocks(1);
    ASSERT_GE(rig.events.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<EvtPlaybackStopped>(rig.events[0]));
    EXPECT_EQ(std::get<EvtPosition>(rig.events[1]).seconds, 0.0f);
    EXPECT_EQ(std::get<EvtLevelMeters>(rig.events[2]).peakLeft, 0.0f);
    EXPECT_EQ(std::get<EvtLoudnessMeters>(rig.events[3]).integratedLufs, -70.0f);
    EXPECT_EQ(rig.Count<EvtPlaybackStopped>(), 1);
}

TEST_F(MixTableTest, AMonoDeviceGetsTheLeftMix) {
    const std::string src = rig.Sox("lr.wav", Synth(48000, 2, {"synth", "2", "sine", "300", "sine", "700", "vol", "0.3"}));
    const std::vector<float> left = rig.Decoded(src, 0);
    rig.Open(48000, 1, 48000);
    rig.Play(OneTrack(src, 2.0f, 174.0f, MakeItem(1, 0, 0.0f, 2.0f)));
    rig.RenderSeconds(1.0);
    const std::vector<float> out = rig.Channel(0);
    const int d = Delay();
    double worst = 0.0;
    for (int n = 0; n < 47000; ++n)
        worst = std::max(worst, std::fabs(out[static_cast<std::size_t>(n + d)] - left[static_cast<std::size_t>(n)] * kMasterVolume));
    EXPECT_LT(worst, 1e-5);
    EXPECT_EQ(rig.engine->output().peakLeft(), rig.engine->output().peakRight());
    EXPECT_GT(rig.engine->output().peakLeft(), 0.1f);
}

TEST_F(MixTableTest, FlatEqualisersPassATrackUnchangedAtEveryDeviceRate) {
    // A 5 kHz shelf designed past the Nyquist frequency of an 8 kHz device was unstable even flat.
    const std::string tone = Tone(500);
    for (const int rate : {8000, 11025, 22050, 44100, 48000, 96000, 192000}) {
        SCOPED_TRACE(rate);
        test::RenderRig r;
        ASSERT_TRUE(r.engine->LoadAudioIntoCache(tone));
        r.Open(rate, 2, static_cast<std::uint64_t>(rate));
        r.Play(OneTrack(tone, 6.0f, 174.0f, MakeItem(1, 0, 0.0f, 6.0f)));
        r.RenderSeconds(0.6);
        const std::vector<float> out = r.Channel(0);
        float peak = 0.0f;
        for (const float v : out) peak = std::max(peak, std::fabs(v));
        EXPECT_LT(peak, 0.105f);
        const std::int64_t span = test::WholePeriodSamples(500, rate, rate / 5);
        ASSERT_GE(out.size(), static_cast<std::size_t>(rate / 4 + span));
        const std::span<const float> settled(out.data() + rate / 4, static_cast<std::size_t>(span));
        EXPECT_NEAR(test::ToneAmplitude(settled, 500, rate), 0.2 * kMasterVolume, 0.002);
    }
}

TEST_F(MixTableTest, AnEmptyStateRendersSilenceAndHoldsThePlayhead) {
    rig.Open(48000, 2, 48000);
    rig.Play(AudioRuntimeState{}, 3.0f);
    rig.RenderBlocks(50);
    EXPECT_EQ(rig.engine->playheadFrames(), 144000);
    EXPECT_EQ(rig.Count<EvtLevelMeters>(), 0);
    EXPECT_EQ(rig.engine->output().momentaryLufs(), -70.0f);
    EXPECT_EQ(rig.engine->output().integratedLufs(), -70.0f);
    for (const float v : rig.output.captured()) ASSERT_EQ(v, 0.0f);
}

TEST_F(MixTableTest, NonFiniteSamplesBecomeZero) {
    rig.Open(48000, 2, 48000);
    rig.Play(OneTrack(Tone(500), 6.0f, 174.0f, MakeItem(1, 0, 0.0f, 6.0f)));
    for (const float volume : {INFINITY, NAN}) {
        rig.engine->SetMasterVolume(volume);
        rig.RenderBlocks(20);
    }
    for (const float v : rig.output.captured()) ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(std::isfinite(rig.engine->output().momentaryLufs()));
}

TEST_F(MixTableTest, AVolumeValueThatIsNotFiniteSilencesItsTrackAlone) {
    const std::string a = Tone(300), b = Tone(700);
    const std::vector<float> in = rig.Decoded(a, 0);
    for (const float bad : {INFINITY, -INFINITY, NAN}) {
        SCOPED_TRACE(bad);
        test::RenderRig r;
        ASSERT_TRUE(r.engine->LoadAudioIntoCache(a));
        ASSERT_TRUE(r.engine->LoadAudioIntoCache(b));
        r.Open(48000, 2, 48000);
        AudioRuntimeState state = OneTrack(a, 6.0f, 174.0f, MakeItem(1, 0, 0.0f, 6.0f));
        state.tracks.push_back(MakeTrack(1, b, 6.0f));
        state.items.push_back(MakeItem(2, 1, 0.0f, 6.0f));
        AutomationCurve curve;  // written directly: the curve's own edits refuse such values
        curve.nodes = std::vector<AutomationNode>{{0.0f, bad, kCurveLinear}, {6.0f, bad, kCurveLinear}};
        const TimeRange range{0.0f, 6.0f};
        state.tracks[1].volumeEnvelope = AutomationEnvelope::Build(curve, {&range, 1});
        r.Play(std::move(state));
        r.RenderSeconds(0.5);
        const std::vector<float> out = r.Channel(0);
        const auto d = static_cast<std::size_t>(AudioEngineTestAccess::LimiterDelay(*r.engine));
        double worst = 0.0;
        for (std::size_t n = 0; n + d < out.size(); ++n)
            worst = std::max(worst, std::fabs(out[n + d] - in[n] * kMasterVolume));
        EXPECT_LT(worst, 1e-5) << "the other track is exact and the bad one adds nothing";
    }
}

TEST_F(MixTableTest, AFileLostMidMixIsSilentWithOneWarning) {
    const std::string a = Noise("a.wav");
    const std::string b = Tone(700);
    const std::vector<float> in = rig.Decoded(a, 0);
    rig.Open(48000, 2, 48000 * 2);
    AudioRuntimeState state = OneTrack(a, 6.0f, 174.0f, MakeItem(1, 0, 0.0f, 6.0f));
    state.tracks.push_back(MakeTrack(1, b, 6.0f));
    state.items.push_back(MakeItem(2, 1, 0.0f, 6.0f));
    rig.Play(std::move(state));
    rig.RenderSeconds(0.3);
    EXPECT_GT(Level(700, Captured() - 4800), 0.05);

    // Deleted and taken out of the map while playing.
    std::remove(b.c_str());
    rig.engine->RemoveAudioFromCache(b);
    const std::size_t lost = Captured();
    rig.RenderSeconds(0.3);
    // Replaced by garbage and reloaded: the decode fails and the track stays silent.
    std::ofstream(b, std::ios::binary) << std::string(5000, '');
    EXPECT_FALSE(rig.engine->LoadAudioIntoCache(b));
    rig.RenderSeconds(0.3);

    const std::vector<float> out = rig.Channel(0);
    const int d = Delay();
    double worst = 0.0;
    for (std::size_t n = lost; n + static_cast<std::size_t>(d) < out.size(); ++n)
        worst = std::max(worst, std::fabs(out[n + static_cast<std::size_t>(d)] - in[n] * kMasterVolume));
    EXPECT_LT(worst, 1e-5) << "the other track is no longer exact";
    EXPECT_EQ(WarnLines("no decoded audio for track 1"), 1);
}

}  // namespace
}  // namespace qrtn
