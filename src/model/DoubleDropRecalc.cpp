// Re-establishing double drops after something changed: around a track whose analysis or grid
// changed (refused, with nothing changed, when a side cannot be welded), and the user's "Apply
// Default DD" on one transition.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr float kMoved = 0.001f;
constexpr float kJunctionSlack = 0.001f;

// Makes the pair's transition automatic again (its window follows the weld).
void ClearModifierOffsets(MixModel& m, std::int32_t left, std::int32_t right, bool andUserEdited) {
    const MixTrack* l = m.GetTrack(left);
    const MixTrack* r = m.GetTrack(right);
    if (l == nullptr || r == nullptr) return;
    const auto it = m.doc.transitionModifiers.find({l->trackId, r->trackId});
    if (it == m.doc.transitionModifiers.end()) return;
    it->second.startTimeOffset.reset();
    it->second.endTimeOffset.reset();
    if (andUserEdited) it->second.userEdited = false;
}

// Whether the clip at a track's edge is the user's and stays as it is through the re-weld's clip
// restore and trims: a split track, or a clip the user trimmed.
bool EdgeClipStays(const MixModel& m, std::int32_t track, bool last) {
    const TrackItem* clip = last ? m.GetLastItemOfTrack(track) : m.GetFirstItemOfTrack(track);
    return m.GetItemCountOnTrack(track) > 1 || (clip != nullptr && clip->isUserTrimmed);
}

// Where the left track of a pair welded at its drop ends once the re-weld has laid its clips: the
// kept clip's end, else the double drop's trim point N + 1 bars past the drop (or the file's end).
double LeftReachAfterWeld(const MixModel& m, std::int32_t left, double bodyStart, float drop, double keptEnd) {
    if (EdgeClipStays(m, left, true)) return keptEnd;
    const MixTrack& t = m.doc.tracks[static_cast<std::size_t>(left)];
    const float point = std::min(t.duration, drop + static_cast<float>(m.GetDdWindowBars() + 1) * m.GetTrackBarDuration(left));
    return bodyStart + point / static_cast<double>(m.GetTrackSpeedRatio(left));
}


// The double-drop trims measure each clip from its own drop, while the neighbour's clip may stay
// as the user or an earlier weld left it (a trim, a track waiting for its analysis between):
// a head trim stops a bar inside the clip before, a tail trim a bar inside the clip after, so
// the pair keeps overlapping.
void KeepPairOverlapping(MixModel& m, std::int32_t a, std::int32_t b) {
    if (TrackItem* head = m.GetFirstItemOfTrack(b)) {
        const float reach = m.GetTrackVisibleEnd(a) - m.GetBarDuration();
        const float ratio = m.GetTrackSpeedRatio(b);
        const float back = reach < head->startTime ? std::min(head->startTime - reach, head->offsetInTrack / ratio) : 0.0f;
        if (IsUsableTime(back) && back > 0.0f) {
            head->startTime -= back;
            head->length += back;
            head->offsetInTrack -= back * ratio;
        }
    }
    if (TrackItem* tail = m.GetLastItemOfTrack(a)) {
        const float reach = m.GetTrackVisibleStart(b) + m.GetBarDuration();
        const MixTrack& t = m.doc.tracks[static_cast<std::size_t>(a)];
        const float room = (t.duration - tail->offsetInTrack) / m.GetTrackSpeedRatio(a) - tail->length;
        const float on = tail->startTime + tail->length < reach ? std::min(reach - tail->startTime - tail->length, room) : 0.0f;
        if (IsUsableTime(on) && on > 0.0f) tail->length += on;
    }
}

// Whether a clip of the track plays source that a clip before it on the timeline plays past (a
// copy pasted out of order): automation is written in source time, so a rig laid there may be
// heard after nodes that follow it, where the nodes map to the timeline crossed.
bool ClipsPlaySourceOutOfOrder(const MixModel& m, std::int32_t track) {
    const double ratio = m.GetTrackSpeedRatio(track);
    double reached = -1.0;
    for (const TrackItem* clip : m.GetItemsOfTrack(track)) {
        if (clip->offsetInTrack < reached - kJunctionSlack) return true;
        reached = std::max(reached, clip->offsetInTrack + clip->length * ratio);
    }
    return false;
}

// The double drop at a junction of a re-welded track, on the sides that are laid: a neighbour
// whose body the user edited keeps its automation and clips, as at an insertion's junction (its
// pasted clips may play the stretch of source the rig is written over out of order), and so does
// a re-welded track whose own clips play its source out of order.
void ApplyReweldAutomation(MixModel& m, std::int32_t l, std::int32_t r, bool layLeft, bool layRight) {
    if (layLeft && layRight) {
        m.ApplyDDAutomationForPair(l, r, false);
        return;
    }
    if (!layLeft && !layRight) return;
    if (!m.doc.tracks[static_cast<std::size_t>(l)].analyzed || !m.doc.tracks[static_cast<std::size_t>(r)].analyzed) return;
    const DoubleDropMatch d = m.FindDoubleDrop(l, r, false);
    if (d.found) m.ApplyDDAutomationToOneSide(l, r, d, layLeft);
}
}  // namespace

bool MixModel::RecalculateDoubleDropForTrack(std::int32_t e) {
    // A track still waiting for its place is no car of the train: nothing to weld it to yet.
    if (!IsTrackIndex(e) || !doc.tracks[static_cast<std::size_t>(e)].IsPlaced()) return true;
    Log(kLogInfo, "RecalculateDoubleDropForTrack: track " + std::to_string(e));
    const std::int32_t p = PlacedNeighbour(*this, e, -1);
    const std::int32_t n = PlacedNeighbour(*this, e, 1);
    const bool leftLocked = p >= 0 && IsTransitionLocked(p, e);
    const bool rightLocked = n >= 0 && IsTransitionLocked(e, n);
    const bool leftOpen = p >= 0 && !leftLocked;
    const bool rightOpen = n >= 0 && !rightLocked;

    // Every check runs before the first change.
    const MixTrack& et = doc.tracks[static_cast<std::size_t>(e)];
    const double speedE = GetTrackSpeedRatio(e);
    double s = et.startTime;
    if (leftOpen) {
        const DoubleDropMatch d = FindDoubleDrop(p, e, false);
        if (d.found) {
            const MixTrack& pt = doc.tracks[static_cast<std::size_t>(p)];
            const double j = pt.startTime + d.fromDrop / static_cast<double>(GetTrackSpeedRatio(p));
            const double start = j - d.toDrop / speedE;
            const double visible = GetTrackVisibleStart(e) - et.startTime + start;
            // A weld that no number describes is as infeasible as one before the timeline's start.
            if (!(visible >= -kJunctionSlack)) {
                Log(kLogWarn, "RecalculateDoubleDropForTrack: INFEASIBLE (prev,edited) — required edited visible start=" +
                                  FormatSeconds(visible) +
                                  " < 0. Authored Drop1 of edited track is too late relative to prev Drop2. Aborting "
                                  "without mutation.");
                return false;
            }
            const double prevEnd = GetTrackVisibleEnd(p);
            if (j > prevEnd + kJunctionSlack) {
                Log(kLogWarn, "RecalculateDoubleDropForTrack: INFEASIBLE (prev,edited) — junction at " + FormatSeconds(j) +
                                  "s lies past prev's visible end " + FormatSeconds(prevEnd) +
                                  "s (trimmed tail). Aborting without mutation.");
                return false;
            }
            // A kept clip trimmed past its drop would start after the left one ends at the weld.
            const double reach = LeftReachAfterWeld(*this, p, pt.startTime, d.fromDrop, prevEnd);
            if (EdgeClipStays(*this, e, false) && !(visible < reach - kJunctionSlack)) {
                Log(kLogWarn, "RecalculateDoubleDropForTrack: INFEASIBLE (prev,edited) — the edited track's kept clip would start at " +
                                  FormatSeconds(visible) + "s, not before prev's visible end " + FormatSeconds(reach) +
                                  "s (trimmed head). Aborting without mutation.");
                return false;
            }
            s = start;
        }
    }
    const DoubleDropMatch right = rightOpen ? FindDoubleDrop(e, n, false) : DoubleDropMatch{};
    if (right.found) {
        const MixTrack& ntr = doc.tracks[static_cast<std::size_t>(n)];
        const double j2 = s + right.fromDrop / speedE;
        const double visible = GetTrackVisibleStart(n) - ntr.startTime + (j2 - right.toDrop / static_cast<double>(GetTrackSpeedRatio(n)));
        if (!(visible >= -kJunctionSlack)) {
            Log(kLogWarn, "RecalculateDoubleDropForTrack: INFEASIBLE (edited,next) — required next visible start=" +
                              FormatSeconds(visible) + " < 0. Aborting without mutation.");
            return false;
        }
        const double projectedEnd = GetTrackVisibleEnd(e) + s - et.startTime;
        if (j2 > projectedEnd + kJunctionSlack) {
            Log(kLogWarn, "RecalculateDoubleDropForTrack: INFEASIBLE (edited,next) — junction at " + FormatSeconds(j2) +
                              "s lies past the edited track's projected visible end " + FormatSeconds(projectedEnd) +
                              "s (trimmed tail). Aborting without mutation.");
            return false;
        }
        const double reach = LeftReachAfterWeld(*this, e, s, right.fromDrop, projectedEnd);
        if (EdgeClipStays(*this, n, false) && !(visible < reach - kJunctionSlack)) {
            Log(kLogWarn, "RecalculateDoubleDropForTrack: INFEASIBLE (edited,next) — next's kept clip would start at " +
                              FormatSeconds(visible) + "s, not before the edited track's projected visible end " +
                              FormatSeconds(reach) + "s (trimmed head). Aborting without mutation.");
            return false;
        }
    }

    if (right.found) {
        const float t = ComputeDoubleDropJunction(e, n, false);
        const float old = doc.tracks[static_cast<std::size_t>(n)].startTime;
        const float delta = t - old;
        Log(kLogInfo, "RecalculateDoubleDropForTrack: reposition next track " + std::to_string(n) + " by " +
                          FormatSeconds(delta) + "s (old=" + FormatSeconds(old) + ", new=" + FormatSeconds(t) + ")");
        if (std::fabs(delta) > kMoved) MoveTrainTail(n, delta, {});
    }
    if (leftLocked && rightLocked) {
        Log(kLogInfo, "RecalculateDoubleDropForTrack: track " + std::to_string(e) + " both sides locked, preserving DD");
        InvalidateTransitions();
        return true;
    }
    if (leftOpen) ClearModifierOffsets(*this, p, e, false);
    if (rightOpen) ClearModifierOffsets(*this, e, n, false);
    // Clips that play the source out of order are the user's, kept as they are: so is the rig.
    const bool layE = !ClipsPlaySourceOutOfOrder(*this, e);
    const auto lays = [this](std::int32_t i) { return !doc.tracks[static_cast<std::size_t>(i)].bodyUserEdited; };
    if (!leftLocked && !rightLocked) {
        if (layE) ClearDoubleDropAutomation(e);
        ResetTrackItem(e);
    }
    if (leftOpen) {
        if (FindDoubleDrop(p, e, false).found) {
            const float old = doc.tracks[static_cast<std::size_t>(e)].startTime;
            const float start = LiftWeldedStartAboveZero(e, ComputeDoubleDropJunction(p, e, false));
            const float delta = start - old;
            Log(kLogInfo, "RecalculateDoubleDropForTrack: reposition edited track " + std::to_string(e) + " by " +
                              FormatSeconds(delta) + "s (old=" + FormatSeconds(old) + ", new=" + FormatSeconds(start) + ")");
            if (std::fabs(delta) > kMoved) MoveTrainTail(e, delta, {});
        }
        ApplyReweldAutomation(*this, p, e, lays(p), layE);
        KeepPairOverlapping(*this, p, e);
    }
    if (rightOpen) {
        ApplyReweldAutomation(*this, e, n, layE, lays(n));
        KeepPairOverlapping(*this, e, n);
    }
    // A head whose clip came back whole starts where its body does: the mix starts at 0 again.
    RepinFirstTrackToZero();
    InvalidateTransitions();
    Log(kLogInfo, "RecalculateDoubleDropForTrack: done for track " + std::to_string(e));
    return true;
}

bool MixModel::RecalculateDoubleDropForTransition(std::int32_t index) {
    // Read without storing the modifiers the list assumes: a refusal stores nothing.
    const MixTransition* t = std::as_const(*this).GetTransition(index);
    if (t == nullptr || t->isLocked) {
        Log(kLogInfo, "RecalculateDoubleDropForTransition: transition " + std::to_string(index) + " is locked or invalid, skipping");
        return false;
    }
    const std::int32_t l = t->fromIndex;
    const std::int32_t r = t->toIndex;
    if (!IsTrackIndex(l) || !IsTrackIndex(r)) return false;
    if (!FindDoubleDrop(l, r, false).found) {
        Log(kLogInfo, "RecalculateDoubleDropForTransition: no DD points for pair (" + std::to_string(l) + "," +
                          std::to_string(r) + "), no-op");
        return false;
    }
    // A junction past the end of the left clip that stays (split, or trimmed by the user) would weld
    // the right track where the two no longer meet: refused before anything changes.
    const DoubleDropMatch dd = FindDoubleDrop(l, r, false);
    const bool leftClipStays = EdgeClipStays(*this, l, true);
    const double junction = doc.tracks[static_cast<std::size_t>(l)].startTime + dd.fromDrop / static_cast<double>(GetTrackSpeedRatio(l));
    const double leftEnd = leftClipStays ? GetTrackVisibleEnd(l) : GetTrackScaledEnd(l);
    if (!(junction <= leftEnd + kJunctionSlack)) {
        Log(kLogWarn, "RecalculateDoubleDropForTransition: junction at " + FormatSeconds(junction) + "s lies past the left track's visible end " +
                          FormatSeconds(leftEnd) + "s (trimmed tail), skipping");
        return false;
    }
    // Nor where the right track's kept clip would start past the left one's end, nor its clip laid
    // again from the body (a drop at the source's start welded at the left clip's end).
    {
        const MixTrack& rt = doc.tracks[static_cast<std::size_t>(r)];
        const double lead = EdgeClipStays(*this, r, false) ? GetTrackVisibleStart(r) - rt.startTime : 0.0;
        const double rightStart = lead + ComputeDoubleDropJunction(l, r, false);
        const double reach = LeftReachAfterWeld(*this, l, doc.tracks[static_cast<std::size_t>(l)].startTime, dd.fromDrop, leftEnd);
        if (!(rightStart < reach - kJunctionSlack)) {
            Log(kLogWarn, "RecalculateDoubleDropForTransition: the right track's kept clip would start at " + FormatSeconds(rightStart) +
                              "s, not before the left track's visible end " + FormatSeconds(reach) + "s (trimmed head), skipping");
            return false;
        }
    }
    ForceSaveState("Apply Default DD");
    Log(kLogInfo, "RecalculateDoubleDropForTransition: transition " + std::to_string(index) + " pair (" + std::to_string(l) +
                      "," + std::to_string(r) + ")");
    // The curves the default rig replaces no longer follow a preset; cleared after the save so
    // that undo gives the preset back.
    for (const std::int32_t i : {l, r}) {
        TrackAutomation& a = doc.tracks[static_cast<std::size_t>(i)].automation;
        a.volume.preset = 0;
        a.lowEQ.preset = 0;
    }
    ClearModifierOffsets(*this, l, r, true);
    const float delta = LiftWeldedStartAboveZero(r, ComputeDoubleDropJunction(l, r, false)) -
                        doc.tracks[static_cast<std::size_t>(r)].startTime;
    if (std::fabs(delta) > kMoved) {
        MoveTrainTail(r, delta, {});
        Log(kLogInfo, "RecalculateDoubleDropForTransition: re-welded pair (" + std::to_string(l) + "," + std::to_string(r) +
                          "), tail shifted by " + FormatSeconds(delta) + "s");
    }
    ClearDoubleDropAutomation(l);
    ResetTrackItem(l);
    ClearDoubleDropAutomation(r);
    ResetTrackItem(r);
    ApplyDDAutomationForPair(l, r, false);
    KeepPairOverlapping(*this, l, r);
    // Only a neighbouring pair that is a double drop where it stands gets its rig back: the trims of
    // a pair welded elsewhere (the common weld, a locked overlap) would pull its clips apart.
    const auto atDoubleDrop = [this](std::int32_t a, std::int32_t b) {
        return !IsTransitionLocked(a, b) && FindDoubleDrop(a, b, false).found &&
               std::fabs(ComputeDoubleDropJunction(a, b, false) - doc.tracks[static_cast<std::size_t>(b)].startTime) <= kMoved;
    };
    const std::int32_t before = PlacedNeighbour(*this, l, -1);
    // The left clip laid again from its body gives up a lead-in of silence that may alone have
    // reached the track before: a pair left apart takes the common weld, the tail with it.
    if (before >= 0 && !(GetTrackVisibleStart(l) < GetTrackVisibleEnd(before)) && FindLockedOverlap(before, l) == nullptr) {
        CommonWeldIfApart(before, l);
    }
    if (before >= 0 && atDoubleDrop(before, l)) {
        ApplyDDAutomationForPair(before, l, false);
        KeepPairOverlapping(*this, before, l);
        LogLazy(kLogDebug, [&] { return "RecalcDDForTransition: restored pair (" + std::to_string(before) + "," + std::to_string(l) + ")"; });
    }
    const std::int32_t after = PlacedNeighbour(*this, r, 1);
    // So does the right clip's tail: a clip the user had widened past the end of its audio may
    // alone have reached the track after.
    if (after >= 0 && !(GetTrackVisibleStart(after) < GetTrackVisibleEnd(r)) && FindLockedOverlap(r, after) == nullptr) {
        CommonWeldIfApart(r, after);
    }
    if (after >= 0 && atDoubleDrop(r, after)) {
        ApplyDDAutomationForPair(r, after, false);
        KeepPairOverlapping(*this, r, after);
        LogLazy(kLogDebug, [&] { return "RecalcDDForTransition: restored pair (" + std::to_string(r) + "," + std::to_string(after) + ")"; });
    }
    // A head whose lead-in was trimmed got its whole clip back below 0, which the re-pin of track 0
    // misses behind a track waiting for its analysis: the head goes back to 0 whole, the train
    // behind it.
    if (const TrackItem* first = GetFirstItemOfTrack(l);
        first != nullptr && first->startTime < 0.0f && PlacedNeighbour(*this, l, -1) < 0) {
        NormalizeHeadAndSlideTrain();
    }
    RepinFirstTrackToZero();
    InvalidateTransitions();
    Log(kLogInfo, "RecalculateDoubleDropForTransition: done for transition " + std::to_string(index));
    return true;
}

}  // namespace qrtn
