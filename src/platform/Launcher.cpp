#include "platform/Launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace qrtn::platform {
namespace {

void Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
    if (program.empty() || program.find('\0') != std::string::npos) return false;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != std::string::npos) return false;
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    // The child starts with no blocked signals and default handlers, whatever thread spawns it.
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return false;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0) return false;
    try {
        std::thread(Reap, pid).detach();
    } catch (const std::system_error&) {
        Reap(pid);  // no thread to spare: wait here rather than leave a zombie
    }
    return true;
}

Launcher& DesktopLauncher() {
    static XdgOpenLauncher launcher;
    return launcher;
}

}  // namespace qrtn::platform
