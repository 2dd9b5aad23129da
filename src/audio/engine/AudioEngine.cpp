/*
 * Sets up the engine and carries its transport, device format, loop region and per-block intake of
 * commands. Transport calls render nothing themselves: they store positions and raise request
 * flags in atomics. DrainCommands feeds queued commands to ApplyCommand, which calls back into
 * Stop, SeekTo and ClampPlayheadToShrunkTotal on the audio thread, so these must neither block nor
 * use the ordinary Log there. What the audio thread has to report leaves through the rings in
 * channels_, and without channels it is discarded.
 */
#include "audio/engine/AudioEngine.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "audio/engine/TransportTelemetry.h"
#include "audio/files/SincInterpolate.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

namespace {

// One atomic per track slot, starting at the same 0 to which ResetTrackSlot returns it.
template <typename T>
std::unique_ptr<std::array<std::atomic<T>, kTrackSlots>> ZeroedSlots() {
    auto slots = std::make_unique<std::array<std::atomic<T>, kTrackSlots>>();
    for (auto& slot : *slots) slot.store(0, std::memory_order_relaxed);
    return slots;
}

}  // namespace

// Members are initialised in declaration order, so emptyMap_ and emptyRegistryMap_ must stay
// declared ahead of audioCacheMap_ and registrySnapshot_, which start out from them.
AudioEngine::AudioEngine()
    : emptyMap_(std::make_shared<const AudioCacheMap>()),
      audioCacheMap_(emptyMap_),
      streamingRegistry_(std::make_unique<StreamingAudioCacheRegistry>()),
      emptyRegistryMap_(std::make_shared<const StreamingAudioCacheRegistry::Map>()),
      streamPool_(std::make_unique<AudioStreamPool>(2)),
      registrySnapshot_(emptyRegistryMap_),
      itemWindows_(kItemWindowSlots),
      // Written before read: the pages stay untouched until a window spans two slabs.
      itemScratch_(std::make_unique_for_overwrite<float[]>(kItemWindowSlots * kItemScratchFloats)),
      itemSlabPins_(kItemWindowSlots),
      trackUnderrunCount_(ZeroedSlots<std::int32_t>()),
      trackFullRam_(ZeroedSlots<std::uint8_t>()),
      trackFallbackPosted_(ZeroedSlots<std::uint8_t>()),
      trackLoadFailed_(ZeroedSlots<std::uint8_t>()),
      previewScratch_(kPreviewScratchFloats, 0.0f),
      output_(std::make_unique<OutputStage>()) {
    mix_.SetLogSink({&AudioEngine::LogFromMix, this, "AudioEngine::Render: "});
    // Reserved here so that up to kItemWindowSlots ids can be added later without an allocation.
    touchedItemIds_.reserve(kItemWindowSlots);
    WarmKaiserTables();
    // The render marks the first audible block on it: made here, not on the audio thread, whose
    // first use would register its destructor (and may allocate for that).
    TransportTelemetry::Instance();
    streamPool_->Start();
    Log(kLogInfo, "AudioEngine created (command-driven)");
}

AudioEngine::~AudioEngine() {
    Shutdown();
    streamPool_->Stop();
}

void AudioEngine::AudioLog(const AudioLogLine& line) noexcept {
    if (channels_ != nullptr) channels_->log.Push(line);
}

// Command 0 in ApplyCommand repeats these steps with the audio thread's log; keep the two alike.
// The call is ignored until SetDeviceOpen(true). Only a start from rest on the kAudioApiAlsa role
// asks for a flush, so a second Play does not cut into running sound.
void AudioEngine::Play() {
    if (!initialized_.load(std::memory_order_relaxed)) return;
    stopPending_.store(false);
    if (!playing_.load(std::memory_order_relaxed) && audioApi_ == kAudioApiAlsa) flushRequest_.store(true);
    playing_.store(true, std::memory_order_relaxed);
    Log(kLogInfo, "Playback requested");
}

// Also runs on the audio thread as command 2, hence atomics only and no log line. The position is
// kept in seconds and in frames, and both must go to 0 together.
void AudioEngine::Stop() noexcept {
    stopPending_.store(true);
    limiterResetRequest_.store(true);
    eqResetRequest_.store(true);
    playing_.store(false, std::memory_order_relaxed);
    positionSeconds_.exchange(0.0f);
    playheadFrames_.exchange(0);
}

void AudioEngine::Seek(float seconds) { SeekTo(seconds, false); }

// Shared by Seek and command 3; onAudioThread selects only the log path, because Log is given
// freshly built strings while AudioLog pushes a line into a ring.
void AudioEngine::SeekTo(float seconds, bool onAudioThread) noexcept {
    // Must come before the clamp, which would let NaN through to the integer conversion below,
    // where the result is undefined.
    if (!std::isfinite(seconds)) {
        if (onAudioThread) {
            if (IsLogLevelEnabled(kLogWarn)) AudioLog(AudioLogLine(kLogWarn) << "Seek: rejected non-finite position");
        } else {
            Log(kLogWarn, "Seek: rejected non-finite position");
        }
        return;
    }
    seconds = std::clamp(seconds, 0.0f, kMaxSeekSeconds);
    if (IsLogLevelEnabled(kLogDebug)) {
        const float total = publishedTotalDuration_.load(std::memory_order_relaxed);
        if (onAudioThread) {
            AudioLog(AudioLogLine(kLogDebug) << "Seek: pos=" << seconds << " cachedTotalDur=" << total);
        } else {
            Log(kLogDebug, "Seek: pos=" + FormatFixed(seconds) + " cachedTotalDur=" + FormatFixed(total));
        }
    }
    // Multiplied in double: at 48000 Hz, 600.5 s is frame 28824000, beyond 16777216, up to which a
    // float holds every whole number.
    playheadFrames_.exchange(static_cast<std::int64_t>(static_cast<double>(sampleRate()) * seconds));
    positionSeconds_.exchange(seconds);
    limiterResetRequest_.store(true);
    eqResetRequest_.store(true);
    // A seek while paused needs no flush here, since the next Play asks for one.
    if (playing_.load(std::memory_order_relaxed) && audioApi_ == kAudioApiAlsa) flushRequest_.store(true);
    const LoopRegion loop = GetLoopRegion();
    // The end is exclusive: with a loop from 10 to 20, a seek to 10 counts as entered and a seek
    // to 20 does not. A disabled loop leaves the flag as it was.
    if (loop.enabled) loopEntered_.store(loop.start <= seconds && seconds < loop.end, std::memory_order_relaxed);
}

bool AudioEngine::ConfigureDevice(std::int32_t sampleRate, std::int32_t channels, std::int32_t bufferFrames,
                                  std::int32_t largestBlock) {
    // Setup comes last, so a bad channel count or buffer size never reaches it. The stage is sized
    // for the larger of the two block lengths. On failure the engine keeps its old rate, channel
    // count and buffer size.
    if (channels < 1 || channels > 64 || bufferFrames < 1 ||
        !output_->Setup(sampleRate, std::max(bufferFrames, largestBlock)))
        return false;
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
    channelCount_ = channels;
    bufferFrames_ = bufferFrames;
    InvalidateActiveItems();
    return true;
}

// For a change of rate alone: the limiter is configured again, but the output stage does not go
// through Setup.
void AudioEngine::AdoptDeviceRate(std::int32_t rate) noexcept {
    if (rate < 1) return;
    sampleRate_.store(rate, std::memory_order_relaxed);
    output_->limiter.Configure(rate);
    InvalidateActiveItems();
}

// Events, released storage and log lines are all produced on the audio thread, so the producer
// side of all three rings is given up together.
void AudioEngine::HandOverAudioThread() noexcept {
    if (channels_ == nullptr) return;
    channels_->events.ReleaseProducer();
    channels_->released.ring().ReleaseProducer();
    channels_->log.ring().ReleaseProducer();
}

void AudioEngine::SetDeviceOpen(bool open) noexcept { initialized_.store(open, std::memory_order_relaxed); }

void AudioEngine::RequestIntegratedLufsReset() {
    output_->RequestIntegratedReset();
    Log(kLogDebug, "Integrated LUFS reset requested");
}

// The exchange makes reading the old state and setting the new one a single step. Only the change
// from off to on requests unity; switching on twice does not.
bool AudioEngine::ExchangeLimiterEnabled(bool on) noexcept {
    const bool was = limiterEnabled_.exchange(on);
    if (on && !was) limiterUnityRequest_.store(true);
    return was;
}

// An index outside the slots reads as not failed.
bool AudioEngine::IsTrackLoadFailed(std::int32_t trackIndex) const noexcept {
    if (trackIndex < 0 || trackIndex >= kTrackSlots) return false;
    return (*trackLoadFailed_)[static_cast<std::size_t>(trackIndex)].load(std::memory_order_relaxed) != 0;
}

// Only raises the flag; ResetTrackSlot or ApplyLoadFailed lowers it again.
void AudioEngine::MarkTrackLoadFailed(std::int32_t trackIndex) noexcept {
    if (trackIndex < 0 || trackIndex >= kTrackSlots) return;
    (*trackLoadFailed_)[static_cast<std::size_t>(trackIndex)].store(1, std::memory_order_relaxed);
}

void AudioEngine::SetLoopRegion(LoopRegion loop, std::optional<bool> entered) noexcept {
    // One writer: an odd sequence marks a write in progress.
    const std::uint32_t sequence = loopSequence_.load(std::memory_order_relaxed);
    // The sequence goes, say, from 4 to 5 during the write and to 6 after it. The fence keeps the
    // new fields from being seen without the odd number, and a second concurrent writer would
    // break the scheme.
    loopSequence_.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    loopEnabled_.store(loop.enabled, std::memory_order_relaxed);
    loopStart_.store(loop.start, std::memory_order_relaxed);
    loopEnd_.store(loop.end, std::memory_order_relaxed);
    // Without a value the flag keeps its state. GetLoopRegion does not return it, so it is not
    // part of the consistent snapshot.
    if (entered) loopEntered_.store(*entered, std::memory_order_relaxed);
    loopSequence_.store(sequence + 2, std::memory_order_release);
}

// Never blocks the writer: it reads again until the sequence is even and unchanged around the
// three loads. Having seen 4 before and 6 after, it discards the mixed fields and retries.
LoopRegion AudioEngine::GetLoopRegion() const noexcept {
    for (;;) {
        const std::uint32_t before = loopSequence_.load(std::memory_order_acquire);
        LoopRegion loop{loopEnabled_.load(std::memory_order_relaxed), loopStart_.load(std::memory_order_relaxed),
                        loopEnd_.load(std::memory_order_relaxed)};
        // Keeps the field loads ahead of the second look at the sequence.
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1u) == 0 && loopSequence_.load(std::memory_order_relaxed) == before) return loop;
    }
}

// Callers publish the new total first, because the bound is read from it. A preview index that
// lies within the live track list uses that entry's duration instead.
void AudioEngine::ClampPlayheadToShrunkTotal() noexcept {
    float bound = publishedTotalDuration_.load(std::memory_order_relaxed);
    const std::int32_t preview = previewTrackIndex_.load(std::memory_order_relaxed);
    if (preview >= 0 && static_cast<std::size_t>(preview) < runtimeState_.tracks.size())
        bound = runtimeState_.tracks[static_cast<std::size_t>(preview)].duration;
    const float position = positionSeconds_.load(std::memory_order_relaxed);
    // Written as negations so that NaN also returns. The 0.1 s margin leaves a position of 60.05
    // alone when the bound is 60.
    if (!(bound > 0.0f) || !(position >= bound + 0.1f)) return;
    // Lands one second before the end: position 75 with bound 60 becomes 59, while a bound of 0.8
    // gives 0.
    const float clamped = bound > 1.0f ? bound - 1.0f : 0.0f;
    positionSeconds_.exchange(clamped);
    if (sampleRate() > 0) playheadFrames_.exchange(static_cast<std::int64_t>(static_cast<double>(sampleRate()) * clamped));
    if (IsLogLevelEnabled(kLogDebug))
        AudioLog(AudioLogLine(kLogDebug) << "ClampPlayheadToShrunkTotal: shrunk past pos \xE2\x80\x94 clamped " << position
                                         << " \xE2\x86\x92 " << clamped << " (bound=" << bound << ", solo=" << preview << ")");
}

int AudioEngine::DrainCommands() noexcept {
    // An unfinished clear is tried again ahead of the newly queued commands.
    if (clearAllAudioPending_) clearAllAudioPending_ = !TryClearAllAudioOnAudioThread();
    return DrainAudioCommands(
        channels_, [this](AudioCommand& command) { ApplyCommand(command); },
        [this](const AudioCommand& command) { return ExtraReleasesOf(command); });
}

void AudioEngine::PostEvent(AudioEvent&& event) noexcept {
    if (channels_ == nullptr) return;
    // Readings the next block supersedes (meters, position) leave the last quarter of the ring
    // to the transport's events: while the interface thread reads nothing (a system dialog is
    // open for a while) those still find room, and the readings are skipped, not lost.
    const bool reading = std::holds_alternative<EvtLevelMeters>(event) ||
                         std::holds_alternative<EvtLoudnessMeters>(event) || std::holds_alternative<EvtPosition>(event);
    // With 256 slots, readings would stop at 192 waiting events. They return before
    // droppedEventCount_ is passed on, so skipping them is not counted as a drop.
    if (reading && channels_->events.Size() >= kEventRingSlots * 3 / 4) return;
    PostAudioEvent(&channels_->events, std::move(event), droppedEventCount_);
}

// The map is loaded once and held in blockSnapshot_, so a map published meanwhile does not change
// the one in use. The reference is good only until the next call.
const AudioCacheMap& AudioEngine::AcquireBlockSnapshot() noexcept {
    HoldBlockSnapshot(blockSnapshot_, audioCacheMap_.load());
    return *blockSnapshot_;
}

}  // namespace qrtn
