#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using test::TrackDesc;

using test::kBar;

TEST(MixCuts, DefaultCutsFollowDropsElseTheGrid) {
    struct Case {
        const char* what;
        TrackDesc desc;
        std::int32_t windowBars;
        float in;
        float out;
    };
    const std::vector<Case> cases = {
        {"no drops: one phrase in, N bars before the last whole phrase", {.duration = 300}, 16, 22.069f, 264.828f},
        {"two drops", {.duration = 300, .sections = {{40, 60}, {120, 140}}}, 16, 40.0f, 120.0f},
        {"drops in section order",
         {.duration = 300, .sections = {{120, 140, kSectionDrop}, {10, 20, kSectionIntro}, {40, 60}}},
         16, 120.0f, 40.0f},
        {"one drop: out-cut from the grid", {.duration = 300, .sections = {{40, 60}}}, 16, 40.0f, 264.828f},
        {"grid phase moves the grid cuts", {.duration = 300, .firstBeat = 0.5f}, 16, 22.569f, 265.328f},
        {"too short for a phrase", {.duration = 20}, 16, -1.0f, -1.0f},
        {"no window bars", {.duration = 300}, 0, -1.0f, -1.0f},
        {"not analysed", {.bpm = 0, .duration = 300}, 16, -1.0f, -1.0f},
        {"house window", {.duration = 300}, 8, 11.034f, 286.897f},
    };
    for (const Case& c : cases) {
        MixModel m;
        m.doc.genreProfile.phraseBars = c.windowBars;
        MixBuilder(m).Track(c.desc);
        float in = 0.0f;
        float out = 0.0f;
        m.ComputeDefaultMixCuts(m.doc.tracks[0], in, out);
        EXPECT_NEAR(in, c.in, 2e-3) << c.what;
        EXPECT_NEAR(out, c.out, 2e-3) << c.what;
    }
}

TEST(MixCuts, AbsurdDurationGivesNoGridCutInsteadOfOverflow) {
    MixModel m;
    MixBuilder(m).Track({.duration = 300});
    m.doc.tracks[0].duration = 1e30f;
    float in = 0.0f;
    float out = 0.0f;
    m.ComputeDefaultMixCuts(m.doc.tracks[0], in, out);
    EXPECT_NEAR(in, 16 * kBar, 1e-3);
    EXPECT_EQ(out, -1.0f);
}

TEST(MixCuts, EffectiveCutsOfNewAndEditedTracks) {
    MixModel m;
    MixBuilder(m).Track({.duration = 300}).Track({.bpm = 0, .duration = 300});
    float in = 0.0f;
    float out = 0.0f;
    bool hasIn = false;
    bool hasOut = false;
    ASSERT_TRUE(m.GetTrackMixCuts(0, in, out, &hasIn, &hasOut)) << "a new track reports its defaults";
    EXPECT_NEAR(in, 22.069f, 1e-3);
    EXPECT_NEAR(out, 264.828f, 1e-3);
    EXPECT_TRUE(hasIn && hasOut);
    EXPECT_FALSE(m.GetTrackMixCuts(1, in, out, &hasIn, &hasOut)) << "not analysed";
    EXPECT_EQ(in, -1.0f);
    EXPECT_FALSE(hasIn || hasOut);
    EXPECT_FALSE(m.GetTrackMixCuts(7, in, out));

    // An edited track's in-range stored cut wins; an out-of-range one falls back to the default.
    m.doc.tracks[0].bodyUserEdited = true;
    m.doc.tracks[0].cutInTrackTime = 30.0f;
    m.doc.tracks[0].cutOutTrackTime = 5000.0f;
    ASSERT_TRUE(m.GetTrackMixCuts(0, in, out));
    EXPECT_NEAR(in, 30 * kBar, 1e-3);
    EXPECT_NEAR(out, 264.828f, 1e-3);
    EXPECT_NEAR(m.ResolveMixCutSeconds(m.doc.tracks[0], false), 5000 * kBar, 1e-2) << "resolve reads the stored value";
    EXPECT_FLOAT_EQ(m.ResolveMixCutBars(m.doc.tracks[1], true, -7.0f), -7.0f);
}

// Asked again after each edit of what the defaults are computed from, between notifications
// too, the cuts are those computed afresh: nothing is answered from an older state.
TEST(MixCuts, AskedAgainTheCutsFollowEveryEditOfTheirInputs) {
    MixModel m;
    m.doc.genreProfile.phraseBars = 16;
    MixBuilder(m).Track({.duration = 300, .sections = {{40, 60}, {120, 140}}}).Track({.duration = 280});
    const auto expectFresh = [&m](const char* edit) {
        for (std::int32_t i = 0; i < 2; ++i) {
            float in = 0.0f;
            float out = 0.0f;
            float freshIn = 0.0f;
            float freshOut = 0.0f;
            m.GetTrackMixCuts(i, in, out);
            m.ComputeDefaultMixCuts(m.doc.tracks[static_cast<std::size_t>(i)], freshIn, freshOut);
            EXPECT_EQ(in, freshIn) << edit << " track " << i;
            EXPECT_EQ(out, freshOut) << edit << " track " << i;
        }
    };
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"none", [] {}},
        {"a drop moved", [&m] { m.doc.tracks[0].beatGrid.sections.mutate()[1].startTime = 150.0f; }},
        {"a drop made an intro", [&m] { m.doc.tracks[0].beatGrid.sections.mutate()[0].type = kSectionIntro; }},
        {"the grid phase", [&m] { m.doc.tracks[1].beatGrid.firstBeatTime = 0.5f; }},
        {"the grid offset", [&m] { m.doc.tracks[1].beatGrid.gridOffset = 0.25f; }},
        {"the grid tempo", [&m] { m.doc.tracks[1].beatGrid.bpm = 170.0f; }},
        {"the track tempo without a grid tempo", [&m] {
             m.doc.tracks[1].beatGrid.bpm = 0.0f;
             m.doc.tracks[1].bpm = 160.0f;
         }},
        {"the duration", [&m] { m.doc.tracks[1].duration = 200.0f; }},
        {"the window", [&m] { m.doc.genreProfile.phraseBars = 8; }},
        {"no analysis", [&m] { m.doc.tracks[1].analyzed = false; }},
        {"the tracks swapped", [&m] { std::swap(m.doc.tracks[0], m.doc.tracks[1]); }},
    };
    for (const auto& [edit, apply] : edits) {
        apply();
        expectFresh(edit);
    }
}

TEST(MixCuts, RangeOfACut) {
    MixModel m;
    MixBuilder(m)
        .Track({.duration = 240, .start = 0})
        .Track({.duration = 240, .start = 100 * kBar, .items = {{.start = 110 * kBar, .length = 50 * kBar, .offset = 10 * kBar}}})
        .Track({.duration = 240, .start = 150 * kBar});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(m.MixCutInRange(i, 0, -1e9f));
        EXPECT_FALSE(m.MixCutInRange(i, 1, nan));
    }
    EXPECT_FALSE(m.MixCutInRange(3, 0, 1.0f));
    // Automatic body: the clip's span in bars from startTime, [10, 60].
    EXPECT_TRUE(m.MixCutInRange(1, 1, 60.0f));
    EXPECT_FALSE(m.MixCutInRange(1, 0, 9.0f));
    // Edited with neighbours: from the previous track's visible start to its own visible end
    // (in), from its visible start to the next track's visible end (out).
    m.doc.tracks[1].bodyUserEdited = true;
    EXPECT_TRUE(m.MixCutInRange(1, 0, -99.9f));
    EXPECT_FALSE(m.MixCutInRange(1, 0, -100.5f));
    EXPECT_TRUE(m.MixCutInRange(1, 1, 223.9f));
    EXPECT_FALSE(m.MixCutInRange(1, 1, 224.5f));
    // Edited single clip with no placed track after it: the out-cut may run to the audio's end.
    m.doc.tracks[2].isPositioned = false;
    EXPECT_TRUE(m.MixCutInRange(1, 1, 150.0f)) << "beyond the trimmed clip, inside 174 source bars";
    EXPECT_FALSE(m.MixCutInRange(1, 1, 174.5f));
}

// A cut the edge-trim magnet limited to the end of the neighbour's clip, as the body's bars give
// it: the range, taken from the same times in other arithmetic, must hold it up to rounding, or
// the junction falls back on a drop apart from the other cut.
TEST(MixCuts, ACutAtTheEndOfTheClipCountsUpToRounding) {
    MixModel m;
    MixBuilder(m)
        .MasterBpm(172)
        .Track({.bpm = 172, .duration = 1200})
        .Track({.bpm = 172, .duration = 400, .start = 500, .items = {{.start = 500, .length = 200}}});
    float firstBars = 0.0f;
    float lastBars = 0.0f;
    ASSERT_TRUE(m.MeasureBodyBars(1, firstBars, lastBars));
    m.doc.tracks[1].bodyUserEdited = true;
    m.doc.tracks[1].cutInTrackTime = lastBars;
    EXPECT_TRUE(m.MixCutInRange(1, 0, lastBars));
    EXPECT_FALSE(m.MixCutInRange(1, 0, lastBars + 0.01f));
}

TEST(MixCuts, TimelineTimeOfACut) {
    MixModel m;
    MixBuilder(m).Track({.duration = 240, .start = 0}).Track({.bpm = 170, .duration = 240, .start = 100 * kBar});
    EXPECT_EQ(m.QueryMixCutTime(5, 0, 10.0f), 0.0);
    // Automatic: the fallback source time through the track's clip.
    EXPECT_NEAR(m.QueryMixCutTime(1, 0, 17.0f), 100 * kBar + 17.0f * 170.0f / 174.0f, 1e-3);
    m.doc.tracks[1].bodyUserEdited = true;
    m.doc.tracks[1].cutInTrackTime = 16.0f;
    EXPECT_NEAR(m.QueryMixCutTime(1, 0, 17.0f), 116 * kBar, 1e-3);
    // Another master tempo moves the cut only through the bar length: its bars stay.
    m.doc.masterBPM = 160.0f;
    EXPECT_NEAR(m.QueryMixCutTime(1, 0, 17.0f), 16 * 1.5 + 100 * kBar, 1e-3);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].cutInTrackTime, 16.0f);
}

class MixCutSeedTest : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
};

TEST_F(MixCutSeedTest, SeedingAndMarkingAnEditedBody) {
    MixModel m;
    MixBuilder(m).Track({.duration = 300, .start = 0}).Track({.duration = 300, .start = 100 * kBar});
    m.doc.tracks[1].cutInTrackTime = 20.0f;
    m.SeedMixCutsIfMissing(1);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].cutOutTrackTime, kUnsetTime) << "one set cut is enough: nothing is seeded";

    m.MarkBodyUserEdited(0);
    EXPECT_TRUE(m.doc.tracks[0].bodyUserEdited);
    EXPECT_NEAR(m.doc.tracks[0].cutInTrackTime, 16.0f, 1e-3) << "photographed from the default in-cut";
    EXPECT_NEAR(m.doc.tracks[0].cutOutTrackTime, 192.0f, 1e-3);
    EXPECT_TRUE(log.Contains("MarkBodyUserEdited: track 0"));

    // A track whose seeding finds nothing to remember stays automatic, silently.
    MixModel bare;
    MixBuilder(bare).Track({.duration = 10, .start = 0});
    bare.MarkBodyUserEdited(0);
    EXPECT_FALSE(bare.doc.tracks[0].bodyUserEdited);
    int marks = 0;
    for (const std::string& line : log.Lines()) marks += line == "MarkBodyUserEdited: track 0" ? 1 : 0;
    EXPECT_EQ(marks, 1);
}

}  // namespace
}  // namespace qrtn
