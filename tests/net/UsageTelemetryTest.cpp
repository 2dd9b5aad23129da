/*
 * Checks the launch event from its time-outs and JSON body to the posts that carry it. The tests
 * with a scripted transport give it and the telemetry object the same fake clock, so time passes
 * only when a scripted step advances it and the budget sums come out exact. The transport records
 * its calls, and a test reads them only after WaitForPost or Shutdown. The last test posts over
 * real HTTPS to a loopback server to show that a cancel ends a post already under way.
 */
#include "net/UsageTelemetry.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/SystemInfo.h"
#include "net/HttpClient.h"
#include "net/LoopbackFixture.h"
#include "support/FakeClock.h"

namespace qrtn::net {
namespace {

constexpr const char* kMachine = "0123456789abcdef";

TEST(LaunchEventTest, TryTimeoutIsAQuarterOfWhatRemainsWithinBounds) {
    const struct {
        // The quarter is rounded down and then held between 1 and 90: 3000 / 4 = 750 is cut to 90,
        // 359 / 4 gives 89, and 3 / 4 = 0 is raised to 1.
        int remainingMs;
        int timeoutMs;
    } cases[] = {{3000, 90}, {360, 90}, {359, 89}, {200, 50}, {7, 1}, {3, 1}, {1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(LaunchTryTimeoutMs(std::chrono::milliseconds(c.remainingMs)), c.timeoutMs) << c.remainingMs;
}

TEST(LaunchEventTest, BodyHasExactlyTheThreeMembers) {
    const std::string eventId = MakeEventId();
    ASSERT_EQ(eventId.size(), 32u);
    EXPECT_NE(eventId, MakeEventId());
    EXPECT_EQ(BuildLaunchEventJson(kMachine, "6.0.4", eventId),
              std::string(R"({"machineId":"0123456789abcdef","appVersion":"6.0.4","eventId":")") + eventId + "\"}");
    // An empty string means the input was refused: here an upper-case id, then a version of two
    // parts, then an event id of 31 characters.
    EXPECT_EQ(BuildLaunchEventJson("0123456789ABCDEF", "6.0.4", eventId), "");
    EXPECT_EQ(BuildLaunchEventJson(kMachine, "6.0", eventId), "");
    EXPECT_EQ(BuildLaunchEventJson(kMachine, "6.0.4", eventId.substr(1)), "");
    // The length is right at 32, so only the check of the characters can refuse this; the quote
    // would otherwise end the JSON string early.
    EXPECT_EQ(BuildLaunchEventJson(kMachine, "6.0.4", std::string(31, 'a') + "\""), "");
}

// A transport that answers from a script and moves the fake clock as a slow server would.
struct ScriptedTransport {
    struct Step {
        HttpResponse answer;
        int takesMs = 0;
    };
    std::vector<Step> steps;
    // Must be set before the first scripted step is played, because Make's lambda uses it without
    // a null check.
    test::FakeClock* clock = nullptr;
    std::mutex mutex;
    std::vector<std::pair<std::string, HttpTimeouts>> calls;
    std::string body;

    UsageTelemetry::Transport Make() {
        // The lambda keeps a pointer to this object, so the tests declare the transport before the
        // telemetry object, which is then destroyed first.
        return [this](const std::string& url, const std::string& b, const HttpTimeouts& t, HttpCancelToken*) {
            std::lock_guard<std::mutex> lock(mutex);
            // The number of earlier calls picks the step, so it has to be read before this call is
            // recorded.
            const std::size_t i = calls.size();
            calls.emplace_back(url, t);
            body = b;
            // A call beyond the script is still recorded, so an unexpected extra attempt shows up
            // when the URLs are compared.
            if (i >= steps.size()) return HttpResponse{};
            clock->AdvanceMs(steps[i].takesMs);
            return steps[i].answer;
        };
    }
};

HttpResponse Status(int status) {
    HttpResponse r;
    r.status = status;
    r.responded = true;
    return r;
}

HttpResponse NoAnswer() {
    HttpResponse r;
    r.transportFailed = true;
    return r;
}

TEST(UsageTelemetryTest, NothingStartsWithoutConsentOrAGoodId) {
    // One good id without consent, then consent with ids that are upper-case, 15 and 17 digits
    // long, empty, and 16 characters ending in a non-hex one.
    for (const auto& [id, enabled] : std::vector<std::pair<std::string, bool>>{
             {kMachine, false}, {"0123456789ABCDEF", true}, {"0123456789abcde", true},
             {"0123456789abcdef0", true}, {"", true}, {"0123456789abcdeg", true}}) {
        test::FakeClock clock;
        ScriptedTransport transport;
        transport.clock = &clock;
        UsageTelemetry telemetry(transport.Make(), {"https://a.invalid", "https://b.invalid"}, &clock);
        telemetry.SendLaunchEvent(id, enabled);
        EXPECT_FALSE(telemetry.Started()) << id << " " << enabled;
        telemetry.Shutdown();
        EXPECT_TRUE(transport.calls.empty()) << id;
    }
}

TEST(UsageTelemetryTest, FallbackOnlyAfterAServerErrorOrNoAnswerWithinTheBudget) {
    // The fallback's time-out comes from what the first attempt left of 3000 ms: 2800 spent leaves
    // 200, a quarter of which is 50; 10 spent leaves 2990, capped at 90; 2997 spent leaves 3,
    // raised to 1; 3000 spent leaves no time for a second attempt.
    const struct {
        const char* name;
        std::vector<ScriptedTransport::Step> steps;
        std::vector<std::string> urls;
        int fallbackTimeoutMs;  // -1: no fallback attempt
    } cases[] = {
        {"503 then fallback", {{Status(503), 2800}, {Status(200), 0}}, {"https://a.invalid/launch", "https://b.invalid/launch"}, 50},
        {"no answer then fallback", {{NoAnswer(), 10}, {Status(204), 0}}, {"https://a.invalid/launch", "https://b.invalid/launch"}, 90},
        {"almost out of time", {{Status(500), 2997}, {Status(200), 0}}, {"https://a.invalid/launch", "https://b.invalid/launch"}, 1},
        {"404 ends it", {{Status(404), 0}}, {"https://a.invalid/launch"}, -1},
        {"delivered", {{Status(200), 0}}, {"https://a.invalid/launch"}, -1},
        {"budget spent", {{Status(503), 3000}}, {"https://a.invalid/launch"}, -1},
    };
    for (const auto& c : cases) {
        test::FakeClock clock;
        ScriptedTransport transport;
        transport.clock = &clock;
        transport.steps = c.steps;
        UsageTelemetry telemetry(transport.Make(), {"https://a.invalid", "https://b.invalid"}, &clock);
        telemetry.SendLaunchEvent(kMachine, true);
        telemetry.SendLaunchEvent(kMachine, true);  // once per run
        telemetry.WaitForPost();
        std::vector<std::string> urls;
        for (const auto& call : transport.calls) urls.push_back(call.first);
        EXPECT_EQ(urls, c.urls) << c.name;
        ASSERT_FALSE(transport.calls.empty()) << c.name;
        const HttpTimeouts& first = transport.calls.front().second;
        EXPECT_EQ(first.resolveMs, 90) << c.name;
        // However slowly an answer trickles in, an attempt ends within its four time-outs.
        EXPECT_EQ(first.totalMs, 4 * 90) << c.name;
        if (c.fallbackTimeoutMs >= 0) {
            ASSERT_EQ(transport.calls.size(), 2u) << c.name;
            const HttpTimeouts& t = transport.calls[1].second;
            EXPECT_EQ(t.resolveMs, c.fallbackTimeoutMs) << c.name;
            EXPECT_EQ(t.connectMs, c.fallbackTimeoutMs) << c.name;
            EXPECT_EQ(t.sendMs, c.fallbackTimeoutMs) << c.name;
            EXPECT_EQ(t.receiveMs, c.fallbackTimeoutMs) << c.name;
            EXPECT_EQ(t.totalMs, 4 * c.fallbackTimeoutMs) << c.name;
        }
        // Only the start is compared, since the event id differs on each run. After a fallback
        // this is the second attempt's body.
        EXPECT_TRUE(transport.body.starts_with(R"({"machineId":"0123456789abcdef","appVersion":")" +
                                               std::string(kAppVersion) + R"(","eventId":")"))
            << transport.body;
    }
}

class UsageTelemetryWireTest : public LoopbackTest {};

TEST_F(UsageTelemetryWireTest, ShutdownDuringAHangingPostReturnsAfterTheJoin) {
    test::LoopbackHttpsServer server(pki);
    test::Route hang;
    hang.hangBeforeHeaders = true;
    server.SetRoute("/launch", hang);
    // Real time-outs would end this in 90 ms; only the budget's clock is faked, and the
    // transport waits far longer so that only the cancel can end it.
    test::FakeClock clock;
    UsageTelemetry telemetry(
        [](const std::string& url, const std::string& body, const HttpTimeouts&, HttpCancelToken* token) {
            return HttpPostJson(url, body, kLaunchAnswerCap, HttpTimeouts{60000, 60000, 60000, 60000}, token);
        },
        {server.Url(""), server.Url("")}, &clock);
    telemetry.SendLaunchEvent(kMachine, true);
    // The request must have reached the server first, or Shutdown could cancel a post that had not
    // begun.
    ASSERT_TRUE(server.WaitForRequests(1));
    telemetry.Shutdown();
    // Both base URLs name this server, so a fallback would count as a second request. The fake
    // clock never moves, so a spent budget cannot be what prevented it.
    EXPECT_EQ(server.RequestCount(), 1) << "no fallback after a cancel";
    const std::string request = server.Requests().front();
    EXPECT_TRUE(request.starts_with("POST /launch HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(request.find(std::string("\r\n\r\n") + R"({"machineId":"0123456789abcdef",)"), std::string::npos) << request;
}

}  // namespace
}  // namespace qrtn::net
