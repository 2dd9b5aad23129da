/*
 * Checks where the model finds the two drops of a double drop, the second drop of the outgoing
 * track and the first of the incoming one, and where it then places the incoming track.
 * FindDoubleDrop works in seconds of each track's own audio. It takes detected drops first, may
 * fall back to virtual ones on the phrase grid, and lets a cut set by the user override either.
 * The junction and weld calls turn that match into a start time in the mix, which the grid
 * alignment keeps on the master's bar lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using test::SectionDesc;
using test::TrackDesc;

using test::kBar;

class DoubleDropPoints : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
};

TEST_F(DoubleDropPoints, DropPointsTable) {
    struct Case {
        const char* name;
        TrackDesc from;
        TrackDesc to;
        bool allowVirtual;
        bool found;
        float fromDrop;
        float toDrop;
        bool fromVirtual;
        bool toVirtual;
    };
    // A virtual drop must fit into the track. 41 s is about 29.7 bars, so bar 16 (22.07 s) is
    // inside; 20 s is only 14.5 bars, so there is none. In the last case the second drop is taken
    // in list order, not by time, and a drop at 0 s counts as missing.
    const std::vector<Case> cases = {
        {"second detected drop", {.duration = 300, .sections = {{30, 60}, {90, 120}, {150, 180}}},
         {.duration = 240, .start = 250, .sections = {{60, 80}}}, false, true, 90.0f, 60.0f, false, false},
        {"one drop: virtual Drop2 on the phrase grid (bar 192)", {.duration = 300, .sections = {{30, 60}}},
         {.duration = 240, .start = 250, .sections = {{60, 80}}}, false, true, 192 * kBar, 60.0f, true, false},
        {"41 s without drops: raised to bar 16", {.duration = 41},
         {.duration = 240, .start = 30, .sections = {{60, 80}}}, false, true, 16 * kBar, 60.0f, true, false},
        {"20 s: too short for a virtual drop", {.duration = 20},
         {.duration = 240, .start = 10, .sections = {{60, 80}}}, false, false, 0.0f, 60.0f, false, false},
        {"to-track without drops, virtual Drop1 not allowed", {.duration = 300, .sections = {{30, 60}, {90, 120}}},
         {.duration = 240, .start = 250}, false, false, 90.0f, 0.0f, false, false},
        {"to-track without drops, virtual Drop1 allowed", {.duration = 300, .sections = {{30, 60}, {90, 120}}},
         {.duration = 240, .start = 250}, true, true, 90.0f, 16 * kBar, false, true},
        {"second drop section at 0 s", {.duration = 300, .sections = {{20, 30}, {0, 10}}},
         {.duration = 240, .start = 250, .sections = {{60, 80}}}, false, false, 0.0f, 60.0f, false, false},
    };
    for (const Case& c : cases) {
        MixModel m;
        MixBuilder(m).Track(c.from).Track(c.to);
        const DoubleDropMatch d = m.FindDoubleDrop(0, 1, c.allowVirtual);
        EXPECT_EQ(d.found, c.found) << c.name;
        // The drop times are checked for failed matches too: the side that was found keeps its
        // value, and the missing one reads 0.
        EXPECT_NEAR(d.fromDrop, c.fromDrop, 1e-3) << c.name;
        EXPECT_NEAR(d.toDrop, c.toDrop, 1e-3) << c.name;
        EXPECT_EQ(d.fromVirtual, c.fromVirtual) << c.name;
        EXPECT_EQ(d.toVirtual, c.toVirtual) << c.name;
    }
    // The log has gathered lines from the whole table by now. The expected text stops after three
    // decimals of 192 bars, so the last digits of the float don't matter.
    EXPECT_TRUE(log.Contains("FindDoubleDrop: virtual Drop2 at bar 192 (anchorPhase=0.000000) = 264.827"));
    EXPECT_TRUE(log.Contains("s (fromTrack drops=1)"));
    EXPECT_TRUE(log.Contains("FindDoubleDrop: virtual Drop2 REFUSED — track too short (duration=20.000000s"));
    EXPECT_TRUE(log.Contains("FindDoubleDrop: NOT FOUND — fromDrop2=0.000000 toHasDrop=1"));
    EXPECT_TRUE(log.Contains("(toTrack had no detected Drop)"));
}

TEST_F(DoubleDropPoints, UnanalysedPairIsNotFoundWithoutLogLine) {
    MixModel m;
    MixBuilder(m).Track({.duration = 300, .sections = {{30, 60}, {90, 120}}}).Track({.bpm = 0, .start = 250});
    // One track without a tempo, then an index past the end. Both are turned down before anything
    // is logged.
    EXPECT_FALSE(m.FindDoubleDrop(0, 1, true).found);
    EXPECT_FALSE(m.FindDoubleDrop(0, 7, true).found);
    EXPECT_FALSE(log.Contains("FindDoubleDrop"));
}

TEST_F(DoubleDropPoints, SectionsLockedFromTrackHasNoDrop2) {
    MixModel m;
    MixBuilder(m).Track({.duration = 300, .sections = {{30, 60}, {90, 120}}})
        .Track({.duration = 240, .start = 250, .sections = {{60, 80}}});
    m.doc.tracks[0].sectionsLocked = true;
    // The detected second drop at 90 s is ignored and no virtual one replaces it, even though
    // virtual drops are allowed here.
    EXPECT_FALSE(m.FindDoubleDrop(0, 1, true).found);
}

TEST_F(DoubleDropPoints, UserInCutWinsBeyondOneMillisecond) {
    // Half a millisecond and ten milliseconds, one on each side of the limit. Below it the cut
    // counts as lying on the detected drop.
    for (const float shift : {0.0005f, 0.01f}) {
        MixModel m;
        MixBuilder(m).Track({.duration = 300, .sections = {{30, 60}, {90, 120}}})
            .Track({.duration = 240, .start = 250, .sections = {{60, 80}}});
        MixTrack& to = m.doc.tracks[1];
        to.bodyUserEdited = true;
        // Cuts are stored in bars, so the time in seconds is divided by the length of a bar.
        to.cutInTrackTime = (60.0f + shift) / kBar;
        const DoubleDropMatch d = m.FindDoubleDrop(0, 1, false);
        ASSERT_TRUE(d.found);
        if (shift < 0.001f) {
            EXPECT_FLOAT_EQ(d.toDrop, 60.0f) << "a cut on the detected drop keeps it";
            EXPECT_FALSE(d.toVirtual);
        } else {
            EXPECT_NEAR(d.toDrop, 60.01f, 1e-4) << "the user's cut wins";
            // The virtual flag also marks a drop that comes from the user's cut, not just one
            // computed from the grid.
            EXPECT_TRUE(d.toVirtual);
        }
    }
}

TEST_F(DoubleDropPoints, UserOutCutReplacesDrop2OnlyWhenInRange) {
    // The first cut lies inside the 300 s track and replaces the drop at 90 s. The second lies far
    // past its end, so the detected drop stands and the match is still found.
    for (const float cutSeconds : {100.0f, 2000.0f}) {
        MixModel m;
        MixBuilder(m).Track({.duration = 300, .sections = {{30, 60}, {90, 120}}})
            .Track({.duration = 240, .start = 250, .sections = {{60, 80}}});
        MixTrack& from = m.doc.tracks[0];
        from.bodyUserEdited = true;
        from.cutOutTrackTime = cutSeconds / kBar;
        const DoubleDropMatch d = m.FindDoubleDrop(0, 1, false);
        ASSERT_TRUE(d.found) << cutSeconds;
        const bool inRange = cutSeconds < 300.0f;
        EXPECT_NEAR(d.fromDrop, inRange ? cutSeconds : 90.0f, 1e-3) << cutSeconds;
        EXPECT_EQ(d.fromVirtual, inRange) << cutSeconds;
    }
}

TEST_F(DoubleDropPoints, ProfileWithoutPhraseLengthMakesNoVirtualDrop) {
    MixModel m;
    MixBuilder(m).Track({.duration = 300}).Track({.duration = 240, .start = 250});
    // With a phrase length of 0 there is no phrase grid to place a virtual drop on, so neither
    // track gets one although the call allows it.
    m.doc.genreProfile.phraseBars = 0;
    const DoubleDropMatch d = m.FindDoubleDrop(0, 1, true);
    EXPECT_FALSE(d.found);
    EXPECT_FLOAT_EQ(d.fromDrop, 0.0f);
}

TEST_F(DoubleDropPoints, JunctionPutsDrop1OnDrop2) {
    MixModel m;
    MixBuilder(m).Track({.duration = 300, .start = 100, .sections = {{30, 60}}})
        .Track({.duration = 240, .start = 300, .sections = {{16 * kBar, 40}}});
    // Drop 2 is virtual at bar 192, 264.83 s into a track that starts at 100 s, so it falls at
    // 364.83 s in the mix. The incoming drop is 22.07 s into its track, which leaves a start of
    // 342.76 s.
    EXPECT_NEAR(m.ComputeDoubleDropJunction(0, 1, false), 342.76f, 0.01f);
}

// Stored cuts may each lie off the bar grid (they count bars from the start of the audio): a
// junction that makes two of them meet would add both offsets, and every weld behind it another.
// The weld keeps the to-track on the master grid, nearest the cuts' meeting point.
TEST_F(DoubleDropPoints, AWeldAtStoredCutsOffTheGridKeepsTheMasterGrid) {
    struct Case {
        float cutOut;
        float cutIn;
        float start;
    };
    // 120 BPM: 2 s bars; drop 2 at 160 s, drop 1 at 40 s.
    const Case cases[] = {
        {80.0f, 20.0f, 120.0f},    // on the grid: the drops meet exactly
        {80.03f, 19.97f, 120.0f},  // 0.12 s, under the grid check's sixteenth: still moved back
        {80.1f, 19.9f, 120.0f},    // 0.4 s
        {80.45f, 19.9f, 122.0f},   // 1.1 s: the next bar line is the nearer one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cutOut << " / " << c.cutIn);
        MixModel m;
        const std::vector<SectionDesc> drops = test::DropSections({40, 160}, 8);
        MixBuilder(m).MasterBpm(120)
            .Track({.bpm = 120, .duration = 240, .start = 0, .sections = drops})
            .Track({.bpm = 120, .duration = 240, .start = 300, .sections = drops});
        m.MarkBodyUserEdited(0);
        m.MarkBodyUserEdited(1);
        m.doc.tracks[0].cutOutTrackTime = c.cutOut;
        m.doc.tracks[1].cutInTrackTime = c.cutIn;
        // The raw start is the out-cut less the in-cut, times 2 s: for the last case (80.45 -
        // 19.9) * 2 = 121.1 s. That is 0.9 s from the bar line at 122 and 1.1 s from the one at
        // 120, so the weld goes forward.
        EXPECT_NEAR(m.ComputeWeldOnGrid(0, 1), c.start, 1e-3);
    }
}

TEST_F(DoubleDropPoints, WithoutDoubleDropTheWeldLandsOnThePhraseGrid) {
    MixModel m;
    // Visible end 300 s: 32 bars before it is bar 185.5, which rounds to 186 and truncates to 184.
    MixBuilder(m).Track({.duration = 300}).Track({.duration = 240, .start = 250});
    // Bar 184 is at about 253.79 s.
    EXPECT_NEAR(m.ComputeDoubleDropJunction(0, 1, false), 184 * kBar, 1e-3);
}

TEST_F(DoubleDropPoints, GridAlignmentMovesAtMostHalfABar) {
    MixModel m;
    MixBuilder(m).Track({.duration = 300}).Track({.duration = 240, .start = 50, .firstBeat = 0.3f});
    for (const float proposed : {100.0f, 100.5f, 101.2f, 37.0f}) {
        const float s = m.AlignStartToTrackGrid(1, proposed);
        // The nearest bar line is at most half a bar away, and the small extra covers float
        // rounding. For 100 s the first bar line would fall at 100.3 s, or bar 72.72; bar 73 is at
        // 100.69 s, so the start moves to about 100.39 s.
        EXPECT_LE(std::fabs(s - proposed), kBar / 2 + 1e-4f) << proposed;
        // The track's first bar line (0.3 s into its audio) lands on a master bar line.
        const double bars = (s + 0.3) / kBar;
        EXPECT_NEAR(bars, std::round(bars), 1e-3) << proposed;
        EXPECT_FLOAT_EQ(m.SnapStartToMasterGrid(1, proposed), s);
    }
    m.doc.tracks[1].analyzed = false;
    // Without an analysis there is no first beat to align, so the proposed start comes back
    // unchanged.
    EXPECT_FLOAT_EQ(m.AlignStartToTrackGrid(1, 100.0f), 100.0f);
}

}  // namespace
}  // namespace qrtn
