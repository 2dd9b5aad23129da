// The start-up gate on a fake clock (the update check's wait, what's new, the start screen, a
// user already busy with a mix), the recovery question for a leftover autosave and for a newer
// autosave beside a saved project, and which autosave is offered.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/AppCore.h"
#include "app/ProjectSession.h"
#include "app/UpdateFlow.h"
#include "core/MessageBox.h"
#include "project/AnalysisFrame.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"
#include "ui/dialogs/ImGuiWhatsNewDialog.h"
#include "ui/dialogs/StartScreen.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using State = StartupGateState;

// Sets a file's last-write time to a fixed point plus seconds, so that "newer" is exact.
void Stamp(const std::string& path, int seconds) {
    // The base is static so that stamps made at different moments of the run share one origin and
    // differ exactly by their seconds. It lies a day back, so a file the code under test writes
    // itself is newer than a stamped one.
    static const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(path, base + std::chrono::seconds(seconds));
}

// The text is not empty because an empty autosave is not offered for recovery. The stamp comes
// after the write, which would otherwise reset the file's time.
std::string WriteAutosave(const std::string& path, int seconds) {
    test::WriteFileBytes(path, "{\"formatVersion\":2}");
    Stamp(path, seconds);
    return path;
}

// Drives the gate by hand, without a window or a worker: a test calls InitStartupGate, moves the
// time, answers the scripted box and runs frames, then reads the gate's state. Commands meant for
// the worker are collected in pushed, so a project "loads" here only as far as its request.
class StartupGateTest : public test::TempHomeTest {
protected:
    // The order matters: the session takes plain pointers to the core, the services and the update
    // flow, so these are built first. The autosave folder is asked from the session and so can be
    // created only after it.
    void SetUp() override {
        core = std::make_unique<AppCore>();
        UpdateFlow::Deps updateDeps;
        updateDeps.push = [this](WorkerCommand&& command) {
            pushed.push_back(std::move(command));
            return true;
        };
        updateDeps.box = &box;
        updateDeps.clock = &clock;
        updates = std::make_unique<UpdateFlow>(std::move(updateDeps));
        services.model = &core->mix;
        services.state = &core->analysis;
        session = MakeSession();
        autosaveFolder = session->RecoveryAutosaveFolder();
        fs::create_directories(autosaveFolder);
    }

    // Builds a session over the fixture's present objects. Tests call it again to drop the gate,
    // load and recovery state of an earlier case, and after changing whatsNewDialog, which is read
    // only here.
    std::unique_ptr<ProjectSession> MakeSession() {
        ProjectSessionDeps deps;
        deps.core = core.get();
        deps.analysis = &services;
        deps.box = &box;
        // The gate's time is the fixture's now, read afresh at each call, so adding to now is
        // enough to bring a deadline nearer. The update flow runs on the separate fake clock.
        deps.uiClock = [this] { return now; };
        deps.pushWorker = [this](WorkerCommand&& command) {
            pushed.push_back(std::move(command));
            return true;
        };
        deps.startScreen = &startScreen;
        deps.whatsNew = whatsNewDialog ? &whatsNew : nullptr;
        deps.updates = updates.get();
        deps.autosaveFolderOverride = home.Root() + "/autosave";
        return std::make_unique<ProjectSession>(std::move(deps));
    }

    // A fresh update flow; offerWhateverShows: an automatic check's offer is staged even while
    // a box is open (the program does so while the recovery question waits).
    void NewUpdateFlow(bool offerWhateverShows = false) {
        // The session is rebuilt along with the flow because it holds a plain pointer to it. This
        // flow's commands are accepted and dropped, so pushed holds just what the session asks
        // for.
        UpdateFlow::Deps updateDeps;
        updateDeps.push = [](WorkerCommand&&) { return true; };
        updateDeps.box = &box;
        updateDeps.clock = &clock;
        if (offerWhateverShows) updateDeps.otherUiShowing = [] { return false; };
        updates = std::make_unique<UpdateFlow>(std::move(updateDeps));
        session = MakeSession();
    }
    void PostUpdateCheck() { updates->RequestUpdateCheck(false); }
    // The worker's answer, as the event pump hands it on.
    void AnswerUpdateCheck(bool offer) {
        // The answer carries the id of the latest request, since the flow ignores an answer with
        // another id. The flow takes it first, and the session is then told whether an offer came
        // of it.
        EvtUpdateCheckResult result;
        result.requestId = updates->LastRequestId();
        result.fetched = offer;
        result.version = offer ? "9.9.9" : "";
        updates->CheckForUpdates(result);
        session->OnUpdateCheckResolved(updates->OfferPending());
    }
    // One round stands for one frame of the program: the gate is stepped first, then the recovery
    // question. A question is therefore shown in one call and its answer taken in a later one,
    // which is why tests run a frame on both sides of box.Answer.
    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            session->StepStartupGate();
            session->StepRecoveryPrompt();
        }
    }
    // Returns the first load request, or an empty string when there is none. A test that expects a
    // second load must clear pushed in between.
    std::string LoadedPath() const {
        for (const WorkerCommand& command : pushed)
            if (const auto* load = std::get_if<CmdLoadProject>(&command)) return load->path;
        return {};
    }

    test::LogCapture log{0};
    std::unique_ptr<AppCore> core;
    AnalysisServices services;
    test::ScriptedMessageBox box;
    test::FakeClock clock;
    // Seconds on the session's clock. It starts at 100, so a wait begun at once ends at 108.
    double now = 100.0;
    std::vector<WorkerCommand> pushed;
    std::unique_ptr<UpdateFlow> updates;
    StartScreen startScreen;
    ImGuiWhatsNewDialog whatsNew;
    // Off by default, which gives the session no what's-new window at all. Set it before
    // MakeSession or NewUpdateFlow.
    bool whatsNewDialog = false;
    // Declared after the objects it points to, so that it is destroyed before them.
    std::unique_ptr<ProjectSession> session;
    std::string autosaveFolder;
};

TEST_F(StartupGateTest, InitialStateFollowsTheWizardTheCommandLineTheRecoveryFileAndTheUpdateCheck) {
    struct Case {
        const char* name;
        bool wizard;
        bool commandLine;
        bool autosaveLeft;
        bool checkPosted;
        State state;
        bool recoveryOffered;
        bool startScreenPending;
    };
    // The wizard and a command-line project both end the gate at once, even with an autosave left
    // over and a check posted. A leftover autosave also gives Done, but there it means that the
    // question goes first: the start screen stays pending so that the gate can resume after a No.
    const Case cases[] = {
        {"no check posted", false, false, false, false, State::WhatsNew, false, true},
        {"check posted", false, false, false, true, State::CheckingUpdate, false, true},
        {"wizard needed", true, false, true, true, State::Done, false, false},
        {"command-line project", false, true, true, true, State::Done, false, false},
        {"autosave left over", false, false, true, true, State::Done, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(autosaveFolder);
        fs::create_directories(autosaveFolder);
        const std::string left = autosaveFolder + "/Untitled-1.autosave.qrtx";
        if (c.autosaveLeft) WriteAutosave(left, 10);
        // The two middle switches, what's new and the start screen, are on in every row, so a
        // pending flag that is off was turned off by the gate itself.
        session->InitStartupGate(c.wizard, c.commandLine, true, true, c.checkPosted);
        EXPECT_EQ(session->gate.state, c.state);
        EXPECT_EQ(session->gate.recoveryFile, c.recoveryOffered ? left : "");
        EXPECT_EQ(session->gate.startScreenPending, c.startScreenPending);
        // The command-line row keeps this flag although its state is Done; only the wizard clears
        // it.
        EXPECT_EQ(session->gate.whatsNewPending, !c.wizard);
        // Remembers that a check was under way when the question took over, so that declining can
        // go back to waiting for it.
        EXPECT_EQ(session->gate.updateCheckWithRecovery, c.recoveryOffered && c.checkPosted);
        if (c.state == State::CheckingUpdate) EXPECT_DOUBLE_EQ(session->gate.deadline, now + 8.0);
    }
}

// An answer moves the gate inside the call that delivers it, with no frame in between; the
// deadline is noticed only when a frame steps the gate.
TEST_F(StartupGateTest, AnAnswerAtThreeSecondsMovesOnAtOnceAndNoAnswerHoldsTheGateForEightSeconds) {
    PostUpdateCheck();
    session->InitStartupGate(false, false, false, false, true);
    now += 3.0;
    Frames(1);
    EXPECT_EQ(session->gate.state, State::CheckingUpdate);
    AnswerUpdateCheck(false);
    EXPECT_EQ(session->gate.state, State::WhatsNew);

    // A second start whose check never answers.
    NewUpdateFlow();
    PostUpdateCheck();
    session->InitStartupGate(false, false, false, false, true);
    // The second start begins at 103, so its deadline is 111. At 110.9 the gate still waits, and
    // the 0.1 added below reaches the deadline, which is enough to move on.
    now += 7.9;
    Frames(3);
    EXPECT_EQ(session->gate.state, State::CheckingUpdate);
    now += 0.1;
    Frames(1);
    EXPECT_EQ(session->gate.state, State::WhatsNew);
    EXPECT_TRUE(log.Contains("Startup gate: update check resolved without an offered update (or deadline)"));
}

// With an offer the gate stops at AwaitUpdateUI and stays there for as long as the question is
// open, however many frames pass.
TEST_F(StartupGateTest, AnOfferWaitsForItsPromptBeforeWhatsNew) {
    PostUpdateCheck();
    session->InitStartupGate(false, false, false, false, true);
    AnswerUpdateCheck(true);
    EXPECT_EQ(session->gate.state, State::AwaitUpdateUI);
    updates->Render();  // the offer's question
    ASSERT_TRUE(box.BoxOpen());
    Frames(2);
    EXPECT_EQ(session->gate.state, State::AwaitUpdateUI);
    box.Answer(kMessageBoxResultCancel);
    // The flow is rendered once more after the answer and before the gate is stepped, so that the
    // gate finds the question finished.
    updates->Render();
    Frames(1);
    EXPECT_EQ(session->gate.state, State::WhatsNew);
}

// Checks two separate decisions: whether an automatic offer may be made at all, and whether its
// prompt must be held back for now. They are independent: a pending recovery question allows the
// offer but holds the prompt, a running load refuses the one and holds the other, and an open
// popup only refuses the offer.
TEST_F(StartupGateTest, AnAutomaticOfferOnlyWhileTheGateWaitsForItOrARecoveryQuestionIsPending) {
    enum class Extra { None, Popup, Track, Loading, OpenRequested, GatePassed, RecoveryPending, RecoveryLoad };
    const struct {
        const char* name;
        Extra extra;
        bool offered;
        bool promptHeld;
    } cases[] = {
        {"gate waiting, nothing else", Extra::None, true, false},
        {"a popup open", Extra::Popup, false, false},
        {"a track in the mix", Extra::Track, false, false},
        {"a project loading", Extra::Loading, false, true},
        {"an open requested", Extra::OpenRequested, false, false},
        {"gate gone past the check", Extra::GatePassed, false, false},
        {"recovery question pending, box open", Extra::RecoveryPending, true, true},
        {"recovery load running", Extra::RecoveryLoad, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The core outlives the rows, so a track from an earlier one must go; the new session
        // resets the load, open and recovery fields that rows set by hand.
        core->mix.ClearAll();
        session = MakeSession();
        PostUpdateCheck();
        session->InitStartupGate(false, false, true, true, true);
        bool popup = c.extra == Extra::Popup;
        if (c.extra == Extra::Track) test::MixBuilder(core->mix).Track({});
        session->load.loading = c.extra == Extra::Loading || c.extra == Extra::RecoveryLoad;
        session->openRequested = c.extra == Extra::OpenRequested;
        if (c.extra == Extra::GatePassed) session->gate.state = State::WhatsNew;
        // No autosave exists on disk here; the fields are set as a pending question would leave
        // them. The popup is the recovery question's own box, and it must not block the offer as a
        // foreign popup does.
        if (c.extra == Extra::RecoveryPending) {
            session->gate.state = State::Done;
            session->gate.recoveryFile = autosaveFolder + "/Untitled-1.autosave.qrtx";
            popup = true;
        }
        if (c.extra == Extra::RecoveryLoad) {
            session->gate.state = State::Done;
            session->recovery.active = true;
        }
        EXPECT_EQ(session->AutomaticUpdateOfferAllowed(popup), c.offered);
        EXPECT_EQ(session->UpdatePromptHeld(), c.promptHeld);
    }
}

TEST_F(StartupGateTest, AStaleAnswerDoesNotMoveTheGate) {
    PostUpdateCheck();
    session->InitStartupGate(false, false, false, false, true);
    EvtUpdateCheckResult stale;
    // An id that was not the latest request's. The session is still told of a resolved check
    // below, and the gate must stay put: that call alone does not move it while the real check is
    // unanswered.
    stale.requestId = updates->LastRequestId() + 7;
    updates->CheckForUpdates(stale);
    session->OnUpdateCheckResolved(updates->OfferPending());
    EXPECT_EQ(session->gate.state, State::CheckingUpdate);
}

TEST_F(StartupGateTest, WhatsNewThenTheStartScreenEachOnlyWhenTheBoxIsFree) {
    whatsNewDialog = true;
    session = MakeSession();
    session->InitStartupGate(false, false, true, true, false);
    // Another modal holds the box for three frames. The what's-new window must neither open over
    // it nor lose its turn: it opens in the first frame after the modal is gone.
    box.otherModalOpen = true;
    Frames(3);
    EXPECT_FALSE(whatsNew.IsOpen());
    box.otherModalOpen = false;
    Frames(1);
    EXPECT_TRUE(whatsNew.IsOpen());
    // The pending flag falls when the window opens, not when it closes, while the state stays at
    // WhatsNew until the window is gone.
    EXPECT_FALSE(session->gate.whatsNewPending);
    Frames(3);
    // The start screen waits for the what's-new window.
    EXPECT_EQ(session->gate.state, State::WhatsNew);
    EXPECT_FALSE(startScreen.IsVisible());
}

// Opening what's new from the menu counts as having shown it, so the gate skips its own showing.
// One frame then both shows the start screen and finishes the gate.
TEST_F(StartupGateTest, TheMenusWhatsNewMovesAGateAtWhatsNewOnToTheStartScreen) {
    session->InitStartupGate(false, false, true, true, false);
    session->OnWhatsNewFromMenu();
    EXPECT_FALSE(session->gate.whatsNewPending);
    EXPECT_EQ(session->gate.state, State::StartScreenStep);
    Frames(1);
    EXPECT_TRUE(startScreen.IsVisible());
    EXPECT_EQ(session->gate.state, State::Done);
}

// With nothing pending, three frames are enough to run through the remaining steps, and no message
// box may appear on the way.
TEST_F(StartupGateTest, SeenWhatsNewAndNoStartScreenPassThroughToDoneShowingNothing) {
    whatsNewDialog = true;
    session = MakeSession();
    session->InitStartupGate(false, false, false, false, false);
    Frames(3);
    EXPECT_EQ(session->gate.state, State::Done);
    EXPECT_FALSE(whatsNew.IsOpen());
    EXPECT_FALSE(startScreen.IsVisible());
    EXPECT_TRUE(box.shown.empty());
}

// The work begins after the gate has started, so InitStartupGate cannot have seen it. The pending
// flags must be cleared as well, so that neither window turns up later when the user is idle
// again.
TEST_F(StartupGateTest, AUserBusyWithAMixEndsTheGateWithoutWhatsNewOrTheStartScreen) {
    enum class Busy { Dropped, Track, OpenRequested, Loading };
    const std::pair<const char*, Busy> cases[] = {
        {"a file dropped (import queue)", Busy::Dropped},
        {"a track in the mix", Busy::Track},
        {"an open requested", Busy::OpenRequested},
        {"a project loading", Busy::Loading},
    };
    for (const auto& [name, busy] : cases) {
        SCOPED_TRACE(name);
        core->mix.ClearAll();
        core->analysis.importQueue.active = false;
        // Set before NewUpdateFlow, which builds the session that reads it. Without a what's-new
        // window the check that it stays closed would prove nothing.
        whatsNewDialog = true;
        startScreen.Hide();
        NewUpdateFlow();
        PostUpdateCheck();
        session->InitStartupGate(false, false, true, true, true);
        core->analysis.importQueue.active = busy == Busy::Dropped;
        if (busy == Busy::Track) test::MixBuilder(core->mix).Track({});
        session->openRequested = busy == Busy::OpenRequested;
        session->load.loading = busy == Busy::Loading;
        // One second past the eight-second deadline, so the update check cannot be what holds the
        // windows back.
        now += 9.0;
        Frames(4);
        EXPECT_EQ(session->gate.state, State::Done);
        EXPECT_FALSE(whatsNew.IsOpen());
        EXPECT_FALSE(startScreen.IsVisible());
        EXPECT_FALSE(session->gate.whatsNewPending);
        EXPECT_FALSE(session->gate.startScreenPending);
    }
}

// After a No the gate goes on from where the update check stands by then: still waiting, an offer
// to show, or nothing offered. The autosave is deleted in all three cases.
TEST_F(StartupGateTest, DecliningTheRecoveryResumesTheGate) {
    struct Case {
        const char* name;
        bool checkStillRunning;
        bool offerStaged;
        State resumed;
    };
    const Case cases[] = {
        {"check in flight", true, false, State::CheckingUpdate},
        {"offer staged", false, true, State::AwaitUpdateUI},
        {"check answered, nothing offered", false, false, State::WhatsNew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The program offers an update while the recovery question waits (it is asked after it).
        NewUpdateFlow(true);
        // Written again for each row, because the No of the row before deleted it.
        const std::string file = WriteAutosave(autosaveFolder + "/Untitled-7.autosave.qrtx", 10);
        PostUpdateCheck();
        session->InitStartupGate(false, false, true, true, true);
        ASSERT_EQ(session->gate.state, State::Done);
        Frames(1);
        ASSERT_EQ(box.shown.size(), 1u);
        EXPECT_EQ(box.shown[0].buttons, kMessageBoxYesNo);
        EXPECT_EQ(box.shown[0].icon, kMessageBoxIconQuestion);
        if (!c.checkStillRunning) AnswerUpdateCheck(c.offerStaged);
        EXPECT_EQ(session->gate.state, State::Done);  // the answer does not pass the question
        // Time spent on the question must not use up the wait for the check. In the first row the
        // gate started at 100 and would have run out at 108; the No comes at 120 and the resumed
        // wait ends at 128.
        now += 20.0;
        box.Answer(kMessageBoxResultNo);
        Frames(1);
        EXPECT_EQ(session->gate.state, c.resumed);
        if (c.resumed == State::CheckingUpdate) EXPECT_DOUBLE_EQ(session->gate.deadline, now + 8.0);
        EXPECT_TRUE(session->gate.recoveryFile.empty());
        EXPECT_FALSE(fs::exists(file));
        // The box keeps a record of what it showed, and the next row expects exactly one entry.
        box.shown.clear();
    }
}

// A Yes that cannot be carried out must not cost the user the autosave: the recovery fields are
// reset, the file stays, and a search of the folder still finds it.
TEST_F(StartupGateTest, ARefusedRecoveryOpenKeepsTheAutosave) {
    const std::string file = WriteAutosave(autosaveFolder + "/Untitled-3.autosave.qrtx", 10);
    session->InitStartupGate(false, false, true, true, false);
    // A load already running refuses the open.
    session->load.loading = true;
    Frames(1);
    box.Answer(kMessageBoxResultYes);
    Frames(1);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(session->recovery.active);
    EXPECT_TRUE(session->recovery.filePath.empty());
    EXPECT_TRUE(log.Contains("Recovery: the open was refused; the autosave is kept: " + file));
    // Offered again at the next start.
    EXPECT_EQ(ProjectSession::FindRecoveryAutosave(autosaveFolder), file);
}

// Yes only requests the load, so the file must still exist: its content has not been read yet. The
// load id ties the recovery to this one load, and restoreAsPath is empty because an untitled mix
// has no project file to return to.
TEST_F(StartupGateTest, AcceptingTheRecoveryStartsItsLoad) {
    const std::string file = WriteAutosave(autosaveFolder + "/Untitled-4.autosave.qrtx", 10);
    session->InitStartupGate(false, false, true, true, false);
    Frames(1);
    box.Answer(kMessageBoxResultYes);
    Frames(1);
    EXPECT_TRUE(session->recovery.active);
    EXPECT_EQ(session->recovery.filePath, file);
    EXPECT_EQ(session->recovery.loadId, session->load.loadId);
    EXPECT_TRUE(session->recovery.restoreAsPath.empty());
    EXPECT_EQ(LoadedPath(), file);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(session->gate.state, State::Done);
}

// The gate's two recovery fields are set directly, so this covers the question alone and not how
// the newer autosave was found. recoverySiblingOf is what sets it apart from a leftover untitled
// autosave: Yes keeps the project's path, and No still has a project to open.
TEST_F(StartupGateTest, ANewerAutosaveBesideAProjectIsOffered) {
    const std::string project = home.Root() + "/sets/friday.qrtx";
    test::WriteFileBytes(project, "{}");
    Stamp(project, 100);
    const std::string sibling = WriteAutosave(home.Root() + "/sets/friday.autosave.qrtx", 200);

    // Yes restores the autosave and keeps the project's path for it.
    session->gate.recoveryFile = sibling;
    session->gate.recoverySiblingOf = project;
    Frames(1);
    box.Answer(kMessageBoxResultYes);
    Frames(1);
    EXPECT_TRUE(session->recovery.active);
    EXPECT_EQ(session->recovery.restoreAsPath, project);
    EXPECT_EQ(LoadedPath(), sibling);
    EXPECT_TRUE(session->gate.recoverySiblingOf.empty());
    EXPECT_TRUE(fs::exists(sibling));

    // No deletes it and opens the project itself.
    session = MakeSession();
    pushed.clear();
    session->gate.recoveryFile = sibling;
    session->gate.recoverySiblingOf = project;
    Frames(1);
    box.Answer(kMessageBoxResultNo);
    Frames(1);
    EXPECT_FALSE(session->recovery.active);
    EXPECT_FALSE(fs::exists(sibling));
    EXPECT_EQ(LoadedPath(), project);
    EXPECT_EQ(session->gate.state, State::Done);
}

// Both ways must end in the same question, and nothing may be sent to the worker until it is
// answered.
TEST_F(StartupGateTest, EveryWayOfOpeningAProjectAsksAboutItsNewerAutosave) {
    const std::string project = home.Root() + "/sets/friday.qrtx";
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"command line at start",
         [&] {
             // The open comes before the gate's start, and its result tells the gate whether there
             // is a command-line project. The question it raised has to survive InitStartupGate.
             const bool accepted = session->OpenCommandLineProject(project);
             session->InitStartupGate(false, accepted, true, true, false);
         }},
        {"recent list",
         [&] {
             MainMenuBar::Callbacks callbacks;
             session->WireOpenCommands(callbacks, nullptr);
             callbacks.onOpenRecent(project);
         }},
    };
    for (const auto& [name, open] : ways) {
        SCOPED_TRACE(name);
        // Both files are restored for each way, with the autosave 100 seconds newer than the
        // project. The new session matters too: the lambdas use the fixture's member and so act on
        // this one.
        test::WriteFileBytes(project, "{}");
        Stamp(project, 100);
        const std::string sibling = WriteAutosave(home.Root() + "/sets/friday.autosave.qrtx", 200);
        session = MakeSession();
        pushed.clear();
        box.shown.clear();
        open();
        Frames(1);
        // A plain failure with continue, not an assertion, so that the other way is still tried;
        // the lines below need the first entry to exist.
        if (box.shown.size() != 1u) {
            ADD_FAILURE() << "no recovery question";
            continue;
        }
        EXPECT_EQ(box.shown[0].buttons, kMessageBoxYesNo);
        EXPECT_TRUE(pushed.empty()) << "the project was opened before the question";
        box.Answer(kMessageBoxResultYes);
        Frames(1);
        EXPECT_EQ(LoadedPath(), sibling);
        EXPECT_EQ(session->recovery.restoreAsPath, project);
        EXPECT_EQ(session->gate.state, State::Done);
    }
    EXPECT_TRUE(log.Contains("Command-line project: " + project));
}

// The gate holds one recovery question at a time. The second open is refused instead of replacing
// the file asked about, since the answer to the visible question would then be applied to the
// wrong autosave.
TEST_F(StartupGateTest, AProjectWithANewerAutosaveWaitsWhileAnotherRecoveryQuestionIsOpen) {
    const std::string project = home.Root() + "/sets/friday.qrtx";
    test::WriteFileBytes(project, "{}");
    Stamp(project, 100);
    WriteAutosave(home.Root() + "/sets/friday.autosave.qrtx", 200);
    const std::string left = WriteAutosave(autosaveFolder + "/Untitled-1.autosave.qrtx", 50);
    session->InitStartupGate(false, false, true, true, false);
    Frames(1);
    ASSERT_TRUE(session->gate.recoveryPromptShown);
    EXPECT_FALSE(session->OpenProjectFromUserStarted(project, false));
    EXPECT_TRUE(pushed.empty());
    EXPECT_EQ(session->gate.recoveryFile, left);
    EXPECT_TRUE(log.Contains("Open ignored \xE2\x80\x94 answer the recovery question first: " + project));
}

// A save may remove the autosave beside its project only when its content is accounted for: it was
// restored, or this run wrote it. One that the user was not asked about may hold unsaved work from
// an earlier run, so it is kept and a log line says so.
TEST_F(StartupGateTest, ASaveKeepsANewerAutosaveBesideItsProjectUntilTheUserDecided) {
    const std::string project = home.Root() + "/sets/friday.qrtx";
    const std::string sibling = home.Root() + "/sets/friday.autosave.qrtx";
    enum class Before { OpenedPastTheQuestion, QuestionPending, Restored, WrittenByThisRun };
    const struct {
        const char* name;
        Before before;
        bool kept;
    } cases[] = {
        {"opened without its question", Before::OpenedPastTheQuestion, true},
        {"its question not yet answered (save as over the project)", Before::QuestionPending, true},
        {"restored by Yes", Before::Restored, false},
        {"this run's own autosave", Before::WrittenByThisRun, false},
    };
    // The captured log runs through all rows, so the expected number of lines adds up: 1, 2, 2, 2.
    int keptLines = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core->mix.ClearAll();
        test::MixBuilder(core->mix).Track({});
        // The document belongs to the shared core, so the path and the file to delete from the row
        // before must be cleared along with the mix and the session.
        core->document = DocumentState();
        session = MakeSession();
        test::WriteFileBytes(project, "{}");
        Stamp(project, 100);
        WriteAutosave(sibling, 200);
        switch (c.before) {
            case Before::OpenedPastTheQuestion:
                // Sets the path as if the project were already open, leaving out the step that
                // would have asked about the autosave.
                core->document.path = project;
                break;
            case Before::QuestionPending:
                session->OpenProjectFromUser(project, false);
                ASSERT_EQ(session->gate.recoveryFile, sibling);
                break;
            case Before::Restored:
                core->document.path = project;
                core->document.recoveredFileToDelete = sibling;
                break;
            case Before::WrittenByThisRun:
                core->document.path = project;
                core->document.dirty = true;
                session->Autosave();
                // The autosave is waited for, so that its file is in place before the save decides
                // what to do with it.
                session->WaitForAutosave();
                ASSERT_TRUE(fs::exists(sibling));
                break;
        }
        session->SaveProjectTo(project);
        // Makes sure that the save went through; after a failed save, a kept autosave would prove
        // nothing.
        ASSERT_FALSE(core->document.dirty);
        EXPECT_EQ(fs::exists(sibling), c.kept);
        keptLines += c.kept ? 1 : 0;
        EXPECT_EQ(test::CountOf(log.Text(), "Save: a newer autosave nobody was asked about is kept: " + sibling),
                  keptLines);
    }
    // The pending question is still about the kept file; Yes restores it.
    session = MakeSession();
    core->document = DocumentState();
    Stamp(project, 100);
    WriteAutosave(sibling, 300);
    session->OpenProjectFromUser(project, false);
    // The save gives the project the present time, so the autosave is no longer the newer file.
    // The question raised before must still stand, and its Yes must still load the autosave.
    session->SaveProjectTo(project);
    Frames(1);
    box.Answer(kMessageBoxResultYes);
    Frames(1);
    EXPECT_EQ(LoadedPath(), sibling);
}

// The autosave's name is the project's file name with its last extension replaced, and it is
// offered only when strictly newer: equal times give nothing.
TEST_F(StartupGateTest, NewerSiblingAutosaveLooksBesideTheFileWithTheDotInItsName) {
    struct Case {
        const char* name;
        const char* project;
        const char* sibling;
        int projectTime;
        int siblingTime;
        bool offered;
    };
    // Each row has a folder of its own, so no row finds another's autosave. In "v1.2/mix" the only
    // dot belongs to the folder; cutting the path at its last dot would look for
    // "v1.autosave.qrtx" one level up. In "set.final.qrtx" only ".qrtx" is dropped.
    const Case cases[] = {
        {"newer", "a/mix.qrtx", "a/mix.autosave.qrtx", 100, 200, true},
        {"older", "b/mix.qrtx", "b/mix.autosave.qrtx", 200, 100, false},
        {"same time", "c/mix.qrtx", "c/mix.autosave.qrtx", 100, 100, false},
        {"dotted folder, no extension", "v1.2/mix", "v1.2/mix.autosave.qrtx", 100, 200, true},
        {"two dots", "d/set.final.qrtx", "d/set.final.autosave.qrtx", 100, 200, true},
        {"none beside it", "e/mix.qrtx", nullptr, 100, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string project = home.Root() + "/" + c.project;
        test::WriteFileBytes(project, "{}");
        Stamp(project, c.projectTime);
        std::string sibling;
        if (c.sibling != nullptr) sibling = WriteAutosave(home.Root() + "/" + c.sibling, c.siblingTime);
        EXPECT_EQ(ProjectSession::NewerSiblingAutosave(project), c.offered ? sibling : "");
    }
    // The parent of a dotted folder is never looked at.
    EXPECT_FALSE(fs::exists(home.Root() + "/v1.autosave.qrtx"));
    // With no project file there is no time to compare with, and the result is empty.
    EXPECT_EQ(ProjectSession::NewerSiblingAutosave(home.Root() + "/gone.qrtx"), "");
}

// The newest is chosen by write time, not by name or order of creation: Untitled-2 at 300 wins,
// though Untitled-0 was written after it with a stamp of 200.
TEST_F(StartupGateTest, FindRecoveryAutosaveTakesTheNewestRegularAutosave) {
    WriteAutosave(autosaveFolder + "/Untitled-1.autosave.qrtx", 100);
    const std::string newest = WriteAutosave(autosaveFolder + "/Untitled-2.autosave.qrtx", 300);
    WriteAutosave(autosaveFolder + "/Untitled-0.autosave.qrtx", 200);
    // Newer, but none of them is a recoverable autosave.
    WriteAutosave(autosaveFolder + "/Untitled-5.autosave.qrtx.corrupt", 500);
    WriteAutosave(autosaveFolder + "/project.qrtx", 500);
    fs::create_directories(autosaveFolder + "/Folder.autosave.qrtx");
    Stamp(autosaveFolder + "/Folder.autosave.qrtx", 600);
    test::WriteFileBytes(autosaveFolder + "/Empty.autosave.qrtx", "");
    // The entries that must be passed over carry the latest times, 500 to 700, so dropping any one
    // of the checks on suffix, file type or size would change the result.
    Stamp(autosaveFolder + "/Empty.autosave.qrtx", 700);
    EXPECT_EQ(ProjectSession::FindRecoveryAutosave(autosaveFolder), newest);
    // A folder that does not exist gives an empty result, the same as one with nothing to recover.
    EXPECT_EQ(ProjectSession::FindRecoveryAutosave(home.Root() + "/no-such-folder"), "");
}

}  // namespace
}  // namespace qrtn
