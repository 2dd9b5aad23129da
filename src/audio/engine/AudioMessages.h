/*
 * Defines the plain message structs that the interface thread and the audio thread exchange, and
 * the two variants and ring types that carry them. A sender wraps a struct in AudioCommand or
 * AudioEvent and the receiver tells the kinds apart by the variant's alternative, so the order in
 * the variant lists matters and the order of the struct definitions does not. Some messages own
 * strings, vectors or a whole runtime state, so building or destroying one can touch the heap. The
 * constants at the end size the rings and the share of messages handled in one go.
 */
#pragma once
// The messages between the interface thread and the audio thread: commands one way, events the
// other, each through its own single-producer single-consumer ring. The alternative index of
// each variant is its wire tag and must not be reordered.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "audio/engine/RuntimeState.h"
#include "core/SpscRing.h"

namespace qrtn {

// Commands (interface thread -> audio thread).
struct CmdPlay {};
struct CmdPause {};
struct CmdStop {};
struct CmdSeek { float seconds = 0.0f; };
struct CmdSetMasterVolume { float gain = 0.0f; };
struct CmdResetIntegratedLufs {};
// The reserved types hold their places in the variant: with three of them at 6, 7 and 8,
// CmdSetSoloTrack has index 9. Removing one would shift the index of each alternative after it.
struct CmdReserved6 {};
struct CmdReserved7 {};
struct CmdReserved8 {};
struct CmdSetSoloTrack { std::int32_t trackIndex = -1; };
struct CmdClearSoloTrack {};
struct CmdReserved11 {};
struct CmdReserved12 {};
// The render takes an index below 0, or one past the track list, as no preview and plays the mix.
struct CmdSetPreviewTrack { std::int32_t trackIndex = -1; };
struct CmdClearPreviewTrack {};
struct CmdAddTrack { TrackRuntime track; };
struct CmdRemoveTrack { std::int32_t trackIndex = 0; std::string path; };
struct CmdSyncTracks {
    std::vector<TrackRuntime> tracks;
    std::vector<RuntimeItem> items;
    float totalDuration = 0.0f;
    float canvasDuration = 0.0f;
};
struct CmdSetTrackTiming { std::int32_t trackIndex = 0; float startTime = 0.0f; float duration = 0.0f; float bpm = 0.0f; };
struct CmdSetTrackItems { std::int32_t trackIndex = 0; std::vector<RuntimeItem> items; };
struct CmdUpdateTrack {
    std::int32_t trackId = 0;
    TrackRuntime track;
    std::vector<RuntimeItem> items;
    std::uint64_t generation = 0;
    std::uint64_t version = 0;
};
struct CmdSetTrackDeck { std::int32_t trackIndex = 0; std::int32_t deckIndex = 0; };
// Both forms of the gain travel together and have to agree, 0 dB with 1.0 or -6 dB with about
// 0.501; the render multiplies by a track's linear value.
struct CmdSetTrackGain { std::int32_t trackIndex = 0; float gainDb = 0.0f; float linearGain = 1.0f; };
struct CmdSetMasterBpm { float bpm = 0.0f; };
struct CmdSetDeckMute { std::int32_t deck = 0; bool muted = false; };
struct CmdSetDeckSolo { std::int32_t deck = 0; bool soloed = false; };
struct CmdSetItems { std::vector<RuntimeItem> items; };
struct CmdSetDurations { float totalDuration = 0.0f; float canvasDuration = 0.0f; };
// EvtMuteAck has the same trackId and token fields, which lets an answer be matched to its
// request.
struct CmdMuteTrack { std::int32_t trackId = 0; std::uint64_t token = 0; std::int32_t value = 0; };
struct CmdReleaseMute { std::int32_t trackId = 0; std::uint64_t token = 0; std::int32_t value = 0; };
struct CmdLoadTrackAudio { std::string path; };
struct CmdUnloadTrackAudio { std::string path; };
struct CmdClearAllAudio {};
struct CmdReserved33 { std::u16string text; };
struct CmdReserved34 { std::int32_t value = 0; };
struct CmdAudioShutdown {};
struct CmdResetRuntimeState {};
// The state brings its item window overflow tables along, already sized by SizeItemWindowOverflow,
// because the audio thread must not allocate them.
struct CmdSetRuntimeState { AudioRuntimeState state; };

using AudioCommand = std::variant<
    CmdPlay, CmdPause, CmdStop, CmdSeek, CmdSetMasterVolume, CmdResetIntegratedLufs, CmdReserved6,
    CmdReserved7, CmdReserved8, CmdSetSoloTrack, CmdClearSoloTrack, CmdReserved11, CmdReserved12,
    CmdSetPreviewTrack, CmdClearPreviewTrack, CmdAddTrack, CmdRemoveTrack, CmdSyncTracks,
    CmdSetTrackTiming, CmdSetTrackItems, CmdUpdateTrack, CmdSetTrackDeck, CmdSetTrackGain,
    CmdSetMasterBpm, CmdSetDeckMute, CmdSetDeckSolo, CmdSetItems, CmdSetDurations, CmdMuteTrack,
    CmdReleaseMute, CmdLoadTrackAudio, CmdUnloadTrackAudio, CmdClearAllAudio, CmdReserved33,
    CmdReserved34, CmdAudioShutdown, CmdResetRuntimeState, CmdSetRuntimeState>;
// This catches an added or removed alternative but not two that changed places. A new command goes
// at the end, with the count raised by one.
static_assert(std::variant_size_v<AudioCommand> == 38);

// Events (audio thread -> interface thread).
struct EvtPlaybackStarted {};
struct EvtPlaybackPaused {};
struct EvtPlaybackStopped {};
struct EvtPosition { float seconds = 0.0f; std::int32_t previewTrackIndex = -1; };
struct EvtPreviewEnded {};
struct EvtMixEnded {};
struct EvtLevelMeters {
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    float rmsLeft = 0.0f;
    float rmsRight = 0.0f;
    float limiterGainReductionDb = 0.0f;
};
struct EvtLoudnessMeters { float integratedLufs = -70.0f; float shortTermLufs = -70.0f; float momentaryLufs = -70.0f; };
struct EvtReserved8 { std::u16string first; std::u16string second; std::int32_t value = 0; };
struct EvtDeviceError { std::string message; };
struct EvtReserved10 { std::string text; };
struct EvtTrackLoadFailed { std::string path; std::string error; };
struct EvtXrun { std::int32_t count = 0; };
struct EvtEngineFatal { std::string message; };
// Sent once per track until SetTrackFullRam with false arms the report again.
struct EvtStreamingUnderrun { std::int32_t trackIndex = 0; };
struct EvtMuteAck { std::int32_t trackId = 0; std::uint64_t token = 0; std::int32_t kind = 0; };
// The kinds the audio thread answers CmdMuteTrack and CmdReleaseMute with.
inline constexpr std::int32_t kMuteAckMuted = 7;
inline constexpr std::int32_t kMuteAckReleased = 4;

using AudioEvent = std::variant<
    EvtPlaybackStarted, EvtPlaybackPaused, EvtPlaybackStopped, EvtPosition, EvtPreviewEnded,
    EvtMixEnded, EvtLevelMeters, EvtLoudnessMeters, EvtReserved8, EvtDeviceError, EvtReserved10,
    EvtTrackLoadFailed, EvtXrun, EvtEngineFatal, EvtStreamingUnderrun, EvtMuteAck>;
static_assert(std::variant_size_v<AudioEvent> == 16);

// At 32 commands per block, 256 waiting commands take eight blocks to work off.
inline constexpr std::size_t kCommandRingSlots = 256;
inline constexpr std::size_t kEventRingSlots = 1024;
inline constexpr int kCommandsPerBlock = 32;
// A rendered block posts two meter events, so 256 events cover the meters of 128 blocks.
inline constexpr int kEventsPerPump = 256;

using AudioCommandRing = SpscRing<AudioCommand, kCommandRingSlots>;
using AudioEventRing = SpscRing<AudioEvent, kEventRingSlots>;

}  // namespace qrtn
