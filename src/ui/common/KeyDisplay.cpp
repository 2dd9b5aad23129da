/*
 * Turns a stored key text into what the interface draws: a name, a colour, a filled chip and the
 * glyph of a harmonic relation. DrawKeyChip joins the other steps: the wheel colour fills the box,
 * the display text is chosen by the Camelot preference, and the font is shrunk until the text
 * fits. The preference is one static shared by the whole program; the first read loads it from the
 * settings unless the setter ran before. The two drawing functions return early on positions that
 * are not finite.
 */
#include "ui/common/KeyDisplay.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include <imgui_internal.h>

#include "core/Settings.h"
#include "ui/common/UiScale.h"

namespace qrtn {
namespace {

struct Rgb {
    int r, g, b;
};
// Indexed by the Camelot number minus 1, so the order is the order of the wheel. 8A takes entry 7,
// {76, 175, 80}, and as a minor key is drawn at 0.8 of it: about {61, 140, 64}.
constexpr std::array<Rgb, 12> kWheelColours = {{
    {233, 30, 99}, {244, 67, 54}, {255, 87, 34}, {255, 152, 0}, {255, 193, 7}, {205, 220, 57},
    {139, 195, 74}, {76, 175, 80}, {0, 188, 212}, {33, 150, 243}, {103, 58, 183}, {156, 39, 176},
}};
constexpr ImU32 kUnknownKeyColour = IM_COL32(100, 100, 100, 255);

struct DisplayPreference {
    bool camelot = false;
    bool initialised = false;
};

// Separate from Preference so that the setter and the test hook can reach the state without
// loading the settings.
DisplayPreference& StoredPreference() {
    static DisplayPreference preference;
    return preference;
}

DisplayPreference& Preference() {
    DisplayPreference& preference = StoredPreference();
    if (!preference.initialised) {
        preference.camelot = Settings::GetDisplayKeysAsCamelot();
        preference.initialised = true;
    }
    return preference;
}

// (v x 255) clamped to a byte, rounded; NaN is transparent.
int AlphaByte(float v) {
    // Written as a negation because NaN fails every comparison; a test for v <= 0 would let it
    // through to the integer cast. An input of 0.5 gives 127.5 + 0.5 = 128.
    if (!(v > 0.0f)) return 0;
    return static_cast<int>(std::min(v * 255.0f, 255.0f) + 0.5f);
}

ImU32 WithAlpha(ImU32 colour, int alpha) {
    // alpha has to lie in 0 to 255, which AlphaByte ensures.
    return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

bool IsFinite(ImVec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

}  // namespace

std::string CamelotToMusicalKey(std::string_view key) {
    // The length test also covers empty text, for which back() would be undefined, and keeps the
    // number to two digits, so it cannot overflow.
    if (key.size() == 2 || key.size() == 3) {
        const char letter = key.back();
        const std::string_view digits = key.substr(0, key.size() - 1);
        const bool allDigits = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if ((letter == 'A' || letter == 'B') && allDigits) {
            int value = 0;
            for (char c : digits) value = value * 10 + (c - '0');
            // Leading zeros are accepted ("05A" counts as 5), while "0A" and "13B" fall through
            // and come back unchanged.
            if (value >= 1 && value <= 12) return std::string(CamelotMusicalName(value, letter == 'A'));
        }
    }
    return std::string(key);
}

// The reference is to the stored flag itself, so a caller that keeps it sees later changes by the
// setter.
const bool& IsCamelotKeyDisplay() { return Preference().camelot; }

void SetCamelotKeyDisplay(bool camelot) {
    DisplayPreference& preference = StoredPreference();
    preference.camelot = camelot;
    // Counts as loaded, otherwise the first read would replace the value just set with the one
    // from the settings.
    preference.initialised = true;
}

void ForgetCamelotKeyDisplayForTest() { StoredPreference().initialised = false; }

std::string FormatKeyForDisplay(std::string_view key) {
    if (IsCamelotKeyDisplay()) return std::string(key);
    return CamelotToMusicalKey(key);
}

ImU32 GetKeyColor(std::string_view key) {
    std::int32_t number = 0;
    bool minor = false;
    // The range test guards the array index below as well as choosing the grey.
    if (!ParseCamelotKey(key, number, minor) || number < 1 || number > 12) return kUnknownKeyColour;
    const Rgb& base = kWheelColours[static_cast<std::size_t>(number - 1)];
    const float shade = minor ? 0.8f : 1.0f;
    const ImVec4 c(base.r / 255.0f * shade, base.g / 255.0f * shade, base.b / 255.0f * shade, 1.0f);
    return ImGui::ColorConvertFloat4ToU32(c);
}

float FitFontSize(std::string_view text, float maxWidth) {
    if (ImGui::GetCurrentContext() == nullptr) return 0.0f;
    ImFont* font = ImGui::GetFont();
    const float size = font->FontSize;
    const float width = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
    // Text width grows in proportion to the font size, so one division is enough: 120 wide at size
    // 16 with room for 60 gives 8. Empty text has width 0 and keeps the full size.
    if (maxWidth > 0.0f && width > 0.0f && maxWidth < width) return size * maxWidth / width;
    return size;
}

void DrawKeyChip(ImDrawList* list, std::string_view key, ImVec2 pos, ImVec2 size, float alpha, float rounding) {
    // The text needs the current font.
    if (!IsFinite(pos) || !IsFinite(size) || ImGui::GetCurrentContext() == nullptr) return;
    if (list == nullptr) {
        // Without a current window GetWindowDrawList would have nothing to read from.
        if (ImGui::GetCurrentWindowRead() == nullptr) return;
        list = ImGui::GetWindowDrawList();
    }
    if (!std::isfinite(rounding) || rounding < 0.0f) rounding = 0.0f;
    const ImU32 colour = GetKeyColor(key);
    const int fillAlpha = AlphaByte(static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f * alpha);
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    list->AddRectFilled(pos, end, WithAlpha(colour, fillAlpha), rounding);

    const std::string text = FormatKeyForDisplay(key);
    if (text.empty()) return;
    ImFont* font = ImGui::GetFont();
    // Leaves 2 pixels on each side. A chip 4 pixels wide or less passes a width of 0 or below,
    // which keeps the full size, and the clip rectangle then cuts the text.
    const float fontSize = FitFontSize(text, size.x - 4.0f);
    const char* begin = text.data();
    const char* stop = text.data() + text.size();
    const float width = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, begin, stop).x;
    // Centre a cap height of 0.65 of the ascent.
    const float ascent = font->FontSize > 0.0f ? font->Ascent * fontSize / font->FontSize : 0.0f;
    // AddText takes the top of the line, and capitals are taken to start 0.35 of the ascent below
    // it. With a height of 20 and an ascent of 12, y is 6.1 - 4.2 = 1.9, so the capitals cover 6.1
    // to 13.9 with equal space above and below.
    const ImVec2 at(pos.x + (size.x - width) / 2.0f, pos.y + (size.y - 0.65f * ascent) / 2.0f - 0.35f * ascent);
    // The true intersects with the clip rectangle already in force, so a chip in a scrolled list
    // does not draw outside it.
    list->PushClipRect(pos, end, true);
    list->AddText(font, fontSize, at, IM_COL32(255, 255, 255, AlphaByte(alpha)), begin, stop);
    list->PopClipRect();
}

void DrawHarmonicGlyph(ImDrawList* list, KeyRelation relation, ImVec2 pos, float alpha) {
    ImU32 rgb = 0;
    switch (relation) {
        // Alpha is left at 0 here and filled in by WithAlpha below.
        case KeyRelation::Same: rgb = IM_COL32(76, 217, 100, 0); break;
        case KeyRelation::Adjacent: rgb = IM_COL32(245, 158, 11, 0); break;
        case KeyRelation::Relative: rgb = IM_COL32(59, 130, 246, 0); break;
        case KeyRelation::TwoSteps: rgb = IM_COL32(220, 80, 160, 0); break;
        default: return;
    }
    if (!IsFinite(pos)) return;
    if (list == nullptr) {
        if (ImGui::GetCurrentContext() == nullptr || ImGui::GetCurrentWindowRead() == nullptr) return;
        list = ImGui::GetWindowDrawList();
    }
    const float s = GetUiScale();
    const float thickness = std::max(2.0f * s, 1.0f);
    const ImU32 colour = WithAlpha(rgb, AlphaByte(alpha));
    // Glyph coordinates are unscaled offsets from pos, running from 0 to 8 across; the scale is
    // applied here once for all shapes.
    const auto at = [&](float x, float y) { return ImVec2(pos.x + x * s, pos.y + y * s); };
    const auto line = [&](float x0, float y0, float x1, float y1) {
        list->AddLine(at(x0, y0), at(x1, y1), colour, thickness);
    };
    switch (relation) {
        case KeyRelation::Same:
            line(0, 0, 3, 3);
            line(3, 3, 8, -3);
            break;
        case KeyRelation::Adjacent:
            // Centre 4 and radius 4 put the ring's left edge at pos.x; the 0 leaves the number of
            // segments to ImGui.
            list->AddCircle(at(4, 0), 4.0f * s, colour, 0, thickness);
            break;
        case KeyRelation::Relative:
            line(3, -3, 0, 0);
            line(0, 0, 3, 3);
            line(5, -3, 8, 0);
            line(8, 0, 5, 3);
            break;
        case KeyRelation::TwoSteps:
            line(5, -4, 2, 0);
            line(2, 0, 5, 0);
            line(5, 0, 3, 4);
            break;
        default: break;
    }
}

// A clash has a text although DrawHarmonicGlyph draws nothing for it. The results are literals and
// stay valid for the whole run.
const char* KeyRelationTextKey(KeyRelation relation) {
    switch (relation) {
        case KeyRelation::Same: return "playlist.harmonic.perfect";
        case KeyRelation::Adjacent: return "playlist.harmonic.smooth";
        case KeyRelation::Relative: return "playlist.harmonic.mood";
        case KeyRelation::TwoSteps: return "playlist.harmonic.energy";
        case KeyRelation::Clash: return "playlist.harmonic.incompatible";
        default: return nullptr;
    }
}

}  // namespace qrtn
