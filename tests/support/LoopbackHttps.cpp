/*
 * Serves scripted HTTPS answers on the loopback interface, with certificates made on the spot.
 * TestPki writes a small certificate authority and its leaf certificates to a folder, and the
 * server loads one of those pairs. An acceptor thread gives each connection a thread of its own,
 * which reads one request, looks up its route, records the request and plays the answer, faults
 * included. Routes, requests and the thread list share one mutex, while an atomic stop flag is
 * polled by the waiting loops so that Stop() can join the threads soon.
 */
#include "support/LoopbackHttps.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qrtn::test {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds of the server's loops.
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr auto kIdleLimit = std::chrono::seconds(30);  // no byte moved while reading or writing
constexpr auto kHangLimit = std::chrono::seconds(120);
constexpr std::size_t kMaxHead = 1 << 20;
constexpr int kMaxConnections = 512;
// The longest single wait on a socket before a loop looks at the stop flag again.
constexpr int kSliceMs = 20;

// The fixture cannot go on without its certificates or its socket; it is shared by the tests
// and the benchmarks, so it says so itself.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "loopback HTTPS server: %s\n", what.c_str());
    ERR_print_errors_fp(stderr);
    std::abort();
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// The context tells OpenSSL which certificates a value such as "hash" or "keyid:always" refers to.
// X509_add_ext stores a copy, so ext is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!ext) Fail(std::string("certificate extension ") + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuerKey as issuer (itself when issuer is null).
CertPtr MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                 const char* altNames, long notBeforeSeconds, long notAfterSeconds, long serial) {
    CertPtr cert(X509_new());
    // The field counts from zero: 2 means X.509 version 3, the one that has extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Both limits are offsets in seconds from now, so a negative value lies in the past.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterSeconds);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quarrytone tests"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    // Without an issuer the certificate names itself, which is why its subject must be filled in
    // before this point.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    AddExtension(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage,
                 ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    // Hashes the certificate's public key, so the key has to be set already. The authority key
    // identifier of a leaf is in turn taken from this extension in its issuer.
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (!ca) AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    if (altNames) AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    // The signature covers all the fields above, so nothing may be changed after it.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) Fail("signing a certificate");
    return cert;
}

void WritePem(const std::string& path, X509* cert) {
    BIO* bio = BIO_new_file(path.c_str(), "w");
    if (!bio || PEM_write_bio_X509(bio, cert) != 1) Fail("writing " + path);
    BIO_free(bio);
}

void WritePem(const std::string& path, EVP_PKEY* key) {
    BIO* bio = BIO_new_file(path.c_str(), "w");
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    if (!bio || PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) Fail("writing " + path);
    BIO_free(bio);
}

std::string ReasonText(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

// Only the authority's certificate goes to disk; its key lives until the constructor ends, so no
// further leaf can be signed afterwards. Each leaf other than the trusted one is built to fail a
// single check, so a refused connection points to that check.
TestPki::TestPki(const std::string& folder) {
    constexpr long kDay = 24 * 3600;
    KeyPtr caKey(EVP_EC_gen("P-256"));
    if (!caKey) Fail("making a key");
    CertPtr ca = MakeCert(caKey.get(), "Quarrytone test CA", nullptr, caKey.get(), true, nullptr, -kDay, 30 * kDay, 1);
    caFile = folder + "/test-ca.pem";
    WritePem(caFile, ca.get());
    auto leaf = [&](Pair& pair, const char* name, bool selfSigned, const char* altNames, long from, long to,
                    long serial) {
        KeyPtr key(EVP_EC_gen("P-256"));
        if (!key) Fail("making a key");
        // A self-signed leaf is signed with its own key, so trusting caFile does not make it
        // acceptable.
        CertPtr cert = selfSigned ? MakeCert(key.get(), name, nullptr, key.get(), false, altNames, from, to, serial)
                                  : MakeCert(key.get(), name, ca.get(), caKey.get(), false, altNames, from, to, serial);
        pair.certFile = folder + "/" + name + ".crt";
        pair.keyFile = folder + "/" + name + ".key";
        WritePem(pair.certFile, cert.get());
        WritePem(pair.keyFile, key.get());
    };
    leaf(trusted, "loopback", false, "IP:127.0.0.1,DNS:localhost", -kDay, 30 * kDay, 2);
    leaf(selfSigned, "self-signed", true, "IP:127.0.0.1,DNS:localhost", -kDay, 30 * kDay, 3);
    // Signed by the authority and in date, but its name matches neither Url() nor LocalhostUrl().
    leaf(wrongHost, "wrong-host", false, "DNS:wrong-host.invalid", -kDay, 30 * kDay, 4);
    // Valid from 48 to 24 hours ago, with the right names and issuer, so only the dates are wrong.
    leaf(expired, "expired", false, "IP:127.0.0.1,DNS:localhost", -2 * kDay, -kDay, 5);
}

namespace {
// Not a divisor of the usual block sizes: offset 65536 maps to table position 15, so a 64 KiB
// block that is lost or repeated changes the content.
constexpr std::size_t kPeriod = 65521;
constexpr std::size_t kMaxSlice = 1 << 20;
}  // namespace

// The bytes at any offset of an endless repeating stream, as a view into a table that lasts as
// long as the program. The table is one period plus 1 MiB, so even a slice of full length starting
// at the last position, 65520, is contiguous.
std::string_view GeneratedSlice(std::uint64_t offset, std::size_t length) {
    static const std::string table = [] {
        std::string t(kPeriod + kMaxSlice, '\0');
        // The fixed start gives the same bytes in each run, so a client's download can be compared
        // with GeneratedBody().
        std::uint32_t state = 0x9E3779B9u;
        for (std::size_t i = 0; i < kPeriod; ++i) {
            state = state * 1664525u + 1013904223u;
            t[i] = static_cast<char>(state >> 24);
        }
        // Going upwards matters: beyond the second period this copies bytes that the same loop
        // wrote earlier.
        for (std::size_t i = kPeriod; i < t.size(); ++i) t[i] = t[i - kPeriod];
        return t;
    }();
    if (length > kMaxSlice) Fail("a generated slice over 1 MiB");
    return std::string_view(table).substr(offset % kPeriod, length);
}

// The first length bytes of the stream that a route with generatedBytes sends, assembled in steps
// of at most 1 MiB because GeneratedSlice() aborts above that.
std::string GeneratedBody(std::uint64_t length) {
    std::string body;
    body.reserve(length);
    while (body.size() < length)
        body += GeneratedSlice(body.size(), static_cast<std::size_t>(std::min<std::uint64_t>(length - body.size(), kMaxSlice)));
    return body;
}

Route TextRoute(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    Route route;
    route.status = status;
    route.headers = std::move(headers);
    // An empty body adds no piece, so the answer declares a length of 0.
    if (!body.empty()) route.pieces.push_back(std::move(body));
    return route;
}

Route RedirectRoute(std::string location, int status) {
    return TextRoute(status, "moved", {{"Location", std::move(location)}});
}

struct LoopbackHttpsServer::Impl {
    SSL_CTX* context = nullptr;
    ~Impl() { SSL_CTX_free(context); }
};

LoopbackHttpsServer::LoopbackHttpsServer(const TestPki& pki, ServerCert cert) : impl_(new Impl) {
    // A client that hangs up mid-answer must not end the test process.
    signal(SIGPIPE, SIG_IGN);
    const TestPki::Pair& pair = cert == ServerCert::kTrusted      ? pki.trusted
                                : cert == ServerCert::kSelfSigned ? pki.selfSigned
                                : cert == ServerCert::kWrongHost  ? pki.wrongHost
                                                                  : pki.expired;
    impl_->context = SSL_CTX_new(TLS_server_method());
    if (!impl_->context || SSL_CTX_use_certificate_file(impl_->context, pair.certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->context, pair.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        Fail("the certificate did not load");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below; servers
    // running side by side therefore do not collide.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail(std::string("cannot listen: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackHttpsServer::~LoopbackHttpsServer() { Stop(); }

// The order matters. The acceptor is joined first, so that no connection is added after the list
// is taken, and the listening socket is closed only when nobody polls it any more. A second call
// finds nothing left to do.
void LoopbackHttpsServer::Stop() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(connections_);
    }
    // Joined without the mutex, because Serve() needs it to look up its route and record its
    // request.
    for (std::thread& t : threads) t.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

// The path is appended as it stands, so it must bring its own leading slash.
std::string LoopbackHttpsServer::Url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string LoopbackHttpsServer::LocalhostUrl(std::string_view path) const {
    return "https://localhost:" + std::to_string(port_) + std::string(path);
}

// The target is matched exactly, query included. Serve() works on a copy of the route, so a
// replacement affects later requests and not an answer under way.
void LoopbackHttpsServer::SetRoute(const std::string& target, Route route) {
    std::lock_guard lock(mutex_);
    routes_[target] = std::move(route);
}

std::vector<std::string> LoopbackHttpsServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int LoopbackHttpsServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(requests_.size());
}

// The count is checked before the clock, so requests that have already arrived satisfy even a
// timeout of 0.
bool LoopbackHttpsServer::WaitForRequests(int n, std::chrono::milliseconds timeout) const {
    const auto end = Clock::now() + timeout;
    while (RequestCount() < n) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Stops accepting after kMaxConnections, which also bounds the list of threads, since finished
// ones stay in it until Stop().
void LoopbackHttpsServer::AcceptLoop() {
    while (!stop_ && accepted_ < kMaxConnections) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++accepted_;
        // Counted before the thread starts, so open_ covers a connection whose thread has not run
        // yet; Serve() takes it off again.
        ++open_;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

namespace {

// One TLS connection with bounded reads and writes.
class Connection {
public:
    Connection(SSL_CTX* context, int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {
        // With these timeouts a blocked SSL call comes back as WANT_READ or WANT_WRITE after about
        // 20 ms, and the loops below can check stop_. The flag is held by reference and must
        // outlive the connection.
        timeval slice{0, kSliceMs * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
        ssl_ = SSL_new(context);
        if (ssl_) SSL_set_fd(ssl_, fd);
    }
    ~Connection() {
        // SSL_set_fd leaves the descriptor with the caller, so it is closed separately.
        SSL_free(ssl_);
        ::close(fd_);
    }

    bool Handshake() {
        const auto end = Clock::now() + kHandshakeLimit;
        while (ssl_ && !stop_ && Clock::now() < end) {
            const int r = SSL_accept(ssl_);
            if (r == 1) return true;
            const int e = SSL_get_error(ssl_, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
        }
        // OpenSSL's error queue belongs to the thread, and SSL_get_error consults it; an old entry
        // could make a later call look failed.
        ERR_clear_error();
        return false;
    }

    // Some bytes, 0 at the end of the stream, -1 on error, stop or a long silence.
    int Read(char* out, int capacity) {
        auto last = Clock::now();
        while (!stop_ && Clock::now() - last < kIdleLimit) {
            // Bytes that OpenSSL has already decrypted no longer show on the socket, so polling
            // while some are pending could wait for data that is already here.
            if (SSL_pending(ssl_) == 0) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, kSliceMs) == 0) continue;
            }
            const int r = SSL_read(ssl_, out, capacity);
            if (r > 0) return r;
            const int e = SSL_get_error(ssl_, r);
            // The peer's close_notify is an orderly end; a connection that just breaks off gives
            // -1 below.
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                return -1;
            }
        }
        return -1;
    }

    bool Write(std::string_view bytes) {
        auto last = Clock::now();
        while (!bytes.empty()) {
            if (stop_ || Clock::now() - last > kIdleLimit) return false;
            // After WANT_WRITE, OpenSSL expects the same buffer and length again. The view moves
            // only on success, so the retry meets that.
            const int r = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
            if (r > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(r));
                last = Clock::now();
                continue;
            }
            const int e = SSL_get_error(ssl_, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                return false;
            }
        }
        return true;
    }

    // Waits until stopped (bounded), the way a server that never answers would.
    void Hang() {
        const auto end = Clock::now() + kHangLimit;
        while (!stop_ && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }

    // False when the server was stopped during the wait, so that the caller gives up the answer.
    bool Pause(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!stop_ && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return !stop_;
    }

    // Sends close_notify without waiting for the peer's own.
    void CloseNicely() { SSL_shutdown(ssl_); }

private:
    int fd_;
    const std::atomic<bool>& stop_;
    SSL* ssl_ = nullptr;
};

// Searches with the preceding line break, so "X-Content-Length:" does not match. The pattern is 17
// characters long and atoll skips the blank after it: "Content-Length: 12" gives 12. Without the
// header the body counts as empty.
std::int64_t ContentLength(std::string_view head) {
    std::string lower(head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::atoll(lower.c_str() + at + 17);
}

}  // namespace

void LoopbackHttpsServer::Serve(int fd) {
    // Declared before the connection and so destroyed after it: open_ drops only once the socket
    // is closed.
    struct Closed {
        std::atomic<int>& open;
        ~Closed() { --open; }
    } closed{open_};
    Connection c(impl_->context, fd, stop_);
    if (!c.Handshake()) return;

    std::string request;
    char buffer[65536];
    size_t headEnd = std::string::npos;
    // The blank line may be split between two reads, so the whole request is searched each time. A
    // head that reaches kMaxHead without one is dropped unanswered.
    while (headEnd == std::string::npos && request.size() < kMaxHead) {
        const int n = c.Read(buffer, sizeof buffer);
        if (n <= 0) return;
        request.append(buffer, static_cast<size_t>(n));
        headEnd = request.find("\r\n\r\n");
    }
    if (headEnd == std::string::npos) return;
    headEnd += 4;
    const std::string_view head(request.data(), headEnd);
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the six characters
    // "/a?b=1".
    const size_t firstSpace = head.find(' ');
    const size_t secondSpace = head.find(' ', firstSpace + 1);
    const std::string target(head.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    Route route;
    {
        std::lock_guard lock(mutex_);
        const auto found = routes_.find(target);
        route = found != routes_.end() ? found->second : TextRoute(404, "not found");
    }
    // Must come before request is resized, extended or moved, since head is a view into it.
    const std::int64_t bodyLength = ContentLength(head);
    // The reads for the head may have brought part of the body along: 500 bytes received with a
    // head of 420 leave 80 already read.
    std::int64_t bodyRead = static_cast<std::int64_t>(request.size() - headEnd);
    if (!route.recordBody) request.resize(headEnd);
    while (bodyRead < bodyLength) {
        const int n = c.Read(buffer, sizeof buffer);
        if (n <= 0) return;
        bodyRead += n;
        if (route.recordBody) request.append(buffer, static_cast<size_t>(n));
    }
    {
        // Recorded once the body is complete and before any answer, so a client that has its
        // answer finds its request listed, and routes that hang are counted too.
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    if (route.hangBeforeHeaders) return c.Hang();

    std::int64_t realLength = 0;
    if (route.generatedBytes >= 0) realLength = route.generatedBytes;
    else
        for (const std::string& piece : route.pieces) realLength += static_cast<std::int64_t>(piece.size());
    std::string answer = "HTTP/1.1 " + std::to_string(route.status) + " " + ReasonText(route.status) + "\r\n";
    for (const auto& [name, value] : route.headers) answer += name + ": " + value + "\r\n";
    // A declaredLength of 0 or more overrides the real size: declaring 1000 for 400 bytes looks
    // like a cut-off download. In a mode with neither header, the end of the connection ends the
    // body.
    if (route.length == Route::Length::kDeclared)
        answer += "Content-Length: " + std::to_string(route.declaredLength >= 0 ? route.declaredLength : realLength) + "\r\n";
    else if (route.length == Route::Length::kChunked)
        answer += "Transfer-Encoding: chunked\r\n";
    answer += "Connection: close\r\n\r\n";
    if (!c.Write(answer)) return;

    // The delay comes between pieces, never before the first. A chunk is its size in hexadecimal,
    // the data and a line break, so 26 bytes start with "1a". An empty piece would read as the
    // final chunk, so chunked routes need non-empty ones.
    auto sendPiece = [&](std::string_view piece, bool first) {
        if (!first && route.pieceDelayMs > 0 && !c.Pause(route.pieceDelayMs)) return false;
        if (route.length != Route::Length::kChunked) return c.Write(piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        return c.Write(size) && c.Write(piece) && c.Write("\r\n");
    };
    if (route.generatedBytes >= 0) {
        for (std::int64_t at = 0; at < route.generatedBytes;) {
            // generatedPiece must be above 0 for the loop to advance, and no slice may exceed 1
            // MiB. With 100000 bytes in pieces of 65536, the second piece has 34464.
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(route.generatedPiece), route.generatedBytes - at));
            if (!sendPiece(GeneratedSlice(static_cast<std::uint64_t>(at), n), at == 0)) return;
            at += static_cast<std::int64_t>(n);
        }
    } else {
        for (std::size_t i = 0; i < route.pieces.size(); ++i)
            if (!sendPiece(route.pieces[i], i == 0)) return;
    }
    if (route.closeMidBody) return;  // no close_notify, no final chunk
    if (route.length == Route::Length::kChunked && !c.Write("0\r\n\r\n")) return;
    // The body is complete here, but the connection stays open, so a client that waits for the
    // close keeps waiting.
    if (route.hangAfterPieces) return c.Hang();
    c.CloseNicely();
}

}  // namespace qrtn::test
