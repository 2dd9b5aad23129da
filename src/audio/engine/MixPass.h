#pragma once
// The mix pass shared by playback and the offline renderers: which items sound at a frame (the
// active-item window, the owner pass, muted items, deck mute and solo), one voice per sounding
// item and the per-track state that lasts from frame to frame (equaliser, held frame, the
// decoded source looked up once per block). The engine owns one for the audio thread; each
// offline render worker owns its own. MixFrames, MixBlockFromMemory and the resets run on the audio
// thread: no locks, no allocation, no `Log`; log lines go to the sink the owner gives.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/engine/AudioCache.h"
#include "audio/engine/AudioLogQueue.h"
#include "audio/engine/RuntimeState.h"
#include "audio/engine/TrackEqState.h"
#include "audio/files/SincPhaseTable.h"
#include "audio/files/StreamingAudioCache.h"

namespace qrtn {

inline constexpr int kTrackSlots = 16384;
inline constexpr int kMaxActiveItems = 16384;

// What differs between playback and export, passed by both so that one render serves them.
struct RenderProfile {
    std::int32_t halfWidth = 16;  // interpolation half-width in frames
    bool quantiseEq = false;      // equaliser gains in 0.1 dB steps
};
inline constexpr RenderProfile kLiveRenderProfile{16, false};
inline constexpr RenderProfile kExportRenderProfile{64, true};

// What a track's run of frames works in (TrackRuntime::RenderFrames): sized at construction,
// never grown on the audio thread.
struct RenderScratch {
    RenderScratch() : tau(kRenderRunFrames), read(2 * kRenderRunFrames), time(kRenderRunFrames) {
        for (std::vector<float>& values : lane) values.resize(kRenderRunFrames);
    }
    std::vector<double> tau;                 // track seconds of each frame
    std::vector<float> read;                 // the source read of each frame, interleaved stereo
    std::vector<float> time;                 // the automation's time of each frame
    std::array<std::vector<float>, 4> lane;  // volume, low, mid and high values
};

// Where a line of the pass goes; called on the rendering thread, never allocating.
struct MixLogSink {
    void (*write)(void* context, const AudioLogLine& line) noexcept = nullptr;
    void* context = nullptr;
    const char* prefix = "";  // names the render in the line
};

// A source for one item: the window to read, or none; hold: a missing window repeats the
// track's last frame (a streamed underrun that will heal) instead of silence with one WARN.
struct ItemSource {
    AudioSourceWindow window;
    bool hold = false;
};

// The source frames [first, last) of cache that item reads while the mix plays [a, b) seconds.
struct StreamedItemRange {
    StreamingAudioCache* cache = nullptr;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
// False when the item reads nothing there: outside it, muted, its deck silenced, its track's
// stream not open or not mono or stereo, or past the track's end.
// Runs on the audio thread: no locks, no allocation, no `Log`.
bool FindStreamedItemRange(const AudioRuntimeState& state, const RuntimeItem& item,
                           const StreamingAudioCacheRegistry::Map& registry, double a, double b,
                           StreamedItemRange& range) noexcept;

// The tabulated reader for reads at ratio from a source of channels (1 or 2) with taps
// halfWidth either side; none where SincInterpolate takes its linear path or no table serves.
// Made on first use and shared while anyone holds it. Never on the audio thread.
std::shared_ptr<const SincPhaseTable> SharedSincTable(double ratio, std::int32_t channels, std::int32_t halfWidth);

// Off the audio thread: the track's sincTable for reads at outputRate with taps halfWidth either
// side from a source of sourceRate and channels (0: unknown, no table), at the master tempo.
void PrepareSincTable(TrackRuntime& track, float masterBpm, std::int32_t outputRate, std::int32_t halfWidth,
                      std::int32_t sourceRate, std::int32_t channels);
// The same for every track of state, the source's format taken from its decoded audio in
// decoded when there is some, else from the track record.
void PrepareSincTables(AudioRuntimeState& state, std::int32_t outputRate, std::int32_t halfWidth,
                       const AudioCacheMap* decoded);

class MixPass {
public:
    explicit MixPass(RenderProfile profile = kLiveRenderProfile);

    const RenderProfile& profile() const noexcept { return profile_; }
    void SetLogSink(MixLogSink sink) noexcept { sink_ = sink; }

    // A new block: decoded sources are looked up again.
    void BeginBlock() noexcept { ++blockStamp_; }
    void InvalidateActiveItems() noexcept { activeWindowEnd_ = -1.0; }
    double activeWindowEnd() const noexcept { return activeWindowEnd_; }

    // Every track starts afresh: filters at rest and designed at their first frame, no held
    // frame, no warning given, gains unsmoothed.
    void ResetAll() noexcept;
    // The equaliser histories of configured tracks and the held frames cleared (a stop).
    void ResetHistoriesAndHeldFrames() noexcept;
    void ResetTrack(std::size_t k) noexcept;
    void ResetEqualisers() noexcept;

    // The sums of the sounding items at output frames first .. first + frames - 1 (mix time
    // (first + j) / rate seconds, rate the output rate), at most kRenderRunFrames of them (more
    // are not rendered). resolve(k, track, item) gives the item's ItemSource; it is asked once
    // per frame and item, as the frames go, and may answer differently from frame to frame. The
    // span lives until the next call.
    template <typename Resolve>
    std::span<const StereoFrame> MixFrames(const AudioRuntimeState& state, std::int64_t first, std::int32_t frames,
                                           float masterBpm, std::int32_t rate, Resolve&& resolve) noexcept;

    // Output frames first..first + frames - 1 of the mix as interleaved stereo, from decoded
    // audio in map, times gain. The offline form: nothing else around it.
    void MixBlockFromMemory(const AudioRuntimeState& state, const AudioCacheMap& map, float* out,
                            std::int64_t frames, std::int64_t first, std::int32_t rate, float gain) noexcept;

    // The track's decoded audio in map (looked up once per block), or null.
    const AudioCache* MemorySource(std::size_t k, const TrackRuntime& track, const AudioCacheMap& map) noexcept;
    static AudioSourceWindow WindowOf(const AudioCache& cache) noexcept;

    StereoFrame& heldFrame(std::size_t k) noexcept { return heldFrame_[k]; }
    const TrackEqState& trackEq(std::size_t k) const noexcept { return eq_[k]; }

private:
    void RebuildActiveItems(const AudioRuntimeState& state, double t, std::int32_t rate) noexcept;
    void WarnMissingAudio(std::size_t k, const TrackRuntime& track) noexcept;
    // The frame of an item with no window: the held one, or silence with one warning.
    void AddMissingFrame(std::size_t k, const TrackRuntime& track, bool hold, StereoFrame& sum) noexcept;

    RenderProfile profile_;
    MixLogSink sink_;
    std::vector<TrackEqState> eq_;
    std::vector<LaneCursors> lanes_;
    std::vector<std::int32_t> owner_;
    std::vector<StereoFrame> heldFrame_;
    std::vector<std::uint8_t> missingWarned_;
    std::vector<const AudioCache*> source_;
    std::vector<std::uint64_t> sourceStamp_;
    std::uint64_t blockStamp_ = 1;
    std::vector<const RuntimeItem*> activeItems_;  // capacity fixed at construction
    std::vector<StereoFrame> sum_;                 // kRenderRunFrames
    RenderScratch scratch_;
    double activeWindowStart_ = 0.0;
    double activeWindowEnd_ = -1.0;
};

inline bool SameWindow(const AudioSourceWindow& a, const AudioSourceWindow& b) noexcept {
    return a.data == b.data && a.firstSample == b.firstSample && a.endSample == b.endSample &&
           a.sampleRate == b.sampleRate && a.channels == b.channels;
}

template <typename Resolve>
std::span<const StereoFrame> MixPass::MixFrames(const AudioRuntimeState& state, std::int64_t first,
                                                std::int32_t frames, float masterBpm, std::int32_t rate,
                                                Resolve&& resolve) noexcept {
    frames = std::clamp(frames, 0, kRenderRunFrames);
    std::fill_n(sum_.begin(), frames, StereoFrame{});
    const double r = rate;
    const auto timeOf = [first, r](std::int32_t j) { return static_cast<double>(first + j) / r; };
    const auto trackCount = static_cast<std::int32_t>(std::min<std::size_t>(state.tracks.size(), kTrackSlots));
    const auto covers = [](const RuntimeItem& item, double t) {
        return item.startTime <= t && t < static_cast<double>(item.startTime) + item.length;
    };

    // Runs of frames over which the same items sound: each track renders a run at once, and the
    // sums are taken in the order a frame at a time takes them, so they agree to the bit.
    for (std::int32_t begin = 0; begin < frames;) {
        const double t0 = timeOf(begin);
        if (t0 < activeWindowStart_ || t0 >= activeWindowEnd_) RebuildActiveItems(state, t0, rate);
        std::int32_t end = begin + 1;
        for (; end < frames; ++end) {
            const double t = timeOf(end);
            if (t < activeWindowStart_ || t >= activeWindowEnd_) break;
            const auto changes = [&](const RuntimeItem* item) { return covers(*item, t) != covers(*item, t0); };
            if (std::any_of(activeItems_.begin(), activeItems_.end(), changes)) break;
        }

        // Owners: the later of two covering items of one track owns the frame. A muted item (a
        // clip the user muted, or one of a track whose audio is not ready) neither owns nor sounds.
        for (const RuntimeItem* item : activeItems_)
            if (item->trackIndex >= 0 && item->trackIndex < trackCount)
                owner_[static_cast<std::size_t>(item->trackIndex)] = -1;
        for (const RuntimeItem* item : activeItems_)
            if (item->trackIndex >= 0 && item->trackIndex < trackCount && !item->muted && covers(*item, t0))
                owner_[static_cast<std::size_t>(item->trackIndex)] = item->itemId;

        for (const RuntimeItem* item : activeItems_) {
            if (item->muted || item->trackIndex < 0 || item->trackIndex >= trackCount || !covers(*item, t0)) continue;
            const auto k = static_cast<std::size_t>(item->trackIndex);
            if (owner_[k] != item->itemId) continue;
            const TrackRuntime& track = state.tracks[k];
            if (track.deckIndex >= 0 && track.deckIndex < kDeckCount) {
                const auto deck = static_cast<std::size_t>(track.deckIndex);
                if (state.deckMute[deck] || (state.anySolo && !state.deckSolo[deck])) continue;
            }
            // Frames that read one window render together.
            ItemSource source = resolve(k, track, *item);
            for (std::int32_t j = begin;;) {
                if (!source.window.Valid()) {
                    AddMissingFrame(k, track, source.hold, sum_[static_cast<std::size_t>(j)]);
                    if (++j == end) break;
                    source = resolve(k, track, *item);
                    continue;
                }
                missingWarned_[k] = 0;
                std::int32_t n = 1;
                ItemSource next;
                while (j + n < end && SameWindow((next = resolve(k, track, *item)).window, source.window)) ++n;
                heldFrame_[k] = track.RenderFrames(*item, source.window, first + j, n, rate, masterBpm, eq_[k],
                                                   lanes_[k], profile_.halfWidth, scratch_,
                                                   sum_.data() + static_cast<std::size_t>(j));
                j += n;
                if (j == end) break;
                source = next;
            }
        }
        begin = end;
    }
    return {sum_.data(), static_cast<std::size_t>(frames)};
}

}  // namespace qrtn
