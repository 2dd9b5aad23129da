#pragma once
// The one request core of the HTTPS client: a libcurl easy handle driven by a multi handle on
// the calling thread, used by every request of the program (plain requests, multipart uploads,
// the update manifest and the package download). Each caller picks its own user agent,
// redirect rule, time-outs, body source and answer sink.
//
// Always: https only (also after a redirect), peer and host verification on with the system's
// certificate store, no signals, no proxy beyond what the environment configures, nothing
// written to the log. A URL whose host exceeds 255 bytes or whose path with query exceeds 2047
// bytes is refused.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpTypes.h"

namespace qrtn::net {

// "Gravelcrushers/" + the program version: plain requests, uploads and the launch event.
std::string ClientUserAgent();
// "Quarrytone/" + the program version: the update manifest and the package download.
std::string UpdateUserAgent();

// The bytes of a request body, pulled as the connection takes them.
class BodySource {
public:
    enum class Stop { kNone, kCancelled, kFailed };
    virtual ~BodySource() = default;
    // The exact number of bytes Read will give; sent up front as Content-Length.
    virtual std::uint64_t Size() const = 0;
    // Up to capacity bytes into out; 0 only once everything was given. To abandon the request,
    // set stop and return 0.
    virtual std::size_t Read(char* out, std::size_t capacity, Stop& stop) = 0;
};

// A body held in memory.
class MemoryBodySource final : public BodySource {
public:
    explicit MemoryBodySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t Read(char* out, std::size_t capacity, Stop& stop) override;

private:
    std::string_view bytes_;
    std::size_t offset_ = 0;
};

// Where the answer goes. Called on the requesting thread only.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // The final answer's headers are in: its status and Content-Length (-1 when it has none).
    // Called once before any body byte (also for an answer without a body). False stops the
    // request.
    virtual bool Start(int status, std::int64_t contentLength) {
        (void)status;
        (void)contentLength;
        return true;
    }
    // One piece of the body as it arrived. False stops the request after this piece.
    virtual bool Write(std::string_view piece) = 0;
};

// Collects the body in memory and stops once it holds more than maxBytes, so it ends at most
// one piece (16 KiB) over the cap.
class MemorySink final : public ResponseSink {
public:
    explicit MemorySink(std::uint64_t maxBytes) : maxBytes_(maxBytes) {}
    bool Write(std::string_view piece) override;
    std::string& Body() { return body_; }
    // True once the body passed the cap and the request was stopped for it.
    bool Capped() const { return capped_; }

private:
    std::uint64_t maxBytes_;
    std::string body_;
    bool capped_ = false;
};

// Streams the body into an open file. A piece that would take the file past maxBytes is not
// written and stops the request; so does a failed write. accept, when set, judges the answer
// before the first byte (false stops the request); progress, when set, gets (bytes written,
// Content-Length or 0 when none) after every piece.
class FileSink final : public ResponseSink {
public:
    FileSink(int fd, std::uint64_t maxBytes) : fd_(fd), maxBytes_(maxBytes) {}
    std::function<bool(int status, std::int64_t contentLength)> accept;
    std::function<void(std::int64_t received, std::int64_t total)> progress;

    bool Start(int status, std::int64_t contentLength) override;
    bool Write(std::string_view piece) override;
    std::int64_t Received() const { return received_; }
    bool OverCap() const { return overCap_; }
    bool WriteFailed() const { return writeFailed_; }

private:
    int fd_;
    std::uint64_t maxBytes_;
    std::int64_t total_ = 0;
    std::int64_t received_ = 0;
    bool overCap_ = false;
    bool writeFailed_ = false;
};

struct TransferRequest {
    std::string url;
    std::string method = "GET";  // an HTTP token; anything else is refused
    std::string userAgent;
    // Extra header lines "Name: value" (no CR or LF; a line holding one is refused), sent in
    // this order. No Content-Type goes out unless it is among them.
    std::vector<std::string> headers;
    BodySource* body = nullptr;  // null: no body
    // 0: a redirect is returned as the answer. Above 0: https redirects are followed, at most
    // this many; a redirect to anything but https or one more than that fails the request.
    int maxRedirects = 0;
    HttpTimeouts timeouts;
    HttpCancelToken* token = nullptr;         // woken at once by Cancel
    const std::atomic<bool>* cancelFlag = nullptr;  // polled between waits of at most 100 ms
};

struct TransferResult {
    int status = 0;
    bool responded = false;        // the final answer's headers arrived (the sink was started)
    bool transportFailed = false;  // no answer: refused request, connection, TLS or time-out
    bool cancelled = false;        // through the token, the flag or the body source
    bool complete = false;         // responded and the whole body arrived as announced
    bool stopped = false;          // the sink stopped the request
    bool timedOut = false;         // a time-out ended it (before or after the headers)
    std::int64_t contentLength = -1;
};

// Runs one request to its end on the calling thread. A token or flag already set returns
// cancelled without connecting.
TransferResult RunTransfer(const TransferRequest& request, ResponseSink& sink);

// The response of a request whose body went to sink: status and body when it responded.
HttpResponse ResponseFrom(const TransferResult& result, MemorySink& sink);

// Sets up libcurl and OpenSSL for the whole process. Call once before any other thread starts:
// OpenSSL set up later, from inside a running program with its window system up, loses the
// per-thread state of every thread that makes a request. Requests do it on their own when the
// program did not.
void InitializeNetworking();

// Tests only: certificates (PEM) that are trusted in addition to the system's store by every
// later request in the process; empty stops it. Verification itself is never switched off.
void SetExtraCaFileForTests(std::string path);

}  // namespace qrtn::net
