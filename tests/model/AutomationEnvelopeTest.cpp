/*
 * Builds envelopes from small automation curves and lists of time ranges, then checks the stored
 * points and segments and the values sampled from them. Build turns the ranges into segments whose
 * edges get synthetic points, and the curve nodes inside them become real points. Sample
 * interpolates between those points and answers 0.5 where no segment applies. The later tests hold
 * the plain search as the reference: calls from several threads, calls with a cursor and calls
 * over whole runs of times must give its exact result.
 */
#include "model/AutomationEnvelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/MixBuilder.h"

namespace qrtn {
namespace {

AutomationCurve EnvelopeCurveOf(std::initializer_list<test::NodeDesc> nodes) {
    AutomationCurve c;
    c.nodes = test::Nodes(nodes);
    return c;
}

AutomationEnvelope Build(const AutomationCurve& curve, std::vector<TimeRange> ranges) {
    return AutomationEnvelope::Build(curve, ranges);
}

// One expected envelope point. Points made for a segment edge are synthetic and carry nodeIndex
// -1; a point taken from the curve carries its index in the curve's node list.
struct PointDesc {
    float time;
    float value;
    bool synthetic;
    int nodeIndex;
};

void ExpectPoints(const AutomationEnvelope& env, const std::vector<PointDesc>& expected) {
    // The size check must be an ASSERT: it leaves the helper before the loop can index past the
    // end of a shorter point list. It does not end the calling test.
    ASSERT_EQ(env.points().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const EnvelopePoint& p = env.points()[i];
        EXPECT_FLOAT_EQ(p.time, expected[i].time) << "point " << i;
        EXPECT_NEAR(p.value, expected[i].value, 1e-6f) << "point " << i;
        EXPECT_EQ(p.synthetic, expected[i].synthetic) << "point " << i;
        EXPECT_EQ(p.nodeIndex, expected[i].nodeIndex) << "point " << i;
    }
}

TEST(AutomationEnvelope, AnswersNeutralWhereItHasNothingToSay) {
    const AutomationCurve empty;
    const AutomationCurve ramp = EnvelopeCurveOf({{0, 0}, {10, 1}});
    const AutomationEnvelope none = Build(ramp, {});
    const AutomationEnvelope emptyCurve = Build(empty, {{0, 10}, {20, 30}});
    for (float t : {-5.0f, 0.0f, 5.0f, 15.0f, 25.0f, 1e6f}) {
        EXPECT_EQ(none.Sample(t), 0.5f) << "no ranges, t=" << t;
        EXPECT_EQ(emptyCurve.Sample(t), 0.5f) << "no nodes, t=" << t;
    }
    // A curve without nodes still yields a segment for each range, with both edges at the neutral
    // value, so callers can't read an empty curve from an empty segment list.
    EXPECT_EQ(emptyCurve.segments().size(), 2u);
    ExpectPoints(emptyCurve, {{0, 0.5f, true, -1}, {10, 0.5f, true, -1}, {20, 0.5f, true, -1}, {30, 0.5f, true, -1}});
}

TEST(AutomationEnvelope, MergesTouchingRangesAndDropsBadOnes) {
    const AutomationCurve ramp = EnvelopeCurveOf({{0, 0}, {20, 1}});
    // The ranges come in reverse order and 0.5 ms apart. Build has to order them before it can see
    // that they touch, and the result is one segment from 0 to 20. The 10 ms gap in the next
    // envelope is wide enough to stay open.
    const AutomationEnvelope merged = Build(ramp, {{10.0005f, 20}, {0, 10}});
    ASSERT_EQ(merged.segments().size(), 1u);
    EXPECT_FLOAT_EQ(merged.segments()[0].start, 0.0f);
    EXPECT_FLOAT_EQ(merged.segments()[0].end, 20.0f);

    const AutomationEnvelope apart = Build(ramp, {{0, 10}, {10.01f, 20}});
    ASSERT_EQ(apart.segments().size(), 2u);
    EXPECT_EQ(apart.Sample(10.005f), 0.5f) << "between the segments";
    // This time is 0.9 ms past the first segment's end at 10 s and still belongs to it, while
    // 10.005 does not. The ramp rises by 1 over 20 s, so the edge value is 10 / 20 = 0.5.
    EXPECT_NEAR(apart.Sample(10.0009f), 0.5f, 1e-6f);
    EXPECT_NEAR(apart.Sample(9.0f), 0.45f, 1e-6f);
    EXPECT_NEAR(apart.Sample(10.0009f), apart.Interpolate(0, apart.segments()[0].pointCount, 10.0009f), 0.0f)
        << "still inside the first segment";
    EXPECT_EQ(apart.Sample(-0.5f), 0.5f) << "before the first segment";
    EXPECT_EQ(apart.Sample(20.5f), 0.5f) << "after the last segment";

    // In order: an empty range, a reversed one, one with a NaN start and two with an infinite
    // edge. None may leave a segment behind.
    const AutomationEnvelope bad = Build(ramp, {{5, 5}, {6, 4}, {NAN, 3}, {1, INFINITY}, {-INFINITY, 2}});
    EXPECT_TRUE(bad.segments().empty());
    EXPECT_EQ(bad.Sample(3.0f), 0.5f);
}

TEST(AutomationEnvelope, NodesOutsideEveryRangeDoNotCount) {
    const AutomationCurve curve = EnvelopeCurveOf({{2, 0.2f}, {8, 0.8f}});
    // No node lies within 4 to 6 s, so the segment answers neutral although the line between the
    // nodes would pass through 0.4 at 4 s.
    const AutomationEnvelope middle = Build(curve, {{4, 6}});
    for (float t : {3.0f, 4.0f, 5.0f, 6.0f, 7.0f}) EXPECT_EQ(middle.Sample(t), 0.5f) << t;

    // Edge values come from the line between the two nodes, although each lies in another segment.
    const AutomationEnvelope split = Build(curve, {{0, 5}, {7, 10}});
    // The line climbs 0.6 over 6 s, or 0.1 a second, which gives 0.5 at 5 s and 0.7 at 7 s. The
    // edges at 0 and 10 s lie outside the nodes and take the nearest node's value.
    ExpectPoints(split, {{0, 0.2f, true, -1},
                         {2, 0.2f, false, 0},
                         {5, 0.5f, true, -1},
                         {7, 0.7f, true, -1},
                         {8, 0.8f, false, 1},
                         {10, 0.8f, true, -1}});
    ASSERT_EQ(split.segments().size(), 2u);
    // firstPoint counts in the one point list shared by the segments: the first segment owns
    // points 0 to 2, so the second begins at 3.
    EXPECT_EQ(split.segments()[1].firstPoint, 3);
    EXPECT_EQ(split.segments()[1].pointCount, 3);
    EXPECT_NEAR(split.Sample(3.5f), 0.35f, 1e-6f);
    EXPECT_EQ(split.Sample(6.0f), 0.5f);
    EXPECT_NEAR(split.Sample(9.0f), 0.8f, 1e-6f);
}

TEST(AutomationEnvelope, StepsAndShapes) {
    const AutomationCurve step = EnvelopeCurveOf({{1, 0.1f}, {3, 0.2f}, {3, 0.9f}, {5, 0.9f}});
    const AutomationEnvelope s = Build(step, {{0, 10}});
    EXPECT_FLOAT_EQ(s.Sample(3.0f), 0.9f) << "at a step the later node wins";
    EXPECT_FLOAT_EQ(s.Sample(0.5f), 0.1f) << "the first value holds before the first node";
    EXPECT_FLOAT_EQ(s.Sample(9.0f), 0.9f) << "the last value holds after the last node";

    const AutomationEnvelope narrow =
        Build(EnvelopeCurveOf({{0, 0.1f}, {3, 0.2f}, {3.00005f, 0.9f}, {6, 0.9f}}), {{0, 6}});
    // Plain interpolation would give about 0.48 here, since the time is two fifths of the way from
    // 0.2 to 0.9. Nodes this close must jump to the later value instead.
    EXPECT_FLOAT_EQ(narrow.Sample(3.00002f), 0.9f) << "nodes 0.05 ms apart act as a step";

    struct Case {
        int curve;
        float u;
        float expected;
    };
    // The shape of a stretch is read from the node at its end. Shape 1 gives u * u at 0.5, and
    // shape 2 gives 3u² - 2u³: at 0.25 that is 0.1875 - 0.03125 = 0.15625. The unknown shape 9
    // falls back to the straight line.
    const Case cases[] = {{0, 0.25f, 0.25f}, {1, 0.5f, 0.25f}, {2, 0.5f, 0.5f}, {2, 0.25f, 0.15625f}, {9, 0.25f, 0.25f}};
    for (const Case& k : cases) {
        const AutomationEnvelope e = Build(EnvelopeCurveOf({{0, 0}, {1, 1, k.curve}}), {{0, 1}});
        EXPECT_NEAR(e.Sample(k.u), k.expected, 1e-6f) << "curve " << k.curve << " at " << k.u;
    }
}

TEST(AutomationEnvelope, SamplesFromManyThreadsAtOnce) {
    AutomationCurve curve;
    for (int i = 0; i < 40; ++i) curve.nodes.push_back({i * 5.0f, (i % 7) / 6.0f, i % 3});
    // The sampled times run from 0 to 199.9 s, so they also cross the gaps at 60 to 62 and 130 to
    // 150 s.
    const AutomationEnvelope env = Build(curve, {{0, 60}, {62, 130}, {150, 200}});
    std::vector<float> expected;
    for (int i = 0; i < 2000; ++i) expected.push_back(env.Sample(i * 0.1f));

    // Each thread counts in its own element and the counts are read after the joins, so no lock is
    // needed. The thread number is captured by value because the loop changes it while threads
    // run.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < 2000; ++i) {
                    if (env.Sample(i * 0.1f) != expected[i]) ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// A reader's cursor skips the searches while the time stays between the same two points; what it
// answers is what the search answers, to the bit: time running forwards at frame steps,
// backwards, jumping, across segment gaps, steps and shapes, not a number, and a cursor carried
// over to another envelope.
TEST(AutomationEnvelope, ACursorAnswersWhatTheSearchAnswers) {
    AutomationCurve curve;
    for (int i = 0; i < 40; ++i) curve.nodes.push_back({i * 5.0f, (i % 7) / 6.0f, i % 3});
    curve.nodes.push_back({100.0f, 0.05f});  // a step: two nodes at one time
    // The extra node was appended after the one at 195 s, so the list has to be sorted before
    // Build. It then meets node 20, which has the value 1 at the same 100 s.
    curve.SortNodes();
    const AutomationEnvelope env = Build(curve, {{0, 60}, {62, 130}, {150, 200}});
    const AutomationEnvelope other = Build(EnvelopeCurveOf({{0, 0.3f}, {1, 0.6f}, {2, 0.1f, 2}}), {{0, 3}});
    std::vector<float> times;
    for (int i = 0; i < 200000; ++i) times.push_back(i / 1000.0f);        // forwards in frame steps
    // Runs from 220 s down to -29.95 s, past both ends of the envelope.
    for (int i = 0; i < 5000; ++i) times.push_back(220.0f - i * 0.05f);   // backwards
    std::uint32_t x = 3;
    // A fixed seed keeps the jumps repeatable. The shift leaves 24 bits, which a float holds
    // exactly, and the scale spreads them from -5 to just under 205 s.
    for (int i = 0; i < 5000; ++i) times.push_back(((x = x * 1664525u + 1013904223u) >> 8) * (210.0f / 16777216.0f) - 5.0f);
    times.insert(times.end(), {std::nanf(""), 100.0f, 99.9999f, 60.0f, 60.001f, 61.99f, 62.0f, -1.0f, 1e9f});
    EnvelopeCursor cursor;
    for (const float t : times) {
        const float expected = env.Sample(t);
        const float got = env.Sample(t, cursor);
        // NaN compares unequal to itself, so a NaN time needs the second half of the condition.
        ASSERT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected))) << "at " << t;
    }
    // The cursor still holds its place in env, whose points differ in number and time. It must
    // notice the change rather than use the old position.
    for (const float t : {0.5f, 1.5f, 2.5f, 0.7f}) ASSERT_EQ(other.Sample(t, cursor), other.Sample(t)) << t;

    // The run form answers the same over runs of any length, its cursor carried between them,
    // and fills a lane without segments with the neutral value.
    EnvelopeCursor runCursor;
    // The curve's values lie between 0 and 1, so an entry the run form fails to write keeps -1 and
    // shows up in the comparison.
    std::vector<float> values(times.size(), -1.0f);
    // The run lengths go 1, 38, 75 and so on up to at most 736, and std::min cuts the last one to
    // what is left. The step adds the old length to the position before it computes the next one.
    for (std::size_t at = 0, length = 1; at < times.size(); at += length, length = length % 700 + 37)
        env.Sample(times.data() + at, static_cast<std::int32_t>(std::min(length, times.size() - at)), values.data() + at,
                   runCursor);
    for (std::size_t i = 0; i < times.size(); ++i) {
        const float expected = env.Sample(times[i]);
        ASSERT_TRUE(values[i] == expected || (std::isnan(values[i]) && std::isnan(expected))) << "at " << times[i];
    }
    const AutomationEnvelope empty;
    empty.Sample(times.data(), 5, values.data(), runCursor);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(values[static_cast<std::size_t>(i)], 0.5f);
}

TEST(AutomationEnvelope, TrackEnvelopesUseTheSameRanges) {
    TrackAutomation a;
    a.volume = EnvelopeCurveOf({{2, 0.2f}, {8, 0.8f}});
    a.highEQ = EnvelopeCurveOf({{2, 0.8f}, {8, 0.2f}});
    const std::vector<TimeRange> ranges = {{2, 8}};
    const TrackAutomationEnvelopes e = BuildTrackAutomationEnvelopes(a, ranges);
    EXPECT_NEAR(e.volume.Sample(5), 0.5f, 1e-6f);
    EXPECT_NEAR(e.volume.Sample(2), 0.2f, 1e-6f);
    // lowEQ has no nodes, so it is neutral even inside the shared range. highEQ at 9 s is neutral
    // because the range ended at 8, not because of its last node's 0.2.
    EXPECT_EQ(e.lowEQ.Sample(5), 0.5f);
    EXPECT_NEAR(e.highEQ.Sample(2), 0.8f, 1e-6f);
    EXPECT_EQ(e.highEQ.Sample(9), 0.5f);
}

}  // namespace
}  // namespace qrtn
