#pragma once
// The launch event of the usage statistics: when the user allowed them, one small JSON document
// per run ({"machineId","appVersion","eventId"}) posted to "/launch" on the primary statistics
// server, else on the fallback, on a thread of its own within a fixed budget. Every failure is
// silent; nothing is stored for a later run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/HttpTypes.h"
#include "platform/Clock.h"

namespace qrtn::net {

// The whole post, all attempts together, ends within this budget; each attempt's four time-outs
// are a quarter of what remains, between these bounds (milliseconds, not seconds).
inline constexpr std::chrono::milliseconds kLaunchEventBudget{3000};
inline constexpr std::int32_t kLaunchTryMaxMs = 90;
inline constexpr std::int32_t kLaunchTryMinMs = 1;
inline constexpr std::uint64_t kLaunchAnswerCap = 1024;

// The per-attempt time-out for what remains of the budget.
std::int32_t LaunchTryTimeoutMs(std::chrono::milliseconds remaining);

// The body, or empty when any value is not of its form (machine id 16 and event id 32 lower-case
// hexadecimal digits, a valid version).
std::string BuildLaunchEventJson(std::string_view machineId, std::string_view appVersion, std::string_view eventId);

// 16 random bytes as 32 lower-case hexadecimal digits; empty when the generator fails.
std::string MakeEventId();

class UsageTelemetry {
public:
    using Transport = std::function<HttpResponse(const std::string& url, const std::string& body,
                                                 const HttpTimeouts& timeouts, HttpCancelToken* token)>;

    // The process-wide object: the configured primary and fallback servers, HttpPostJson.
    static UsageTelemetry& Instance();

    // clock: null for the steady clock.
    UsageTelemetry(Transport transport, std::vector<std::string> baseUrls, const platform::Clock* clock = nullptr);
    ~UsageTelemetry();  // as Shutdown
    UsageTelemetry(const UsageTelemetry&) = delete;
    UsageTelemetry& operator=(const UsageTelemetry&) = delete;

    // Interface thread, once at start-up. Nothing unless enabled and the id is 16 lower-case
    // hexadecimal digits; at most one post per process.
    void SendLaunchEvent(const std::string& machineId, bool enabled);
    // Interface thread: stops a post in flight at once and joins its thread. For good.
    void Shutdown();

    bool Started() const { return started_.load(); }
    // Tests: waits for the post to end by itself, without stopping it.
    void WaitForPost();

private:
    void Post(std::string body);

    Transport transport_;
    std::vector<std::string> baseUrls_;
    const platform::Clock* clock_;
    HttpCancelToken token_;
    std::atomic<bool> started_{false};
    std::thread thread_;
};

}  // namespace qrtn::net
