/*
 * Checks the model edits that slide a run of tracks along the timeline, and the helpers for
 * transition offsets, lead-ins and curve nodes around them. Each test builds its own MixModel,
 * calls model methods directly and reads the stored document back, so nothing carries over between
 * tests. Where each track has one clip, items follow the order of the Track calls, which lets
 * items[1] stand for the second track's clip.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/MixBuilder.h"
#include "support/ModelInternals.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using test::Nodes;

using test::kBar;

TEST(TrainShifts, ShiftTrainFromMovesTheTailOnly) {
    MixModel m;
    MixBuilder(m).Track({.duration = 240}).Track({.duration = 240, .start = 200}).Track({.duration = 240, .start = 400});
    m.ShiftTrainFrom(1, 0.00005f);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 200.0f);
    // With no last track given, the shift runs from track 1 to the end. Track and clip starts are
    // stored separately, so both must gain the 2 s: 200 becomes 202 and 400 becomes 402.
    m.ShiftTrainFrom(1, 2.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.items[0].startTime, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 202.0f);
    EXPECT_FLOAT_EQ(m.doc.items[1].startTime, 202.0f);
    EXPECT_FLOAT_EQ(m.doc.items[2].startTime, 402.0f);
}

// Bounded, the shift moves and clamps only its own tracks: the track behind keeps its place and
// its clip below 0.
TEST(TrainShifts, ShiftTrainFromUpToALastTrackLeavesTheTracksBehind) {
    MixModel m;
    MixBuilder(m).Track({.duration = 240}).Track({.duration = 240, .start = 10}).Track({.duration = 240, .start = 30});
    m.doc.items[2].startTime = -5.0f;
    // The last argument is the final track moved, inclusive. Track 1's clip would land at 10 - 20
    // = -10 and is held at 0. A clamp that ran past the bound would show up as track 2's -5
    // turning into 0.
    m.ShiftTrainFrom(1, -20.0f, 1);
    EXPECT_FLOAT_EQ(m.doc.items[1].startTime, 0.0f) << "clamped at 0";
    EXPECT_FLOAT_EQ(m.doc.tracks[2].startTime, 30.0f);
    EXPECT_FLOAT_EQ(m.doc.items[2].startTime, -5.0f);
}

TEST(TrainShifts, ShiftItemTrackIndices) {
    MixModel m;
    MixBuilder b(m);
    for (int i = 0; i < 5; ++i) b.Track({.start = 100.0f * i});
    // A delta of 0 changes nothing. The next call turns 3 and 4 into 5 and 6, without holding them
    // to the five tracks that exist.
    m.ShiftItemTrackIndices(3, 0);
    m.ShiftItemTrackIndices(3, 2);
    std::vector<std::int32_t> indices;
    for (const TrackItem& item : m.doc.items) indices.push_back(item.trackIndex);
    EXPECT_EQ(indices, (std::vector<std::int32_t>{0, 1, 2, 5, 6}));
}

TEST(TrainShifts, EndOffsetShiftCreatesThenAdds) {
    MixModel m;
    MixBuilder(m).Track({.duration = 300}).Track({.duration = 240, .start = 250});
    MixModelInternals::MarkTransitionsCurrent(m);
    // The call takes track positions, but the modifier is stored under the pair of track ids. The
    // first shift creates the entry and makes the cached transitions stale; the second adds to it,
    // 1.5 - 0.5 = 1.0. Position 5 has no track, so no entry appears.
    m.ShiftTransitionEndOffset(0, 1, 1.5f);
    const TransitionModifier& mod = m.doc.transitionModifiers.at({1, 2});
    EXPECT_FALSE(mod.startTimeOffset.has_value());
    EXPECT_FLOAT_EQ(*mod.endTimeOffset, 1.5f);
    EXPECT_TRUE(mod.userEdited);
    EXPECT_FALSE(MixModelInternals::TransitionsCurrent(m));
    m.ShiftTransitionEndOffset(0, 1, -0.5f);
    EXPECT_FLOAT_EQ(*m.doc.transitionModifiers.at({1, 2}).endTimeOffset, 1.0f);
    m.ShiftTransitionEndOffset(0, 5, 1.0f);
    EXPECT_EQ(m.doc.transitionModifiers.size(), 1u);
}

TEST(TrainShifts, ShortenedLeadIn) {
    MixModel m;
    MixBuilder(m).Track({.duration = 240})
        .Track({.duration = 240, .start = 200, .items = {{.start = 200, .length = 50}, {.start = 260, .length = 50, .offset = 60}}});
    const ShortenedLeadIn lead = m.ShortenedLeadInForDrop(0, 30.0f, 0.0f, 0.0f, 240.0f);
    EXPECT_TRUE(lead.ok);
    // At the builder's 174 BPM a bar is about 1.379 s, so 30 - 22.069 - 0.345 = 7.586. A drop at
    // 20 s would give -2.41 and is refused.
    EXPECT_NEAR(lead.sourceOffset, 30.0f - 16 * kBar - kBar / 4, 1e-4);  // 7.586 s
    EXPECT_NEAR(lead.leadIn, lead.sourceOffset, 1e-4);
    EXPECT_FALSE(m.ShortenedLeadInForDrop(0, 20.0f, 0, 0, 240).ok) << "drop too early";
    EXPECT_FALSE(m.ShortenedLeadInForDrop(0, 30.0f, 0, 0, 7.6f).ok) << "nothing left after the lead-in";
    EXPECT_FALSE(m.ShortenedLeadInForDrop(1, 60.0f, 200, 200, 240).ok) << "split track";
    m.doc.items[0].isUserTrimmed = true;
    EXPECT_FALSE(m.ShortenedLeadInForDrop(0, 30.0f, 0, 0, 240).ok) << "user-trimmed clip";
}

TEST(TrainShifts, SpreadStackedNodesTable) {
    struct Case {
        const char* name;
        float lo;
        float hi;
        float third;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The spread needs 0.0015 s beside the stack at 10. A limit of 10.001 is too close, so the
    // nodes go the other way, to 9.9985. With 0.001 s on both sides they stay stacked, and the
    // count below expects three nodes at 10 instead of one.
    const std::vector<Case> cases = {
        {"room after", 0.0f, 20.0f, 10.0015f},
        {"no room after", 0.0f, 10.001f, 9.9985f},
        {"no room either side", 9.999f, 10.001f, 10.0f},
        {"unbounded", -inf, inf, 10.0015f},
    };
    for (const Case& c : cases) {
        AutomationCurve curve;
        curve.nodes = Nodes({{10.0f, 0.1f}, {10.0f, 0.2f}, {10.0f, 0.3f}, {12.0f, 0.5f}});
        MixModel::SpreadStackedNodes(curve, c.lo, c.hi);
        ASSERT_EQ(curve.nodes.size(), 4u) << c.name;
        std::vector<float> times;
        for (const AutomationNode& n : curve.nodes) times.push_back(n.time);
        EXPECT_EQ(std::count_if(times.begin(), times.end(), [&c](float t) { return std::fabs(t - c.third) < 1e-5f; }),
                  c.third == 10.0f ? 3 : 1)
            << c.name;
    }
}

}  // namespace
}  // namespace qrtn
