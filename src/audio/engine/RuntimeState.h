#pragma once
// The mix as the audio thread sees it: flat records built on the interface thread, carried to
// the audio thread inside commands and installed there by the command handlers. The audio
// thread never reads the mix model.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/AutomationEnvelope.h"

namespace qrtn {

inline constexpr int kDeckCount = 4;

// One clip.
struct RuntimeItem {
    std::int32_t itemId = 0;
    std::int32_t trackId = 0;     // 0 when the item's track index is out of range
    std::int32_t trackIndex = 0;
    float startTime = 0.0f;       // mix seconds
    float length = 0.0f;          // mix seconds
    float offsetInTrack = 0.0f;   // source seconds at the clip start
    bool muted = false;
};

// One track.
struct TrackRuntime {
    std::int32_t trackId = 0;
    std::int32_t trackIndex = 0;
    std::string path;
    float startTime = 0.0f;
    float duration = 0.0f;        // source seconds
    float bpm = 0.0f;
    std::int32_t deckIndex = 0;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    AutomationEnvelope volumeEnvelope;
    AutomationEnvelope lowEnvelope;
    AutomationEnvelope midEnvelope;
    AutomationEnvelope highEnvelope;
    std::uint64_t version = 0;
    float gainDb = 0.0f;
    float linearGain = 1.0f;
};

// The whole mix.
struct AudioRuntimeState {
    std::vector<TrackRuntime> tracks;
    std::vector<RuntimeItem> items;
    std::uint64_t generation = 0;
    float masterBpm = 174.0f;
    std::array<bool, kDeckCount> deckMute{};
    std::array<bool, kDeckCount> deckSolo{};
    bool anySolo = false;
    float totalDuration = 0.0f;
    float canvasDuration = 0.0f;
};

}  // namespace qrtn
