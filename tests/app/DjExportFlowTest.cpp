// The DJ formats flow frame by frame in the interface harness, with the real task dialog and
// message box drawn after it as the main loop draws them, writing real files into a fresh home.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/DjExportFlow.h"
#include "core/MessageBox.h"
#include "interchange/MixExport.h"
#include "model/MixModel.h"
#include "support/EnglishTexts.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Request = ImGuiExport::Request;

// The flow's log line for a declined overwrite. One test compares it as a whole line and another
// checks that it is absent, so it has to match character for character, dash included.
constexpr char kDeclined[] = "Export DJ formats: overwrite declined \u2014 entire export aborted (nothing written).";

// A fixed plan for the flow tests. No test creates the two audio paths, so the writers have to
// manage with what the plan itself says: titles "a" and "b" (the file stems), 172 BPM, 200 s each.
DjExportPlan TwoTracks() {
    DjExportPlan plan;
    plan.masterBpm = 172.0f;
    plan.playlistName = "Set";
    for (const char* name : {"/music/a.flac", "/music/b.flac"}) {
        DjExportTrack t;
        t.filePath = name;
        t.title = fs::path(name).stem().string();
        t.bpm = 172.0f;
        t.duration = 200.0f;
        plan.tracks.push_back(t);
    }
    return plan;
}

// Three bare flags whose order matters: Formats(true, false, true) asks for the NML and the M3U
// and leaves out the M3U8.
Request Formats(bool nml, bool m3u8, bool m3u) {
    Request r;
    r.kind = ImGuiExport::kDjFormats;
    r.traktorNml = nml;
    r.rekordboxM3u8 = m3u8;
    r.traktorM3u = m3u;
    return r;
}

// One export run in its own home folder. The flow, the message box and the task dialog are reached
// through static calls and outlive a test, so they are reset both before and after it. That also
// covers a test which stops at a failed ASSERT while a question is still open.
class FlowRig {
public:
    FlowRig() {
        DjExportFlow::ResetForTests();
        ImGuiMessageBox::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
        fs::create_directories(folder);
        // The tick comes before both dialogs are drawn, so a question or notice it raises can
        // appear in the same frame.
        ui.SetContent([] {
            DjExportFlow::Tick();
            ImGuiMessageBox::Render(false);
            ImGuiTaskDialog::Render();
        });
    }
    // The callback given to Begin points at this rig, so the flow is reset here, while the members
    // still exist.
    ~FlowRig() {
        DjExportFlow::ResetForTests();
        ImGuiMessageBox::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
    }

    // This only hands the request over; the writing happens in the frames drawn afterwards. The
    // callback counts how often the flow asks for the export dialog again.
    void Begin(const Request& r, const std::string& name = "Set") {
        DjExportFlow::Begin(r, TwoTracks(), folder, name, [this] { ++reopened; });
    }
    std::string Path(const std::string& file) const { return folder + "/" + file; }
    // The first drawn text holding what.
    const DrawnText* TextHolding(std::string_view what) const {
        // The result points into the harness's list of drawn texts, so callers read it before
        // drawing another frame.
        for (const DrawnText& t : ui.Texts())
            if (t.text.find(what) != std::string::npos) return &t;
        return nullptr;
    }
    // Keeps the lines that start with "Export", which covers both "Export: ..." for one format and
    // "Export DJ formats: ..." for the whole run. Other log output is left out, so tests can
    // compare the complete list in order.
    std::vector<std::string> InfoAndWarnLines() {
        std::vector<std::string> out;
        for (const std::string& line : log.Lines())
            if (line.rfind("Export", 0) == 0) out.push_back(line);
        return out;
    }

    // Other tests of this program leave a language loaded: these see the English texts.
    test::EnglishTexts english;
    test::TempHome home;
    test::LogCapture log;
    test::UiHarness ui;
    // Initialised from home, so it must stay declared after it.
    std::string folder = home.Root() + "/Out";
    int reopened = 0;
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper and the test would run on. In a loop it ends the whole test, not just one
// round.
#define REQUIRE_FLOW_DISPLAY(rig) \
    if (!(rig).ui.Ready()) GTEST_SKIP() << "no display"

TEST(DjExportFlowUi, NothingPresentWritesEveryFormatInOneFrameAndStaysClosed) {
    // The mix name is used as it is, even when it is not valid UTF-8.
    for (const std::string& name : {std::string("Set"), std::string("Mix \xff\xfe")}) {
        // A new rig for each name, so the second round starts with an empty folder and an empty
        // log.
        FlowRig rig;
        REQUIRE_FLOW_DISPLAY(rig);
        rig.Begin(Formats(true, false, true), name);
        EXPECT_TRUE(DjExportFlow::IsActive());
        rig.ui.Frame();
        EXPECT_TRUE(fs::is_regular_file(rig.Path(name + ".nml")));
        EXPECT_TRUE(fs::is_regular_file(rig.Path(name + ".m3u")));
        EXPECT_FALSE(fs::exists(rig.Path(name + ".m3u8")));
        EXPECT_FALSE(ImGuiTaskDialog::IsOpen());
        rig.ui.Frame();
        EXPECT_FALSE(DjExportFlow::IsActive());
        const std::vector<std::string> expected = {
            "Export: Traktor NML written.",
            "Export: Traktor M3U written.",
            "Export DJ formats: 2 file(s) written to " + rig.folder,
        };
        EXPECT_EQ(rig.InfoAndWarnLines(), expected);
        EXPECT_EQ(rig.reopened, 0);
        EXPECT_EQ(ImGuiMessageBox::QueuedNotices(), 0u);
        EXPECT_FALSE(ImGuiMessageBox::AnyModalOpen());
    }
}

// With no format there is nothing to ask about or write. The flow still ends by itself, and the
// reopen callback runs once, as it does after a declined overwrite.
TEST(DjExportFlowUi, NoFormatChosenWritesNothingAndReopensTheDialog) {
    FlowRig rig;
    REQUIRE_FLOW_DISPLAY(rig);
    rig.Begin(Formats(false, false, false));
    rig.ui.Frame(2);
    EXPECT_FALSE(DjExportFlow::IsActive());
    EXPECT_TRUE(fs::is_empty(rig.folder));
    EXPECT_EQ(rig.InfoAndWarnLines(), std::vector<std::string>{"Export DJ formats: nothing written."});
    EXPECT_EQ(rig.reopened, 1);
}

// An existing Set.nml: the question names it (and not the files that do not exist yet) and
// nothing is written while it waits; the answers by mouse and key decide.
TEST(DjExportFlowUi, AnExistingFileIsReplacedOnlyAfterYes) {
    // Two ways to say No and two to say Yes: Escape must act like the No button and Enter like the
    // Yes button.
    enum class Answer { ClickNo, Escape, ClickYes, Enter };
    for (const Answer answer : {Answer::ClickNo, Answer::Escape, Answer::ClickYes, Answer::Enter}) {
        SCOPED_TRACE(static_cast<int>(answer));
        FlowRig rig;
        REQUIRE_FLOW_DISPLAY(rig);
        // "old" is a marker: while the file still reads "old", the export has not touched it.
        test::WriteFileBytes(rig.Path("Set.nml"), "old");
        rig.Begin(Formats(true, true, false));
        rig.ui.Frame(4);
        ASSERT_TRUE(ImGuiTaskDialog::IsOpen());
        const DrawnText* body = rig.TextHolding("\u2022");
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->text, "These files already exist:\n\n  \u2022 Set.nml\n\nReplace them?");
        EXPECT_NE(rig.ui.FindText("Export"), nullptr);
        rig.ui.Screenshot("dj_export_overwrite_question");
        EXPECT_EQ(test::ReadFileBytes(rig.Path("Set.nml")), "old");
        // The M3U8 has no conflict, yet it waits too: one answer decides for the whole export.
        EXPECT_FALSE(fs::exists(rig.Path("Set.m3u8")));
        EXPECT_TRUE(DjExportFlow::IsActive());

        switch (answer) {
            case Answer::ClickNo:
                ASSERT_TRUE(rig.ui.ClickButton("No"));
                break;
            case Answer::ClickYes:
                ASSERT_TRUE(rig.ui.ClickButton("Yes"));
                break;
            case Answer::Escape:
                rig.ui.PressKey(GLFW_KEY_ESCAPE);
                break;
            case Answer::Enter:
                rig.ui.PressKey(GLFW_KEY_ENTER);
                break;
        }
        rig.ui.Frame(3);
        EXPECT_FALSE(DjExportFlow::IsActive());
        const bool yes = answer == Answer::ClickYes || answer == Answer::Enter;
        if (yes) {
            EXPECT_NE(test::ReadFileBytes(rig.Path("Set.nml")), "old");
            EXPECT_TRUE(fs::is_regular_file(rig.Path("Set.m3u8")));
            EXPECT_EQ(rig.reopened, 0);
            EXPECT_FALSE(rig.log.Contains(kDeclined));
        } else {
            EXPECT_EQ(test::ReadFileBytes(rig.Path("Set.nml")), "old");
            EXPECT_FALSE(fs::exists(rig.Path("Set.m3u8")));
            EXPECT_EQ(rig.reopened, 1);
            // The extra parentheses keep the comma inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ(rig.InfoAndWarnLines(),
                      (std::vector<std::string>{kDeclined, "Export DJ formats: nothing written."}));
        }
    }
}

TEST(DjExportFlowUi, BothPlaylistWritersFailingGiveOneNoticeAndTheNmlIsStillWritten) {
    FlowRig rig;
    REQUIRE_FLOW_DISPLAY(rig);
    // Folders where the playlists would go: not files to ask about, and not writable as files.
    fs::create_directories(rig.Path("Set.m3u8"));
    fs::create_directories(rig.Path("Set.m3u"));
    rig.Begin(Formats(true, true, true));
    rig.ui.Frame();
    EXPECT_FALSE(ImGuiTaskDialog::IsOpen()) << "no question";
    EXPECT_TRUE(fs::is_regular_file(rig.Path("Set.nml")));
    rig.ui.Frame(3);
    EXPECT_FALSE(DjExportFlow::IsActive());
    EXPECT_EQ(rig.reopened, 0);

    const DrawnText* notice = rig.TextHolding("could not be written");
    ASSERT_NE(notice, nullptr);
    const std::string& text = notice->text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("2 format(s) could not be written:\nRekordbox M3U8: ", 0), 0u) << text;
    const std::size_t second = text.find("\nTraktor M3U: ");
    ASSERT_NE(second, std::string::npos) << text;
    // An empty reason would put the line break right after the label, making both positions equal.
    // Being greater means at least one character of reason stands between them.
    EXPECT_GT(second, text.find("Rekordbox M3U8: ") + std::string("Rekordbox M3U8: ").size()) << "a reason";
    EXPECT_GT(text.size(), second + std::string("\nTraktor M3U: ").size()) << "a reason";
    EXPECT_NE(rig.ui.FindText("DJ formats export"), nullptr);
    // One break after the heading and one between the two entries, so neither reason brings a line
    // break of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    rig.ui.Screenshot("dj_export_failed_formats");

    const std::vector<std::string> lines = rig.InfoAndWarnLines();
    // One line per format and no closing summary.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Export: Traktor NML written.");
    EXPECT_EQ(lines[1].rfind("Export: Rekordbox M3U8 failed \u2014 ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("Export: Traktor M3U failed \u2014 ", 0), 0u);
}

TEST(DjExportFlowUi, ASecondBeginWhileTheQuestionWaitsIsIgnored) {
    FlowRig rig;
    REQUIRE_FLOW_DISPLAY(rig);
    test::WriteFileBytes(rig.Path("Set.nml"), "old");
    rig.Begin(Formats(true, false, false));
    rig.ui.Frame(3);
    ASSERT_TRUE(ImGuiTaskDialog::IsOpen());
    const std::string other = rig.home.Root() + "/Other";
    fs::create_directories(other);
    int otherReopened = 0;
    // Format, folder, name and callback all differ from the first request, so any part of this one
    // leaking into the running export would show in the checks below.
    DjExportFlow::Begin(Formats(false, false, true), TwoTracks(), other, "Other", [&] { ++otherReopened; });
    rig.ui.Frame(2);
    ASSERT_TRUE(rig.ui.ClickButton("Yes"));
    rig.ui.Frame(2);
    EXPECT_FALSE(DjExportFlow::IsActive());
    EXPECT_NE(test::ReadFileBytes(rig.Path("Set.nml")), "old");
    EXPECT_FALSE(fs::exists(rig.Path("Set.m3u")));
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_EQ(otherReopened, 0);
    // Only "Export: Traktor NML written." counts. The summary reads "written to", without the full
    // stop, so it does not match.
    EXPECT_EQ(test::CountOf(rig.log.Text(), "written."), 1);
}

TEST(DjExportFlowUi, AModalAlreadyOpenDelaysTheQuestion) {
    FlowRig rig;
    REQUIRE_FLOW_DISPLAY(rig);
    test::WriteFileBytes(rig.Path("Set.nml"), "old");
    MessageBox& box = ImGuiMessageBox::Instance();
    ASSERT_TRUE(box.Show("busy", "other", kMessageBoxOk, kMessageBoxIconInfo, false));
    rig.Begin(Formats(true, false, false));
    // Longer than the three frames in which the question appears elsewhere, so its absence means
    // it is held back, not merely late.
    rig.ui.Frame(5);
    EXPECT_FALSE(ImGuiTaskDialog::IsOpen());
    EXPECT_TRUE(DjExportFlow::IsActive());
    ASSERT_TRUE(rig.ui.ClickButton("OK"));
    // The box's answer waits until taken; the question follows once it is.
    EXPECT_TRUE(box.TakeResult().has_value());
    rig.ui.Frame(3);
    EXPECT_TRUE(ImGuiTaskDialog::IsOpen());
    EXPECT_NE(rig.TextHolding("Set.nml"), nullptr);
    EXPECT_EQ(test::ReadFileBytes(rig.Path("Set.nml")), "old");
}

// The plan leaves out the track without a tempo, so the model's third track becomes the plan's
// second.
TEST(DjExportPlanBuild, AnalysedTracksInMixOrderWithTheirGridAndTempo) {
    MixModel model;
    test::MixBuilder(model)
        .MasterBpm(172)
        .Track({.bpm = 172,
                .duration = 200,
                .start = 0,
                .firstBeat = 0.5f,
                .key = "8A",
                .cues = {{.time = 12.0, .hotSlot = 0}}})
        .Track({.bpm = 0, .duration = 100, .start = 150})  // not analysed
        .Track({.bpm = 170, .duration = 300, .start = 230, .firstBeat = 1.0f});
    // These references stay valid because no track is added after this point.
    MixTrack& first = model.doc.tracks[0];
    first.artist = "Artist";
    first.title = "Title";
    first.userVerified = true;
    first.sampleRate = 48000;
    first.beatGrid.gridOffset = 0.25f;
    MixTrack& third = model.doc.tracks[2];
    third.beatGrid.bpm = 0.0f;  // no analysed tempo: the stored one
    third.bpm = 169.5f;

    const DjExportPlan plan = BuildDjExportPlan(model, "Friday");
    EXPECT_EQ(plan.masterBpm, 172.0f);
    EXPECT_EQ(plan.mixContentEnd, model.GetMixContentEnd());
    EXPECT_EQ(plan.playlistName, "Friday");
    ASSERT_EQ(plan.tracks.size(), 2u);
    const DjExportTrack& a = plan.tracks[0];
    EXPECT_EQ(a.filePath, first.filepath);
    EXPECT_EQ(a.artist, "Artist");
    EXPECT_EQ(a.title, "Title");
    EXPECT_EQ(a.key, "8A");
    EXPECT_FLOAT_EQ(a.bpm, 172.0f);
    EXPECT_FLOAT_EQ(a.duration, 200.0f);
    // First beat plus grid offset: 0.5 + 0.25 = 0.75. The third track is given no offset here and
    // keeps its 1.0.
    EXPECT_FLOAT_EQ(a.firstBeat, 0.75f);
    EXPECT_EQ(a.sampleRate, 48000);
    EXPECT_EQ(a.bitrateKbps, 0);
    EXPECT_TRUE(a.userVerified);
    ASSERT_EQ(a.cues.size(), 1u);
    EXPECT_DOUBLE_EQ(a.cues[0].time, 12.0);
    const DjExportTrack& b = plan.tracks[1];
    EXPECT_EQ(b.filePath, third.filepath);
    // The grid's tempo is 0, so the track's own 169.5 is used, not the 170 it was built with.
    EXPECT_FLOAT_EQ(b.bpm, 169.5f);
    EXPECT_FLOAT_EQ(b.firstBeat, 1.0f);

    // An empty name gets a placeholder, so the playlist is never nameless.
    EXPECT_EQ(BuildDjExportPlan(model, "").playlistName, "Untitled Mix");
}

}  // namespace
}  // namespace qrtn
