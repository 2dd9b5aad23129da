// The decoded-audio map: copied and republished by writers under a mutex, read lock-free
// through snapshots.
#include <new>

#include "audio/engine/AudioEngine.h"
#include "audio/files/AudioFileReader.h"
#include "audio/files/PeakFileLoad.h"
#include "core/Log.h"

namespace qrtn {

void AudioEngine::PublishMap(const std::function<void(AudioCacheMap&)>& change) {
    std::lock_guard<std::mutex> lock(audioCacheMapMutex_);
    auto next = std::make_shared<AudioCacheMap>(*audioCacheMap_.load());
    change(*next);
    audioCacheMap_.store(std::move(next));
}

bool AudioEngine::DecodeIntoCache(const std::string& path, AudioCache& cache) {
    try {
        DecodedAudio decoded;
        if (!AudioFileReader::LoadFile(path, decoded)) return false;
        cache.samples = std::move(decoded.samples);
        cache.sampleRate = static_cast<std::uint32_t>(decoded.sampleRate);
        cache.channels = static_cast<std::uint32_t>(decoded.channels);
        cache.loaded = true;
        return true;
    } catch (const std::bad_alloc&) {
        // A header that claims more audio than memory holds is a failed decode, not a crash.
        return false;
    }
}

bool AudioEngine::LoadAudioIntoCache(const std::string& path) {
    if (FindAudioCache(path)) return true;
    auto cache = std::make_shared<AudioCache>();
    if (!DecodeIntoCache(path, *cache)) {
        Log(kLogError, "Failed to load audio: " + path);
        return false;
    }
    LoadCacheForPlayback(path, cache->samples, static_cast<std::int32_t>(cache->sampleRate),
                         static_cast<std::int32_t>(cache->channels), cache->analysis);
    std::shared_ptr<const AudioCache> published = std::move(cache);
    PublishMap([&](AudioCacheMap& map) { map[path] = published; });
    Log(kLogInfo, "Loaded audio into cache: " + path);
    return true;
}

std::shared_ptr<const AudioCache> AudioEngine::FindAudioCache(const std::string& path) const {
    const auto snapshot = GetAudioCacheSnapshot();
    const auto it = snapshot->find(path);
    if (it == snapshot->end() || !it->second || !it->second->loaded) return {};
    return it->second;
}

bool AudioEngine::IsAudioCached(const std::string& path) const { return GetAudioCacheSnapshot()->count(path) != 0; }

std::vector<std::string> AudioEngine::GetCachedAudioPaths() const {
    const auto snapshot = GetAudioCacheSnapshot();
    std::vector<std::string> paths;
    paths.reserve(snapshot->size());
    for (const auto& entry : *snapshot) paths.push_back(entry.first);
    return paths;
}

void AudioEngine::RemoveAudioFromCache(const std::string& path) {
    std::lock_guard<std::mutex> lock(audioCacheMapMutex_);
    const auto current = audioCacheMap_.load();
    if (current->count(path) == 0) return;
    auto next = std::make_shared<AudioCacheMap>(*current);
    next->erase(path);
    audioCacheMap_.store(std::move(next));
}

void AudioEngine::ResetAllTrackFlags() noexcept {
    for (int i = 0; i < kTrackSlots; ++i) {
        (*trackUnderrunCount_)[static_cast<std::size_t>(i)].store(0, std::memory_order_relaxed);
        (*trackFullRam_)[static_cast<std::size_t>(i)].store(0, std::memory_order_relaxed);
        (*trackFallbackPosted_)[static_cast<std::size_t>(i)].store(0, std::memory_order_relaxed);
        (*trackLoadFailed_)[static_cast<std::size_t>(i)].store(0, std::memory_order_relaxed);
    }
}

void AudioEngine::ClearAllAudio() {
    NextCacheGeneration();
    {
        std::lock_guard<std::mutex> lock(audioCacheMapMutex_);
        audioCacheMap_.store(std::make_shared<const AudioCacheMap>());
    }
    streamingRegistry_->Clear();
    ResetAllTrackFlags();
    eqResetRequest_.store(true);
}

// The empty map is made by the interface thread (a shared empty map), so the swap allocates
// nothing here; the displaced map goes back to be freed there.
bool AudioEngine::TryClearAllAudioOnAudioThread() noexcept {
    // Both displaced maps go to the release queue: without room for them, the next block tries.
    if (!CanRelease(2)) return false;
    std::unique_lock<std::mutex> lock(audioCacheMapMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    // The registry first: a writer opening a stream holds its lock for a while.
    std::shared_ptr<const StreamingAudioCacheRegistry::Map> oldSources;
    if (!streamingRegistry_->TryClear(emptyRegistryMap_, oldSources)) return false;
    // The handover is only tried too. When another thread holds it the sources stay cleared and
    // both are tried again at the next block (clearing twice changes nothing).
    std::shared_ptr<const AudioCacheMap> old = emptyMap_;
    const bool cleared = audioCacheMap_.TryExchange(old);
    lock.unlock();
    // Decoded tracks and open streams are freed and closed on the interface thread.
    ReleaseShared(std::move(oldSources));
    if (!cleared) return false;
    ReleaseShared(std::move(old));
    NextCacheGeneration();
    ResetAllTrackFlags();
    eqResetRequest_.store(true);
    return true;
}

}  // namespace qrtn
