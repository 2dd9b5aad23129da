#pragma once
// The one playback object: the runtime state the audio thread renders from, the transport flags
// and playhead, the meters and limiter, the per-track equalisers, and the map of decoded audio.
// Members are written by the thread named beside them. Everything the audio thread touches is
// allocated and first written by the constructor. The audio thread's members and methods
// (ApplyCommand, DrainCommands, PostEvent, AcquireBlockSnapshot) never lock, allocate, free or
// call `Log`: what they let go of goes back through the channel block's release queue and their
// log lines through its log queue.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioMessages.h"
#include "audio/engine/AudioCache.h"
#include "audio/engine/AudioOutput.h"
#include "audio/engine/MixPass.h"
#include "audio/engine/OutputStage.h"
#include "audio/engine/RuntimeState.h"
#include "audio/engine/TrackEqState.h"
#include "audio/files/AnalysisRecord.h"
#include "audio/files/StreamingAudioCache.h"
#include "core/AtomicSharedRef.h"
#include "core/Log.h"

namespace qrtn {

inline constexpr float kMaxSeekSeconds = 86400.0f;
inline constexpr std::size_t kPreviewScratchFloats = kItemScratchFloats;  // a stereo block of 4096 frames and its edges
inline constexpr std::int64_t kPositionEventIntervalNs = 16000000;

// Output back-end roles.
enum AudioApiType : std::int32_t { kAudioApiAlsa = 0, kAudioApiJack = 1, kAudioApiAlsa16Bit = 2 };
// The Linux name of an output role: "ALSA", "JACK" or "ALSA 16-bit"; null for any other number.
const char* AudioRoleName(std::int32_t api);

struct LoopRegion {
    bool enabled = false;
    float start = 0.0f;
    float end = 0.0f;
};

// One device buffer of the block cycle: frames of interleaved f32 samples.
struct DeviceBlock {
    float* data = nullptr;
    std::int32_t frames = 0;
};

class AudioEngine {
public:
    // Logs INFO "AudioEngine created (command-driven)". Builds the sinc tables.
    AudioEngine();
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Output device (interface thread). SetAudioApi and SetOutputDevice store the choice (closing
    // an open device; SetOutputDevice then opens again at the current rate and block size),
    // Initialize opens and starts it, Shutdown closes it (again only after an Initialize).
    bool SetAudioApi(std::int32_t api);
    bool SetOutputDevice(const std::string& id);
    bool Initialize(std::int32_t sampleRate, std::int32_t bufferFrames);
    // The Null output at real-time pace: the transport and playhead run in silence.
    bool InitializeSilent(std::int32_t sampleRate, std::int32_t bufferFrames);
    void Shutdown();
    static std::vector<AudioDeviceInfo> EnumerateDevices(std::int32_t api);
    std::int32_t audioApi() const noexcept { return audioApi_; }
    const std::string& outputDeviceId() const noexcept { return outputDeviceId_; }
    const std::string& outputDeviceName() const noexcept { return outputDeviceName_; }
    // The open output is the silent Null one (its device name says nothing: a real device may
    // carry that name too).
    bool nullOutputOpen() const noexcept { return nullOutputOpen_; }
    // The open output's counters; null when nothing is open.
    const AudioOutputStats* outputStats() const noexcept;
    // Test seams for the device threads of later opens.
    void SetOutputHooks(AudioOutputHooks hooks) { outputHooks_ = std::move(hooks); }

    // Device thread: a line for the run log, through the audio log queue.
    void PostLog(const AudioLogLine& line) noexcept { AudioLog(line); }

    // The shell attaches the channel block once, before any audio thread runs.
    void AttachChannels(AudioChannels* channels) noexcept { channels_ = channels; }

    // Interface thread.
    void Play();
    void Pause() noexcept { playing_.store(false, std::memory_order_relaxed); }
    void Stop() noexcept;
    void Seek(float seconds);
    std::uint64_t NextCacheGeneration() noexcept { return cacheGeneration_.fetch_add(1) + 1; }
    void RequestIntegratedLufsReset();
    bool IsTrackLoadFailed(std::int32_t trackIndex) const noexcept;
    // Raised by the interface thread when a track's file fails to decode; cleared when its slot
    // is reset or a new record of the track arrives with its audio loaded.
    void MarkTrackLoadFailed(std::int32_t trackIndex) noexcept;
    // entered, when given, is published with the region: whether the playhead counts as inside.
    void SetLoopRegion(LoopRegion loop, std::optional<bool> entered = std::nullopt) noexcept;
    LoopRegion GetLoopRegion() const noexcept;
    void SetMasterVolume(float gain) noexcept { masterVolume_.store(gain, std::memory_order_relaxed); }
    // The output limiter's switch, read by the audio thread once per block. Switching it on also
    // asks for a limiter gain of 1 before the next block, so a gain held down before it was
    // switched off does not duck the first blocks. Returns the previous state.
    bool ExchangeLimiterEnabled(bool on) noexcept;
    bool limiterEnabled() const noexcept { return limiterEnabled_.load(std::memory_order_relaxed); }

    // Decoded-audio map (any thread except the audio thread, unless said otherwise).
    bool LoadAudioIntoCache(const std::string& path);
    static bool DecodeIntoCache(const std::string& path, AudioCache& cache);
    std::shared_ptr<const AudioCache> FindAudioCache(const std::string& path) const;
    bool IsAudioCached(const std::string& path) const;
    std::vector<std::string> GetCachedAudioPaths() const;
    void RemoveAudioFromCache(const std::string& path);
    void ClearAllAudio();
    std::shared_ptr<const AudioCacheMap> GetAudioCacheSnapshot() const {
        return audioCacheMap_.load();
    }

    // Streamed sources (off in the program: nothing switches it on; tests do).
    void SetStreamingEnabled(bool on) noexcept { streamingEnabled_.store(on, std::memory_order_relaxed); }
    bool streamingEnabled() const noexcept { return streamingEnabled_.load(std::memory_order_relaxed); }
    StreamingAudioCacheRegistry& streamingRegistry() noexcept { return *streamingRegistry_; }
    AudioStreamPool& streamPool() noexcept { return *streamPool_; }
    // Interface thread: queues the decoding of 5.5 s of path from seconds on.
    void StreamingSoloSeek(const std::string& path, float seconds);
    // Interface thread: the track plays from its decoded audio although streaming is on.
    void SetTrackFullRam(std::int32_t trackIndex, bool flag) noexcept;
    std::int32_t trackUnderrunCount(std::int32_t trackIndex) const noexcept;

    // Interface thread, with no device thread running: takes the device's format and sizes the
    // output stage for it. False, changing nothing, for values out of range.
    // largestBlock: the most frames a later block may have (0: bufferFrames).
    bool ConfigureDevice(std::int32_t sampleRate, std::int32_t channels, std::int32_t bufferFrames,
                         std::int32_t largestBlock = 0);
    // Audio thread, between blocks: the device now runs at rate; the limiter follows it, the
    // loudness meters keep their set-up.
    void AdoptDeviceRate(std::int32_t rate) noexcept;
    // The callback-driver role was abandoned with a hung driver: refused for the rest of the run.
    bool asioHardKilled() const noexcept { return asioHardKilled_.load(); }
    void MarkAsioHardKilled() noexcept { asioHardKilled_.store(true); }
    // With no audio thread running: the next thread that runs the block cycle may be a new one.
    void HandOverAudioThread() noexcept;
    // Interface thread: a device is open (the back-end's thread runs the block cycle) or not.
    void SetDeviceOpen(bool open) noexcept;
    std::int32_t channelCount() const noexcept { return channelCount_; }
    std::int32_t bufferFrames() const noexcept { return bufferFrames_; }

    // Device thread: the block cycle every output runs. obtain() returns the device buffer (no
    // data: nothing to fill this turn); deliver(block) hands it over and says whether the device
    // took it. Position, loop and end of the mix move on only for a delivered block.
    // Runs on the audio thread: no locks, no allocation, no `Log` (obtain and deliver included).
    template <typename Obtain, typename Deliver>
    bool RunBlockCycle(Obtain&& obtain, Deliver&& deliver) noexcept {
        DrainCommands();
        PostTransportState();
        const DeviceBlock block = obtain();
        if (block.data == nullptr || block.frames <= 0) return false;
        const bool wasPlaying = FillBlock(block.data, block.frames);
        if (!deliver(block)) return false;
        FinishBlock(wasPlaying);
        return true;
    }
    // Device thread, when it starts: the reference time of the position events.
    void StartBlockClock() noexcept;
    void PostTransportState() noexcept;
    // Renders when playing, else silence and zeroed level meters; returns the playing state used.
    bool FillBlock(float* output, std::int32_t frames) noexcept;
    void FinishBlock(bool wasPlaying) noexcept;
    void Render(float* output, std::int32_t frames) noexcept;
    bool ApplyLoopWrap(float& position) noexcept;
    void CheckPlaybackEnd(float& position, bool wrapped) noexcept;

    // Audio thread.
    void ApplyCommand(AudioCommand& command) noexcept;
    int DrainCommands() noexcept;
    void PostEvent(AudioEvent&& event) noexcept;
    // The map snapshot for one block; the previous block's snapshot goes back to be released.
    const AudioCacheMap& AcquireBlockSnapshot() noexcept;
    void ClampPlayheadToShrunkTotal() noexcept;
    void InvalidateActiveItems() noexcept { mix_.InvalidateActiveItems(); }

    // Readers for the interface and the render.
    bool initialized() const noexcept { return initialized_.load(std::memory_order_relaxed); }
    bool playing() const noexcept { return playing_.load(std::memory_order_relaxed); }
    float positionSeconds() const noexcept { return positionSeconds_.load(std::memory_order_relaxed); }
    std::int64_t playheadFrames() const noexcept { return playheadFrames_.load(std::memory_order_relaxed); }
    float masterVolume() const noexcept { return masterVolume_.load(std::memory_order_relaxed); }
    std::int32_t previewTrackIndex() const noexcept { return previewTrackIndex_.load(std::memory_order_relaxed); }
    // Interface thread: the track played alone, set ahead of the command that sets it again on
    // the audio thread; returns the previous value.
    std::int32_t ExchangePreviewTrackIndex(std::int32_t index) noexcept { return previewTrackIndex_.exchange(index); }
    float publishedTotalDuration() const noexcept { return publishedTotalDuration_.load(std::memory_order_relaxed); }
    float publishedCanvasDuration() const noexcept { return publishedCanvasDuration_.load(std::memory_order_relaxed); }
    std::uint64_t droppedEventCount() const noexcept { return droppedEventCount_.load(std::memory_order_relaxed); }
    bool loopEntered() const noexcept { return loopEntered_.load(std::memory_order_relaxed); }
    std::int32_t sampleRate() const noexcept { return sampleRate_.load(std::memory_order_relaxed); }
    const AudioRuntimeState& runtimeState() const noexcept { return runtimeState_; }
    const TrackEqState& trackEq(std::int32_t index) const { return mix_.trackEq(static_cast<std::size_t>(index)); }
    double activeWindowEnd() const noexcept { return mix_.activeWindowEnd(); }
    const OutputStage& output() const noexcept { return *output_; }

    // Requests the render consumes by exchange.
    bool TakeLimiterResetRequest() noexcept { return limiterResetRequest_.exchange(false); }
    bool TakeLimiterUnityRequest() noexcept { return limiterUnityRequest_.exchange(false); }
    bool TakeEqResetRequest() noexcept { return eqResetRequest_.exchange(false); }
    bool TakeStopPending() noexcept { return stopPending_.exchange(false); }
    bool TakeFlushRequest() noexcept { return flushRequest_.exchange(false); }

private:
    friend struct AudioEngineTestAccess;

    void SeekTo(float seconds, bool onAudioThread) noexcept;
    bool OpenOutput(std::unique_ptr<AudioOutput> device, const char* apiName, std::int32_t telemetryBackend,
                    std::int32_t sampleRate, std::int32_t bufferFrames);
    void PublishMap(const std::function<void(AudioCacheMap&)>& change);
    void ResetTrackSlot(std::int32_t index) noexcept;
    void ApplyDurations(float total, float canvas) noexcept;
    void ResetAllTrackFlags() noexcept;
    void ApplyLoadFailed(const TrackRuntime& track) noexcept;
    void ResetEveryEqualiser() noexcept;
    void ReplaceItemsOf(std::vector<RuntimeItem>& incoming, bool byTrackId, std::int32_t key) noexcept;
    void ReleaseTrack(TrackRuntime&& track) noexcept;
    bool TryClearAllAudioOnAudioThread() noexcept;
    void AudioLog(const AudioLogLine& line) noexcept;
    // Audio thread: n more entries fit in the release queue (always, without one). Every release
    // below is made only after this said yes; without room the storage stays where it is.
    bool CanRelease(std::size_t n) noexcept { return channels_ == nullptr || channels_->released.HasRoom(n); }
    // After CanRelease: the storage goes back to be freed on the interface thread.
    void ReleaseShared(std::shared_ptr<const void>&& storage) noexcept;
    // Audio thread: current becomes the block's snapshot in held; the one it replaces, which may
    // now be held only there, goes back to be freed on the interface thread. Without room in the
    // release queue the held one stays for this block.
    template <typename T>
    void HoldBlockSnapshot(std::shared_ptr<const T>& held, std::shared_ptr<const T> current) noexcept {
        // A second reference to the held value: dropping it never frees.
        if (current == held || (held != nullptr && !CanRelease(1))) return;
        std::swap(current, held);
        ReleaseShared(std::move(current));
    }
    // Empties the pin; false, with the pin kept, when its slab would have to be freed and the
    // release queue has no room.
    bool ReleasePin(std::shared_ptr<const std::vector<float>>& pin) noexcept;
    // How many entries applying the command releases besides the command's own storage.
    std::size_t ExtraReleasesOf(const AudioCommand& command) const noexcept;
    StereoFrame PreviewFrame(std::size_t k, const TrackRuntime& track, double t) noexcept;
    // k: the track's slot in the per-track arrays (its index in the runtime state).
    const AudioCache* MemorySource(std::size_t k, const TrackRuntime& track) noexcept {
        return mix_.MemorySource(k, track, *blockSnapshot_);
    }
    ItemSource ResolveItemSource(std::size_t k, const TrackRuntime& track, const RuntimeItem& item) noexcept;
    void FetchItemWindows(double spanStart, double spanEnd, const StreamingAudioCacheRegistry::Map& registry) noexcept;
    void ReleaseItemWindows() noexcept;
    void FillPreviewWindow(double start, double end, const StreamingAudioCacheRegistry::Map& registry) noexcept;
    static void LogFromMix(void* engine, const AudioLogLine& line) noexcept;

    AudioRuntimeState runtimeState_;                      // audio thread
    AudioChannels* channels_ = nullptr;                  // shell, once
    std::atomic<std::uint64_t> droppedEventCount_{0};    // audio thread
    std::shared_ptr<const AudioCacheMap> emptyMap_;       // installed by CmdClearAllAudio
    AtomicSharedRef<const AudioCacheMap> audioCacheMap_;
    std::mutex audioCacheMapMutex_;
    std::shared_ptr<const AudioCacheMap> blockSnapshot_;  // audio thread
    bool clearAllAudioPending_ = false;                   // audio thread
    std::atomic<bool> streamingEnabled_{false};
    std::unique_ptr<StreamingAudioCacheRegistry> streamingRegistry_;
    std::shared_ptr<const StreamingAudioCacheRegistry::Map> emptyRegistryMap_;
    std::unique_ptr<AudioStreamPool> streamPool_;

    std::shared_ptr<const StreamingAudioCacheRegistry::Map> registrySnapshot_;  // audio thread
    std::vector<ItemAudioWindow> itemWindows_;            // audio thread, 1024 slots
    std::vector<std::int32_t> touchedItemIds_;            // audio thread, capacity 1024
    std::unique_ptr<float[]> itemScratch_;                // 1024 x 8448 floats
    std::vector<std::shared_ptr<const std::vector<float>>> itemSlabPins_;
    ItemAudioWindow previewWindow_;
    std::shared_ptr<const std::vector<float>> previewSlabPin_;

    std::unique_ptr<std::array<std::atomic<std::int32_t>, kTrackSlots>> trackUnderrunCount_;
    std::unique_ptr<std::array<std::atomic<std::uint8_t>, kTrackSlots>> trackFullRam_;
    std::unique_ptr<std::array<std::atomic<std::uint8_t>, kTrackSlots>> trackFallbackPosted_;
    std::unique_ptr<std::array<std::atomic<std::uint8_t>, kTrackSlots>> trackLoadFailed_;
    std::atomic<std::uint64_t> cacheGeneration_{0};

    // Interface thread while no device runs; the callback-driver role's audio thread on a rate change.
    std::atomic<std::int32_t> sampleRate_{44100};
    std::int32_t channelCount_ = 2;
    std::int32_t bufferFrames_ = 1024;
    std::int32_t audioApi_ = kAudioApiAlsa;
    std::atomic<bool> initialized_{false};
    std::atomic<bool> playing_{false};
    std::atomic<float> positionSeconds_{0.0f};
    std::atomic<std::int64_t> playheadFrames_{0};
    std::atomic<float> masterVolume_{0.5f};
    std::atomic<std::int32_t> previewTrackIndex_{-1};
    std::atomic<float> publishedTotalDuration_{0.0f};
    std::atomic<float> publishedCanvasDuration_{0.0f};

    // The loop region is written by the interface thread as one value (sequence lock) so the
    // audio thread never mixes the start of one request with the end of another.
    std::atomic<std::uint32_t> loopSequence_{0};
    std::atomic<bool> loopEnabled_{false};
    std::atomic<float> loopStart_{0.0f};
    std::atomic<float> loopEnd_{0.0f};
    std::atomic<bool> loopEntered_{false};

    std::atomic<bool> stopPending_{false};
    bool lastReportedPlaying_ = false;                    // audio thread
    std::int64_t lastPositionEventNs_ = 0;                // audio thread
    // Test hook: called by Render between its frames and the playhead advance.
    void (*renderProbe_)(void*) = nullptr;
    void* renderProbeContext_ = nullptr;
    std::atomic<bool> limiterResetRequest_{false};
    // Apart from the reset above: taking that one also restarts the loudness measurement.
    std::atomic<bool> limiterEnabled_{true};
    std::atomic<bool> limiterUnityRequest_{false};
    std::atomic<bool> eqResetRequest_{false};
    std::atomic<bool> flushRequest_{false};

    MixPass mix_{kLiveRenderProfile};                     // audio thread
    std::vector<float> previewScratch_;
    std::unique_ptr<OutputStage> output_;
    LoopRegion blockLoop_;                                // audio thread, read once per block

    std::string outputDeviceId_;                          // interface thread
    std::string outputDeviceName_;
    bool nullOutputOpen_ = false;                         // interface thread
    std::atomic<bool> shutdownLatch_{false};
    std::atomic<bool> asioHardKilled_{false};
    AudioOutputHooks outputHooks_;
    // Last member: destroyed first, so its thread ends while everything it renders from lives.
    std::unique_ptr<AudioOutput> device_;
};

inline constexpr std::int32_t kOutputSilent = -1;

// One output of an order of opens: a role, its device ("" = the role's default device), the rate
// and block size, and the line its caller writes when it fails (none when failLine is empty).
struct OutputAttempt {
    std::int32_t api = kAudioApiAlsa;
    std::string deviceId;
    std::int32_t sampleRate = 44100;
    std::int32_t bufferFrames = 1024;
    LogLevel failLevel = kLogWarn;
    std::string failLine;
};

// The one order-of-opens helper of start-up, the first-launch wizard and the fallback below:
// tries each attempt in turn (each failure's line is written before the next is tried) and
// returns the index of the one that plays. When none opens (or the order is empty) the Null
// output opens at the last attempt's rate and block size, so that the transport keeps running,
// and the result is kOutputSilent.
std::int32_t OpenFirstOutput(AudioEngine& engine, const std::vector<OutputAttempt>& order);

// Start-up's order: the saved role (and device, when one is saved), then the 16-bit role on the
// default device, then the Null output. Returns the role that plays, or kOutputSilent when only
// the Null output opened. savedFailed and fallbackFailed are the lines written when those fail.
struct FallbackLine {
    LogLevel level = kLogWarn;
    std::string text;
};
std::int32_t OpenOutputWithFallback(AudioEngine& engine, std::int32_t api, const std::string& deviceId,
                                    std::int32_t sampleRate, std::int32_t bufferFrames,
                                    const FallbackLine& savedFailed = {}, const FallbackLine& fallbackFailed = {});

}  // namespace qrtn
