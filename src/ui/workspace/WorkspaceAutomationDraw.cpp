// The automation lanes over the track bodies: the dashed 0 dB guides, one line per shown curve
// with its round nodes (volume on top), the nodes an eat drag carries with its clip, the box
// around a selection of nodes, and the level guides and badges of a running drag. Pure drawing
// of the model and the interaction state.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "core/Locale.h"
#include "model/AutomationCurve.h"
#include "model/MixModel.h"
#include "model/TrackTimeMap.h"
#include "ui/common/UiText.h"
#include "ui/workspace/ImGuiWorkspace.h"
#include "ui/workspace/WorkspaceLanes.h"

namespace qrtn {
namespace {

// Packed in ImGui's default order, alpha in the top byte and red in the lowest: kGreen,
// 0xff5ec522, is opaque with red 0x22, green 0xc5 and blue 0x5e. ScaleRgb and AlphaOf both rely on
// alpha being the top byte.
constexpr ImU32 kNodeOutline = 0xff1e1e1e;
constexpr ImU32 kNodeHalo = 0x3cffffff;
constexpr ImU32 kGuideFocus = 0xff5e5680;
constexpr ImU32 kGuideIdle = 0xff4e4860;
constexpr ImU32 kGreen = 0xff5ec522;
constexpr ImU32 kLevelGuide = 0xdca0a0a0;
constexpr ImU32 kBadgeFill = 0xffffffff;
constexpr ImU32 kBadgeOutline = 0xff787878;
constexpr ImU32 kBadgeText = 0xff141414;
constexpr ImU32 kSelectionBoxFill = 0x2050dcff;
constexpr ImU32 kSelectionBoxOutline = 0xaf50dcff;
// A node dragged with others counts for the highest and lowest readouts only above this value.
constexpr float kSilentValue = 0.001f;
// No pixel's key: a row key never has its top bit set.
constexpr std::uint64_t kNoPixel = ~std::uint64_t{0};

// A node at p is drawn: shown, and its circle can reach the canvas.
bool NodeInView(ImVec2 p, float clipLeft, float clipRight) {
    return !std::isnan(p.x) && p.x >= clipLeft - 8.0f && p.x <= clipRight + 8.0f;
}

// Multiplies the three colour bytes one by one and keeps alpha. Each is capped at 255 so that it
// cannot spill into the next channel, and fractions are cut: at factor 1.9 a byte of 197 gives
// 374.3 and becomes 255, one of 34 gives 64.6 and becomes 64. The factor must not be negative, as
// the result is converted to unsigned.
ImU32 ScaleRgb(ImU32 colour, float factor) {
    ImU32 out = colour & 0xff000000u;
    for (int shift : {0, 8, 16}) {
        const float c = static_cast<float>((colour >> shift) & 0xffu) * factor;
        out |= static_cast<ImU32>(std::min(255.0f, c)) << shift;
    }
    return out;
}

// Replaces the alpha byte and leaves the colour. Without the clamp, 256 would be shifted out of
// the word and turn the colour fully transparent.
ImU32 AlphaOf(ImU32 colour, int alpha) {
    return (colour & 0x00ffffffu) | (static_cast<ImU32>(std::clamp(alpha, 0, 255)) << 24);
}

// A badge box beside a node: text in a white box with a grey outline; stripe draws the lane's
// colour down its left side.
void DrawBadge(ImDrawList* list, ImVec2 node, const std::string& text, bool below, ImU32 stripe, bool withStripe) {
    // AutomationNodeScreenPos answers x = -1 for a node it cannot find, so this test also drops
    // the badge of a missing node.
    if (node.x < 0.0f || text.empty()) return;
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const float x0 = node.x + 8.0f;
    const float h = size.y + 6.0f;
    // The box keeps 8 pixels from the node on either side. With text 13 high, h is 19: above the
    // node the box starts at node.y - 27 and ends at node.y - 8.
    const float y0 = below ? node.y + 8.0f : node.y - h - 8.0f;
    // The text starts 8 pixels in beside a stripe and 5 without one; both widths leave 5 pixels to
    // its right (8 + 5 = 13, 5 + 5 = 10).
    const float w = size.x + (withStripe ? 13.0f : 10.0f);
    list->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + w, y0 + h), kBadgeFill, 2.0f);
    list->AddRect(ImVec2(x0, y0), ImVec2(x0 + w, y0 + h), kBadgeOutline, 2.0f, 0, 1.0f);
    if (withStripe) list->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + 3.0f, y0 + h), stripe, 2.0f);
    UiDrawListText(list, ImVec2(x0 + (withStripe ? 8.0f : 5.0f), y0 + 3.0f), kBadgeText, text);
}

}  // namespace

// Thins a line to at most four points per pixel column: the first, the last, the topmost and the
// lowest, in their old order, so the line enters, leaves and fills the column as before. Points in
// one column with y 5, 9, 2, 7, 6 keep 5, 9, 2, 6. Only neighbouring points are compared, so the
// points must already be sorted by x.
void MergeColumnPoints(std::vector<ImVec2>& points) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < points.size();) {
        const float column = std::floor(points[i].x);
        std::size_t top = i;
        std::size_t bottom = i;
        std::size_t j = i + 1;
        for (; j < points.size() && std::floor(points[j].x) == column; ++j) {
            if (points[j].y < points[top].y) top = j;
            if (points[j].y > points[bottom].y) bottom = j;
        }
        // These indices never decrease (i, then the two extremes in order, then j - 1), so
        // comparing each with the one before finds every duplicate; a lone point yields four equal
        // indices and is kept once.
        const std::size_t keep[4] = {i, std::min(top, bottom), std::max(top, bottom), j - 1};
        // Copied first: the kept points move down over the run.
        const ImVec2 kept[4] = {points[keep[0]], points[keep[1]], points[keep[2]], points[keep[3]]};
        for (int k = 0; k < 4; ++k) {
            if (k == 0 || keep[k] != keep[k - 1]) points[out++] = kept[k];
        }
        // At most j - i points were written for this run, so out has not passed j and the runs
        // still to be read are intact.
        i = j;
    }
    points.resize(out);
}

// The plus flag prints a sign for gains as well as cuts. snprintf bounds the text to the buffer
// and ends it with a zero.
std::string FormatAutomationDb(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%+.2f dB", static_cast<double>(AutomationValueToDb(value)));
    return buffer;
}

// What one track's lanes are drawn with this frame.
struct ImGuiWorkspace::LaneDrawContext {
    int trackIndex = -1;
    float clipLeft = 0.0f;
    float clipRight = 0.0f;
    float contentTop = 0.0f;
    float contentHeight = 0.0f;
    // True while this track is the one an eat drag works on. It switches the time mapping, the
    // hiding of nodes and the guides to the drag's state, and turns the lane cache off.
    bool eat = false;
    const TrackItem* dragged = nullptr;
    // Track time that passes per unit of timeline time inside a clip; it converts a clip's length
    // to track time and a node's time back to the timeline.
    float ratio = 1.0f;
    // The dragged clip's range in track time. The defaults, 0 to -1, form an empty range that no
    // time falls into, which is what remains when no clip is dragged.
    float excludeStart = 0.0f;
    float excludeEnd = -1.0f;
    // Screen x of the earliest start and latest end among the track's pieces, not yet cut to the
    // view.
    float spanLeft = 0.0f;
    float spanRight = 0.0f;
    // Points at a local of DrawTrackAutomation, so the context must not outlive that call.
    const TrackTimeMap* map = nullptr;

    float Y(float value) const { return LaneValueY(value, contentTop, contentHeight); }
};

// Gives -1 when there is no such track or its deck is outside 0 to 3, the decks this code looks up
// in the layout. The drag readouts test for y >= 0 before they draw a guide.
float ImGuiWorkspace::AutomationValueToLaneY(int trackIndex, float value) const {
    const MixTrack* track = model != nullptr ? model->GetTrack(trackIndex) : nullptr;
    if (track == nullptr || track->deckIndex < 0 || track->deckIndex > 3) return -1.0f;
    return LaneValueY(value, layout.contentTop[track->deckIndex], layout.contentHeight[track->deckIndex]);
}

// Looks the node up afresh, so a track, lane or index that no longer exists gives (-1, -1) instead
// of a read past the curve's end.
ImVec2 ImGuiWorkspace::AutomationNodeScreenPos(int trackIndex, int lane, int node) const {
    const MixTrack* track = model != nullptr ? model->GetTrack(trackIndex) : nullptr;
    const AutomationCurve* curve = track != nullptr ? LaneCurve(*track, lane) : nullptr;
    if (curve == nullptr || node < 0 || static_cast<std::size_t>(node) >= curve->nodes.size()) {
        return ImVec2(-1.0f, -1.0f);
    }
    const AutomationNode& n = curve->nodes[static_cast<std::size_t>(node)];
    return ImVec2(TimeToScreenX(model->TrackTimeToTimelineNearest(trackIndex, n.time)),
                  AutomationValueToLaneY(trackIndex, n.value));
}

// Fills the context, draws the guides while measuring the span of the pieces, then takes each
// shown lane from geometry to drawing. The order matters: the span is part of the cache key, so
// the guides come before the cache is consulted.
void ImGuiWorkspace::DrawTrackAutomation(ImDrawList* drawList, const MixTrack& track, int trackIndex, float clipLeft,
                                         float clipRight, float contentTop, float contentHeight, bool greyed) {
    if (model == nullptr) return;
    LaneDrawContext c;
    c.trackIndex = trackIndex;
    c.clipLeft = clipLeft;
    c.clipRight = clipRight;
    c.contentTop = contentTop;
    c.contentHeight = contentHeight;
    c.eat = IsEatDragTrack(trackIndex);
    c.ratio = BodySpeedRatio(*model, &track);
    if (c.eat) {
        // The clip may not be found; the excluded range then stays empty. Otherwise a clip at
        // offset 10 of length 4 at ratio 2 excludes track times 10 to 18.
        c.dragged = model->FindItemById(dragItemId);
        if (c.dragged != nullptr) {
            c.excludeStart = c.dragged->offsetInTrack;
            c.excludeEnd = c.dragged->offsetInTrack + c.ratio * c.dragged->length;
        }
    }
    // This may view laneItems_, which a later call of TrackItemsInOrder can overwrite. Both the
    // map and the cache key below are made from it, so no such call may come in between.
    const std::span<const TrackItem* const> items = TrackItemsInOrder(trackIndex);
    const TrackTimeMap map(*model, trackIndex, items);
    c.map = &map;

    // The guide lights up under the node held or hovered on this track, green at 0 dB.
    const NodeIdentity& focus = pressedNode.Valid() && pressedNode.track == trackIndex ? pressedNode
                                : hoveredNode.Valid() && hoveredNode.track == trackIndex ? hoveredNode
                                                                                          : NodeIdentity{};
    ImU32 guide = kGuideIdle;
    float guideThickness = 1.0f;
    if (focus.Valid()) {
        guide = kGuideFocus;
        guideThickness = 2.0f;
        const AutomationCurve* curve = LaneCurve(track, focus.lane);
        if (curve != nullptr && static_cast<std::size_t>(focus.node) < curve->nodes.size() &&
            std::fabs(curve->nodes[static_cast<std::size_t>(focus.node)].value - 0.5f) < 0.001f) {
            guide = kGreen;
        }
    }
    // Done after the focus colours are chosen, so that a greyed track shows neither the focus
    // colour nor the green as such.
    if (greyed) guide = GrayscaleColor(guide, 1.0f);
    const float y0 = contentTop + contentHeight * 0.3333333f;

    bool anyPiece = false;
    float spanStart = 0.0f;
    float spanEnd = 0.0f;
    // Draws one clip's guide and widens the span by it. The first piece sets the span outright,
    // since a minimum with the initial 0 would stretch it to the start of the timeline: pieces 30
    // to 40 and 50 to 65 give 30 to 65. The negated test also turns away a NaN length.
    const auto piece = [&](float start, float length) {
        if (!(length > 0.0f)) return;
        DrawZeroDbGuide(drawList, start, length, clipLeft, clipRight, y0, guide, guideThickness);
        spanStart = anyPiece ? std::min(spanStart, start) : start;
        spanEnd = anyPiece ? std::max(spanEnd, start + length) : start + length;
        anyPiece = true;
    };
    // During the drag the pieces come from the drag's own list, not from the model's items.
    if (c.eat) {
        for (const EatItem& e : eatItems) piece(e.startTime, e.length);
    } else {
        for (const TrackItem* item : items) piece(item->startTime, item->length);
    }
    c.spanLeft = anyPiece ? TimeToScreenX(spanStart) : clipLeft;
    c.spanRight = anyPiece ? TimeToScreenX(spanEnd) : clipRight;

    // A steady view of an unchanged track draws the geometry its lanes had last frame.
    TrackLaneCache* cache = nullptr;
    if (!c.eat) {
        // Resized before the pointer into it is taken, because growing moves the elements. It only
        // grows, so trackIndex must be below the model's track count.
        if (laneCache_.size() < model->GetTrackCount()) laneCache_.resize(model->GetTrackCount());
        cache = &laneCache_[static_cast<std::size_t>(trackIndex)];
        // A changed key unbuilds all four lanes, hidden ones too. A lane hidden now is then built
        // when it is next shown, instead of coming back with geometry of an older view.
        if (!RefreshLaneGeometryKey(c, track, items, cache->key)) {
            for (LaneGeometry& g : cache->lanes) g.built = false;
        }
    }
    // Volume last, so that it lies on top.
    for (const int lane : {3, 2, 1, 0}) {
        if (!LaneShown(track, lane)) continue;
        const AutomationCurve& curve = *LaneCurve(track, lane);
        const ImU32 colour = greyed ? AutomationLaneGreyColour(lane) : AutomationLaneColour(lane);
        const float radius = AutomationLaneRadius(lane);
        LaneGeometry& g = cache != nullptr ? cache->lanes[lane] : eatLane_;
        // During an eat drag the lanes share one geometry, so each is built and drawn before the
        // next overwrites it.
        if (cache == nullptr || !g.built) BuildLaneGeometry(c, curve, g);
        DrawAutomationCurve(drawList, c, curve, g, colour, 2.0f, lane, radius);
        DrawEatDragCarriedNodes(drawList, c, curve, colour, 2.0f, lane, radius);
    }
}

// Collects the plain values that BuildLaneGeometry's result depends on. A new input to that
// geometry must be added here or to the rest of the key, or a lane keeps stale lines and nodes.
// Colour, selection and hover are left out because they are applied at drawing.
ImGuiWorkspace::LaneGeometryKey::Scalars ImGuiWorkspace::LaneGeometryScalars(const LaneDrawContext& c,
                                                                             const MixTrack& track) const {
    LaneGeometryKey::Scalars out;
    out.revision = model->revision;
    out.zoomH = zoomH;
    out.scrollX = scrollX;
    out.areaLeft = areaLeft;
    out.clipLeft = c.clipLeft;
    out.clipRight = c.clipRight;
    out.contentTop = c.contentTop;
    out.contentHeight = c.contentHeight;
    out.spanLeft = c.spanLeft;
    out.spanRight = c.spanRight;
    out.trackStart = track.startTime;
    out.masterBpm = model->doc.masterBPM;
    out.barDuration = model->GetTrackBarDuration(&track);
    out.speedRatio = model->GetTrackSpeedRatio(&track);
    return out;
}

// Compares and updates in one call: true when nothing changed, otherwise the key takes the present
// state and false is returned. The change is reported once, since the next call finds the key up
// to date, so the caller must discard the old geometry at once.
bool ImGuiWorkspace::RefreshLaneGeometryKey(const LaneDrawContext& c, const MixTrack& track,
                                            std::span<const TrackItem* const> items, LaneGeometryKey& key) const {
    const LaneGeometryKey::Scalars scalars = LaneGeometryScalars(c, track);
    const TrackItem* base = model->doc.items.data();
    // Equal sizes are required first, as the loop indexes the key's items by those of the track.
    bool same = scalars == key.scalars && items.size() == key.items.size();
    for (std::size_t i = 0; same && i < items.size(); ++i) {
        // The item's position in the document is compared as well as its contents, so a reordering
        // counts as a change even among equal items.
        same = *items[i] == key.items[i] && items[i] - base == key.itemSlots[i];
    }
    // A curve unchanged since the key took its copy still shares its storage: no node compared.
    for (int lane = 0; same && lane < 4; ++lane) same = key.curves[lane] == LaneCurve(track, lane)->nodes;
    if (same) return true;
    key.scalars = scalars;
    key.items.clear();
    key.itemSlots.clear();
    for (const TrackItem* item : items) {
        key.items.push_back(*item);
        key.itemSlots.push_back(item - base);
    }
    for (int lane = 0; lane < 4; ++lane) key.curves[lane] = LaneCurve(track, lane)->nodes;
    return false;
}

// Hands out a track's slice of the buckets, from its start to the next track's start, which is why
// the bounds test needs one entry past the track. While the buckets are not valid it asks the
// model and keeps the answer in laneItems_, so such a span lasts only until the next fallback.
std::span<const TrackItem* const> ImGuiWorkspace::TrackItemsInOrder(int trackIndex) {
    if (laneBucketsValid_ && trackIndex >= 0 && static_cast<std::size_t>(trackIndex) + 1 < laneBucketStart_.size()) {
        const auto k = static_cast<std::size_t>(trackIndex);
        return {laneBucketItems_.data() + laneBucketStart_[k],
                static_cast<std::size_t>(laneBucketStart_[k + 1] - laneBucketStart_[k])};
    }
    laneItems_ = std::as_const(*model).GetItemsOfTrack(trackIndex);
    return laneItems_;
}

// Groups the items by track in one array, by counting, summing and placing. Items on tracks 0, 2,
// 0 of three give the counts 2, 0, 1 and the starts 0, 2, 2, 3, so track 1 has the empty slice 2
// to 2. The entries point into model->doc.items and hold only while that vector is neither resized
// nor reordered.
void ImGuiWorkspace::BuildLaneBuckets() {
    const std::vector<TrackItem>& all = model->doc.items;
    const std::size_t tracks = model->GetTrackCount();
    laneBucketStart_.assign(tracks + 1, 0);
    for (const TrackItem& item : all) {
        // Counted one place up, so that the running sum below turns entry k into the start of
        // track k.
        if (model->IsTrackIndex(item.trackIndex)) ++laneBucketStart_[static_cast<std::size_t>(item.trackIndex) + 1];
    }
    for (std::size_t k = 0; k < tracks; ++k) laneBucketStart_[k + 1] += laneBucketStart_[k];
    // A moving write position per track; the starts themselves must stay, as they mark the slices.
    laneBucketFill_.assign(laneBucketStart_.begin(), laneBucketStart_.end() - 1);
    laneBucketItems_.resize(static_cast<std::size_t>(laneBucketStart_[tracks]));
    for (const TrackItem& item : all) {
        // Must skip the same items as the counting pass, or a bucket would overflow into the next
        // one.
        if (!model->IsTrackIndex(item.trackIndex)) continue;
        laneBucketItems_[static_cast<std::size_t>(laneBucketFill_[static_cast<std::size_t>(item.trackIndex)]++)] = &item;
    }
    // Each bucket in start order, ties in item order, as MixModel::GetItemsOfTrack lists them.
    for (std::size_t k = 0; k < tracks; ++k) {
        const auto first = laneBucketItems_.begin() + laneBucketStart_[k];
        const auto last = laneBucketItems_.begin() + laneBucketStart_[k + 1];
        // An insertion sort, cheap when items are nearly in order. The strict comparison leaves
        // equal starts unswapped, and an empty bucket starts at its end, not one beyond it.
        for (auto i = first + (first != last ? 1 : 0); i < last; ++i) {
            for (auto j = i; j > first && (*(j - 1))->startTime > (*j)->startTime; --j) std::iter_swap(j - 1, j);
        }
    }
    laneBucketsValid_ = true;
}

// Draws dashes of 4 pixels with gaps of 4, cutting the last at the visible end: from 100 to 110 it
// draws 100 to 104 and 108 to 110. The dashes are counted from the visible left edge, so no time
// goes into the part off screen.
void ImGuiWorkspace::DrawZeroDbGuide(ImDrawList* drawList, float start, float length, float clipLeft, float clipRight,
                                     float y0, ImU32 colour, float thickness) {
    const float xs = TimeToScreenX(start);
    const float xe = TimeToScreenX(start + length);
    if (xe < clipLeft || xs > clipRight) return;
    const float b = std::min(clipRight, xe);
    for (float a = std::max(clipLeft, xs); b > a; a += 8.0f) {
        drawList->AddLine(ImVec2(a, y0), ImVec2(std::min(b, a + 4.0f), y0), colour, thickness);
    }
}

// Turns a curve into what is drawn of it: a screen position for each node, a thinned line across
// the visible span, and the plain nodes worth drawing. It reads no selection, hover or colour, so
// the result can serve many frames.
void ImGuiWorkspace::BuildLaneGeometry(const LaneDrawContext& c, const AutomationCurve& curve, LaneGeometry& g) {
    // Set before the early return below, so that an empty curve is not built again every frame.
    g.built = true;
    // One counter numbers the builds of all lanes. The drawing code compares this number instead
    // of the points to learn whether the geometry is the same.
    g.build = ++laneGeometryBuilds_;
    g.nodes.clear();
    g.line.clear();
    g.plain.clear();
    g.covered.clear();
    if (curve.nodes.empty()) return;
    const int ti = c.trackIndex;
    // Outside a drag, a node is hidden when its time lies in none of the track's items. In an eat
    // drag, the nodes within the dragged clip are hidden too, as DrawEatDragCarriedNodes draws
    // them with the clip.
    const auto hidden = [&](float t) {
        if (c.eat) {
            return IsNodeHiddenByEatDrag(ti, t) || (c.dragged != nullptr && t >= c.excludeStart && t <= c.excludeEnd);
        }
        return c.map->IsOutsideItems(t);
    };
    const auto nodeX = [&](float t) {
        return TimeToScreenX(c.eat ? EatDragTrackTimeToTimeline(ti, t) : c.map->ToTimelineNearest(t));
    };
    // The way back from nodeX: screen x to timeline time, to track time, to the curve's value
    // there. It supplies the heights at the two ends of the line.
    const auto valueAtX = [&](float x) {
        const float mix = ScreenXToTime(x);
        if (c.eat) {
            return SampleAutomationInEatDrag(ti, curve, EatDragTimelineToTrackTime(ti, mix), c.excludeStart,
                                             c.excludeEnd);
        }
        return MixModel::AutomationValueAt(*c.map, curve, c.map->FromTimelineNearest(mix));
    };

    // Node positions once: NaN x marks a hidden node.
    std::vector<ImVec2>& nodes = g.nodes;
    float left = c.spanLeft;
    float right = c.spanRight;
    for (const AutomationNode& n : curve.nodes) {
        if (hidden(n.time)) {
            // A hidden node still takes its place, because index k here must match curve.nodes and
            // the node numbers in the selection.
            nodes.emplace_back(NAN, 0.0f);
            continue;
        }
        const float x = nodeX(n.time);
        nodes.emplace_back(x, c.Y(n.value));
        left = std::min(left, x);
        right = std::max(right, x);
    }
    // Cut to the view only after the nodes have widened the span, so the ends to be sampled are
    // never outside the visible range.
    left = std::max(left, c.clipLeft);
    right = std::min(right, c.clipRight);

    std::vector<ImVec2>& points = g.line;
    // Sampling the edge lets the line enter at the right height when the node before it is off
    // screen.
    points.emplace_back(left, c.Y(valueAtX(left)));
    bool anyNode = false;
    for (const ImVec2& p : nodes) {
        if (std::isnan(p.x) || p.x < left || p.x > right) continue;
        const ImVec2& last = points.back();
        // Both distances must be small. After (100, 50) a node at (100.3, 50.2) is skipped, while
        // one at (100.3, 60) stays, since it makes a visible step.
        if (std::fabs(p.x - last.x) < 0.5f && std::fabs(p.y - last.y) < 0.5f) continue;
        points.push_back(p);
        anyNode = true;
    }
    // With no node in between, the two sampled ends alone form the line. If the last node already
    // reaches the right edge, no further point is needed.
    if (!anyNode || points.back().x < right) points.emplace_back(right, c.Y(valueAtX(right)));
    // Stable, in place (nodes at one time keep their order) and without a buffer: the points
    // come nearly in order.
    for (std::size_t i = 1; i < points.size(); ++i) {
        for (std::size_t j = i; j > 0 && points[j - 1].x > points[j].x; --j) std::swap(points[j - 1], points[j]);
    }
    MergeColumnPoints(points);

    // Must come before the loop below, which reads covered to leave out the nodes that later ones
    // hide.
    MarkCoveredNodes(nodes, c.clipLeft, c.clipRight, g.covered);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        if (NodeInView(nodes[k], c.clipLeft, c.clipRight) && g.covered[k] == 0) g.plain.push_back(nodes[k]);
    }
}

// Draws the line, then the hover highlight, then the nodes, so nodes lie on top. If no node of the
// lane is selected or hovered, the ready list of plain nodes is taken as a whole; otherwise the
// nodes are walked one by one.
void ImGuiWorkspace::DrawAutomationCurve(ImDrawList* drawList, const LaneDrawContext& c, const AutomationCurve& curve,
                                         LaneGeometry& g, ImU32 colour, float thickness, int lane,
                                         float radius) {
    if (curve.nodes.empty()) return;
    const int ti = c.trackIndex;
    const std::vector<ImVec2>& points = g.line;
    if (points.size() >= 2) {
        // The recording's key holds the build number in place of the points. The drawing returns
        // true because it depends on nothing beyond that key and the list's look.
        g.lineDraw.Draw(drawList, FrameLook(drawList), LaneGeometryLine{g.build, colour, thickness}, [&] {
            drawList->AddPolyline(points.data(), static_cast<int>(points.size()), colour, 0, thickness);
            return true;
        });
    }

    // The line the crossing cycler points at, brightened and flashing as it is first hovered.
    if (hoveredLine.active && hoveredLine.track == ti && hoveredLine.lane == lane) {
        // The flash falls from 1 to 0 in 0.15 seconds: at 0.06 seconds it is 0.6. A negative
        // lineHoverStart means no flash.
        float flash = 0.0f;
        if (lineHoverStart >= 0.0) {
            const double elapsed = ImGui::GetTime() - lineHoverStart;
            if (elapsed >= 0.0 && elapsed < 0.15) flash = 1.0f - static_cast<float>(elapsed / 0.15);
        }
        // The steady level is a floor, so the flash shows only while it is above it: for the first
        // 0.03 seconds on a picked line, 0.045 on others.
        const float level = std::max(flash, hoveredLine.isPick ? 0.8f : 0.7f);
        if (level > 0.01f) {
            const ImU32 bright = ScaleRgb(colour, 1.0f + 0.9f * level);
            const ImVec2 a(hoveredLine.x0, hoveredLine.y0);
            const ImVec2 b(hoveredLine.x1, hoveredLine.y1);
            // A wide translucent line first, then the sharp one over it: at thickness 2 the glow
            // is 6 wide.
            drawList->AddLine(a, b, AlphaOf(bright, static_cast<int>(level * 90.0f)), thickness + 4.0f);
            drawList->AddLine(a, b, AlphaOf(bright, 255), thickness);
        }
    }

    // With no node of the lane selected or hovered, every node drawn is plain.
    const WorkspaceNodeRef laneStart{ti, lane, std::numeric_limits<std::int32_t>::min()};
    // One search from the lowest possible node number finds the lane's first selected node, if it
    // has one. This relies on the set being ordered by track, then lane, then node; a hit in
    // another lane means none is selected here.
    const auto selectedHere = selectedNodes.lower_bound(laneStart);
    const bool anySelected = selectedHere != selectedNodes.end() && selectedHere->track == ti &&
                             selectedHere->lane == lane;
    if (!anySelected && !(hoveredNode.track == ti && hoveredNode.lane == lane)) {
        if (g.plain.empty()) return;
        // The same nodes from the same stamp where the last frame put them are taken as they stand.
        const NodeStamp& stamp = FindNodeStamp(drawList, radius, colour);
        const DrawLook& look = FrameLook(drawList);
        // The build and stamp are compared before Reuse is called, because a successful Reuse has
        // already appended the old nodes to the list.
        if (g.plainBuild == g.build && g.plainStamp == stamp.serial && g.plainPlaced.Reuse(drawList, look)) return;
        // Mark and Drawn must enclose exactly the stamped nodes: what is appended between them is
        // what the next frame may take over.
        g.plainPlaced.Mark(drawList, look);
        StampCopies(drawList, stamp.vertices, stamp.indices, g.plain.data(), static_cast<int>(g.plain.size()));
        g.plainPlaced.Drawn(drawList);
        g.plainBuild = g.build;
        g.plainStamp = stamp.serial;
        return;
    }
    // From here on highlighted nodes are mixed in, so a placement noted earlier must not be taken
    // for this frame's drawing.
    g.plainPlaced.Forget();
    const std::vector<ImVec2>& nodes = g.nodes;
    const bool dragging = pressedNode.Valid() && dragMoved;
    const auto inView = [&](ImVec2 p) { return NodeInView(p, c.clipLeft, c.clipRight); };
    // Runs of plain nodes are stamped together, in their order among the others.
    if (plainNodes_.size() < nodes.size()) plainNodes_.resize(nodes.size());
    // plainNodes_ keeps its size from call to call; only its first plainCount_ entries are the run
    // being gathered.
    plainCount_ = 0;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const ImVec2 p = nodes[k];
        if (!inView(p)) continue;
        const WorkspaceNodeRef ref{ti, lane, static_cast<std::int32_t>(k)};
        const bool selected = selectedNodes.count(ref) != 0;
        const bool hovered =
            hoveredNode.track == ti && hoveredNode.lane == lane && hoveredNode.node == static_cast<std::int32_t>(k);
        if (!selected && !hovered) {
            // A plain node that a later shown node of the lane lands on the pixel of is drawn
            // over by that one, in any of its looks: zoomed out, nodes at one level cost nothing.
            if (g.covered[k] != 0) continue;
            plainNodes_[static_cast<std::size_t>(plainCount_++)] = p;
            continue;
        }
        // The run gathered so far is drawn before the highlighted node, and plain nodes after it
        // form a new run. Without this flush, earlier nodes would end up on top of it.
        DrawPlainNodes(drawList, radius, colour);
        // Selection wins where a node is both selected and hovered. The halo appears only once a
        // drag has moved.
        if (selected) {
            if (dragging) {
                drawList->AddCircleFilled(p, radius + 4.0f, kNodeHalo, 0);
                drawList->AddCircle(p, radius + 4.0f, colour, 0, 1.0f);
            }
            drawList->AddCircle(p, radius + 1.0f, kNodeOutline, 0, 1.0f);
            drawList->AddCircle(p, radius, colour, 0, 2.0f);
            // The white centre needs a radius above 2.5; below that the rings leave no room for
            // it.
            if (radius - 2.0f > 0.5f) {
                drawList->AddCircleFilled(p, radius - 2.0f, 0xffffffff, 0);
                drawList->AddCircle(p, radius - 2.0f, kNodeOutline, 0, 1.0f);
            }
        } else {
            drawList->AddCircle(p, radius + 2.0f, 0xffffffff, 0, 1.0f);
            drawList->AddCircleFilled(p, radius, colour, 0);
            drawList->AddCircle(p, radius, kNodeOutline, 0, 1.0f);
        }
    }
    // The nodes after the last highlighted one are still waiting here.
    DrawPlainNodes(drawList, radius, colour);
}

// Walks from the last node to the first, so the node drawn last claims its pixel and earlier ones
// on it are marked covered. Nodes 0 at (100.2, 50.7) and 1 at (100.9, 50.1) share pixel (100, 50):
// node 0 is covered, node 1 is not. Nodes out of view take no part.
void ImGuiWorkspace::MarkCoveredNodes(const std::vector<ImVec2>& nodes, float clipLeft, float clipRight,
                                      std::vector<char>& covered) {
    covered.assign(nodes.size(), 0);
    // A power of two, so that a mask can wrap the slot, and at least twice the node count, so that
    // the probing below meets a free slot and ends.
    std::size_t slots = 16;
    while (slots < 2 * nodes.size()) slots *= 2;
    nodePixels_.assign(slots, kNoPixel);
    const std::size_t mask = slots - 1;
    for (std::size_t k = nodes.size(); k-- > 0;) {
        const ImVec2 p = nodes[k];
        if (!NodeInView(p, clipLeft, clipRight)) continue;
        // Both floors held to 32 bits (by a truncation stepped down, not a call of floor); the
        // row's offset keeps every key off kNoPixel.
        const auto floored = [](float v) {
            // Held in range first, since converting a float that does not fit the integer is
            // undefined.
            const float held = std::fmax(-1.0e9f, std::fmin(1.0e9f, v));
            auto whole = static_cast<std::int32_t>(held);
            // The conversion cuts toward zero: -0.5 becomes 0, which is above -0.5, so it steps
            // down to -1.
            if (held < static_cast<float>(whole)) --whole;
            // With values from -1e9 to 1e9, adding 0x40000000 gives 73741824 to 2073741824: never
            // negative, and below the top bit.
            return static_cast<std::uint32_t>(whole + 0x40000000);
        };
        const std::uint32_t column = floored(p.x);
        const std::uint32_t row = floored(p.y);
        const std::uint64_t pixel = (static_cast<std::uint64_t>(column) << 32) | row;
        // The multiplication spreads neighbouring pixels over the table; the shift takes the
        // product's upper bits, which are the better mixed ones.
        std::size_t slot = static_cast<std::size_t>((pixel * 0x9e3779b97f4a7c15ull) >> 40) & mask;
        while (nodePixels_[slot] != kNoPixel && nodePixels_[slot] != pixel) slot = (slot + 1) & mask;
        if (nodePixels_[slot] == pixel) {
            covered[k] = 1;
        } else {
            nodePixels_[slot] = pixel;
        }
    }
}

// Draws the gathered run and empties it, so a second call with nothing new gathered draws nothing.
void ImGuiWorkspace::DrawPlainNodes(ImDrawList* drawList, float radius, ImU32 colour) {
    StampPlainNodes(drawList, radius, colour, plainNodes_.data(), plainCount_);
    plainCount_ = 0;
}

void ImGuiWorkspace::StampPlainNodes(ImDrawList* drawList, float radius, ImU32 colour, const ImVec2* at, int count) {
    // Returns before the lookup, so an empty run neither searches for a stamp nor makes one.
    if (count <= 0) return;
    const NodeStamp& stamp = FindNodeStamp(drawList, radius, colour);
    // The same vertices the two calls would emit, moved to each node.
    StampCopies(drawList, stamp.vertices, stamp.indices, at, count);
}

// Finds the finished vertices of one plain node for this radius, colour and list state, or draws
// them once and keeps them. A later call may clear or extend nodeStamps_, so the reference should
// be used before the next one.
ImGuiWorkspace::NodeStamp& ImGuiWorkspace::FindNodeStamp(ImDrawList* drawList, float radius, ImU32 colour) {
    const ImDrawListSharedData* shared = drawList->_Data;
    // The outline's texture coordinates come from the font atlas, which a rebuild moves.
    const ImVec2 uvWhite = shared->TexUvWhitePixel;
    // Entry 1 belongs to lines one pixel wide, the thickness of the outline. Without the table a
    // zero value stands in, so stamps still compare equal.
    const ImVec4 uvLine = shared->TexUvLines != nullptr ? shared->TexUvLines[1] : ImVec4();
    const auto sameUv = [&](const NodeStamp& s) {
        return s.uvWhite.x == uvWhite.x && s.uvWhite.y == uvWhite.y && s.uvLine.x == uvLine.x &&
               s.uvLine.y == uvLine.y && s.uvLine.z == uvLine.z && s.uvLine.w == uvLine.w;
    };
    NodeStamp* stamp = nullptr;
    for (NodeStamp& s : nodeStamps_) {
        if (s.shared == shared && s.flags == drawList->Flags && s.maxError == shared->CircleSegmentMaxError &&
            sameUv(s) && s.radius == radius && s.colour == colour) {
            stamp = &s;
            break;
        }
    }
    if (stamp == nullptr) {
        // A handful of looks (lane colours, greyed, two radii); a changed style starts over.
        if (nodeStamps_.size() >= 16) nodeStamps_.clear();
        NodeStamp& s = nodeStamps_.emplace_back();
        s.shared = shared;
        s.flags = drawList->Flags;
        s.maxError = shared->CircleSegmentMaxError;
        s.uvWhite = uvWhite;
        s.uvLine = uvLine;
        s.radius = radius;
        s.colour = colour;
        // A new number for every stamp made: geometry that remembers the serial of a cleared stamp
        // cannot mistake a new one for it.
        s.serial = ++nodeStampSerial_;
        ImDrawList scratch(const_cast<ImDrawListSharedData*>(shared));
        // The reset gives the scratch list the draw command that shapes are added to. It also sets
        // the flags to the shared defaults, so the target list's flags are copied after it.
        scratch._ResetForNewFrame();
        scratch.Flags = drawList->Flags;
        scratch.PushClipRectFullScreen();
        scratch.PushTextureID(drawList->_CmdHeader.TextureId);
        // Drawn around the origin, so that a copy needs only the node's position added to each
        // vertex. The fill comes before the outline, as for nodes drawn singly.
        scratch.AddCircleFilled(ImVec2(0.0f, 0.0f), radius, colour, 0);
        scratch.AddCircle(ImVec2(0.0f, 0.0f), radius, kNodeOutline, 0, 1.0f);
        s.vertices.assign(scratch.VtxBuffer.begin(), scratch.VtxBuffer.end());
        s.indices.assign(scratch.IdxBuffer.begin(), scratch.IdxBuffer.end());
        stamp = &s;
    }
    return *stamp;
}

// Draws the nodes inside the dragged clip at the place the clip is held over, joined by their own
// line. Nothing is cached, as the clip moves with the drag.
void ImGuiWorkspace::DrawEatDragCarriedNodes(ImDrawList* drawList, const LaneDrawContext& c,
                                             const AutomationCurve& curve, ImU32 colour, float thickness, int lane,
                                             float radius) {
    if (!c.eat || c.dragged == nullptr) return;
    struct Carried {
        ImVec2 p;
        std::int32_t node;
    };
    std::vector<Carried> carried;
    for (std::size_t k = 0; k < curve.nodes.size(); ++k) {
        const AutomationNode& n = curve.nodes[k];
        // Both ends are inclusive, just as where BuildLaneGeometry hides these nodes, so a node on
        // the edge is drawn here and not there as well.
        if (n.time < c.excludeStart || n.time > c.excludeEnd) continue;
        // Track time to the clip's present place: with offset 10, ratio 2 and start 60, a node at
        // 14 lands at (14 - 10) / 2 + 60 = 62.
        const float x = TimeToScreenX((n.time - c.dragged->offsetInTrack) / c.ratio + c.dragged->startTime);
        carried.push_back({ImVec2(x, c.Y(n.value)), static_cast<std::int32_t>(k)});
    }
    // Sorting breaks the link between position and index, so each entry carries its node number
    // for the selection test below. Stable, so nodes at one x keep their order.
    std::stable_sort(carried.begin(), carried.end(), [](const Carried& a, const Carried& b) { return a.p.x < b.p.x; });
    if (carried.size() >= 2) {
        std::vector<ImVec2> line;
        for (const Carried& k : carried) line.push_back(k.p);
        drawList->AddPolyline(line.data(), static_cast<int>(line.size()), colour, 0, thickness);
    }
    for (const Carried& k : carried) {
        if (selectedNodes.count(WorkspaceNodeRef{c.trackIndex, lane, k.node}) != 0) {
            drawList->AddCircle(k.p, radius + 1.0f, kNodeOutline, 0, 1.0f);
            drawList->AddCircle(k.p, radius, colour, 0, 2.0f);
            if (radius - 2.0f > 0.5f) {
                drawList->AddCircleFilled(k.p, radius - 2.0f, 0xffffffff, 0);
                drawList->AddCircle(k.p, radius - 2.0f, kNodeOutline, 0, 1.0f);
            }
        } else {
            drawList->AddCircleFilled(k.p, radius, colour, 0);
            drawList->AddCircle(k.p, radius, kNodeOutline, 0, 1.0f);
        }
    }
}

// Dash and gap are both d long and the last dash is cut at right: at 0 dB, from 0 to 10, it draws
// 0 to 4 and 8 to 10.
void ImGuiWorkspace::DrawLevelGuide(ImDrawList* drawList, float y, bool atZero, float left, float right) {
    const float d = atZero ? 4.0f : 2.0f;
    const ImU32 colour = atZero ? kGreen : kLevelGuide;
    const float thickness = atZero ? 2.0f : 1.0f;
    for (float x = left; x < right; x += 2.0f * d) {
        drawList->AddLine(ImVec2(x, y), ImVec2(std::min(right, x + d), y), colour, thickness);
    }
}

// Labels a running drag from the model's present values: one held node gets a badge with its
// lane's name, several get badges on the highest and lowest, and a dragged segment gets one at
// each end.
void ImGuiWorkspace::DrawAutomationDragReadouts(const DeckLayoutInfo&, ImVec2 origin, ImVec2 size) {
    const float left = origin.x;
    const float right = origin.x + size.x;
    if (model == nullptr || !(right > left)) return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Returns false and leaves *value alone when the track, lane or node cannot be found, so the
    // callers' starting values are not shown as readings.
    const auto nodeValue = [&](const NodeIdentity& id, float* value) {
        const MixTrack* track = model->GetTrack(id.track);
        const AutomationCurve* curve = track != nullptr ? LaneCurve(*track, id.lane) : nullptr;
        if (curve == nullptr || id.node < 0 || static_cast<std::size_t>(id.node) >= curve->nodes.size()) return false;
        *value = curve->nodes[static_cast<std::size_t>(id.node)].value;
        return true;
    };

    if (pressedNode.Valid()) {
        if (dragNodes.size() < 2) {
            float v = 0.5f;
            if (nodeValue(pressedNode, &v)) {
                const float y = AutomationValueToLaneY(pressedNode.track, v);
                // The badge shows from the press on, the guide only once the node has moved. A y
                // of -1 means the track has no lane on screen.
                if (dragMoved && y >= 0.0f) DrawLevelGuide(list, y, std::fabs(v - 0.5f) < 0.001f, left, right);
                const char* key = AutomationLaneNameKey(pressedNode.lane);
                DrawBadge(list, AutomationNodeScreenPos(pressedNode.track, pressedNode.lane, pressedNode.node),
                          std::string(key != nullptr ? Tr(key) : "?") + " " + FormatAutomationDb(v), false,
                          AutomationLaneColour(pressedNode.lane), true);
            }
        } else if (dragMoved) {
            const AutomationDragNode* high = nullptr;
            const AutomationDragNode* low = nullptr;
            float highValue = 0.0f;
            float lowValue = 0.0f;
            ImVec2 highPos;
            ImVec2 lowPos;
            for (const AutomationDragNode& d : dragNodes) {
                float v = 0.0f;
                // Silent nodes are passed over, so the low readout names the quietest audible
                // node. The negated test skips NaN as well.
                if (!nodeValue(NodeIdentity{d.ref.track, d.ref.lane, d.ref.node}, &v) || !(v > kSilentValue)) continue;
                const ImVec2 p = AutomationNodeScreenPos(d.ref.track, d.ref.lane, d.ref.node);
                // Values within 1e-6 count as equal; the high readout then goes to the leftmost
                // node and the low one to the rightmost. Two nodes at 0.8, at x 100 and 300, are
                // thus labelled at both ends.
                if (high == nullptr || v > highValue + 1e-6f || (std::fabs(v - highValue) <= 1e-6f && p.x < highPos.x)) {
                    high = &d;
                    highValue = v;
                    highPos = p;
                }
                if (low == nullptr || v < lowValue - 1e-6f || (std::fabs(v - lowValue) <= 1e-6f && p.x > lowPos.x)) {
                    low = &d;
                    lowValue = v;
                    lowPos = p;
                }
            }
            if (high != nullptr) {
                DrawLevelGuide(list, highPos.y, std::fabs(highValue - 0.5f) < 0.001f, left, right);
                DrawBadge(list, highPos, FormatAutomationDb(highValue), false, 0, false);
            }
            // The first audible node sets both high and low, so high is not null here. If they are
            // the same node, one badge is enough.
            if (low != nullptr && !(low->ref == high->ref)) {
                DrawLevelGuide(list, lowPos.y, std::fabs(lowValue - 0.5f) < 0.001f, left, right);
                DrawBadge(list, lowPos, FormatAutomationDb(lowValue), true, 0, false);
            }
        }
    }

    if (segmentDrag.track >= 0 && segmentDrag.moved) {
        // A negative node number means the segment has no node on that side.
        const auto end = [&](std::int32_t node, float* v, ImVec2* p) {
            if (node < 0 || !nodeValue(NodeIdentity{segmentDrag.track, segmentDrag.lane, node}, v)) return false;
            *p = AutomationNodeScreenPos(segmentDrag.track, segmentDrag.lane, node);
            return true;
        };
        float lv = 0.0f;
        float rv = 0.0f;
        ImVec2 lp;
        ImVec2 rp;
        const bool hasLeft = end(segmentDrag.leftNode, &lv, &lp);
        const bool hasRight = end(segmentDrag.rightNode, &rv, &rp);
        if (hasLeft && hasRight && segmentDrag.leftNode != segmentDrag.rightNode) {
            // The lower end gets its badge below and the higher one above, away from the line
            // between them: 0.4 and 0.7 put the left one below, 0.7 and 0.4 above. On a level
            // segment the left one goes below, so the two stay on opposite sides.
            bool leftBelow = lv < rv;
            if (std::fabs(lv - rv) <= 1e-6f) leftBelow = true;
            DrawBadge(list, lp, FormatAutomationDb(lv), leftBelow, 0, false);
            DrawBadge(list, rp, FormatAutomationDb(rv), !leftBelow, 0, false);
        } else if (hasLeft) {
            DrawBadge(list, lp, FormatAutomationDb(lv), false, 0, false);
        } else if (hasRight) {
            DrawBadge(list, rp, FormatAutomationDb(rv), false, 0, false);
        }
    }
}

void ImGuiWorkspace::DrawAutomationSelectionBox(ImDrawList* drawList, const DeckLayoutInfo& lanes) {
    // All four conditions must hold for the eat drag to count as live; the box is then left out,
    // as it is for fewer than two nodes or while a marquee is being drawn.
    const bool eatLive = eatSnapshotValid && eatMode && dragItemId == eatItemId && !eatItems.empty();
    if (eatLive || selectedNodes.size() < 2 || marquee.active) return;
    ImVec2 lo;
    ImVec2 hi;
    if (!GetSelectedNodesScreenBounds(lanes, &lo, &hi)) return;
    drawList->AddRectFilled(lo, hi, kSelectionBoxFill, 3.0f);
    drawList->AddRect(lo, hi, kSelectionBoxOutline, 3.0f, 0, 1.5f);
}

}  // namespace qrtn
