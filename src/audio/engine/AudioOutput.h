#pragma once
// The output back-ends behind the engine: one object per open device, chosen by role. Every
// output runs the engine's block cycle on its own device thread and differs only in how it gets
// a buffer and hands it to the device. Open, Start and Close run on the interface thread.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/engine/CallbackDriver.h"

namespace qrtn {

class AudioEngine;

// The monotonic clock in nanoseconds: the time base of the device threads' pacing, watchdogs and
// counters, and of the position events. Safe on the audio thread.
inline std::int64_t MonotonicNs() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One entry of a device list: what SetOutputDevice takes, what the user sees, and whether it
// is the system default. Ids and names are UTF-8.
struct AudioDeviceInfo {
    std::string id;
    std::string name;
    bool isDefault = false;
};

// What the open asks for and what the device really runs at.
struct AudioDeviceFormat {
    std::int32_t sampleRate = 44100;
    std::int32_t channels = 2;
    std::int32_t bufferFrames = 1024;
    std::string deviceId;    // "" or "default": the system default
    std::string deviceName;  // written by the open
    // The largest block the device may ask for later (a driver whose period can change); 0 when
    // every block has bufferFrames.
    std::int32_t largestBlockFrames = 0;
};

// Test seams around the device thread. enterBlock and leaveBlock bracket the engine's part of
// every turn (not the device calls); beforeTurn runs at the start of each turn (a test stalls
// the thread there); failThreadStart makes the thread start fail as if the system refused it.
struct AudioOutputHooks {
    std::function<void()> enterBlock;
    std::function<void()> leaveBlock;
    std::function<void()> beforeTurn;
    bool failThreadStart = false;
    // The callback-driver role: the driver for a device id in place of a JACK client, and the
    // host thread's waits for its start, for an init and for its end.
    CallbackDriverFactory callbackDriver;
    std::chrono::milliseconds hostReadyWait{5000};
    std::chrono::milliseconds hostInitWait{10000};
    std::chrono::milliseconds hostQuitWait{5000};
};

// Counters a device thread keeps for soaks and benchmarks (relaxed atomics, any reader).
struct AudioOutputStats {
    std::atomic<std::uint64_t> turns{0};
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::uint64_t> xruns{0};
    // Wake-ups that came more than one device buffer after the previous delivered block.
    std::atomic<std::uint64_t> lateWakeups{0};
    // Driver callbacks whose engine part took longer than the driver's period.
    std::atomic<std::uint64_t> overruns{0};
    // Nanoseconds the engine's part of the turns took, summed, and the longest one.
    std::atomic<std::int64_t> engineNs{0};
    std::atomic<std::int64_t> longestEngineNs{0};
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens and configures the device: format holds the request on entry and what the device
    // runs at on return. False, with the role's ERROR line, after releasing what it acquired.
    virtual bool Open(AudioDeviceFormat& format) = 0;
    // Starts the device and its thread. False, with the role's ERROR line, after stopping the
    // device again (the caller then closes it).
    virtual bool Start() = 0;
    // Asks the device thread to end, stops the device, joins the thread and releases the device.
    // Safe to call twice and after a failed Open or Start.
    virtual void Close() = 0;
    // Asks the device thread to end after its current turn (Close joins it).
    virtual void RequestStop() = 0;
    virtual const AudioOutputStats& stats() const = 0;
};

}  // namespace qrtn
