// The section algorithms on feature lists built here (bars at 174 BPM, 100 ms windows) and on
// short generated tracks: phrase labelling, boundary picking, segment labelling with its two
// refinements, the combined-novelty flow and its fallbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "analysis/EnsembleV3.h"
#include "analysis/SectionDetector.h"
#include "analysis/Ssm.h"
#include "support/AllocationWatch.h"
#include "support/AudioFixtures.h"
#include "support/GermanLocale.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "DecodedBuffer.h"
#include "TestSignals.h"

namespace qrtn {
namespace {

constexpr float kBpm = 174.0f;
constexpr float kHop = 0.1f;
// Four beats to a bar: 240 / 174 = 1.379 s a bar and 0.345 s a beat. Expected positions below are
// written in bars and turned into seconds with these.
const float kBar = 240.0f / kBpm;
const float kBeat = 60.0f / kBpm;
constexpr std::size_t kPhraseWindows = 110;  // (int)(8 bars / 0.1 s) at 174 BPM

// The high band has its own argument so that a test can dim the highs alone while the other levels
// stay full, as the late drop start test does with Level(1.0f, 0.3f, 1.0f).
BandFluxFrame Level(float rms, float high, float flux) {
    BandFluxFrame f;
    f.lowRms = f.lowMidRms = f.midRms = f.totalRms = rms;
    f.highRms = high;
    f.lowFlux = f.midFlux = f.highFlux = f.totalFlux = flux;
    return f;
}

const BandFluxFrame kQuiet = Level(0.1f, 0.1f, 0.1f);
const BandFluxFrame kLoud = Level(1.0f, 1.0f, 1.0f);
const BandFluxFrame kSoft = Level(0.2f, 0.2f, 0.2f);

// One level per 8-bar phrase of the phrase-based method (110 windows each).
std::vector<BandFluxFrame> PhraseBands(const std::vector<BandFluxFrame>& phrases) {
    // Whole windows only: a phrase here lasts 110 x 0.1 = 11.0 s while 8 bars last 11.03 s, so the
    // level changes run slightly ahead of the bar grid, a little more with each phrase.
    std::vector<BandFluxFrame> out;
    for (const BandFluxFrame& p : phrases) out.insert(out.end(), kPhraseWindows, p);
    return out;
}

// A level for the half-open range from fromBar up to but not including toBar, so stretches that
// share an edge do not overlap and one with equal ends covers nothing.
struct Stretch {
    float fromBar;
    float toBar;
    BandFluxFrame level;
};

// Windows for totalBars bars; each window takes the level of the last stretch holding its time.
std::vector<BandFluxFrame> BarBands(float totalBars, const std::vector<Stretch>& stretches) {
    // The count truncates: 96 bars are 132.41 s and give 1324 windows. Windows that no stretch
    // covers keep kQuiet, which is why many tests leave out the intro.
    const auto count = static_cast<std::size_t>(totalBars * kBar / kHop);
    std::vector<BandFluxFrame> out(count, kQuiet);
    for (std::size_t i = 0; i < count; ++i) {
        const float bar = static_cast<float>(i) * kHop / kBar;
        // There is no break after a match, so a later stretch overwrites an earlier one. Tests
        // depend on that order to lay a dim or weak passage over a loud one.
        for (const Stretch& s : stretches)
            if (bar >= s.fromBar && bar < s.toBar) out[i] = s.level;
    }
    return out;
}

// Turns bar positions into the boundary times in seconds that LabelSegments takes: bar 32 becomes
// 44.14 s.
std::vector<float> Bars(std::initializer_list<float> bars) {
    std::vector<float> out;
    for (const float b : bars) out.push_back(b * kBar);
    return out;
}

// A wanted section with its edges in bars counted from 0, unlike TrackSection::startBar, which the
// tests below find counted from 1.
struct Expected {
    std::int32_t type;
    float startBar;
    float endBar;
};

void ExpectSections(const std::vector<TrackSection>& got, const std::vector<Expected>& want) {
    // A fatal failure in a helper leaves only the helper. A caller that indexes the list
    // afterwards has to check the size again itself.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("section " + std::to_string(i));
        EXPECT_EQ(got[i].type, want[i].type);
        // A hundredth of a bar is about 14 ms, much finer than the 100 ms window, so an edge
        // passes only if it sits on the bar grid and not merely on the nearest window.
        EXPECT_NEAR(got[i].startTime / kBar, want[i].startBar, 0.01f);
        EXPECT_NEAR(got[i].endTime / kBar, want[i].endBar, 0.01f);
    }
}

// Returns a new value at each call, so a test can change single fields without affecting the
// others.
SectionRules DnbRules() { return MakeSectionRules(FindGenreProfile("dnb")); }

TEST(SectionRulesFromProfiles, AllowancesByExactId) {
    struct Case {
        const char* id;
        std::int32_t maxDrops, maxBreakdowns;
    };
    // Only the id differs between the cases; everything else stays the dnb profile. "House" gets 3
    // and 2, not the 4 and 3 of "house", so the match is case-sensitive and an id without its own
    // entry gets the general allowance.
    for (const Case& c : {Case{"house", 4, 3}, Case{"hiphop", 2, 1}, Case{"dnb", 3, 2}, Case{"House", 3, 2}}) {
        GenreProfile profile = FindGenreProfile("dnb");
        profile.id = c.id;
        const SectionRules rules = MakeSectionRules(profile);
        EXPECT_EQ(rules.maxDrops, c.maxDrops) << c.id;
        EXPECT_EQ(rules.maxBreakdowns, c.maxBreakdowns) << c.id;
    }
    // Every value set here differs from what the rules must be read from by id, so this half shows
    // the numeric fields following the profile: the drop length, flux threshold and longest
    // breakdown arrive unchanged, and the shortest intro comes out at 16 bars for 4-bar phrases.
    GenreProfile profile = FindGenreProfile("dnb");
    profile.phraseBars = 4;
    profile.minDropBars = 20;
    profile.fluxThreshold = 0.5f;
    const SectionRules rules = MakeSectionRules(profile);
    EXPECT_EQ(rules.minIntroBars, 16);
    EXPECT_EQ(rules.minDropBars, 20);
    EXPECT_EQ(rules.fluxThreshold, 0.5f);
    EXPECT_EQ(rules.maxBreakdownBars, profile.maxBreakdownBars);
}

TEST(SectionPhraseEnsemble, LabelsMergesAndSnaps) {
    test::TempHome home;
    // The German locale writes a decimal comma, so the log check on the thresholds fails if the
    // numbers are formatted through the current locale. It takes the temporary home's directory
    // and therefore has to be declared after it.
    test::GermanLocale german(home.Root());
    test::LogCapture log;
    // Intro, Drop, Breakdown, Drop over 12 phrases.
    const BandFluxFrame intro = Level(0.05f, 0.05f, 0.05f);
    const std::vector<BandFluxFrame> bands =
        PhraseBands({intro, intro, kLoud, kLoud, kLoud, kLoud, kSoft, kSoft, kLoud, kLoud, kLoud, kLoud});
    // The list starts with a stale entry. The exact count of four then also proves that the call
    // replaces the contents and does not append to them.
    std::vector<TrackSection> sections{TrackSection{}};
    SectionDetector::DetectSectionsEnsemble(bands, kHop, kBpm, sections, DnbRules());
    // Twelve phrases become four sections because equal neighbours merge. The snap shows at the
    // first edge: two phrases of windows end at 22.0 s, which is bar 15.95, yet the section must
    // end at bar 16 within 0.01.
    ExpectSections(sections, {{kSectionIntro, 0, 16}, {kSectionDrop, 16, 48}, {kSectionBreakdown, 48, 64},
                              {kSectionDrop, 64, 96}});
    // Needed although ExpectSections has compared the sizes: its failure does not stop this test,
    // and the loop below indexes four entries.
    ASSERT_EQ(sections.size(), 4u);
    // Numbers count within a type, so the second Drop is 2 while the Breakdown before it is 1.
    // Start bars count from 1, so an edge at bar 16 is reported as 17.
    const std::int32_t numbers[] = {1, 1, 1, 2};
    const std::int32_t startBars[] = {1, 17, 49, 65};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sections[i].sectionNumber, numbers[i]);
        EXPECT_EQ(sections[i].startBar, startBars[i]);
        EXPECT_FLOAT_EQ(sections[i].confidence, 0.8f);
        EXPECT_EQ(sections[i].name, (std::array<char, 32>{}));
    }
    // The energy is the plain window level, not one scaled to the track. The logged range begins
    // at 0.2, the soft phrases, although the intro lies at 0.05, so the intro does not pull the
    // low end down; mid is (0.2 + 1.0) / 2 = 0.6.
    EXPECT_NEAR(sections[0].avgEnergy, 0.05f, 1e-6f);
    // Thresholds from the track's own range, printed with a decimal point whatever the locale.
    EXPECT_TRUE(log.Contains("ADAPTIVE: energy range [0.200000 - 1.000000], mid=0.600000, dropTh=0.720000"));
    EXPECT_TRUE(log.Contains("SectionDetector: Detected 4 sections"));

    // All silent: nothing passes the Drop test, one Intro remains.
    SectionDetector::DetectSectionsEnsemble(PhraseBands({{}, {}, {}}), kHop, kBpm, sections, DnbRules());
    ExpectSections(sections, {{kSectionIntro, 0, 24}});

    // Unusable input leaves the list empty.
    for (const float bpm : {0.0f, -174.0f, NAN, INFINITY, 1e30f}) {
        // The list still holds the section from the silent run on the first pass, so being empty
        // means it was cleared. 1e30 is finite and positive and would pass a check for just those
        // two; a bar would then last 2.4e-28 s, far less than a window.
        SectionDetector::DetectSectionsEnsemble(bands, kHop, bpm, sections, DnbRules());
        EXPECT_TRUE(sections.empty()) << bpm;
    }
    for (const float hop : {0.0f, NAN, INFINITY, 1e9f}) {
        // With a hop of 1e9 s the 8 bars of a phrase come to a tiny fraction of one window, which
        // truncates to no windows at all.
        SectionDetector::DetectSectionsEnsemble(bands, hop, kBpm, sections, DnbRules());
        EXPECT_TRUE(sections.empty()) << hop;
    }
    SectionDetector::DetectSectionsEnsemble({}, kHop, kBpm, sections, DnbRules());
    EXPECT_TRUE(sections.empty());
}

// A flat curve of 0.1 with single-beat spikes.
std::vector<float> Spikes(std::size_t n, const std::vector<std::pair<std::size_t, float>>& spikes) {
    // Positions are beats, four to a bar, so a spike at beat 100 lies at bar 25. The floor of 0.1
    // is what the local threshold sees around a spike.
    std::vector<float> curve(n, 0.1f);
    for (const auto& [beat, height] : spikes) curve[beat] = height;
    return curve;
}

// DetectBoundaries turns a novelty curve with one value per beat into section times. Each case
// goes through one rule: where candidates may start, how far apart they must be, which of two
// wins, the 8-bar snap, the distance from the end and the local threshold.
TEST(SectionBoundaries, PickingRules) {
    struct Case {
        const char* name;
        std::vector<float> curve;
        float durationBars;
        std::vector<float> boundaryBars;  // between 0 and the duration
    };
    // Worked positions: beat 100 is bar 25 and snaps to 24, beat 120 is bar 30 and snaps to 32,
    // beat 150 is bar 37.5 and snaps to 40. Spikes 20 beats apart compete and one survives; 32
    // beats apart both do. A boundary at bar 40 is dropped when the track ends at 40.5, half a bar
    // later, and kept at 41.01.
    const Case cases[] = {
        {"three beats or fewer", {0.0f, 1.0f, 0.0f}, 100, {}},
        {"no peak up to 65 beats", Spikes(65, {{20, 1.0f}, {40, 1.0f}, {63, 1.0f}}), 100, {}},
        {"beat 64 is the first candidate", Spikes(66, {{64, 1.0f}}), 100, {16}},
        {"peaks 32 beats apart both stay", Spikes(300, {{100, 0.8f}, {132, 0.9f}}), 100, {24, 32}},
        {"the higher of two close peaks", Spikes(300, {{100, 0.8f}, {120, 0.9f}}), 100, {32}},
        {"equal close peaks keep the earlier", Spikes(300, {{100, 0.9f}, {120, 0.9f}}), 100, {24}},
        {"snapped to 8 bars", Spikes(300, {{150, 0.9f}}), 100, {40}},
        {"nothing within a bar of the end", Spikes(300, {{150, 0.9f}}), 40.5f, {}},
        {"a bar and a little from the end", Spikes(300, {{150, 0.9f}}), 41.01f, {40}},
        {"below the local threshold", Spikes(300, {{150, 0.12f}}), 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> got = SSM::DetectBoundaries(c.curve, kBeat, kBar, c.durationBars * kBar);
        // The result is framed by 0 and the duration, hence two more entries than the case lists.
        // The size must hold before the loop reads got[i + 1].
        ASSERT_EQ(got.size(), c.boundaryBars.size() + 2);
        EXPECT_EQ(got.front(), 0.0f);
        EXPECT_FLOAT_EQ(got.back(), c.durationBars * kBar);
        for (std::size_t i = 0; i < c.boundaryBars.size(); ++i) EXPECT_NEAR(got[i + 1] / kBar, c.boundaryBars[i], 1e-3f);
    }
    // A duration that is not a number never reaches a section time.
    for (const float d : {NAN, INFINITY, -5.0f}) {
        // The curve has a valid peak, so the boundary code does run. The check covers the closing
        // entry too, which otherwise carries the duration itself.
        for (const float t : SSM::DetectBoundaries(Spikes(300, {{150, 0.9f}}), kBeat, kBar, d))
            EXPECT_TRUE(std::isfinite(t) && t >= 0.0f) << d;
    }
}

TEST(SectionNovelty, PeaksAtATimbreChange) {
    SpectralFrame a{}, b{};
    // One frame fills the even dimensions and the other the odd ones, so their dot product is 0.
    // Beats on the same side of the change are fully alike, beats across it not at all.
    for (std::size_t d = 0; d < kSectionFeatureDims; ++d) (d % 2 == 0 ? a : b)[d] = 1.0f + 0.1f * d;
    std::vector<SpectralFrame> beats(200, a);
    std::fill(beats.begin() + 120, beats.end(), b);
    const std::vector<float> matrix = SSM::ComputeSimilarityMatrix(beats);
    ASSERT_EQ(matrix.size(), 200u * 200u);
    EXPECT_FLOAT_EQ(matrix[0], 1.0f);
    EXPECT_NEAR(matrix[1], 1.0f, 1e-6f);
    // The matrix is flat with 200 entries a row, so entry 150 compares beat 0 with beat 150, which
    // lies beyond the change at 120.
    EXPECT_NEAR(matrix[150], 0.0f, 1e-6f);
    const std::int32_t kernels[] = {32, 64};
    const std::vector<float> novelty = SSM::ComputeNovelty(matrix, 200, kernels);
    const auto peak = std::max_element(novelty.begin(), novelty.end());
    // The index of the maximum must be the first beat of the new timbre, not the last of the old
    // one. The two checks after it show the curve scaled to the range 0 to 1.
    EXPECT_EQ(peak - novelty.begin(), 120);
    EXPECT_FLOAT_EQ(*peak, 1.0f);
    EXPECT_FLOAT_EQ(*std::min_element(novelty.begin(), novelty.end()), 0.0f);

    // Kernels longer than the track are skipped; with none left the curve stays flat at 0.
    const std::vector<SpectralFrame> shortBeats(beats.begin() + 100, beats.begin() + 140);
    // These 40 beats are long enough for the 32-beat kernel but not for the 64-beat one. The cut
    // starts at beat 100, so the change at 120 is now at index 20.
    const std::vector<float> shortNovelty =
        SSM::ComputeNovelty(SSM::ComputeSimilarityMatrix(shortBeats), shortBeats.size(), kernels);
    EXPECT_EQ(std::max_element(shortNovelty.begin(), shortNovelty.end()) - shortNovelty.begin(), 20);
    // This stretch of 20 beats still contains the change, at index 10. The flat curve therefore
    // comes from having no usable kernel and not from uniform input.
    const std::vector<SpectralFrame> tiny(beats.begin() + 110, beats.begin() + 130);
    for (const float v : SSM::ComputeNovelty(SSM::ComputeSimilarityMatrix(tiny), tiny.size(), kernels))
        EXPECT_EQ(v, 0.0f);
    // A matrix of the wrong size gives zeros, not a read past its end.
    EXPECT_EQ(SSM::ComputeNovelty(matrix, 300, kernels), std::vector<float>(300, 0.0f));
}

TEST(SectionCombinedFeatures, ZScoresAndConstantDimensions) {
    // Band features constant at 0.3 (not exact in binary), spectral slots 7-14 varying or constant.
    const std::vector<BandFluxFrame> bands(1000, Level(0.3f, 0.3f, 0.3f));
    // One frame more than the bands have. The joined list must stop at 1000, and the extra frame
    // must stay out of the statistics: its 0 in dimension 13 would shift the mean by about 0.0016
    // deviations, well over the tolerance of 1e-5.
    std::vector<SpectralFrame> spectral(1001);
    for (std::size_t i = 0; i < spectral.size(); ++i) {
        spectral[i].fill(0.7f);
        // Over 1000 frames each value from 0 to 9 occurs 100 times, giving a mean of 4.5 and a
        // deviation of 2.872; the first frame's z-score is -4.5 / 2.872 = -1.57.
        spectral[i][13] = static_cast<float>(i % 10);
    }
    const std::vector<SpectralFrame> joined = CombineSectionFeatures(bands, spectral);
    ASSERT_EQ(joined.size(), 1000u);
    for (const SpectralFrame& v : joined) {
        for (std::size_t d = 0; d < kSectionFeatureDims; ++d) {
            if (d != 13) {
                // Exactly 0, not nearly. Averaging 0.3f many times can leave a rounding residue,
                // and dividing that by an equally tiny deviation would blow it up into values as
                // large as real features.
                ASSERT_EQ(v[d], 0.0f) << "dimension " << d;
            }
        }
    }
    // Recomputed in double over the output itself. Dividing by 1000 and not 999 makes this the
    // population deviation, which must be 1.
    double mean = 0.0, squares = 0.0;
    for (const SpectralFrame& v : joined) mean += v[13];
    mean /= 1000.0;
    for (const SpectralFrame& v : joined) squares += (v[13] - mean) * (v[13] - mean);
    EXPECT_NEAR(mean, 0.0, 1e-5);
    EXPECT_NEAR(std::sqrt(squares / 1000.0), 1.0, 1e-5);
    EXPECT_TRUE(CombineSectionFeatures({}, spectral).empty());
}

TEST(SectionCombinedFeatures, FullSpectralFluxPerBeat) {
    // Silence, then noise from second 5: the rise lands on the beat holding 5 s.
    std::vector<float> samples(static_cast<std::size_t>(10 * 22050), 0.0f);
    test::TestNoise noise;
    // The noise begins on sample 110250, exactly 5 s in. At 120 BPM a beat is 0.5 s, so that is
    // the start of beat 10.
    for (std::size_t i = 5 * 22050; i < samples.size(); ++i) samples[i] = 0.5f * noise.Next();
    AnalysisAudioBuffer audio;
    audio.samples = samples;
    audio.sampleRate = 22050;
    audio.channels = 1;
    audio.frames = samples.size();
    const std::vector<float> flux = ComputeFullSpectralFlux(audio, 120.0f, 100);
    ASSERT_EQ(flux.size(), 20u);  // 100 windows of 0.1 s, 5 per beat
    EXPECT_EQ(std::max_element(flux.begin(), flux.end()) - flux.begin(), 10);
    // The curve is scaled to its maximum, so the beat of the rise reads 1. The beats before it are
    // digital silence and must be exactly 0, without leakage from the noise that follows.
    EXPECT_FLOAT_EQ(flux[10], 1.0f);
    for (std::size_t b = 0; b < 10; ++b) EXPECT_EQ(flux[b], 0.0f) << b;
    // Under two beats the window values come back as they are.
    EXPECT_EQ(ComputeFullSpectralFlux(audio, 1.0f, 100).size(), 100u);
}

TEST(SectionLabelling, ScoreSplitAndSilence) {
    struct Case {
        std::vector<float> scores;
        float low, high, threshold;
    };
    // The expected values show a two-group split that starts at 0.25 and 0.75, moves each centre
    // to the mean of its scores and puts the threshold halfway. A group without scores keeps its
    // start: three scores of 1 leave low at 0.25, so the threshold is 0.625. For the mixed scores
    // the means are 0.15 and 0.95, halfway 0.55. A score of 0.5 is equally far from both starts
    // and moves high to 0.5.
    const Case cases[] = {
        {{1.0f, 1.0f, 1.0f}, 0.25f, 1.0f, 0.625f},  // all equal: nothing joins LOW
        {{1.0f}, 0.25f, 1.0f, 0.625f},
        {{0.0f, 0.0f}, 0.0f, 0.75f, 0.375f},  // silence: nothing joins HIGH
        {{0.1f, 0.2f, 0.9f, 1.0f}, 0.15f, 0.95f, 0.55f},
        {{0.5f}, 0.25f, 0.5f, 0.375f},  // a tie goes to HIGH
    };
    for (const Case& c : cases) {
        const ScoreSplit s = SplitScores(c.scores);
        EXPECT_FLOAT_EQ(s.low, c.low);
        EXPECT_FLOAT_EQ(s.high, c.high);
        EXPECT_FLOAT_EQ(s.threshold, c.threshold);
    }

    // A silent track, and one with the same level everywhere: no division by a zero spread or
    // maximum; silence is all Intro, a constant loud track has its first Drop after the intro.
    const std::vector<float> boundaries = Bars({0, 32, 64, 96});
    const std::vector<TrackSection> silent =
        LabelSegments(BarBands(96, {{0, 96, BandFluxFrame{}}}), kHop, kBpm, boundaries, DnbRules(), true, "");
    // Equal neighbours stay separate here; LabelSegments returns one section per segment, unlike
    // the phrase method, which merges them.
    ExpectSections(silent, {{kSectionIntro, 0, 32}, {kSectionIntro, 32, 64}, {kSectionIntro, 64, 96}});
    const std::vector<TrackSection> constant =
        LabelSegments(BarBands(96, {{0, 96, kLoud}}), kHop, kBpm, boundaries, DnbRules(), true, "");
    ExpectSections(constant, {{kSectionIntro, 0, 32}, {kSectionDrop, 32, 64}, {kSectionDrop, 64, 96}});
    for (const TrackSection& s : constant) {
        // Both Drops carry number 1 and no confidence: LabelSegments does not count sections of a
        // type, whereas the phrase method above numbers its second Drop 2.
        EXPECT_EQ(s.sectionNumber, 1);
        EXPECT_EQ(s.confidence, 0.0f);
    }
    // Features that are not numbers leave the times alone.
    std::vector<BandFluxFrame> poisoned = BarBands(96, {{32, 96, kLoud}});
    // Window 500 is at 50 s, about bar 36, and window 900 at 90 s, about bar 65, so the second and
    // the third segment each receive one bad value.
    poisoned[500].totalFlux = NAN;
    poisoned[900].highRms = INFINITY;
    for (const TrackSection& s : LabelSegments(poisoned, kHop, kBpm, boundaries, DnbRules(), true, ""))
        EXPECT_TRUE(std::isfinite(s.startTime) && std::isfinite(s.endTime));
}

TEST(SectionLabelling, FirstDropNeedsTheMinimumIntro) {
    // Loud from bar 20 on; boundaries at 20 and 40 bars.
    const std::vector<BandFluxFrame> bands = BarBands(80, {{20, 80, kLoud}});
    const std::vector<float> boundaries = Bars({0, 20, 40, 80});
    struct Case {
        std::int32_t minDropBars;
        std::vector<Expected> want;
    };
    // The minimum is measured from the start of the track to the start of the segment. With 24,
    // the loud segment at bar 20 is too early and stays Intro although its level is that of a
    // Drop; the next one at bar 40 qualifies. With 16 the segment at bar 20 already does.
    const Case cases[] = {
        {24, {{kSectionIntro, 0, 20}, {kSectionIntro, 20, 40}, {kSectionDrop, 40, 80}}},
        {16, {{kSectionIntro, 0, 20}, {kSectionDrop, 20, 40}, {kSectionDrop, 40, 80}}},
        // 20 bars pass a minimum of 20: the test allows a tenth of a bar.
        {20, {{kSectionIntro, 0, 20}, {kSectionDrop, 20, 40}, {kSectionDrop, 40, 80}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minDropBars);
        SectionRules rules = DnbRules();
        rules.minDropBars = c.minDropBars;
        ExpectSections(LabelSegments(bands, kHop, kBpm, boundaries, rules, true, ""), c.want);
    }
}

TEST(SectionLabelling, LateDropStartOnlyMovesLater) {
    // Intro, Drop, Breakdown from bar 64, Drop from bar 80 whose first bars are dim.
    const BandFluxFrame dim = Level(1.0f, 0.3f, 1.0f);
    struct Case {
        const char* name;
        float dimBars;
        float dropStartBar;
    };
    // The new start is rounded to the 8-bar grid: two dim bars point to bar 82, which rounds back
    // to 80, while eight reach 88. The Breakdown's end moves with it, so no gap opens between the
    // two sections.
    const Case cases[] = {
        {"eight dim bars move the start to bar 88", 8, 88},
        {"two dim bars round back to the old start", 2, 80},
        {"no dim bars", 0, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dim stretch comes last so that it overrides the loud one. With no dim bars it runs
        // from 80 to 80 and covers no window.
        const std::vector<BandFluxFrame> bands =
            BarBands(144, {{32, 64, kLoud}, {64, 80, kSoft}, {80, 144, kLoud}, {80, 80 + c.dimBars, dim}});
        const std::vector<TrackSection> sections =
            LabelSegments(bands, kHop, kBpm, Bars({0, 32, 64, 80, 144}), DnbRules(), true, "");
        ExpectSections(sections, {{kSectionIntro, 0, 32},
                                  {kSectionDrop, 32, 64},
                                  {kSectionBreakdown, 64, c.dropStartBar},
                                  {kSectionDrop, c.dropStartBar, 144}});
        // ExpectSections may have failed and returned, so the size guards the index. The bar
        // number must follow the moved start: bar 88 is reported as 89.
        if (sections.size() == 4) {
            EXPECT_EQ(sections[3].startBar, static_cast<std::int32_t>(c.dropStartBar) + 1);
        }
    }
}

TEST(SectionLabelling, HiddenBreakdownInsideALongDrop) {
    // Full level in the low and middle bands but little high end and flux, so loudness alone would
    // not tell these bars from the Drop around them.
    const BandFluxFrame weak = Level(1.0f, 0.2f, 0.2f);
    struct Case {
        const char* name;
        float weakFrom, weakTo;
        std::int32_t minDropBars;
        std::vector<Expected> want;
    };
    // The Drop starts at bar 32 and is searched in 8-bar phrases. A run needs at least two weak
    // phrases, and its distance from the Drop's start is held against minDropBars: bar 72 is 40
    // bars in and passes 24, bar 40 is only 8 bars in and fails. In the second case the minimum is
    // 0, and the first phrase still remains Drop, so the Breakdown begins at 40 and not at 32.
    const Case cases[] = {
        {"weak bars 72-96 split the Drop", 72, 96, 24,
         {{kSectionIntro, 0, 32}, {kSectionDrop, 32, 72}, {kSectionBreakdown, 72, 96}, {kSectionDrop, 96, 160}}},
        {"a weak run from the Drop's first phrase starts at its second", 32, 56, 0,
         {{kSectionIntro, 0, 32}, {kSectionDrop, 32, 40}, {kSectionBreakdown, 40, 56}, {kSectionDrop, 56, 160}}},
        {"too close to the Drop's start", 40, 64, 24, {{kSectionIntro, 0, 32}, {kSectionDrop, 32, 160}}},
        {"a single weak phrase is not a run", 72, 80, 24, {{kSectionIntro, 0, 32}, {kSectionDrop, 32, 160}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SectionRules rules = DnbRules();
        rules.minDropBars = c.minDropBars;
        // Lies between the weak flux of 0.2 and the loud flux of 1.0, so the fixture decides
        // clearly which phrases are weak, whatever the profile's own threshold is.
        rules.fluxThreshold = 0.3f;
        const std::vector<BandFluxFrame> bands = BarBands(160, {{32, 160, kLoud}, {c.weakFrom, c.weakTo, weak}});
        // The boundaries give only the Drop's outer edges. Any split inside it has to come from
        // the refinement.
        const std::vector<TrackSection> sections =
            LabelSegments(bands, kHop, kBpm, Bars({0, 32, 160}), rules, true, "");
        ExpectSections(sections, c.want);
        for (const TrackSection& s : sections) {
            if (s.type == kSectionBreakdown) {
                // The weak bars have a total level of 1.0, so 0 here means that an inserted
                // Breakdown carries no measured energy.
                EXPECT_EQ(s.avgEnergy, 0.0f);
            }
        }
    }
}

// Generated track: a quiet pad for introBars, then drums and bass.
AnalysisAudioBuffer Track(float introBars, float dropBars, int rate = 22050) {
    const double intro = introBars * kBar, seconds = (introBars + dropBars) * kBar;
    // The loop covers the whole length, intro included, so its beats fall on the grid counted from
    // time 0. The part under the intro is discarded below, and the number of samples it returns
    // sets the length of the track.
    const std::vector<float> drums = test::DrumLoop(kBpm, seconds, rate, 1);
    AnalysisAudioBuffer b;
    b.sampleRate = rate;
    b.channels = 1;
    b.frames = drums.size();
    b.samples.resize(drums.size());
    for (std::size_t i = 0; i < drums.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double pad = 0.05 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                           0.03 * std::sin(2.0 * std::numbers::pi * 330.0 * t);
        const double bass = 0.3 * std::sin(2.0 * std::numbers::pi * 55.0 * t);
        // The pad continues under the drop, so the change at the intro's end is drums and bass
        // coming in, not one sound replacing another. The pad alone never exceeds 0.08.
        b.samples[i] = static_cast<float>(t < intro ? pad : pad + drums[i] + bass);
    }
    return b;
}

TEST(SectionEnsembleV3, IntroThenDropOnAGeneratedTrack) {
    test::TempHome home;
    const AnalysisAudioBuffer track = Track(32, 48);
    // The window length of 100 ms has to agree with kHop, which is passed separately to EnsembleV3
    // as the time step of these features.
    const std::vector<BandFluxFrame> bands = SectionDetector::CalculateBandEnergy(track, 100, nullptr);
    const float duration = track.Duration();
    test::LogCapture log;
    std::vector<TrackSection> fromBuffer;
    EnsembleV3(track, bands, kHop, kBpm, duration, fromBuffer, DnbRules());
    // The novelty also finds edges inside the drums; merging equal neighbours is left to the
    // section rules, so the drop may come in several Drop pieces.
    ASSERT_GE(fromBuffer.size(), 2u);
    EXPECT_EQ(fromBuffer.front().type, kSectionIntro);
    EXPECT_EQ(fromBuffer.front().startTime, 0.0f);
    EXPECT_NEAR(fromBuffer.front().endTime / kBar, 32.0f, 0.01f);
    // Sections must join without a gap, compared exactly because each edge is one shared time.
    // Starts lie on the 8-bar grid, but the last end is the track's duration and need not.
    for (std::size_t i = 1; i < fromBuffer.size(); ++i) {
        EXPECT_EQ(fromBuffer[i].type, kSectionDrop) << i;
        EXPECT_EQ(fromBuffer[i].startTime, fromBuffer[i - 1].endTime) << i;
        const float bars = fromBuffer[i].startTime / kBar;
        EXPECT_NEAR(bars, 8.0f * std::round(bars / 8.0f), 0.01f) << "on the 8-bar grid";
    }
    EXPECT_EQ(fromBuffer.back().endTime, duration);
    EXPECT_TRUE(log.Contains("EnsembleV3: [buffer] Starting Combined Novelty analysis"));
    EXPECT_TRUE(log.Contains("EnsembleV3: [buffer] Phase 2 done, " + std::to_string(fromBuffer.size()) +
                             " sections after phrase refinement"));
    // These two absences tell the paths apart: no fallback to the phrase method took place, and
    // the buffer form logs no K-means line, while the file form below does.
    EXPECT_FALSE(log.Contains("SectionDetector: Using Ensemble algorithm"));
    EXPECT_FALSE(log.Contains("EnsembleV3: [buffer] K-means"));

    // The file form streams the same audio and comes to the same sections.
    const std::string path = home.Root() + "/track.wav";
    std::vector<std::int16_t> pcm(track.samples.size());
    // Rounding to 16 bits changes the samples slightly. The file result is therefore compared with
    // a buffer decoded from the same file, where exact equality can be asked for, and not with the
    // sections of the float original.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(std::lround(track.samples[i] * 32767.0f));
    test::WritePcm16Wav(path, pcm, track.sampleRate, 1);
    const std::vector<BandFluxFrame> fileBands = SectionDetector::CalculateBandEnergy(path, 100, nullptr);
    std::vector<TrackSection> fromFile;
    EnsembleV3(path, fileBands, kHop, kBpm, duration, track.sampleRate, fromFile, DnbRules());
    const AnalysisAudioBuffer decodedBuffer = test::DecodeToBuffer(path);
    std::vector<TrackSection> fromDecoded;
    EnsembleV3(decodedBuffer, fileBands, kHop, kBpm, duration, fromDecoded, DnbRules());
    EXPECT_EQ(fromFile, fromDecoded);
    EXPECT_TRUE(log.Contains("EnsembleV3: Combined novelty computed ("));
    EXPECT_TRUE(log.Contains("EnsembleV3: Phase 1 done, " + std::to_string(fromBuffer.size()) + " coarse sections"));
    EXPECT_TRUE(log.Contains("EnsembleV3: K-means threshold="));

    // A raised cancel flag leaves nothing, not a partial list.
    std::atomic<bool> cancel{true};
    // Starts with an entry so that an early return that leaves the output untouched would be
    // noticed.
    std::vector<TrackSection> cancelled{TrackSection{}};
    EnsembleV3(track, bands, kHop, kBpm, duration, cancelled, DnbRules(), &cancel);
    EXPECT_TRUE(cancelled.empty());
    EnsembleV3(path, fileBands, kHop, kBpm, duration, track.sampleRate, cancelled, DnbRules(), &cancel);
    EXPECT_TRUE(cancelled.empty());
    EXPECT_TRUE(ComputeFullSpectralFlux(track, kBpm, 100, &cancel).empty());
}

TEST(SectionEnsembleV3, ACancelRaisedMidwayGivesNothingOrEverything) {
    test::TempHome home;
    const AnalysisAudioBuffer track = Track(16, 24);
    const std::vector<BandFluxFrame> fullBands = SectionDetector::CalculateBandEnergy(track, 100, nullptr);
    std::vector<TrackSection> fullSections;
    EnsembleV3(track, fullBands, kHop, kBpm, track.Duration(), fullSections, DnbRules());
    ASSERT_FALSE(fullSections.empty());
    // Ten rounds with delays from 0 to 36 ms let the flag rise at different points of the work.
    // Where it lands depends on the machine, so both outcomes are accepted and only a partial
    // result fails.
    for (int delayMs = 0; delayMs < 40; delayMs += 4) {
        std::atomic<bool> cancel{false};
        std::thread raiser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            cancel = true;
        });
        const std::vector<BandFluxFrame> bands = SectionDetector::CalculateBandEnergy(track, 100, &cancel);
        std::vector<TrackSection> sections;
        // Takes the complete features, not the possibly cancelled ones from the line above, so an
        // empty list can only be due to the flag and a full one can be compared with fullSections.
        EnsembleV3(track, fullBands, kHop, kBpm, track.Duration(), sections, DnbRules(), &cancel);
        // The thread refers to cancel and delayMs, so it has to finish before they go out of
        // scope. No fatal assertion may stand between its creation and this join, since destroying
        // a joinable thread ends the process.
        raiser.join();
        EXPECT_TRUE(bands.empty() || bands == fullBands) << delayMs << " ms: " << bands.size() << " windows";
        EXPECT_TRUE(sections.empty() || sections == fullSections) << delayMs << " ms";
    }
}

TEST(SectionEnsembleV3, FallsBackToThePhraseMethod) {
    test::TempHome home;
    test::LogCapture log;
    const SectionRules rules = DnbRules();
    // Fewer than 16 beats of audio: exactly the phrase result. (A track that short is under
    // half a phrase and snaps to nothing, so the features here are those of a longer track.)
    const AnalysisAudioBuffer shortTrack = Track(2, 1);
    // The short track has 3 bars, or 12 beats, below the limit of 16. The features come from 40
    // bars, enough for the phrase method to find sections, so the comparison is not between two
    // empty lists.
    const std::vector<BandFluxFrame> bands = SectionDetector::CalculateBandEnergy(Track(16, 24), 100, nullptr);
    std::vector<TrackSection> combined, phrase;
    EnsembleV3(shortTrack, bands, kHop, kBpm, shortTrack.Duration(), combined, rules);
    SectionDetector::DetectSectionsEnsemble(bands, kHop, kBpm, phrase, rules);
    ASSERT_FALSE(phrase.empty());
    EXPECT_EQ(combined, phrase);

    // No audio to describe: the warning, then the phrase result.
    std::vector<TrackSection> missing;
    EnsembleV3(home.Root() + "/missing.wav", bands, kHop, kBpm, 10.0f, 44100, missing, rules);
    EXPECT_EQ(missing, phrase);
    EXPECT_TRUE(log.Contains("EnsembleV3: Failed to compute spectral features, falling back to phrase-based Ensemble"));

    // Tempo, hop and duration that are not usable numbers give nothing at all.
    struct Bad {
        float hop, bpm, duration;
    };
    // Each entry spoils one value and keeps the other two usable, so a failure names the check
    // that is missing. Nothing at all is expected, not even the phrase fallback.
    for (const Bad& b : {Bad{kHop, 0, 10}, Bad{kHop, NAN, 10}, Bad{kHop, INFINITY, 10}, Bad{kHop, 1e30f, 10},
                         Bad{0, kBpm, 10}, Bad{NAN, kBpm, 10}, Bad{kHop, kBpm, NAN}, Bad{kHop, kBpm, -1},
                         Bad{kHop, kBpm, INFINITY}}) {
        std::vector<TrackSection> out{TrackSection{}};
        EnsembleV3(shortTrack, bands, b.hop, b.bpm, b.duration, out, rules);
        EXPECT_TRUE(out.empty()) << b.hop << " " << b.bpm << " " << b.duration;
    }
}

TEST(SectionEnsembleV3, LongTracksSkipTheSimilarityMatrix) {
    test::TempHome home;
    test::LogCapture log;
    // Two hours of features at 174 BPM: about 20,900 beats, a 1.7 GB matrix.
    std::vector<BandFluxFrame> bands = BarBands(5220, {{32, 5220, kLoud}});
    // Taken from the window count so that duration and features agree: 5220 bars x 240 / 174 =
    // 7200 s, or 5220 x 4 = 20880 beats.
    const float duration = static_cast<float>(bands.size()) * kHop;
    // Four bars of audio are enough, since the beat count in the expected log line can only come
    // from the features and the duration. That keeps the test quick.
    const AnalysisAudioBuffer audio = Track(2, 2);
    std::vector<TrackSection> sections, phrase;
    std::size_t largest = 0;
    {
        // The watch is created after the features are built, so their own large block is not
        // counted, and it is read before the scope ends.
        test::AllocationWatch watch;
        EnsembleV3(audio, bands, kHop, kBpm, duration, sections, DnbRules());
        largest = watch.Largest();
    }
    // The matrix grows with the square of the beats: 4096 beats need 64 MiB of floats, 20880 would
    // need 1.7 GB.
    EXPECT_TRUE(log.Contains("EnsembleV3: [buffer] Too many beats for the similarity matrix (20880 > 4096), "
                             "falling back to phrase-based Ensemble"));
    SectionDetector::DetectSectionsEnsemble(bands, kHop, kBpm, phrase, DnbRules());
    EXPECT_EQ(sections, phrase);
    ASSERT_FALSE(sections.empty());
    // The size is checked only where the watch can observe allocations; elsewhere the log line and
    // the equal sections remain as evidence. The limit of 1 MiB is far below even the largest
    // permitted matrix.
    if (test::AllocationWatch::Available()) {
        EXPECT_LT(largest, 1u << 20) << "largest allocation in bytes";
    }

    // The matrix itself refuses more beats than the bound.
    EXPECT_TRUE(SSM::ComputeSimilarityMatrix(std::vector<SpectralFrame>(kMaxSimilarityBeats + 1)).empty());
}

}  // namespace
}  // namespace qrtn
