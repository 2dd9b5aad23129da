/*
 * Keeps an audio file's decoded samples in memory as fixed-size slabs of interleaved floats, so
 * that reads never touch the file. RequestSlab decodes the missing slabs under streamMutex_, then
 * publishes a new map of slabs under slabMutex_; Read borrows the current map and returns a
 * pointer into one slab or a copy joined from several. A range therefore has to be requested
 * before it can be read. Slabs dropped from the map wait in retired_ until nothing else refers to
 * them.
 */
#include "audio/files/StreamingAudioCache.h"

#include <algorithm>
#include <cstring>

#include "core/Log.h"

namespace qrtn {

StreamingAudioCache::StreamingAudioCache(std::string path)
    : path_(std::move(path)), slabs_(std::make_shared<const SlabMap>()) {}

StreamingAudioCache::~StreamingAudioCache() { Close(); }

bool StreamingAudioCache::Open() {
    {
        std::lock_guard<std::mutex> lock(streamMutex_);
        if (stream_) return true;
    }
    // Taken before the file is opened; the later failure paths go through Close, which gives it
    // back.
    accessToken_ = FileAccessRegistry::Instance().Acquire(path_, FileAccessKind::Streaming);
    if (!accessToken_) {
        Log(kLogWarn, "StreamingAudioCache: path is delete-pending, skipping Open for " + path_);
        return false;
    }
    std::int32_t rate = 0, channels = 0;
    std::uint64_t frames = 0;
    std::unique_ptr<AudioFileStream> stream = AudioFileReader::OpenStream(path_, rate, channels, frames);
    if (!stream) {
        Log(kLogError, "StreamingAudioCache: OpenStream failed for " + path_);
        Close();
        return false;
    }
    // A slab must hold at least one frame.
    const bool usable = channels > 0 && rate > 0 && frames != 0 &&
                        kSlabBytes / (static_cast<std::uint32_t>(channels) * 4u) > 0;
    if (!usable) {
        Log(kLogError, "StreamingAudioCache: invalid metadata for " + path_ + " (sr=" + std::to_string(rate) +
                           " ch=" + std::to_string(channels) + " frames=" + std::to_string(frames) + ")");
        AudioFileReader::CloseStream(std::move(stream));
        Close();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(streamMutex_);
        stream_ = std::move(stream);
    }
    sampleRate_.store(rate);
    channels_.store(channels);
    totalFrames_.store(frames);
    // A sample is a 4-byte float, so a stereo frame takes 8 bytes; the division drops any partial
    // frame.
    slabFrames_.store(kSlabBytes / (static_cast<std::uint32_t>(channels) * 4u));
    // Set after the four values above, which Read loads relaxed once it has seen the flag.
    open_.store(true, std::memory_order_release);
    return true;
}

void StreamingAudioCache::Close() {
    // Cleared before slabMutex_ is taken: a RequestSlab still decoding then finds the cache closed
    // and publishes nothing, while one already publishing finishes first and has its map emptied
    // below.
    open_.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(slabMutex_);
        {
            // The inner block ends before FreeUnpinnedRetired runs, because the old map's own
            // references would otherwise keep every count above one.
            const auto old = slabs_.exchange(std::make_shared<const SlabMap>());
            for (const auto& [index, slab] : *old) retired_.push_back(slab);
        }
        FreeUnpinnedRetired();
        recentSlabs_.clear();
        recentIndex_.clear();
    }
    {
        // Waits for a DecodeSlab under way, which holds this mutex while it uses the stream.
        std::lock_guard<std::mutex> lock(streamMutex_);
        AudioFileReader::CloseStream(std::move(stream_));
        stream_.reset();
    }
    sampleRate_.store(0);
    channels_.store(0);
    totalFrames_.store(0);
    slabFrames_.store(0);
    accessToken_.Release();
}

StreamingSlabRef StreamingAudioCache::DecodeSlab(std::uint64_t index) {
    // Held across seek and read, since the stream has a single position.
    std::lock_guard<std::mutex> lock(streamMutex_);
    const std::uint64_t slabFrames = slabFrames_.load();
    const std::uint64_t total = totalFrames_.load();
    const auto channels = static_cast<std::uint64_t>(channels_.load());
    // The first index test keeps the product from overflowing, the second rejects a slab starting
    // at the end. With 2000 frames in slabs of 1000, index 2 passes the first and fails the
    // second.
    if (!stream_ || slabFrames == 0 || index >= total / slabFrames + 1 || index * slabFrames >= total) return {};
    const std::uint64_t first = index * slabFrames;
    if (!AudioFileReader::SeekToFrame(stream_.get(), first)) {
        Log(kLogWarn, "StreamingAudioCache: SeekToFrame failed at frame " + std::to_string(first) + " for " + path_);
        return {};
    }
    // Every slab has full size and starts as silence. With 2500 frames in slabs of 1000, slab 2
    // reads 500 frames and its other 500 stay zero, as does whatever a short read leaves out.
    auto slab = std::make_shared<StreamingSlab>(channels * slabFrames, 0.0f);
    const std::uint64_t wanted = std::min(total - first, slabFrames);
    if (AudioFileReader::ReadFrames(stream_.get(), slab->data(), wanted) == 0) {
        Log(kLogWarn, "StreamingAudioCache: ReadFrames returned 0 at slab " + std::to_string(index) + " for " + path_);
        return {};
    }
    return slab;
}

// The caller holds slabMutex_. Slabs still referenced elsewhere stay listed for a later publish or
// Close.
void StreamingAudioCache::FreeUnpinnedRetired() {
    // Only this list can hand out a reference to a retired slab, so a count of one stays one.
    std::erase_if(retired_, [](const StreamingSlabRef& slab) { return slab.use_count() == 1; });
}

// Moves the index to the back, the most recently used end; recentIndex_ holds its list position,
// so no search is needed and no index is listed twice. The caller holds slabMutex_.
void StreamingAudioCache::MarkUsed(std::uint64_t index) {
    if (auto it = recentIndex_.find(index); it != recentIndex_.end()) recentSlabs_.erase(it->second);
    recentSlabs_.push_back(index);
    recentIndex_[index] = std::prev(recentSlabs_.end());
}

bool StreamingAudioCache::RequestSlab(std::uint64_t firstFrame, std::uint64_t frameCount) {
    const std::uint64_t total = totalFrames_.load();
    const std::uint64_t slabFrames = slabFrames_.load();
    if (!isOpen() || frameCount == 0 || firstFrame >= total || slabFrames == 0) return false;
    const std::uint64_t firstSlab = firstFrame / slabFrames;
    // Capping frameCount at total first keeps a huge count from wrapping the sum.
    const std::uint64_t end = std::min(total, firstFrame + std::min(frameCount, total));
    // end is exclusive: with slabs of 1000, an end of 2000 gives last slab 1, not 2.
    const std::uint64_t lastSlab = (end - 1) / slabFrames;

    const auto snapshot = Slabs();
    std::vector<std::pair<std::uint64_t, StreamingSlabRef>> decoded;
    for (std::uint64_t k = firstSlab; k <= lastSlab; ++k)
        if (snapshot->count(k) == 0) decoded.emplace_back(k, nullptr);
    // Decoded without slabMutex_, so file reads do not hold up other users of the map. One failure
    // abandons the whole request and publishes nothing.
    for (auto& [k, slab] : decoded) {
        slab = DecodeSlab(k);
        if (!slab) return false;
    }

    std::lock_guard<std::mutex> lock(slabMutex_);
    if (decoded.empty()) {
        for (std::uint64_t k = firstSlab; k <= lastSlab; ++k) MarkUsed(k);
        return true;
    }
    if (!isOpen()) return false;  // closed while decoding: nothing to publish into
    // A published map is never changed, as a reader may be inside it; the copy shares the slabs
    // and duplicates no samples.
    auto next = std::make_shared<SlabMap>(*slabs_.load());
    for (auto& [k, slab] : decoded) (*next)[k] = std::move(slab);
    for (std::uint64_t k = firstSlab; k <= lastSlab; ++k)
        if (next->count(k) != 0) MarkUsed(k);
    // Least recently used first; the requested range was just marked, so it is evicted last,
    // and never while it fits.
    for (auto it = recentSlabs_.begin(); next->size() > slabCapacity && it != recentSlabs_.end();) {
        // A request wider than slabCapacity thus leaves the map above its capacity.
        if (*it >= firstSlab && *it <= lastSlab) {
            ++it;
            continue;
        }
        if (auto slab = next->find(*it); slab != next->end()) {
            // Kept in retired_ rather than dropped, so that a reader releasing its pin is not the
            // one to free the samples.
            retired_.push_back(std::move(slab->second));
            next->erase(slab);
        }
        recentIndex_.erase(*it);
        it = recentSlabs_.erase(it);
    }
    slabs_.store(std::move(next));
    FreeUnpinnedRetired();
    slabPublishCount_.fetch_add(1);
    return true;
}

StreamingReadResult StreamingAudioCache::Read(std::uint64_t firstFrame, std::uint64_t frameCount, std::uint64_t margin,
                                              float* scratch, std::uint64_t scratchFloats,
                                              StreamingSlabRef* pin) const noexcept {
    StreamingReadResult result;
    // Dropping a pin here could free its slab on the audio thread.
    if (!isOpen() || (pin != nullptr && *pin)) return result;
    result.sampleRate = sampleRate_.load(std::memory_order_relaxed);
    result.channels = channels_.load(std::memory_order_relaxed);
    const std::uint64_t total = totalFrames_.load(std::memory_order_relaxed);
    const std::uint64_t slabFrames = slabFrames_.load(std::memory_order_relaxed);
    const auto channels = static_cast<std::uint64_t>(result.channels);
    if (frameCount == 0 || firstFrame >= total || margin > kMaxReadMargin || slabFrames == 0) return result;
    // The margin widens the range on both sides, clipped to the file. Frame 990, count 20 and
    // margin 16 give 974 to 1026; frame 10 would start at 0.
    const std::uint64_t end = std::min(total, margin + std::min(total, firstFrame + std::min(frameCount, total)));
    const std::uint64_t start = firstFrame < margin ? 0 : firstFrame - margin;
    if (start >= end) return result;

    // Borrowed, not copied: the audio thread then holds no reference to the map and can never be
    // the one that frees it; a publish meanwhile waits to release it until the view ends.
    const auto snapshot = slabs_.Borrow();
    const std::uint64_t firstSlab = start / slabFrames, lastSlab = (end - 1) / slabFrames;
    for (std::uint64_t k = firstSlab; k <= lastSlab; ++k)
        if (snapshot->count(k) == 0) return result;
    result.firstFrame = start;
    result.frameCount = end - start;
    if (firstSlab == lastSlab) {
        const StreamingSlabRef& slab = snapshot->at(firstSlab);
        result.data = slab->data() + (start - firstSlab * slabFrames) * channels;
        // The borrowed view ends on return; the pin keeps these samples alive if the slab is
        // evicted while the caller uses them.
        if (pin != nullptr) *pin = slab;
        result.valid = true;
        return result;
    }
    if (scratch == nullptr || scratchFloats < channels * (end - start)) {
        result.firstFrame = result.frameCount = 0;
        return result;
    }
    // Copies up to each slab boundary: 974 to 1026 with slabs of 1000 becomes 26 frames from slab
    // 0 and 26 from slab 1. The result lies in scratch, so no pin is set.
    for (std::uint64_t frame = start; frame < end;) {
        const std::uint64_t k = frame / slabFrames, offset = frame % slabFrames;
        const std::uint64_t piece = std::min(end - frame, slabFrames - offset);
        const StreamingSlab& slab = *snapshot->at(k);
        std::memcpy(scratch + (frame - start) * channels, slab.data() + offset * channels, piece * channels * sizeof(float));
        frame += piece;
    }
    result.data = scratch;
    result.valid = true;
    return result;
}

}  // namespace qrtn
