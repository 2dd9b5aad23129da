// Double-drop automation: the outgoing track is pulled down and cut a quarter bar after its
// closer point while the incoming track rises from silence to unity on its drop, with the bass
// of both held back across the drop. Also the junction automation of an insertion, its zombie
// cleaning, the whole-mix recomputation and the tail steps of the double-drop drag.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "model/ModelText.h"

namespace qrtn {
namespace {

// Measured in automation value, not decibels: up to 0.02 counts as silence and 0.5 give or take
// 0.02 as unity, so no node can be both.
constexpr float kZombieTolerance = 0.02f;

bool NearSilence(const AutomationNode& n) { return n.value <= 0.0f + kZombieTolerance; }
bool AtUnity(const AutomationNode& n) { return std::fabs(n.value - 0.5f) < kZombieTolerance; }


// Nodes that survived the erasing can lie later than those just added, so the curve is sorted
// before Decimate runs.
void Finish(AutomationCurve& curve) {
    curve.SortNodes();
    curve.Decimate(2, 0.001f);
}

std::string Flag(bool b) { return b ? "1" : "0"; }

}  // namespace

// Removes the descent to the last silent node, and that node itself, back to the nearest unity
// node before it. Of the values 0.5, 0.5, 0.3, 0 only the two unity nodes remain. Nodes after the
// silent one are kept.
void StripZombieFadeOut(AutomationCurve& curve) {
    const std::vector<AutomationNode>& view = curve.nodes.get();
    if (view.empty()) return;
    std::int32_t silent = -1;
    for (std::int32_t i = static_cast<std::int32_t>(view.size()) - 1; i >= 0; --i) {
        if (NearSilence(view[static_cast<std::size_t>(i)])) {
            silent = i;
            break;
        }
    }
    if (silent < 0) return;
    // The walk ends at a unity node, which stays, or on reaching the curve's first node, which
    // stays as well.
    std::int32_t keep = 0;
    for (std::int32_t i = silent; i > 0; --i) {
        if (AtUnity(view[static_cast<std::size_t>(i)])) {
            keep = i;
            break;
        }
    }
    // This happens when the last silent node is also the curve's first; returning here avoids
    // calling mutate() for no change.
    if (silent <= keep) return;
    std::vector<AutomationNode>& nodes = curve.nodes.mutate();
    nodes.erase(nodes.begin() + (keep + 1), nodes.begin() + (silent + 1));
}

// Removes the nodes from the first silent one up to, but not including, the next unity node, and
// none later than halfDuration. With the half at 100 s, values 0 at 10 s, 0.25 at 12 s and 0.5 at
// 20 s shrink to the last node. Without a unity node the curve may end up empty.
void StripZombieFadeIn(AutomationCurve& curve, float halfDuration) {
    const std::vector<AutomationNode>& view = curve.nodes.get();
    std::size_t first = view.size();
    for (std::size_t i = 0; i < view.size(); ++i) {
        // The nodes must be in time order for this early exit. Silence that first appears in the
        // second half is not taken for a fade-in.
        if (view[i].time > halfDuration) return;
        if (NearSilence(view[i])) {
            first = i;
            break;
        }
    }
    if (first == view.size()) return;
    std::size_t end = first;
    while (end < view.size() && !(view[end].time > halfDuration) && !AtUnity(view[end])) ++end;
    std::vector<AutomationNode>& nodes = curve.nodes.mutate();
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(first), nodes.begin() + static_cast<std::ptrdiff_t>(end));
}

// Searches for the double drop itself and shapes both tracks, curves first and clips after. Each
// drop is in its own track's time, so fromDrop belongs to a and toDrop to b. Without a match
// nothing changes.
void MixModel::ApplyDDAutomationForPair(std::int32_t a, std::int32_t b, bool allowVirtualDrop1) {
    const MixTrack* from = GetTrack(a);
    const MixTrack* to = GetTrack(b);
    if (from == nullptr || to == nullptr || !from->analyzed || !to->analyzed) return;
    const DoubleDropMatch d = FindDoubleDrop(a, b, allowVirtualDrop1);
    if (d.found) {
        ApplyDoubleDropAutomation(a, d.fromDrop);
        ApplyDoubleDropAutomationToTrack(b, d.toDrop);
        TrimTrackItemAfterDD(a, d.fromDrop);
        TrimTrackItemBeforeDD(b, d.toDrop);
    }
    LogLazy(kLogDebug, [&] { return "ApplyDDAutomationForPair: (" + std::to_string(a) + "," + std::to_string(b) +
                       ") dd=" + (d.found ? "yes" : "no"); });
}

// Works from the match the caller already holds and writes one side only, so the other track's
// curves and clip stay as they are.
void MixModel::ApplyDDAutomationToOneSide(std::int32_t a, std::int32_t b, const DoubleDropMatch& d, bool leftSide) {
    if (leftSide) {
        ApplyDoubleDropAutomation(a, d.fromDrop);
        TrimTrackItemAfterDD(a, d.fromDrop);
    } else {
        ApplyDoubleDropAutomationToTrack(b, d.toDrop);
        TrimTrackItemBeforeDD(b, d.toDrop);
    }
}

// Rebuilds the outgoing side around the drop x, in track seconds. Volume and bass are guarded
// separately, so a curve drawn by the user stays while the other is still rewritten.
void MixModel::ApplyDoubleDropAutomation(std::int32_t i, float x) {
    MixTrack* track = GetTrack(i);
    if (track == nullptr || !IsUsableTime(x)) return;
    const float bar = GetTrackBarDuration(track);
    const float h = static_cast<float>(GetDdWindowBars()) * bar;
    float l = x + h;

    // The closer point: the window end snapped to the nearest beat of the grid.
    float m = l;
    const TrackAnalysis& grid = track->beatGrid;
    if (grid.isAnalyzed && !grid.beats.empty()) {
        const float g = grid.bpm;
        if (g > 0.0f) {
            // Beat times are relative to gridOffset, so the offset is taken off for the search and
            // put back into m. At 120 BPM with an offset of 0.12 s and l at 76 s, target is 75.88
            // s; the beat at 76.0 is nearer than the one at 75.5, and m becomes 76.12 s.
            const float target = l - grid.gridOffset;
            const float beat = 60.0f / g;
            const TrackBeat* best = nullptr;
            for (const TrackBeat& b : grid.beats) {
                // Relies on beats in ascending order: once one lies more than a beat past the
                // target, with a candidate in hand, the search ends.
                if (best != nullptr && b.time - target > beat) break;
                if (best == nullptr || std::fabs(b.time - target) < std::fabs(best->time - target)) best = &b;
            }
            if (best != nullptr) m = grid.gridOffset + best->time;
            if (std::fabs(m - l) < 0.001f) m = l;
        }
    } else {
        m = l - bar;
    }
    // The window end is cut to the track only after m was derived from the full window. A closer
    // point past the track's end then falls back to this cut value, and c keeps it from lying
    // before the drop.
    l = std::min(track->duration, l);
    const float s = std::max(0.0f, x - h);
    if (m > track->duration) m = l;
    const float c = std::max(x, m);

    AutomationCurve& volume = track->automation.volume;
    if (!volume.userAuthored) {
        // Everything from just before the window to the track's end is replaced; earlier nodes,
        // such as those of this track's own fade-in, stay. With x at 60 s and h of 16 s the new
        // nodes are 0 dB at 44 s, -4 dB at 60 s and -8 dB at the closer point.
        volume.EraseNodesIf([s](const AutomationNode& n) { return n.time >= s - 0.1f; });
        volume.AddNode(s, DbToAutomationValue(0.0f));
        volume.AddNode(x, DbToAutomationValue(-4.0f));
        volume.AddNode(c, DbToAutomationValue(-8.0f));
        TransitionFadeOut(i, c);
        Finish(volume);
    }
    LogLazy(kLogDebug, [&] { return "ApplyDoubleDropAutomation: Volume set for track " + std::to_string(i) + " [" + FormatSeconds(s) +
                       "s -> " + FormatSeconds(l) + "s + closer]"; });

    AutomationCurve& low = track->automation.lowEQ;
    if (!low.userAuthored) {
        // The bass reaches zero one beat after the closer point, 0.5 s at 120 BPM, but not beyond
        // the track's end.
        const float e = std::min(track->duration, c + 60.0f / ResolveTrackTempo(*track));
        low.EraseNodesIf([s](const AutomationNode& n) { return n.time >= s - 0.1f; });
        low.AddNode(s, DbToAutomationValue(0.0f));
        // The 10 ms up to the next node make a near step. The incoming bass rises from -10 dB to 0
        // dB in the same 10 ms before its own drop, so the two swap when the drops coincide.
        low.AddNode(x - 0.01f, DbToAutomationValue(-4.0f));
        low.AddNode(x, DbToAutomationValue(-10.0f));
        low.AddNode(c, DbToAutomationValue(-10.0f));
        low.AddNode(e, 0.0f);
        Finish(low);
        track->automation.showLowEQ = true;
    }
    LogLazy(kLogDebug, [&] { return "ApplyDoubleDropAutomation: Bass EQ set for track " + std::to_string(i); });
}

// Rebuilds the incoming side up to the drop x. Unlike the outgoing side it erases only a limited
// range, so nodes later in the track, such as its own fade-out, survive.
void MixModel::ApplyDoubleDropAutomationToTrack(std::int32_t i, float x) {
    MixTrack* track = GetTrack(i);
    if (track == nullptr || !IsUsableTime(x)) return;
    const float bar = GetTrackBarDuration(track);
    const float q = 60.0f / ResolveTrackTempo(*track);
    const float o = std::max(0.0f, x - static_cast<float>(GetDdWindowBars()) * bar);
    // The 0.1 s comes off after the clamp, so a node at time 0 is still caught. With a bar of 2 s,
    // a window of 8 bars and x at 60 s, o is 44 s and the erased range runs from 41.9 s to 60.1 s.
    const float t = std::max(0.0f, o - bar) - 0.1f;
    const float u = x + 0.1f;
    const auto inRange = [t, u](const AutomationNode& n) { return t <= n.time && n.time <= u; };

    AutomationCurve& volume = track->automation.volume;
    if (!volume.userAuthored) {
        volume.EraseNodesIf(inRange);
        TransitionFadeIn(i, o);
        volume.AddNode(o, DbToAutomationValue(-3.0f));
        volume.AddNode(x, DbToAutomationValue(0.0f));
        Finish(volume);
    }
    LogLazy(kLogDebug, [&] { return "ApplyDoubleDropAutomationToTrack: Volume set for toTrack " + std::to_string(i) + " [opener + " +
                       FormatSeconds(o) + "s=-3dB -> " + FormatSeconds(x) + "s=0dB]"; });

    AutomationCurve& low = track->automation.lowEQ;
    if (!low.userAuthored) {
        low.EraseNodesIf(inRange);
        low.AddNode(std::max(0.0f, o - q), 0.0f);
        low.AddNode(o, DbToAutomationValue(-10.0f));
        low.AddNode(x - 0.01f, DbToAutomationValue(-10.0f));
        low.AddNode(x, DbToAutomationValue(0.0f));
        Finish(low);
        track->automation.showLowEQ = true;
    }
    LogLazy(kLogDebug, [&] { return "ApplyDoubleDropAutomationToTrack: Bass EQ set for toTrack " + std::to_string(i) +
                       " [-inf -> -10dB -> 0dB at " + FormatSeconds(x) + "s]"; });
}

void MixModel::ClearDoubleDropAutomation(std::int32_t i) {
    MixTrack* track = GetTrack(i);
    if (track == nullptr) return;
    if (!track->automation.volume.userAuthored) {
        // One node at unity replaces the whole curve, fade-in and fade-out alike. That is why
        // RecalculateAllDoubleDrop does not call this for a track with either side protected.
        track->automation.volume.nodes = std::vector<AutomationNode>{{track->duration * 0.5f, 0.5f, kCurveLinear}};
    }
    if (!track->automation.lowEQ.userAuthored) {
        track->automation.lowEQ.Clear();
        track->automation.showLowEQ = false;
    }
    LogLazy(kLogDebug, [&] { return "ClearDoubleDropAutomation: track " + std::to_string(i); });
}

// Works in passes over the whole mix: mark locked sides, clear, write curves, then trim clips.
// ignoreLocks lifts only the transition locks; a track with sectionsLocked is still not cleared.
void MixModel::RecalculateAllDoubleDrop(bool ignoreLocks) {
    const std::int32_t n = static_cast<std::int32_t>(doc.tracks.size());
    if (n < 2) return;
    // protFrom guards a track's outgoing side, protTo its incoming side. If pair (1,2) is locked,
    // tracks 1 and 2 are not cleared, yet pair (0,1) may still write the incoming side of track 1.
    std::vector<bool> protFrom(static_cast<std::size_t>(n), false);
    std::vector<bool> protTo(static_cast<std::size_t>(n), false);
    if (!ignoreLocks) {
        for (std::int32_t i = 0; i + 1 < n; ++i) {
            if (IsTransitionLocked(i, i + 1)) {
                protFrom[static_cast<std::size_t>(i)] = true;
                protTo[static_cast<std::size_t>(i + 1)] = true;
            }
        }
    }
    const auto at = [](const std::vector<bool>& v, std::int32_t i) { return static_cast<bool>(v[static_cast<std::size_t>(i)]); };
    // The null test also covers the neighbours -1 and n at the ends of the list.
    const auto lockedAnalysed = [this](std::int32_t i) {
        const MixTrack* t = GetTrack(i);
        return t != nullptr && t->sectionsLocked && t->analyzed;
    };

    for (std::int32_t i = 0; i < n; ++i) {
        const MixTrack& track = doc.tracks[static_cast<std::size_t>(i)];
        if (at(protFrom, i) || at(protTo, i)) {
            LogLazy(kLogDebug, [&] { return "RecalcDD step2: SKIP track " + std::to_string(i) + " (protFrom=" + Flag(at(protFrom, i)) +
                               " protTo=" + Flag(at(protTo, i)) + ")"; });
        } else if (track.analyzed) {
            if (track.sectionsLocked) {
                LogLazy(kLogDebug, [&] { return "RecalcDD step2: SKIP track " + std::to_string(i) +
                                   " (sectionsLocked — user-edited, automation preserved)"; });
            } else if (lockedAnalysed(i - 1) || lockedAnalysed(i + 1)) {
                LogLazy(kLogDebug, [&] { return "RecalcDD step2: SKIP track " + std::to_string(i) +
                                   " (adjacent to sectionsLocked track, DD would not be restored)"; });
            } else {
                ClearDoubleDropAutomation(i);
                ResetTrackItem(i);
                LogLazy(kLogDebug, [&] { return "RecalcDD step2: CLEARED track " + std::to_string(i); });
            }
        }
    }

    struct Applied {
        std::int32_t from;
        float fromDrop;
        std::int32_t to;
        float toDrop;
    };
    std::vector<Applied> applied;
    for (std::int32_t i = 0; i + 1 < n; ++i) {
        if (!ignoreLocks && IsTransitionLocked(i, i + 1)) {
            LogLazy(kLogDebug, [&] { return "RecalcDD: SKIP locked pair (" + std::to_string(i) + "," + std::to_string(i + 1) + ")"; });
            continue;
        }
        const MixTrack& a = doc.tracks[static_cast<std::size_t>(i)];
        const MixTrack& b = doc.tracks[static_cast<std::size_t>(i + 1)];
        if (!a.analyzed || !b.analyzed) {
            LogLazy(kLogDebug, [&] { return "RecalcDD: SKIP unanalyzed pair (" + std::to_string(i) + "," + std::to_string(i + 1) +
                               ") analyzed=" + Flag(a.analyzed) + "," + Flag(b.analyzed); });
            continue;
        }
        LogLazy(kLogDebug, [&] { return "RecalcDD: Processing pair (" + std::to_string(i) + "," + std::to_string(i + 1) + ") protFrom[" +
                           std::to_string(i) + "]=" + Flag(at(protFrom, i)) + " protTo[" + std::to_string(i + 1) +
                           "]=" + Flag(at(protTo, i + 1)) + " tracks: " + GetFileName(a.filepath) + " -> " +
                           GetFileName(b.filepath); });
        const DoubleDropMatch d = FindDoubleDrop(i, i + 1, false);
        if (!d.found) {
            LogLazy(kLogDebug, [&] { return "RecalcDD: DD NOT FOUND for pair (" + std::to_string(i) + "," + std::to_string(i + 1) + ")"; });
            continue;
        }
        if (!at(protFrom, i)) ApplyDoubleDropAutomation(i, d.fromDrop);
        if (!at(protTo, i + 1)) ApplyDoubleDropAutomationToTrack(i + 1, d.toDrop);
        applied.push_back({i, d.fromDrop, i + 1, d.toDrop});
        LogLazy(kLogDebug, [&] { return "RecalcDD: DD APPLIED pair (" + std::to_string(i) + "," + std::to_string(i + 1) +
                           ") fromDrop2=" + FormatSeconds(d.fromDrop) + " toDrop1=" + FormatSeconds(d.toDrop); });
    }

    // Trims only after every pair's automation is written.
    for (const Applied& p : applied) {
        // A track in the middle of two pairs had its start trimmed by the previous entry, and its
        // end is now measured from that new start.
        if (!at(protFrom, p.from)) TrimTrackItemAfterDD(p.from, p.fromDrop);
        if (!at(protTo, p.to)) TrimTrackItemBeforeDD(p.to, p.toDrop);
    }
    EnsureFirstTrackFullStart();
    Log(kLogInfo, "RecalculateAllDoubleDrop: processed " + std::to_string(n) + " tracks, " +
                      std::to_string(applied.size()) + " DD pairs applied");
}

// Clip starts are stored without ids, in the order of doc.items. They fit on restoring only while
// the clips from firstIndex on keep their number and order.
TailStarts MixModel::SaveTailStarts(std::int32_t firstIndex) const {
    TailStarts saved;
    saved.firstIndex = firstIndex;
    for (std::size_t k = static_cast<std::size_t>(std::max(0, firstIndex)); k < doc.tracks.size(); ++k) {
        saved.trackStarts.push_back(doc.tracks[k].startTime);
    }
    for (const TrackItem& item : doc.items) {
        if (item.trackIndex >= firstIndex) saved.itemStarts.push_back(item.startTime);
    }
    return saved;
}

// Tracks and their clips move by the same amount, so each clip keeps its place relative to its
// track.
void MixModel::ShiftTailBy(std::int32_t firstIndex, float delta) {
    if (!IsUsableTime(delta)) return;
    for (std::size_t k = static_cast<std::size_t>(std::max(0, firstIndex)); k < doc.tracks.size(); ++k) {
        doc.tracks[k].startTime += delta;
    }
    for (TrackItem& item : doc.items) {
        if (item.trackIndex >= firstIndex) item.startTime += delta;
    }
    InvalidateTransitions();
}

// Writes back absolute starts instead of shifting by the negative delta, so rounding from repeated
// shifts does not build up. If there are fewer saved values than entries, the remaining ones keep
// their position.
void MixModel::RestoreTailStarts(const TailStarts& saved) {
    std::size_t t = 0;
    for (std::size_t k = static_cast<std::size_t>(std::max(0, saved.firstIndex));
         k < doc.tracks.size() && t < saved.trackStarts.size(); ++k) {
        doc.tracks[k].startTime = saved.trackStarts[t++];
    }
    std::size_t j = 0;
    for (TrackItem& item : doc.items) {
        if (item.trackIndex >= saved.firstIndex && j < saved.itemStarts.size()) item.startTime = saved.itemStarts[j++];
    }
    InvalidateTransitions();
}

bool MixModel::JunctionCutsCoincide(std::int32_t l, std::int32_t r) const {
    const MixTrack* left = GetTrack(l);
    const MixTrack* right = GetTrack(r);
    if (left == nullptr || right == nullptr || !right->analyzed) return false;

    float in = -1.0f;
    // Stored cuts are in bars: 32 bars of 1.875 s are 60 s of track time. An in-cut that is not
    // user-edited, or is out of range, gives way to the default.
    if (right->bodyUserEdited && MixCutInRange(r, 0, right->cutInTrackTime)) {
        in = right->cutInTrackTime * GetTrackBarDuration(right);
    } else {
        float defIn = -1.0f;
        float defOut = -1.0f;
        ComputeDefaultMixCuts(*right, defIn, defOut);
        if (!(defIn > 0.0f)) return false;
        in = defIn;
    }
    const double inT = ConvertTrackTimeToTimeline(r, in);
    if (!std::isfinite(inT)) return false;

    float out = -1.0f;
    if (IsFiniteTime(left->cutOutTrackTime)) {
        out = left->cutOutTrackTime * GetTrackBarDuration(left);
    } else {
        float defIn = -1.0f;
        ComputeDefaultMixCuts(*left, defIn, out);
    }
    if (out < 0.0f) return false;
    const double outT = ConvertTrackTimeToTimeline(l, out);
    return std::isfinite(outT) && std::fabs(outT - inT) <= 0.0001;
}

// Shapes the junction of two neighbours, but only on sides that the caller allows and whose body
// the user has not edited. Old fades are stripped first, and this stands even if no double drop is
// found.
void MixModel::ApplyJunctionAutomation(std::int32_t l, std::int32_t r, bool touchLeft, bool touchRight,
                                       bool allowVirtualDrop1) {
    const std::int32_t count = static_cast<std::int32_t>(doc.tracks.size());
    if (l < 0 || l >= count || r < 0 || r >= count || r != l + 1) return;
    MixTrack& left = doc.tracks[static_cast<std::size_t>(l)];
    MixTrack& right = doc.tracks[static_cast<std::size_t>(r)];
    const bool ownL = touchLeft && !left.bodyUserEdited;
    const bool ownR = touchRight && !right.bodyUserEdited;

    if (ownL) {
        if (!left.automation.volume.userAuthored) StripZombieFadeOut(left.automation.volume);
        if (!left.automation.lowEQ.userAuthored) StripZombieFadeOut(left.automation.lowEQ);
    }
    if (ownR) {
        const float half = right.duration * 0.5f;
        if (!right.automation.volume.userAuthored) StripZombieFadeIn(right.automation.volume, half);
        if (!right.automation.lowEQ.userAuthored) StripZombieFadeIn(right.automation.lowEQ, half);
    }

    const DoubleDropMatch d = FindDoubleDrop(l, r, allowVirtualDrop1);
    if (!d.found) {
        LogLazy(kLogDebug, [&] { return "ApplyJunctionAutomation: DD not found for (" + std::to_string(l) + "," + std::to_string(r) +
                           "), zombie fades cleaned but DD apply skipped"; });
        return;
    }

    // A lone clip is stretched over the whole track first, so that the trims below always
    // work from the whole track.
    if (ownL && GetItemCountOnTrack(l) <= 1) {
        if (TrackItem* last = GetLastItemOfTrack(l)) {
            // With the track starting at 100 s, 240 s long and played at ratio 1.2, the end is 300
            // s; a clip starting at 110 s grows to 190 s.
            const float scaledEnd =
                left.startTime + left.duration / SpeedRatio(doc.masterBPM, left, TempoFallback::GridTempoAsMaster);
            const float g = scaledEnd - last->startTime;
            // A tempo or length out of all reason gives no usable end: the clip stays.
            if (IsUsableTime(g) && last->length < g) last->length = g;
        }
    }
    if (ownR && GetItemCountOnTrack(r) <= 1) {
        if (TrackItem* first = GetFirstItemOfTrack(r)) {
            // The clip's right end is kept while its start moves back to the track's start. A
            // track start of 300 s and a clip of 100 s at 320 s give a length of 120 s with offset
            // 0.
            const float g = first->length + first->startTime - right.startTime;
            if (IsUsableTime(g) && first->length < g) {
                first->startTime = right.startTime;
                first->offsetInTrack = 0.0f;
                first->length = g;
            }
        }
    }

    if (ownL && ownR) {
        ApplyDDAutomationForPair(l, r, allowVirtualDrop1);
    } else if (ownL || ownR) {
        ApplyDDAutomationToOneSide(l, r, d, ownL);
    } else {
        LogLazy(kLogDebug, [&] { return "ApplyJunctionAutomation: both sides established/owned (" + std::to_string(l) + "," +
                           std::to_string(r) + "), weld only — no automation touched"; });
    }
}

}  // namespace qrtn
