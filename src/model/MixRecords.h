#pragma once
// The value records of a mix besides its tracks: items (clips), derived transitions, the
// stored transition modifiers, chains and the audition state.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/AutomationCurve.h"

namespace qrtn {

// One clip: plays [offsetInTrack, offsetInTrack + length × speed ratio] of its track's audio
// at [startTime, startTime + length] of mix time.
struct TrackItem {
    std::int32_t id = 0;  // positive for real items, negative for transient chunks
    std::int32_t trackIndex = 0;
    float startTime = 0.0f;      // mix seconds
    float length = 0.0f;         // mix seconds
    float offsetInTrack = 0.0f;  // track seconds
    bool muted = false;
    bool isUserTrimmed = false;
    std::int32_t groupId = -1;  // -1: no group

    friend bool operator==(const TrackItem&, const TrackItem&) = default;
};

// The overlap of two consecutive tracks; derived, never stored in a file.
struct MixTransition {
    std::int32_t fromIndex = 0;
    std::int32_t toIndex = 0;
    float startTime = 0.0f;  // mix seconds
    float endTime = 0.0f;
    std::int32_t startBar = 0;
    std::int32_t endBar = 0;
    std::int32_t lengthBars = 32;
    bool isLocked = false;

    friend bool operator==(const MixTransition&, const MixTransition&) = default;
};

// The stored shape of the transition between two tracks, keyed by their trackIds.
struct TransitionModifier {
    TransitionModifier();

    std::optional<float> startTimeOffset;  // from the incoming track's startTime
    std::optional<float> endTimeOffset;    // from the outgoing track's scaled end
    std::int32_t snapMode = 8;
    bool isLocked = false;
    bool userEdited = false;
    std::optional<float> lockedOverlap;
    AutomationCurveSet fromAutomation;  // its volume falls (preset 3)
    AutomationCurveSet toAutomation;
    std::int32_t reserved = 1;  // carried, never interpreted

    friend bool operator==(const TransitionModifier&, const TransitionModifier&) = default;
};

// Key of transitionModifiers, ordered by fromTrackId then toTrackId.
struct TrackPairKey {
    std::int32_t fromTrackId = 0;
    std::int32_t toTrackId = 0;

    friend auto operator<=>(const TrackPairKey&, const TrackPairKey&) = default;
};

struct ChainEntry {
    std::int64_t dbId = 0;  // library id of the saved chain, 0 when none
    std::string uuid;
    std::string name;

    friend bool operator==(const ChainEntry&, const ChainEntry&) = default;
};

struct ChainRecord {
    std::int32_t firstTrackIndex = 0;
    std::int64_t dbId = 0;
    std::string uuid;
    std::string name;

    friend bool operator==(const ChainRecord&, const ChainRecord&) = default;
};

// The one audition state of the run, owned by the application and read by the model.
struct AuditionState {
    bool active = false;
    std::int32_t leftTrackId = -1;  // the anchor or left track of a pair
    std::int32_t rightTrackId = -1;
    std::int32_t previewTrackId = -1;
    std::vector<std::int32_t> previewTrackIds;
    std::string label;
    std::vector<std::int32_t> lockedItems;
    std::vector<std::int32_t> pairTrackIds;
    double eventTime = -1.0;  // steady-clock seconds of the latest audition event
};

// The trackIds a structural edit mutes while it runs.
struct ChainTrackIdMap {
    static constexpr std::size_t kNeighbourSet = 2;  // tracks at the junctions next to the edit
    static constexpr std::size_t kRemovedSet = 6;    // tracks being removed

    std::array<std::set<std::int32_t>, 7> sets;
};

// How a relink treats the track's analysis and identity.
struct RelinkOptions {
    bool keepAnalysis = true;              // unless the fingerprint rule drops it
    bool refreshIdentity = true;           // sourceIdentity from the new file
    bool trustFingerprintMismatch = false;  // a mismatch never drops the analysis
};

}  // namespace qrtn
