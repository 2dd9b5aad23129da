/*
 * Times the main loop with two calls per iteration. Pace chooses between polling and waiting and
 * marks where the frame begins; FramePresented, called after the swap, closes that measurement and
 * sleeps when the swap came back too early. Both add to the counters that FormatLoopStats turns
 * into one line.
 */
#include "app/FramePacer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qrtn {

namespace {

// A swap that honours the swap interval returns about one period after the previous one; one
// that comes back before three quarters of it did not wait for the display.
constexpr double kEarlyPresentShare = 0.75;

}  // namespace

std::string FormatLoopStats(const LoopStats& stats) {
    char longest[32];
    std::snprintf(longest, sizeof longest, "%.1f",
                  std::chrono::duration<double, std::milli>(stats.longestFrame).count());
    return "Main loop: " + std::to_string(stats.iterations) + " iterations, " + std::to_string(stats.waits) +
           " waits, " + std::to_string(stats.polls) + " polls, " + std::to_string(stats.cappedFrames) +
           " capped frames, longest frame " + longest + " ms";
}

std::chrono::nanoseconds RefreshPeriod(double refreshHz) {
    // Rates below 1 Hz count as 1 Hz, so a period is at most one second; the fallback of 60 Hz
    // gives 16,666,667 ns.
    const double hz = std::isfinite(refreshHz) && refreshHz > 0.0 ? refreshHz : kDefaultRefreshHz;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(1e9 / std::max(hz, 1.0))));
}

FramePacer::FramePacer(const platform::Clock& clock, LoopEvents& events) : clock_(clock), events_(events) {}

bool FramePacer::Pace(const PacingInputs& inputs) {
    ++stats_.iterations;
    const TimePoint now = clock_.Now();
    if (inputs.mouseButtonHeld || inputs.dragPayloadActive) graceUntil_ = now + kInputGrace;
    const bool busy = inputs.enginePlaying || inputs.analysisJobsRunning || now < graceUntil_ ||
                      inputs.importBatchActive || inputs.busyFlag || inputs.libraryPanelBusy ||
                      inputs.workspaceAnimating;
    if (busy) {
        events_.Poll();
        ++stats_.polls;
    } else {
        events_.Wait(kIdleWait);
        ++stats_.waits;
    }
    // Read again because the wait above can take up to 100 ms, which must not count as frame time.
    frameStart_ = clock_.Now();
    framePending_ = true;
    return busy;
}

void FramePacer::FramePresented(double refreshHz) {
    TimePoint now = clock_.Now();
    if (framePending_) {
        stats_.longestFrame = std::max(stats_.longestFrame, std::chrono::nanoseconds(now - frameStart_));
        framePending_ = false;
    }
    if (presentedBefore_) {
        const std::chrono::nanoseconds period = RefreshPeriod(refreshHz);
        const std::chrono::nanoseconds since = now - lastPresent_;
        // At 60 Hz the limit is 12.5 ms: a swap 5 ms after the last one sleeps about 11.7 ms, one
        // after 13 ms goes through.
        if (since < std::chrono::nanoseconds(static_cast<std::int64_t>(period.count() * kEarlyPresentShare))) {
            events_.Sleep(period - since);
            ++stats_.cappedFrames;
            // The next interval is measured from the end of the sleep, not from its start.
            now = clock_.Now();
        }
    }
    lastPresent_ = now;
    presentedBefore_ = true;
}

}  // namespace qrtn
