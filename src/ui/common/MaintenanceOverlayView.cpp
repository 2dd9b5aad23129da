/*
 * Draws progress in two forms: a modal that covers the whole viewport during maintenance, and a
 * block of widgets inside the current window for a single operation. The modal takes its open and
 * close requests, its values and its cancel action from functions of its own namespace, asked
 * again on each call while it is shown. The operation block gets its values as an argument and
 * reports a cancel through a callback. Both use AnimatedSegment for a moving bar when the total is
 * not known.
 */
#include "ui/common/MaintenanceOverlayView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/Locale.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

ImU32 Rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

// The handle can be null before BuildFonts has run; the current font then stands in.
ImFont* TitleFontOrCurrent() {
    ImFont* font = FontLargeBold();
    return font != nullptr ? font : ImGui::GetFont();
}

// Text centred between x0 and x0 + width, top at y.
void CentredText(ImDrawList* list, float x0, float width, float y, ImU32 colour, const std::string& text,
                 ImFont* font, float size) {
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str(), text.c_str() + text.size());
    UiDrawListText(list, ImVec2(x0 + (width - extent.x) * 0.5f, y), colour, text, font, size);
}

}  // namespace

// A piece 0.28 of the width enters from the left and leaves on the right once every 1 / 0.65,
// about 1.54 seconds. For left 0 and width 100, halfway through gives -28 + 64 = 36 to 64. At the
// very start it lies wholly outside, both ends clamp to 0 and the result is false: nothing to
// draw.
bool AnimatedSegment(float left, float width, double seconds, float& from, float& to) {
    // The fraction is taken in double before narrowing to float, so the motion stays smooth when
    // the clock has grown large.
    const double t = seconds * 0.65 - std::floor(seconds * 0.65);
    const float start = left - 0.28f * width + static_cast<float>(t) * 1.28f * width;
    from = std::clamp(start, left, left + width);
    to = std::clamp(start + 0.28f * width, left, left + width);
    return to > from;
}

namespace MaintenanceOverlay {

void Render() {
    if (!IsShown()) return;
    // Has to come before BeginPopupModal, at the same level of the id stack, or the names would
    // not refer to the same popup.
    if (TakeOpenRequest()) ImGui::OpenPopup("##maintOverlay");
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(viewport->Size, ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
    if (!ImGui::BeginPopupModal("##maintOverlay", nullptr, flags)) {
        // Another modal is on top, or the popup is not open yet.
        if (TakeCloseRequest()) {
            // BeginPopupModal returned false, so EndPopup must not be called on this path.
            SetHidden();
        } else {
            // Asks again so that a later call can open the popup once nothing stands in its way.
            RequestOpen();
        }
        return;
    }
    // From here on the popup has begun, and every way out has to call EndPopup.
    if (TakeCloseRequest()) {
        SetHidden();
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    // All drawing below uses this one local set of values, so the bar and the count agree within a
    // frame.
    const Frame f = Snapshot();
    const float s = GetUiScale();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const float x0 = pos.x, y0 = pos.y, w = size.x, h = size.y;
    // The window has no background of its own; this opaque fill is what hides the interface behind
    // it.
    list->AddRectFilled(pos, ImVec2(x0 + w, y0 + h), Rgb(15, 15, 18), 0.0f);
    // Top of a block 200 units high, centred in the window: a height of 800 at scale 1 gives 300.
    // The lines below are placed at fixed offsets from it, and the cancel button starts at its
    // lower edge.
    const float m = y0 + (h - 200.0f * s) * 0.5f;
    const float o = m + 84.0f * s;
    ImFont* titleFont = TitleFontOrCurrent();
    const float fontSize = ImGui::GetFontSize();
    if (!f.title.empty()) CentredText(list, x0, w, m, Rgb(235, 235, 235), f.title, titleFont, titleFont->FontSize);
    if (!f.stage.empty()) CentredText(list, x0, w, m + 50.0f * s, Rgb(170, 170, 175), f.stage, titleFont, fontSize * 1.1f);

    // A window 600 wide at scale 1 gets a bar of 360; from 700 on it stays at 420.
    const float v = std::min(0.6f * w, 420.0f * s);
    const float b = x0 + (w - v) * 0.5f;
    const float barHeight = 12.0f * s;
    const float rounding = 5.0f * s;
    list->AddRectFilled(ImVec2(b, o), ImVec2(b + v, o + barHeight), Rgb(39, 45, 55), rounding);
    const ImU32 fill = Rgb(20, 193, 139);
    // Also keeps a total of 0 away from the division below.
    if (f.total < 1) {
        float from = 0.0f, to = 0.0f;
        if (AnimatedSegment(b, v, ImGui::GetTime(), from, to))
            list->AddRectFilled(ImVec2(from, o), ImVec2(to, o + barHeight), fill, rounding);
    } else {
        // A done count above the total still fills the bar only to its end.
        const double ratio = std::clamp(static_cast<double>(f.done) / static_cast<double>(f.total), 0.0, 1.0);
        if (ratio > 0.0)
            list->AddRectFilled(ImVec2(b, o), ImVec2(b + v * static_cast<float>(ratio), o + barHeight), fill, rounding);
    }
    const std::string count = CountText(f.done, f.total, f.bytes);
    if (!count.empty()) {
        CentredText(list, x0, w, m + 112.0f * s, f.cancelPressed ? Rgb(170, 170, 175) : Rgb(235, 235, 235), count,
                    titleFont, fontSize * 1.25f);
    }
    if (!f.detail.empty()) {
        const std::string detail = TruncateFront(f.detail, 100);
        ImFont* font = ImGui::GetFont();
        const float textWidth = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, detail.c_str()).x;
        const float top = m + 144.0f * s;
        // Confines the detail line to the bar's width and one line of text.
        const ImVec4 clip(b, top, b + v, top + fontSize);
        // Centred while it fits; a longer text starts at the bar's left edge, so clipping takes
        // only its right end. With a window at 0, 620 wide, and a bar from 100 to 520, a text 500
        // wide would start at 60 and is moved to 100.
        UiDrawListText(list, ImVec2(std::max(x0 + (w - textWidth) * 0.5f, b), top), Rgb(150, 150, 155), detail, font,
                       fontSize, &clip);
    }
    // The button goes away once pressed, so a cancel is not requested twice; the count above turns
    // grey as the sign that it was taken.
    if (f.mode != kModeClear && !f.cancelLabel.empty() && !f.cancelPressed) {
        ImGui::SetCursorScreenPos(ImVec2(x0 + (w - 160.0f * s) * 0.5f, m + 200.0f * s));
        const std::string label = f.cancelLabel + "##maintCancel";
        if (UiButton(label.c_str(), ImVec2(160.0f * s, 36.0f * s))) PressCancel();
    }
    ImGui::EndPopup();
}

}  // namespace MaintenanceOverlay

namespace OperationOverlay {

// Has to be called inside a window, since it adds widgets at the cursor and leaves the surrounding
// layout to the caller.
void RenderProgress(const OperationProgress& p, const std::function<void(std::uint64_t)>& onCancel) {
    char id[32];
    // The number is pushed as text because the integer form of PushID would cut 64 bits to 32. It
    // keeps the widgets of several operations in one window apart.
    std::snprintf(id, sizeof id, "%llu", static_cast<unsigned long long>(p.id));
    ImGui::PushID(id);
    if (!p.titleKey.empty()) {
        UiText(Tr(p.titleKey.c_str()));
        ImGui::Spacing();
    }
    // Phases 4 to 7 count as finished: the bar no longer animates, even without a total, and the
    // summary appears.
    const bool finished = p.phase >= 4 && p.phase <= 7;
    const bool indeterminate = !finished && p.total <= 0;
    const ImU32 barColour = Rgb(34, 197, 94);
    // ImGui fills its progress bar with the histogram colour.
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, barColour);
    if (indeterminate) {
        // The empty text suppresses the percentage ImGui would print; the empty bar serves as the
        // track over which the segment is painted.
        ImGui::ProgressBar(0.0f, ImVec2(-1.0f, 0.0f), "");
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        float from = 0.0f, to = 0.0f;
        if (AnimatedSegment(min.x, max.x - min.x, ImGui::GetTime(), from, to))
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(from, min.y), ImVec2(to, max.y), barColour,
                                                      ImGui::GetStyle().FrameRounding);
    } else {
        ImGui::ProgressBar(static_cast<float>(std::clamp(p.fraction, 0.0, 1.0)), ImVec2(-1.0f, 0.0f));
    }
    ImGui::PopStyleColor();

    const char* status = "";
    // Phases 2 and 3 take precedence over the operation's own stage text.
    if (p.phase == 2) {
        status = Tr("operation.cancelling");
    } else if (p.phase == 3) {
        status = Tr("operation.finalizing");
    } else if (!p.stageKey.empty()) {
        status = Tr(p.stageKey.c_str());
    }
    if (*status != '\0') UiText(status);
    // Drawn every frame of a long operation: one buffer, grown once, on the interface thread.
    static std::string line;
    if (p.total > 0) {
        // done is capped so that the line does not read 12 of 10.
        FormatUiTextInto(line, Tr("operation.count_fmt"), {}, {std::min(p.done, p.total), p.total});
        UiText(line);
    }
    if (!p.detail.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        // Passed as an argument, not as the format, because the text may contain percent signs.
        ImGui::TextWrapped("%s", p.detail.c_str());
        ImGui::PopTextWrapPos();
    }
    // A negative time counts as 0 and fractions are dropped: 125.9 seconds gives 2 and 5.
    const std::int64_t seconds = std::max<std::int64_t>(0, static_cast<std::int64_t>(p.elapsedSeconds));
    FormatUiTextInto(line, Tr("operation.elapsed_fmt"), {}, {seconds / 60, seconds % 60});
    UiText(line);
    if (finished) {
        // The values go in as 1, 3, 2, so the translated text has to follow that order.
        UiText(FormatUiText(Tr("operation.summary_fmt"), {}, {p.summary1, p.summary3, p.summary2}));
        if (!p.error.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, Rgb(239, 120, 90));
            ImGui::TextWrapped("%s", p.error.c_str());
            ImGui::PopStyleColor();
        }
    }
    // The callback is tested too, because calling an empty std::function throws.
    if (p.cancellable && onCancel) {
        ImGui::Spacing();
        ImGui::PushStyleColor(ImGuiCol_Button, Rgb(180, 50, 50));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Rgb(210, 70, 70));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, Rgb(150, 40, 40));
        // onCancel runs in the middle of the frame, with the three colours and the id still
        // pushed; it has to leave both stacks as it finds them.
        if (UiButton(Tr("common.cancel"), ImVec2(140.0f, 0.0f))) onCancel(p.id);
        ImGui::PopStyleColor(3);
    }
    ImGui::PopID();
}

}  // namespace OperationOverlay
}  // namespace qrtn
