#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using Remap = std::map<std::int32_t, std::int32_t>;

constexpr std::uint32_t kDeckColorTable[4] = {0x4444EF, 0x81B910, 0xF6823B, 0xF755A8};

// n analysed tracks of 240 s, each starting 200 s after the last (not welded), two drops each.
void RemovalTrain(MixModel& m, int n) {
    MixBuilder b(m);
    for (int i = 0; i < n; ++i) {
        b.Track({.duration = 240, .start = 200.0f * static_cast<float>(i), .drops = {60, 180},
                 .key = std::to_string(i + 1) + "A"});
    }
}

std::vector<std::int32_t> RemainingIds(const MixModel& m) {
    std::vector<std::int32_t> ids;
    for (const MixTrack& t : m.doc.tracks) ids.push_back(t.trackId);
    return ids;
}

// The pair is welded when welding it again would not move the right track.
bool RemovalWelded(MixModel& m, std::int32_t left, std::int32_t right) {
    const float start = m.LiftWeldedStartAboveZero(right, m.ComputeDoubleDropJunction(left, right, false));
    return std::fabs(start - m.doc.tracks[static_cast<std::size_t>(right)].startTime) < 1e-3f;
}

void ExpectDecksFromZero(const MixModel& m) {
    for (std::size_t i = 0; i < m.doc.tracks.size(); ++i) {
        EXPECT_EQ(m.doc.tracks[i].deckIndex, static_cast<std::int32_t>(i % 4)) << i;
        EXPECT_EQ(m.doc.tracks[i].deckColor, kDeckColorTable[i % 4]) << i;
    }
}

// Builder items are numbered in track order, so item id n belongs to trackId n.
void ExpectItemsFollowTracks(const MixModel& m) {
    for (const TrackItem& item : m.doc.items) {
        ASSERT_TRUE(m.IsTrackIndex(item.trackIndex)) << item.id;
        EXPECT_EQ(m.doc.tracks[static_cast<std::size_t>(item.trackIndex)].trackId, item.id);
    }
}

// Leaves the track waiting for its analysis: not analysed, no place, no clips.
void Wait(MixModel& m, std::int32_t index) {
    MixTrack& t = m.doc.tracks[static_cast<std::size_t>(index)];
    t.analyzed = false;
    t.isPositioned = false;
    t.startTime = -1.0f;
    m.RemoveItemsOfTrack(index);
}

bool HasViolation(MixModel& m, std::int32_t kind) {
    std::as_const(m).GetTransitions();  // the train checks run on a current transition list only
    const std::vector<InvariantViolation> found = m.ValidateInvariants("test");
    return std::any_of(found.begin(), found.end(), [kind](const InvariantViolation& v) { return v.kind == kind; });
}

// Removes track 1 as the menu does (through the selection) or as a direct call does; mode 1 keeps
// the neighbours' automation and clips.
void RemoveTrackOne(MixModel& m, bool selection, std::int32_t mode = 0) {
    if (selection) {
        m.doc.selectedTracks = {1};
        m.RemoveSelectedTracks(mode);
    } else {
        m.RemoveTrack(1, mode);
    }
}

// Undo and redo (whose restore re-anchors bodies to their clips) give back the removal's mix.
void ExpectRedoGivesBackTheRemoval(MixModel& m) {
    const test::UndoableMixState removed = test::CaptureUndoableState(m);
    ASSERT_TRUE(m.Undo());
    ASSERT_TRUE(m.Redo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(removed, test::CaptureUndoableState(m))), "");
}

// Records the remaps handed to the listeners and the notifications, in call order.
struct Recorder {
    std::vector<Remap> remaps;
    std::vector<std::string> events;

    explicit Recorder(MixModel& m) {
        m.trackRemapListeners.push_back([this](const Remap& r) {
            remaps.push_back(r);
            events.push_back("remap");
        });
        m.changeListeners.push_back([this, &m] {
            if (m.lastChangeKind == MixChangeKind::TrackRemoved) events.push_back("TrackRemoved");
            if (m.lastChangeKind == MixChangeKind::Items) events.push_back("Items");
        });
    }
};

class TrackRemoval : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
    MixModel m;
};

TEST_F(TrackRemoval, RemoveTrackFirstMiddleLastOfThree) {
    struct Case {
        std::int32_t index;
        std::vector<std::int32_t> ids;
        Remap remap;
        std::int32_t selectedIndexAfter;  // selectedIndex 1 before
        std::set<std::int32_t> selectedAfter;  // {0, 1, 2} selected before
    };
    const std::vector<Case> cases = {
        {0, {2, 3}, {{1, 0}, {2, 1}}, 0, {0, 1}},
        {1, {1, 3}, {{0, 0}, {2, 1}}, -1, {0, 1}},
        {2, {1, 2}, {{0, 0}, {1, 1}}, 1, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        MixModel m;
        RemovalTrain(m, 3);
        m.doc.selectedIndex = 1;
        m.doc.selectedTracks = {0, 1, 2};
        m.doc.selectedItems = {1, 2, 3};
        const std::vector<MixTrack> before = m.doc.tracks;
        Recorder rec(m);

        m.RemoveTrack(c.index, 0);

        EXPECT_EQ(RemainingIds(m), c.ids);
        EXPECT_EQ(rec.remaps, std::vector<Remap>{c.remap});
        EXPECT_EQ(rec.events, (std::vector<std::string>{"remap", "TrackRemoved"})) << "listeners learn the remap first";
        EXPECT_EQ(m.doc.selectedIndex, c.selectedIndexAfter);
        EXPECT_EQ(m.doc.selectedTracks, c.selectedAfter);
        EXPECT_EQ(m.doc.selectedItems.count(c.index + 1), 0u) << "the removed clip left the selection";
        EXPECT_EQ(m.doc.selectedItems.size(), 2u);
        ExpectDecksFromZero(m);
        ExpectItemsFollowTracks(m);
        ASSERT_EQ(m.undoManager->UndoStack().size(), 1u);
        EXPECT_EQ(m.undoManager->UndoStack().back().label, "Remove Track");
        if (c.index == 0) {
            EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 0.0f) << "head normalised";
            EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 200.0f) << "the train slid with it";
        } else if (c.index == 1) {
            EXPECT_TRUE(RemovalWelded(m, 0, 1)) << "the new neighbours are welded";
        } else {
            EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, before[1].startTime) << "nothing re-welded";
        }

        ASSERT_TRUE(m.Undo());
        EXPECT_EQ(m.doc.tracks, before);
        EXPECT_EQ(m.doc.selectedIndex, 1);
    }
}

TEST_F(TrackRemoval, SelectedIndexFollowsTheRemovedTrack) {
    RemovalTrain(m, 5);
    m.doc.selectedIndex = 3;
    m.RemoveTrack(1, 1);
    EXPECT_EQ(m.doc.selectedIndex, 2);
    m.RemoveTrack(2, 1);
    EXPECT_EQ(m.doc.selectedIndex, -1);
    m.RemoveTrack(-1, 0);
    m.RemoveTrack(3, 0);
    EXPECT_EQ(m.GetTrackCount(), 3u);
    EXPECT_EQ(m.undoManager->UndoStack().size(), 2u) << "an index outside the list is ignored";
}

// The selected transition keeps naming its pair of tracks through a removal, and names none
// once the pair no longer follows each other.
TEST_F(TrackRemoval, SelectedTransitionFollowsItsPair) {
    struct Case {
        const char* what;
        std::function<void(MixModel&)> remove;
        std::int32_t selectedBefore;  // transitions of trackIds 1-2, 2-3, 3-4, 4-5
        std::int32_t selectedAfter;
    };
    const auto removeTrack = [](std::int32_t i) { return [i](MixModel& mm) { mm.RemoveTrack(i, 0); }; };
    const auto removeSelected = [](std::set<std::int32_t> sel) {
        return [sel](MixModel& mm) {
            mm.doc.selectedTracks = sel;
            mm.RemoveSelectedTracks(0);
        };
    };
    const std::vector<Case> cases = {
        {"head removed, pair 3-4 moves down", removeTrack(0), 2, 1},
        {"pair before the gap stays", removeTrack(3), 1, 1},
        {"pair 4-5 behind the gap", removeTrack(2), 3, 2},
        {"pair 2-3 lost its right track", removeTrack(2), 1, -1},
        {"pair 3-4 lost its left track", removeTrack(2), 2, -1},
        {"a stale index names nothing after", removeTrack(4), 9, -1},
        {"selection removal, pair 4-5", removeSelected({0, 1}), 3, 1},
        {"selection removal bridges 1-3, not pair 1-2", removeSelected({1}), 0, -1},
        {"nothing selected stays so", removeTrack(1), -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixModel mm;
        RemovalTrain(mm, 5);
        ASSERT_EQ(std::as_const(mm).GetTransitions().size(), 4u);
        mm.selectedTransition = c.selectedBefore;
        c.remove(mm);
        EXPECT_EQ(mm.selectedTransition, c.selectedAfter);
    }
}

TEST_F(TrackRemoval, RemoveTrackDropsTheEditMementoOnly) {
    RemovalTrain(m, 3);
    m.trackEditMementos[2] = TrackEditMemento{};
    m.trackEditMementos[3] = TrackEditMemento{};
    m.trackIdValueMap[2] = 7;
    m.RemoveTrack(1, 1);
    EXPECT_EQ(m.trackEditMementos.count(2), 0u);
    EXPECT_EQ(m.trackEditMementos.count(3), 1u);
    EXPECT_EQ(m.trackIdValueMap.count(2), 1u) << "the single removal leaves the value map to undo";
}

TEST_F(TrackRemoval, KeepModeLeavesTheNeighboursAutomationAndClips) {
    RemovalTrain(m, 3);
    m.doc.tracks[2].automation.volume.nodes = std::vector<AutomationNode>{{10, 0.2f, 0}, {100, 0.4f, 0}};
    const TrackItem clip = m.doc.items[2];
    const auto volume = m.doc.tracks[2].automation.volume;
    m.RemoveTrack(1, 1);
    EXPECT_EQ(m.doc.tracks[1].automation.volume, volume);
    EXPECT_FLOAT_EQ(m.doc.items[1].length, clip.length);
    EXPECT_FLOAT_EQ(m.doc.items[1].offsetInTrack, clip.offsetInTrack);
    EXPECT_TRUE(RemovalWelded(m, 0, 1));
}

// Keeping the clips, the weld of the pair that meets again lines up A's second drop (250 s) with
// C's drop (40 s), but C's clip was trimmed to start 120 s in, 80 s past A's end: it reaches back
// to the drop's window again, so the pair overlaps.
TEST_F(TrackRemoval, KeepModeWidensAClipTrimmedPastTheDropTheWeldMeets) {
    MixModel mm;
    MixBuilder(mm)
        .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 250}, 20)})
        .Track({.duration = 240, .start = 250})
        .Track({.duration = 300, .start = 450, .sections = test::DropSections({40}, 20),
                .items = {{.start = 570, .length = 180, .offset = 120}}});
    mm.RemoveTrack(1, 1);
    ASSERT_EQ(mm.doc.tracks.size(), 2u);
    EXPECT_NEAR(mm.doc.tracks[1].startTime, 210.0f, 1e-3) << "the drops meet";
    EXPECT_LT(mm.GetTrackVisibleStart(1), mm.GetTrackVisibleEnd(0)) << "the pair overlaps";
    std::as_const(mm).GetTransitions();
    for (const InvariantViolation& v : mm.ValidateInvariants("test")) EXPECT_NE(v.kind, kTrainBroken);
}

// Keeping the clips, A's second clip plays its drop at 250 s 3.4 bars early (compacted off its
// body's place by other than whole bars): the weld meets the drops on the bodies, which keeps C on
// A's bar grid, rather than where that clip plays the drop, a fraction of a bar off it.
TEST_F(TrackRemoval, KeepModeBehindAClipCompactedOffTheBarGridKeepsTheGrid) {
    MixModel mm;
    const float compacted = 3.4f * mm.GetBarDuration();
    MixBuilder(mm)
        .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 250}, 20),
                .items = {{.start = 0, .length = 200, .offset = 0}, {.start = 200 - compacted, .length = 100, .offset = 200}}})
        .Track({.duration = 240, .start = 250})
        .Track({.duration = 300, .start = 450, .sections = test::DropSections({40}, 20)});
    mm.RemoveTrack(1, 1);
    ASSERT_EQ(mm.doc.tracks.size(), 2u);
    EXPECT_NEAR(mm.doc.tracks[1].startTime, 210.0f, 1e-3) << "the drops meet on the bodies, not 3.4 bars earlier";
}

TEST_F(TrackRemoval, RemoveSelectedWeldsBridgingPairsById) {
    RemovalTrain(m, 6);
    m.doc.selectedTracks = {1, 2, 4};
    m.doc.selectedIndex = 2;
    m.doc.selectedItems = {1, 2};
    m.trackIdValueMap = {{1, 10}, {2, 20}, {5, 50}};
    const std::vector<MixTrack> before = m.doc.tracks;
    const std::vector<TrackItem> itemsBefore = m.doc.items;
    Recorder rec(m);

    m.RemoveSelectedTracks(0);

    EXPECT_EQ(RemainingIds(m), (std::vector<std::int32_t>{1, 4, 6}));
    EXPECT_EQ(rec.remaps, (std::vector<Remap>{{{0, 0}, {3, 1}, {5, 2}}}));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"remap", "TrackRemoved"}));
    EXPECT_TRUE(RemovalWelded(m, 0, 1)) << "tracks 0 and 3 became neighbours";
    EXPECT_TRUE(RemovalWelded(m, 1, 2)) << "tracks 3 and 5 became neighbours";
    EXPECT_TRUE(m.doc.selectedTracks.empty());
    EXPECT_TRUE(m.doc.selectedItems.empty());
    EXPECT_EQ(m.doc.selectedIndex, -1);
    EXPECT_EQ(m.trackIdValueMap, (std::unordered_map<std::int32_t, std::int64_t>{{1, 10}}));
    ExpectDecksFromZero(m);
    ExpectItemsFollowTracks(m);
    EXPECT_TRUE(log.Contains("MixModel: Removed selected tracks (mode=0)"));
    ASSERT_EQ(m.undoManager->UndoStack().size(), 1u);
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Remove Selected");

    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(m.doc.tracks, before);
    EXPECT_EQ(m.doc.items, itemsBefore);
    EXPECT_EQ(m.doc.selectedTracks, (std::set<std::int32_t>{1, 2, 4}));
    ASSERT_TRUE(m.Redo());
    EXPECT_EQ(RemainingIds(m), (std::vector<std::int32_t>{1, 4, 6}));
}

TEST_F(TrackRemoval, RemovingTheHeadThroughTheSelectionNormalisesIt) {
    RemovalTrain(m, 4);
    m.doc.selectedTracks = {0, 1};
    m.RemoveSelectedTracks(1);
    EXPECT_EQ(RemainingIds(m), (std::vector<std::int32_t>{3, 4}));
    EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.items[0].startTime, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 200.0f);
}

TEST_F(TrackRemoval, ModifiersGoOnlyWhenTheSelectionTakesEveryTrack) {
    RemovalTrain(m, 3);
    m.GetTransitions();
    ASSERT_FALSE(m.doc.transitionModifiers.empty());
    m.RemoveTrack(2, 0);
    m.RemoveTrack(1, 0);
    m.RemoveTrack(0, 0);
    EXPECT_EQ(m.GetTrackCount(), 0u);
    EXPECT_FALSE(m.doc.transitionModifiers.empty()) << "one by one keeps them";

    MixModel all;
    MixBuilder(all).Track({.start = 0}).Track({.start = 200});
    all.GetTransitions();
    ASSERT_FALSE(all.doc.transitionModifiers.empty());
    all.doc.selectedTracks = {0, 1};
    all.RemoveSelectedTracks(0);
    EXPECT_EQ(all.GetTrackCount(), 0u);
    EXPECT_TRUE(all.doc.items.empty());
    EXPECT_TRUE(all.doc.transitionModifiers.empty());
}

TEST_F(TrackRemoval, StaleSelectionOnlyClearsTheSelection) {
    RemovalTrain(m, 5);
    m.doc.selectedTracks = {7};
    m.doc.selectedItems = {1};
    m.doc.selectedIndex = 7;
    Recorder rec(m);
    m.RemoveSelectedTracks(0);
    EXPECT_EQ(m.GetTrackCount(), 5u);
    EXPECT_TRUE(m.doc.selectedTracks.empty());
    EXPECT_TRUE(m.doc.selectedItems.empty());
    EXPECT_EQ(m.doc.selectedIndex, -1);
    EXPECT_FALSE(m.CanUndo());
    EXPECT_TRUE(rec.events.empty());
    EXPECT_TRUE(log.Contains("RemoveSelectedTracks: selection holds only stale/out-of-range indices — no-op "
                             "(no undo/reindex/notify)"));

    m.doc.selectedTracks.clear();
    m.RemoveSelectedTracks(0);
    EXPECT_FALSE(m.CanUndo());
}

// A track waiting for its analysis is no car of the train: the placed tracks nearest the gap
// on either side become neighbours, or, with none before it, the next one is the new head.
TEST_F(TrackRemoval, RemovalNextToAWaitingTrackWeldsThePlacedTracksAroundIt) {
    const auto removeTrack = [](std::int32_t i) { return [i](MixModel& mm) { mm.RemoveTrack(i, 0); }; };
    const auto removeSelected = [](std::set<std::int32_t> sel) {
        return [sel](MixModel& mm) {
            mm.doc.selectedTracks = sel;
            mm.RemoveSelectedTracks(0);
        };
    };
    struct Case {
        const char* what;
        std::vector<std::int32_t> waiting;   // of the five tracks (ids 1 to 5)
        std::function<void(MixModel&)> remove;
        std::vector<std::int32_t> ids;                  // after the removal
        std::pair<std::int32_t, std::int32_t> welded;  // indices after the removal; -1: none
        std::int32_t headAtZero;                        // index after the removal; -1: none
    };
    const std::vector<Case> cases = {
        {"the waiting track on the right", {2}, removeTrack(1), {1, 3, 4, 5}, {0, 2}, -1},
        {"the waiting track on the left", {2}, removeTrack(3), {1, 2, 3, 5}, {1, 3}, -1},
        {"through the selection", {2}, removeSelected({1}), {1, 3, 4, 5}, {0, 2}, -1},
        {"two runs around the waiting track", {2}, removeSelected({1, 3}), {1, 3, 5}, {0, 2}, -1},
        {"the head after a waiting track", {0}, removeTrack(1), {1, 3, 4, 5}, {-1, -1}, 1},
        {"the head through the selection", {0}, removeSelected({1}), {1, 3, 4, 5}, {-1, -1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixModel mm;
        RemovalTrain(mm, 5);
        for (std::int32_t i : c.waiting) Wait(mm, i);
        c.remove(mm);
        ASSERT_EQ(RemainingIds(mm), c.ids);
        if (c.welded.first >= 0) {
            EXPECT_TRUE(RemovalWelded(mm, c.welded.first, c.welded.second));
        }
        if (c.headAtZero >= 0) {
            EXPECT_EQ(mm.doc.tracks[static_cast<std::size_t>(c.headAtZero)].startTime, 0.0f);
            EXPECT_FLOAT_EQ(mm.doc.tracks[static_cast<std::size_t>(c.headAtZero) + 1].startTime, 200.0f)
                << "the train slid with its head";
        }
        EXPECT_FALSE(HasViolation(mm, kTrainBroken));
    }
}

// An analysed track that still waits for its place behind an unanalysed one has no start to
// give: the head of the train after a removal is the first placed track.
TEST_F(TrackRemoval, TheNewHeadIsTheFirstPlacedTrack) {
    RemovalTrain(m, 4);
    Wait(m, 0);
    m.doc.tracks[1].isPositioned = false;  // analysed, waiting for its place
    m.doc.tracks[1].startTime = -300.0f;
    m.RemoveItemsOfTrack(1);
    m.RemoveTrack(2, 1);
    EXPECT_EQ(m.doc.tracks[2].startTime, 0.0f);
    EXPECT_EQ(m.GetFirstItemOfTrack(2)->startTime, 0.0f);
}

// Taking out a track that waits for its analysis leaves the train as it was: the pair around
// it is already welded (here even locked), and welding it again would move it.
TEST_F(TrackRemoval, RemovingAWaitingTrackLeavesTheTrainAsItWas) {
    for (const bool selection : {false, true}) {
        SCOPED_TRACE(selection ? "RemoveSelectedTracks" : "RemoveTrack");
        MixModel mm;
        MixBuilder(mm).Track({.duration = 240, .drops = {60, 180}})
            .Track({.duration = 240, .start = 200, .drops = {60, 180}})
            .Track({.bpm = 0, .duration = 240, .noItems = true})
            .Track({.duration = 240, .start = 400, .drops = {60, 180}});
        Wait(mm, 2);
        TransitionModifier& lock = mm.doc.transitionModifiers[{2, 4}];
        lock.isLocked = true;
        lock.lockedOverlap = 400.0f - 440.0f;
        const std::vector<TrackItem> items = mm.doc.items;
        if (selection) {
            mm.doc.selectedTracks = {2};
            mm.RemoveSelectedTracks(0);
        } else {
            mm.RemoveTrack(2, 0);
        }
        ASSERT_EQ(RemainingIds(mm), (std::vector<std::int32_t>{1, 2, 4}));
        EXPECT_EQ(mm.doc.tracks[2].startTime, 400.0f);
        ASSERT_EQ(mm.doc.items.size(), items.size());
        for (std::size_t k = 0; k < items.size(); ++k) {
            EXPECT_EQ(mm.doc.items[k].startTime, items[k].startTime) << k;
            EXPECT_EQ(mm.doc.items[k].length, items[k].length) << k;
        }
        EXPECT_FALSE(HasViolation(mm, kLockedOverlapNotPreserved));
        EXPECT_FALSE(HasViolation(mm, kTrainBroken));
    }
}

// A weld after a removal moves the tail left, taking a clip below 0: the clamp puts the clip back
// at 0 and the track's body stays on it, so that redo (whose restore re-anchors bodies to their
// clips) gives back this state. The clip is a waiting track's at 0 (as an import adds it), or one
// pasted far before its car's place, which leads the car with the body anchored on it.
TEST_F(TrackRemoval, ATrackWhoseClipTheWeldTakesBelowZeroKeepsItsBodyOnIt) {
    struct Case {
        const char* what;
        std::function<void(MixModel&)> add;
        std::int32_t track;  // after the removal
        float body;
    };
    const Case cases[] = {
        {"waiting track",
         [](MixModel& mm) {
             MixBuilder(mm).Track({.bpm = 0, .duration = 300});
             Wait(mm, 4);
             mm.doc.tracks[4].startTime = 0.0f;
             mm.CreateItem(4);
         },
         3, 0.0f},
        {"pasted clip",
         [](MixModel& mm) {
             // Whole bars before its place, so that the car keeps the master grid.
             const float body = 600.0f - 450.0f * mm.GetBarDuration();
             mm.doc.tracks[3].startTime = body;
             mm.doc.items.push_back(mm.doc.items[3]);
             mm.doc.items[3] = {.id = mm.doc.nextItemId++, .trackIndex = 3, .startTime = body + 60.0f, .length = 40.0f,
                                .offsetInTrack = 60.0f};
             mm.InvalidateAllTrackExtents();
         },
         2, -60.0f},
    };
    for (const Case& c : cases) {
        for (const bool selection : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (selection ? ", RemoveSelectedTracks" : ", RemoveTrack"));
            MixModel mm;
            RemovalTrain(mm, 4);
            c.add(mm);
            ASSERT_TRUE(mm.ValidateGeometry(0.05f).empty());
            RemoveTrackOne(mm, selection);
            ASSERT_LT(mm.doc.tracks[1].startTime, 390.0f) << "the tail moved left";
            const TrackItem* first = mm.GetFirstItemOfTrack(c.track);
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first->startTime, 0.0f);
            EXPECT_FLOAT_EQ(mm.doc.tracks[static_cast<std::size_t>(c.track)].startTime, c.body);
            ExpectRedoGivesBackTheRemoval(mm);
        }
    }
}

// A head that lost its analysis (a relink) still holds 0 while the train stands behind it:
// taking it out makes the first placed track the head, back at 0 with the train behind it.
TEST_F(TrackRemoval, RemovingAWaitingFirstTrackBringsTheHeadToZero) {
    for (const bool selection : {false, true}) {
        SCOPED_TRACE(selection ? "RemoveSelectedTracks" : "RemoveTrack");
        MixModel mm;
        RemovalTrain(mm, 3);
        mm.doc.tracks[0].analyzed = false;
        mm.doc.tracks[0].isPositioned = false;
        if (selection) {
            mm.doc.selectedTracks = {0};
            mm.RemoveSelectedTracks(1);
        } else {
            mm.RemoveTrack(0, 1);
        }
        ASSERT_EQ(RemainingIds(mm), (std::vector<std::int32_t>{2, 3}));
        EXPECT_EQ(mm.doc.tracks[0].startTime, 0.0f);
        EXPECT_EQ(mm.GetFirstItemOfTrack(0)->startTime, 0.0f);
        EXPECT_FLOAT_EQ(mm.doc.tracks[1].startTime, 200.0f) << "the train slid with its head";
        EXPECT_FALSE(HasViolation(mm, kFirstTrackNotAtZero));
    }
}

// A track waiting for its analysis that becomes the first track has no place on the train, yet
// the mix starts with it: every edit that can change the first track brings its clip to 0 (its
// body with it) and leaves the head of the train at 0.
TEST_F(TrackRemoval, AWaitingTrackThatBecomesFirstStartsAtZero) {
    struct Case {
        const char* name;
        std::function<void(MixModel&)> edit;
    };
    const Case cases[] = {
        {"RemoveTrack", [](MixModel& mm) { mm.RemoveTrack(0, 0); }},
        {"RemoveSelectedTracks", [](MixModel& mm) {
             mm.doc.selectedTracks = {0};
             mm.RemoveSelectedTracks(0);
         }},
        {"MoveSelectedTracks", [](MixModel& mm) {
             mm.doc.selectedTracks = {1};
             mm.MoveSelectedTracks(0);
         }},
        {"SortByKey", [](MixModel& mm) { mm.SortByKey(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel mm;
        RemovalTrain(mm, 3);
        // The middle track lost its analysis (a relink); its clip stayed at 200 s.
        mm.doc.tracks[1].analyzed = false;
        mm.doc.tracks[1].isPositioned = false;
        mm.doc.tracks[0].key = "5A";
        mm.doc.tracks[1].key = "1A";
        mm.doc.tracks[2].key = "9A";
        const std::int32_t waitingId = mm.doc.tracks[1].trackId;
        c.edit(mm);
        ASSERT_EQ(mm.doc.tracks[0].trackId, waitingId);
        ASSERT_NE(mm.GetFirstItemOfTrack(0), nullptr);
        EXPECT_EQ(mm.GetFirstItemOfTrack(0)->startTime, 0.0f);
        EXPECT_EQ(mm.doc.tracks[0].startTime, 0.0f) << "the body stays on its clip";
        EXPECT_EQ(mm.doc.tracks[1].startTime, 0.0f) << "the head of the train";
        EXPECT_FALSE(HasViolation(mm, kFirstTrackNotAtZero));
    }
}

// A head with its lead-in trimmed starts below 0. Welding its new right neighbour gives it its
// full clip back there; the head then comes back to 0 whole, with the train behind it, rather
// than its clip clamped to 0 without its body (which moves the shared bar grid under the train).
// The head goes whole to 0 before the weld, so that the junction trims cut its clip where it
// plays: a long lead-in trimmed away (150 s, past the drop before its second one) would else
// leave the clip ending long before the drop the next car is welded to.
TEST_F(TrackRemoval, AHeadGivenItsFullClipBackComesBackToZeroWhole) {
    struct Head {
        float duration;
        float leadIn;
        std::vector<test::SectionDesc> sections;
    };
    for (const Head& h : {Head{300, 22, {{30, 60}, {90, 120}}}, Head{400, 150, {{160, 190}, {230, 260}}}})
    for (const bool selection : {false, true}) {
        SCOPED_TRACE(std::string(selection ? "RemoveSelectedTracks" : "RemoveTrack") + " lead-in " + std::to_string(h.leadIn));
        MixModel mm;
        MixBuilder(mm)
            .Track({.duration = h.duration, .start = -h.leadIn, .sections = h.sections,
                    .items = {{.start = 0, .length = h.duration - h.leadIn, .offset = h.leadIn}}})
            .Track({.duration = 240, .start = 200, .sections = {{60, 80}}})
            .Track({.duration = 240, .start = 400, .sections = {{60, 80}}});
        RemoveTrackOne(mm, selection);
        ASSERT_EQ(RemainingIds(mm), (std::vector<std::int32_t>{1, 3}));
        EXPECT_EQ(mm.doc.tracks[0].startTime, 0.0f);
        const TrackItem* first = mm.GetFirstItemOfTrack(0);
        EXPECT_EQ(first->startTime, 0.0f);
        EXPECT_EQ(first->offsetInTrack, 0.0f);
        EXPECT_TRUE(RemovalWelded(mm, 0, 1));
        EXPECT_FALSE(HasViolation(mm, kFirstTrackNotAtZero));
        EXPECT_FALSE(HasViolation(mm, kTrainBroken));
    }
}

// A's tail was trimmed 5 bars short of its second drop (160 s) while it overlapped B, and C's
// lead-in past its first drop (40 s): with B gone, C is welded to A at their drops, which the two
// kept clips no longer reach. They must still overlap, in both removal modes.
TEST_F(TrackRemoval, APairWeldedAtItsDropsOverlapsThoughItsClipsWereTrimmedPastTheDrops) {
    for (const std::int32_t mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        MixModel mm;
        test::TrackDesc a = test::At120(0, {40, 160});
        a.items = {{.start = 0, .length = 150}};
        test::TrackDesc c = test::At120(240, {40, 160});
        c.items = {{.start = 284, .length = 196, .offset = 44}};
        MixBuilder(mm).MasterBpm(120).Track(a).Track(test::At120(120, {40, 160})).Track(c);
        for (TrackItem& item : mm.doc.items) item.isUserTrimmed = item.trackIndex != 1;
        mm.RemoveTrack(1, mode);
        ASSERT_EQ(RemainingIds(mm), (std::vector<std::int32_t>{1, 3}));
        EXPECT_NEAR(mm.doc.tracks[1].startTime, 120.0f, 1e-3) << "welded at the drops";
        EXPECT_LT(mm.GetTrackVisibleStart(1), mm.GetTrackVisibleEnd(0));
        EXPECT_FALSE(HasViolation(mm, kTrainBroken));
    }
}

// Track 1 taken out in every removal mode.
std::vector<std::pair<const char*, std::function<void(MixModel&)>>> RemovalsOfTrackOne() {
    return {
        {"RemoveTrack", [](MixModel& mm) { mm.RemoveTrack(1, 0); }},
        {"RemoveTrack, keep mode", [](MixModel& mm) { mm.RemoveTrack(1, 1); }},
        {"RemoveSelectedTracks", [](MixModel& mm) {
             mm.doc.selectedTracks = {1};
             mm.RemoveSelectedTracks(0);
         }},
    };
}

// A locked pair that meets again once the tracks between it go keeps its locked overlap, as a
// new layout of the train keeps it; the double drop the pair has would put it elsewhere.
TEST_F(TrackRemoval, ALockedPairThatMeetsAgainKeepsItsLockedOverlap) {
    const auto removals = RemovalsOfTrackOne();
    // 240 s is 174 bars: an overlap of whole bars keeps the pair on the grid and is kept as it
    // is; one kept while the pair stood apart that no longer does (30 s is 21.75 bars) gives
    // way to the nearest bar line, and the lock takes it.
    constexpr float kBar = 240.0f / 174.0f;
    const std::pair<float, float> overlaps[] = {{-22 * kBar, -22 * kBar}, {-30.0f, -22 * kBar}};
    for (const auto& [what, remove] : removals) {
        for (const auto& [stored, expected] : overlaps) {
            SCOPED_TRACE(testing::Message() << what << ", overlap " << stored);
            MixModel mm;
            RemovalTrain(mm, 3);
            TransitionModifier& lock = mm.doc.transitionModifiers[{1, 3}];
            lock.isLocked = true;
            lock.lockedOverlap = stored;
            TransitionModifier kept = lock;
            const TrackAutomation automation = mm.doc.tracks[2].automation;
            remove(mm);
            ASSERT_EQ(RemainingIds(mm), (std::vector<std::int32_t>{1, 3}));
            EXPECT_NEAR(mm.doc.tracks[1].startTime, 240.0f + expected, 1e-3);
            EXPECT_NEAR(*mm.doc.transitionModifiers.at({1, 3}).lockedOverlap, expected, 1e-3);
            kept.lockedOverlap = mm.doc.transitionModifiers.at({1, 3}).lockedOverlap;
            EXPECT_EQ(mm.doc.transitionModifiers.at({1, 3}), kept) << "the lock itself stays";
            if (stored == expected) {
                EXPECT_FLOAT_EQ(mm.doc.tracks[1].startTime, 240.0f + stored);
            }
            EXPECT_EQ(mm.doc.tracks[1].automation, automation) << "a locked transition keeps its automation";
            EXPECT_TRUE(mm.ValidateGridPhase().empty());
            EXPECT_FALSE(HasViolation(mm, kLockedOverlapNotPreserved));
        }
    }
}

// A lock keeps an overlap measured body to body: once the right clip has been trimmed late, that
// overlap would leave the two clips apart with no junction between them, so the lock goes and the
// pair is welded like any other.
TEST_F(TrackRemoval, ALockedPairWhoseClipsTheLockWouldKeepApartIsWeldedAnew) {
    const auto removals = RemovalsOfTrackOne();
    constexpr float kBar = 240.0f / 174.0f;
    for (const auto& [what, remove] : removals) {
        SCOPED_TRACE(what);
        MixModel mm;
        RemovalTrain(mm, 3);
        TransitionModifier& lock = mm.doc.transitionModifiers[{1, 3}];
        lock.isLocked = true;
        lock.lockedOverlap = -22 * kBar;
        mm.doc.items[0].length = 180.0f;
        mm.doc.items[0].isUserTrimmed = true;
        test::LogCapture cap;
        remove(mm);
        EXPECT_FALSE(cap.Contains("transition DROPPED")) << "the removal left the pair apart";
        ASSERT_EQ(RemainingIds(mm), (std::vector<std::int32_t>{1, 3}));
        EXPECT_LT(mm.GetTrackVisibleStart(1), mm.GetTrackVisibleEnd(0));
        EXPECT_FALSE(mm.IsTransitionLocked(0, 1));
        EXPECT_FALSE(HasViolation(mm, kTrainBroken));
        EXPECT_FALSE(HasViolation(mm, kLockedOverlapNotPreserved));
    }
}

// A removal that welds two tracks at their stored cuts, each a little off the bar grid (a cut counts
// bars from the start of the audio and may be dragged anywhere), keeps the right track on the
// master grid and moves its cut onto the left one's line, in every removal mode.
TEST_F(TrackRemoval, AWeldAtOffGridCutsKeepsTheMasterGrid) {
    const std::vector<std::pair<const char*, std::function<void(MixModel&)>>> removals = {
        {"RemoveTrack", [](MixModel& mm) { mm.RemoveTrack(1, 0); }},
        {"RemoveSelectedTracks", [](MixModel& mm) {
             mm.doc.selectedTracks = {1};
             mm.RemoveSelectedTracks(0);
         }},
        {"RemoveSelectedTracks, keep mode", [](MixModel& mm) {
             mm.doc.selectedTracks = {1};
             mm.RemoveSelectedTracks(1);
         }},
    };
    for (const auto& [what, remove] : removals) {
        SCOPED_TRACE(what);
        MixModel mm;
        const std::vector<test::SectionDesc> drops = test::DropSections({40, 160}, 8);
        MixBuilder(mm).MasterBpm(120)
            .Track({.bpm = 120, .duration = 240, .start = 0, .sections = drops})
            .Track({.bpm = 120, .duration = 240, .start = 120, .sections = drops})
            .Track({.bpm = 120, .duration = 240, .start = 240, .sections = drops});
        mm.MarkBodyUserEdited(0);
        mm.MarkBodyUserEdited(2);
        // A fifth of a bar each, the same way: welded as they stand, 0.4 s off the grid.
        mm.doc.tracks[0].cutOutTrackTime = 80.1f;
        mm.doc.tracks[2].cutInTrackTime = 19.9f;
        remove(mm);
        ASSERT_EQ(RemainingIds(mm), (std::vector<std::int32_t>{1, 3}));
        EXPECT_NEAR(mm.doc.tracks[1].startTime, 120.0f, 1e-3);
        EXPECT_TRUE(mm.ValidateGridPhase().empty());
        std::as_const(mm).GetTransitions();
        EXPECT_TRUE(mm.ValidateJunctions().empty()) << "the cuts meet on the line the weld kept";
        EXPECT_NEAR(mm.doc.tracks[0].cutOutTrackTime, 80.1f, 1e-4);
    }
}

// C's in-cut lies a tenth of a bar before its grid, at the start of a sliver of a clip, and A was
// never edited: once B goes, the master grid would leave C's cut 0.2 s before A's drop, with no
// cut able to take the other's line (C's clip ends before it). The pair meets at its cuts, C off
// the grid by what its cut lies off it, in both removals keeping the clips.
TEST_F(TrackRemoval, ACutThatCannotTakeTheLineOfAnUneditedTrackMeetsItAtTheCut) {
    for (const bool selection : {false, true}) {
        SCOPED_TRACE(selection ? "RemoveSelectedTracks" : "RemoveTrack");
        MixModel mm;
        test::TrackDesc c = test::At120(240, {40, 160});
        c.items = {{.start = 279.8f, .length = 0.05f, .offset = 39.8f}};
        MixBuilder(mm).MasterBpm(120).Track(test::At120(0, {40, 160})).Track(test::At120(120, {40, 160})).Track(c);
        mm.MarkBodyUserEdited(2);
        mm.doc.tracks[2].cutInTrackTime = 19.9f;
        mm.doc.tracks[2].cutOutTrackTime = 19.9f;
        RemoveTrackOne(mm, selection, 1);
        ASSERT_EQ(RemainingIds(mm), (std::vector<std::int32_t>{1, 3}));
        std::as_const(mm).GetTransitions();
        EXPECT_TRUE(mm.ValidateJunctions().empty()) << "C's cut meets A's drop";
        EXPECT_NEAR(mm.doc.tracks[1].startTime, 120.2f, 1e-3);
        EXPECT_NEAR(mm.doc.tracks[1].cutInTrackTime, 19.9f, 1e-4);
    }
}

// A's out-cut (244 s) lies past its audio and C's clip starts a bar before C's in-cut: welded at
// the cuts once B is gone, C's clip would start 2 s after A's ends, with no clip to widen across
// the gap. The pair takes the common weld (C's clip 32 bars before A's end) and C's cut moves onto
// A's line, in both removals.
TEST_F(TrackRemoval, APairWeldedAtCutsPastTheAudioTakesTheCommonWeld) {
    const std::vector<std::pair<const char*, std::function<void(MixModel&)>>> removals = {
        {"RemoveTrack", [](MixModel& mm) { mm.RemoveTrack(1, 0); }},
        {"RemoveSelectedTracks", [](MixModel& mm) {
             mm.doc.selectedTracks = {1};
             mm.RemoveSelectedTracks(0);
         }},
    };
    for (const auto& [what, remove] : removals) {
        SCOPED_TRACE(what);
        MixModel mm;
        test::TrackDesc c = test::At120(354, {10, 150});
        c.items = {{.start = 362, .length = 232, .offset = 8}};
        // B's Drop1 (30 s) on A's out-cut, C's in-cut on B's Drop2 (150 s).
        MixBuilder(mm).MasterBpm(120).Track(test::At120(0, {40, 160})).Track(test::At120(214, {30, 150})).Track(c);
        mm.MarkBodyUserEdited(0);
        mm.MarkBodyUserEdited(2);
        mm.doc.tracks[0].cutOutTrackTime = 122.0f;
        mm.doc.tracks[2].cutInTrackTime = 5.0f;
        for (TrackItem& item : mm.doc.items) item.isUserTrimmed = item.trackIndex == 2;
        ASSERT_FALSE(HasViolation(mm, kTrainBroken));
        ASSERT_TRUE(mm.ValidateJunctions().empty());
        remove(mm);
        ASSERT_EQ(RemainingIds(mm), (std::vector<std::int32_t>{1, 3}));
        EXPECT_NEAR(mm.doc.tracks[1].startTime, 168.0f, 1e-3);
        EXPECT_LT(mm.GetTrackVisibleStart(1), mm.GetTrackVisibleEnd(0));
        EXPECT_FALSE(HasViolation(mm, kTrainBroken));
        EXPECT_TRUE(mm.ValidateJunctions().empty()) << "the cuts meet on the common weld's line";
        EXPECT_NEAR(mm.doc.tracks[0].cutOutTrackTime, 122.0f, 1e-4);
        EXPECT_NEAR(mm.doc.tracks[1].cutInTrackTime, 38.0f, 1e-4);
    }
}

// A's out-cut lies 5 bars past its audio and C's in-cut 5 bars before its audio (cuts kept from
// another tempo). Taking B out welds A and C at those cuts 20 s apart, with no clip to widen: the
// pair takes the common weld instead, in every removal mode.
TEST_F(TrackRemoval, APairWhoseCutsLieOutsideTheirAudioStillOverlaps) {
    const std::vector<std::pair<const char*, std::function<void(MixModel&)>>> removals = {
        {"RemoveTrack", [](MixModel& mm) { mm.RemoveTrack(1, 0); }},
        {"RemoveSelectedTracks", [](MixModel& mm) {
             mm.doc.selectedTracks = {1};
             mm.RemoveSelectedTracks(0);
         }},
        {"RemoveSelectedTracks, keep mode", [](MixModel& mm) {
             mm.doc.selectedTracks = {1};
             mm.RemoveSelectedTracks(1);
         }},
    };
    for (const auto& [what, remove] : removals) {
        SCOPED_TRACE(what);
        MixModel mm;
        MixBuilder(mm).MasterBpm(120)
            .Track(test::At120(0, {40, 160}))
            .Track(test::At120(200, {40, 160}))
            .Track(test::At120(400, {40, 160}));
        mm.MarkBodyUserEdited(0);
        mm.MarkBodyUserEdited(2);
        mm.doc.tracks[0].cutOutTrackTime = 125.0f;
        mm.doc.tracks[2].cutInTrackTime = -5.0f;
        mm.InvalidateTransitions();
        remove(mm);
        ASSERT_EQ(RemainingIds(mm), (std::vector<std::int32_t>{1, 3}));
        EXPECT_LT(mm.GetTrackVisibleStart(1), mm.GetTrackVisibleEnd(0) - 2.0f) << "A and C overlap by a bar";
        std::as_const(mm).GetTransitions();
        EXPECT_FALSE(HasViolation(mm, kTrainBroken));
        EXPECT_TRUE(mm.ValidateGridPhase().empty());
    }
}

// C's body is the user's: its first clip plays from 60 s, a copy of its intro pasted after it.
// Taking B out welds A and C at their drops; C keeps its automation and clips, as at an
// insertion's junction: its opener before its drop at 50 s would fall in the copy, later on the
// timeline than the nodes of the clip before it, where they cross. A's closer is laid.
TEST_F(TrackRemoval, AWeldLeavesTheAutomationOfABodyEditedNeighbourAlone) {
    test::PastedIntroTrain(m);
    MixTrack& c = m.doc.tracks[2];
    c.bodyUserEdited = true;
    c.cutInTrackTime = 50.0f / test::kBar;
    c.cutOutTrackTime = 150.0f / test::kBar;
    c.automation.volume.nodes = std::vector<AutomationNode>{{70, 1.0f, 0}, {100, 1.0f, 0}};
    const TrackAutomation before = c.automation;
    m.InvalidateTransitions();
    m.RemoveTrack(1, 0);
    ASSERT_EQ(RemainingIds(m), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(m.doc.tracks[1].automation, before);
    EXPECT_GT(m.doc.tracks[0].automation.lowEQ.nodes.size(), 2u) << "A's closer laid";
    EXPECT_FALSE(HasViolation(m, kAutomationNodesMixTimeCrossed));
    EXPECT_FALSE(HasViolation(m, kTrainBroken));
}

TEST_F(TrackRemoval, RemoveItemAndTransientChunk) {
    RemovalTrain(m, 2);
    m.doc.selectedItems = {1, 2};
    Recorder rec(m);
    m.RemoveItem(99);
    EXPECT_TRUE(rec.events.empty());
    m.RemoveItem(1);
    EXPECT_EQ(m.doc.items.size(), 1u);
    EXPECT_EQ(m.doc.items[0].id, 2);
    EXPECT_EQ(m.FindItemById(1), nullptr);
    EXPECT_EQ(m.doc.selectedItems, (std::set<std::int32_t>{2}));
    EXPECT_EQ(rec.events, std::vector<std::string>{"Items"});
    EXPECT_FALSE(m.CanUndo());

    TrackItem chunk;
    chunk.id = -1;
    m.gesture.transientChunks = {chunk, chunk};
    m.gesture.transientChunks[1].id = -2;
    m.RemoveTransientChunk(-5);
    EXPECT_EQ(m.gesture.transientChunks.size(), 2u);
    m.RemoveTransientChunk(-1);
    ASSERT_EQ(m.gesture.transientChunks.size(), 1u);
    EXPECT_EQ(m.gesture.transientChunks[0].id, -2);
    EXPECT_TRUE(log.Contains("RemoveTransientChunk: removed id=-1"));
}

// 174 BPM, N = 16: the reach is 16 x 240/174 = 22.069 s, so a = 40, b = 30 clear
// [30 - 22.069 - 0.1, 40 + 22.069 + 0.1] = [7.831, 62.169].
TEST_F(TrackRemoval, RemoveAutomationNodesOnPathClearsTheDropWindow) {
    RemovalTrain(m, 1);
    ASSERT_EQ(m.GetDdWindowBars(), 16);
    MixTrack& t = m.doc.tracks[0];
    const std::vector<AutomationNode> nodes = {{7.80f, 0.1f, 0}, {7.84f, 0.2f, 0}, {35, 0.3f, 0},
                                               {62.16f, 0.4f, 0}, {62.18f, 0.5f, 0}};
    t.automation.volume.nodes = nodes;
    t.automation.lowEQ.nodes = nodes;
    t.automation.highEQ.nodes = nodes;
    t.automation.highEQ.userAuthored = true;

    m.RemoveAutomationNodesOnPath(0, 40.0f, 30.0f);
    const auto kept = test::Nodes({{7.80f, 0.1f}, {62.18f, 0.5f}});
    test::ExpectNodes(t.automation.volume, kept, "volume");
    test::ExpectNodes(t.automation.lowEQ, kept, "lowEQ");
    EXPECT_EQ(t.automation.highEQ.nodes.size(), nodes.size()) << "userAuthored curves stay";
    EXPECT_TRUE(log.Contains("RemoveAutomationNodesOnPath: track 0 [7.931034, 62.068966]"));

    // Ignored: a bad index and times that are not numbers.
    t.automation.volume.nodes = nodes;
    m.RemoveAutomationNodesOnPath(1, 40.0f, 30.0f);
    m.RemoveAutomationNodesOnPath(0, std::numeric_limits<float>::quiet_NaN(), 30.0f);
    m.RemoveAutomationNodesOnPath(0, 40.0f, std::numeric_limits<float>::infinity());
    EXPECT_EQ(t.automation.volume.nodes.size(), nodes.size());
    EXPECT_FALSE(m.CanUndo());
}

}  // namespace
}  // namespace qrtn
