// Dragging items along their own track: the plain move inside the free gap, the move of a set by
// one delta, and the pass-through drag that trims the neighbours it crosses and shows the right
// part of a neighbour it sits inside as a transient chunk until the release.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

// Stands for "no neighbour on this side". Being finite, it can go through the subtractions of the
// move code without giving infinities.
constexpr float kFarLimit = 1e9f;
// Lets clips that touch, but overlap slightly through rounding, count as lying beside each other.
constexpr float kDragEdgeTolerance = 0.0001f;
constexpr float kMinDelta = 0.00001f;
// What the pass-through drag leaves of a neighbour at least, and its gaps to a neighbour's edges.
constexpr float kDragMinRemainder = 0.05f;
// Added to the minimum remainder when a candidate start is built, so rounding cannot push the
// remainder just under the limit and get the candidate refused.
constexpr float kCandidateGap = 0.002f;
constexpr float kOverlapEpsilon = 0.000001f;
// Node times within this many source seconds count as the same place, while the step below is a
// difference of curve levels.
constexpr float kSpliceTolerance = 0.001f;
constexpr float kSpliceStep = 0.002f;

// The split a materialised chunk made of its neighbour, in source seconds.
struct SourceSplit {
    float leftStart = 0.0f;
    float leftEnd = 0.0f;
    float rightStart = 0.0f;
    float rightEnd = 0.0f;
};

// Joins the curve across the source stretch a split cut out, keeping the dragged item's own
// levels at its edges where they differ from the levels left beside the cut.
void SpliceCurve(AutomationCurve& curve, float ds, float de, const SourceSplit& split) {
    const float tol = kSpliceTolerance;
    // Takes the levels of the first and last node in the dragged item's source range, which relies
    // on the nodes being in time order. Without a node there the item has no levels to keep, and
    // the curve stays untouched.
    bool anyInside = false;
    float firstValue = 0.0f;
    float lastValue = 0.0f;
    for (const AutomationNode& n : curve.nodes) {
        if (n.time < ds - tol || n.time > de + tol) continue;
        if (!anyInside) firstValue = n.value;
        lastValue = n.value;
        anyInside = true;
    }
    if (!anyInside) return;

    // The level beside the cut comes from the last node before it that the erase below spares; 0.5
    // stands in when there is none. The right side is read the same way from the first node after
    // the cut.
    float leftValue = 0.5f;
    for (const AutomationNode& n : curve.nodes) {
        if (n.time >= split.leftStart - tol && n.time < split.leftEnd - tol) leftValue = n.value;
    }
    float rightValue = 0.5f;
    bool rightFound = false;
    float rightTime = 0.0f;
    for (const AutomationNode& n : curve.nodes) {
        if (!(n.time > split.rightStart + tol && n.time <= split.rightEnd + tol)) continue;
        if (!rightFound) {
            rightFound = true;
            rightTime = n.time;
            rightValue = n.value;
        } else if (std::fabs(n.time - rightTime) <= tol) {
            // Where several nodes share that time, as at a vertical step, the last one gives the
            // level that holds afterwards.
            rightValue = n.value;
        }
    }

    // Both edges of the cut go too: a left piece ending at 10 and a right piece starting at 14
    // lose the nodes from 9.999 to 14.001. The levels had to be read before this.
    curve.EraseNodesIf([&](const AutomationNode& n) {
        return n.time >= split.leftEnd - tol && n.time <= split.rightStart + tol;
    });
    // A node is added only for a level difference above 0.002. The search for a node already there
    // runs after the erase, so a removed one cannot hide the need for a new one.
    if (std::fabs(firstValue - leftValue) > kSpliceStep && curve.FindNodeNear(ds, tol) < 0) curve.AddNode(ds, firstValue);
    if (std::fabs(lastValue - rightValue) > kSpliceStep && curve.FindNodeNear(de, tol) < 0) curve.AddNode(de, lastValue);
    curve.SortNodes();
    curve.Decimate(2, tol);
    curve.userAuthored = true;
}

}  // namespace

// Returns the range the item's two edges may use, not a range of starts: the caller takes off the
// length. Items in excluded do not block, which lets a set move together. An unknown id gets the
// open range.
std::pair<float, float> MixModel::GetItemMoveLimits(std::int32_t itemId, const std::set<std::int32_t>& excluded) const {
    const TrackItem* item = FindItemById(itemId);
    if (item == nullptr) return {0.0f, kFarLimit};
    std::vector<std::pair<float, float>> others;
    for (const TrackItem* other : GetItemsOfTrack(item->trackIndex)) {
        if (other == item || other->id == itemId || excluded.count(other->id) != 0) continue;
        others.emplace_back(other->startTime, other->startTime + other->length);
    }
    float lo = 0.0f;
    float hi = kFarLimit;
    if (others.empty()) return {lo, hi};
    std::stable_sort(others.begin(), others.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const float s = item->startTime;
    const float end = s + item->length;
    // For an item at 10 to 14 with others at 2 to 8 and 20 to 25, the range is 8 to 20. The sort
    // by start allows the break at the first clip to the right. An overlapping clip limits the
    // left side if it starts before the item, otherwise the right.
    for (const auto& [l, g] : others) {
        if (g <= s + kDragEdgeTolerance) {
            lo = std::max(lo, g);
        } else if (l >= end - kDragEdgeTolerance) {
            hi = std::min(hi, l);
            break;
        } else if (l < s) {
            lo = std::max(lo, g);
        } else {
            hi = std::min(hi, l);
        }
    }
    return {lo, hi};
}

ItemMoveResult MixModel::MoveItem(std::int32_t itemId, float desiredStart, const std::set<std::int32_t>& excluded) {
    TrackItem* item = FindItemById(itemId);
    if (item == nullptr || !IsUsableTime(desiredStart)) return {desiredStart, 0.0f, false};
    const auto [lo, hi] = GetItemMoveLimits(itemId, excluded);
    item = FindItemById(itemId);
    float s = std::max(lo, desiredStart);
    // With the range 8 to 20 and length 4, a wish for 18 becomes 16. In a gap shorter than the
    // item the right limit wins over the left, and the zero floor comes last and wins over both.
    if (s + item->length > hi) s = hi - item->length;
    s = std::max(0.0f, s);
    const float old = item->startTime;
    item->startTime = s;
    const std::int32_t track = item->trackIndex;
    NotifyChangeThrottled(MixChangeKind::Items, track);
    return {s, s - old, s != desiredStart};
}

// Moves all items by one common amount so that their spacing survives, and returns the amount
// used, 0 when nothing moved. With 3 s and 1 s of room on the left, a wish for -2 moves both by
// -1.
float MixModel::MoveItemsBy(const std::set<std::int32_t>& itemIds, float delta) {
    if (itemIds.empty() || !IsUsableTime(delta) || std::fabs(delta) < kMinDelta) return 0.0f;
    float leftRoom = kFarLimit;
    float rightRoom = kFarLimit;
    bool any = false;
    for (std::int32_t id : itemIds) {
        const TrackItem* item = FindItemById(id);
        if (item == nullptr) continue;
        any = true;
        // The set itself is passed as excluded, or neighbouring members would block each other.
        const auto [lo, hi] = GetItemMoveLimits(id, itemIds);
        leftRoom = std::min(leftRoom, item->startTime - lo);
        rightRoom = std::min(rightRoom, hi - item->length - item->startTime);
    }
    if (!any) return 0.0f;
    delta = delta < 0.0f ? std::max(delta, -leftRoom) : std::min(delta, rightRoom);
    if (!(std::fabs(delta) >= kMinDelta)) return 0.0f;
    for (std::int32_t id : itemIds) {
        TrackItem* item = FindItemById(id);
        if (item != nullptr) item->startTime = std::max(0.0f, item->startTime + delta);
    }
    NotifyChangeThrottled(MixChangeKind::Items, -1);
    return delta;
}

// Each call works out the neighbours from the snapshot taken when the drag began, not from their
// last trimmed state. Trims therefore do not add up, and a neighbour gets its full length back
// once the item has left it. The returned shift is measured from the item's start before this
// call.
ItemMoveResult MixModel::SubItemEat(std::int32_t itemId, float desiredStart) {
    const TrackItem* found = FindItemById(itemId);
    if (found == nullptr || !IsUsableTime(desiredStart)) return {desiredStart, 0.0f, false};
    const std::int32_t track = found->trackIndex;
    // A lock with the placed track beyond one waiting for its analysis counts too: passing the
    // leftmost clip would re-anchor the locked body.
    if (GetItemCountOnTrack(track) < 2 || InLockedTransition(*this, track)) {
        ResetDragState();
        return MoveItem(itemId, desiredStart, {});
    }
    const float r = found->startTime;
    const float len = found->length;
    float u = GetTrackSpeedRatio(track);
    if (!(u > 0.0f)) u = 1.0f;

    PassThroughState& pass = gesture.passThrough;
    // A snapshot is taken on the first call of a drag or when another item is dragged. The closing
    // 0 means the neighbour has no chunk yet.
    if (!pass.active || pass.itemId != itemId) {
        ResetDragState();
        pass.active = true;
        pass.itemId = itemId;
        pass.trackIndex = track;
        for (const TrackItem& other : doc.items) {
            if (other.trackIndex != track || other.id == itemId) continue;
            pass.neighbours.push_back({other.id, other.startTime, other.length, other.offsetInTrack, other.isUserTrimmed, 0});
        }
    }

    // The nearest start that leaves every neighbour at least the minimum remainder.
    const auto valid = [&](float c) {
        for (const PassThroughNeighbour& n : pass.neighbours) {
            const float f = n.start;
            const float g = n.start + n.length;
            if (!(c + len > f + kOverlapEpsilon && g - kOverlapEpsilon > c)) continue;
            // The side that must survive is the one where the neighbour's middle lies, seen from
            // the item's middle. For a neighbour at 10 to 20 and an item at 12 to 16 that is the
            // right part, 4 s. A neighbour swallowed whole gives zero or less and fails.
            const float remainder = (f + g) / 2.0f >= (c + c + len) / 2.0f ? g - (c + len) : c - f;
            if (remainder < kDragMinRemainder) return false;
        }
        return true;
    };
    const float desired = std::max(0.0f, desiredStart);
    bool chosen = false;
    float best = r;
    float bestDistance = 1e30f;
    // The strict comparison keeps the earlier candidate on a tie, and the desired start is offered
    // first, so it wins whenever it is valid.
    const auto consider = [&](float c) {
        if (c < 0.0f || !valid(c)) return;
        const float distance = std::fabs(c - desired);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = c;
            chosen = true;
        }
    };
    consider(desired);
    // Offers four starts around each neighbour. With one at 10 to 20 and an item of 4 s they are
    // 15.948 (0.052 s left on the right), 20 (right behind it), 10.052 (0.052 s left on the left)
    // and 5.998 (just before it).
    for (const PassThroughNeighbour& n : pass.neighbours) {
        const float f = n.start;
        const float g = n.start + n.length;
        consider(g - kDragMinRemainder - kCandidateGap - len);
        consider(g);
        consider(f + kDragMinRemainder + kCandidateGap);
        consider(f - len - kCandidateGap);
    }
    if (!chosen) {
        LogLazy(kLogDebug, [&] { return "SubItemEat(pass-through): no clean candidate → hold at prev pos, item=" + std::to_string(itemId); });
    }
    const float c = chosen ? best : r;
    const float d = c + len;
    FindItemById(itemId)->startTime = c;

    std::int32_t eaten = 0;
    for (PassThroughNeighbour& n : pass.neighbours) {
        TrackItem* item = FindItemById(n.itemId);
        if (item == nullptr) continue;
        const float f = n.start;
        const float g = n.start + n.length;
        // Clamping the item's edges into the neighbour makes one side zero when they do not
        // overlap, so only an item truly inside passes the test for two remainders.
        const float cc = std::clamp(c, f, g);
        const float dc = std::clamp(d, f, g);
        const float left = cc - f;
        const float right = g - dc;
        if (left >= kDragMinRemainder && right >= kDragMinRemainder) {
            // Holding an item at 13 to 17 in a neighbour at 10 to 20 with offset 3 and ratio 1
            // leaves 10 to 13 and a chunk at 17 to 20 with offset 3 + 7 = 10. Start and offset
            // must be written before MakeTransientChunk, which derives the chunk's offset from the
            // live clip.
            item->startTime = f;
            item->length = left;
            item->offsetInTrack = n.offsetInTrack;
            item->isUserTrimmed = true;
            const float chunkOffset = n.offsetInTrack + (dc - f) * u;
            // A chunk made earlier in the drag is updated in place and keeps its id; a new one is
            // made only on entering the neighbour.
            const auto chunk = std::find_if(gesture.transientChunks.begin(), gesture.transientChunks.end(),
                                            [&n](const TrackItem& t) { return n.chunkId != 0 && t.id == n.chunkId; });
            if (chunk != gesture.transientChunks.end()) {
                chunk->startTime = dc;
                chunk->length = right;
                chunk->offsetInTrack = chunkOffset;
                chunk->isUserTrimmed = true;
            } else {
                n.chunkId = MakeTransientChunk(n.itemId, dc, right);
            }
            ++eaten;
            continue;
        }
        // The item no longer splits this neighbour, so the chunk has to go before the clip gets a
        // shape that may cover the same stretch.
        if (n.chunkId != 0) {
            RemoveTransientChunk(n.chunkId);
            n.chunkId = 0;
        }
        if (f + kOverlapEpsilon < d && c < g - kOverlapEpsilon) {
            if ((f + g) / 2.0f >= (c + d) / 2.0f) {
                // The neighbour keeps its right part, and its offset advances with its start. An
                // item at 8 to 12 over a neighbour at 10 to 20 leaves 12 to 20, with the offset
                // raised by 2 * u. The limits hold the start inside the old clip and 0.05 s before
                // its end.
                const float k = std::max(f, std::min(g - kDragMinRemainder, d));
                item->startTime = k;
                item->length = g - k;
                item->offsetInTrack = n.offsetInTrack + (k - f) * u;
            } else {
                item->startTime = f;
                // The mirror case moves only the end, so the offset stays: an item at 18 to 22
                // shortens the neighbour at 10 to 20 to a length of 8.
                item->length = std::min(g, std::max(f + kDragMinRemainder, c)) - f;
                item->offsetInTrack = n.offsetInTrack;
            }
            item->isUserTrimmed = true;
            ++eaten;
        } else {
            // Untouched now, though perhaps trimmed by an earlier call, so the snapshot is written
            // back, including whether the user had trimmed the clip before the drag.
            item->startTime = n.start;
            item->length = n.length;
            item->offsetInTrack = n.offsetInTrack;
            item->isUserTrimmed = n.wasUserTrimmed;
        }
    }
    LogLazy(kLogDebug, [&] {
        return "SubItemEat(pass-through): item=" + std::to_string(itemId) + " desired=" + FormatSeconds(desiredStart) +
               " start=" + FormatSeconds(c) + " span=[" + FormatSeconds(c) + "," + FormatSeconds(d) + "]" +
               " neighbours=" + std::to_string(pass.neighbours.size()) + " eatenNow=" + std::to_string(eaten);
    });
    NotifyChangeThrottled(MixChangeKind::Items, track);
    return {c, c - r, c != desiredStart};
}

// Copies the source clip into the gesture's own list, leaving the document's items alone. Returns
// the new id, or 0 on failure, which the neighbour entry reads as "no chunk".
std::int32_t MixModel::MakeTransientChunk(std::int32_t sourceItemId, float start, float length) {
    const TrackItem* source = FindItemById(sourceItemId);
    if (source == nullptr) return 0;
    if (!std::isfinite(start) || !std::isfinite(length) || !(length > 0.0f)) {
        Log(kLogWarn, "MakeTransientChunk: rejected malformed geometry src=" + std::to_string(sourceItemId) +
                          " start=" + FormatSeconds(start) + " len=" + FormatSeconds(length));
        return 0;
    }
    float ratio = GetTrackSpeedRatio(source->trackIndex);
    if (!(ratio > 0.0f)) ratio = 1.0f;
    // The offset follows from the distance to the source clip's start: with start 10, offset 3 and
    // ratio 1.5, a chunk at 17 begins at 7 * 1.5 + 3 = 13.5. Finite inputs can still overflow
    // here, hence the second check.
    const float offset = (start - source->startTime) * ratio + source->offsetInTrack;
    if (!std::isfinite(start + length) || !std::isfinite(offset)) {
        Log(kLogWarn, "MakeTransientChunk: rejected non-finite derived geometry src=" + std::to_string(sourceItemId) +
                          " end=" + FormatSeconds(start + length) + " off=" + FormatSeconds(offset));
        return 0;
    }
    TrackItem chunk = *source;
    // These ids count down while document ids count up.
    chunk.id = gesture.nextTransientChunkId--;
    chunk.startTime = start;
    chunk.length = length;
    chunk.offsetInTrack = offset;
    chunk.isUserTrimmed = true;
    chunk.groupId = -1;
    gesture.transientChunks.push_back(chunk);
    LogLazy(kLogDebug, [&] {
        return "MakeTransientChunk: src=" + std::to_string(sourceItemId) + " id=" + std::to_string(chunk.id) +
               " start=" + FormatSeconds(start) + " len=" + FormatSeconds(length) + " off=" + FormatSeconds(offset);
    });
    return chunk.id;
}

// Turns the chunks left by the drag into document items, then joins the automation over the cuts.
// Returns the number of splits. The chunk ids are cleared on the way, so a second call adds
// nothing.
std::int32_t MixModel::MaterializeTransientChunks() {
    PassThroughState& pass = gesture.passThrough;
    if (!pass.active) return 0;
    float u = GetTrackSpeedRatio(pass.trackIndex);
    if (!(u > 0.0f)) u = 1.0f;
    // The empty range (end before start) remains if the dragged item is gone, and the test further
    // down then skips the curves.
    float ds = 0.0f;
    float de = -1.0f;
    if (const TrackItem* dragged = FindItemById(pass.itemId)) {
        ds = dragged->offsetInTrack;
        de = ds + u * dragged->length;
    }

    std::vector<SourceSplit> splits;
    std::int32_t count = 0;
    for (PassThroughNeighbour& n : pass.neighbours) {
        if (n.chunkId == 0) continue;
        const auto it = std::find_if(gesture.transientChunks.begin(), gesture.transientChunks.end(),
                                     [&n](const TrackItem& t) { return t.id == n.chunkId; });
        if (it == gesture.transientChunks.end()) {
            n.chunkId = 0;
            continue;
        }
        // A copy is needed because the chunk is removed from the list below while its values are
        // still in use.
        const TrackItem chunk = *it;
        if (const TrackItem* left = FindItemById(n.itemId)) {
            // Recorded from the left piece as the drag left it. With the left piece playing source
            // 3 to 6 and the chunk 10 to 13, the stretch from 6 to 10 is the cut.
            splits.push_back({left->offsetInTrack, left->offsetInTrack + u * left->length, chunk.offsetInTrack,
                              chunk.offsetInTrack + u * chunk.length});
        }
        TrackItem item = chunk;
        // The transient id is replaced by a document id.
        item.id = doc.nextItemId++;
        item.groupId = -1;
        item.isUserTrimmed = true;
        AppendItem(item);
        // Looked up again because appending may have moved the items in memory.
        if (TrackItem* left = FindItemById(n.itemId)) left->groupId = -1;
        if (MixTrack* t = GetTrack(chunk.trackIndex)) {
            t->sectionsLocked = true;
            t->trackEdited = true;
            MarkBodyUserEdited(chunk.trackIndex);
        }
        RemoveTransientChunk(n.chunkId);
        n.chunkId = 0;
        ++count;
        Log(kLogInfo, "MaterializeTransientChunks: split materialized on track " + std::to_string(chunk.trackIndex) +
                          " (orig id=" + std::to_string(n.itemId) + ")");
    }

    MixTrack* track = GetTrack(pass.trackIndex);
    // Runs after all chunks are in, so each of the four curves is joined over every split with the
    // same source range of the dragged item.
    if (de > ds && track != nullptr && !splits.empty()) {
        TrackAutomation& a = track->automation;
        for (AutomationCurve* curve : {&a.volume, &a.lowEQ, &a.midEQ, &a.highEQ}) {
            for (const SourceSplit& split : splits) SpliceCurve(*curve, ds, de, split);
        }
        InvalidateTrackExtents(pass.trackIndex);
    }
    return count;
}

}  // namespace qrtn
