/*
 * Mixes decoded tracks into interleaved stereo blocks and keeps the state that lasts between them.
 * MixBlockFromMemory cuts a block into runs for MixFrames, which calls back into this code to
 * collect the items near the current time, find each track's decoded source and deal with missing
 * audio. Two cheap markers control what is reused: blockStamp_ for the source lookups and
 * activeWindowEnd_ for the item list. The sinc tables are prepared beforehand, off the audio
 * thread, because building them locks and allocates.
 */
#include "audio/engine/MixPass.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <mutex>
#include <tuple>

#include "core/Log.h"
#include "model/MixTrack.h"

namespace qrtn {

namespace {

constexpr double kActiveSpanFrames = 4096.0;
// Phases of the tabulated reader (paired rows): within 1e-5 of SincInterpolate on full-scale noise.
constexpr std::int32_t kSincTablePhases = 1024;

}  // namespace

// Any half-width other than 64 counts as 16. A ratio of 1.0 thus gives no table at 16 but does
// give one at 64. The ratio is compared exactly as part of the key, so two nearly equal ratios get
// separate tables.
std::shared_ptr<const SincPhaseTable> SharedSincTable(double ratio, std::int32_t channels, std::int32_t halfWidth) {
    const std::int32_t L = halfWidth == 64 ? 64 : 16;
    if (!std::isfinite(ratio) || !(ratio > 0.0) || channels < 1 || channels > 2) return nullptr;
    if (L == 16 && ratio > 0.9 && ratio < 1.1) return nullptr;  // SincInterpolate's linear path
    using Key = std::tuple<double, std::int32_t, std::int32_t>;
    static std::mutex mutex;
    static std::map<Key, std::weak_ptr<const SincPhaseTable>> tables;
    // The lock is held while a table is built, so a second caller with the same key waits and then
    // shares it rather than building its own.
    const std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<const SincPhaseTable> table = tables[Key{ratio, channels, L}].lock();
    if (table) return table;
    // The map holds weak pointers, so a table dies with its last user and leaves an expired entry.
    // This sweep removes those, along with the empty entry the failed lookup above has just
    // created.
    std::erase_if(tables, [](const auto& entry) { return entry.second.expired(); });
    table = std::make_shared<const SincPhaseTable>(ratio, channels, true, true,
                                                   SincPhaseTable::Shape{L, kSincTablePhases, true});
    tables[Key{ratio, channels, L}] = table;
    return table;
}

void PrepareSincTable(TrackRuntime& track, float masterBpm, std::int32_t outputRate, std::int32_t halfWidth,
                      std::int32_t sourceRate, std::int32_t channels) {
    // Dropping the old table first means that an unusable rate or format leaves the track with
    // none, not with one made for another ratio.
    track.sincTable.reset();
    if (outputRate < 1 || sourceRate < 1) return;
    const float bpm = masterBpm > 0.0f ? masterBpm : kDefaultBpm;
    track.sincTable = SharedSincTable(track.ReadRatio(sourceRate, outputRate, bpm), channels, halfWidth);
}

void PrepareSincTables(AudioRuntimeState& state, std::int32_t outputRate, std::int32_t halfWidth,
                       const AudioCacheMap* decoded) {
    for (TrackRuntime& track : state.tracks) {
        std::int32_t rate = track.sampleRate, channels = track.channels;
        if (decoded != nullptr) {
            const auto it = decoded->find(track.path);
            // An entry that is not loaded yet is passed over, and the track record's format
            // stands.
            if (it != decoded->end() && it->second && it->second->loaded) {
                rate = static_cast<std::int32_t>(it->second->sampleRate);
                channels = static_cast<std::int32_t>(it->second->channels);
            }
        }
        PrepareSincTable(track, state.masterBpm, outputRate, halfWidth, rate, channels);
    }
}

// Source stamps start at 0 and blockStamp_ at 1, so the first lookup of each track goes to the
// map.
MixPass::MixPass(RenderProfile profile)
    : profile_(profile),
      eq_(kTrackSlots),
      lanes_(kTrackSlots),
      owner_(kTrackSlots, -1),
      heldFrame_(kTrackSlots),
      missingWarned_(kTrackSlots, 0),
      source_(kTrackSlots, nullptr),
      sourceStamp_(kTrackSlots, 0),
      sum_(kRenderRunFrames) {
    for (TrackEqState& eq : eq_) eq.quantise = profile_.quantiseEq;
    // The active-item list never grows while rendering.
    activeItems_.reserve(kMaxActiveItems);
}

void MixPass::ResetAll() noexcept {
    for (TrackEqState& eq : eq_) eq.Reset();
    std::fill(heldFrame_.begin(), heldFrame_.end(), StereoFrame{});
    std::fill(missingWarned_.begin(), missingWarned_.end(), std::uint8_t{0});
    std::fill(owner_.begin(), owner_.end(), -1);
    // Moving the stamp on makes every remembered source stale at once, without clearing the array.
    ++blockStamp_;
    activeWindowEnd_ = -1.0;
}

// Filters are only emptied here, through ClearState, and missingWarned_ is left alone, so a stop
// does not bring back a warning already given.
void MixPass::ResetHistoriesAndHeldFrames() noexcept {
    for (TrackEqState& eq : eq_) {
        if (!eq.configured) continue;
        for (Biquad* b : {&eq.lowLeft, &eq.lowRight, &eq.midLeft, &eq.midRight, &eq.highLeft, &eq.highRight})
            b->ClearState();
    }
    std::fill(heldFrame_.begin(), heldFrame_.end(), StereoFrame{});
}

void MixPass::ResetTrack(std::size_t k) noexcept {
    if (k >= eq_.size()) return;
    eq_[k].Reset();
    heldFrame_[k] = StereoFrame{};
    missingWarned_[k] = 0;
}

void MixPass::ResetEqualisers() noexcept {
    for (TrackEqState& eq : eq_) eq.Reset();
}

// Collects the items that overlap [t, t + 4096 / rate), about 85 ms at 48000 Hz, so MixFrames need
// not scan them all at each run. The list keeps the order of state.items, which decides the owner
// when two items of one track overlap. It holds pointers into state.items and must be invalidated
// when that vector changes.
void MixPass::RebuildActiveItems(const AudioRuntimeState& state, double t, std::int32_t rate) noexcept {
    activeWindowStart_ = t;
    activeWindowEnd_ = t + kActiveSpanFrames / rate;
    activeItems_.clear();
    for (const RuntimeItem& item : state.items) {
        if (!(item.startTime < activeWindowEnd_ && static_cast<double>(item.startTime) + item.length > t)) continue;
        // Further items are left out once the reserved space is full, since growing the list would
        // allocate on the audio thread.
        if (activeItems_.size() == activeItems_.capacity()) break;
        activeItems_.push_back(&item);
    }
}

void MixPass::WarnMissingAudio(std::size_t k, const TrackRuntime& track) noexcept {
    if (missingWarned_[k] != 0) return;
    // The flag is set even when no sink takes the line. MixFrames clears it as soon as the track
    // has a valid window, so a later gap warns again.
    missingWarned_[k] = 1;
    if (sink_.write != nullptr && IsLogLevelEnabled(kLogWarn))
        sink_.write(sink_.context, AudioLogLine(kLogWarn) << sink_.prefix << "no decoded audio for track "
                                                          << track.trackIndex << ", playing silence: " << track.path);
}

void MixPass::AddMissingFrame(std::size_t k, const TrackRuntime& track, bool hold, StereoFrame& sum) noexcept {
    if (hold) {
        // A streamed underrun holds the last frame until the slab arrives.
        sum.left += heldFrame_[k].left;
        sum.right += heldFrame_[k].right;
    } else {
        // Missing decoded audio is silence: a held frame would be a DC offset for as long as the
        // file stays missing.
        heldFrame_[k] = StereoFrame{};
        WarnMissingAudio(k, track);
    }
}

AudioSourceWindow MixPass::WindowOf(const AudioCache& cache) noexcept {
    // The end is the size of the sample vector, counting the values of all channels, not frames.
    // The window borrows the cache's memory and is good only while the cache lives.
    return {cache.samples.data(), 0, static_cast<std::int64_t>(cache.samples.size()),
            static_cast<std::int32_t>(cache.sampleRate), static_cast<std::int32_t>(cache.channels)};
}

// A miss is remembered too, so a missing track costs one map search per block. The raw pointer
// relies on map keeping its entry until the next BeginBlock.
const AudioCache* MixPass::MemorySource(std::size_t k, const TrackRuntime& track, const AudioCacheMap& map) noexcept {
    if (sourceStamp_[k] != blockStamp_) {
        const auto it = map.find(track.path);
        source_[k] = (it != map.end() && it->second && it->second->loaded) ? it->second.get() : nullptr;
        sourceStamp_[k] = blockStamp_;
    }
    return source_[k];
}

void MixPass::MixBlockFromMemory(const AudioRuntimeState& state, const AudioCacheMap& map, float* out,
                                 std::int64_t frames, std::int64_t first, std::int32_t rate, float gain) noexcept {
    BeginBlock();
    // The list may still point into the items of another state from an earlier call, so the first
    // run has to rebuild it.
    activeWindowEnd_ = -1.0;
    const float masterBpm = state.masterBpm > 0.0f ? state.masterBpm : kDefaultBpm;
    const auto resolve = [&](std::size_t k, const TrackRuntime& track, const RuntimeItem&) noexcept {
        const AudioCache* cache = MemorySource(k, track, map);
        return ItemSource{cache != nullptr ? WindowOf(*cache) : AudioSourceWindow{}, false};
    };
    for (std::int64_t done = 0; done < frames;) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kRenderRunFrames, frames - done));
        // Each run's position is counted from first, so times do not drift from run to run. The
        // span is overwritten by the next MixFrames call, hence the copy right away.
        const std::span<const StereoFrame> sums = MixFrames(state, first + done, n, masterBpm, rate, resolve);
        for (std::int32_t i = 0; i < n; ++i) {
            // out needs room for 2 * frames floats: frame 5 of the block lands in out[10] and
            // out[11].
            out[2 * (done + i)] = sums[static_cast<std::size_t>(i)].left * gain;
            out[2 * (done + i) + 1] = sums[static_cast<std::size_t>(i)].right * gain;
        }
        done += n;
    }
}

}  // namespace qrtn
