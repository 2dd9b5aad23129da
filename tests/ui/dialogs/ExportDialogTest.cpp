// The export dialog driven frame by frame through the interface library's input, over a real
// settings file in a fresh home, with the message box and the task dialog drawn after it as the
// main loop draws them.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Locale.h"
#include "core/MessageBox.h"
#include "core/Settings.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiExport.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {
namespace {

using Request = ImGuiExport::Request;
// The window's identity is hashed from the ### part on, so the text before it can change without
// breaking the lookup by name.
constexpr char kPopup[] = "export.dialog.title_v2###export_modal";

// Owns the home, the harness and the dialog for one test. Members are destroyed in reverse order,
// so the dialog goes before the harness, and the harness before the home that holds the settings
// file.
class ExportRig {
public:
    ExportRig() {
        // The keys stand for the texts, whatever language an earlier test loaded.
        Locale::Instance().texts.clear();
        // Both boxes keep static state that outlives a test, so they are reset here and again in
        // the destructor.
        ImGuiMessageBox::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
        // Stands in for the program's request handler. It records the request first, then lets
        // onSend react, then answers with accept: true makes the dialog save and close, false
        // leaves it open with its options.
        dialog.onRequest = [this](const Request& r) {
            sent.push_back(r);
            if (onSend) onSend(r);
            return accept;
        };
        // The order matters: the dialog is drawn before the modals that may cover it. The two
        // hooks let a test act within the frame, either between the dialog and the modals or after
        // both modals have run.
        ui.SetContent([this] {
            dialog.Render();
            if (afterDialog) afterDialog();
            ImGuiMessageBox::Render(false);
            ImGuiTaskDialog::Render();
            if (afterModals) afterModals();
        });
    }
    ~ExportRig() {
        Locale::Instance().texts = savedTexts_;
        ImGuiMessageBox::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
    }

    // Three frames pass before returning, so that the popup is up and its texts are recorded by
    // the time a test searches for them.
    void Open() {
        dialog.Open();
        ui.Frame(3);
    }
    // The interface library still finds a window by name after it has stopped being drawn. Active
    // tells whether it was submitted in the latest frame, so a closed or pushed-away dialog gives
    // null.
    static ImGuiWindow* Window() {
        ImGuiWindow* w = ImGui::FindWindowByName(kPopup);
        return w != nullptr && w->Active ? w : nullptr;
    }
    static bool AnyPopupOpen() { return GImGui->OpenPopupStack.Size > 0; }

    // The combo left of its label on the same row: its recorded preview text.
    const DrawnText* ComboOf(std::string_view label) const {
        const DrawnText* l = ui.FindText(label, DrawnTextKind::Text);
        if (l == nullptr) return nullptr;
        // The middle of the label's height stands for the row. A text belongs to the row when its
        // top and bottom enclose that height, so small differences in alignment do not matter.
        const float y = (l->min.y + l->max.y) * 0.5f;
        const DrawnText* best = nullptr;
        for (const DrawnText& t : ui.Texts()) {
            if (t.kind != DrawnTextKind::Text || t.max.x > l->min.x || t.min.y > y || t.max.y < y) continue;
            // Of the texts that end before the label starts, the one starting furthest right is
            // the nearest. With texts at x 20 and 110 and the label at 200, the one at 110 wins.
            if (best == nullptr || t.min.x > best->min.x) best = &t;
        }
        return best;
    }
    // A missing combo yields a marker text, so a failed comparison prints the cause instead of
    // following a null pointer.
    std::string Shown(std::string_view label) const {
        const DrawnText* c = ComboOf(label);
        return c != nullptr ? c->text : "<no combo>";
    }
    // Opens the list with a click on the middle of the preview, then clicks the row. Searching for
    // MenuItem keeps the preview, which may carry the same words, from being taken for the row. A
    // failed ASSERT leaves this helper but not the calling test.
    void Pick(std::string_view label, std::string_view item) {
        const DrawnText* c = ComboOf(label);
        ASSERT_NE(c, nullptr) << label;
        ui.Click(ImVec2((c->min.x + c->max.x) * 0.5f, (c->min.y + c->max.y) * 0.5f));
        ui.Frame();
        const DrawnText* row = ui.FindText(item, DrawnTextKind::MenuItem);
        ASSERT_NE(row, nullptr) << item;
        ui.Click(ImVec2((row->min.x + row->max.x) * 0.5f, (row->min.y + row->max.y) * 0.5f));
        ui.Frame();
    }
    // The extra frame lets the dialog draw the result of the click before the test reads texts or
    // shapes again.
    void Click(std::string_view text) {
        ASSERT_TRUE(ui.ClickText(text)) << text;
        ui.Frame();
    }
    void Tab(std::string_view labelKey) { ASSERT_TRUE(ui.ClickTab(labelKey)) << "no tab " << labelKey; }
    // Whether the check box left of its label shows its check mark.
    bool Ticked(std::string_view label) const {
        // There is no direct query for a box's state, so the drawing is searched: a shape in the
        // check mark colour must lie in the strip left of the label. The strip is one frame height
        // plus 8 wide and reaches 4 above and below the label. A label that is not found counts as
        // unticked.
        const DrawnText* l = ui.FindText(label, DrawnTextKind::Text);
        if (l == nullptr) return false;
        const float box = ImGui::GetFrameHeight() + 8.0f;
        const ImU32 mark = ImGui::GetColorU32(ImGuiCol_CheckMark);
        for (const test::DrawnShape& shape : ui.Shapes()) {
            if (shape.colour == mark &&
                shape.Within(ImVec2(l->min.x - box, l->min.y - 4.0f), ImVec2(l->min.x, l->max.y + 4.0f)))
                return true;
        }
        return false;
    }
    // A text that was not drawn counts as disabled, so a true result proves both that it is there
    // and that it is enabled.
    bool Enabled(std::string_view text) const {
        const DrawnText* t = ui.FindText(text);
        return t != nullptr && t->enabled;
    }

    test::TempHome home;
    test::UiHarness ui;
    ImGuiExport dialog;
    std::vector<Request> sent;
    bool accept = true;
    std::function<void(const Request&)> onSend;
    // Copied by its initialiser, which runs before the constructor body clears the shared table.
    // The destructor puts this copy back for later tests.
    Locale::Table savedTexts_ = Locale::Instance().texts;
    std::function<void()> afterDialog;
    std::function<void()> afterModals;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. Inside a
// helper it would leave the helper and the test would carry on without a display.
#define REQUIRE_DISPLAY(rig) \
    if (!(rig).ui.Ready()) GTEST_SKIP() << "no display"

// An empty result means that the load reported failure, which the tests use to show that nothing
// has been saved yet.
std::optional<ExportSettings> Stored() {
    ExportSettings s;
    if (!Settings::LoadExportSettings(s)) return std::nullopt;
    return s;
}

TEST(ExportDialogUi, StoredOptionsReachTheWidgetsAndEveryWayOutSavesThem) {
    ExportRig rig;
    REQUIRE_DISPLAY(rig);
    // The mask has one bit per format: 1 for XML, 2 for M3U8, 4 for NML and 8 for M3U. So 10 is 2
    // + 8, which ticks the two M3U boxes and leaves XML and NML clear.
    Settings::SetInt("Export", "DjFormatsMask", 10);
    Settings::SetInt("Export", "Format", 0);
    Settings::SetInt("Export", "SampleRate", 22050);  // not a WAV rate
    Settings::SetString("Export", "LastOutputFolder", "/home/dj/Mixes/\xc3\xa9t\xc3\xa9");
    rig.Open();
    ASSERT_NE(rig.Window(), nullptr);
    // The stored 22050 is replaced on opening, so the request and the combo agree on a rate that
    // WAV offers.
    EXPECT_EQ(rig.dialog.request.sampleRate, 44100);
    EXPECT_EQ(rig.Shown("export.label.sample_rate"), "44.1 kHz");
    EXPECT_EQ(rig.Shown("export.label.format"), "WAV");
    rig.Tab("export.tab.dj");
    // A reference to the dialog's live request, so the check after the click below sees the
    // changed value.
    const Request& r = rig.dialog.request;
    EXPECT_FALSE(r.rekordboxXml);
    EXPECT_TRUE(r.rekordboxM3u8);
    EXPECT_FALSE(r.traktorNml);
    EXPECT_TRUE(r.traktorM3u);
    EXPECT_FALSE(rig.Ticked("XML (.xml)"));
    EXPECT_TRUE(rig.Ticked("M3U8 (.m3u8)"));
    EXPECT_FALSE(rig.Ticked("NML (.nml)"));
    EXPECT_TRUE(rig.Ticked("M3U (.m3u)"));
    rig.Click("NML (.nml)");  // the label toggles its box
    EXPECT_TRUE(r.traktorNml);
    EXPECT_TRUE(rig.Ticked("NML (.nml)"));

    // Cancel, then Escape: both store what the dialog shows; the folder stays as stored.
    rig.Tab("export.tab.main");
    rig.Pick("export.label.format", "MP3");
    rig.Pick("export.label.mp3_bitrate", "192");
    EXPECT_EQ(rig.Shown("export.label.mp3_bitrate"), "192");
    // Cancel sends no request but still stores the options; it differs from an export in that sent
    // stays empty.
    ASSERT_TRUE(rig.ui.ClickButton("dialog.cancel"));
    EXPECT_FALSE(rig.dialog.IsOpen());
    EXPECT_EQ(rig.Window(), nullptr);
    std::optional<ExportSettings> s = Stored();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->format, 1);
    EXPECT_EQ(s->mp3Bitrate, 192);
    // The stored 10 plus the 4 for NML ticked above.
    EXPECT_EQ(s->djFormatsMask, 14);
    EXPECT_EQ(s->lastOutputFolder, "/home/dj/Mixes/\xc3\xa9t\xc3\xa9");
    EXPECT_TRUE(rig.sent.empty());

    rig.dialog.request.mp3BitrateKbps = 128;  // forgotten: the next Open reads the file
    rig.Open();
    EXPECT_EQ(rig.Shown("export.label.mp3_bitrate"), "192");
    rig.Pick("export.label.mp3_bitrate", "256");
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    EXPECT_FALSE(rig.dialog.IsOpen());
    EXPECT_FALSE(rig.AnyPopupOpen());
    s = Stored();
    EXPECT_EQ(s->mp3Bitrate, 256);
    EXPECT_EQ(s->lastOutputFolder, "/home/dj/Mixes/\xc3\xa9t\xc3\xa9");
}

// Escape is taken by the innermost popup. The first press must remove the combo's list and leave
// the dialog standing, and the second one then closes the dialog.
TEST(ExportDialogUi, EscapeClosesAnOpenComboListBeforeTheDialog) {
    ExportRig rig;
    REQUIRE_DISPLAY(rig);
    rig.Open();
    const DrawnText* c = rig.ComboOf("export.label.format");
    ASSERT_NE(c, nullptr);
    rig.ui.Click(ImVec2(c->min.x + 4.0f, c->min.y + 4.0f));
    rig.ui.Frame();
    ASSERT_NE(rig.ui.FindText("MP3", DrawnTextKind::MenuItem), nullptr);
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    // Two frames give the dialog the chance to react to the same key press, which it must not do.
    rig.ui.Frame(2);
    EXPECT_TRUE(rig.dialog.IsOpen());
    EXPECT_EQ(rig.ui.FindText("MP3", DrawnTextKind::MenuItem), nullptr);
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    EXPECT_FALSE(rig.dialog.IsOpen());
}

TEST(ExportDialogUi, WithoutASettingsFileTheOptionsStayAndClosingCreatesTheSection) {
    ExportRig rig;
    REQUIRE_DISPLAY(rig);
    // The home is new and nothing has been stored, so these values set before Open must survive
    // it.
    rig.dialog.request.bitDepth = 24;
    rig.dialog.request.traktorNml = true;
    rig.Open();
    EXPECT_EQ(rig.Shown("export.label.bit_depth"), "24-bit");
    EXPECT_EQ(rig.Shown("export.label.mp3_bitrate"), "320");
    ASSERT_TRUE(rig.ui.ClickButton("dialog.cancel"));
    const std::optional<ExportSettings> s = Stored();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->bitDepth, 24);
    // NML alone, whose bit is 4. The folder was never stored, so it comes back empty.
    EXPECT_EQ(s->djFormatsMask, 4);
    EXPECT_EQ(s->lastOutputFolder, "");
}

// A stored 32 kHz MP3 rate is exported at 32 kHz, so the dialog shows it; WAV offers only its
// own three rates and leaves 32 kHz behind when the format changes.
TEST(ExportDialogUi, ThirtyTwoKilohertzIsShownForMp3Only) {
    ExportRig rig;
    REQUIRE_DISPLAY(rig);
    Settings::SetInt("Export", "Format", 1);
    Settings::SetInt("Export", "SampleRate", 32000);
    rig.Open();
    EXPECT_EQ(rig.dialog.request.sampleRate, 32000);
    EXPECT_EQ(rig.Shown("export.label.sample_rate"), "32 kHz");
    rig.Pick("export.label.sample_rate", "48 kHz");
    EXPECT_EQ(rig.dialog.request.sampleRate, 48000);
    rig.Pick("export.label.sample_rate", "32 kHz");
    EXPECT_EQ(rig.dialog.request.sampleRate, 32000);

    // The rate is corrected as soon as the format changes, with no reopening: 32000 becomes 44100
    // in the request and in the combo.
    rig.Pick("export.label.format", "WAV");
    EXPECT_EQ(rig.dialog.request.sampleRate, 44100);
    EXPECT_EQ(rig.Shown("export.label.sample_rate"), "44.1 kHz");
    // The preview shows one rate, so the list has to be opened to see which rates are on offer.
    const DrawnText* c = rig.ComboOf("export.label.sample_rate");
    ASSERT_NE(c, nullptr);
    rig.ui.Click(ImVec2(c->min.x + 4.0f, c->min.y + 4.0f));
    rig.ui.Frame();
    EXPECT_NE(rig.ui.FindText("96 kHz", DrawnTextKind::MenuItem), nullptr);
    EXPECT_EQ(rig.ui.FindText("32 kHz", DrawnTextKind::MenuItem), nullptr);
}

// Options that do not apply to the chosen format are greyed out and not reset. Switching format
// back and forth, or saving, must not lose them.
TEST(ExportDialogUi, Mp3DisablesBitDepthAndEmbeddedCuesButKeepsTheirValues) {
    ExportRig rig;
    REQUIRE_DISPLAY(rig);
    rig.Open();
    // Both values are moved off their defaults first, so a silent reset would show up in the
    // checks at the end.
    rig.Pick("export.label.bit_depth", "24-bit");
    rig.Click("export.opt.embed_cues");
    EXPECT_FALSE(rig.dialog.request.embedCues);
    EXPECT_FALSE(rig.Enabled("320")) << "bit rate disabled for WAV";

    rig.Pick("export.label.format", "MP3");
    EXPECT_FALSE(rig.Enabled("24-bit"));
    EXPECT_FALSE(rig.Enabled("export.opt.embed_cues"));
    EXPECT_TRUE(rig.Enabled("320"));
    // Clicks on the disabled widgets change nothing.
    const DrawnText* depth = rig.ComboOf("export.label.bit_depth");
    ASSERT_NE(depth, nullptr);
    rig.ui.Click(ImVec2(depth->min.x + 4.0f, depth->min.y + 4.0f));
    rig.ui.Frame();
    // Had the disabled combo opened, its list would contain this row.
    EXPECT_EQ(rig.ui.FindText("16-bit", DrawnTextKind::MenuItem), nullptr);
    // Embedding was switched off above, so a click that got through would turn it on again.
    rig.Click("export.opt.embed_cues");
    EXPECT_FALSE(rig.dialog.request.embedCues);
    rig.ui.Screenshot("export_dialog_main_mp3");

    ASSERT_TRUE(rig.ui.ClickButton("dialog.cancel"));
    const std::optional<ExportSettings> s = Stored();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->format, 1);
    // The 24 bits chosen under WAV are stored although the format saved with them is MP3.
    EXPECT_EQ(s->bitDepth, 24);
    EXPECT_FALSE(s->embedCues);
}

// The four cases share one rig, so the dialog is also reopened after each accepted request. The
// kinds that render audio take the folder from the text field, while the tracklist and the
// playlists leave the request's folder as it was.
TEST(ExportDialogUi, EachButtonSendsItsKindAndOnlyRenderKindsCarryTheFolder) {
    ExportRig rig;
    REQUIRE_DISPLAY(rig);
    const struct {
        const char* tab;
        const char* button;
        int kind;
        bool folderCopied;
    } cases[] = {
        {"export.tab.main", "export.btn.export_mix", ImGuiExport::kMixToFile, true},
        {"export.tab.main", "export.btn.export_tracks", ImGuiExport::kPerTrack, true},
        {"export.tab.main", "export.btn.export_tracklist_txt", ImGuiExport::kTracklist, false},
        {"export.tab.dj", "export.btn.export_playlists", ImGuiExport::kDjFormats, false},
    };
    for (const auto& c : cases) {
        rig.sent.clear();
        // The request and the text field are given different folders, so the value that arrives
        // tells which of the two was sent.
        rig.dialog.request.outputFolder = "/srv/out";
        rig.Open();
        // The folder text typed between opening and sending.
        std::snprintf(rig.dialog.folderBuffer, sizeof rig.dialog.folderBuffer, "/srv/typed");
        rig.Tab(c.tab);
        ASSERT_TRUE(rig.ui.ClickButton(c.button)) << c.button;
        ASSERT_EQ(rig.sent.size(), 1u) << c.button;
        EXPECT_EQ(rig.sent[0].kind, c.kind);
        EXPECT_EQ(rig.sent[0].outputFolder, c.folderCopied ? "/srv/typed" : "/srv/out") << c.button;
        // The test never closes the dialog itself: accepting the request is enough to close it and
        // to leave the popup stack empty.
        EXPECT_FALSE(rig.dialog.IsOpen()) << c.button;
        EXPECT_FALSE(rig.AnyPopupOpen()) << c.button;
    }
}

TEST(ExportDialogUi, ButtonsHaveTheirColours) {
    ExportRig rig;
    REQUIRE_DISPLAY(rig);
    rig.Open();
    const auto rgb = [](float r, float g, float b) { return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, 1.0f)); };
    // Looks for a rectangle of exactly this packed colour within the bounds recorded for the
    // button. A button that was not drawn gives false.
    const auto filled = [&](const char* button, ImU32 colour) {
        const DrawnText* t = rig.ui.FindText(button, DrawnTextKind::Button);
        if (t == nullptr) return false;
        return !rig.ui.Shapes(test::DrawnShape::Kind::Rect, colour, t->min, t->max).empty();
    };
    // The pointer is parked in the corner, since a button under it would be drawn in its hover
    // colour.
    rig.ui.MoveMouse(ImVec2(1, 1));
    rig.ui.Frame(2);
    EXPECT_TRUE(filled("export.btn.export_mix", rgb(0.133f, 0.773f, 0.369f)));
    EXPECT_TRUE(filled("export.btn.export_tracks", rgb(0.082f, 0.502f, 0.239f)));
    const DrawnText* mix = rig.ui.FindText("export.btn.export_mix", DrawnTextKind::Button);
    ASSERT_NE(mix, nullptr);
    EXPECT_NEAR(mix->max.x - mix->min.x, 160.0f, 1.0f);
    EXPECT_NEAR(mix->max.y - mix->min.y, 32.0f, 1.0f);
    // The same button under the pointer must switch to the lighter green. Two frames pass so that
    // the hover is seen and then drawn.
    rig.ui.MoveMouse(ImVec2((mix->min.x + mix->max.x) / 2, (mix->min.y + mix->max.y) / 2));
    rig.ui.Frame(2);
    EXPECT_TRUE(filled("export.btn.export_mix", rgb(0.29f, 0.871f, 0.502f))) << "hovered";
    rig.ui.Screenshot("export_dialog_main");
    rig.Tab("export.tab.dj");
    rig.ui.MoveMouse(ImVec2(1, 1));
    rig.ui.Frame(2);
    EXPECT_TRUE(filled("export.btn.export_playlists", rgb(0.086f, 0.639f, 0.29f)));
    rig.ui.Screenshot("export_dialog_dj");
    rig.Tab("export.tab.experimental");
    EXPECT_NE(rig.ui.FindText("export.exp.placeholder"), nullptr);
    rig.ui.Screenshot("export_dialog_experimental");
}

TEST(ExportDialogUi, ARefusedRequestKeepsTheDialogAndLeavesTheSettingsFileAlone) {
    ExportRig rig;
    REQUIRE_DISPLAY(rig);
    // Storing a value creates the file, so that there are bytes and a modification time to compare
    // against.
    Settings::SetInt("Export", "Mp3Bitrate", 256);
    const std::string path = Settings::GetSettingsPath();
    const std::string before = test::ReadFileBytes(path);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    rig.accept = false;
    rig.Open();
    // An option is changed on purpose: if the refusal saved anything, the bytes would differ from
    // those read before.
    rig.Pick("export.label.bit_depth", "24-bit");
    ASSERT_TRUE(rig.ui.ClickButton("export.btn.export_mix"));
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0].bitDepth, 24);
    rig.ui.Frame(2);
    EXPECT_TRUE(rig.dialog.IsOpen());
    EXPECT_NE(rig.Window(), nullptr);
    EXPECT_EQ(rig.Shown("export.label.bit_depth"), "24-bit");
    EXPECT_EQ(test::ReadFileBytes(path), before);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The time is compared as well as the bytes, since rewriting the file with the same content
    // would leave the bytes equal. The nanoseconds catch a rewrite within the same second.
    EXPECT_EQ(after.st_mtim.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
}

// IsOpen and the drawn window are two separate things. While another modal is up the dialog counts
// as open but is not drawn, and once that modal closes it opens its popup again with the options
// chosen before.
TEST(ExportDialogUi, PushedAwayByAnotherModalItComesBackOnceThatCloses) {
    ExportRig rig;
    REQUIRE_DISPLAY(rig);
    rig.Open();
    rig.Pick("export.label.bit_depth", "24-bit");
    MessageBox& box = ImGuiMessageBox::Instance();
    ASSERT_TRUE(box.Show("busy", "title", kMessageBoxOk, kMessageBoxIconInfo, false));
    rig.ui.Frame(3);
    EXPECT_EQ(rig.Window(), nullptr) << "does not push itself in front";
    EXPECT_TRUE(rig.dialog.IsOpen());
    ASSERT_TRUE(rig.ui.ClickButton("dialog.ok"));
    rig.ui.Frame(2);
    EXPECT_NE(rig.Window(), nullptr);
    EXPECT_EQ(rig.Shown("export.label.bit_depth"), "24-bit");
}

// The request handler's way: the request is held back for a question in the task dialog, and
// the answer closes the dialog from outside its frame, taken right after the modals or on the
// next frame after the dialog has come back.
TEST(ExportDialogUi, AcceptedAfterAQuestionItClosesWithoutReopeningOrAStrayPopup) {
    for (const auto& [answer, pollAfterDialog] : {std::pair{1, false}, {1, true}, {2, false}}) {
        SCOPED_TRACE(testing::Message() << answer << pollAfterDialog);
        // A new rig for each pass means a fresh home as well, so a file saved by one answer cannot
        // be mistaken for a save by the next.
        ExportRig rig;
        REQUIRE_DISPLAY(rig);
        // Refusing the request keeps the dialog open while the question waits, so closing it is
        // left to the answer.
        rig.accept = false;
        int questionId = 0;
        // No stack can have size -1, so a later 0 also proves that the closing branch ran.
        int popupsAfterClose = -1;
        rig.onSend = [&](const Request&) {
            ImGuiTaskDialog::Request q;
            q.title = "replace";
            q.body = "Replace?";
            q.buttons = {{1, "dialog.yes", ImGuiTaskDialog::Primary}, {2, "dialog.no", ImGuiTaskDialog::Normal}};
            q.cancelButtonId = 2;
            q.escapeCancels = true;
            questionId = ImGuiTaskDialog::Show(q);
        };
        // Runs in every frame and does nothing until a question is pending and has a result.
        // Clearing questionId first ends the polling, so the answer is handled once. Button 2
        // returns before the dialog is touched.
        const auto poll = [&] {
            if (questionId == 0) return;
            const auto result = ImGuiTaskDialog::TakeResult();
            if (!result) return;
            questionId = 0;
            if (result->buttonId != 1) return;
            rig.dialog.SaveAndClose();
            // Measured within the same frame as the close. Checked after further frames, a popup
            // left behind here could already have been tidied away.
            popupsAfterClose = GImGui->OpenPopupStack.Size;
        };
        (pollAfterDialog ? rig.afterDialog : rig.afterModals) = poll;
        rig.Open();
        ASSERT_TRUE(rig.ui.ClickButton("export.btn.export_mix"));
        rig.ui.Frame(2);
        ASSERT_NE(questionId, 0);
        // The question has taken the dialog's place on the screen, although the dialog still
        // counts as open.
        EXPECT_EQ(rig.Window(), nullptr);
        ASSERT_TRUE(rig.ui.ClickButton(answer == 1 ? "dialog.yes" : "dialog.no"));
        rig.ui.Frame(3);
        if (answer == 1) {
            EXPECT_FALSE(rig.dialog.IsOpen());
            EXPECT_EQ(rig.Window(), nullptr);
            EXPECT_FALSE(rig.AnyPopupOpen());
            EXPECT_EQ(popupsAfterClose, 0);
            EXPECT_TRUE(Stored().has_value());
        } else {
            EXPECT_TRUE(rig.dialog.IsOpen());
            EXPECT_NE(rig.Window(), nullptr) << "back with its options";
            // Answering No must not store the options either; this home has had no save at all.
            EXPECT_FALSE(Stored().has_value());
        }
    }
}

// Tab walks the buttons of the shown tab in order and wraps; Enter or Space presses the one it
// reached, Shift+Tab walks back.
TEST(ExportDialogUi, TabReachesEveryExportButtonFromTheKeyboard) {
    ExportRig rig;
    REQUIRE_DISPLAY(rig);
    // With requests refused the dialog stays open, so one opening serves the whole walk.
    rig.accept = false;
    rig.Open();
    const auto tabs = [&](int n, bool shift = false) {
        for (int i = 0; i < n; ++i) {
            rig.ui.PressKey(GLFW_KEY_TAB, false, shift);
            rig.ui.Frame();
        }
    };
    // Returns the kind sent by this one press, or -1 if it sent nothing or more than one request.
    // Clearing the list first keeps earlier presses out of the count.
    const auto press = [&](int key) {
        rig.sent.clear();
        rig.ui.PressKey(key);
        rig.ui.Frame();
        return rig.sent.size() == 1 ? rig.sent[0].kind : -1;
    };
    tabs(1);
    EXPECT_EQ(press(GLFW_KEY_ENTER), ImGuiExport::kMixToFile);
    tabs(1);
    EXPECT_EQ(press(GLFW_KEY_SPACE), ImGuiExport::kPerTrack);
    tabs(1);
    rig.ui.Screenshot("export_dialog_keyboard_focus");
    const ImU32 ring = ImGui::GetColorU32(ImGuiCol_NavHighlight);
    // The focus ring is drawn as lines in the navigation highlight colour around the button, so
    // the focus is checked by what the user would see.
    const auto ringed = [&](const char* button) {
        const DrawnText* t = rig.ui.FindText(button, DrawnTextKind::Button);
        return t != nullptr && !rig.ui.Shapes(test::DrawnShape::Kind::Line, ring, t->min, t->max, 2.0f).empty();
    };
    EXPECT_TRUE(ringed("export.btn.export_tracklist_txt"));
    EXPECT_FALSE(ringed("export.btn.export_mix"));
    EXPECT_FALSE(ringed("dialog.cancel"));
    EXPECT_EQ(press(GLFW_KEY_KP_ENTER), ImGuiExport::kTracklist);
    // The main tab's order is mix, tracks, tracklist, Cancel. From the tracklist one step reaches
    // Cancel and the next wraps to the mix.
    tabs(2);  // past Cancel, round to the first
    EXPECT_EQ(press(GLFW_KEY_ENTER), ImGuiExport::kMixToFile);
    tabs(2, true);  // back past Cancel
    EXPECT_EQ(press(GLFW_KEY_ENTER), ImGuiExport::kTracklist);

    rig.Tab("export.tab.dj");
    EXPECT_EQ(press(GLFW_KEY_ENTER), -1) << "a click clears the keyboard focus";
    tabs(1);
    EXPECT_EQ(press(GLFW_KEY_ENTER), ImGuiExport::kDjFormats);
    tabs(1);
    // Cancel sends no request, so -1 alone would not show that it was pressed; the closed dialog
    // does.
    EXPECT_EQ(press(GLFW_KEY_ENTER), -1);
    EXPECT_FALSE(rig.dialog.IsOpen()) << "Cancel pressed";
}

// The folder text is cut to the buffer on a character boundary: 1023 bytes would split a
// two-byte letter.
TEST(ExportDialogUi, AFolderLongerThanTheBufferIsCutBetweenCharacters) {
    ExportRig rig;
    REQUIRE_DISPLAY(rig);
    // Two bytes and then two per letter, so characters end at even lengths. 510 letters make 2 +
    // 1020 = 1022 bytes, and byte 1023 would be the first half of the next letter. Hence the cut
    // at 1022.
    std::string folder = "/a";
    while (folder.size() < 1500) folder += "\xc3\xa9";
    rig.dialog.request.outputFolder = folder;
    rig.Open();
    EXPECT_EQ(std::string(rig.dialog.folderBuffer), folder.substr(0, 1022));
    ASSERT_TRUE(rig.ui.ClickButton("export.btn.export_mix"));
    ASSERT_EQ(rig.sent.size(), 1u);
    // The request carries the shortened text from the field, not the longer folder it was filled
    // from.
    EXPECT_EQ(rig.sent[0].outputFolder, folder.substr(0, 1022));
}

// The size is 700 by 600 unless the viewport is too small. At 1280 by 720 the limits are about
// 1177 and 633, so the full size fits; at 600 by 400 they are 552 and 352 and decide the size.
TEST(ExportDialogUi, FirstFrameSizeFollowsTheViewport) {
    const struct {
        int width, height;
        bool compact;
        float w, h;
    } cases[] = {
        {1280, 720, false, 700.0f, 600.0f},
        {1280, 720, true, 644.0f, 552.0f},  // 0.92 of both on a compact display
        {600, 400, false, 552.0f, 352.0f},  // 0.92 W and 0.88 H
    };
    // The display profile is shared by the whole program. Restoring it in a destructor also covers
    // the early returns of ASSERT and GTEST_SKIP.
    struct RoomyAgain {
        ~RoomyAgain() { DisplayProfile::DetectFrom({}); }
    } roomyAgain;
    for (const auto& c : cases) {
        DisplayProfile::DetectFrom({.diagonalInches = c.compact ? 13.3 : 0.0});
        test::UiHarnessOptions options;
        options.width = c.width;
        options.height = c.height;
        // Declared before the harness, whose content callback refers to it, so the dialog is still
        // there when the harness is destroyed. The harness is built anew in each pass because the
        // viewport size comes from its options.
        ImGuiExport dialog;
        test::TempHome home;
        test::UiHarness ui(options);
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        ui.SetContent([&] { dialog.Render(); });
        dialog.Open();
        ui.Frame(3);
        const ImGuiWindow* w = ImGui::FindWindowByName(kPopup);
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->Size.x, c.w, 1.0f) << c.width;
        EXPECT_NEAR(w->Size.y, c.h, 1.0f) << c.height;
        EXPECT_NEAR(w->Pos.x + w->Size.x / 2, c.width / 2.0f, 1.0f);
        EXPECT_NEAR(w->Pos.y + w->Size.y / 2, c.height / 2.0f, 1.0f);
    }
}

}  // namespace
}  // namespace qrtn
