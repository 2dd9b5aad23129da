/*
 * Tests the tempo detector from its small steps up to whole loops. The steps are onset picking,
 * the mono mix, regression over onset times, voting, and fitting the result to a genre's tempo
 * window. OnsetTrain supplies regular onset times for steps that work on times, and Clicks turns
 * times into audio for those that need samples. Detect then runs on silence and drum loops, along
 * one route for drum & bass that gives whole tempos and a general one that rounds to tenths. The
 * last tests compare RunSoundTouch with SoundTouch used directly, and Detect with and without
 * values lent by its caller.
 */
#include <gtest/gtest.h>
#include <soundtouch/BPMDetect.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/BpmDetector.h"
#include "model/GenreProfiles.h"
#include "TestSignals.h"

namespace qrtn {
namespace {

GenreProfile DrumAndBass() { return FindGenreProfile("dnb"); }

std::vector<float> OnsetTrain(double interval, int count, double start = 0.0) {
    std::vector<float> onsets;
    // Multiplying by the index, rather than adding the interval repeatedly, keeps rounding errors
    // from building up along the train.
    for (int i = 0; i < count; ++i) onsets.push_back(static_cast<float>(start + i * interval));
    return onsets;
}

// A mono click (one short 1 kHz burst) at each time.
std::vector<float> Clicks(const std::vector<double>& times, double seconds, int rate) {
    // Times are turned into sample indices independently, so they need not be sorted.
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    for (const double t : times) {
        const auto start = static_cast<std::size_t>(t * rate);
        // The burst lasts 10 ms, 220 samples at 22050 Hz, and is cut short where it would run past
        // the end of the signal.
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.01 * rate) && start + i < out.size(); ++i)
            out[start + i] = 0.8f * std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(i) / rate);
    }
    return out;
}

TEST(BpmDetector, BandBinsAndOnsetSpacingFollowTheRate) {
    struct Case {
        int rate;
        SubBandBins bins;
        int spacing;
    };
    // Bins get narrower in Hz as the rate falls, so the same drum band sits at higher bin numbers
    // at 8000 Hz. The spacing is counted in flux frames and comes to 0 there, which
    // PickOnsetFrames accepts as no minimum.
    for (const Case& c : {Case{44100, {1, 4, 5, 9}, 4}, Case{48000, {1, 3, 4, 8}, 4}, Case{8000, {7, 23, 25, 51}, 0}}) {
        SCOPED_TRACE(c.rate);
        const SubBandBins b = BPMDetector::BandBins(c.rate);
        EXPECT_EQ(b.kickLow, c.bins.kickLow);
        EXPECT_EQ(b.kickHigh, c.bins.kickHigh);
        EXPECT_EQ(b.snareLow, c.bins.snareLow);
        EXPECT_EQ(b.snareHigh, c.bins.snareHigh);
        EXPECT_EQ(BPMDetector::MinOnsetSpacing(c.rate), c.spacing);
    }
}

TEST(BpmDetector, PeakPickingKeepsTheMinimumSpacing) {
    // Peaks at frames 5 and 8 (3 apart) and 20 and 24 (4 apart) over a flat floor.
    std::vector<float> flux(40, 1.0f);
    for (const int j : {5, 8, 20, 24}) flux[j] = 10.0f;
    // Frame 8 is dropped because it is 3 after the kept frame 5. Frame 24 stays because a distance
    // equal to the minimum of 4 is enough.
    EXPECT_EQ(BPMDetector::PickOnsetFrames(flux, 1.35f, 4), (std::vector<std::int32_t>{5, 20, 24}));
    EXPECT_EQ(BPMDetector::PickOnsetFrames(flux, 1.35f, 0), (std::vector<std::int32_t>{5, 8, 20, 24}));
    // A plateau peaks on its first frame only; too few values give nothing.
    flux[21] = 10.0f;
    // With a spacing of 1, frame 21 is far enough from 20 to be kept, so its absence is due to the
    // plateau rule and not to the spacing.
    EXPECT_EQ(BPMDetector::PickOnsetFrames(flux, 1.35f, 1), (std::vector<std::int32_t>{5, 8, 20, 24}));
    EXPECT_TRUE(BPMDetector::PickOnsetFrames(std::vector<float>(9, 1.0f), 1.35f, 1).empty());
}

TEST(BpmDetector, TooShortSignalsGiveNoOnsets) {
    // Starts with a value in it to show that both detectors clear the output even when they find
    // nothing.
    std::vector<float> onsets{1.0f};
    for (const std::size_t n : {std::size_t{2047}, std::size_t{2048}, std::size_t{5000}}) {
        std::vector<float> mono(n, 0.0f);
        // The impulses make the signal anything but silent, so the empty result comes from its
        // length.
        for (std::size_t i = 0; i < n; i += 300) mono[i] = 1.0f;
        BPMDetector::DetectSpectralFluxOnsets(mono, 44100, onsets);
        EXPECT_TRUE(onsets.empty()) << n;  // under 10 flux values (5000 gives 8)
        BPMDetector::DetectSubBandOnsets(mono, 44100, onsets);
        EXPECT_TRUE(onsets.empty()) << n;
    }
}

TEST(BpmDetector, MonoMixIsRaisedButNeverLowered) {
    std::vector<float> mono;
    const float stereo[] = {0.5f, 0.5f, -0.25f, -0.25f, 0.0f, 0.0f};
    // The length counts interleaved samples, here 6 for 3 stereo frames. The frame averages are
    // 0.5, -0.25 and 0; the peak of 0.5 is raised to 0.99, a gain of 1.98, which takes -0.25 to
    // -0.495.
    BPMDetector::MixToMono(stereo, 6, 2, mono);
    EXPECT_EQ(mono, (std::vector<float>{0.99f, -0.495f, 0.0f}));
    const float loud[] = {1.0f, -0.5f, NAN, INFINITY};
    BPMDetector::MixToMono(loud, 4, 1, mono);
    // The peak of 1.0 is already above 0.99 and is left as it is. NaN and infinity become 0 and do
    // not count towards the peak, since an infinite one would spoil the gain.
    EXPECT_EQ(mono, (std::vector<float>{1.0f, -0.5f, 0.0f, 0.0f}));
    const float three[] = {0.3f, 0.6f, 0.0f};
    BPMDetector::MixToMono(three, 3, 3, mono);
    EXPECT_EQ(mono, (std::vector<float>{0.99f}));
}

TEST(BpmDetector, RegressionOfARegularOnsetTrain) {
    EXPECT_FLOAT_EQ(BPMDetector::RegressOnsetTempo(OnsetTrain(0.5, 40), 70.0f, 200.0f), 120.0f);
    // The train starts at 3 s: the tempo comes from the slope of time against beat number, so a
    // constant offset must not matter.
    EXPECT_NEAR(BPMDetector::RegressOnsetTempo(OnsetTrain(60.0 / 128.0, 40, 3.0), 70.0f, 200.0f), 128.0f, 0.01f);
    // Seven onsets are too few for a tempo. A range with a zero lower end or an infinite upper end
    // also gives 0, which stands for no result.
    EXPECT_EQ(BPMDetector::RegressOnsetTempo(OnsetTrain(0.5, 7), 70.0f, 200.0f), 0.0f);
    EXPECT_EQ(BPMDetector::RegressOnsetTempo(OnsetTrain(0.5, 40), 0.0f, 200.0f), 0.0f);
    EXPECT_EQ(BPMDetector::RegressOnsetTempo(OnsetTrain(0.5, 40), 70.0f, INFINITY), 0.0f);
}

// Clicks at 120 BPM inside the span that the estimate reads, at 150 BPM outside it.
TEST(BpmDetector, OnsetEstimateReadsTheSpanChosenByDuration) {
    struct Case {
        double duration, spanStart, spanEnd;
    };
    const int rate = 22050;
    // A 100 s track is read from 30 to 70 s, a 60 s one from 10 s to its end, and one of 25 s
    // whole. Reading outside the span would bring in clicks 0.4 s apart and pull the result away
    // from 120.
    for (const Case& c : {Case{100, 30, 70}, Case{60, 10, 60}, Case{25, 0, 25}}) {
        SCOPED_TRACE(c.duration);
        std::vector<double> times;
        for (double t = 0.0; t < c.duration; t += 0.4)
            if (t < c.spanStart || t >= c.spanEnd) times.push_back(t);
        // Stopping 0.1 s early keeps the last click clear of the end of the span, where the faster
        // train may resume.
        for (double t = c.spanStart; t < c.spanEnd - 0.1; t += 0.5) times.push_back(t);
        EXPECT_NEAR(BPMDetector::EstimateOnsetTempo(Clicks(times, c.duration, rate), rate, 70.0f, 200.0f), 120.0f,
                    0.2f);
    }
}

TEST(BpmDetector, VoteTable) {
    struct Case {
        std::int32_t candidates[4];
        std::int32_t winner, votes;
    };
    // In the first row 174 and 175 have two votes each and 174, the first candidate, wins. With
    // four different values the first one stands with a single vote.
    for (const Case& c : {Case{{174, 175, 175, 174}, 174, 2}, Case{{174, 175, 175, 176}, 175, 2},
                          Case{{170, 171, 172, 173}, 170, 1}, Case{{174, 174, 174, 174}, 174, 4}}) {
        std::int32_t votes = 0;
        EXPECT_EQ(BPMDetector::VoteTempo(c.candidates, votes), c.winner);
        EXPECT_EQ(votes, c.votes);
    }
}

TEST(BpmDetector, IntegerSearchScoresGridHits) {
    const std::vector<float> onsets = OnsetTrain(60.0 / 172.0, 64, 1.0);
    EXPECT_EQ(BPMDetector::GridScore(172.0f, onsets), 64);
    // At 174 the grid gains about 4 ms on the onsets with each beat, a quarter of a second over
    // the 64 onsets, so many of them miss it. At 172 they all hit.
    EXPECT_LT(BPMDetector::GridScore(174.0f, onsets), 40);
    // Below a minimum number of onsets the score is 0 even for a perfect fit.
    EXPECT_EQ(BPMDetector::GridScore(172.0f, OnsetTrain(60.0 / 172.0, 7)), 0);
    EXPECT_EQ(BPMDetector::FindBestInteger(onsets, 169, 180), 172);
    EXPECT_EQ(BPMDetector::MultiAnchor(onsets, 169, 180), 172);
    // Under 16 onsets the midpoint stands without a search.
    EXPECT_EQ(BPMDetector::FindBestInteger(OnsetTrain(60.0 / 172.0, 15), 169, 180), 174);
}

TEST(BpmDetector, FitIntoTheProfileWindow) {
    const GenreProfile dnb = DrumAndBass();
    struct Case {
        float in, out;
    };
    // 87 is doubled to 174, and 184.6 is brought down to 180. 130 comes back as 175, the value of
    // DefaultTempo, and so do zero, negative and non-finite tempos.
    for (const Case& c : {Case{87, 174}, Case{184.6f, 180}, Case{60, 180}, Case{130, 175}, Case{0, 175},
                          Case{-5, 175}, Case{INFINITY, 175}, Case{NAN, 175}}) {
        EXPECT_EQ(BPMDetector::FitTempoToProfileWindow(c.in, dnb), c.out) << c.in;
    }
    EXPECT_EQ(BPMDetector::DefaultTempo(dnb), 175.0f);
    EXPECT_EQ(BPMDetector::DefaultTempo(FallbackGenreProfile()), 120.0f);
}

TEST(BpmDetector, GeneralRouteChoiceRoundingAndConfidence) {
    const GenreProfile house = FindGenreProfile("house");
    struct Choice {
        float st, on, chosen, rounded;
    };
    // The SoundTouch tempo comes first and the onset tempo stands in when it is 0. Halving happens
    // in two places: 301 is halved while choosing, but 250 passes through and becomes 125 in
    // RoundFinalTempo. Rounding is to one decimal, so 87.34 gives 87.3.
    for (const Choice& c : {Choice{250, 0, 250, 125}, Choice{87.34f, 120, 87.34f, 87.3f}, Choice{301, 0, 150.5f, 150.5f},
                            Choice{0, 131.26f, 131.26f, 131.3f}, Choice{0, 0, 0, 0}}) {
        SCOPED_TRACE(c.st);
        const float chosen = BPMDetector::ChooseFinalTempo(c.st, c.on, house);
        EXPECT_FLOAT_EQ(chosen, c.chosen);
        // Zero means that neither source found a tempo, so there is nothing to round.
        if (chosen > 0.0f) {
            EXPECT_FLOAT_EQ(BPMDetector::RoundFinalTempo(chosen), c.rounded);
        }
    }
    EXPECT_EQ(BPMDetector::RoundFinalTempo(INFINITY), 0.0f);

    struct Agreement {
        float st, on, confidence;
    };
    // Tempos an octave apart count as agreeing: 87 doubled is 174, which is 0.2 from 174.2 and
    // earns 0.8. A gap of 1.2 earns 0.65 and one of 2 earns 0.55. Clear disagreement, or a missing
    // value, leaves 0.5.
    for (const Agreement& a : {Agreement{87, 174.2f, 0.8f}, Agreement{87, 175.2f, 0.65f}, Agreement{120, 122, 0.55f},
                               Agreement{87, 130, 0.5f}, Agreement{0, 150, 0.5f}, Agreement{120, 0, 0.5f}}) {
        EXPECT_EQ(BPMDetector::AgreementConfidence(a.st, a.on), a.confidence) << a.st << " " << a.on;
    }
}

TEST(BpmDetector, InvalidInputAndSilence) {
    const GenreProfile dnb = DrumAndBass();
    const float one[] = {0.0f, 0.0f};
    // A null pointer, no samples, a zero rate and zero channels each give a zero tempo, unlike
    // valid input without a beat, which gets the default tempo.
    for (const TempoEstimate e : {BPMDetector::Detect(nullptr, 2, 44100, 1, dnb), BPMDetector::Detect(one, 0, 44100, 1, dnb),
                                  BPMDetector::Detect(one, 2, 0, 1, dnb), BPMDetector::Detect(one, 2, 44100, 0, dnb)}) {
        EXPECT_EQ(e.bpm, 0.0f);
        EXPECT_EQ(e.confidence, 0.0f);
    }
    // Fewer samples than one frame: nothing to mix, the default tempo.
    const TempoEstimate empty = BPMDetector::Detect(one, 2, 44100, 3, dnb);
    EXPECT_EQ(empty.bpm, 175.0f);
    EXPECT_EQ(empty.confidence, 0.0f);
    // Silence: no onsets, SoundTouch finds nothing, the window's middle.
    const std::vector<float> silence(44100 * 4, 0.0f);
    const TempoEstimate quiet = BPMDetector::Detect(silence.data(), static_cast<std::int32_t>(silence.size()), 44100, 2, dnb);
    EXPECT_EQ(quiet.bpm, 175.0f);
    // The confidence on silence depends on the route: 0.3 for drum & bass, 0.5 on the general one.
    // It is not 0, so a confidence above 0 does not mean that a beat was heard.
    EXPECT_FLOAT_EQ(quiet.confidence, 0.3f);
    const TempoEstimate general =
        BPMDetector::Detect(silence.data(), static_cast<std::int32_t>(silence.size()), 44100, 2, FallbackGenreProfile());
    EXPECT_EQ(general.bpm, 120.0f);
    EXPECT_EQ(general.confidence, 0.5f);
}

// Drum & bass loops, where a tempo detector reading the kick alone hears half the tempo.
TEST(BpmDetector, DrumAndBassLoopsGiveTheExactInteger) {
    const GenreProfile dnb = DrumAndBass();
    struct Case {
        double bpm;
        int rate, channels;
    };
    for (const Case& c : {Case{170, 44100, 2}, Case{172, 48000, 2}, Case{174, 44100, 1}, Case{175, 44100, 3},
                          Case{178, 48000, 2}, Case{180, 44100, 2}}) {
        SCOPED_TRACE(c.bpm);
        const std::vector<float> loop = test::DrumLoop(c.bpm, 40.0, c.rate, c.channels, 0.37);
        const TempoEstimate e =
            BPMDetector::Detect(loop.data(), static_cast<std::int32_t>(loop.size()), c.rate, c.channels, dnb);
        // Exact equality is possible because this route settles on whole tempos. The table varies
        // rate and channel count so that neither can shift the result.
        EXPECT_EQ(e.bpm, static_cast<float>(c.bpm));
        EXPECT_GT(e.confidence, 0.5f);
    }
}

TEST(BpmDetector, GeneralRouteOnDrumLoops) {
    struct Case {
        const char* profile;
        double bpm;
        int channels;
        test::DrumPattern pattern;
    };
    for (const Case& c : {Case{"house", 128, 2, test::DrumPattern::FourOnFloor},
                          Case{"house", 120, 3, test::DrumPattern::FourOnFloor}}) {
        SCOPED_TRACE(c.bpm);
        const std::vector<float> loop = test::DrumLoop(c.bpm, 30.0, 44100, c.channels, 0.2, c.pattern);
        const TempoEstimate e = BPMDetector::Detect(loop.data(), static_cast<std::int32_t>(loop.size()), 44100,
                                                    c.channels, FindGenreProfile(c.profile));
        // The general route keeps SoundTouch's own estimate to a tenth, so it may miss the loop's
        // tempo slightly.
        EXPECT_NEAR(e.bpm, c.bpm, 0.5);
        EXPECT_GE(e.confidence, 0.5f);
    }
}

// SoundTouch is fed in blocks (one call with a whole track copies it over and over), and one
// pass gives both values: the tempo is that of a detector fed in one call and asked for the
// tempo alone, the beats those of another asked for the beats alone.
TEST(BpmDetector, OneSoundTouchPassHearsWhatSeparateCallsHear) {
    const int rate = 44100;
    const std::vector<float> loop = test::DrumLoop(128, 20.0, rate, 2, 0.3, test::DrumPattern::FourOnFloor);
    const auto frames = static_cast<std::int32_t>(loop.size() / 2);
    soundtouch::BPMDetect forTempo(2, rate);
    forTempo.inputSamples(loop.data(), frames);
    const float bpm = forTempo.getBpm();
    soundtouch::BPMDetect forBeats(2, rate);
    forBeats.inputSamples(loop.data(), frames);
    // Called with null arrays, getBeats returns the number of beats, which sizes the vectors for
    // the second call.
    const int n = forBeats.getBeats(nullptr, nullptr, 0);
    std::vector<float> positions(static_cast<std::size_t>(n)), strengths(static_cast<std::size_t>(n));
    forBeats.getBeats(positions.data(), strengths.data(), n);

    const SoundTouchPass pass = RunSoundTouch(loop.data(), frames, 2, rate);
    // Without beats the vector comparisons below would pass on empty data.
    ASSERT_GT(n, 0);
    EXPECT_EQ(pass.bpm, bpm);
    EXPECT_EQ(pass.positions, positions);
    EXPECT_EQ(pass.strengths, strengths);
}

// A SoundTouch tempo lent by the caller stands in for the detector's own pass; lent a mix, it
// finds what it finds mixing alone.
TEST(BpmDetector, TakesTheSoundTouchTempoAndMixItIsLent) {
    const int rate = 44100;
    const std::vector<float> loop = test::DrumLoop(128, 30.0, rate, 2, 0.3, test::DrumPattern::FourOnFloor);
    const auto count = static_cast<std::int32_t>(loop.size());
    std::vector<float> mix(loop.size() / 2);
    // A plain average without the gain that MixToMono applies, so the detector has to level a lent
    // mix as it levels its own for the results to match.
    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = 0.5f * (loop[2 * i] + loop[2 * i + 1]);
    for (const GenreProfile& profile : {FindGenreProfile("house"), FindGenreProfile("dnb")}) {
        SCOPED_TRACE(profile.id);
        const TempoEstimate own = BPMDetector::Detect(loop.data(), count, rate, 2, profile);
        // RunSoundTouch counts frames while Detect counts interleaved samples, hence count / 2
        // here and count in the calls around it.
        const float soundTouch = RunSoundTouch(loop.data(), count / 2, 2, rate).bpm;
        const TempoEstimate lent = BPMDetector::Detect(loop.data(), count, rate, 2, profile, {mix, &soundTouch});
        EXPECT_EQ(lent.bpm, own.bpm);
        EXPECT_EQ(lent.confidence, own.confidence);
    }
    // The general route takes SoundTouch's tempo whenever there is one: this one is lent.
    const float lentTempo = 140.0f;
    EXPECT_EQ(BPMDetector::Detect(loop.data(), count, rate, 2, FindGenreProfile("house"), {{}, &lentTempo}).bpm,
              140.0f);
    // A mix shorter than the track is not used.
    const std::vector<float> shortMix(mix.size() / 2, 0.0f);
    EXPECT_EQ(BPMDetector::Detect(loop.data(), count, rate, 2, FindGenreProfile("house"), {shortMix, nullptr}).bpm,
              BPMDetector::Detect(loop.data(), count, rate, 2, FindGenreProfile("house")).bpm);
}

// A damaged float file: samples that are not numbers count as silence, in SoundTouch's input
// as in the mono mix, whether the detector mixes its own or is lent the job's. In the silent
// lead-in they change nothing at all; sprinkled through the loop (1 %, on both channels) they
// leave the tempo and its confidence as they were.
TEST(BpmDetector, NonFiniteSamplesCountAsSilence) {
    const int rate = 44100;
    const std::vector<float> clean = test::DrumLoop(128, 30.0, rate, 2, 0.3, test::DrumPattern::FourOnFloor);
    const auto frames = static_cast<std::int32_t>(clean.size() / 2);
    std::vector<float> leading = clean;
    std::fill_n(leading.begin(), 8192, NAN);
    leading[9000] = INFINITY;
    leading[9003] = -INFINITY;
    std::vector<float> sprinkled = clean;
    for (std::size_t i = 50; i < sprinkled.size(); i += 101) sprinkled[i] = NAN;

    const SoundTouchPass cleanPass = RunSoundTouch(clean.data(), frames, 2, rate);
    // Both must hold before the comparisons mean anything: two passes that found nothing would
    // also be equal.
    ASSERT_GT(cleanPass.bpm, 0.0f);
    ASSERT_FALSE(cleanPass.positions.empty());
    const SoundTouchPass leadingPass = RunSoundTouch(leading.data(), frames, 2, rate);
    EXPECT_EQ(leadingPass.bpm, cleanPass.bpm);
    EXPECT_EQ(leadingPass.positions, cleanPass.positions);
    // Dropped samples within the drums alter the signal itself, so SoundTouch's raw tempo may move
    // a little here, while damage in the lead-in must leave it identical.
    EXPECT_NEAR(RunSoundTouch(sprinkled.data(), frames, 2, rate).bpm, cleanPass.bpm, 0.5f);

    for (const GenreProfile& profile : {FindGenreProfile("house"), FallbackGenreProfile()}) {
        const auto count = static_cast<std::int32_t>(clean.size());
        const TempoEstimate expected = BPMDetector::Detect(clean.data(), count, rate, 2, profile);
        // The loop runs at 128, but this is SoundTouch's estimate rounded to a tenth. Pinning it
        // exactly makes a shift in either step show.
        EXPECT_EQ(expected.bpm, 128.1f);
        for (const std::vector<float>* damaged : {&leading, &sprinkled}) {
            SCOPED_TRACE(profile.id + (damaged == &leading ? " leading" : " sprinkled"));
            std::vector<float> mono;
            BPMDetector::MixToMono(damaged->data(), count, 2, mono);
            // One NaN left in the mix would spread through every sum it enters, so the mix is
            // checked sample by sample before Detect runs.
            for (const float v : mono) ASSERT_TRUE(std::isfinite(v));
            const TempoEstimate own = BPMDetector::Detect(damaged->data(), count, rate, 2, profile);
            // The raw SoundTouch tempo may differ slightly, but after rounding the tempo and its
            // confidence must equal those of the clean loop.
            EXPECT_EQ(own.bpm, expected.bpm);
            EXPECT_EQ(own.confidence, expected.confidence);
        }
    }
}

}  // namespace
}  // namespace qrtn
