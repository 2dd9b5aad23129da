/*
 * Works out sizes and positions for dialogs, panels, child areas and labels, and answers a few
 * yes-or-no questions about the application's state. The dialog functions all go through
 * ComputeBounds, so a size computed in advance and the size given to the next window follow the
 * same rule. Nothing is stored here: results come from the arguments, the current interface
 * context, the display density and the interface scale. Values that are not finite are turned into
 * 0 or fail their test before they can reach the layout.
 */
#include "ui/common/LayoutHelpers.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "model/MixModel.h"
#include "platform/Unicode.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/UiScale.h"

namespace qrtn {
namespace {

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

ImVec2 Finite(ImVec2 v) { return ImVec2(Finite(v.x), Finite(v.y)); }

struct DialogBounds {
    ImVec2 size;
    ImVec2 cap;
};

// Returns the cap with the size because PlaceNextDialog also needs it as the resize limit. With a
// cap of 900, a preferred 1200 becomes 900, and a minimum of 950 is cut to 900 too.
DialogBounds ComputeBounds(ImVec2 workSize, ImVec2 preferred, ImVec2 minimum, float fx, float fy, int density,
                           float uiScale) {
    preferred = Finite(preferred);
    minimum = Finite(minimum);
    // Only the preferred size shrinks, and before the minimum applies: 600 becomes 552, but with a
    // minimum of 580 the dialog gets 580.
    if (density == static_cast<int>(DisplayDensity::Compact) && uiScale < 1.25f) {
        preferred.x *= 0.92f;
        preferred.y *= 0.92f;
    }
    const ImVec2 cap(Finite(workSize.x) * Finite(fx), Finite(workSize.y) * Finite(fy));
    const ImVec2 size(std::max(std::min(minimum.x, cap.x), std::min(preferred.x, cap.x)),
                      std::max(std::min(minimum.y, cap.y), std::min(preferred.y, cap.y)));
    return {size, cap};
}

// The code point of a valid sequence of the given length.
char32_t DecodeUtf8(std::string_view s, size_t i, size_t length) {
    // char may be signed; without the cast, bytes from 0x80 up would turn negative and spoil the
    // shifts.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    switch (length) {
        case 1: return byte(0);
        // The lead byte gives the high bits and each following byte six more: C3 A9 is (0x03 << 6)
        // | 0x29 = 0xE9.
        case 2: return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        case 3: return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        default:
            return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
                   (byte(3) & 0x3Fu);
    }
}

}  // namespace

bool ViewRect::IsValid() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) && width > 0.0f &&
           height > 0.0f;
}

ImVec2 DialogSizeInWorkArea(ImVec2 workSize, ImVec2 preferred, ImVec2 minimum, float maxFractionX,
                            float maxFractionY, int density, float uiScale) {
    return ComputeBounds(workSize, preferred, minimum, maxFractionX, maxFractionY, density, uiScale).size;
}

ImVec2 ComputeDialogSize(ImVec2 preferred, ImVec2 minimum, float maxFractionX, float maxFractionY) {
    return DialogSizeInWorkArea(ImGui::GetMainViewport()->WorkSize, preferred, minimum, maxFractionX,
                                maxFractionY, DisplayProfile::Density(), GetUiScale());
}

void PlaceNextDialog(ImVec2 preferred, ImVec2 minimum, float maxFractionX, float maxFractionY,
                     ImGuiCond condition) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Rounding comes before the Compact factor and the cap, so the final size can still be
    // fractional: 601 becomes 552.92.
    preferred = ImVec2(std::round(Finite(preferred.x)), std::round(Finite(preferred.y)));
    minimum = ImVec2(std::round(Finite(minimum.x)), std::round(Finite(minimum.y)));
    const DialogBounds b = ComputeBounds(viewport->WorkSize, preferred, minimum, maxFractionX, maxFractionY,
                                         DisplayProfile::Density(), GetUiScale());
    const ImVec2 centre(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                        viewport->WorkPos.y + viewport->WorkSize.y * 0.5f);
    // The pivot of 0.5 places the window's middle at the point, which centres it whatever size it
    // ends up with.
    ImGui::SetNextWindowPos(centre, condition, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(b.size, condition);
    // The minimum is cut to the cap so that the lower limit never exceeds the upper: minimum 500
    // with cap 400 gives 400 for both.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(b.cap.x, minimum.x), std::min(b.cap.y, minimum.y)), b.cap);
}

PanelFit ComputePanelFit(bool iconified, int framebufferWidth, int framebufferHeight, const ViewRect& rect,
                         ImVec2 requested) {
    PanelFit fit;
    // The rect is handed back even when the panel is hidden, so callers have to look at hidden
    // first.
    fit.rect = rect;
    // Comparisons written so that a size that is not a number never fits.
    fit.hidden = iconified || framebufferWidth <= 0 || framebufferHeight <= 0 || !rect.IsValid() ||
                 !(requested.x <= rect.width) || !(requested.y <= rect.height);
    return fit;
}

bool BeginChildFillingHeight(const char* id, float reservedHeight, ImGuiWindowFlags flags) {
    float height = ImGui::GetContentRegionAvail().y - reservedHeight;
    // ImGui reads a child height of 0 or less as a request relative to the remaining space, so the
    // height must stay positive. The negated test also catches NaN.
    if (!(height >= 1.0f)) height = 1.0f;
    return ImGui::BeginChild(id, ImVec2(0.0f, height), false, flags);
}

float CenterTextVerticallyByInk(const char* text, float top, float bottom) {
    const ImFont* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize();
    // Glyph boxes are stored for the font's own size; this factor brings them to the size in use.
    const float s = font->FontSize > 0.0f ? fontSize / font->FontSize : 1.0f;
    float minY0 = 0.0f, maxY1 = 0.0f;
    bool found = false;
    const std::string_view t = text != nullptr ? std::string_view(text) : std::string_view();
    for (size_t i = 0; i < t.size();) {
        const size_t length = platform::Utf8SequenceLength(t, i);
        // Stops at a sequence that cannot be decoded and keeps the ink found so far; going on with
        // length 0 would loop forever.
        if (length == 0) break;
        const char32_t cp = DecodeUtf8(t, i, length);
        i += length;
        if (cp > 0xFFFF) continue;  // beyond the character type of the library: no glyph
        // A character the font lacks is skipped, so the fallback glyph's box does not shift the
        // result.
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
        if (glyph == nullptr || !glyph->Visible) continue;
        const float y0 = glyph->Y0 * s, y1 = glyph->Y1 * s;
        minY0 = found ? std::min(minY0, y0) : y0;
        maxY1 = found ? std::max(maxY1, y1) : y1;
        found = true;
    }
    // Ink from 4 to 14 between 0 and 20 gives 5 - 4 = 1, which draws the ink from 5 to 15.
    if (found) return (bottom - top - (maxY1 - minY0)) * 0.5f + top - minY0;
    return (bottom - top - fontSize) * 0.5f + top;
}

float SelectRememberedValue(bool remember, bool hasSavedValue, float savedValue, float fallback) {
    const float v = remember && hasSavedValue ? savedValue : fallback;
    // A remembered value that is not finite gives 0, not the fallback.
    return std::isfinite(v) ? v : 0.0f;
}

bool AnyBusyFlag(bool scanRunning, const BusyFlags& f) {
    // A new field of BusyFlags has no effect until it is added to this list.
    return scanRunning || f.projectLoading || f.renderInPlaceRunning || f.bakedTrackSet || f.maintenanceShown ||
           f.mixExport || f.updateDownload || f.stemExport || f.perTrackExport || f.batchConversionActive;
}

float EffectiveMasterBpm(const MixModel& model) {
    const float bpm = model.doc.masterBPM;
    // The comparison rejects zero, negative values and NaN; infinity passes it and needs the
    // second test.
    return bpm > 0.0f && std::isfinite(bpm) ? bpm : 174.0f;
}

bool HasAuditionSelection(const MixModel& model) {
    return model.HasAuditionPair() || (model.IsAuditionActive() && model.GetAuditionAnchorIndex() >= 0);
}

// The context is tested first because the popup query reads it.
bool IsModalPopupOpen() { return ImGui::GetCurrentContext() != nullptr && ImGui::GetTopMostPopupModal() != nullptr; }

}  // namespace qrtn
