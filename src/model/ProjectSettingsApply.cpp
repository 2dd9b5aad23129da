// Putting a loaded project's mix-wide settings into the fresh model the load fills.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/MixModel.h"

namespace qrtn {
namespace {

constexpr float kTolerance = 1e-4f;

// The value clamped into [lo, hi] when it is a number and differs from current; else nothing.
std::optional<float> ChangedSetting(float value, float lo, float hi, float current) {
    if (!std::isfinite(value)) return std::nullopt;
    const float clamped = std::clamp(value, lo, hi);
    if (std::fabs(clamped - current) < kTolerance) return std::nullopt;
    return clamped;
}

}  // namespace

void MixModel::ApplyProjectSettings(const ProjectMixSettings& data) {
    ClearAll();

    // The stored profile only holds while the stored tempo lies in its window.
    GenreProfile profile = FindGenreProfile(data.analysisProfileId);
    if (profile.id.empty() || !profile.InBpmRange(data.masterBPM)) profile = GenreProfileForBpm(data.masterBPM);
    const float tempo = std::clamp(data.masterBPM, profile.bpmMin, profile.bpmMax);
    const GenreProfile known = FindGenreProfile(profile.id);
    if (std::isfinite(tempo) && tempo > 0.0f && !known.id.empty() && known.id == profile.id &&
        known.InBpmRange(tempo)) {
        doc.masterBPM = tempo;
        doc.genreProfile = known;
    }

    SetNextGroupId(data.nextGroupId);

    // Each change is heard at once: the gains follow it before the next one is applied.
    const auto changed = [this] {
        RecomputeAutoGains();
        NotifyChange(MixChangeKind::Loudness, -1);
    };
    if (const auto target = ChangedSetting(data.normalizeTargetLufs, -40.0f, 0.0f, doc.normalizeTargetLufs)) {
        doc.normalizeTargetLufs = *target;
        changed();
    }
    const auto mode = static_cast<std::uint8_t>(data.normalizeMeasureMode);
    if (mode != doc.normalizeMeasureMode) {
        doc.normalizeMeasureMode = mode;
        changed();
    }
    // A loaded mix always starts with peak-safe limiting off, whatever the file says.
    if (doc.normalizePeakSafe) {
        doc.normalizePeakSafe = false;
        changed();
    }
    if (const auto ceiling = ChangedSetting(data.normalizePeakCeilingDbtp, -6.0f, 0.0f, doc.normalizePeakCeilingDbtp)) {
        doc.normalizePeakCeilingDbtp = *ceiling;
        changed();
    }
    if (const auto boost = ChangedSetting(data.normalizeMaxBoostDb, 0.0f, 12.0f, doc.normalizeMaxBoostDb)) {
        doc.normalizeMaxBoostDb = *boost;
        changed();
    }
    if (data.normalizeMixEnabled != doc.normalizeMixEnabled) {
        doc.normalizeMixEnabled = data.normalizeMixEnabled;
        changed();
    }
    // The first and last track locks are applied by the load finalisation, once tracks exist.
}

}  // namespace qrtn
