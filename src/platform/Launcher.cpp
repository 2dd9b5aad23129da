/*
 * Programs are started through Spawn, which builds the argument vector and resets the signal
 * state, and are waited for through Reap. SpawnDetached reaps on a thread of its own, RunProcess
 * waits before it returns, and SpawnPiped hands the process and its pipes to the caller, who
 * should later call WaitForProcess and ClosePipes. The pipes are opened close-on-exec, so a child
 * keeps only the ends that are duplicated onto its standard descriptors.
 */
#include "platform/Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/FileWrite.h"
#include "platform/ThreadName.h"

extern char** environ;

namespace qrtn::platform {
namespace {

// The exit status of a child, waiting for it; -1 as status when it cannot be had.
int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // This is the raw wait status, not the exit code; RunProcess decodes it.
    return status;
}

// Starts argv[0] (looked up on PATH) with no blocked signals and default handlers, whatever
// thread spawns it; an errno value, 0 on success. Arguments that hold a zero byte are refused.
int Spawn(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions, pid_t& pid,
          char* const* environment = environ) {
    if (arguments.empty() || arguments[0].empty()) return EINVAL;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != std::string::npos) return EINVAL;
        // The pointers refer to the caller's strings, which outlive the call. The cast only
        // satisfies the signature, as posix_spawn does not write to them.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return EINVAL;
    // Blocked and ignored signals survive an exec, so without these two sets a child could inherit
    // a state in which it does not react to SIGTERM, for example.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error = ::posix_spawnp(&pid, argv[0], actions, &attributes, argv.data(), environment);
    ::posix_spawnattr_destroy(&attributes);
    return error;
}

class XdgOpenLauncher final : public Launcher {
public:
    bool Open(std::string_view target) override {
        if (target.empty() || target.front() == '-') return false;
        return SpawnDetached("xdg-open", {std::string(target)});
    }
};

}  // namespace

bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t pid = 0;
    if (Spawn(argv, nullptr, pid) != 0) return false;
    try {
        // The thread gets its own copy of pid, because this function returns while the child may
        // still be running.
        std::thread([pid] {
            NameThread(::pthread_self(), "qrtn-reap");
            Reap(pid);
        }).detach();
    } catch (const std::system_error&) {
        Reap(pid);  // no thread to spare: wait here rather than leave a zombie
    }
    return true;
}

int RunProcess(const std::vector<std::string>& argv, const std::string& stdinPath, const std::string& stdoutPath,
               unsigned flags) {
    const bool throughPipe = (flags & kStdoutThroughPipe) != 0;
    int pipeFds[2] = {-1, -1};
    if (throughPipe && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(),
                                       O_RDONLY, 0);
    // The duplicate on descriptor 1 does not carry the close-on-exec flag, so it stays open in the
    // program while the original closes.
    if (throughPipe)
        ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        ::posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if ((flags & kKeepStderr) == 0) ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = Spawn(argv, &actions, pid);
    ::posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end before reading; otherwise the pipe would never
    // report its end.
    if (throughPipe) {
        ::close(pipeFds[1]);
        if (error == 0) {
            const int out = ::open(stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            char buffer[65536];
            ssize_t n;
            // The pipe is drained even when the output file could not be opened, since a child
            // facing a full pipe would block and never exit. An interrupted read is repeated.
            while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0 && out >= 0) WriteAllBytes(out, std::string_view(buffer, static_cast<size_t>(n)));
            if (out >= 0) ::close(out);
        }
        ::close(pipeFds[0]);
    }
    if (error != 0) return -1;
    // Waiting comes after draining for the same reason. A status of -1 from Reap does not pass
    // WIFEXITED, so it also ends as -1, as does death by a signal.
    const int status = Reap(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PipedProcess::ClosePipes() {
    if (stdoutFd >= 0) ::close(stdoutFd);
    if (stderrFd >= 0) ::close(stderrFd);
    // Resetting both numbers makes a second call do nothing instead of closing descriptors that
    // may have been reused since.
    stdoutFd = stderrFd = -1;
}

int SpawnPiped(const std::vector<std::string>& argv, const std::vector<std::string>& environmentOverrides,
               PipedProcess& process) {
    // The environment: ours without the overridden names, then the overrides.
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const std::string& override : environmentOverrides) {
            const size_t eq = override.find('=');
            // The comparison includes the "=", so the override "LANG=C" compares five characters
            // and removes "LANG=de" but leaves "LANGUAGE=de" alone.
            if (eq != std::string::npos && text.size() > eq && text.compare(0, eq + 1, override, 0, eq + 1) == 0)
                replaced = true;
        }
        if (!replaced) entries.emplace_back(text);
    }
    for (const std::string& override : environmentOverrides) {
        // Malformed overrides are refused before any pipe exists, so nothing needs closing on this
        // return.
        if (override.find('\0') != std::string::npos || override.find('=') == std::string::npos) return EINVAL;
        entries.push_back(override);
    }
    std::vector<char*> environment;
    environment.reserve(entries.size() + 1);
    // These pointers lead into the strings of entries, which must not change until Spawn has
    // returned.
    for (std::string& entry : entries) environment.push_back(entry.data());
    environment.push_back(nullptr);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return errno;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        // The closes below may overwrite errno, so it is saved first.
        const int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        return error;
    }
    // The child performs these actions in the order they are added: both pipe ends must be
    // duplicated onto 1 and 2 before everything from 3 upwards is closed.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int error = Spawn(argv, &actions, pid, environment.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (error != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return error;
    }
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);
    // The process fields are filled only on success. Non-blocking mode was set on the read ends
    // alone, so the child's writes still block as usual.
    process.pid = pid;
    process.stdoutFd = out[0];
    process.stderrFd = err[0];
    return 0;
}

// The test matters because waitpid takes 0 and -1 as requests for other children and could collect
// a status that belongs to another caller.
int WaitForProcess(int pid) { return pid > 0 ? Reap(static_cast<pid_t>(pid)) : -1; }

Launcher& DesktopLauncher() {
    static XdgOpenLauncher launcher;
    return launcher;
}

}  // namespace qrtn::platform
