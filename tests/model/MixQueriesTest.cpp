/*
 * Checks what MixModel derives from its document: lookups, tempo ratios, track and mix extents,
 * item order, partial selection, key order and the items it creates. Each test puts a small mix
 * into a model, usually through MixBuilder, and compares the answers with numbers worked out by
 * hand. Many times rest on the speed ratio, master tempo over track tempo: source seconds are
 * divided by it to give mix seconds, so an 87 BPM track under a 174 master plays at ratio 2 and
 * 100 s of source fill 50 s. The builder numbers tracks and items from 1 in the order they are
 * added, and the tests use those ids as literals.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "core/Log.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using ::testing::ElementsAre;

// One bar of four beats in seconds, 4 × 60 / 174 or about 1.38, at the tempo the model falls back
// to.
constexpr float kBar174 = 240.0f / 174.0f;

TEST(MixQueries, TrackLookup) {
    MixModel m;
    MixBuilder(m)
        .Track({.path = "/music/a.flac"})
        .Track({.path = "/music/b.flac"})
        .Track({.path = "/music\\a.flac"})
        .Track({.path = "/music/A.flac"});
    EXPECT_EQ(m.GetTrack(-1), nullptr);
    EXPECT_EQ(m.GetTrack(4), nullptr);
    EXPECT_EQ(m.GetTrack(1), &m.doc.tracks[1]);
    // Ids and indices differ by one here: the third track built has id 3 and sits at index 2.
    EXPECT_EQ(m.FindTrackIndexById(3), 2);
    EXPECT_EQ(m.FindTrackIndexById(99), -1);
    EXPECT_THAT(m.FindTrackIndicesByPath("/music/a.flac"), ElementsAre(0, 2))
        << "a backslash is a separator; case is not ignored";
}

TEST(MixQueries, TempoAndSpeedRatioFallbacks) {
    struct Case {
        float master;
        float gridBpm;
        float trackBpm;
        float ratio;
        float bar;
    };
    // The ratio is master over track tempo and the bar is 240 over track tempo. With master 0 and
    // a grid of 87 the fallback gives 174 / 87 = 2, so the track starting at 10 ends at 10 + 100 /
    // 2 = 60.
    const Case cases[] = {
        {174, 0, 0, 1.0f, kBar174},               // nothing known: 174 on both sides
        {174, 0, 170, 174.0f / 170, 240.0f / 170},
        {174, 172, 170, 174.0f / 172, 240.0f / 172},  // the grid's tempo wins
        {0, 87, 87, 2.0f, 240.0f / 87},           // no master tempo: 174
        {-5, 0, 0, 1.0f, kBar174},
    };
    for (const Case& k : cases) {
        MixModel m;
        m.doc.masterBPM = k.master;
        MixTrack t;
        t.bpm = k.trackBpm;
        t.beatGrid.bpm = k.gridBpm;
        t.startTime = 10;
        t.duration = 100;
        m.doc.tracks.push_back(t);
        EXPECT_FLOAT_EQ(m.GetTrackSpeedRatio(0), k.ratio) << "master " << k.master << " grid " << k.gridBpm;
        EXPECT_FLOAT_EQ(m.GetTrackBarDuration(0), k.bar);
        EXPECT_FLOAT_EQ(m.GetTrackScaledEnd(0), 10 + 100 / k.ratio);
    }
    // Without a track to read, by index or by null pointer, the queries still return usable
    // values: ratio 1, a bar at 174 and an end of 0.
    const MixModel empty;
    EXPECT_EQ(empty.GetTrackSpeedRatio(0), 1.0f);
    EXPECT_EQ(empty.GetTrackSpeedRatio(nullptr), 1.0f);
    EXPECT_FLOAT_EQ(empty.GetTrackBarDuration(-1), kBar174);
    EXPECT_EQ(empty.GetTrackScaledEnd(3), 0.0f);

    // Without a master tempo the whole-mix length and new items play at ratio 1.
    MixModel m;
    // The two fallbacks differ for the same track. Its scaled end assumes a 174 master and gives
    // 10 + 100 / 2 = 60, while the mix length and a new item take the 100 s unscaled, giving 110
    // and 100.
    MixBuilder(m).MasterBpm(0).Track({.bpm = 87, .duration = 100, .start = 10, .noItems = true});
    EXPECT_FLOAT_EQ(m.GetTrackScaledEnd(0), 60.0f);
    EXPECT_FLOAT_EQ(m.GetMixTotalDuration(), 110.0f);
    const std::int32_t id = m.CreateItem(0);
    EXPECT_FLOAT_EQ(m.FindItemById(id)->length, 100.0f);
}

TEST(MixQueries, VisibleBoundsAndProgress) {
    MixModel m;
    MixBuilder(m)
        .Track({.bpm = 174, .duration = 100, .start = 5, .noItems = true})
        .Track({.bpm = 87, .duration = 100, .start = 50,
                .items = {{.start = 60, .length = 10, .offset = 20}, {.start = 52, .length = 4, .offset = 4}}});

    // A track without items is bounded by its own start and scaled end.
    const TrackVisibleBounds bare = m.GetTrackVisibleBounds(0);
    EXPECT_FLOAT_EQ(bare.start, 5);
    EXPECT_FLOAT_EQ(bare.end, 105);
    EXPECT_FLOAT_EQ(bare.total, 100);
    EXPECT_EQ(m.GetTrackProgress(0, 5), 0.0f);

    // With items, the bounds run from the earliest start to the latest end, whatever the storage
    // order. The total adds up the item lengths, 10 + 4 = 14, and leaves out the gap from 56 to 60
    // that the 18 s span includes.
    const TrackVisibleBounds b = m.GetTrackVisibleBounds(1);
    EXPECT_FLOAT_EQ(b.start, 52);
    EXPECT_FLOAT_EQ(b.end, 70);
    EXPECT_FLOAT_EQ(b.total, 14);
    EXPECT_FLOAT_EQ(m.GetTrackVisibleStart(1), 52);
    EXPECT_FLOAT_EQ(m.GetTrackVisibleEnd(1), 70);
    // Progress is measured over the span, gap included: (61 - 52) / 18 = 0.5. Both ends belong to
    // the range, and a time outside it gives -1, which cannot be mistaken for a progress of 0.
    EXPECT_FLOAT_EQ(m.GetTrackProgress(1, 61), 0.5f);
    EXPECT_FLOAT_EQ(m.GetTrackProgress(1, 70), 1.0f);
    EXPECT_EQ(m.GetTrackProgress(1, 70.01f), -1.0f);
    EXPECT_EQ(m.GetTrackProgress(1, 51.9f), -1.0f);

    const TrackVisibleBounds none = m.GetTrackVisibleBounds(7);
    EXPECT_EQ(none.start, 0.0f);
    EXPECT_EQ(none.end, 0.0f);
    EXPECT_EQ(none.total, 0.0f);
    // The track without items counts too: its end at 105 lies beyond the last item's end at 70.
    EXPECT_FLOAT_EQ(m.GetMixContentEnd(), 105);
}

TEST(MixQueries, UsedSourceRange) {
    MixModel m;
    MixBuilder(m)
        .Track({.bpm = 87, .duration = 100,
                .items = {{.start = 0, .length = 10, .offset = 30}, {.start = 20, .length = 5, .offset = 5},
                          {.start = 40, .length = 50, .offset = 0, .muted = true}}})
        .Track({.bpm = 174, .duration = 80, .items = {{.start = 0, .length = 10, .muted = true}}})
        .Track({.bpm = 174, .duration = 80, .noItems = true})
        .Track({.bpm = 174, .duration = -3, .noItems = true});
    // A value no query here returns, so outputs left untouched can be told from outputs set to 0.
    float first = -7;
    float last = -7;
    EXPECT_FALSE(m.GetTrackUsedSourceRange(9, first, last));
    EXPECT_EQ(first, -7.0f) << "an invalid index leaves the outputs alone";
    EXPECT_TRUE(m.GetTrackUsedSourceRange(0, first, last));
    EXPECT_FLOAT_EQ(first, 5);
    EXPECT_FLOAT_EQ(last, 50) << "30 + 10 × ratio 2; the muted item does not count";
    // A track whose items are all muted also returns false, but unlike an invalid index it resets
    // both outputs to 0.
    EXPECT_FALSE(m.GetTrackUsedSourceRange(1, first, last));
    EXPECT_EQ(first, 0.0f);
    EXPECT_EQ(last, 0.0f);
    // No items at all means the whole source is used, 0 to 80, which is not the same as having
    // only muted items.
    EXPECT_TRUE(m.GetTrackUsedSourceRange(2, first, last));
    EXPECT_EQ(last, 80.0f);
    // A negative duration is clamped to an empty range, and the call still succeeds.
    EXPECT_TRUE(m.GetTrackUsedSourceRange(3, first, last));
    EXPECT_EQ(last, 0.0f);
}

TEST(MixQueries, CanvasDuration) {
    struct Case {
        const char* what;
        std::vector<test::TrackDesc> tracks;
        float expected;
    };
    // The canvas extends past the last scaled end by an amount that varies: 30 s after an end at
    // 10 or 110, 50 s after 50, 60 s after 60. A mix with nothing after time 0 gets the same 330
    // as an empty one.
    const Case cases[] = {
        {"no tracks", {}, 330},
        {"one short track", {{.duration = 10, .start = 0}}, 40},
        {"one long track", {{.duration = 60, .start = 0}}, 120},
        {"tracks ending at or before 0", {{.duration = 10, .start = -10}, {.duration = 5, .start = -20}}, 330},
        {"the last end decides", {{.duration = 100, .start = 0}, {.duration = 20, .start = 90}}, 140},
        {"ratio 2", {{.bpm = 87, .duration = 100, .start = 0}}, 100},
    };
    for (const Case& k : cases) {
        MixModel m;
        MixBuilder b(m);
        for (const test::TrackDesc& t : k.tracks) b.Track(t);
        EXPECT_FLOAT_EQ(m.GetCanvasDuration(), k.expected) << k.what;
    }
}

TEST(MixQueries, ItemsOfATrack) {
    MixModel m;
    MixBuilder(m)
        .Track({.items = {{.start = 20, .length = 5, .groupId = 3},
                          {.start = 10, .length = 10},
                          {.start = 10, .length = 2, .groupId = 3},
                          {.start = 24.5f, .length = 4}}})
        .Track({.items = {{.start = 0, .length = 5, .groupId = 4}}})
        .Track({.noItems = true});
    // ids 1..4 on track 0, 5 on track 1
    std::vector<std::int32_t> sorted;
    for (const TrackItem* i : m.GetItemsOfTrack(0)) sorted.push_back(i->id);
    // Ids 2 and 3 both start at 10 and fill the first two places; their order is left open, so
    // only the later two are checked.
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(sorted[2], 1);
    EXPECT_EQ(sorted[3], 4);
    EXPECT_EQ(m.GetFirstItemOfTrack(0)->id, 2) << "the earliest in item order wins a tie";
    EXPECT_EQ(m.GetLastItemOfTrack(0)->id, 4);
    EXPECT_EQ(m.GetFirstItemOfTrack(2), nullptr);
    EXPECT_EQ(m.GetItemCountOnTrack(0), 4);
    EXPECT_EQ(m.GetItemCountOnTrack(9), 0);
    // The class merges counts: four items give 2, while one item and none both give 1. Only an
    // index without a track gives 0.
    EXPECT_EQ(m.GetItemCountClass(0), 2);
    EXPECT_EQ(m.GetItemCountClass(1), 1);
    EXPECT_EQ(m.GetItemCountClass(2), 1);
    EXPECT_EQ(m.GetItemCountClass(-1), 0);
    EXPECT_THAT(m.GetGroupItemIds(3), ElementsAre(1, 3));
    // -1 is the group id CreateItem gives a new item, so asking for it must not gather ungrouped
    // items as if they were a group.
    EXPECT_TRUE(m.GetGroupItemIds(-1).empty());
    // Both items tied at 10 count as leftmost, although GetFirstItemOfTrack has to pick one of
    // them.
    EXPECT_TRUE(m.IsLeftmostItem(2));
    EXPECT_TRUE(m.IsLeftmostItem(3));
    EXPECT_FALSE(m.IsLeftmostItem(1));
    EXPECT_FALSE(m.IsLeftmostItem(99));
    EXPECT_TRUE(m.IsRightmostItem(4));
    EXPECT_FALSE(m.IsRightmostItem(1));
    EXPECT_TRUE(m.IsRightmostItem(5));
    EXPECT_EQ(m.FindItemById(5)->trackIndex, 1);
    EXPECT_EQ(m.FindItemById(0), nullptr);
}

TEST(MixQueries, BodyContiguity) {
    struct Case {
        std::vector<test::ItemDesc> items;
        bool contiguous;
    };
    // A gap of 0.5 ms is tolerated and one of 2 ms is not. The nested case needs each start
    // compared with the furthest end so far: the item at 8 lies inside the first, which runs to
    // 20, though the item before it ends at 3. The overlap case is stored out of time order, so
    // storage order must not matter.
    const Case cases[] = {
        {{{.start = 0, .length = 10}, {.start = 10.0005f, .length = 5}}, true},
        {{{.start = 0, .length = 10}, {.start = 10.002f, .length = 5}}, false},
        {{{.start = 10, .length = 5}, {.start = 0, .length = 12}}, true},  // overlap
        {{{.start = 0, .length = 20}, {.start = 2, .length = 1}, {.start = 8, .length = 1}}, true},  // nested
        {{{.start = 0, .length = 1}}, true},
    };
    for (const Case& k : cases) {
        MixModel m;
        MixBuilder(m).Track({.items = k.items});
        EXPECT_EQ(m.IsTrackBodyContiguous(0), k.contiguous) << "second item at " << k.items.back().start;
    }
    const MixModel empty;
    EXPECT_TRUE(empty.IsTrackBodyContiguous(3));
}

TEST(MixQueries, PartialItemSelection) {
    MixModel m;
    MixBuilder(m)
        .Track({.items = {{.start = 0, .length = 5}, {.start = 5, .length = 5}}})  // ids 1, 2
        .Track({.items = {{.start = 10, .length = 5}}});                          // id 3
    m.doc.selectedTracks = {0};
    m.doc.selectedItems = {1, 2};
    EXPECT_FALSE(m.HasPartialItemSelection());
    // Track 0 is selected but its item 2 is not, which is what makes the selection partial.
    m.doc.selectedItems = {1};
    EXPECT_TRUE(m.HasPartialItemSelection());
    m.doc.selectedTracks = {1};
    m.doc.selectedItems = {};
    EXPECT_FALSE(m.HasPartialItemSelection()) << "a one-item track is never partial";

    // The document now selects track 1 and no items, which is not partial. The controller's state
    // holds only item 2 of track 0, so a true answer can only come from there.
    SelectionState own{.primaryIndex = 0, .trackIndices = {0}, .itemIds = {2}};
    SelectionController controller(&m, &own);
    m.selectionController = &controller;
    EXPECT_TRUE(m.HasPartialItemSelection()) << "an attached controller answers from its own state";
}

TEST(MixQueries, CreateItemCoversTheWholeTrack) {
    MixModel m;
    MixBuilder(m).Track({.bpm = 87, .duration = 100, .start = 12, .noItems = true});
    EXPECT_EQ(m.CreateItem(1), -1);
    EXPECT_EQ(m.CreateItem(-1), -1);
    EXPECT_EQ(m.doc.nextItemId, 1) << "a refused item consumes no id";
    EXPECT_EQ(m.CreateItem(0), 1);
    EXPECT_EQ(m.doc.nextItemId, 2);
    const TrackItem& item = m.doc.items.back();
    EXPECT_EQ(item.trackIndex, 0);
    EXPECT_FLOAT_EQ(item.startTime, 12);
    EXPECT_FLOAT_EQ(item.length, 50);
    EXPECT_EQ(item.offsetInTrack, 0.0f);
    EXPECT_EQ(item.groupId, -1);
    EXPECT_FALSE(item.muted);

    // Copied before the append, because item refers into doc.items and growing that vector may
    // leave the reference dangling.
    TrackItem copy = item;
    copy.id = 77;
    m.AppendItem(copy);
    EXPECT_EQ(m.doc.items.size(), 2u);
    EXPECT_EQ(m.doc.nextItemId, 2) << "AppendItem takes the item as it stands";
}

class MixQueriesLogTest : public test::TempHomeTest {
protected:
    void SetUp() override { InitLogging(); }
    // Also covers a test that a failed ASSERT ends early. After a full run this is the second
    // shutdown, so ShutdownLogging has to tolerate being called twice.
    void TearDown() override { ShutdownLogging(); }
};

TEST_F(MixQueriesLogTest, CreateItemLogsTheNewItem) {
    MixModel m;
    MixBuilder(m).Track({.bpm = 87, .duration = 100, .start = 12, .noItems = true});
    m.doc.nextItemId = 7;
    ASSERT_EQ(m.CreateItem(0), 7);
    const std::string path = GetLogPath();
    // Logging is closed before the file is read, so the check does not depend on when lines are
    // flushed. The bytes are compared raw, CRLF included.
    ShutdownLogging();
    EXPECT_THAT(test::ReadFileBytes(path),
                ::testing::HasSubstr("Item created: id=7 trackIdx=0 start=12.000000 len=50.000000\r\n"));
}

TEST(MixQueries, KeyTextsAsDjProgramsWriteThem) {
    struct Case {
        const char* key;
        int index;
    };
    // A Camelot code maps to (number - 1) × 2, plus 1 for B, so 8A is 14 and 12B is 23; note names
    // land on the same scale, with Am also 14. Bare A and B are read as major keys, not as codes
    // lacking a number. 999 marks a text that matches neither form, including a number too long
    // for an integer. Leading blanks, a plus sign and a leading zero are accepted, but lower-case
    // key letters and trailing text are not.
    const Case cases[] = {
        // Camelot codes
        {"1A", 0}, {"1B", 1}, {"8A", 14}, {"12A", 22}, {"12B", 23}, {" 8A", 14}, {"\t8B", 15}, {"08A", 14},
        {"+8A", 14}, {"13A", 999}, {"0B", 999}, {"-1A", 999}, {"99999999999999999999A", 999}, {"8a", 999},
        {"A", 21}, {"B", 1},
        // note names
        {"Abm", 0}, {"G#m", 0}, {"Dbm", 22}, {"C#m", 22}, {"F#", 3}, {"Gb", 3}, {"Am", 14}, {"C", 15},
        {"Cm", 8}, {"E", 23}, {"Ebm", 2}, {"D#m", 2}, {"Bbm", 4}, {"A#", 11}, {"Fm", 6}, {"F#m", 20},
        // texts other programs write that match neither form
        {"", 999}, {"m", 999}, {"a", 999}, {"A minor", 999}, {"Am ", 999}, {"1m", 999}, {"1d", 999},
        {"Amin", 999}, {"Dmaj", 999}, {"8A/Am", 999}, {"...", 999}, {"cm", 999},
    };
    for (const Case& k : cases) EXPECT_EQ(ParseKeyToCamelotIndex(k.key), k.index) << "'" << k.key << "'";
}

TEST(MixQueries, SortByCamelotIndex) {
    MixModel m;
    MixBuilder(m)
        .Track({.key = "Unknown"})
        .Track({.key = "8B"})
        .Track({.key = "Am"})
        .Track({.key = "1A"})
        .Track({.key = ""});
    std::vector<std::int32_t> order(5);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), CompareTracksByKey{m, true});
    EXPECT_THAT(order, ElementsAre(3, 2, 1, 0, 4)) << "keys that match nothing gather at the end";
    // This sorts the previous result, not the initial order. Tracks 0 and 4 share the index 999,
    // so they now come first and keep their relative order, which requires the descending
    // comparison to be strict as well.
    std::stable_sort(order.begin(), order.end(), CompareTracksByKey{m, false});
    EXPECT_THAT(order, ElementsAre(0, 4, 1, 2, 3));
}

}  // namespace
}  // namespace qrtn
