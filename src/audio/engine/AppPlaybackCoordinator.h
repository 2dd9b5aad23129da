#pragma once
// The interface thread's side of playback: turns the mix model into the engine's runtime state
// and hands it over (whole or one track at a time) after every change, owns transport, seeking
// and loops, solo playback of one track and preview mode (the engine playing a second, one-track
// model), keeps the playhead on the same music across edits, and drains the engine's events
// once per frame. Every member runs on the interface thread; the audio thread only ever sees
// what travels in commands.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioMessages.h"
#include "audio/engine/RuntimeState.h"
#include "model/AutomationEnvelope.h"
#include "model/StructuralEdit.h"

namespace qrtn {

class AudioEngine;
class MixModel;
struct MuteAckState;

// Why a full state is built; only logged.
enum RebuildReason : std::int32_t {
    kRebuildStartupInit = 0,
    kRebuildProjectLoad = 1,
    kRebuildUndoRedo = 2,
    kRebuildModeSwitch = 3,
    kRebuildErrorFallback = 4,
};
// "StartupInit" .. "ErrorFallback"; "Unknown" for any other value.
const char* RebuildReasonName(std::int32_t reason);

struct TrackGainUpdate {
    std::int32_t trackIndex = 0;
    float gainDb = 0.0f;
    float linearGain = 1.0f;
};

// How the coordinator reports to the rest of the interface. Every slot is optional; an empty
// one is skipped. The order is fixed (the shell fills them by slot).
struct PlaybackCallbacks {
    std::function<void(bool playing)> onPlayStateChanged;            // 0
    std::function<void(float mixSeconds)> onPlayheadMoved;           // 1
    std::function<void()> unused2;                                   // 2: never called here
    std::function<void(float mixSeconds)> onWorkspacePlayhead;       // 3
    std::function<void(float mixSeconds)> onWorkspaceFollow;         // 4
    std::function<void()> onLoopRegionChanged;                       // 5
    std::function<void(float mixSeconds)> onPlaylistPlayhead;        // 6
    std::function<void()> onStopped;                                 // 7
    std::function<bool()> isBeatGridSoloActive;                      // 8
    std::function<std::int32_t()> beatGridTrackIndex;                // 9
    std::function<void(float trackSeconds)> onBeatGridSeek;          // 10
    std::function<void(bool playing)> onSoloPlayingChanged;          // 11
    std::function<void(float trackSeconds)> onBeatGridPlayhead;      // 12
    std::function<void(bool playing)> onPreviewPlayingChanged;       // 13
    std::function<void()> onBeforeModeSwitch;                        // 14
    std::function<void()> onModeSwitched;                            // 15
    std::function<void()> unused16;                                  // 16: never called here
    std::function<void(const std::string& path)> onTrackAudioRequested;  // 17
    std::function<void(float mixSeconds)> onSeekApplied;             // 18
};

class AppPlaybackCoordinator final : public StructuralEditPlayback {
public:
    // None of the pointers is owned; any may be null (then the operations that need it do
    // nothing). channels is the block the engine was attached to.
    AppPlaybackCoordinator(MixModel* model, AudioEngine* engine, AudioChannels* channels);

    // Once, right after construction: the one-track model of a library track under edit.
    void AttachPreviewModel(MixModel* preview) { previewModel_ = preview; }

    PlaybackCallbacks callbacks;

    // The only producer of commands: false, with the WARN line, when the ring is full.
    bool PostCommand(AudioCommand command);

    // ---- Runtime state building and publishing -------------------------------------------
    // Pure: reads the model, the generation and the published versions. muteUnready also
    // silences the clips of tracks that are not analysed or not placed (playback); the export
    // passes false.
    AudioRuntimeState BuildRuntimeState(const MixModel& model, bool muteUnready) const;
    // The index must name a track.
    TrackRuntime BuildTrackRuntime(const MixModel& model, std::int32_t trackIndex) const;
    // All empty for an index that names no track.
    static TrackAutomationEnvelopes BuildTrackEnvelopes(const MixModel& model, std::int32_t trackIndex);
    // One track and its clips, newer than the last one queued; a full ring falls back to a full
    // rebuild. False for an index that names no track.
    bool PublishTrack(const MixModel& model, std::int32_t trackIndex);
    // True when the whole state was queued.
    bool FullAudioRebuild(const MixModel& model, RebuildReason reason);
    // The reaction to a change of the model, by the kind it recorded.
    void OnModelChanged(const MixModel& model);
    static TrackGainUpdate MakeTrackGainUpdate(const MixModel& model, std::int32_t trackIndex);
    static void LogAutomationPublish(std::int32_t trackIndex, const TrackAutomation& automation);

    // ---- Transport, seeking and loops ----------------------------------------------------
    void Play();
    void Pause();
    void Stop();
    void TogglePlayPause();
    void SeekMix(float mixSeconds);
    void ApplyPendingSeek();
    void FlushPendingSeek();
    void SetLoopRegion(float a, float b);
    void ClearLoopRegion();
    void SetTrackGain(std::int32_t trackIndex, float gainDb);
    std::uint64_t NextToken() override;
    bool MuteTrack(std::int32_t trackId, std::uint64_t token, std::int32_t value) override;
    bool ReleaseMute(std::int32_t trackId, std::uint64_t token, std::int32_t value) override;
    void EnsureTrackAudio(const std::string& path);
    void ReleaseTrackAudio(const std::string& path);
    float MixTimeToTrackTime(float mixSeconds, std::int32_t trackIndex) const;
    float TrackTimeToMixTime(float trackSeconds, std::int32_t trackIndex) const;

    // ---- Playhead anchoring ----------------------------------------------------------------
    PlayheadAnchorState PlayheadAnchor() override;
    void RestoreAnchor(const PlayheadAnchorState& anchor) override;
    void RestoreMixPosFallback(float mixSeconds);

    // ---- Event pump ------------------------------------------------------------------------
    // Once per frame: frees what the audio thread let go of, writes its log lines and handles
    // at most 256 events.
    void PumpEvents();
    // The pump of a structural edit's wait: records the engine's mute answers and keeps every
    // other event, in order, for the next PumpEvents, so that nothing is handled while the
    // model's undo and notifications are held.
    void PumpMuteAcks();
    // An answer to a mute: kept in state unless its token was given up.
    static void RecordMuteAck(MuteAckState& state, const EvtMuteAck& ack);

    // ---- Solo playback and preview mode --------------------------------------------------
    void PlayTrackSolo(std::int32_t trackIndex, float trackSeconds);
    bool PlayPreviewTrack(std::int32_t trackIndex);
    void StopPreview();
    bool IsPreviewActive() const;
    void ExitSoloPlayback();
    void TogglePreviewPlayPause();
    void PlayPreviewModelFrom(float trackSeconds);
    void TogglePreviewModelPlayPause();
    bool ExitPreviewMode();
    void AbortPreviewMode();

    // ---- State, for the interface and tests ------------------------------------------------
    bool previewModelActive() const { return previewModelActive_; }
    bool modeSwitchPending() const { return modeSwitchPending_; }
    bool pendingSeek() const { return pendingSeek_; }
    float pendingSeekTime() const { return pendingSeekTime_; }
    bool soloActive() const { return soloActive_; }
    std::int32_t rebuildCount() const { return rebuildCount_; }
    std::uint64_t generation() const { return generation_; }
    // The last version queued for the track, 0 when none since the last full state.
    std::uint64_t trackVersion(std::int32_t trackId) const;

private:
    // The start of solo playback in a track of duration seconds: never in its last 0.1 s.
    static float SoloStartPosition(float requested, float duration);
    // Seeks the engine and the solo stream to the clamped start in the track and plays; returns it.
    float StartSoloAt(const MixTrack& track, float trackSeconds);
    // Pauses the playing engine, or plays on from where it stands with the track's stream there.
    void ToggleSoloPlayback(const MixTrack* track);
    // Leaves solo playback without touching the playhead.
    void ClearSoloTrack();
    void PlaySteps();
    void PauseSteps();
    void HandleStreamingUnderrun(std::int32_t trackIndex);
    void HandleEvent(AudioEvent& event);
    std::deque<AudioEvent> heldEvents_;  // taken during a structural edit's wait
    // Whether a track's clips can travel in an update: with streaming on, their ids of 1024
    // and above must have storage in the live state.
    bool ItemsFitLiveState(const MixModel& model, std::int32_t trackIndex) const;

    MixModel* model_;
    MixModel* previewModel_ = nullptr;
    bool previewModelActive_ = false;
    bool modeSwitchPending_ = false;
    bool pendingSeek_ = false;
    float pendingSeekTime_ = 0.0f;
    AudioEngine* engine_;
    AudioChannels* channels_;
    bool soloActive_ = false;
    std::int32_t rebuildCount_ = 0;
    std::uint64_t nextToken_ = 1;
    std::uint64_t generation_ = 1;
    std::unordered_map<std::int32_t, std::uint64_t> trackVersions_;
    // Item ids of 1024 and above that the last queued full state holds streaming storage for.
    std::unordered_set<std::int32_t> overflowItemIds_;
    // Files whose decode failed (or that were missing) at the last attempt; the records built for
    // their tracks carry the mark to the engine.
    std::unordered_set<std::string> failedAudioPaths_;
};

}  // namespace qrtn
