/*
 * Checks MixModel's audition queries and its selection edits by setting fields directly and
 * reading the answers. The audition tests point the model at a local AuditionState and change it
 * step by step, so later expectations rest on values left by earlier steps. Track ids and indices
 * differ by one here: the tracks with ids 1, 2 and 3 sit at indices 0, 1 and 2. The selection
 * tests cover both places a selection can live, the fields in doc and the SelectionState behind an
 * attached controller.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <utility>

#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "support/FakeClock.h"
#include "support/MixBuilder.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using Pair = std::pair<std::int32_t, std::int32_t>;

TEST(AuditionQueries, WithoutAStateEveryQueryIsNeutral) {
    MixModel m;
    MixBuilder(m).Track({}).Track({.start = 200});
    // The flag alone must not switch anything on: without a state, the mode and busy queries stay
    // false.
    m.auditionMode = true;
    EXPECT_FALSE(m.IsAuditionActive());
    EXPECT_FALSE(m.IsAuditionModeOn());
    EXPECT_FALSE(m.IsAuditionBusy());
    EXPECT_EQ(m.GetAuditionLeftTrackId(), -1);
    EXPECT_EQ(m.GetAuditionRightTrackId(), -1);
    EXPECT_EQ(m.GetAuditionPreviewTrackId(), -1);
    EXPECT_TRUE(m.GetAuditionPreviewIds().empty());
    EXPECT_TRUE(m.GetAuditionLabel().empty());
    EXPECT_EQ(m.GetAuditionElapsed(), -1.0);
    EXPECT_EQ(m.GetAuditionPairIndices(), (Pair{-1, -1}));
    EXPECT_EQ(m.GetAuditionAnchorIndex(), -1);
    EXPECT_FALSE(m.IsAuditionPreviewTrack(1));
    EXPECT_FALSE(m.IsTrackInAuditionPair(0));
}

TEST(AuditionQueries, AnchorPairAndPreviewQueries) {
    MixModel m;
    MixBuilder(m).Track({}).Track({.start = 200}).Track({.start = 400});
    AuditionState state;
    m.auditionState = &state;

    // An id that no track has: the id query passes it on unchecked, while the index query further
    // down has to look it up and gives -1.
    state.leftTrackId = 7;
    EXPECT_EQ(m.GetAuditionLeftTrackId(), 7) << "answers from an inactive state too";
    EXPECT_FALSE(m.IsAuditionBusy()) << "an inactive anchor is not busy";
    m.auditionMode = true;
    EXPECT_TRUE(m.IsAuditionBusy()) << "audition mode makes it busy";
    EXPECT_FALSE(m.IsAuditionModeOn()) << "but mode is on only while active";
    m.auditionMode = false;
    state.active = true;
    EXPECT_TRUE(m.IsAuditionBusy());
    m.auditionMode = true;
    EXPECT_EQ(m.GetAuditionAnchorIndex(), -1) << "no track has id 7";

    state.leftTrackId = 2;
    EXPECT_EQ(m.GetAuditionAnchorIndex(), 1);
    EXPECT_TRUE(m.HasAuditionAnchor());
    EXPECT_FALSE(m.HasAuditionPair());
    // A right id turns the anchor into a pair, so the anchor index goes back to -1 although the
    // left id is unchanged.
    state.rightTrackId = 3;
    EXPECT_EQ(m.GetAuditionAnchorIndex(), -1);
    EXPECT_EQ(m.GetAuditionPairIndices(), (Pair{1, 2}));
    EXPECT_TRUE(m.HasAuditionPair());
    // Each side is looked up on its own: the unknown id 99 becomes -1, the left index stays, and
    // half a pair does not count as one.
    state.rightTrackId = 99;
    EXPECT_EQ(m.GetAuditionPairIndices(), (Pair{1, -1}));
    EXPECT_FALSE(m.HasAuditionPair());

    // The list holds ids, the query takes an index: index 2 is the track with id 3. Index 5 lies
    // past the last track and gives false.
    state.pairTrackIds = {3};
    EXPECT_TRUE(m.IsTrackInAuditionPair(2));
    EXPECT_FALSE(m.IsTrackInAuditionPair(0));
    EXPECT_FALSE(m.IsTrackInAuditionPair(5));

    state.previewTrackId = 4;
    EXPECT_TRUE(m.IsAuditionPreviewTrack(4)) << "an empty list compares with previewTrackId";
    state.previewTrackIds = {5, 6};
    EXPECT_FALSE(m.IsAuditionPreviewTrack(4)) << "with a list, previewTrackId is ignored";
    EXPECT_TRUE(m.IsAuditionPreviewTrack(6));
    EXPECT_FALSE(m.IsAuditionPreviewTrack(-1));
}

TEST(AuditionQueries, ElapsedIsMeasuredOnTheModelClock) {
    MixModel m;
    test::FakeClock clock;
    m.SetClock(&clock);
    AuditionState state;
    m.auditionState = &state;
    // eventTime is in seconds since the clock's epoch, so it must be taken from the same clock the
    // model uses. Advancing by 2500 ms then reads as 2.5.
    state.eventTime = std::chrono::duration<double>(clock.Now().time_since_epoch()).count();
    clock.AdvanceMs(2500);
    EXPECT_NEAR(m.GetAuditionElapsed(), 2.5, 1e-6);
    // A negative time means no event, and the answer is -1.0 instead of a huge elapsed time.
    state.eventTime = -1.0;
    EXPECT_EQ(m.GetAuditionElapsed(), -1.0);
}

TEST(SelectionClearAndDeselect, DeselectMovesThePrimaryToTheSmallestIndexLeft) {
    MixModel m;
    MixBuilder(m).Track({}).Track({.start = 200}).Track({.start = 400});
    m.doc.selectedTracks = {0, 1, 2};
    m.doc.selectedIndex = 1;
    // Deselecting track 1 also has to drop its items from the item selection, while the item of
    // track 2 stays; the id is kept for that check.
    const std::int32_t item = m.GetFirstItemOfTrack(1)->id;
    m.doc.selectedItems = {item, m.GetFirstItemOfTrack(2)->id};
    m.DeselectTrack(1);
    EXPECT_EQ(m.doc.selectedTracks, (std::set<std::int32_t>{0, 2}));
    EXPECT_EQ(m.doc.selectedIndex, 0);
    EXPECT_EQ(m.doc.selectedItems.count(item), 0u);
    EXPECT_EQ(m.doc.selectedItems.size(), 1u);
    EXPECT_TRUE(m.IsTrackSelected(2));
    EXPECT_FALSE(m.IsTrackSelected(1));
    EXPECT_EQ(m.lastChangeKind, MixChangeKind::Selection);

    m.ClearSelection();
    EXPECT_TRUE(m.doc.selectedTracks.empty());
    EXPECT_TRUE(m.doc.selectedItems.empty());
    EXPECT_EQ(m.doc.selectedIndex, -1);
}

TEST(SelectionClearAndDeselect, AttachedControllerIsClearedInsteadOfTheModel) {
    MixModel m;
    MixBuilder(m).Track({}).Track({.start = 200});
    m.doc.selectedTracks = {0, 1};
    m.doc.selectedIndex = 0;
    SelectionState state{1, {0, 1}, {5}};
    SelectionController controller(&m, &state);
    m.selectionController = &controller;
    m.ClearSelection();
    EXPECT_TRUE(state.trackIndices.empty());
    EXPECT_EQ(state.primaryIndex, -1);
    EXPECT_EQ(m.doc.selectedTracks, (std::set<std::int32_t>{0, 1})) << "the model's own sets stay";
    EXPECT_EQ(m.doc.selectedIndex, 0);
    // The controller is declared after the model and so is destroyed first; detaching it leaves
    // the model no pointer to a dead object.
    m.selectionController = nullptr;
}

}  // namespace
}  // namespace qrtn
