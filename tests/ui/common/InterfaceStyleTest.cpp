/*
 * Checks the style table, the five fonts and the scale factor of the interface against exact
 * numbers. The fixture gives each of its tests a fresh ImGui context, while the font folder and
 * the scale live outside that context and are put back afterwards. Most of the tests set a first
 * style with ApplyInitialStyleAndFonts; later changes go through ApplyContentScaleChange, which
 * either refuses a scale and leaves everything alone or redoes style and fonts and runs its two
 * callbacks. Fallbacks for font files that cannot be loaded are followed through the font names,
 * shared pointers and the captured log. The last test covers the rounding helpers and needs no
 * context.
 */
#include "ui/common/InterfaceStyle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui_freetype.h>

#include <cmath>
#include <filesystem>

#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "ui/common/UiScale.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// An interface context without a window: the atlas is built on the CPU.
class InterfaceStyleTest : public test::TempHomeTest {
protected:
    // With no ini file name ImGui neither reads nor writes window state, so a test run leaves
    // nothing behind in the working directory.
    void SetUp() override {
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::GetIO().DisplaySize = ImVec2(1600, 900);
    }
    // Destroying the context does not undo the font folder and the scale, so a test that changed
    // them would otherwise affect the next one.
    void TearDown() override {
        ImGui::DestroyContext();
        SetFontFolder(kDefaultFontFolder);
        SetUiScale(1.0f);
    }
    // The order regular, bold, mono, large bold, heading is the one the expected lists below rely
    // on.
    static std::vector<float> FontSizes() {
        return {FontRegular()->FontSize, FontBold()->FontSize, FontMono()->FontSize, FontLargeBold()->FontSize,
                FontHeading()->FontSize};
    }
    static std::string NameOf(const ImFont* font) { return font->ConfigData->Name; }
    test::LogCapture log{0};
};

TEST_F(InterfaceStyleTest, ColoursIncludingTheSlotsThisLibraryNamesDifferently) {
    const ImGuiStyle& s = ApplyStyle();
    // The result must be the live style itself; a copy would let the colour checks pass without
    // the interface changing.
    EXPECT_EQ(&s, &ImGui::GetStyle());
    struct Case {
        ImGuiCol slot;
        int r, g, b, a;
    };
    const Case cases[] = {
        {ImGuiCol_TabActive, 59, 130, 246, 255},      // selected tab
        {ImGuiCol_TabUnfocused, 17, 24, 39, 255},     // dimmed tab
        {ImGuiCol_TabUnfocusedActive, 31, 41, 55, 255},  // dimmed selected tab
        {ImGuiCol_NavHighlight, 59, 130, 246, 255},   // navigation cursor
        {ImGuiCol_WindowBg, 17, 24, 39, 255},
        {ImGuiCol_PopupBg, 26, 30, 40, 240},
        {ImGuiCol_Header, 30, 58, 108, 255},
        {ImGuiCol_TableRowBgAlt, 255, 255, 255, 6},
        {ImGuiCol_ModalWindowDimBg, 0, 0, 0, 140},
    };
    for (const Case& c : cases) {
        // ImGui keeps colours as floats from 0 to 1. Multiplying by 255 brings them back to the
        // table's numbers, and the float comparison absorbs the rounding.
        const ImVec4 v = s.Colors[c.slot];
        EXPECT_FLOAT_EQ(v.x * 255.0f, c.r) << ImGui::GetStyleColorName(c.slot);
        EXPECT_FLOAT_EQ(v.y * 255.0f, c.g) << ImGui::GetStyleColorName(c.slot);
        EXPECT_FLOAT_EQ(v.z * 255.0f, c.b) << ImGui::GetStyleColorName(c.slot);
        EXPECT_FLOAT_EQ(v.w * 255.0f, c.a) << ImGui::GetStyleColorName(c.slot);
    }
    // Metrics the table leaves alone keep the library's values.
    EXPECT_EQ(s.IndentSpacing, ImGuiStyle().IndentSpacing);
}

TEST_F(InterfaceStyleTest, FontsAndMetricsFollowTheScale) {
    ApplyInitialStyleAndFonts(1.25f);
    // Base sizes 15, 15, 14, 30 and 21 times 1.25 give 18.75, 18.75, 17.5, 37.5 and 26.25, each
    // rounded to a whole pixel.
    EXPECT_EQ(FontSizes(), (std::vector<float>{19, 19, 18, 38, 26}));
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, 10.0f);
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.y, 10.0f);
    EXPECT_EQ(GetUiScale(), 1.25f);
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.FontDefault, FontRegular());
    EXPECT_EQ(io.Fonts->FontBuilderIO, ImGuiFreeType::GetBuilderForFreeType());
    // Glyph lookups further down need the built atlas, hence an assertion that stops the test.
    ASSERT_TRUE(io.Fonts->Build());
    EXPECT_THAT(NameOf(FontRegular()), HasSubstr("DejaVuSans.ttf"));
    EXPECT_THAT(NameOf(FontBold()), HasSubstr("DejaVuSans-Bold.ttf"));
    EXPECT_THAT(NameOf(FontMono()), HasSubstr("DejaVuSansMono.ttf"));
    // Arrows, "≡", the minus sign, dashes and box drawing are in the ranges; CJK is not.
    for (ImWchar c : {ImWchar(0x2192), ImWchar(0x2261), ImWchar(0x2502), ImWchar(0x0416), ImWchar(0x2713),
                      ImWchar(0x2212), ImWchar(0x2014)})
        EXPECT_NE(FontRegular()->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    EXPECT_EQ(FontRegular()->FindGlyphNoFallback(0x4E00), nullptr);
    EXPECT_FALSE(log.Contains("WARN"));
}

// Scaling the current style again would compound: the padding of 8 becomes 12 at 1.5 and would
// stay 12 at 1.0 instead of returning to 8.
TEST_F(InterfaceStyleTest, RescalingStartsFromTheUnscaledStyle) {
    ApplyInitialStyleAndFonts(1.0f);
    int redetects = 0, textures = 0;
    auto redetect = [&] { ++redetects; };
    auto texture = [&] { ++textures; };
    ASSERT_TRUE(ApplyContentScaleChange(1.5f, redetect, texture));
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, 12.0f);
    EXPECT_EQ(FontRegular()->FontSize, 23.0f);  // 22.5 rounds up
    ASSERT_TRUE(ApplyContentScaleChange(1.0f, redetect, texture));
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, 8.0f);
    EXPECT_EQ(ImGui::GetStyle().ScrollbarSize, 12.0f);
    EXPECT_EQ(FontSizes(), (std::vector<float>{15, 15, 14, 30, 21}));
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 5) << "the atlas was cleared before the rebuild";
    // Each of the two accepted changes runs each callback exactly once.
    EXPECT_EQ(redetects, 2);
    EXPECT_EQ(textures, 2);
    EXPECT_EQ(GetUiScale(), 1.0f);
    EXPECT_TRUE(ImGui::GetIO().Fonts->Build());
}

TEST_F(InterfaceStyleTest, UnusableOrUnchangedScalesChangeNothing) {
    ApplyInitialStyleAndFonts(1.25f);
    const ImFont* regular = FontRegular();
    int calls = 0;
    // The first value equals the current scale; the others are zero, negative, not finite or far
    // above the accepted range. All are refused before either callback runs.
    for (float s : {1.25f, 0.0f, -1.0f, NAN, INFINITY, 1e6f}) {
        EXPECT_FALSE(ApplyContentScaleChange(s, [&] { ++calls; }, [&] { ++calls; })) << s;
        EXPECT_EQ(GetUiScale(), 1.25f) << s;
        EXPECT_EQ(GetLastAppliedContentScale(), 1.25f) << s;
        EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, 10.0f) << s;
        EXPECT_EQ(FontRegular(), regular) << s;
    }
    EXPECT_EQ(calls, 0);

    // The initial call cannot refuse, so an unusable scale becomes 1.0. It runs on an already
    // scaled context and must still end with unscaled metrics and five fonts, not ten.
    ApplyInitialStyleAndFonts(NAN);
    EXPECT_EQ(GetUiScale(), 1.0f);
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, 8.0f);
    EXPECT_EQ(ImGui::GetStyle().IndentSpacing, ImGuiStyle().IndentSpacing) << "scaled twice";
    EXPECT_EQ(FontRegular()->FontSize, 15.0f);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 5);
}

TEST_F(InterfaceStyleTest, MissingOrBrokenFontFilesFallBackWithOneWarningEach) {
    const std::string empty = home.Root() + "/fonts-empty";
    fs::create_directories(empty);
    SetFontFolder(empty);
    ApplyInitialStyleAndFonts(1.0f);
    for (ImFont* f : {FontRegular(), FontBold(), FontMono(), FontLargeBold(), FontHeading()}) ASSERT_NE(f, nullptr);
    EXPECT_THAT(NameOf(FontRegular()), HasSubstr("ProggyClean")) << "the built-in font";
    EXPECT_EQ(FontBold(), FontRegular());
    EXPECT_EQ(FontMono(), FontRegular());
    EXPECT_EQ(FontLargeBold(), FontRegular());
    EXPECT_EQ(FontHeading(), FontRegular());
    EXPECT_TRUE(ImGui::GetIO().Fonts->Build());
    const std::string text = log.Text();
    // Five fonts come from three files, yet each missing file is reported once. The line end in
    // the pattern makes the whole path match.
    for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf"})
        EXPECT_EQ(test::CountOf(text, "Font file could not be loaded: " + empty + "/" + file + "\r\n"), 1) << text;

    // A real regular font beside a bold file that is no font: bold text uses the regular font,
    // and the broken file does not take the whole atlas down with it.
    const std::string mixed = home.Root() + "/fonts-mixed";
    fs::create_directories(mixed);
    fs::copy_file(std::string(kDefaultFontFolder) + "/DejaVuSans.ttf", mixed + "/DejaVuSans.ttf");
    // The file exists but has no font data, so a mere existence check would let it through.
    test::WriteFileBytes(mixed + "/DejaVuSans-Bold.ttf", "not a font at all");
    SetFontFolder(mixed);
    // BuildFonts is called directly here, so the fonts of the first half have to be removed first.
    // Pointers to them are invalid from this point on.
    ImGui::GetIO().Fonts->Clear();
    BuildFonts(1.0f);
    EXPECT_THAT(NameOf(FontRegular()), HasSubstr("DejaVuSans.ttf"));
    EXPECT_EQ(FontBold(), FontRegular());
    EXPECT_EQ(FontLargeBold(), FontRegular());
    EXPECT_EQ(FontHeading(), FontRegular());
    EXPECT_TRUE(ImGui::GetIO().Fonts->Build());
    EXPECT_EQ(test::CountOf(log.Text(), "Font file could not be loaded: " + mixed + "/DejaVuSans-Bold.ttf"), 1);
}

// The scale is applied before rounding: 15 at 1.25 is 18.75 and gives 19. The second helper lifts
// results below one, such as 0.4 rounded to 0, and also NaN, to 1.
TEST(UiScale, RoundsHalfAwayFromZeroAndKeepsLinesVisible) {
    struct Case {
        float scale, x, scaled, atLeastOne;
    };
    const Case cases[] = {{1.0f, 0.4f, 0.0f, 1.0f},   {1.0f, 2.5f, 3.0f, 3.0f},   {1.0f, -2.5f, -3.0f, 1.0f},
                          {1.25f, 15.0f, 19.0f, 19.0f}, {1.25f, 1.0f, 1.0f, 1.0f}, {1.5f, 0.5f, 1.0f, 1.0f},
                          {2.0f, NAN, NAN, 1.0f}};
    for (const Case& c : cases) {
        SetUiScale(c.scale);
        // NaN is unequal to itself, so an equality check could not pass here.
        if (std::isnan(c.scaled)) {
            EXPECT_TRUE(std::isnan(ScaleUi(c.x)));
        } else {
            EXPECT_EQ(ScaleUi(c.x), c.scaled) << c.scale << " x " << c.x;
        }
        EXPECT_EQ(ScaleUiAtLeastOne(c.x), c.atLeastOne) << c.scale << " x " << c.x;
    }
    // There is no fixture to restore the scale after this test.
    SetUiScale(1.0f);
    for (float s : {0.0f, -1.0f, NAN, INFINITY, 16.5f}) EXPECT_FALSE(IsUsableContentScale(s)) << s;
    for (float s : {0.5f, 1.0f, 2.25f, 16.0f}) EXPECT_TRUE(IsUsableContentScale(s)) << s;
}

}  // namespace
}  // namespace qrtn
