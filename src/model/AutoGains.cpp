// Loudness auto gains: each measured track's correction toward the mix's target loudness, and
// the gain playback and rendering apply to a track.
#include <algorithm>
#include <cmath>

#include "core/Log.h"
#include "model/MixModel.h"

namespace qrtn {
namespace {

// Readings at or below this floor count as no measurement.
constexpr float kUnmeasuredLufs = -70.0f;
constexpr float kUnmeasuredPeak = -120.0f;
constexpr float kMaxCutDb = -40.0f;
constexpr float kTargetMin = -40.0f;
constexpr float kTargetMax = 0.0f;
constexpr float kTargetTolerance = 1e-4f;
// Used in place of a setting that a damaged project left non-finite.
constexpr float kDefaultTargetLufs = -8.0f;
constexpr float kDefaultMaxBoostDb = 6.0f;
constexpr float kDefaultCeilingDbtp = -1.0f;

float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// One usable reading is enough. Data of any version but 2 counts as unmeasured, which leaves the
// track's auto gain at 0.
bool IsMeasured(const TrackLoudness& l) {
    return l.hasLoudness && l.version == 2 &&
           (l.integratedLufs > kUnmeasuredLufs || l.activeLufs > kUnmeasuredLufs || l.dropLufsValid);
}

// Modes 1 to 3 use one reading with no fallback, so mode 1 without a valid drop yields the floor
// and AutoGainFor returns 0. Any other mode tries drop, then active, then integrated.
float PickLoudness(const TrackLoudness& l, std::uint8_t mode) {
    switch (mode) {
        case 1:
            return l.dropLufsValid ? l.dropLufs : kUnmeasuredLufs;
        case 2:
            return l.activeLufs;
        case 3:
            return l.integratedLufs;
        default:
            if (l.dropLufsValid && l.dropLufs > kUnmeasuredLufs) return l.dropLufs;
            if (l.activeLufs > kUnmeasuredLufs) return l.activeLufs;
            return l.integratedLufs;
    }
}

// RecomputeAutoGains fills this by position, so the order of the fields must match its
// initializer.
struct GainSettings {
    float target = kDefaultTargetLufs;
    float maxBoost = kDefaultMaxBoostDb;
    float ceiling = kDefaultCeilingDbtp;
    std::uint8_t mode = 0;
    bool peakSafe = false;
};

float AutoGainFor(const TrackLoudness& l, const GainSettings& s) {
    if (!IsMeasured(l)) return 0.0f;
    const float m = PickLoudness(l, s.mode);
    if (!std::isfinite(m) || m <= kUnmeasuredLufs) return 0.0f;
    // With target -8 and boost limit 6, a track at -20 would need 12 and gets 6, while one at -5
    // gets -3.
    float g = std::max(kMaxCutDb, std::min(s.maxBoost, s.target - m));
    // After the floor on purpose: the true peak may demand more than the largest cut.
    if (s.peakSafe && std::isfinite(l.truePeakDbTp) && l.truePeakDbTp > kUnmeasuredPeak) {
        // With ceiling -1 and a true peak of 0.5, the gain can be at most -1.5, even where
        // loudness asked for a boost.
        g = std::min(g, s.ceiling - l.truePeakDbTp);
    }
    return std::isfinite(g) ? g : 0.0f;
}

}  // namespace

// Must run after a track's loudness or a normalize setting changes; it notifies nobody. Tracks
// with auto gain switched off are computed too, since GetTrackGainDb decides whether the value
// applies.
void MixModel::RecomputeAutoGains() {
    const GainSettings s{FiniteOr(doc.normalizeTargetLufs, kDefaultTargetLufs),
                         FiniteOr(doc.normalizeMaxBoostDb, kDefaultMaxBoostDb),
                         FiniteOr(doc.normalizePeakCeilingDbtp, kDefaultCeilingDbtp), doc.normalizeMeasureMode,
                         doc.normalizePeakSafe};
    for (MixTrack& track : doc.tracks) track.autoGainDb = AutoGainFor(track.loudness, s);
}

bool MixModel::SetNormalizeTargetLufs(float lufs) {
    if (!std::isfinite(lufs)) {
        Log(kLogWarn, "SetNormalizeTargetLufs: refused a target that is not a number");
        return false;
    }
    const float target = std::clamp(lufs, kTargetMin, kTargetMax);
    // Compares after clamping, so asking for 5 when the target is already 0 changes nothing. A
    // stored NaN fails this test and is overwritten.
    if (std::fabs(target - doc.normalizeTargetLufs) < kTargetTolerance) return false;
    doc.normalizeTargetLufs = target;
    // Runs before the notice, so that listeners read the new gains.
    RecomputeAutoGains();
    NotifyChange(MixChangeKind::Loudness, -1);
    return true;
}

// Adds the manual and automatic gains: -2 and 6 give 4. The sum is not clamped to the manual
// range, and an unknown track gives 0.
float MixModel::GetTrackGainDb(std::int32_t trackIndex) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return 0.0f;
    float gain = FiniteOr(track->trackGainDb, 0.0f);
    if (doc.normalizeMixEnabled && track->loudnessAutoEnabled) gain += FiniteOr(track->autoGainDb, 0.0f);
    return FiniteOr(gain, 0.0f);
}

bool MixModel::SetTrackGainDb(std::int32_t trackIndex, float db) {
    MixTrack* track = GetTrack(trackIndex);
    // A value that is not a number never reaches the stored gain, not even as 0.
    if (track == nullptr || !std::isfinite(db)) return false;
    db = std::clamp(db, kMinTrackGainDb, kMaxTrackGainDb);
    // False here means no change and no notice, the same result as for a refused value.
    if (std::fabs(db - track->trackGainDb) < 0.0001f) return false;
    track->trackGainDb = db;
    NotifyChange(MixChangeKind::Loudness, trackIndex);
    return true;
}

}  // namespace qrtn
