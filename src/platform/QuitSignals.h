#pragma once
// SIGTERM, SIGINT and SIGHUP as a quit request: blocked in every thread (they inherit the mask
// of the thread that starts them) and read without blocking from a signalfd, so that no work
// is ever done in a signal handler.
#include "platform/UniqueFd.h"

namespace qrtn::platform {

// Blocks the three signals in the calling thread. Call it first thing in main, before any
// thread exists; child processes are started with an empty mask (Launcher).
void BlockQuitSignals() noexcept;

class QuitSignals {
public:
    // Opens the signalfd for the three signals (blocking them in the calling thread too).
    QuitSignals();
    bool valid() const { return fd_.valid(); }
    // The signal number of the first pending quit signal, taking every pending one; 0 when none.
    int Take() noexcept;

private:
    UniqueFd fd_;
};

}  // namespace qrtn::platform
