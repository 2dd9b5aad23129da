// Drop candidates from energy envelopes, their placement on the grid, the buffer and file forms,
// and the bar phase moved onto Drop 1.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/BeatGridAnalyzer.h"
#include "support/AudioFixtures.h"
#include "support/GermanLocale.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "DecodedBuffer.h"

namespace qrtn {
namespace {

std::vector<float> Flat(std::size_t n, float value = 0.1f) { return std::vector<float>(n, value); }

std::vector<float> Times(const std::vector<TrackDrop>& drops) {
    std::vector<float> out;
    for (const TrackDrop& d : drops) out.push_back(d.time);
    return out;
}

std::vector<TrackDrop> Candidates(const std::vector<float>& envelope) {
    return BeatGridAnalyzer::FindDropCandidates(envelope, 0.1f, 1.8f);
}

TEST(DropCandidates, WindowsGapsAndStrongestFive) {
    std::vector<float> at20 = Flat(30);
    at20[20] = 1.0f;
    ASSERT_EQ(Candidates(at20).size(), 1u);
    EXPECT_NEAR(Candidates(at20)[0].time, 2.0f, 1e-6f);
    EXPECT_NEAR(Candidates(at20)[0].energyJump, 10.0f, 1e-4f);
    EXPECT_EQ(Candidates(at20)[0].barNumber, 0);

    std::vector<float> at19 = Flat(30);
    at19[19] = 1.0f;
    EXPECT_TRUE(Candidates(at19).empty());

    std::vector<float> lastWindow = Flat(21);
    lastWindow[20] = 1.0f;
    EXPECT_TRUE(Candidates(lastWindow).empty()) << "the last window is never tested";

    std::vector<float> close = Flat(80);
    close[30] = close[49] = 1.0f;  // 1.9 s apart: the earlier only
    EXPECT_EQ(Times(Candidates(close)), (std::vector<float>{3.0f}));
    std::vector<float> apart = Flat(80);
    apart[30] = apart[55] = 1.0f;  // 2.5 s apart: both
    ASSERT_EQ(Candidates(apart).size(), 2u);
    EXPECT_NEAR(Candidates(apart)[1].time, 5.5f, 1e-5f);

    // Seven jumps: the five strongest, back in time order.
    std::vector<float> seven = Flat(260);
    const float heights[] = {0.5f, 0.9f, 0.3f, 0.8f, 0.7f, 0.25f, 0.6f};
    for (int j = 0; j < 7; ++j) seven[30 + 30 * j] = heights[j];
    const std::vector<TrackDrop> top = Candidates(seven);
    ASSERT_EQ(top.size(), 5u);
    const float want[] = {3.0f, 6.0f, 12.0f, 15.0f, 21.0f};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(top[i].time, want[i], 1e-4f) << i;

    // A quiet lead-in has no usable mean: ratio 1, no candidate.
    std::vector<float> quiet = Flat(40, 0.0005f);
    quiet[20] = 0.5f;
    EXPECT_TRUE(Candidates(quiet).empty());
    EXPECT_TRUE(Candidates(Flat(9)).empty());
    std::vector<float> nan = Flat(40);
    nan[25] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(Candidates(nan).empty());

    // A window step that is not a positive number would give candidate times that are not either.
    for (const float hop : {0.0f, -0.1f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()})
        EXPECT_TRUE(BeatGridAnalyzer::FindDropCandidates(at20, hop, 1.8f).empty()) << hop;
}

// 8 kHz mono: a constant level with a step to a louder one at stepSeconds.
AnalysisAudioBuffer Step(double seconds, double stepSeconds) {
    AnalysisAudioBuffer b;
    b.sampleRate = 8000;
    b.channels = 1;
    b.frames = static_cast<std::uint64_t>(seconds * 8000);
    for (std::uint64_t i = 0; i < b.frames; ++i) b.samples.push_back(i < stepSeconds * 8000 ? 0.05f : 0.5f);
    return b;
}

TrackAnalysis Grid120(float duration) {
    TrackAnalysis a;
    a.bpm = 120.0f;
    BeatGridAnalyzer::BuildGrid(a, 0.0f, 120.0f, duration);
    return a;
}

TEST(DropDetection, PlacedOnTheNearestSuitableBarStart) {
    test::TempHome home;
    test::LogCapture log;
    // At 120 BPM a bar is 2 s; 4.8 s is 1.6 beats after the downbeat at 4 s, 5.3 s is 2.6.
    struct Case {
        double step;
        float time;
        std::int32_t bar;
    };
    for (const Case& c : {Case{4.8, 4.0f, 2}, Case{5.3, 6.0f, 3}}) {
        TrackAnalysis a = Grid120(12.0f);
        a.drops.mutate().push_back({1.0f, 2.0f, 0});  // earlier drops are kept
        ASSERT_TRUE(BeatGridAnalyzer::DetectDrops(Step(12.0, c.step), a));
        ASSERT_EQ(a.drops.size(), 2u);
        EXPECT_FLOAT_EQ(a.drops[1].time, c.time) << c.step;
        EXPECT_EQ(a.drops[1].barNumber, c.bar) << c.step;
        EXPECT_NEAR(a.drops[1].energyJump, 10.0f, 1e-3f);
    }
    EXPECT_TRUE(log.Contains("BeatGridAnalyzer: [buffer] Detected 2 drops"));

    // Without a grid the raw time stays, with bar 0; a grid offset moves the target.
    TrackAnalysis none;
    ASSERT_TRUE(BeatGridAnalyzer::DetectDrops(Step(12.0, 5.3), none));
    ASSERT_EQ(none.drops.size(), 1u);
    EXPECT_NEAR(none.drops[0].time, 5.3f, 1e-5f);
    EXPECT_EQ(none.drops[0].barNumber, 0);
    TrackAnalysis shifted = Grid120(12.0f);
    shifted.gridOffset = 1.0f;  // the drop at 5.3 s is 4.3 s on the grid: 0.3 s after bar 2
    ASSERT_TRUE(BeatGridAnalyzer::DetectDrops(Step(12.0, 5.3), shifted));
    EXPECT_FLOAT_EQ(shifted.drops[0].time, 4.0f);

    // Short or empty audio: no envelope (false) or too short for a candidate (true, none).
    TrackAnalysis empty;
    EXPECT_FALSE(BeatGridAnalyzer::DetectDrops(AnalysisAudioBuffer{}, empty));
    EXPECT_TRUE(BeatGridAnalyzer::DetectDrops(Step(2.1, 1.0), empty));
    EXPECT_TRUE(empty.drops.empty());
    EXPECT_FALSE(BeatGridAnalyzer::DetectDrops(home.Root() + "/missing.wav", empty));
}

// Samples that are not finite read as silence: the drop is found where the clean audio has it,
// and no such sample makes a drop of its own.
TEST(DropDetection, NotFiniteSamplesReadAsSilence) {
    test::TempHome home;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    TrackAnalysis clean = Grid120(12.0f);
    ASSERT_TRUE(BeatGridAnalyzer::DetectDrops(Step(12.0, 5.3), clean));
    ASSERT_EQ(clean.drops.size(), 1u);
    for (const float bad : {kNaN, kInf, -kInf}) {
        AnalysisAudioBuffer hostile = Step(12.0, 5.3);
        // In the quiet part before the step (within the window the step is measured against),
        // and in the loud part after it.
        for (const double t : {2.05, 4.95, 8.05}) hostile.samples[static_cast<std::size_t>(t * 8000)] = bad;
        for (const float v : BeatGridAnalyzer::ComputeRmsEnvelope(hostile, 100)) EXPECT_TRUE(std::isfinite(v)) << bad;
        TrackAnalysis a = Grid120(12.0f);
        ASSERT_TRUE(BeatGridAnalyzer::DetectDrops(hostile, a));
        ASSERT_EQ(a.drops.size(), 1u) << bad;
        EXPECT_EQ(a.drops[0].time, clean.drops[0].time) << bad;
        EXPECT_NEAR(a.drops[0].energyJump, clean.drops[0].energyJump, 0.05f) << bad;
    }
    // An envelope handed in with such values reads them as silence as well.
    std::vector<float> envelope = Flat(60);
    envelope[25] = kInf;
    envelope[40] = kNaN;
    envelope[45] = 1.0f;
    EXPECT_EQ(Times(Candidates(envelope)), std::vector<float>{4.5f});
}

TEST(DropDetection, BufferAndFileFormsAgree) {
    test::TempHome home;
    const AnalysisAudioBuffer step = Step(12.0, 5.3);
    std::vector<std::int16_t> pcm;
    for (std::size_t i = 0; i < step.samples.size(); ++i) {
        // Stereo with different channels: the envelope takes every interleaved sample.
        pcm.push_back(static_cast<std::int16_t>(std::lround(step.samples[i] * 32767.0f)));
        pcm.push_back(static_cast<std::int16_t>(std::lround(step.samples[i] * 16000.0f)));
    }
    const std::string path = home.Root() + "/step.wav";
    test::WritePcm16Wav(path, pcm, 8000, 2);
    const AnalysisAudioBuffer decoded = test::DecodeToBuffer(path);
    EXPECT_EQ(BeatGridAnalyzer::ComputeRmsEnvelope(decoded, 100), BeatGridAnalyzer::ComputeRmsEnvelope(path, 100));
    TrackAnalysis fromBuffer = Grid120(12.0f);
    TrackAnalysis fromFile = Grid120(12.0f);
    ASSERT_TRUE(BeatGridAnalyzer::DetectDrops(decoded, fromBuffer));
    ASSERT_TRUE(BeatGridAnalyzer::DetectDrops(path, fromFile));
    EXPECT_EQ(fromBuffer.drops.get(), fromFile.drops.get());
    EXPECT_EQ(fromBuffer.drops.size(), 1u);

    // The file form given the decoded samples reads those, not the file: it also answers for a
    // path with nothing behind it.
    const BeatGridAnalyzer::DecodedFrames frames{decoded.samples.data(), decoded.samples.size(), decoded.channels,
                                                 decoded.sampleRate};
    TrackAnalysis fromFrames = Grid120(12.0f);
    ASSERT_TRUE(BeatGridAnalyzer::DetectDrops(home.Root() + "/gone.wav", frames, fromFrames));
    EXPECT_EQ(fromFrames.drops.get(), fromFile.drops.get());
    TrackAnalysis noFrames = Grid120(12.0f);
    EXPECT_FALSE(BeatGridAnalyzer::DetectDrops(home.Root() + "/gone.wav", BeatGridAnalyzer::DecodedFrames{}, noFrames));
}

// A file scanned before is not read again while unchanged, but a rewritten one is.
TEST(DropDetection, FileFormFollowsRewrittenFile) {
    test::TempHome home;
    const std::string path = home.Root() + "/step.wav";
    const auto write = [&](double seconds, double at) {
        const AnalysisAudioBuffer step = Step(seconds, at);
        std::vector<std::int16_t> pcm;
        for (const float x : step.samples) pcm.push_back(static_cast<std::int16_t>(std::lround(x * 32767.0f)));
        test::WritePcm16Wav(path, pcm, 8000, 1);
    };
    const auto dropTimes = [&] {
        TrackAnalysis a = Grid120(14.0f);
        EXPECT_TRUE(BeatGridAnalyzer::DetectDrops(path, a));
        return Times(a.drops.get());
    };
    write(12.0, 5.3);
    const std::vector<float> first = dropTimes();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(dropTimes(), first);
    write(14.0, 9.3);
    const std::vector<float> second = dropTimes();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_GT(second[0], first[0] + 3.0f);
}

// 174 BPM grid from 0 over 60 s, a Drop 1 at beat 8 x 4 + 2 (the third beat of bar 8), and
// audio that is silent except for clicks at the given beats.
struct AnchorCase {
    TrackAnalysis analysis;
    std::vector<float> samples;
    float beat = 60.0f / 174.0f;
};

AnchorCase MakeAnchorCase(std::initializer_list<int> clickBeats, std::int32_t dropNumber = 1) {
    AnchorCase c;
    c.analysis.bpm = 174.0f;
    BeatGridAnalyzer::BuildGrid(c.analysis, 0.0f, 174.0f, 60.0f);
    c.analysis.firstBeatTime = 0.0f;
    TrackSection intro;
    intro.type = kSectionIntro;
    intro.endTime = 34.0f * c.beat;
    TrackSection drop;
    drop.type = kSectionDrop;
    drop.sectionNumber = dropNumber;
    drop.startTime = intro.endTime;
    drop.endTime = 60.0f;
    c.analysis.sections = std::vector<TrackSection>{intro, drop};
    c.samples.assign(60 * 8000 * 2, 0.0f);
    for (const int b : clickBeats) {
        const auto frame = static_cast<std::size_t>(std::lround(b * c.beat * 8000));
        for (std::size_t i = 0; i < 20; ++i) c.samples[(frame + i) * 2] = c.samples[(frame + i) * 2 + 1] = 0.6f;
    }
    return c;
}

void Refine(AnchorCase& c) {
    BeatGridAnalyzer::RefineAnchor(c.analysis, c.samples.data(), 60 * 8000, 2, 8000, 60.0f);
}

const TrackBeat* BeatAt(const TrackAnalysis& a, float time) {
    for (const TrackBeat& b : a.beats)
        if (std::fabs(b.time - time) < 1e-3f) return &b;
    return nullptr;
}

TEST(AnchorRefinement, Drop1BecomesADownbeatWithItsTime) {
    test::TempHome home;
    test::GermanLocale german(home.Root());
    test::LogCapture log;
    AnchorCase c = MakeAnchorCase({34});
    const TrackAnalysis before = c.analysis;
    Refine(c);
    const float dropTime = 34.0f * c.beat;
    const TrackBeat* drop = BeatAt(c.analysis, dropTime);
    ASSERT_NE(drop, nullptr);
    EXPECT_TRUE(drop->isDownbeat);
    EXPECT_NEAR(c.analysis.sections[1].startTime, dropTime, 1e-4f);
    // Only the phase changed: every beat still lies on the old lattice.
    for (const TrackBeat& b : c.analysis.beats) EXPECT_NE(BeatAt(before, b.time), nullptr) << b.time;
    EXPECT_NEAR(c.analysis.firstBeatTime, 2.0f * c.beat, 1e-4f);
    EXPECT_EQ(c.analysis.sections[1].startBar, 8);
    EXPECT_TRUE(log.Contains("BeatGridAnalyzer: Anchor refine: firstOnset=0.000000s -> Drop1=11.724138s -> "
                             "Relocated=11.724138s (34 beats, energy=0.600000)"))
        << log.Text();
}

TEST(AnchorRefinement, SilentDropBeatFallsBackTwoBeatsLater) {
    test::TempHome home;
    test::LogCapture log;
    AnchorCase c = MakeAnchorCase({35, 36});
    c.samples[static_cast<std::size_t>(std::lround(36 * c.beat * 8000)) * 2] = 0.9f;  // louder two beats on
    Refine(c);
    const TrackBeat* moved = BeatAt(c.analysis, 36.0f * c.beat);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(moved->isDownbeat);
    EXPECT_TRUE(log.Contains("BeatGridAnalyzer: Low energy at relocated anchor, trying \u00b12 beats"));
    EXPECT_TRUE(log.Contains("BeatGridAnalyzer: Fallback anchor: 11.724138s -> 12.413794s (energy 0.750000)"))
        << log.Text();
}

// An infinite sample is no attack: the fallback still takes the loudest real click.
TEST(AnchorRefinement, AnInfiniteSampleIsNoAttack) {
    test::TempHome home;
    AnchorCase c = MakeAnchorCase({35, 36});
    c.samples[static_cast<std::size_t>(std::lround(36 * c.beat * 8000)) * 2] = 0.9f;
    c.samples[static_cast<std::size_t>(std::lround(33 * c.beat * 8000)) * 2] = std::numeric_limits<float>::infinity();
    Refine(c);
    ASSERT_NE(BeatAt(c.analysis, 36.0f * c.beat), nullptr);
    EXPECT_TRUE(BeatAt(c.analysis, 36.0f * c.beat)->isDownbeat);
}

TEST(AnchorRefinement, NoDrop1KeepsThePhaseAndHostileInputChangesNothing) {
    test::TempHome home;
    test::LogCapture log;
    AnchorCase c = MakeAnchorCase({34}, 2);
    Refine(c);
    EXPECT_TRUE(log.Contains("BeatGridAnalyzer: No Drop 1, keeping firstOnset: 0.000000s"));
    ASSERT_NE(BeatAt(c.analysis, 0.0f), nullptr);
    EXPECT_TRUE(BeatAt(c.analysis, 0.0f)->isDownbeat);
    EXPECT_FALSE(BeatAt(c.analysis, 34.0f * c.beat)->isDownbeat);

    for (const float duration : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f}) {
        AnchorCase h = MakeAnchorCase({34});
        const TrackAnalysis before = h.analysis;
        BeatGridAnalyzer::RefineAnchor(h.analysis, h.samples.data(), 60 * 8000, 2, 8000, duration);
        EXPECT_EQ(h.analysis, before);
    }
    AnchorCase h = MakeAnchorCase({34});
    h.analysis.bpm = std::numeric_limits<float>::infinity();
    const TrackAnalysis before = h.analysis;
    Refine(h);
    EXPECT_EQ(h.analysis, before);
    // A Drop 1 whose start is not a number counts as none; no section time becomes NaN.
    AnchorCase n = MakeAnchorCase({34});
    n.analysis.sections.mutate()[1].startTime = std::numeric_limits<float>::quiet_NaN();
    Refine(n);
    for (const TrackSection& s : n.analysis.sections) EXPECT_TRUE(std::isfinite(s.startTime) && std::isfinite(s.endTime));
}

}  // namespace
}  // namespace qrtn
