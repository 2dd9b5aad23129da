/*
 * Plays the engine's audio through ALSA from a thread of its own. Open negotiates a format with
 * the device and sizes the buffers, StartDevice prepares the stream and starts the thread, and
 * Close stops and joins it before the handle is released. Each turn of the thread lets the engine
 * ask NextSpan for room, render into scratch_, and pass the block to Deliver, which converts and
 * writes it. The two roles differ in how they open the device and in the fields they set there
 * (flushes_, softClip_, minFreeFrames_, maxBlockFrames_); the shared loop reads these. An error
 * that cannot be recovered sets failed_, which ends the thread.
 */
#include "audio/engine/AlsaOutput.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "audio/engine/AudioDevices.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/SoftClip.h"
#include "core/Log.h"
#include "platform/ThreadPriority.h"
#include "platform/ThreadName.h"

namespace qrtn {

namespace {

// The least frames one low-latency period holds: below that a thread polling in 1 ms steps
// cannot keep a device fed.
constexpr snd_pcm_uframes_t kLeastLowLatencyPeriod = 64;
// With the least period of 64 frames this asks for a buffer of 192 frames, 4 ms at 48000 Hz.
constexpr unsigned kLowLatencyPeriods = 3;
// In bytes: 64 frames of 16-bit stereo.
constexpr std::int32_t k16BitMinFreeBytes = 256;
// A running device that takes no audio for this long (and at least four buffers) is gone.
constexpr std::int64_t kStallLimitNs = 2000000000;

std::string ErrorCode(int code) {
    // Appended piece by piece: GCC 12 warns falsely on "(" + std::string (its bug 105651).
    std::string text = "(";
    text += std::to_string(code);
    text += ": ";
    text += snd_strerror(code);
    text += ")";
    return text;
}

// 1024 frames at 48000 Hz give 21.33 ms; a rate below 1 gives 0 instead of a division by zero.
double FramesToMs(snd_pcm_uframes_t frames, std::int32_t rate) {
    return rate < 1 ? 0.0 : static_cast<double>(frames) * 1000.0 / rate;
}

// The physical width is the space a sample takes in memory: packed S24_3LE gives 24 bits, so 3
// bytes. An error from ALSA falls back to 4.
std::int32_t SampleBytes(snd_pcm_format_t format) {
    const int bits = snd_pcm_format_physical_width(format);
    return bits > 0 ? bits / 8 : 4;
}

// NaN and infinities become silence rather than full scale, and the result can be multiplied and
// cast to an integer without leaving its range.
float Clamp1(float x) noexcept { return std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f; }

}  // namespace

std::string AlsaCallFailure(std::string_view call, int code) {
    return std::string(call) + " failed " + ErrorCode(code);
}

std::string AlsaFailure(std::string_view prefix, std::string_view call, int code) {
    return std::string(prefix) + ": " + AlsaCallFailure(call, code);
}

// The smallest power of two, from 256 up, that holds a tenth of a second of 16-bit stereo. 48000
// Hz needs 19200 bytes and gets 32768; a rate of 0 or less gets 256.
std::uint32_t Alsa16BitRingBytes(std::int32_t sampleRate) noexcept {
    const std::uint64_t least = static_cast<std::uint64_t>(std::max(sampleRate, 0) / 10) * 4;
    std::uint64_t bytes = 256;
    while (bytes < least) bytes *= 2;
    return static_cast<std::uint32_t>(bytes);
}

// The frames to render next: as many as fit in the free bytes, at most bufferFrames. With 2000
// bytes free and bufferFrames 1024 that is 500; under 256 free bytes it is 0, which spares the
// engine tiny blocks.
std::int32_t Alsa16BitSpanFrames(std::int64_t freeBytes, std::int32_t bufferFrames) noexcept {
    if (freeBytes < k16BitMinFreeBytes || bufferFrames <= 0) return 0;
    return static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(bufferFrames) * 4, freeBytes) / 4);
}

void ConvertToS16SoftClip(std::span<const float> in, std::span<std::int16_t> out) noexcept {
    // Both spans hold interleaved stereo; the shorter one sets the length, and an odd sample at
    // the end is left out.
    const std::size_t frames = std::min(in.size(), out.size()) / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        float left = in[2 * i];
        float right = in[2 * i + 1];
        SoftClipFrame(left, right);
        // The clamp bounds the value before the cast, which would be undefined for a number
        // outside the 16-bit range. The cast cuts off the fraction; it does not round.
        out[2 * i] = static_cast<std::int16_t>(std::clamp(left * 32767.0f, -32768.0f, 32767.0f));
        out[2 * i + 1] = static_cast<std::int16_t>(std::clamp(right * 32767.0f, -32768.0f, 32767.0f));
    }
}

// The caller provides room for in.size() samples of the target format: 4, 3 or 2 bytes each.
// Values are limited to -1..1 first and rounded to the nearest integer, so full scale is
// symmetric: -1 gives -32767 in 16 bits.
void ConvertFloatSamples(snd_pcm_format_t format, std::span<const float> in, void* out) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float x = Clamp1(in[i]);
        switch (format) {
            case SND_PCM_FORMAT_S32_LE: {
                // The product is taken in double because float cannot hold 2147483647: it would
                // round up to 2147483648 and overflow the integer at full scale.
                const auto v = static_cast<std::int32_t>(std::lrint(static_cast<double>(x) * 2147483647.0));
                std::memcpy(bytes + 4 * i, &v, 4);
                break;
            }
            case SND_PCM_FORMAT_S24_3LE: {
                // Written as three bytes, lowest first, since no integer type has this size. 0.5
                // becomes 4194304, stored as 0, 0, 64.
                const auto v = static_cast<std::int32_t>(std::lrint(static_cast<double>(x) * 8388607.0));
                bytes[3 * i] = static_cast<std::uint8_t>(v & 0xFF);
                bytes[3 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
                bytes[3 * i + 2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
                break;
            }
            case SND_PCM_FORMAT_S16_LE: {
                const auto v = static_cast<std::int16_t>(std::lrint(static_cast<double>(x) * 32767.0));
                std::memcpy(bytes + 2 * i, &v, 2);
                break;
            }
            // Float samples keep their form and are only limited; Deliver does not come here for
            // FLOAT_LE, it writes the rendered block directly.
            default:
                std::memcpy(bytes + 4 * i, &x, 4);
                break;
        }
    }
}

AlsaOutputBase::AlsaOutputBase(AudioEngine& engine, AudioOutputHooks hooks, const char* role)
    : engine_(engine), hooks_(std::move(hooks)), role_(role) {}

AlsaOutputBase::~AlsaOutputBase() = default;

// Opens the device non-blocking, so that writes return -EAGAIN instead of waiting and the thread
// can look at its stop flag. On failure pcm_ is null, which Close and StartDevice test for. An
// empty prefix logs the role's name instead.
bool AlsaOutputBase::OpenPcm(const std::string& name, std::string_view failurePrefix) {
    PreventJackServerAutostart();
    const int err = snd_pcm_open(&pcm_, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        pcm_ = nullptr;
        Log(kLogError, failurePrefix.empty() ? AlsaFailure(role_, "snd_pcm_open", err)
                                             : std::string(failurePrefix) + AlsaCallFailure("snd_pcm_open", err));
        return false;
    }
    return true;
}

// The order matters: the stop is requested before the drop, so the thread takes the resulting
// error for a shutdown, and the thread is joined before the handle it uses is closed. A second
// call finds nothing to do, which lets Open begin with it.
void AlsaOutputBase::Close() {
    RequestStop();
    // Dropping first lets a thread waiting on the device return at once.
    if (pcm_ != nullptr) snd_pcm_drop(pcm_);
    if (thread_.joinable()) thread_.join();
    if (pcm_ != nullptr) {
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
}

// Needs a successful Open, whose buffer size, frame size and rate it uses. On failure no thread is
// running, but the device stays open until Close.
bool AlsaOutputBase::StartDevice(bool prefillSilence) {
    if (pcm_ == nullptr) return false;
    const int prepared = snd_pcm_prepare(pcm_);
    if (prepared < 0) {
        Log(kLogError, std::string(role_) + ": snd_pcm_prepare failed during Initialize " + ErrorCode(prepared));
        return false;
    }
    if (prefillSilence) {
        // The ring starts full of silence and plays at once; the thread then writes behind it.
        std::vector<std::uint8_t> silence(static_cast<std::size_t>(bufferSize_) * static_cast<std::size_t>(frameBytes_), 0);
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, silence.data(), bufferSize_);
        if (written < 0) {
            Log(kLogError, std::string(role_) + ": snd_pcm_writei failed during Initialize " +
                               ErrorCode(static_cast<int>(written)));
            snd_pcm_drop(pcm_);
            return false;
        }
    }
    // Both flags and the time limits are set before the thread is created, because its loop reads
    // them from the first turn.
    stopRequest_.store(false);
    failed_ = false;
    // Milliseconds to nanoseconds: 1024 frames at 48000 Hz are about 21333333 ns.
    bufferNs_ = static_cast<std::int64_t>(FramesToMs(bufferSize_, rate_) * 1e6);
    // Two seconds, unless four buffers last longer: a buffer of one second gives a limit of four.
    stallLimitNs_ = std::max(kStallLimitNs, 4 * bufferNs_);
    try {
        // The hook raises the error std::thread itself throws when no thread can be made, so the
        // same rollback runs.
        if (hooks_.failThreadStart) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        thread_ = std::thread([this] { ThreadMain(); });
    } catch (const std::system_error&) {
        Log(kLogError, std::string(role_) + ": failed to spawn audio thread, rolling back");
        snd_pcm_drop(pcm_);
        return false;
    }
    int priority = 0;
    // Real-time priority is a bonus: a refusal is logged and playback goes on at normal priority.
    const int refused = platform::RequestFifoPriority(thread_.native_handle(), priority);
    if (refused == 0) {
        Log(kLogInfo, std::string(role_) + ": device thread runs at SCHED_FIFO priority " + std::to_string(priority));
    } else {
        Log(kLogInfo, std::string(role_) + ": SCHED_FIFO refused (" + std::strerror(refused) +
                          "), device thread runs at normal priority");
    }
    return true;
}

void AlsaOutputBase::LogInit(bool lowLatency, snd_pcm_uframes_t periodMin) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "%s init OK: mode=Shared%s buffer=%d frames (%.2f ms) streamLatency=%.2f ms devPeriod default=%.2f ms "
                  "min=%.2f ms",
                  role_, lowLatency ? "(LowLatency)" : "", static_cast<int>(bufferSize_), FramesToMs(bufferSize_, rate_),
                  FramesToMs(bufferSize_, rate_), FramesToMs(periodSize_, rate_), FramesToMs(periodMin, rate_));
    Log(kLogInfo, line);
}

// Enter and Leave bracket the time spent in the engine. NextSpan and Deliver are called from
// inside the engine's cycle, so they Leave on entry and Enter again on every way out; this keeps
// waiting, converting and writing out of the engine's time. A new return path in either must keep
// the pair balanced.
void AlsaOutputBase::Enter() noexcept {
    enteredNs_ = MonotonicNs();
    if (hooks_.enterBlock) hooks_.enterBlock();
}

void AlsaOutputBase::Leave() noexcept {
    if (hooks_.leaveBlock) hooks_.leaveBlock();
    const std::int64_t spent = MonotonicNs() - enteredNs_;
    stats_.engineNs.fetch_add(spent, std::memory_order_relaxed);
    // Load and store are separate steps, which is enough while a single thread records the times.
    if (spent > stats_.longestEngineNs.load(std::memory_order_relaxed))
        stats_.longestEngineNs.store(spent, std::memory_order_relaxed);
}

void AlsaOutputBase::ThreadMain() {
    platform::NameThread(::pthread_self(), "qrtn-audio");
    engine_.StartBlockClock();
    // Both clocks start now; otherwise the first turn would measure from an old time and could
    // report a stall or a late wake-up at once.
    lastRoomNs_ = lastDeliveredNs_ = MonotonicNs();
    while (!stopRequest_.load(std::memory_order_acquire)) {
        if (hooks_.beforeTurn) hooks_.beforeTurn();
        stats_.turns.fetch_add(1, std::memory_order_relaxed);
        Enter();
        // The engine drives the turn: it calls NextSpan for a place to render and Deliver for the
        // finished block. False also covers turns without room, so the reason is read from failed_
        // below.
        const bool delivered = engine_.RunBlockCycle([this] { return NextSpan(); },
                                                     [this](const DeviceBlock& block) { return Deliver(block); });
        Leave();
        if (delivered) stats_.blocks.fetch_add(1, std::memory_order_relaxed);
        if (failed_) {
            // Closing drops the stream under a running turn: that is no device error.
            if (stopRequest_.load(std::memory_order_acquire)) return;
            // The device is gone: report the end of playing; Shutdown or Initialize releases it.
            engine_.Pause();
            engine_.SetDeviceOpen(false);
            engine_.PostTransportState();
            return;
        }
    }
}

// failed_ is set even while stopping, so that the loop ends; only the message is left out then.
// The text is posted to the engine instead of being logged here on the audio thread.
void AlsaOutputBase::Fail(const char* call, int error) {
    failed_ = true;
    if (stopRequest_.load(std::memory_order_acquire)) return;
    engine_.PostLog(AudioLogLine(kLogError) << role_ << " audio thread: " << call << " failed (" << error << ": "
                                             << snd_strerror(error) << "), exiting");
}

// True means the caller may try again, not that the device has room; false means Fail has already
// reported the error and the thread is to end.
bool AlsaOutputBase::Recover(int error, const char* call) {
    if (error == -EINTR || error == -EAGAIN) return true;
    if (error == -EPIPE || error == -ESTRPIPE) {
        const int recovered = snd_pcm_recover(pcm_, error, 1);
        if (recovered == 0) {
            // Both an underrun (-EPIPE) and a suspend (-ESTRPIPE) are recovered, but only the
            // underrun is counted and posted as an event.
            if (error == -EPIPE) {
                const std::uint64_t count = stats_.xruns.fetch_add(1, std::memory_order_relaxed) + 1;
                engine_.PostEvent(EvtXrun{static_cast<std::int32_t>(count)});
            }
            return true;
        }
        // From here the report names the error of the failed recovery, not the one that led to it.
        error = recovered;
    }
    Fail(call, error);
    return false;
}

// Waits at most 1 ms, so that the stop flag is seen soon. A timeout also returns true; callers
// must ask the device again.
bool AlsaOutputBase::WaitForRoom() {
    const int ready = snd_pcm_wait(pcm_, 1);
    if (ready < 0 && !Recover(ready, "snd_pcm_wait")) return false;
    // Measured from the last time room was seen or frames were taken, so many short waits add up
    // to one stall.
    const std::int64_t waited = MonotonicNs() - lastRoomNs_;
    if (waited > stallLimitNs_ && !stopRequest_.load(std::memory_order_relaxed)) {
        engine_.PostLog(AudioLogLine(kLogError) << role_ << " audio thread: device took no audio for "
                                                 << static_cast<std::int64_t>(waited / 1000000) << " ms, exiting");
        failed_ = true;
        return false;
    }
    return true;
}

// Returns a default block when there is no room or the device reported an error. The loop body
// runs once; it is there so that break leads to the closing Enter.
DeviceBlock AlsaOutputBase::NextSpan() {
    Leave();
    DeviceBlock block;
    do {
        const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail < 0) {
            // The result is not needed: after a recovery the next turn asks again, and after a
            // failure failed_ ends the thread.
            Recover(static_cast<int>(avail), "snd_pcm_avail_update");
            break;
        }
        // After an underrun ALSA may report more free frames than the buffer holds, hence the
        // upper limit.
        const auto room = static_cast<std::int32_t>(std::min<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(avail), bufferSize_));
        if (room < minFreeFrames_) {
            WaitForRoom();
            break;
        }
        const std::int64_t now = MonotonicNs();
        lastRoomNs_ = now;
        // More than one whole buffer time since the last delivery means the queued audio may have
        // run out; this is only counted.
        if (now - lastDeliveredNs_ > bufferNs_) stats_.lateWakeups.fetch_add(1, std::memory_order_relaxed);
        block.data = scratch_.data();
        // The 16-bit helper takes bytes, so frames are multiplied by its frame size of 4.
        block.frames = softClip_ ? Alsa16BitSpanFrames(static_cast<std::int64_t>(room) * 4, maxBlockFrames_)
                                 : std::min(room, maxBlockFrames_);
    } while (false);
    Enter();
    return block;
}

// Converts the block, carries out a pending flush, then writes. scratch_ and converted_ were sized
// in Open for maxBlockFrames_, the limit NextSpan keeps to, so nothing is allocated here.
bool AlsaOutputBase::Deliver(const DeviceBlock& block) {
    Leave();
    const std::size_t samples = static_cast<std::size_t>(block.frames) * static_cast<std::size_t>(channels_);
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(block.data);
    if (softClip_) {
        ConvertToS16SoftClip({block.data, samples}, {reinterpret_cast<std::int16_t*>(converted_.data()), samples});
        data = converted_.data();
    } else if (format_ != SND_PCM_FORMAT_FLOAT_LE) {
        ConvertFloatSamples(format_, {block.data, samples}, converted_.data());
        data = converted_.data();
    }
    // The flush is taken after the render, right before the write: a block rendered after Play
    // or Seek is then never among the queued frames the flush drops.
    if (flushes_ && engine_.TakeFlushRequest()) {
        // Dropping stops the stream and discards what is queued; it takes no frames again until
        // prepared. Hence a failed drop is only logged, while a failed prepare ends the thread.
        const int dropped = snd_pcm_drop(pcm_);
        const int prepared = snd_pcm_prepare(pcm_);
        if (dropped < 0 || prepared < 0)
            engine_.PostLog(AudioLogLine(kLogWarn) << role_ << " flush sequence failed: drop=" << dropped
                                                    << " prepare=" << prepared);
        if (prepared < 0) {
            Fail("flush snd_pcm_prepare", prepared);
            Enter();
            return false;
        }
    }
    const bool written = WriteFrames(data, block.frames);
    if (written) lastDeliveredNs_ = MonotonicNs();
    Enter();
    return written;
}

// The device may take only part of a block, so the loop goes on with the rest: of 512 frames with
// 300 taken, 212 remain and data moves on by 300 * frameBytes_. False means the block was not
// fully written, because of a stop or a failure.
bool AlsaOutputBase::WriteFrames(const std::uint8_t* data, std::int32_t frames) {
    while (frames > 0) {
        if (stopRequest_.load(std::memory_order_relaxed)) return false;
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, data, static_cast<snd_pcm_uframes_t>(frames));
        if (written > 0) {
            frames -= static_cast<std::int32_t>(written);
            data += written * frameBytes_;
            lastRoomNs_ = MonotonicNs();
        } else if (written == 0 || written == -EAGAIN) {
            if (!WaitForRoom()) return false;
        } else if (!Recover(static_cast<int>(written), "snd_pcm_writei")) {
            return false;
        }
    }
    return true;
}

// The float role.

AlsaFloatOutput::AlsaFloatOutput(AudioEngine& engine, AudioOutputHooks hooks)
    : AlsaOutputBase(engine, std::move(hooks), "ALSA") {}

// Each step runs only if the one before succeeded, and call always names the latest step, so one
// message at the end can tell which failed. False leaves the device open for another attempt with
// other settings.
bool AlsaFloatOutput::Configure(const AudioDeviceFormat& request, bool lowLatency, snd_pcm_uframes_t periodMin) {
    snd_pcm_hw_params_t* hw = nullptr;
    // This memory is on the stack and lasts until the function returns; it must not be freed or
    // kept.
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm_, hw);
    const char* call = "snd_pcm_hw_params_any";
    if (err >= 0) {
        call = "snd_pcm_hw_params_set_access";
        err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    }
    if (err >= 0) {
        call = "snd_pcm_hw_params_set_format";
        // Stands as the error if the device takes none of the four formats, which are tried with
        // float first because it needs no conversion.
        err = -EINVAL;
        for (snd_pcm_format_t format : {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S24_3LE,
                                        SND_PCM_FORMAT_S16_LE}) {
            if (snd_pcm_hw_params_test_format(pcm_, hw, format) == 0) {
                err = snd_pcm_hw_params_set_format(pcm_, hw, format);
                format_ = format;
                break;
            }
        }
    }
    // Channels and rate are requests: the "near" calls put the device's choice in these variables,
    // and that choice is what the engine gets to see.
    unsigned channels = 2;
    unsigned rate = static_cast<unsigned>(request.sampleRate);
    if (err >= 0) {
        call = "snd_pcm_hw_params_set_channels_near";
        err = snd_pcm_hw_params_set_channels_near(pcm_, hw, &channels);
    }
    if (err >= 0) {
        call = "snd_pcm_hw_params_set_rate_near";
        err = snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr);
    }
    if (err >= 0) {
        if (lowLatency) {
            // A device minimum of 32 frames is raised to 64; one of 256 stays.
            snd_pcm_uframes_t period = std::max(periodMin, kLeastLowLatencyPeriod);
            unsigned periods = kLowLatencyPeriods;
            call = "snd_pcm_hw_params_set_period_size_near";
            err = snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr);
            if (err >= 0) {
                call = "snd_pcm_hw_params_set_periods_near";
                err = snd_pcm_hw_params_set_periods_near(pcm_, hw, &periods, nullptr);
            }
        } else {
            snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(std::max(request.bufferFrames, 64));
            call = "snd_pcm_hw_params_set_buffer_size_near";
            err = snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer);
        }
    }
    if (err >= 0) {
        call = "snd_pcm_hw_params";
        err = snd_pcm_hw_params(pcm_, hw);
    }
    if (err < 0) {
        if (lowLatency) {
            Log(kLogInfo, "ALSA: low-latency configuration failed at " + std::string(call) + " " + ErrorCode(err) +
                              ", falling back to standard configuration");
        } else {
            Log(kLogError, AlsaFailure(role_, call, err));
        }
        return false;
    }
    // Read back after the settings are applied, since the device may have granted other sizes than
    // those asked for.
    snd_pcm_hw_params_get_buffer_size(hw, &bufferSize_);
    snd_pcm_hw_params_get_period_size(hw, &periodSize_, nullptr);
    snd_pcm_hw_params_get_channels(hw, &channels);
    snd_pcm_hw_params_get_rate(hw, &rate, nullptr);
    rate_ = static_cast<std::int32_t>(rate);
    channels_ = static_cast<std::int32_t>(channels);
    return true;
}

// format is both request and answer: rate, channels, buffer size and name are overwritten with
// what the device gave. StartDevice must follow before anything plays.
bool AlsaFloatOutput::Open(AudioDeviceFormat& format) {
    Close();
    const std::string id = format.deviceId.empty() ? "default" : format.deviceId;
    if (!OpenPcm(id)) return false;
    format.deviceName = AlsaDeviceName(id, format.deviceName);

    snd_pcm_uframes_t periodMin = 0;
    {
        // A look at the device's smallest period without applying any settings. If it stays 0, the
        // low-latency attempt is skipped.
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        if (snd_pcm_hw_params_any(pcm_, hw) >= 0) snd_pcm_hw_params_get_period_size_min(hw, &periodMin, nullptr);
    }
    bool lowLatency = periodMin > 0 && Configure(format, true, periodMin);
    // The second attempt starts again from the device's full range of settings, so nothing of the
    // failed first one remains.
    if (!lowLatency && !Configure(format, false, periodMin)) {
        Close();
        return false;
    }
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    int err = snd_pcm_sw_params_current(pcm_, sw);
    // The stream starts by itself once one period is queued, and a waiting thread is woken when
    // one period is free.
    if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm_, sw, periodSize_);
    if (err >= 0) err = snd_pcm_sw_params_set_avail_min(pcm_, sw, periodSize_);
    if (err >= 0) err = snd_pcm_sw_params(pcm_, sw);
    if (err < 0) {
        Log(kLogError, AlsaFailure(role_, "snd_pcm_sw_params", err));
        Close();
        return false;
    }
    if (format_ != SND_PCM_FORMAT_FLOAT_LE)
        Log(kLogInfo, std::string("ALSA: device refuses FLOAT_LE, converting to ") + snd_pcm_format_name(format_));
    frameBytes_ = SampleBytes(format_) * channels_;
    const std::size_t samples = static_cast<std::size_t>(bufferSize_) * static_cast<std::size_t>(channels_);
    // Room for a whole device buffer, because maxBlockFrames_ below lets a single block be that
    // large.
    scratch_.assign(samples, 0.0f);
    converted_.assign(format_ == SND_PCM_FORMAT_FLOAT_LE ? 0 : samples * static_cast<std::size_t>(SampleBytes(format_)), 0);
    flushes_ = true;
    minFreeFrames_ = 1;
    maxBlockFrames_ = static_cast<std::int32_t>(bufferSize_);
    softClip_ = false;
    format.sampleRate = rate_;
    format.channels = channels_;
    format.bufferFrames = static_cast<std::int32_t>(bufferSize_);
    LogInit(lowLatency, periodMin);
    return true;
}

// The 16-bit role.

Alsa16BitOutput::Alsa16BitOutput(AudioEngine& engine, AudioOutputHooks hooks)
    : AlsaOutputBase(engine, std::move(hooks), "ALSA 16-bit") {}

// Always 16-bit stereo. The default device is opened briefly to learn its rate, closed, and then
// the chosen device is opened. If that first look fails, the requested rate is kept and opening
// goes on.
bool Alsa16BitOutput::Open(AudioDeviceFormat& format) {
    Close();
    // The rate the default device runs at without resampling, whichever device is chosen.
    if (OpenPcm("default")) {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        unsigned rate = static_cast<unsigned>(std::max(format.sampleRate, 1));
        // With resampling off, the nearest rate is one the device itself supports; with it on,
        // ALSA could accept the requested rate and hide the difference.
        if (snd_pcm_hw_params_any(pcm_, hw) >= 0 && snd_pcm_hw_params_set_rate_resample(pcm_, hw, 0) >= 0 &&
            snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE) >= 0 &&
            snd_pcm_hw_params_set_channels(pcm_, hw, 2) >= 0 &&
            snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr) >= 0 && rate > 0 &&
            static_cast<std::int32_t>(rate) != format.sampleRate) {
            Log(kLogInfo, "ALSA 16-bit: aligning sample rate to system mix rate " + std::to_string(rate) + " Hz (was " +
                              std::to_string(format.sampleRate) + " Hz)");
            format.sampleRate = static_cast<std::int32_t>(rate);
        }
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }

    const bool useDefault = format.deviceId.empty() || format.deviceId == "default";
    const std::string id = useDefault ? "default" : format.deviceId;
    // A device other than the default must be in the current list, so an id that has vanished is
    // refused before it is opened.
    if (!useDefault) {
        const auto listed = ListAlsaOutputs();
        if (std::none_of(listed.begin(), listed.end(), [&](const AudioDeviceInfo& d) { return d.id == id; })) {
            Log(kLogError, "Failed to create ALSA 16-bit device (not in the device list: " + id + ")");
            return false;
        }
    }
    if (!OpenPcm(id, "Failed to create ALSA 16-bit device: ")) return false;
    ringBytes_ = Alsa16BitRingBytes(format.sampleRate);
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = static_cast<unsigned>(std::max(format.sampleRate, 1));
    // Bytes to frames: at 48000 Hz the ring is 32768 bytes, so 8192 frames are requested.
    snd_pcm_uframes_t buffer = ringBytes_ / 4;
    unsigned periods = 4;
    const char* call = "snd_pcm_hw_params_any";
    int err = snd_pcm_hw_params_any(pcm_, hw);
    if (err >= 0) {
        call = "snd_pcm_hw_params_set_access";
        err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    }
    if (err >= 0) {
        call = "snd_pcm_hw_params_set_format";
        err = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE);
    }
    if (err >= 0) {
        call = "snd_pcm_hw_params_set_channels";
        err = snd_pcm_hw_params_set_channels(pcm_, hw, 2);
    }
    if (err >= 0) {
        call = "snd_pcm_hw_params_set_rate_near";
        err = snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr);
    }
    if (err >= 0) {
        call = "snd_pcm_hw_params_set_buffer_size_near";
        err = snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer);
    }
    // Four periods are a wish: a refusal is not stored in err and does not stop the opening.
    if (err >= 0) snd_pcm_hw_params_set_periods_near(pcm_, hw, &periods, nullptr);
    if (err >= 0) {
        call = "snd_pcm_hw_params";
        err = snd_pcm_hw_params(pcm_, hw);
    }
    if (err >= 0) {
        snd_pcm_hw_params_get_buffer_size(hw, &bufferSize_);
        snd_pcm_hw_params_get_period_size(hw, &periodSize_, nullptr);
        snd_pcm_hw_params_get_rate(hw, &rate, nullptr);
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        call = "snd_pcm_sw_params";
        err = snd_pcm_sw_params_current(pcm_, sw);
        // The stream starts only when the buffer is completely full, which the silence written by
        // StartDevice brings about at once.
        if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm_, sw, bufferSize_);
        if (err >= 0) err = snd_pcm_sw_params_set_avail_min(pcm_, sw, k16BitMinFreeBytes / 4);
        if (err >= 0) err = snd_pcm_sw_params(pcm_, sw);
    }
    if (err < 0) {
        Log(kLogError, "Failed to create ALSA 16-bit device: " + AlsaCallFailure(call, err));
        Close();
        return false;
    }
    format_ = SND_PCM_FORMAT_S16_LE;
    rate_ = static_cast<std::int32_t>(rate);
    channels_ = 2;
    frameBytes_ = 4;
    // Replaces the size asked for with the one granted, which the log line below reports.
    ringBytes_ = static_cast<std::uint32_t>(bufferSize_ * 4);
    const std::size_t samples = static_cast<std::size_t>(std::max(format.bufferFrames, 1)) * 2;
    scratch_.assign(samples, 0.0f);
    // Two bytes for each 16-bit sample; Deliver writes the converted block here.
    converted_.assign(samples * 2, 0);
    // Deliver then never takes a flush request in this role, so queued frames are played out.
    flushes_ = false;
    minFreeFrames_ = k16BitMinFreeBytes / 4;
    // A block is limited by the caller's bufferFrames, not by the ring, so a large free space is
    // filled over several turns.
    maxBlockFrames_ = std::max(format.bufferFrames, 1);
    softClip_ = true;
    format.sampleRate = rate_;
    format.channels = 2;
    format.deviceName = AlsaDeviceName(id, "ALSA 16-bit");
    Log(kLogInfo, "ALSA 16-bit initialized, buffer size: " + std::to_string(ringBytes_));
    return true;
}

}  // namespace qrtn
