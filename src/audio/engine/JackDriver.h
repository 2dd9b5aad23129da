#pragma once
// The callback driver of the program: a JACK client on a running JACK server, named by the device
// id (empty: the default server). It never starts a server. Two float output ports, connected to
// the server's physical playback ports when it has any; its period is the server's and may change
// while it runs; the server going away is reported through the shutdown callback.
#include <jack/jack.h>

#include <atomic>
#include <string>

#include "audio/engine/CallbackDriver.h"

namespace qrtn {

class JackDriver final : public CallbackDriver {
public:
    explicit JackDriver(std::string server);
    ~JackDriver() override;
    JackDriver(const JackDriver&) = delete;
    JackDriver& operator=(const JackDriver&) = delete;

    bool init() override;
    std::string getDriverName() override;
    std::string getErrorMessage() override { return error_; }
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
    std::int32_t outputReady() override { return kDriverError; }

private:
    static int Process(jack_nframes_t frames, void* arg);
    static int BufferSize(jack_nframes_t frames, void* arg);
    static int SampleRate(jack_nframes_t rate, void* arg);
    static int Xrun(void* arg);
    static void Shutdown(jack_status_t code, const char* reason, void* arg);

    std::string server_;
    std::string error_;
    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    CallbackBufferInfo* infos_ = nullptr;
    CallbackDriverCallbacks callbacks_;
    bool active_ = false;
    // The period the host was told about: a cycle of another length (a change the host has not
    // taken yet) plays silence.
    std::atomic<jack_nframes_t> announced_{0};
};

}  // namespace qrtn
