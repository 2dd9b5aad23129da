#pragma once
// Scheduling of the calling thread, for the threads that feed an audio device.
namespace qrtn::platform {

// Moves the calling thread to the real-time round-robin class at a priority above ordinary
// real-time threads. False (the thread keeps its ordinary scheduling) when the system refuses.
bool RaiseToAudioPriority() noexcept;

}  // namespace qrtn::platform
