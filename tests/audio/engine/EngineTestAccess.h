#pragma once
// The engine's private members that the engine tests reach, in one place for every test file.
#include "audio/engine/AudioEngine.h"

namespace qrtn {

struct AudioEngineTestAccess {
    static void SetInitialized(AudioEngine& e, bool on) { e.initialized_.store(on); }
    static bool StopPending(AudioEngine& e) { return e.stopPending_.load(); }
    static void SetPosition(AudioEngine& e, float seconds) { e.positionSeconds_.store(seconds); }
    // Called by Render between its frames and the playhead advance.
    static void SetRenderProbe(AudioEngine& e, void (*probe)(void*), void* context) {
        e.renderProbe_ = probe;
        e.renderProbeContext_ = context;
    }
    // The streaming fallback's latch of one track and its full-decode flag.
    static bool FallbackPosted(const AudioEngine& e, std::int32_t k) { return (*e.trackFallbackPosted_)[static_cast<std::size_t>(k)].load() != 0; }
    static void SetFallbackPosted(AudioEngine& e, std::int32_t k) { (*e.trackFallbackPosted_)[static_cast<std::size_t>(k)].store(1); }
    static bool FullRam(const AudioEngine& e, std::int32_t k) { return (*e.trackFullRam_)[static_cast<std::size_t>(k)].load() != 0; }
    static std::int32_t LimiterDelay(const AudioEngine& e) { return e.output_->limiter.delay(); }
    // Off, the output stage passes the block unchanged (no limiter, no soft clip).
    static void SetLimiterEnabled(AudioEngine& e, bool on) {
        e.limiterEnabled_.store(on);
        e.output_->limiter.enabled = on;
    }
    static float LimiterGain(const AudioEngine& e) { return e.output_->limiter.gain(); }
    // One writer's turn on the decoded-audio handover: the current map stored again, unchanged.
    static void RepublishAudioMap(AudioEngine& e) {
        std::lock_guard<std::mutex> lock(e.audioCacheMapMutex_);
        e.audioCacheMap_.store(e.audioCacheMap_.load());
    }
};

}  // namespace qrtn
