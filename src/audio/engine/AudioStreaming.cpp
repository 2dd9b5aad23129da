// Streamed playback in the engine: once per block the frames each audible item needs are
// fetched from the streamed sources into per-item windows; per frame each item's source is
// resolved. FetchItemWindows, ReleaseItemWindows, FillPreviewWindow and ResolveItemSource run on
// the audio thread: no locks, no allocation, no `Log`.
#include <algorithm>
#include <cmath>

#include "audio/engine/AudioEngine.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

namespace {

// Handed to Read along with each item's range, because the sinc reader also needs frames next to
// the ones it interpolates. The preview passes 0 and extends its own range instead.
constexpr std::uint64_t kInterpolationMargin = 16;

// Turns frame counts into sample indexes: a stereo read of 500 frames from frame 1000 becomes
// samples 2000 to 3000. The data pointer is borrowed, so the buffer or slab behind it must outlive
// the window.
ItemAudioWindow WindowOf(const StreamingReadResult& read) noexcept {
    const std::int64_t c = read.channels;
    return {read.data, c * static_cast<std::int64_t>(read.firstFrame),
            c * static_cast<std::int64_t>(read.firstFrame + read.frameCount), read.sampleRate, read.channels};
}

// The result is owned by the map entry and is valid only while the caller holds the registry
// snapshot. An unknown path, an empty entry and a closed source all give null.
StreamingAudioCache* OpenSource(const StreamingAudioCacheRegistry::Map& registry, const std::string& path) noexcept {
    const auto it = registry.find(path);
    if (it == registry.end() || !it->second || !it->second->isOpen()) return nullptr;
    return it->second.get();
}

}  // namespace

// Prepares storage for items whose id does not fit the engine's fixed window arrays. It allocates,
// so it has to run before the state reaches the audio thread. Windows and pins are indexed by id,
// whereas the much larger scratch is packed into slots. Without streaming or large ids the state
// gets empty tables.
void SizeItemWindowOverflow(AudioRuntimeState& state, bool streaming) {
    ItemWindowOverflow overflow;
    std::int32_t maxId = -1;
    if (streaming)
        for (const RuntimeItem& item : state.items) maxId = std::max(maxId, item.itemId);
    if (maxId >= kItemWindowSlots) {
        const auto reach = static_cast<std::size_t>(maxId) + 1;
        overflow.windows.resize(reach);
        overflow.pins.resize(reach);
        overflow.scratchSlot.assign(reach, -1);
        std::int32_t slots = 0;
        for (const RuntimeItem& item : state.items) {
            if (item.itemId < kItemWindowSlots) continue;
            std::int32_t& slot = overflow.scratchSlot[static_cast<std::size_t>(item.itemId)];
            // Items with the same id share a slot. Two distinct large ids get slots 0 and 1 and
            // two pieces of scratch, however far apart the ids are.
            if (slot < 0) slot = slots++;
        }
        overflow.scratch.resize(static_cast<std::size_t>(slots) * kItemScratchFloats);
        // Reserved here so that FetchItemWindows can append on the audio thread without
        // allocating.
        overflow.touched.reserve(static_cast<std::size_t>(slots));
    }
    state.itemOverflow = std::move(overflow);
}

// Returns true once the pin is empty. False means that this was the last owner and the release
// queue had no room; the pin then keeps its slab and the caller may try again in a later block.
bool AudioEngine::ReleasePin(std::shared_ptr<const std::vector<float>>& pin) noexcept {
    if (!pin) return true;
    // A slab the cache has evicted may be held only by this pin: freed on the interface thread.
    if (pin.use_count() == 1) {
        if (!CanRelease(1)) return false;
        ReleaseShared(std::move(pin));
    }
    // Another owner still holds the slab here, so dropping the pin only lowers the count.
    pin.reset();
    return true;
}

// Clears the windows filled in the previous block, going by the lists of touched ids instead of
// walking every slot. A pin that cannot be released yet is tried again when FetchItemWindows next
// fetches for that id, and the preview's pin in FillPreviewWindow.
void AudioEngine::ReleaseItemWindows() noexcept {
    for (const std::int32_t id : touchedItemIds_) {
        itemWindows_[static_cast<std::size_t>(id)] = ItemAudioWindow{};
        ReleasePin(itemSlabPins_[static_cast<std::size_t>(id)]);
    }
    touchedItemIds_.clear();
    ItemWindowOverflow& overflow = runtimeState_.itemOverflow;
    for (const std::int32_t id : overflow.touched) {
        const auto k = static_cast<std::size_t>(id);
        if (k < overflow.windows.size()) overflow.windows[k] = ItemAudioWindow{};
        if (k < overflow.pins.size()) ReleasePin(overflow.pins[k]);
    }
    overflow.touched.clear();
    ReleasePin(previewSlabPin_);
}

// Works out which source frames an item needs for the mix span from a to b. False means the item
// is silent there or has no usable stream, and range is then left unchanged.
bool FindStreamedItemRange(const AudioRuntimeState& state, const RuntimeItem& item,
                           const StreamingAudioCacheRegistry::Map& registry, double a, double b,
                           StreamedItemRange& range) noexcept {
    const double itemEnd = static_cast<double>(item.startTime) + item.length;
    // Both spans are half open: an item that ends exactly at a, or starts exactly at b, needs
    // nothing.
    if (!(item.startTime < b && itemEnd > a) || item.muted) return false;
    if (item.trackIndex < 0 || static_cast<std::size_t>(item.trackIndex) >= state.tracks.size()) return false;
    const TrackRuntime& track = state.tracks[static_cast<std::size_t>(item.trackIndex)];
    if (track.deckIndex >= 0 && track.deckIndex < kDeckCount) {
        const auto deck = static_cast<std::size_t>(track.deckIndex);
        // A muted deck is silent even when soloed. A track whose deck index is out of range is
        // subject to neither.
        if (state.deckMute[deck] || (state.anySolo && !state.deckSolo[deck])) return false;
    }
    StreamingAudioCache* cache = OpenSource(registry, track.path);
    if (cache == nullptr || (cache->channels() != 1 && cache->channels() != 2)) return false;

    const double masterBpm = state.masterBpm > 0.0f ? state.masterBpm : kDefaultBpm;
    const double speed = masterBpm / (track.bpm > 0.0f ? track.bpm : kDefaultBpm);
    // The same mapping as in RenderFrames. With start 10 s, offset 4 s and speed 1.5, a block from
    // 12.00 to 12.02 s needs track time 7.00 to 7.03 s, at 44100 Hz frames 308700 to about 310023.
    const auto toTrack = [&](double t) { return (t - item.startTime) * speed + item.offsetInTrack; };
    const double from = std::max(0.0, toTrack(std::max(a, static_cast<double>(item.startTime))));
    const double to = std::min(static_cast<double>(track.duration), toTrack(std::min(b, itemEnd)));
    if (!(from < to) || !(from < track.duration)) return false;

    const double rate = cache->sampleRate();
    const auto total = static_cast<double>(cache->totalFrames());
    // Rounding outwards keeps frames that are only partly covered. Limiting to the source's length
    // while still in double keeps the casts below in range.
    const double first = std::min(total, std::floor(rate * from));
    const double last = std::min(total, std::ceil(rate * to));
    if (!(first < last)) return false;
    range = {cache, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last)};
    return true;
}

// Fills one window per audible item for this block. ReleaseItemWindows must have run first, since
// a window that is still filled counts as already listed.
void AudioEngine::FetchItemWindows(double a, double b, const StreamingAudioCacheRegistry::Map& registry) noexcept {
    AudioRuntimeState& state = runtimeState_;
    ItemWindowOverflow& overflow = state.itemOverflow;
    for (const RuntimeItem& item : state.items) {
        StreamedItemRange range;
        // An item with a negative id gets no window, and ResolveItemSource then treats it as
        // missing.
        if (item.itemId < 0 || !FindStreamedItemRange(state, item, registry, a, b, range)) continue;
        const StreamingAudioCache* cache = range.cache;

        float* scratch = nullptr;
        std::shared_ptr<const std::vector<float>>* pin = nullptr;
        ItemAudioWindow* window = nullptr;
        const auto id = static_cast<std::size_t>(item.itemId);
        if (item.itemId < kItemWindowSlots) {
            scratch = itemScratch_.get() + id * kItemScratchFloats;
            pin = &itemSlabPins_[id];
            window = &itemWindows_[id];
        } else {
            // The tables were sized for the state's own items; an id they do not cover is skipped,
            // not given storage here.
            if (id >= overflow.scratchSlot.size() || overflow.scratchSlot[id] < 0) continue;
            const auto slot = static_cast<std::size_t>(overflow.scratchSlot[id]);
            if ((slot + 1) * kItemScratchFloats > overflow.scratch.size()) continue;
            scratch = overflow.scratch.data() + slot * kItemScratchFloats;
            if (id < overflow.pins.size()) pin = &overflow.pins[id];
            if (id < overflow.windows.size()) window = &overflow.windows[id];
        }
        // A pin that cannot be let go of yet keeps its slab; the item plays nothing this block.
        if (pin != nullptr && !ReleasePin(*pin)) continue;
        // The window borrows what this read returns, so the scratch piece and the pin must be left
        // alone until the block has been rendered.
        const StreamingReadResult read =
            cache->Read(range.first, range.last - range.first, kInterpolationMargin, scratch, kItemScratchFloats, pin);
        if (!read.valid || window == nullptr) continue;
        // Checked before the window is overwritten, so that two items with the same id are listed
        // once.
        const bool fresh = window->data == nullptr;
        *window = WindowOf(read);
        if (!fresh) continue;
        if (item.itemId < kItemWindowSlots) {
            // Appending within the reserved capacity keeps push_back from allocating on the audio
            // thread.
            if (touchedItemIds_.size() < touchedItemIds_.capacity()) touchedItemIds_.push_back(item.itemId);
        } else if (overflow.touched.size() < overflow.touched.capacity()) {
            overflow.touched.push_back(item.itemId);
        }
    }
}

// Fetches the previewed track's frames for the block, taking mix time directly as track time. The
// window is emptied first, so after an early return PreviewFrame falls back to memory or the held
// frame.
void AudioEngine::FillPreviewWindow(double start, double end, const StreamingAudioCacheRegistry::Map& registry) noexcept {
    previewWindow_ = ItemAudioWindow{};
    if (!ReleasePin(previewSlabPin_)) return;
    const std::int32_t p = previewTrackIndex_.load(std::memory_order_relaxed);
    if (p < 0 || static_cast<std::size_t>(p) >= runtimeState_.tracks.size()) return;
    const StreamingAudioCache* cache = OpenSource(registry, runtimeState_.tracks[static_cast<std::size_t>(p)].path);
    if (cache == nullptr) return;
    const double rate = cache->sampleRate();
    const auto total = static_cast<double>(cache->totalFrames());
    const double first = start <= 0.0 ? 0.0 : std::floor(rate * start);
    // A block that starts at or past the source's end has nothing to read.
    if (!(first < total)) return;
    // One frame past the span: the interpolation of the block's last frame reads its successor.
    const double last = std::min(total, std::ceil(rate * end) + 1.0);
    if (!(first < last)) return;
    const StreamingReadResult read =
        cache->Read(static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last - first), 0,
                    previewScratch_.data(), previewScratch_.size(), &previewSlabPin_);
    if (read.valid) previewWindow_ = WindowOf(read);
}

// Picks the samples for one item: the decoded source when streaming is off or the track is flagged
// as fully loaded, otherwise the window fetched for this block. The second field of the result is
// false only with streaming off.
ItemSource AudioEngine::ResolveItemSource(std::size_t k, const TrackRuntime& track, const RuntimeItem& item) noexcept {
    if (!streamingEnabled_.load(std::memory_order_relaxed)) {
        const AudioCache* cache = MemorySource(k, track);
        return {cache != nullptr ? MixPass::WindowOf(*cache) : AudioSourceWindow{}, false};
    }
    if ((*trackFullRam_)[k].load(std::memory_order_relaxed) != 0) {
        // A track flagged before its samples can be found in memory falls through to its streamed
        // window.
        if (const AudioCache* cache = MemorySource(k, track)) return {MixPass::WindowOf(*cache), true};
    }
    const ItemAudioWindow* window = nullptr;
    const auto id = static_cast<std::size_t>(item.itemId);
    if (item.itemId >= 0 && item.itemId < kItemWindowSlots)
        window = &itemWindows_[id];
    else if (item.itemId >= kItemWindowSlots && id < runtimeState_.itemOverflow.windows.size())
        window = &runtimeState_.itemOverflow.windows[id];
    if (window != nullptr && window->Valid()) {
        (*trackUnderrunCount_)[k].store(0, std::memory_order_relaxed);
        return {*window, true};
    }
    // Three missing frames in a row report the track once, so that the interface loads it whole.
    const std::int32_t missing = (*trackUnderrunCount_)[k].fetch_add(1, std::memory_order_relaxed) + 1;
    if (missing >= 3 && (*trackFullRam_)[k].load(std::memory_order_relaxed) == 0 &&
        (*trackFallbackPosted_)[k].exchange(1) == 0)
        PostEvent(EvtStreamingUnderrun{static_cast<std::int32_t>(k)});
    return {AudioSourceWindow{}, true};
}

// Switches a track between memory and streaming and starts its count of missing frames afresh.
// Setting the flag leaves the posted mark in place; clearing it lets a later gap be reported
// again.
void AudioEngine::SetTrackFullRam(std::int32_t trackIndex, bool flag) noexcept {
    if (trackIndex < 0 || trackIndex >= kTrackSlots) return;
    const auto k = static_cast<std::size_t>(trackIndex);
    (*trackFullRam_)[k].store(flag ? 1 : 0, std::memory_order_relaxed);
    (*trackUnderrunCount_)[k].store(0, std::memory_order_relaxed);
    if (!flag) (*trackFallbackPosted_)[k].store(0);
}

std::int32_t AudioEngine::trackUnderrunCount(std::int32_t trackIndex) const noexcept {
    if (trackIndex < 0 || trackIndex >= kTrackSlots) return 0;
    return (*trackUnderrunCount_)[static_cast<std::size_t>(trackIndex)].load(std::memory_order_relaxed);
}

// Queues a prefetch from the seek position so that the frames are on their way when playback gets
// there. It builds strings and calls Log, so it must stay off the audio thread.
void AudioEngine::StreamingSoloSeek(const std::string& path, float seconds) {
    if (path.empty()) return;
    const auto registry = streamingRegistry_->Snapshot();
    const auto it = registry->find(path);
    if (it == registry->end() || !it->second || !it->second->isOpen()) return;
    const std::shared_ptr<StreamingAudioCache>& cache = it->second;
    const std::uint64_t total = cache->totalFrames();
    if (total == 0) return;
    const std::int32_t rate = cache->sampleRate();
    // Checked before the rate is cast to unsigned below, where a negative value would become a
    // huge frame count.
    if (rate <= 0) {
        Log(kLogWarn, "[STREAMING_SOLO_SEEK] " + path + " invalid sampleRate=" + std::to_string(rate) +
                          " \xE2\x80\x94 refusing to compute prefetch window");
        return;
    }
    // NaN and negative times seek to the start.
    const float s = std::isnan(seconds) ? 0.0f : std::max(0.0f, seconds);
    const double x = static_cast<double>(rate) * s;
    // A seek past the end lands on the last frame; total is at least 1 here, so total - 1 does not
    // wrap. Comparing in double first keeps an oversized value out of the cast.
    const std::uint64_t first = x >= static_cast<double>(total - 1) ? total - 1 : static_cast<std::uint64_t>(x);
    // Five and a half seconds of audio, 242550 frames at 44100 Hz, or whatever is left of the
    // source if that is less.
    const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(rate) * 11 / 2, total - first);
    int queued = 0;
    if (count > 0) {
        // A refused request is logged and not tried again here.
        if (streamPool_->Enqueue(cache, first, count, 0)) {
            queued = 1;
        } else {
            Log(kLogWarn, "[STREAMING_SOLO_SEEK] " + path + " RequestPrefetch dropped (pool saturated) at posSec=" +
                              FormatFixed(s) + " \xE2\x80\x94 audio thread will hold-last until pool drains");
        }
    }
    Log(kLogInfo, "[STREAMING_SOLO_SEEK] " + path + " posSec=" + FormatFixed(s) + " queued=" + std::to_string(queued) +
                      " (async, no UI block)");
}

}  // namespace qrtn
