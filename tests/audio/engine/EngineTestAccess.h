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
    static std::int32_t LimiterDelay(const AudioEngine& e) { return e.output_->limiter.delay(); }
};

}  // namespace qrtn
