// Placing the cars of the train: the resumable positioning job that gives every analysed track
// without a place its start (a double drop with the track before it, else the 32-bar weld on
// the 8-bar phrase grid), the re-weld of two tracks that became neighbours, the saved
// transition widths put back after a repair, and the automation clearing these steps use.
// Steps of edits: none saves undo state; only the job's finish notifies.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/Log.h"
#include "model/GridMath.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr float kPlacementWeldBars = 32.0f;
constexpr std::int32_t kPlacementPhraseBars = 8;
constexpr float kPlacementNodeMargin = 0.1f;
constexpr float kClampTolerance = 0.001f;
constexpr float kItemMoveTolerance = 0.0001f;
constexpr float kPlacementShiftTolerance = 0.001f;
constexpr float kOffsetTolerance = 0.0001f;
constexpr float kNoFloor = -3.4028235e38f;
// How far a locked pair may stand from its stored overlap before the lock takes the new one.
constexpr float kLockMoved = 0.001f;

std::string PlacementFlag(bool b) { return b ? "1" : "0"; }

// The earliest start a track on the deck of a placed track may take: 32 bars before that
// track's visible end, taken up to a multiple of 8 bars (toward zero below it).
float SameDeckFloor(float visibleEnd, float overlap, float bar) {
    std::int64_t n = TruncToInt(std::ceil((static_cast<double>(visibleEnd) - overlap) / bar));
    n = (n + kPlacementPhraseBars - 1) / kPlacementPhraseBars * kPlacementPhraseBars;
    return static_cast<float>(static_cast<double>(n) * bar);
}

template <typename Keep>
void KeepNodes(AutomationCurve& curve, Keep keep) {
    if (!curve.userAuthored) curve.EraseNodesIf([&keep](const AutomationNode& n) { return !keep(n); });
}

}  // namespace

bool MixModel::RecalculateAllPositionsStep(PositioningJob& job, std::int64_t budget) {
    if (job.phase == 4) return true;
    if (budget < 1) return false;
    std::int64_t used = 0;
    for (;;) {
        const std::size_t count = doc.tracks.size();
        switch (job.phase) {
            case 0:
                job.bpm = ResolveMasterTempo(doc.masterBPM);
                job.barSeconds = 60.0f / job.bpm * 4.0f;
                job.overlapSeconds = job.barSeconds * kPlacementWeldBars;
                job.lastEndTime = 0.0f;
                job.hasPositionedTracks = false;
                job.finishing = false;
                job.nextIndex = 0;
                job.phase = 1;
                // A track without a place keeps its body on its clips: an analysis that has just
                // arrived gives it a tempo, and with it another distance from its first clip.
                for (std::size_t i = 0; i < count; ++i) {
                    if (!doc.tracks[i].IsPlaced()) RecalcTrackStart(static_cast<std::int32_t>(i));
                }
                break;
            case 1:
                if (job.nextIndex < count) {
                    const auto i = static_cast<std::int32_t>(job.nextIndex);
                    const MixTrack& track = doc.tracks[job.nextIndex];
                    if (track.IsPlaced()) {
                        const float end = GetTrackVisibleEnd(i);
                        if (end > job.lastEndTime) job.lastEndTime = end;
                        if (!job.hasPositionedTracks) {
                            LogLazy(kLogDebug, [&] {
                                return "RecalcPos: hasPositionedTracks set by track " + std::to_string(i) +
                                       " startTime=" + FormatSeconds(track.startTime) +
                                       " analyzed=" + PlacementFlag(track.analyzed);
                            });
                            job.hasPositionedTracks = true;
                        }
                    }
                    ++job.nextIndex;
                    ++used;
                } else {
                    LogLazy(kLogDebug, [&] {
                        return std::string("RecalcPos: hasPositionedTracks=") + (job.hasPositionedTracks ? "true" : "false") +
                               " lastEndTime=" + FormatSeconds(job.lastEndTime) + " totalTracks=" + std::to_string(count);
                    });
                    job.nextIndex = 0;
                    job.phase = 2;
                }
                break;
            case 2:
                if (job.nextIndex < count) {
                    const bool go = RecalcPos(job, job.nextIndex);
                    ++job.nextIndex;
                    ++used;
                    if (!go) job.phase = 3;
                } else {
                    job.phase = 3;
                }
                break;
            case 3:
                if (!job.finishing) {
                    InvalidateTransitions();
                    job.finishing = true;
                } else {
                    if (onPositionsRecalculated) onPositionsRecalculated();
                    NotifyChange(MixChangeKind::General, -1);
                    job.phase = 4;
                }
                ++used;
                break;
            default:
                // Not a phase this job writes: nothing sensible is left to do.
                job.phase = 4;
                break;
        }
        if (job.phase == 4 || used >= budget) return job.phase == 4;
    }
}

bool MixModel::RecalculateAllPositions() {
    PositioningJob job;
    while (!RecalculateAllPositionsStep(job, std::numeric_limits<std::int64_t>::max())) {
    }
    return true;
}

bool MixModel::RecalcPos(PositioningJob& job, std::size_t index) {
    const auto i = static_cast<std::int32_t>(index);
    MixTrack* track = GetTrack(i);
    if (track == nullptr) return false;
    if (!track->analyzed) {
        LogLazy(kLogDebug, [&] {
            return "RecalcPos: BREAK at track " + std::to_string(i) +
                   " (not analyzed), positioned so far: " + PlacementFlag(job.hasPositionedTracks);
        });
        return false;
    }
    if (track->isPositioned) {
        if (GetItemCountOnTrack(i) == 0) CreateItem(i);
        return true;
    }
    if (!track->HasBody()) {
        LogLazy(kLogDebug, [&] { return "RecalcPos: track " + std::to_string(i) + " has no audio, left unplaced"; });
        return true;
    }
    track->deckIndex = DeckForTrackIndex(i);
    track->deckColor = DeckColorForTrackIndex(i);

    const float bar = job.barSeconds;
    bool ddTaken = false;
    bool atStoredCut = false;
    std::optional<float> lockedOverlap;  // of the pair with the placed track before, when locked
    DoubleDropMatch dd;
    std::int32_t prev = -1;
    std::int32_t sameDeck = -1;
    for (std::int32_t k = i - 1; k >= 0 && (prev < 0 || sameDeck < 0); --k) {
        const MixTrack& t = doc.tracks[static_cast<std::size_t>(k)];
        if (prev < 0 && t.IsPlaced()) prev = k;
        if (sameDeck < 0 && t.isPositioned && t.deckIndex == track->deckIndex) sameDeck = k;
    }
    // With no placed track before it the track heads the train and starts at 0 (a sort can put
    // a track still waiting for its analysis first).
    if (prev < 0) {
        track->startTime = 0.0f;
        // Its clips keep their layout (below): a split head whose first clip plays a lead-in of
        // silence before the source starts its body that much after 0, so that the clip starts
        // the mix at 0 rather than below it, where a new master tempo would clamp it off the body.
        if (GetItemCountOnTrack(i) >= 2) {
            const float lead = -GetItemsOfTrack(i).front()->offsetInTrack / GetTrackSpeedRatio(track);
            if (lead > 0.0f && IsUsableTime(lead)) track->startTime = lead;
        }
        track->isPositioned = true;
    } else {
        const float floor = sameDeck < 0 ? kNoFloor : SameDeckFloor(GetTrackVisibleEnd(sameDeck), job.overlapSeconds, bar);

        const float anchorEnd = GetTrackVisibleEnd(prev);
        // A pair locked before the track went back to waiting for its analysis keeps its overlap,
        // as the weld behind a placed track does.
        if (const TransitionModifier* lock = FindLockedOverlap(prev, i); lock != nullptr) {
            lockedOverlap = *lock->lockedOverlap;
            track->startTime = LiftWeldedStartAboveZero(i, LockedStart(prev, i, *lockedOverlap));
            track->isPositioned = true;
        } else if (HasLockedTransition(prev)) {
            LogLazy(kLogDebug, [&] {
                return "RecalcPos: DD SKIPPED for track " + std::to_string(i) + " — prev track " + std::to_string(prev) +
                       " is in locked chain";
            });
        } else if (dd = FindDoubleDrop(prev, i, false); dd.found) {
            const MixTrack& p = doc.tracks[static_cast<std::size_t>(prev)];
            const float ratio = GetTrackSpeedRatio(track);
            const float ddMixTime = dd.fromDrop / GetTrackSpeedRatio(&p) + p.startTime;
            float start = ddMixTime - dd.toDrop / ratio;
            // A user's cut may lie off its track's grid: as at the other welds, a drop pair at a
            // stored cut keeps the master grid, and the cuts meet on that line once the track
            // stands there (below).
            atStoredCut = WeldsAtStoredCut(*this, prev, i);
            if (atStoredCut) start = SnapStartToMasterGrid(i, start);
            const ShortenedLeadIn trim = ShortenedLeadInForDrop(i, dd.toDrop, start, start, track->duration / ratio);
            const float ddVisibleStart = trim.ok ? start + trim.leadIn : start;
            const bool clampedSignif = std::fabs(std::max(0.0f, start) - start) > kClampTolerance;
            const float maxStart = anchorEnd - bar;
            // A start from damaged data that is not a usable time is never taken.
            if (!clampedSignif && IsUsableTime(start) && ddVisibleStart <= maxStart &&
                (sameDeck < 0 || ddVisibleStart >= floor)) {
                track->startTime = std::max(0.0f, start);
                track->isPositioned = true;
                LogLazy(kLogDebug, [&] {
                    return "RecalcPos: DOUBLE DROP — track " + std::to_string(i) + " aligned to ddMixTime=" +
                           FormatSeconds(ddMixTime) + " ddVisibleStart=" + FormatSeconds(ddVisibleStart);
                });
                ddTaken = true;
            } else {
                LogLazy(kLogDebug, [&] {
                    return "RecalcPos: DD SKIPPED for track " + std::to_string(i) +
                           " — willApplyTrim=" + PlacementFlag(trim.ok) +
                           " ddVisibleStart=" + FormatSeconds(ddVisibleStart) +
                           " minSameDeckStart=" + FormatSeconds(floor) + " h8MaxStart=" + FormatSeconds(maxStart) +
                           " clampedSignif=" + PlacementFlag(clampedSignif);
                });
            }
        }

        if (!ddTaken && !lockedOverlap) {
            // The common weld: 32 bars before the anchor, nearest bar, then toward zero to the
            // 8-bar phrase grid, then the track's own downbeats onto the master grid.
            const double phase = GetMasterGridPhase();
            const double raw = static_cast<double>(anchorEnd) - job.overlapSeconds;
            const std::int32_t n = Trunc8(RoundToInt((raw - phase) / bar));
            float start = static_cast<float>(static_cast<double>(n) * bar + phase);
            if (start < 0.0f) start = 0.0f;
            track->isPositioned = true;
            if (sameDeck >= 0 && start < floor) {
                LogLazy(kLogDebug, [&] {
                    return "RecalcPos: Track " + std::to_string(i) + " same-deck collision with track " +
                           std::to_string(sameDeck) + " — pushed from " + FormatSeconds(start) + " to " + FormatSeconds(floor);
                });
                start = floor;
            }
            start = AlignStartToTrackGrid(i, start);
            // Whole bars in one computed step each: a huge distance from damaged data cannot spin.
            double s = RaiseByWholeSteps(start, 0.0, bar);
            if (sameDeck >= 0) s = RaiseByWholeSteps(s, floor, bar);
            start = static_cast<float>(s);
            if (!std::isfinite(start)) {
                Log(kLogWarn, "RecalcPos: track " + std::to_string(i) + " weld gave no finite start — placed at 0");
                start = 0.0f;
            }
            track->startTime = start;
        }
    }

    // The clips follow the start: a single clip becomes the whole track again, several keep
    // their layout, the earliest at its place on the body (a first clip trimmed at its left
    // starts that much after the body, as re-anchoring puts it).
    const std::int32_t itemsBefore = GetItemCountOnTrack(i);
    if (itemsBefore == 0) {
        CreateItem(i);
    } else if (itemsBefore == 1) {
        TrackItem* item = GetFirstItemOfTrack(i);
        const float length = track->duration / GetTrackSpeedRatio(track);
        item->startTime = track->startTime;
        if (std::isfinite(length)) item->length = length;
        item->offsetInTrack = 0.0f;
    } else {
        const std::vector<TrackItem*> items = GetItemsOfTrack(i);  // earliest first
        const float shift =
            track->startTime + items.front()->offsetInTrack / GetTrackSpeedRatio(track) - items.front()->startTime;
        if (std::fabs(shift) > kItemMoveTolerance && std::isfinite(shift)) {
            for (TrackItem* item : items) item->startTime += shift;
        }
    }
    InvalidateTrackExtents(i);
    // Lifted above 0 or onto the grid, the lock keeps the overlap the pair now has.
    if (lockedOverlap) RecaptureMovedLock(prev, i, *lockedOverlap);
    // The weld above placed the body; a first clip trimmed far into the source keeps its place on
    // it and may start past the end of the track before. Such a pair meets by the common weld of
    // its clips, as a track welded behind does.
    if (!ddTaken && !lockedOverlap && prev >= 0 && itemsBefore >= 2) CommonWeldIfApart(prev, i);

    if (ddTaken) {
        // The automation and the trims go where the drops now meet.
        if (atStoredCut && RecoincideJunctionCuts(prev, i)) {
            if (const DoubleDropMatch met = FindDoubleDrop(prev, i, false); met.found) dd = met;
        }
        ApplyDoubleDropAutomation(prev, dd.fromDrop);
        ApplyDoubleDropAutomationToTrack(i, dd.toDrop);
    }
    if (ddTaken && itemsBefore <= 1 && prev >= 0) {
        TrimTrackItemAfterDD(prev, dd.fromDrop);
        TrimTrackItemBeforeDD(i, dd.toDrop);
    }
    // Placed tracks behind it (the track waited for its analysis inside the train) are welded
    // to it, as an insertion welds the right part of the train to the new track.
    WeldTrainBehind(i);

    job.lastEndTime = 0.0f;
    for (std::size_t k = 0; k < doc.tracks.size(); ++k) {
        if (!doc.tracks[k].IsPlaced()) continue;
        const float end = GetTrackVisibleEnd(static_cast<std::int32_t>(k));
        if (end > job.lastEndTime) job.lastEndTime = end;
    }
    job.hasPositionedTracks = true;
    LogLazy(kLogDebug, [&] {
        return "RecalcPos: Track " + std::to_string(i) + " positioned at " + FormatSeconds(doc.tracks[index].startTime) +
               " visibleEnd=" + FormatSeconds(GetTrackVisibleEnd(i)) + " items=" + std::to_string(GetItemCountOnTrack(i));
    });
    return true;
}

void MixModel::WeldTrainBehind(std::int32_t index) {
    const std::int32_t next = PlacedNeighbour(*this, index, 1);
    if (next < 0) return;
    const TransitionModifier* lock = FindLockedOverlap(index, next);
    const float junction = lock != nullptr ? LockedStart(index, next, *lock->lockedOverlap) : ComputeWeldOnGrid(index, next);
    const float delta = LiftWeldedStartAboveZero(next, junction) - doc.tracks[static_cast<std::size_t>(next)].startTime;
    ShiftTrainFrom(next, delta);
    if (lock != nullptr) {
        RecaptureMovedLock(index, next, *lock->lockedOverlap);
    } else {
        // A weld at stored cuts keeps the grid: the cuts meet on the line it kept before the
        // junction automation is hung on them.
        if (WeldsAtStoredCut(*this, index, next)) RecoincideJunctionCuts(index, next);
        ApplyJunctionAutomation(index, next, true, false, false);
        // The drop the weld lines up may lie outside a clip trimmed for another neighbour (or
        // by the junction trim just made): as after an insertion's weld, such a clip reaches the
        // drop again. Where the pair still would not overlap (no clip plays the drop: clips laid
        // out before the track had its tempo), the double drop gives way to the common weld, as
        // it does for a newly placed track.
        WidenClipsToDoubleDrop(*this, index, next, false);
        CommonWeldIfApart(index, next);
    }
    InvalidateTransitions();
    LogLazy(kLogDebug, [&] {
        return "RecalcPos: Track " + std::to_string(next) + " and the tail welded behind track " + std::to_string(index) +
               " (delta=" + FormatSeconds(delta) + ")";
    });
}

bool MixModel::CommonWeldIfApart(std::int32_t left, std::int32_t right, std::int32_t through) {
    if (!IsTrackIndex(left) || !IsTrackIndex(right)) return false;
    if (!ClipsApart(*this, left, right)) return false;
    const float common = LiftWeldedStartAboveZero(right, ComputeCommonWeld(left, right)) -
                         doc.tracks[static_cast<std::size_t>(right)].startTime;
    if (!IsUsableTime(common)) return false;
    ShiftTrainFrom(right, common, through);
    InvalidateTrackExtents(right);
    // The stored cuts meet again on the line the common weld gives.
    if (WeldsAtStoredCut(*this, left, right)) RecoincideJunctionCuts(left, right);
    LogLazy(kLogDebug, [&] {
        return "Weld: no clip of track " + std::to_string(left) + " meets track " + std::to_string(right) +
               " at their cuts — common weld instead (delta=" + FormatSeconds(common) + ")";
    });
    return true;
}

const TransitionModifier* MixModel::FindLockedOverlap(std::int32_t left, std::int32_t right) const {
    const MixTrack* l = GetTrack(left);
    const MixTrack* r = GetTrack(right);
    if (l == nullptr || r == nullptr) return nullptr;
    const auto mod = doc.transitionModifiers.find({l->trackId, r->trackId});
    if (mod == doc.transitionModifiers.end() || !mod->second.isLocked || !mod->second.lockedOverlap ||
        !std::isfinite(*mod->second.lockedOverlap)) {
        return nullptr;
    }
    return &mod->second;
}

void MixModel::RecaptureMovedLock(std::int32_t left, std::int32_t right, float overlap) {
    const float kept = GetTrackScaledEnd(left) + overlap;
    if (!(std::fabs(doc.tracks[static_cast<std::size_t>(right)].startTime - kept) > kLockMoved)) return;
    RecaptureLockedOverlap(left, right);
    LogLazy(kLogInfo, [&] {
        const auto mod = doc.transitionModifiers.find({doc.tracks[static_cast<std::size_t>(left)].trackId,
                                                       doc.tracks[static_cast<std::size_t>(right)].trackId});
        return "Locked pair " + std::to_string(left) + "->" + std::to_string(right) +
               " moved onto the grid or above 0, lockedOverlap=" +
               (mod != doc.transitionModifiers.end() && mod->second.lockedOverlap ? FormatSeconds(*mod->second.lockedOverlap)
                                                                                   : std::string("none"));
    });
}

bool MixModel::RecalcWeldForPair(std::int32_t left, std::int32_t right, std::string_view tag, bool keepAutomation) {
    const MixTrack* l = GetTrack(left);
    const MixTrack* r = GetTrack(right);
    if (l == nullptr || r == nullptr || !l->analyzed || !r->analyzed) return false;
    const std::string t(tag);
    const auto shiftBy = [&](float delta) {
        const bool moves = std::fabs(delta) > kPlacementShiftTolerance && IsUsableTime(delta);
        if (moves) MoveTrainTail(right, delta, {});
        return moves;
    };

    // A pair the user locked, that meets again when the tracks between it go, keeps its locked
    // overlap as a new layout of the train keeps it; its transition and automation stay as
    // they are. The overlap is measured body to body: when clips trimmed since then would leave
    // a gap there, the lock no longer holds a junction, so it goes and the pair is welded anew.
    if (const TransitionModifier* lock = FindLockedOverlap(left, right)) {
        const float delta = LiftWeldedStartAboveZero(right, LockedStart(left, right, *lock->lockedOverlap)) - r->startTime;
        if (!(GetTrackVisibleStart(right) + delta < GetTrackVisibleEnd(left))) {
            Log(kLogInfo, t + ": the locked overlap of pair " + std::to_string(left) + "->" + std::to_string(right) +
                              " leaves their clips apart, lock dropped");
            doc.transitionModifiers.erase({l->trackId, r->trackId});
            return RecalcWeldForPair(left, right, tag, keepAutomation);
        }
        shiftBy(delta);
        RecaptureMovedLock(left, right, *lock->lockedOverlap);
        InvalidateTransitions();
        Log(kLogInfo, t + ": kept the locked overlap of pair " + std::to_string(left) + "->" + std::to_string(right) +
                          " (delta=" + FormatSeconds(delta) + "s)");
        return true;
    }

    const DoubleDropMatch dd = FindDoubleDrop(left, right, false);
    // Both branches move the right track to where the pair's junction puts it, and the tail
    // with it.
    const auto weldDelta = [&] {
        return LiftWeldedStartAboveZero(right, ComputeWeldOnGrid(left, right)) -
               doc.tracks[static_cast<std::size_t>(right)].startTime;
    };

    if (dd.found) {
        // A track whose body the user edited keeps its automation and clips, as at an insertion's
        // junction: its pasted clips may replay the stretch the rig is written over out of order,
        // where the nodes map to the timeline crossed. Only the other side is laid.
        const bool ownL = !keepAutomation && !l->bodyUserEdited;
        const bool ownR = !keepAutomation && !r->bodyUserEdited;
        if (ownL) {
            const float wl = static_cast<float>(GetDdWindowBars()) * GetTrackBarDuration(left);
            ClearAutomationZone(left, std::max(0.0f, dd.fromDrop - wl), std::min(l->duration, dd.fromDrop + wl));
            ResetTrackItem(left);
        }
        if (ownR) {
            const float wr = static_cast<float>(GetDdWindowBars()) * GetTrackBarDuration(right);
            ClearAutomationZone(right, std::max(0.0f, dd.toDrop - wr), std::min(r->duration, dd.toDrop + wr));
            ResetTrackItem(right);
        }
        if (ownL) {
            // A head whose lead-in was trimmed gets it back below 0: it goes whole to 0 with the
            // train behind it first, so that the weld and the trims measure its clip where it plays.
            const TrackItem* head = PlacedNeighbour(*this, left, -1) < 0 ? GetFirstItemOfTrack(left) : nullptr;
            if (head != nullptr && head->startTime < 0.0f) NormalizeHeadAndSlideTrain();
        }
        const float delta = weldDelta();
        shiftBy(delta);
        // A weld at stored cuts keeps the grid: the cuts meet on the line it kept. Where neither
        // cut can take that line (a track never edited, a cut at the edge of its clip), the pair
        // meets at its cuts instead, off the grid by what the user's cut lay off it.
        if (WeldsAtStoredCut(*this, left, right) && !RecoincideJunctionCuts(left, right) &&
            JunctionCutsApart(*this, left, right)) {
            shiftBy(LiftWeldedStartAboveZero(right, ComputeDoubleDropJunction(left, right, false)) -
                    doc.tracks[static_cast<std::size_t>(right)].startTime);
        }
        if (ownL && ownR) {
            ApplyDDAutomationForPair(left, right, false);
        } else if (ownL || ownR) {
            ApplyDDAutomationToOneSide(left, right, FindDoubleDrop(left, right, false), ownL);
        }
        // A clip the user trimmed for a neighbour now gone may stop short of the drop the weld lines up.
        WidenClipsToDoubleDrop(*this, left, right, false);
        // Cuts stored past the audio can weld the pair apart with no clip to widen across the gap.
        CommonWeldIfApart(left, right);
        if (ownL) TrimAutomationToItems(left);
        if (ownR) TrimAutomationToItems(right);
        InvalidateTransitions();
        Log(kLogInfo, t + ": repositioned track " + std::to_string(right) + " via DD (delta=" + FormatSeconds(delta) + "s)");
        return true;
    }

    Log(kLogInfo, t + ": DD not found for pair " + std::to_string(left) + "->" + std::to_string(right) +
                      ", using the common no-DD weld");
    const float delta = weldDelta();
    if (shiftBy(delta)) {
        LogLazy(kLogDebug, [&] {
            return t + ": no-DD weld shifted track " + std::to_string(right) + " and tail by delta=" + FormatSeconds(delta);
        });
    }
    const TrackVisibleBounds rb = GetTrackVisibleBounds(right);
    const TrackVisibleBounds lb = GetTrackVisibleBounds(left);
    TransitionModifier modifier;
    const float startOffset = rb.start - doc.tracks[static_cast<std::size_t>(right)].startTime;
    const float endOffset = lb.end - GetTrackScaledEnd(left);
    if (std::isfinite(startOffset) && std::isfinite(endOffset)) {
        modifier.startTimeOffset = startOffset;
        modifier.endTimeOffset = endOffset;
    }
    doc.transitionModifiers[{doc.tracks[static_cast<std::size_t>(left)].trackId,
                             doc.tracks[static_cast<std::size_t>(right)].trackId}] = modifier;
    InvalidateTransitions();
    if (!keepAutomation) {
        TrimAutomationToItems(left);
        TrimAutomationToItems(right);
    }
    Log(kLogInfo, t + ": overlap-based transition set for pair " + std::to_string(left) + "->" + std::to_string(right) +
                      " [" + FormatSeconds(rb.start) + ", " + FormatSeconds(lb.end) + "]");
    return true;
}

void MixModel::TrimAutomationToItems(std::int32_t index) {
    const MixTrack* track = GetTrack(index);
    if (track == nullptr) return;
    const float margin = 240.0f / ResolveTrackTempo(*track);
    const float ratio = GetTrackSpeedRatio(track);
    std::vector<TimeRange> ranges;
    for (const TrackItem* item : GetItemsOfTrack(index)) {
        ranges.push_back({item->offsetInTrack - margin, item->offsetInTrack + item->length * ratio + margin});
    }
    if (!ranges.empty()) ClearAutomationOutsideRanges(index, ranges);
}

std::int32_t MixModel::ReapplySavedOverlaps(const std::vector<SavedTransitionWidth>& widths) {
    std::int32_t changed = 0;
    for (const SavedTransitionWidth& w : widths) {
        if (!std::isfinite(w.width) || w.width <= 0.0f) continue;
        const auto mod = doc.transitionModifiers.find({w.fromTrackId, w.toTrackId});
        if (mod == doc.transitionModifiers.end()) continue;
        TransitionModifier& m = mod->second;
        if (m.isLocked || m.userEdited || !m.startTimeOffset || !m.endTimeOffset) continue;
        const std::int32_t l = FindTrackIndexById(w.fromTrackId);
        const std::int32_t r = FindTrackIndexById(w.toTrackId);
        if (l < 0 || r < 0) continue;
        const float start = std::max(GetTrackVisibleStart(r), doc.tracks[static_cast<std::size_t>(r)].startTime + *m.startTimeOffset);
        const float leftEnd = GetTrackVisibleEnd(l);
        if (!std::isfinite(start) || !std::isfinite(leftEnd) || start >= leftEnd) continue;
        const float end = std::min(leftEnd, start + w.width);
        if (start >= end) continue;
        const float offset = end - GetTrackScaledEnd(l);
        if (std::isfinite(offset) && std::fabs(offset - *m.endTimeOffset) > kOffsetTolerance) {
            m.endTimeOffset = offset;
            ++changed;
        }
    }
    return changed;
}

void MixModel::ClearAutomationZone(std::int32_t trackIndex, float from, float to) {
    MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr || !std::isfinite(from) || !std::isfinite(to)) return;
    const float lo = from - kPlacementNodeMargin;
    const float hi = to + kPlacementNodeMargin;
    const auto outside = [lo, hi](const AutomationNode& n) { return !(lo <= n.time && n.time <= hi); };
    TrackAutomation& a = track->automation;
    for (AutomationCurve* curve : {&a.volume, &a.lowEQ, &a.midEQ, &a.highEQ}) KeepNodes(*curve, outside);
    if (!a.volume.userAuthored && a.volume.nodes.empty()) {
        a.volume.nodes = std::vector<AutomationNode>{{track->duration * 0.5f, 0.5f, kCurveLinear}};
    }
    InvalidateTrackExtents(trackIndex);
    LogLazy(kLogDebug, [&] {
        return "ClearAutomationZone: track " + std::to_string(trackIndex) + " zone [" + FormatSeconds(from) + ", " +
               FormatSeconds(to) + "]";
    });
}

void MixModel::ClearAutomationOutsideRanges(std::int32_t trackIndex, const std::vector<TimeRange>& ranges) {
    MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr || ranges.empty()) return;
    // A bound that is not a finite time cannot say which nodes lie near it: nothing is removed.
    for (const TimeRange& r : ranges) {
        if (!std::isfinite(r.start) || !std::isfinite(r.end)) return;
    }
    const auto inside = [&ranges](const AutomationNode& n) {
        return std::any_of(ranges.begin(), ranges.end(), [&n](const TimeRange& r) {
            return r.start < r.end && r.start - kPlacementNodeMargin <= n.time &&
                   n.time <= r.end + kPlacementNodeMargin;
        });
    };
    TrackAutomation& a = track->automation;
    for (AutomationCurve* curve : {&a.volume, &a.lowEQ, &a.midEQ, &a.highEQ}) KeepNodes(*curve, inside);
    if (!a.volume.userAuthored && a.volume.nodes.empty()) {
        float t = std::max(0.0f, ranges.front().start * 0.5f + ranges.front().end * 0.5f);
        if (track->duration > 0.0f && track->duration < t) t = track->duration;
        if (!std::isfinite(t)) t = 0.0f;
        a.volume.nodes = std::vector<AutomationNode>{{t, 0.5f, kCurveLinear}};
    }
    InvalidateTrackExtents(trackIndex);
    LogLazy(kLogDebug, [&] {
        return "ClearAutomationOutsideRanges: track " + std::to_string(trackIndex) + " " + std::to_string(ranges.size()) +
               " range(s)";
    });
}

}  // namespace qrtn
