/*
 * Checks the sizing and placement rules for dialogs and panels, plus a few small shared decisions,
 * in two layers. The first tests call plain functions with tables of literal inputs and need no
 * interface context. The later ones run inside a fixture that opens one real ImGui frame with
 * loaded fonts but no window, and compare what the library makes of a placement request with the
 * computed numbers. Display density and interface scale are process-wide, so the fixture puts them
 * back after each test.
 */
#include "ui/common/LayoutHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/UiScale.h"

namespace qrtn {
namespace {

// These must match the integers returned by DisplayProfile::Density(); the fixture test below
// asserts that for kCompact.
constexpr int kRoomy = 0, kMedium = 1, kCompact = 2;

TEST(DialogSize, ShrinksOnCompactBelowScaleOneQuarterAndCapsToTheWorkArea) {
    const ImVec2 work(1600, 900);
    struct Case {
        const char* what;
        ImVec2 work, preferred, minimum;
        int density;
        float scale;
        ImVec2 expected;
    };
    // The compact shrink multiplies the preference by 0.92: 440 becomes 404.8 and 460 becomes
    // 423.2. The minimum is applied after that, so 360 x 300, which would shrink to 331.2 x 276,
    // opens at 340 x 280. The cap comes last and beats even the minimum: 300 x 0.92 = 276 and 200
    // x 0.88 = 176.
    const Case cases[] = {
        {"compact at 1.0", work, {440, 460}, {340, 280}, kCompact, 1.0f, {404.8f, 423.2f}},
        {"compact at 1.2", work, {440, 460}, {340, 280}, kCompact, 1.2f, {404.8f, 423.2f}},
        {"compact at 1.25", work, {440, 460}, {340, 280}, kCompact, 1.25f, {440, 460}},
        {"medium", work, {440, 460}, {340, 280}, kMedium, 1.0f, {440, 460}},
        {"minimum wins over a smaller preference", work, {200, 100}, {340, 280}, kRoomy, 1.0f, {340, 280}},
        {"the shrink never goes below the minimum", work, {360, 300}, {340, 280}, kCompact, 1.0f, {340, 280}},
        {"minimum above the cap opens at the cap", {300, 200}, {440, 460}, {340, 280}, kRoomy, 1.0f, {276, 176}},
        {"not a number counts as 0", work, {NAN, INFINITY}, {340, 280}, kRoomy, 1.0f, {340, 280}},
    };
    for (const Case& c : cases) {
        const ImVec2 size = DialogSizeInWorkArea(c.work, c.preferred, c.minimum, 0.92f, 0.88f, c.density, c.scale);
        EXPECT_FLOAT_EQ(size.x, c.expected.x) << c.what;
        EXPECT_FLOAT_EQ(size.y, c.expected.y) << c.what;
    }
    // A fraction that is not a number makes the cap 0, and since the cap outranks the minimum of
    // 340, the width ends at 0.
    const ImVec2 noFraction = DialogSizeInWorkArea(work, {440, 460}, {340, 280}, NAN, 0.88f, kRoomy, 1.0f);
    EXPECT_EQ(noFraction.x, 0.0f);
}

TEST(PanelFit, HiddenWhenMinimisedWithoutFramebufferOrTooSmall) {
    const ViewRect rect{0, 20, 1600, 880};
    struct Case {
        const char* what;
        bool iconified;
        int fbw, fbh;
        ViewRect rect;
        ImVec2 requested;
        bool hidden;
    };
    // Equality counts as fitting: 1600 x 880 is shown, while one pixel more in either direction
    // hides the panel. The zero-height row also requests a height of 0, so a plain size comparison
    // would let it through and the empty rect itself has to be the reason.
    const Case cases[] = {
        {"fits", false, 1600, 900, rect, {400, 350}, false},
        {"fits exactly", false, 1600, 900, rect, {1600, 880}, false},
        {"minimised", true, 1600, 900, rect, {400, 350}, true},
        {"no framebuffer width", false, 0, 900, rect, {400, 350}, true},
        {"no framebuffer height", false, 1600, -1, rect, {400, 350}, true},
        {"rect of zero height", false, 1600, 900, {0, 20, 1600, 0}, {400, 0}, true},
        {"rect not finite", false, 1600, 900, {NAN, 20, 1600, 880}, {400, 350}, true},
        {"too wide", false, 1600, 900, rect, {1601, 350}, true},
        {"too tall", false, 1600, 900, rect, {400, 881}, true},
        {"request not a number", false, 1600, 900, rect, {NAN, 350}, true},
    };
    for (const Case& c : cases) {
        const PanelFit fit = ComputePanelFit(c.iconified, c.fbw, c.fbh, c.rect, c.requested);
        EXPECT_EQ(fit.hidden, c.hidden) << c.what;
        // The rect is handed back even when the panel is hidden. The non-finite row has its NAN in
        // x, not in width, because a NAN width would compare unequal to itself here.
        EXPECT_EQ(fit.rect.width, c.rect.width) << c.what;
    }
}

TEST(SharedDecisions, RememberedValueBusyFlagsTempoAndAuditionSelection) {
    struct Remembered {
        bool remember, has;
        float saved, fallback, expected;
    };
    // The saved value is used when both flags are set, otherwise the fallback. The finite check
    // comes after that choice, so a saved NAN yields 0 and not the usable fallback of -6.
    const Remembered remembered[] = {
        {true, true, -12.0f, -6.0f, -12.0f}, {false, true, -12.0f, -6.0f, -6.0f}, {true, false, 0.0f, -6.0f, -6.0f},
        {true, true, NAN, -6.0f, 0.0f},       {false, true, -12.0f, -INFINITY, 0.0f},
    };
    for (const Remembered& r : remembered)
        EXPECT_EQ(SelectRememberedValue(r.remember, r.has, r.saved, r.fallback), r.expected)
            << r.remember << r.has << " " << r.saved << " " << r.fallback;

    EXPECT_FALSE(AnyBusyFlag(false, {}));
    EXPECT_TRUE(AnyBusyFlag(true, {}));
    // Pointers to members let the loop raise one flag at a time. A flag added to BusyFlags is not
    // tested until it is listed here too.
    bool BusyFlags::*const flags[] = {&BusyFlags::projectLoading, &BusyFlags::renderInPlaceRunning,
                                      &BusyFlags::bakedTrackSet,  &BusyFlags::maintenanceShown,
                                      &BusyFlags::mixExport,      &BusyFlags::updateDownload,
                                      &BusyFlags::stemExport,     &BusyFlags::perTrackExport,
                                      &BusyFlags::batchConversionActive};
    for (size_t i = 0; i < std::size(flags); ++i) {
        // A fresh object per pass keeps the previous flag from hiding one that is ignored.
        BusyFlags f;
        f.*flags[i] = true;
        EXPECT_TRUE(AnyBusyFlag(false, f)) << "flag " << i;
    }

    MixModel model;
    // Zero, negative and NAN tempos are replaced by 174; a positive one passes through unchanged.
    for (const auto& [bpm, expected] : {std::pair{128.0f, 128.0f}, {0.0f, 174.0f}, {-5.0f, 174.0f}, {NAN, 174.0f}}) {
        model.doc.masterBPM = bpm;
        EXPECT_EQ(EffectiveMasterBpm(model), expected) << bpm;
    }

    test::MixBuilder(model).Track({}).Track({.start = 200});
    EXPECT_FALSE(HasAuditionSelection(model)) << "no audition state";
    AuditionState state;
    // The model keeps a pointer to this local, so the later writes to state are seen without
    // assigning it again.
    model.auditionState = &state;
    state.leftTrackId = 2;
    EXPECT_FALSE(HasAuditionSelection(model)) << "an anchor of an inactive audition";
    state.active = true;
    EXPECT_TRUE(HasAuditionSelection(model)) << "an anchor, whatever the audition-mode flag";
    state.rightTrackId = 1;
    EXPECT_TRUE(HasAuditionSelection(model)) << "a pair";
    state.rightTrackId = 99;
    EXPECT_FALSE(HasAuditionSelection(model)) << "a pair with a track that is gone";
}

// One frame of an interface context without a window, with the real fonts.
class FrameTest : public test::TempHomeTest {
protected:
    // The order matters: the settings need a context, and ImGui refuses to start a frame before
    // the font atlas is built, which the texture request does. Clearing IniFilename keeps window
    // positions from being loaded from or saved to disk. The display of 1000 x 800 is the work
    // area behind the numbers in the tests below.
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000, 800);
        io.DeltaTime = 1.0f / 60.0f;
        ApplyInitialStyleAndFonts(1.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
    }
    void TearDown() override {
        ImGui::EndFrame();
        ImGui::DestroyContext();
        // The density and the scale outlive the ImGui context, so a compact profile left here
        // would shrink dialogs in later tests.
        DisplayProfile::DetectFrom({});
        SetUiScale(1.0f);
    }
    test::LogCapture log{0};
};

TEST_F(FrameTest, PlacedDialogIsCentredSizedAndCannotShrinkBelowTheCappedMinimum) {
    DisplayProfile::DetectFrom({.diagonalInches = 13.3});
    ASSERT_EQ(DisplayProfile::Density(), kCompact);
    // At 1000 x 800 the caps are 920 and 704, so just the compact shrink changes the size.
    const ImVec2 expected = ComputeDialogSize({440, 460}, {340, 280}, 0.92f, 0.88f);
    EXPECT_FLOAT_EQ(expected.x, 404.8f);
    EXPECT_FLOAT_EQ(expected.y, 423.2f);

    // 440.4 is rounded to 440 before the shrink, not shrunk first (405.17).
    PlaceNextDialog({440.4f, 459.6f}, {340, 280}, 0.92f, 0.88f, ImGuiCond_Always);
    ImGui::Begin("dialog");
    const ImVec2 size = ImGui::GetWindowSize(), pos = ImGui::GetWindowPos();
    ImGui::End();
    EXPECT_EQ(size.x, 404.0f) << "the library keeps whole pixels";
    EXPECT_EQ(size.y, 423.0f);
    // Size and position are whole pixels, so the centre may miss 500 by a fraction.
    EXPECT_NEAR(pos.x + size.x * 0.5f, 500.0f, 1.0f);
    EXPECT_NEAR(pos.y + size.y * 0.5f, 400.0f, 1.0f);

    // A minimum wider than the allowed half of the work area: the dialog opens at that half
    // and cannot be made narrower.
    PlaceNextDialog({300, 200}, {900, 100}, 0.5f, 0.5f, ImGuiCond_Always);
    // This replaces the size requested by PlaceNextDialog but leaves its size constraints
    // standing, which lift 50 x 50 to 500 x 100.
    ImGui::SetNextWindowSize(ImVec2(50, 50));
    ImGui::Begin("too wide");
    const ImVec2 shrunk = ImGui::GetWindowSize();
    ImGui::End();
    EXPECT_EQ(shrunk.x, 500.0f);
    EXPECT_EQ(shrunk.y, 100.0f);
}

TEST_F(FrameTest, ChildFillsTheHeightAboveTheFooterAndNeverGoesBelowOnePixel) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("host");
    // Measured before the first child, because a placed child moves the cursor down and leaves
    // less room.
    const float available = ImGui::GetContentRegionAvail().y;
    const float width = ImGui::GetContentRegionAvail().x;
    for (const auto& [reserved, expected] :
         {std::pair{50.0f, available - 50.0f}, {available + 500.0f, 1.0f}, {NAN, 1.0f}}) {
        ImGui::PushID(static_cast<int>(expected));
        BeginChildFillingHeight("##body", reserved);
        EXPECT_EQ(ImGui::GetWindowSize().y, expected) << reserved;
        EXPECT_EQ(ImGui::GetWindowSize().x, width) << "full width";
        ImGui::EndChild();
        ImGui::PopID();
    }
    ImGui::End();
}

TEST_F(FrameTest, TextIsCentredByItsVisibleInk) {
    ImGui::Begin("host");
    const ImFont* font = ImGui::GetFont();
    // Recomputes the ink centre independently from the glyph boxes, whose Y0 and Y1 count from the
    // top of the line at scale 1. It reads one byte per character, so the texts must be ASCII with
    // glyphs in the font.
    auto inkMiddle = [&](const char* text, float y, float scale) {
        float top = 1e9f, bottom = -1e9f;
        for (const char* p = text; *p != '\0'; ++p) {
            const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(*p));
            top = std::min(top, y + g->Y0 * scale);
            bottom = std::max(bottom, y + g->Y1 * scale);
        }
        return (top + bottom) * 0.5f;
    };
    for (float scale : {1.0f, 2.0f}) {
        ImGui::SetWindowFontScale(scale);
        // The texts cover ink without ascender or descender, ink with both, and ink low on the
        // line; the middle of 100 to 140 is 120 for each.
        for (const char* text : {"x", "Xg", "._"})
            EXPECT_NEAR(inkMiddle(text, CenterTextVerticallyByInk(text, 100, 140), scale), 120.0f, 1e-4f)
                << text << " at " << scale;
    }
    ImGui::SetWindowFontScale(1.0f);
    // Nothing visible: the line height is centred.
    const float size = ImGui::GetFontSize();
    // With a font size of 16, for example, the top would be 100 + (40 - 16) / 2 = 112.
    EXPECT_FLOAT_EQ(CenterTextVerticallyByInk("", 100, 140), (40 - size) * 0.5f + 100);
    EXPECT_FLOAT_EQ(CenterTextVerticallyByInk("   ", 100, 140), (40 - size) * 0.5f + 100);
    // Decoding stops at an invalid sequence.
    EXPECT_FLOAT_EQ(CenterTextVerticallyByInk("x\xFF" "X", 100, 140), CenterTextVerticallyByInk("x", 100, 140));
    // Guards the comparison before it: a decoded X reaches higher than x and would have moved the
    // result.
    EXPECT_NE(CenterTextVerticallyByInk("xX", 100, 140), CenterTextVerticallyByInk("x", 100, 140));
    ImGui::End();
}

}  // namespace
}  // namespace qrtn
