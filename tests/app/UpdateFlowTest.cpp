// The shell's update check and download: request ids and the ring, the answer's rows, the
// watchdog on the test's clock, the prompt's answers, and the download window drawn with the
// real message box, driven frame by frame.
#include "app/UpdateFlow.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/WorkerEventPump.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "net/HttpTransfer.h"
#include "net/UpdateCheck.h"
#include "project/ProjectIOWorker.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttps.h"
#include "support/ScriptedMessageBox.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/TestSigner.h"
#include "support/UiHarness.h"
#include "ui/dialogs/ImGuiMessageBox.h"

namespace qrtn {
namespace {

// Builds a successful answer offering a version, 6.1.0 unless told otherwise. The digest and
// signature are fillers of 64 and 128 characters and match no package, so a test that downloads
// must replace them, as ServedOffer does. The "%s %n" in the changelog would garble the prompt if
// the text were ever used as a format.
EvtUpdateCheckResult Offer(std::uint64_t id, const std::string& version = "6.1.0") {
    EvtUpdateCheckResult e;
    e.requestId = id;
    e.fetched = true;
    e.version = version;
    e.url = "https://up.invalid/updates/quarrytone/QuarrytoneSetup-" + version + ".exe";
    e.changelog = "Faster %s %n loading.\nFixes.";
    e.sha256 = std::string(64, 'a');
    e.signature = std::string(128, 'b');
    e.size = 10;
    return e;
}

// Builds an answer without an offer, leaving the other fields at their defaults. The tests read an
// empty error as "no newer version" and any other text as the reason the check failed.
EvtUpdateCheckResult Failure(std::uint64_t id, const std::string& error) {
    EvtUpdateCheckResult e;
    e.requestId = id;
    e.error = error;
    return e;
}

// One check through a real project worker running the real fetch against the configured
// update server, with the pump handing its answer to a flow showing on box (null: the drawn box).
std::unique_ptr<UpdateFlow> CheckThroughTheWorker(MessageBox* box, const platform::Clock* clock, bool manual) {
    // The queues are declared before the worker that refers to them, so they outlive it. The push
    // callback refers to the local worker too, so the returned flow is for reading and rendering;
    // no further check may be requested through it.
    WorkerQueues queues;
    ProjectIOWorker worker(queues);
    worker.SetUpdateManifestFetcher(net::FetchUpdateManifest);
    EXPECT_TRUE(worker.Start());
    UpdateFlow::Deps deps;
    deps.push = [&worker](WorkerCommand&& c) { return worker.Push(std::move(c)); };
    deps.box = box;
    deps.clock = clock;
    auto flow = std::make_unique<UpdateFlow>(std::move(deps));
    WorkerEventPump pump;
    pump.updates = flow.get();
    flow->RequestUpdateCheck(manual);
    // The answer reaches the flow on this thread, inside PumpWorkerEvents, and that ends the loop.
    // The limit is 1000 rounds of 5 ms, so about five seconds at least; after that the flow comes
    // back with its check still in flight and the caller's expectations fail.
    for (int i = 0; i < 1000 && flow->CheckInFlight(); ++i) {
        PumpWorkerEvents(queues, pump);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.Stop();
    return flow;
}

// Without a language the texts are their keys, whatever an earlier test loaded.
class UpdateCheckStateTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        Locale::Instance().texts.clear();
        Locale::Instance().wideTexts.clear();
    }

    // The flow keeps pointers to the fixture's box and clock, so a test steers it through those
    // members after it is made.
    UpdateFlow MakeFlow() {
        UpdateFlow::Deps deps;
        deps.push = [this](WorkerCommand&& c) {
            // The flag is read at each push, so a test can fill and free the ring while the flow
            // lives.
            if (ringFull) return false;
            // std::get throws if the command is of another kind, so a flow pushing anything but an
            // update check fails the test here.
            pushed.push_back(std::get<CmdCheckForUpdates>(c));
            return true;
        };
        deps.box = &box;
        deps.clock = &clock;
        return UpdateFlow(std::move(deps));
    }

    test::ScriptedMessageBox box;
    test::FakeClock clock;
    std::vector<CmdCheckForUpdates> pushed;
    bool ringFull = false;
};

TEST_F(UpdateCheckStateTest, IdsTheRingAndASecondManualRequest) {
    test::LogCapture log;
    UpdateFlow flow = MakeFlow();
    ringFull = true;
    flow.RequestUpdateCheck(true);
    EXPECT_TRUE(log.Contains("CheckForUpdates: worker queue full \xE2\x80\x94 dropped"));
    EXPECT_FALSE(flow.CheckInFlight());
    // The id stays at 0, so the next request that gets through is number 1.
    EXPECT_EQ(flow.LastRequestId(), 0u) << "a refused push uses no id";

    ringFull = false;
    flow.RequestUpdateCheck(false);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].requestId, 1u);
    EXPECT_FALSE(pushed[0].userInitiated);
    // The user asks while the start-up check runs: no second command, but its answer is theirs.
    flow.RequestUpdateCheck(true);
    EXPECT_EQ(pushed.size(), 1u);
    // The check was started silently, yet the answer brings a notice, because the manual request
    // made meanwhile turned it into the user's check. Without that the empty error would just be
    // logged.
    flow.CheckForUpdates(Failure(1, ""));
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_EQ(box.notices[0].text, "update.latest");
    EXPECT_EQ(box.notices[0].title, "app.name");
    EXPECT_FALSE(flow.CheckInFlight());

    // The first check has been answered, so this request pushes a new command with id 2. The
    // answer with id 1 that follows no longer matches and must leave this check running.
    flow.RequestUpdateCheck(false);
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[1].requestId, 2u);
    // An answer to an older request changes nothing.
    flow.CheckForUpdates(Offer(1));
    EXPECT_TRUE(log.Contains("CheckForUpdates: dropping stale completion id=1 (current 2)"));
    EXPECT_TRUE(flow.CheckInFlight());
    EXPECT_FALSE(flow.OfferPending());
}

TEST_F(UpdateCheckStateTest, WatchdogGivesUpAfter120SecondsOnTheClock) {
    test::LogCapture log;
    UpdateFlow flow = MakeFlow();
    flow.RequestUpdateCheck(false);
    // The limit itself still counts as in time: at 120000 ms the check goes on, at 120001 ms the
    // watchdog gives it up.
    clock.AdvanceMs(120000);
    flow.Watchdog();
    EXPECT_TRUE(flow.CheckInFlight()) << "not before the time is over";
    clock.AdvanceMs(1);
    flow.Watchdog();
    EXPECT_FALSE(flow.CheckInFlight());
    EXPECT_TRUE(log.Contains("CheckForUpdates: no completion event after 120s \xE2\x80\x94 resetting in-flight guard"));
    // Giving up frees the guard, so a second command goes out under a new id, and that makes the
    // answer with id 1 stale.
    flow.RequestUpdateCheck(true);
    ASSERT_EQ(pushed.size(), 2u);
    // The late answer of the first check is stale now.
    flow.CheckForUpdates(Offer(1));
    EXPECT_FALSE(flow.OfferPending());
}

TEST_F(UpdateCheckStateTest, AnswersByKindAndAsker) {
    // One row per outcome: who asked, the answer that came, the version stored as skipped
    // beforehand, and whether other UI is open. The last three fields hold what must follow: a
    // pending offer, a notice, a log line.
    struct Case {
        const char* name;
        bool manual;
        EvtUpdateCheckResult event;
        const char* skipped;
        bool otherUi;
        bool offer;
        std::string notice;  // "" for none
        std::string logLine;
    };
    const Case cases[] = {
        {"manual failure says why", true, Failure(1, "Network error"), "", false, false,
         "update.check_failed_fmt", ""},
        {"manual up to date", true, Failure(1, ""), "", false, false, "update.latest", ""},
        {"silent failure only logs", false, Failure(1, "Parse error"), "", false, false, "",
         "Startup update check: Parse error \xE2\x80\x94 staying silent."},
        {"silent up to date", false, Failure(1, ""), "", false, false, "", "Startup update check: up to date (silent)."},
        {"skipped version", false, Offer(1), "6.1.0", false, false, "",
         "Update 6.1.0 available but previously skipped \xE2\x80\x94 no prompt."},
        {"skipped but asked for", true, Offer(1), "6.1.0", false, true, "", ""},
        {"other work showing", false, Offer(1), "", true, false, "",
         "Update 6.1.0 available but the startup check would stack over live UI \xE2\x80\x94 suppressing the prompt "
         "(catch it next launch / Help menu)."},
        {"offer", false, Offer(1), "6.0.9", false, true, "", ""},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        UpdateSettings settings;
        settings.skippedVersion = c.skipped;
        // Stored before the check is made, since the skipped version decides whether a silent
        // offer is staged. The last row shows that a skipped 6.0.9 does not hold back 6.1.0, while
        // the row with 6.1.0 does.
        ASSERT_TRUE(Settings::SaveUpdateSettings(settings));
        // Assigning a fresh box drops the notices of the row before but keeps its address, which
        // MakeFlow hands out. Each row also gets a new flow whose first request has id 1, which is
        // why the events in the table all carry 1.
        box = test::ScriptedMessageBox();
        box.otherModalOpen = c.otherUi;
        UpdateFlow flow = MakeFlow();
        flow.RequestUpdateCheck(c.manual);
        flow.CheckForUpdates(c.event);
        EXPECT_EQ(flow.OfferPending(), c.offer) << c.name;
        if (c.notice.empty()) {
            EXPECT_TRUE(box.notices.empty()) << c.name;
        } else {
            ASSERT_EQ(box.notices.size(), 1u) << c.name;
            EXPECT_EQ(box.notices[0].text, c.notice) << c.name;
        }
        // An empty logLine means the row makes no claim about the log, unlike an empty notice,
        // which demands that none was shown.
        if (!c.logLine.empty()) EXPECT_TRUE(log.Contains(c.logLine)) << c.name;
    }
}

TEST_F(UpdateCheckStateTest, PromptAnswers) {
    // Yes is left out because it would start a download; the drawn window tests cover it.
    for (const std::int32_t answer : {kMessageBoxResultNo, kMessageBoxResultCancel}) {
        ASSERT_TRUE(Settings::SaveUpdateSettings(UpdateSettings{}));
        box = test::ScriptedMessageBox();
        UpdateFlow flow = MakeFlow();
        flow.RequestUpdateCheck(false);
        flow.CheckForUpdates(Offer(1));
        // The first Render puts the staged offer into the box. The answer is picked up by the
        // Render after box.Answer, so both calls are needed.
        flow.Render();
        ASSERT_EQ(box.shown.size(), 1u);
        // Without a "%s" in the text the version follows it; the changelog is shown as it came,
        // never used as a format.
        EXPECT_EQ(box.shown[0].text, "update.available_text 6.1.0\n\nFaster %s %n loading.\nFixes.\n\nupdate.download_prompt");
        EXPECT_EQ(box.shown[0].buttons, kMessageBoxYesNoCancel);
        EXPECT_EQ(box.shown[0].icon, kMessageBoxIconInfo);
        box.Answer(answer);
        flow.Render();
        EXPECT_FALSE(flow.OfferPending());
        EXPECT_FALSE(flow.DownloadWindowOpen());
        UpdateSettings stored;
        Settings::LoadUpdateSettings(stored);
        // No remembers the version, so later silent checks stay quiet about it; Cancel stores
        // nothing and the offer may come again.
        EXPECT_EQ(stored.skippedVersion, answer == kMessageBoxResultNo ? "6.1.0" : "");
    }
}

// A recovery question or a project load comes first: the staged offer waits for them.
TEST_F(UpdateCheckStateTest, TheOfferWaitsWhileThePromptIsHeld) {
    ASSERT_TRUE(Settings::SaveUpdateSettings(UpdateSettings{}));
    bool held = true;
    UpdateFlow::Deps deps;
    deps.push = [](WorkerCommand&&) { return true; };
    deps.box = &box;
    deps.clock = &clock;
    // Captured by reference, so changing the local flag takes effect at the next Render.
    deps.promptWaits = [&held] { return held; };
    UpdateFlow flow(std::move(deps));
    flow.RequestUpdateCheck(false);
    flow.CheckForUpdates(Offer(1));
    // Holding must neither show the offer nor lose it: after three held frames it is still
    // pending, and the first free frame shows it.
    for (int frame = 0; frame < 3; ++frame) flow.Render();
    EXPECT_TRUE(box.shown.empty());
    EXPECT_TRUE(flow.OfferPending());
    held = false;
    flow.Render();
    EXPECT_EQ(box.shown.size(), 1u);
}

// The real worker runs the real fetch against the loopback server and the pump hands the
// answer to the check.
TEST_F(UpdateCheckStateTest, ThroughTheWorkerToThePump) {
    test::TestPki pki(home.Root());
    // The fetch checks the server's certificate, so the test's own authority has to be known
    // before the worker starts. The setting outlasts the flow and is cleared again ahead of the
    // assertions that could end the test early.
    net::SetExtraCaFileForTests(pki.caFile);
    test::LoopbackHttpsServer server(pki);
    Settings::SetString("Online", "UpdateBaseUrl", server.Url(""));
    // The manifest is a raw string, so its "\n" travels as two characters of JSON and becomes a
    // line break when parsed; the last expectation looks for that real line break. Nothing is
    // downloaded here, so a short digest will do.
    server.SetRoute(std::string(net::kUpdateManifestPath),
                    test::TextRoute(200, R"({"version":"6.1.0","url":")" + server.Url("/updates/quarrytone/p.exe") +
                                             R"(","changelog":"New.\nMore.","sha256":"ab","size":7})"));
    auto flow = CheckThroughTheWorker(&box, &clock, false);
    net::SetExtraCaFileForTests({});
    EXPECT_TRUE(flow->OfferPending());
    flow->Render();
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_NE(box.shown[0].text.find("New.\nMore."), std::string::npos);
}

// ---- The drawn prompt and download window ----

class UpdateWindowTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, but GoogleTest still calls TearDown,
        // which therefore has to cope with a flow that was never made.
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        ImGuiMessageBox::ResetForTests();
        net::SetExtraCaFileForTests(pki.caFile);
        // The tests sign packages with their own key, so the program is told to verify with that
        // one; this also brings up the remark about a key other than the built-in one.
        Settings::SetString("Updates", "SigningKey", signer.PublicHex());
        ui.SetContent([this] {
            ImGuiMessageBox::Render(false);
            // The flow is tested because frames are also drawn while there is none, before
            // MakeFlow and after a reset.
            if (flow) flow->Render();
        });
    }
    void TearDown() override {
        // The flow goes first, while the server and the certificate setting that a running
        // download may use are still in place.
        flow.reset();
        net::SetExtraCaFileForTests({});
        ImGuiMessageBox::ResetForTests();
    }

    void MakeFlow() {
        UpdateFlow::Deps deps;
        // Commands are accepted and dropped, as no worker runs here; the tests hand the answers to
        // the flow themselves. No box is set, so the prompt appears in the drawn message box.
        deps.push = [](WorkerCommand&&) { return true; };
        deps.clock = &clock;
        deps.revealInFolder = [this](const std::string& path) {
            revealed.push_back(path);
            return true;
        };
        flow = std::make_unique<UpdateFlow>(std::move(deps));
    }

    // An offer of the package at path on the server, signed with the test key.
    EvtUpdateCheckResult ServedOffer(const std::string& path, const std::string& bytes) {
        EvtUpdateCheckResult e = Offer(flow->LastRequestId());
        e.url = server.Url(path);
        // Digest, signature and size all come from the same bytes, so the offer passes the checks
        // as it is; a test can then spoil a single field.
        e.sha256 = platform::LowerHexText(*platform::Sha256(bytes));
        e.signature = test::SignBytesHex(signer, bytes);
        e.size = static_cast<std::int64_t>(bytes.size());
        return e;
    }

    void ShowOffer(const EvtUpdateCheckResult& e) {
        flow->RequestUpdateCheck(true);
        EvtUpdateCheckResult event = e;
        // The offer was built before this request, so its id is out of date by now. Without the
        // new id the flow would drop it as stale.
        event.requestId = flow->LastRequestId();
        flow->CheckForUpdates(event);
        ui.Frame(3);
    }

    bool ClickButton(const char* key) {
        // Looks the button up by its translated caption among the texts drawn last, so a button
        // that is not on screen gives false and not a blind click.
        const DrawnText* text = ui.FindText(Locale::Instance().Tr(key), DrawnTextKind::Button);
        if (text == nullptr) return false;
        // Aims at the middle of the caption: one drawn from x 100 to 140 is clicked at 120.
        ui.Click(ImVec2((text->min.x + text->max.x) * 0.5f, (text->min.y + text->max.y) * 0.5f));
        return true;
    }

    bool Shows(const std::string& text) const {
        // The part must lie within a single drawn text; words spread over two texts are not found.
        for (const DrawnText& t : ui.Texts())
            if (t.text.find(text) != std::string::npos) return true;
        return false;
    }

    // Frames until the download has ended.
    void FramesUntilDone() {
        // A null download counts as ended too, so this returns at once after No or Cancel and does
        // not trip when a cancelled window has let its download go. The two frames after it let
        // the window draw its final state.
        ui.FramesUntil([&] { return flow->Download() == nullptr || flow->Download()->done.load(); });
        ui.Frame(2);
    }

    test::UiHarness ui;
    // The server is built from the authority, so pki has to stay declared before it. Both come
    // before flow, as members are destroyed in reverse order.
    test::TestPki pki{home.Root()};
    test::LoopbackHttpsServer server{pki};
    test::TestSigner signer;
    test::FakeClock clock;
    std::unique_ptr<UpdateFlow> flow;
    std::vector<std::string> revealed;
    const std::string package = test::GeneratedBody(300000);
};

TEST_F(UpdateWindowTest, PromptAnswersByClickAndKey) {
    enum class Input { Yes, No, Cancel, Enter, Escape };
    const struct {
        Input input;
        bool downloads;
        const char* skipped;
    } cases[] = {
        {Input::Yes, true, ""}, {Input::No, false, "6.1.0"}, {Input::Cancel, false, ""},
        {Input::Enter, true, ""}, {Input::Escape, false, ""},
    };
    server.SetRoute("/updates/quarrytone/p.exe", test::TextRoute(200, package));
    for (const auto& c : cases) {
        ASSERT_TRUE(Settings::SaveUpdateSettings(UpdateSettings{}));
        MakeFlow();
        ShowOffer(ServedOffer("/updates/quarrytone/p.exe", package));
        ASSERT_TRUE(Shows("Quarrytone 6.1.0 is available.")) << static_cast<int>(c.input);
        EXPECT_TRUE(Shows("Faster %s %n loading."));
        if (c.input == Input::Yes) ui.Screenshot("update-prompt");
        switch (c.input) {
            case Input::Yes: ASSERT_TRUE(ClickButton("dialog.yes")); break;
            case Input::No: ASSERT_TRUE(ClickButton("dialog.no")); break;
            case Input::Cancel: ASSERT_TRUE(ClickButton("dialog.cancel")); break;
            case Input::Enter: ui.PressKey(GLFW_KEY_ENTER); break;
            case Input::Escape: ui.PressKey(GLFW_KEY_ESCAPE); break;
        }
        ui.Frame(3);
        EXPECT_EQ(flow->DownloadWindowOpen(), c.downloads) << static_cast<int>(c.input);
        EXPECT_FALSE(flow->OfferPending());
        UpdateSettings stored;
        ASSERT_TRUE(Settings::LoadUpdateSettings(stored));
        EXPECT_EQ(stored.skippedVersion, c.skipped) << static_cast<int>(c.input);
        FramesUntilDone();
        // Yes and Enter leave the package at the same path, so it is removed before the next input
        // is tried.
        flow.reset();
        ::unlink(net::InstallerDownloadPath("6.1.0").c_str());
    }
}

TEST_F(UpdateWindowTest, DownloadWindowPhasesAndTheSavedPackage) {
    test::Route slow = test::TextRoute(200, "");
    // Thirty pieces of 10000 bytes make up the 300000 of the package. At 40 ms each the transfer
    // lasts about 1.2 seconds, long enough to catch the window halfway.
    for (int i = 0; i < 30; ++i) slow.pieces.push_back(package.substr(i * 10000, 10000));
    slow.pieceDelayMs = 40;
    server.SetRoute("/updates/quarrytone/p.exe", slow);
    MakeFlow();
    test::LogCapture log;
    ShowOffer(ServedOffer("/updates/quarrytone/p.exe", package));
    ASSERT_TRUE(ClickButton("dialog.yes"));
    // 50000 bytes are five of the thirty pieces, so most of the download is still ahead when the
    // window is examined.
    ui.FramesUntil([&] { return flow->Download()->received.load() >= 50000; });
    ui.Frame(2);
    EXPECT_TRUE(Shows("Downloading Quarrytone 6.1.0..."));
    // 300000 bytes divided by 1048576 is about 0.286, shown as 0.3 MiB. The received part and the
    // percentage depend on timing, so they are left out of the match.
    EXPECT_TRUE(Shows(" of 0.3 MiB ("));
    // The window's own size and its green bar.
    const ImGuiWindow* window = ImGui::FindWindowByName("##UpdateDownload");
    ASSERT_NE(window, nullptr);
    EXPECT_FLOAT_EQ(window->Size.x, 440.0f);
    EXPECT_FLOAT_EQ(window->Size.y, 190.0f);
    EXPECT_FALSE(ui.Shapes(test::DrawnShape::Kind::Rect, IM_COL32(34, 197, 94, 255)).empty());
    ui.Screenshot("update-downloading");
    FramesUntilDone();

    const std::string path = net::InstallerDownloadPath("6.1.0");
    EXPECT_EQ(test::ReadFileBytes(path), package);
    EXPECT_TRUE(Shows("The verified package was saved as:"));
    EXPECT_TRUE(Shows(path));
    EXPECT_TRUE(Shows("Checked with a signing key other than the built-in one."));
    EXPECT_TRUE(log.Contains("verifying with a non-default signing key"));
    ui.Screenshot("update-saved");
    ASSERT_TRUE(ClickButton("updater.copy_path"));
    ui.Frame();
    EXPECT_EQ(ui.Clipboard(), path);
    ASSERT_TRUE(ClickButton("export.mix.show_in_folder"));
    ui.Frame();
    // The hook gets the path of the package itself, and a single click asks once.
    EXPECT_EQ(revealed, std::vector<std::string>{path});
    ASSERT_TRUE(ClickButton("common.close"));
    ui.Frame(2);
    EXPECT_FALSE(flow->DownloadWindowOpen());
    EXPECT_EQ(test::ReadFileBytes(path), package) << "the program keeps running and the package stays";
}

// Downloaded code is never run: even with a launcher in place the window only keeps the
// verified package and shows where it is, and the program is not asked to close.
TEST_F(UpdateWindowTest, AVerifiedDownloadIsNeverStarted) {
    std::vector<std::pair<std::string, std::string>> launched;
    net::SetInstallerLauncherForTests([&launched](const std::string& path, const std::string& arguments) {
        // Reports success as a working launcher would, so any attempt to start the package would
        // leave an entry in the list.
        launched.emplace_back(path, arguments);
        return true;
    });
    server.SetRoute("/updates/quarrytone/p.exe", test::TextRoute(200, package));
    MakeFlow();
    ShowOffer(ServedOffer("/updates/quarrytone/p.exe", package));
    ASSERT_TRUE(ClickButton("dialog.yes"));
    FramesUntilDone();
    // Extra frames after the end give the flow time for any further step it might take.
    ui.Frame(3);
    net::SetInstallerLauncherForTests({});
    const std::string path = net::InstallerDownloadPath("6.1.0");
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(test::ReadFileBytes(path), package);
    EXPECT_TRUE(Shows("The verified package was saved as:"));
    EXPECT_FALSE(Shows("Starting the installer..."));
}

TEST_F(UpdateWindowTest, FailedAndCancelledDownloads) {
    server.SetRoute("/updates/quarrytone/p.exe", test::TextRoute(200, package));
    MakeFlow();
    EvtUpdateCheckResult bad = ServedOffer("/updates/quarrytone/p.exe", package);
    // Size and signature still fit the served bytes, so the digest alone has to make the download
    // fail.
    bad.sha256 = std::string(64, '0');
    ShowOffer(bad);
    ASSERT_TRUE(ClickButton("dialog.yes"));
    ui.Frame();
    FramesUntilDone();
    EXPECT_TRUE(Shows("did not pass its checks"));
    ui.Screenshot("update-failed");
    ASSERT_TRUE(ClickButton("common.close"));
    ui.Frame(2);
    EXPECT_FALSE(flow->DownloadWindowOpen());

    // Cancel closes the window without a word and keeps nothing.
    test::Route hang = test::TextRoute(200, package.substr(0, 20000));
    // The server promises 300000 bytes, sends 20000 and then stalls, so the download cannot finish
    // by itself and Cancel surely meets a running one.
    hang.declaredLength = static_cast<std::int64_t>(package.size());
    hang.hangAfterPieces = true;
    server.SetRoute("/updates/quarrytone/h.exe", hang);
    ShowOffer(ServedOffer("/updates/quarrytone/h.exe", package));
    ASSERT_TRUE(ClickButton("dialog.yes"));
    ui.FramesUntil([&] { return flow->Download()->received.load() > 0; });
    ui.Frame();
    ASSERT_TRUE(ClickButton("overlay.cancel"));
    ui.Frame();
    // The transfer may need a moment to notice the request, so one frame later the window may
    // either be gone or still say that it is cancelling.
    EXPECT_TRUE(!flow->DownloadWindowOpen() || Shows("Cancelling..."));
    FramesUntilDone();
    EXPECT_FALSE(flow->DownloadWindowOpen());
    // The user asked for the end, so unlike a failure it must not leave a notice waiting.
    EXPECT_EQ(ImGuiMessageBox::QueuedNotices(), 0u);
    EXPECT_TRUE(test::ReadFileBytes(net::InstallerDownloadPath("6.1.0")).empty());
}

// Another popup put in the window's place: a running download is cancelled and keeps nothing;
// a kept package gets its window back, so the user still learns where it is.
TEST_F(UpdateWindowTest, ADisplacedWindowCancelsARunningDownloadAndComesBackForAKeptPackage) {
    bool displace = false;
    bool otherShown = false;
    ui.SetContent([&] {
        ImGuiMessageBox::Render(false);
        if (flow) flow->Render();
        // The exchange clears the flag, so the popup is opened once per request. Opened outside
        // any window, it takes the bottom place in ImGui's popup stack and closes what was open
        // there.
        if (std::exchange(displace, false)) ImGui::OpenPopup("##Other");
        otherShown = ImGui::BeginPopupModal("##Other", nullptr, ImGuiWindowFlags_NoTitleBar);
        // ImGui wants EndPopup just when BeginPopupModal returned true.
        if (otherShown) ImGui::EndPopup();
    });
    const std::string path = net::InstallerDownloadPath("6.1.0");
    test::Route hang = test::TextRoute(200, package.substr(0, 20000));
    hang.declaredLength = static_cast<std::int64_t>(package.size());
    hang.hangAfterPieces = true;
    server.SetRoute("/updates/quarrytone/h.exe", hang);
    MakeFlow();
    ShowOffer(ServedOffer("/updates/quarrytone/h.exe", package));
    ASSERT_TRUE(ClickButton("dialog.yes"));
    ui.FramesUntil([&] { return flow->Download()->received.load() > 0; });
    displace = true;
    ui.Frame(2);
    EXPECT_TRUE(otherShown);
    ASSERT_NE(flow->Download(), nullptr);
    // Losing the window merely sets the cancel flag; the download object stays until the transfer
    // has ended, which the frames below wait for.
    EXPECT_TRUE(flow->Download()->cancel.load());
    FramesUntilDone();
    EXPECT_FALSE(flow->DownloadWindowOpen());
    EXPECT_TRUE(test::ReadFileBytes(path).empty());

    server.SetRoute("/updates/quarrytone/p.exe", test::TextRoute(200, package));
    ShowOffer(ServedOffer("/updates/quarrytone/p.exe", package));
    ASSERT_TRUE(ClickButton("dialog.yes"));
    FramesUntilDone();
    ASSERT_TRUE(Shows("The verified package was saved as:"));
    displace = true;
    ui.Frame(4);
    // The flag is renewed each frame, so false here means the reopened window has in turn pushed
    // the other popup out.
    EXPECT_FALSE(otherShown);
    const ImGuiWindow* window = ImGui::FindWindowByName("##UpdateDownload");
    EXPECT_TRUE(window != nullptr && window->Active);
    EXPECT_TRUE(Shows("The verified package was saved as:"));
    // There is nothing left to cancel once the package is kept, so displacing the window must not
    // touch the flag or the file.
    EXPECT_FALSE(flow->Download()->cancel.load());
    EXPECT_EQ(test::ReadFileBytes(path), package);
}

// A check asked for from the menu while the server is down: the notice says why.
TEST_F(UpdateWindowTest, ManualCheckAgainstAStoppedServerShowsTheError) {
    std::string base;
    {
        // A server is started just to obtain a real address and is gone at the end of the block,
        // so the check meets a connection that fails.
        test::LoopbackHttpsServer gone(pki);
        base = gone.Url("");
    }
    Settings::SetString("Online", "UpdateBaseUrl", base);
    // With no box given, the notice goes to the drawn one, and keeping the flow in the fixture
    // lets the next frames render it.
    flow = CheckThroughTheWorker(nullptr, &clock, true);
    ui.Frame(3);
    EXPECT_TRUE(Shows("The update check failed: Network error"));
    // A failed check must not be passed off as being up to date.
    EXPECT_FALSE(Shows("latest version"));
    ui.Screenshot("update-check-failed");
}

}  // namespace
}  // namespace qrtn
