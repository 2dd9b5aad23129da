/*
 * Turns blocked signals into records that can be read: QuitSet supplies the same set to the thread
 * mask and to signalfd, and Take drains the descriptor.
 */
#include "platform/QuitSignals.h"

#include <signal.h>
#include <sys/signalfd.h>

namespace qrtn::platform {

namespace {

sigset_t QuitSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void BlockQuitSignals() noexcept {
    const sigset_t set = QuitSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QuitSignals::QuitSignals() {
    // A signal left unblocked would take its default action and end the process instead of waiting
    // in the descriptor.
    BlockQuitSignals();
    const sigset_t set = QuitSet();
    fd_.Reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

int QuitSignals::Take() noexcept {
    if (!fd_.valid()) return 0;
    int first = 0;
    signalfd_siginfo info;
    // SFD_NONBLOCK makes read fail once nothing is pending, which ends the loop.
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (first == 0) first = static_cast<int>(info.ssi_signo);
    }
    return first;
}

}  // namespace qrtn::platform
