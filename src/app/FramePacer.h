#pragma once
// How the main loop spends the time between frames: it waits for input while nothing is busy,
// polls while something is, keeps polling a little after the mouse is let go, and never
// presents faster than the display refreshes when the swap does not wait for it.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/Clock.h"

namespace qrtn {

inline constexpr std::chrono::milliseconds kInputGrace{600};
inline constexpr std::chrono::milliseconds kIdleWait{100};
inline constexpr double kDefaultRefreshHz = 60.0;

// What keeps the loop drawing every frame. Each owner of long-running work adds its flag here.
struct PacingInputs {
    bool mouseButtonHeld = false;    // any of the first three buttons
    bool dragPayloadActive = false;  // a drag-and-drop payload of the interface library
    bool enginePlaying = false;
    bool analysisJobsRunning = false;
    bool importBatchActive = false;
    bool busyFlag = false;  // AnyBusyFlag over the folder scans and the long jobs
    bool libraryPanelBusy = false;    // either library panel works in the background
    bool workspaceAnimating = false;  // either of the workspace's two animation flags
};

// The window library's event poll and timed wait, and a plain sleep; tests fake all three.
class LoopEvents {
public:
    virtual ~LoopEvents() = default;
    virtual void Poll() = 0;
    // Returns at the first event or after timeout.
    virtual void Wait(std::chrono::nanoseconds timeout) = 0;
    virtual void Sleep(std::chrono::nanoseconds duration) = 0;
};

// Written to the run log when the loop ends.
struct LoopStats {
    std::uint64_t iterations = 0;
    std::uint64_t waits = 0;
    std::uint64_t polls = 0;
    std::uint64_t cappedFrames = 0;
    // From the end of the wait or poll to the return of the swap, before any cap sleep.
    std::chrono::nanoseconds longestFrame{0};
};

// "Main loop: N iterations, W waits, P polls, C capped frames, longest frame X ms".
std::string FormatLoopStats(const LoopStats& stats);

// One refresh period of a monitor; 60 Hz when the rate is unknown (0, negative, not finite).
std::chrono::nanoseconds RefreshPeriod(double refreshHz);

class FramePacer {
public:
    FramePacer(const platform::Clock& clock, LoopEvents& events);

    // Top of an iteration: extends the input grace, then polls when anything is busy and
    // otherwise waits at most kIdleWait. True when it polled.
    bool Pace(const PacingInputs& inputs);

    // Right after the swap returned. A frame presented well before one refresh period after
    // the previous one (the swap interval was not honoured) sleeps the rest of the period.
    void FramePresented(double refreshHz);

    const LoopStats& Stats() const { return stats_; }

private:
    using TimePoint = platform::Clock::TimePoint;

    const platform::Clock& clock_;
    LoopEvents& events_;
    TimePoint graceUntil_{};
    TimePoint frameStart_{};
    TimePoint lastPresent_{};
    bool framePending_ = false;
    bool presentedBefore_ = false;
    LoopStats stats_;
};

}  // namespace qrtn
