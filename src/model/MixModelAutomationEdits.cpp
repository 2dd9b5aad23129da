// Editing a track's automation curves as a whole: node copy and paste across the mix, the fade
// nodes and the transition that follow a trimmed clip edge, the drawing value and extents of a
// track, and the baseline a mix-cut drag restores from.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"
#include "model/TrackTimeMap.h"

namespace qrtn {
namespace {

// Tolerance in track seconds below which two nodes count as one. Paste uses it to accept times
// near the track's ends, to drop duplicates and to replace existing nodes, so these steps agree on
// what "the same place" means.
constexpr float kSameTime = 0.001f;
constexpr float kEdgeMoved = 0.001f;
constexpr float kLaneMoved = 0.0005f;
constexpr float kBpmTolerance = 0.01f;
// Length in bars that a transition is given when a trim pushes one of its edges. A transition that
// was already longer keeps its far edge.
constexpr float kTransitionBars = 8.0f;

constexpr std::int32_t kLanes[] = {kLaneVolume, kLaneLowEq, kLaneMidEq, kLaneHighEq};

// The lane a curve number names; any other number is the volume.
std::int32_t LaneOf(std::int32_t curve) { return curve >= kLaneLowEq && curve <= kLaneHighEq ? curve : kLaneVolume; }

// Only switches a lane on, never off. The volume lane has no flag here, so it passes through
// without effect.
void ShowLane(TrackAutomation& automation, std::int32_t lane) {
    if (lane == kLaneLowEq) automation.showLowEQ = true;
    if (lane == kLaneMidEq) automation.showMidEQ = true;
    if (lane == kLaneHighEq) automation.showHighEQ = true;
}

// The result is indexed by the lane's own number, not by its position in kLanes, so readers must
// index it by lane number too.
LaneNodeLists CopyLanes(const TrackAutomation& automation) {
    LaneNodeLists lists;
    for (const std::int32_t lane : kLanes) lists[static_cast<std::size_t>(lane)] = SelectAutomationCurve(automation, lane).nodes;
    return lists;
}

}  // namespace

// ---- Copy and paste ----------------------------------------------------------------------

void MixModel::CopyAutomationNodesToClipboard(const std::vector<AutomationNodeRef>& refs) {
    // Emptied before the checks, so a copy that resolves nothing leaves no old nodes to paste. The
    // clip clipboard is cleared only once nodes have really been copied.
    gesture.automationClipboard.clear();
    if (refs.empty()) {
        Log(kLogWarn, "CopyAutomationNodesToClipboard: no nodes selected");
        return;
    }
    struct Resolved {
        const MixTrack* track;
        AutomationNode node;
        std::int32_t curve;
        float mixTime;
    };
    std::vector<Resolved> resolved;
    for (const AutomationNodeRef& ref : refs) {
        const MixTrack* track = GetTrack(ref.trackIndex);
        if (track == nullptr) continue;
        const AutomationCurve& curve = SelectAutomationCurve(track->automation, ref.curve);
        // A node index that no longer fits its curve is skipped without a message; the other refs
        // are still copied.
        if (ref.nodeIndex < 0 || static_cast<std::size_t>(ref.nodeIndex) >= curve.nodes.size()) continue;
        const AutomationNode& node = curve.nodes[static_cast<std::size_t>(ref.nodeIndex)];
        // Nodes of different tracks can only be compared on the timeline, so each one's track time
        // is converted before the common anchor is sought.
        resolved.push_back({track, node, ref.curve, TrackTimeToTimelineNearest(ref.trackIndex, node.time)});
    }
    if (resolved.empty()) {
        Log(kLogWarn, "CopyAutomationNodesToClipboard: no resolvable refs");
        return;
    }
    // The earliest node becomes the zero point, so no relative time is negative: nodes at 40 s and
    // 42.5 s of the mix are stored as 0 and 2.5.
    float anchor = resolved.front().mixTime;
    for (const Resolved& r : resolved) anchor = std::min(anchor, r.mixTime);
    const float bpm = ResolveMasterTempo(doc.masterBPM);
    for (const Resolved& r : resolved) {
        // The track's id is stored rather than its index, so that a paste finds the right track
        // even if the order has changed. Each entry carries the same tempo, which is why the paste
        // needs to read only the first one.
        gesture.automationClipboard.push_back(
            {r.track->trackId, r.curve, r.mixTime - anchor, r.node.value, r.node.curve, bpm});
    }
    // The model holds copied nodes or copied clips, never both.
    gesture.itemClipboard.clear();
    Log(kLogInfo, "CopyAutomationNodesToClipboard: copied " + std::to_string(gesture.automationClipboard.size()) +
                      " automation nodes");
}

// Puts the copied nodes back on the tracks they came from, with the earliest at the anchor, a time
// of the mix. It first works out every landing place, then checks them all, and only then saves
// the state and writes, so a rejected paste leaves the curves as they were.
void MixModel::PasteAutomationNodesAt(float anchor) {
    const std::vector<AutomationClipboardEntry>& clipboard = gesture.automationClipboard;
    if (clipboard.empty()) {
        Log(kLogWarn, "PasteAutomationNodesAt: clipboard empty");
        return;
    }
    if (!IsUsableTime(anchor)) {
        Log(kLogWarn, "PasteAutomationNodesAt: anchor " + FormatSeconds(anchor) + " is no time of the mix — paste rejected");
        return;
    }
    const float bpm = ResolveMasterTempo(doc.masterBPM);
    const float copyBpm = clipboard.front().copyBpm;
    // The relative times are timeline seconds, which no longer span the same beats at another
    // tempo. Written as a negated comparison, so a tempo that is not a number is rejected as well.
    if (!(std::fabs(copyBpm - bpm) <= kBpmTolerance)) {
        Log(kLogWarn, "PasteAutomationNodesAt: Master BPM changed since copy (" + FormatSeconds(copyBpm) + " -> " +
                          FormatSeconds(bpm) + "), paste rejected");
        return;
    }
    struct Target {
        std::int32_t track;
        std::int32_t lane;
        float time;
        const AutomationClipboardEntry* entry;
    };
    std::vector<Target> targets;
    targets.reserve(clipboard.size());
    std::int32_t skipped = 0;
    for (const AutomationClipboardEntry& e : clipboard) {
        // Entries of a deleted track are counted and left out; they do not stop the rest from
        // being pasted.
        const std::int32_t track = FindTrackIndexById(e.trackId);
        if (track < 0) {
            ++skipped;
            continue;
        }
        targets.push_back({track, LaneOf(e.curve), TimelineToTrackTimeNearest(track, anchor + e.relativeTime), &e});
    }
    if (targets.empty()) {
        Log(kLogWarn, "PasteAutomationNodesAt: every clipboard entry references a deleted track — paste skipped");
        return;
    }
    // All or nothing: every target is checked before anything changes.
    for (Target& t : targets) {
        const float duration = std::max(0.0f, doc.tracks[static_cast<std::size_t>(t.track)].duration);
        // The negated test also rejects a time that is not a number. With a duration of 180 s, a
        // node at 180.0005 is accepted and one at 180.002 rejects the whole paste.
        if (!(t.time >= -kSameTime && t.time <= duration + kSameTime)) {
            Log(kLogWarn, "PasteAutomationNodesAt: entry on track " + std::to_string(t.track) + " at " +
                              FormatSeconds(t.time) + "s falls outside [0, " + FormatSeconds(duration) +
                              "s] — paste rejected (atomic)");
            return;
        }
        // The node lands at 0 at the earliest; replacing and de-duplicating go by where it lands.
        t.time = std::max(0.0f, t.time);
    }
    // Has to come after the last check that can reject and before the first change, so that the
    // saved state is the one before the paste and a rejected paste saves none.
    ForceSaveState("Paste Automation Nodes");

    // Brings entries of one curve together in time order, which the neighbour comparison below
    // relies on. The sort is stable, so entries with equal times keep their clipboard order and
    // the last copied one wins.
    std::stable_sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) {
        return std::tie(a.track, a.lane, a.time) < std::tie(b.track, b.lane, b.time);
    });
    std::vector<Target> kept;
    std::int32_t dropped = 0;
    for (const Target& t : targets) {
        // Compares with the entry kept last, which may itself have replaced another, so close
        // nodes collapse in a chain: 1.0000, 1.0008 and 1.0016 end as a single node at 1.0016 with
        // two dropped.
        if (!kept.empty() && kept.back().track == t.track && kept.back().lane == t.lane &&
            std::fabs(kept.back().time - t.time) <= kSameTime) {
            kept.back() = t;  // the later entry wins
            ++dropped;
            continue;
        }
        kept.push_back(t);
    }
    std::int32_t placed = 0;
    std::int32_t replaced = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> touched;
    for (const Target& t : kept) {
        TrackAutomation& automation = doc.tracks[static_cast<std::size_t>(t.track)].automation;
        AutomationCurve& curve = SelectAutomationCurve(automation, t.lane);
        // Nodes already at the landing place go first, so that the pasted one does not end up
        // beside them. The counter counts pasted nodes that displaced something, not the nodes
        // erased.
        if (curve.EraseNodesIf([&t](const AutomationNode& n) { return std::fabs(n.time - t.time) <= kSameTime; })) ++replaced;
        ShowLane(automation, t.lane);
        curve.AddNode(t.time, t.entry->value);
        curve.userAuthored = true;
        // AddNode is given only time and value, so the node is looked up again afterwards to
        // receive its copied shape.
        const std::int32_t at = curve.FindNodeNear(t.time, kSameTime);
        if (at >= 0) curve.nodes.mutate()[static_cast<std::size_t>(at)].curve = t.entry->shape;
        ++placed;
        // The entries are sorted by track and lane, so comparing with the last pair is enough to
        // list each curve once.
        if (touched.empty() || touched.back() != std::make_pair(t.track, t.lane)) touched.emplace_back(t.track, t.lane);
    }
    for (const auto& [track, lane] : touched) {
        // Run once per curve after all its nodes are in place, so thinning does not interfere with
        // nodes still being added.
        SelectAutomationCurve(doc.tracks[static_cast<std::size_t>(track)].automation, lane).Decimate(2, kSameTime);
    }
    Log(kLogInfo, "PasteAutomationNodesAt: placed=" + std::to_string(placed) + " replaced=" + std::to_string(replaced) +
                      " skipped=" + std::to_string(skipped) + " dedup-dropped=" + std::to_string(dropped) +
                      " (anchor=" + FormatSeconds(anchor) + ")");
    // No single track is named, since one paste can change several.
    NotifyChange(MixChangeKind::Automation, -1);
}

// ---- Drawing ----------------------------------------------------------------------------

float MixModel::AutomationValueAt(std::int32_t trackIndex, const AutomationCurve& curve, float time) const {
    // The items and the time map are built anew on each call. To read many points of one track,
    // build the map once and use the overload that takes it.
    const std::vector<const TrackItem*> items = GetItemsOfTrack(trackIndex);
    return AutomationValueAt(TrackTimeMap(*this, trackIndex, items), curve, time);
}

// Finds the two audible nodes around the time and blends between them; nodes outside the items
// have no influence. Before the first audible node its value holds, after the last one that node's
// value holds, and without any audible node the result is 0.5.
float MixModel::AutomationValueAt(const TrackTimeMap& map, const AutomationCurve& curve, float time) {
    const auto byTime = [](const AutomationNode& a, const AutomationNode& b) { return a.time < b.time; };
    if (!std::is_sorted(curve.nodes.begin(), curve.nodes.end(), byTime)) {
        // A curve out of order (nodes appended, not yet sorted): the audible nodes in a sorted copy.
        std::vector<AutomationNode> audible;
        audible.reserve(curve.nodes.size());
        for (const AutomationNode& n : curve.nodes) {
            if (!map.IsOutsideItems(n.time)) audible.push_back(n);
        }
        std::stable_sort(audible.begin(), audible.end(), byTime);
        AutomationCurve sorted;
        sorted.nodes = std::move(audible);
        // Recurses one level only, because the copy is sorted and takes the direct path below.
        // Only the nodes are copied, as the lookup uses nothing else of the curve.
        return AutomationValueAt(map, sorted, time);
    }
    // In order already: the audible nodes around the time, found without a copy.
    const AutomationNode* first = nullptr;
    const AutomationNode* last = nullptr;
    const AutomationNode* before = nullptr;  // the last audible node at or before the time
    const AutomationNode* after = nullptr;   // the first audible node past it
    for (const AutomationNode& n : curve.nodes) {
        if (map.IsOutsideItems(n.time)) continue;
        if (first == nullptr) first = &n;
        last = &n;
        // With "at or before", the last of several nodes at one time wins: given nodes at 5, 10
        // and 10, the value at 10 is that of the second node at 10.
        if (n.time <= time) {
            before = &n;
        } else if (after == nullptr) {
            after = &n;
        }
    }
    if (first == nullptr) return 0.5f;
    // The negated comparison also sends a time that is not a number here, to the first value.
    if (first == last || !(time > first->time)) return first->value;
    if (time >= last->time) return last->value;
    // Both pointers are set at this point: the checks above leave only times strictly between the
    // first and the last audible node.
    const AutomationNode& b = *after;
    const AutomationNode& a = *before;
    // Two nodes almost on top of each other form a step; the later value is taken instead of
    // dividing by a gap near zero.
    if (b.time - a.time <= 0.0001f) return b.value;
    const float u = (time - a.time) / (b.time - a.time);
    // The later node's shape governs the segment. From 0.2 at 10 s to 0.8 at 14 s, the time 11
    // gives u = 0.25 and so 0.35 when linear, 0.2375 with ease-in (u² = 0.0625) and about 0.294
    // with smoothstep (0.15625).
    float shaped = u;
    if (b.curve == kCurveEaseIn) shaped = u * u;
    if (b.curve == kCurveSmoothstep) shaped = (3.0f - 2.0f * u) * u * u;
    return a.value + (b.value - a.value) * shaped;
}

TrackExtents MixModel::GetTrackAutomationExtents(std::int32_t trackIndex) const {
    if (trackIndex < 0) return {};
    // A cached answer is returned unchecked, so changes to the nodes must invalidate it, as
    // ApplyInLaneEdit and EndAutomationEdit do.
    if (const TrackExtents* cached = CachedTrackExtents(trackIndex)) return *cached;
    TrackExtents e;
    const std::vector<const TrackItem*> items = GetItemsOfTrack(trackIndex);
    for (const TrackItem* item : items) {
        // Sorted by start: the first of equal starts is the earliest.
        if (!e.hasItems) {
            e.firstItemOffset = item->offsetInTrack;
            e.firstItemStart = item->startTime;
        }
        e.start = std::min(e.start, item->startTime);
        // An item that starts later may still end earlier than one before it, so the end is a
        // maximum over all items, not the end of the last.
        e.end = std::max(e.end, item->startTime + item->length);
        e.hasItems = true;
    }
    // Nodes can only widen extents that items have established; a track without items keeps
    // hasItems false whatever its curves hold.
    if (const MixTrack* track = GetTrack(trackIndex); track != nullptr && e.hasItems) {
        const TrackTimeMap map(*this, trackIndex, items);
        for (const std::int32_t lane : kLanes) {
            for (const AutomationNode& n : SelectAutomationCurve(track->automation, lane).nodes) {
                if (map.IsOutsideItems(n.time)) continue;
                const float at = map.ToTimelineNearest(n.time);
                e.start = std::min(e.start, at);
                e.end = std::max(e.end, at);
            }
        }
    }
    StoreTrackExtents(trackIndex, e);
    return e;
}

// ---- Trims ------------------------------------------------------------------------------

void MixModel::BeginItemTrim(std::int32_t trackIndex, float x, std::int32_t side, bool transitionMode,
                             bool skipFadeSearch) {
    // Done before the checks, so that a start that is rejected does not leave the previous
    // gesture's state in force.
    ResetAutomationEditState();
    const MixTrack* track = GetTrack(trackIndex);
    // A gesture anchored at no time could only move nodes to no time.
    if (track == nullptr || !IsUsableTime(x)) return;
    AutomationEditState& s = gesture;
    // Side 0 is the clip's end; any other value is treated as the start and stored as 1.
    const bool endEdge = side == 0;
    s.trimTransitionMode = transitionMode;
    s.trimSide = endEdge ? 0 : 1;
    s.trimTrackId = track->trackId;
    s.trimAnchorTime = x;
    if (!transitionMode) {
        s.trimEdgeTime = endEdge ? GetTrackVisibleEnd(trackIndex) : GetTrackVisibleStart(trackIndex);
        const TrackItem* clip = endEdge ? GetLastItemOfTrack(trackIndex) : GetFirstItemOfTrack(trackIndex);
        s.trimEdgeUserTrimmed = clip != nullptr && clip->isUserTrimmed;
    }
    s.trimTransitionEdge = -1.0f;
    if (transitionMode) {
        // A query at the start of a gesture: the derived modifiers are not stored here.
        for (const MixTransition& t : std::as_const(*this).GetTransitions()) {
            // The end of a track belongs to the transition it leaves by, the start to the one it
            // enters by. The first match is used; its near edge is the one at the trimmed side,
            // the other edge the far one.
            if ((endEdge ? t.fromIndex : t.toIndex) != trackIndex) continue;
            s.trimTransitionFound = true;
            s.trimTransitionEdge = endEdge ? t.endTime : t.startTime;
            s.trimTransitionOtherEdge = endEdge ? t.startTime : t.endTime;
            const MixTrack* from = GetTrack(t.fromIndex);
            const MixTrack* to = GetTrack(t.toIndex);
            if (from != nullptr && to != nullptr) {
                const auto mod = doc.transitionModifiers.find({from->trackId, to->trackId});
                if (mod != doc.transitionModifiers.end()) {
                    // Kept so that ApplyTransitionNodeEdit can put the modifier back if the edge
                    // returns. Without an earlier modifier the flag stays false, and going back
                    // means erasing the one the gesture made. Near and far are relative to the
                    // trimmed side, so the restore must map them back the same way.
                    s.trimHadModifier = true;
                    s.trimSavedUserEdited = mod->second.userEdited;
                    s.trimSavedNearOffset = endEdge ? mod->second.endTimeOffset : mod->second.startTimeOffset;
                    s.trimSavedFarOffset = endEdge ? mod->second.startTimeOffset : mod->second.endTimeOffset;
                }
            }
            break;
        }
    } else {
        // A clip trim is followed even if no fade nodes are found below. In transition mode
        // following starts only once a pair has been grabbed.
        s.trimFollowActive = true;
    }
    if (skipFadeSearch) return;
    const float q = 0.25f * GetTrackBarDuration(track);
    if (!(q > 0.0f)) return;
    // For a clip trim, x is a timeline time and is converted to track time: x = 30 with a track
    // start of 10 and a ratio of 1.05 gives 21. In transition mode x is used as track time
    // directly.
    const float at = transitionMode ? x : (x - track->startTime) * GetTrackSpeedRatio(track);
    EdgeFadePair pair;
    if (!AutomationCurve::FindEdgeFadePair(track->automation.volume, track->automation.lowEQ, at, q, transitionMode,
                                           s.trimSide, pair)) {
        return;
    }
    s.trimAnchorNodeTime = pair.anchorTime;
    s.trimFollowActive = true;
    s.trimNodesGrabbed = true;
    // Taken once, before any node moves. Each later step rebuilds the lanes from this copy, so
    // nodes swept away by the drag come back when it is reversed.
    s.trimBaselineNodes = CopyLanes(track->automation);
    s.trimVolumeNodeIndices.insert(s.trimVolumeNodeIndices.end(), {pair.nearVolumeIndex, pair.partnerVolumeIndex});
    s.trimLowNodeIndices.insert(s.trimLowNodeIndices.end(), {pair.nearLowIndex, pair.partnerLowIndex});
}

// Looks the track up by id on each call, so the answer stays right if tracks change places during
// the gesture.
std::int32_t MixModel::GetLaneEditTrackIndex() const {
    if (!gesture.trimFollowActive) return -1;
    return FindTrackIndexById(gesture.trimTrackId);
}

// Moves the grabbed fade nodes by the whole distance since the gesture began, not by the last
// step, and always starts from the baseline. Repeated calls with the same time therefore give the
// same curves.
void MixModel::ApplyInLaneEdit(std::int32_t trackIndex, float time) {
    AutomationEditState& s = gesture;
    if (!s.trimNodesGrabbed || trackIndex != GetLaneEditTrackIndex() || !IsUsableTime(time)) return;
    MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return;
    float delta = time - s.trimAnchorTime;
    // Converts timeline seconds to track seconds: 2 s at a master tempo of 126 on a 120 track
    // become 2.1 s. In transition mode the times are in track seconds already.
    if (!s.trimTransitionMode) delta *= ResolveMasterTempo(doc.masterBPM) / ResolveTrackTempo(*track);
    if (!std::isfinite(delta)) return;
    s.trimDelta = delta;
    // A clip may start up to one bar before its audio: so far the nodes may go.
    const float minTime = -GetTrackBarDuration(track);
    const float lo = std::min(s.trimAnchorNodeTime, s.trimAnchorNodeTime + delta);
    const float hi = std::max(s.trimAnchorNodeTime, s.trimAnchorNodeTime + delta);
    // Below this distance no other node is removed, so a press without a real drag does not thin
    // the curve.
    const bool moved = std::fabs(delta) > kLaneMoved;

    for (const std::int32_t lane : kLanes) {
        const AutomationNodeList& base = s.trimBaselineNodes[static_cast<std::size_t>(lane)];
        if (base.empty()) continue;
        static const std::vector<std::int32_t> kNone;
        // Mid and high have no grabbed nodes, but still lose those the moving edge sweeps over.
        const std::vector<std::int32_t>& grabbed =
            lane == kLaneVolume ? s.trimVolumeNodeIndices : lane == kLaneLowEq ? s.trimLowNodeIndices : kNone;
        const auto isGrabbed = [&grabbed](std::size_t i) {
            return std::find(grabbed.begin(), grabbed.end(), static_cast<std::int32_t>(i)) != grabbed.end();
        };
        std::vector<float> grabbedTimes;
        for (const std::int32_t g : grabbed) {
            if (g >= 0 && static_cast<std::size_t>(g) < base.size()) {
                // Clamped exactly as the nodes themselves are below, so the overlap test uses the
                // places where they really land.
                grabbedTimes.push_back(std::max(base[static_cast<std::size_t>(g)].time + delta, minTime));
            }
        }
        std::vector<AutomationNode> out;
        out.reserve(base.size());
        for (std::size_t i = 0; i < base.size(); ++i) {
            AutomationNode n = base[i];
            if (isGrabbed(i)) {
                n.time = std::max(n.time + delta, minTime);
                out.push_back(n);
                continue;
            }
            if (moved) {
                // Everything between the anchor's old and new place is overrun: an anchor at 30
                // moved by -4 removes the other nodes from 26 to 30, with a small margin at both
                // ends.
                const bool swept = n.time >= lo - kSameTime && n.time <= hi + kSameTime;
                const bool underGrabbed = std::any_of(grabbedTimes.begin(), grabbedTimes.end(),
                                                      [&n](float t) { return std::fabs(n.time - t) <= kSameTime; });
                if (swept || underGrabbed) continue;
            }
            out.push_back(n);
        }
        AutomationCurve& curve = SelectAutomationCurve(track->automation, lane);
        curve.nodes = std::move(out);
        // A grabbed node can pass one that stays. With the anchor at 30 moved by -3, a partner at
        // 34 lands at 31, in front of an untouched node at 32, yet follows it in the list.
        curve.SortNodes();
    }
    InvalidateTrackExtents(trackIndex);
}

// Keeps a transition inside a track whose clip edge was trimmed. It compares the visible edge with
// the transition as it was at the start of the gesture, then either writes new offsets or restores
// the old ones. Only tracks with exactly one item are handled.
void MixModel::ApplyTransitionNodeEdit(std::int32_t trackIndex, bool startSide) {
    const AutomationEditState& s = gesture;
    if (!s.trimTransitionMode || !s.trimTransitionFound || FindTrackIndexById(s.trimTrackId) != trackIndex) return;
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr || GetItemCountOnTrack(trackIndex) != 1) return;
    MixTransition t;
    bool found = false;
    for (const MixTransition& candidate : GetTransitions()) {
        if ((startSide ? candidate.toIndex : candidate.fromIndex) == trackIndex) {
            t = candidate;
            found = true;
            break;
        }
    }
    if (!found) return;
    const MixTrack* outgoing = GetTrack(t.fromIndex);
    const MixTrack* incoming = GetTrack(t.toIndex);
    if (outgoing == nullptr || incoming == nullptr) return;
    const TrackPairKey key{outgoing->trackId, incoming->trackId};

    const auto restore = [this, &key] {
        const auto mod = doc.transitionModifiers.find(key);
        if (mod == doc.transitionModifiers.end()) return;
        const AutomationEditState& g = gesture;
        if (g.trimHadModifier) {
            const bool endEdge = g.trimSide == 0;
            mod->second.endTimeOffset = endEdge ? g.trimSavedNearOffset : g.trimSavedFarOffset;
            mod->second.startTimeOffset = endEdge ? g.trimSavedFarOffset : g.trimSavedNearOffset;
            mod->second.userEdited = g.trimSavedUserEdited;
        } else {
            doc.transitionModifiers.erase(mod);
        }
        InvalidateTransitions();
    };

    // Margin between the clip edge and the transition, a quarter bar while fade nodes are grabbed
    // and otherwise none. Dividing by the speed ratio turns track seconds into timeline seconds.
    const float q = s.trimNodesGrabbed ? 0.25f * GetTrackBarDuration(track) / GetTrackSpeedRatio(track) : 0.0f;
    const float span = kTransitionBars * GetBarDuration();
    float newStart = 0.0f;
    float newEnd = 0.0f;
    if (!startSide) {
        const float e = GetTrackVisibleEnd(trackIndex) - q;
        // Stays set once the trim has cut into the transition. Later calls then get past the next
        // check even when the edge has been dragged back, which is what lets the restore below
        // run.
        if (s.trimTransitionEdge - kEdgeMoved > e) gesture.trimEdgeMoved = true;
        if (!gesture.trimEdgeMoved) return;
        newEnd = std::min(s.trimTransitionEdge, e);
        if (newEnd >= s.trimTransitionEdge - kEdgeMoved) {
            restore();
            return;
        }
        // With the edge first at 100, a visible end of 96 and a margin of 0.5, the new end is
        // 95.5. For a span of 16 and an old start of 84, the start moves out to 79.5 to keep the
        // span.
        newStart = std::min(newEnd - span, s.trimTransitionOtherEdge);
        const float v = GetTrackVisibleStart(t.toIndex);
        // The transition cannot begin before the incoming track is visible. If that is at 82 in
        // the example above, the start is pinned there and the end goes to 98, so the span takes
        // precedence over the trimmed edge.
        if (newStart < v) {
            newStart = v;
            newEnd = std::max(v + span, newEnd);
        }
    } else {
        const float st = GetTrackVisibleStart(trackIndex) + q;
        if (st > s.trimTransitionEdge + kEdgeMoved) gesture.trimEdgeMoved = true;
        if (!gesture.trimEdgeMoved) return;
        newStart = std::max(s.trimTransitionEdge, st);
        if (newStart <= s.trimTransitionEdge + kEdgeMoved) {
            restore();
            return;
        }
        newEnd = std::max(newStart + span, s.trimTransitionOtherEdge);
        // The mirror case: the transition may not outlast the outgoing track, so its end is pinned
        // there and its start pulled back to keep the span.
        const float w = GetTrackVisibleEnd(t.fromIndex);
        if (newEnd > w) {
            newStart = std::min(w - span, newStart);
            newEnd = w;
        }
    }
    const float startAtBegin = startSide ? s.trimTransitionEdge : s.trimTransitionOtherEdge;
    const float endAtBegin = startSide ? s.trimTransitionOtherEdge : s.trimTransitionEdge;
    // The clamps can bring both edges back to where they began; then the former modifier is
    // restored instead of storing an edit that changes nothing.
    if (std::fabs(newStart - startAtBegin) <= kEdgeMoved && std::fabs(newEnd - endAtBegin) <= kEdgeMoved) {
        restore();
        return;
    }
    if (!std::isfinite(newStart) || !std::isfinite(newEnd)) return;
    EditTransitionModifier(t.fromIndex, t.toIndex, [this, newStart, newEnd](TransitionModifier& m, const MixTrack& from,
                                                                            const MixTrack& to) {
        // Both offsets are relative to the tracks, the start to the incoming track's start and the
        // end to the outgoing track's scaled end: a new end of 95.5 against a scaled end of 110 is
        // stored as -14.5.
        m.startTimeOffset = newStart - to.startTime;
        m.endTimeOffset = newEnd - GetTrackScaledEnd(&from);
    });
}

void MixModel::EndAutomationEdit() {
    if (gesture.trimNodesGrabbed) {
        // The track must be looked up before the reset below, since the lookup depends on the
        // gesture's state.
        const std::int32_t index = GetLaneEditTrackIndex();
        if (MixTrack* track = GetTrack(index)) {
            for (const std::int32_t lane : kLanes) {
                AutomationCurve& curve = SelectAutomationCurve(track->automation, lane);
                curve.SortNodes();
                curve.Decimate(2, kSameTime);
            }
            InvalidateTrackExtents(index);
        }
    }
    ResetAutomationEditState();
}

// ---- The mix-cut drag baseline ------------------------------------------------------------

void MixModel::BuildAutomationDragCache() {
    gesture.automationDragBaseline.clear();
    gesture.automationDragTouched.clear();
    gesture.automationDragBaseline.reserve(doc.tracks.size());
    for (const MixTrack& t : doc.tracks) gesture.automationDragBaseline.push_back({t.trackId, CopyLanes(t.automation)});
    // The flag, not the size of the list, tells whether a baseline exists: a mix without tracks
    // has a valid but empty one.
    gesture.automationDragBaselineValid = true;
}

void MixModel::ClearAutomationDragState() {
    gesture.automationDragBaseline.clear();
    gesture.automationDragTouched.clear();
    gesture.automationDragBaselineValid = false;
}

}  // namespace qrtn
