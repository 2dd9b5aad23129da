/*
 * Converts cue kinds, cue sources and media states to text and back, keeps hot-cue slots in order,
 * resolves playing tempos and fills in a track's source identity. Kinds and media states go
 * through tables indexed by their numeric value, so both directions share one order. The cue
 * routines sort lists of positions, which leaves the cue list itself in place. SpeedRatio builds
 * on ResolveMasterTempo and ResolveTrackTempo and lets the fallback decide what a missing tempo
 * does.
 */
#include "model/MixTrack.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/FileIdentity.h"
#include "core/Text.h"

namespace qrtn {
namespace {

// The position in the table is the kind's number, so the order must match the kCueKind constants;
// swapping two texts would make saved cues load as another kind.
constexpr std::array<std::string_view, 6> kCueKindTexts = {"in", "out", "drop", "intro", "breakdown", "custom"};
constexpr std::array<std::string_view, 8> kMediaStatusTexts = {
    "online", "missing", "offline_ignored", "offline_volume", "decode_failed",
    "unsupported", "ambiguous", "structural_project_error"};
constexpr std::size_t kHotCueSlots = 8;

}  // namespace

std::string_view CueKindText(std::uint8_t kind) {
    return kind < kCueKindTexts.size() ? kCueKindTexts[kind] : kCueKindTexts[kCueKindCustom];
}

std::uint8_t CueKindFromText(std::string_view text) {
    for (std::size_t i = 0; i < kCueKindTexts.size(); ++i) {
        if (kCueKindTexts[i] == text) return static_cast<std::uint8_t>(i);
    }
    return kCueKindCustom;
}

std::string_view CueSourceText(std::uint8_t source) { return source == kCueSourceManual ? "manual" : "auto"; }

std::uint8_t CueSourceFromText(std::string_view text) {
    return text == "manual" ? kCueSourceManual : kCueSourceAuto;
}

std::string_view MediaStatusText(std::uint8_t status) {
    return status < kMediaStatusTexts.size() ? kMediaStatusTexts[status] : std::string_view();
}

std::optional<std::uint8_t> MediaStatusFromText(std::string_view text) {
    for (std::size_t i = 0; i < kMediaStatusTexts.size(); ++i) {
        if (kMediaStatusTexts[i] == text) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

std::string MixTrack::GetDisplayName() const {
    std::string name;
    WriteDisplayName(name);
    return name;
}

void MixTrack::WriteDisplayName(std::string& out) const {
    if (!artist.empty() && !title.empty()) {
        out.assign(artist).append(" - ").append(title);
    } else {
        out.assign(FileNameView(filepath));
    }
}

void DemoteSurplusHotCues(std::vector<TrackCue>& cues) {
    std::vector<std::size_t> hot;
    for (std::size_t i = 0; i < cues.size(); ++i)
        if (cues[i].hotSlot >= 0) hot.push_back(i);
    if (hot.size() <= kHotCueSlots) return;
    // The positions were collected in ascending order, so the stable sort settles equal times by
    // list order. With ten hot cues, ranks 8 and 9 lose their slot.
    std::stable_sort(hot.begin(), hot.end(),
                     [&cues](std::size_t a, std::size_t b) { return cues[a].time < cues[b].time; });
    for (std::size_t j = kHotCueSlots; j < hot.size(); ++j) cues[hot[j]].hotSlot = -1;
}

void MixTrack::NormalizeCueSlots() {
    if (cueMarkers.empty()) return;
    std::vector<TrackCue>& out = cueMarkers.mutate();
    // Has to run first: it caps the hot cues at eight, which keeps the slots below at 0..7 and the
    // letters at "A".."H".
    DemoteSurplusHotCues(out);
    std::vector<std::size_t> hot;
    std::vector<std::size_t> memory;
    for (std::size_t i = 0; i < out.size(); ++i) (out[i].hotSlot >= 0 ? hot : memory).push_back(i);
    auto byTime = [&out](std::size_t a, std::size_t b) { return out[a].time < out[b].time; };
    std::stable_sort(hot.begin(), hot.end(), byTime);
    std::stable_sort(memory.begin(), memory.end(), byTime);
    // The rank in time replaces the old slot. Hot cues at 30 s in slot 2 and at 10 s in slot 5
    // become slot 1 "B" and slot 0 "A".
    for (std::size_t j = 0; j < hot.size(); ++j) {
        out[hot[j]].hotSlot = static_cast<std::int32_t>(j);
        out[hot[j]].name = std::string(1, static_cast<char>('A' + j));
    }
    for (std::size_t k = 0; k < memory.size(); ++k) {
        out[memory[k]].hotSlot = -1;
        out[memory[k]].name = std::to_string(k + 1);
    }
}

float ResolveTrackTempo(const MixTrack& track) {
    if (track.beatGrid.bpm > 0.0f) return track.beatGrid.bpm;
    if (track.bpm > 0.0f) return track.bpm;
    return kDefaultBpm;
}

// NaN fails both comparisons and so counts as unset.
bool HasMasterTempo(float masterBPM) { return masterBPM >= kMinGridBpm && masterBPM <= kMaxGridBpm; }

float ResolveMasterTempo(float masterBPM) { return HasMasterTempo(masterBPM) ? masterBPM : kDefaultBpm; }

float SpeedRatio(float masterBPM, const MixTrack& track, TempoFallback fallback) {
    const bool hasMaster = HasMasterTempo(masterBPM);
    const bool hasTrackTempo = track.beatGrid.bpm > 0.0f || track.bpm > 0.0f;
    float master = ResolveMasterTempo(masterBPM);
    switch (fallback) {
        case TempoFallback::Default:
            break;
        case TempoFallback::RatioOneWithoutMaster:
            if (!hasMaster) return 1.0f;
            break;
        case TempoFallback::RatioOneWithoutTrackTempo:
            if (!hasTrackTempo) return 1.0f;
            break;
        case TempoFallback::RatioOneWithoutEither:
            if (!hasMaster || !hasTrackTempo) return 1.0f;
            break;
        case TempoFallback::GridTempoAsMaster:
            // With a grid at 170 and no master the ratio is 170 / 170 = 1; with only a track bpm
            // of 87 the master stays 174 and the ratio is 2.
            if (!hasMaster && track.beatGrid.bpm > 0.0f) master = track.beatGrid.bpm;
            break;
    }
    return master / ResolveTrackTempo(track);
}

bool MixTrack::EnsureSourceIdentity() {
    if (sourceIdentity.audioFingerprint != 0 || filepath.empty() || !FileExists(filepath)) return false;
    const SourceIdentity id = BuildSourceIdentity(filepath);
    if (id.audioFingerprint == 0) return false;
    SourceIdentity& s = sourceIdentity;
    // Only gaps are filled, so values already present win over what the file says now; the
    // fingerprint is known to be 0 here.
    if (s.originalFilePath.empty()) s.originalFilePath = id.originalFilePath;
    if (s.fileName.empty()) s.fileName = id.fileName;
    if (s.fileSize == 0) s.fileSize = id.fileSize;
    if (s.modifiedTimeUtc == 0) s.modifiedTimeUtc = id.modifiedTimeUtc;
    s.audioFingerprint = id.audioFingerprint;
    // Duration, sample rate and channels come from the track's own fields, not from the identity
    // just built.
    if (s.duration <= 0.0 && duration > 0.0f) s.duration = duration;
    if (s.sampleRate == 0 && sampleRate > 0) s.sampleRate = sampleRate;
    if (s.channels == 0 && channels > 0) s.channels = channels;
    return true;
}

}  // namespace qrtn
