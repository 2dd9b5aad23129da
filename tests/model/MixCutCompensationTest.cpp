/*
 * Checks what happens to a track's cuts and clip once track starts have changed: its cuts shift to
 * hold the junction line, and an edited body's clip may widen to cover its volume rig. Both model
 * calls take the starts from before the move and compare them with the current ones, so the tests
 * record or spell out the old starts separately from the moved model. Cuts are counted in bars,
 * while starts, clip offsets and volume nodes are in seconds.
 */
#include <gtest/gtest.h>

#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/MixBuilder.h"

namespace qrtn {
namespace {

using test::MixBuilder;

using test::kBar;

void BuildThree(MixModel& m) {
    MixBuilder(m).MasterBpm(174).Track({.duration = 300, .start = 0}).Track({.duration = 300, .start = 150}).Track({.duration = 300, .start = 250});
}

TEST(MixCutCompensation, CutsFollowTheJunctionsAt174Bpm) {
    struct Case {
        const char* what;
        std::vector<float> shift;  // per track, seconds
        float in;                  // track 1, bars
        float out;
    };
    // A cut shifts when its own track moved and the neighbour on that side stayed. One bar later
    // turns the in-cut from 4 into 3, because 150 s + 4 bars and 150 s + 1 bar + 3 bars are the
    // same line. If that neighbour moved too, even by another amount, or the track itself stayed,
    // the cut keeps its value.
    const std::vector<Case> cases = {
        {"track 1 alone moved a bar later", {0, kBar, 0}, 3.0f, 59.0f},
        {"its previous neighbour moved with it", {kBar, kBar, 0}, 4.0f, 59.0f},
        {"only the previous neighbour moved", {kBar, 0, 0}, 4.0f, 60.0f},
        {"its next neighbour moved too, by another amount", {0, kBar, 3 * kBar}, 3.0f, 60.0f},
    };
    for (const Case& c : cases) {
        MixModel m;
        BuildThree(m);
        const std::vector<float> starts = test::TrackStarts(m);
        for (std::size_t i = 0; i < 3; ++i) m.doc.tracks[i].startTime += c.shift[i];
        // The tracks store no cuts here, so the results start from the 4 and 60 bars passed in.
        m.CompensateMixCuts(starts, {kUnsetTime, 4.0f, kUnsetTime}, {kUnsetTime, 60.0f, kUnsetTime});
        EXPECT_NEAR(m.doc.tracks[1].cutInTrackTime, c.in, 1e-4) << c.what;
        EXPECT_NEAR(m.doc.tracks[1].cutOutTrackTime, c.out, 1e-4) << c.what;
        EXPECT_EQ(m.doc.tracks[0].cutInTrackTime, kUnsetTime) << c.what << ": unset cuts stay unset";
    }
}

TEST(MixCutCompensation, UnplacedNeighboursAndShortListsAreSkipped) {
    MixModel m;
    BuildThree(m);
    const std::vector<float> starts = test::TrackStarts(m);
    m.doc.tracks[0].isPositioned = false;
    m.doc.tracks[2].cutInTrackTime = 7.0f;
    for (MixTrack& t : m.doc.tracks) t.startTime += kBar;
    // Track 0 is no neighbour: track 1 moved alone. Track 2 lies beyond the in-cut list.
    m.CompensateMixCuts(starts, {kUnsetTime, 4.0f}, {kUnsetTime, 60.0f, 10.0f});
    EXPECT_NEAR(m.doc.tracks[1].cutInTrackTime, 3.0f, 1e-4);
    EXPECT_NEAR(m.doc.tracks[1].cutOutTrackTime, 60.0f, 1e-4);
    EXPECT_EQ(m.doc.tracks[2].cutInTrackTime, 7.0f);
    // The out-cut list does reach track 2, yet its 10 is not stored: one list being too short
    // skips both cuts.
    EXPECT_EQ(m.doc.tracks[2].cutOutTrackTime, kUnsetTime);
}

// Track 1: body-edited, one clip from 190 s (40 s into its source), a rig node 15 s before the
// in-cut at 50 s; moved one bar later by the drag.
void BuildEdited(MixModel& m) {
    MixBuilder b(m);
    b.MasterBpm(174).Track({.duration = 300, .start = 0});
    b.Track({.duration = 300,
             .start = 150,
             .items = {{.start = 190, .length = 200, .offset = 40}},
             .volume = {{0, 1}, {35, 0.2f}, {50, 1}, {250, 1}}});
    MixTrack& t = m.doc.tracks[1];
    t.bodyUserEdited = true;
    t.cutInTrackTime = 50.0f / kBar;
    t.cutOutTrackTime = 200.0f / kBar;
    t.startTime += kBar;
    // The clip moves with its body, so it still starts 40 s after the track does, matching its
    // offset.
    m.doc.items[1].startTime += kBar;
}

TEST(MixCutCompensation, FunnelWidensToTheRigOnceAndGivesTheFlagBack) {
    MixModel m;
    BuildEdited(m);
    const std::vector<float> starts{0.0f, 150.0f};
    const std::vector<float> in{kUnsetTime, 50.0f / kBar};
    const std::vector<float> out{kUnsetTime, 200.0f / kBar};
    m.FunnelEditedBodies(starts, in, out);
    const TrackItem once = m.doc.items[1];
    // The rig's node at 35 s lies before the clip's 40 s offset, so the left edge moves 5 s
    // earlier and the length grows from 200 to 205 s.
    EXPECT_NEAR(once.startTime, 150.0f + kBar + 35.0f, 1e-3);
    EXPECT_NEAR(once.offsetInTrack, 35.0f, 1e-3);
    EXPECT_NEAR(once.startTime + once.length, 390.0f + kBar, 1e-3) << "the end stays";
    EXPECT_TRUE(once.isUserTrimmed);
    m.FunnelEditedBodies(starts, in, out);
    EXPECT_EQ(m.doc.items[1], once) << "twice is once";

    // The cut moves later: the rig fits the stored clip, which comes back with its flag.
    m.doc.tracks[1].cutInTrackTime = 62.0f / kBar;
    const std::vector<float> later{kUnsetTime, 62.0f / kBar};
    // The rig keeps its 15 s lead on the cut: 62 - 15 = 47 s, inside a clip that starts at 40 s.
    // The result must come from the baseline kept for the gesture, since the current clip is
    // already widened to 35 s.
    m.FunnelEditedBodies(starts, later, out);
    EXPECT_NEAR(m.doc.items[1].offsetInTrack, 40.0f, 1e-3);
    EXPECT_FALSE(m.doc.items[1].isUserTrimmed);
    m.ResetItemDragState();
    EXPECT_TRUE(m.gesture.editedBodyBaselines.empty());
}

TEST(MixCutCompensation, FunnelLeavesOtherBodiesAlone) {
    struct Case {
        const char* what;
        bool edited;
        bool split;
        bool moved;
    };
    for (const Case& c : {Case{"not body-edited", false, false, true}, Case{"two clips", true, true, true},
                          Case{"did not move", true, false, false}}) {
        MixModel m;
        BuildEdited(m);
        m.doc.tracks[1].bodyUserEdited = c.edited;
        if (c.split) m.SplitItemAt(m.doc.items[1].id, 300.0f);
        // Passing the current start as the old one makes the shift zero, although the builder has
        // already moved the track.
        const std::vector<float> starts{0.0f, c.moved ? 150.0f : m.doc.tracks[1].startTime};
        // Copied after the split, so that a difference can come from the funnel alone.
        const std::vector<TrackItem> items = m.doc.items;
        m.FunnelEditedBodies(starts, {kUnsetTime, 50.0f / kBar}, {kUnsetTime, 200.0f / kBar});
        EXPECT_EQ(m.doc.items, items) << c.what;
    }
}

}  // namespace
}  // namespace qrtn
