// The mouse over the automation lanes: the hovered node with its tooltip and stack, clicks that
// select, toggle and delete, the press, drag and release of a node, of the selected group and of
// a line segment, the double-click reset and align, and the per-frame arithmetic of node and
// segment drags. Every gesture that edits is one undo step, saved as it leaves its dead zone.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "core/Locale.h"
#include "model/AutomationCurve.h"
#include "model/MixModel.h"
#include "ui/common/Keys.h"
#include "ui/workspace/ImGuiWorkspace.h"
#include "ui/workspace/WorkspaceLanes.h"

namespace qrtn {
namespace {

// Pixels, tested on each axis separately: a press turns into a drag once the mouse has gone 6 or
// more sideways or up and down.
constexpr float kAutoDeadZone = 6.0f;
// Seconds between change notices while a drag runs, so listeners hear of it about 30 times a
// second rather than on each frame. The release sends its own notice without waiting for this
// interval.
constexpr double kAutoNotifyInterval = 0.033;
// A level at or below this counts as silent. Silent nodes set no limits on a level change, and a
// group drag leaves their level as it is.
constexpr float kAutoSilent = 0.001f;
// Pixels added on all four sides of the selection's bounds, so that a press just beside an outer
// node still takes hold of the group.
constexpr float kGroupFrameMargin = 8.0f;

// The catch radius around the mouse, in pixels. It follows the zoom between fixed ends: a zoomH of
// 40 gives 14.4 + 3 = 17.4, and the result stays within 11 to 21 however far the view is zoomed.
float AutoNodeRadius(float zoomH) { return std::clamp(zoomH * 0.36f, 8.0f, 18.0f) + 3.0f; }
// The distance within which nodes count as lying on top of each other: a zoomH of 50 gives 5, and
// the result stays within 3 to 8. It is smaller than the catch radius at any zoom.
float AutoClusterRadius(float zoomH) { return std::clamp(zoomH * 0.1f, 3.0f, 8.0f); }

// Projects m onto the line and clamps the projection to the ends, so past an end the distance is
// to that end. For m (3, 4) and a line from (0, 0) to (10, 0), u is 0.3 and the result 16. The
// root is left out because callers only compare distances.
float SegmentDistanceSq(ImVec2 m, float x0, float y0, float x1, float y1) {
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const float lengthSq = dx * dx + dy * dy;
    // A segment of no length would divide by zero, so u stays 0 and the distance is measured to
    // its first point.
    float u = lengthSq > 0.0f ? ((m.x - x0) * dx + (m.y - y0) * dy) / lengthSq : 0.0f;
    u = std::clamp(u, 0.0f, 1.0f);
    const float ex = m.x - (x0 + u * dx);
    const float ey = m.y - (y0 + u * dy);
    return ex * ex + ey * ey;
}

// The lane's name for readings; "?" outside 0..3.
const char* LaneLabel(int lane) {
    const char* key = AutomationLaneNameKey(lane);
    return key != nullptr ? Tr(key) : "?";
}

// Null when the track is gone or the lane has no curve. The gestures keep indices between frames
// and come back here for the pointer each time, so a track removed during a drag leaves no stale
// pointer behind.
AutomationCurve* CurveOf(MixModel& model, int track, int lane) {
    MixTrack* t = model.GetTrack(track);
    return t != nullptr ? LaneCurve(*t, lane) : nullptr;
}

// Tells whether a remembered node index still fits the curve as it is now. It takes a null curve
// and a negative index, so results of CurveOf and the -1 of an open segment end can go in
// unchecked.
bool NodeIn(const AutomationCurve* curve, int node) {
    return curve != nullptr && node >= 0 && static_cast<std::size_t>(node) < curve->nodes.size();
}

}  // namespace

float PointSegmentDistanceSq(ImVec2 mouse, const CrossCandidate& c) {
    return SegmentDistanceSq(mouse, c.segment.x0, c.segment.y0, c.segment.x1, c.segment.y1);
}

// The radius is measured from the candidate nearest to the mouse, not from the mouse itself, so a
// node that was caught but lies apart from the nearest one is dropped. With equal distances the
// earlier candidate wins. An empty input gives an empty result; otherwise the nearest node is part
// of it.
std::vector<AutomationNodeCandidate> PickNearestCluster(const std::vector<AutomationNodeCandidate>& candidates,
                                                        float radius) {
    std::vector<AutomationNodeCandidate> out;
    if (candidates.empty()) return out;
    std::size_t nearest = 0;
    for (std::size_t k = 1; k < candidates.size(); ++k) {
        if (candidates[k].distSq < candidates[nearest].distSq) nearest = k;
    }
    const AutomationNodeCandidate& n = candidates[nearest];
    for (const AutomationNodeCandidate& c : candidates) {
        const float dx = c.x - n.x;
        const float dy = c.y - n.y;
        if (dx * dx + dy * dy <= radius * radius) out.push_back(c);
    }
    // Sorting by identity instead of distance keeps the order the same while the mouse moves over
    // one stack. The stack's hash and the remembered index both depend on that.
    std::stable_sort(out.begin(), out.end(), [](const AutomationNodeCandidate& a, const AutomationNodeCandidate& b) {
        if (a.track != b.track) return a.track < b.track;
        if (a.lane != b.lane) return a.lane < b.lane;
        return a.node < b.node;
    });
    return out;
}

// FNV-1a over the track, node and lane of each candidate in order. Positions and distances stay
// out, so moving the mouse over the same nodes leaves the hash alone, while another node or
// another order changes it.
std::uint64_t CandidateListHash(const std::vector<AutomationNodeCandidate>& candidates) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&](std::int32_t value) {
        // Going through 32 unsigned bits first stops a negative value from spreading its sign into
        // the upper half. The last four rounds of the byte loop therefore mix in zeros.
        const std::uint64_t v = static_cast<std::uint32_t>(value);
        for (int byte = 0; byte < 8; ++byte) {
            h ^= (v >> (8 * byte)) & 0xffu;
            h *= 0x100000001b3ull;
        }
    };
    for (const AutomationNodeCandidate& c : candidates) {
        add(c.track);
        add(c.node);
        add(c.lane);
    }
    return h;
}

// Forgets the stack under the mouse. The shown count of 0 also sends the tooltip back to its form
// without a position in the stack.
void ImGuiWorkspace::ResetNodeStackCycle() {
    nodeStack.valid = false;
    nodeStack.hash = 0;
    nodeStack.count = 0;
    nodeStack.index = 0;
    nodeStack.shownIndex = 0;
    nodeStack.shownCount = 0;
}

// Keeps the ends, their limits and the mouse as they were at the press; later frames work from
// these and not from the frame before. Nothing is saved or changed yet, since the press may still
// turn out to be a plain click.
void ImGuiWorkspace::BeginSegmentDrag(const AutomationSegmentHit& hit) {
    segmentDrag.track = hit.track;
    segmentDrag.lane = hit.lane;
    segmentDrag.leftNode = hit.leftNode;
    segmentDrag.rightNode = hit.rightNode;
    segmentDrag.leftValue = hit.leftValue;
    segmentDrag.rightValue = hit.rightValue;
    segmentDrag.leftTime = hit.leftTime;
    segmentDrag.rightTime = hit.rightTime;
    segmentDrag.leftBound = hit.leftBound;
    segmentDrag.rightBound = hit.rightBound;
    segmentDrag.pressPos = ImGui::GetIO().MousePos;
    segmentDrag.moved = false;
    // Zero makes the interval look long over, so the first frame of the drag sends its notice at
    // once.
    lastAutomationNotify = 0.0;
}

// Takes a snapshot of the selection at the press: each node's identity with its starting time and
// level. Call it after the selection is final, because the drag moves what is in dragNodes and not
// what is in selectedNodes.
void ImGuiWorkspace::RebuildDragNodes() {
    dragNodes.clear();
    for (const WorkspaceNodeRef& ref : selectedNodes) {
        const AutomationCurve* curve = CurveOf(*model, ref.track, ref.lane);
        if (!NodeIn(curve, ref.node)) continue;
        const AutomationNode& node = curve->nodes[static_cast<std::size_t>(ref.node)];
        // A node in a part of the track that no item covers stays out of the drag. The list can
        // thus be shorter than the selection, or empty.
        if (model->IsTrackTimeOutsideItems(ref.track, node.time)) continue;
        dragNodes.push_back({ref, node.time, node.value});
    }
}

// Notes preset and userAuthored for each curve the gesture can touch, so that
// DragEndedWhereItBegan can restore them. It has to run before the gesture marks a curve as
// edited, or the mark itself would be remembered.
void ImGuiWorkspace::RememberCurveFlags() {
    flagsAtSave_.clear();
    const auto remember = [&](int track, int lane) {
        // Several dragged nodes often share a curve; one entry per curve is enough.
        for (const CurveFlags& f : flagsAtSave_) {
            if (f.track == track && f.lane == lane) return;
        }
        const AutomationCurve* curve = CurveOf(*model, track, lane);
        if (curve != nullptr) flagsAtSave_.push_back({track, lane, curve->preset, curve->userAuthored});
    };
    if (segmentDrag.track >= 0) remember(segmentDrag.track, segmentDrag.lane);
    for (const AutomationDragNode& d : dragNodes) remember(d.ref.track, d.ref.lane);
    if (pressedNode.Valid()) remember(pressedNode.track, pressedNode.lane);
}

// Compares the dragged nodes with their state at the press. All checks come before the first
// write, so a false result leaves the curves untouched. On true it also restores exact values and
// curve flags, and the caller then takes the saved step back. It reads segmentDrag and dragNodes,
// so it must run before either is cleared.
bool ImGuiWorkspace::DragEndedWhereItBegan() {
    // A level that went through dB and back may differ in its last bits: that is no move.
    const auto at = [&](int track, int lane, int node, float time, float value) {
        const AutomationCurve* curve = CurveOf(*model, track, lane);
        // A node that no longer exists has nothing to compare and does not count as moved.
        if (!NodeIn(curve, node)) return true;
        const AutomationNode& n = curve->nodes[static_cast<std::size_t>(node)];
        // Times must match exactly. They can, because a drag back to the press point adds a shift
        // of 0 to the starting time.
        return n.time == time && std::fabs(n.value - value) <= 1e-6f;
    };
    const auto putBack = [&](int track, int lane, int node, float time, float value) {
        AutomationCurve* curve = CurveOf(*model, track, lane);
        if (!NodeIn(curve, node)) return;
        AutomationNode& n = curve->nodes.mutate()[static_cast<std::size_t>(node)];
        n.time = time;
        n.value = value;
    };
    if (segmentDrag.track >= 0) {
        if (segmentDrag.leftNode >= 0 && !at(segmentDrag.track, segmentDrag.lane, segmentDrag.leftNode,
                                             segmentDrag.leftTime, segmentDrag.leftValue)) {
            return false;
        }
        if (segmentDrag.rightNode >= 0 && !at(segmentDrag.track, segmentDrag.lane, segmentDrag.rightNode,
                                              segmentDrag.rightTime, segmentDrag.rightValue)) {
            return false;
        }
    } else {
        for (const AutomationDragNode& d : dragNodes) {
            if (!at(d.ref.track, d.ref.lane, d.ref.node, d.timeAtPress, d.valueAtPress)) return false;
        }
    }
    // The levels may still be off by up to 1e-6, so the values from the press are written back.
    // Otherwise that trace would stay in the curve with no undo step for it.
    if (segmentDrag.track >= 0) {
        putBack(segmentDrag.track, segmentDrag.lane, segmentDrag.leftNode, segmentDrag.leftTime,
                segmentDrag.leftValue);
        putBack(segmentDrag.track, segmentDrag.lane, segmentDrag.rightNode, segmentDrag.rightTime,
                segmentDrag.rightValue);
    } else {
        for (const AutomationDragNode& d : dragNodes) putBack(d.ref.track, d.ref.lane, d.ref.node, d.timeAtPress, d.valueAtPress);
    }
    // A segment drag sets userAuthored on its first moved frame; a drag that came to nothing must
    // not leave the curve marked as edited.
    for (const CurveFlags& f : flagsAtSave_) {
        AutomationCurve* curve = CurveOf(*model, f.track, f.lane);
        if (curve == nullptr) continue;
        curve->preset = f.preset;
        curve->userAuthored = f.userAuthored;
    }
    return true;
}

// Runs once a frame. The deferred selection changes come first, then a press already under way,
// and only after that the hover and new presses. True means the frame's mouse input was used here;
// hovering alone fills the tooltip and returns false.
bool ImGuiWorkspace::HandleAutomationInput(ImVec2 origin, ImVec2 size, const DeckLayoutInfo& lanes) {
    if (model == nullptr) return false;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    const double now = ImGui::GetTime();
    const bool ctrl = keys::CtrlHeld();
    const bool shift = keys::ShiftHeld();
    const bool alt = keys::AltHeld();
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const bool doubleClicked = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    const int clickCount = ImGui::GetMouseClickedCount(ImGuiMouseButton_Left);

    // A double-click where a still click just cleared a group brings the group back.
    if (savedSelection.time >= 0.0 && doubleClicked && !ctrl && !shift && !alt) {
        if (now - savedSelection.time <= static_cast<double>(io.MouseDoubleClickTime) + 0.1 &&
            std::fabs(mouse.x - savedSelection.pos.x) <= 6.0f && std::fabs(mouse.y - savedSelection.pos.y) <= 6.0f) {
            // Nodes may have gone since the group was cleared, so only those that still exist
            // return, and only if at least two remain. The restored group is then in place for the
            // double-click test further down, which aligns it in this same frame.
            std::set<WorkspaceNodeRef> kept;
            for (const WorkspaceNodeRef& ref : savedSelection.nodes) {
                if (NodeIn(CurveOf(*model, ref.track, ref.lane), ref.node)) kept.insert(ref);
            }
            if (kept.size() > 1) selectedNodes = kept;
            savedSelection.nodes.clear();
            savedSelection.time = -1.0;
        }
    }
    // A press inside the group could be the start of a drag, so clearing waits for the release.
    // This must stay ahead of AutomationNodePressed, which resets dragMoved at the end of the
    // press; after it, each drag would look like a still click.
    if (pendingClear.armed && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        pendingClear.armed = false;
        const bool still = !dragMoved && std::fabs(mouse.x - pendingClear.pos.x) <= 6.0f &&
                           std::fabs(mouse.y - pendingClear.pos.y) <= 6.0f;
        // The second release of a double-click has a count of 2 and clears nothing, so the group
        // that was just aligned stays selected.
        if (still && pendingClear.clickCount < 2 && selectedNodes.size() > 1) {
            savedSelection.nodes = selectedNodes;
            savedSelection.pos = mouse;
            savedSelection.time = now;
            ClearNodeSelection();
        }
    }

    const auto inGroupFrame = [&] {
        ImVec2 lo;
        ImVec2 hi;
        if (!GetSelectedNodesScreenBounds(lanes, &lo, &hi)) return false;
        return mouse.x >= lo.x - kGroupFrameMargin && mouse.x <= hi.x + kGroupFrameMargin &&
               mouse.y >= lo.y - kGroupFrameMargin && mouse.y <= hi.y + kGroupFrameMargin;
    };
    // The left header and the top ruler are cut off, and the right and bottom edges are exclusive.
    const bool inTimeline = mouse.x >= origin.x + kWorkspaceHeaderWidth && mouse.y >= origin.y + kWorkspaceRulerHeight &&
                            mouse.x < origin.x + size.x && mouse.y < origin.y + size.y;

    // A plain click outside the frame drops the group at once. The click still goes on from here
    // and can select a node or take hold of a segment.
    if (clicked && !ctrl && !alt && !shift && selectedNodes.size() > 1 && !pressedNode.Valid() && inTimeline &&
        !inGroupFrame()) {
        ClearNodeSelection();
    }
    // While a node or segment is held it gets the mouse wherever the pointer goes, and none of the
    // hover code below runs. Without this a fast drag would pick up other nodes on its way.
    if (pressedNode.Valid()) return AutomationNodePressed(lanes);
    if (segmentDrag.track >= 0 && (segmentDrag.leftNode >= 0 || segmentDrag.rightNode >= 0)) {
        return AutomationSegmentArmed(lanes);
    }

    // ---- Idle ----
    if (clicked && crossTarget.kind == 1 && crossTarget.segment.hit) {
        BeginSegmentDrag(crossTarget.segment);
        return true;
    }
    const WorkspaceView view = View();
    // Two steps: gather the nodes around the mouse, then keep those that overlap the nearest one.
    // hovered points into this vector, so it must not be changed for the rest of the call.
    const std::vector<AutomationNodeCandidate> stack =
        PickNearestCluster(CollectAutomationNodesAt(*model, lanes, view, mouse.x, mouse.y, AutoNodeRadius(zoomH)),
                           AutoClusterRadius(zoomH));
    const AutomationNodeCandidate* hovered = nullptr;
    if (stack.size() < 2) {
        if (nodeStack.valid) ResetNodeStackCycle();
        if (!stack.empty()) hovered = &stack.front();
    } else {
        const auto count = static_cast<std::int32_t>(stack.size());
        // The cycle restarts only when the nodes under the mouse differ from last time. Small
        // mouse moves over one stack keep the index it has. The shown index counts from 1, for
        // reading.
        if (!nodeStack.valid || nodeStack.count != count || nodeStack.hash != CandidateListHash(stack)) {
            nodeStack.valid = true;
            nodeStack.hash = CandidateListHash(stack);
            nodeStack.count = count;
            nodeStack.index = 0;
            nodeStack.shownIndex = 1;
            nodeStack.shownCount = count;
        }
        // Falls back to the first node if the index does not fit the stack.
        hovered = &stack[nodeStack.index >= 0 && nodeStack.index < count ? static_cast<std::size_t>(nodeStack.index)
                                                                          : 0u];
    }
    hoveredNode = hovered != nullptr ? NodeIdentity{hovered->track, hovered->lane, hovered->node} : NodeIdentity{};
    // The hover clock starts when the hovered node changes. Leaving a node forgets it, so coming
    // back to the same one starts the clock again.
    if (hovered == nullptr) {
        lastHoveredNode = NodeIdentity{};
    } else if (lastHoveredNode.track != hoveredNode.track || lastHoveredNode.lane != hoveredNode.lane ||
               lastHoveredNode.node != hoveredNode.node) {
        nodeHoverStart = now;
        lastHoveredNode = hoveredNode;
    }

    // Ctrl+press on empty space over a track arms the automation marquee; released without a
    // drag it toggles the track's selection. A Ctrl+click on a node toggles the node.
    if (ctrl && !alt && hovered == nullptr && clicked && inTimeline) {
        const int track = HitTestTrackAt(*model, lanes, view, mouse.x, mouse.y);
        if (track >= 0) {
            marquee.armed = true;
            marquee.active = false;
            marquee.start = marquee.end = mouse;
            marquee.automation = true;
            marquee.pendingTrack = track;
            return true;
        }
    }
    if (!ctrl && !alt) {
        // A double-click also counts as a click, so this test must come before the group press or
        // it would never be reached.
        if (doubleClicked && selectedNodes.size() > 1 && inGroupFrame()) {
            AlignAutomationSelection();
            return true;
        }
        // When no selected node can be dragged, the group press returns false and the click goes
        // on to the selection box below.
        if (clicked && selectedNodes.size() > 1 && inGroupFrame() && AutomationGroupPress(lanes)) return true;
        // A click in the selection box is used up here, so it cannot reach a node or segment
        // underneath. Without Shift it clears the group at the release, provided the mouse stays
        // still.
        if (mouseInSelectionBox && clicked) {
            if (!shift) {
                pendingClear.armed = true;
                pendingClear.pos = mouse;
                pendingClear.clickCount = clickCount;
            }
            return true;
        }
    }

    if (hovered == nullptr) {
        if (mouseInSelectionBox || !clicked) return false;
        // Tracks are tried from the last to the first, and the first with a hit wins, even if a
        // segment of another track lies closer. Within a track the nearest of the four lanes wins,
        // and the lower lane on a tie.
        for (std::int32_t t = static_cast<std::int32_t>(model->GetTrackCount()) - 1; t >= 0; --t) {
            AutomationSegmentHit best;
            float bestDistance = 0.0f;
            for (int lane = 0; lane < 4; ++lane) {
                const AutomationSegmentHit hit = HitTestAutomationSegment(t, lane, origin.x, size.x, lanes);
                if (!hit.hit) continue;
                const float d = SegmentDistanceSq(mouse, hit.x0, hit.y0, hit.x1, hit.y1);
                if (!best.hit || d < bestDistance) {
                    best = hit;
                    bestDistance = d;
                }
            }
            if (best.hit) {
                BeginSegmentDrag(best);
                return true;
            }
        }
        return false;
    }

    const int c = hovered->track;
    const int d = hovered->lane;
    const int e = hovered->node;
    const AutomationCurve* curve = CurveOf(*model, c, d);
    if (NodeIn(curve, e)) {
        const float value = curve->nodes[static_cast<std::size_t>(e)].value;
        char text[96];
        if (nodeStack.valid && nodeStack.shownCount > 1) {
            std::snprintf(text, sizeof text, Tr("ws.auto.node_stack_fmt"), LaneLabel(d),
                          static_cast<double>(AutomationValueToDb(value)), nodeStack.shownIndex,
                          nodeStack.shownCount);
        } else {
            std::snprintf(text, sizeof text, Tr("ws.auto.node_fmt"), LaneLabel(d),
                          static_cast<double>(AutomationValueToDb(value)));
        }
        tooltip.shown = true;
        tooltip.pos = mouse;
        tooltip.text = text;
        tooltip.swatch = AutomationLaneColour(d);
        tooltip.lines.clear();
        if (stack.size() > 1) {
            // The stack is sorted by track first, so the outer loop over lanes regroups the lines:
            // all of lane 0, then lane 1, and so on. The last field marks the line of the hovered
            // node.
            for (int lane = 0; lane < 4; ++lane) {
                for (const AutomationNodeCandidate& entry : stack) {
                    if (entry.lane != lane) continue;
                    const AutomationCurve* ec = CurveOf(*model, entry.track, entry.lane);
                    if (!NodeIn(ec, entry.node)) continue;
                    char line[64];
                    std::snprintf(line, sizeof line, Tr("ws.auto.stack_line_fmt"), LaneLabel(lane),
                                  static_cast<double>(
                                      AutomationValueToDb(ec->nodes[static_cast<std::size_t>(entry.node)].value)));
                    tooltip.lines.push_back({line, AutomationLaneColour(lane),
                                             entry.track == c && entry.lane == d && entry.node == e});
                }
            }
        }
        // Hands the node to the value editor with its present level kept beside the editable one.
        // The text starts in dB with a sign and two decimals.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
            valueEdit.track = c;
            valueEdit.lane = d;
            valueEdit.node = e;
            valueEdit.valueBeforeEdit = value;
            valueEdit.value = value;
            valueEdit.anchorPos = ImVec2(mouse.x + 4.0f, mouse.y + 8.0f);
            std::snprintf(valueEdit.text, sizeof valueEdit.text, "%+.2f",
                          static_cast<double>(AutomationValueToDb(value)));
            valueEdit.openRequest = true;
            valueEdit.focusRequest = true;
            // The editor takes the right-click: no canvas menu opens at its release.
            rightPressPending = false;
            return true;
        }
    }
    if (!clicked) return false;
    const WorkspaceNodeRef ref = MakeAutomationNodeRef(c, d, e);
    if (alt) {
        // Alt+click on a selected node deletes the whole selection. On any other node it first
        // makes that node the selection, so just that one goes.
        if (selectedNodes.count(ref) == 0) selectedNodes = {ref};
        DeleteSelectedAutomationPoints();
        return true;
    }
    if (ctrl) {
        // erase returns 0 when the node was not selected, and then it is added. The anchor moves
        // to the clicked node in both cases.
        if (selectedNodes.erase(ref) == 0) selectedNodes.insert(ref);
        selectionAnchor = ref;
        return true;
    }
    // Pressing a node that is already part of a group keeps the group, since it may be about to be
    // dragged. Only a release without a drag narrows the selection to this node.
    if (selectedNodes.count(ref) == 0) {
        selectedNodes = {ref};
        collapseOnRelease = false;
    } else {
        collapseOnRelease = selectedNodes.size() > 1;
    }
    selectionAnchor = ref;
    // From the next frame on, a valid pressedNode sends the input to AutomationNodePressed. The
    // selection above must be settled first, because RebuildDragNodes reads it.
    pressedNode = NodeIdentity{c, d, e};
    pressClickCount = clickCount;
    groupDrag = false;
    RebuildDragNodes();
    pressMouseTime = ScreenXToTime(mouse.x);
    const MixTrack* track = model->GetTrack(c);
    pressDeck = track != nullptr ? track->deckIndex : -1;
    // The level counts from the node and not from the mouse, so once the drag starts a single node
    // goes to the height of the pointer. Sideways, grabOffset keeps the distance instead.
    pressValue = NodeIn(curve, e) ? curve->nodes[static_cast<std::size_t>(e)].value : 0.5f;
    // How far the mouse is from the node in timeline time. With the mouse at 12.0 and the node at
    // 11.8 the offset is 0.2, and dragging to 13.0 puts the node at 12.8 instead of letting it
    // jump to the pointer.
    grabOffset = NodeIn(curve, e) ? pressMouseTime - model->TrackTimeToTimelineNearest(
                                                         c, curve->nodes[static_cast<std::size_t>(e)].time)
                                  : 0.0f;
    lastAutomationNotify = 0.0;
    dragMoved = false;
    pressMousePos = mouse;
    return true;
}

// Starts a group drag from a press anywhere in the frame. The selected node nearest to the mouse
// becomes pressedNode and leads the snapping. False means that no node could be used and no press
// was started.
bool ImGuiWorkspace::AutomationGroupPress(const DeckLayoutInfo& lanes) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const WorkspaceNodeRef* nearest = nullptr;
    float best = 0.0f;
    float nearestMixTime = 0.0f;
    for (const WorkspaceNodeRef& ref : selectedNodes) {
        const MixTrack* track = model->GetTrack(ref.track);
        if (track == nullptr || track->deckIndex < 0 || track->deckIndex > 3) continue;
        const int deck = track->deckIndex;
        // A deck with no content height has no lanes to measure in, and a height of 0 would also
        // break the division further down.
        if (!(lanes.contentHeight[deck] > 0.0f)) continue;
        const AutomationCurve* curve = LaneCurve(*track, ref.lane);
        if (!NodeIn(curve, ref.node)) continue;
        const AutomationNode& node = curve->nodes[static_cast<std::size_t>(ref.node)];
        const float mixTime = model->TrackTimeToTimelineNearest(ref.track, node.time);
        const float dx = TimeToScreenX(mixTime) - mouse.x;
        const float dy = LaneValueY(node.value, lanes.contentTop[deck], lanes.contentHeight[deck]) - mouse.y;
        const float distSq = dx * dx + dy * dy;
        if (nearest == nullptr || distSq < best) {
            nearest = &ref;
            best = distSq;
            nearestMixTime = mixTime;
        }
    }
    if (nearest == nullptr) return false;
    const WorkspaceNodeRef pressed = *nearest;
    RebuildDragNodes();
    // Every selected node may lie outside its track's items. Then there is nothing to move, and
    // the click is left to the caller.
    if (dragNodes.empty()) return false;
    const int deck = model->GetTrack(pressed.track)->deckIndex;
    pressedNode = NodeIdentity{pressed.track, pressed.lane, pressed.node};
    // Zero keeps the release from treating this press as a double-click on a node, which would
    // reset the level of the nearest one.
    pressClickCount = 0;
    pressDeck = deck;
    pressMouseTime = ScreenXToTime(mouse.x);
    grabOffset = pressMouseTime - nearestMixTime;
    // The level under the mouse, not that of the node, so the group does not jump when the drag
    // starts. The lane height spans 0 to 0.75: with top 100, height 200 and the mouse at 150 this
    // gives (1 - 0.25) * 0.75 = 0.5625.
    pressValue = std::clamp(1.0f - (mouse.y - lanes.contentTop[deck]) / lanes.contentHeight[deck], 0.0f, 1.0f) * 0.75f;
    groupDrag = true;
    dragMoved = false;
    collapseOnRelease = false;
    pressMousePos = mouse;
    lastAutomationNotify = 0.0;
    // If the mouse does not move, HandleAutomationInput clears the group at the release. With
    // Shift held the group stays.
    if (!keys::ShiftHeld()) {
        pendingClear.armed = true;
        pendingClear.pos = mouse;
        pendingClear.clickCount = ImGui::GetMouseClickedCount(ImGuiMouseButton_Left);
    }
    return true;
}

// Moves the selection by one common shift so that its highest node lands on 0.5 and the
// differences stay. Levels 0.4 and 0.3 become 0.5 and 0.4. All ways out come before the save, so
// an align that changes nothing leaves no undo step.
void ImGuiWorkspace::AlignAutomationSelection() {
    bool any = false;
    float top = 0.0f;
    for (const WorkspaceNodeRef& ref : selectedNodes) {
        const AutomationCurve* curve = CurveOf(*model, ref.track, ref.lane);
        if (!NodeIn(curve, ref.node)) continue;
        const float v = curve->nodes[static_cast<std::size_t>(ref.node)].value;
        top = any ? std::max(top, v) : v;
        any = true;
    }
    if (!any) return;
    float shift = 0.5f - top;
    // Narrows the shift to what keeps the audible nodes between -60 and +10 dB. Silent nodes are
    // skipped, since one at 0 would otherwise force the whole group upwards.
    float lower = -1e9f;
    float upper = 1e9f;
    for (const WorkspaceNodeRef& ref : selectedNodes) {
        const AutomationCurve* curve = CurveOf(*model, ref.track, ref.lane);
        if (!NodeIn(curve, ref.node)) continue;
        const float v = curve->nodes[static_cast<std::size_t>(ref.node)].value;
        if (!(v > kAutoSilent)) continue;
        lower = std::max(lower, DbToAutomationValue(-60.0f) - v);
        upper = std::min(upper, DbToAutomationValue(10.0f) - v);
    }
    // If no shift suits all audible nodes, the range is empty and clamping to it would be
    // undefined, so the shift stays as it was.
    if (lower <= upper) shift = std::clamp(shift, lower, upper);
    if (!(std::fabs(shift) > 1e-4f)) return;
    // Nodes already at the top of the scale may not move at all: then no step is saved.
    bool moves = false;
    for (const WorkspaceNodeRef& ref : selectedNodes) {
        const AutomationCurve* curve = CurveOf(*model, ref.track, ref.lane);
        if (!NodeIn(curve, ref.node)) continue;
        const float v = curve->nodes[static_cast<std::size_t>(ref.node)].value;
        moves = moves || std::clamp(v + shift, 0.0f, 1.0f) != v;
    }
    if (!moves) return;
    model->ForceSaveState("Align Automation Group");
    // A set, so that a track with several changed nodes is reported once, after all its nodes are
    // in place.
    std::set<std::int32_t> tracks;
    for (const WorkspaceNodeRef& ref : selectedNodes) {
        AutomationCurve* curve = CurveOf(*model, ref.track, ref.lane);
        if (!NodeIn(curve, ref.node)) continue;
        AutomationNode& node = curve->nodes.mutate()[static_cast<std::size_t>(ref.node)];
        node.value = std::clamp(node.value + shift, 0.0f, 1.0f);
        curve->userAuthored = true;
        tracks.insert(ref.track);
    }
    for (const std::int32_t t : tracks) model->NotifyChange(MixChangeKind::Automation, t);
}

// Serves one press from the frame after it began until its release. While the button is down it
// drags; at the release it ends the drag, resets the node on a double-click, or narrows the
// selection. Always returns true, because a held node owns the mouse.
bool ImGuiWorkspace::AutomationNodePressed(const DeckLayoutInfo& lanes) {
    const auto endPress = [&] {
        // dragMoved tells whether this press turned interactive dragging on, so it has to be read
        // before it is cleared below.
        if (dragMoved) model->gesture.isInteractiveDrag = false;
        collapseOnRelease = false;
        pressedNode = NodeIdentity{};
        groupDrag = false;
        dragNodes.clear();
        dragMoved = false;
    };
    if (model->GetTrack(pressedNode.track) == nullptr) {
        endPress();
        return true;
    }
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const double now = ImGui::GetTime();
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        // The dead zone counts only until the first move. After that the mouse may return to the
        // press point and the nodes follow it all the way back.
        if (!dragMoved && std::fabs(mouse.x - pressMousePos.x) < kAutoDeadZone &&
            std::fabs(mouse.y - pressMousePos.y) < kAutoDeadZone) {
            return true;
        }
        if (!dragMoved) {
            // The order matters: flags first, then the undo state, then the first change. A save
            // after the first move would store nodes that had already moved.
            RememberCurveFlags();
            model->ForceSaveState("Move Automation Points");
            dragMoved = true;
            // Nodes may pass each other on the way; the release sorts them and ends the edit.
            model->gesture.isInteractiveDrag = true;
        }
        const std::vector<std::int32_t> touched = ApplyAutomationNodeDrag(mouse, lanes, false);
        // Extents are refreshed on each frame, as the curve has just changed, while the notices go
        // out at most once per interval.
        for (const std::int32_t t : touched) model->InvalidateTrackExtents(t);
        if (now - lastAutomationNotify >= kAutoNotifyInterval) {
            lastAutomationNotify = now;
            for (const std::int32_t t : touched) model->NotifyChange(MixChangeKind::Automation, t);
        }
        return true;
    }

    if (dragMoved) {
        model->gesture.isInteractiveDrag = false;
        // A group moves freely during the drag and snaps to the grid only here, in one last pass.
        // A single node has been snapping all along and needs none.
        if (dragNodes.size() > 1 && !keys::ShiftHeld()) ApplyAutomationNodeDrag(mouse, lanes, true);
        if (DragEndedWhereItBegan()) {
            // Back where it began: no step, and the redo history the save took is given back.
            model->PopLastState();
            for (const AutomationDragNode& d : dragNodes) model->InvalidateTrackExtents(d.ref.track);
            endPress();
            return true;
        }
        // Takes the set's own copy of the anchor, or an empty one if the node is no longer
        // selected. It runs twice because the selection shrinks again after thinning.
        const auto refreshAnchor = [&] {
            const auto found = selectedNodes.find(selectionAnchor);
            selectionAnchor = found != selectedNodes.end() ? *found : WorkspaceNodeRef{};
        };
        // The selection becomes exactly the nodes that were dragged, so nodes that
        // RebuildDragNodes left out drop from it.
        selectedNodes.clear();
        for (const AutomationDragNode& d : dragNodes) {
            selectedNodes.insert(MakeAutomationNodeRef(d.ref.track, d.ref.lane, d.ref.node));
        }
        refreshAnchor();
        // Pairs in a set, so a curve with many dragged nodes is sorted and thinned once.
        std::set<std::pair<std::int32_t, std::int32_t>> laneSet;
        for (const AutomationDragNode& d : dragNodes) laneSet.insert({d.ref.track, d.ref.lane});
        if (dragNodes.empty()) laneSet.insert({pressedNode.track, pressedNode.lane});
        std::set<std::pair<std::int32_t, std::int32_t>> thinned;
        std::set<std::int32_t> touched;
        for (const auto& [t, lane] : laneSet) {
            AutomationCurve* curve = CurveOf(*model, t, lane);
            if (curve == nullptr) continue;
            curve->userAuthored = true;
            curve->SortNodes();
            const std::size_t before = curve->nodes.size();
            curve->Decimate(2, 0.001f);
            // Once nodes have been removed, the remaining indices no longer name the same nodes:
            // if node 1 of 5 goes, the old node 3 is now 2. The selection on such a curve is
            // dropped instead of pointing at the wrong ones.
            if (curve->nodes.size() != before) thinned.insert({t, lane});
            touched.insert(t);
        }
        for (auto it = selectedNodes.begin(); it != selectedNodes.end();) {
            if (thinned.count({it->track, it->lane}) != 0 || !NodeIn(CurveOf(*model, it->track, it->lane), it->node)) {
                it = selectedNodes.erase(it);
            } else {
                ++it;
            }
        }
        refreshAnchor();
        for (const std::int32_t t : touched) model->NotifyChange(MixChangeKind::Automation, t);
    } else if (pressClickCount > 1) {
        AutomationCurve* curve = CurveOf(*model, pressedNode.track, pressedNode.lane);
        if (NodeIn(curve, pressedNode.node) &&
            std::fabs(curve->nodes[static_cast<std::size_t>(pressedNode.node)].value - 0.5f) > 1e-4f) {
            model->ForceSaveState("Reset Automation Point");
            curve->nodes.mutate()[static_cast<std::size_t>(pressedNode.node)].value = 0.5f;
            curve->userAuthored = true;
            model->NotifyChange(MixChangeKind::Automation, pressedNode.track);
        }
    } else if (collapseOnRelease && selectedNodes.size() > 1) {
        selectedNodes = {selectionAnchor};
    }
    endPress();
    return true;
}

// The counterpart of AutomationNodePressed for a line segment. It stays in charge until the button
// is released or the track disappears; disarm then sets the track to -1, which returns the input
// to the idle path.
bool ImGuiWorkspace::AutomationSegmentArmed(const DeckLayoutInfo& lanes) {
    const auto disarm = [&] {
        segmentDrag.track = -1;
        segmentDrag.leftNode = -1;
        segmentDrag.rightNode = -1;
        if (segmentDrag.moved) model->gesture.isInteractiveDrag = false;
        segmentDrag.moved = false;
    };
    const MixTrack* track = model->GetTrack(segmentDrag.track);
    if (track == nullptr) {
        disarm();
        return true;
    }
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        const int deck = track->deckIndex;
        // ApplyAutomationSegmentMove indexes by the deck and divides by its height without
        // checking, so this test has to come first. The drag stays armed and goes on once the deck
        // has height again.
        if (deck < 0 || deck > 3 || !(lanes.contentHeight[deck] > 0.0f)) return true;
        if (!segmentDrag.moved && std::fabs(mouse.x - segmentDrag.pressPos.x) < kAutoDeadZone &&
            std::fabs(mouse.y - segmentDrag.pressPos.y) < kAutoDeadZone) {
            return true;
        }
        if (!segmentDrag.moved) {
            RememberCurveFlags();
            model->ForceSaveState("Drag Automation Segment");
            segmentDrag.moved = true;
            model->gesture.isInteractiveDrag = true;
            // After RememberCurveFlags on purpose: it needs the flag as it was before this drag.
            if (AutomationCurve* curve = CurveOf(*model, segmentDrag.track, segmentDrag.lane)) {
                curve->userAuthored = true;
            }
        }
        ApplyAutomationSegmentMove(lanes);
        model->InvalidateTrackExtents(segmentDrag.track);
        const double now = ImGui::GetTime();
        if (now - lastAutomationNotify >= kAutoNotifyInterval) {
            lastAutomationNotify = now;
            model->NotifyChange(MixChangeKind::Automation, segmentDrag.track);
        }
        return true;
    }
    // The release applies no further move; the last frame with the button down decides the result.
    // disarm must wait until the end, because DragEndedWhereItBegan and the notice still read
    // segmentDrag.
    if (segmentDrag.moved) {
        model->gesture.isInteractiveDrag = false;
        if (DragEndedWhereItBegan()) {
            model->PopLastState();
            model->InvalidateTrackExtents(segmentDrag.track);
        } else if (AutomationCurve* curve = CurveOf(*model, segmentDrag.track, segmentDrag.lane)) {
            curve->SortNodes();
            curve->Decimate(2, 0.001f);
            model->NotifyChange(MixChangeKind::Automation, segmentDrag.track);
        }
    }
    disarm();
    return true;
}

// Works out one level change and one time shift from the press to the current mouse and applies
// both to the press snapshot, so rounding does not add up over frames. Returns the touched tracks,
// sorted and without repeats. finalPass turns on grid snapping for a group.
std::vector<std::int32_t> ImGuiWorkspace::ApplyAutomationNodeDrag(ImVec2 mouse, const DeckLayoutInfo& lanes,
                                                                  bool finalPass) {
    std::vector<std::int32_t> touched;
    if (model == nullptr || dragNodes.empty()) return touched;
    const std::size_t n = dragNodes.size();
    const bool shift = keys::ShiftHeld();
    const float K = pressValue;
    const bool silentK = !(K > kAutoSilent);
    // The level under the mouse on the pressed deck. Without a usable deck it stays 0.5.
    float g = 0.5f;
    if (pressDeck >= 0 && pressDeck <= 3 && lanes.contentHeight[pressDeck] > 0.0f) {
        g = std::clamp(1.0f - (mouse.y - lanes.contentTop[pressDeck]) / lanes.contentHeight[pressDeck], 0.0f, 1.0f) *
            0.75f;
    }

    // The level change of a single node, in dB from its start level.
    const float L = AutomationValueToDb(K);
    float M = AutomationValueToDb(g) - L;
    // Rounds the change, not the level itself, to quarter dB: -3.1 becomes -3.0. A node that
    // started between the steps stays between them. Shift turns this off, as it does the other
    // snaps.
    if (!shift) M = std::round(M * 4.0f) * 0.25f;
    // A silent node gives no useful dB level to count from, so holding one in a selection moves
    // the group in time only. A press on the group frame counts from the mouse and is not
    // affected.
    if (silentK && n > 1 && !groupDrag) M = 0.0f;
    if (!shift) {
        // A node within 0.5 dB of 0 holds its level until the change reaches 1 dB, so a sideways
        // drag does not nudge it.
        if (!groupDrag && !silentK && std::fabs(L) < 0.5f && std::fabs(M) < 1.0f) M = 0.0f;
        if (std::fabs(M) < 0.125f) M = 0.0f;
    }
    // A single node catches the level of another node on its curve within 0.5 dB. Starting at -6
    // with a change of 2.75 it is at -3.25; a node at -3 makes the change 3. The first match in
    // node order is taken, not the closest.
    if (!shift && n < 2 && !silentK) {
        if (const AutomationCurve* curve = CurveOf(*model, pressedNode.track, pressedNode.lane)) {
            for (std::size_t k = 0; k < curve->nodes.size(); ++k) {
                if (static_cast<std::int32_t>(k) == pressedNode.node) continue;
                const float O = AutomationValueToDb(curve->nodes[k].value);
                if (std::fabs(L + M - O) < 0.5f) {
                    M = O - L;
                    break;
                }
            }
        }
    }
    // The value change of a group: no audible node leaves silence..+10 dB.
    float l = g - K;
    if (n > 1) {
        if (silentK && !groupDrag) l = 0.0f;
        float lower = -1e9f;
        float upper = 1e9f;
        // The group stops as a whole when its first node reaches a limit, which keeps the
        // differences. Levels 0.5 and 0.7 allow a change from -0.5 to +0.05. Silent nodes set no
        // limit.
        for (const AutomationDragNode& d : dragNodes) {
            if (!(d.valueAtPress > kAutoSilent)) continue;
            lower = std::max(lower, -d.valueAtPress);
            upper = std::min(upper, 0.75f - d.valueAtPress);
        }
        if (lower <= upper) l = std::clamp(l, lower, upper);
    }
    {
        // The same limit in dB for the change of a single node. The first audible node sets the
        // range and later ones narrow it; with none, the change is not limited here.
        bool any = false;
        float lower = 0.0f;
        float upper = 0.0f;
        for (const AutomationDragNode& d : dragNodes) {
            if (!(d.valueAtPress > kAutoSilent)) continue;
            const float v = AutomationValueToDb(d.valueAtPress);
            lower = any ? std::max(lower, -60.0f - v) : -60.0f - v;
            upper = any ? std::min(upper, 10.0f - v) : 10.0f - v;
            any = true;
        }
        if (any && lower <= upper) M = std::clamp(M, lower, upper);
    }

    // Where the pressed node would sit, snapped while a single node moves or a group lands.
    float N = ScreenXToTime(mouse.x) - grabOffset;
    if (!shift && (n < 2 || finalPass) && pressedNode.track >= 0) N = SnapTimeToTrackGrid(N, pressedNode.track);
    // The shift in timeline time, measured from the pressed node's place at the press. With that
    // at 11.8, a mouse that puts it at 12.8 and a snap to 13.0, the shift is 1.2 for every dragged
    // node.
    float dt = N - (pressMouseTime - grabOffset);

    // No node passes one that stays, or leaves the audio its track uses.
    std::set<WorkspaceNodeRef> dragged;
    for (const AutomationDragNode& d : dragNodes) dragged.insert(d.ref);
    float lower = -1e9f;
    float upper = 1e9f;
    // Finds the nearest node on each side that is not being dragged and turns its distance into a
    // limit for the common shift. Only nodes at rest are read from the curve; the dragged ones
    // still sit where the last frame put them, so their press times are used.
    for (const AutomationDragNode& d : dragNodes) {
        const AutomationCurve* curve = CurveOf(*model, d.ref.track, d.ref.lane);
        if (!NodeIn(curve, d.ref.node)) continue;
        const float r = BodySpeedRatio(*model, model->GetTrack(d.ref.track));
        const float s0 = d.timeAtPress;
        for (std::size_t k = static_cast<std::size_t>(d.ref.node) + 1; k < curve->nodes.size(); ++k) {
            if (dragged.count(WorkspaceNodeRef{d.ref.track, d.ref.lane, static_cast<std::int32_t>(k)}) != 0) continue;
            // The shift is in timeline time and nodes are in track time, so distances are divided
            // by the speed ratio. With a ratio of 1.25, a node at 10 and a fixed neighbour at 15,
            // the shift may be at most 4.
            upper = std::min(upper, (curve->nodes[k].time - s0) / r);
            break;
        }
        for (std::int32_t k = d.ref.node - 1; k >= 0; --k) {
            if (dragged.count(WorkspaceNodeRef{d.ref.track, d.ref.lane, k}) != 0) continue;
            lower = std::max(lower, (curve->nodes[static_cast<std::size_t>(k)].time - s0) / r);
            break;
        }
        float lo = 0.0f;
        float hi = 0.0f;
        if (model->GetTrackUsedSourceRange(d.ref.track, lo, hi)) {
            lower = std::max(lower, (lo - s0) / r);
            upper = std::min(upper, (hi - s0) / r);
        }
    }
    // Not std::clamp, which is undefined when the lower limit exceeds the upper. That can happen
    // with many nodes; here the upper limit then wins.
    dt = std::min(std::max(dt, lower), upper);

    // All nodes return to the press first, so that MoveNode starts from the same arrangement on
    // each frame.
    for (const AutomationDragNode& d : dragNodes) {
        AutomationCurve* curve = CurveOf(*model, d.ref.track, d.ref.lane);
        if (!NodeIn(curve, d.ref.node)) continue;
        AutomationNode& node = curve->nodes.mutate()[static_cast<std::size_t>(d.ref.node)];
        node.time = d.timeAtPress;
        node.value = d.valueAtPress;
    }
    // Each node moves before the dragged neighbour it moves towards.
    std::vector<const AutomationDragNode*> order;
    for (const AutomationDragNode& d : dragNodes) order.push_back(&d);
    // Within a curve, a shift to the right handles the highest index first and a shift to the left
    // the lowest. With nodes 2 and 3 moving right, 3 makes room before 2 follows.
    std::sort(order.begin(), order.end(), [dt](const AutomationDragNode* a, const AutomationDragNode* b) {
        if (a->ref.track != b->ref.track) return a->ref.track < b->ref.track;
        if (a->ref.lane != b->ref.lane) return a->ref.lane < b->ref.lane;
        return dt >= 0.0f ? a->ref.node > b->ref.node : a->ref.node < b->ref.node;
    });
    for (const AutomationDragNode* d : order) {
        AutomationCurve* curve = CurveOf(*model, d->ref.track, d->ref.lane);
        if (!NodeIn(curve, d->ref.node)) continue;
        const float r = BodySpeedRatio(*model, model->GetTrack(d->ref.track));
        float time = r * dt + d->timeAtPress;
        float lo = 0.0f;
        float hi = 0.0f;
        // The max keeps the range valid for std::clamp even if the end were to lie before the
        // start.
        if (model->GetTrackUsedSourceRange(d->ref.track, lo, hi)) time = std::clamp(time, lo, std::max(lo, hi));
        float value = 0.0f;
        // A single node moves in dB, so the quarter steps and catches hold. A group moves by an
        // equal amount on the level scale, and its silent nodes keep their level.
        if (n < 2) {
            value = DbToAutomationValue(AutomationValueToDb(d->valueAtPress) + M);
        } else {
            value = d->valueAtPress > kAutoSilent ? d->valueAtPress + l : d->valueAtPress;
        }
        curve->MoveNode(d->ref.node, time, std::clamp(value, 0.0f, 1.0f));
        if (std::find(touched.begin(), touched.end(), d->ref.track) == touched.end()) touched.push_back(d->ref.track);
    }
    std::sort(touched.begin(), touched.end());
    return touched;
}

// Moves the held segment to follow the mouse, working from the press state in segmentDrag. The
// deck and its height must have been checked by the caller.
void ImGuiWorkspace::ApplyAutomationSegmentMove(const DeckLayoutInfo& lanes) {
    MixTrack* track = model->GetTrack(segmentDrag.track);
    AutomationCurve* curve = track != nullptr ? LaneCurve(*track, segmentDrag.lane) : nullptr;
    if (curve == nullptr) return;
    const int deck = track->deckIndex;
    const float T = lanes.contentTop[deck];
    const float H = lanes.contentHeight[deck];
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool shift = keys::ShiftHeld();
    // The level change from the mouse's way up or down since the press. With a height of 200,
    // moving up 40 pixels gives 0.15. It is not limited here, as the mouse may be outside the
    // lane.
    float dv = (1.0f - (mouse.y - T) / H) * 0.75f - (1.0f - (segmentDrag.pressPos.y - T) / H) * 0.75f;
    const auto moveEnd = [&](std::int32_t index, float time, float value) {
        if (NodeIn(curve, index)) curve->MoveNode(index, time, value);
    };

    if (segmentDrag.leftNode < 0 || segmentDrag.rightNode < 0) {
        // A line from a node to the edge of the audio moves only up and down.
        const bool leftEnd = segmentDrag.leftNode >= 0;
        const std::int32_t index = leftEnd ? segmentDrag.leftNode : segmentDrag.rightNode;
        if (!NodeIn(curve, index)) return;
        const float S = leftEnd ? segmentDrag.leftValue : segmentDrag.rightValue;
        float U = std::clamp(S + dv, 0.0f, DbToAutomationValue(10.0f));
        if (!shift) {
            // Here the level itself is rounded to quarter dB, not the change as in the node drag,
            // so the end lands on even steps. An end that starts within 0.5 dB of 0 stays at 0
            // until it is 1 dB away.
            float q = std::round(AutomationValueToDb(U) * 4.0f) * 0.25f;
            if (std::fabs(AutomationValueToDb(S)) < 0.5f && std::fabs(q) < 1.0f) q = 0.0f;
            if (std::fabs(q) < 0.125f) q = 0.0f;
            U = DbToAutomationValue(q);
        }
        curve->MoveNode(index, curve->nodes[static_cast<std::size_t>(index)].time, U);
        return;
    }

    const float r = BodySpeedRatio(*model, track);
    // Already in track time, unlike the shift of the node drag, because the ends and their bounds
    // are in track time too.
    float dt = (ScreenXToTime(mouse.x) - ScreenXToTime(segmentDrag.pressPos.x)) * r;
    const float width = segmentDrag.rightTime - segmentDrag.leftTime;
    float newLeft = segmentDrag.leftTime + dt;
    float newRight = segmentDrag.rightTime + dt;
    // At a bound the segment stops with its width kept. With ends 10 and 14, a left bound of 8 and
    // a shift of -3, the ends become 8 and 12. dt is corrected to -2 as well, because its sign
    // decides the order of the moves below.
    if (newLeft < segmentDrag.leftBound) {
        newLeft = segmentDrag.leftBound;
        newRight = segmentDrag.leftBound + width;
        dt = segmentDrag.leftBound - segmentDrag.leftTime;
    }
    if (newRight > segmentDrag.rightBound) {
        newRight = segmentDrag.rightBound;
        newLeft = segmentDrag.rightBound - width;
        dt = newLeft - segmentDrag.leftTime;
    }
    const float U = segmentDrag.leftValue;
    const float V = segmentDrag.rightValue;
    // With a silent end, the segment slides in time only.
    if (!(U > kAutoSilent) || !(V > kAutoSilent)) {
        dv = 0.0f;
    } else if (!shift) {
        if (std::fabs(AutomationValueToDb(U)) < 0.5f && std::fabs(AutomationValueToDb(V)) < 0.5f &&
            std::fabs(AutomationValueToDb(dv + 0.5f)) < 1.0f) {
            dv = 0.0f;
        }
        // When both ends come within 0.003 of 0.5, the left one is put exactly there and the right
        // keeps its difference. With 0.490 and 0.491 and a change of 0.008, the change becomes
        // 0.010 and the ends 0.500 and 0.501.
        if (std::fabs(dv + U - 0.5f) < 0.003f && std::fabs(dv + V - 0.5f) < 0.003f) dv += 0.5f - (dv + U);
    }
    const float newU = std::clamp(U + dv, 0.0f, 0.75f);
    const float newV = std::clamp(V + dv, 0.0f, 0.75f);
    // From the press each frame: both ends back first, so neither stops the other.
    for (const auto& [index, time, value] : {std::tuple{segmentDrag.leftNode, segmentDrag.leftTime, U},
                                             std::tuple{segmentDrag.rightNode, segmentDrag.rightTime, V}}) {
        if (!NodeIn(curve, index)) continue;
        AutomationNode& node = curve->nodes.mutate()[static_cast<std::size_t>(index)];
        node.time = time;
        node.value = value;
    }
    // The end in the direction of travel goes first, so the other can take the place it leaves.
    if (dt >= 0.0f) {
        moveEnd(segmentDrag.rightNode, newRight, newV);
        moveEnd(segmentDrag.leftNode, newLeft, newU);
    } else {
        moveEnd(segmentDrag.leftNode, newLeft, newU);
        moveEnd(segmentDrag.rightNode, newRight, newV);
    }
}

}  // namespace qrtn
