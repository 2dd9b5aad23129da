/*
 * Starts Xvfb as a child process, reads from a pipe which display number it took, and ends it
 * again. The constructor leaves either name_ or failure_ filled. MakeCurrent saves DISPLAY before
 * replacing it, and the destructor restores it before stopping the server.
 */
#include "support/PrivateDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace qrtn::test {
namespace {

// The descriptor the server writes its display number into.
constexpr int kDisplayFd = 3;
// The upper limit for the wait; a server that reports earlier ends it at once.
constexpr int kStartMilliseconds = 20000;

}  // namespace

PrivateDisplay::PrivateDisplay() {
    int fds[2];
    // Close-on-exec keeps both original ends out of the server; it gets only the copy made by
    // dup2.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kDisplayFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(kDisplayFd);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
    const int error = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    // The parent's write end must be closed before reading, or the pipe would not end when the
    // server exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (error != 0) {
        // The destructor must not signal or wait for a process that never started.
        pid_ = -1;
        ::close(fds[0]);
        failure_ = std::string("Xvfb could not be started: ") + std::strerror(error);
        return;
    }
    // The number comes once the server listens; the pipe ends without one when it gave up.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMilliseconds);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Short waits let the loop check its deadline even when nothing arrives.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // pid_ stays set, so the destructor still ends this server.
    if (number.empty() || number.find('\n') == std::string::npos) {
        failure_ = "Xvfb did not report a display number";
        return;
    }
    // "99\n" becomes ":99".
    name_ = ":" + number.substr(0, number.find('\n'));
}

PrivateDisplay::~PrivateDisplay() {
    if (current_) {
        if (savedDisplay_) ::setenv("DISPLAY", savedDisplay_->c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // A server that does not end within 5 s is killed.
    for (int i = 0; i < 100; ++i) {
        // A successful wait also reaps the child, leaving no zombie.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

void PrivateDisplay::MakeCurrent() {
    // A second call would save this server's own name as the old value.
    if (!Ready() || current_) return;
    if (const char* display = std::getenv("DISPLAY")) savedDisplay_ = display;
    ::setenv("DISPLAY", name_.c_str(), 1);
    current_ = true;
}

}  // namespace qrtn::test
