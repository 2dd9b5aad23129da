// Mix-wide settings: the master tempo (which rescales the timeline), the analysis profile and
// the position locks of the first and last track.
#include <cmath>
#include <string>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/TrainFixups.h"

namespace qrtn {
namespace {

void ScaleOptional(std::optional<float>& value, float r) {
    if (value) *value *= r;
}

}  // namespace

// Whether every timeline value stays a usable time when scaled by r.
bool MixModel::RescaleKeepsTimesUsable(float r) const {
    if (!std::isfinite(r) || !(r > 0.0f)) return false;
    const auto ok = [r](float v) { return !IsUsableTime(v) || IsUsableTime(v * r); };
    const auto okOptional = [&ok](const std::optional<float>& v) { return !v || ok(*v); };
    for (const MixTrack& track : doc.tracks) {
        if (!ok(track.startTime)) return false;
    }
    for (const TrackItem& item : doc.items) {
        if (!ok(item.startTime) || !ok(item.length)) return false;
    }
    for (const auto& entry : doc.transitionModifiers) {
        const TransitionModifier& m = entry.second;
        if (!okOptional(m.startTimeOffset) || !okOptional(m.endTimeOffset) || !okOptional(m.lockedOverlap)) {
            return false;
        }
    }
    return true;
}

bool MixModel::AcceptsMasterBpm(float bpm) const {
    if (!std::isfinite(bpm) || !(bpm > 0.0f)) return false;
    // Outside the window a beat grid may have, bars shrink below every tolerance of placement
    // (or grow past the timeline): such a tempo is refused like any other bad number.
    if (bpm < kMinGridBpm || bpm > kMaxGridBpm) {
        Log(kLogWarn, "SetMasterBPM: refused " + FormatSeconds(bpm) + " (outside " + FormatSeconds(kMinGridBpm) + " to " +
                          FormatSeconds(kMaxGridBpm) + " BPM)");
        return false;
    }
    const float old = doc.masterBPM;
    // A tempo so far from the old one that the timeline would overflow or vanish is refused.
    if (old > 0.0f && !doc.tracks.empty() && !RescaleKeepsTimesUsable(old / bpm)) {
        Log(kLogWarn, "SetMasterBPM: refused " + FormatSeconds(bpm) + " (timeline cannot be rescaled from " +
                          FormatSeconds(old) + ")");
        return false;
    }
    return true;
}

void MixModel::SetMasterBPM(float bpm) {
    if (bpm == doc.masterBPM || !AcceptsMasterBpm(bpm)) return;
    const float old = doc.masterBPM;
    const bool rescale = old > 0.0f && !doc.tracks.empty();
    ForceSaveState("Change Master BPM");
    doc.masterBPM = bpm;
    if (rescale) {
        Log(kLogInfo, "SetMasterBPM: " + FormatSeconds(old) + " -> " + FormatSeconds(bpm));
        // Timeline values scale with the tempo; source values (durations, offsets, node times,
        // cuts in bars) do not.
        const float r = old / bpm;
        for (MixTrack& track : doc.tracks) track.startTime *= r;
        for (TrackItem& item : doc.items) {
            item.startTime *= r;
            item.length *= r;
        }
        for (auto& entry : doc.transitionModifiers) {
            TransitionModifier& m = entry.second;
            ScaleOptional(m.startTimeOffset, r);
            ScaleOptional(m.endTimeOffset, r);
            ScaleOptional(m.lockedOverlap, r);
        }
        ClampTrackItemsGrouped();
        // A track without a tempo (its analysis dropped) plays its clips' source at speed 1, so its
        // body sits a clip's offset before the clip, not a scaled one: re-anchored, as a restore
        // would re-anchor it.
        for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
            const MixTrack& t = doc.tracks[i];
            if (!(t.beatGrid.bpm > 0.0f) && !(t.bpm > 0.0f)) RecalcTrackStart(static_cast<std::int32_t>(i));
        }
        // A junction whose cuts stood a hair apart grows apart with the seconds: they meet again.
        RecoincidePlacedJunctionCuts(*this);
        InvalidateTransitions();
    }
    NotifyChange(MixChangeKind::MasterBpm, -1);
}

bool MixModel::SetProfileId(float bpm, const std::string& id) {
    const GenreProfile profile = FindGenreProfile(id);
    if (!std::isfinite(bpm) || !(bpm > 0.0f) || profile.id.empty() || profile.id != id || !profile.InBpmRange(bpm)) {
        return false;
    }
    const bool tempoChanges = bpm != doc.masterBPM;
    const bool sameProfile = profile.id == doc.genreProfile.id;
    if (!tempoChanges && sameProfile) return true;
    if (!tempoChanges) {
        ForceSaveState("Change Analysis Profile");
        doc.genreProfile = profile;
        NotifyChange(MixChangeKind::General, -1);
        return true;
    }
    // A tempo the master cannot take changes nothing, the profile included.
    if (!AcceptsMasterBpm(bpm)) return false;
    // The tempo's undo entry is taken before the profile changes, so that it holds the old one.
    ForceSaveState("Change Master BPM");
    doc.genreProfile = profile;
    const bool savedSuppressUndo = suppressUndo;
    suppressUndo = true;
    SetMasterBPM(bpm);
    suppressUndo = savedSuppressUndo;
    return true;
}

void MixModel::SetGenreProfile(const std::string& id) {
    doc.genreProfile = FindGenreProfile(id);
    Log(kLogInfo, "GenreProfile set to: " + id + " (" + doc.genreProfile.name + ", BPM " +
                      std::to_string(static_cast<int>(doc.genreProfile.bpmMin)) + "-" +
                      std::to_string(static_cast<int>(doc.genreProfile.bpmMax)) + ")");
}

void MixModel::SetFirstTrackLocked(bool locked) {
    if (doc.tracks.empty() || doc.firstTrackLocked == locked) return;
    ForceSaveState(locked ? "Lock First Track" : "Unlock First Track");
    doc.firstTrackLocked = locked;
    Log(kLogInfo, std::string("MixModel: First track lock = ") + (locked ? "1" : "0"));
    NotifyChange(MixChangeKind::Selection, -1);
}

void MixModel::SetLastTrackLocked(bool locked) {
    if (doc.tracks.empty() || doc.lastTrackLocked == locked) return;
    ForceSaveState(locked ? "Lock Last Track" : "Unlock Last Track");
    doc.lastTrackLocked = locked;
    Log(kLogInfo, std::string("MixModel: Last track lock = ") + (locked ? "1" : "0"));
    NotifyChange(MixChangeKind::Selection, -1);
}

}  // namespace qrtn
