// The loop's pacing on a fake clock: waits while idle, polls while anything is busy or for a
// while after the mouse, and sleeps away frames that the swap did not hold back.
#include "app/FramePacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/FakeClock.h"

namespace qrtn {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Nothing ever arrives: a wait runs its whole time-out, a sleep its whole duration.
class FakeEvents final : public LoopEvents {
public:
    explicit FakeEvents(test::FakeClock& clock) : clock_(clock) {}
    void Poll() override { calls.push_back("poll"); }
    void Wait(nanoseconds timeout) override {
        calls.push_back("wait " + std::to_string(timeout.count() / 1000000) + " ms");
        clock_.Advance(timeout);
    }
    void Sleep(nanoseconds duration) override {
        sleeps.push_back(duration);
        clock_.Advance(duration);
    }
    std::vector<std::string> calls;
    std::vector<nanoseconds> sleeps;

private:
    test::FakeClock& clock_;
};

class FramePacerTest : public ::testing::Test {
protected:
    // One iteration: pace, work for the given time, present.
    bool Frame(const PacingInputs& inputs, nanoseconds work = 20ms, double hz = 60.0) {
        const bool polled = pacer.Pace(inputs);
        clock.Advance(work);
        pacer.FramePresented(hz);
        return polled;
    }

    test::FakeClock clock;
    FakeEvents events{clock};
    FramePacer pacer{clock, events};
};

TEST_F(FramePacerTest, IdleWaitsAtMostATenthOfASecond) {
    const auto start = clock.Now();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(Frame({}, 0ms));
    EXPECT_EQ(events.calls, std::vector<std::string>(5, "wait 100 ms"));
    EXPECT_EQ(clock.Now() - start, 500ms);
    EXPECT_EQ(pacer.Stats().waits, 5u);
    EXPECT_EQ(pacer.Stats().polls, 0u);
    EXPECT_EQ(pacer.Stats().cappedFrames, 0u) << "a frame after a wait is never held back";
}

TEST_F(FramePacerTest, EachBusyInputAloneKeepsPolling) {
    const std::vector<std::pair<const char*, bool PacingInputs::*>> inputs = {
        {"mouse", &PacingInputs::mouseButtonHeld},
        {"drag", &PacingInputs::dragPayloadActive},
        {"playing", &PacingInputs::enginePlaying},
        {"analysis", &PacingInputs::analysisJobsRunning},
        {"import", &PacingInputs::importBatchActive},
        {"busy flag", &PacingInputs::busyFlag},
        {"library panel", &PacingInputs::libraryPanelBusy},
        {"workspace animation", &PacingInputs::workspaceAnimating},
    };
    for (const auto& [name, field] : inputs) {
        test::FakeClock c;
        FakeEvents e(c);
        FramePacer p(c, e);
        PacingInputs busy;
        busy.*field = true;
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(p.Pace(busy)) << name;
        EXPECT_EQ(e.calls, std::vector<std::string>(3, "poll")) << name;
        EXPECT_EQ(p.Stats().polls, 3u) << name;
    }
}

// Polling goes on for 0.6 s after the last frame that saw the button held (or a payload),
// however long it was held, and then the loop waits again.
TEST_F(FramePacerTest, GraceAfterMouseOrDragLastsSixTenths) {
    for (bool PacingInputs::*field : {&PacingInputs::mouseButtonHeld, &PacingInputs::dragPayloadActive}) {
        test::FakeClock c;
        FakeEvents e(c);
        FramePacer p(c, e);
        PacingInputs held;
        held.*field = true;
        for (int i = 0; i < 30; ++i) {
            EXPECT_TRUE(p.Pace(held));
            c.Advance(50ms);
        }
        // The last held frame was 50 ms ago.
        c.Advance(540ms);
        EXPECT_TRUE(p.Pace({})) << "590 ms after the last held frame";
        c.Advance(10ms);
        EXPECT_FALSE(p.Pace({})) << "600 ms after it";
        EXPECT_EQ(e.calls.back(), "wait 100 ms");
    }
    // Without any input there is no grace at the start either.
    EXPECT_FALSE(pacer.Pace({}));
}

TEST_F(FramePacerTest, EarlyPresentsAreHeldToOneRefreshPeriod) {
    PacingInputs playing;
    playing.enginePlaying = true;
    Frame(playing, 2ms);
    EXPECT_TRUE(events.sleeps.empty()) << "nothing to compare the first present with";
    auto last = clock.Now();
    for (int i = 0; i < 4; ++i) {
        Frame(playing, 2ms);
        EXPECT_EQ(clock.Now() - last, RefreshPeriod(60.0)) << "frame " << i;
        last = clock.Now();
    }
    EXPECT_EQ(events.sleeps.size(), 4u);
    EXPECT_EQ(events.sleeps.back(), RefreshPeriod(60.0) - 2ms);
    EXPECT_EQ(pacer.Stats().cappedFrames, 4u);

    // The monitor's own rate when known.
    Frame(playing, 1ms, 144.0);
    EXPECT_EQ(events.sleeps.back(), RefreshPeriod(144.0) - 1ms);
    // A swap that waited for the display (near a period, with jitter) or a slow frame: no sleep.
    const std::size_t sleeps = events.sleeps.size();
    Frame(playing, 15ms);
    Frame(playing, 40ms);
    EXPECT_EQ(events.sleeps.size(), sleeps);
}

TEST_F(FramePacerTest, UnknownRefreshRateCountsAsSixtyHertz) {
    for (double hz : {0.0, -75.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(RefreshPeriod(hz), RefreshPeriod(60.0)) << hz;
    EXPECT_EQ(RefreshPeriod(60.0), nanoseconds(16666667));
    EXPECT_EQ(RefreshPeriod(120.0), nanoseconds(8333333));
}

// The longest frame is the work between the wait and the swap, not the wait or the cap sleep.
TEST_F(FramePacerTest, StatsCountIterationsAndTheLongestFrame) {
    PacingInputs playing;
    playing.enginePlaying = true;
    Frame({}, 7ms);
    Frame(playing, 31ms);
    Frame(playing, 2ms);
    Frame({}, 12ms);
    const LoopStats& s = pacer.Stats();
    EXPECT_EQ(s.iterations, 4u);
    EXPECT_EQ(s.waits, 2u);
    EXPECT_EQ(s.polls, 2u);
    EXPECT_EQ(s.cappedFrames, 1u);
    EXPECT_EQ(s.longestFrame, 31ms);
    EXPECT_EQ(FormatLoopStats(s), "Main loop: 4 iterations, 2 waits, 2 polls, 1 capped frames, longest frame 31.0 ms");
}

}  // namespace
}  // namespace qrtn
