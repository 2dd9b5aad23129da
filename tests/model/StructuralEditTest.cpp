/*
 * Checks how a structural edit of the mix runs against a fake playback engine: tracks are muted,
 * the wait collects the engine's answers, the model is changed, and the edit ends in a commit or
 * an abort. The result of the wait is 0, 1 or 2, where 2 covers failure answers, a missed
 * deadline, a failed mute and a finished edit. Capturing turns notifications and undo saves off
 * until the edit ends, so a commit gives one notification and one undo entry. An edit destroyed
 * unfinished puts the model back. Mute answers are matched by token in a state shared between
 * tests, which the fixture empties.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/MuteAckState.h"
#include "model/StructuralEdit.h"
#include "support/FakeClock.h"
#include "support/FakePlayback.h"
#include "support/MixBuilder.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::FakePlayback;
using test::MixBuilder;

// Keeps order and repeats, so comparing with an expected list also catches a track muted or
// released twice.
std::vector<std::int32_t> TrackIds(const std::vector<FakePlayback::Command>& commands) {
    std::vector<std::int32_t> out;
    for (const auto& c : commands) out.push_back(c.trackId);
    return out;
}

class StructuralEditTest : public ::testing::Test {
protected:
    // The listener is added after the three tracks are built, so kinds holds only what the test
    // itself sets off. The tracks get ids 1, 2 and 3 in order, which the tests rely on.
    StructuralEditTest() {
        model.SetClock(&clock);
        MixBuilder(model).Track({.duration = 200, .start = 0}).Track({.duration = 200, .start = 150}).Track(
            {.duration = 200, .start = 300});
        model.changeListeners.push_back([this] { kinds.push_back(model.lastChangeKind); });
    }
    ~StructuralEditTest() override {
        // An aborted edit leaves its tokens given up until the releases' answers come, which the
        // fake never sends; the next test starts clean.
        MuteAckState& acks = GetMuteAckState();
        acks.acks.clear();
        acks.discarded.clear();
    }
    // The returned edit is constructed directly in the caller's variable. No temporary is
    // destroyed on the way, which matters because destroying an unfinished edit aborts it.
    StructuralEdit Edit(std::string label = "Delete Tracks") {
        return StructuralEdit(&playback, &model, std::move(label), [this] { playback.Pump(); });
    }
    std::vector<std::string> UndoLabels() const { return test::UndoLabels(model); }

    // Declared before the model and the playback, which both refer to it, so that it is destroyed
    // after them.
    test::FakeClock clock;
    MixModel model;
    FakePlayback playback{clock};
    std::vector<MixChangeKind> kinds;
};

TEST_F(StructuralEditTest, NothingMutedWaitsForNothing) {
    StructuralEdit edit(&playback, &model, "Delete Tracks", [this] { playback.Pump(); });
    edit.Capture();
    const std::vector<std::int32_t> none;
    EXPECT_TRUE(edit.MuteTracks(none, kStructuralEditMuteValue));
    // With no mute outstanding the wait returns 0 at once and never pumps.
    EXPECT_EQ(edit.WaitForMuteAck(kStructuralEditAckTimeoutMs), 0);
    EXPECT_EQ(playback.pumps, 0);
    edit.Commit(MixChangeKind::TrackRemoved, kStructuralEditMuteValue);
}

// The answers of the engine, per muted track, and what the wait and the commit make of them.
TEST_F(StructuralEditTest, AnswerKinds) {
    struct Case {
        std::string name;
        std::map<std::int32_t, std::int32_t> kinds;  // by trackId
        std::int32_t result;
        std::vector<std::int32_t> releasedAtCommit;
    };
    // Only tracks answered with kind 0 are released at the commit. Kinds 3, 4 and 6 make the
    // result 2 whatever the others say, and kinds 1, 2 and 7 make it 1. For {0, 2, 1} the result
    // is therefore 1 and only track 1 is released; for {9, 0, 0} it stays 0, but track 1 is left
    // out of the releases.
    const std::vector<Case> cases = {
        {"all kind 7, the engine's normal answer", {{1, 7}, {2, 7}, {3, 7}}, 1, {}},
        {"one kind 4 among kind 7", {{1, 7}, {2, 4}, {3, 7}}, 2, {}},
        {"all acknowledged", {{1, 0}, {2, 0}, {3, 0}}, 0, {1, 2, 3}},
        {"acknowledged and answered", {{1, 0}, {2, 2}, {3, 1}}, 1, {1}},
        {"a kind above 7 counts as answered only", {{1, 9}, {2, 0}, {3, 0}}, 0, {2, 3}},
        {"failure kinds 3 and 6", {{1, 3}, {2, 0}, {3, 6}}, 2, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A playback of its own per case, pumped by the edit's own callback, keeps the releases of
        // one case out of the next.
        FakePlayback side(clock);
        side.answerKind = c.kinds;
        StructuralEdit edit(&side, &model, "", [&side] { side.Pump(); });
        const std::vector<std::int32_t> ids = {1, 2, 3};
        ASSERT_TRUE(edit.MuteTracks(ids, kStructuralEditMuteValue));
        EXPECT_EQ(edit.WaitForMuteAck(kStructuralEditAckTimeoutMs), c.result);
        edit.Commit(MixChangeKind::TrackRemoved, kStructuralEditMuteValue);
        EXPECT_EQ(TrackIds(side.Releases()), c.releasedAtCommit);
        for (const auto& r : side.Releases()) EXPECT_EQ(r.value, kStructuralEditMuteValue);
    }
}

TEST_F(StructuralEditTest, LateAnswerAfterTheDeadlineIsDropped) {
    // Track 2 would answer at 600 ms, past the 500 ms limit, and one missing answer is enough for
    // the result 2.
    playback.answerDelayMs = {{2, 600}};
    StructuralEdit edit = Edit();
    const std::vector<std::int32_t> ids = {1, 2};
    ASSERT_TRUE(edit.MuteTracks(ids, kStructuralEditMuteValue));
    EXPECT_EQ(edit.WaitForMuteAck(kStructuralEditAckTimeoutMs), 2);
    EXPECT_EQ(playback.pumps, 50) << "the wait reads the model's clock: 500 ms in 10 ms pump steps";
    // Entry 1 is track 2, the one that did not answer. Giving up moves its token to the discarded
    // set, so that the late answer can be recognised.
    const std::uint64_t lateToken = edit.MutedTracks()[1].token;
    EXPECT_EQ(GetMuteAckState().discarded.count(lateToken), 1u);

    playback.DeliverAll();
    EXPECT_TRUE(GetMuteAckState().acks.empty()) << "the late answer is dropped";
    EXPECT_TRUE(GetMuteAckState().discarded.empty()) << "and its token forgotten";
    edit.Abort(kStructuralEditMuteValue);
}

TEST_F(StructuralEditTest, EachTrackIsMutedOnceAndZeroNever) {
    StructuralEdit edit = Edit();
    // The second 5 and the 0 are skipped, leaving two mutes, each with its own token.
    const std::vector<std::int32_t> ids = {5, 0, 5, 7};
    ASSERT_TRUE(edit.MuteTracks(ids, kStructuralEditMuteValue));
    EXPECT_EQ(TrackIds(playback.Mutes()), (std::vector<std::int32_t>{5, 7}));
    EXPECT_NE(playback.Mutes()[0].token, playback.Mutes()[1].token);
    // The edit remembers its mutes across calls: 7 is skipped and only 8 is sent.
    const std::vector<std::int32_t> again = {7, 8};
    ASSERT_TRUE(edit.MuteTracks(again, kStructuralEditMuteValue));
    EXPECT_EQ(TrackIds(playback.Mutes()), (std::vector<std::int32_t>{5, 7, 8}));
    EXPECT_EQ(edit.WaitForMuteAck(kStructuralEditAckTimeoutMs), 1);
    edit.Commit(MixChangeKind::TrackRemoved, kStructuralEditMuteValue);
}

TEST_F(StructuralEditTest, FullQueueReleasesWhatWasQueued) {
    playback.queueCapacity = 2;
    {
        StructuralEdit edit = Edit();
        // Two mutes fit and the third is refused, which fails the whole call: the first two are
        // released at once and the list of muted tracks is emptied.
        const std::vector<std::int32_t> ids = {1, 2, 3};
        EXPECT_FALSE(edit.MuteTracks(ids, kStructuralEditMuteValue));
        EXPECT_TRUE(edit.MuteFailed());
        EXPECT_TRUE(edit.MutedTracks().empty());
        // Every mute that did reach the engine is released, whatever the engine makes of it.
        EXPECT_EQ(TrackIds(playback.Releases()), (std::vector<std::int32_t>{1, 2}));
        // After a failed mute the wait returns 2 without pumping, as there is nothing left to wait
        // for.
        EXPECT_EQ(edit.WaitForMuteAck(kStructuralEditAckTimeoutMs), 2);
        EXPECT_EQ(playback.pumps, 0);
    }
    EXPECT_EQ(playback.Releases().size(), 2u) << "the abort has nothing more to release";
    playback.DeliverAll();  // the two mutes' answers arrive after all and are dropped
}

TEST_F(StructuralEditTest, DestroyingAnUnfinishedEditRestoresTheModel) {
    model.doc.selectedItems = {2};
    const UndoSnapshot before = model.CreateSnapshot();
    const std::size_t trackCount = model.doc.tracks.size();
    {
        StructuralEdit edit = Edit();
        edit.Capture();
        const std::vector<std::int32_t> ids = {model.doc.tracks[1].trackId};
        ASSERT_TRUE(edit.MuteTracks(ids, kStructuralEditMuteValue));
        ASSERT_NE(edit.WaitForMuteAck(kStructuralEditAckTimeoutMs), 2);
        // The half-done edit: neither notified nor saved.
        model.SetMasterBPM(170.0f);
        // Erased by hand, with the remaining clips' track indices not shifted, so the restore has
        // to bring back tracks and clips together.
        model.doc.tracks.erase(model.doc.tracks.begin() + 1);
        model.doc.items.pop_back();
        model.doc.selectedItems.clear();
        EXPECT_TRUE(kinds.empty());
        EXPECT_EQ(UndoLabels(), std::vector<std::string>{"Delete Tracks"});
    }
    EXPECT_TRUE(before.EqualsModel(model));
    EXPECT_EQ(model.doc.tracks.size(), trackCount);
    EXPECT_FLOAT_EQ(model.doc.masterBPM, 174.0f);
    EXPECT_EQ(model.doc.selectedItems, (std::set<std::int32_t>{2}));
    // A single entry shows that the playback anchor was put back exactly once.
    EXPECT_EQ(playback.restoredAnchors, std::vector<double>{12.5});
    EXPECT_EQ(TrackIds(playback.Releases()), std::vector<std::int32_t>{2});
    EXPECT_FALSE(model.suppressNotify);
    EXPECT_FALSE(model.suppressUndo);
    EXPECT_EQ(UndoLabels(), std::vector<std::string>{"Delete Tracks"}) << "the caller pops it when it wants";

    StructuralEdit never = Edit();
    never.Abort(kStructuralEditMuteValue);
    EXPECT_EQ(UndoLabels().size(), 1u) << "an abort before the capture changes nothing";
    EXPECT_EQ(playback.restoredAnchors.size(), 1u);
}

TEST_F(StructuralEditTest, CommitNotifiesOnceAndTheUndoEntryTakesTheWholeEditBack) {
    {
        StructuralEdit edit = Edit("Insert Chain");
        // Neither Capture nor MuteTracks was called, so the commit has to capture first to leave
        // its undo entry.
        edit.Commit(MixChangeKind::TrackAdded, kStructuralEditMuteValue);
        EXPECT_EQ(kinds, std::vector<MixChangeKind>{MixChangeKind::TrackAdded}) << "captures, then one notification";
        EXPECT_EQ(UndoLabels(), std::vector<std::string>{"Insert Chain"});
        EXPECT_EQ(playback.restoredAnchors, std::vector<double>{12.5});
        const std::vector<std::int32_t> ids = {1};
        EXPECT_FALSE(edit.MuteTracks(ids, kStructuralEditMuteValue)) << "finished";
        EXPECT_EQ(edit.WaitForMuteAck(kStructuralEditAckTimeoutMs), 2);
    }
    EXPECT_EQ(kinds.size(), 1u) << "destroying a finished edit does nothing";
    // Clears the first edit's entry and notification so that the counts below belong to the second
    // edit alone.
    model.ClearUndoHistory();
    kinds.clear();

    {
        StructuralEdit edit = Edit();
        const std::vector<std::int32_t> ids = {model.doc.tracks[2].trackId};
        // No explicit Capture here either: the state must be saved before the track is removed
        // below, or Undo could not bring back three tracks.
        ASSERT_TRUE(edit.MuteTracks(ids, kStructuralEditMuteValue));
        ASSERT_EQ(edit.WaitForMuteAck(kStructuralEditAckTimeoutMs), 1);
        model.doc.tracks.pop_back();
        // The removed track was the last, so dropping its clips is enough and no other clip needs
        // a new index.
        std::erase_if(model.doc.items, [](const TrackItem& i) { return i.trackIndex == 2; });
        model.SetMasterBPM(172.0f);
        edit.Commit(MixChangeKind::TrackRemoved, kStructuralEditMuteValue);
    }
    EXPECT_EQ(kinds, std::vector<MixChangeKind>{MixChangeKind::TrackRemoved});
    EXPECT_EQ(UndoLabels(), std::vector<std::string>{"Delete Tracks"}) << "one entry for the whole edit";
    ASSERT_TRUE(model.Undo());
    EXPECT_EQ(model.doc.tracks.size(), 3u);
    EXPECT_FLOAT_EQ(model.doc.masterBPM, 174.0f);
}

TEST_F(StructuralEditTest, SuppressionSetBeforeTheEditOutlivesIt) {
    model.suppressUndo = true;
    {
        StructuralEdit edit = Edit();
        edit.Commit(MixChangeKind::TrackRemoved, kStructuralEditMuteValue);
    }
    // The edit puts each flag back to the value it found instead of clearing it: undo stays
    // suppressed, and so the commit leaves no entry.
    EXPECT_TRUE(model.suppressUndo);
    EXPECT_FALSE(model.suppressNotify);
    EXPECT_TRUE(UndoLabels().empty());
}

}  // namespace
}  // namespace qrtn
