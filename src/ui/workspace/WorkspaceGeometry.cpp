// The geometric questions the gestures ask every frame: nodes, lines, tracks, items and item
// edges under a point, items in a rectangle, and the eat drag's view of a track's time. Pure
// reads of the model, the frame's lanes and the view; none of them edits anything.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "model/AutomationEnvelope.h"
#include "model/MixModel.h"
#include "ui/workspace/ImGuiWorkspace.h"
#include "ui/workspace/WorkspaceLanes.h"

namespace qrtn {
namespace {

// Leaves out 2 pixels at the top and bottom of a lane, so one y never belongs to two lanes. A lane
// at 100 with a height of 80 accepts y from 102 up to, but not including, 178. The deck indexes
// the layout arrays unchecked; callers test for 0..3 first.
bool InDeckRow(const DeckLayoutInfo& layout, int deck, float y) {
    return y >= layout.deckTop[deck] + 2.0f && y < layout.deckTop[deck] + layout.deckHeight[deck] - 2.0f;
}

// The track of an item that the item hit tests consider: loaded, on a deck 0..3, its row holding y.
const MixTrack* HittableTrack(const MixModel& model, const DeckLayoutInfo& layout, std::int32_t index, float y) {
    const MixTrack* track = model.GetTrack(index);
    if (track == nullptr || !track->HasBody() || track->deckIndex < 0 || track->deckIndex > 3) return nullptr;
    return InDeckRow(layout, track->deckIndex, y) ? track : nullptr;
}

// Lane 0 ranks highest with 3, lane 3 lowest with 0, and any other value gets -1.
int LaneRank(int lane) { return lane >= 0 && lane <= 3 ? 3 - lane : -1; }

}  // namespace

std::vector<AutomationNodeCandidate> CollectAutomationNodesAt(const MixModel& model, const DeckLayoutInfo& layout,
                                                              const WorkspaceView& view, float x, float y,
                                                              float radius) {
    // Gathers every node within the radius, not just the nearest, and sorts the candidates by
    // priority. The caller can take the first or step through those that lie on top of each other.
    std::vector<AutomationNodeCandidate> out;
    for (std::int32_t t = static_cast<std::int32_t>(model.GetTrackCount()) - 1; t >= 0; --t) {
        const MixTrack& track = *model.GetTrack(t);
        const int deck = track.deckIndex;
        if (deck < 0 || deck > 3 || !InDeckRow(layout, deck, y)) continue;
        // Nodes inside the clips map into the clips' span (silent edges a little beyond): a
        // track whose span lies farther than that from x has none near it.
        const TrackVisibleBounds span = model.GetTrackVisibleBounds(t);
        const float margin = model.GetTrackBarDuration(t);
        if (x < view.X(span.start - margin) - radius || x > view.X(span.end + margin) + radius) continue;
        for (int lane = 0; lane < 4; ++lane) {
            if (!LaneShown(track, lane)) continue;
            const AutomationCurve& curve = *LaneCurve(track, lane);
            for (std::size_t n = 0; n < curve.nodes.size(); ++n) {
                const AutomationNode& node = curve.nodes[n];
                // Nodes whose source time no item plays are left out, so they cannot be picked.
                if (model.IsTrackTimeOutsideItems(t, node.time)) continue;
                const float nx = view.X(model.TrackTimeToTimelineNearest(t, node.time));
                // A cheap test on x before the height is worked out. The circle test below is
                // stricter: with a radius of 10, offsets of 8 and 7 pass here but fail there,
                // because 64 + 49 = 113 exceeds 100.
                if (std::fabs(x - nx) > radius) continue;
                const float ny = LaneValueY(node.value, layout.contentTop[deck], layout.contentHeight[deck]);
                const float distSq = (x - nx) * (x - nx) + (y - ny) * (y - ny);
                if (distSq <= radius * radius) out.push_back({t, lane, static_cast<std::int32_t>(n), nx, ny, distSq});
            }
        }
    }
    // Higher track index first, then the lower lane number, and only then the distance. On one
    // track, a node 6 pixels away on lane 0 therefore comes before one 1 pixel away on lane 2. The
    // stable sort keeps nodes of a lane at equal distance in curve order.
    std::stable_sort(out.begin(), out.end(), [](const AutomationNodeCandidate& a, const AutomationNodeCandidate& b) {
        if (a.track != b.track) return a.track > b.track;
        if (LaneRank(a.lane) != LaneRank(b.lane)) return LaneRank(a.lane) > LaneRank(b.lane);
        return a.distSq < b.distSq;
    });
    return out;
}

// Tests the whole span from a track's first item start to its last item end, so gaps count as
// hits. With items at 0..10 and 20..30, time 15 still finds the track. The highest track index
// wins where spans overlap, and -1 means no hit.
int HitTestTrackAt(const MixModel& model, const DeckLayoutInfo& layout, const WorkspaceView& view, float x, float y) {
    for (std::int32_t track = static_cast<std::int32_t>(model.GetTrackCount()) - 1; track >= 0; --track) {
        const int deck = model.GetTrack(track)->deckIndex;
        if (deck < 0 || deck > 3 || !InDeckRow(layout, deck, y)) continue;
        float lo = FLT_MAX;
        float hi = -FLT_MAX;
        for (const TrackItem* item : model.GetItemsOfTrack(track)) {
            lo = std::min(lo, item->startTime);
            hi = std::max(hi, item->startTime + item->length);
        }
        // A track without items still has the starting values here, with hi below lo, and is
        // skipped along with spans of zero length.
        if (!(hi > lo)) continue;
        if (view.X(lo) <= x && x <= view.X(hi)) return track;
    }
    return -1;
}

// Unlike HitTestTrackAt, this needs the point to be on an item itself, and it returns the item's
// id, not its index. Walking backwards makes the later entry win where items overlap.
int HitTestItem(const MixModel& model, const DeckLayoutInfo& layout, const WorkspaceView& view, float x, float y) {
    const std::vector<TrackItem>& items = model.doc.items;
    // The index is tested before it is lowered, so the body sees size - 1 down to 0 and an empty
    // list never enters the loop, though the type is unsigned.
    for (std::size_t k = items.size(); k-- > 0;) {
        const TrackItem& item = items[k];
        if (HittableTrack(model, layout, item.trackIndex, y) == nullptr) continue;
        if (view.X(item.startTime) <= x && x <= view.X(item.startTime + item.length)) return item.id;
    }
    return -1;
}

ItemEdgeHit HitTestItemEdge(const MixModel& model, const DeckLayoutInfo& layout, const WorkspaceView& view, float x,
                            float y, float threshold) {
    // Keeps the closest edge over all items that lies strictly within the threshold. On equal
    // distances the earlier item stays: where one item ends at the pixel at which the next begins,
    // their order in the list decides which edge is taken.
    ItemEdgeHit best;
    for (const TrackItem& item : model.doc.items) {
        if (HittableTrack(model, layout, item.trackIndex, y) == nullptr) continue;
        const float ds = std::fabs(x - view.X(item.startTime));
        const float de = std::fabs(x - view.X(item.startTime + item.length));
        // On a tie between the two edges of one item, its start wins.
        const bool start = de >= ds;
        const float d = start ? ds : de;
        if (d < threshold && d < best.distance) {
            best = {item.id, item.trackIndex, start, !start, d};
        }
    }
    return best;
}

std::vector<std::pair<std::int32_t, std::int32_t>> CollectItemsInRect(const MixModel& model,
                                                                      const DeckLayoutInfo& layout,
                                                                      const WorkspaceView& view, ImVec2 a, ImVec2 b) {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    // The corners may come in any order, so a rectangle dragged up or to the left works as well.
    const float x0 = std::min(a.x, b.x);
    const float x1 = std::max(a.x, b.x);
    const float y0 = std::min(a.y, b.y);
    const float y1 = std::max(a.y, b.y);
    for (const TrackItem& item : model.doc.items) {
        // Unlike HittableTrack this does not ask for HasBody, so items of a track without a body
        // are collected too.
        const MixTrack* track = model.GetTrack(item.trackIndex);
        if (track == nullptr || track->deckIndex < 0 || track->deckIndex > 3) continue;
        const int deck = track->deckIndex;
        const float top = layout.deckTop[deck];
        const float bottom = top + layout.deckHeight[deck];
        // Touching is enough, and the full lane height counts, without the 2 pixel trim of
        // InDeckRow.
        if (bottom < y0 || top > y1) continue;
        const float left = view.X(item.startTime);
        const float right = view.X(item.startTime + item.length);
        if (right < x0 || left > x1) continue;
        out.emplace_back(item.trackIndex, item.id);
    }
    return out;
}

// ---- The eat drag's view of the dragged track ----

bool ImGuiWorkspace::IsEatDragTrack(int track) const {
    // The snapshot must belong to the item being dragged now. An empty one is refused as well,
    // since EatDragTimelineToTrackTime would answer 0 for every time.
    return eatMode && eatSnapshotValid && dragItemId == eatItemId && !eatItems.empty() && eatTrack == track;
}

// Maps mix time to source time through the items of the drag snapshot instead of the model. For an
// item at 10 with length 4, offset 30 and ratio 1.5, time 12 gives 2 * 1.5 + 30 = 33. Time 20 lies
// past its end, is clamped to 14 and gives 36.
float ImGuiWorkspace::EatDragTimelineToTrackTime(int track, float t) const {
    float r = model != nullptr ? model->GetTrackSpeedRatio(track) : 1.0f;
    // Written as a negated comparison so that zero, negative and NaN ratios all fall back to 1.
    if (!(r > 0.0f)) r = 1.0f;
    const EatItem* nearest = nullptr;
    float best = 0.0f;
    for (const EatItem& e : eatItems) {
        if (e.startTime <= t && t <= e.startTime + e.length) return (t - e.startTime) * r + e.offsetInTrack;
        const float d = t < e.startTime ? e.startTime - t : t - (e.startTime + e.length);
        // The strict comparison keeps the earlier item when two are equally far away.
        if (nearest == nullptr || d < best) {
            nearest = &e;
            best = d;
        }
    }
    if (nearest == nullptr) return 0.0f;
    const float clamped = std::min(std::max(t, nearest->startTime), nearest->startTime + nearest->length);
    return (clamped - nearest->startTime) * r + nearest->offsetInTrack;
}

float ImGuiWorkspace::SampleAutomationInEatDrag(int track, const AutomationCurve& curve, float s, float excludeStart,
                                                float excludeEnd) const {
    // Works on a local copy, as the curve itself must stay unchanged during the drag. The copy and
    // the envelope are made anew for each sample, so this is costly to call in a tight loop.
    AutomationCurve kept;
    kept.nodes = curve.nodes;
    {
        // Drops the nodes in the excluded stretch, both ends included. An end below the start
        // excludes nothing.
        auto& nodes = kept.nodes.mutate();
        nodes.erase(
            std::remove_if(nodes.begin(), nodes.end(),
                           [&](const AutomationNode& n) { return n.time >= excludeStart && n.time <= excludeEnd; }),
            nodes.end());
    }
    float r = model != nullptr ? model->GetTrackSpeedRatio(track) : 1.0f;
    if (!(r > 0.0f)) r = 1.0f;
    std::vector<TimeRange> ranges;
    for (const EatItem& e : eatItems) {
        if (e.muted || !(e.length > 0.0f)) continue;
        // Item lengths are in mix time and the envelope wants source time, hence the ratio. Offset
        // 30, length 4 and ratio 1.5 give 30..36. Muted and empty items add no range.
        ranges.push_back({e.offsetInTrack, e.offsetInTrack + r * e.length});
    }
    return AutomationEnvelope::Build(kept, ranges).Sample(s);
}

// ---- Automation line under the mouse ----

AutomationSegmentHit ImGuiWorkspace::HitTestAutomationSegment(int trackIndex, int lane, float canvasLeft,
                                                              float canvasWidth, const DeckLayoutInfo& lanes) const {
    // Rebuilds the visible line as a list of points, then returns the first piece from the left
    // whose distance to the mouse is within the radius, which need not be the nearest one. Each
    // failed precondition returns the untouched default result.
    AutomationSegmentHit none;
    if (model == nullptr || !model->IsTrackIndex(trackIndex) || !(zoomH > 0.0f)) return none;
    const MixTrack& track = *model->GetTrack(trackIndex);
    const int deck = track.deckIndex;
    if (deck < 0 || deck > 3 || !(lanes.contentHeight[deck] > 0.0f) || !LaneShown(track, lane)) return none;
    const AutomationCurve* curve = LaneCurve(track, lane);
    if (curve == nullptr) return none;
    const float contentTop = lanes.contentTop[deck];
    const float contentHeight = lanes.contentHeight[deck];
    // The reach grows with the zoom between two limits. A zoom of 10 gives 3.6, raised to 8, so 11
    // pixels; 40 gives 14.4 + 3 = 17.4; from 50 on it stays at 21.
    const float radius = std::clamp(zoomH * 0.36f, 8.0f, 18.0f) + 3.0f;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (mouse.y < contentTop - radius || mouse.y > contentTop + contentHeight + radius) return none;
    const TrackExtents extents = model->GetTrackAutomationExtents(trackIndex);
    if (!extents.hasItems || !(extents.start <= extents.end)) return none;
    const WorkspaceView view = View();
    // canvasLeft includes the header column, so the timeline begins one header width further
    // right. The range is what is both on screen and within the track's automation.
    const float from = std::max(extents.start, view.Time(canvasLeft + kWorkspaceHeaderWidth));
    const float to = std::min(extents.end, view.Time(canvasLeft + canvasWidth));
    if (!(from < to) || curve->nodes.empty()) return none;

    // The eat drag's context: the dragged item's source stretch is excluded while it passes.
    const bool eat = IsEatDragTrack(trackIndex);
    // 0 and -1 form an empty stretch that no time satisfies, so nothing is excluded if the dragged
    // item cannot be found.
    float exStart = 0.0f;
    float exEnd = -1.0f;
    if (eat) {
        const TrackItem* dragged = model->FindItemById(dragItemId);
        if (dragged != nullptr) {
            exStart = dragged->offsetInTrack;
            exEnd = dragged->offsetInTrack + dragged->length * BodySpeedRatio(*model, &track);
        }
    }
    // These four helpers choose between the drag snapshot and the model once, so the search below
    // is the same for both. hidden, toMix and valueAt take source time; toTrack takes mix time.
    const auto hidden = [&](float t) {
        if (eat) return IsNodeHiddenByEatDrag(trackIndex, t) || (t >= exStart && t <= exEnd);
        return model->IsTrackTimeOutsideItems(trackIndex, t);
    };
    const auto toMix = [&](float s) {
        return eat ? EatDragTrackTimeToTimeline(trackIndex, s) : model->TrackTimeToTimelineNearest(trackIndex, s);
    };
    const auto toTrack = [&](float t) {
        return eat ? EatDragTimelineToTrackTime(trackIndex, t) : model->TimelineToTrackTimeNearest(trackIndex, t);
    };
    const auto valueAt = [&](float s) {
        return eat ? SampleAutomationInEatDrag(trackIndex, *curve, s, exStart, exEnd)
                   : model->AutomationValueAt(trackIndex, *curve, s);
    };

    struct Point {
        float time;
        std::int32_t node;
        float value;
    };
    std::vector<Point> points;
    // The ends of the visible range are points without a node, marked -1. Their value is sampled,
    // so the line reaches the edge even when the next node is off screen.
    points.push_back({from, -1, valueAt(toTrack(from))});
    std::vector<std::pair<float, std::int32_t>> visible;  // mix time, node
    for (std::size_t n = 0; n < curve->nodes.size(); ++n) {
        const AutomationNode& node = curve->nodes[n];
        if (hidden(node.time)) continue;
        const float t = toMix(node.time);
        // Nodes beyond the visible range are remembered too; the search further down needs them to
        // name the ends of a line that crosses the whole view.
        visible.emplace_back(t, static_cast<std::int32_t>(n));
        // The tolerance keeps a node that rounding has put just outside the range. The tiny
        // backward piece this can create is dropped by the xL > xR test.
        if (t >= from - 0.001f && t <= to + 0.001f) points.push_back({t, static_cast<std::int32_t>(n), node.value});
    }
    points.push_back({to, -1, valueAt(toTrack(to))});

    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const Point& p = points[k];
        const Point& q = points[k + 1];
        const float xL = view.X(p.time);
        const float xR = view.X(q.time);
        const float yL = LaneValueY(p.value, contentTop, contentHeight);
        const float yR = LaneValueY(q.value, contentTop, contentHeight);
        if (xL > xR || mouse.x < xL - radius || mouse.x > xR + radius) continue;
        const float dx = xR - xL;
        const float dy = yR - yL;
        const float lengthSq = dx * dx + dy * dy;
        // Pieces shorter than one pixel are skipped, which also keeps the division below away from
        // zero.
        if (lengthSq < 1.0f) continue;
        // The point on the piece closest to the mouse, as a fraction of its length. From (0,0) to
        // (100,0) with the mouse at (30,5), u is 0.3 and the distance 5. Past the right end u
        // stays at 1, and the distance is measured to that end.
        const float u = std::clamp(((mouse.x - xL) * dx + (mouse.y - yL) * dy) / lengthSq, 0.0f, 1.0f);
        const float ex = xL + u * dx - mouse.x;
        const float ey = yL + u * dy - mouse.y;
        if (ex * ex + ey * ey > radius * radius) continue;
        std::int32_t leftNode = p.node;
        std::int32_t rightNode = q.node;
        // The piece spans the view without a node at either end, so the nearest nodes on each side
        // are looked up. If one end is already a node, the other may stay -1.
        if (leftNode < 0 && rightNode < 0) {
            float leftBest = -FLT_MAX;
            float rightBest = FLT_MAX;
            for (const auto& [t, n] : visible) {
                if (t <= p.time + 0.001f && t > leftBest) {
                    leftBest = t;
                    leftNode = n;
                }
                if (t >= q.time - 0.001f && t < rightBest) {
                    rightBest = t;
                    rightNode = n;
                }
            }
            // No node that is not hidden lies on either side, so there is nothing for a gesture to
            // move.
            if (leftNode < 0 && rightNode < 0) continue;
        }
        AutomationSegmentHit hit;
        hit.hit = true;
        hit.track = trackIndex;
        hit.lane = lane;
        hit.leftNode = leftNode;
        hit.rightNode = rightNode;
        const auto& nodes = curve->nodes;
        // Values and times come from the node when there is one, even off screen, else from the
        // edge of the view. The coordinates stored below always describe the visible piece alone.
        hit.leftValue = leftNode >= 0 ? nodes[static_cast<std::size_t>(leftNode)].value : p.value;
        hit.rightValue = rightNode >= 0 ? nodes[static_cast<std::size_t>(rightNode)].value : q.value;
        hit.leftTime = leftNode >= 0 ? nodes[static_cast<std::size_t>(leftNode)].time : toTrack(p.time);
        hit.rightTime = rightNode >= 0 ? nodes[static_cast<std::size_t>(rightNode)].time : toTrack(q.time);
        hit.x0 = xL;
        hit.y0 = yL;
        hit.x1 = xR;
        hit.y1 = yR;
        // The bounds the ends may not pass: the neighbouring visible nodes, else the used range.
        bool hasRange = false;
        float lo = 0.0f;
        float hi = 0.0f;
        if (eat) {
            const float r = BodySpeedRatio(*model, &track);
            for (const EatItem& e : eatItems) {
                if (e.muted || !(e.length > 0.0f)) continue;
                // The first item sets the limits outright; taking the minimum with the initial 0
                // would pin the lower one there. Source stretches 30..36 and 50..54 give 30..54.
                lo = hasRange ? std::min(lo, e.offsetInTrack) : e.offsetInTrack;
                hi = hasRange ? std::max(hi, e.offsetInTrack + r * e.length) : e.offsetInTrack + r * e.length;
                hasRange = true;
            }
        } else {
            hasRange = model->GetTrackUsedSourceRange(trackIndex, lo, hi);
        }
        hit.leftBound = hasRange ? lo : 0.0f;
        // Looks back for the closest node that is not hidden. Without a left node the loop does
        // not run, and the start of the used range remains the limit.
        for (std::int32_t n = leftNode - 1; leftNode >= 0 && n >= 0; --n) {
            if (!hidden(nodes[static_cast<std::size_t>(n)].time)) {
                hit.leftBound = nodes[static_cast<std::size_t>(n)].time;
                break;
            }
        }
        // Falls back from the used range to the track's duration, and then to a value so large
        // that it sets no practical limit.
        hit.rightBound = hasRange ? hi : track.duration > 0.0f ? track.duration : 1e9f;
        // A right node of -1 wraps round to index 0 here, so the rightNode test in the condition
        // is what keeps the loop from running.
        for (std::size_t n = static_cast<std::size_t>(rightNode) + 1; rightNode >= 0 && n < nodes.size(); ++n) {
            if (!hidden(nodes[n].time)) {
                hit.rightBound = nodes[n].time;
                break;
            }
        }
        return hit;
    }
    return none;
}

}  // namespace qrtn
