/*
 * Sends at most one launch event per process from a background thread, trying the base addresses
 * in order until one answers with a status below 500. SendLaunchEvent checks its inputs, builds
 * the body and starts Post, which runs against the object's own transport, clock and address list.
 * Shutdown cancels through the shared token and then joins, and the destructor does the same,
 * which keeps those members alive until Post has ended.
 */
#include "net/UsageTelemetry.h"

#include <algorithm>
#include <utility>

#include "core/Settings.h"
#include "core/SystemInfo.h"
#include "net/HttpClient.h"
#include "net/UpdateCheck.h"
#include "platform/Random.h"

namespace qrtn::net {

namespace {

bool IsLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

std::int32_t LaunchTryTimeoutMs(std::chrono::milliseconds remaining) {
    // With 3000 ms left the quarter is 750 and is cut to 90; with 200 ms left it is 50; with 3 ms
    // left it is 0 and is raised to 1.
    const std::int64_t quarter = remaining.count() / 4;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(quarter, kLaunchTryMinMs, kLaunchTryMaxMs));
}

std::string BuildLaunchEventJson(std::string_view machineId, std::string_view appVersion, std::string_view eventId) {
    // An empty event id, which a failed random generator gives, fails the length check here and so
    // yields no body.
    if (!IsLowerHex(machineId, 16) || !IsValidAppVersion(appVersion) || !IsLowerHex(eventId, 32)) return {};
    // No value can hold a character that needs escaping.
    std::string body = "{\"machineId\":\"";
    body += machineId;
    body += "\",\"appVersion\":\"";
    body += appVersion;
    body += "\",\"eventId\":\"";
    body += eventId;
    body += "\"}";
    return body;
}

std::string MakeEventId() { return platform::RandomLowerHex(16); }

UsageTelemetry& UsageTelemetry::Instance() {
    static UsageTelemetry instance(
        [](const std::string& url, const std::string& body, const HttpTimeouts& timeouts, HttpCancelToken* token) {
            return HttpPostJson(url, body, kLaunchAnswerCap, timeouts, token);
        },
        {Settings::GetStatsPrimaryUrl(), Settings::GetStatsFallbackUrl()});
    return instance;
}

UsageTelemetry::UsageTelemetry(Transport transport, std::vector<std::string> baseUrls, const platform::Clock* clock)
    : transport_(std::move(transport)), baseUrls_(std::move(baseUrls)), clock_(clock ? clock : &platform::SteadyClock()) {}

UsageTelemetry::~UsageTelemetry() { Shutdown(); }

void UsageTelemetry::SendLaunchEvent(const std::string& machineId, bool enabled) {
    if (!enabled || !IsLowerHex(machineId, 16) || !IsValidAppVersion(kAppVersion)) return;
    const std::string body = BuildLaunchEventJson(machineId, kAppVersion, MakeEventId());
    if (body.empty()) return;
    bool expected = false;
    // The exchange lets a single call through even if two race. The refusals above leave started_
    // false, so a later valid call can still post.
    if (!started_.compare_exchange_strong(expected, true)) return;
    thread_ = std::thread(&UsageTelemetry::Post, this, body);
}

void UsageTelemetry::Shutdown() {
    token_.Cancel();
    // A thread cannot join itself, hence the id comparison.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void UsageTelemetry::WaitForPost() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void UsageTelemetry::Post(std::string body) {
    const platform::Clock::TimePoint deadline = clock_->Now() + kLaunchEventBudget;
    // The body is built once, so a second address receives the same event id as the first.
    for (const std::string& base : baseUrls_) {
        if (token_.IsCancelled()) return;
        // Measured anew for each address, so time spent on the first is taken off the second.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_->Now());
        if (remaining.count() <= 0) return;
        const std::int32_t t = LaunchTryTimeoutMs(remaining);
        // Bytes trickling in do not stretch an attempt past its four time-outs.
        const HttpResponse answer = transport_(base + "/launch", body, WithinTheirSum(t, t, t, t), &token_);
        if (answer.cancelled || token_.IsCancelled()) return;
        // Delivered, or refused for good: a server error or no answer tries the next address.
        if (answer.responded && answer.status < 500) return;
    }
}

}  // namespace qrtn::net
