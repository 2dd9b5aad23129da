#pragma once
// A callback driver of the tests' own: after start, its thread calls the buffer switch every
// period (at real-time pace or back to back) over buffers it owns, alternating the two halves,
// and records what the host wrote. Rate, period, output count and sample type are set per test;
// faults are injected through the config, and period, rate, xrun and shutdown announcements are
// requested through the probe while it runs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/AudioOutput.h"
#include "audio/engine/CallbackDriver.h"

namespace qrtn::test {

struct SimulatedDriverConfig {
    std::string name = "Simulated Driver";
    double rate = 48000.0;
    std::int32_t minimum = 64;
    std::int32_t maximum = 1024;
    std::int32_t preferred = 256;
    std::int32_t outputs = 2;
    std::int32_t sampleType = kSampleFloat32;
    bool paced = false;
    bool outputReadySupported = true;
    // Faults.
    bool hangInInit = false;          // init never returns until the probe releases it
    std::int32_t initThrows = 0;      // this many init calls throw before one succeeds
    bool initFails = false;           // init reports failure
    bool failSampleRate = false;
    std::int32_t channelInfoFailures = 0;  // this many getChannelInfo calls fail; -1: all of them
    bool failCreateBuffers = false;
    bool failStart = false;
};

// Shared by the driver and the test; outlives the driver.
struct SimulatedDriverProbe {
    std::atomic<int> initCalls{0};
    std::atomic<int> switches{0};
    std::atomic<bool> inInit{false};
    std::atomic<bool> releaseHang{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> running{false};
    // Requests to the driver's thread, taken before its next switch.
    std::atomic<std::int32_t> requestPeriod{0};
    std::atomic<double> requestRate{0.0};
    std::atomic<int> requestXruns{0};
    std::atomic<bool> requestShutdown{false};
    // Switches whose writes reached past the period's frames.
    std::atomic<int> overwrites{0};
    // The frames the last switch wrote (counted from the end of the sentinel).
    std::atomic<std::int32_t> lastWrittenFrames{0};

    // What the host wrote into the two channels, switch after switch (bytes in the driver's type).
    std::mutex mutex;
    std::vector<std::uint8_t> left;
    std::vector<std::uint8_t> right;
    std::size_t captureLimit = 1 << 22;
};

class SimulatedDriver final : public CallbackDriver {
public:
    SimulatedDriver(SimulatedDriverConfig config, std::shared_ptr<SimulatedDriverProbe> probe);
    ~SimulatedDriver() override;

    bool init() override;
    std::string getDriverName() override { return config_.name; }
    std::string getErrorMessage() override { return "simulated init failure"; }
    std::int32_t start() override;
    std::int32_t stop() override;
    std::int32_t getChannels(std::int32_t& inputs, std::int32_t& outputs) override;
    std::int32_t getBufferSize(std::int32_t& minimum, std::int32_t& maximum, std::int32_t& preferred,
                               std::int32_t& granularity) override;
    std::int32_t getSampleRate(double& rate) override;
    std::int32_t getChannelInfo(CallbackChannelInfo& info) override;
    std::int32_t createBuffers(CallbackBufferInfo* infos, std::int32_t channels, std::int32_t frames,
                               const CallbackDriverCallbacks& callbacks) override;
    std::int32_t disposeBuffers() override;
    std::int32_t outputReady() override { return config_.outputReadySupported ? kDriverOk : kDriverError; }

private:
    void AllocateBuffers(std::int32_t frames);
    void ThreadMain();
    void Switch(int half);

    SimulatedDriverConfig config_;
    std::shared_ptr<SimulatedDriverProbe> probe_;
    CallbackBufferInfo* infos_ = nullptr;
    CallbackDriverCallbacks callbacks_;
    std::int32_t frames_ = 0;
    std::int32_t bytes_ = 4;
    // Two halves per channel, each with a sentinel tail after the period.
    std::vector<std::uint8_t> buffers_[2][2];
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int channelInfoCalls_ = 0;
};

// The hooks' driver factory: every id gets a simulated driver with config and probe.
CallbackDriverFactory SimulatedDriverFactory(SimulatedDriverConfig config, std::shared_ptr<SimulatedDriverProbe> probe);

}  // namespace qrtn::test
