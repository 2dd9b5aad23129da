#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/FileIdentity.h"
#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "model/TrackIds.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using Remap = std::map<std::int32_t, std::int32_t>;

using test::kBar;

// A track as the import hands it over: no id, not placed, analysed when bpm > 0.
MixTrack NewTrack(float duration, float bpm = 174.0f, std::vector<float> drops = {}) {
    MixTrack t;
    t.filepath = "/music/new.flac";
    t.duration = duration;
    t.bpm = bpm;
    if (bpm > 0.0f) {
        t.analyzed = true;
        t.beatGrid.bpm = bpm;
        t.beatGrid.GenerateUniform(duration, 4);
        for (float d : drops) t.beatGrid.drops.push_back({d, 1.0f, static_cast<std::int32_t>(d / (240.0f / bpm))});
    }
    return t;
}

// n analysed 240 s tracks welded 32 bars before each other's end, drops at 60 and 180 s.
void InsertionTrain(MixModel& m, int n) {
    MixBuilder b(m);
    for (int i = 0; i < n; ++i) {
        b.Track({.duration = 240, .start = static_cast<float>(i) * (240.0f - 32.0f * kBar), .drops = {60, 180}});
    }
    m.GetTransitions();
    m.ClearUndoHistory();
}

void ExpectNoBlockingViolation(MixModel& m, const char* what) {
    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) {
        EXPECT_FALSE(IsBlockingInvariantKind(v.kind)) << what << ": " << GeometryInvariantKindName(v.kind) << " track " << v.trackId;
    }
}

class TrackInsertion : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
    MixModel m;
};

TEST_F(TrackInsertion, AddTrackOnAnEmptyMixStartsAtZeroAndNotifies) {
    std::vector<std::pair<MixChangeKind, std::int32_t>> notes;
    m.changeListeners.push_back([&] { notes.emplace_back(m.lastChangeKind, m.lastChangeTrack); });
    m.AddTrack(NewTrack(200), true);
    ASSERT_EQ(m.GetTrackCount(), 1u);
    const MixTrack& t = m.doc.tracks[0];
    EXPECT_EQ(t.startTime, 0.0f);
    EXPECT_TRUE(t.isPositioned);
    EXPECT_GT(t.trackId, 0);
    EXPECT_EQ(m.GetItemCountOnTrack(0), 1);
    EXPECT_TRUE(log.Contains("AddTrack: First track, startTime=0, duration=200.000000"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], std::make_pair(MixChangeKind::TrackAdded, 0));
    ASSERT_EQ(m.undoManager->UndoStack().size(), 1u);
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Add Track");
}

TEST_F(TrackInsertion, AddTrackAfterOnlyUnanalysedTracksIsTheFirstCar) {
    MixBuilder(m).Track({.bpm = 0, .duration = 300, .start = 50}).Track({.bpm = 0, .duration = 300, .start = 80});
    m.AddTrack(NewTrack(200), true);
    EXPECT_EQ(m.doc.tracks[2].startTime, 0.0f);
    EXPECT_TRUE(m.doc.tracks[2].isPositioned);
    EXPECT_EQ(m.doc.tracks[2].deckIndex, 2);
}

TEST_F(TrackInsertion, UnanalysedNewcomerOverlapsThirtyTwoBarsOnThePhraseGrid) {
    struct Case {
        float lastEnd;
        float expectedBars;
    };
    // 110 s: 47.75 bars round to 48; 73 bars of end give 41, truncated to 40; 20 s give a
    // negative start, clamped to 0.
    for (const Case c : {Case{110.0f, 48.0f}, Case{73.0f * kBar, 40.0f}, Case{20.0f, 0.0f}}) {
        MixModel mm;
        MixBuilder(mm).Track({.duration = c.lastEnd, .start = 0});
        mm.AddTrack(NewTrack(300, 0.0f), true);
        EXPECT_NEAR(mm.doc.tracks[1].startTime, c.expectedBars * kBar, 1e-3) << c.lastEnd;
        EXPECT_TRUE(mm.doc.tracks[1].isPositioned);
    }
    EXPECT_NEAR(48.0f * kBar, 66.2069f, 1e-3);
}

TEST_F(TrackInsertion, AnalysedNewcomerIsWelded) {
    InsertionTrain(m, 2);
    m.AddTrack(NewTrack(240, 174.0f, {60, 180}), false);
    const float expected = m.LiftWeldedStartAboveZero(2, m.ComputeDoubleDropJunction(1, 2, false));
    EXPECT_NEAR(m.doc.tracks[2].startTime, expected, 1e-3);
    ExpectNoBlockingViolation(m, "AddTrack");
}

TEST_F(TrackInsertion, AddTrackPendingKeepsItsPositionAndOptions) {
    InsertionTrain(m, 1);
    MixTrack t = NewTrack(100, 0.0f);
    t.startTime = -1.0f;
    m.AddTrackPending(t, false, false, false);
    EXPECT_FALSE(m.doc.tracks[1].isPositioned);
    EXPECT_EQ(m.doc.tracks[1].startTime, -1.0f);
    EXPECT_EQ(m.GetItemCountOnTrack(1), 0);
    EXPECT_FALSE(m.doc.tracks[1].automation.volume.nodes.empty()) << "default automation";
    m.AddTrackPending(NewTrack(100, 0.0f), true, true, false);
    EXPECT_EQ(m.GetItemCountOnTrack(2), 1);
    EXPECT_TRUE(m.doc.tracks[2].automation.volume.nodes.empty()) << "keepAutomation leaves the curve alone";
}

TEST_F(TrackInsertion, HeadInsertionRefusals) {
    struct Case {
        const char* name;
        bool empty;
        bool locked;
        float duration;
    };
    for (const Case c : {Case{"empty mix", true, false, 200}, Case{"first track locked", false, true, 200},
                         Case{"no duration", false, false, 0}, Case{"NaN duration", false, false, std::nanf("")}}) {
        MixModel mm;
        if (!c.empty) InsertionTrain(mm, 2);
        mm.doc.firstTrackLocked = c.locked;
        const test::UndoableMixState before = test::CaptureUndoableState(mm);
        EXPECT_EQ(mm.InsertTrackAtHead(NewTrack(c.duration)), -1) << c.name;
        EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(mm))), "") << c.name;
        EXPECT_FALSE(mm.CanUndo()) << c.name;
    }
}

TEST_F(TrackInsertion, HeadInsertionWeldsTheWholeOldTrainBehindIt) {
    InsertionTrain(m, 3);
    m.doc.selectedTracks = {0, 2};
    m.doc.selectedIndex = 2;
    const float gap = m.doc.tracks[2].startTime - m.doc.tracks[1].startTime;
    std::vector<Remap> remaps;
    m.trackRemapListeners.push_back([&](const Remap& r) { remaps.push_back(r); });
    const std::int32_t id = m.InsertTrackAtHead(NewTrack(240, 174.0f, {60, 180}));
    ASSERT_GT(id, 3);
    EXPECT_EQ(m.doc.tracks[0].trackId, id);
    EXPECT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_NEAR(m.doc.tracks[1].startTime, m.LiftWeldedStartAboveZero(1, m.ComputeDoubleDropJunction(0, 1, true)), 1e-3);
    EXPECT_NEAR(m.doc.tracks[3].startTime - m.doc.tracks[2].startTime, gap, 1e-3) << "the old train moves as a whole";
    EXPECT_EQ(m.doc.selectedTracks, (std::set<std::int32_t>{1, 3}));
    EXPECT_EQ(m.doc.selectedIndex, 3);
    ASSERT_EQ(remaps.size(), 1u);
    EXPECT_EQ(remaps[0], (Remap{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_FALSE(m.CanUndo()) << "the caller saves the undo state";
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(m.doc.tracks[i].deckIndex, static_cast<std::int32_t>(i % 4));
    ExpectNoBlockingViolation(m, "InsertTrackAtHead");
}

TEST_F(TrackInsertion, SurgicalInsertionRemapsAndMovesOnlyTheRightPart) {
    InsertionTrain(m, 4);
    const float start1 = m.doc.tracks[1].startTime;
    const float gap = m.doc.tracks[3].startTime - m.doc.tracks[2].startTime;
    std::vector<Remap> remaps;
    m.trackRemapListeners.push_back([&](const Remap& r) { remaps.push_back(r); });
    const std::int32_t id = m.InsertTrackSurgical(NewTrack(240, 174.0f, {60, 180}), 2);
    ASSERT_GT(id, 0);
    ASSERT_EQ(remaps.size(), 1u);
    EXPECT_EQ(remaps[0], (Remap{{0, 0}, {1, 1}, {2, 3}, {3, 4}}));
    // Builder items carry the ids 1..4 of their tracks.
    for (const TrackItem& item : m.doc.items) {
        if (item.id <= 4) {
            EXPECT_EQ(m.doc.tracks[static_cast<std::size_t>(item.trackIndex)].trackId, item.id);
        }
    }
    EXPECT_EQ(m.doc.tracks[2].trackId, id);
    EXPECT_EQ(m.doc.tracks[1].startTime, start1) << "the left part stays";
    EXPECT_NEAR(m.doc.tracks[2].startTime, m.LiftWeldedStartAboveZero(2, m.ComputeDoubleDropJunction(1, 2, true)), 1e-3);
    EXPECT_NEAR(m.doc.tracks[3].startTime, m.LiftWeldedStartAboveZero(3, m.ComputeDoubleDropJunction(2, 3, true)), 1e-3);
    EXPECT_NEAR(m.doc.tracks[4].startTime - m.doc.tracks[3].startTime, gap, 1e-3);
    EXPECT_TRUE(log.Contains("InsertTrackSurgical: inserted trackId=" + std::to_string(id) + " at index 2 (pair-local"));
    ExpectNoBlockingViolation(m, "InsertTrackSurgical");
}

TEST_F(TrackInsertion, GrowingALoneClipToTheNewDropKeepsItsInJunctionCutsTogether) {
    // The middle track's drops are its stored cuts; its one short clip stops before the in-cut, so
    // it meets the head without a double drop. Appending a track grows that clip to the out-cut,
    // where the in-cut comes into play: the in-cut must then meet the head's out-cut.
    MixBuilder(m).MasterBpm(120).Track(test::At120(0, {100, 225}, 240)).Track({.bpm = 120.0f, .duration = 200.0f, .start = 220.0f,
                                                                               .items = {{.start = 220.0f, .length = 12.0f}}});
    MixTrack& middle = m.doc.tracks[1];
    middle.sectionsLocked = true;
    middle.bodyUserEdited = true;
    middle.cutInTrackTime = 11.0f;   // bars
    middle.cutOutTrackTime = 50.0f;
    ASSERT_TRUE(m.ValidateJunctions().empty());
    ASSERT_GT(m.InsertTrackSurgical(NewTrack(240, 120.0f, {20, 60, 180}), 2), 0);
    const TrackItem* grown = m.GetFirstItemOfTrack(1);
    ASSERT_NE(grown, nullptr);
    EXPECT_GT(grown->length, 12.0f) << "the clip reaches the out-cut";
    for (const InvariantViolation& v : m.ValidateJunctions()) {
        ADD_FAILURE() << "cuts apart at " << v.fromIndex << "->" << v.toIndex << ": " << v.expected << " vs " << v.actual;
    }
}

TEST_F(TrackInsertion, SurgicalInsertionTouchesTheLeftAutomationOnlyWhenAppending) {
    for (const bool append : {true, false}) {
        MixModel mm;
        InsertionTrain(mm, 2);
        const std::int32_t k = append ? 2 : 1;
        const AutomationCurve before = mm.doc.tracks[static_cast<std::size_t>(k - 1)].automation.volume;
        ASSERT_GT(mm.InsertTrackSurgical(NewTrack(240, 174.0f, {60, 180}), k), 0);
        const AutomationCurve& after = mm.doc.tracks[static_cast<std::size_t>(k - 1)].automation.volume;
        EXPECT_EQ(after.nodes == before.nodes, !append) << "append=" << append;
        ExpectNoBlockingViolation(mm, append ? "append" : "middle");
    }
}

TEST_F(TrackInsertion, SurgicalInsertionRefusesOutsideOneToCount) {
    InsertionTrain(m, 2);
    for (const std::int32_t k : {-1, 0, 3}) EXPECT_EQ(m.InsertTrackSurgical(NewTrack(200), k), -1) << k;
    MixTrack bad = NewTrack(200);
    bad.bpm = std::numeric_limits<float>::infinity();
    EXPECT_EQ(m.InsertTrackSurgical(bad, 1), -1);
    EXPECT_EQ(m.GetTrackCount(), 2u);
}

TEST_F(TrackInsertion, ResolveInsertIndexNeverSplitsALockedRun) {
    InsertionTrain(m, 5);
    m.doc.transitionModifiers[{2, 3}].isLocked = true;
    m.doc.transitionModifiers[{3, 4}].isLocked = true;
    m.InvalidateTransitions();
    EXPECT_EQ(m.ResolveInsertIndex(-1), 5);
    EXPECT_EQ(m.ResolveInsertIndex(9), 5);
    // The run is tracks 1..3.
    EXPECT_EQ(m.ResolveInsertIndex(0), 0);
    EXPECT_EQ(m.ResolveInsertIndex(1), 1) << "in front of the run";
    EXPECT_EQ(m.ResolveInsertIndex(2), 4) << "inside the run: after its end";
    EXPECT_EQ(m.ResolveInsertIndex(3), 4);
    EXPECT_EQ(m.ResolveInsertIndex(4), 4);
    m.doc.transitionModifiers[{4, 5}].isLocked = true;
    m.InvalidateTransitions();
    EXPECT_EQ(m.ResolveInsertIndex(2), 5) << "a run to the end: append";

    // A locked pair across a track waiting for its analysis: neither side of the waiting track
    // takes an insertion.
    MixModel w;
    MixBuilder(w)
        .Track({.duration = 240, .start = 0, .drops = {60, 180}})
        .Track({.duration = 240, .start = 196, .drops = {60, 180}})
        .Track({.bpm = 0, .duration = 240, .start = 0})
        .Track({.duration = 240, .start = 392, .drops = {60, 180}})
        .Track({.duration = 240, .start = 588, .drops = {60, 180}});
    w.doc.transitionModifiers[{2, 4}].isLocked = true;
    w.InvalidateTransitions();
    EXPECT_TRUE(w.CanInsertAt(1));
    EXPECT_FALSE(w.CanInsertAt(2));
    EXPECT_FALSE(w.CanInsertAt(3));
    EXPECT_TRUE(w.CanInsertAt(4));
    for (std::int32_t k : {2, 3}) {
        const std::int32_t r = w.ResolveInsertIndex(k);
        EXPECT_TRUE(r != 2 && r != 3) << k << " resolved to " << r;
    }
}

TEST_F(TrackInsertion, RefusedAddsLeaveNoUndoEntry) {
    InsertionTrain(m, 2);
    for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), -5.0f, 1e30f}) {
        MixTrack t = NewTrack(200);
        t.duration = bad;
        m.AddTrack(t, true);
        m.AddTrackPending(t, false, true, false);
    }
    EXPECT_EQ(m.GetTrackCount(), 2u);
    EXPECT_FALSE(m.CanUndo());
}

// A track without audio (a file that could not be read) cannot overlap a neighbour. AddTrack,
// which places at once, refuses it as the head and surgical insertions do; the pending append
// (a project must not lose the track) keeps it off the train, and the layouts pass over it, so
// that the cars on either side stay joined.
TEST_F(TrackInsertion, ATrackWithoutAudioNeverJoinsTheTrain) {
    InsertionTrain(m, 2);
    MixTrack silent = NewTrack(0.0f);
    m.AddTrack(silent, true);
    EXPECT_EQ(m.GetTrackCount(), 2u);
    EXPECT_FALSE(m.CanUndo());

    silent.isPositioned = true;  // as a project file may hold it
    silent.startTime = 300.0f;
    m.AddTrackPending(silent, true, false, false);
    ASSERT_EQ(m.GetTrackCount(), 3u);
    EXPECT_FALSE(m.doc.tracks[2].isPositioned);
    MixTrack after = NewTrack(240.0f);
    after.startTime = 0.0f;
    m.AddTrackPending(after, false, true, false);

    using Layout = void (*)(MixModel&);
    for (const Layout layout : {Layout{[](MixModel& mm) { mm.RecalculateAllPositions(); }},
                                Layout{[](MixModel& mm) { mm.RecalculatePositions(); }}}) {
        layout(m);
        EXPECT_FALSE(m.doc.tracks[2].isPositioned);
        EXPECT_TRUE(m.doc.tracks[3].IsPlaced());
        ExpectNoBlockingViolation(m, "layout");
    }
    ASSERT_GT(m.InsertTrackSurgical(NewTrack(240.0f), 3), 0) << "welded to the car before the silent track";
    ExpectNoBlockingViolation(m, "InsertTrackSurgical");
}

// A new analysed 120 BPM track (bar 2 s, window 16 bars) with drop sections at the given
// source seconds.
MixTrack NewTrackAt120(const std::vector<float>& drops) {
    MixModel scratch;
    MixBuilder(scratch).Track(test::At120(0.0f, drops));
    MixTrack t = scratch.doc.tracks[0];
    t.trackId = 0;
    t.isPositioned = false;
    return t;
}

// The weld lines the new pair's drops up, but the neighbour's clip may stop short of the drop
// it now meets: a clip trimmed for an earlier neighbour whose drop came earlier (also behind a
// track waiting for its analysis), or an old head laid below 0 with its clip cut at 0, past its
// first drop. That clip is widened to the drop's window, so the pair overlaps and plays its
// double drop.
TEST_F(TrackInsertion, ANeighbourClipCutShortOfTheNewDoubleDropIsWidenedToIt) {
    struct Case {
        const char* name;
        bool head;
        bool waiting;  // a track waiting for its analysis sits between the left car and the new one
        std::int32_t neighbour;
        float expectedStart, expectedEnd, expectedOffset;
        float leftLength = 135.0f;
    };
    // At 120 BPM the left car's Drop2 at 150 s meets the new track's Drop1 at 10 s: the new track
    // starts at 140 s, past the left clip's end at 135 s. Widened: to 150 + 17 bars = 184 s.
    // A left clip that ends at 141 s overlaps the new one by less than a bar, too little for a
    // transition: it is widened alike, where the pair would otherwise take the common weld and
    // leave the detected drops apart.
    // At the head the new track's Drop2 at 180 s meets the old head's Drop1 at 30 s: the old head
    // starts at 150 s with its clip from source 100 s (250 s); widened: from 30 - 16.25 bars < 0,
    // so from its start.
    for (const Case c : {Case{"middle", false, false, 0, 0.0f, 184.0f, 0.0f},
                         Case{"middle, overlapping by less than a bar", false, false, 0, 0.0f, 184.0f, 0.0f, 141.0f},
                         Case{"append behind a waiting track", false, true, 0, 0.0f, 184.0f, 0.0f},
                         Case{"head", true, false, 1, 150.0f, 390.0f, 0.0f}}) {
        MixModel mm;
        MixBuilder b(mm);
        b.MasterBpm(120.0f);
        if (c.head) {
            b.Track({.bpm = 120, .duration = 240, .start = -100, .sections = test::DropSections({30, 150}, 8),
                     .items = {{.start = 0, .length = 140, .offset = 100}}});
        } else {
            b.Track({.bpm = 120, .duration = 240, .start = 0, .sections = test::DropSections({30, 150}, 8),
                     .items = {{.start = 0, .length = c.leftLength}}});
            if (c.waiting) b.Track({.bpm = 0, .duration = 240, .start = 100});
            b.Track(test::At120(120.0f, {30, 150}));  // Drop1 on the left car's Drop2
        }
        ExpectNoBlockingViolation(mm, c.name);
        const std::int32_t k = c.waiting ? 2 : 1;
        const std::int32_t id = c.head ? mm.InsertTrackAtHead(NewTrackAt120({60, 180}))
                                       : mm.InsertTrackSurgical(NewTrackAt120({10, 150}), k);
        ASSERT_GT(id, 0) << c.name;
        const TrackItem* clip = c.head ? mm.GetFirstItemOfTrack(c.neighbour) : mm.GetLastItemOfTrack(c.neighbour);
        ASSERT_NE(clip, nullptr);
        EXPECT_NEAR(clip->startTime, c.expectedStart, 1e-3) << c.name;
        EXPECT_NEAR(clip->startTime + clip->length, c.expectedEnd, 1e-3) << c.name;
        EXPECT_NEAR(clip->offsetInTrack, c.expectedOffset, 1e-3) << c.name;
        ExpectNoBlockingViolation(mm, c.name);
    }
}

// The last car's out-cut (set by the user past its split clips) counts only once a placed car
// follows it; AddTrack welds as the newcomer will be judged once placed, so the junction lands on
// that cut, and the clip that stopped short of it is widened to it.
TEST_F(TrackInsertion, AddTrackWeldsToTheOutCutThatCountsOnceItIsPlaced) {
    MixBuilder(m).MasterBpm(120.0f).Track({.bpm = 120, .duration = 240, .start = 0,
                                           .sections = test::DropSections({30, 150}, 8),
                                           .items = {{.start = 0, .length = 60}, {.start = 60, .length = 60, .offset = 60}}});
    MixTrack& last = m.doc.tracks[0];
    last.bodyUserEdited = true;
    last.cutInTrackTime = 8.0f;
    last.cutOutTrackTime = 80.0f;  // 160 s, past the clips' end at 120 s
    ExpectNoBlockingViolation(m, "before");
    m.AddTrack(NewTrackAt120({10, 150}), false);
    ASSERT_EQ(m.GetTrackCount(), 2u);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 150.0f, 1e-3) << "its Drop1 at 10 s on the out-cut at 160 s";
    const TrackItem* clip = m.GetLastItemOfTrack(0);
    ASSERT_NE(clip, nullptr);
    EXPECT_NEAR(clip->startTime + clip->length, 194.0f, 1e-3) << "widened to 17 bars past the cut";
    ExpectNoBlockingViolation(m, "AddTrack");
}

// The out-cut at 170.5 s lies past where the newcomer ends when AddTrack first places it (36 s
// + 120 s), so the first weld meets the Drop2 at 150 s; welded there, the newcomer ends at 260 s
// and the cut counts. The weld is taken again from that place: on the cut, kept on the master grid,
// with the cut moved onto the line the weld kept.
TEST_F(TrackInsertion, AddTrackWeldsAgainToAnOutCutThatCountsOnlyOnceWelded) {
    MixBuilder(m).MasterBpm(120.0f).Track({.bpm = 120, .duration = 240, .start = 0,
                                           .sections = test::DropSections({30, 150}, 8),
                                           .items = {{.start = 0, .length = 100}}});
    MixTrack& last = m.doc.tracks[0];
    last.bodyUserEdited = true;
    last.cutInTrackTime = 8.0f;
    last.cutOutTrackTime = 85.25f;
    ExpectNoBlockingViolation(m, "before");
    MixTrack t = NewTrackAt120({10, 90});
    t.duration = 120.0f;
    m.AddTrack(t, false);
    ASSERT_EQ(m.GetTrackCount(), 2u);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 160.0f, 1e-3) << "its Drop1 at 10 s on the cut, on the master grid";
    EXPECT_NEAR(m.doc.tracks[0].cutOutTrackTime, 85.0f, 1e-4);
    ExpectNoBlockingViolation(m, "AddTrack");
}

// The last car's out-cut lies 12 s past the end of its audio (its clips split, so no junction
// trim touches them): welded there, a new track behind it would start past the last car's clip,
// which no widening can carry across the gap. Added or inserted surgically, it takes the common
// weld instead, 32 bars before that clip's end, and the train stays whole.
TEST_F(TrackInsertion, ANewTrackBehindAnOutCutPastTheAudioTakesTheCommonWeld) {
    const std::pair<const char*, std::function<void(MixModel&)>> cases[] = {
        {"AddTrack", [](MixModel& mm) { mm.AddTrack(NewTrackAt120({10, 150}), false); }},
        {"InsertTrackSurgical", [](MixModel& mm) { mm.InsertTrackSurgical(NewTrackAt120({10, 150}), 1); }},
    };
    for (const auto& [name, insert] : cases) {
        SCOPED_TRACE(name);
        MixModel mm;
        MixBuilder(mm).MasterBpm(120.0f).Track({.bpm = 120, .duration = 240, .start = 0,
                                                .sections = test::DropSections({30, 150}, 8),
                                                .items = {{.start = 0, .length = 120}, {.start = 120, .length = 120, .offset = 120}}});
        MixTrack& last = mm.doc.tracks[0];
        last.bodyUserEdited = true;
        last.cutInTrackTime = 8.0f;
        last.cutOutTrackTime = 126.0f;  // 252 s
        ExpectNoBlockingViolation(mm, "before");
        insert(mm);
        ASSERT_EQ(mm.GetTrackCount(), 2u);
        EXPECT_NEAR(mm.GetTrackVisibleStart(1), 240.0f - 32.0f * test::kBar120, 1e-3);
        EXPECT_EQ(mm.editsRepairedByGuard, 0u) << "the edit itself keeps the train whole";
        ExpectNoBlockingViolation(mm, name);
    }
}

// The last car's body was edited: a pasted clip plays source 160-200 s again after the clip that
// plays it first. A closer written over it would put nodes in that stretch, which map to two
// places on the timeline and cross. As at an insertion's junction, the edited car keeps its
// automation and clips; only the newcomer gets its opener.
TEST_F(TrackInsertion, AddTrackBehindABodyEditedCarLeavesItsAutomationAndClips) {
    MixBuilder(m).MasterBpm(120.0f).Track({.bpm = 120, .duration = 240, .start = 0,
                                           .sections = test::DropSections({30, 150}, 8),
                                           .items = {{.start = 0, .length = 100},
                                                     {.start = 100, .length = 40, .offset = 160},
                                                     {.start = 140, .length = 100, .offset = 100}}});
    MixTrack& last = m.doc.tracks[0];
    last.bodyUserEdited = true;
    last.cutInTrackTime = 8.0f;
    last.cutOutTrackTime = 75.0f;  // 150 s
    ExpectNoBlockingViolation(m, "before");
    const TrackAutomation automation = m.doc.tracks[0].automation;
    const std::vector<TrackItem> items = m.doc.items;
    m.AddTrack(NewTrackAt120({10, 150}), false);
    ASSERT_EQ(m.GetTrackCount(), 2u);
    EXPECT_EQ(m.doc.tracks[0].automation, automation);
    for (std::size_t k = 0; k < items.size(); ++k) EXPECT_EQ(m.doc.items[k], items[k]) << k;
    EXPECT_FALSE(m.doc.tracks[1].automation.lowEQ.nodes.empty()) << "the newcomer's opener";
    ExpectNoBlockingViolation(m, "AddTrack");
}

// Clips compacted together play the later source earlier than the body does: the weld meets the
// drop where the clips play it, as the junction check hears it, when that is whole bars from the
// body's place; a compaction off the bar grid keeps the body's weld, so the new track stays on
// the grid. (At 120 BPM the left car's Drop2 at source 150 s sits at 150 s on its body; the new
// track's Drop1 is at 10 s.)
TEST_F(TrackInsertion, AWeldMeetsTheDropWhereCompactedClipsPlayIt) {
    struct Case {
        const char* name;
        float secondOffset;  // the second clip starts at 100 s
        float expectedStart;
        bool junctionMeets;
    };
    for (const Case c : {Case{"compacted by 4 bars", 108.0f, 132.0f, true},
                         Case{"in the body's place", 100.0f, 140.0f, true},
                         Case{"compacted by 4.5 bars", 109.0f, 140.0f, false}}) {
        MixModel mm;
        MixBuilder(mm).MasterBpm(120.0f).Track({.bpm = 120, .duration = 240, .start = 0,
                                                .sections = test::DropSections({30, 150}, 8),
                                                .items = {{.start = 0, .length = 100}, {.start = 100, .length = 100, .offset = c.secondOffset}}});
        ASSERT_GT(mm.InsertTrackSurgical(NewTrackAt120({10, 150}), 1), 0) << c.name;
        EXPECT_NEAR(mm.doc.tracks[1].startTime, c.expectedStart, 1e-3) << c.name;
        std::as_const(mm).GetTransitions();
        bool apart = false;
        for (const InvariantViolation& v : mm.ValidateInvariants("test")) {
            EXPECT_NE(v.kind, kGridPhaseOffMaster) << c.name;
            apart = apart || v.kind == kMixcutJunctionNotCoincident;
        }
        EXPECT_EQ(apart, !c.junctionMeets) << c.name;
    }
}

// The old head's in-cut (the user's, its sections locked) lies inside the pair's overlap only
// once the old head is welded behind the new one: the weld is taken again from the first place
// it gave, so the drops meet on the cut and not 32 bars before the new head's end.
TEST_F(TrackInsertion, HeadInsertionWeldsToAnInCutThatCountsOnceWelded) {
    MixBuilder(m).MasterBpm(120.0f).Track({.bpm = 120, .duration = 240, .start = -100,
                                           .sections = test::DropSections({30, 150}, 8),
                                           .items = {{.start = 0, .length = 140, .offset = 100}}});
    MixTrack& old = m.doc.tracks[0];
    old.sectionsLocked = true;
    old.bodyUserEdited = true;
    old.cutInTrackTime = 15.0f;  // source 30 s
    old.cutOutTrackTime = 75.0f;
    ASSERT_GT(m.InsertTrackAtHead(NewTrackAt120({60, 180})), 0);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 150.0f, 1e-3) << "its in-cut at 30 s on the new head's Drop2 at 180 s";
    ExpectNoBlockingViolation(m, "InsertTrackAtHead");
}

// The old head's in-cut lies 40 s before its audio: welded on it, behind the new head's Drop2 at
// 180 s, the old head would start at 220 s, past the new head's clip (trimmed to 214 s), and no
// widening carries a clip across that gap. As a car added behind the train does, it takes the
// common weld instead, 32 bars before the new head's visible end on the phrase grid (144 s), and
// its in-cut moves onto the line the new head's drop plays at (bar 18).
TEST_F(TrackInsertion, HeadInsertionBeforeAnInCutClearOfTheAudioTakesTheCommonWeld) {
    MixBuilder(m).MasterBpm(120.0f).Track({.bpm = 120, .duration = 240, .start = 0,
                                           .sections = test::DropSections({30, 150}, 8)});
    MixTrack& old = m.doc.tracks[0];
    old.sectionsLocked = true;
    old.bodyUserEdited = true;
    old.cutInTrackTime = -20.0f;
    old.cutOutTrackTime = 75.0f;
    ExpectNoBlockingViolation(m, "before");
    ASSERT_GT(m.InsertTrackAtHead(NewTrackAt120({60, 180})), 0);
    EXPECT_NEAR(m.GetTrackVisibleStart(1), 144.0f, 1e-3);
    EXPECT_NEAR(m.doc.tracks[1].cutInTrackTime, 18.0f, 1e-3);
    EXPECT_EQ(m.editsRepairedByGuard, 0u) << "the edit itself keeps the train whole";
    ExpectNoBlockingViolation(m, "InsertTrackAtHead");
}

// The old head plays only its last 50 s, so its stored out-cut (bar 30, source 60 s) lies before
// its audio and the car behind meets its computed drop. Welded behind the new head, its clip
// grows back to the drop it shares with it, which brings the out-cut into play: the out-cut
// must then meet the in-cut of the car behind.
TEST_F(TrackInsertion, HeadInsertionGrowingTheOldHeadsClipKeepsItsOutJunctionCutsTogether) {
    MixBuilder(m).MasterBpm(120.0f).Track({.bpm = 120, .duration = 200, .start = -150,
                                           .sections = test::DropSections({40, 170}, 8),
                                           .items = {{.start = 0, .length = 50, .offset = 150}}})
        .Track(test::At120(0.0f, {20, 100}));
    MixTrack& old = m.doc.tracks[0];
    old.sectionsLocked = true;
    old.bodyUserEdited = true;
    old.cutInTrackTime = 20.0f;  // source 40 s
    old.cutOutTrackTime = 30.0f;
    ASSERT_TRUE(m.ValidateJunctions().empty());
    ASSERT_GT(m.InsertTrackAtHead(NewTrackAt120({60, 180})), 0);
    ASSERT_TRUE(m.MixCutInRange(1, 1, m.doc.tracks[1].cutOutTrackTime)) << "the grown clip plays the out-cut";
    for (const InvariantViolation& v : m.ValidateJunctions()) {
        ADD_FAILURE() << "cuts apart at " << v.fromIndex << "->" << v.toIndex << ": " << v.expected << " vs " << v.actual;
    }
    ExpectNoBlockingViolation(m, "InsertTrackAtHead");
}

// The car behind is welded at its stored in-cut, which lies 0.3 bars off its grid (source 30.6 s):
// the weld keeps the master grid, and the cuts meet on the line it kept. (The new track's Drop2
// at 150 s plays at 290 s.)
TEST_F(TrackInsertion, SurgicalInsertionWeldsTheCarBehindAtAStoredCutOnTheMasterGrid) {
    MixBuilder(m).MasterBpm(120.0f).Track(test::At120(0.0f, {30, 150})).Track(test::At120(120.0f, {30, 150}));
    MixTrack& behind = m.doc.tracks[1];
    behind.bodyUserEdited = true;
    behind.cutInTrackTime = 15.3f;
    behind.cutOutTrackTime = 75.0f;
    ASSERT_GT(m.InsertTrackSurgical(NewTrackAt120({10, 150}), 1), 0);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 140.0f, 1e-3);
    EXPECT_NEAR(m.doc.tracks[2].startTime, 260.0f, 1e-3) << "290 - 30.6 s, moved onto the grid";
    ExpectNoBlockingViolation(m, "InsertTrackSurgical");
}

// The car behind keeps its in-cut 40 s before its audio. Welded on it at the new car's Drop2, it
// would start after the new car's clip ends, with no clip to widen across: as behind a new head,
// it takes the common weld instead and the train holds.
TEST_F(TrackInsertion, SurgicalInsertionBeforeAnInCutClearOfTheAudioTakesTheCommonWeld) {
    MixBuilder(m).MasterBpm(120.0f).Track(test::At120(0.0f, {30, 150}))
        .Track({.bpm = 120, .duration = 240, .start = 120, .sections = test::DropSections({30, 150}, 8)});
    MixTrack& before = m.doc.tracks[0];
    before.bodyUserEdited = true;
    before.cutInTrackTime = 0.0f;
    before.cutOutTrackTime = 40.0f;  // 80 s, where the car behind's in-cut lies
    MixTrack& behind = m.doc.tracks[1];
    behind.sectionsLocked = true;
    behind.bodyUserEdited = true;
    behind.cutInTrackTime = -20.0f;
    behind.cutOutTrackTime = 75.0f;
    ExpectNoBlockingViolation(m, "before");
    ASSERT_GT(m.InsertTrackSurgical(NewTrackAt120({10, 150}), 1), 0);
    EXPECT_LT(m.GetTrackVisibleStart(2), m.GetTrackVisibleEnd(1) - kBar) << "the car behind overlaps the new one";
    EXPECT_EQ(m.editsRepairedByGuard, 0u) << "the edit itself keeps the train whole";
    ExpectNoBlockingViolation(m, "InsertTrackSurgical");
}

// Welds within the junction check may leave a car a little off the master grid: here the second
// car and the last lie 0.08 s (1/25 bar) late. The new car takes the second car's phase.
// - Third car on the grid: welded to the new car exactly, it would take that phase too, and the
//   last car its own 0.08 s on top (0.16 s, past the grid check's 1/16 bar). The third car keeps
//   the master grid instead, its drop 0.08 s from the new car's.
// - Third car 0.08 s late too, and the new car's Drop2 0.07 s after its bar line: welded to it,
//   the third car would stand 0.15 s late (past 1/16 bar), too far from the master grid to be put
//   back on it with the drops still meeting. The right part moves by whole bars instead, keeping
//   its phase, the third car's drop 0.07 s from the new car's.
TEST_F(TrackInsertion, SurgicalInsertionKeepsTheRightPartOnItsGridWhereTheDropsStillMeet) {
    struct Case {
        const char* what;
        float thirdStart;
        float newDrop2;
        float thirdAfter;  // 140 s (70 bars) later, or on the master grid
    };
    for (const Case& c : {Case{"onto the master grid", 240.0f, 150.0f, 380.0f}, Case{"by whole bars", 240.08f, 150.07f, 380.08f}}) {
        SCOPED_TRACE(c.what);
        MixModel mm;
        MixBuilder(mm).MasterBpm(120.0f).Track(test::At120(0.0f, {30, 150})).Track(test::At120(120.08f, {30, 150}))
            .Track(test::At120(c.thirdStart, {30, 150})).Track(test::At120(360.08f, {30, 150}));
        ExpectNoBlockingViolation(mm, "before");
        ASSERT_GT(mm.InsertTrackSurgical(NewTrackAt120({10, c.newDrop2}), 2), 0);
        EXPECT_NEAR(mm.doc.tracks[2].startTime, 260.08f, 1e-3) << "its Drop1 on the second car's Drop2";
        EXPECT_NEAR(mm.doc.tracks[3].startTime, c.thirdAfter, 1e-3);
        EXPECT_NEAR(mm.doc.tracks[4].startTime, 500.08f, 1e-3);
        ExpectNoBlockingViolation(mm, "InsertTrackSurgical");
    }
}

// The head lies 130 s below 0 with its clip cut at 0, so its Drop2 at source 150 s plays at 20 s
// and the new track, whose Drop1 is at 60 s, would start at -40 s. Lifted by whole bars to 0, its
// drop would play 40 s after the head's; the weld is kept instead, and the new clip, whose head
// the junction trims to 16.25 bars before the drop (-12.5 s), starts at 0, as the head's does.
TEST_F(TrackInsertion, SurgicalInsertionWeldedBeforeZeroStartsItsClipAtZero) {
    MixBuilder(m).MasterBpm(120.0f).Track({.bpm = 120, .duration = 240, .start = -130,
                                           .sections = test::DropSections({30, 150}, 8),
                                           .items = {{.start = 0, .length = 110, .offset = 130}}});
    ExpectNoBlockingViolation(m, "before");
    m.ForceSaveState("Insert Track");
    ASSERT_GT(m.InsertTrackSurgical(NewTrackAt120({60, 180}), 1), 0);
    EXPECT_NEAR(m.doc.tracks[1].startTime, -40.0f, 1e-3) << "its Drop1 on the head's Drop2";
    const TrackItem* clip = m.GetFirstItemOfTrack(1);
    ASSERT_NE(clip, nullptr);
    EXPECT_NEAR(clip->startTime, 0.0f, 1e-3);
    EXPECT_NEAR(clip->offsetInTrack, 40.0f, 1e-3);
    ExpectNoBlockingViolation(m, "InsertTrackSurgical");
    ASSERT_TRUE(m.Undo());
    ASSERT_TRUE(m.Redo());
    EXPECT_NEAR(m.doc.tracks[1].startTime, -40.0f, 1e-3) << "a restore keeps the body on its clip";
}

// The insertion moves the right part of the train and clamps the clips it moved, not a clip
// before it that already sat below 0: that would reshape a track far from the insertion (and
// break a locked junction there).
TEST_F(TrackInsertion, SurgicalInsertionLeavesTheClipsBeforeItAlone) {
    MixBuilder(m)
        .Track({.duration = 240, .start = 0, .drops = {60, 180}})
        .Track({.duration = 240, .start = -10, .drops = {60, 180}, .items = {{.start = -10, .length = 200}}})
        .Track({.duration = 240, .start = 150, .drops = {60, 180}});
    ASSERT_GT(m.InsertTrackSurgical(NewTrack(240, 174.0f, {60, 180}), 2), 0);
    const TrackItem* clip = m.GetFirstItemOfTrack(1);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->startTime, -10.0f);
    EXPECT_EQ(m.doc.tracks[1].startTime, -10.0f);
}

TEST_F(TrackInsertion, NewTrackIdsNeverRepeatOrDecrease) {
    InsertionTrain(m, 3);  // ids 1..3 made outside the counter
    m.AddTrack(NewTrack(200), true);
    const std::int32_t first = m.doc.tracks[3].trackId;
    EXPECT_GT(first, 3);
    RaiseNextTrackIdAbove(first + 100);
    RaiseNextTrackIdAbove(1);  // never lowers it
    EXPECT_EQ(PeekNextTrackId(), first + 101);
    m.AddTrackPending(NewTrack(200), false, true, false);
    EXPECT_EQ(m.doc.tracks[4].trackId, first + 101);
}

// The selected transition is an index into the list: an insertion, a move or a sort keeps the
// same pair selected (a removal always did), not whatever pair now stands at the old index.
TEST_F(TrackInsertion, TheSelectedTransitionFollowsItsPairThroughInsertionsMovesAndSorts) {
    struct Case {
        const char* name;
        std::function<void(MixModel&)> edit;
    };
    const Case cases[] = {
        {"head insertion", [](MixModel& mm) { ASSERT_GT(mm.InsertTrackAtHead(NewTrack(240, 174.0f, {60, 180})), 0); }},
        {"surgical insertion", [](MixModel& mm) { ASSERT_GT(mm.InsertTrackSurgical(NewTrack(240, 174.0f, {60, 180}), 1), 0); }},
        {"move", [](MixModel& mm) {
             mm.SelectTrack(0, false);
             mm.MoveSelectedTracks(4);
         }},
        {"sort", [](MixModel& mm) {
             const char* keys[] = {"8A", "1A", "2A", "3A"};
             for (std::size_t i = 0; i < 4; ++i) mm.doc.tracks[i].key = keys[i];
             mm.SortByKey(true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel mm;
        InsertionTrain(mm, 4);
        mm.selectedTransition = 2;
        const TrackPairKey pair = mm.GetTrackIdsForTransition(2);
        c.edit(mm);
        ASSERT_GE(mm.selectedTransition, 0);
        EXPECT_EQ(mm.GetTrackIdsForTransition(mm.selectedTransition), pair);
    }
}

// A mix built outside the project reader may name an id at the top of int32: the counter never
// wraps to a negative or used id; every insertion is refused with a WARN line and changes
// nothing. In a child process: the spent counter is process-wide.
TEST(TrackIdsDeathTest, InsertionsAreRefusedWhenTheIdsRunOut) {
    EXPECT_EXIT(
        {
            test::TempHome home;
            test::LogCapture log{0};
            MixModel m;
            InsertionTrain(m, 2);
            m.doc.tracks[1].trackId = std::numeric_limits<std::int32_t>::max() - 1;
            const test::UndoableMixState before = test::CaptureUndoableState(m);
            m.AddTrack(NewTrack(200), true);
            m.AddTrackPending(NewTrack(200), false, true, false);
            const bool headRefused = m.InsertTrackAtHead(NewTrack(200)) < 0;
            const bool surgicalRefused = m.InsertTrackSurgical(NewTrack(200), 1) < 0;
            const bool unchanged = test::DiffUndoableState(before, test::CaptureUndoableState(m)).empty() && !m.CanUndo();
            const int warned = test::CountOf(log.Text(), "refused, no track id left");
            std::fprintf(stderr, "head %d surgical %d unchanged %d warned %d next %d\n", headRefused, surgicalRefused,
                         unchanged, warned, PeekNextTrackId());
            std::exit(headRefused && surgicalRefused && unchanged && warned == 4 && PeekNextTrackId() > 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "head 1 surgical 1 unchanged 1 warned 4");
}

// A removal keeps the modifiers and chain records of the tracks it took: a new track takes an id
// above those too, or it would come in locked to the old pair's neighbour.
TEST_F(TrackInsertion, NewTrackIdsSkipIdsThatModifiersAndChainsStillName) {
    InsertionTrain(m, 3);
    const std::int32_t last = m.doc.tracks[2].trackId;
    const std::int32_t stale = std::max(PeekNextTrackId(), last + 1);  // what the counter would hand out next
    TransitionModifier& lock = m.doc.transitionModifiers[{last, stale}];
    lock.isLocked = true;
    lock.lockedOverlap = 10.0f;
    m.doc.chains[stale + 1].name = "Gone";
    m.AddTrack(NewTrack(200), true);
    const std::int32_t added = m.doc.tracks[3].trackId;
    EXPECT_GT(added, stale + 1);
    EXPECT_EQ(m.doc.transitionModifiers.count({last, added}), 0u);
}

// Real files: a and b differ, "a copy" holds a's bytes under another name.
class DuplicatePaths : public test::TempHomeTest {
protected:
    void SetUp() override {
        a = home.Root() + "/a.flac";
        b = home.Root() + "/b.flac";
        copy = home.Root() + "/renamed.flac";
        test::WriteFileBytes(a, std::string(200000, 'a'));
        test::WriteFileBytes(b, std::string(1000, 'b'));
        test::WriteFileBytes(copy, std::string(200000, 'a'));
    }
    std::string a, b, copy;
    MixModel m;
};

TEST_F(DuplicatePaths, ByPathAndByContent) {
    EXPECT_EQ(m.FindDuplicatePaths({a, b, a}), (std::vector<std::string>{a})) << "empty mix: the second a only";
    EXPECT_EQ(m.FindDuplicatePaths({a, copy}), (std::vector<std::string>{copy})) << "the list's own copy";

    MixBuilder(m).Track({.duration = 200, .path = a});
    EXPECT_EQ(m.FindDuplicatePaths({a, b, a}), (std::vector<std::string>{a, a}));
    EXPECT_EQ(m.FindDuplicatePaths({copy}), (std::vector<std::string>{copy})) << "a renamed copy of a mix file";
    std::string windowsForm = a;
    std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
    EXPECT_EQ(m.FindDuplicatePaths({windowsForm}), (std::vector<std::string>{windowsForm}));

    // Case-sensitive names: A.flac is another file than a.flac (its content differs here).
    const std::string upper = home.Root() + "/A.flac";
    test::WriteFileBytes(upper, std::string(500, 'u'));
    EXPECT_TRUE(m.FindDuplicatePaths({upper}).empty());
}

TEST_F(DuplicatePaths, AFileThatCannotBeReadMatchesOnlyByPath) {
    const std::string missing = home.Root() + "/gone.flac";
    MixBuilder(m).Track({.duration = 200, .path = missing});
    EXPECT_EQ(m.FindDuplicatePaths({missing}), (std::vector<std::string>{missing}));
    const std::string otherMissing = home.Root() + "/also-gone.flac";
    EXPECT_TRUE(m.FindDuplicatePaths({otherMissing}).empty()) << "fingerprint 0 never matches";
    EXPECT_EQ(m.FindDuplicatePaths({otherMissing, otherMissing}), (std::vector<std::string>{otherMissing}));
}

TEST_F(DuplicatePaths, InsertionRecordsTheFileIdentity) {
    MixTrack t = NewTrack(200);
    t.filepath = a;
    m.AddTrack(t, true);
    const SourceIdentity& id = m.doc.tracks[0].sourceIdentity;
    EXPECT_EQ(id.audioFingerprint, ComputeSourceFingerprint(a));
    EXPECT_EQ(id.fileName, "a.flac");
    EXPECT_EQ(id.fileSize, 200000u);
    EXPECT_EQ(id.duration, 200.0);
}

}  // namespace
}  // namespace qrtn
