// Double-drop points: which drops of a pair meet (detected, computed on the phrase grid, or the
// user's cuts) and where the incoming track must start for them to meet.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/Log.h"
#include "model/GridMath.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

// How far the drop a clip plays may lie from its body's place and still count as there (seconds).
constexpr double kPlayedDropTolerance = 0.01;
// A start this close to the master grid is on it (seconds).
constexpr float kGridNoise = 0.001f;

// The start moved onto the master grid; as it is within float noise of it.
float OnMasterGrid(const MixModel& m, std::int32_t index, float start) {
    const float onGrid = m.SnapStartToMasterGrid(index, start);
    return std::fabs(onGrid - start) > kGridNoise ? onGrid : start;
}

}  // namespace

DoubleDropMatch MixModel::FindDoubleDrop(std::int32_t a, std::int32_t b, bool allowVirtualDrop1) const {
    DoubleDropMatch match;
    const MixTrack* from = GetTrack(a);
    const MixTrack* to = GetTrack(b);
    if (from == nullptr || to == nullptr || !from->analyzed || !to->analyzed) return match;

    const bool debug = IsLogLevelEnabled(kLogDebug);
    // A profile without a phrase length cannot place a computed drop.
    const std::int32_t W = GetDdWindowBars();

    if (!from->sectionsLocked) {
        std::int32_t seen = 0;
        bool haveSecond = false;
        for (const TrackSection& s : from->beatGrid.sections) {
            if (s.type != kSectionDrop) continue;
            ++seen;
            if (seen == 2) {
                match.fromDrop = s.startTime;
                haveSecond = true;
                break;
            }
        }
        const float D = from->duration;
        if (!haveSecond && D > 0.0f && W > 0) {
            const double bar = GetTrackBarDuration(from);
            const double phase = AnchorPhase(from->beatGrid.gridOffset, from->beatGrid.firstBeatTime, bar);
            std::int32_t k = TruncToInt((D - phase) / bar);
            k = k - (k % W) - W;
            k = std::max(k, W);
            const double v = k * bar + phase;
            if (D > v) {
                match.fromDrop = static_cast<float>(v);
                match.fromVirtual = true;
                if (debug) {
                    LogLazy(kLogDebug, [&] { return "FindDoubleDrop: virtual Drop2 at bar " + std::to_string(k) + " (anchorPhase=" +
                                       FormatSeconds(phase) + ") = " + FormatSeconds(v) +
                                       "s (fromTrack drops=" + std::to_string(seen) + ")"; });
                }
            } else if (debug) {
                LogLazy(kLogDebug, [&] { return "FindDoubleDrop: virtual Drop2 REFUSED — track too short (duration=" + FormatSeconds(D) +
                                   "s < virtual point " + FormatSeconds(v) + "s)"; });
            }
        }
    }

    bool toFound = false;
    if (!to->sectionsLocked) {
        for (const TrackSection& s : to->beatGrid.sections) {
            if (s.type != kSectionDrop) continue;
            match.toDrop = s.startTime;
            toFound = true;
            break;
        }
        const float D = to->duration;
        if (allowVirtualDrop1 && !toFound && D > 0.0f && W > 0) {
            const double bar = GetTrackBarDuration(to);
            const double phase = AnchorPhase(to->beatGrid.gridOffset, to->beatGrid.firstBeatTime, bar);
            const double v = W * bar + phase;
            if (D > v) {
                match.toDrop = static_cast<float>(v);
                match.toVirtual = true;
                toFound = true;
                if (debug) {
                    LogLazy(kLogDebug, [&] { return "FindDoubleDrop: virtual Drop1 at bar " + std::to_string(W) + " (anchorPhase=" +
                                       FormatSeconds(phase) + ") = " + FormatSeconds(v) +
                                       "s (toTrack had no detected Drop)"; });
                }
            } else if (debug) {
                LogLazy(kLogDebug, [&] { return "FindDoubleDrop: virtual Drop1 REFUSED — toTrack too short (duration=" +
                                   FormatSeconds(D) + "s < virtual point " + FormatSeconds(v) + "s)"; });
            }
        }
    }

    // The user's cuts win over detected and computed drops (MixCutInRange refuses unset cuts).
    if (from->bodyUserEdited && MixCutInRange(a, 1, from->cutOutTrackTime)) {
        const float v = from->cutOutTrackTime * GetTrackBarDuration(from);
        if (std::fabs(v - match.fromDrop) > 0.001f) {
            match.fromDrop = v;
            match.fromVirtual = true;
        }
    }
    if (to->bodyUserEdited && MixCutInRange(b, 0, to->cutInTrackTime)) {
        const float v = to->cutInTrackTime * GetTrackBarDuration(to);
        if (!toFound || std::fabs(v - match.toDrop) > 0.001f) {
            match.toDrop = v;
            match.toVirtual = true;
        }
        toFound = true;
    }

    match.found = match.fromDrop > 0.0f && toFound;
    if (match.found) {
        if (debug) {
            LogLazy(kLogDebug, [&] { return "FindDoubleDrop: fromTrack[" + std::to_string(a) + "] Drop2 at " +
                               FormatSeconds(match.fromDrop) + "s" + (match.fromVirtual ? " (VIRTUAL)" : "") +
                               ", toTrack[" + std::to_string(b) + "] Drop1 at " + FormatSeconds(match.toDrop) + "s"; });
        }
    } else {
        match.fromVirtual = false;
        match.toVirtual = false;
        if (debug) {
            LogLazy(kLogDebug, [&] { return "FindDoubleDrop: NOT FOUND — fromDrop2=" + FormatSeconds(match.fromDrop) +
                               " toHasDrop=" + std::to_string(toFound ? 1 : 0); });
        }
    }
    return match;
}

float MixModel::ComputeDoubleDropJunction(std::int32_t a, std::int32_t b, bool allowVirtualDrop1) const {
    const DoubleDropMatch d = FindDoubleDrop(a, b, allowVirtualDrop1);
    const MixTrack* from = GetTrack(a);
    const MixTrack* to = GetTrack(b);
    if (d.found && from != nullptr && to != nullptr) {
        const float body = d.fromDrop / GetTrackSpeedRatio(from) + from->startTime - d.toDrop / GetTrackSpeedRatio(to);
        // The drops meet where they play, as the junction check reads them: through the clips of
        // a track whose clips were compacted away from their body's place (a stored cut sits on
        // the body). Only within the grid check's sixteenth of a bar of whole bars, though: a clip
        // compacted off the bar grid keeps the body's weld, so that the welded track stays on the
        // grid.
        const double out = QueryMixCutTime(a, 1, d.fromDrop);
        const double in = QueryMixCutTime(b, 0, d.toDrop) - static_cast<double>(to->startTime);
        const double shift = out - in - static_cast<double>(body);
        const double bar = GetBarDuration();
        if (!std::isfinite(shift) || std::fabs(shift) <= kPlayedDropTolerance || !(bar > 0.0) ||
            std::fabs(shift - std::round(shift / bar) * bar) > bar / 16.0) {
            return body;
        }
        return static_cast<float>(out - in);
    }
    return ComputeCommonWeld(a, b);
}

float MixModel::ComputeWeldOnGrid(std::int32_t a, std::int32_t b, bool allowVirtualDrop1) const {
    const float start = ComputeDoubleDropJunction(a, b, allowVirtualDrop1);
    // A user's cut counts bars from the start of the audio and may be dragged anywhere, so it may
    // lie off the track's grid, and a weld that makes two cuts meet adds both offsets (and every
    // weld behind it more): the track keeps the master grid instead.
    return WeldsAtStoredCut(*this, a, b) ? OnMasterGrid(*this, b, start) : start;
}

float MixModel::LockedStart(std::int32_t left, std::int32_t right, float overlap) const {
    return OnMasterGrid(*this, right, GetTrackScaledEnd(left) + overlap);
}

float MixModel::ComputeCommonWeld(std::int32_t a, std::int32_t b) const {
    const MixTrack* to = GetTrack(b);
    // The phrase boundary 32 bars before the from-track's visible end.
    const double B = GetBarDuration();
    const double P = GetMasterGridPhase();
    double e = static_cast<double>(GetTrackVisibleEnd(a)) - 32.0 * B;
    if (B > 0.0) e = Trunc8(RoundToInt((e - P) / B)) * B + P;
    const float f = to != nullptr ? GetTrackVisibleStart(b) - to->startTime : 0.0f;
    return AlignStartToTrackGrid(b, static_cast<float>(e) - f);
}

// The same placement as SnapStartToMasterGrid, which refuses the same tracks.
float MixModel::AlignStartToTrackGrid(std::int32_t index, float proposedStart) const {
    return SnapStartToMasterGrid(index, proposedStart);
}

}  // namespace qrtn
