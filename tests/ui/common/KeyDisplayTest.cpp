// Key texts shown as Camelot codes or musical names, their colours, and key chips and harmonic
// glyphs as the draw data shows them.
#include "ui/common/KeyDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "core/Settings.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/UiScale.h"

namespace qrtn {
namespace {

using test::DrawnShape;
using Kind = DrawnShape::Kind;

// Colour expected for every text that is not a recognised key.
constexpr ImU32 kGrey = IM_COL32(100, 100, 100, 255);

// Every test starts from the settings of its own home.
class KeyDisplay : public test::TempHomeTest {
protected:
    // The display preference is remembered outside the fixture, so it is dropped before and after
    // each test; otherwise a value read in one home would carry over to the next.
    void SetUp() override { ForgetCamelotKeyDisplayForTest(); }
    void TearDown() override { ForgetCamelotKeyDisplayForTest(); }
};

TEST_F(KeyDisplay, TextsInBothNotationsAndTheirColours) {
    const struct {
        std::string key;
        const char* musical;  // CamelotToMusicalKey, also shown with the Camelot display off; null: the key
        ImU32 colour;
    } cases[] = {
        {"8A", "Am", IM_COL32(61, 140, 64, 255)},
        {"8B", "C", IM_COL32(76, 175, 80, 255)},
        {"08A", "Am", IM_COL32(61, 140, 64, 255)},
        {"11A", "F#m", IM_COL32(82, 46, 146, 255)},
        {"3B", "Db", IM_COL32(255, 87, 34, 255)},
        {"1A", "Abm", IM_COL32(186, 24, 79, 255)},
        {"12B", "E", IM_COL32(156, 39, 176, 255)},
        {"01B", "B", IM_COL32(233, 30, 99, 255)},
        // musical names pass through; the enharmonic spellings share a colour
        {"Am", "Am", IM_COL32(61, 140, 64, 255)},
        {"G#m", "G#m", IM_COL32(186, 24, 79, 255)},
        {"Abm", "Abm", IM_COL32(186, 24, 79, 255)},
        {"Gb", "Gb", IM_COL32(244, 67, 54, 255)},
        {"F#", "F#", IM_COL32(244, 67, 54, 255)},
        {"C#", "C#", IM_COL32(255, 87, 34, 255)},
        {"Dbm", "Dbm", IM_COL32(125, 31, 141, 255)},
        {"A", "A", IM_COL32(103, 58, 183, 255)},
        {"B", "B", IM_COL32(233, 30, 99, 255)},
        // unknown keys: shown as they are, grey
        {"123A", "123A", kGrey},
        {"13A", "13A", kGrey},
        {"0B", "0B", kGrey},
        {"8a", "8a", kGrey},
        {" 8A", " 8A", kGrey},
        {"+8A", "+8A", kGrey},
        {"am", "am", kGrey},
        {"6m", "6m", kGrey},
        {"6d", "6d", kGrey},
        {"H", "H", kGrey},
        {"Cb", "Cb", kGrey},
        {"...", "...", kGrey},
        {"-", "-", kGrey},
        {"", "", kGrey},
        {"99999999999999999999A", "99999999999999999999A", kGrey},
        {std::string("8\0A", 3), nullptr, kGrey},
        {"\xff\xfe", "\xff\xfe", kGrey},
    };
    // Only FormatKeyForDisplay may depend on the preference. The conversion and the colour are
    // checked under both values to show that they do not.
    for (const bool camelot : {false, true}) {
        SetCamelotKeyDisplay(camelot);
        for (const auto& c : cases) {
            // The null entry is the key with an embedded zero byte. A plain C string would end
            // after "8", so the expected text is taken from the key itself.
            const std::string musical = c.musical != nullptr ? std::string(c.musical) : c.key;
            EXPECT_EQ(CamelotToMusicalKey(c.key), musical) << "'" << c.key << "'";
            // With the Camelot display on, the text is shown untouched: "08A" keeps its zero and
            // "Am" is not turned into "8A".
            EXPECT_EQ(FormatKeyForDisplay(c.key), camelot ? c.key : musical) << "'" << c.key << "' " << camelot;
            EXPECT_EQ(GetKeyColor(c.key), c.colour) << "'" << c.key << "'";
        }
    }
}

TEST_F(KeyDisplay, PreferenceIsReadOnceFromTheSettingsAndThenFollowsOnlyTheSetter) {
    // No settings file: musical names.
    EXPECT_FALSE(IsCamelotKeyDisplay());
    EXPECT_EQ(FormatKeyForDisplay("8B"), "C");

    // The checks above have already fixed the preference at false. Without forgetting it, the file
    // written next would not be read.
    ForgetCamelotKeyDisplayForTest();
    test::WriteFileBytes(Settings::GetSettingsPath(), "[General]\r\nDisplayKeysAsCamelot=1\r\n");
    EXPECT_EQ(FormatKeyForDisplay("8B"), "8B");
    // Held as a reference on purpose: it has to follow the setter further down without another
    // call.
    const bool& shown = IsCamelotKeyDisplay();
    EXPECT_TRUE(shown);

    // A change of the file alone is seen at the next start.
    Settings::SetDisplayKeysAsCamelot(false);
    // The file now says false, but the remembered value is still true.
    EXPECT_EQ(FormatKeyForDisplay("8B"), "8B");

    // The setter changes what is shown and leaves the file to its caller.
    SetCamelotKeyDisplay(true);
    // Setting true and then false makes sure the setter really writes, whatever value was
    // remembered before.
    SetCamelotKeyDisplay(false);
    EXPECT_FALSE(shown);
    EXPECT_EQ(FormatKeyForDisplay("8B"), "C");
    SetCamelotKeyDisplay(true);
    EXPECT_EQ(FormatKeyForDisplay("12A"), "12A");
    // The display is on at this point while the file still holds the false stored earlier, so the
    // setter did not save anything.
    EXPECT_FALSE(Settings::GetDisplayKeysAsCamelot());
}

// A relation without a text is reported as null, and so is a number outside the enumeration. For
// the named ones the text key must exist in both language files, so adding a relation means adding
// its text to each of them.
TEST(KeyRelationTexts, EveryNamedRelationHasATextInBothLanguages) {
    EXPECT_EQ(KeyRelationTextKey(KeyRelation::Unknown), nullptr);
    EXPECT_EQ(KeyRelationTextKey(static_cast<KeyRelation>(9)), nullptr);
    const KeyRelation named[] = {KeyRelation::Same, KeyRelation::Adjacent, KeyRelation::Relative,
                                 KeyRelation::TwoSteps, KeyRelation::Clash};
    EXPECT_STREQ(KeyRelationTextKey(KeyRelation::Same), "playlist.harmonic.perfect");
    EXPECT_STREQ(KeyRelationTextKey(KeyRelation::Clash), "playlist.harmonic.incompatible");
    for (const char* language : {"en", "de"}) {
        Locale texts;
        ASSERT_TRUE(texts.LoadJsonFile(test::SourceDir() + "/lang/" + language + ".json"));
        for (const KeyRelation r : named) {
            // Stops before a null pointer could be used as a lookup key.
            ASSERT_NE(KeyRelationTextKey(r), nullptr);
            EXPECT_TRUE(texts.texts.contains(KeyRelationTextKey(r))) << language << ": " << KeyRelationTextKey(r);
        }
    }
}

// Uses no fixture, because a harness would create a context. The assertion stops the test if an
// earlier one left its context behind, since the zero below is the answer for having no font to
// measure with.
TEST(FitFontSize, WithoutAnInterfaceContextIsZero) {
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_EQ(FitFontSize("8A", 10.0f), 0.0f);
    // Nothing to draw into: no crash.
    DrawKeyChip(nullptr, "8A", ImVec2(0, 0), ImVec2(42, 16), 1.0f, 3.0f);
    DrawHarmonicGlyph(nullptr, KeyRelation::Same, ImVec2(0, 0), 1.0f);
}

// Chips and glyphs drawn in a harness window; what the content draws is set per test.
class KeyDrawing : public test::TempHomeTest {
protected:
    // The scale is a harness option, so it has to be known when the member is constructed, before
    // SetUp runs.
    explicit KeyDrawing(float scale = 1.0f) : ui(Options(scale)) {}
    // Camelot display is switched on so that the drawn text equals the key and its letters can be
    // counted. Without a display the tests are skipped, not failed.
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        ForgetCamelotKeyDisplayForTest();
        SetCamelotKeyDisplay(true);
    }
    void TearDown() override { ForgetCamelotKeyDisplayForTest(); }
    // Static because it is called while the fixture's members are still being constructed.
    static test::UiHarnessOptions Options(float scale) {
        test::UiHarnessOptions options;
        options.scale = scale;
        return options;
    }
    // One frame with draw() inside a full-screen window.
    void Draw(const std::function<void(ImDrawList*)>& draw) {
        // The function is copied into the content, but what it captured by reference is not. A
        // frame run after the caller's locals are gone would read dead variables.
        ui.SetContent([this, draw] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1280, 720));
            ImGui::Begin("keys", nullptr, ImGuiWindowFlags_NoDecoration);
            // The font is only current inside a frame. The size is stored before draw() runs, so
            // the drawing function can already compare against it.
            fontSize = ImGui::GetFont()->FontSize;
            draw(ImGui::GetWindowDrawList());
            ImGui::End();
        });
        ui.Frame();
    }
    // The white glyphs of a text drawn inside lo..hi (letters may stick out by a pixel).
    std::vector<DrawnShape> Letters(ImVec2 lo, ImVec2 hi, int alpha = 255) const {
        // The search area is 8 pixels larger on each side, so text of another chip must stay
        // further away than that. In the gallery the gaps are 58 pixels across and 24 down.
        return ui.Shapes(Kind::Glyph, IM_COL32(255, 255, 255, alpha), ImVec2(lo.x - 8, lo.y - 8),
                         ImVec2(hi.x + 8, hi.y + 8));
    }
    // Returns one corner of the common bounding box: the lower right for max, otherwise the upper
    // left. The list must not be empty, so callers check the letter count first.
    static ImVec2 Union(const std::vector<DrawnShape>& shapes, bool max) {
        ImVec2 v = max ? shapes.front().max : shapes.front().min;
        for (const DrawnShape& s : shapes) {
            v = max ? ImVec2(std::max(v.x, s.max.x), std::max(v.y, s.max.y))
                    : ImVec2(std::min(v.x, s.min.x), std::min(v.y, s.min.y));
        }
        return v;
    }

    test::UiHarness ui;
    float fontSize = 0.0f;
};

// Alpha is limited to 0..1 and scales fill and text alike: 0.5 gives 127.5, rounded to 128, and
// 2.0 counts as 1. Negative and NaN alpha draw nothing. In the table a fill of 0 stands for no
// drawing, and -1 letters for a count that is not checked.
TEST_F(KeyDrawing, ChipFillCarriesTheKeyColourTimesAlphaAndTheTextIsClippedToIt) {
    // A transparent chip draws nothing at all.
    const struct {
        std::string key;
        float alpha;
        ImU32 fill;
        int letters;
    } cases[] = {
        {"8A", 1.0f, IM_COL32(61, 140, 64, 255), 2},
        {"8B", 0.5f, IM_COL32(76, 175, 80, 128), 2},
        {"6m", 1.0f, kGrey, 2},
        {"...", 2.0f, kGrey, 3},
        {"12B", -1.0f, 0, 0},
        {"3A", std::nanf(""), 0, 0},
        // Bytes that are no text: a grey chip, the bytes drawn as the font can.
        {"\xff\xfe", 1.0f, kGrey, -1},
        {std::string("8\0A", 3), 1.0f, kGrey, -1},
    };
    for (const auto& c : cases) {
        // The half pixel is deliberate: the clip rectangle compared below must be the chip's exact
        // bounds, not rounded ones.
        const ImVec2 pos(100.5f, 200.0f);
        const ImVec2 size(42.0f, 16.0f);
        Draw([&](ImDrawList* list) { DrawKeyChip(list, c.key, pos, size, c.alpha, 3.0f); });
        const ImVec2 end(pos.x + size.x, pos.y + size.y);
        if (c.fill == 0) {
            int inChip = 0;
            // Counts shapes of any kind and colour. The window behind is larger than the chip and
            // so is not counted.
            for (const DrawnShape& shape : ui.Shapes()) inChip += shape.Within(pos, end) ? 1 : 0;
            EXPECT_EQ(inChip, 0) << c.key;
            continue;
        }
        const auto fills = ui.Shapes(Kind::Rect, c.fill, pos, end);
        ASSERT_EQ(fills.size(), 1u) << c.key;
        // The solid part stops half a pixel inside the anti-aliased edge.
        EXPECT_NEAR(fills[0].min.x, pos.x, 0.51f) << c.key;
        EXPECT_NEAR(fills[0].max.y, end.y, 0.51f) << c.key;
        // The letters are looked up with the alpha of the fill, so text that did not fade with its
        // chip would not be found.
        const auto letters = Letters(pos, end, static_cast<int>(c.fill >> IM_COL32_A_SHIFT));
        if (c.letters >= 0) {
            EXPECT_EQ(static_cast<int>(letters.size()), c.letters) << c.key;
        }
        for (const DrawnShape& l : letters) {
            // ImGui stores a clip rectangle as left, top, right, bottom in x, y, z, w.
            EXPECT_EQ(l.clip.x, pos.x) << c.key;
            EXPECT_EQ(l.clip.y, pos.y) << c.key;
            EXPECT_EQ(l.clip.z, end.x) << c.key;
            EXPECT_EQ(l.clip.w, end.y) << c.key;
        }
    }
}

// The three widths leave 38, 16 and 8 pixels for the text. A text wider than its limit is scaled
// by limit over natural width: one 32 pixels wide with a limit of 8 would get a quarter of the
// font size. One that fits keeps the full size and is never enlarged.
TEST_F(KeyDrawing, ANarrowChipShrinksItsTextToItsWidthLessFourPixelsAndCentresIt) {
    const char* key = "12B";
    for (const float width : {42.0f, 20.0f, 12.0f}) {
        const ImVec2 pos(300.0f, 300.0f);
        const ImVec2 size(width, 16.0f);
        float natural = 0.0f;
        float fitted = 0.0f;
        Draw([&](ImDrawList* list) {
            // The width at the unfitted size decides below which of the two expectations applies,
            // so the test does not depend on the metrics of a certain font.
            natural = ImGui::GetFont()->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, key).x;
            fitted = FitFontSize(key, width - 4.0f);
            DrawKeyChip(list, key, pos, size, 1.0f, 3.0f);
        });
        const auto letters = Letters(pos, ImVec2(pos.x + width, pos.y + 16.0f));
        ASSERT_EQ(letters.size(), 3u) << width;
        const ImVec2 lo = Union(letters, false);
        const ImVec2 hi = Union(letters, true);
        if (natural <= width - 4.0f) {
            EXPECT_EQ(fitted, fontSize) << width;
        } else {
            EXPECT_NEAR(fitted, fontSize * (width - 4.0f) / natural, 1e-3f) << width;
            // Ink is a little narrower than the advances that were fitted.
            EXPECT_LE(hi.x - lo.x, width - 4.0f + 0.5f) << width;
            // The lower bound catches text made far too small: at width 20 the ink must still
            // cover at least 9.6 of the 16 pixels.
            EXPECT_GE(hi.x - lo.x, 0.6f * (width - 4.0f)) << width;
        }
        EXPECT_NEAR((lo.x + hi.x) / 2.0f, pos.x + width / 2.0f, 1.5f) << width;
        EXPECT_NEAR((lo.y + hi.y) / 2.0f, pos.y + 8.0f, 2.0f) << width;
    }
}

// Zero, negative, NaN and infinite widths all mean no limit. An empty text has no width to divide
// by, so it keeps the size even with a limit of one pixel.
TEST_F(KeyDrawing, FitFontSizeLeavesTheSizeForNoLimitOrAnEmptyText) {
    float sizes[5] = {};
    Draw([&](ImDrawList*) {
        sizes[0] = FitFontSize("12B", 0.0f);
        sizes[1] = FitFontSize("12B", -5.0f);
        sizes[2] = FitFontSize("", 1.0f);
        sizes[3] = FitFontSize("12B", std::numeric_limits<float>::quiet_NaN());
        sizes[4] = FitFontSize("12B", std::numeric_limits<float>::infinity());
    });
    for (float s : sizes) EXPECT_EQ(s, fontSize);
}

// A position or size that is not finite suppresses the whole chip or glyph, while a bad rounding
// only loses the rounding. The valid 8B chip comes last, so it also shows that the calls before it
// did not disturb the draw list.
TEST_F(KeyDrawing, NonFiniteGeometryDrawsNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Draw([&](ImDrawList* list) {
        DrawKeyChip(list, "8A", ImVec2(nan, 10), ImVec2(42, 16), 1.0f, 3.0f);
        DrawKeyChip(list, "8A", ImVec2(10, 10), ImVec2(inf, 16), 1.0f, 3.0f);
        DrawHarmonicGlyph(list, KeyRelation::Same, ImVec2(10, nan), 1.0f);
        // A non-finite rounding is square.
        DrawKeyChip(list, "8B", ImVec2(500, 500), ImVec2(42, 16), 1.0f, nan);
    });
    // Each shape is searched by its own colour: the green of 8A, the line colour of the Same
    // glyph, then the green of 8B.
    EXPECT_TRUE(ui.Shapes(Kind::Rect, IM_COL32(61, 140, 64, 255)).empty());
    EXPECT_TRUE(ui.Shapes(Kind::Line, IM_COL32(76, 217, 100, 255)).empty());
    const auto square = ui.Shapes(Kind::Rect, IM_COL32(76, 175, 80, 255));
    ASSERT_EQ(square.size(), 1u);
    // Exact equality works for a square chip; rounded ones have an anti-aliased edge and need the
    // half pixel of tolerance used above.
    EXPECT_EQ(square[0].min.x, 500.0f);
    EXPECT_EQ(square[0].max.y, 516.0f);
}

// End points as offsets from the glyph position at scale 1, with y growing downwards. The
// direction counts, because start and end are compared separately.
struct Stroke {
    float x0, y0, x1, y1;
};

// The colour has no alpha, so each test can add the one it draws with. A colour of 0 marks a
// relation that draws nothing. A ring is a single closed line and therefore lists no strokes.
struct GlyphCase {
    KeyRelation relation;
    ImU32 rgb;  // alpha 0
    std::vector<Stroke> lines;
    bool ring;
};

// Shared by the scaled glyph test and the gallery's line count, so a changed glyph has to be
// changed here and in the sum at the end of the gallery.
const std::vector<GlyphCase>& GlyphCases() {
    static const std::vector<GlyphCase> cases = {
        {KeyRelation::Same, IM_COL32(76, 217, 100, 0), {{0, 0, 3, 3}, {3, 3, 8, -3}}, false},
        {KeyRelation::Adjacent, IM_COL32(245, 158, 11, 0), {}, true},
        {KeyRelation::Relative, IM_COL32(59, 130, 246, 0), {{3, -3, 0, 0}, {0, 0, 3, 3}, {5, -3, 8, 0}, {8, 0, 5, 3}},
         false},
        {KeyRelation::TwoSteps, IM_COL32(220, 80, 160, 0), {{5, -4, 2, 0}, {2, 0, 5, 0}, {5, 0, 3, 4}}, false},
        {KeyRelation::Unknown, 0, {}, false},
        {KeyRelation::Clash, 0, {}, false},
    };
    return cases;
}

class HarmonicGlyphs : public KeyDrawing, public ::testing::WithParamInterface<float> {
protected:
    // GetParam is static, so it can be used here although the parameter base is constructed after
    // KeyDrawing.
    HarmonicGlyphs() : KeyDrawing(GetParam()) {}
};

TEST_P(HarmonicGlyphs, OneShapePerRelationInItsColourAndNothingForUnknownOrClash) {
    const float s = GetParam();
    const float thickness = std::max(2.0f * s, 1.0f);
    const float alpha = 0.75f;
    // 0.75 of 255 is 191.25, which becomes 191. The colour channels are zero, so the value can be
    // combined with a case's colour.
    const ImU32 alphaBits = IM_COL32(0, 0, 0, 191);
    std::vector<ImVec2> at;
    // The search area of a glyph runs from 10 units left to 20 units right of its position. At
    // scale 1.5 that is -15 to +30, and the next area starts at +45, so neighbours are not
    // counted.
    for (std::size_t i = 0; i < GlyphCases().size(); ++i) at.emplace_back(100.0f + 60.0f * i, 100.0f);
    Draw([&](ImDrawList* list) {
        for (std::size_t i = 0; i < GlyphCases().size(); ++i) DrawHarmonicGlyph(list, GlyphCases()[i].relation, at[i], alpha);
    });
    const auto near = [](ImVec2 a, ImVec2 b) { return std::fabs(a.x - b.x) <= 0.75f && std::fabs(a.y - b.y) <= 0.75f; };
    for (std::size_t i = 0; i < GlyphCases().size(); ++i) {
        const GlyphCase& c = GlyphCases()[i];
        const ImVec2 lo(at[i].x - 10.0f * s, at[i].y - 10.0f * s);
        const ImVec2 hi(at[i].x + 20.0f * s, at[i].y + 10.0f * s);
        int inArea = 0;
        for (const DrawnShape& shape : ui.Shapes()) inArea += shape.Within(lo, hi) ? 1 : 0;
        if (c.rgb == 0) {
            EXPECT_EQ(inArea, 0) << static_cast<int>(c.relation);
            continue;
        }
        const auto lines = ui.Shapes(Kind::Line, c.rgb | alphaBits, lo, hi);
        // The first count covers all shapes and the second only lines in the expected colour;
        // equal numbers mean nothing else was drawn.
        EXPECT_EQ(inArea, static_cast<int>(lines.size())) << "only lines in the glyph's colour";
        if (c.ring) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NEAR((lines[0].min.x + lines[0].max.x) / 2.0f, at[i].x + 4.0f * s, 0.75f);
            EXPECT_NEAR((lines[0].min.y + lines[0].max.y) / 2.0f, at[i].y, 0.75f);
            // The ring has a radius of 4 units around a centre 4 units to the right. At scale 1.5
            // its box must be between 12 and 17 pixels wide: the diameter plus at most the line
            // thickness of 3 and two fringe pixels.
            EXPECT_GE(lines[0].Size().x, 8.0f * s);
            EXPECT_LE(lines[0].Size().x, 8.0f * s + thickness + 2.0f);
            continue;
        }
        ASSERT_EQ(lines.size(), c.lines.size()) << static_cast<int>(c.relation);
        for (const Stroke& st : c.lines) {
            // Line end points sit on pixel centres.
            const ImVec2 from(at[i].x + st.x0 * s + 0.5f, at[i].y + st.y0 * s + 0.5f);
            const ImVec2 to(at[i].x + st.x1 * s + 0.5f, at[i].y + st.y1 * s + 0.5f);
            int found = 0;
            // Exactly one match per stroke; together with the equal counts this rules out missing,
            // doubled and reversed lines.
            for (const DrawnShape& l : lines) found += near(l.from, from) && near(l.to, to) ? 1 : 0;
            EXPECT_EQ(found, 1) << static_cast<int>(c.relation) << " (" << st.x0 << "," << st.y0 << ")";
        }
        // A baked line is thickness + 2 pixels across (one fringe pixel each side).
        for (const DrawnShape& l : lines) {
            // Only for a horizontal line is the height of the bounding box its thickness. In the
            // table that is the middle stroke of TwoSteps, 4 pixels high at scale 1 and 5 at 1.5.
            if (std::fabs(l.from.y - l.to.y) < 0.01f) {
                EXPECT_NEAR(l.Size().y, thickness + 2.0f, 0.01f);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, HarmonicGlyphs, ::testing::Values(1.0f, 1.5f));

// The gallery: every key in both notations, each with its glyph as seen from 8A.
TEST_F(KeyDrawing, GalleryOfAllKeysInBothNotations) {
    std::vector<std::string> keys;
    // The order is 1A to 12A, then 1B to 12B, so twelve keys per row put the A keys above the B
    // keys.
    for (const char letter : {'A', 'B'}) {
        for (int n = 1; n <= 12; ++n) keys.push_back(std::to_string(n) + letter);
    }
    for (const bool camelot : {true, false}) {
        SetCamelotKeyDisplay(camelot);
        Draw([&](ImDrawList* list) {
            for (std::size_t i = 0; i < keys.size(); ++i) {
                // Index 13, which is 2B, lands in column 1 of row 1, at 120, 80. The checking loop
                // below repeats this formula, so both must change together.
                const ImVec2 pos(20.0f + 100.0f * (i % 12), 40.0f + 40.0f * (i / 12));
                DrawKeyChip(list, keys[i], pos, ImVec2(42, 16), 1.0f, 3.0f);
                // The glyph starts 10 pixels past the chip's right edge, at half its height, and
                // so stays out of the chip's own area.
                DrawHarmonicGlyph(list, GetKeyCompatibility("8A", keys[i]), ImVec2(pos.x + 52, pos.y + 8), 1.0f);
            }
        });
        // Each notation has its own picture name, so the second pass does not replace the first.
        EXPECT_FALSE(ui.Screenshot(camelot ? "key_chips_camelot" : "key_chips_musical").empty());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const ImVec2 pos(20.0f + 100.0f * (i % 12), 40.0f + 40.0f * (i / 12));
            EXPECT_EQ(ui.Shapes(Kind::Rect, GetKeyColor(keys[i]), pos, ImVec2(pos.x + 42, pos.y + 16)).size(), 1u)
                << keys[i];
            const std::string shown = camelot ? keys[i] : CamelotToMusicalKey(keys[i]);
            // One glyph per character, as these texts are plain ASCII: "F#m" must give three.
            EXPECT_EQ(Letters(pos, ImVec2(pos.x + 42, pos.y + 16)).size(), shown.size()) << keys[i];
        }
        // From 8A: 8A itself, 7A and 9A, 8B, 6A and 10A have a glyph; the other 18 keys none.
        int lines = 0;
        for (const GlyphCase& c : GlyphCases()) {
            if (c.rgb != 0) lines += static_cast<int>(ui.Shapes(Kind::Line, c.rgb | IM_COL32(0, 0, 0, 255)).size());
        }
        // Two strokes for 8A, one ring each for 7A and 9A, four strokes for 8B and three each for
        // 6A and 10A make 14. The notation has no influence on it.
        EXPECT_EQ(lines, 2 + 2 * 1 + 4 + 2 * 3);
    }
}

}  // namespace
}  // namespace qrtn
