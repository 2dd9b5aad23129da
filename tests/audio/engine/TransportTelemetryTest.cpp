/*
 * Drives the transport telemetry with a hand-moved clock and checks the text it logs. A test
 * configures backend, buffer and rate, begins an event, stamps it as applied and as audible, and
 * then begins another event, because that is the step which writes the pending event's line. The
 * fixture owns the clock, the log capture and the telemetry object, so the fixture tests share no
 * stamps. Instant events are logged at once and leave a pending event alone.
 */
#include "audio/engine/TransportTelemetry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/RealtimeGuard.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

struct TelemetryTest : ::testing::Test {
    test::TempHome home;
    test::LogCapture log;
    test::FakeClock clock;
    // Built from `clock`, so it has to stay declared after it: members are constructed in
    // declaration order.
    TransportTelemetry telemetry{clock};

    void AudibleBlock(bool audible) {
        // The scope object lives until the method returns, so the whole stamping call runs inside
        // it.
        test::RealtimeScope realtime;
        telemetry.MarkFirstAudible(audible);
    }
    std::vector<std::string> TelemetryLines() {
        std::vector<std::string> out;
        for (const std::string& line : log.Lines())
            if (line.rfind("[TELEMETRY]", 0) == 0) out.push_back(line);
        return out;
    }
};

TEST_F(TelemetryTest, EventLines) {
    telemetry.Configure(kTelemetryAlsa, 1024, 48000);

    // Play: applied after 2 ms, first audible after 10 ms.
    telemetry.BeginEvent(kTransportPlay);
    clock.AdvanceMs(2);
    EXPECT_GT(telemetry.MarkApplied(), 0);
    clock.AdvanceMs(1);
    // A repeated call leaves the first stamp in place: 3 ms have passed here, yet the Play line
    // reports 2.00ms, and the call at 15 ms returns the same value.
    const std::int64_t applied = telemetry.MarkApplied();
    AudibleBlock(false);
    clock.AdvanceMs(7);
    AudibleBlock(true);
    clock.AdvanceMs(5);
    AudibleBlock(true);  // only the first audible block stamps
    EXPECT_EQ(telemetry.MarkApplied(), applied);

    telemetry.RecordInstant(kTransportPause);  // instant: the play stays pending
    clock.AdvanceMs(2000);
    telemetry.BeginEvent(kTransportSeek);  // writes the play's line
    clock.AdvanceMs(3);
    telemetry.MarkApplied();
    telemetry.BeginEvent(kTransportSeek);  // the first seek never became audible
    telemetry.RecordInstant(kTransportStop);
    telemetry.BeginEvent(kTransportPlay);  // the second seek: never stamped at all

    // The order follows the writes, not the begins: Pause precedes Play because Play waits for the
    // next BeginEvent. For Play, 10 ms plus half a buffer, 1024 x 0.5 / 48000 s = 10.67 ms, gives
    // 20.67ms. The last Play is still pending, so it has no line.
    const std::vector<std::string> want = {
        "[TELEMETRY] backend=ALSA bufferFrames=1024 sampleRate=48000",
        "[TELEMETRY] event=Pause backend=ALSA bufferFrames=1024 transport_apply=instant first_audible=NA est_audible=NA",
        "[TELEMETRY] event=Play backend=ALSA bufferFrames=1024 transport_apply=2.00ms first_audible=10.00ms est_audible=20.67ms",
        "[TELEMETRY] event=Seek backend=ALSA bufferFrames=1024 transport_apply=3.00ms first_audible=never_audible est_audible=NA",
        "[TELEMETRY] event=Stop backend=ALSA bufferFrames=1024 transport_apply=instant first_audible=NA est_audible=NA",
        "[TELEMETRY] event=Seek backend=ALSA bufferFrames=1024 transport_apply=NAms first_audible=never_audible est_audible=NA",
    };
    EXPECT_EQ(TelemetryLines(), want);
}

TEST_F(TelemetryTest, NothingIsStampedBeforeTheFirstEvent) {
    // With no event pending the call returns 0, meaning that nothing was stamped.
    EXPECT_EQ(telemetry.MarkApplied(), 0);
    AudibleBlock(true);
    telemetry.BeginEvent(kTransportPlay);
    EXPECT_TRUE(TelemetryLines().empty()) << "no event was pending";
}

TEST_F(TelemetryTest, ConfigureKeepsAPositiveRate) {
    telemetry.Configure(kTelemetryJack, 256, 44100);
    telemetry.Configure(kTelemetryAlsa16Bit, 1024, 0);  // the rate stays 44100
    telemetry.BeginEvent(kTransportPlay);
    clock.AdvanceMs(10);
    AudibleBlock(true);
    telemetry.BeginEvent(kTransportSeek);
    const auto lines = TelemetryLines();
    // Two Configure lines and the Play line; the Seek is still pending. The fatal check protects
    // the indexing below.
    ASSERT_EQ(lines.size(), 3u);
    // The line prints the rate as passed, while the estimate below still uses 44100.
    EXPECT_EQ(lines[1], "[TELEMETRY] backend=ALSA_16bit bufferFrames=1024 sampleRate=0");
    // 10 ms + 1024 x 0.5 / 44100 s = 21.61 ms
    EXPECT_EQ(lines[2], "[TELEMETRY] event=Play backend=ALSA_16bit bufferFrames=1024 transport_apply=NAms "
                        "first_audible=10.00ms est_audible=21.61ms");
}

TEST(TransportTelemetryNames, Tables) {
    const std::pair<int, const char*> events[] = {{0, "None"}, {1, "Play"}, {2, "Pause"}, {3, "Stop"},
                                                  {4, "Seek"}, {5, "LoopWrap"}, {6, "None"}, {-1, "None"}};
    for (const auto& [kind, name] : events) EXPECT_STREQ(TransportTelemetry::EventName(kind), name);
    const std::pair<int, const char*> backends[] = {{0, "Unknown"}, {1, "ALSA"}, {2, "ALSA_Exclusive"},
                                                    {3, "JACK"}, {4, "ALSA_16bit"}, {5, "Unknown"}};
    for (const auto& [backend, name] : backends) EXPECT_STREQ(TransportTelemetry::BackendName(backend), name);
    // The argument is in nanoseconds. Zero and below print NA, whereas 1 ns is a real time and
    // rounds to 0.00. The ms suffix is added outside this function, hence transport_apply=NAms in
    // event lines.
    EXPECT_EQ(TransportTelemetry::FormatMs(0), "NA");
    EXPECT_EQ(TransportTelemetry::FormatMs(-5), "NA");
    EXPECT_EQ(TransportTelemetry::FormatMs(20666666), "20.67");
    EXPECT_EQ(TransportTelemetry::FormatMs(1), "0.00");
    EXPECT_EQ(&TransportTelemetry::Instance(), &TransportTelemetry::Instance());
}

}  // namespace
}  // namespace qrtn
