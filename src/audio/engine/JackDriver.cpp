/*
 * Plays the host's stereo output through a client of a running JACK server. init opens the client,
 * createBuffers registers two ports and keeps the host's buffer array and callbacks, and start
 * activates the client; stop, disposeBuffers and the destructor undo those steps. Once callbacks
 * are registered, JACK enters through the static functions, which get the object back from arg.
 * Process hands the cycle's port memory to the host's array before calling bufferSwitch, and
 * announced_, written by BufferSize, tells it which cycle length to accept.
 */
#include "audio/engine/JackDriver.h"

#include <cstdio>
#include <cstring>

#include "audio/engine/AudioDevices.h"

namespace qrtn {

namespace {

constexpr const char* kClientName = "Quarrytone";

// The raw code comes first, so bits without a text here still show. With JackFailure (0x01) and
// JackServerFailed (0x10) set, the result is "status 0x11: server not running"; with 0x01 alone it
// is just "status 0x1".
std::string StatusText(jack_status_t status) {
    std::string text;
    const auto add = [&](jack_status_t bit, const char* what) {
        if ((status & bit) == 0) return;
        if (!text.empty()) text += ", ";
        text += what;
    };
    add(JackServerFailed, "server not running");
    add(JackServerError, "server error");
    add(JackNoSuchClient, "no such client");
    add(JackLoadFailure, "load failure");
    add(JackInitFailure, "init failure");
    add(JackShmFailure, "shared memory failure");
    add(JackVersionError, "protocol version mismatch");
    add(JackInvalidOption, "invalid option");
    add(JackNameNotUnique, "name not unique");
    char code[32];
    std::snprintf(code, sizeof code, "status 0x%x", static_cast<unsigned>(status));
    return text.empty() ? std::string(code) : std::string(code) + ": " + text;
}

}  // namespace

JackDriver::JackDriver(std::string server) : server_(std::move(server)) {}

// Deactivation comes before the close so that no process cycle runs while the client is torn down.
// After a stop, active_ is already false and only the close remains.
JackDriver::~JackDriver() {
    if (client_ == nullptr) return;
    if (active_) jack_deactivate(client_);
    jack_client_close(client_);
}

bool JackDriver::init() {
    if (client_ != nullptr) return true;
    PreventJackServerAutostart();
    jack_status_t status{};
    // JackNoStartServer makes the open fail when no server runs. JackServerName tells JACK to read
    // the server name argument; without that flag the empty name is ignored.
    int options = JackNoStartServer;
    if (!server_.empty()) options |= JackServerName;
    client_ = jack_client_open(kClientName, static_cast<jack_options_t>(options), &status, server_.c_str());
    if (client_ == nullptr) {
        error_ = "jack_client_open failed (" + StatusText(status) + ")";
        return false;
    }
    return true;
}

std::string JackDriver::getDriverName() { return server_.empty() ? "JACK" : "JACK (" + server_ + ")"; }

std::int32_t JackDriver::getChannels(std::int32_t& inputs, std::int32_t& outputs) {
    if (client_ == nullptr) return kDriverError;
    inputs = 0;
    outputs = 2;
    return kDriverOk;
}

std::int32_t JackDriver::getBufferSize(std::int32_t& minimum, std::int32_t& maximum, std::int32_t& preferred,
                                       std::int32_t& granularity) {
    if (client_ == nullptr) return kDriverError;
    const auto frames = static_cast<std::int32_t>(jack_get_buffer_size(client_));
    // The server alone sets the period, so the range collapses to one value: at a period of 256
    // all three are 256, and granularity 0 says there are no steps between.
    minimum = maximum = preferred = frames;
    granularity = 0;
    return frames > 0 ? kDriverOk : kDriverError;
}

std::int32_t JackDriver::getSampleRate(double& rate) {
    if (client_ == nullptr) return kDriverError;
    rate = static_cast<double>(jack_get_sample_rate(client_));
    return rate > 0.0 ? kDriverOk : kDriverError;
}

std::int32_t JackDriver::getChannelInfo(CallbackChannelInfo& info) {
    // Only output channels 0 and 1 exist; the caller fills in info.channel and info.isInput before
    // the call.
    if (client_ == nullptr || info.isInput != 0 || info.channel < 0 || info.channel > 1) return kDriverError;
    info.type = kSampleFloat32;
    return kDriverOk;
}

std::int32_t JackDriver::createBuffers(CallbackBufferInfo* infos, std::int32_t channels, std::int32_t frames,
                                       const CallbackDriverCallbacks& callbacks) {
    // A registered first port means buffers already exist, so a second call is refused until
    // disposeBuffers has cleared ports_.
    if (client_ == nullptr || infos == nullptr || channels != 2 || frames < 1 || ports_[0] != nullptr)
        return kDriverError;
    const char* names[2] = {"out_1", "out_2"};
    for (int i = 0; i < 2; ++i) {
        ports_[i] = jack_port_register(client_, names[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (ports_[i] == nullptr) {
            error_ = std::string("jack_port_register failed for ") + names[i];
            // If the second port fails, the first is already registered; dropping it here lets a
            // later createBuffers start from empty slots.
            disposeBuffers();
            return kDriverError;
        }
    }
    // Only the pointer is kept, so the host's array of two entries must outlive its use by
    // Process; the callbacks are copied.
    infos_ = infos;
    callbacks_ = callbacks;
    announced_.store(static_cast<jack_nframes_t>(frames));
    // JACK accepts these registrations only while the client is inactive, so they belong here,
    // ahead of jack_activate in start.
    jack_set_process_callback(client_, &JackDriver::Process, this);
    jack_set_buffer_size_callback(client_, &JackDriver::BufferSize, this);
    jack_set_sample_rate_callback(client_, &JackDriver::SampleRate, this);
    jack_set_xrun_callback(client_, &JackDriver::Xrun, this);
    jack_on_info_shutdown(client_, &JackDriver::Shutdown, this);
    return kDriverOk;
}

std::int32_t JackDriver::disposeBuffers() {
    if (client_ == nullptr) return kDriverError;
    for (jack_port_t*& port : ports_) {
        if (port != nullptr) jack_port_unregister(client_, port);
        port = nullptr;
    }
    infos_ = nullptr;
    return kDriverOk;
}

std::int32_t JackDriver::start() {
    if (client_ == nullptr || ports_[0] == nullptr || active_) return kDriverError;
    // Activation has to precede the connections below, since JACK refuses to connect ports of an
    // inactive client.
    if (jack_activate(client_) != 0) {
        error_ = "jack_activate failed";
        return kDriverError;
    }
    active_ = true;
    // Our ports go to the first two physical playback ports; a server without any still runs us.
    if (const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsPhysical | JackPortIsInput)) {
        for (int i = 0; i < 2 && playback[0] != nullptr; ++i) {
            // The list ends with a null entry. With a single playback port, the second pass finds
            // playback[1] null and sends out_2 to playback[0] as well, so neither channel is lost.
            const char* target = playback[i] != nullptr ? playback[i] : playback[0];
            jack_connect(client_, jack_port_name(ports_[i]), target);
            if (playback[i] == nullptr) break;
        }
        jack_free(playback);
    }
    return kDriverOk;
}

std::int32_t JackDriver::stop() {
    if (client_ == nullptr || !active_) return kDriverError;
    active_ = false;
    return jack_deactivate(client_) == 0 ? kDriverOk : kDriverError;
}

int JackDriver::Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackDriver*>(arg);
    // Port memory is fetched anew in each cycle because JACK does not promise the same address in
    // the next one.
    void* left = jack_port_get_buffer(self->ports_[0], frames);
    void* right = jack_port_get_buffer(self->ports_[1], frames);
    if (frames != self->announced_.load(std::memory_order_acquire) || self->infos_ == nullptr) {
        std::memset(left, 0, frames * sizeof(float));
        std::memset(right, 0, frames * sizeof(float));
        return 0;
    }
    self->infos_[0].buffers[0] = left;
    self->infos_[1].buffers[0] = right;
    // The buffer index is always 0: JACK gives one buffer per port and cycle, so buffers[0] is the
    // only slot filled.
    self->callbacks_.bufferSwitch(self->callbacks_.context, 0);
    return 0;
}

int JackDriver::BufferSize(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackDriver*>(arg);
    if (frames == self->announced_.load()) return 0;
    // The host hears of the new period before announced_ changes. Going from 256 to 512, cycles of
    // 512 frames stay silent until this callback has returned and the store below is visible to
    // Process.
    if (self->callbacks_.bufferSizeChanged != nullptr)
        self->callbacks_.bufferSizeChanged(self->callbacks_.context, static_cast<std::int32_t>(frames));
    self->announced_.store(frames, std::memory_order_release);
    return 0;
}

int JackDriver::SampleRate(jack_nframes_t rate, void* arg) {
    auto* self = static_cast<JackDriver*>(arg);
    if (self->callbacks_.sampleRateChanged != nullptr)
        self->callbacks_.sampleRateChanged(self->callbacks_.context, static_cast<double>(rate));
    return 0;
}

int JackDriver::Xrun(void* arg) {
    auto* self = static_cast<JackDriver*>(arg);
    if (self->callbacks_.xrun != nullptr) self->callbacks_.xrun(self->callbacks_.context);
    return 0;
}

// Only passes the reason on; client_ and active_ keep their values.
void JackDriver::Shutdown(jack_status_t, const char* reason, void* arg) {
    auto* self = static_cast<JackDriver*>(arg);
    if (self->callbacks_.shutdown != nullptr) self->callbacks_.shutdown(self->callbacks_.context, reason);
}

}  // namespace qrtn
