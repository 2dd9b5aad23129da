// The track bodies on the timeline and the painters of their insides: colours, the state
// shading of clips and chunks, mix-cut lines, labels, hot cues, the audition flash, split
// outlines, the beat ticks, the section band and the CPU waveform of real decoded audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio/files/AnalysisRecord.h"
#include "audio/files/AudioFileReader.h"
#include "core/Locale.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "support/AudioFixtures.h"
#include "support/MixBuilder.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/PeakEnvelopeMap.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

using test::DrawnShape;
using test::MakeSection;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ------------------------------------------------------------------------------ colours

TEST(BodyColours, DeckGreyAndDesaturatedColours) {
    EXPECT_EQ(DeckColor(0), 0xff4444efu);
    EXPECT_EQ(DeckColor(4), 0xff4444efu);  // deck 4 is red again
    EXPECT_EQ(DeckColor(3), 0xfff755a8u);
    EXPECT_EQ(DeckColor(-1), 0xffc8c8c8u);
    EXPECT_EQ(DeckColorWithAlpha(2, 12), 0x0cf6823bu);
    EXPECT_EQ(DeckColorWithAlpha(-3, 60), 0x3cc8c8c8u);
    // (0x3b + 0x82 + 0xf6) / 3 = 145; x 0.7 = 101.5 -> 101.
    EXPECT_EQ(GrayscaleColor(0xaff6823b, 0.7f), 0xaf656565u);
    EXPECT_EQ(GrayscaleColor(0x80ffffff, 2.0f), 0x80ffffffu);  // clamped to 255
    EXPECT_EQ(DesaturateColor(0x12345678, 1.0f, 1.0f), 0x12345678u);
    // R 239, G 68, B 68, mean 125: (239 x .42 + 125 x .58) x .72 = 124.47; (68 x .42 + 72.5) x .72 = 72.76.
    EXPECT_EQ(DesaturateColor(0x0c4444ef, 0.42f, 0.72f), 0x0c48487cu);
    EXPECT_EQ(DesaturateColor(0xff4444ef, 0.0f, 1.0f), 0xff7d7d7du);
    EXPECT_EQ(DesaturateColor(0xff4444ef, kNaN, kNaN), 0xff000000u);  // never NaN into a colour
}

TEST(BodyColours, KeyCompatibilityByWheelDistance) {
    constexpr ImU32 green = 0xff5ac846, amber = 0xff46bedc, red = 0xff5050dc, grey = 0xff787878;
    const struct {
        const char* a;
        const char* b;
        ImU32 colour;
    } cases[] = {
        {"8A", "8A", green}, {"8A", "8B", amber}, {"8A", "9A", green},  {"12B", "1B", green},
        {"8A", "10A", amber}, {"1A", "11A", amber}, {"8A", "11A", red}, {"8A", "9B", red},
        {"Am", "8A", green},  {"", "8A", grey},     {"8A", "...", grey}, {"13A", "1A", grey},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyCompatibilityColor(c.a, c.b), c.colour) << c.a << " / " << c.b;
}

// --------------------------------------------------------------------------- beat ticks

TEST(BeatTicks, ClassesAndThresholdsByBarWidth) {
    EXPECT_EQ(ClassifyBeatIndex(0), BeatTickClass::Bar32);
    EXPECT_EQ(ClassifyBeatIndex(64), BeatTickClass::Bar16);
    EXPECT_EQ(ClassifyBeatIndex(32), BeatTickClass::Bar8);
    EXPECT_EQ(ClassifyBeatIndex(16), BeatTickClass::Bar4);
    EXPECT_EQ(ClassifyBeatIndex(4), BeatTickClass::Bar);
    EXPECT_EQ(ClassifyBeatIndex(5), BeatTickClass::Beat);
    EXPECT_EQ(ClassifyBeatIndex(-128), BeatTickClass::Bar32);
    EXPECT_EQ(ClassifyBeatIndex(-4), BeatTickClass::Bar);  // remainders keep their sign

    // A 120 BPM grid (2 s bars) over 512 bars; the zoom gives the bar width in px.
    const auto layout = [](float barPx) {
        BeatGridView v;
        v.bpm = 120.0f;
        v.length = 1024.0f;
        v.trackDuration = 1024.0f;
        v.zoomH = barPx / 2.0f;
        v.minX = 0.0f;
        v.maxX = 1.0e7f;
        std::vector<BeatTick> ticks;
        LayoutBeatTicks(v, ticks);
        return ticks;
    };
    // Per class: ticks drawn, numbers written.
    struct Row {
        float barPx;
        bool tick[6];
        bool label[6];
    };
    const Row rows[] = {
        {7.9f, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {8.0f, {1, 1, 1, 0, 0, 0}, {1, 1, 0, 0, 0, 0}},
        {10.0f, {1, 1, 1, 0, 0, 0}, {1, 1, 1, 0, 0, 0}},
        {12.0f, {1, 1, 1, 1, 0, 0}, {1, 1, 1, 0, 0, 0}},
        {20.0f, {1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0}},
        {25.0f, {1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 0}},
        {50.0f, {1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 0}},
        {80.0f, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 0}},
    };
    for (const Row& row : rows) {
        bool ticked[6] = {};
        bool labelled[6] = {};
        for (const BeatTick& t : layout(row.barPx)) {
            ticked[static_cast<int>(t.kind)] = true;
            if (t.barNumber >= 0) labelled[static_cast<int>(t.kind)] = true;
        }
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(ticked[k], row.tick[k]) << row.barPx << " px per bar, class " << k;
            EXPECT_EQ(labelled[k], row.label[k]) << row.barPx << " px per bar, class " << k;
        }
    }
}

TEST(BeatTicks, BarNumbersCountFromTrackZeroAndFollowTheItem) {
    BeatGridView v;
    v.bpm = 120.0f;  // 0.5 s beats, 2 s bars
    v.origin = 2.5f;  // grid index 0 lies in the track's second bar
    v.ratio = 2.0f;   // two source seconds per mix second
    v.offsetInTrack = 1.0f;
    v.length = 40.0f;
    v.itemStart = 100.0f;
    v.trackDuration = 300.0f;
    v.areaLeft = 50.0f;
    v.scrollX = 90.0f;
    v.zoomH = 40.0f;  // 40 px per bar
    v.minX = 0.0f;
    v.maxX = 1.0e6f;
    std::vector<BeatTick> ticks;
    LayoutBeatTicks(v, ticks);
    ASSERT_FALSE(ticks.empty());
    // Index 0 (a 32-bar line) at source 2.5 s: mix 100 + 1.5 / 2, numbered 1 from the track's zero.
    EXPECT_EQ(ticks.front().kind, BeatTickClass::Bar32);
    EXPECT_FLOAT_EQ(ticks.front().x, 50.0f + (100.75f - 90.0f) * 40.0f);
    EXPECT_EQ(ticks.front().barNumber, 1);
    for (const BeatTick& t : ticks) {
        // Only inside the item's source range [1, 81] and on the screen range.
        const double source = (t.x - 50.0 + (90.0 - 100.0) * 40.0) / 40.0 * 2.0 + 1.0;
        EXPECT_GE(source, 1.0 - 1e-3);
        EXPECT_LE(source, 81.0 + 1e-3);
        if (t.barNumber >= 0) EXPECT_EQ(t.barNumber, static_cast<int>(std::floor(source / 2.0 + 1e-4)));
        // Styled at the bar width on the screen (tempo ratio included), not in the source.
        const BeatTickStyle style = BeatTickStyleFor(t.kind, 40.0f);
        EXPECT_TRUE(t.style.tick);
        EXPECT_EQ(t.style.label, style.label) << "class " << static_cast<int>(t.kind);
        EXPECT_EQ(t.style.tickColour, style.tickColour);
        EXPECT_EQ(t.style.width, style.width);
    }
    // A grid before the track's zero: no beat before 0 s, so no number below 0.
    v.origin = -1.5f;
    v.offsetInTrack = 0.0f;
    LayoutBeatTicks(v, ticks);
    ASSERT_FALSE(ticks.empty());
    for (const BeatTick& t : ticks) EXPECT_GE(t.x, 50.0f + (100.0f - 90.0f) * 40.0f);
    // The visible x range limits the ticks, not only the item.
    v.minX = 500.0f;
    v.maxX = 600.0f;
    LayoutBeatTicks(v, ticks);
    for (const BeatTick& t : ticks) EXPECT_TRUE(t.x >= 500.0f && t.x <= 600.0f) << t.x;
    // Unusable numbers draw nothing.
    for (float bad : {kNaN, kInf, 0.0f, -120.0f}) {
        BeatGridView w = v;
        w.bpm = bad;
        LayoutBeatTicks(w, ticks);
        EXPECT_TRUE(ticks.empty()) << bad;
        w = v;
        w.offsetInTrack = bad == 0.0f ? kNaN : bad;
        w.zoomH = bad;
        LayoutBeatTicks(w, ticks);
        EXPECT_TRUE(ticks.empty()) << bad;
    }
}

// ---------------------------------------------------------------------------- sections

TEST(SectionBand, SpansClippedSortedAndGapsBetween) {
    // Item: mix 100..200 s over source 20..220 (ratio 2), band 0..1000 px.
    const std::vector<TrackSection> sections = {
        MakeSection(kSectionDrop, 120.0f, 160.0f),      // mix 150..170 -> 500..700
        MakeSection(kSectionIntro, 0.0f, 40.0f),        // mix 90..110 -> clipped 0..100
        MakeSection(kSectionBreakdown, 300.0f, 400.0f), // after the item: dropped
        MakeSection(kSectionDrop, 60.0f, 60.0f),        // empty: dropped
        MakeSection(7, 200.0f, 240.0f),                 // mix 190..210 -> 900..1000
    };
    std::vector<SectionSpan> spans;
    LayoutSectionBand(sections, 2.0f, 20.0f, 100.0f, 100.0f, 0.0f, 1000.0f, spans);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].type, kSectionIntro);
    EXPECT_FLOAT_EQ(spans[0].x0, 0.0f);
    EXPECT_FLOAT_EQ(spans[0].x1, 100.0f);
    EXPECT_FLOAT_EQ(spans[1].x0, 500.0f);
    EXPECT_FLOAT_EQ(spans[1].x1, 700.0f);
    EXPECT_FLOAT_EQ(spans[2].x0, 900.0f);
    EXPECT_FLOAT_EQ(spans[2].x1, 1000.0f);
    std::vector<std::pair<float, float>> gaps;
    SectionBandGaps(spans, 0.0f, 1000.0f, gaps);
    const std::vector<std::pair<float, float>> expected = {{100.0f, 500.0f}, {700.0f, 900.0f}};
    EXPECT_EQ(gaps, expected);
    // Overlapping spans leave no gap between them; the tail is a gap.
    SectionBandGaps({{10, 50, 1, 1}, {30, 40, 2, 1}, {45, 60, 2, 2}}, 0.0f, 100.0f, gaps);
    const std::vector<std::pair<float, float>> overlapping = {{0.0f, 10.0f}, {60.0f, 100.0f}};
    EXPECT_EQ(gaps, overlapping);
    // Zero or negative length and NaN offsets place nothing.
    for (float length : {0.0f, -5.0f, kNaN}) {
        LayoutSectionBand(sections, 1.0f, 0.0f, 0.0f, length, 0.0f, 100.0f, spans);
        EXPECT_TRUE(spans.empty()) << length;
    }
    LayoutSectionBand(sections, 1.0f, kNaN, 0.0f, 100.0f, 0.0f, 100.0f, spans);
    EXPECT_TRUE(spans.empty());
}

// ------------------------------------------------------------------------- mix-cut lines

TEST(MixCutLines, ClampedDroppedOrKeptByPiece) {
    // Piece at 100..200 px, visible 120..200 (the canvas starts at 120).
    const auto place = [](float x, bool in, bool stored, bool first, bool last) {
        MixCutPlacement p;
        p.x = x;
        p.isCutIn = in;
        p.stored = stored;
        p.firstItem = first;
        p.lastItem = last;
        p.left = 100.0f;
        p.right = 200.0f;
        p.visibleLeft = 120.0f;
        p.visibleRight = 200.0f;
        p.canvasLeft = 120.0f;
        p.canvasRight = 900.0f;
        float out = -1.0f;
        return PlaceMixCutLine(p, &out) ? out : -1.0f;
    };
    const struct {
        const char* what;
        float x;
        bool in, stored, first, last;
        float expected;
    } cases[] = {
        {"cut-in inside the piece", 150, true, false, false, false, 150},
        {"cut-in left of the first piece: clamped, but left of the canvas", 50, true, false, true, false, -1},
        {"cut-in on the piece but left of the canvas", 110, true, false, false, false, -1},
        {"cut-in left of a middle piece, off it", 50, true, false, false, false, -1},
        {"cut-out right of a piece that is not last", 250, false, false, false, false, -1},
        {"cut-out right of the last piece: clamped", 250, false, false, false, true, 200},
        {"cut-in right of any piece", 250, true, false, true, true, -1},
        {"a line on the shared right edge, not last", 200, true, false, true, false, -1},
        {"a line on the right edge of the last piece", 200, true, false, false, true, 200},
        {"stored cut-in on a later piece", 150, true, true, false, true, -1},
        {"stored cut-in on the first piece, off the piece", 600, true, true, true, false, 600},
        {"stored cut-out off the canvas", 950, false, true, false, true, -1},
        {"NaN", kNaN, true, false, true, true, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(place(c.x, c.in, c.stored, c.first, c.last), c.expected) << c.what;
    // With the canvas further left the clamped cut-in of the first piece shows.
    MixCutPlacement p;
    p.x = 50.0f;
    p.isCutIn = true;
    p.firstItem = true;
    p.left = p.visibleLeft = 100.0f;
    p.right = p.visibleRight = 200.0f;
    float x = 0.0f;
    ASSERT_TRUE(PlaceMixCutLine(p, &x));
    EXPECT_EQ(x, 100.0f);
}

// ------------------------------------------------------------------- CPU waveform columns

// The mean over the column's blocks of their mean of the frames' average absolute sample, straight
// from the samples: the columns' rule computed apart from the envelope and its prefix sums.
std::vector<WaveformColumn> ReferenceColumns(const DecodedAudio& audio, const WaveformColumnsInput& in) {
    std::vector<WaveformColumn> out;
    const auto frames = static_cast<std::int64_t>(audio.samples.size() / static_cast<std::size_t>(audio.channels));
    const std::int64_t blocks = (frames + 255) / 256;
    const auto blockMean = [&](std::int64_t b) {
        double sum = 0.0;
        const std::int64_t end = std::min(frames, (b + 1) * 256);
        for (std::int64_t f = b * 256; f < end; ++f) {
            double frame = 0.0;
            for (int c = 0; c < audio.channels; ++c) {
                frame += std::fabs(audio.samples[static_cast<std::size_t>(f * audio.channels + c)]);
            }
            sum += frame / audio.channels;
        }
        return sum / static_cast<double>(end - b * 256);
    };
    const int columns = std::min(8000, static_cast<int>(in.visibleRight - in.visibleLeft) + 1);
    for (int i = 0; i < columns; ++i) {
        const float x = in.visibleLeft + static_cast<float>(i);
        const double s = static_cast<double>((x - in.left) / (in.right - in.left)) * in.length * in.ratio + in.offsetInTrack;
        const double perBlock = audio.sampleRate / 256.0;
        const auto b0 = static_cast<std::int64_t>(perBlock * s);
        if (s < 0.0 || b0 >= blocks) continue;
        const auto b1 = std::clamp(static_cast<std::int64_t>(perBlock * (s + static_cast<double>(in.ratio) / in.zoomH)), b0, blocks - 1);
        double sum = 0.0;
        for (std::int64_t b = b0; b <= b1; ++b) sum += blockMean(b);
        const float a = static_cast<float>(std::min(1.0, sum / static_cast<double>(b1 - b0 + 1))) * in.halfHeight;
        if (a > 0.5f) out.push_back({x, a});
    }
    return out;
}

class WaveformColumns : public test::TempHomeTest {};

TEST_F(WaveformColumns, RealFilesMatchTheSamples) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string wav = home.Root() + "/swell.wav";
    // A tone swelling and falling on two channels of different level, and a silent gap.
    ASSERT_TRUE(test::RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "6", "sine", "220",
                                 "sine", "330", "fade", "t", "2", "6", "3", "pad", "0", "1", "remix", "1v0.9", "2v0.4"}));
    std::vector<std::string> files = {wav};
    if (test::ToolAvailable("lame")) {
        const std::string mp3 = home.Root() + "/swell.mp3";
        if (test::RunToolOk({"lame", "--quiet", "-b", "192", wav, mp3})) files.push_back(mp3);
    }
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        DecodedAudio audio;
        ASSERT_TRUE(AudioFileReader::LoadFile(path, audio));
        AudioAnalysisCache record;
        GeneratePeaks(audio.samples, audio.sampleRate, audio.channels, record);
        ASSERT_FALSE(record.peaks.empty());
        PeakEnvelopeMap map;
        const PeakEnvelope& envelope = map.Store(path, record.peaks, audio.sampleRate, 0.0f);
        // Fit (7 s over 300 px, many blocks a column), 50 px/s and 500 px/s; a stretched
        // track (ratio 1.25) with an offset, and a clip running off both canvas edges.
        const struct {
            float zoom, ratio, offset, length, scroll;
        } views[] = {{300.0f / 7.0f, 1.0f, 0.0f, 7.0f, 0.0f},
                     {50.0f, 1.25f, 0.5f, 5.0f, 0.0f},
                     {500.0f, 1.0f, 1.0f, 5.0f, 1.5f}};
        for (const auto& v : views) {
            SCOPED_TRACE(v.zoom);
            WaveformColumnsInput in;
            in.left = 100.0f + (0.0f - v.scroll) * v.zoom;
            in.right = in.left + v.length * v.zoom;
            in.visibleLeft = std::max(100.0f, in.left);
            in.visibleRight = std::min(1100.0f, in.right);
            in.length = v.length;
            in.ratio = v.ratio;
            in.offsetInTrack = v.offset;
            in.zoomH = v.zoom;
            in.halfHeight = 40.0f;
            std::vector<WaveformColumn> columns;
            ComputeWaveformColumns(envelope, in, columns);
            const std::vector<WaveformColumn> expected = ReferenceColumns(audio, in);
            ASSERT_GT(expected.size(), 100u);
            ASSERT_EQ(columns.size(), expected.size());
            for (std::size_t i = 0; i < columns.size(); ++i) {
                ASSERT_EQ(columns[i].x, expected[i].x) << i;
                ASSERT_NEAR(columns[i].amp, expected[i].amp, 2e-4f) << "column " << i;
            }
        }
    }
}

TEST(WaveformColumnsHostile, BadPeaksAndGeometryNeverGiveNaN) {
    PeakEnvelopeMap map;
    std::vector<WaveformPeak> peaks(1000, {0.8f, 0.5f});
    peaks[10] = {kNaN, kNaN};
    peaks[11] = {kInf, kInf};
    peaks[12] = {-1.0f, -3.0f};
    const PeakEnvelope& envelope = map.Store("/bad", peaks, 0, kNaN);
    EXPECT_EQ(envelope.sampleRate, 44100);
    WaveformColumnsInput in;
    in.left = in.visibleLeft = 0.0f;
    in.right = in.visibleRight = 600.0f;
    in.length = 6.0f;
    in.zoomH = 100.0f;
    in.halfHeight = 30.0f;
    std::vector<WaveformColumn> columns;
    ComputeWaveformColumns(envelope, in, columns);
    ASSERT_FALSE(columns.empty());
    for (const WaveformColumn& c : columns) {
        ASSERT_TRUE(std::isfinite(c.amp) && c.amp <= 30.0f) << c.x;
    }
    const struct {
        const char* what;
        void (*spoil)(WaveformColumnsInput&);
    } spoilt[] = {
        {"NaN offset", [](WaveformColumnsInput& i) { i.offsetInTrack = kNaN; }},
        {"zero length clip", [](WaveformColumnsInput& i) { i.right = i.left; }},
        {"negative length clip", [](WaveformColumnsInput& i) { i.right = i.left - 50.0f; }},
        {"NaN edges", [](WaveformColumnsInput& i) { i.visibleLeft = kNaN; }},
        {"infinite ratio", [](WaveformColumnsInput& i) { i.ratio = kInf; i.offsetInTrack = 1e30f; }},
    };
    for (const auto& s : spoilt) {
        WaveformColumnsInput bad = in;
        s.spoil(bad);
        ComputeWaveformColumns(envelope, bad, columns);
        for (const WaveformColumn& c : columns) ASSERT_TRUE(std::isfinite(c.amp) && std::isfinite(c.x)) << s.what;
    }
    // An empty envelope gives no columns; a huge visible span at most 8000.
    ComputeWaveformColumns(PeakEnvelope{}, in, columns);
    EXPECT_TRUE(columns.empty());
    in.visibleRight = in.right = 1.0e7f;
    ComputeWaveformColumns(envelope, in, columns);
    EXPECT_LE(columns.size(), 8000u);
}

}  // namespace
}  // namespace qrtn
