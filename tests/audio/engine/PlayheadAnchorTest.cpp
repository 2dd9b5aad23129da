// Keeping the playhead on the same music: which clip becomes the anchor, and where the restore
// finds it again after the mix changed, down the whole fallback chain.
#include <gtest/gtest.h>

#include <limits>

#include "audio/engine/CoordinatorRig.h"

namespace qrtn {
namespace {

using test::CoordinatorRig;
using test::MixBuilder;
using test::TrackDesc;

// Each test follows one path: Build lays out the tracks, AnchorAt captures at a mix position, the
// document is then edited directly, and Restore reports where the playhead ended up. Expected
// values are sums on clip starts, so a failing number can be traced by hand.
struct PlayheadAnchorTest : ::testing::Test {
    CoordinatorRig rig;

    // Track ids are handed out in list order from 1, while tracks are indexed from 0; the tests
    // rely on both.
    void Build(std::initializer_list<TrackDesc> tracks) {
        MixBuilder b(rig.model);
        b.MasterBpm(174.0f);
        for (const TrackDesc& t : tracks) b.Track(t);
    }
    PlayheadAnchorState AnchorAt(float mixSeconds) {
        // PlayheadAnchor takes no position and reads the engine's own, so this has to be set
        // first.
        AudioEngineTestAccess::SetPosition(*rig.engine, mixSeconds);
        return rig.coord.PlayheadAnchor();
    }
    // Moves a track and its clips along the timeline.
    void MoveTrack(std::int32_t index, float delta) {
        // Clip starts are absolute mix seconds, not offsets from the track, so the clips must be
        // shifted together with it.
        rig.model.doc.tracks[static_cast<std::size_t>(index)].startTime += delta;
        for (TrackItem& item : rig.model.doc.items)
            if (item.trackIndex == index) item.startTime += delta;
    }
    // The track's id changes: for the anchor it is gone.
    void Forget(std::int32_t index) { rig.model.doc.tracks[static_cast<std::size_t>(index)].trackId += 1000; }
    float Restore(const PlayheadAnchorState& a) {
        rig.coord.RestoreAnchor(a);
        return rig.engine->positionSeconds();
    }
};

TEST_F(PlayheadAnchorTest, OneClipFollowsItsTrack) {
    Build({{.duration = 100.0f, .start = 0.0f}});
    const PlayheadAnchorState a = AnchorAt(30.0f);
    EXPECT_TRUE(a.captured);
    // The roles, as these tests pin them: 0 is a single clip, 1 an overlap anchored on the later
    // clip, 2 an overlap anchored on the earlier one, 3 no clip at all.
    EXPECT_EQ(a.role, 0);
    EXPECT_EQ(a.primaryTrackId, 1);
    EXPECT_EQ(a.primaryTrackIndex, 0);
    EXPECT_EQ(a.primaryItemId, rig.model.doc.items[0].id);
    EXPECT_FLOAT_EQ(a.primaryTrackTime, 30.0f);
    EXPECT_EQ(a.secondaryTrackId, 0);
    EXPECT_FLOAT_EQ(a.mixPos, 30.0f);
    MoveTrack(0, 8.0f);
    // Recording starts after capture and move, so the list below holds the restore's calls alone.
    // The source second 30 now lies at 8 + 30 = 38.
    rig.RecordCallbacks();
    EXPECT_FLOAT_EQ(Restore(a), 38.0f);
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"workspace(38)", "follow(38)", "playhead(38)", "playlist(38)"}));
    EXPECT_TRUE(rig.log.Contains("RestoreAnchor: trackIdx=0 newMixPos=38.000000 beatGridSolo=0"));
}

TEST_F(PlayheadAnchorTest, TheOverlapsProgressPicksThePrimary) {
    // Track 2 (id 2) starts at 80 inside track 1's clip, which ends at 100: the overlap is 80..100.
    Build({{.duration = 100.0f, .start = 0.0f}, {.duration = 100.0f, .start = 80.0f}});
    struct Case {
        float at;
        std::int32_t role;
        std::int32_t primary;
        float primaryTime;
        std::int32_t secondary;
        float secondaryTime;
    };
    // Progress through the overlap is (at - 80) / 20. At 94 it is 0.7, so the later track 2 leads
    // with 94 - 80 = 14 s; at 86 it is 0.3 and track 1 leads. Exactly 0.5 at 90 goes to the later
    // track.
    for (const Case& c : {Case{94.0f, 1, 2, 14.0f, 1, 94.0f}, Case{86.0f, 2, 1, 86.0f, 2, 6.0f},
                          Case{90.0f, 1, 2, 10.0f, 1, 90.0f}}) {
        const PlayheadAnchorState a = AnchorAt(c.at);
        EXPECT_EQ(a.role, c.role) << "at " << c.at;
        EXPECT_EQ(a.primaryTrackId, c.primary) << "at " << c.at;
        EXPECT_FLOAT_EQ(a.primaryTrackTime, c.primaryTime);
        EXPECT_EQ(a.secondaryTrackId, c.secondary);
        EXPECT_FLOAT_EQ(a.secondaryTrackTime, c.secondaryTime);
    }
}

TEST_F(PlayheadAnchorTest, EqualStartsAreOrderedByTrackId) {
    Build({{.duration = 100.0f, .start = 50.0f}, {.duration = 100.0f, .start = 50.0f}});
    // The ids run against the index order, so a tie broken by index would give the opposite
    // result. Id 3 counts as the earlier track although it sits at index 1.
    rig.model.doc.tracks[0].trackId = 7;
    rig.model.doc.tracks[1].trackId = 3;
    PlayheadAnchorState a = AnchorAt(60.0f);  // 10 % through the overlap
    EXPECT_EQ(a.role, 2);
    EXPECT_EQ(a.primaryTrackId, 3);
    EXPECT_EQ(a.primaryTrackIndex, 1);
    EXPECT_EQ(a.secondaryTrackId, 7);
    // 90 % through the overlap of 50..150, so the lead passes to the track ordered second, id 7.
    a = AnchorAt(140.0f);
    EXPECT_EQ(a.role, 1);
    EXPECT_EQ(a.primaryTrackId, 7);
}

TEST_F(PlayheadAnchorTest, OnlyTwoOfThreeOverlapsAnchorAndUnanalysedTracksNever) {
    // The last track has no tempo and covers 5..105, so it lies under both probed positions; the
    // log still counts 3 overlapping items at 50.
    Build({{.duration = 100.0f, .start = 0.0f},
           {.duration = 100.0f, .start = 20.0f},
           {.duration = 100.0f, .start = 40.0f},
           {.bpm = 0.0f, .duration = 100.0f, .start = 5.0f}});
    const PlayheadAnchorState a = AnchorAt(50.0f);
    EXPECT_TRUE(rig.log.Contains("PlayheadAnchor: 3 overlapping items at mixPos=50.000000; only first 2 are anchored "
                                 "(primary+secondary)"));
    EXPECT_EQ(a.primaryTrackId, 1);  // (50 - 20) / (100 - 20): before the middle of the first two
    EXPECT_EQ(a.secondaryTrackId, 2);
    EXPECT_EQ(a.role, 2);
    // At 10 only track 1 and the unanalysed one lie under the playhead, hence a single-clip anchor
    // instead of an overlap.
    const PlayheadAnchorState b = AnchorAt(10.0f);
    EXPECT_EQ(b.role, 0) << "the unanalysed track under the playhead was anchored";
    EXPECT_EQ(b.primaryTrackId, 1);
}

TEST_F(PlayheadAnchorTest, AGonePrimaryFallsBackToTheSecondaryThenToTheMixPosition) {
    Build({{.duration = 100.0f, .start = 10.0f}, {.duration = 100.0f, .start = 90.0f}});
    const PlayheadAnchorState a = AnchorAt(106.0f);  // 80 % through 90..110
    ASSERT_EQ(a.role, 1);
    ASSERT_EQ(a.primaryTrackId, 2);
    // Only the id changes, while index and clips stay, so the anchor has to look its track up by
    // id. The secondary was captured at 106 - 10 = 96 s of track 1, which now starts at 6: 6 + 96
    // = 102.
    Forget(1);
    MoveTrack(0, -4.0f);
    EXPECT_FLOAT_EQ(Restore(a), 102.0f);
    EXPECT_TRUE(rig.log.Contains("RestoreAnchor: primary trackId=2 gone, falling back to secondary trackId=1"));
    // With both ids unknown the captured mix position 106 is used as it was, without the 4 s
    // shift.
    Forget(0);
    EXPECT_FLOAT_EQ(Restore(a), 106.0f);
    EXPECT_TRUE(rig.log.Contains("RestoreAnchor: primary trackId=2 and secondary gone, mixPos fallback"));

    // A one-clip anchor has no secondary to fall back to.
    const PlayheadAnchorState one = AnchorAt(50.0f);
    ASSERT_EQ(one.role, 0);
    Forget(0);
    EXPECT_FLOAT_EQ(Restore(one), 50.0f);
}

TEST_F(PlayheadAnchorTest, AMissingSourcePositionGoesToTheNearestClipOrTheTrackConversion) {
    // Two clips play the source straight through, 0..30 and 30..70, so mix and source seconds
    // agree up to 70 and nothing lies at 90.
    Build({{.duration = 100.0f, .start = 0.0f,
            .items = {{.start = 0.0f, .length = 30.0f}, {.start = 30.0f, .length = 40.0f, .offset = 30.0f}}}});
    const PlayheadAnchorState a = AnchorAt(90.0f);
    ASSERT_EQ(a.role, 3) << "no clip under 90 s";
    const PlayheadAnchorState b = AnchorAt(65.0f);
    ASSERT_FLOAT_EQ(b.primaryTrackTime, 65.0f);
    // Source second 65 is now in neither clip. The second clip's end is 15 s away and the first
    // one's 35 s, so the restore lands on the second clip's end, at mix 30 + 20 = 50.
    rig.model.doc.items[1].length = 20.0f;  // the clip now ends at source 50 s
    EXPECT_FLOAT_EQ(Restore(b), 50.0f);
    EXPECT_TRUE(rig.log.Contains("RestoreAnchor: item not found for origTime=65.000000, clamped to nearest item id=" +
                                 std::to_string(rig.model.doc.items[1].id) + " mixPos=50.000000"));
    rig.model.doc.items.clear();
    rig.model.NotifyChanged();
    // The expected value comes from the coordinator's own conversion, so this pins which path is
    // taken rather than a number.
    EXPECT_FLOAT_EQ(Restore(b), rig.coord.TrackTimeToMixTime(65.0f, 0));
    EXPECT_TRUE(rig.log.Contains("no items on track, fell back to track conversion"));
}

TEST_F(PlayheadAnchorTest, WithoutAClipTheCapturedPositionNeverGoesBeforeTheFirstTrack) {
    Build({{.duration = 100.0f, .start = 10.0f}});
    PlayheadAnchorState a = AnchorAt(4.0f);
    EXPECT_EQ(a.role, 3);
    EXPECT_TRUE(a.captured);
    EXPECT_TRUE(rig.log.Contains("PlayheadAnchor: no item found at mixPos=4.000000"));
    // The captured 4 lies before the first track's start and is raised to 10. The 500 below, far
    // past the last clip, comes back unchanged, so there is no matching upper limit.
    EXPECT_FLOAT_EQ(Restore(a), 10.0f);
    a = AnchorAt(500.0f);
    EXPECT_FLOAT_EQ(Restore(a), 500.0f);

    PlayheadAnchorState uncaptured;
    // 33 lies past the first track's start, so a jump to 0 or to 10 would show.
    AudioEngineTestAccess::SetPosition(*rig.engine, 33.0f);
    EXPECT_FLOAT_EQ(Restore(uncaptured), 33.0f) << "an empty anchor moved the playhead";
    // The anchor is still not a captured one, yet a negative position is acted on and raised to
    // the first track's start.
    uncaptured.mixPos = -5.0f;
    EXPECT_FLOAT_EQ(Restore(uncaptured), 10.0f);
    uncaptured.mixPos = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ(Restore(uncaptured), 10.0f);
}

TEST_F(PlayheadAnchorTest, ABeatGridSoloTrackIsSoughtInItsOwnSeconds) {
    Build({{.duration = 100.0f, .start = 0.0f}, {.duration = 100.0f, .start = 60.0f}});
    // The overlap is 60..100 and 90 is 75 % through it, so the second track leads, at source
    // second 30.
    const PlayheadAnchorState a = AnchorAt(90.0f);
    ASSERT_EQ(a.primaryTrackIndex, 1);
    rig.coord.PlayTrackSolo(1, 10.0f);
    rig.Apply();
    rig.RecordCallbacks();
    rig.coord.callbacks.isBeatGridSoloActive = [] { return true; };
    rig.coord.callbacks.beatGridTrackIndex = [] { return 1; };
    // The track now starts at 68. In solo the engine's position counts the track's own seconds and
    // so becomes 30, while the interface callbacks get the mix position 68 + 30 = 98.
    MoveTrack(1, 8.0f);
    EXPECT_FLOAT_EQ(Restore(a), 30.0f);
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"beatGridSeek(30)", "workspace(98)", "follow(98)", "playhead(98)",
                                                   "playlist(98)"}));
}

}  // namespace
}  // namespace qrtn
