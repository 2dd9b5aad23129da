// Arming an anchor or a pair, the refusal of a pair that touches a locked run, the focus
// notifications, the check after a reorder, and the pair kept across undo, redo and deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "support/LogCapture.h"
#include "ui/library/AuditionFixture.h"

namespace qrtn {
namespace {

using test::AuditionTest;

class AuditionArmingTest : public AuditionTest {
protected:
    // Locks the transition between tracks a and a + 1 the way the user does.
    void Lock(std::int32_t a) {
        const std::vector<MixTransition>& list = std::as_const(model).GetTransitions();
        for (std::size_t k = 0; k < list.size(); ++k) {
            if (list[k].fromIndex == a && list[k].toIndex == a + 1) {
                model.ToggleTransitionLock(static_cast<std::int32_t>(k));
                ASSERT_TRUE(model.IsTransitionLocked(a, a + 1));
                return;
            }
        }
        FAIL() << "no transition from " << a;
    }
    double Now() const { return std::chrono::duration<double>(clock.Now().time_since_epoch()).count(); }
};

TEST_F(AuditionArmingTest, TheLastTrackIsAnOpenAnchorAnyOtherTrackArmsThePairWithTheNextOne) {
    BuildMix(4);
    struct Case {
        std::int32_t index;
        std::int32_t answer;
        std::int32_t left;   // index, -1 none
        std::int32_t right;  // index, -1 none
    };
    const Case cases[] = {{0, 0, 0, 1}, {2, 0, 2, 3}, {3, 0, 3, -1}, {4, 1, -1, -1}, {-1, 1, -1, -1}};
    for (const Case& c : cases) {
        state.leftTrackId = state.rightTrackId = -1;
        EXPECT_EQ(ctrl->SetAnchor(c.index), c.answer) << "index " << c.index;
        EXPECT_EQ(state.leftTrackId, c.left >= 0 ? IdAt(c.left) : -1) << "index " << c.index;
        EXPECT_EQ(state.rightTrackId, c.right >= 0 ? IdAt(c.right) : -1) << "index " << c.index;
    }
    // Armed tracks are the selection, and the playlist is asked to show the left one.
    ArmPairAt(1);
    EXPECT_TRUE(model.IsTrackSelected(1));
    EXPECT_TRUE(model.IsTrackSelected(2));
    EXPECT_FALSE(model.IsTrackSelected(3));
    EXPECT_EQ(calls.scrolls.back(), 1);

    // Nothing is armed while audition is off.
    state.active = false;
    EXPECT_EQ(ctrl->SetAnchor(0), AuditionController::kIgnored);
}

TEST_F(AuditionArmingTest, APairTouchingALockedRunIsRefusedAndTheEarlierPairStays) {
    BuildMix(7);
    Lock(2);  // T3
    Lock(3);  // T4: tracks 2, 3 and 4 form one run
    model.ClearUndoHistory();
    ArmPairAt(5);
    const std::int32_t left = state.leftTrackId;
    const std::int32_t right = state.rightTrackId;
    clock.AdvanceMs(1500);

    struct Case {
        const char* what;
        std::int32_t index;
    };
    // A left track inside the run, and a free left track whose right track starts the run.
    for (const Case& c : {Case{"left in the run", 3}, Case{"right starts the run", 1}}) {
        calls.lockedWarnings.clear();
        EXPECT_EQ(ctrl->SetAnchor(c.index), AuditionController::kRefusedLocked) << c.what;
        EXPECT_EQ(state.label, "T3, T4") << c.what;
        EXPECT_EQ(state.lockedItems, (std::vector<std::int32_t>{3, 4})) << c.what;
        EXPECT_EQ(state.pairTrackIds, (std::vector<std::int32_t>{IdAt(2), IdAt(3), IdAt(4)})) << c.what;
        EXPECT_DOUBLE_EQ(state.eventTime, Now()) << c.what;
        EXPECT_EQ(calls.lockedWarnings, (std::vector<std::string>{"T3, T4"})) << c.what;
        EXPECT_EQ(state.leftTrackId, left) << c.what;
        EXPECT_EQ(state.rightTrackId, right) << c.what;
        // The panels blink the run's tracks through the model's queries.
        EXPECT_TRUE(model.IsTrackInAuditionPair(3)) << c.what;
        EXPECT_FALSE(model.IsTrackInAuditionPair(5)) << c.what;
        EXPECT_NEAR(model.GetAuditionElapsed(), 0.0, 1e-9) << c.what;
    }
    // The next arming empties the refusal.
    EXPECT_EQ(ctrl->SetAnchor(0), AuditionController::kArmed);
    EXPECT_TRUE(state.label.empty());
    EXPECT_TRUE(state.pairTrackIds.empty());
    EXPECT_EQ(state.eventTime, -1.0);
}

TEST_F(AuditionArmingTest, ArmingDuringAPreviewIsDeferredAndThePairOrPreviewItselfIsIgnored) {
    BuildMix(4);
    ArmPairAt(1);
    ASSERT_TRUE(ctrl->AuditionInsert(Candidate(523), false));
    const std::int32_t preview = state.previewTrackId;
    ASSERT_GE(preview, 0);
    const std::int32_t left = state.leftTrackId;
    const std::int32_t right = state.rightTrackId;

    for (std::int32_t id : {left, right, preview}) {
        EXPECT_EQ(ctrl->SetAnchor(model.FindTrackIndexById(id)), AuditionController::kIgnored) << "track id " << id;
    }
    EXPECT_EQ(ctrl->promptState(), AuditionController::PromptState::Idle);

    const std::int32_t other = IdAt(0);
    EXPECT_EQ(ctrl->SetAnchor(0), AuditionController::kDeferred);
    EXPECT_EQ(ctrl->promptState(), AuditionController::PromptState::AnchorChangeDeferred);
    EXPECT_EQ(ctrl->deferredTrackId(), other);
    EXPECT_EQ(state.leftTrackId, left);
    EXPECT_EQ(state.rightTrackId, right);
    // A pending request makes every further arming and selection wait.
    EXPECT_EQ(ctrl->SetAnchor(0), AuditionController::kIgnored);
    ctrl->SelectTrack(0, true);
    EXPECT_EQ(ctrl->promptState(), AuditionController::PromptState::AnchorChangeDeferred);
}

TEST_F(AuditionArmingTest, FocusIsReportedOncePerIndexAndKeyAndAgainAfterAnArming) {
    BuildMix(3);
    ctrl->SetFocusedTrack(1);
    ctrl->SetFocusedTrack(1);
    model.doc.tracks[1].key = "9B";
    ctrl->SetFocusedTrack(1);
    ctrl->SetFocusedTrack(-1);
    ctrl->SetFocusedTrack(-5);
    ArmPairAt(0);
    ctrl->SetFocusedTrack(-1);
    using Focus = std::pair<std::int32_t, std::string>;
    EXPECT_EQ(calls.focus, (std::vector<Focus>{{1, "2A"}, {1, "9B"}, {-1, ""}, {-1, ""}, {-1, ""}}));
}

TEST_F(AuditionArmingTest, ALoopTheUserSetIsNeverReplacedAndAPlayingPreviewGetsNone) {
    BuildMix(4);
    ArmPairAt(0);
    ASSERT_EQ(calls.loops.size(), 1u);
    const auto own = calls.loops.back();
    EXPECT_EQ(ctrl->ownLoopStart(), own.first);

    // The controller's own loop moves with the next arming.
    ArmPairAt(2);
    ASSERT_EQ(calls.loops.size(), 2u);
    // A loop at least 0.001 s away from the controller's at either end is the user's.
    const auto away = [](float from, float sign) {
        float x = from + sign * 0.001f;
        while (std::fabs(x - from) < 0.001f) x = std::nextafter(x, sign * 1e9f);
        return x;
    };
    for (const auto& [moveStart, sign] : {std::pair{true, 1.0f}, std::pair{false, -1.0f}}) {
        ctrl->ClearPair();
        model.loopEnabled = false;
        ArmPairAt(0);
        ASSERT_TRUE(model.loopEnabled);
        if (moveStart) model.loopStart = away(ctrl->ownLoopStart(), sign);
        else model.loopEnd = away(ctrl->ownLoopEnd(), sign);
        const std::size_t before = calls.loops.size();
        ArmPairAt(2);
        EXPECT_EQ(calls.loops.size(), before) << (moveStart ? "start" : "end") << " moved";
    }
    ctrl->ClearPair();
    // While a track plays solo no loop is set, and the remembered one is forgotten.
    model.loopEnabled = false;
    previewPlaying = true;
    const std::size_t before = calls.loops.size();
    ArmPairAt(1);
    EXPECT_EQ(calls.loops.size(), before);
    EXPECT_EQ(ctrl->ownLoopStart(), -1.0f);
}

TEST_F(AuditionArmingTest, WithoutAMasterTempoTheLoopIsSixteenBarsOf174Bpm) {
    BuildMix(3);
    model.doc.masterBPM = 0.0f;
    ASSERT_EQ(ctrl->SetAnchor(2), AuditionController::kArmed);
    ASSERT_EQ(calls.loops.size(), 1u);
    EXPECT_NEAR(calls.loops[0].second - calls.loops[0].first, 16.0f * 240.0f / 174.0f, 1e-3f);
}

TEST_F(AuditionArmingTest, AReorderClearsThePairUnlessOnlyPreviewsLieBetween) {
    BuildMix(5);
    test::LogCapture log;
    ArmPairAt(1);
    ASSERT_TRUE(ctrl->AuditionInsert(Candidate(587), false));
    // Only the preview between the pair: kept.
    ctrl->ValidatePair();
    EXPECT_EQ(state.leftTrackId, IdAt(1));

    // A non-preview track between the pair.
    ctrl->CommitPreview();
    ctrl->ValidatePair();
    EXPECT_EQ(state.leftTrackId, -1);
    EXPECT_TRUE(log.Contains("Audition: clearing pair \xE2\x80\x94 non-preview track at idx 2 between pair (1..3)"));

    // Right before left.
    ArmPairAt(3);
    std::swap(model.doc.tracks[3], model.doc.tracks[4]);
    model.NotifyChange(MixChangeKind::TrackOrder, -1);
    ctrl->ValidatePair();
    EXPECT_EQ(state.leftTrackId, -1);
    EXPECT_TRUE(log.Contains("Audition: clearing pair \xE2\x80\x94 reorder put right before left (idx 4 > 3)"));
}

TEST_F(AuditionArmingTest, UndoAndRedoReArmThePairWithoutSeekOrLoopAndDropAnOpenAnchor) {
    BuildMix(4);
    ArmPairAt(1);
    const std::int32_t left = state.leftTrackId;
    const std::int32_t right = state.rightTrackId;
    model.ForceSaveState("Edit");
    model.doc.tracks[3].trackGainDb = 3.0f;
    const std::size_t seeks = calls.seeks.size();
    const std::size_t loops = calls.loops.size();
    for (bool redo : {false, true}) {
        ASSERT_TRUE(redo ? model.Redo() : model.Undo());
        ctrl->RebuildPair();
        EXPECT_EQ(state.leftTrackId, left) << (redo ? "redo" : "undo");
        EXPECT_EQ(state.rightTrackId, right) << (redo ? "redo" : "undo");
    }
    EXPECT_EQ(calls.seeks.size(), seeks);
    EXPECT_EQ(calls.loops.size(), loops);

    // The snapshot an undo restores names the open anchor it was taken with.
    ASSERT_EQ(ctrl->SetAnchor(3), AuditionController::kArmed);
    ASSERT_EQ(state.rightTrackId, -1);
    model.ForceSaveState("Edit");
    model.doc.tracks[0].trackGainDb = 2.0f;
    ASSERT_TRUE(model.Undo());
    ASSERT_EQ(state.leftTrackId, IdAt(3));
    ctrl->RebuildPair();
    EXPECT_EQ(state.leftTrackId, -1);
}

TEST_F(AuditionArmingTest, AfterADeletionThePairReformsAroundTheNearestSurvivors) {
    struct Case {
        const char* what;
        std::int32_t armed;                  // left index of the pair
        std::vector<std::int32_t> deleted;  // indices, removed from the highest down
        std::optional<std::pair<std::int32_t, std::int32_t>> expected;  // indices in the original mix
    };
    const Case cases[] = {
        {"left deleted", 2, {2}, std::pair{1, 3}},
        {"left deleted at the head", 0, {0}, std::pair{1, 2}},
        {"right deleted", 2, {3}, std::pair{2, 4}},
        {"right deleted at the tail", 3, {4}, std::pair{2, 3}},
        {"both deleted", 2, {2, 3}, std::pair{1, 4}},
        {"all neighbours gone", 1, {0, 1, 2, 3}, std::nullopt},
    };
    for (const Case& c : cases) {
        model.ClearAll();
        state = AuditionState{};
        state.active = true;
        BuildMix(5);
        const std::vector<std::int32_t> ids = Ids();
        ArmPairAt(c.armed);
        const AuditionSnapshot snap = ctrl->CaptureState();
        std::vector<std::int32_t> deleted = c.deleted;
        std::sort(deleted.rbegin(), deleted.rend());
        for (std::int32_t i : deleted) model.RemoveTrack(i, 0);
        ctrl->RestoreState(snap);
        if (c.expected) {
            EXPECT_EQ(state.leftTrackId, ids[static_cast<std::size_t>(c.expected->first)]) << c.what;
            EXPECT_EQ(state.rightTrackId, ids[static_cast<std::size_t>(c.expected->second)]) << c.what;
        } else {
            EXPECT_EQ(state.leftTrackId, -1) << c.what;
            EXPECT_EQ(state.rightTrackId, -1) << c.what;
        }
    }
}

}  // namespace
}  // namespace qrtn
