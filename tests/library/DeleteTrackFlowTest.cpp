/*
 * Exercises a delete request from the moment it is made to the removal, refusal or abort that ends
 * it. Begin either settles a request at once or leaves it pending; OnConfirm then plays the part
 * of one frame, first opening the box and, on a later call, taking the answer that the scripted
 * box was given. The outcome is read from the ids left in the mix, the recorded callbacks, the box
 * contents and the log. Table tests run their cases on one fixture, so each case must reset the
 * model and the records and must leave no request pending.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Locale.h"
#include "core/MessageBox.h"
#include "library/DeleteTrackFlow.h"
#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using Indices = std::set<std::int32_t>;
using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Expected texts go through the same lookup by key, so the tests do not depend on the wording of a
// translation.
std::string Tr(const char* key) { return Locale::Instance().Tr(key); }

class DeleteTrackFlowTest : public test::TempHomeTest {
protected:
    // Five placed tracks with ids 1..5, optionally locked transitions and locked ends.
    void Build(const Pairs& locks = {}, bool firstLocked = false, bool lastLocked = false) {
        test::MixBuilder b(model);
        // Neighbours overlap by 40: the first track covers 0 to 240 and the second starts at 200,
        // which gives each adjacent pair a transition to lock.
        for (int i = 0; i < 5; ++i) b.Track({.duration = 240, .start = 200.0f * static_cast<float>(i)});
        for (const auto& [a, c] : locks) {
            TransitionModifier mod;
            mod.isLocked = true;
            // Locks are given as track indices but stored under track ids, so the tracks must
            // exist first. The pair {3, 4} locks the transition between ids 4 and 5.
            model.SetTransitionModifier({model.doc.tracks[a].trackId, model.doc.tracks[c].trackId}, mod);
        }
        model.InvalidateTransitions();
        model.doc.firstTrackLocked = firstLocked;
        model.doc.lastTrackLocked = lastLocked;
    }
    // Replaces the selection. The true argument keeps the tracks selected so far, so several
    // indices add up; out-of-range ones are passed on unchanged.
    void Select(const Indices& indices) {
        model.ClearSelection();
        for (const std::int32_t i : indices) model.SelectTrack(i, true);
    }
    // Selects the indices and asks to delete them; the callbacks record what they saw.
    void Begin(const Indices& indices) {
        // The selection has to match the request, because the flow aborts a removal when the two
        // differ.
        Select(indices);
        flow.Begin(&model, indices, Recorder("before"), Recorder("after"));
    }
    std::function<void()> Recorder(const std::string& name) {
        // The track count is read when the callback runs, not when it is made. "before 5" followed
        // by "after 4" therefore proves that one callback ran ahead of the removal and the other
        // behind it.
        return [this, name] { calls.push_back(name + " " + std::to_string(model.GetTrackCount())); };
    }
    // Joins the ids without a separator, which is unambiguous only while they have one digit. The
    // length of the result is then also the number of tracks.
    std::string Ids() const {
        std::string ids;
        for (const MixTrack& t : model.doc.tracks) ids += std::to_string(t.trackId);
        return ids;
    }

    // Members are constructed in this order and destroyed in reverse, so the capture outlives the
    // model, the box and the flow. The box must stay ahead of the flow, which receives it on
    // construction.
    test::LogCapture log{0};
    MixModel model;
    test::ScriptedMessageBox box;
    DeleteTrackFlow flow{box};
    std::vector<std::string> calls;
};

// Requests decided within Begin: removed at once, refused with the notice, left for the
// confirmation, or dropped.
TEST_F(DeleteTrackFlowTest, BeginDecidesByLocksAndLockedEnds) {
    enum Outcome { kRemoved, kBlocked, kAsks, kNothing };
    struct Case {
        const char* what;
        Pairs locks;
        bool firstLocked, lastLocked;
        Indices remove;
        Outcome outcome;
        std::string idsAfter;
    };
    // A lock blocks only when one of its two tracks goes and the other stays. With 3-4 locked,
    // removing {2, 3} would split the pair and is refused, while {2, 3, 4} takes both and leaves
    // ids 1 and 2.
    const Case cases[] = {
        {"plain", {}, false, false, {2}, kRemoved, "1245"},
        {"lock 3-4 leaves the run", {{3, 4}}, false, false, {2, 3}, kBlocked, "12345"},
        {"lock 3-4 inside the run", {{3, 4}}, false, false, {2, 3, 4}, kRemoved, "12"},
        {"lock 0-1 before the run", {{0, 1}}, false, false, {1}, kBlocked, "12345"},
        {"lock 2-3 inside, 3-4 leaves", {{2, 3}, {3, 4}}, false, false, {2, 3}, kBlocked, "12345"},
        {"locks elsewhere", {{0, 1}, {3, 4}}, false, false, {2}, kRemoved, "1245"},
        {"first locked, taken", {}, true, false, {0, 1}, kAsks, "12345"},
        {"last locked, taken", {}, false, true, {4}, kAsks, "12345"},
        {"ends locked, not taken", {}, true, true, {1, 3}, kRemoved, "135"},
        {"lock refuses before the end asks", {{3, 4}}, false, true, {3}, kBlocked, "12345"},
        {"only stale indices", {}, true, true, {7, 9}, kNothing, "12345"},
        {"stale and live", {}, false, false, {1, 9}, kRemoved, "1345"},
        {"empty", {}, false, false, {}, kNothing, "12345"},
    };
    for (const Case& c : cases) {
        // Ids are expected to start at 1 again and earlier locks to be gone; a leftover 3-4 lock
        // would turn the later {4} case from a question into a refusal. The log is not reset, so
        // the checks after the loop cover all the cases together.
        model.ClearAll();
        calls.clear();
        box.notices.clear();
        box.shown.clear();
        Build(c.locks, c.firstLocked, c.lastLocked);
        Begin(c.remove);
        EXPECT_EQ(Ids(), c.idsAfter) << c.what;
        EXPECT_EQ(flow.IsConfirmPending(), c.outcome == kAsks) << c.what;
        // The second count follows from the expected ids: "1245" has four characters, hence "after
        // 4".
        const std::vector<std::string> removedCalls = {"before 5", "after " + std::to_string(c.idsAfter.size())};
        EXPECT_EQ(calls, c.outcome == kRemoved ? removedCalls : std::vector<std::string>{}) << c.what;
        // A fatal check, since the first notice is read right below.
        ASSERT_EQ(box.notices.size(), c.outcome == kBlocked ? 1u : 0u) << c.what;
        if (c.outcome == kBlocked) {
            EXPECT_EQ(box.notices[0].title, Tr("delete.blocked_title"));
            EXPECT_EQ(box.notices[0].text, Tr("delete.locked_error"));
            EXPECT_EQ(box.notices[0].icon, kMessageBoxIconWarning);
        }
        EXPECT_TRUE(box.shown.empty()) << c.what << ": the question waits for the next frame";
        // The flow is shared by the cases and ignores a new request while one is pending. The
        // first call opens the box, the second takes the cancel, and the next case then starts
        // from idle.
        if (flow.IsConfirmPending()) {
            flow.OnConfirm();
            box.Answer(kMessageBoxResultCancel);
            flow.OnConfirm();
        }
    }
    // The 3 in this message is an index, not an id: index 3 was to go while index 4, at the other
    // end of the lock, stayed.
    EXPECT_TRUE(log.Contains("DeleteTrackFlow: track 3 has a locked transition crossing the selection boundary — blocked"));
    EXPECT_TRUE(log.Contains("DeleteTrackFlow: all requested indices stale/out-of-range — no-op"));
}

TEST_F(DeleteTrackFlowTest, LockedEndAsksAndActsOnTheAnswer) {
    struct Case {
        std::int32_t answer;
        std::string idsAfter;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {kMessageBoxResultOk, "2345", {"before 5", "after 4"}},
        {kMessageBoxResultCancel, "12345", {}},
    };
    for (const Case& c : cases) {
        model.ClearAll();
        calls.clear();
        box.shown.clear();
        Build({}, true, false);
        Begin({0});
        box.otherModalOpen = true;  // another dialog holds the screen: the question waits
        flow.OnConfirm();
        EXPECT_TRUE(box.shown.empty());
        box.otherModalOpen = false;
        flow.OnConfirm();
        ASSERT_EQ(box.shown.size(), 1u);
        EXPECT_EQ(box.shown[0].title, Tr("delete.locked_track_title"));
        EXPECT_EQ(box.shown[0].text, Tr("delete.locked_track_warning"));
        EXPECT_EQ(box.shown[0].buttons, kMessageBoxOkCancel);
        EXPECT_EQ(box.shown[0].icon, kMessageBoxIconWarning);
        flow.OnConfirm();  // frames without an answer change nothing
        EXPECT_TRUE(flow.IsConfirmPending());
        EXPECT_EQ(Ids(), "12345");

        box.Answer(c.answer);
        flow.OnConfirm();
        EXPECT_FALSE(flow.IsConfirmPending()) << c.answer;
        EXPECT_EQ(Ids(), c.idsAfter) << c.answer;
        EXPECT_EQ(calls, c.calls) << c.answer;
        EXPECT_FALSE(box.IsOpen()) << "the answer was taken";
        // Still one box in total, so neither the waiting frames nor the answered one opened it
        // again.
        EXPECT_EQ(box.shown.size(), 1u);
    }
    EXPECT_TRUE(log.Contains("DeleteTrackFlow: locked first/last cancelled"));
}

// Edits between the request and the removal: each aborts, whether it comes before the box
// opens or while it is open; edits the snapshot does not hold do not.
TEST_F(DeleteTrackFlowTest, AChangedMixOrSelectionAbortsBeforeTheBoxAndBeforeCommit) {
    struct Edit {
        const char* what;
        std::function<void(MixModel&)> apply;
        // True when the edit touches something the flow compares: the selection, or the order,
        // number, path or naming of the tracks. Gain is not compared, so that request still goes
        // through.
        bool aborts;
    };
    const Edit edits[] = {
        {"selection grows", [](MixModel& m) { m.SelectTrack(2, true); }, true},
        {"selection cleared", [](MixModel& m) { m.ClearSelection(); }, true},
        {"relinked", [](MixModel& m) { m.doc.tracks[3].filepath = "/music/other.flac"; }, true},
        {"renamed",
         [](MixModel& m) {
             m.doc.tracks[1].artist = "A";
             m.doc.tracks[1].title = "T";
         },
         true},
        {"reordered", [](MixModel& m) { std::swap(m.doc.tracks[2], m.doc.tracks[3]); }, true},
        {"track removed", [](MixModel& m) { m.RemoveTrack(2, 1); }, true},
        {"gain changed", [](MixModel& m) { m.doc.tracks[2].trackGainDb = 3.0f; }, false},
    };
    for (const bool boxOpen : {false, true}) {
        for (const Edit& e : edits) {
            const std::string what = std::string(e.what) + (boxOpen ? ", box open" : ", box not yet shown");
            model.ClearAll();
            calls.clear();
            box.shown.clear();
            Build({}, true, false);
            Begin({0});
            // The log keeps growing over the cases. Its length here marks where this case begins,
            // so that an abort line from an earlier case cannot satisfy the search below.
            const std::string before = log.Text();
            // Opens the box ahead of the edit; without this call the edit lands while the question
            // is still waiting to be shown.
            if (boxOpen) flow.OnConfirm();
            const std::string idsBefore = Ids();
            e.apply(model);
            // Some edits change the ids themselves: the swap gives "12435". An aborted request
            // must leave exactly that, not the original order.
            const std::string idsEdited = Ids();
            flow.OnConfirm();
            if (boxOpen) {
                box.Answer(kMessageBoxResultOk);
                flow.OnConfirm();
            } else if (!e.aborts) {
                EXPECT_EQ(box.shown.size(), 1u) << what;
                box.Answer(kMessageBoxResultOk);
                flow.OnConfirm();
            }
            EXPECT_FALSE(flow.IsConfirmPending()) << what;
            const std::string after = log.Text().substr(before.size());
            if (e.aborts) {
                EXPECT_EQ(Ids(), idsEdited) << what << ": nothing removed";
                EXPECT_TRUE(calls.empty()) << what;
                EXPECT_EQ(box.shown.size(), boxOpen ? 1u : 0u) << what;
                // The message tells the two checks apart: "during the confirm" belongs to the one
                // made before the box is shown, "before commit" to the one that guards the removal
                // once the box has been opened.
                const char* line = boxOpen ? "DeleteTrackFlow: model changed before commit — aborting delete (no-op)"
                                           : "DeleteTrackFlow: model changed during the confirm — aborting delete (no-op)";
                EXPECT_NE(after.find(line), std::string::npos) << what;
            } else {
                // The request was for index 0, so the ids lose their first character: "12345"
                // becomes "2345".
                EXPECT_EQ(Ids(), idsBefore.substr(1)) << what;
                EXPECT_EQ(calls, (std::vector<std::string>{"before 5", "after 4"})) << what;
            }
        }
    }
}

TEST_F(DeleteTrackFlowTest, ASecondRequestWhilePendingIsIgnored) {
    Build({}, false, true);
    Begin({4});
    ASSERT_TRUE(flow.IsConfirmPending());
    // The rejected requests get callbacks of their own, so a call to them cannot be mistaken for
    // one from the first request.
    int secondCalls = 0;
    flow.Begin(&model, {2}, [&] { ++secondCalls; }, [&] { ++secondCalls; });
    // Repeating the very request that is pending is ignored as well.
    flow.Begin(&model, {4}, [&] { ++secondCalls; }, [&] { ++secondCalls; });
    flow.OnConfirm();
    box.Answer(kMessageBoxResultOk);
    flow.OnConfirm();
    EXPECT_EQ(Ids(), "1234") << "only the first request was carried out";
    EXPECT_EQ(calls, (std::vector<std::string>{"before 5", "after 4"}));
    EXPECT_EQ(secondCalls, 0);
    // All three requests hold one index, so a count of 1 shows that the other two were dropped
    // before this line was logged. It has to be checked ahead of the next request, which also has
    // size 1.
    EXPECT_EQ(test::CountOf(log.Text(), "DeleteTrackFlow::Begin: toRemove.size=1"), 1);
    // Idle again: the next request is taken.
    Begin({0});
    // Only the last track was locked in this mix, so index 0 goes at once, without a question.
    EXPECT_EQ(Ids(), "234");
}

// What the caller asks to delete is all that can go: a request that is not the model's
// selection never removes the selection instead.
TEST_F(DeleteTrackFlowTest, OnlyTheRequestedSelectionIsRemoved) {
    Build();
    Select({1});
    // Calls the flow directly because the fixture's helper would first make the selection equal to
    // the request.
    flow.Begin(&model, {7, 9}, Recorder("before"), Recorder("after"));
    EXPECT_EQ(Ids(), "12345") << "stale request, live selection";
    EXPECT_TRUE(model.IsTrackSelected(1));

    // Index 3 exists and nothing is locked, so no question is due. The request still fails, since
    // the selection holds index 1 and the comparison before the removal also applies when no box
    // was needed.
    flow.Begin(&model, {3}, Recorder("before"), Recorder("after"));
    EXPECT_EQ(Ids(), "12345") << "another selection";
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.Contains("DeleteTrackFlow: model changed before commit — aborting delete (no-op)"));
    EXPECT_FALSE(flow.IsConfirmPending());

    // A null model is tolerated: the request is dropped and neither callback runs.
    flow.Begin(nullptr, {1}, Recorder("before"), Recorder("after"));
    EXPECT_TRUE(calls.empty());
}

// An answer lost before the flow took it leaves the flow idle instead of waiting for ever.
TEST_F(DeleteTrackFlowTest, ALostAnswerEndsTheRequest) {
    Build({}, true, false);
    Begin({0});
    flow.OnConfirm();
    box.Answer(kMessageBoxResultOk);
    // Discards the OK before the flow's next frame can read it. The flow then finds neither an
    // open box nor an answer and must end the request without removing anything.
    box.Expire();
    flow.OnConfirm();
    EXPECT_FALSE(flow.IsConfirmPending());
    EXPECT_EQ(Ids(), "12345");
    EXPECT_TRUE(calls.empty());
    Begin({0});
    EXPECT_TRUE(flow.IsConfirmPending()) << "a new request is taken";
}

}  // namespace
}  // namespace qrtn
