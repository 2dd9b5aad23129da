// Copying, pasting, deleting and grouping the selected clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;

// Track 1 plays at 170 BPM under a 174 BPM master: a timeline second is r source seconds.
constexpr float kR = 174.0f / 170.0f;
// A bar of the 174 BPM master.
constexpr float kMasterBar = 240.0f / 174.0f;

struct Clip {
    float start;
    float length;
    float offset;
};

// Track 0: two clips over its 240 s. Track 1 (170 BPM): A [200, 250) and B from 250 to its end,
// seamless. Track 2: a long clip and a 30 s one after it.
class ItemClipboard : public test::TempHomeTest {
protected:
    void SetUp() override {
        MixBuilder(m)
            .MasterBpm(174)
            .Track({.duration = 240, .start = 0, .items = {{0, 120, 0}, {120, 120, 120}}})
            .Track({.bpm = 170, .duration = 300, .start = 200,
                    .items = {{200, 50, 0}, {250, 300 / kR - 50, 50 * kR}}})
            .Track({.duration = 240, .start = 500, .items = {{500, 100, 0}, {600, 30, 100}}});
        m.changeListeners.push_back([this] { ++notifications; });
        m.ClearUndoHistory();
    }

    // Clip ids in builder order: 1, 2 on track 0; 3 (A), 4 (B) on track 1; 5, 6 on track 2.
    void CopyClips(std::set<std::int32_t> ids) {
        m.doc.selectedItems = std::move(ids);
        m.CopySelectedItemsToClipboard();
    }

    void ExpectDeleteKeepsTheTrainJoined(bool locked);

    // Track 0 plays on to 300 s, so that track 1 still overlaps it without A.
    void PlayTrack0To300() {
        m.doc.tracks[0].duration = 300;
        m.FindItemById(2)->length = 180;
        m.InvalidateTrackExtents(0);
    }

    std::vector<Clip> ClipsOf(std::int32_t track) const {
        std::vector<Clip> out;
        for (const TrackItem* item : m.GetItemsOfTrack(track)) out.push_back({item->startTime, item->length, item->offsetInTrack});
        return out;
    }

    // The source second a clip plays at timeline time t.
    float SourceAt(const TrackItem& item, float t) const {
        return item.offsetInTrack + (t - item.startTime) * m.GetTrackSpeedRatio(item.trackIndex);
    }

    test::LogCapture log{0};
    MixModel m;
    int notifications = 0;
};

void ExpectClips(const std::vector<Clip>& actual, const std::vector<Clip>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(actual[k].start, expected[k].start, 1e-3) << what << " clip " << k;
        EXPECT_NEAR(actual[k].length, expected[k].length, 1e-3) << what << " clip " << k;
        EXPECT_NEAR(actual[k].offset, expected[k].offset, 1e-3) << what << " clip " << k;
    }
}

// ---- Copy -----------------------------------------------------------------------------------

TEST_F(ItemClipboard, CopyIsBlockedByAClipAloneOnItsTrack) {
    MixBuilder(m).Track({.duration = 240, .start = 800});  // one clip, id 7
    m.gesture.automationClipboard.push_back({.trackId = 1});
    CopyClips({2, 3, 7});
    EXPECT_TRUE(m.gesture.itemClipboard.empty()) << "nothing is copied, not even the clips that could be";
    EXPECT_EQ(m.gesture.automationClipboard.size(), 1u) << "a refused copy leaves the node clipboard";
    EXPECT_TRUE(log.Contains("CopySelectedItemsToClipboard: blocked — cannot copy whole track, split first"));

    CopyClips({});
    EXPECT_TRUE(log.Contains("CopySelectedItemsToClipboard: no items selected"));
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(m.CanUndo());
}

TEST_F(ItemClipboard, CopyKeepsTracksByIdAndStartsRelativeToTheEarliestAndEmptiesTheNodeClipboard) {
    m.gesture.automationClipboard.push_back({.trackId = 1});
    CopyClips({2, 3, 99});  // 99 names no clip and is passed over
    ASSERT_EQ(m.gesture.itemClipboard.size(), 2u);
    const ItemClipboardEntry& a = m.gesture.itemClipboard[0];
    const ItemClipboardEntry& b = m.gesture.itemClipboard[1];
    EXPECT_EQ(a.trackId, 1);
    EXPECT_FLOAT_EQ(a.relativeStart, 0.0f);
    EXPECT_FLOAT_EQ(a.offsetInTrack, 120.0f);
    EXPECT_EQ(b.trackId, 2);
    EXPECT_FLOAT_EQ(b.relativeStart, 80.0f);
    EXPECT_FLOAT_EQ(b.length, 50.0f);
    EXPECT_FLOAT_EQ(b.copyBpm, 174.0f);
    EXPECT_TRUE(m.gesture.automationClipboard.empty()) << "the two clipboards exclude each other";
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(m.CanUndo());

    // A failed copy empties the clipboard first.
    CopyClips({});
    EXPECT_TRUE(m.gesture.itemClipboard.empty());
}

// ---- Paste ----------------------------------------------------------------------------------

TEST_F(ItemClipboard, APasteIsRefusedWholeBeforeAnythingChanges) {
    struct Case {
        const char* name;
        std::function<void(MixModel&)> prepare;
        float time;
        const char* warning;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"empty clipboard", [](MixModel& mm) { mm.gesture.itemClipboard.clear(); }, 300, "PasteItemsFromClipboard: clipboard empty"},
        {"tempo moved 0.02 BPM", [](MixModel& mm) { mm.doc.masterBPM = 174.02f; }, 300,
         "PasteItemsFromClipboard: BPM changed since copy (174.000000 -> 174.020004), paste rejected"},
        {"locked chain", [](MixModel& mm) { mm.doc.transitionModifiers[{1, 2}].isLocked = true; }, 300,
         "PasteItemsFromClipboard: blocked — target in locked chain"},
        // Track 1's clip fits, track 2's runs past the end of the mix: neither is pasted.
        {"past the paste zone", [](MixModel&) {}, 350,
         "PasteItemsFromClipboard: group on track 2 [650.000000, 750.000000] does not fit into paste zone "
         "[200.000000, 740.000000] — paste rejected"},
        {"before zero", [](MixModel&) {}, -10, "PasteItemsFromClipboard: group on track 1 [-10.000000, 40.000000]"},
        {"not a number", [](MixModel&) {}, nan, "not usable, paste rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyClips({3, 5});
        c.prepare(m);
        const test::UndoableMixState before = test::CaptureUndoableState(m);
        notifications = 0;
        m.PasteItemsFromClipboard(c.time);
        EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "");
        EXPECT_FALSE(m.CanUndo());
        EXPECT_EQ(notifications, 0);
        EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
        m.doc.masterBPM = 174.0f;
        m.doc.transitionModifiers.clear();
    }
}

TEST_F(ItemClipboard, ALockAcrossATrackWaitingForItsAnalysisBlocksPasteAndAnchorMovingDelete) {
    MixModel w;
    MixBuilder(w)
        .Track({.duration = 240, .start = 0})
        .Track({.bpm = 0, .duration = 200, .noItems = true})  // waiting: not placed
        .Track({.duration = 240, .start = 200, .items = {{200, 50, 0}, {260, 190, 50}}});
    w.doc.tracks[1].isPositioned = false;
    w.doc.transitionModifiers[{1, 3}].isLocked = true;  // the placed pair 0 -> 2
    w.ClearUndoHistory();
    w.doc.selectedItems = {2};
    w.CopySelectedItemsToClipboard();
    w.PasteItemsFromClipboard(300);
    EXPECT_TRUE(log.Contains("PasteItemsFromClipboard: blocked — target in locked chain"));
    w.DeleteSelectedItems();  // without its first clip track 2 would re-anchor 10 s later
    EXPECT_TRUE(log.Contains("DeleteSelectedItems: skipping item 2 — would move track 2 out of its locked transition"));
    EXPECT_FALSE(w.CanUndo());
    EXPECT_EQ(w.GetItemCountOnTrack(2), 2);
}

TEST_F(ItemClipboard, ATempoWithinAHundredthOfABpmStillPastes) {
    CopyClips({3});
    m.doc.masterBPM = 174.0078125f;
    m.PasteItemsFromClipboard(300);
    EXPECT_TRUE(m.CanUndo());
    EXPECT_EQ(m.GetItemCountOnTrack(1), 4);
}

TEST_F(ItemClipboard, APasteInsideAClipLeavesBothSidesPlayingTheSourceOnExactly) {
    const TrackItem b = *m.FindItemById(4);
    CopyClips({3});
    const std::int32_t pastedId = m.doc.nextItemId + 1;  // the right part takes the first new id
    m.PasteItemsFromClipboard(300);

    ExpectClips(ClipsOf(1), {{200, 50, 0}, {250, 50, 50 * kR}, {300, 50, 0}, {350, b.length - 100, 150 * kR}}, "track 1");
    const std::vector<const TrackItem*> clips = std::as_const(m).GetItemsOfTrack(1);
    const TrackItem& left = *clips[1];
    const TrackItem& right = *clips[3];
    // Left part ends and right part begins where the cut clip played; the right part ends where it ended.
    EXPECT_NEAR(SourceAt(left, 300), SourceAt(b, 300), 1e-4);
    EXPECT_NEAR(right.offsetInTrack, SourceAt(b, 350), 1e-4);
    EXPECT_NEAR(SourceAt(right, right.startTime + right.length), SourceAt(b, b.startTime + b.length), 1e-3);
    EXPECT_EQ(left.id, 4);
    EXPECT_EQ(right.groupId, -1);

    EXPECT_EQ(m.doc.selectedItems, (std::set<std::int32_t>{pastedId}));
    EXPECT_EQ(m.doc.selectedTracks, (std::set<std::int32_t>{1}));
    EXPECT_EQ(m.doc.selectedIndex, 1);
    EXPECT_TRUE(m.doc.tracks[1].sectionsLocked);
    EXPECT_TRUE(m.doc.tracks[1].bodyUserEdited);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Paste Items");
    EXPECT_TRUE(log.Contains("PasteItemsFromClipboard: pasted 1 items, carved existing"));
    EXPECT_EQ(m.gesture.itemClipboard.size(), 1u) << "the same clipboard can be pasted again";
}

TEST_F(ItemClipboard, PastedClipsCarveWhatTheyCover) {
    struct Case {
        const char* name;
        float time;
        std::vector<Clip> expected;  // track 1 after pasting A (50 s, offset 0) at time
        float trackStart;
    };
    const float bEnd = 200 + 300 / kR;
    const Case cases[] = {
        {"over both edges", 230, {{200, 30, 0}, {230, 50, 0}, {280, bEnd - 280, 80 * kR}}, 200},
        {"exactly over A", 200, {{200, 50, 0}, {250, bEnd - 250, 50 * kR}}, 200},
        // A left remainder of 0.03 s is no clip: B becomes its right part.
        {"a sliver left", 250.03f, {{200, 50, 0}, {250.03f, 50, 0}, {300.03f, bEnd - 300.03f, 100.03f * kR}}, 200},
        {"before the first clip", 150, {{150, 50, 0}, {200, 50, 0}, {250, bEnd - 250, 50 * kR}}, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel fresh;
        MixBuilder(fresh)
            .MasterBpm(174)
            .Track({.duration = 240, .start = 0, .items = {{0, 120, 0}, {120, 120, 120}}})
            .Track({.bpm = 170, .duration = 300, .start = 200, .items = {{200, 50, 0}, {250, 300 / kR - 50, 50 * kR}}});
        fresh.doc.selectedItems = {3};
        fresh.CopySelectedItemsToClipboard();
        fresh.PasteItemsFromClipboard(c.time);
        std::vector<Clip> clips;
        for (const TrackItem* item : fresh.GetItemsOfTrack(1)) clips.push_back({item->startTime, item->length, item->offsetInTrack});
        ExpectClips(clips, c.expected, c.name);
        EXPECT_FALSE(fresh.TrackHasOverlappingItems(1));
        EXPECT_NEAR(fresh.doc.tracks[1].startTime, c.trackStart, 1e-3) << "re-anchored on the leftmost clip";
    }
}

TEST_F(ItemClipboard, ACoveredClipGoesEvenWhenItWasTheTracksOnlyOne) {
    CopyClips({5});  // the 100 s clip of track 2
    m.doc.selectedItems = {5};
    m.DeleteSelectedItems();  // track 2 keeps only its 30 s clip at 600
    ASSERT_EQ(m.GetItemCountOnTrack(2), 1);
    m.PasteItemsFromClipboard(590);
    // Taking the track's only clip, the pasted one lands on the nearest master bar line.
    ExpectClips(ClipsOf(2), {{428 * m.GetBarDuration(), 100, 0}}, "track 2");
    EXPECT_EQ(m.FindItemById(6), nullptr) << "two clips of one track would play at once";
}

TEST_F(ItemClipboard, APasteTakingEveryClipOfItsTrackKeepsTheTrackOnTheMasterGrid) {
    CopyClips({4});  // B: 50 s into track 1's source
    m.doc.selectedItems = {4};
    m.DeleteSelectedItems();  // track 1 keeps only A
    const auto track1OffGrid = [this] {
        const std::vector<InvariantViolation> v = m.ValidateGridPhase();
        return std::any_of(v.begin(), v.end(), [](const InvariantViolation& x) { return x.trackIndex == 1; });
    };
    ASSERT_FALSE(track1OffGrid());
    const float bar = m.GetBarDuration();
    // At 190.3 B would start its body 101.72 bars in; it moves to 102 bars, as little as it can.
    m.PasteItemsFromClipboard(190.3f);
    const std::vector<Clip> clips = ClipsOf(1);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_NEAR(clips[0].start, 102 * bar + 50, 1e-3);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 102 * bar, 1e-3);
    EXPECT_FALSE(track1OffGrid()) << "the track plays off the mix's bars";
    // A paste that leaves a clip of the track in place goes where it was asked.
    m.Undo();
    m.PasteItemsFromClipboard(230.3f);
    EXPECT_NEAR(ClipsOf(1)[1].start, 230.3f, 1e-3);
}

TEST_F(ItemClipboard, AnEntryWhoseTrackIsGoneIsSkippedAndTheRestPasted) {
    CopyClips({3});
    m.gesture.itemClipboard.push_back({.trackId = 42, .length = 10, .relativeStart = 0, .copyBpm = 174});
    m.PasteItemsFromClipboard(300);
    EXPECT_TRUE(log.Contains("PasteItemsFromClipboard: source track deleted, skipping"));
    EXPECT_EQ(m.GetItemCountOnTrack(1), 4);
    EXPECT_EQ(m.doc.selectedItems.size(), 1u);
}

TEST_F(ItemClipboard, PasteUndoesExactly) {
    CopyClips({2, 3});
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    m.PasteItemsFromClipboard(150);
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "");
}

TEST(ItemClipboardZone, TheZoneReachesFromTheTrackBeforeTheLinkedRunToTheEndOfTheOneAfter) {
    MixModel m;
    MixBuilder b(m);
    for (int i = 0; i < 4; ++i) b.Track({.duration = 240, .start = 100.0f * static_cast<float>(i)});
    m.doc.transitionModifiers[{2, 3}].isLocked = true;  // tracks 1 and 2 form a run
    const float end3 = m.GetTrackScaledEnd(3);
    EXPECT_EQ(m.ComputeChainPasteZone(1), std::make_pair(0.0f, end3));
    EXPECT_EQ(m.ComputeChainPasteZone(2), std::make_pair(0.0f, end3));
    EXPECT_EQ(m.ComputeChainPasteZone(0), std::make_pair(0.0f, m.GetTrackScaledEnd(1)));
    EXPECT_EQ(m.ComputeChainPasteZone(3), std::make_pair(200.0f, end3)) << "the last track ends its own zone";
    EXPECT_EQ(m.ComputeChainPasteZone(4), std::make_pair(0.0f, 0.0f));
    m.doc.tracks[3].startTime = 150;  // ends before the track before it starts
    m.doc.tracks[3].duration = 1;
    EXPECT_EQ(m.ComputeChainPasteZone(3), std::make_pair(200.0f, 200.0f));
}

// ---- Delete ---------------------------------------------------------------------------------

TEST_F(ItemClipboard, DeleteNeverEmptiesATrackAndNotifiesOnceWhenDone) {
    // B stands 10 s later than seamless, so losing A moves the track's anchor by 10 s.
    m.FindItemById(4)->startTime = 260;
    PlayTrack0To300();
    MixTrack& t1 = m.doc.tracks[1];
    t1.bodyUserEdited = true;
    t1.cutInTrackTime = 4;
    t1.cutOutTrackTime = 100;
    const float bar = m.GetBarDuration();
    std::vector<float> seenStarts;
    m.changeListeners.push_back([this, &seenStarts] { seenStarts.push_back(m.doc.tracks[1].startTime); });

    m.doc.selectedItems = {1, 2, 3};
    m.DeleteSelectedItems();

    EXPECT_EQ(m.GetItemCountOnTrack(0), 2) << "every clip of track 0 was selected: none goes";
    EXPECT_EQ(test::CountOf(log.Text(), "DeleteSelectedItems: skipping item"), 2);
    EXPECT_TRUE(log.Contains("DeleteSelectedItems: skipping item 1 — would leave track 0 with 0 items"));
    EXPECT_EQ(m.FindItemById(3), nullptr);
    EXPECT_NEAR(t1.startTime, 210.0f, 1e-3);
    EXPECT_NEAR(t1.cutInTrackTime, 4 - 10 / bar, 1e-3) << "the cuts stay where they were on the timeline";
    EXPECT_NEAR(t1.cutOutTrackTime, 100 - 10 / bar, 1e-3);
    EXPECT_EQ(notifications, 1);
    ASSERT_EQ(seenStarts.size(), 1u);
    EXPECT_NEAR(seenStarts[0], 210.0f, 1e-3) << "the one notification sees the finished edit";
    EXPECT_TRUE(m.doc.selectedItems.empty());
    EXPECT_TRUE(m.doc.selectedTracks.empty());
    EXPECT_EQ(m.doc.selectedIndex, -1);
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Delete Items");
}

TEST_F(ItemClipboard, DeleteWithNothingDeletableLeavesNoTrace) {
    m.doc.selectedItems = {5, 6, 77};
    m.DeleteSelectedItems();
    EXPECT_EQ(test::CountOf(log.Text(), "DeleteSelectedItems: skipping item"), 2);
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(m.doc.selectedItems.size(), 3u);
}

TEST_F(ItemClipboard, DeleteNeverMovesATrackOutOfItsLockedTransition) {
    m.FindItemById(4)->startTime = 260;  // losing A would re-anchor track 1 by 10 s
    m.doc.transitionModifiers[{1, 2}].isLocked = true;
    m.doc.selectedItems = {3};
    m.DeleteSelectedItems();
    EXPECT_TRUE(log.Contains("DeleteSelectedItems: skipping item 3 — would move track 1 out of its locked transition"));
    EXPECT_NE(m.FindItemById(3), nullptr);
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(notifications, 0);

    m.FindItemById(4)->startTime = 250;  // seamless again: the track stays where it is without A
    PlayTrack0To300();
    m.DeleteSelectedItems();
    EXPECT_EQ(m.FindItemById(3), nullptr);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 200.0f);
}

// Clip 2 [120, 240) is all of track 0 that track 1 (from 200) overlaps, and A [200, 250) all of
// track 1 that reaches back into track 0. Inside a locked pair the locked window hides the gap
// until the pair is unlocked.
void ItemClipboard::ExpectDeleteKeepsTheTrainJoined(bool locked) {
    if (locked) m.ToggleTransitionLock(0);
    notifications = 0;
    const std::size_t undoDepth = m.undoManager->UndoStack().size();
    m.doc.selectedItems = {2, 3};
    m.DeleteSelectedItems();
    EXPECT_TRUE(log.Contains("DeleteSelectedItems: skipping item 2 — would break the train between track 0 and track 1"));
    EXPECT_NE(m.FindItemById(2), nullptr);
    EXPECT_NE(m.FindItemById(3), nullptr) << "with clip 2 kept, A alone still would part the pair";
    EXPECT_EQ(m.undoManager->UndoStack().size(), undoDepth);
    EXPECT_EQ(notifications, 0);
    if (locked) m.ToggleTransitionLock(0);
    m.GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("after delete")) {
        EXPECT_FALSE(v.kind == kTrainBroken && v.fromIndex == 0) << "tracks 0 and 1 parted";
    }

    // A clip away from the overlap still goes.
    m.doc.selectedItems = {1};
    m.DeleteSelectedItems();
    EXPECT_EQ(m.FindItemById(1), nullptr);
    EXPECT_NE(m.FindItemById(2), nullptr);
}

TEST_F(ItemClipboard, DeleteNeverPartsTwoPlacedNeighbours) { ExpectDeleteKeepsTheTrainJoined(false); }

TEST_F(ItemClipboard, DeleteNeverPartsTheTwoTracksOfALockedPair) { ExpectDeleteKeepsTheTrainJoined(true); }

// Track 0's last clip cut a rounding hair after track 1's start (200 s): without the piece after
// the cut the pair overlaps by that hair only, which a new master tempo rounds away. The piece
// stays.
TEST_F(ItemClipboard, DeleteLeavesNoPairOverlappingByARoundingHair) {
    const float cut = std::nextafter(std::nextafter(200.0f, 300.0f), 300.0f);
    m.FindItemById(2)->length = cut - 120.0f;
    m.doc.items.push_back({.id = m.doc.nextItemId++, .trackIndex = 0, .startTime = cut, .length = 240.0f - cut, .offsetInTrack = cut});
    m.InvalidateTrackExtents(0);
    const std::int32_t piece = m.doc.items.back().id;
    m.doc.selectedItems = {piece};
    m.DeleteSelectedItems();
    EXPECT_TRUE(log.Contains("DeleteSelectedItems: skipping item " + std::to_string(piece) +
                             " — would break the train between track 0 and track 1"));
    EXPECT_NE(m.FindItemById(piece), nullptr);
    EXPECT_FALSE(m.CanUndo());
}

// Two copies of the track's two halves, the later copies first in item order: the nodes at 50 s
// and 150 s play through the later ones. Without the later second half, 150 s would play through
// the earlier copy, 200 s before 50 s does. That clip stays.
TEST_F(ItemClipboard, DeleteKeepsTheAutomationInOrderInTheMix) {
    MixModel w;
    MixBuilder(w).Track({.duration = 200,
                         .items = {{300, 100, 0}, {400, 100, 100}, {0, 100, 0}, {100, 100, 100}},
                         .volume = {{.time = 50}, {.time = 150}}});
    const auto crossed = [&w] {
        const std::vector<InvariantViolation> all = w.ValidateInvariants("delete");
        return std::count_if(all.begin(), all.end(),
                             [](const InvariantViolation& v) { return v.kind == kAutomationNodesMixTimeCrossed; });
    };
    ASSERT_EQ(crossed(), 0);
    const std::int32_t laterHalf = w.doc.items[1].id;
    w.doc.selectedItems = {laterHalf};
    w.DeleteSelectedItems();
    EXPECT_TRUE(log.Contains("DeleteSelectedItems: skipping item " + std::to_string(laterHalf) +
                             " — would run the automation of track 0 backwards in the mix"));
    EXPECT_NE(w.FindItemById(laterHalf), nullptr);
    EXPECT_EQ(crossed(), 0);

    // The earlier copy of the first half goes: the nodes keep their order.
    w.doc.selectedItems = {w.doc.items[2].id};
    w.DeleteSelectedItems();
    EXPECT_EQ(w.GetItemCountOnTrack(0), 3);
    EXPECT_EQ(crossed(), 0);
}

// The user's junction lies at bar 238, in the gap between track 1's two clips, on track 0's
// second drop. Without the later clip, track 1's body ends at bar 236: the cuts there would no
// longer count, and the junction would fall back on track 1's own drop at bar 216, apart from
// track 0's. The clip stays.
TEST_F(ItemClipboard, DeleteNeverLeavesTheUsersJunctionOutsideThePair) {
    MixModel mm;
    const float start = 200 * kMasterBar;
    MixBuilder(mm)
        .MasterBpm(174)
        .Track({.duration = 400,
                .start = 0,
                .sections = test::DropSections({100 * kMasterBar, 238 * kMasterBar}, 8 * kMasterBar)})
        .Track({.duration = 240, .start = start, .sections = test::DropSections({16 * kMasterBar}, 8 * kMasterBar),
                .items = {{start, 36 * kMasterBar, 0}, {start + 40 * kMasterBar, 60 * kMasterBar, 40 * kMasterBar}}});
    for (MixTrack& t : mm.doc.tracks) t.bodyUserEdited = true;
    mm.doc.tracks[0].cutOutTrackTime = 238;
    mm.doc.tracks[1].cutInTrackTime = 38;
    ASSERT_TRUE(mm.ValidateJunctions().empty());
    mm.doc.selectedItems = {3};
    mm.DeleteSelectedItems();
    EXPECT_TRUE(log.Contains("DeleteSelectedItems: skipping item 3 — would break the train between track 0 and track 1"));
    EXPECT_NE(mm.FindItemById(3), nullptr);
    EXPECT_FALSE(mm.CanUndo());
    EXPECT_TRUE(mm.ValidateJunctions().empty());
}

TEST_F(ItemClipboard, DeletingTheFirstClipOfTheHeadTrackKeepsItAtZero) {
    m.doc.selectedItems = {1};
    m.DeleteSelectedItems();
    EXPECT_NEAR(m.FindItemById(2)->startTime, 0.0f, 1e-4);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 80.0f, 1e-3) << "the train moved with it";
    const test::UndoableMixState after = test::CaptureUndoableState(m);
    ASSERT_TRUE(m.Undo());
    EXPECT_NE(m.FindItemById(1), nullptr);
    ASSERT_TRUE(m.Redo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(after, test::CaptureUndoableState(m))), "");
}

// The head's only clip left would start at 200 s, after track 1's first clip at 150 s: re-pinned
// to 0 it would take track 1 below 0. The head keeps its earliest selected clip instead.
TEST_F(ItemClipboard, DeleteNeverPullsTheTrainBelowZero) {
    MixModel mm;
    MixBuilder(mm)
        .MasterBpm(174)
        .Track({.duration = 240, .start = 0, .items = {{0, 100, 0}, {100, 100, 100}, {200, 40, 200}}})
        .Track({.duration = 240, .start = 150});
    mm.doc.selectedItems = {1, 2};
    mm.DeleteSelectedItems();
    EXPECT_TRUE(log.Contains("DeleteSelectedItems: skipping item 1 — would pull the train below 0"));
    EXPECT_NE(mm.FindItemById(1), nullptr);
    EXPECT_EQ(mm.FindItemById(2), nullptr);
    EXPECT_EQ(mm.doc.tracks[1].startTime, 150.0f);
    for (const TrackItem& item : mm.doc.items) EXPECT_GE(item.startTime, 0.0f) << "clip " << item.id;
}

// Track 1's second clip was compacted 4 bars before its body's place. Deleting the first clip
// re-anchors the body on the clip left, 4 bars earlier, with the drop that no clip plays any more;
// a clip edit moves no neighbour and no other clip, so the junction at that drop is left apart.
TEST_F(ItemClipboard, DeletingTheFirstClipReanchorsOnACompactedClipAndMovesNothingElse) {
    MixModel mm;
    const float start = 152 * kMasterBar;
    MixBuilder(mm)
        .MasterBpm(174)
        .Track({.duration = 400, .start = 0})
        .Track({.duration = 240, .start = start,
                .items = {{start, 80, 0}, {start + 88 - 4 * kMasterBar, 100, 88}}});
    mm.doc.selectedItems = {2};
    mm.DeleteSelectedItems();
    ASSERT_EQ(mm.FindItemById(2), nullptr);
    EXPECT_NEAR(mm.doc.tracks[1].startTime, start - 4 * kMasterBar, 1e-3) << "the body sits on the clip left";
    EXPECT_NEAR(mm.FindItemById(3)->startTime, start + 88 - 4 * kMasterBar, 1e-4);
    EXPECT_EQ(mm.doc.tracks[0].startTime, 0.0f);
    EXPECT_EQ(mm.FindItemById(1)->startTime, 0.0f);
}

// ---- Group ----------------------------------------------------------------------------------

TEST_F(ItemClipboard, GroupingAcrossTracksAndRegroupingMovesAClipToTheNewerGroup) {
    m.doc.selectedItems = {2, 3};
    const std::uint64_t revision = m.revision;
    m.GroupSelectedItems();
    EXPECT_EQ(m.FindItemById(2)->groupId, 0);
    EXPECT_EQ(m.FindItemById(3)->groupId, 0);
    EXPECT_EQ(m.doc.nextGroupId, 1);
    EXPECT_GT(m.revision, revision) << "groups are saved: the change must count";
    EXPECT_EQ(m.lastChangeKind, MixChangeKind::Items);
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Group Items");
    EXPECT_EQ(m.doc.selectedItems, (std::set<std::int32_t>{2, 3})) << "the selection stays";

    m.doc.selectedItems = {3, 4};
    m.GroupSelectedItems();
    EXPECT_EQ(m.FindItemById(2)->groupId, 0);
    EXPECT_EQ(m.FindItemById(3)->groupId, 1);
    EXPECT_EQ(m.FindItemById(4)->groupId, 1);
    EXPECT_TRUE(log.Contains("GroupSelectedItems: grouped 2 items into group 1"));

    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(m.FindItemById(3)->groupId, 0);
    EXPECT_EQ(m.doc.nextGroupId, 1);
}

TEST_F(ItemClipboard, GroupingOneClipIsRefused) {
    m.doc.selectedItems = {3};
    m.GroupSelectedItems();
    EXPECT_TRUE(log.Contains("GroupSelectedItems: need at least 2 items selected"));
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(m.FindItemById(3)->groupId, -1);
}

}  // namespace
}  // namespace qrtn
