/*
 * Runs a callback-driven audio driver on a host thread of its own and feeds it stereo blocks from
 * the engine. The opening thread steers the host thread through a message queue and waits for its
 * replies on one event: first that the loop is up, then that the init message has been handled.
 * The driver's threads enter through static functions, and what they announce (rate, period,
 * xruns) is parked in atomics that the next buffer switch takes over before it renders. A switch
 * offers the engine the scratch block for interleaved floats and converts the result into the
 * driver's two channel buffers. Opening comes before starting; closing ends the host thread, which
 * stops and destroys the driver, or abandons that thread if it does not end in time.
 */
#include "audio/engine/CallbackDriverOutput.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "audio/engine/JackDriver.h"
#include "audio/engine/SoftClip.h"
#include "core/Log.h"
#include "platform/ThreadName.h"

namespace qrtn {

namespace {

// These numbers travel only through this host's own queue; the message loop passes over a value it
// does not know.
constexpr int kMessageInit = 1124;
constexpr int kMessageQuit = 1125;
// Not a driver message: the driver's server went away.
constexpr int kMessageVanished = 1126;
constexpr std::int64_t kTooSmallLogIntervalMs = 5000;
// The longest period a driver may switch to later (JACK's own limit): the engine's meters are
// sized for it once, so a longer period never reaches them unmeasured.
constexpr std::int32_t kLargestDriverPeriod = 8192;
// Each turn sleeps at least 1 ms, so a drain gives a running switch about 100 ms and then goes on
// whether or not it has finished.
constexpr int kCallbackDrainWaits = 100;

// A progress line on standard output, flushed at once.
[[gnu::format(printf, 1, 2)]] void Say(const char* format, ...) {
    // Callers leave out the trailing newline, since it is added here. The flush puts the line out
    // before a driver call that may block for long.
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Set by one thread, waited for by another; a successful wait clears it again.
class AutoResetEvent {
public:
    // The flag outlasts the notification, so a Set that comes before the wait is not lost.
    void Set() {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        changed_.notify_all();
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }
    // On a timeout the flag stays as it is, so a Set that arrives late remains pending until a
    // later wait or a Reset takes it.
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return signalled_; })) return false;
        signalled_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

// First in, first out, with any number of posting threads. Take blocks without a limit, so the
// thread that reads the queue can only be ended by a message.
class MessageQueue {
public:
    void Post(int message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        changed_.notify_one();
    }
    int Take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !messages_.empty(); });
        const int message = messages_.front();
        messages_.pop_front();
        return message;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<int> messages_;
};

// A range check is enough because the enum's values run from 16 to 20 without a gap.
bool KnownSampleType(std::int32_t type) noexcept { return type >= kSampleInt16 && type <= kSampleFloat64; }

// Copying bytes instead of assigning through a cast pointer makes no demand on the buffer's
// alignment. The index counts samples: a 16-bit value at index 3 lands in bytes 6 and 7. Float and
// double go through here too.
template <typename Integer>
void Store(void* buffer, std::int32_t index, Integer value) noexcept {
    std::memcpy(static_cast<std::uint8_t*>(buffer) + static_cast<std::size_t>(index) * sizeof(Integer), &value,
                sizeof(Integer));
}

}  // namespace

// Meant for log lines: an unlisted number gives "Unknown", which is why the callers print the raw
// value beside it.
const char* CallbackSampleTypeName(std::int32_t type) noexcept {
    switch (type) {
        case kSampleInt16: return "Int16LSB";
        case kSampleInt24: return "Int24LSB";
        case kSampleInt32: return "Int32LSB";
        case kSampleFloat32: return "Float32LSB";
        case kSampleFloat64: return "Float64LSB";
        default: return "Unknown";
    }
}

// The default of 4 serves Int32, Float32 and unlisted types alike, matching the 32-bit layout that
// the conversion falls back to.
std::int32_t CallbackSampleBytes(std::int32_t type) noexcept {
    switch (type) {
        case kSampleInt16: return 2;
        case kSampleInt24: return 3;
        case kSampleFloat64: return 8;
        default: return 4;
    }
}

// A width already known wins. With 0 bytes and type -1, the state before the driver has named its
// type, the result is 4.
std::int32_t CallbackSilenceBytes(std::int32_t bytesPerSample, std::int32_t type) noexcept {
    return bytesPerSample > 0 ? bytesPerSample : CallbackSampleBytes(type);
}

// Splits interleaved stereo into two separate channel buffers. The input must hold 2 * count
// floats and each output count samples of the given type. The pointers are not checked here;
// DeliverBlock does that before it calls.
void ConvertToDriverSamples(std::int32_t type, const float* frames, std::int32_t count, void* left,
                            void* right) noexcept {
    for (std::int32_t i = 0; i < count; ++i) {
        float l = frames[2 * i];
        float r = frames[2 * i + 1];
        switch (type) {
            // Float formats pass on unclipped, even beyond 1.0: the continue belongs to the loop,
            // so it skips both the soft clip and the integer switch below.
            case kSampleFloat32:
                Store(left, i, l);
                Store(right, i, r);
                continue;
            case kSampleFloat64:
                Store(left, i, static_cast<double>(l));
                Store(right, i, static_cast<double>(r));
                continue;
            default:
                break;
        }
        // Must come before the integer casts, because converting a float that is out of the
        // integer's range is undefined behaviour.
        SoftClipFrame(l, r);
        switch (type) {
            // The cast cuts toward zero: a clipped 0.5 becomes 16383, and -1.0 becomes -32767, so
            // -32768 is not produced.
            case kSampleInt16:
                Store(left, i, static_cast<std::int16_t>(l * 32767.0f));
                Store(right, i, static_cast<std::int16_t>(r * 32767.0f));
                break;
            // Samples are packed in three bytes, lowest byte first, with no padding. For -1.0 the
            // value is -8388607, or FF800001 in hex, and the bytes written are 01 00 80. The shift
            // works on the unsigned form so that the sign bits are plain bits.
            case kSampleInt24: {
                const auto a = static_cast<std::int32_t>(l * 8388607.0f);
                const auto b = static_cast<std::int32_t>(r * 8388607.0f);
                auto* outL = static_cast<std::uint8_t*>(left) + 3 * static_cast<std::size_t>(i);
                auto* outR = static_cast<std::uint8_t*>(right) + 3 * static_cast<std::size_t>(i);
                for (int byte = 0; byte < 3; ++byte) {
                    outL[byte] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(a) >> (8 * byte)) & 0xFF);
                    outR[byte] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(b) >> (8 * byte)) & 0xFF);
                }
                break;
            }
            // Takes Int32 and also any type outside the enum, so an unknown format is written four
            // bytes wide, the width CallbackSampleBytes reports for it.
            default:
                // The largest float below 2^31: the soft clip keeps |x| <= 1, so this never overflows.
                Store(left, i, static_cast<std::int32_t>(l * 2147483520.0f));
                Store(right, i, static_cast<std::int32_t>(r * 2147483520.0f));
                break;
        }
    }
}

// Depends on its arguments alone and touches no shared state, so it can answer on any driver
// thread without waiting. The value counts only for selector 1: asked about 3 it answers 1, asked
// about 4 it answers 0.
std::int32_t CallbackDriverMessageAnswer(std::int32_t selector, std::int32_t value) noexcept {
    switch (selector) {
        case 1:  // is this selector supported?
            return (value == 2 || value == 3 || value == 5 || value == 6 || value == 7 || value == 8) ? 1 : 0;
        case 2:  // host engine version
            return 2;
        // The 1 is merely an acknowledgement; nothing is reset or resynchronised as a result.
        case 3:  // reset request
        case 5:  // resync request
        case 6:  // latencies changed
            return 1;
        default:
            return 0;
    }
}

// Everything the host thread and the driver's callbacks share. It lives as long as the output or
// the host thread, whichever ends last: an abandoned thread keeps it alive.
class CallbackHost : public std::enable_shared_from_this<CallbackHost> {
public:
    // The engine is held by reference and must outlive this object, which an abandoned host thread
    // can keep alive after the output has gone.
    CallbackHost(AudioEngine& engine, AudioOutputHooks hooks) : engine_(engine), hooks_(std::move(hooks)) {
        asioBufferInfos_.reserve(2);
    }

    bool InitializeASIO(AudioDeviceFormat& format);
    bool StartDriver();
    void ShutdownASIO();
    const AudioOutputStats& stats() const { return stats_; }

private:
    void AsioThreadMain();
    void HandleInit();
    bool LoadAsioDriver();
    bool SafeAsioInit(bool& threw, std::string& what);
    std::string SafeAsioGetErrorMessage();
    void ReleaseDriver();
    void EndDriver();
    void ReportVanished();
    void Abandon();
    bool WaitForThreadEnd(std::chrono::milliseconds limit);

    // Driver threads.
    static void BufferSwitchEntry(void* context, std::int32_t half) {
        static_cast<CallbackHost*>(context)->AsioBufferSwitch(half);
    }
    // Zero stands for "nothing pending" in pendingRate_, so only finite positive rates are let in.
    // Two changes between switches leave just the later one.
    static void SampleRateEntry(void* context, double rate) {
        // Taken over by the next buffer switch, before its render.
        if (rate > 0.0 && std::isfinite(rate)) static_cast<CallbackHost*>(context)->pendingRate_.store(rate);
    }
    static std::int32_t MessageEntry(void*, std::int32_t selector, std::int32_t value) {
        return CallbackDriverMessageAnswer(selector, value);
    }
    static void BufferSizeEntry(void* context, std::int32_t frames) {
        static_cast<CallbackHost*>(context)->PrepareBufferSize(frames);
    }
    // Adding rather than setting a flag keeps several xruns between two switches apart.
    static void XrunEntry(void* context) { static_cast<CallbackHost*>(context)->pendingXruns_.fetch_add(1); }
    static void ShutdownEntry(void* context, const char* reason) {
        static_cast<CallbackHost*>(context)->OnVanished(reason);
    }
    void AsioBufferSwitch(std::int32_t half) noexcept;
    DeviceBlock ObtainBlock(void* left, void* right) noexcept;
    bool DeliverBlock(const DeviceBlock& block, void* left, void* right) noexcept;
    void WriteSilence(void* left, void* right, std::int32_t bytes) noexcept;
    void CallOutputReady() noexcept;
    void GrowScratch(std::int32_t frames);
    void PrepareBufferSize(std::int32_t frames);
    void OnVanished(const char* reason);

    AudioEngine& engine_;
    AudioOutputHooks hooks_;
    // Written before the host thread is created, so that thread can read it without a lock.
    std::string deviceId_;

    // Interface thread and host thread.
    std::thread asioThread_;
    MessageQueue queue_;
    // Used twice during an open: once for "the loop is ready" and once for "the init message was
    // handled". It carries no outcome; that is in asioInitSucceeded_.
    AutoResetEvent asioInitEvent_;
    // Guards threadEnded_. Together with the condition variable it gives a join with a time limit,
    // which std::thread does not offer.
    std::mutex endMutex_;
    std::condition_variable endChanged_;
    bool threadEnded_ = false;
    std::atomic<bool> asioThreadAlive_{false};
    std::atomic<bool> asioInitSucceeded_{false};
    // Tells an init that returns late that its caller has given up, so that the driver is dropped
    // without being set up.
    std::atomic<bool> abandoned_{false};

    // Host thread; read by the interface thread after an init and by the driver's threads.
    std::unique_ptr<CallbackDriver> asioDriver_;
    // Two records, left then right, once set-up has reached the buffer step. The driver keeps
    // writing addresses into them, so they must not move or be cleared while it has buffers.
    std::vector<CallbackBufferInfo> asioBufferInfos_;
    std::int32_t asioInputChannels_ = 0;
    std::int32_t asioOutputChannels_ = 0;
    std::int32_t asioMaxBufferSize_ = 0;
    // Set by the host thread during init and later changed only by the buffer switch, which is
    // also where it is turned into the length of a period.
    double asioSampleRate_ = 44100.0;
    bool asioOutputReadySupported_ = false;
    std::string driverName_;

    // The scratch only grows, outside the buffer switch; the blocks it replaced stay until the end,
    // so a switch never reads freed memory and never frees.
    std::mutex scratchMutex_;
    // Guarded by scratchMutex_ and touched only while growing; the newest and largest block is the
    // last one.
    std::vector<std::unique_ptr<float[]>> scratchBlocks_;
    std::atomic<float*> scratchData_{nullptr};
    // Counted in floats, two to a frame. Stored after the pointer, so whoever sees the new count
    // also gets a block at least that long.
    std::atomic<std::int64_t> scratchFloats_{0};

    // The driver's threads.
    std::atomic<std::int32_t> asioBufferSize_{0};
    // The size that applies from the next switch on. The switch copies it into asioBufferSize_, so
    // the size in use does not change in the middle of a block.
    std::atomic<std::int32_t> pendingBufferSize_{0};
    std::atomic<double> pendingRate_{0.0};
    std::atomic<std::uint32_t> pendingXruns_{0};
    // Raised for the whole of a switch, early returns included, so the host thread can tell when
    // the driver's buffers are no longer in use.
    std::atomic<bool> asioInCallback_{false};
    // Goes from false to true once and is not cleared again; from then on switches return without
    // rendering.
    std::atomic<bool> vanished_{false};
    std::atomic<std::int32_t> asioBytesPerSample_{0};
    // A negative value means the driver has not named its type yet, and ObtainBlock then asks
    // again.
    std::atomic<std::int32_t> asioSampleType_{-1};
    // Starts one full interval below zero, so the first report gets through whatever the clock
    // reads.
    std::atomic<std::int64_t> lastTooSmallLogMs_{-kTooSmallLogIntervalMs};
    std::atomic<bool> unknownTypeWarned_{false};
    // Filled before the vanished message is posted; the queue's lock makes the text visible to the
    // host thread that logs it.
    std::array<char, 128> vanishReason_{};
    AudioOutputStats stats_;

    friend class CallbackDriverOutput;
};

// Reads only the device id from the format and fills in the rest on success; after a failure the
// other fields are as the caller left them. Once the host thread exists, a failed open either
// waits for it to end or abandons it.
bool CallbackHost::InitializeASIO(AudioDeviceFormat& format) {
    // An abandoned thread may still be inside the driver, so no second session is begun beside it.
    if (engine_.asioHardKilled()) {
        Log(kLogWarn,
            "InitializeASIO: refused \xE2\x80\x94 previous JACK session was hard-killed (driver state forfeit until app "
            "restart).");
        return false;
    }
    deviceId_ = format.deviceId;
    Say("\n[JACK] === Initializing JACK via host thread ===");
    Say("[JACK] Selected device ID: %s", deviceId_.c_str());
    Say("[JACK] Starting host thread...");
    try {
        // The hook raises the same exception a failed thread creation would, so both take the same
        // way out.
        if (hooks_.failThreadStart) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // The thread shares ownership of this object. Without that, a detached thread would be
        // left using freed state once the output lets go.
        std::shared_ptr<CallbackHost> keep = shared_from_this();
        asioThread_ = std::thread([keep] { keep->AsioThreadMain(); });
    } catch (const std::system_error&) {
        Say("[JACK] ERROR: Failed to create JACK thread");
        return false;
    }
    Say("[JACK] Waiting for thread to initialize...");
    if (!asioInitEvent_.WaitFor(hooks_.hostReadyWait)) {
        Say("[JACK] ERROR: Thread initialization timeout");
        // Should the thread ever get to its loop, it ends there at once.
        queue_.Post(kMessageQuit);
        Abandon();
        return false;
    }
    // The thread sets this flag before it signals the event, so after a successful wait it can be
    // relied on.
    if (!asioThreadAlive_.load()) {
        Say("[JACK] ERROR: Thread failed to start");
        WaitForThreadEnd(hooks_.hostQuitWait);
        return false;
    }
    Say("[JACK] Posting init message to host thread...");
    // A leftover signal has to go before the message is posted; cleared afterwards, it could wipe
    // out the host thread's reply.
    asioInitEvent_.Reset();
    queue_.Post(kMessageInit);
    // If the thread is still stuck in the driver, the shutdown's own wait runs out as well and the
    // thread is abandoned.
    if (!asioInitEvent_.WaitFor(hooks_.hostInitWait)) {
        Say("[JACK] ERROR: JACK init timeout");
        ShutdownASIO();
        return false;
    }
    if (!asioInitSucceeded_.load()) {
        Say("[JACK] JACK initialization failed in host thread");
        Log(kLogError, "JACK init failed for: " + deviceId_);
        ShutdownASIO();
        return false;
    }
    Say("[JACK] === JACK INITIALIZED SUCCESSFULLY ===");
    Log(kLogInfo, "JACK initialized: " + deviceId_ + ", buffer: " + std::to_string(asioBufferSize_.load()) + " samples");
    // The fraction is dropped: 44100.5 is reported as 44100.
    format.sampleRate = static_cast<std::int32_t>(asioSampleRate_);
    format.channels = 2;
    format.bufferFrames = asioBufferSize_.load();
    // Covers later period changes too: a driver maximum of 1024 still gives 8192, while 16384 is
    // kept as it is.
    format.largestBlockFrames = std::max(kLargestDriverPeriod, asioMaxBufferSize_);
    format.deviceName = driverName_;
    return true;
}

// A missing driver, a result other than 0 and an exception all count as the same failure. The
// driver is not released here; that is left to the shutdown.
bool CallbackHost::StartDriver() {
    std::int32_t result = kDriverError;
    if (asioDriver_) {
        try {
            result = asioDriver_->start();
        } catch (...) {
            result = kDriverError;
        }
    }
    if (result != kDriverOk) {
        Log(kLogError, "JACK: start failed during Initialize");
        return false;
    }
    return true;
}

// True means the thread has been joined. False leaves it running and joinable, and ShutdownASIO
// then abandons it.
bool CallbackHost::WaitForThreadEnd(std::chrono::milliseconds limit) {
    std::unique_lock lock(endMutex_);
    if (!endChanged_.wait_for(lock, limit, [this] { return threadEnded_; })) return false;
    lock.unlock();
    asioThread_.join();
    return true;
}

void CallbackHost::Abandon() {
    // A thread stuck inside the driver cannot be ended safely: it keeps the driver and this
    // state, and the role stays refused until the program restarts.
    abandoned_.store(true);
    // Destroying a std::thread that is still joinable would terminate the program, so it is let go
    // here.
    asioThread_.detach();
    engine_.MarkAsioHardKilled();
    Say("[JACK] Abandoned host thread: driver state forfeit until app restart");
}

// Can be called again: after a join or a detach the thread is no longer joinable, and only the
// progress lines remain. That happens when a failed open is followed by Close.
void CallbackHost::ShutdownASIO() {
    Say("[JACK] Shutting down JACK...");
    if (asioThread_.joinable()) {
        Say("[JACK] Sending quit message to host thread...");
        queue_.Post(kMessageQuit);
        if (!WaitForThreadEnd(hooks_.hostQuitWait)) {
            Say("[JACK] WARNING: Thread did not exit, abandoning it...");
            Abandon();
        }
    }
    Say("[JACK] Shutdown complete");
}

void CallbackHost::AsioThreadMain() {
    platform::NameThread(::pthread_self(), "qrtn-audio-host");
    Say("[JACK Thread] Starting host thread...");
    asioThreadAlive_.store(true);
    Say("[JACK Thread] Thread ready, entering message loop");
    // Comes after the alive flag, which the opener reads as soon as this wakes it.
    asioInitEvent_.Set();
    for (;;) {
        const int message = queue_.Take();
        if (message == kMessageQuit) {
            Say("[JACK Thread] Received quit message");
            break;
        }
        if (message == kMessageInit) {
            HandleInit();
            // Signalled after a failed init as well, or the opener would sit out its whole time
            // limit.
            asioInitEvent_.Set();
        } else if (message == kMessageVanished) {
            ReportVanished();
        }
    }
    Say("[JACK Thread] Exiting message loop");
    // The driver is stopped and destroyed on this thread, before the end is announced, so whoever
    // has joined the thread knows the driver is gone.
    EndDriver();
    asioThreadAlive_.store(false);
    Say("[JACK Thread] Thread finished");
    std::lock_guard lock(endMutex_);
    threadEnded_ = true;
    endChanged_.notify_all();
}

bool CallbackHost::LoadAsioDriver() {
    Say("[JACK] Loading driver: %s", deviceId_.c_str());
    try {
        // A factory from the hooks goes first; when there is none, or it returns null for this id,
        // the JACK driver is made instead.
        if (hooks_.callbackDriver) asioDriver_ = hooks_.callbackDriver(deviceId_);
        if (!asioDriver_) asioDriver_ = std::make_unique<JackDriver>(deviceId_);
    } catch (const std::exception& e) {
        Say("[JACK] ERROR: %s", e.what());
        return false;
    }
    Say("[JACK] Driver object created successfully!");
    return true;
}

// Keeps two failures apart: a false from the driver leaves threw false, while an exception sets it
// and puts its text in what.
bool CallbackHost::SafeAsioInit(bool& threw, std::string& what) {
    threw = false;
    try {
        return asioDriver_->init();
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    threw = true;
    return false;
}

// Keeps at most 127 bytes of the driver's text, and an exception thrown while asking becomes a
// fixed text, so reporting an error cannot itself fail the init.
std::string CallbackHost::SafeAsioGetErrorMessage() {
    try {
        std::string text = asioDriver_->getErrorMessage();
        if (text.size() > 127) text.resize(127);
        return text;
    } catch (...) {
        return "getErrorMessage crashed";
    }
}

void CallbackHost::ReleaseDriver() { asioDriver_.reset(); }

// Sets the driver up step by step and reports success only at the very end. Each failure return
// after loading releases the driver first, so EndDriver later finds nothing to stop.
void CallbackHost::HandleInit() {
    asioInitSucceeded_.store(false);
    Say("[JACK Thread] Received init message");
    if (!LoadAsioDriver()) {
        Say("[JACK Thread] ERROR: LoadAsioDriver failed");
        return;
    }
    Say("[JACK Thread] Driver loaded, calling init()...");
    bool threw = false;
    std::string what;
    bool ok = SafeAsioInit(threw, what);
    if (threw) {
        Say("[JACK Thread] EXCEPTION in init()! %s", what.c_str());
        ok = SafeAsioInit(threw, what);
        if (threw) Say("[JACK Thread] EXCEPTION in init() retry! %s", what.c_str());
    }
    // A plain false earns one more attempt. False then true makes two calls, an exception followed
    // by false leads to a third, and two exceptions in a row end the attempts.
    if (!ok && !threw) ok = SafeAsioInit(threw, what);
    if (abandoned_.load()) {
        // Nobody waits any more: the driver is let go without further calls.
        ReleaseDriver();
        return;
    }
    if (!ok) {
        Say("[JACK Thread] ERROR: init() failed: %s", SafeAsioGetErrorMessage().c_str());
        ReleaseDriver();
        return;
    }
    Say("[JACK Thread] init() succeeded!");
    try {
        if (asioDriver_->getChannels(asioInputChannels_, asioOutputChannels_) != kDriverOk || asioOutputChannels_ < 2) {
            Say("[JACK Thread] ERROR: getChannels failed or < 2 outputs");
            ReleaseDriver();
            return;
        }
        Say("[JACK Thread] Channels: %ld in, %ld out", static_cast<long>(asioInputChannels_),
            static_cast<long>(asioOutputChannels_));
        std::int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        if (asioDriver_->getBufferSize(minimum, maximum, preferred, granularity) != kDriverOk || preferred < 1 ||
            preferred > kLargestDriverPeriod) {
            Say("[JACK Thread] ERROR: getBufferSize failed");
            ReleaseDriver();
            return;
        }
        // Both sizes start out equal, so the first switch sees no change of period.
        asioBufferSize_.store(preferred);
        pendingBufferSize_.store(preferred);
        asioMaxBufferSize_ = maximum;
        // Sized for the driver's maximum rather than the preferred period, so growing up to it
        // later needs no new memory: 1024 frames take 2048 floats.
        GrowScratch(maximum);
        Say("[JACK Thread] Buffer: min=%ld, max=%ld, preferred=%ld", static_cast<long>(minimum),
            static_cast<long>(maximum), static_cast<long>(preferred));
        double rate = 0.0;
        // Written as a negated range so that NaN, which fails every comparison, also ends up at
        // 44100.
        if (asioDriver_->getSampleRate(rate) != kDriverOk || !(rate >= 1.0 && rate <= 768000.0)) rate = 44100.0;
        asioSampleRate_ = rate;
        Say("[JACK Thread] Sample rate: %.0f Hz", rate);

        // The defaults already describe output channel 0, so only the second record needs its
        // channel number.
        asioBufferInfos_.assign(2, CallbackBufferInfo{});
        asioBufferInfos_[1].channel = 1;
        CallbackDriverCallbacks callbacks;
        // A bare pointer is enough: the host thread holds a shared reference to this object until
        // after it has destroyed the driver.
        callbacks.context = this;
        callbacks.bufferSwitch = &BufferSwitchEntry;
        callbacks.sampleRateChanged = &SampleRateEntry;
        callbacks.message = &MessageEntry;
        callbacks.bufferSizeChanged = &BufferSizeEntry;
        callbacks.xrun = &XrunEntry;
        callbacks.shutdown = &ShutdownEntry;
        if (asioDriver_->createBuffers(asioBufferInfos_.data(), 2, preferred, callbacks) != kDriverOk) {
            Say("[JACK Thread] ERROR: createBuffers failed");
            asioBufferInfos_.clear();
            ReleaseDriver();
            return;
        }
        Say("[JACK Thread] Buffers created successfully!");
        // This call serves as a probe: only if it succeeds do the switches call outputReady after
        // their blocks.
        asioOutputReadySupported_ = asioDriver_->outputReady() == kDriverOk;

        CallbackChannelInfo info;
        info.channel = 0;
        info.isInput = 0;
        // Only channel 0 is asked and its type is used for both. A failure does not end the init,
        // since ObtainBlock asks again during playback.
        if (asioDriver_->getChannelInfo(info) == kDriverOk) {
            asioSampleType_.store(info.type);
            asioBytesPerSample_.store(CallbackSampleBytes(info.type));
            Log(kLogInfo, std::string("JACK sample type: ") + CallbackSampleTypeName(info.type) + " (raw=" +
                              std::to_string(info.type) + ")");
        }
        driverName_ = asioDriver_->getDriverName();
    } catch (const std::exception& e) {
        Say("[JACK Thread] EXCEPTION during set-up: %s", e.what());
        // Records are present only once set-up has reached the buffer step. An exception from the
        // disposal is swallowed so that the driver is still released.
        if (!asioBufferInfos_.empty()) {
            try {
                asioDriver_->disposeBuffers();
            } catch (...) {
            }
            asioBufferInfos_.clear();
        }
        ReleaseDriver();
        return;
    }
    Say("[JACK Thread] === JACK INITIALIZED ===");
    Say("[JACK Thread] Driver: %s, Buffer: %ld, Rate: %d Hz", driverName_.c_str(),
        static_cast<long>(asioBufferSize_.load()), static_cast<int>(asioSampleRate_));
    // Stored last, so an opener that sees true also sees the format fields written above.
    asioInitSucceeded_.store(true);
}

// The order matters: stop first so that no new switch is asked for, then let a running one finish,
// and only then take away the buffers it writes to. An exception in one step does not keep the
// next from running.
void CallbackHost::EndDriver() {
    if (!asioDriver_) return;
    try {
        asioDriver_->stop();
    } catch (...) {
    }
    for (int i = 0; i < kCallbackDrainWaits && asioInCallback_.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    try {
        asioDriver_->disposeBuffers();
    } catch (...) {
    }
    ReleaseDriver();
}

// The scratch grows before the size is announced. The other way round, a switch could take the new
// size while the block is still too short and would play silence.
void CallbackHost::PrepareBufferSize(std::int32_t frames) {
    if (frames < 1) return;
    GrowScratch(frames);
    pendingBufferSize_.store(frames);
}

// A request that already fits changes nothing. The product is formed in 64 bits, so doubling a
// large frame count cannot overflow.
void CallbackHost::GrowScratch(std::int32_t frames) {
    const std::int64_t floats = 2 * static_cast<std::int64_t>(frames);
    {
        std::lock_guard lock(scratchMutex_);
        if (floats > scratchFloats_.load()) {
            auto block = std::make_unique<float[]>(static_cast<std::size_t>(floats));
            // The pointer goes first: a switch that paired the new count with the old block would
            // let the engine write past its end.
            scratchData_.store(block.get());
            scratchFloats_.store(floats);
            scratchBlocks_.push_back(std::move(block));
        }
    }
}

void CallbackHost::OnVanished(const char* reason) {
    // Only the first report gets through. Setting the flag here also makes later switches return
    // early.
    if (vanished_.exchange(true)) return;
    // Cut to 127 characters plus the terminator; a null reason becomes an empty text.
    std::snprintf(vanishReason_.data(), vanishReason_.size(), "%s", reason != nullptr ? reason : "");
    engine_.Pause();
    engine_.SetDeviceOpen(false);
    // Runs on a driver thread, so the wait for a running switch and the log line are left to the
    // host thread.
    queue_.Post(kMessageVanished);
}

void CallbackHost::ReportVanished() {
    // No switch runs any more (each one checks the flag first): the event ring is ours now.
    for (int i = 0; i < kCallbackDrainWaits && asioInCallback_.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Log(kLogError, std::string("JACK audio thread: server shut down (") + vanishReason_.data() + "), exiting");
    engine_.HandOverAudioThread();
    engine_.PostTransportState();
}

// The width is per sample and the buffers are per channel: 256 frames of 4 bytes clear 1024 bytes
// on each side. All-zero bytes mean silence in the integer and the float formats alike.
void CallbackHost::WriteSilence(void* left, void* right, std::int32_t bytes) noexcept {
    const auto size = static_cast<std::size_t>(asioBufferSize_.load(std::memory_order_relaxed)) *
                      static_cast<std::size_t>(bytes);
    if (left != nullptr) std::memset(left, 0, size);
    if (right != nullptr) std::memset(right, 0, size);
}

// The exception is caught here because one leaving a noexcept function would terminate the
// program.
void CallbackHost::CallOutputReady() noexcept {
    if (!asioOutputReadySupported_ || !asioDriver_) return;
    try {
        asioDriver_->outputReady();
    } catch (...) {
    }
}

// Gives the engine the scratch block for the current period. When it cannot, it fills the driver's
// buffers with silence itself and returns an empty block.
DeviceBlock CallbackHost::ObtainBlock(void* left, void* right) noexcept {
    const std::int32_t frames = asioBufferSize_.load(std::memory_order_relaxed);
    std::int32_t type = asioSampleType_.load(std::memory_order_relaxed);
    const bool playing = engine_.playing();
    // Normally settled during init; this asks again as long as the driver has not given a usable
    // type.
    if (asioBytesPerSample_.load(std::memory_order_relaxed) < 1 || type < 0) {
        CallbackChannelInfo info;
        bool found = false;
        try {
            found = asioDriver_ && asioDriver_->getChannelInfo(info) == kDriverOk;
        } catch (...) {
        }
        if (found) {
            type = info.type;
            asioSampleType_.store(type, std::memory_order_relaxed);
            asioBytesPerSample_.store(CallbackSampleBytes(type), std::memory_order_relaxed);
            if (!playing)
                engine_.PostLog(AudioLogLine(kLogInfo) << "JACK sample type (lazy): " << CallbackSampleTypeName(type)
                                                        << " (raw=" << type << ")");
        }
    }
    if (type < 0) {
        // No type to convert to: silence of the default width rather than stale audio.
        WriteSilence(left, right, CallbackSilenceBytes(asioBytesPerSample_.load(std::memory_order_relaxed), type));
        return {};
    }
    const std::int64_t floats = scratchFloats_.load(std::memory_order_acquire);
    // A period of 512 frames needs 1024 floats. Growing here would allocate memory on the
    // real-time thread, so the block is given up instead.
    if (floats < 2 * static_cast<std::int64_t>(frames)) {
        const std::int64_t nowMs = MonotonicNs() / 1000000;
        std::int64_t last = lastTooSmallLogMs_.load(std::memory_order_relaxed);
        // At most one line per interval: the exchange succeeds only for the caller that still
        // finds the old time stored.
        if (nowMs - last >= kTooSmallLogIntervalMs &&
            lastTooSmallLogMs_.compare_exchange_strong(last, nowMs, std::memory_order_relaxed))
            engine_.PostLog(AudioLogLine(kLogError) << "JACK callback: buffer too small (have " << floats << ", need "
                                                     << 2 * static_cast<std::int64_t>(frames) << "); emitting silence");
        WriteSilence(left, right, CallbackSilenceBytes(asioBytesPerSample_.load(std::memory_order_relaxed), type));
        CallOutputReady();
        return {};
    }
    return {scratchData_.load(std::memory_order_relaxed), frames};
}

bool CallbackHost::DeliverBlock(const DeviceBlock& block, void* left, void* right) noexcept {
    const std::int32_t type = asioSampleType_.load(std::memory_order_relaxed);
    // The exchange is reached only for an unknown type, so the warning appears once and known
    // types leave the flag alone.
    if (!KnownSampleType(type) && !unknownTypeWarned_.exchange(true))
        engine_.PostLog(AudioLogLine(kLogWarn) << "JACK: unknown sample type " << type
                                                << " \xE2\x80\x94 falling back to Int32LSB layout");
    // If either channel has no buffer, neither is written, but the driver is still told that the
    // output is ready.
    if (left != nullptr && right != nullptr) ConvertToDriverSamples(type, block.data, block.frames, left, right);
    CallOutputReady();
    return true;
}

void CallbackHost::AsioBufferSwitch(std::int32_t half) noexcept {
    // Raised before vanished_ is read. Checked the other way round, a switch could pass the check
    // unseen while the host thread believes none is running.
    asioInCallback_.store(true);
    if (vanished_.load() || asioBufferInfos_.size() < 2) {
        asioInCallback_.store(false);
        return;
    }
    if (hooks_.enterBlock) hooks_.enterBlock();
    const std::int64_t begin = MonotonicNs();
    stats_.turns.fetch_add(1, std::memory_order_relaxed);

    // What the driver's other threads announced since the last switch.
    const std::int32_t size = pendingBufferSize_.load();
    if (size != asioBufferSize_.load(std::memory_order_relaxed)) asioBufferSize_.store(size, std::memory_order_relaxed);
    const double rate = pendingRate_.exchange(0.0);
    // A rate equal to the current one is dropped, so the engine is told only about real changes.
    if (rate > 0.0 && rate != asioSampleRate_) {
        asioSampleRate_ = rate;
        engine_.AdoptDeviceRate(static_cast<std::int32_t>(rate));
        engine_.PostLog(AudioLogLine(kLogInfo) << "JACK sample rate changed to: " << rate);
    }
    if (const std::uint32_t xruns = pendingXruns_.exchange(0); xruns > 0) {
        // fetch_add returns the old total, hence the second addition: with 5 counted so far and 2
        // pending, the event carries 7.
        const std::uint64_t count = stats_.xruns.fetch_add(xruns, std::memory_order_relaxed) + xruns;
        engine_.PostEvent(EvtXrun{static_cast<std::int32_t>(count)});
    }

    const auto which = static_cast<std::size_t>(half != 0 ? 1 : 0);
    // Read afresh at each switch, because the driver may have moved its buffers since the last
    // one.
    void* left = asioBufferInfos_[0].buffers[which];
    void* right = asioBufferInfos_[1].buffers[which];
    const bool delivered = engine_.RunBlockCycle([&] { return ObtainBlock(left, right); },
                                                 [&](const DeviceBlock& block) { return DeliverBlock(block, left, right); });
    if (delivered) stats_.blocks.fetch_add(1, std::memory_order_relaxed);

    const std::int64_t spent = MonotonicNs() - begin;
    stats_.engineNs.fetch_add(spent, std::memory_order_relaxed);
    if (spent > stats_.longestEngineNs.load(std::memory_order_relaxed))
        stats_.longestEngineNs.store(spent, std::memory_order_relaxed);
    // The time the driver allows for a block: 512 frames at 48000 Hz make about 10.67 ms, and a
    // longer turn counts as an overrun.
    const double periodNs = static_cast<double>(asioBufferSize_.load(std::memory_order_relaxed)) * 1e9 / asioSampleRate_;
    if (static_cast<double>(spent) > periodNs) stats_.overruns.fetch_add(1, std::memory_order_relaxed);
    if (hooks_.leaveBlock) hooks_.leaveBlock();
    // Has to be the last step, since the host thread may dispose of the buffers as soon as this
    // reads false.
    asioInCallback_.store(false);
}

CallbackDriverOutput::CallbackDriverOutput(AudioEngine& engine, AudioOutputHooks hooks)
    : host_(std::make_shared<CallbackHost>(engine, std::move(hooks))) {}

CallbackDriverOutput::~CallbackDriverOutput() { Close(); }

bool CallbackDriverOutput::Open(AudioDeviceFormat& format) { return host_ && host_->InitializeASIO(format); }

bool CallbackDriverOutput::Start() { return host_ && host_->StartDriver(); }

// Drops the host after the shutdown, so a second call returns at once and a later Open or Start on
// this output gives false.
void CallbackDriverOutput::Close() {
    if (!host_) return;
    host_->ShutdownASIO();
    host_.reset();
}

// After Close this refers to a shared set of untouched counters. A reference taken earlier belongs
// to the host and must not be kept beyond Close.
const AudioOutputStats& CallbackDriverOutput::stats() const {
    static const AudioOutputStats none;
    return host_ ? host_->stats() : none;
}

}  // namespace qrtn
