// Ending a preview: Escape one step at a time, keeping and removing, the keep prompt with the
// requests that waited for it, leaving audition, and the prompt texts from the language files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/Locale.h"
#include "core/Text.h"
#include "library/ChainIO.h"
#include "model/SelectionController.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/UndoLabels.h"
#include "ui/library/AuditionFixture.h"

namespace qrtn {
namespace {

using test::AuditionTest;
using Prompt = AuditionController::PromptState;

// Brings a preview to its end by each route and checks what remains of the track, its preview
// flag, the pair and the audition itself. A request that would disturb a preview is parked in the
// controller's prompt state. RenderKeepDialog opens the question in one frame and acts on the
// answer in a later one, so tests call it once per simulated frame. The scripted message box
// records what was shown and holds the answer until the controller asks for it. Tests that loop
// over cases reset the state and the box by assignment, which keeps the addresses held by the
// controller valid.
class AuditionKeepTest : public AuditionTest {
protected:
    // A pair armed at (1, 2) of a four-track mix with a candidate between them.
    void PairWithPreview(int hz = 523) {
        BuildMix(4);
        ArmPairAt(1);
        ASSERT_TRUE(ctrl->AuditionInsert(Candidate(hz), false));
        ASSERT_GE(state.previewTrackId, 0);
    }
    // One frame: the prompt opens, the user answers, the next frame acts on it.
    void AnswerPrompt(std::int32_t answer) {
        // Two calls are needed: the first opens the box and the second finds the answer. Answering
        // before the box is open would have nothing to answer, hence the check between them.
        ctrl->RenderKeepDialog();
        ASSERT_TRUE(box.BoxOpen());
        box.Answer(answer);
        ctrl->RenderKeepDialog();
    }
    bool HasTrack(std::int32_t id) const { return model.FindTrackIndexById(id) >= 0; }
};

TEST_F(AuditionKeepTest, EscapeRemovesThePreviewThenDropsThePairThenHasNothingLeft) {
    PairWithPreview();
    // Index 2 is left out because it is the preview; the other four must come back in this order.
    const std::vector<std::int32_t> ids = {IdAt(0), IdAt(1), IdAt(3), IdAt(4)};
    EXPECT_TRUE(ctrl->CancelCurrent());
    EXPECT_EQ(Ids(), ids);
    EXPECT_EQ(state.leftTrackId, IdAt(1));
    EXPECT_TRUE(ctrl->CancelCurrent());
    EXPECT_EQ(state.leftTrackId, -1);
    // False says that Escape had nothing to do here. The audition itself stays active, as this key
    // undoes previews and pairs and does not leave the mode.
    EXPECT_FALSE(ctrl->CancelCurrent());
    EXPECT_TRUE(state.active);
}

TEST_F(AuditionKeepTest, EscapeWhileThePromptWaitsChangesNothing) {
    PairWithPreview();
    ctrl->RequestKeepPrompt();
    ctrl->RenderKeepDialog();
    const std::size_t count = model.GetTrackCount();
    // True means the key was used up. It neither answers the question nor removes the preview
    // behind it, and the prompt is still open afterwards.
    EXPECT_TRUE(ctrl->CancelCurrent());
    EXPECT_EQ(model.GetTrackCount(), count);
    EXPECT_EQ(ctrl->promptState(), Prompt::KeepPromptRequested);
    EXPECT_TRUE(ctrl->promptShown());
}

// A new anchor or a click on another track while a preview is waiting is put off until the
// question is answered, and then carried out. The answer decides about the preview and not about
// the request.
TEST_F(AuditionKeepTest, DeferredRequestsAreCarriedOutAfterTheAnswer) {
    struct Case {
        const char* what;
        bool anchorChange;  // else a click on another track
        std::int32_t answer;
        bool kept;
    };
    // Yes keeps the track; No and Escape both remove it. The request goes ahead in all four cases.
    const Case cases[] = {
        {"anchor change, yes", true, kMessageBoxResultYes, true},
        {"anchor change, no", true, kMessageBoxResultNo, false},
        {"selection, yes", false, kMessageBoxResultYes, true},
        {"selection, escape", false, kMessageBoxResultCancel, false},
    };
    for (const Case& c : cases) {
        model.ClearAll();
        state = AuditionState{};
        state.active = true;
        box = test::ScriptedMessageBox{};
        PairWithPreview();
        const std::int32_t preview = state.previewTrackId;
        // Kept as an id because the state stores ids, and the answer may remove a track from the
        // mix in between.
        const std::int32_t clicked = IdAt(0);
        if (c.anchorChange) {
            ASSERT_EQ(ctrl->SetAnchor(0), AuditionController::kDeferred) << c.what;
        } else {
            ctrl->SelectTrack(0, true);
            ASSERT_EQ(ctrl->promptState(), Prompt::SelectionDeferred) << c.what;
        }
        AnswerPrompt(c.answer);
        EXPECT_EQ(ctrl->promptState(), Prompt::Idle) << c.what;
        EXPECT_EQ(HasTrack(preview), c.kept) << c.what;
        // The preview is forgotten either way: kept, it has become an ordinary track; removed, it
        // no longer exists.
        EXPECT_EQ(state.previewTrackId, -1) << c.what;
        if (c.kept) {
            EXPECT_FALSE(model.GetTrack(model.FindTrackIndexById(preview))->isAuditionPreview) << c.what;
        }
        if (c.anchorChange) {
            EXPECT_EQ(state.leftTrackId, clicked) << c.what;
            // The new pair is the clicked track and its next neighbour, at index 1 in both
            // outcomes because the preview was further down.
            EXPECT_EQ(state.rightTrackId, IdAt(1)) << c.what;
        } else {
            // A plain selection does not form a pair: the old one is dropped and the clicked track
            // is left as the only one selected.
            EXPECT_EQ(state.leftTrackId, -1) << c.what;
            EXPECT_TRUE(model.IsTrackSelected(0)) << c.what;
            EXPECT_EQ(ActiveSelectedTracks(model).size(), 1u) << c.what;
        }
        EXPECT_TRUE(state.active) << c.what;
    }
}

// A prompt asked for directly, without a parked anchor or selection, ends in leaving audition.
// That is the difference from the deferred requests, after which the audition stays active.
TEST_F(AuditionKeepTest, LeavingWithAPreviewAsksFirstThenLeaves) {
    for (std::int32_t answer : {kMessageBoxResultYes, kMessageBoxResultNo}) {
        model.ClearAll();
        state = AuditionState{};
        state.active = true;
        box = test::ScriptedMessageBox{};
        // The recorded calls are reset as well, so that one exit and one browser close can be
        // expected for each answer.
        calls = {};
        PairWithPreview();
        const std::int32_t preview = state.previewTrackId;
        ctrl->SetFocusedTrack(-1);
        ctrl->RequestKeepPrompt();
        AnswerPrompt(answer);
        EXPECT_EQ(HasTrack(preview), answer == kMessageBoxResultYes);
        EXPECT_FALSE(state.active);
        EXPECT_FALSE(model.IsAuditionModeOn());
        EXPECT_EQ(calls.exits, 1);
        EXPECT_EQ(calls.browserCloses, 1);
        ASSERT_EQ(box.shown.size(), 1u);
        EXPECT_EQ(box.shown[0].buttons, kMessageBoxYesNo);
        EXPECT_EQ(box.shown[0].icon, kMessageBoxIconQuestion);
        EXPECT_EQ(box.shown[0].title, Locale::Instance().Tr("audition.keep.title"));
    }
}

TEST_F(AuditionKeepTest, APreviewWhoseFileIsAlreadyInTheMixAsksWithTheWarningForm) {
    BuildMix(4);
    const std::string path = Candidate(587);
    // Set before the insertion, so the file is in the mix as track 3 when its preview arrives. The
    // comparison goes by path.
    model.doc.tracks[3].filepath = path;  // the same file is already an ordinary track
    ArmPairAt(1);
    ASSERT_TRUE(ctrl->AuditionInsert(path, false));
    EXPECT_TRUE(ctrl->IsPreviewDuplicate());
    ctrl->RequestKeepPrompt();
    ctrl->RenderKeepDialog();
    ASSERT_EQ(box.shown.size(), 1u);
    const Locale& l = Locale::Instance();
    const std::string body = std::string(l.Tr("audition.duplicate_prefix")) + l.Tr("audition.label.track_upper") +
                             "!\n\n";
    // Only the head of the text is compared, up to the blank line; the question that follows is
    // left open.
    EXPECT_EQ(box.shown[0].text.substr(0, body.size()), body);
    EXPECT_EQ(box.shown[0].icon, kMessageBoxIconWarning);
}

// Chains go through the same prompts as single tracks with another noun filled in, and one shared
// file is enough to make the whole chain a duplicate.
TEST_F(AuditionKeepTest, AChainUsesTheChainNounsInThePromptsAndTheDuplicateForm) {
    MixModel source;
    test::MixBuilder b(source);
    b.MasterBpm(120.0f);
    for (int i = 0; i < 2; ++i) {
        test::TrackDesc d = test::At120(120.0f * static_cast<float>(i), {40.0f, 160.0f}, 100.0f);
        d.path = Candidate(330 + 110 * i);
        b.Track(d);
    }
    ChainIO::ChainPayload payload;
    ASSERT_TRUE(ChainIO::DeserializeChain(ChainIO::SerializeChain(source, 0, 1), payload));
    BuildMix(3);
    // The mix's last track takes the path of the chain's first track; the second chain file stays
    // unique.
    model.doc.tracks[2].filepath = source.doc.tracks[0].filepath;
    ArmPairAt(0);
    ctrl->InsertChain(payload);
    ASSERT_EQ(state.previewTrackIds.size(), 2u);

    const Locale& l = Locale::Instance();
    EXPECT_NE(ctrl->FormatSavePrompt().find(l.Tr("audition.label.chain")), std::string::npos);
    // A leftover placeholder would mean that the noun was not filled into the format.
    EXPECT_EQ(ctrl->FormatSavePrompt().find("%s"), std::string::npos);
    ctrl->RequestKeepPrompt();
    ctrl->RenderKeepDialog();
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].icon, kMessageBoxIconWarning);
    EXPECT_NE(box.shown[0].text.find(std::string(l.Tr("audition.label.chain_upper")) + "!"), std::string::npos);
}

TEST_F(AuditionKeepTest, ThePromptWaitsForAFreeScreenAndIsDroppedWhenItsPreviewVanished) {
    PairWithPreview();
    box.otherModalOpen = true;
    ctrl->RequestKeepPrompt();
    ctrl->RenderKeepDialog();
    ctrl->RenderKeepDialog();
    // Each frame tries again while another dialog is open, so the request is put off and not lost:
    // two frames, two refusals, then the prompt opens in the third.
    EXPECT_EQ(box.refused, 2);
    EXPECT_FALSE(ctrl->promptShown());
    box.otherModalOpen = false;
    ctrl->RenderKeepDialog();
    EXPECT_TRUE(ctrl->promptShown());
    box.Answer(kMessageBoxResultCancel);
    box.Expire();  // (the answer is never taken: the prompt waits on)

    // A deferred anchor change whose preview went before the prompt could open is dropped.
    ctrl = nullptr;
    MakeController();
    const std::int32_t left = state.leftTrackId;
    ASSERT_EQ(ctrl->SetAnchor(0), AuditionController::kDeferred);
    box.otherModalOpen = true;
    ctrl->RenderKeepDialog();
    // The preview goes while the other dialog is still in the way, so the parked request has lost
    // the track it was going to ask about.
    ctrl->RemovePreview();
    box.otherModalOpen = false;
    ctrl->RenderKeepDialog();
    EXPECT_EQ(ctrl->promptState(), Prompt::Idle);
    // The single box counted is the one from the first half of the test; the second request opened
    // none.
    EXPECT_EQ(box.shown.size(), 1u);
    // The anchor change is dropped together with its question, so the pair is still the old one.
    EXPECT_EQ(state.leftTrackId, left);
}

TEST_F(AuditionKeepTest, WithoutAMessageBoxAWaitingRequestGoesOnWithoutTheCandidate) {
    PairWithPreview();
    AuditionController::Callbacks none;
    // The message box argument is left out and the callbacks are empty. The controller has no one
    // to ask and must not wait forever for an answer.
    ctrl = std::make_unique<AuditionController>(&model, nullptr, &state, none);
    const std::int32_t preview = state.previewTrackId;
    ASSERT_EQ(ctrl->SetAnchor(0), AuditionController::kDeferred);
    ctrl->RenderKeepDialog();
    EXPECT_EQ(ctrl->promptState(), Prompt::Idle);
    // Having no box works like answering No: the preview is removed and the waiting anchor change
    // is then carried out, within a single frame.
    EXPECT_FALSE(HasTrack(preview));
    EXPECT_EQ(state.leftTrackId, IdAt(0));
}

// Once kept, a track has no special treatment left: it separates a pair like any other, can be
// part of one, and the later removals do not touch it.
TEST_F(AuditionKeepTest, AKeptPreviewIsAnOrdinaryTrack) {
    PairWithPreview();
    test::LogCapture log;
    const std::int32_t kept = state.previewTrackId;
    ctrl->SaveKept();
    EXPECT_TRUE(log.Contains("Audition: save kept preview in the mix"));
    EXPECT_FALSE(model.GetTrack(2)->isAuditionPreview);
    EXPECT_FALSE(model.IsAuditionPreviewTrack(kept));
    EXPECT_EQ(state.leftTrackId, -1);
    EXPECT_TRUE(state.active);
    // Keeping adds no entry of its own; the insertion's entry is the only one in the history.
    EXPECT_EQ(test::UndoLabels(model), (std::vector<std::string>{"Audition: Insert Track"}));

    // The pair around it is now cleared by a reorder check like any other track would make it.
    state.leftTrackId = IdAt(1);
    state.rightTrackId = IdAt(3);
    // The ids name tracks 1 and 3 with the kept track between them at index 2. A preview there
    // would belong to the pair, but an ordinary track means the two are no longer neighbours.
    ctrl->ValidatePair();
    EXPECT_EQ(state.leftTrackId, -1);
    // And the deletion handling re-forms a pair that includes it.
    ArmPairAt(1);
    // The snapshot is taken before the deletion because RestoreState needs the old order to find
    // which neighbour replaces the deleted track.
    const AuditionSnapshot snap = ctrl->CaptureState();
    EXPECT_EQ(snap.trackIds.size(), 5u);
    model.RemoveTrack(1, 0);
    ctrl->RestoreState(snap);
    // The pair was track 1 and the kept track at 2. With track 1 gone the track before it steps in
    // on the left, and the kept one stays on the right.
    EXPECT_EQ(state.leftTrackId, IdAt(0));
    EXPECT_EQ(state.rightTrackId, kept);

    // SaveRemoved takes a preview out and drops the pair; leaving audition removes one too.
    ctrl->ClearPair();
    ArmPairAt(1);
    ASSERT_TRUE(ctrl->AuditionInsert(Candidate(698), false));
    const std::int32_t removed = state.previewTrackId;
    // SaveRemoved ends the preview and the pair and leaves the audition running; Cancel further
    // down also ends the audition.
    ctrl->SaveRemoved();
    EXPECT_FALSE(HasTrack(removed));
    EXPECT_EQ(state.leftTrackId, -1);
    ArmPairAt(1);
    ASSERT_TRUE(ctrl->AuditionInsert(Candidate(784), false));
    const std::int32_t cancelled = state.previewTrackId;
    ctrl->Cancel();
    EXPECT_FALSE(HasTrack(cancelled));
    EXPECT_FALSE(state.active);
    EXPECT_TRUE(log.Contains("Audition: cancelled, removed preview track"));
}

// The prompt texts are printf formats of the language files: English takes one string, and a
// German text whose conversions differ is dropped when the language is loaded.
class AuditionTextTest : public AuditionKeepTest {
protected:
    // Locale is one instance for the whole test program, so the shipped folder and English are put
    // back for the tests that follow. The folder is set first because LoadLanguage reads from it.
    void TearDown() override {
        Locale::Instance().SetProgramFolder(test::SourceDir());
        Locale::Instance().LoadLanguage("en");
        AuditionKeepTest::TearDown();
    }
    // Chooses German from a language folder of our own: English as shipped and the German text.
    void LoadGerman(const std::string& keepText) {
        const std::string folder = home.Root() + "/prog";
        std::filesystem::create_directories(folder + "/lang");
        // Overwriting is allowed because a test may call this more than once with the same folder.
        std::filesystem::copy_file(test::SourceDir() + "/lang/en.json", folder + "/lang/en.json",
                                   std::filesystem::copy_options::overwrite_existing);
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before LoadLanguage opens it.
        std::ofstream(folder + "/lang/de.json") << "{\n  \"audition.keep.text\": \"" << keepText << "\"\n}\n";
        Locale::Instance().SetProgramFolder(folder);
        ASSERT_TRUE(Locale::Instance().LoadLanguage("de"));
    }
    // Opens the keep prompt under the current language and returns its text, leaving the preview
    // in place so that it can be called again.
    std::string KeepPromptBody() {
        box = test::ScriptedMessageBox{};
        ctrl->RequestKeepPrompt();
        ctrl->RenderKeepDialog();
        EXPECT_EQ(box.shown.size(), 1u);
        // EXPECT does not stop the function, so an empty list is handled here instead of reading
        // its first element.
        const std::string body = box.shown.empty() ? std::string() : box.shown[0].text;
        box.Answer(kMessageBoxResultYes);
        box.Expire();
        // The Yes is not collected by this controller, so the preview is not turned into an
        // ordinary track. The new controller starts with no prompt waiting.
        ctrl = nullptr;
        MakeController();
        return body;
    }
};

TEST_F(AuditionTextTest, EnglishTakesOneStringAndABadTranslationIsDroppedAtLoad) {
    for (const char* key : {"audition.keep.text", "audition.save.text"}) {
        // The conversions are compared and not the wording, so the English text can be rephrased
        // as long as it takes one string.
        EXPECT_EQ(Locale::ExtractFormatSpecs(Locale::Instance().Tr(key)), Locale::ExtractFormatSpecs("%s")) << key;
    }
    PairWithPreview();
    {
        test::LogCapture log;
        // A number conversion where English has a string would make the formatting read the wrong
        // kind of argument; the text is therefore refused at load, with a log line naming the
        // language and the key.
        LoadGerman("%d behalten?");
        EXPECT_TRUE(log.Contains("Locale: format-spec mismatch in de[audition.keep.text]"));
    }
    // No English fallback: the key itself, shown as it is.
    EXPECT_EQ(KeepPromptBody(), "audition.keep.text");

    // 600 bytes of two-byte characters after the noun: cut to 511 bytes between characters.
    std::string umlauts;
    // 300 characters of two bytes each make 600 bytes, well over the limit of 511.
    for (int i = 0; i < 300; ++i) umlauts += "\xC3\xA4";
    LoadGerman("%s " + umlauts);
    const std::string body = KeepPromptBody();
    EXPECT_LE(body.size(), 511u);
    // One byte of slack: a cut at 511 that falls inside a character has to give up its first byte
    // too, leaving 510.
    EXPECT_GE(body.size(), 510u);
    // German names no noun, and there is no English fallback: the noun is its key.
    const std::string noun = "audition.label.track ";
    ASSERT_EQ(body.substr(0, noun.size()), noun);
    // The noun and its space take 21 bytes, so a full 511 leaves 490, which is 245 whole
    // characters. An odd remainder would mean that the last one was cut in half.
    EXPECT_EQ((body.size() - noun.size()) % 2, 0u) << "whole two-byte characters only";
}

}  // namespace
}  // namespace qrtn
