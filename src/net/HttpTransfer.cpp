/*
 * Carries out an HTTPS exchange on the calling thread by driving a libcurl easy handle through a
 * multi handle, whose wait another thread can wake to cancel. RunTransfer checks the request, sets
 * the options, then alternates between performing and polling until the transfer ends or a limit
 * is hit. Meanwhile the callbacks pull the body from the request's source and push the answer into
 * the sink, leaving their findings in a Transfer that the loop and the final sorting of the result
 * read. The certificate store is shared by the whole process under its own mutex.
 */
#include "net/HttpTransfer.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/SystemInfo.h"
#include "platform/FileWrite.h"

namespace qrtn::net {

// Hands the in-flight multi handle to the token for the life of one request, so that Cancel
// can wake it; the mutex keeps the handle alive while Cancel uses it.
class TokenRegistration {
public:
    TokenRegistration(HttpCancelToken* token, CURLM* multi) : token_(token) {
        if (!token_) return;
        std::lock_guard lock(token_->mutex_);
        // Cancel sets its flag before it takes this mutex, so either the flag is seen here or
        // Cancel finds the handle stored below; no cancel falls between the two. A refused
        // registration drops its token, which leaves the destructor nothing to undo.
        if (token_->IsCancelled()) {
            token_ = nullptr;
            refused_ = true;
            return;
        }
        token_->inFlight_ = multi;
    }
    // Has to run before the multi handle is cleaned up, which RunTransfer ensures by giving the
    // registration an inner block.
    ~TokenRegistration() {
        if (!token_) return;
        std::lock_guard lock(token_->mutex_);
        token_->inFlight_ = nullptr;
    }
    TokenRegistration(const TokenRegistration&) = delete;
    TokenRegistration& operator=(const TokenRegistration&) = delete;
    bool Refused() const { return refused_; }

private:
    HttpCancelToken* token_;
    bool refused_ = false;
};

void HttpCancelToken::Cancel() {
    // The flag comes first: a request registering at this moment must see it if it gets the mutex
    // after this call has found no handle.
    cancelled_.store(true, std::memory_order_release);
    std::lock_guard lock(mutex_);
    if (inFlight_) curl_multi_wakeup(static_cast<CURLM*>(inFlight_));
}

namespace {

// WinHTTP-era limits the servers may rely on: room for 256 and 2048 units with the terminator.
constexpr size_t kMaxHostBytes = 255;
constexpr size_t kMaxPathBytes = 2047;
// How long one wait may last when only a polled flag can end it.
constexpr int kFlagPollMs = 100;
// Without a polled flag a cancel wakes the wait through the token, so this is merely an upper
// bound for one pass of the loop.
constexpr int kIdleWaitMs = 1000;

using Clock = std::chrono::steady_clock;

// The certificates every connection trusts: the system's store, loaded once per process rather
// than by every request, plus the tests' extra CA when one is set. Connections share it by
// reference; a change of the extra CA builds a new one and later connections take that.
struct TrustStore {
    std::mutex mutex;
    std::string extraCaFile;
    X509_STORE* store = nullptr;
    // Remembers that the extra file gave no certificate, so connections keep being refused without
    // reading it again until the store is rebuilt.
    bool extraCaUsable = true;
    ~TrustStore() { X509_STORE_free(store); }
};

TrustStore& Trust() {
    static TrustStore trust;
    return trust;
}

// The system's certificate file and folder, as libcurl would load them by itself.
void LoadSystemCertificates(X509_STORE* store) {
    // This handle never transfers anything; it is asked for libcurl's built-in paths. The strings
    // it returns belong to it, so they are used before it goes.
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return;
    char* file = nullptr;
    char* folder = nullptr;
    if (curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &file) == CURLE_OK && file) X509_STORE_load_file(store, file);
    if (curl_easy_getinfo(easy.get(), CURLINFO_CAPATH, &folder) == CURLE_OK && folder)
        X509_STORE_load_path(store, folder);
    // A missing file or folder leaves entries in the thread's OpenSSL error queue, where a later
    // TLS call could take them for its own.
    ERR_clear_error();
}

int AddCertificatesFromFile(X509_STORE* store, const std::string& path) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (!bio) return 0;
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // The store takes its own reference to the certificate, so the one from the PEM reader is
        // released right after, added or not.
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    ERR_clear_error();  // the end of the file reads as an error
    BIO_free(bio);
    return added;
}

// A reference to the shared store (the caller frees it), null when it cannot be built or the
// extra CA file holds no certificate.
X509_STORE* SharedTrustStore() {
    TrustStore& trust = Trust();
    std::lock_guard lock(trust.mutex);
    if (trust.store == nullptr) {
        X509_STORE* store = X509_STORE_new();
        // Nothing is remembered on this failure, so the next connection tries to build the store
        // again.
        if (store == nullptr) return nullptr;
        LoadSystemCertificates(store);
        trust.extraCaUsable = trust.extraCaFile.empty() || AddCertificatesFromFile(store, trust.extraCaFile) > 0;
        // As libcurl sets its own store: the shortest trusted chain, and a trusted intermediate
        // may end it.
        X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        trust.store = store;
    }
    // The process keeps one reference and the caller gets another. Replacing the store therefore
    // does not pull it from under a connection that is still using it.
    if (!trust.extraCaUsable || X509_STORE_up_ref(trust.store) != 1) return nullptr;
    return trust.store;
}

// Puts the shared store in place of the connection's own, which libcurl leaves empty.
CURLcode UseSharedTrustStore(CURL*, void* sslContext, void*) {
    X509_STORE* store = SharedTrustStore();
    // An error here makes libcurl give up the connection, rather than going on with the empty
    // store it made itself.
    if (store == nullptr) return CURLE_SSL_CERTPROBLEM;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), store);  // takes the reference
    return CURLE_OK;
}

bool IsMethodToken(std::string_view method) {
    // The method may go into the request line as it stands, so blanks and line breaks must not get
    // in. "PUT" passes, "get" and an empty text do not.
    if (method.empty() || method.size() > 16) return false;
    return std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool IsSafeHeaderLine(std::string_view line) {
    // The explicit length 3 keeps the zero byte in the search set; a plain literal would end
    // before it. A line break would start another header, and a zero byte would cut the line short
    // when it is passed on as a C string.
    return line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
           line.find(':') != std::string_view::npos;
}

// Lower-cases the text but not the prefix, so callers must give the prefix in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, CurlUrlFree>;

std::string UrlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    // A part the URL does not have and a failed read both come back as an empty string; CheckedUrl
    // relies on this for a URL without a query.
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::string();
    std::string out(text);
    curl_free(text);
    return out;
}

// The URL split and checked: https, a host of at most 255 bytes, a path with query of at most
// 2047 bytes. Null when any of that fails.
UrlPtr CheckedUrl(const std::string& text) {
    UrlPtr url(curl_url());
    // With no flags set, a text without a scheme does not parse, so no default scheme is assumed.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return UrlPtr();
    if (UrlPart(url.get(), CURLUPART_SCHEME) != "https") return UrlPtr();
    const std::string host = UrlPart(url.get(), CURLUPART_HOST);
    if (host.empty() || host.size() > kMaxHostBytes) return UrlPtr();
    const std::string path = UrlPart(url.get(), CURLUPART_PATH);
    const std::string query = UrlPart(url.get(), CURLUPART_QUERY);
    // The extra 1 is the question mark. A path of 2000 bytes with a query of 46 comes to 2047 and
    // passes; a query of 47 is refused.
    if (path.size() + (query.empty() ? 0 : query.size() + 1) > kMaxPathBytes) return UrlPtr();
    return url;
}

// What the callbacks of one request share with its loop.
struct Transfer {
    const TransferRequest& request;
    ResponseSink& sink;
    CURL* easy = nullptr;
    bool following = false;
    // Compared between passes of the loop to tell a stalled transfer from a moving one; its size
    // as such is not used.
    std::uint64_t moved = 0;      // bytes in either direction, header lines included
    std::uint64_t bodyGiven = 0;  // request body bytes handed to libcurl
    bool connected = false;       // a connection is up for the current hop
    // The header block being read.
    int blockStatus = 0;  // the status libcurl read for the block
    // -1 stands for a block without a usable Content-Length.
    std::int64_t blockLength = -1;
    bool blockLocation = false;
    // The final answer.
    bool started = false;
    int status = 0;
    std::int64_t contentLength = -1;
    bool sinkStopped = false;
    BodySource::Stop bodyStop = BodySource::Stop::kNone;

    // Chooses between the send and the receive time-out: once the last body byte is handed over,
    // the wait is for the server.
    bool Uploading() const { return request.body && bodyGiven < request.body->Size(); }
};

// libcurl calls this when the connection, TLS included, is ready and the request is about to go
// out. From then on the loop applies its own idle limits.
int OnConnected(void* data, char*, char*, int, int) {
    static_cast<Transfer*>(data)->connected = true;
    return CURL_PREREQFUNC_OK;
}

// Header lines arrive whole. A block ends with an empty line; the final block (not 1xx, not
// a redirect that will be followed) starts the sink.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.moved += n;
    if (t.started) return n;  // trailers of a chunked body
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // Each status line starts a new block, so a length or Location from an interim answer or
        // an earlier redirect does not leak into the final one.
        t.blockLength = -1;
        t.blockLocation = false;
    } else if (StartsWithNoCase(line, "content-length:")) {
        std::int64_t value = 0;
        bool any = false, bad = false;
        for (char c : line.substr(15)) {
            if (c >= '0' && c <= '9') {
                if (value > (INT64_MAX - 9) / 10) bad = true;
                value = value * 10 + (c - '0');
                any = true;
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                bad = true;
            }
        }
        // The value counts only if there was a digit and nothing foreign among them:
        // "Content-Length: 512" gives 512, while "Content-Length: 12x" or an empty value gives -1.
        t.blockLength = any && !bad ? value : -1;
    } else if (StartsWithNoCase(line, "location:")) {
        t.blockLocation = true;
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        if (curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
        t.blockStatus = static_cast<int>(code);
        // An interim answer such as 100 is followed by another block, so the sink must not be
        // started yet.
        if (t.blockStatus >= 100 && t.blockStatus < 200) return n;
        const bool redirect = t.blockStatus == 301 || t.blockStatus == 302 || t.blockStatus == 303 ||
                              t.blockStatus == 307 || t.blockStatus == 308;
        // A redirect without a Location cannot be followed and is therefore delivered as the
        // answer. If libcurl runs out of allowed redirects, the last one has been skipped here
        // too, so nothing was started and RunTransfer reports a transport failure.
        if (t.following && redirect && t.blockLocation) {
            t.connected = false;  // the next hop connects anew
            return n;
        }
        t.started = true;
        t.status = t.blockStatus;
        t.contentLength = t.blockLength;
        // An exception must not travel through libcurl's C code, so one thrown by the sink counts
        // as the sink stopping.
        try {
            if (!t.sink.Start(t.status, t.contentLength)) t.sinkStopped = true;
        } catch (...) {
            t.sinkStopped = true;
        }
        // Taking fewer bytes than were offered makes libcurl abort the transfer.
        if (t.sinkStopped) return 0;
    }
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.moved += n;
    // Body bytes before a final header block have no started sink to go to, so the transfer is
    // aborted.
    if (!t.started) return 0;
    try {
        if (!t.sink.Write(std::string_view(data, n))) t.sinkStopped = true;
    } catch (...) {
        t.sinkStopped = true;
    }
    return t.sinkStopped ? 0 : n;
}

size_t OnRead(char* out, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    BodySource::Stop stop = BodySource::Stop::kNone;
    size_t n = 0;
    try {
        n = t.request.body->Read(out, size * count, stop);
    } catch (...) {
        stop = BodySource::Stop::kFailed;
    }
    // The reason is kept in bodyStop because libcurl only learns of an abort; RunTransfer later
    // reports kCancelled as a cancel and kFailed as a transport failure. Bytes from a stopped read
    // are not counted.
    if (stop != BodySource::Stop::kNone) {
        t.bodyStop = stop;
        return CURL_READFUNC_ABORT;
    }
    t.bodyGiven += n;
    t.moved += n;
    return n;
}

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool CancelRequested(const TransferRequest& r) {
    return (r.token && r.token->IsCancelled()) || (r.cancelFlag && r.cancelFlag->load(std::memory_order_acquire));
}

}  // namespace

std::string ClientUserAgent() { return std::string("Gravelcrushers/") + kAppVersion; }
std::string UpdateUserAgent() { return std::string("Quarrytone/") + kAppVersion; }

std::size_t MemoryBodySource::Read(char* out, std::size_t capacity, Stop&) {
    // At the end of the bytes this yields 0, which libcurl takes as the end of the body. Ten bytes
    // read with a capacity of 4 come out as 4, 4, 2 and then 0.
    const std::size_t n = std::min(capacity, bytes_.size() - offset_);
    std::memcpy(out, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
}

bool MemorySink::Write(std::string_view piece) {
    // Appends before checking, so the piece that crosses the limit is kept. With a limit of 10 and
    // 8 bytes held, a piece of 5 leaves 13 and stops the transfer; reaching exactly 10 does not.
    body_.append(piece);
    if (body_.size() > maxBytes_) capped_ = true;
    return !capped_;
}

bool FileSink::Start(int status, std::int64_t contentLength) {
    // An unknown length of -1 becomes a total of 0 for progress, while accept still gets the
    // original value.
    total_ = std::max<std::int64_t>(contentLength, 0);
    return !accept || accept(status, contentLength);
}

bool FileSink::Write(std::string_view piece) {
    // Checked before writing, unlike in MemorySink, so the piece that would cross the limit does
    // not reach the file at all.
    if (static_cast<std::uint64_t>(received_) + piece.size() > maxBytes_) {
        overCap_ = true;
        return false;
    }
    if (!platform::WriteAllBytes(fd_, piece)) {
        writeFailed_ = true;
        return false;
    }
    // Counted after the write succeeded, so progress does not report bytes that failed to reach
    // the file.
    received_ += static_cast<std::int64_t>(piece.size());
    if (progress) progress(received_, total_);
    return true;
}

HttpResponse ResponseFrom(const TransferResult& result, MemorySink& sink) {
    HttpResponse response;
    response.cancelled = result.cancelled;
    response.transportFailed = result.transportFailed;
    // An answer cut short by the size limit or a time-out still counts as responded and keeps its
    // status and partial body. The body is moved out, so the sink is spent afterwards.
    if (result.responded) {
        response.responded = true;
        response.status = result.status;
        response.body = std::move(sink.Body());
    }
    return response;
}

void InitializeNetworking() {
    static std::once_flag once;
    // Requests may start on several threads at once; the once flag lets one of them initialize
    // libcurl while the others wait for it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void SetExtraCaFileForTests(std::string path) {
    TrustStore& trust = Trust();
    std::lock_guard lock(trust.mutex);
    trust.extraCaFile = std::move(path);
    // Built again by the next connection, also for the same path: the file may have changed.
    X509_STORE_free(trust.store);
    trust.store = nullptr;
}

TransferResult RunTransfer(const TransferRequest& request, ResponseSink& sink) {
    TransferResult result;
    // A cancel that came before the call ends it here, before libcurl is touched.
    if (CancelRequested(request)) {
        result.cancelled = true;
        return result;
    }
    InitializeNetworking();
    UrlPtr url = CheckedUrl(request.url);
    bool hasContentType = false;
    for (const std::string& line : request.headers) {
        // Dropping the URL marks the whole request as refused, so the test below covers bad header
        // lines as well.
        if (!IsSafeHeaderLine(line)) url.reset();
        if (StartsWithNoCase(line, "content-type:")) hasContentType = true;
    }
    if (!url || !IsMethodToken(request.method) || request.userAgent.find_first_of("\r\n") != std::string::npos) {
        result.transportFailed = true;
        return result;
    }

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if (!easy || !multi) {
        result.transportFailed = true;
        return result;
    }
    Transfer t{request, sink, easy.get()};
    t.following = request.maxRedirects > 0;

    curl_slist* rawList = nullptr;
    bool listOk = true;
    auto add = [&](const char* line) {
        // A failed append returns null and leaves the old list intact, so rawList keeps its value
        // and the list can still be freed.
        curl_slist* next = curl_slist_append(rawList, line);
        if (!next) listOk = false;
        else rawList = next;
    };
    for (const std::string& line : request.headers) add(line.c_str());
    if (!hasContentType) add("Content-Type:");  // libcurl would add a form type to a POST
    // A name with nothing after the colon removes the header libcurl would add by itself. For
    // Expect this avoids waiting for a 100 answer before the body is sent.
    add("Accept:");
    if (request.body) add("Expect:");
    // libcurl does not copy this list, so it has to live until the transfer is over.
    std::unique_ptr<curl_slist, ListFree> headers(rawList);

    CURL* e = easy.get();
    bool ok = listOk;
    // Gathers the outcome of all options, so that one failed setting, such as a certificate check,
    // keeps the request from being sent.
    auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(e, CURLOPT_CURLU, url.get()));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
    // libcurl loads no certificates of its own; the shared store is put in place instead.
    set(curl_easy_setopt(e, CURLOPT_CAINFO, nullptr));
    set(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
    set(curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L));
    set(curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, UseSharedTrustStore));
    set(curl_easy_setopt(e, CURLOPT_USERAGENT, request.userAgent.c_str()));
    set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t.following ? 1L : 0L));
    if (t.following) set(curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects)));
    // libcurl has a single limit for name lookup and connecting together, so the two are added:
    // 10000 and 10000 give 20000 ms. Negative values count as 0, and a sum of 0 leaves libcurl's
    // default in force.
    const long connectMs = std::max<long>(request.timeouts.resolveMs, 0) + std::max<long>(request.timeouts.connectMs, 0);
    if (connectMs > 0) set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectMs));
    set(curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnConnected));
    set(curl_easy_setopt(e, CURLOPT_PREREQDATA, &t));
    set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader));
    set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &t));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &t));
    if (request.body) {
        set(curl_easy_setopt(e, CURLOPT_POST, 1L));
        set(curl_easy_setopt(e, CURLOPT_READFUNCTION, OnRead));
        set(curl_easy_setopt(e, CURLOPT_READDATA, &t));
        set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->Size())));
        // Other methods with a body go through the same upload path as a POST and differ just in
        // the verb.
        if (request.method != "POST") set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    } else if (request.method == "GET") {
        set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
    } else if (request.method == "HEAD") {
        set(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
    } else if (request.method == "POST") {
        set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, ""));
        set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)));
    } else {
        set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
    if (!ok || curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
        result.transportFailed = true;
        return result;
    }

    bool cancelled = false;
    bool timedOut = false;
    bool multiFailed = false;
    {
        // Covers exactly the loop. A wake-up sent between the cancel check and the poll is not
        // lost, since libcurl then lets the next poll return at once.
        TokenRegistration registration(request.token, multi.get());
        cancelled = registration.Refused();
        std::uint64_t lastMoved = t.moved;
        bool lastConnected = t.connected;
        const Clock::time_point started = Clock::now();
        Clock::time_point lastActivity = started;
        while (!cancelled) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                multiFailed = true;
                break;
            }
            if (running == 0) break;
            if (CancelRequested(request)) {
                cancelled = true;
                break;
            }
            const Clock::time_point now = Clock::now();
            // Any byte moved or a change of connection restarts the idle time, so a slow transfer
            // that keeps moving is ended by the total limit alone, if there is one.
            if (t.moved != lastMoved || t.connected != lastConnected) {
                lastMoved = t.moved;
                lastConnected = t.connected;
                lastActivity = now;
            }
            // Until a connection is up, libcurl's connect time-out is the bound.
            const int limit = !t.connected ? 0 : t.Uploading() ? request.timeouts.sendMs : request.timeouts.receiveMs;
            // Setting the flag cannot wake the poll, so with a flag the wait is kept short enough
            // to notice it soon.
            int waitMs = request.cancelFlag ? kFlagPollMs : kIdleWaitMs;
            if (request.timeouts.totalMs > 0) {
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
                if (spent >= request.timeouts.totalMs) {
                    timedOut = true;
                    break;
                }
                // Shortens the wait to end at the deadline: with a total of 30000 ms and 29950
                // spent, it lasts at most 50 ms.
                waitMs = static_cast<int>(std::min<long long>(waitMs, request.timeouts.totalMs - spent));
            }
            if (limit > 0) {
                const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity).count();
                // A limit of 0 switches this check off, as happens while no connection is up.
                if (idle >= limit) {
                    timedOut = true;
                    break;
                }
                waitMs = static_cast<int>(std::min<long long>(waitMs, limit - idle));
            }
            if (curl_multi_poll(multi.get(), nullptr, 0, std::max(waitMs, 1), nullptr) != CURLM_OK) {
                multiFailed = true;
                break;
            }
        }
    }
    CURLcode code = CURLE_OK;
    // Stays false when the loop was left early. The code is then still CURLE_OK, so it must not be
    // read as success by itself.
    bool finished = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) {
            code = message->data.result;
            finished = true;
        }
    }
    // Comes after the messages are read, because removing the handle discards them, and before
    // either handle is cleaned up. It also breaks off a transfer that is still running.
    curl_multi_remove_handle(multi.get(), e);
    if (finished && code == CURLE_OPERATION_TIMEDOUT) timedOut = true;

    // A cancel outranks any other outcome, even a complete answer. The token is read again for a
    // cancel that arrived while the transfer was finishing.
    if (cancelled || t.bodyStop == BodySource::Stop::kCancelled || (request.token && request.token->IsCancelled())) {
        result.cancelled = true;
        return result;
    }
    // Set beside the other outcomes: a time-out before the final headers is also a transport
    // failure, a later one comes with responded set and complete false.
    result.timedOut = timedOut;
    if (!t.started || t.bodyStop == BodySource::Stop::kFailed || multiFailed) {
        result.transportFailed = true;
        return result;
    }
    result.responded = true;
    result.status = t.status;
    result.contentLength = t.contentLength;
    result.stopped = t.sinkStopped;
    // Tells a whole answer from a partial one. A MemorySink that passes its limit gives responded
    // and stopped, but not complete.
    result.complete = finished && code == CURLE_OK && !t.sinkStopped && !timedOut;
    return result;
}

}  // namespace qrtn::net
