#pragma once
// The two ALSA roles. "ALSA": a PCM chosen by id (or "default") in FLOAT_LE with the device's
// own channel count and a low-latency period; a device without float gets an integer format and
// a conversion from float scratch. "ALSA 16-bit": a 16-bit stereo ring of at least 100 ms on a
// listed device, kept filled in pieces of at most one engine block through a stereo-linked soft
// clip. Both poll the free space (buffer - delay), wait 1 ms on the PCM when it is full,
// recover an underrun as an xrun and end their thread on a device error.
#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/engine/AudioOutput.h"

namespace qrtn {

struct DeviceBlock;

// "<call> failed (<code>: <snd_strerror>)", and the same after "<prefix>: ".
std::string AlsaCallFailure(std::string_view call, int code);
std::string AlsaFailure(std::string_view prefix, std::string_view call, int code);

// The 16-bit ring: the smallest power of two of at least 100 ms of 4-byte frames.
std::uint32_t Alsa16BitRingBytes(std::int32_t sampleRate) noexcept;
// Frames the 16-bit role renders when freeBytes of the ring are free: none below 256 bytes,
// else at most one block.
std::int32_t Alsa16BitSpanFrames(std::int64_t freeBytes, std::int32_t bufferFrames) noexcept;
// Stereo frames to 16 bits: the stereo-linked soft clip above 0.95, then truncation of x 32767.
void ConvertToS16SoftClip(std::span<const float> in, std::span<std::int16_t> out) noexcept;
// Float samples to the integer format a device asked for (clamped to -1..1).
void ConvertFloatSamples(snd_pcm_format_t format, std::span<const float> in, void* out) noexcept;

class AlsaOutputBase : public AudioOutput {
public:
    ~AlsaOutputBase() override;
    void Close() override;
    void RequestStop() override { stopRequest_.store(true, std::memory_order_release); }
    const AudioOutputStats& stats() const override { return stats_; }

protected:
    AlsaOutputBase(AudioEngine& engine, AudioOutputHooks hooks, const char* role);

    // Opens the PCM non-blocking; on failure logs "<role>: snd_pcm_open failed (...)", or the
    // same call failure after failurePrefix when one is given.
    bool OpenPcm(const std::string& name, std::string_view failurePrefix = {});
    // Prepares the PCM, optionally writes silence, then starts the device thread (with the
    // priority line). On failure logs, rolls back and returns false.
    bool StartDevice(bool prefillSilence);
    void LogInit(bool lowLatency, snd_pcm_uframes_t periodMin);

    // Device thread.
    void ThreadMain();
    DeviceBlock NextSpan();
    bool Deliver(const DeviceBlock& block);
    bool WriteFrames(const std::uint8_t* data, std::int32_t frames);
    bool Recover(int error, const char* call);
    bool WaitForRoom();
    void Fail(const char* call, int error);
    void Enter() noexcept;
    void Leave() noexcept;

    AudioEngine& engine_;
    AudioOutputHooks hooks_;
    const char* role_;
    snd_pcm_t* pcm_ = nullptr;
    snd_pcm_format_t format_ = SND_PCM_FORMAT_FLOAT_LE;
    std::int32_t rate_ = 0;
    std::int32_t channels_ = 2;
    snd_pcm_uframes_t bufferSize_ = 0;
    snd_pcm_uframes_t periodSize_ = 0;
    std::int32_t frameBytes_ = 8;
    // The role's turn: whether flush requests are served, the least free space worth a turn,
    // the most frames one turn renders, and whether samples go through the 16-bit soft clip.
    bool flushes_ = true;
    std::int32_t minFreeFrames_ = 1;
    std::int32_t maxBlockFrames_ = 0;
    bool softClip_ = false;
    std::vector<float> scratch_;           // the render's float frames
    std::vector<std::uint8_t> converted_;  // the device's format, when it is not float
    std::thread thread_;
    std::atomic<bool> stopRequest_{false};
    AudioOutputStats stats_;

    // Device thread only.
    bool failed_ = false;
    std::int64_t enteredNs_ = 0;
    std::int64_t lastRoomNs_ = 0;       // last time the device had room (stall watchdog)
    std::int64_t lastDeliveredNs_ = 0;  // for late wake-ups
    std::int64_t stallLimitNs_ = 0;
    std::int64_t bufferNs_ = 0;
};

class AlsaFloatOutput final : public AlsaOutputBase {
public:
    AlsaFloatOutput(AudioEngine& engine, AudioOutputHooks hooks);
    ~AlsaFloatOutput() override { Close(); }
    bool Open(AudioDeviceFormat& format) override;
    bool Start() override { return StartDevice(false); }

private:
    bool Configure(const AudioDeviceFormat& request, bool lowLatency, snd_pcm_uframes_t periodMin);
};

class Alsa16BitOutput final : public AlsaOutputBase {
public:
    Alsa16BitOutput(AudioEngine& engine, AudioOutputHooks hooks);
    ~Alsa16BitOutput() override { Close(); }
    bool Open(AudioDeviceFormat& format) override;
    bool Start() override { return StartDevice(true); }
    std::uint32_t ringBytes() const noexcept { return ringBytes_; }

private:
    std::uint32_t ringBytes_ = 0;
};

}  // namespace qrtn
