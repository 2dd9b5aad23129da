#pragma once
// The general HTTPS request of the program (the launch event and other small exchanges): one
// request at a time, synchronous, on the calling worker thread. https only, no redirect
// followed (a 3xx is the answer), the user agent ClientUserAgent(), certificate checks always
// on, nothing logged.
#include <cstdint>
#include <string_view>

#include "net/HttpTypes.h"

namespace qrtn::net {

// An empty body means no body and no Content-Type; a body goes out as
// "Content-Type: application/json". Reading stops once the body holds more than maxBytes, so
// it holds at most one piece more. A cancel through token (may be null) while the request
// runs returns cancelled with the rest of the response empty.
HttpResponse HttpRequest(std::string_view url, std::string_view method, std::string_view body,
                         std::uint64_t maxBytes, const HttpTimeouts& timeouts, HttpCancelToken* token);

// GET with the time-outs 10, 10, 30 and 30 s and no token.
HttpResponse HttpGet(std::string_view url, std::uint64_t maxBytes);

// POST of a JSON body.
HttpResponse HttpPostJson(std::string_view url, std::string_view body, std::uint64_t maxBytes,
                          const HttpTimeouts& timeouts, HttpCancelToken* token);

}  // namespace qrtn::net
