#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/RandomMix.h"
#include "support/TempHome.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using test::UndoLabels;
using Remap = std::map<std::int32_t, std::int32_t>;

// Analysed 240 s tracks with the given keys, 200 s apart; trackId and item id n go together.
void Keys(MixModel& m, const std::vector<std::string>& keys) {
    MixBuilder b(m);
    float start = 0.0f;
    for (const std::string& key : keys) {
        b.Track({.duration = 240, .start = start, .drops = {60, 180}, .key = key});
        start += 200.0f;
    }
}

std::vector<std::int32_t> SortedIds(const MixModel& m) {
    std::vector<std::int32_t> ids;
    for (const MixTrack& t : m.doc.tracks) ids.push_back(t.trackId);
    return ids;
}

// A 240 s track at 120 BPM with drops at 40 s and 160 s and the given key.
test::TrackDesc KeyedAt120(float start, const char* key) {
    test::TrackDesc t = test::At120(start, {40, 160});
    t.key = key;
    return t;
}

TransitionModifier Modifier(bool locked, bool userEdited) {
    TransitionModifier mod;
    mod.isLocked = locked;
    mod.userEdited = userEdited;
    mod.startTimeOffset = -20.0f;
    mod.endTimeOffset = 0.0f;
    return mod;
}

class SortByKey : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
};

TEST_F(SortByKey, CamelotOrderStableOnEqualKeysUnknownKeysLast) {
    struct Case {
        bool ascending;
        std::vector<std::int32_t> ids;
    };
    // 8A = 14, 1A = 0, 12B = 23, 5B = 9, "" = 999.
    const std::vector<std::string> keys = {"8A", "1A", "12B", "8A", "5B", ""};
    const std::vector<Case> cases = {{true, {2, 5, 1, 4, 3, 6}}, {false, {6, 3, 1, 4, 5, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ascending);
        MixModel m;
        Keys(m, keys);
        // Trimmed clips survive the double-drop pass, so their ids show where they went.
        for (TrackItem& item : m.doc.items) item.isUserTrimmed = true;
        m.doc.selectedTracks = {1, 2};
        m.doc.selectedIndex = 1;
        m.doc.selectedItems = {2, 3};
        const std::vector<MixTrack> before = m.doc.tracks;
        std::vector<Remap> remaps;
        std::vector<MixChangeKind> kinds;
        m.trackRemapListeners.push_back([&](const Remap& r) { remaps.push_back(r); });
        m.changeListeners.push_back([&] { kinds.push_back(m.lastChangeKind); });

        m.SortByKey(c.ascending);

        EXPECT_EQ(SortedIds(m), c.ids);
        ASSERT_EQ(remaps.size(), 1u);
        for (const auto& [oldIndex, newIndex] : remaps[0]) {
            EXPECT_EQ(before[static_cast<std::size_t>(oldIndex)].trackId, c.ids[static_cast<std::size_t>(newIndex)]);
        }
        EXPECT_EQ(remaps[0].size(), keys.size());
        for (const TrackItem& item : m.doc.items) {
            EXPECT_EQ(m.doc.tracks[static_cast<std::size_t>(item.trackIndex)].trackId, item.id) << "clips follow";
        }
        EXPECT_TRUE(m.doc.selectedTracks.empty());
        EXPECT_EQ(m.doc.selectedIndex, -1);
        EXPECT_EQ(m.doc.selectedItems, (std::set<std::int32_t>{2, 3})) << "clip selection stays";
        for (std::size_t i = 0; i < m.doc.tracks.size(); ++i) EXPECT_EQ(m.doc.tracks[i].deckIndex, static_cast<int>(i % 4));
        EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 0.0f) << "laid out again from zero";
        EXPECT_EQ(kinds, std::vector<MixChangeKind>{MixChangeKind::TrackOrder});
        EXPECT_EQ(UndoLabels(m), std::vector<std::string>{"Sort by Key"});

        ASSERT_TRUE(m.Undo());
        EXPECT_EQ(m.doc.tracks, before);
        EXPECT_EQ(m.doc.selectedTracks, (std::set<std::int32_t>{1, 2}));
    }
}

TEST_F(SortByKey, LockedChainMovesAsOneBlockBeforeFreeTracks) {
    MixModel m;
    Keys(m, {"5A", "9A", "3B", "1A"});
    // (2, 3) is locked with an overlap of -6 bars (240 s is 174 bars: the pair stays on the
    // grid); (3, 4) was edited by the user; (1, 2) is automatic.
    constexpr float kOverlap = -6.0f * 240.0f / 174.0f;
    TransitionModifier locked = Modifier(true, false);
    locked.lockedOverlap = kOverlap;
    m.SetTransitionModifier({2, 3}, locked);
    m.SetTransitionModifier({3, 4}, Modifier(false, true));
    m.SetTransitionModifier({1, 2}, Modifier(false, false));

    m.SortByKey(true);

    EXPECT_EQ(SortedIds(m), (std::vector<std::int32_t>{2, 3, 4, 1})) << "the 9A chain precedes the free 1A track";
    EXPECT_EQ(m.doc.transitionModifiers.count({1, 2}), 0u) << "automatic modifier dropped";
    ASSERT_EQ(m.doc.transitionModifiers.count({3, 4}), 1u);
    EXPECT_TRUE(m.doc.transitionModifiers.at({3, 4}).userEdited) << "user-edited modifier kept";
    ASSERT_EQ(m.doc.transitionModifiers.count({2, 3}), 1u);
    EXPECT_TRUE(m.doc.transitionModifiers.at({2, 3}).isLocked);
    EXPECT_EQ(m.doc.transitionModifiers.at({2, 3}).lockedOverlap, kOverlap);
    EXPECT_NEAR(m.doc.tracks[1].startTime, m.GetTrackScaledEnd(0) + kOverlap, 1e-3) << "locked overlap kept";
    EXPECT_TRUE(log.Contains("SortByKey: Reset unlocked modifiers, kept 2 locked"));
    EXPECT_TRUE(log.Contains("SortByKey: Order: 1(9A) 2(3B) 3(1A) 0(5A) "));

    // A locked pair across a track waiting for its analysis is a chain too; the waiting track
    // rides along inside it.
    MixModel across;
    Keys(across, {"5A", "9A", "", "3B", "1A"});
    across.doc.tracks[2].analyzed = false;
    across.doc.tracks[2].isPositioned = false;
    across.SetTransitionModifier({2, 4}, locked);
    across.SortByKey(true);
    EXPECT_EQ(SortedIds(across), (std::vector<std::int32_t>{2, 3, 4, 5, 1}));
}

TEST_F(SortByKey, LockedEndsStay) {
    MixModel m;
    Keys(m, {"12B", "8A", "1A", "5B", "2A"});
    m.doc.firstTrackLocked = true;
    m.doc.lastTrackLocked = true;
    m.SortByKey(true);
    EXPECT_EQ(SortedIds(m), (std::vector<std::int32_t>{1, 3, 4, 2, 5}));
    EXPECT_TRUE(log.Contains("MixModel: Sorted tracks by key, ascending=1, firstLocked=1, lastLocked=1"));

    // A locked end keeps the chain it belongs to in place with it: sorting its other members
    // away would split the chain.
    MixModel chained;
    Keys(chained, {"12B", "1A", "8A", "5B", "2A", "3A"});
    chained.doc.firstTrackLocked = true;
    chained.doc.lastTrackLocked = true;
    TransitionModifier locked = Modifier(true, false);
    locked.lockedOverlap = -8.0f;
    chained.SetTransitionModifier({1, 2}, locked);
    chained.SetTransitionModifier({5, 6}, locked);
    chained.SortByKey(true);
    EXPECT_EQ(SortedIds(chained), (std::vector<std::int32_t>{1, 2, 4, 3, 5, 6}));
}

// With one sortable track nothing changes: no undo entry, and the redo history survives.
// A track still waiting for its analysis has no key and sorts first in a descending sort; when
// its analysis arrives it takes the head at 0 and the train is welded behind it.
TEST_F(SortByKey, AWaitingTrackSortedFirstTakesTheHeadWhenItsAnalysisArrives) {
    MixModel m;
    Keys(m, {"1A", "2A"});
    MixBuilder(m).Track({.bpm = 0, .duration = 200, .noItems = true});
    m.doc.tracks[2].isPositioned = false;
    m.SortByKey(false);
    ASSERT_EQ(SortedIds(m), (std::vector<std::int32_t>{3, 2, 1}));
    EXPECT_EQ(m.doc.tracks[1].startTime, 0.0f) << "the first analysed track heads the train meanwhile";

    test::ApplyAnalysis(m.doc.tracks[0], {.bpm = 174.0f, .firstBeat = 0.1f, .key = "3A", .drops = {}});
    m.RecalculateAllPositions();
    EXPECT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_EQ(m.GetFirstItemOfTrack(0)->startTime, 0.0f);
    for (std::int32_t i = 1; i < 3; ++i) {
        EXPECT_LT(m.GetTrackVisibleStart(i), m.GetTrackVisibleEnd(i - 1)) << "every junction overlaps";
        EXPECT_GT(m.doc.tracks[static_cast<std::size_t>(i)].startTime, m.doc.tracks[static_cast<std::size_t>(i) - 1].startTime);
    }
    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) {
        EXPECT_FALSE(IsBlockingInvariantKind(v.kind)) << GeometryInvariantKindName(v.kind);
    }
}

// Keys 3A, 1A, 2A: the third track's out-cut set by the user (bars), sorted ascending into B, C, A;
// the junctions' cuts meet.
void SortWithTheLastOutCutAt(MixModel& m, float cutOutBars) {
    m.GetTransitions();
    m.MarkBodyUserEdited(2);
    m.doc.tracks[2].cutOutTrackTime = cutOutBars;
    m.InvalidateTransitions();
    m.SortByKey(true);
    ASSERT_EQ(SortedIds(m), (std::vector<std::int32_t>{2, 3, 1}));
    EXPECT_TRUE(m.ValidateJunctions().empty());
}

// C's out-cut was dragged 16 bars before its second drop. The sort lays C behind the short B and
// A behind C; A is welded while it still stands at the head, before C's cut (out of range then),
// so the weld meets C's drop. The junction's cuts must meet all the same.
TEST_F(SortByKey, AJunctionMeetsTheStoredCutOfABodyEditedTrack) {
    MixModel m;
    constexpr float kBar = 240.0f / 174.0f;
    const std::vector<float> drops{32 * kBar, 144 * kBar};
    const std::vector<float> shortDrops{32 * kBar, 96 * kBar};
    MixBuilder(m)
        .Track({.duration = 240, .start = 0, .drops = drops, .sections = test::DropSections(drops, 16 * kBar), .key = "3A"})
        .Track({.duration = 150, .start = 112 * kBar, .drops = shortDrops, .sections = test::DropSections(shortDrops, 16 * kBar),
                .key = "1A"})
        .Track({.duration = 240, .start = 176 * kBar, .drops = drops, .sections = test::DropSections(drops, 16 * kBar), .key = "2A"});
    SortWithTheLastOutCutAt(m, 128.0f);
    EXPECT_NEAR(m.doc.tracks[1].cutOutTrackTime, 144.0f, 1e-3) << "C's cut moved onto the weld's line";
}

// C's out-cut was dragged to 200 s, past its second drop. Sorted B, C, A, A is welded at C's drop
// while A's clip, trimmed to 60 s, ends before that cut (out of range then); the double drops then
// give A its whole clip back, which brings the cut into range: it meets the weld's line too.
TEST_F(SortByKey, AStoredCutThatTheDoubleDropsBringIntoRangeMeetsTheWeld) {
    MixModel m;
    test::TrackDesc a = KeyedAt120(0, "3A");
    a.items = {{.start = 0, .length = 60}};
    test::TrackDesc b = KeyedAt120(40, "1A");
    test::TrackDesc c = KeyedAt120(160, "2A");
    MixBuilder(m).MasterBpm(120).Track(a).Track(b).Track(c);
    SortWithTheLastOutCutAt(m, 100.0f);
}

TEST_F(SortByKey, ANewPairWeldedAtItsDropsOverlapsThoughItsClipsWereTrimmedPastTheDrops) {
    // A's tail was trimmed short of its second drop (160 s) while it overlapped B. Sorted A, C, B,
    // the weld lines up the drops of A and C, which A's kept clip no longer reaches: C's kept clip
    // starts past its first drop (40 s), or the double drop trims C's own clip to 7.5 s of source,
    // 127.5 s in the mix.
    struct Case {
        const char* name;
        std::vector<test::ItemDesc> a;
        std::vector<test::ItemDesc> c;  // at 240 s
    };
    const Case cases[] = {
        {"both trimmed by the user", {{.start = 0, .length = 150}}, {{.start = 284, .length = 196, .offset = 44}}},
        {"A split, C laid by the double drop", {{.start = 0, .length = 60}, {.start = 60, .length = 65, .offset = 60}}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MixModel m;
        test::TrackDesc a = KeyedAt120(0, "1A");
        a.items = k.a;
        test::TrackDesc b = KeyedAt120(100, "3A");
        test::TrackDesc c = KeyedAt120(240, "2A");
        c.items = k.c;
        MixBuilder(m).MasterBpm(120).Track(a).Track(b).Track(c);
        for (TrackItem& item : m.doc.items) item.isUserTrimmed = item.trackIndex != 1 && !k.c.empty();
        if (TrackItem* last = m.GetLastItemOfTrack(0)) last->isUserTrimmed = true;
        ASSERT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0));

        m.SortByKey(true);
        ASSERT_EQ(SortedIds(m), (std::vector<std::int32_t>{1, 3, 2}));
        EXPECT_NEAR(m.doc.tracks[1].startTime, 120.0f, 1e-3) << "welded at the drops";
        EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0)) << "A and C overlap";
        EXPECT_LT(m.GetTrackVisibleStart(2), m.GetTrackVisibleEnd(1)) << "C and B overlap";
        m.GetTransitions();
        for (const InvariantViolation& v : m.ValidateInvariants("test")) {
            EXPECT_NE(v.kind, kTrainBroken) << "pair " << v.fromIndex << "->" << v.toIndex;
        }
    }
}

// A's out-cut lies 5 bars past its audio and B's in-cut 5 bars before its audio (cuts kept from
// another tempo). Sorted A, B, C, a weld at those cuts leaves B 20 s clear of A with no clip to
// widen: the pair takes the common weld, and B's in-cut meets A's out-cut on its line.
TEST_F(SortByKey, APairWhoseCutsLieOutsideTheirAudioStillOverlaps) {
    MixModel m;
    test::TrackDesc a = KeyedAt120(0, "1A");
    test::TrackDesc c = KeyedAt120(200, "3A");
    test::TrackDesc b = KeyedAt120(400, "2A");
    MixBuilder(m).MasterBpm(120).Track(a).Track(c).Track(b);
    m.MarkBodyUserEdited(0);
    m.MarkBodyUserEdited(2);
    m.doc.tracks[0].cutOutTrackTime = 125.0f;
    m.doc.tracks[2].cutInTrackTime = -5.0f;
    m.InvalidateTransitions();

    m.SortByKey(true);
    ASSERT_EQ(SortedIds(m), (std::vector<std::int32_t>{1, 3, 2}));
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0) - 2.0f) << "A and B overlap by a bar";
    EXPECT_LT(m.GetTrackVisibleStart(2), m.GetTrackVisibleEnd(1) - 2.0f) << "B and C overlap by a bar";
    m.GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) {
        EXPECT_NE(v.kind, kTrainBroken) << "pair " << v.fromIndex << "->" << v.toIndex;
        EXPECT_NE(v.kind, kMixcutJunctionNotCoincident) << "pair " << v.fromIndex << "->" << v.toIndex;
    }
}

// A lock kept while its pair stood apart (its overlap taken when the right track lay off the grid,
// or at another tempo) meets again through the sort: the pair keeps the overlap nearest the
// stored one that leaves the right track on the master grid, and the lock takes it.
TEST_F(SortByKey, AStaleLockedPairMeetingAgainStaysOnTheGrid) {
    MixModel m;
    const std::vector<test::SectionDesc> drops = test::DropSections({40, 160}, 8);
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .start = 0, .sections = drops, .key = "8A"})
        .Track({.bpm = 120, .duration = 240, .start = 120, .sections = drops, .key = "1A"})
        .Track({.bpm = 120, .duration = 240, .start = 240, .sections = drops, .key = "2A"});
    // 0.6 s off the 2 s grid.
    TransitionModifier& lock = m.doc.transitionModifiers[{3, 1}];
    lock.isLocked = true;
    lock.lockedOverlap = -31.4f;

    m.SortByKey(true);
    ASSERT_EQ(SortedIds(m), (std::vector<std::int32_t>{2, 3, 1}));
    EXPECT_TRUE(m.ValidateGridPhase().empty());
    const float start = m.doc.tracks[2].startTime;
    EXPECT_NEAR(start - (m.GetTrackScaledEnd(1) - 31.4f), -0.6f, 1e-3) << "the bar line nearest the stored overlap";
    EXPECT_FLOAT_EQ(*m.doc.transitionModifiers.at({3, 1}).lockedOverlap, start - m.GetTrackScaledEnd(1));
}

// A lock kept from when A and C met was measured from A's body; A's clip was trimmed since to end
// at 150 s. Meeting again through the sort, the stored overlap would start C 50 s past A's clip:
// the pair takes the common weld instead, and the lock takes the overlap it gives.
TEST_F(SortByKey, AStaleLockedPairMeetingAgainPastATrimmedClipStillOverlaps) {
    MixModel m;
    test::TrackDesc a = KeyedAt120(0, "1A");
    a.items = {{.start = 0, .length = 150}};
    test::TrackDesc b = KeyedAt120(100, "3A");
    test::TrackDesc c = KeyedAt120(200, "2A");
    MixBuilder(m).MasterBpm(120).Track(a).Track(b).Track(c);
    m.GetFirstItemOfTrack(0)->isUserTrimmed = true;
    TransitionModifier& lock = m.doc.transitionModifiers[{1, 3}];
    lock.isLocked = true;
    lock.lockedOverlap = -40.0f;
    m.InvalidateTransitions();

    m.SortByKey(true);
    ASSERT_EQ(SortedIds(m), (std::vector<std::int32_t>{1, 3, 2}));
    EXPECT_NEAR(m.GetTrackVisibleEnd(0), 150.0f, 1e-3) << "A's trim stays";
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0) - m.GetBarDuration()) << "A and C overlap by a bar";
    const TransitionModifier& kept = m.doc.transitionModifiers.at({1, 3});
    EXPECT_TRUE(kept.isLocked);
    EXPECT_FLOAT_EQ(*kept.lockedOverlap, m.doc.tracks[1].startTime - m.GetTrackScaledEnd(0));
    m.GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) {
        EXPECT_NE(v.kind, kTrainBroken) << "pair " << v.fromIndex << "->" << v.toIndex;
    }
    EXPECT_TRUE(m.ValidateGridPhase().empty());
}

// B's clip was trimmed to start 160 s into its audio (by a double drop, not by the user). Sorted
// behind the 120 s track A, B is welded by that clip's start, its body 112 s before 0, and the
// double-drop pass then gives the clip its whole track back, which would start it there: B rises
// by whole bars instead, on the master grid, with its clip from 0 on.
TEST_F(SortByKey, AClipGivenItsWholeTrackBackBeforeZeroLiftsItsTrackByWholeBars) {
    MixModel m;
    test::TrackDesc b = test::At120(-160);
    b.key = "8A";
    b.items = {{.start = 0, .length = 80, .offset = 160}};
    test::TrackDesc a = test::At120(40, {40}, 120);
    a.key = "1A";
    MixBuilder(m).MasterBpm(120).Track(b).Track(a);
    m.SortByKey(true);
    ASSERT_EQ(SortedIds(m), (std::vector<std::int32_t>{2, 1}));
    EXPECT_GE(m.GetTrackVisibleStart(1), 0.0f);
    const float bars = (m.doc.tracks[1].startTime - m.doc.tracks[0].startTime) / m.GetBarDuration();
    EXPECT_NEAR(bars, std::round(bars), 1e-4) << "B on the master grid";
    EXPECT_TRUE(m.ValidateGridPhase().empty());
    m.SetMasterBPM(87.0f);
    EXPECT_TRUE(m.ValidateGridPhase().empty()) << "a new master tempo finds nothing to clamp";
}

// E keeps a 1 s clip 60 s into its audio and an out-cut the user set at 100 bars, past the
// clip; it has no second drop of its own. Sorted X, E, (waiting W), Y, Y is welded behind E while
// it still stands at 0, where E's out-cut lies out of range: the common weld puts Y early enough
// to bring the cut into range, on a line before E's clip where no cut can move. The pair is
// welded again at E's out-cut, E's clip reaching it, and the cuts meet.
TEST_F(SortByKey, AnOutCutBroughtIntoRangeByTheCommonWeldIsWeldedAt) {
    MixModel m;
    test::TrackDesc y = KeyedAt120(0, "8A");
    test::TrackDesc x = KeyedAt120(200, "1A");
    test::TrackDesc e = test::At120(400, {40});
    e.key = "2A";
    e.items = {{.start = 460, .length = 1, .offset = 60}};
    test::TrackDesc w = test::At120(600);
    w.bpm = 0.0f;
    w.key = "3A";
    MixBuilder(m).MasterBpm(120).Track(y).Track(x).Track(e).Track(w);
    m.GetFirstItemOfTrack(2)->isUserTrimmed = true;
    MixTrack& edited = m.doc.tracks[2];
    edited.sectionsLocked = true;
    edited.bodyUserEdited = true;
    edited.cutInTrackTime = 20.0f;
    edited.cutOutTrackTime = 100.0f;
    m.InvalidateTransitions();

    m.SortByKey(true);
    ASSERT_EQ(SortedIds(m), (std::vector<std::int32_t>{2, 3, 4, 1}));
    m.GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) {
        EXPECT_NE(v.kind, kTrainBroken) << "pair " << v.fromIndex << "->" << v.toIndex;
        EXPECT_NE(v.kind, kMixcutJunctionNotCoincident) << "pair " << v.fromIndex << "->" << v.toIndex;
    }
    EXPECT_TRUE(m.ValidateGridPhase().empty());
    EXPECT_NEAR(m.doc.tracks[1].cutOutTrackTime, 100.0f, 1e-4) << "the user's out-cut stays";
    EXPECT_LT(m.GetTrackVisibleStart(3), m.GetTrackVisibleEnd(1) - m.GetBarDuration()) << "E and Y overlap by a bar";
}

TEST_F(SortByKey, NothingToSortKeepsTheHistory) {
    MixModel m;
    Keys(m, {"12B", "8A", "1A"});
    m.doc.firstTrackLocked = true;
    m.doc.lastTrackLocked = true;
    m.ForceSaveState("Edit");
    m.doc.tracks[1].trackGainDb = 2.0f;
    ASSERT_TRUE(m.Undo());
    ASSERT_TRUE(m.CanRedo());
    std::vector<MixChangeKind> kinds;
    m.changeListeners.push_back([&] { kinds.push_back(m.lastChangeKind); });

    m.SortByKey(true);

    EXPECT_EQ(SortedIds(m), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_TRUE(log.Contains("MixModel: Nothing to sort (locked positions)"));
    EXPECT_EQ(kinds, std::vector<MixChangeKind>{MixChangeKind::Selection});
    EXPECT_FALSE(m.CanUndo());
    EXPECT_TRUE(m.CanRedo());

    MixModel empty;
    empty.SortByKey(false);
    EXPECT_FALSE(empty.CanUndo());
}

}  // namespace
}  // namespace qrtn
