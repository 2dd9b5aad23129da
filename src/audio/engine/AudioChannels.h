#pragma once
// The channel block between the interface thread and the audio thread: the command ring, the
// event ring, the release queue that carries storage displaced on the audio thread back to be
// freed on the interface thread, and the audio thread's log queue. Created once at start-up
// and kept for the whole run (it is large: allocate it with std::make_unique).
#include <atomic>
#include <cstdint>
#include <memory>
#include <variant>

#include "audio/engine/AudioLogQueue.h"
#include "audio/engine/AudioMessages.h"
#include "core/SpscRing.h"

namespace qrtn {

// Storage the audio thread lets go of: a handled command with whatever it now holds (its
// payload, or the state it displaced), or the last reference to a shared snapshot.
using AudioReleased = std::variant<std::monostate, AudioCommand, std::shared_ptr<const void>>;

inline constexpr std::size_t kReleaseRingSlots = 1024;

// The audio thread never frees: whatever would let go of storage first asks for room (HasRoom)
// and, without it, keeps the storage where it is (a command stays queued, a snapshot or pin
// stays held) until the interface thread's next drain. So a push never finds the ring full,
// however long the interface thread is away.
class AudioReleaseQueue {
public:
    // Audio thread: n more entries fit.
    bool HasRoom(std::size_t n) noexcept { return ring_.HasRoomFor(n); }
    // Audio thread. False, with the storage left in the caller's hands, when there is no room.
    bool Release(AudioReleased& storage) noexcept;
    // Interface thread: frees everything queued; returns how many entries were freed.
    std::size_t Drain();

    // Releases refused for want of room (the storage stayed with its holder).
    std::uint64_t refused() const noexcept { return refused_.load(std::memory_order_relaxed); }
    SpscRing<AudioReleased, kReleaseRingSlots>& ring() noexcept { return ring_; }

private:
    SpscRing<AudioReleased, kReleaseRingSlots> ring_;
    std::atomic<std::uint64_t> refused_{0};
};

struct AudioChannels {
    AudioCommandRing commands;
    AudioEventRing events;
    AudioReleaseQueue released;
    AudioLogQueue log;
};

// Whether a command carries heap storage (strings, vectors, runtime records).
bool CommandOwnsStorage(const AudioCommand& command) noexcept;

// Interface thread: frees what the audio thread released and writes its log lines.
void CollectAudioThreadOutput(AudioChannels& channels);

// Interface thread, the only producer of commands. False, with the WARN line, when the ring is
// full; the command is destroyed in both cases.
bool PostAudioCommand(AudioChannels& channels, AudioCommand command);

// Audio thread, once per block: applies at most 32 commands in posting order. apply receives
// each command by reference and may move storage it displaces into it; commands that then hold
// storage go to the release queue. extraReleases tells how many entries apply itself releases
// for a command besides the command; a command is taken only when the release queue has room
// for all of them, else it waits for a later block. Returns the number applied. A null block
// takes nothing.
template <typename Apply, typename ExtraReleases>
int DrainAudioCommands(AudioChannels* channels, Apply&& apply, ExtraReleases&& extraReleases) {
    if (channels == nullptr) return 0;
    int applied = 0;
    while (applied < kCommandsPerBlock) {
        const AudioCommand* next = channels->commands.Front();
        if (next == nullptr) break;
        // Room for the command itself whatever it holds now: apply may move displaced storage
        // into a command that held none (a runtime state swapped for an empty one).
        if (!channels->released.HasRoom(1 + extraReleases(*next))) break;
        std::optional<AudioCommand> command = channels->commands.TryPop();
        apply(*command);
        ++applied;
        if (CommandOwnsStorage(*command)) {
            AudioReleased storage(std::move(*command));
            channels->released.Release(storage);  // room was made sure of above
        }
    }
    return applied;
}

template <typename Apply>
int DrainAudioCommands(AudioChannels* channels, Apply&& apply) {
    return DrainAudioCommands(channels, apply, [](const AudioCommand&) { return std::size_t{0}; });
}

// Audio thread. A full ring discards the event and counts it; a null ring discards silently.
void PostAudioEvent(AudioEventRing* ring, AudioEvent&& event, std::atomic<std::uint64_t>& droppedEventCount) noexcept;

// Interface thread: collects the audio thread's output, then hands at most 256 events to
// handle in posting order. Returns the number handled.
template <typename Handle>
int PumpAudioEvents(AudioChannels& channels, Handle&& handle) {
    CollectAudioThreadOutput(channels);
    int handled = 0;
    while (handled < kEventsPerPump) {
        std::optional<AudioEvent> event = channels.events.TryPop();
        if (!event) break;
        handle(*event);
        ++handled;
    }
    return handled;
}

}  // namespace qrtn
