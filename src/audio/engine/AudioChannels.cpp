/*
 * The out-of-line half of the traffic between the two threads. Displaced storage queued by Release
 * is destroyed by Drain, and posting a command drains first, which regains the room
 * DrainAudioCommands needs before it takes another command.
 */
#include "audio/engine/AudioChannels.h"

#include "core/Log.h"

namespace qrtn {

bool AudioReleaseQueue::Release(AudioReleased& storage) noexcept {
    // A refused push leaves the message untouched: the caller keeps it.
    if (ring_.TryPush(std::move(storage))) return true;
    refused_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

std::size_t AudioReleaseQueue::Drain() {
    // Each popped entry is a temporary that dies within the loop condition, so its storage is
    // freed here, on the calling thread.
    std::size_t freed = 0;
    while (ring_.TryPop()) ++freed;
    return freed;
}

bool CommandOwnsStorage(const AudioCommand& command) noexcept {
    // Judged by type, not contents: an empty payload still counts. A storage-carrying type left
    // off this list would be destroyed inside DrainAudioCommands, on the audio thread.
    return std::holds_alternative<CmdAddTrack>(command) || std::holds_alternative<CmdRemoveTrack>(command) ||
           std::holds_alternative<CmdSyncTracks>(command) || std::holds_alternative<CmdSetTrackItems>(command) ||
           std::holds_alternative<CmdUpdateTrack>(command) || std::holds_alternative<CmdSetItems>(command) ||
           std::holds_alternative<CmdLoadTrackAudio>(command) ||
           std::holds_alternative<CmdUnloadTrackAudio>(command) ||
           std::holds_alternative<CmdReserved33>(command) || std::holds_alternative<CmdSetRuntimeState>(command);
}

void CollectAudioThreadOutput(AudioChannels& channels) {
    channels.released.Drain();
    channels.log.Drain();
}

bool PostAudioCommand(AudioChannels& channels, AudioCommand command) {
    CollectAudioThreadOutput(channels);
    if (channels.commands.TryPush(std::move(command))) return true;
    Log(kLogWarn, "AppPlaybackCoordinator: audio command dropped (queue full)");
    return false;
}

void PostAudioEvent(AudioEventRing* ring, AudioEvent&& event, std::atomic<std::uint64_t>& droppedEventCount) noexcept {
    if (ring == nullptr) return;
    // Relaxed suffices because the counter orders no other data.
    if (!ring->TryPush(std::move(event))) droppedEventCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qrtn
