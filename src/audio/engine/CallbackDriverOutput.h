#pragma once
// The callback-driver role: a driver that pulls audio from a thread of its own (a JACK client,
// or the tests' simulated driver). The driver is loaded, initialised, queried and released on one
// host thread fed by a blocking message queue; the interface thread waits for that thread with
// bounded waits and abandons it when it does not answer, after which the role is refused for the
// rest of the run. The driver's buffer switch is the engine's audio thread while the role is open:
// it runs the block cycle for exactly one driver buffer and converts it into the driver's sample
// type. Progress lines go to standard output with the prefixes "[JACK]" and "[JACK Thread]".
#include <cstdint>
#include <memory>

#include "audio/engine/AudioOutput.h"
#include "audio/engine/CallbackDriver.h"

namespace qrtn {

class AudioEngine;

// The name of a sample type in log lines ("Unknown" for any other number) and its bytes per
// sample (4 for an unknown type).
const char* CallbackSampleTypeName(std::int32_t type) noexcept;
std::int32_t CallbackSampleBytes(std::int32_t type) noexcept;
// The width of one sample of silence: bytesPerSample when known, else from the type.
std::int32_t CallbackSilenceBytes(std::int32_t bytesPerSample, std::int32_t type) noexcept;
// Interleaved stereo frames into the two channel buffers in the driver's type: the integer types
// through the stereo-linked soft clip and truncation, the float types unchanged, any other type
// laid out as Int32.
void ConvertToDriverSamples(std::int32_t type, const float* frames, std::int32_t count, void* left,
                            void* right) noexcept;
// The host's answer to a driver message.
std::int32_t CallbackDriverMessageAnswer(std::int32_t selector, std::int32_t value) noexcept;

class CallbackHost;

class CallbackDriverOutput final : public AudioOutput {
public:
    // The driver comes from hooks.callbackDriver when it makes one for the device id, else it is a
    // JACK client of the server the id names.
    CallbackDriverOutput(AudioEngine& engine, AudioOutputHooks hooks);
    ~CallbackDriverOutput() override;
    // Starts the host thread and initialises the driver on it; format gets the driver's rate,
    // period and name.
    bool Open(AudioDeviceFormat& format) override;
    // Starts the driver (from the calling thread).
    bool Start() override;
    // Ends the host thread, which stops, disposes and releases the driver.
    void Close() override;
    void RequestStop() override {}
    const AudioOutputStats& stats() const override;

private:
    std::shared_ptr<CallbackHost> host_;
};

}  // namespace qrtn
