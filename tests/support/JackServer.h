#pragma once
// A JACK server of the test's own: jackd with the dummy backend under a unique name, started
// with an argument vector and ended by its process id. The server never starts by itself:
// JACK_NO_START_SERVER is set for the test process too, and JACK_DEFAULT_SERVER names this one
// while it lives, so that ALSA's JACK plugin connects to it.
#include <sys/types.h>

#include <string>

namespace qrtn::test {

class JackServer {
public:
    // Starts the server and waits (at most 10 s) until its socket exists; check running().
    // synchronous: every client finishes its period before the server moves on (jackd -S), so a
    // client that comes late delays the period instead of losing it.
    JackServer(const std::string& logFolder, int rate = 48000, int period = 256, bool synchronous = false);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    // The server's socket, which the device lists look for.
    std::string SocketPath() const;
    // Ends the server (SIGTERM, then SIGKILL after 5 s) and waits for it.
    void Stop();
    // Why the server did not start (its log), for skip messages.
    std::string Log() const;

private:
    std::string name_;
    std::string logPath_;
    pid_t pid_ = -1;
};

// Whether jackd is installed.
bool JackdAvailable();

// Every test server's name starts with this, then the test process's id.
inline constexpr char kTestServerPrefix[] = "qrtn_test_";

// Removes the sockets of test servers whose test process has ended: a run killed mid-test leaves
// them, and device lists would show them as running servers.
void RemoveLeftoverServerSockets();

}  // namespace qrtn::test
