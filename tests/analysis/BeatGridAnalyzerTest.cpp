/*
 * Tests the path from audio samples to a beat grid: finding the tempo, finding the first loud
 * onset, and laying beats out from that anchor. The early tests call single steps with numbers
 * that can be worked out by hand. The later ones run AnalyzeBuffer and AnalyzeFile whole, on
 * synthetic drum loops and on silence. BufferOf wraps samples for the buffer variant, while the
 * file variant reads WAV files written into a temporary home. Where two routes must agree, both
 * are run and their TrackAnalysis records compared, so a change to one route alone shows up as a
 * difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>

#include "analysis/BeatGridAnalyzer.h"
#include "support/AllocationWatch.h"
#include "support/AudioFixtures.h"
#include "support/GermanLocale.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "TestSignals.h"

namespace qrtn {
namespace {

TEST(BeatGridAnalyzer, GridPhaseAndDownbeats) {
    TrackAnalysis a;
    // A bar at 174 BPM lasts 240 / 174 = 1.37931 s. The anchor is moved back by whole bars as far
    // as it goes without passing 0: 10.3 - 7 * 1.37931 = 0.64483, the first downbeat.
    BeatGridAnalyzer::BuildGrid(a, 10.3f, 174.0f, 30.0f);
    ASSERT_TRUE(a.isAnalyzed);
    ASSERT_FALSE(a.beats.empty());
    EXPECT_NEAR(a.beats[0].time, 0.64483f, 1e-4f);
    EXPECT_TRUE(a.beats[0].isDownbeat);
    EXPECT_EQ(a.beats[0].beatInBar, 1);
    // The beat at the anchor opens a bar.
    const auto near = std::find_if(a.beats.begin(), a.beats.end(),
                                   [](const TrackBeat& b) { return std::fabs(b.time - 10.3f) < 0.01f; });
    ASSERT_NE(near, a.beats.end());
    EXPECT_TRUE(near->isDownbeat);
    // Bars count from 0, so the anchor, seven whole bars after the first downbeat, is in bar 7.
    // Beats within a bar count from 1.
    EXPECT_EQ(near->barNumber, 7);
    EXPECT_LT(a.beats.back().time, 30.0f);
    for (std::size_t i = 0; i < a.beats.size(); ++i) {
        EXPECT_EQ(a.beats[i].beatInBar, static_cast<std::int32_t>(i % 4) + 1);
        EXPECT_EQ(a.beats[i].strength, 1.0f);
    }

    // A negative anchor still gives a phase inside the first bar.
    const float bar = 240.0f / 128.0f;
    // At 1.875 s a bar, -3 moves forward two bars to 0.75. A plain fmod keeps the sign of the
    // anchor and would give -1.125, a beat before the track starts.
    BeatGridAnalyzer::BuildGrid(a, -3.0f, 128.0f, 20.0f);
    ASSERT_FALSE(a.beats.empty());
    EXPECT_GE(a.beats[0].time, 0.0f);
    EXPECT_LT(a.beats[0].time, bar);
    // Adding 3 gives the distance from the anchor, 0.75 + 3 = 3.75, which is two whole bars. These
    // values are exact in binary, so the remainder does not land just below a full bar.
    EXPECT_NEAR(std::fmod(a.beats[0].time + 3.0f, bar), 0.0f, 1e-4f);

    // The last beat lies strictly before the duration, even when the duration is a beat time.
    BeatGridAnalyzer::BuildGrid(a, 0.0f, 120.0f, 10.0f);
    // Beats fall every 0.5 s from 0, so the twentieth is at 9.5 and the one due at 10.0 is left
    // out.
    EXPECT_EQ(a.beats.size(), 20u);
    EXPECT_FLOAT_EQ(a.beats.back().time, 9.5f);
}

TEST(BeatGridAnalyzer, NoGridForUnusableTempoOrDuration) {
    struct Case {
        float anchor, bpm, duration;
    };
    // NaN compares false with everything, so a test like bpm <= 0 lets it pass. 1e30 is finite and
    // positive, yet its beat interval of 6e-29 s is too small to move a float time of ordinary
    // size, so the tempo needs an upper limit as well.
    for (const Case& c : {Case{0, 0, 10}, Case{0, -120, 10}, Case{0, 120, 0}, Case{0, NAN, 10}, Case{0, INFINITY, 10},
                          Case{0, 120, INFINITY}, Case{NAN, 120, 10}, Case{0, 1e30f, 10}}) {
        TrackAnalysis a;
        // The stale beat shows that a refused grid empties the record instead of leaving the
        // previous beats in it.
        a.beats.push_back(TrackBeat{});
        BeatGridAnalyzer::BuildGrid(a, c.anchor, c.bpm, c.duration);
        EXPECT_TRUE(a.beats.empty()) << c.bpm;
        EXPECT_FALSE(a.isAnalyzed);
    }
}

TEST(BeatGridAnalyzer, FirstOnsetFromTheLoudnessRise) {
    const int rate = 44100;
    // Silent lead-in, then drums: found within 5 ms.
    const std::vector<float> drums = test::DrumLoop(174, 8.0, rate, 2, 1.234);
    // The length is given in frames, hence the division by the two channels.
    EXPECT_NEAR(BeatGridAnalyzer::FindFirstOnset(drums.data(), static_cast<std::int32_t>(drums.size() / 2), 2, rate),
                1.234f, 0.005f);

    // A slow rise: no 5 ms block rises by 3 % of the maximum, so the first block above 5 % wins.
    std::vector<float> ramp(static_cast<std::size_t>(rate) * 5);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        // The gain climbs from 0 to 1 over 5 s, about 0.1 % of the maximum per 5 ms block, and
        // reaches 5 % at 0.05 * 5 = 0.25 s. A 200 Hz wave repeats every 5 ms, so a block holds
        // about one whole cycle and its loudness follows the gain, not the phase.
        const float gain = static_cast<float>(i) / static_cast<float>(ramp.size());
        ramp[i] = gain * std::sin(2.0f * 3.14159265f * 200.0f * static_cast<float>(i) / rate);
    }
    EXPECT_NEAR(BeatGridAnalyzer::FindFirstOnset(ramp.data(), static_cast<std::int32_t>(ramp.size()), 1, rate), 0.25f,
                0.01f);

    const std::vector<float> silence(static_cast<std::size_t>(rate) * 2, 0.0f);
    // Zero is the answer for silence, for too little audio and for a null pointer, so a caller
    // cannot tell these from an onset at the very start. A 5 ms block is about 220 frames here,
    // which puts three blocks at some 660.
    EXPECT_EQ(BeatGridAnalyzer::FindFirstOnset(silence.data(), rate * 2, 1, rate), 0.0f);
    EXPECT_EQ(BeatGridAnalyzer::FindFirstOnset(drums.data(), 600, 2, rate), 0.0f);  // under 3 blocks
    EXPECT_EQ(BeatGridAnalyzer::FindFirstOnset(nullptr, 600, 2, rate), 0.0f);

    const std::vector<float> positions = {0.8f, 1.2f};
    // The same vector serves as positions and strengths. The earlier position is returned, but
    // without a usable tempo, or without beats, the result is 0.
    EXPECT_EQ(FindFirstBeat(positions, positions, 174.0f, rate), 0.8f);
    EXPECT_EQ(FindFirstBeat(positions, positions, 0.0f, rate), 0.0f);
    EXPECT_EQ(FindFirstBeat({}, {}, 174.0f, rate), 0.0f);
}

TEST(BeatGridAnalyzer, TempoRoundingAndUncertainty) {
    // Without the flag the tempo goes to the nearest half: 140.26 * 2 = 280.52 rounds to 281,
    // giving 140.5. With it the tempo goes to a whole number, and a half rounds up.
    EXPECT_EQ(RoundGridTempo(140.26f, false), 140.5f);
    EXPECT_EQ(RoundGridTempo(140.2f, false), 140.0f);
    EXPECT_EQ(RoundGridTempo(174.4f, true), 174.0f);
    EXPECT_EQ(RoundGridTempo(174.5f, true), 175.0f);
    // The limit itself still counts as certain; the tempo is uncertain strictly below 0.15.
    EXPECT_FALSE(IsTempoUncertain(0.15f));
    EXPECT_TRUE(IsTempoUncertain(0.1499f));
}

// Takes interleaved samples by value, so a caller can keep its own copy or hand over a temporary.
AnalysisAudioBuffer BufferOf(std::vector<float> samples, int rate, int channels) {
    AnalysisAudioBuffer b;
    // The frame count has to be read before the move, which takes the contents out of samples.
    b.frames = samples.size() / static_cast<std::size_t>(channels);
    b.samples = std::move(samples);
    b.sampleRate = rate;
    b.channels = channels;
    return b;
}

TEST(BeatGridAnalyzer, AnalysesADrumLoopFromBufferAndFileAlike) {
    test::TempHome home;
    const int rate = 44100;
    const GenreProfile dnb = FindGenreProfile("dnb");
    const std::vector<float> loop = test::DrumLoop(172, 30.0, rate, 2, 0.5);
    const AnalysisAudioBuffer buffer = BufferOf(loop, rate, 2);

    float bpm = 0.0f;
    // Starts as true so that the later check proves AnalyzeBuffer wrote it.
    bool uncertain = true;
    TrackAnalysis fromBuffer;
    ASSERT_TRUE(BeatGridAnalyzer::AnalyzeBuffer(buffer, bpm, fromBuffer, &uncertain, dnb, nullptr));
    EXPECT_EQ(bpm, 172.0f);
    EXPECT_FALSE(uncertain);
    EXPECT_EQ(fromBuffer.bpm, 172.0f);
    EXPECT_TRUE(fromBuffer.isAnalyzed);
    EXPECT_NEAR(fromBuffer.firstBeatTime, 0.5f, 0.01f);
    EXPECT_LT(fromBuffer.beats.back().time, buffer.Duration());

    // The same audio as a file: 16-bit samples, so compare against the buffer of those.
    std::vector<std::int16_t> pcm(loop.size());
    std::vector<float> quantised(loop.size());
    for (std::size_t i = 0; i < loop.size(); ++i) {
        // Scaling by 32767 keeps a full-scale 1.0 inside 16 bits, where 32768 would overflow.
        // Dividing by 32768 below gives the values the file variant must decode to, since the two
        // records are compared exactly.
        pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(loop[i], -1.0f, 1.0f) * 32767.0f));
        quantised[i] = static_cast<float>(pcm[i]) / 32768.0f;
    }
    const std::string path = home.Root() + "/loop.wav";
    test::WritePcm16Wav(path, pcm, rate, 2);
    TrackAnalysis fromFile;
    float fileBpm = 0.0f;
    // The uncertainty output and the cancel flag are both optional and may be null.
    ASSERT_TRUE(BeatGridAnalyzer::AnalyzeFile(path, fileBpm, fromFile, nullptr, dnb, nullptr));
    TrackAnalysis fromQuantised;
    float quantisedBpm = 0.0f;
    ASSERT_TRUE(BeatGridAnalyzer::AnalyzeBuffer(BufferOf(quantised, rate, 2), quantisedBpm, fromQuantised, nullptr,
                                                dnb, nullptr));
    EXPECT_EQ(fileBpm, quantisedBpm);
    EXPECT_EQ(fromFile, fromQuantised);
}

// A damaged float file: samples that are not numbers count as silence on every tempo path
// (SoundTouch, the onset detectors, the anchor), with the job's mono mix built or not, so the
// loop reads what its clean copy reads.
TEST(BeatGridAnalyzer, NonFiniteSamplesReadAsSilence) {
    const int rate = 44100;
    struct Case {
        const char* profile;
        double bpm;
        test::DrumPattern pattern;
    };
    for (const Case& c : {Case{"house", 128, test::DrumPattern::FourOnFloor},
                          Case{"", 128, test::DrumPattern::FourOnFloor},
                          Case{"dnb", 174, test::DrumPattern::TwoStep}}) {
        // An empty id in the table stands for the fallback profile, so the loop also covers a
        // track without a chosen genre.
        const GenreProfile profile = c.profile[0] != 0 ? FindGenreProfile(c.profile) : FallbackGenreProfile();
        const std::vector<float> clean = test::DrumLoop(c.bpm, 30.0, rate, 2, 0.3, c.pattern);
        std::vector<float> sprinkled = clean;  // 1 % NaN, on both channels
        // The odd step makes hits alternate between channels: 50 is even and lands in the left,
        // 151 is odd and lands in the right.
        for (std::size_t i = 50; i < sprinkled.size(); i += 101) sprinkled[i] = NAN;
        std::vector<float> leading = clean;  // a block of NaN and two infinities in the lead-in
        // The first drum comes at 0.3 s, interleaved sample 26460, so the damage up to index 9003
        // lies wholly in the silence before it.
        std::fill_n(leading.begin(), 8192, NAN);
        leading[9000] = INFINITY;
        leading[9003] = -INFINITY;

        float cleanBpm = 0.0f;
        TrackAnalysis cleanGrid;
        ASSERT_TRUE(BeatGridAnalyzer::AnalyzeBuffer(BufferOf(clean, rate, 2), cleanBpm, cleanGrid, nullptr, profile,
                                                    nullptr));
        EXPECT_NEAR(cleanBpm, c.bpm, 0.5);
        for (const std::vector<float>* damaged : {&sprinkled, &leading}) {
            for (const bool withMono : {false, true}) {
                SCOPED_TRACE(std::string(c.profile) + (damaged == &leading ? " leading" : " sprinkled") +
                             (withMono ? " with mono" : ""));
                AnalysisAudioBuffer buffer = BufferOf(*damaged, rate, 2);
                // The mix is built from the already damaged samples, so BuildMono has to cope with
                // them too.
                if (withMono) buffer.BuildMono();
                float bpm = 0.0f;
                TrackAnalysis grid;
                ASSERT_TRUE(BeatGridAnalyzer::AnalyzeBuffer(buffer, bpm, grid, nullptr, profile, nullptr));
                EXPECT_EQ(bpm, cleanBpm);
                EXPECT_EQ(grid.beats.size(), cleanGrid.beats.size());
                // The tempo must match exactly, but the anchor gets a little over one 5 ms block,
                // because silenced samples can change which block first shows the rise.
                EXPECT_NEAR(grid.firstBeatTime, cleanGrid.firstBeatTime, 0.006f);
            }
        }
    }
}

// Given the job's mono mix, the tempo and grid stage makes no whole-track copy of its own: on
// a three-hour set every copy is another 1.9 GB. Its tempo is the one it finds mixing alone.
TEST(BeatGridAnalyzer, ReadsTheJobsMonoMixWithoutCopyingTheTrack) {
    const int rate = 44100;
    for (const char* id : {"house", "dnb"}) {
        SCOPED_TRACE(id);
        const GenreProfile profile = FindGenreProfile(id);
        // Comparing with a std::string compares the text; two char pointers would compare
        // addresses.
        const std::vector<float> loop = test::DrumLoop(id == std::string("dnb") ? 174 : 128, 60.0, rate, 2, 0.3,
                                                       test::DrumPattern::FourOnFloor);
        float ownBpm = 0.0f;
        TrackAnalysis own;
        ASSERT_TRUE(BeatGridAnalyzer::AnalyzeBuffer(BufferOf(loop, rate, 2), ownBpm, own, nullptr, profile, nullptr));
        AnalysisAudioBuffer buffer = BufferOf(loop, rate, 2);
        // Built before the watch starts, so that the mix itself is not counted among the
        // allocations of the analysis.
        buffer.BuildMono();
        float bpm = 0.0f;
        TrackAnalysis shared;
        std::size_t largest = 0;
        {
            test::AllocationWatch watch;
            ASSERT_TRUE(BeatGridAnalyzer::AnalyzeBuffer(buffer, bpm, shared, nullptr, profile, nullptr));
            largest = watch.Largest();
        }
        EXPECT_EQ(bpm, ownBpm);
        EXPECT_EQ(shared, own);
        if (test::AllocationWatch::Available()) {
            // The mix of 60 s is about 10.6 MB, so the limit is about 1.3 MB: room for working
            // buffers, but not for a copy of the track. The check is skipped where allocations
            // cannot be watched.
            EXPECT_LT(largest, buffer.mono.size() * sizeof(float) / 8) << "largest allocation in bytes";
        }
    }
}

TEST(BeatGridAnalyzer, InvalidCancelledAndUnreadableInputLeaveTheRecordReset) {
    const int rate = 44100;
    const GenreProfile dnb = FindGenreProfile("dnb");
    // Fills the record with values that differ from a fresh one, so comparing with TrackAnalysis{}
    // afterwards shows a full reset.
    const auto dirty = [] {
        TrackAnalysis a;
        a.bpm = 99.0f;
        a.gridOffset = 1.0f;
        a.isAnalyzed = true;
        a.isManuallyEdited = true;
        a.beats.push_back(TrackBeat{});
        a.drops.push_back(TrackDrop{});
        return a;
    };
    float bpm = 0.0f;
    bool uncertain = true;

    TrackAnalysis a = dirty();
    EXPECT_FALSE(BeatGridAnalyzer::AnalyzeBuffer(AnalysisAudioBuffer{}, bpm, a, &uncertain, dnb, nullptr));
    EXPECT_EQ(a, TrackAnalysis{});
    // The flag came in as true, so a failed analysis clears it along with the record.
    EXPECT_FALSE(uncertain);

    // The flag is set before the call, so a loop that could be analysed is refused because of the
    // cancellation alone.
    const std::atomic<bool> cancel{true};
    a = dirty();
    EXPECT_FALSE(BeatGridAnalyzer::AnalyzeBuffer(BufferOf(test::DrumLoop(174, 5.0, rate, 1), rate, 1), bpm, a, nullptr,
                                                 dnb, &cancel));
    EXPECT_EQ(a, TrackAnalysis{});

    test::TempHome home;
    a = dirty();
    EXPECT_FALSE(BeatGridAnalyzer::AnalyzeFile(home.Root() + "/missing.wav", bpm, a, nullptr, dnb, nullptr));
    EXPECT_EQ(a, TrackAnalysis{});

    // Silence: no onset and no SoundTouch beat, a grid from 0 at the profile's middle tempo.
    a = dirty();
    // Unlike the failures above, silence succeeds: the caller gets a usable grid, and the old
    // drops are gone.
    ASSERT_TRUE(BeatGridAnalyzer::AnalyzeBuffer(BufferOf(std::vector<float>(rate * 4, 0.0f), rate, 1), bpm, a,
                                                nullptr, dnb, nullptr));
    EXPECT_EQ(bpm, 175.0f);
    EXPECT_EQ(a.firstBeatTime, 0.0f);
    ASSERT_FALSE(a.beats.empty());
    EXPECT_EQ(a.beats[0].time, 0.0f);
    EXPECT_EQ(a.gridOffset, 0.0f);
    EXPECT_TRUE(a.drops.empty());
}

// Log numbers keep the full stop in a decimal-comma locale; the buffer variant tags its lines.
TEST(BeatGridAnalyzer, LogLinesAreLocaleFreeAndTagged) {
    test::TempHome home;
    test::GermanLocale german(home.Root());
    // With the C library still in its default locale, numbers print with a full stop anyway and
    // the test would prove nothing.
    if (!german.CLibraryActive()) GTEST_SKIP() << "no de_DE locale for the C library";
    test::LogCapture log;
    const int rate = 8000;
    const std::vector<float> silence(static_cast<std::size_t>(rate) * 3, 0.0f);
    float bpm = 0.0f;
    TrackAnalysis a;
    ASSERT_TRUE(BeatGridAnalyzer::AnalyzeBuffer(BufferOf(silence, rate, 1), bpm, a, nullptr,
                                                FindGenreProfile("dnb"), nullptr));
    std::vector<std::int16_t> pcm(silence.size(), 0);
    const std::string path = home.Root() + "/quiet.wav";
    test::WritePcm16Wav(path, pcm, rate, 1);
    ASSERT_TRUE(BeatGridAnalyzer::AnalyzeFile(path, bpm, a, nullptr, FindGenreProfile("dnb"), nullptr));
    EXPECT_TRUE(log.Contains("BeatGridAnalyzer: [buffer] BPM=175.000000 (profile=dnb)"));
    // The tagged line cannot satisfy this check, because [buffer] stands between the prefix and
    // BPM. It therefore needs the line written by AnalyzeFile.
    EXPECT_TRUE(log.Contains("BeatGridAnalyzer: BPM=175.000000 (profile=dnb)"));
    EXPECT_TRUE(log.Contains("BPMDetector: Aggressive pipeline (dnb), 0 sub-band onsets, range 169-180"));
    EXPECT_TRUE(log.Contains("BeatGridAnalyzer: No beats detected, using BPM-only grid"));
    EXPECT_TRUE(log.Contains("anchor phase 0.000000s"));
}

}  // namespace
}  // namespace qrtn
