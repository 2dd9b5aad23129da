#pragma once
// A JACK client that does nothing but count the xruns its server reports: the yardstick for a
// device's own xruns, since the dummy backend reports its late wake-ups even with no client.
// Header-only, so that the benchmarks use it too.
#include <jack/jack.h>

#include <atomic>
#include <string>

namespace qrtn::test {

class IdleJackClient {
public:
    explicit IdleJackClient(const std::string& server) {
        jack_status_t status{};
        client_ = jack_client_open("qrtn_idle", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (client_ == nullptr) return;
        jack_set_xrun_callback(client_, [](void* arg) {
            static_cast<std::atomic<int>*>(arg)->fetch_add(1);
            return 0;
        }, &xruns_);
        jack_activate(client_);
    }
    ~IdleJackClient() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    IdleJackClient(const IdleJackClient&) = delete;
    IdleJackClient& operator=(const IdleJackClient&) = delete;

    bool open() const { return client_ != nullptr; }
    int xruns() const { return xruns_.load(); }

private:
    jack_client_t* client_ = nullptr;
    std::atomic<int> xruns_{0};
};

}  // namespace qrtn::test
