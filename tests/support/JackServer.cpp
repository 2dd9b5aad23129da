/*
 * Runs jackd as a child process for one test and cleans up after it. The constructor builds a
 * unique name, forks, and polls until the server's socket appears or ten seconds pass. Stop() ends
 * and reaps the child, and both the destructor and a failed start go through it. The process id in
 * the name ties a socket to its test run, which is how RemoveLeftoverServerSockets() finds those
 * whose owner is gone.
 */
#include "support/JackServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/AudioFixtures.h"
#include "support/TempHome.h"

namespace qrtn::test {

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Polls because waitpid has no timeout of its own; the do loop looks at least once, even with a
// timeout of 0.
bool Reaped(pid_t pid, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

}  // namespace

bool JackdAvailable() { return ToolAvailable("jackd"); }

void RemoveLeftoverServerSockets() {
    const std::string prefix = std::string("jack_") + kTestServerPrefix;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(prefix, 0) != 0 || !entry.is_socket(error)) continue;
        // For "jack_qrtn_test_4711_0_1000_0" the number after the prefix is 4711; atol stops at
        // the underscore.
        const pid_t owner = static_cast<pid_t>(std::atol(file.c_str() + prefix.size()));
        // Signal 0 only asks whether the process exists. EPERM would mean that it lives under
        // another user, so only ESRCH permits the removal.
        if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) unlink(entry.path().c_str());
    }
}

JackServer::JackServer(const std::string& logFolder, int rate, int period, bool synchronous) {
    static std::atomic<int> counter{0};
    name_ = kTestServerPrefix + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
    logPath_ = logFolder + "/" + name_ + ".log";
    setenv("JACK_NO_START_SERVER", "1", 1);
    std::vector<std::string> args{"jackd", "-n", name_};
    if (synchronous) args.push_back("-S");
    for (const std::string& a : {std::string("-d"), std::string("dummy"), std::string("-r"), std::to_string(rate),
                                 std::string("-p"), std::to_string(period)})
        args.push_back(a);
    // These pointers lead into args, which must stay unchanged until execvp.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        execvp("jackd", argv.data());
        // _exit skips the exit handlers and stdio buffers that the child copied from the test
        // process.
        _exit(127);
    }
    if (child < 0) return;
    pid_ = child;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Exists(SocketPath())) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > until) {
            Stop();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Set only once the socket exists, so a failed start leaves the variable as it was.
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

JackServer::~JackServer() { Stop(); }

std::string JackServer::SocketPath() const {
    return "/dev/shm/jack_" + name_ + "_" + std::to_string(getuid()) + "_0";
}

void JackServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!Reaped(pid_, 5000)) {
        kill(pid_, SIGKILL);
        Reaped(pid_, 5000);
    }
    pid_ = -1;
    // A server that had to be killed leaves its socket behind.
    unlink(SocketPath().c_str());
}

std::string JackServer::Log() const { return ReadFileBytes(logPath_); }

}  // namespace qrtn::test
