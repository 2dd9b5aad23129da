// The about box in the interface harness with the program's own message box: the logo's
// texture, the credits against what the program links, and copying the donation address.
#include <epoxy/gl.h>

#include "app/AboutBox.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "core/Locale.h"
#include "core/MessageBox.h"
#include "core/SystemInfo.h"
#include "platform/Launcher.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/CursorRequest.h"
#include "ui/dialogs/ImGuiMessageBox.h"

namespace qrtn {
namespace {

using Box = ImGuiMessageBox;

class AboutBoxTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        Box::ResetForTests();
        ResetAboutBoxForTests();
        ui.SetContent([] {
            ResetCursorRequest();  // as the main loop does after the frame begins
            Box::Render(false);
        });
    }
    void TearDown() override {
        Box::ResetForTests();
        ResetAboutBoxForTests();
        SetAboutLogoDecodeFailsForTests(false);
        SetDonationAddressForTests("");
    }
    // Opens the box and lets its popup be placed.
    void Open() {
        ShowAboutBox(Box::Instance());
        ASSERT_TRUE(Box::BoxOpen());
        ui.Frame(2);
    }
    void Close() {
        ui.PressKey(GLFW_KEY_ESCAPE);
        ui.Frame();
        Box::Instance().TakeResult();
        ASSERT_FALSE(Box::Instance().IsOpen());
    }
    // Whether the last frame drew the texture (an image draw command names it).
    static bool DrewTexture(std::uint32_t texture) {
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l)
            for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer)
                if (reinterpret_cast<std::uintptr_t>(cmd.TextureId) == texture) return true;
        return false;
    }

    // The program's window size, which the box's 27 lines of credits are made for.
    static test::UiHarnessOptions ProgramWindow() {
        test::UiHarnessOptions options;
        options.width = 1600;
        options.height = 900;
        return options;
    }
    test::UiHarness ui{ProgramWindow()};
};

TEST_F(AboutBoxTest, LogoTextureIsMadeOnceAndAFailedDecodeIsTriedAgain) {
    // A logo that does not decode: the box opens all the same, without an image.
    SetAboutLogoDecodeFailsForTests(true);
    Open();
    EXPECT_EQ(AboutLogoTexture(), 0u);
    const std::string version = std::string("Quarrytone ") + kAppVersion;
    bool header = false;
    for (const DrawnText& t : ui.Texts()) header |= t.text.find(version) != std::string::npos;
    EXPECT_TRUE(header) << "the version line";
    ui.Screenshot("about-box-no-logo");
    Close();

    // The next opening decodes again; the opening after that keeps the same texture.
    SetAboutLogoDecodeFailsForTests(false);
    GLint boundBefore = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundBefore);
    Open();
    const std::uint32_t texture = AboutLogoTexture();
    ASSERT_NE(texture, 0u);
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_TRUE(DrewTexture(texture));
    GLint width = 0;
    GLint alignment = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(boundBefore));
    EXPECT_EQ(width, 96);
    EXPECT_EQ(alignment, 4) << "the unpack alignment is put back";
    Close();
    Open();
    EXPECT_EQ(AboutLogoTexture(), texture);
    ui.Screenshot("about-box");
}

// Every argument of the box's call, image and custom body included.
struct AboutRecordingBox final : MessageBox {
    bool Show(std::string text, std::string title, std::int32_t buttons, std::int32_t icon, bool danger,
              std::uint32_t image, float imageSize, std::function<void()> customBody, float customBodyHeight) override {
        this->text = std::move(text);
        this->title = std::move(title);
        this->buttons = buttons;
        this->icon = icon;
        this->danger = danger;
        this->image = image;
        this->imageSize = imageSize;
        this->customBody = std::move(customBody);
        this->customBodyHeight = customBodyHeight;
        return true;
    }
    void Enqueue(std::string, std::string, std::int32_t, std::string) override {}
    std::optional<std::int32_t> TakeResult() override { return std::nullopt; }
    bool IsOpen() const override { return false; }
    std::string text, title;
    std::int32_t buttons = -1, icon = -1;
    bool danger = true;
    std::uint32_t image = 0;
    float imageSize = 0.0f;
    std::function<void()> customBody;
    float customBodyHeight = 0.0f;
};

TEST_F(AboutBoxTest, ShowsTheBodyFirstAndATooLongHeaderEndsOnAWholeCharacter) {
    AboutRecordingBox box;
    ui.SetContent([&] { ShowAboutBox(box); });
    ui.Frame();
    EXPECT_EQ(box.text,
              std::string("Quarrytone ") + kAppVersion + "\n" + Tr("about.author") + "\n" + Tr("about.copyright"));
    EXPECT_EQ(box.title, "About Quarrytone");
    EXPECT_EQ(box.buttons, kMessageBoxOk);
    EXPECT_EQ(box.icon, kMessageBoxIconInfo);
    EXPECT_FALSE(box.danger);
    EXPECT_EQ(box.image, AboutLogoTexture());
    EXPECT_NE(box.image, 0u);
    EXPECT_EQ(box.imageSize, 56.0f);
    EXPECT_TRUE(box.customBody);
    // 27 lines for fifteen credit rows, one more for each further row.
    const size_t rows = AboutLibraryCredits().size() + AboutBuildCredits().size();
    EXPECT_FLOAT_EQ(box.customBodyHeight, static_cast<float>(27 + rows - 15) * ImGui::GetTextLineHeightWithSpacing());

    // A translation that formats past 159 bytes: cut there, on a character's boundary.
    std::string longFormat;
    for (int i = 0; i < 100; ++i) longFormat += "\xC3\xA9";  // two bytes each
    Locale::Instance().texts["about.header_fmt"] = longFormat + " %s";
    ui.Frame();
    const std::string header = box.text.substr(0, box.text.find('\n'));
    EXPECT_EQ(header.size(), 158u);
    EXPECT_EQ(header, longFormat.substr(0, 158));
}

TEST_F(AboutBoxTest, CreditsListWhatTheProgramLinks) {
    // The program's direct shared libraries, as the dynamic loader reads them.
    const std::string listing = home.Root() + "/needed.txt";
    ASSERT_EQ(platform::RunProcess({"readelf", "-d", QRTN_PROGRAM}, {}, listing), 0);
    std::set<std::string> needed;
    std::istringstream in(test::ReadFileBytes(listing));
    for (std::string line; std::getline(in, line);) {
        const size_t open = line.find("Shared library: [");
        if (open != std::string::npos) needed.insert(line.substr(open + 17, line.find(']', open) - open - 17));
    }
    ASSERT_FALSE(needed.empty());
    const auto credited = [](const std::string& soname) {
        for (const auto list : {AboutLibraryCredits(), AboutBuildCredits()})
            for (const AboutCredit& c : list)
                if (c.sharedLibrary != nullptr && soname.starts_with(c.sharedLibrary)) return true;
        return false;
    };
    // Every credited library is linked...
    for (const auto list : {AboutLibraryCredits(), AboutBuildCredits()}) {
        for (const AboutCredit& c : list) {
            if (c.sharedLibrary == nullptr) continue;
            bool linked = false;
            for (const std::string& soname : needed) linked |= soname.starts_with(c.sharedLibrary);
            EXPECT_TRUE(linked) << c.name << " is credited but not linked";
        }
    }
    // ...and every linked library is credited, beside the C and C++ runtimes and the parts of
    // a credited library that ship as several files.
    const std::set<std::string> runtime = {"libc.so",  "libm.so",  "libstdc++.so",  "libgcc_s.so",   "libpthread.so",
                                           "libdl.so", "ld-linux", "libicui18n.so", "libicudata.so", "libcrypto.so"};
    for (const std::string& soname : needed) {
        bool system = false;
        for (const std::string& r : runtime) system |= soname.starts_with(r);
        if (!system) EXPECT_TRUE(credited(soname)) << soname << " is linked but not credited";
    }

    // Both tables are drawn, names in the text colour and licences in the disabled colour.
    Open();
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    for (const auto list : {AboutLibraryCredits(), AboutBuildCredits()}) {
        for (const AboutCredit& c : list) {
            const DrawnText* name = ui.FindText(c.name);
            ASSERT_NE(name, nullptr) << c.name;
            EXPECT_EQ(name->colour, text) << c.name;
            bool licence = false;
            for (const DrawnText& t : ui.Texts())
                licence |=
                    t.text == c.licence && t.colour == disabled && t.min.x > name->max.x && t.min.y == name->min.y;
            EXPECT_TRUE(licence) << c.name << ": " << c.licence;
        }
    }
    EXPECT_NE(ui.FindText(Tr("about.legal_footer")), nullptr);
}

TEST_F(AboutBoxTest, DonationAddressIsOfferedOnlyWhenThereIsOneAndCopyingShowsTwoSeconds) {
    // The shipped address is empty: no donate text, address or copy button.
    ASSERT_STREQ(kDonationAddress, "");
    Open();
    EXPECT_EQ(ui.FindText(Tr("about.donate_text")), nullptr);
    Close();

    const std::string address = "qt1-test-address-0042";
    SetDonationAddressForTests(address);
    Open();
    ASSERT_NE(ui.FindText(address), nullptr);
    const DrawnText at = *ui.FindText(address);  // the frames below replace the records
    const DrawnText* shown = &at;
    // All of it within the body's visible part: the 27 lines hold the credits and the address.
    const ImGuiWindow* body = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string_view(w->Name).find("##msgBody") != std::string_view::npos) body = w;
    ASSERT_NE(body, nullptr);
    EXPECT_LE(shown->max.y, body->InnerClipRect.Max.y);
    EXPECT_EQ(body->Scroll.y, 0.0f);
    EXPECT_EQ(shown->colour, IM_COL32(96, 165, 250, 255));
    EXPECT_NE(ui.FindText(Tr("about.donate_text")), nullptr);
    const std::string copied = std::string("\xE2\x9C\x94 ") + Tr("about.donate_copied");
    EXPECT_EQ(ui.FindText(copied), nullptr);
    // The copy button sits on the address's line, after three quarters of the item spacing.
    const float font = ImGui::GetFontSize();
    const ImVec2 button(shown->max.x + 0.75f * ImGui::GetStyle().ItemSpacing.x + font * 0.5f,
                        shown->min.y + font * 0.5f);

    // The glyph's outline brightens while the button is hovered, with the hand cursor asked for.
    const ImVec2 lo(button.x - font, button.y - font);
    const ImVec2 hi(button.x + font, button.y + font);
    EXPECT_FALSE(ui.Shapes(test::DrawnShape::Kind::Line, IM_COL32(170, 176, 188, 255), lo, hi).empty());
    EXPECT_EQ(CurrentCursorRequest().kind, 0u);
    ui.MoveMouse(button);
    ui.Frame(2);
    EXPECT_EQ(ui.Shapes(test::DrawnShape::Kind::Line, IM_COL32(170, 176, 188, 255), lo, hi).size(), 0u);
    EXPECT_FALSE(ui.Shapes(test::DrawnShape::Kind::Line, IM_COL32(255, 255, 255, 230), lo, hi).empty());
    EXPECT_EQ(CurrentCursorRequest().kind, 8u);
    EXPECT_EQ(CurrentCursorRequest().priority, 10);

    ui.Click(button);
    EXPECT_EQ(ui.Clipboard(), address);
    ASSERT_NE(ui.FindText(copied), nullptr);
    EXPECT_EQ(ui.FindText(copied)->colour, IM_COL32(34, 197, 94, 255));
    const double first = AboutAddressCopiedAt();
    ui.Screenshot("about-box-copied");

    // 1.5 s on, a click on the address itself copies again and restarts the two seconds.
    ui.SetClipboard("");
    ui.Pass(1.5);
    ui.Frame();
    ASSERT_NE(ui.FindText(copied), nullptr);
    ui.Click(ImVec2((shown->min.x + shown->max.x) * 0.5f, (shown->min.y + shown->max.y) * 0.5f));
    EXPECT_EQ(ui.Clipboard(), address);
    EXPECT_GT(AboutAddressCopiedAt(), first + 1.4);
    ui.Pass(1.0);  // 2.5 s after the first copy, 1 s after the second
    ui.Frame();
    EXPECT_NE(ui.FindText(copied), nullptr);
    ui.Pass(1.0);
    ui.Frame();
    EXPECT_EQ(ui.FindText(copied), nullptr);
    EXPECT_TRUE(Box::BoxOpen()) << "copying does not close the box";
}

}  // namespace
}  // namespace qrtn
