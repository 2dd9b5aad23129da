#pragma once
// Scheduling of the calling thread: up for the threads that feed an audio device, down for
// background work.
#include <pthread.h>

namespace qrtn::platform {

// Moves the calling thread to the real-time round-robin class at a priority above ordinary
// real-time threads. False (the thread keeps its ordinary scheduling) when the system refuses.
bool RaiseToAudioPriority() noexcept;

// Moves thread to the real-time first-in-first-out class at the same priority. Returns 0 and
// the priority granted, or the system's error number (EPERM without the right to it).
int RequestFifoPriority(pthread_t thread, int& priority) noexcept;

// Gives the calling thread (Linux niceness is per thread) the niceness 5, below the interface and
// audio threads. A refusal is ignored: the thread then keeps running at its present priority.
void LowerToBackgroundPriority() noexcept;

}  // namespace qrtn::platform
