#pragma once
// The program from its command line to its exit code: start-up, the main loop and shutdown.
// One function, so that tests can run the whole program in their own process.
#include <cstdint>
#include <functional>

namespace qrtn {

struct AppCore;

// Test seams; empty in the program.
struct ApplicationHooks {
    // On the interface thread, after each frame has been presented (frame counts from 1).
    std::function<void(AppCore& core, std::uint64_t frame)> afterFrame;
};

// 0 after a normal shutdown; 1 when the window system, a 3.3 core OpenGL context or the
// OpenGL entry points could not be set up (an ERROR line then says which, on stderr and in
// the run log). SIGTERM, SIGINT and SIGHUP end the program like the window's close button;
// main blocks them (platform::BlockQuitSignals) before calling this.
int RunApplication(int argc, const char* const* argv, const ApplicationHooks& hooks = {});

}  // namespace qrtn
