// The bug report window driven frame by frame through the interface library's input, with the
// real sender posting to a loopback HTTPS server.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "net/BugReportSender.h"
#include "net/HttpTransfer.h"
#include "support/LoopbackHttps.h"
#include "support/ScriptedFileDialogs.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiBugReportDialog.h"
#include "ui/dialogs/ImGuiMessageBox.h"

namespace qrtn {
namespace {

using Dialog = ImGuiBugReportDialog;
using View = Dialog::View;

// Plays the user of the bug report window: finds drawn texts by their keys, clicks and types near
// them, and checks the dialog's state and what it hands over. BugDialogRig joins the harness,
// scripted file dialogs and the dialog, and supplies file sizes, preview text and the submit
// handler itself. Most tests end at the recorded submission; the last connects the handler to a
// real sender and follows its stages on screen. Changes show up in the drawn records after a
// frame, so input steps are followed by Frame calls.
constexpr char kTitle[] = "bug.dialog.title###bug_report_modal";

// The callbacks set in the constructor capture this, so a rig has to stay where it was built; a
// copied or moved one would still work on the old object.
class BugDialogRig {
public:
    explicit BugDialogRig(test::UiHarnessOptions options = {}) : ui(options) {
        FileDialogs::ResetForTests();
        FileDialogs::SetBackendForTests(&files);
        // Sizes come from the map, not the disk, so a test can pretend large files and change them
        // later. A path that was not entered has no size. The counter shows how often the dialog
        // asks.
        dialog.fileSize = [this](const std::string& path) -> std::optional<std::uint64_t> {
            ++sizeCalls;
            const auto it = sizes.find(path);
            if (it == sizes.end()) return std::nullopt;
            return it->second;
        };
        // The text depends on one switch, so the screen shows which choices the latest preview was
        // built from.
        dialog.previewProvider = [this](const Dialog::PreviewInput& in) {
            ++previewCalls;
            lastPreview = in;
            return std::string(in.choices.includeAudioDevice ? "Audio: Card" : "Audio: (unknown)");
        };
        dialog.onSubmit = [this](const Dialog::Submission& s) { submissions.push_back(s); };
        ui.SetContent([this] { dialog.Render(); });
    }
    // The backend is set through static functions and points at a member of this rig, so it must
    // not stay installed once the rig is gone.
    ~BugDialogRig() { FileDialogs::ResetForTests(); }

    // A real file (the file dialogs drop names that do not exist) with a pretended size.
    std::string File(const std::string& name, std::uint64_t size) {
        // The same string is the key in sizes, so the dialog must ask with exactly this path to
        // get the pretended size.
        const std::string path = home.Root() + "/shots/" + name;
        test::WriteFileBytes(path, "x");
        sizes[path] = size;
        return path;
    }

    void Open() {
        dialog.Open();
        ui.Frame(2);
    }
    // Clicks into the field under a heading and types the text.
    void TypeUnder(const char* heading, const std::string& text) {
        // A missing heading ends just this helper, because ASSERT returns from the function it
        // stands in; the calling test goes on with a recorded failure.
        const DrawnText* h = ui.FindText(heading);
        ASSERT_NE(h, nullptr) << heading;
        // The point lies 20 pixels right of the heading's left edge and 20 below its bottom, which
        // relies on the field following directly under its heading.
        ui.Click(ImVec2(h->min.x + 20.0f, h->max.y + 20.0f));
        ui.Type(text);
        ui.Frame(2);
    }
    void ClearDescription() {
        const DrawnText* h = ui.FindText("bugreport.label.describe");
        ASSERT_NE(h, nullptr);
        ui.Click(ImVec2(h->min.x + 20.0f, h->max.y + 20.0f));
        // Select all with Ctrl+A, then Delete. Both go to the active field, so the click has to
        // come first.
        ui.PressKey(GLFW_KEY_A, true);
        ui.PressKey(GLFW_KEY_DELETE);
        ui.Frame();
    }
    bool SendEnabled() const {
        const DrawnText* send = ui.FindText("bugreport.btn.send", DrawnTextKind::Button);
        // Also false when no Send button was drawn, as with a closed window, so a false result
        // alone does not prove that a disabled button is visible.
        return send != nullptr && send->enabled;
    }
    bool Shows(std::string_view text) const { return ui.FindText(text) != nullptr; }
    ImGuiWindow* Window() const {
        // ImGui derives the window's ID from the part starting at "###", so the title before it
        // does not matter here. It also keeps closed windows in its list, which is why Active is
        // asked as well.
        ImGuiWindow* w = ImGui::FindWindowByName(kTitle);
        return w != nullptr && w->Active ? w : nullptr;
    }
    void Click(const char* text) {
        ASSERT_TRUE(ui.ClickText(text)) << text;
        // One more frame lets the effect of the click reach the drawn records before the caller
        // looks.
        ui.Frame();
    }

    // Members are built in this order and destroyed in reverse, so the home exists before the
    // harness and outlives everything else here.
    test::TempHome home;
    test::UiHarness ui;
    test::ScriptedFileDialogs files;
    Dialog dialog;
    std::map<std::string, std::uint64_t> sizes;
    int sizeCalls = 0;
    int previewCalls = 0;
    Dialog::PreviewInput lastPreview;
    std::vector<Dialog::Submission> submissions;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would not
// leave the test.
#define REQUIRE_DISPLAY(rig) \
    if (!(rig).ui.Ready()) GTEST_SKIP() << "no display"

// White space is left out and a UTF-8 sequence counts once: "a b c d e" has 9 bytes and counts 5,
// the Cyrillic word has 10 bytes and also counts 5.
TEST(BugDialogCounting, CountedCharacters) {
    const struct {
        const char* text;
        int count;
    } cases[] = {
        {"abcd", 4},
        {"a b c d e", 5},
        {" \t\r\n a \n\t b \r\n", 2},
        {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5", 5},  // five Cyrillic letters
        {"", 0},
        {"\x01\x7f", 2},  // other control characters count
    };
    for (const auto& c : cases) EXPECT_EQ(CountDescriptionCharacters(c.text), c.count) << c.text;
}

TEST(BugDialogUi, TypedDescriptionsGateSend) {
    BugDialogRig rig;
    REQUIRE_DISPLAY(rig);
    rig.Open();
    EXPECT_FALSE(rig.SendEnabled()) << "empty";
    // An empty field blocks Send without the hint; the hint appears once something too short has
    // been typed.
    EXPECT_FALSE(rig.Shows("bug.dialog.too_short"));
    // The border lies between four and five counted characters: "abcd" is held back, "a b c d e"
    // passes, and the spaced-out "a" and "b" count as 2.
    const struct {
        const char* typed;
        bool sendable;
        bool tooShort;
    } cases[] = {
        {"abcd", false, true},
        {"a b c d e", true, false},
        {" \t a \n b  ", false, true},
        {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5", true, false},
    };
    for (const auto& c : cases) {
        // Without clearing, the texts of successive cases would add up and pass the limit
        // together.
        rig.ClearDescription();
        rig.TypeUnder("bugreport.label.describe", c.typed);
        EXPECT_EQ(rig.SendEnabled(), c.sendable) << c.typed;
        EXPECT_EQ(rig.Shows("bug.dialog.too_short"), c.tooShort) << c.typed;
    }
    // The estimate of a form without attachments; the next tests build on this 7.5.
    EXPECT_NEAR(rig.dialog.EstimateMb(), 7.5f, 0.001f);
}

TEST(BugDialogUi, AttachmentsSizesAndPreviewAskTheFileSystemOnlyWhenSomethingChanged) {
    BugDialogRig rig;
    REQUIRE_DISPLAY(rig);
    rig.Open();
    rig.TypeUnder("bugreport.label.describe", "The mix stops");
    EXPECT_TRUE(rig.Shows("bugreport.attachments.empty"));
    // 20u << 20 is 20 MiB and 1u << 20 is 1 MiB, so in the estimate these files add 20 and 1.
    const std::string big = rig.File("big.mp4", 20u << 20);
    const std::string png = rig.File("a.png", 1u << 20);
    // The answer has to be scripted before the click that opens the file dialog.
    rig.files.Choose({big});
    rig.Click("bugreport.btn.add_file");
    EXPECT_EQ(rig.sizeCalls, 1);
    rig.ui.Frame(5);
    EXPECT_EQ(rig.sizeCalls, 1) << "no size asked on frames where nothing changed";
    // 7.5 + 20 = 27.5, which is too much to send. Switching the log off below takes away 5, and at
    // 22.5 Send is enabled again.
    EXPECT_NEAR(rig.dialog.EstimateMb(), 27.5f, 0.01f);
    EXPECT_FALSE(rig.SendEnabled());
    ASSERT_EQ(rig.files.requests.size(), 1u);
    rig.Click("bugreport.attach.log");
    EXPECT_NEAR(rig.dialog.EstimateMb(), 22.5f, 0.01f);
    EXPECT_TRUE(rig.SendEnabled());
    // A cancelled dialog adds nothing; the same file twice is listed and counted twice.
    rig.files.Cancel();
    rig.Click("bugreport.btn.add_file");
    EXPECT_EQ(rig.dialog.Attachments().size(), 1u);
    rig.files.Choose({png});
    rig.Click("bugreport.btn.add_file");
    rig.files.Choose({png});
    rig.Click("bugreport.btn.add_file");
    rig.ui.Frame();
    EXPECT_EQ(rig.dialog.Attachments(), (std::vector<std::string>{big, png, png}));
    // 22.5 plus 1 for each of the two entries of the same file.
    EXPECT_NEAR(rig.dialog.EstimateMb(), 24.5f, 0.01f);
    int listed = 0;
    // The comparison adds 1 per matching row, so the duplicate must appear as a row of its own.
    for (const DrawnText& t : rig.ui.Texts()) listed += t.text == png;
    EXPECT_EQ(listed, 2);

    // The preview: built when switched on, again only when a switch changes, at most once a second.
    EXPECT_EQ(rig.previewCalls, 0);
    rig.Click("bugreport.show_preview");
    EXPECT_EQ(rig.previewCalls, 1);
    EXPECT_TRUE(rig.Shows("Audio: Card"));
    EXPECT_EQ(rig.lastPreview.attachmentSizes, (std::vector<std::uint64_t>{20u << 20, 1u << 20, 1u << 20}));
    // Ten frames of 1/60 second stay well below a second, and no switch has changed either.
    rig.ui.Frame(10);
    EXPECT_EQ(rig.previewCalls, 1);
    rig.Click("bug.dialog.payload_audio_device");
    rig.ui.Frame(5);
    EXPECT_EQ(rig.previewCalls, 1) << "not within a second of the last";
    // Moves time on, so that the rebuild held back by the one-second limit falls due.
    rig.ui.Pass(1.0);
    rig.ui.Frame(2);
    EXPECT_EQ(rig.previewCalls, 2);
    EXPECT_TRUE(rig.Shows("Audio: (unknown)"));
    // 90 frames are 1.5 seconds, longer than the limit: passing time alone must not rebuild the
    // preview.
    rig.ui.Frame(90);
    EXPECT_EQ(rig.previewCalls, 2);

    // Removing: the row goes; the last one shows the empty text again.
    const int sizesBefore = rig.sizeCalls;
    // One click per row, as every attachment has its own "x" and the list shrinks each time. The
    // three removals fall within a second, so the preview count rises by one and not by three.
    for (int i = 0; i < 3; ++i) rig.Click("x");
    rig.ui.Frame();
    EXPECT_TRUE(rig.Shows("bugreport.attachments.empty"));
    EXPECT_EQ(rig.sizeCalls, sizesBefore);
    EXPECT_EQ(rig.previewCalls, 3) << "the preview follows the list, once";
}

TEST(BugDialogUi, SendMeasuresAgainAndHandsOverTheForm) {
    BugDialogRig rig;
    REQUIRE_DISPLAY(rig);
    rig.Open();
    rig.TypeUnder("bugreport.label.describe", "Crash on drop");
    rig.TypeUnder("bugreport.label.contact", "dj@example.org");
    const std::string mov = rig.File("v.mov", 1000);
    rig.files.Choose({mov});
    rig.Click("bugreport.btn.add_file");
    rig.Click("bugreport.attach.dump");
    // The file grew beyond the limit after it was added: Send measures again and holds back.
    rig.sizes[mov] = 30u << 20;
    rig.Click("bugreport.btn.send");
    EXPECT_TRUE(rig.submissions.empty());
    EXPECT_FALSE(rig.SendEnabled());
    rig.Click("x");
    rig.files.Choose({mov});
    // Set before the click that adds the file, since adding measures it.
    rig.sizes[mov] = 2000;
    rig.Click("bugreport.btn.add_file");
    EXPECT_TRUE(rig.SendEnabled());
    rig.Click("bugreport.btn.send");
    ASSERT_EQ(rig.submissions.size(), 1u);
    const Dialog::Submission& s = rig.submissions[0];
    EXPECT_EQ(s.description, "Crash on drop");
    EXPECT_EQ(s.contact, "dj@example.org");
    EXPECT_EQ(s.attachments, std::vector<std::string>{mov});
    // The dump is the one switch clicked in this test; the others hand over their initial state,
    // which is on.
    EXPECT_TRUE(s.includeLog && s.includeProject && !s.includeDump && s.includeAudioDevice && s.includeMachineHash);
    // Without a sender the window closes and forgets the form.
    EXPECT_FALSE(rig.dialog.IsOpen());
    rig.Open();
    EXPECT_FALSE(rig.SendEnabled());
    EXPECT_TRUE(rig.dialog.Attachments().empty());
    // Back at the value of a fresh form, so neither the attachment nor its size was carried over.
    EXPECT_NEAR(rig.dialog.EstimateMb(), 7.5f, 0.001f);
    EXPECT_FALSE(rig.dialog.ShowingPreview());
    // Escape closes the form.
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    EXPECT_FALSE(rig.dialog.IsOpen());
    EXPECT_EQ(rig.Window(), nullptr);
}

TEST(BugDialogUi, NeverLargerThanTheWorkAreaOnASmallScreen) {
    test::UiHarnessOptions options;
    options.width = 800;
    options.height = 600;
    // The larger scale makes the window want more room than the small screen offers, which brings
    // the limits into play.
    options.scale = 1.5f;
    BugDialogRig rig(options);
    REQUIRE_DISPLAY(rig);
    rig.Open();
    ImGuiWindow* w = rig.Window();
    ASSERT_NE(w, nullptr);
    const ImVec2 work = ImGui::GetMainViewport()->WorkSize;
    // Were the work area the full 800 by 600, the limits would be 736 and 528; the half pixel
    // leaves room for rounding.
    EXPECT_LE(w->Size.x, 0.92f * work.x + 0.5f);
    EXPECT_LE(w->Size.y, 0.88f * work.y + 0.5f);
    // Compares centres using the work area's size alone, which assumes that it starts at x = 0.
    EXPECT_NEAR(w->Pos.x + w->Size.x * 0.5f, work.x * 0.5f, 1.0f);
}

TEST(BugDialogUi, ANoticeStacksAboveTheWindowWithoutClosingIt) {
    BugDialogRig rig;
    REQUIRE_DISPLAY(rig);
    // The message box keeps its state in one shared instance, so it is emptied before and after
    // the test.
    ImGuiMessageBox::ResetForTests();
    // This replaces the content set by the rig, so the dialog has to be rendered here too. The
    // message box comes second in order to open on top of it.
    rig.ui.SetContent([&] {
        rig.dialog.Render();
        ImGuiMessageBox::Render(false);
    });
    rig.Open();
    rig.TypeUnder("bugreport.label.describe", "kept text");
    ImGuiMessageBox::Instance().Enqueue("The file could not be opened.", "Files", 0, "");
    rig.ui.Frame(10);
    EXPECT_TRUE(rig.Shows("The file could not be opened."));
    EXPECT_NE(rig.Window(), nullptr) << "the report window stays";
    // Enter must be taken by the notice on top; the report window below has to stay open.
    rig.ui.PressKey(GLFW_KEY_ENTER);
    rig.ui.Frame(5);
    EXPECT_FALSE(ImGuiMessageBox::BoxOpen());
    ASSERT_NE(rig.Window(), nullptr);
    EXPECT_TRUE(rig.dialog.IsOpen());
    EXPECT_FALSE(rig.Shows("bug.dialog.too_short")) << "the typed text is still there";
    ImGuiMessageBox::ResetForTests();
}

// ---- With the real sender and a loopback server ----

class BugDialogSendTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        // Lets the client accept the loopback server's certificate, which comes from the test's
        // own authority. The setting is global, so TearDown clears it again.
        net::SetExtraCaFileForTests(pki.caFile);
        InitLogging();
    }
    void TearDown() override {
        ShutdownLogging();
        net::SetExtraCaFileForTests({});
    }
    // Initialised after the base class, whose home directory it needs, and before SetUp, which
    // reads caFile.
    test::TestPki pki{home.Root()};
};

TEST_F(BugDialogSendTest, SendingThenResultAndEscapeAsksBeforeAbandoning) {
    BugDialogRig rig;
    REQUIRE_DISPLAY(rig);
    test::LoopbackHttpsServer server(pki);
    test::Route hang = test::TextRoute(201, "ok");
    // The server takes the request but holds back its answer, which keeps the sender in the
    // uploading stage while the steps below run.
    hang.hangBeforeHeaders = true;
    server.SetRoute(net::kBugReportPath, hang);
    net::BugReportSender sender(server.Url(net::kBugReportPath));
    // With a sender set, the dialog changes to the sending view after Send instead of closing as
    // in the test without one.
    rig.dialog.sender = &sender;
    rig.dialog.onSubmit = [&](const Dialog::Submission& s) {
        net::BugReportSender::Request r;
        r.description = s.description;
        r.includeProject = false;
        // Start returns while the transfer is still under way, so the test can go on driving
        // frames.
        sender.Start(r, nullptr, "", nullptr);
    };
    rig.Open();
    rig.TypeUnder("bugreport.label.describe", "Freezes at the drop");
    rig.ui.Frame();
    rig.ui.Screenshot("bugreport-form");
    rig.Click("bugreport.btn.send");
    EXPECT_EQ(rig.dialog.CurrentView(), View::Sending);
    // Waits until the request has reached the server; before that, the progress shown could still
    // be below 95%.
    ASSERT_TRUE(server.WaitForRequests(1));
    rig.ui.Frame(2);
    EXPECT_EQ(sender.Stage(), net::BugReportStage::Uploading);
    EXPECT_TRUE(rig.Shows("bugreport.status.uploading  95%")) << "the body is out, the answer awaited";
    rig.ui.Screenshot("bugreport-sending");

    // Escape asks; No keeps the send and the window.
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    EXPECT_TRUE(rig.dialog.ConfirmingClose());
    EXPECT_TRUE(rig.Shows("bugreport.close_confirm"));
    rig.Click("dialog.no");
    EXPECT_FALSE(rig.dialog.ConfirmingClose());
    EXPECT_TRUE(rig.dialog.IsOpen());
    // The question alone must not disturb the transfer.
    EXPECT_TRUE(sender.Busy());
    // Yes cancels and closes; the sender ends Cancelled once the wait ends.
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    rig.Click("dialog.yes");
    EXPECT_FALSE(rig.dialog.IsOpen());
    // Reopened while that send still waits: the new form cannot be sent (the sender would
    // ignore it and the old outcome would be shown as its own).
    rig.Open();
    rig.TypeUnder("bugreport.label.describe", "Another problem here");
    EXPECT_TRUE(sender.Busy());
    EXPECT_FALSE(rig.SendEnabled());
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    EXPECT_FALSE(rig.dialog.IsOpen());
    // Ends the held connection and with it the sender's wait. The loop then allows up to 1000 * 10
    // ms, or 10 seconds, for the sender to finish.
    server.Stop();
    for (int i = 0; i < 1000 && sender.Busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The user's earlier Yes decides the outcome, even though the connection broke off without an
    // answer.
    EXPECT_EQ(sender.Stage(), net::BugReportStage::Cancelled);

    // A refusing server: the result names the English status and the saved folder.
    test::LoopbackHttpsServer refusing(pki);
    refusing.SetRoute(net::kBugReportPath, test::TextRoute(429, "slow down"));
    net::BugReportSender second(refusing.Url(net::kBugReportPath));
    // Both the sender and the handler are exchanged, since the dialog follows the one while the
    // handler starts the other.
    rig.dialog.sender = &second;
    rig.dialog.onSubmit = [&](const Dialog::Submission& s) {
        net::BugReportSender::Request r;
        r.description = s.description;
        second.Start(r, nullptr, "", nullptr);
    };
    rig.Open();
    EXPECT_FALSE(rig.SendEnabled()) << "a reopened form is empty";
    rig.TypeUnder("bugreport.label.describe", "Freezes again");
    rig.Click("bugreport.btn.send");
    for (int i = 0; i < 1000 && second.Busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The dialog learns of the sender's end while rendering, so frames must run before the result
    // view can be expected.
    rig.ui.Frame(2);
    EXPECT_EQ(rig.dialog.CurrentView(), View::Result);
    EXPECT_TRUE(rig.Shows("bugreport.result.failed"));
    EXPECT_TRUE(rig.Shows("Too many reports. Try again later."));
    // After a refusal the report is kept in a local folder, which the result view mentions.
    EXPECT_FALSE(second.LocalFolder().empty());
    EXPECT_TRUE(rig.Shows("bugreport.result.offline_fmt"));
    rig.ui.Screenshot("bugreport-result");
    // With the transfer over, Escape closes at once and no confirmation is asked.
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    EXPECT_FALSE(rig.dialog.IsOpen());
}

}  // namespace
}  // namespace qrtn
