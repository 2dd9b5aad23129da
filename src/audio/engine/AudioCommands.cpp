// The command handlers: the only writers of the live runtime state, run on the audio thread
// between blocks. Storage moves in with the command; whatever the state lets go of is moved
// back into the command (or a wrapper command) so that the release queue carries it to the
// interface thread. Capacity for item lists comes with the command; a handler never grows a
// vector itself.
#include <algorithm>
#include <type_traits>

#include "audio/engine/AudioEngine.h"
#include "core/Log.h"

namespace qrtn {

namespace {

TrackRuntime* FindTrackByIndex(AudioRuntimeState& state, std::int32_t index) {
    for (TrackRuntime& t : state.tracks)
        if (t.trackIndex == index) return &t;
    return nullptr;
}

}  // namespace

void AudioEngine::ResetTrackSlot(std::int32_t index) noexcept {
    if (index < 0 || index >= kTrackSlots) return;
    const auto k = static_cast<std::size_t>(index);
    mix_.ResetTrack(k);
    (*trackUnderrunCount_)[k].store(0, std::memory_order_relaxed);
    (*trackFullRam_)[k].store(0, std::memory_order_relaxed);
    (*trackFallbackPosted_)[k].store(0, std::memory_order_relaxed);
    (*trackLoadFailed_)[k].store(0, std::memory_order_relaxed);
}

// A record built after a failed decode raises the flag; one built with the audio loaded clears it.
// Applied after the slot resets of the same command, so that they do not undo it.
void AudioEngine::ApplyLoadFailed(const TrackRuntime& track) noexcept {
    if (track.trackIndex < 0 || track.trackIndex >= kTrackSlots) return;
    (*trackLoadFailed_)[static_cast<std::size_t>(track.trackIndex)].store(track.loadFailed ? 1 : 0,
                                                                          std::memory_order_relaxed);
}

void AudioEngine::ResetEveryEqualiser() noexcept {
    mix_.ResetEqualisers();
}

// Room for it was made sure of before the command was taken (ExtraReleasesOf).
void AudioEngine::ReleaseTrack(TrackRuntime&& track) noexcept {
    if (channels_ == nullptr) return;
    AudioReleased released(AudioCommand(CmdAddTrack{std::move(track)}));
    channels_->released.Release(released);
}

std::size_t AudioEngine::ExtraReleasesOf(const AudioCommand& command) const noexcept {
    const auto* remove = std::get_if<CmdRemoveTrack>(&command);
    if (remove == nullptr) return 0;
    const auto& tracks = runtimeState_.tracks;
    return static_cast<std::size_t>(std::count_if(tracks.begin(), tracks.end(), [&](const TrackRuntime& track) {
        return track.trackIndex == remove->trackIndex;
    }));
}

// Removes the live items of one track (by index or id) and appends the incoming ones, in the
// live list when its capacity allows, else in the incoming list's storage; the storage left over
// stays in incoming for release. Without room in either the update is dropped with a WARN.
void AudioEngine::ReplaceItemsOf(std::vector<RuntimeItem>& incoming, bool byTrackId, std::int32_t key) noexcept {
    std::vector<RuntimeItem>& live = runtimeState_.items;
    const auto belongs = [&](const RuntimeItem& item) { return (byTrackId ? item.trackId : item.trackIndex) == key; };
    const std::size_t kept = live.size() - static_cast<std::size_t>(std::count_if(live.begin(), live.end(), belongs));
    const std::size_t total = kept + incoming.size();
    if (live.capacity() >= total) {
        live.erase(std::remove_if(live.begin(), live.end(), belongs), live.end());
        live.insert(live.end(), incoming.begin(), incoming.end());
        incoming.clear();
    } else if (incoming.capacity() >= total) {
        const std::size_t added = incoming.size();
        incoming.resize(total);
        std::move_backward(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(added), incoming.end());
        std::copy_if(live.begin(), live.end(), incoming.begin(), [&](const RuntimeItem& item) { return !belongs(item); });
        live.swap(incoming);
    } else {
        AudioLog(AudioLogLine(kLogWarn) << "Audio thread: item update for track " << key
                                        << " dropped (no room for " << static_cast<std::uint64_t>(total) << " items)");
        return;
    }
    InvalidateActiveItems();
}

// Each duration above 0 replaces the live and published one; a shorter mix pulls the playhead in.
void AudioEngine::ApplyDurations(float total, float canvas) noexcept {
    if (total > 0.0f) {
        runtimeState_.totalDuration = total;
        publishedTotalDuration_.exchange(total);
        ClampPlayheadToShrunkTotal();
    }
    if (canvas > 0.0f) {
        runtimeState_.canvasDuration = canvas;
        publishedCanvasDuration_.exchange(canvas);
    }
}

void AudioEngine::ApplyCommand(AudioCommand& command) noexcept {
    AudioRuntimeState& state = runtimeState_;
    switch (command.index()) {
    case 0:  // CmdPlay
        if (initialized_.load(std::memory_order_relaxed)) {
            stopPending_.store(false);
            if (!playing_.load(std::memory_order_relaxed) && audioApi_ == kAudioApiAlsa) flushRequest_.store(true);
            playing_.store(true, std::memory_order_relaxed);
            if (IsLogLevelEnabled(kLogInfo)) AudioLog(AudioLogLine(kLogInfo) << "Playback requested");
        }
        break;
    case 1: playing_.store(false, std::memory_order_relaxed); break;
    case 2: Stop(); break;
    case 3: SeekTo(std::get<CmdSeek>(command).seconds, true); break;
    case 4: masterVolume_.store(std::get<CmdSetMasterVolume>(command).gain, std::memory_order_relaxed); break;
    case 5:
        output_->RequestIntegratedReset();
        if (IsLogLevelEnabled(kLogDebug)) AudioLog(AudioLogLine(kLogDebug) << "Integrated LUFS reset requested");
        break;
    case 9: previewTrackIndex_.exchange(std::get<CmdSetSoloTrack>(command).trackIndex); break;
    case 13: previewTrackIndex_.exchange(std::get<CmdSetPreviewTrack>(command).trackIndex); break;
    case 10:
    case 14: previewTrackIndex_.exchange(-1); break;
    case 15: {
        auto& add = std::get<CmdAddTrack>(command);
        if (state.tracks.size() < state.tracks.capacity()) {
            ApplyLoadFailed(add.track);
            state.tracks.push_back(std::move(add.track));
        } else if (IsLogLevelEnabled(kLogWarn)) {
            AudioLog(AudioLogLine(kLogWarn) << "CmdAddTrack: no room in the track list; track " << add.track.trackIndex
                                            << " not added");
        }
        break;
    }
    case 16: {
        const std::int32_t index = std::get<CmdRemoveTrack>(command).trackIndex;
        // Compacted by hand: the standard stable algorithms may take a scratch buffer.
        auto out = state.tracks.begin();
        for (auto it = state.tracks.begin(); it != state.tracks.end(); ++it) {
            if (it->trackIndex == index) {
                ReleaseTrack(std::move(*it));
            } else {
                if (out != it) *out = std::move(*it);
                ++out;
            }
        }
        state.tracks.erase(out, state.tracks.end());
        state.items.erase(std::remove_if(state.items.begin(), state.items.end(),
                                         [&](const RuntimeItem& item) { return item.trackIndex == index; }),
                          state.items.end());
        InvalidateActiveItems();
        ResetTrackSlot(index);
        break;
    }
    case 17: {
        auto& sync = std::get<CmdSyncTracks>(command);
        for (const TrackRuntime& q : sync.tracks) {
            const TrackRuntime* current = FindTrackByIndex(state, q.trackIndex);
            if (current == nullptr || current->path != q.path) ResetTrackSlot(q.trackIndex);
        }
        for (const TrackRuntime& t : state.tracks) {
            const bool kept = std::any_of(sync.tracks.begin(), sync.tracks.end(),
                                          [&](const TrackRuntime& q) { return q.trackIndex == t.trackIndex; });
            if (!kept) ResetTrackSlot(t.trackIndex);
        }
        state.tracks.swap(sync.tracks);
        for (const TrackRuntime& t : state.tracks) ApplyLoadFailed(t);
        state.items.swap(sync.items);
        InvalidateActiveItems();
        ApplyDurations(sync.totalDuration, sync.canvasDuration);
        break;
    }
    case 18: {
        const auto& timing = std::get<CmdSetTrackTiming>(command);
        if (TrackRuntime* t = FindTrackByIndex(state, timing.trackIndex)) {
            t->startTime = timing.startTime;
            t->duration = timing.duration;
            t->bpm = timing.bpm;
        }
        break;
    }
    case 19: {
        auto& items = std::get<CmdSetTrackItems>(command);
        ReplaceItemsOf(items.items, false, items.trackIndex);
        break;
    }
    case 20: {
        auto& update = std::get<CmdUpdateTrack>(command);
        if (update.generation != state.generation) break;
        auto found = std::find_if(state.tracks.begin(), state.tracks.end(),
                                  [&](const TrackRuntime& t) { return t.trackId == update.trackId; });
        if (found == state.tracks.end() || !(update.version > found->version)) break;
        std::swap(*found, update.track);
        found->version = update.version;
        ApplyLoadFailed(*found);
        ReplaceItemsOf(update.items, true, update.trackId);
        break;
    }
    case 21: {
        const auto& deck = std::get<CmdSetTrackDeck>(command);
        if (TrackRuntime* t = FindTrackByIndex(state, deck.trackIndex)) t->deckIndex = deck.deckIndex;
        break;
    }
    case 22: {
        const auto& gain = std::get<CmdSetTrackGain>(command);
        if (TrackRuntime* t = FindTrackByIndex(state, gain.trackIndex)) {
            t->gainDb = gain.gainDb;
            t->linearGain = gain.linearGain;
        }
        break;
    }
    case 23: state.masterBpm = std::get<CmdSetMasterBpm>(command).bpm; break;
    case 24: {
        const auto& mute = std::get<CmdSetDeckMute>(command);
        if (mute.deck >= 0 && mute.deck < kDeckCount) state.deckMute[static_cast<std::size_t>(mute.deck)] = mute.muted;
        break;
    }
    case 25: {
        const auto& solo = std::get<CmdSetDeckSolo>(command);
        if (solo.deck >= 0 && solo.deck < kDeckCount) {
            state.deckSolo[static_cast<std::size_t>(solo.deck)] = solo.soloed;
            state.anySolo = std::any_of(state.deckSolo.begin(), state.deckSolo.end(), [](bool b) { return b; });
        }
        break;
    }
    case 26:
        state.items.swap(std::get<CmdSetItems>(command).items);
        InvalidateActiveItems();
        break;
    case 27: {
        const auto& durations = std::get<CmdSetDurations>(command);
        ApplyDurations(durations.totalDuration, durations.canvasDuration);
        break;
    }
    case 28: {
        const auto& mute = std::get<CmdMuteTrack>(command);
        PostEvent(EvtMuteAck{mute.trackId, mute.token, kMuteAckMuted});
        break;
    }
    case 29: {
        const auto& release = std::get<CmdReleaseMute>(command);
        PostEvent(EvtMuteAck{release.trackId, release.token, kMuteAckReleased});
        break;
    }
    // Decoding or freeing a file here would stall the render: only the warning remains.
    case 30:
        if (IsLogLevelEnabled(kLogWarn))
            AudioLog(AudioLogLine(kLogWarn) << "CmdLoadTrackAudio on audio thread \xE2\x80\x94 should use direct call");
        break;
    case 31:
        if (IsLogLevelEnabled(kLogWarn))
            AudioLog(AudioLogLine(kLogWarn) << "CmdUnloadTrackAudio on audio thread \xE2\x80\x94 should use direct call");
        break;
    case 32:
        // The map mutex is only tried; a busy writer means another attempt at the next block.
        clearAllAudioPending_ = !TryClearAllAudioOnAudioThread();
        break;
    case 35:
        if (IsLogLevelEnabled(kLogWarn))
            AudioLog(AudioLogLine(kLogWarn) << "CmdAudioShutdown received \xE2\x80\x94 refusing to self-shutdown from audio "
                                               "thread; call AudioEngine::Shutdown() from UI thread");
        break;
    case 36: {
        // The displaced state travels back inside the command.
        command.emplace<CmdSetRuntimeState>(CmdSetRuntimeState{std::move(state)});
        state = AudioRuntimeState{};
        InvalidateActiveItems();
        ResetEveryEqualiser();
        limiterResetRequest_.store(true);
        break;
    }
    case 37: {
        std::swap(state, std::get<CmdSetRuntimeState>(command).state);
        for (const TrackRuntime& t : state.tracks) ApplyLoadFailed(t);
        InvalidateActiveItems();
        publishedTotalDuration_.exchange(state.totalDuration);
        publishedCanvasDuration_.exchange(state.canvasDuration);
        ClampPlayheadToShrunkTotal();
        ResetEveryEqualiser();
        limiterResetRequest_.store(true);
        if (IsLogLevelEnabled(kLogDebug))
            AudioLog(AudioLogLine(kLogDebug) << "CmdSetRuntimeState: totalDuration=" << state.totalDuration
                                             << " tracks=" << static_cast<std::uint64_t>(state.tracks.size())
                                             << " items=" << static_cast<std::uint64_t>(state.items.size()));
        break;
    }
    default:  // reserved alternatives
        break;
    }
}

}  // namespace qrtn
