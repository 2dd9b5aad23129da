#pragma once
// A driver that pulls audio through callbacks on a thread of its own (the second output role):
// the host loads it, initialises and queries it, hands it two output buffer records and its
// callbacks, starts and stops it, all from the host thread. Results: 0 is success (init reports
// success as true); a driver may also throw from any call, which the host treats as a failure.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qrtn {

// Sample types of the driver's buffers, in the numbering drivers of this kind use.
enum CallbackSampleType : std::int32_t {
    kSampleInt16 = 16,
    kSampleInt24 = 17,
    kSampleInt32 = 18,
    kSampleFloat32 = 19,
    kSampleFloat64 = 20,
};

inline constexpr std::int32_t kDriverOk = 0;
inline constexpr std::int32_t kDriverError = -1000;

// One channel's buffers: the driver fills in the two halves' addresses at createBuffers (and a
// driver whose addresses move may rewrite them on its callback thread before each switch).
struct CallbackBufferInfo {
    std::int32_t isInput = 0;
    std::int32_t channel = 0;
    void* buffers[2] = {nullptr, nullptr};
};

struct CallbackChannelInfo {
    std::int32_t channel = 0;
    std::int32_t isInput = 0;
    std::int32_t type = -1;
};

// What the driver calls, with the context pointer it was given. bufferSwitch runs on the
// driver's real-time thread; the others may come from any thread of the driver's and must not
// wait for the real-time thread.
struct CallbackDriverCallbacks {
    void* context = nullptr;
    void (*bufferSwitch)(void* context, std::int32_t half) = nullptr;
    void (*sampleRateChanged)(void* context, double rate) = nullptr;
    std::int32_t (*message)(void* context, std::int32_t selector, std::int32_t value) = nullptr;
    // The period is about to become frames; the driver switches to it only after this returns.
    void (*bufferSizeChanged)(void* context, std::int32_t frames) = nullptr;
    void (*xrun)(void* context) = nullptr;
    // The driver's server went away for good: no further buffer switch will come.
    void (*shutdown)(void* context, const char* reason) = nullptr;
};

class CallbackDriver {
public:
    virtual ~CallbackDriver() = default;
    virtual bool init() = 0;
    virtual std::string getDriverName() = 0;
    virtual std::string getErrorMessage() = 0;
    virtual std::int32_t start() = 0;
    virtual std::int32_t stop() = 0;
    virtual std::int32_t getChannels(std::int32_t& inputs, std::int32_t& outputs) = 0;
    virtual std::int32_t getBufferSize(std::int32_t& minimum, std::int32_t& maximum, std::int32_t& preferred,
                                       std::int32_t& granularity) = 0;
    virtual std::int32_t getSampleRate(double& rate) = 0;
    virtual std::int32_t getChannelInfo(CallbackChannelInfo& info) = 0;
    virtual std::int32_t createBuffers(CallbackBufferInfo* infos, std::int32_t channels, std::int32_t frames,
                                       const CallbackDriverCallbacks& callbacks) = 0;
    virtual std::int32_t disposeBuffers() = 0;
    virtual std::int32_t outputReady() = 0;
};

// Makes the driver for a device id; null when the id names none.
using CallbackDriverFactory = std::function<std::unique_ptr<CallbackDriver>(const std::string& deviceId)>;

}  // namespace qrtn
