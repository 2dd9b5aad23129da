#pragma once
// One track of the mix: its file, tempo, place on the train, beat grid, automation,
// loudness and cues.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/SourceIdentity.h"
#include "model/AutomationCurve.h"
#include "model/CowVector.h"
#include "model/ModelTime.h"
#include "model/TrackAnalysis.h"

namespace qrtn {

// The range of a track's manual gain (dB).
inline constexpr float kMinTrackGainDb = -24.0f;
inline constexpr float kMaxTrackGainDb = 12.0f;

// The tempo everything falls back to: master tempo, track tempo.
inline constexpr float kDefaultBpm = 174.0f;
// Time and cut fields use this to mean unset.
inline constexpr float kUnsetTime = -1e9f;

// x is finite and above -1e8, so -1e9 counts as unset.
inline bool IsFiniteTime(float x) { return std::isfinite(x) && x > -1e8f; }

// Cue kinds and sources as the project file names them.
inline constexpr std::uint8_t kCueKindIn = 0;
inline constexpr std::uint8_t kCueKindOut = 1;
inline constexpr std::uint8_t kCueKindDrop = 2;
inline constexpr std::uint8_t kCueKindIntro = 3;
inline constexpr std::uint8_t kCueKindBreakdown = 4;
inline constexpr std::uint8_t kCueKindCustom = 5;
inline constexpr std::uint8_t kCueSourceAuto = 0;
inline constexpr std::uint8_t kCueSourceManual = 1;

struct TrackCue {
    double time = 0.0;           // track seconds ("t")
    std::int32_t hotSlot = -1;   // hot-cue slot 0..7, negative for a memory cue ("hot")
    std::string name;            // ("name")
    std::uint32_t color = 0;     // 0xRRGGBB ("color")
    std::uint8_t source = kCueSourceAuto;  // ("src")
    std::uint8_t kind = kCueKindIn;        // ("kind")
    bool lock = false;           // ("lock")
    bool userEdited = false;     // ("ue")

    friend bool operator==(const TrackCue&, const TrackCue&) = default;
};

// "in", "out", "drop", "intro", "breakdown"; "custom" for 5 and any other value.
std::string_view CueKindText(std::uint8_t kind);
// The kind of a text; "custom" and any unknown text give 5.
std::uint8_t CueKindFromText(std::string_view text);
// "auto" or "manual".
std::string_view CueSourceText(std::uint8_t source);
std::uint8_t CueSourceFromText(std::string_view text);

// Keeps the eight earliest hot cues (equal times in list order); later hot cues become memory
// cues. Names and the list order stay.
void DemoteSurplusHotCues(std::vector<TrackCue>& cues);

struct TrackLoudness {
    float integratedLufs = -70.0f;
    float activeLufs = -70.0f;
    float dropLufs = -70.0f;
    bool dropLufsValid = false;
    float shortTermMaxLufs = -70.0f;
    float momentaryMaxLufs = -70.0f;
    float lra = 0.0f;
    float samplePeakDb = -120.0f;
    float truePeakDbTp = -120.0f;
    std::int32_t version = 2;
    bool hasLoudness = false;

    friend bool operator==(const TrackLoudness&, const TrackLoudness&) = default;
};

// Media status values; the texts are the project file's.
inline constexpr std::uint8_t kMediaOnline = 0;
inline constexpr std::uint8_t kMediaMissing = 1;
inline constexpr std::uint8_t kMediaOfflineIgnored = 2;
inline constexpr std::uint8_t kMediaOfflineVolume = 3;
inline constexpr std::uint8_t kMediaDecodeFailed = 4;
inline constexpr std::uint8_t kMediaUnsupported = 5;
inline constexpr std::uint8_t kMediaAmbiguous = 6;
inline constexpr std::uint8_t kMediaStructuralProjectError = 7;

// "online" .. "structural_project_error"; empty for a value above 7.
std::string_view MediaStatusText(std::uint8_t status);
// The value of a text; nothing for an unknown text.
std::optional<std::uint8_t> MediaStatusFromText(std::string_view text);

struct MixTrack {
    std::int32_t trackId = 0;  // unique within the mix, never reused while it is open
    std::string filepath;
    std::string previousPath;  // filepath before the last relink
    std::string artist;
    std::string title;
    float bpm = 0.0f;  // as loaded from cache, library or project
    bool bpmUncertain = false;
    bool bpmLocked = false;
    bool sectionsLocked = false;
    bool userVerified = false;
    std::string key;  // Camelot code ("8A") or note name ("Am"); "..." while re-analysed
    float duration = 0.0f;  // seconds of source audio
    std::int32_t sampleRate = 44100;
    std::int32_t channels = 2;
    std::int32_t deckIndex = 0;
    float startTime = -1.0f;  // mix seconds where the body starts
    bool isPositioned = false;
    float cutInTrackTime = kUnsetTime;   // bars from the start of the audio
    float cutOutTrackTime = kUnsetTime;
    bool bodyUserEdited = false;
    // The body was split, pasted over or given a materialised chunk since the track entered the
    // mix (or since its last rollback): not in the project file, so a reopened mix starts unedited.
    bool trackEdited = false;
    std::uint32_t deckColor = 0;  // 0xRRGGBB
    bool analyzed = false;
    bool analysisPending = false;
    float analysisProgress = 0.0f;
    bool isAuditionPreview = false;
    TrackAnalysis beatGrid;
    TrackAutomation automation;
    float trackGainDb = 0.0f;
    float autoGainDb = 0.0f;
    bool loudnessAutoEnabled = true;
    TrackLoudness loudness;
    CowVector<TrackCue> cueMarkers;
    std::uint8_t mediaStatus = kMediaOnline;
    SourceIdentity sourceIdentity;

    // "artist - title" when both are set, else the file name of filepath.
    std::string GetDisplayName() const;
    // The same into out, reusing its storage (drawn every frame).
    void WriteDisplayName(std::string& out) const;
    // Analysed and laid on the train: the tracks that transitions and the grid consider.
    bool IsPlaced() const { return analyzed && isPositioned; }
    // Some audio to play: a track without it (its file never read) cannot overlap a neighbour,
    // so it is never given a place on the train.
    bool HasBody() const { return duration > 0.0f; }
    // No non-finite or far-away value that would spread through the mix once the track enters it.
    bool HasUsableNumbers() const {
        constexpr float kMaxTempo = 1000.0f;
        const auto usableTempo = [](float bpm) { return std::isfinite(bpm) && bpm <= kMaxTempo; };
        return std::isfinite(duration) && duration >= 0.0f && duration <= kTimeLimit && usableTempo(bpm) &&
               usableTempo(beatGrid.bpm) && std::isfinite(beatGrid.firstBeatTime) &&
               std::isfinite(beatGrid.gridOffset) && IsUsableTime(startTime) && std::isfinite(trackGainDb);
    }

    // Hot cues get slots 0..7 in time order named "A".."H", surplus hot cues become memory
    // cues, memory cues are named "1", "2", ... in time order. The list order stays.
    void NormalizeCueSlots();

    // Fills what is missing of sourceIdentity from the file; true when it did. Nothing happens
    // when a fingerprint is already known, the path is empty or the file cannot be read.
    bool EnsureSourceIdentity();

    // Field by field; shared lists compare by identity first, so an unchanged copy is cheap.
    friend bool operator==(const MixTrack&, const MixTrack&) = default;
};

// The track's tempo: the grid's when positive, else its own when positive, else 174.
float ResolveTrackTempo(const MixTrack& track);
// A master tempo the mix can play at: inside the window a beat grid may have. One outside it (only
// a damaged file can bring one) counts as unset, so no ratio throws times off the timeline.
bool HasMasterTempo(float masterBPM);
// masterBPM when it is a master tempo, else 174.
float ResolveMasterTempo(float masterBPM);

// What a speed ratio does when the master tempo or the track's tempo is not set (not above 0).
enum class TempoFallback : std::uint8_t {
    Default,                    // 174 BPM stands in for either
    RatioOneWithoutMaster,      // ratio 1 without a master tempo; the track's tempo as usual
    RatioOneWithoutTrackTempo,  // the master tempo as usual; ratio 1 when the track has none
    RatioOneWithoutEither,      // ratio 1 when either is missing
    GridTempoAsMaster,          // without a master tempo the grid's tempo (else 174) stands in
};

// Master tempo over track tempo (grid, else the track's own), with the given fallback.
float SpeedRatio(float masterBPM, const MixTrack& track, TempoFallback fallback);

}  // namespace qrtn
