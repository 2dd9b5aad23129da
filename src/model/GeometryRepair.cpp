// Load-time and restore-time repairs of the train: tracks re-anchored to their clips, broken
// junctions healed by moving the right tail, the train pinned back to t = 0, and the widths of
// the automatic transitions photographed before the healing moves anything. Steps of a load or
// a restore: none saves undo state or notifies. Mix data here may come from outside, so every
// loop is bounded and no shift that is not a usable time is applied.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/Log.h"
#include "core/ProfileScope.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr float kRepairTolerance = 0.05f;
constexpr float kShiftTolerance = 1e-4f;
constexpr float kRepinTolerance = 0.0005f;
constexpr float kMinWeldBars = 8.0f;
constexpr float kFallbackWeldBars = 32.0f;
constexpr std::int32_t kMaxProbes = 8;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

GeometryRepairReport MixModel::RepairGeometry(float driftCap) {
    GeometryRepairReport report;
    const std::vector<InvariantViolation> violations = ValidateGeometry(kRepairTolerance);
    if (violations.empty()) return report;

    std::map<std::int32_t, std::vector<const InvariantViolation*>> groups;
    for (const InvariantViolation& v : violations) groups[v.trackIndex].push_back(&v);

    bool moved = false;
    for (const auto& [index, group] : groups) {
        const auto size = static_cast<std::int32_t>(group.size());
        if (group.size() != 1 || group.front()->kind != kLeftmostItemStartTimeMismatch || !IsTrackIndex(index)) {
            report.skippedViolations += size;
            continue;
        }
        const TrackItem* leftmost = nullptr;
        for (const TrackItem& item : doc.items) {
            if (item.trackIndex == index && (leftmost == nullptr || item.startTime < leftmost->startTime)) leftmost = &item;
        }
        if (leftmost == nullptr) {
            report.skippedViolations += size;
            continue;
        }
        MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
        const float oldStart = track.startTime;
        const float newStart = ReanchoredStart(doc.masterBPM, track, *leftmost);
        const float drift = newStart - oldStart;
        // A drift that is not a number counts as beyond any cap: it would write garbage.
        if (!std::isfinite(newStart) || !(std::fabs(drift) <= driftCap)) {
            report.skippedViolations += size;
            Log(kLogWarn, "RepairGeometry: track " + std::to_string(index) + " name=" + Quoted(track.GetDisplayName()) +
                              " drift=" + FormatSeconds(drift) + " exceeds cap " + FormatSeconds(driftCap) +
                              " — left untouched");
            continue;
        }
        track.startTime = newStart;
        InvalidateTrackExtents(index);
        moved = true;
        report.reanchoredCount += 1;
        report.reanchoredTracks.push_back(index);
        Log(kLogWarn, "RepairGeometry: track " + std::to_string(index) + " trackId=" + std::to_string(track.trackId) +
                          " name=" + Quoted(track.GetDisplayName()) + " oldTrackStart=" + FormatSeconds(oldStart) +
                          " newTrackStart=" + FormatSeconds(newStart) + " delta=" + FormatSeconds(drift) +
                          " strategy=anchor_track_to_leftmost_item");
    }
    if (moved) InvalidateTransitions();
    return report;
}

}  // namespace qrtn
