/*
 * Packs a small request into a TransferRequest, has RunTransfer send the body from memory and
 * gather the answer in memory, and turns the outcome into an HttpResponse. HttpGet and
 * HttpPostJson both end in HttpRequest.
 */
#include "net/HttpClient.h"

#include "net/HttpTransfer.h"

namespace qrtn::net {

HttpResponse HttpRequest(std::string_view url, std::string_view method, std::string_view body,
                         std::uint64_t maxBytes, const HttpTimeouts& timeouts, HttpCancelToken* token) {
    MemoryBodySource source(body);
    TransferRequest request;
    request.url = std::string(url);
    request.method = std::string(method);
    request.userAgent = ClientUserAgent();
    if (!body.empty()) {
        request.headers.push_back("Content-Type: application/json");
        // The request holds just the address, so source has to stay alive until RunTransfer
        // returns.
        request.body = &source;
    }
    request.timeouts = timeouts;
    request.token = token;
    MemorySink sink(maxBytes);
    return ResponseFrom(RunTransfer(request, sink), sink);
}

HttpResponse HttpGet(std::string_view url, std::uint64_t maxBytes) {
    return HttpRequest(url, "GET", {}, maxBytes, HttpTimeouts{10000, 10000, 30000, 30000}, nullptr);
}

HttpResponse HttpPostJson(std::string_view url, std::string_view body, std::uint64_t maxBytes,
                          const HttpTimeouts& timeouts, HttpCancelToken* token) {
    return HttpRequest(url, "POST", body, maxBytes, timeouts, token);
}

}  // namespace qrtn::net
