#pragma once
// The values every request of the HTTPS client hands in and gets back.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qrtn::net {

// The outcome of one request. Exactly one of responded, transportFailed and cancelled ends
// true. No status counts as a failure here: judging it is the caller's business.
struct HttpResponse {
    std::int32_t status = 0;  // 0 when no answer arrived
    std::string body;         // as received, possibly cut after the caller's cap
    bool responded = false;   // the answer's headers arrived
    bool transportFailed = false;
    bool cancelled = false;
};

// Milliseconds. resolveMs + connectMs bound name resolution, connecting and the TLS handshake
// together (libcurl has no separate resolve limit); sendMs and receiveMs end a request when no
// byte has moved for that long while sending and while waiting for or reading the answer. A
// value of 0 or less means no limit of that kind (connecting keeps libcurl's own 300 s bound).
// totalMs bounds the whole request from its start however the bytes trickle; 0 or less: none,
// so a transfer goes on as long as bytes keep moving.
struct HttpTimeouts {
    std::int32_t resolveMs = 10000;
    std::int32_t connectMs = 10000;
    std::int32_t sendMs = 30000;
    std::int32_t receiveMs = 30000;
    std::int32_t totalMs = 0;
};

// The four time-outs with an overall deadline of their sum: a small exchange that must not hold
// its thread for longer, however slowly a server answers.
inline HttpTimeouts WithinTheirSum(std::int32_t resolveMs, std::int32_t connectMs, std::int32_t sendMs,
                                   std::int32_t receiveMs) {
    const auto part = [](std::int32_t ms) { return static_cast<std::int64_t>(ms > 0 ? ms : 0); };
    const std::int64_t sum = part(resolveMs) + part(connectMs) + part(sendMs) + part(receiveMs);
    return {resolveMs, connectMs, sendMs, receiveMs, static_cast<std::int32_t>(sum > INT32_MAX ? INT32_MAX : sum)};
}

// Owned by the caller and shared with one request at a time. Cancel may be called from any
// thread at any time, also with no request in flight, and more than once: the request in
// flight is woken and returns cancelled at once, and every later request with this token
// returns cancelled without connecting. A token is never reset.
class HttpCancelToken {
public:
    void Cancel();
    bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    friend class TokenRegistration;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    void* inFlight_ = nullptr;  // the request's libcurl multi handle while it runs
};

}  // namespace qrtn::net
