// Inserting candidates: previews between a pair or after an open anchor, cold insertions at an
// index or under the selected track, saved chains; deferral, refusal and the undo history each
// leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/AnalysisAppState.h"
#include "library/ChainIO.h"
#include "project/AnalysisFrame.h"
#include "project/TrackImport.h"
#include "support/LogCapture.h"
#include "support/MixStateDiff.h"
#include "support/UndoLabels.h"
#include "ui/library/AuditionFixture.h"

namespace qrtn {
namespace {

using test::AuditionTest;
using test::CaptureUndoableState;
using test::DiffUndoableState;
using test::JoinLines;
using test::UndoLabels;
using Labels = std::vector<std::string>;

// Calls the controller's insertions directly and checks three things after each: the return value
// with deferReason, the resulting mix, and the undo history. False means the file should be
// offered again later, while true means the matter is settled, even when the file was rejected or
// refused. Previews go between an armed pair or after an open anchor and are flagged as such; cold
// insertions place ordinary tracks. Tests snapshot the undoable state before an insertion and
// compare it after Undo, so undo entries made by the setup are cleared first where they would
// disturb the count.
class AuditionInsertTest : public AuditionTest {
protected:
    // services gets the model, the result state and the library and no pool. ImportTrackIntoMix in
    // WithImport works from these, so they are set before a test can call it.
    void SetUp() override {
        AuditionTest::SetUp();
        services.model = &model;
        services.state = &analysisState;
        services.db = &db;
    }
    // The controller as the shell wires it, with the real import behind the cold insertion.
    void WithImport() {
        AuditionController::Callbacks c;
        c.buildPreviewTrack = [this](const std::string& path) {
            return BuildMixTrackFromFile(path, &db, true, &model.doc.genreProfile);
        };
        c.importTrackAt = [this](const std::string& path, std::int32_t index) {
            return ImportTrackIntoMix(services, path, index);
        };
        c.loadTrackAudio = [this](const std::string& path) { calls.loaded.push_back(path); };
        // The new controller is given the same model, audition state and message box as the one it
        // replaces, so what those hold carries over; just the callbacks differ.
        ctrl = std::make_unique<AuditionController>(&model, nullptr, &state, c, &box);
    }
    // Locks the transition from track a to track a + 1. The model toggles by position in the
    // transition list and not by track index, so the entry is looked up first.
    void Lock(std::int32_t a) {
        const std::vector<MixTransition>& list = std::as_const(model).GetTransitions();
        for (std::size_t k = 0; k < list.size(); ++k) {
            if (list[k].fromIndex != a || list[k].toIndex != a + 1) continue;
            model.ToggleTransitionLock(static_cast<std::int32_t>(k));
        }
        // Catches both a missing transition and a second call for the same a, which would toggle
        // the lock off again.
        ASSERT_TRUE(model.IsTransitionLocked(a, a + 1));
    }
    // Undo takes the mix back to what it was before the insertion.
    void ExpectUndoRestores(const test::UndoableMixState& before, const std::string& what) {
        ASSERT_TRUE(model.Undo()) << what;
        const std::vector<std::string> diff = DiffUndoableState(before, CaptureUndoableState(model));
        EXPECT_TRUE(diff.empty()) << what << ":\n" << JoinLines(diff);
    }
    std::vector<bool> PreviewFlags() const {
        std::vector<bool> out;
        for (const MixTrack& t : model.doc.tracks) out.push_back(t.isAuditionPreview);
        return out;
    }

    AnalysisAppState analysisState;
    AnalysisServices services;
};

// Goes through the pair, open-anchor, index and under-selection insertions with one unanalysed
// file. Each has to return false with the analysis reason and leave the track ids and the undo
// history as they were.
TEST_F(AuditionInsertTest, AnUnanalysedFileIsDeferredByEveryOperationWithNothingChanged) {
    WithImport();
    BuildMix(3);
    const std::string path = test::CandidateFiles::Tone(440);  // no library row: not analysed
    const std::vector<std::int32_t> ids = Ids();
    using Op = std::function<bool()>;
    ArmPairAt(0);
    const std::pair<const char*, Op> pairOps[] = {
        {"pair", [&] { return ctrl->AuditionInsert(path, false); }},
        {"pair replay", [&] { return ctrl->AuditionInsert(path, true); }},
    };
    for (const auto& [what, op] : pairOps) {
        EXPECT_FALSE(op()) << what;
        EXPECT_EQ(ctrl->deferReason(), AuditionController::kDeferAnalysis) << what;
    }
    // Index 2 is the last of the three tracks, so the anchor has no right neighbour and the
    // insertion is the open kind.
    ASSERT_EQ(ctrl->SetAnchor(2), AuditionController::kArmed);
    EXPECT_FALSE(ctrl->AuditionInsertOpen(path, false));
    EXPECT_EQ(ctrl->deferReason(), AuditionController::kDeferAnalysis);
    // The cold insertions are tried with no pair left armed.
    ctrl->ClearPair();
    EXPECT_FALSE(ctrl->InsertTrackAtIndex(path, 1));
    EXPECT_EQ(ctrl->deferReason(), AuditionController::kDeferAnalysis);
    EXPECT_FALSE(ctrl->InsertTrackUnderAnchor(path));
    EXPECT_EQ(ctrl->deferReason(), AuditionController::kDeferAnalysis);
    EXPECT_EQ(Ids(), ids);
    EXPECT_TRUE(UndoLabels(model).empty());
}

// Three ways past the two-drop condition: a replay of the same file, a verified row, and a
// verified row at an open anchor. A first attempt with one drop has to wait.
TEST_F(AuditionInsertTest, FewerThanTwoDropsWaitForTheSectionsUnlessReplayedOrVerified) {
    BuildMix(3);
    test::LogCapture log;
    const std::string oneDrop = test::CandidateFiles::Tone(494);
    AddRow(oneDrop, 1);
    const std::string verified = test::CandidateFiles::Tone(659);
    // No drops at all but marked as verified: waiting for a sections analysis is not asked of a
    // row with that mark.
    AddRow(verified, 0, true);

    ArmPairAt(0);
    EXPECT_FALSE(ctrl->AuditionInsert(oneDrop, false));
    EXPECT_EQ(ctrl->deferReason(), AuditionController::kDeferSections);
    EXPECT_TRUE(log.Contains("AuditionInsert: '" + oneDrop +
                             "' analyzed but <2 drop-sections \xE2\x80\x94 deferring for sections backfill"));
    EXPECT_EQ(model.GetTrackCount(), 3u);

    // Taken after the deferred attempt and before the first real insertion, so it is the state
    // that undoing both insertions has to reach.
    const auto before = CaptureUndoableState(model);
    // The second argument marks a replay. The row is the one that was just deferred, so this flag
    // alone changes the outcome.
    EXPECT_TRUE(ctrl->AuditionInsert(oneDrop, true));
    EXPECT_EQ(ctrl->deferReason(), AuditionController::kDeferNone);
    ASSERT_EQ(model.GetTrackCount(), 4u);
    EXPECT_EQ(model.doc.tracks[1].filepath, oneDrop);
    // The state holds the preview's track id and not its index, so it stays right when tracks
    // before it are added or removed.
    EXPECT_EQ(state.previewTrackId, IdAt(1));
    EXPECT_EQ(PreviewFlags(), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(calls.loaded, (Labels{oneDrop}));
    // The preview at index 1 is selected together with both tracks of its pair, now at 0 and 2.
    EXPECT_TRUE(model.IsTrackSelected(0) && model.IsTrackSelected(1) && model.IsTrackSelected(2));

    // A second candidate replaces the first at the same junction: one entry per insertion.
    EXPECT_TRUE(ctrl->AuditionInsert(verified, false));
    ASSERT_EQ(model.GetTrackCount(), 4u);
    EXPECT_EQ(model.doc.tracks[1].filepath, verified);
    EXPECT_EQ(UndoLabels(model), (Labels{"Audition: Insert Track", "Audition: Insert Track"}));
    // The first Undo takes back the replacement, and the one inside ExpectUndoRestores takes back
    // the first insertion.
    ASSERT_TRUE(model.Undo());
    ExpectUndoRestores(before, "two insertions undone");

    // The open anchor takes a verified track without drops at once.
    ASSERT_EQ(ctrl->SetAnchor(2), AuditionController::kArmed);
    EXPECT_TRUE(ctrl->AuditionInsertOpen(verified, false));
    ASSERT_EQ(model.GetTrackCount(), 4u);
    EXPECT_EQ(model.doc.tracks[3].filepath, verified);
    EXPECT_TRUE(model.doc.tracks[3].isAuditionPreview);
    EXPECT_EQ(state.previewTrackId, IdAt(3));
    EXPECT_TRUE(log.Contains("Audition: inserted OPEN preview '" + verified + "' after last track (trackId=" +
                             std::to_string(IdAt(3)) + ")"));
}

// Rejection returns true: waiting would not help these files, and false would tell the caller to
// keep them for another try.
TEST_F(AuditionInsertTest, RejectedFilesAreDoneWithAWarning) {
    WithImport();
    BuildMix(2);
    test::LogCapture log;
    const std::string missing = home.Root() + "/gone.wav";
    // The test creates neither this file nor the one above, yet the reasons differ: an unsupported
    // extension is reported before a missing file is.
    const std::string text = home.Root() + "/notes.txt";
    ArmPairAt(0);
    EXPECT_TRUE(ctrl->AuditionInsert(missing, false));
    EXPECT_TRUE(log.Contains("AuditionInsert: rejected " + missing + " (file_not_found)"));
    EXPECT_TRUE(ctrl->InsertTrackAtIndex(text, 0));
    EXPECT_TRUE(log.Contains("InsertTrackAtIndex: rejected " + text + " (unsupported_format)"));
    // The two bytes before the extension are not valid UTF-8. The log check stops at the prefix
    // and leaves open how such a name is written out.
    const std::string notUtf8 = home.Root() + "/\xFF\xFE.wav";
    EXPECT_TRUE(ctrl->InsertTrackUnderAnchor(notUtf8));
    EXPECT_TRUE(log.Contains("InsertTrackUnderAnchor: rejected "));
    EXPECT_EQ(model.GetTrackCount(), 2u);
    EXPECT_TRUE(UndoLabels(model).empty());
}

TEST_F(AuditionInsertTest, ALockedJunctionRefusesPreviewsWithANoticeAndChangesNothing) {
    BuildMix(3);
    Lock(0);
    // Lock adds an entry of its own, which would hide whether the refused insertions left one.
    model.ClearUndoHistory();
    // The pair (0, 1) lies inside the run and cannot be armed; the state names it as a pair
    // armed before the lock was made.
    state.leftTrackId = IdAt(0);
    state.rightTrackId = IdAt(1);
    const auto before = CaptureUndoableState(model);
    // True although nothing was inserted: the user has been told by the notice, and the file is
    // not to be tried again.
    EXPECT_TRUE(ctrl->AuditionInsert(Candidate(740), false));
    ChainIO::ChainPayload payload;
    payload.tracks.push_back(model.doc.tracks[2]);
    // InsertChain's result is not looked at; the notice is what shows the refusal, and its text
    // differs from the one for a single file.
    ctrl->InsertChain(payload);
    ASSERT_EQ(box.notices.size(), 2u);
    EXPECT_EQ(box.notices[0].text, Locale::Instance().Tr("audition.insert.locked"));
    EXPECT_EQ(box.notices[1].text, Locale::Instance().Tr("audition.insert_chain.locked"));
    EXPECT_EQ(box.notices[0].title, Locale::Instance().Tr("audition.title"));
    EXPECT_EQ(box.notices[0].icon, kMessageBoxIconWarning);
    EXPECT_TRUE(DiffUndoableState(before, CaptureUndoableState(model)).empty());
    EXPECT_TRUE(UndoLabels(model).empty());
}

// A cold insertion may not split a run of locked transitions, so its index moves to the first
// place after the run. An index past the end becomes the end.
TEST_F(AuditionInsertTest, ColdInsertionsMovePastALockedRunOrAppend) {
    WithImport();
    struct Case {
        const char* what;
        std::vector<std::int32_t> locks;  // left indices of locked transitions
        std::int32_t index;
        std::int32_t landed;
    };
    // With five tracks, locks {1, 2} tie tracks 1, 2 and 3 together, so index 2 moves on to 4.
    // Locks {1, 2, 3} tie tracks 1 to 4, so index 3 moves to 5, the end of the mix. Index 99 also
    // becomes 5, and with no locks index 2 stays where it is.
    const Case cases[] = {
        {"free position", {}, 2, 2},
        {"inside a run", {1, 2}, 2, 4},
        {"after a run whose next junction is locked too", {1, 2, 3}, 3, 5},
        {"past the end", {}, 99, 5},
    };
    for (const Case& c : cases) {
        model.ClearAll();
        state.active = true;
        BuildMix(5);
        for (std::int32_t a : c.locks) Lock(a);
        // The locks have added entries by now; cleared, the history should hold the insertion's
        // single label.
        model.ClearUndoHistory();
        const auto before = CaptureUndoableState(model);
        // The case's position in the array is added to the frequency, so the four cases ask for
        // 370 to 373 and do not reuse a file.
        const std::string path = Candidate(370 + static_cast<int>(&c - cases));
        EXPECT_TRUE(ctrl->InsertTrackAtIndex(path, c.index)) << c.what;
        ASSERT_EQ(model.GetTrackCount(), 6u) << c.what;
        EXPECT_EQ(model.doc.tracks[static_cast<std::size_t>(c.landed)].filepath, path) << c.what;
        // A cold insertion makes an ordinary track, so no keep question follows it.
        EXPECT_FALSE(model.doc.tracks[static_cast<std::size_t>(c.landed)].isAuditionPreview) << c.what;
        EXPECT_EQ(UndoLabels(model), (Labels{"Audition: Insert At Index"})) << c.what;
        ExpectUndoRestores(before, c.what);
    }
}

TEST_F(AuditionInsertTest, AColdInsertionTakesAStalePreviewOutFirst) {
    WithImport();
    BuildMix(3);
    test::LogCapture log;
    ArmPairAt(0);
    ASSERT_TRUE(ctrl->AuditionInsert(Candidate(622), false));
    // The id is noted now because the cold insertion resets previewTrackId to -1.
    const std::int32_t stale = state.previewTrackId;
    // Dropping the pair leaves the preview in the mix, and this is what makes it stale for the
    // next insertion.
    ctrl->ClearPair();
    const std::string path = Candidate(831);
    // The index counts in the mix after the removal. Four tracks become three when the preview
    // goes, and 3 then means the end; it is not lowered to 2 for the track that went.
    EXPECT_TRUE(ctrl->InsertTrackAtIndex(path, 3));
    EXPECT_TRUE(log.Contains("InsertTrackAtIndex: stale preview detected (id=" + std::to_string(stale) +
                             "), removing before insert"));
    EXPECT_EQ(model.FindTrackIndexById(stale), -1);
    ASSERT_EQ(model.GetTrackCount(), 4u);
    EXPECT_EQ(model.doc.tracks[3].filepath, path);
    EXPECT_EQ(state.previewTrackId, -1);
}

// The lock on the last track must survive an insertion further up without showing in the history:
// one label for the insertion and none for the lock.
TEST_F(AuditionInsertTest, UnderTheSelectedTrackTheLastTrackLockStaysOnWithoutUndoEntries) {
    BuildMix(4);
    model.SetLastTrackLocked(true);
    model.ClearUndoHistory();
    // The selected track is the anchor here: with index 1 selected the new track goes to index 2.
    model.SelectTrack(1, false);
    const auto before = CaptureUndoableState(model);
    test::LogCapture log;
    const std::string path = Candidate(415);
    EXPECT_TRUE(ctrl->InsertTrackUnderAnchor(path));
    ASSERT_EQ(model.GetTrackCount(), 5u);
    EXPECT_EQ(model.doc.tracks[2].filepath, path);
    EXPECT_TRUE(model.doc.lastTrackLocked);
    EXPECT_EQ(UndoLabels(model), (Labels{"Audition: Insert Under Anchor"}));
    EXPECT_TRUE(log.Contains("Audition (cold): inserted '" + path + "' under anchor at idx 2"));
    ExpectUndoRestores(before, "insertion under the anchor");
}

// A chain of three goes in as a unit with one undo entry and comes out again without adding
// another.
TEST_F(AuditionInsertTest, AChainIsOnePreviewRemovedFromItsLastTrackToItsFirst) {
    // The chain comes from a mix of three tracks whose files are candidates.
    MixModel source;
    test::MixBuilder b(source);
    b.MasterBpm(120.0f);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(Candidate(300 + 50 * i));
        test::TrackDesc d = test::At120(120.0f * static_cast<float>(i), {40.0f, 160.0f}, 100.0f);
        d.path = paths.back();
        b.Track(d);
    }
    ChainIO::ChainPayload payload;
    // Serializing and reading back gives a payload as a saved chain would. Both ends of the range
    // count, so 0 to 2 is three tracks.
    ASSERT_TRUE(ChainIO::DeserializeChain(ChainIO::SerializeChain(source, 0, 2), payload));

    BuildMix(3);
    ArmPairAt(0);
    const auto before = CaptureUndoableState(model);
    const std::vector<std::int32_t> original = Ids();
    ctrl->InsertChain(payload);
    ASSERT_EQ(model.GetTrackCount(), 6u);
    ASSERT_EQ(state.previewTrackIds.size(), 3u);
    // For a chain previewTrackId names its first track and previewTrackIds lists them all in mix
    // order.
    EXPECT_EQ(state.previewTrackId, state.previewTrackIds.front());
    EXPECT_EQ(state.previewTrackIds, (std::vector<std::int32_t>{IdAt(1), IdAt(2), IdAt(3)}));
    EXPECT_EQ(PreviewFlags(), (std::vector<bool>{false, true, true, true, false, false}));
    // The selection is the chain itself; the left track of the pair is not part of it, unlike
    // after inserting a single candidate.
    for (std::int32_t i = 1; i <= 3; ++i) EXPECT_TRUE(model.IsTrackSelected(i)) << i;
    EXPECT_FALSE(model.IsTrackSelected(0));
    EXPECT_EQ(calls.loaded, paths);
    EXPECT_EQ(UndoLabels(model), (Labels{"Audition: Insert Chain"}));

    std::vector<std::int32_t> removed;
    // The remap lists the old indices that survive, so the first number missing from its keys is
    // the removed one. Taking index 3 out of six tracks leaves keys 0, 1, 2, 4 and 5, and the loop
    // records 3 and returns.
    model.trackRemapListeners.push_back([&](const std::map<std::int32_t, std::int32_t>& remap) {
        for (std::int32_t j = 0;; ++j) {
            if (remap.find(j) == remap.end()) {
                removed.push_back(j);
                return;
            }
        }
    });
    ctrl->RemovePreview();
    // Removing from the back keeps the indices of the tracks still to be removed valid; from the
    // front, each removal would shift the rest down by one.
    EXPECT_EQ(removed, (std::vector<std::int32_t>{3, 2, 1}));
    EXPECT_EQ(Ids(), original);
    EXPECT_EQ(state.previewTrackId, -1);
    EXPECT_TRUE(state.previewTrackIds.empty());
    EXPECT_EQ(UndoLabels(model), (Labels{"Audition: Insert Chain"}));
    // Cleared before the undo so that the listener, which writes to a local list, is not called by
    // that as well.
    model.trackRemapListeners.clear();
    // The history still has the insertion's entry although the chain is already gone, and undoing
    // it must lead to the same state as before.
    ExpectUndoRestores(before, "chain");
}

TEST_F(AuditionInsertTest, AChainThatInsertsNothingLeavesNoUndoEntry) {
    BuildMix(3);
    ArmPairAt(0);
    ChainIO::ChainPayload payload;
    payload.tracks.push_back(model.doc.tracks[2]);
    // A duration that is not a number makes this track impossible to insert, so the chain ends up
    // contributing nothing.
    payload.tracks.back().duration = std::nanf("");
    payload.originalBPM = 120.0;
    const auto before = CaptureUndoableState(model);
    ctrl->InsertChain(payload);
    EXPECT_EQ(model.GetTrackCount(), 3u);
    // No preview may be registered for a chain without tracks, and the history and the
    // suppressUndo flag must look as if the call had not been made.
    EXPECT_EQ(state.previewTrackId, -1);
    EXPECT_TRUE(UndoLabels(model).empty());
    EXPECT_FALSE(model.suppressUndo);
    EXPECT_TRUE(DiffUndoableState(before, CaptureUndoableState(model)).empty());
}

// An exception has to leave through the controller without leaving its temporary settings behind:
// the last-track lock, the undo and notify suppression, and the hold on the playhead.
TEST_F(AuditionInsertTest, AThrowingStepLeavesNoFlagRaisedAndTheLastTrackLocked) {
    BuildMix(4);
    model.SetLastTrackLocked(true);
    model.ClearUndoHistory();
    model.SelectTrack(0, false);
    // The move's remap listeners are the last step that can throw inside the guarded region.
    model.trackRemapListeners.push_back([](const std::map<std::int32_t, std::int32_t>&) {
        throw std::runtime_error("listener failed");
    });
    EXPECT_THROW(ctrl->InsertTrackUnderAnchor(Candidate(466)), std::runtime_error);
    // Taken out before going on, since later changes to the mix in this test would call it too.
    model.trackRemapListeners.clear();
    EXPECT_TRUE(model.doc.lastTrackLocked);
    EXPECT_FALSE(model.suppressUndo);
    EXPECT_FALSE(model.suppressNotify);

    // A hook that throws while a pair is re-armed after an undo leaves the playhead free.
    bool fail = true;
    AuditionController::Callbacks c;
    // The hook throws while fail is set. Capturing the flag by reference lets the same controller
    // be used normally afterwards.
    c.onPairChanged = [&fail](std::int32_t, std::int32_t, const std::string&, const std::string&) {
        if (fail) throw std::runtime_error("hook failed");
    };
    c.seekMix = [this](float s) { calls.seeks.push_back(s); };
    ctrl = std::make_unique<AuditionController>(&model, nullptr, &state, c, &box);
    // The pair is written into the state and not armed, so RebuildPair is the first to call the
    // throwing hook.
    state.leftTrackId = IdAt(1);
    state.rightTrackId = IdAt(2);
    EXPECT_THROW(ctrl->RebuildPair(), std::runtime_error);
    fail = false;
    ctrl->ClearPair();
    ArmPairAt(2);
    // The one seek belongs to arming the pair at index 2. If the exception had left seeking
    // switched off, the count would be 0.
    EXPECT_EQ(calls.seeks.size(), 1u);
}

}  // namespace
}  // namespace qrtn
