// Where automation lines, transition edges and clip edges meet under the mouse: the list of
// candidates, its highlight moved by the wheel or by repeated clicks, and the one target a click
// may reach this frame.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/Locale.h"
#include "model/MixModel.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/Keys.h"
#include "ui/workspace/ImGuiWorkspace.h"
#include "ui/workspace/WorkspaceLanes.h"

namespace qrtn {
namespace {

constexpr float kCrossLineReachSq = 12.25f;  // 3.5 px
constexpr float kCrossClickSlopSq = 25.0f;   // 5 px
// In screen pixels rather than time, so zooming in can separate two edges that coincided before.
constexpr float kCrossEdgeCoincide = 4.0f;
constexpr ImU32 kCrossRowColour = 0xffc8c8c8;

// Kinds 2 and 3 carry no segment: every field zero.
AutomationSegmentHit ZeroSegment() {
    AutomationSegmentHit z;
    z.track = z.lane = z.leftNode = z.rightNode = 0;
    z.leftValue = z.rightValue = 0.0f;
    return z;
}

std::string CrossLineText(int lane) {
    const char* key = AutomationLaneNameKey(lane);
    char text[64];
    // The format comes from the locale table, so a translation must keep its single string
    // argument. Text beyond 63 bytes is cut, and a lane without a name key shows "?".
    std::snprintf(text, sizeof text, Tr("ws.cross.line_fmt"), key != nullptr ? Tr(key) : "?");
    return text;
}

}  // namespace

// Folds each candidate's identity into one number, in list order, so the same lines in another
// order give another hash. Coordinates are left out: scrolling alone does not count as a new list.
std::uint64_t CrossListHash(const std::vector<CrossCandidate>& list) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const CrossCandidate& c : list) {
        for (const std::int32_t v : {c.kind, c.index, c.lane, c.segment.leftNode, c.segment.rightNode}) {
            h = (h ^ (static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) - 0x61c8864680b583ebull)) *
                0x100000001b3ull;
        }
    }
    return h;
}

// Copies the segment for drawing and restarts the hover clock only when track, lane or either end
// node differs from the last call. Sliding along one segment therefore keeps its hover time
// running.
void ImGuiWorkspace::SetHoveredLine(const CrossCandidate& c, bool isPick) {
    const AutomationSegmentHit& s = c.segment;
    hoveredLine.active = true;
    hoveredLine.x0 = s.x0;
    hoveredLine.y0 = s.y0;
    hoveredLine.x1 = s.x1;
    hoveredLine.y1 = s.y1;
    hoveredLine.lane = c.lane;
    hoveredLine.track = c.index;
    hoveredLine.isPick = isPick;
    if (lastLineTrack != c.index || lastLineLane != c.lane || lastLineLeftNode != s.leftNode ||
        lastLineRightNode != s.rightNode) {
        lineHoverStart = ImGui::GetTime();
        lastLineTrack = c.index;
        lastLineLane = c.lane;
        lastLineLeftNode = s.leftNode;
        lastLineRightNode = s.rightNode;
    }
}

void ImGuiWorkspace::HandleCrossTypeCycle(ImVec2 canvasPos_, ImVec2 canvasSize_, const DeckLayoutInfo& layout_) {
    // Cleared before anything else, so every early return below leaves no target or hovered line
    // from the previous frame.
    crossTarget = CrossCandidate{};
    hoveredLine.active = false;
    if (model == nullptr) {
        wheelCycleDirection = 0;
        return;
    }
    const std::int32_t dir = wheelCycleDirection;
    // The wheel step is used up even if this frame returns early; otherwise a notch turned during
    // a drag would move the highlight later.
    wheelCycleDirection = 0;
    const ImVec2 mouse = ImGui::GetIO().MousePos;

    // The click itself acts on the current pick, and its release moves the highlight on for the
    // next click: with three candidates, pick 2 becomes (2 + 1) % 3 = 0. It uses the list of an
    // earlier frame, since this frame's is built further down, and runs before the gesture check
    // so that a release is handled even then.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        const float dx = mouse.x - crossClickPos.x;
        const float dy = mouse.y - crossClickPos.y;
        if (crossClickArmed && crossList.size() > 1 && dx * dx + dy * dy < kCrossClickSlopSq) {
            crossPick = (crossPick + 1) % static_cast<std::int32_t>(crossList.size());
        }
        crossClickArmed = false;
    }

    const bool gestureRunning = scrollbarDrag.dragging || panActive || loopDrag.mode != 0 || pressedNode.Valid() ||
                                segmentDrag.track >= 0 || (transitionDrag.index >= 0 && transitionDrag.part != 0) ||
                                dragItemId >= 0;
    // Only the display flag drops here. The pick and the hash stay, so if the same list comes back
    // its highlight is where it was.
    if (gestureRunning || mouseInSelectionBox) {
        crossListShown = false;
        return;
    }
    const WorkspaceView view = View();
    // A node under the mouse wins over lines and edges and also disarms the pending click. The
    // reach runs from 11 to 21: a zoomH of 40 gives 14.4 + 3 = 17.4.
    if (!CollectAutomationNodesAt(*model, layout_, view, mouse.x, mouse.y, std::clamp(zoomH * 0.36f, 8.0f, 18.0f) + 3.0f)
             .empty()) {
        crossListShown = false;
        crossClickArmed = false;
        return;
    }

    int part = 0;
    const int transition = HitTestTransition(canvasPos_, canvasSize_, layout_, mouse, &part);
    bool edgeHit = transition >= 0 && (part == 1 || part == 2);
    const ItemEdgeHit itemEdge =
        HitTestItemEdge(*model, layout_, view, mouse.x, mouse.y, std::clamp(zoomH * 0.36f, 4.0f, 18.0f));
    bool itemEdgeHit = itemEdge.itemId >= 0;
    bool coincide = false;
    bool cutIn = false;
    bool atTrainEnd = false;
    // Without Ctrl or Shift, a cut handle under the mouse takes both edges out of the list;
    // automation lines can still enter it.
    if (!keys::CtrlHeld() && !keys::ShiftHeld() && HitTestMixCutHandle(mouse, &cutIn, &atTrainEnd) >= 0) {
        edgeHit = false;
        itemEdgeHit = false;
    } else if (edgeHit && itemEdgeHit) {
        const std::vector<MixTransition>& transitions = model->GetTransitions();
        const TrackItem* item = model->FindItemById(itemEdge.itemId);
        if (static_cast<std::size_t>(transition) < transitions.size() && item != nullptr) {
            const MixTransition& t = transitions[static_cast<std::size_t>(transition)];
            const float edgeX = TimeToScreenX(part == 1 ? t.startTime : t.endTime);
            const float itemX = TimeToScreenX(itemEdge.isStartEdge ? item->startTime : item->startTime + item->length);
            coincide = std::fabs(edgeX - itemX) <= kCrossEdgeCoincide;
        }
    }

    std::vector<CrossCandidate>& working = crossScratch_;
    working.clear();
    // Searches from the highest track index down and stops at the first track with a hit, so lines
    // from two tracks never mix. The flag is set before the distance filter, so a hit dropped
    // later still ends the search.
    for (std::int32_t t = static_cast<std::int32_t>(model->GetTrackCount()) - 1; t >= 0; --t) {
        bool any = false;
        for (int lane = 0; lane < 4; ++lane) {
            const AutomationSegmentHit hit = HitTestAutomationSegment(t, lane, canvasPos_.x, canvasSize_.x, layout_);
            if (!hit.hit) continue;
            any = true;
            working.push_back(CrossCandidate{1, t, lane, hit});
        }
        if (any) break;
    }
    // Nearest line first. The stable sort keeps lane order on equal distances, so ties do not
    // reshuffle the list and reset the pick.
    std::stable_sort(working.begin(), working.end(), [&mouse](const CrossCandidate& a, const CrossCandidate& b) {
        return PointSegmentDistanceSq(mouse, a) < PointSegmentDistanceSq(mouse, b);
    });
    working.erase(std::remove_if(working.begin(), working.end(),
                                 [&mouse](const CrossCandidate& c) {
                                     return PointSegmentDistanceSq(mouse, c) > kCrossLineReachSq;
                                 }),
                  working.end());
    const bool hasLines = !working.empty();
    // Edges join after the sort, so the default pick 0 is the nearest line whenever there is one.
    if (edgeHit) working.push_back(CrossCandidate{2, transition, -1, ZeroSegment()});
    if (itemEdgeHit) working.push_back(CrossCandidate{3, itemEdge.itemId, -1, ZeroSegment()});

    const auto count = static_cast<std::int32_t>(working.size());
    // Nothing to cycle through: the target stays empty, and a lone line only gets its hover mark
    // and tooltip.
    if (count <= 1) {
        crossListShown = false;
        if (count == 1 && working.front().kind == 1) {
            const CrossCandidate& only = working.front();
            SetHoveredLine(only, false);
            tooltip.shown = true;
            tooltip.pos = mouse;
            tooltip.text = CrossLineText(only.lane);
            tooltip.swatch = AutomationLaneColour(only.lane);
            tooltip.lines.clear();
        }
        return;
    }

    const std::uint64_t h = CrossListHash(working);
    if (h != crossListHash) crossPick = 0;
    crossListShown = true;
    crossListHash = h;
    crossList = working;
    if (crossPick < 0 || crossPick >= count) crossPick = 0;
    // The second modulo brings negative results back into range: with count 3 and pick 0, a step
    // of -1 gives 2, and a step of -5 gives -2, then 1.
    if (dir != 0) crossPick = ((count + dir + crossPick) % count + count) % count;
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    if (clicked) {
        crossClickPos = mouse;
        crossClickArmed = true;
    }
    const CrossCandidate& e = crossList[static_cast<std::size_t>(crossPick)];
    const bool doubleClick = ImGui::GetMouseClickedCount(ImGuiMouseButton_Left) == 2;
    // A double click on an edge leaves the target empty, while one on a line still sets it.
    if (clicked && !(doubleClick && (e.kind == 2 || e.kind == 3))) crossTarget = e;
    if (e.kind == 2 || e.kind == 3) {
        RequestCursor(4, 20);
    } else if (e.kind == 1) {
        SetHoveredLine(e, true);
    }
    // Two edges more than 4 px apart, with no line near, still form a list that can be cycled, but
    // no tooltip is shown for it.
    if (hasLines || coincide) {
        tooltip.shown = true;
        tooltip.pos = mouse;
        tooltip.text.clear();
        tooltip.lines.clear();
        for (std::size_t k = 0; k < crossList.size(); ++k) {
            const CrossCandidate& c = crossList[k];
            AutomationTooltipLine row;
            row.highlighted = static_cast<std::int32_t>(k) == crossPick;
            row.colour = c.kind == 1 ? AutomationLaneColour(c.lane) : kCrossRowColour;
            row.text = c.kind == 1   ? CrossLineText(c.lane)
                       : c.kind == 2 ? Tr("ws.cross.transition")
                       : c.kind == 3 ? Tr("ws.cross.track_edge")
                                     : "?";
            tooltip.lines.push_back(std::move(row));
        }
    }
}

}  // namespace qrtn
