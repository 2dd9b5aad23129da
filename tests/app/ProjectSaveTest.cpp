// Saving, autosave and the project actions of the session, without a window: a scripted message
// box, a scripted save dialog and a fake clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppCore.h"
#include "app/AutosaveWriter.h"
#include "app/ProjectSession.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "project/ProjectPaths.h"
#include "project/ProjectWriter.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"
#include "ui/library/AuditionController.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// Runs a session on a core without any window. The core owns the mix and the document state, the
// session works on both through a raw pointer, and the menu callbacks lead into the session.
// Nothing moves by itself: a test sets dialogAnswer, answers the box, advances the clock and calls
// Frame() for each turn of the loop, then looks at the document, the files and the counters.
class ProjectSaveTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        core = std::make_unique<AppCore>();
        // Set before Build(), which copies it into the session's deps; a later change needs
        // another Build().
        autosaveFolder = home.Root() + "/autosave";
        Build();
    }
    void TearDown() override {
        // The session points into the core, so it goes while the core still exists.
        session.reset();
        core.reset();
    }

    // The session on the core; called again after changing deps.
    void Build() {
        session.reset();
        // The mix outlives a session, so the listeners of the one before are dropped; otherwise
        // they would pile up with each Build().
        core->mix.changeListeners.clear();
        ProjectSessionDeps deps;
        deps.core = core.get();
        deps.box = &box;
        deps.clock = &clock;
        deps.audition = audition.get();
        // Reads dialogAnswer when the dialog is asked for, so a test can change it without a new
        // Build(). An empty answer stands for a cancelled dialog.
        deps.saveProjectDialog = [this](const std::string& proposed) {
            proposedNames.push_back(proposed);
            return dialogAnswer;
        };
        deps.closeWindow = [this] { ++closes; };
        deps.noteProjectSaved = [this] { ++savedNotices; };
        // An empty override makes the session use its default folder under the configuration home.
        deps.autosaveFolderOverride = autosaveFolder;
        session = std::make_unique<ProjectSession>(std::move(deps));
        session->WireSaveCommands(menu);
    }

    // A dirty mix of n short tracks.
    void MakeMix(int n) {
        // Tracks follow each other without a gap: n = 3 gives starts 0, 8 and 16 s and an end at
        // 24 s. Dirty is set by the session's listener on the mix, so Build() must have run
        // before.
        test::MixBuilder builder(core->mix);
        for (int i = 0; i < n; ++i) builder.Track({.bpm = 174.0f, .duration = 8.0f, .start = 8.0f * i});
        core->mix.NotifyChanged();
        ASSERT_TRUE(core->document.dirty);
    }

    // The prompt steps of one frame, in the loop's order.
    void Frame() {
        // A question and its answer take separate frames: one call shows the box, the test
        // answers, the next call acts on it. A clean mix needs no question, and its quit is done
        // within one call.
        session->StepClearAll();
        session->StepQuitRequest(false);
        session->StepAuditionSavePrompt();
        session->StepPendingAction();
    }

    // Autosave() only hands a copy to the writer; waiting makes both the file and autosaveWritten
    // ready to check.
    void AutosaveNow() {
        session->Autosave();
        session->WaitForAutosave();
    }

    // The file the mix saves to path, time stamps blanked.
    std::string Saved(const std::string& path) {
        // The serializer takes the project's folder as well as the mix, so path has to lie in the
        // folder of the file it is compared with.
        return WithoutTimeStamps(ProjectIO::SerializeProject(core->mix, ProjectIO::ProjectDirOf(path)));
    }
    static std::string WithoutTimeStamps(std::string text) {
        // The keys include the space and the opening quote, so they match only this exact JSON
        // spacing. The 20 characters after them become 20 '#', which lets files written at
        // different moments compare equal; a missing key is skipped.
        for (const char* key : {"\"createdAt\": \"", "\"modifiedAt\": \""}) {
            const std::size_t at = text.find(key);
            if (at != std::string::npos) text.replace(at + std::strlen(key), 20, 20, '#');
        }
        return text;
    }

    std::unique_ptr<AppCore> core;
    test::ScriptedMessageBox box;
    test::FakeClock clock;
    // Null unless a test makes one; Build() passes the raw pointer, so it has to run again
    // afterwards.
    std::unique_ptr<AuditionController> audition;
    std::unique_ptr<ProjectSession> session;
    // Lives apart from the session, so its callbacks can still be called after the session is
    // gone.
    MainMenuBar::Callbacks menu;
    std::string autosaveFolder;
    std::string dialogAnswer;
    std::vector<std::string> proposedNames;
    int closes = 0;
    int savedNotices = 0;
    // Looks the document up at each call, as some tests replace the core and a kept reference
    // would dangle.
    DocumentState& doc() { return core->document; }
};

TEST_F(ProjectSaveTest, AutosavePathLooksForTheExtensionInTheFileNameOnly) {
    struct Case {
        const char* project;
        const char* autosave;
    };
    // In "/home/dj/v1.2/mix" the last dot belongs to the folder; cutting there would give
    // "/home/dj/v1.autosave.qrtx". The dot that begins ".mix" starts no extension either, and of
    // "set.final.qrtx" only the last part is replaced.
    const Case cases[] = {
        {"/home/dj/Mixes/Friday.qrtx", "/home/dj/Mixes/Friday.autosave.qrtx"},
        {"/home/dj/Mixes/Friday", "/home/dj/Mixes/Friday.autosave.qrtx"},
        {"/home/dj/v1.2/mix", "/home/dj/v1.2/mix.autosave.qrtx"},
        {"/home/dj/v1.2/set.final.qrtx", "/home/dj/v1.2/set.final.autosave.qrtx"},
        {"/home/dj/.mix", "/home/dj/.mix.autosave.qrtx"},
        {"relative.qrtx", "relative.autosave.qrtx"},
    };
    for (const Case& c : cases) {
        doc().path = c.project;
        EXPECT_EQ(session->AutosavePath(), c.autosave) << c.project;
    }
    doc().path.clear();
    EXPECT_EQ(session->AutosavePath(),
              autosaveFolder + "/Untitled_" + std::to_string(doc().untitledNumber) + ".autosave.qrtx");
    // The fixture only names this folder and never makes it, so its presence is the session's
    // work.
    EXPECT_TRUE(fs::is_directory(autosaveFolder));
    // 0x7FFFFFFF is the largest positive 32-bit signed value, so the number stays positive in a
    // signed int too.
    EXPECT_LE(doc().untitledNumber, 0x7FFFFFFFu);
}

TEST_F(ProjectSaveTest, UntitledAutosavesGoToTheRoamingFolderAndNowhereWhenItCannotBeMade) {
    // Without the override the session has to find the folder itself, inside the test's own home.
    autosaveFolder.clear();
    Build();
    EXPECT_EQ(session->UntitledAutosaveFolder(), home.ConfigHome() + "/Quarrytone/Autosave");
    EXPECT_TRUE(fs::is_directory(home.ConfigHome() + "/Quarrytone/Autosave"));

    // A regular file stands where the parent folder would be, so making the folder fails whatever
    // rights the test runs with.
    test::WriteFileBytes(home.Root() + "/plain", "x");
    autosaveFolder = home.Root() + "/plain/Autosave";
    Build();
    // An empty path is how the session says there is no place to write; the autosave below then
    // leaves autosaveWritten false and reports nothing to the test.
    EXPECT_EQ(session->AutosavePath(), "");
    MakeMix(1);
    AutosaveNow();  // silently nothing
    EXPECT_FALSE(doc().autosaveWritten);
}

TEST_F(ProjectSaveTest, AutosaveWritesOnlyADirtyLoadedMixWithoutPreviews) {
    AuditionState auditionState;
    enum Setup { kClean, kPreviewTrack, kPreviewChain, kLoading, kEmpty, kFailingFolder, kWritten };
    struct Case {
        Setup setup;
        const char* name;
    };
    // All but the last setup spoil one condition of a write; "written" spoils none and shows that
    // the others fail for their own reason.
    const Case cases[] = {{kClean, "clean"},
                          {kPreviewTrack, "preview track"},
                          {kPreviewChain, "preview chain"},
                          {kLoading, "loading"},
                          {kEmpty, "empty mix"},
                          {kFailingFolder, "failing folder"},
                          {kWritten, "written"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core = std::make_unique<AppCore>();
        Build();
        test::LogCapture log;
        // Each case has its own file name, so a file left by one cannot pass for the result of
        // another.
        doc().path = home.Root() + "/sets/" + c.name + ".qrtx";
        fs::create_directories(home.Root() + "/sets");
        if (c.setup != kEmpty) MakeMix(2);
        // Marked dirty by hand, so that only the lack of tracks can hold the write back.
        if (c.setup == kEmpty) session->MarkDirty();
        if (c.setup == kClean) doc().dirty = false;
        auditionState = AuditionState();
        core->mix.auditionState = &auditionState;
        if (c.setup == kPreviewTrack) auditionState.previewTrackId = 2;
        if (c.setup == kPreviewChain) auditionState.previewTrackIds = {1, 2};
        if (c.setup == kLoading) session->load.loading = true;
        // Only "sets" was created. The autosave goes beside the project, so this one is tried and
        // fails, while the other unwanted cases are never tried.
        if (c.setup == kFailingFolder) doc().path = home.Root() + "/missing/set.qrtx";
        // Taken after the setup, whose own edits move the revision.
        const std::uint64_t revision = core->mix.revision;
        AutosaveNow();
        const std::string autosave = session->AutosavePath();
        const bool wanted = c.setup == kWritten;
        EXPECT_EQ(fs::exists(autosave), wanted);
        EXPECT_EQ(doc().autosaveWritten, wanted);
        EXPECT_EQ(log.Contains("Autosave: wrote " + autosave), wanted);
        // The bytes are a UTF-8 em dash, with the reason after it. Only a failed write logs this;
        // a skipped one logs neither line.
        EXPECT_EQ(log.Contains("Autosave: failed " + autosave + " \xE2\x80\x94 "), c.setup == kFailingFolder);
        // An autosave never cleans the mix nor moves it.
        EXPECT_EQ(doc().dirty, c.setup != kClean);
        EXPECT_EQ(core->mix.revision, revision);
        if (wanted) EXPECT_EQ(WithoutTimeStamps(test::ReadFileBytes(autosave)), Saved(autosave));
        session->load.loading = false;
        // The state is local to the test while the core belongs to the fixture, so the pointer is
        // taken back before the state goes.
        core->mix.auditionState = nullptr;
    }
}

TEST_F(ProjectSaveTest, TheWriterSavesTheCopyTakenAtTheRequestNotTheMixAfterIt) {
    MakeMix(3);
    doc().path = home.Root() + "/copy.qrtx";
    // The autosave lies in the same folder as the project, so this text can be compared with it
    // directly.
    const std::string before = Saved(doc().path);
    session->Autosave();
    // The mix changes while the copy may still be written: the file holds the copy, and the
    // autosave does not count for the changed mix.
    test::MixBuilder(core->mix).Track({.bpm = 174.0f, .duration = 8.0f, .start = 24.0f});
    core->mix.NotifyChanged();
    session->WaitForAutosave();
    EXPECT_EQ(WithoutTimeStamps(test::ReadFileBytes(session->AutosavePath())), before);
    // The file is on disk, yet the flag speaks for the mix as it is now, which has a fourth track
    // the file lacks.
    EXPECT_FALSE(doc().autosaveWritten);
    EXPECT_TRUE(doc().dirty);
}

TEST_F(ProjectSaveTest, TheTimerAutosavesEverySixtySecondsOfTheLoop) {
    MakeMix(1);
    doc().path = home.Root() + "/timer.qrtx";
    const std::string autosave = session->AutosavePath();
    // The first tick only sets the starting point. At 59,999 ms nothing is written; one more
    // millisecond makes 60,000, and the limit itself counts.
    session->AutosaveTick();  // the loop starts
    clock.AdvanceMs(59'999);
    session->AutosaveTick();
    session->WaitForAutosave();
    EXPECT_FALSE(fs::exists(autosave));
    clock.AdvanceMs(1);
    session->AutosaveTick();
    session->WaitForAutosave();
    EXPECT_TRUE(fs::exists(autosave));
    EXPECT_TRUE(doc().autosaveWritten);
    // An edit: the next write comes only after another 60 s.
    core->mix.NotifyChanged();
    // The edit withdraws the flag at once, without waiting for the next write.
    EXPECT_FALSE(doc().autosaveWritten);
    // Removed so that finding the file again proves a second write.
    fs::remove(autosave);
    // The interval runs from the last write at 60 s, not from the edit: 30 s later is too early,
    // and the second 30 s reach 120 s.
    clock.AdvanceMs(30'000);
    session->AutosaveTick();
    session->WaitForAutosave();
    EXPECT_FALSE(fs::exists(autosave));
    clock.AdvanceMs(30'000);
    session->AutosaveTick();
    session->WaitForAutosave();
    session->AutosaveTick();  // collects the outcome, as the next frame does
    EXPECT_TRUE(fs::exists(autosave));
    EXPECT_TRUE(doc().autosaveWritten);
}

TEST_F(ProjectSaveTest, SelectionLoopAndEmptyTempoChangesLeaveTheMixClean) {
    core->mix.SetMasterBPM(172.0f);  // empty and never saved
    EXPECT_FALSE(doc().dirty);
    test::MixBuilder(core->mix)
        .Track({.bpm = 174.0f, .duration = 8.0f})
        .Track({.bpm = 174.0f, .duration = 8.0f, .start = 8.0f});
    core->mix.NotifyChanged();
    // Adding the tracks dirtied the mix; cleared by hand so that only the selection and the loop
    // range could set it again.
    doc().dirty = false;
    core->mix.SelectTrack(1, false);
    core->mix.SetLoopRange(1.0f, 4.0f);
    EXPECT_FALSE(doc().dirty);
    // Changes inside a drag count once the drag has ended.
    core->mix.gesture.isInteractiveDrag = true;
    core->mix.NotifyChange(MixChangeKind::Items, 0);
    EXPECT_FALSE(doc().dirty);
    // The flag is dropped before the finish call, which then reports the change held back during
    // the drag.
    core->mix.gesture.isInteractiveDrag = false;
    core->mix.FinishInteractiveChange();
    EXPECT_TRUE(doc().dirty);
}

TEST_F(ProjectSaveTest, SaveDeletesTheAutosavesOfTheOldAndTheNewPath) {
    MakeMix(2);
    AutosaveNow();
    const std::string untitledAutosave = session->AutosavePath();
    ASSERT_TRUE(fs::exists(untitledAutosave));
    const std::string target = home.Root() + "/Sets/A.qrtx";
    fs::create_directories(home.Root() + "/Sets");
    // Stands for an autosave left beside the target by an earlier run; the save has to remove it
    // along with the untitled one.
    test::WriteFileBytes(home.Root() + "/Sets/A.autosave.qrtx", "stale");
    test::LogCapture log;
    dialogAnswer = target;
    menu.onSave();  // untitled: the dialog
    // An untitled mix offers the translated default name.
    EXPECT_EQ(proposedNames, std::vector<std::string>{Tr("export.default_basename")});
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(untitledAutosave));
    EXPECT_FALSE(fs::exists(home.Root() + "/Sets/A.autosave.qrtx"));
    EXPECT_EQ(doc().path, target);
    EXPECT_FALSE(doc().dirty);
    EXPECT_EQ(savedNotices, 1);
    EXPECT_TRUE(log.Contains("Project saved: " + target));
    EXPECT_EQ(Settings::GetRecentProjects(), std::vector<std::string>{target});

    // Save As to a new name deletes the old path's autosave.
    core->mix.NotifyChanged();
    AutosaveNow();
    ASSERT_TRUE(fs::exists(home.Root() + "/Sets/A.autosave.qrtx"));
    dialogAnswer = home.Root() + "/Sets/B.qrtx";
    menu.onSaveAs();
    // The dialog is offered the bare name of the current project, without folder or extension: "A"
    // for A.qrtx.
    EXPECT_EQ(proposedNames.back(), "A");
    EXPECT_FALSE(fs::exists(home.Root() + "/Sets/A.autosave.qrtx"));
    // Only the autosave of the old path goes; the project saved there stays.
    EXPECT_TRUE(fs::exists(home.Root() + "/Sets/A.qrtx"));
    EXPECT_EQ(doc().path, home.Root() + "/Sets/B.qrtx");
}

TEST_F(ProjectSaveTest, AFailedSaveKeepsTheMixDirtyAndSaysWhy) {
    MakeMix(1);
    doc().path = home.Root() + "/old.qrtx";
    test::LogCapture log;
    const std::string target = home.Root() + "/no/such/folder/new.qrtx";
    dialogAnswer = target;
    // True asks for a new name even though the mix has a path. The chosen folder does not exist,
    // so the write fails, and the document keeps its old path because the new one is taken over
    // only after a successful save.
    EXPECT_FALSE(session->SaveOrSaveAsProject(true));
    EXPECT_TRUE(doc().dirty);
    EXPECT_EQ(doc().path, home.Root() + "/old.qrtx");
    EXPECT_EQ(savedNotices, 0);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].title, "Save project");
    // rfind with position 0 can match only at the start, so this checks the beginning of the text;
    // the next check asks for something after it, the reason.
    EXPECT_EQ(box.shown[0].text.rfind("Failed to save project:\n" + target + "\n\n", 0), 0u) << box.shown[0].text;
    EXPECT_GT(box.shown[0].text.size(), ("Failed to save project:\n" + target + "\n\n").size());
    EXPECT_EQ(box.shown[0].icon, kMessageBoxIconError);
    EXPECT_TRUE(log.Contains("Project save failed: " + target + " \xE2\x80\x94 "));
}

TEST_F(ProjectSaveTest, SaveOnAnUntitledMixAsksAndACancelChangesNothing) {
    MakeMix(1);
    dialogAnswer.clear();
    EXPECT_FALSE(session->SaveOrSaveAsProject(false));
    EXPECT_EQ(proposedNames.size(), 1u);
    EXPECT_TRUE(doc().dirty);
    EXPECT_EQ(doc().path, "");
    // A cancel is the user's choice, not a failure, so no error box comes up.
    EXPECT_TRUE(box.shown.empty());
    EXPECT_EQ(savedNotices, 0);
}

TEST_F(ProjectSaveTest, NewProjectIsUndoneInOneStep) {
    MakeMix(3);
    doc().path = home.Root() + "/x.qrtx";
    const std::string before = Saved(doc().path);
    // Only records the request; the question is shown by the next frame and the answer carried out
    // by the one after it.
    menu.onNew();
    EXPECT_TRUE(session->openRequested);
    Frame();  // the question
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].title, Tr("project.unsaved_title"));
    box.Answer(kMessageBoxResultNo);
    Frame();
    EXPECT_EQ(core->mix.GetTrackCount(), 0u);
    EXPECT_EQ(doc().path, "");
    EXPECT_FALSE(doc().dirty);
    ASSERT_TRUE(core->mix.Undo());
    EXPECT_EQ(core->mix.GetTrackCount(), 3u);
    // Names the path outright, since the new project emptied doc().path and the text has to be
    // made for the same folder as before.
    EXPECT_EQ(Saved(home.Root() + "/x.qrtx"), before);
}

TEST_F(ProjectSaveTest, ClearAllAsksThenKeepsThePathAndMarksTheMixDirty) {
    MakeMix(2);
    doc().path = home.Root() + "/keep.qrtx";
    doc().dirty = false;
    // Set by hand so that finding it false after the clear proves the clear reset it.
    doc().autosaveWritten = true;
    menu.onClearAll();
    // Unlike New, Clear All shows its question at once, without a frame; only the answer waits for
    // StepClearAll.
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].title, Tr("dialog.clear_all_title"));
    EXPECT_TRUE(box.shown[0].danger);
    box.Answer(kMessageBoxResultCancel);
    Frame();
    EXPECT_EQ(core->mix.GetTrackCount(), 2u);

    menu.onClearAll();
    box.Answer(kMessageBoxResultOk);
    Frame();
    EXPECT_EQ(core->mix.GetTrackCount(), 0u);
    EXPECT_EQ(doc().path, home.Root() + "/keep.qrtx");
    EXPECT_TRUE(doc().dirty);
    EXPECT_FALSE(doc().autosaveWritten);
    ASSERT_TRUE(core->mix.Undo());
    EXPECT_EQ(core->mix.GetTrackCount(), 2u);
    // An empty mix is not asked about.
    core->mix.ClearAll();
    menu.onClearAll();
    // Still the two boxes from before: the call on the empty mix added none.
    EXPECT_EQ(box.shown.size(), 2u);
}

// The quit through the pending action, for each state of the mix and answer.
TEST_F(ProjectSaveTest, QuitAsksAboutUnsavedChangesAndSavesFirstOnYes) {
    enum Answer { kNone, kCancel, kNo, kYesSaves, kYesSaveFails, kYesDialogCancelled };
    struct Case {
        const char* name;
        bool dirty;
        bool titled;
        Answer answer;
        bool closes;
        bool savedFile;
    };
    const Case cases[] = {
        {"clean closes at once", false, true, kNone, true, false},
        {"cancel keeps the window", true, true, kCancel, false, false},
        {"no closes without saving", true, true, kNo, true, false},
        {"yes saves then closes", true, true, kYesSaves, true, true},
        {"yes with a failing save stays", true, true, kYesSaveFails, false, false},
        {"yes with the dialog cancelled stays", true, false, kYesDialogCancelled, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core = std::make_unique<AppCore>();
        box = test::ScriptedMessageBox();
        closes = 0;
        Build();
        MakeMix(1);
        // Every case has a different answer, so its number gives each a folder of its own and a
        // file saved by one is not found by another.
        const std::string folder = home.Root() + "/" + std::to_string(static_cast<int>(c.answer));
        fs::create_directories(folder);
        // The folder "gone" is never made, so the save of that case fails. The untitled case keeps
        // an empty path and, with an empty dialogAnswer, meets a cancelled dialog.
        if (c.titled) doc().path = (c.answer == kYesSaveFails ? folder + "/gone/set.qrtx" : folder + "/set.qrtx");
        doc().dirty = c.dirty;
        dialogAnswer.clear();
        core->quitRequested = true;
        Frame();
        // The request is used up by the first frame; from there the pending action carries the
        // quit, so one close cannot ask twice.
        EXPECT_FALSE(core->quitRequested);
        if (c.answer != kNone) {
            ASSERT_EQ(box.shown.size(), 1u);
            EXPECT_EQ(box.shown[0].text, Tr("project.unsaved_text"));
            EXPECT_EQ(box.shown[0].buttons, kMessageBoxYesNoCancel);
            EXPECT_EQ(box.shown[0].icon, kMessageBoxIconWarning);
            // The window stays open while the question waits for its answer.
            EXPECT_EQ(closes, 0);
            box.Answer(c.answer == kCancel ? kMessageBoxResultCancel
                                           : (c.answer == kNo ? kMessageBoxResultNo : kMessageBoxResultYes));
            Frame();
            Frame();
        }
        EXPECT_EQ(closes, c.closes ? 1 : 0);
        EXPECT_EQ(session->pending.kind, PendingActionKind::Nothing);
        EXPECT_EQ(fs::exists(folder + "/set.qrtx"), c.savedFile);
        if (!c.closes) {
            // Not asked again until the next close.
            box.Answer(kMessageBoxResultOk);  // the failed save's box, if any
            box.Expire();
            Frame();
            Frame();
            // Counted by title, as a failed save adds a box of its own that must not count as a
            // second question.
            const auto asked = std::count_if(box.shown.begin(), box.shown.end(), [](const auto& shown) {
                return shown.title == Tr("project.unsaved_title");
            });
            EXPECT_EQ(asked, 1);
            EXPECT_EQ(closes, 0);
        }
    }
}

TEST_F(ProjectSaveTest, AQuitBySignalAsksNothingAndWritesTheAutosave) {
    MakeMix(2);
    core->quitRequested = true;
    core->quitBySignal = true;
    // A held quit is kept, not lost: quitRequested stays set, and the next Frame(), which passes
    // false, closes the window.
    session->StepQuitRequest(/*holdQuit=*/true);
    EXPECT_EQ(closes, 0) << "maintenance holds the quit";
    Frame();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(box.shown.empty());
    // Checked without a WaitForAutosave() here, so the quit itself has to finish the write before
    // it closes.
    EXPECT_TRUE(fs::exists(session->AutosavePath()));
    EXPECT_TRUE(doc().autosaveWritten);
}

TEST_F(ProjectSaveTest, SaveWithAPreviewInTheMixAsksAboutThePreviewFirst) {
    AuditionState state;
    core->mix.auditionState = &state;
    // Shares the scripted box, so the audition's question lands in the same box.shown list as the
    // session's; Build() then hands the controller to a new session.
    audition =
        std::make_unique<AuditionController>(&core->mix, &core->engine, &state, AuditionController::Callbacks{}, &box);
    Build();
    MakeMix(3);
    state.active = true;
    state.previewTrackId = 3;
    // Id 3 and index 2 are the same track, the last of the three; the state and the track have to
    // agree on which one is the preview.
    core->mix.doc.tracks[2].isAuditionPreview = true;
    doc().path = home.Root() + "/preview.qrtx";
    // Enter asks the audition's question first: "No" takes the preview out, then saves.
    core->quitRequested = true;
    Frame();
    box.Answer(kMessageBoxResultYes);  // save first
    Frame();
    // Yes did not save yet: the save waits for the audition's answer, and the quit waits for the
    // save.
    EXPECT_TRUE(session->auditionSave.pending);
    EXPECT_FALSE(fs::exists(doc().path)) << "nothing saved before the audition's answer";
    Frame();
    ASSERT_EQ(box.shown.size(), 2u);
    EXPECT_EQ(box.shown[1].title, Tr("audition.save.title"));
    EXPECT_EQ(box.shown[1].text, audition->FormatSavePrompt());
    // A further Save while the save is deferred does nothing.
    menu.onSave();
    box.Answer(kMessageBoxResultNo);
    Frame();
    Frame();
    // No removed the preview, leaving 3 - 1 = 2 tracks; only then did the deferred save run, and
    // the close after it.
    EXPECT_EQ(core->mix.GetTrackCount(), 2u);
    EXPECT_TRUE(fs::exists(doc().path));
    EXPECT_FALSE(doc().dirty);
    EXPECT_EQ(closes, 1);
    core->mix.auditionState = nullptr;
}

TEST_F(ProjectSaveTest, TheMenuAndTheListenerReachTheSessionOnlyWhileItLives) {
    MakeMix(1);
    menu.onExit();
    // Exit only sets the pending action; no frame runs, so no question is shown before the session
    // goes.
    EXPECT_EQ(session->pending.kind, PendingActionKind::Exit);
    session.reset();
    // Nothing left to reach: neither crashes nor writes.
    menu.onSave();
    menu.onNew();
    core->mix.NotifyChanged();
    EXPECT_TRUE(proposedNames.empty());
}

TEST_F(ProjectSaveTest, ARecoveredFileGoesOnlyAfterTheRestoredMixWasAutosaved) {
    fs::create_directories(autosaveFolder);
    // Autosaves of earlier runs: the newest three are kept.
    for (int i = 0; i < 6; ++i) {
        const std::string old = autosaveFolder + "/Untitled_" + std::to_string(100 + i) + ".autosave.qrtx";
        test::WriteFileBytes(old, "old");
        // The higher the number, the newer the file: 100 is 10 hours old, 105 is 5 hours old.
        fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
    }
    const std::string recovered = autosaveFolder + "/Untitled_105.autosave.qrtx";
    MakeMix(1);
    doc().recoveredFileToDelete = recovered;
    // A failing autosave keeps it.
    const std::string keepFolder = autosaveFolder;
    // The folder is missing, so this autosave fails. The recovered file is then still the only
    // copy on disk and has to stay.
    doc().path = home.Root() + "/missing/x.qrtx";
    AutosaveNow();
    EXPECT_TRUE(fs::exists(recovered));
    doc().path.clear();
    AutosaveNow();
    EXPECT_FALSE(fs::exists(recovered));
    EXPECT_EQ(doc().recoveredFileToDelete, "");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(keepFolder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    const std::string own = "Untitled_" + std::to_string(doc().untitledNumber) + ".autosave.qrtx";
    // Of the six, 105 goes as the recovered file and 100 and 101 as the oldest, which leaves 102
    // to 104 beside the file just written.
    std::vector<std::string> expected = {"Untitled_102.autosave.qrtx", "Untitled_103.autosave.qrtx",
                                         "Untitled_104.autosave.qrtx", own};
    // Where the mix's own number sorts among the others is not known beforehand, so both lists are
    // sorted.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

TEST_F(ProjectSaveTest, ARestoredSiblingAutosaveIsNotDeletedByItsOwnRewrite) {
    const std::string project = home.Root() + "/set.qrtx";
    MakeMix(1);
    doc().path = project;
    // The recovered file is the very path the autosave of set.qrtx writes to. Deleting it after
    // the write would destroy the new autosave, so only the note to delete it is cleared.
    doc().recoveredFileToDelete = home.Root() + "/set.autosave.qrtx";
    AutosaveNow();
    EXPECT_TRUE(fs::exists(home.Root() + "/set.autosave.qrtx"));
    EXPECT_EQ(doc().recoveredFileToDelete, "");
    EXPECT_TRUE(doc().autosaveWritten);
}

TEST_F(ProjectSaveTest, TheTitleShowsTheDocumentAndItsSaveState) {
    struct Case {
        const char* path;
        bool tracks;
        bool dirty;
        bool autosaved;
    };
    const Case cases[] = {{"", false, false, false},
                          {"", true, true, false},
                          {"/m/a.b.qrtx", true, true, true},
                          {"/m/a.qrtx", false, false, false}};
    for (const Case& c : cases) {
        core->mix.ClearAll();
        if (c.tracks) test::MixBuilder(core->mix).Track({});
        // Set after the tracks, as a change of the mix can itself alter dirty and autosaveWritten
        // through the listener.
        doc().path = c.path;
        doc().dirty = c.dirty;
        doc().autosaveWritten = c.autosaved;
        const TitleInputs inputs = session->Title();
        EXPECT_EQ(inputs.projectPath, c.path);
        EXPECT_EQ(inputs.hasTracks, c.tracks);
        EXPECT_EQ(inputs.dirty, c.dirty);
        EXPECT_EQ(inputs.autosaveWritten, c.autosaved);
    }
}

TEST(AutosaveWriterTest, ANewerRequestReplacesTheWaitingOneAndShutdownIsIdempotent) {
    test::TempHome home;
    MixModel a;
    test::MixBuilder(a).Track({.bpm = 174.0f, .duration = 8.0f});
    AutosaveWriter writer;
    // Sent in one burst: while one write runs, a newer request takes the place of the one waiting,
    // so fewer than 20 outcomes come back.
    for (int i = 0; i < 20; ++i)
        writer.Submit({a.CreateSnapshot(), home.Root() + "/w" + std::to_string(i) + ".qrtx", std::uint64_t(i)});
    writer.WaitIdle();
    const std::vector<AutosaveOutcome> outcomes = writer.TakeOutcomes();
    ASSERT_FALSE(outcomes.empty());
    EXPECT_LT(outcomes.size(), 20u) << "waiting requests were replaced, not queued";
    for (const AutosaveOutcome& outcome : outcomes) EXPECT_TRUE(outcome.ok) << outcome.error;
    writer.Shutdown();
    // A second shutdown has to return quietly.
    writer.Shutdown();
    // After the shutdown a request is dropped, and WaitIdle() has to return instead of waiting for
    // a write that will not come.
    writer.Submit({a.CreateSnapshot(), home.Root() + "/late.qrtx", 99});
    writer.WaitIdle();
    EXPECT_FALSE(std::filesystem::exists(home.Root() + "/late.qrtx"));
}

}  // namespace
}  // namespace qrtn
