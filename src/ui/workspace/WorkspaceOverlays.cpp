// What the frame draws over the lanes itself: the loop band, mix-cut markers, marquee,
// playhead, scrollbar strip, auto-compact button, the hovered node, the tooltip box, and the
// hover flash timers.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "core/Locale.h"
#include "model/MixModel.h"
#include "ui/common/UiText.h"
#include "ui/workspace/ImGuiWorkspace.h"
#include "ui/workspace/WorkspaceLanes.h"

namespace qrtn {
namespace {

// Packed ImGui colours with alpha in the top byte, so 0x50 here lets about 31 percent of the band
// cover what lies under it, while the 0xff values are opaque.
constexpr ImU32 kLoopBand = 0x501e2d6e;
constexpr ImU32 kLoopBandEdge = 0xff3c50a0;
constexpr ImU32 kPlayhead = 0xffc8ff00;
constexpr ImU32 kScrollTrack = 0xdc231914;
constexpr ImU32 kThumbFull = 0xc85a463c;
constexpr ImU32 kThumbDragged = 0xffc88250;
constexpr ImU32 kThumb = 0xdc82645a;
constexpr ImU32 kCompactIdle = 0xc8413228;
constexpr ImU32 kCompactPressed = 0xf0826e64;
constexpr ImU32 kCompactHovered = 0xdc6e5a50;
constexpr ImU32 kCompactText = 0xfff6f4f3;
constexpr ImU32 kTooltipBorder = 0xff787878;
constexpr ImU32 kTooltipText = 0xff141414;
constexpr ImU32 kTooltipRowBand = 0x30e66e28;
constexpr ImU32 kTooltipRowText = 0xff0a0a0a;
constexpr ImU32 kTooltipRowTextDim = 0xff5f5f5f;
// Both durations are in seconds and are compared with differences of ImGui::GetTime().
constexpr double kFlashSeconds = 0.18;
constexpr double kGlowSeconds = 0.15;

}  // namespace

// Fades linearly: k runs from 1 at the start of the hover to 0 at kGlowSeconds and drives both
// brightness and alpha. Halfway, at 0.075 s, k is 0.5, so a channel of 100 becomes 135 and alpha
// is 60. The alpha of the input colour is ignored. On false, glow is left unwritten, so the caller
// must test the result first.
bool HoverGlowColour(ImU32 colour, double elapsed, ImU32* glow) {
    // Written as a negated range so that a NaN is refused along with negative and expired times.
    if (!(elapsed >= 0.0 && elapsed < kGlowSeconds)) return false;
    const float k = 1.0f - static_cast<float>(elapsed / kGlowSeconds);
    if (!(k > 0.01f)) return false;
    const auto channel = [&](int shift) {
        // The cap at 255 keeps a brightened channel inside its own byte: 200 at k = 1 would give
        // 340 and spill into the next channel's bits.
        const float c = static_cast<float>((colour >> shift) & 0xffu) * (1.0f + 0.7f * k);
        return static_cast<ImU32>(std::min(255.0f, c)) << shift;
    };
    *glow = channel(0) | channel(8) | channel(16) | (static_cast<ImU32>(k * 120.0f) << 24);
    return true;
}

// Moves the box without resizing it. A box 100 wide at x = 950 on a display of 1000 goes to 898,
// which leaves a 2 pixel margin. The clamp to zero comes last, so a box larger than the display
// keeps its top left corner visible and runs off the right or bottom.
ImVec2 PlaceTooltipBox(ImVec2 origin, ImVec2 size, ImVec2 display) {
    if (origin.x + size.x > display.x) origin.x = display.x - size.x - 2.0f;
    if (origin.y + size.y > display.y) origin.y = display.y - size.y - 2.0f;
    return ImVec2(std::max(0.0f, origin.x), std::max(0.0f, origin.y));
}

void ImGuiWorkspace::DrawLoopBand(ImDrawList* drawList, float lanesTop, float width, float lanesHeight) {
    if (model == nullptr || !model->loopEnabled) return;
    const float xs = TimeToScreenX(model->loopStart);
    const float xe = TimeToScreenX(model->loopEnd);
    // Skips an empty or reversed loop and one wholly outside the lanes; the negated tests also
    // drop NaN positions.
    if (!(xe > xs) || !(xe > areaLeft) || !(xs < areaLeft + width)) return;
    // The band is cut to the lanes area, so when the loop starts off screen the edge line sits on
    // the area's border, not at the loop start.
    const float left = std::max(areaLeft, xs);
    const float right = std::min(areaLeft + width, xe);
    drawList->AddRectFilled(ImVec2(left, lanesTop), ImVec2(right, lanesTop + lanesHeight), kLoopBand);
    drawList->AddLine(ImVec2(left, lanesTop), ImVec2(left, lanesTop + lanesHeight), kLoopBandEdge, 1.0f);
    // Drawn one pixel inwards so that the line stays within the band.
    drawList->AddLine(ImVec2(right - 1.0f, lanesTop), ImVec2(right - 1.0f, lanesTop + lanesHeight), kLoopBandEdge, 1.0f);
}

void ImGuiWorkspace::DrawMixCutMarkers(ImDrawList* drawList) {
    mixCutDraw_.Draw(drawList, FrameLook(drawList), mixCutMarkers, [&] {
        for (const MixCutMarker& m : mixCutMarkers) {
            drawList->AddLine(ImVec2(m.x, m.yBottom), ImVec2(m.x, m.yTop), m.colour, 2.0f);
            if (m.isCutIn) {
                // A cut-in stands on the bottom of its line and points up; a cut-out hangs from
                // the top and points down.
                drawList->AddTriangleFilled(ImVec2(m.x, m.yBottom - 12.0f), ImVec2(m.x - 8.0f, m.yBottom),
                                            ImVec2(m.x + 8.0f, m.yBottom), m.colour);
            } else {
                drawList->AddTriangleFilled(ImVec2(m.x, m.yTop + 12.0f), ImVec2(m.x + 8.0f, m.yTop),
                                            ImVec2(m.x - 8.0f, m.yTop), m.colour);
            }
        }
        return true;
    });
    // The list lasts for one call: markers must be collected again before the next one, and
    // without the clear they would pile up.
    mixCutMarkers.clear();
}

void ImGuiWorkspace::DrawMarquee(ImDrawList* drawList) {
    // The drag may run in any direction, so the corners are sorted per axis before drawing.
    const ImVec2 lo(std::min(marquee.start.x, marquee.end.x), std::min(marquee.start.y, marquee.end.y));
    const ImVec2 hi(std::max(marquee.start.x, marquee.end.x), std::max(marquee.start.y, marquee.end.y));
    drawList->AddRectFilled(lo, hi, marquee.automation ? 0x3c50dcff : 0x3cffa050);
    drawList->AddRect(lo, hi, marquee.automation ? 0xff50dcff : 0xffffa050, 0.0f, 0, 2.0f);
}

void ImGuiWorkspace::DrawPlayhead(ImDrawList* drawList, ImVec2 avail) {
    // The clip keeps the 6 pixel half-width of the playhead's triangle from spilling over the deck
    // headers when the playhead is near the left edge. The pop stands outside the visibility test,
    // so the clip stack stays balanced either way.
    drawList->PushClipRect(ImVec2(canvasPos.x + kWorkspaceHeaderWidth, canvasPos.y),
                           ImVec2(canvasPos.x + avail.x, canvasPos.y + avail.y), true);
    const float x = TimeToScreenX(playheadTime);
    if (canvasPos.x + kWorkspaceHeaderWidth <= x && x <= canvasPos.x + avail.x) {
        const float top = canvasPos.y;
        drawList->AddLine(ImVec2(x, top), ImVec2(x, top + avail.y), kPlayhead, 2.0f);
        drawList->AddTriangleFilled(ImVec2(x - 6.0f, top), ImVec2(x + 6.0f, top), ImVec2(x, top + 10.0f), kPlayhead);
    }
    drawList->PopClipRect();
}

void ImGuiWorkspace::DrawScrollbar(ImDrawList* drawList, ImVec2 avail) {
    if (model == nullptr) return;
    const float width = avail.x - kWorkspaceHeaderWidth;
    const float visible = VisibleDuration(width);
    const float content = GetContentDuration(visible);
    const float bottom = canvasPos.y + avail.y;
    drawList->AddRectFilled(ImVec2(areaLeft, bottom - kWorkspaceBottomStrip), ImVec2(areaLeft + width, bottom),
                            kScrollTrack);
    // When everything fits, or the content length is not finite, the thumb fills the strip and the
    // divisions below are never reached.
    if (!(visible < content) || !std::isfinite(content)) {
        drawList->AddRectFilled(ImVec2(areaLeft, bottom - 13.0f), ImVec2(areaLeft + width, bottom - 1.0f), kThumbFull);
        return;
    }
    // With width 1000, visible 30 and content 120 the thumb is 250 wide. The floor of 20 keeps it
    // from vanishing on very long content.
    const float thumbW = std::max(20.0f, visible / content * width);
    const float span = content - visible;
    // The thumb travels over width minus its own size, so it meets the right end exactly when
    // scrollX equals span, even at its minimum size. In the example above, scrollX 45 of a span of
    // 90 puts it 375 pixels in.
    const float x = span > 0.0f ? areaLeft + scrollX / span * (width - thumbW) : areaLeft;
    drawList->AddRectFilled(ImVec2(x, bottom - 13.0f), ImVec2(x + thumbW, bottom - 1.0f),
                            scrollbarDrag.dragging ? kThumbDragged : kThumb);
}

// Works on press and release: a press on the button arms compactPressed, and only a release over
// the button collapses the decks. The result tells the caller whether the mouse is over the
// button; it is false while no deck is expanded, as nothing is drawn then.
bool ImGuiWorkspace::DrawCompactButton(ImDrawList* drawList, ImVec2 avail) {
    if (std::none_of(std::begin(deckExpanded), std::end(deckExpanded), [](bool e) { return e; })) return false;
    const ImVec2 lo(canvasPos.x + avail.x - 28.0f, canvasPos.y + 6.0f);
    const ImVec2 hi(lo.x + 22.0f, lo.y + 18.0f);
    const bool over = ImGui::IsMouseHoveringRect(lo, hi);
    ImU32 colour = kCompactIdle;
    if (over) {
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) compactPressed = true;
        colour = compactPressed ? kCompactPressed : kCompactHovered;
    }
    drawList->AddRectFilled(lo, hi, colour, 3.0f);
    const ImVec2 size = ImGui::CalcTextSize("=");
    UiDrawListText(drawList, ImVec2(lo.x + (22.0f - size.x) / 2.0f, lo.y + (18.0f - size.y) / 2.0f), kCompactText, "=");
    // The translated text goes through "%s" so that a percent sign in it is not read as a format.
    if (over) ImGui::SetTooltip("%s", Tr("workspace.auto_compact"));
    if (compactPressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        if (over) {
            std::fill(std::begin(deckExpanded), std::end(deckExpanded), false);
            RecomputeDeckHeights();
        }
        // Cleared on release wherever the mouse is, so dragging off the button cancels the press.
        compactPressed = false;
    }
    return over;
}

// Looks the node up again through track, lane and index on each call, and gives up quietly if any
// step no longer resolves. It draws on the foreground list, above the windows, and stays out of
// the way during a node drag.
void ImGuiWorkspace::DrawHoveredNode() {
    if (model == nullptr || !dragNodes.empty() || !hoveredNode.Valid()) return;
    const MixTrack* track = model->GetTrack(hoveredNode.track);
    // The deck number indexes the layout arrays below, so it is checked first.
    if (track == nullptr || track->deckIndex < 0 || track->deckIndex > 3) return;
    const int deck = track->deckIndex;
    if (!(layout.contentHeight[deck] > 0.0f)) return;
    const AutomationCurve* curve = LaneCurve(*track, hoveredNode.lane);
    // A negative node index turns into a huge unsigned value in the cast and fails the same bounds
    // test.
    if (curve == nullptr || static_cast<std::size_t>(hoveredNode.node) >= curve->nodes.size()) return;
    const AutomationNode& node = curve->nodes[static_cast<std::size_t>(hoveredNode.node)];
    // Node times are in the track's own time and must be mapped to the timeline before they become
    // pixels.
    const float x = TimeToScreenX(model->TrackTimeToTimelineNearest(hoveredNode.track, node.time));
    const float y = LaneValueY(node.value, layout.contentTop[deck], layout.contentHeight[deck]);
    const float r = AutomationLaneRadius(hoveredNode.lane);
    const ImU32 colour = AutomationLaneColour(hoveredNode.lane);
    ImDrawList* list = ImGui::GetForegroundDrawList();
    ImU32 glow = 0;
    // A negative nodeHoverStart means that no hover is being timed.
    if (nodeHoverStart >= 0.0 && HoverGlowColour(colour, ImGui::GetTime() - nodeHoverStart, &glow)) {
        list->AddCircleFilled(ImVec2(x, y), r + 4.0f, glow);
    }
    // Order matters: the glow lies underneath, then the ring, the fill and the dark outline. For
    // volume, with r = 5, the radii are 9, 7, 5 and 5.
    list->AddCircle(ImVec2(x, y), r + 2.0f, 0xe6ffffff, 0, 1.0f);
    list->AddCircleFilled(ImVec2(x, y), r, colour);
    list->AddCircle(ImVec2(x, y), r, 0xff141414, 0, 1.0f);
}

// Draws either a single text or a list of rows; if both are set, the rows win.
void ImGuiWorkspace::DrawTooltip() {
    if (!tooltip.shown || (tooltip.text.empty() && tooltip.lines.empty()) || !dragNodes.empty()) return;
    ImDrawList* list = ImGui::GetForegroundDrawList();
    ImVec2 origin(tooltip.pos.x + 15.0f, tooltip.pos.y - 20.0f);
    if (tooltip.lines.empty()) {
        const ImVec2 size = ImGui::CalcTextSize(tooltip.text.c_str());
        // The text starts 9 pixels in, past the 3 pixel swatch, which leaves 6 pixels free on each
        // side of it.
        const ImVec2 hi(origin.x + 3.0f + size.x + 12.0f, origin.y + size.y + 8.0f);
        list->AddRectFilled(origin, hi, 0xffffffff, 2.0f);
        list->AddRect(origin, hi, kTooltipBorder, 2.0f, 0, 1.0f);
        list->AddRectFilled(origin, ImVec2(origin.x + 3.0f, hi.y), tooltip.swatch, 2.0f);
        UiDrawListText(list, ImVec2(origin.x + 9.0f, origin.y + 4.0f), kTooltipText, tooltip.text);
        return;
    }
    const float rowHeight = ImGui::GetFontSize() + 3.0f;
    float widest = 0.0f;
    for (const AutomationTooltipLine& line : tooltip.lines) widest = std::max(widest, ImGui::CalcTextSize(line.text.c_str()).x);
    const float width = 3.0f + widest + 12.0f;
    const float height = static_cast<float>(tooltip.lines.size()) * rowHeight + 8.0f;
    // The size has to be known before placing, and everything below is measured from the moved
    // origin.
    origin = PlaceTooltipBox(origin, ImVec2(width, height), ImGui::GetIO().DisplaySize);
    const ImVec2 hi(origin.x + width, origin.y + height);
    list->AddRectFilled(origin, hi, 0xffffffff, 2.0f);
    list->AddRect(origin, hi, kTooltipBorder, 2.0f, 0, 1.0f);
    float rowTop = origin.y + 4.0f;
    for (const AutomationTooltipLine& line : tooltip.lines) {
        if (line.highlighted) {
            // Drawn before the colour strip and the text so that both stay on top; the inset of
            // one pixel spares the border.
            list->AddRectFilled(ImVec2(origin.x + 1.0f, rowTop), ImVec2(hi.x - 1.0f, rowTop + rowHeight), kTooltipRowBand,
                                2.0f);
        }
        list->AddRectFilled(ImVec2(origin.x, rowTop), ImVec2(origin.x + 3.0f, rowTop + rowHeight), line.colour, 1.0f);
        UiDrawListText(list, ImVec2(origin.x + 9.0f, rowTop + 1.0f),
                       line.highlighted ? kTooltipRowText : kTooltipRowTextDim, line.text);
        rowTop += rowHeight;
    }
}

// Derives both flags afresh from the hover start times: true from the start up to, but not
// including, kFlashSeconds, and false while a start time is negative.
void ImGuiWorkspace::UpdateHoverFlash() {
    const double now = ImGui::GetTime();
    lineFlash = lineHoverStart >= 0.0 && now - lineHoverStart < kFlashSeconds;
    if (!hoveredLine.active) {
        // The next hover of any line starts its flash again.
        lastLineTrack = -1;
        lastLineLeftNode = -2;
        lastLineRightNode = -2;
    }
    nodeFlash = nodeHoverStart >= 0.0 && now - nodeHoverStart < kFlashSeconds;
}

}  // namespace qrtn
