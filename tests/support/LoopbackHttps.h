#pragma once
// An HTTPS server on 127.0.0.1 for the online services' tests: OpenSSL on a port the system
// picks, one thread per connection, routes scripted per test (status, headers, the body in
// pieces with delays, with Content-Length, without it or chunked, redirects, closing mid-body,
// hanging, generated bodies of any length), and every request recorded byte for byte. Every
// loop in it ends by the test's stop or by a bounded wait; each test starts and stops its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qrtn::test {

// Certificates made with the OpenSSL library in folder at construction; no key outlives the
// test's folder. A test CA signs a leaf for 127.0.0.1 and localhost, a leaf for another host
// and an expired leaf; the self-signed leaf is signed by nobody the client trusts.
struct TestPki {
    explicit TestPki(const std::string& folder);
    std::string caFile;  // what the client is told to trust
    struct Pair {
        std::string certFile;
        std::string keyFile;
    };
    Pair trusted, selfSigned, wrongHost, expired;
};

enum class ServerCert { kTrusted, kSelfSigned, kWrongHost, kExpired };

// Generated bodies: pseudo-random bytes repeating every 65521 bytes (a prime, so no piece size
// lines up with the period), cheap enough to serve hundreds of megabytes.
std::string GeneratedBody(std::uint64_t length);
// At most 1 MiB of the generated body, from byte offset on.
std::string_view GeneratedSlice(std::uint64_t offset, std::size_t length);

struct Route {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> pieces;  // the body, written piece by piece
    int pieceDelayMs = 0;             // a pause before every piece but the first
    enum class Length { kDeclared, kNone, kChunked };
    Length length = Length::kDeclared;
    std::int64_t declaredLength = -1;   // the Content-Length announced; -1: the real one
    std::int64_t generatedBytes = -1;   // a generated body of this length in place of pieces
    std::size_t generatedPiece = 16384;  // at most 1 MiB
    bool closeMidBody = false;       // drop the connection after the pieces, without TLS close
    bool hangBeforeHeaders = false;  // read the request, then answer nothing until stopped
    bool hangAfterPieces = false;    // after the pieces, hold the connection until stopped
    bool recordBody = true;          // else only the request's head is kept
};

// A route answering status with a body.
Route TextRoute(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
// A 301 (or other) answer pointing at location.
Route RedirectRoute(std::string location, int status = 301);

class LoopbackHttpsServer {
public:
    explicit LoopbackHttpsServer(const TestPki& pki, ServerCert cert = ServerCert::kTrusted);
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    int Port() const { return port_; }
    // "https://127.0.0.1:<port>" or "https://localhost:<port>" followed by path.
    std::string Url(std::string_view path) const;
    std::string LocalhostUrl(std::string_view path) const;

    // The answer for a request target (path with query). Unknown targets get 404 "not found".
    void SetRoute(const std::string& target, Route route);

    // Each request's bytes as they arrived (head, and the body unless the route said not to).
    std::vector<std::string> Requests() const;
    int RequestCount() const;
    // Waits (at most timeout) until n requests arrived.
    bool WaitForRequests(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Connections accepted and not yet closed by the server.
    int OpenConnections() const { return open_.load(); }
    // Connections accepted so far.
    int Accepted() const { return accepted_.load(); }

    // Closes everything and joins every thread; the destructor does it too.
    void Stop();

private:
    struct Impl;
    void AcceptLoop();
    void Serve(int fd);

    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace qrtn::test
