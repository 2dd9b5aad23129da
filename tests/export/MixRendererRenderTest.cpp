// The offline render against playback and against independent calculations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/EngineTestAccess.h"
#include "export/RenderFixtures.h"
#include "model/AutomationCurve.h"
#include "support/MixBuilder.h"

namespace qrtn {
namespace {

using test::MixBuilder;

// Rate of both the playback rig and the renders compared with it. The two must agree, because the
// comparison pairs samples by index.
constexpr std::int32_t kPlaybackRate = 44100;

// The sources are synthesised by sox into the test's own temporary home, so without sox there is
// nothing to render. The log capture lives as long as the test, which lets a test look for
// messages after rendering.
struct MixRendererRenderTest : ::testing::Test {
    void SetUp() override { QRTN_REQUIRE_TOOLS("sox"); }
    std::string Folder() const { return home.Root(); }
    test::TempHome home;
    test::LogCapture log;
};

// Five tracks on four decks: crossfades with volume and equaliser automation, a muted clip, a
// missing file, deck 2 soloed and muted, deck 3 soloed out; 44.1 and 48 kHz, mono and stereo,
// tempo ratios other than 1.
TEST_F(MixRendererRenderTest, TheLiveProfileRendersExactlyWhatPlaybackPlays) {
    test::RenderRig rig;
    rig.Open(kPlaybackRate, 2, 9 * kPlaybackRate, 256);
    // The played samples must equal the renderer's floats, so the limiter is off and the master
    // volume is 1: either one changing a sample would break the match.
    AudioEngineTestAccess::SetLimiterEnabled(*rig.engine, false);
    rig.engine->SetMasterVolume(1.0f);
    const std::vector<std::string> paths = {
        test::MakeSource(Folder(), "a.wav", {"-r", "44100", "-c", "2", "synth", "12", "sine", "300-900", "vol", "0.3"}),
        test::MakeSource(Folder(), "b.wav", {"-r", "48000", "-c", "1", "synth", "12", "sine", "440", "vol", "0.3"}),
        test::MakeSource(Folder(), "c.wav", {"-r", "44100", "-c", "2", "synth", "12", "pinknoise", "vol", "0.2"}),
        test::MakeSource(Folder(), "d.wav", {"-r", "48000", "-c", "2", "synth", "12", "sine", "550", "vol", "0.3"}),
    };
    // Only the four real files are loaded. The fifth track's path stays out of the cache, which is
    // what brings out the log line checked below.
    for (const std::string& p : paths) ASSERT_TRUE(rig.engine->LoadAudioIntoCache(p));

    MixModel model;
    const float low = DbToAutomationValue(-12.0f), unity = DbToAutomationValue(0.0f);
    // Each clip of the first track has an offset equal to its start, so after the muted stretch
    // from 4.0 to 5.5 s the audio resumes where it would have been. Master tempo over track tempo
    // gives the speed: 174/168 is about 1.036, and with its 48 kHz source the second track
    // advances about 1.127 source frames per output frame at 44.1 kHz.
    MixBuilder(model)
        .MasterBpm(174.0f)
        .Track({.bpm = 174.0f, .duration = 12.0f, .start = 0.0f,
                .items = {{.start = 0.0f, .length = 4.0f}, {.start = 4.0f, .length = 1.5f, .offset = 4.0f, .muted = true},
                          {.start = 5.5f, .length = 2.5f, .offset = 5.5f}},
                .path = paths[0],
                .volume = {{0.0f, unity}, {3.0f, unity}, {4.0f, low}, {8.0f, low}}})
        .Track({.bpm = 168.0f, .duration = 12.0f, .start = 2.5f, .path = paths[1],
                .volume = {{0.0f, low}, {1.5f, unity}},
                .lowEQ = {{0.0f, DbToAutomationValue(-20.0f)}, {1.5f, unity}, {3.0f, DbToAutomationValue(6.0f)}}})
        .Track({.bpm = 174.0f, .duration = 12.0f, .start = 1.0f, .path = paths[2]})
        .Track({.bpm = 180.0f, .duration = 12.0f, .start = 3.0f, .path = paths[3]})
        .Track({.bpm = 174.0f, .duration = 12.0f, .start = 6.0f, .path = Folder() + "/missing.wav"});
    model.doc.deckSoloed = {true, true, true, false};
    model.doc.deckMuted[2] = true;
    AppPlaybackCoordinator coord{&model, rig.engine.get(), rig.channels.get()};
    AudioRuntimeState state = coord.BuildRuntimeState(model, false);
    // These stop the test if the model did not turn into the intended cases. The track without a
    // file must still be in the state, at index 4, and deck 3 must hold the track that solo
    // silences.
    ASSERT_EQ(state.tracks.size(), 5u);
    ASSERT_TRUE(state.anySolo);
    ASSERT_EQ(state.tracks[3].deckIndex, 3);
    // The cap keeps the length under the nine seconds given to the rig, yet past 6.0 s, where the
    // track with the missing file starts. At the cap this is 8.5 * 44100 = 374850 frames, or
    // 749700 interleaved samples.
    const std::int64_t frames = MixRenderer::TotalFrames(kPlaybackRate, std::min(state.totalDuration, 8.5f));

    rig.Play(state);
    rig.RenderSeconds(static_cast<double>(frames) / kPlaybackRate);
    const std::vector<float> played(rig.output.captured().begin(), rig.output.captured().end());
    // Playback may deliver more than was asked for, but not less, or the index loop below would
    // read past the end of played.
    ASSERT_GE(played.size(), static_cast<std::size_t>(2 * frames));

    MixRenderer live(state, rig.engine->GetAudioCacheSnapshot(), 0.5f, nullptr, kLiveRenderProfile);
    std::vector<float> rendered;
    ASSERT_TRUE(live.RenderSamples(frames, kPlaybackRate, 1.0f, rendered));
    // The buffer's size stands for "no difference". Stopping at the first mismatch gives one
    // message instead of one per sample; index 2001, for example, is the right channel of frame
    // 1000.
    std::size_t firstDifference = rendered.size();
    for (std::size_t i = 0; i < rendered.size(); ++i)
        if (rendered[i] != played[i]) {
            firstDifference = i;
            break;
        }
    EXPECT_EQ(firstDifference, rendered.size()) << "first differing sample (interleaved) of " << rendered.size();
    // Two silent buffers would be equal too, so the render must also carry a signal.
    EXPECT_GT(test::Rms(rendered.data(), rendered.size()), 0.01);
    EXPECT_TRUE(log.Contains("MixRenderer: no decoded audio for track 4, playing silence: " + Folder() + "/missing.wav"));

    // The export profile: wider interpolation and quantised equaliser gains.
    MixRenderer exported(state, rig.engine->GetAudioCacheSnapshot(), 0.5f);
    std::vector<float> fine;
    ASSERT_TRUE(exported.RenderSamples(frames, kPlaybackRate, 1.0f, fine));
    std::vector<float> diff(fine.size());
    float largest = 0.0f;
    // Both renders cover the same frames at the same rate, so one index fits both. The largest
    // single difference is only recorded; the limit applies to the RMS ratio.
    for (std::size_t i = 0; i < fine.size(); ++i) {
        diff[i] = fine[i] - rendered[i];
        largest = std::max(largest, std::fabs(diff[i]));
    }
    // The error is relative to the signal: -50 dB means the difference has about 0.3 % of the
    // export render's RMS.
    const double errorDb = test::Db(test::Rms(diff.data(), diff.size()) / test::Rms(fine.data(), fine.size()));
    RecordProperty("export_vs_live_error_db", std::to_string(errorDb));
    RecordProperty("export_vs_live_largest", std::to_string(largest));
    // The 16-tap window's stop band sits near -60 dB; these sources have nothing near the edge.
    EXPECT_LT(errorDb, -50.0);
}

// The tabulated sinc reads against SincInterpolate's own, for playback's profile (which the engine
// plays to the bit, above) and the export's: a mix of crossfades with volume and equaliser
// automation, 44.1 and 48 kHz, mono and stereo sources at tempo ratios off the linear path,
// rendered both ways, stays within 1e-5 (-100 dBFS) everywhere (a single read is within 1.5e-6
// of SincInterpolate's on full-scale noise; the equaliser's history in float made that 1.7e-5).
TEST_F(MixRendererRenderTest, TabulatedReadsRenderTheMixAsDirectReadsDo) {
    const std::string a =
        test::MakeSource(Folder(), "a.wav", {"-r", "44100", "-c", "2", "synth", "6", "pinknoise", "vol", "0.5"});
    const std::string b =
        test::MakeSource(Folder(), "b.wav", {"-r", "48000", "-c", "1", "synth", "6", "whitenoise", "vol", "0.3"});
    const auto map = test::DecodedMap({a, b});
    AudioRuntimeState s;
    s.masterBpm = 174.0f;
    // Tempos of 140 and 200 against the master's 174 give speeds of about 1.243 and 0.87. Neither
    // turns into 1 after conversion to 44.1 or 48 kHz, so both clips need interpolation at both
    // output rates.
    s.tracks.push_back(test::MakeTrack(0, a, 6.0f, 140.0f, 0));
    s.tracks.push_back(test::MakeTrack(1, b, 6.0f, 200.0f, 1));
    // Nodes are pairs of time and decibels, converted here because the curve takes automation
    // values. The one-element span points at the local range, which has to live until Build
    // returns.
    const auto envelope = [](std::vector<std::pair<float, float>> nodes) {
        AutomationCurve curve;
        for (const auto& [t, db] : nodes) curve.AddNode(t, DbToAutomationValue(db));
        const TimeRange range{0.0f, 6.0f};
        return AutomationEnvelope::Build(curve, {&range, 1});
    };
    s.tracks[0].volumeEnvelope = envelope({{0.0f, 0.0f}, {2.0f, 0.0f}, {3.5f, -40.0f}});
    s.tracks[0].highEnvelope = envelope({{0.0f, 3.0f}, {3.0f, -24.0f}});
    s.tracks[1].volumeEnvelope = envelope({{0.0f, -40.0f}, {1.5f, 0.0f}});
    s.tracks[1].lowEnvelope = envelope({{0.0f, -20.0f}, {2.0f, 4.0f}});
    s.tracks[1].midEnvelope = envelope({{0.0f, 2.0f}, {4.0f, -8.0f}});
    // The first clip runs to 3.0 s and the second starts at 1.5 s, so they overlap for 1.5 s. The
    // second ends at 1.5 + 2.5 = 4.0 s, which is the total duration set below.
    s.items.push_back(test::MakeItem(1, 0, 0.0f, 3.0f));
    s.items.push_back(test::MakeItem(2, 1, 1.5f, 2.5f, 0.25f));
    s.totalDuration = 4.0f;
    for (const RenderProfile profile : {kLiveRenderProfile, kExportRenderProfile})
        for (const std::int32_t rate : {44100, 48000}) {
            const std::int64_t frames = MixRenderer::TotalFrames(rate, s.totalDuration);
            std::vector<float> tabulated, direct;
            // Each way of reading gets its own renderer built from the same inputs, so the switch
            // is the only difference between them. It has to be set before RenderSamples.
            MixRenderer withTables(s, map, 1.0f, nullptr, profile);
            ASSERT_TRUE(withTables.RenderSamples(frames, rate, 1.0f, tabulated));
            MixRenderer without(s, map, 1.0f, nullptr, profile);
            without.SetTabulatedReadsForTest(false);
            ASSERT_TRUE(without.RenderSamples(frames, rate, 1.0f, direct));
            float largest = 0.0f;
            for (std::size_t i = 0; i < direct.size(); ++i) largest = std::max(largest, std::fabs(tabulated[i] - direct[i]));
            EXPECT_LT(largest, 1e-5f) << "half-width " << profile.halfWidth << " at " << rate;
            EXPECT_GT(test::Rms(direct.data(), direct.size()), 0.05);
            // std::to_string prints six decimals and would record 3e-7 as 0.000000; three
            // significant digits keep the value readable.
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.3g", static_cast<double>(largest));
            RecordProperty("largest_" + std::to_string(profile.halfWidth) + "_" + std::to_string(rate), shown);
        }
}

// Each case renders one track with the export profile and checks it against a calculation
// that does not use the render.
TEST_F(MixRendererRenderTest, TheExportProfileMatchesIndependentCalculations) {
    const std::string noise =
        test::MakeSource(Folder(), "noise.wav", {"-r", "8000", "-c", "2", "synth", "2", "whitenoise", "vol", "0.4"});
    const auto map = test::DecodedMap({noise});
    const std::vector<float> source = test::SoxFloats(noise, Folder() + "/noise.raw");

    {  // Master tempo, equal rates: every output frame is the source frame.
        MixRenderer r(test::OneTrackState(noise, 1.5f), map, 1.0f);
        std::vector<float> out;
        ASSERT_TRUE(r.RenderSamples(8000, 8000, 1.0f, out));
        float largest = 0.0f;
        for (std::size_t i = 0; i < out.size(); ++i) largest = std::max(largest, std::fabs(out[i] - source[i]));
        // The three sections at 0 dB pass the sample with a few roundings: -100 dB at most.
        EXPECT_LT(largest, 1e-5f) << "copy";
    }
    {  // -6 dB of volume automation and +3 dB of track gain against sox's vol -3 dB.
        AudioRuntimeState s = test::OneTrackState(noise, 1.5f);
        s.tracks[0].volumeEnvelope = test::FlatEnvelope(-6.0f, 8.0f);
        // 3 dB is a factor of about 1.4125 and -6 dB about 0.5012. Their product, 0.708, is the -3
        // dB that sox applies in one step.
        s.tracks[0].linearGain = std::pow(10.0f, 3.0f / 20.0f);
        MixRenderer r(s, map, 1.0f);
        std::vector<float> out;
        ASSERT_TRUE(r.RenderSamples(8000, 8000, 1.0f, out));
        ASSERT_TRUE(test::RunToolOk({"sox", noise, "-e", "floating-point", "-b", "32", "-t", "raw",
                                     Folder() + "/vol.raw", "vol", "-3dB"}));
        const std::string b = test::FileBytes(Folder() + "/vol.raw");
        // The raw file has no header, just four bytes per sample. sox converts the whole two
        // seconds, 32000 samples, so the loop over one rendered second stays inside expected.
        std::vector<float> expected(b.size() / 4);
        std::memcpy(expected.data(), b.data(), expected.size() * 4);
        float largest = 0.0f;
        // The comparison starts at frame 120, which is 15 ms at 8 kHz. The index is doubled
        // because the samples are interleaved stereo.
        for (std::size_t i = 2 * 120; i < out.size(); ++i) largest = std::max(largest, std::fabs(out[i] - expected[i]));
        EXPECT_LT(largest, 1e-4f) << "gains";
    }

    // The expected pitch is sourceHz * masterBpm / trackBpm, whatever the two sample rates are:
    // 1000 * 87 / 174 = 500 Hz. In the last case 15000 * 2 = 30000 Hz lies above 22050 Hz, half
    // the output rate, so no tone may remain.
    struct Tone {
        const char* what;
        std::int32_t sourceRate;
        double sourceHz;
        float trackBpm, masterBpm;
        std::int32_t outputRate;
        double expectedHz;  // 0: above the output's band, must be attenuated
    };
    const Tone tones[] = {
        {"87 BPM master, 174 BPM track", 44100, 1000.0, 174.0f, 87.0f, 44100, 500.0},
        {"174 BPM master, 87 BPM track", 44100, 1000.0, 87.0f, 174.0f, 44100, 2000.0},
        {"48 kHz source, 44.1 kHz render", 48000, 1000.0, 174.0f, 174.0f, 44100, 1000.0},
        {"15 kHz at ratio 2", 48000, 15000.0, 87.0f, 174.0f, 44100, 0.0},
    };
    for (const Tone& t : tones) {
        // Three seconds of source are enough for one second of output even at double speed, which
        // uses two.
        const std::string path = test::MakeSource(
            Folder(), std::to_string(t.sourceRate) + "-" + std::to_string(static_cast<int>(t.sourceHz)) + ".wav",
            {"-r", std::to_string(t.sourceRate), "-c", "1", "synth", "3", "sine", std::to_string(t.sourceHz), "vol", "0.5"});
        MixRenderer r(test::OneTrackState(path, 1.0f, t.trackBpm, t.masterBpm), test::DecodedMap({path}), 1.0f);
        std::vector<float> out;
        ASSERT_TRUE(r.RenderSamples(t.outputRate, t.outputRate, 1.0f, out)) << t.what;
        // Only the middle is measured, frames 4410 to 39690 at 44.1 kHz, so the start and end of
        // the clip do not disturb the result.
        const std::size_t from = static_cast<std::size_t>(t.outputRate) / 10, to = static_cast<std::size_t>(t.outputRate) * 9 / 10;
        if (t.expectedHz > 0.0) {
            EXPECT_NEAR(test::ToneHz(out, t.outputRate, from, to), t.expectedHz, t.expectedHz * 1e-4) << t.what;
            // The stride of 2 measures the left channel alone. A sine with peak 0.5 has an RMS of
            // 0.5 / sqrt(2), about 0.354, so a mono source must reach the output at its full
            // level.
            EXPECT_NEAR(test::Rms(out.data() + 2 * from, 2 * (to - from), 2), 0.5 / std::sqrt(2.0), 0.01) << t.what;
        } else {
            // Without filtering, the 30 kHz tone would fold back to 44100 - 30000 = 14100 Hz at
            // full level. The limit of -60 dB allows a thousandth of the sine's RMS.
            const double attenuation = test::Db(test::Rms(out.data() + 2 * from, 2 * (to - from), 2) / (0.5 / std::sqrt(2.0)));
            RecordProperty("attenuation_15khz_ratio2_db", std::to_string(attenuation));
            EXPECT_LT(attenuation, -60.0) << t.what;
        }
    }
}

TEST(MixRendererEqualiser, GainsRedesignOnlyWhenTheirTenthOfADecibelStepChanges) {
    MixPass pass(kExportRenderProfile);
    EXPECT_TRUE(pass.trackEq(0).quantise);
    EXPECT_FALSE(MixPass(kLiveRenderProfile).trackEq(0).quantise);
    struct Case {
        float from, to;
        bool redesigned;
    };
    // Rounded to the nearest tenth, 1.02 and 1.04 both give 1.0, so the filter must stay as it is,
    // while 1.06 gives 1.1 and must change it.
    for (const Case c : {Case{1.02f, 1.04f, false}, Case{1.04f, 1.06f, true}}) {
        TrackEqState eq;
        eq.quantise = true;
        eq.Configure(44100, c.from, 0.0f, 0.0f);
        // No audio passes through the filter between this copy and the comparison, so differing
        // bytes come from SetGains and not from filter history.
        const Biquad before = eq.lowLeft;
        eq.SetGains(c.to, 0.0f, 0.0f);
        EXPECT_EQ(std::memcmp(&before, &eq.lowLeft, sizeof before) != 0, c.redesigned) << c.from << " -> " << c.to;
    }
}

}  // namespace
}  // namespace qrtn
