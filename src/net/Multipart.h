#pragma once
// multipart/form-data uploads (the bug report): our own body bytes, streamed from disk through
// one 64 KiB buffer with the total length declared up front, so a file is never held in memory.
//
// Layout (B the boundary, every line ending CR LF): each text field, in ascending byte order of
// its name, is "--B", "Content-Disposition: form-data; name=\"<name>\"", an empty line, then
// the value and CR LF; each file, in list order after the fields, is "--B",
// "Content-Disposition: form-data; name=\"<field>\"; filename=\"<plain name>\";
// filename*=UTF-8''<encoded name>", "Content-Type: <type>", an empty line, then its bytes and
// CR LF; the body ends with "--B--" CR LF.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpTypes.h"

namespace qrtn::net {

struct MultipartFile {
    std::string fieldName;    // UTF-8
    std::string fileName;     // UTF-8, the name reported to the server
    std::string contentType;  // empty: "application/octet-stream"
    std::string path;         // the file read from disk
};

struct MultipartRequest {
    std::map<std::string, std::string> fields;   // sent in ascending byte order of the name
    std::vector<MultipartFile> files;            // sent in this order, after the fields
    std::map<std::string, std::string> headers;  // extra request headers, in name order
    // (file bytes sent so far, all file bytes): once per 64 KiB block, cumulative over files.
    std::function<void(std::uint64_t, std::uint64_t)> progress;
    // Polled before each part and each 64 KiB block; not once the body is out.
    const std::atomic<bool>* cancel = nullptr;
    std::uint32_t connectMs = 15000;  // also the name-resolution limit
    std::uint32_t sendMs = 60000;
    std::uint32_t receiveMs = 60000;
    std::uint64_t maxBytes = 32768;  // cap on the answer's body
};

// "----qrtx-" followed by 32 lower-case hexadecimal digits of fresh random bytes; empty when
// the random generator fails.
std::string MakeMultipartBoundary();

// The name for the plain filename parameter: each byte below 0x20 or above 0x7E, the double
// quote and the backslash become "_" (one per byte); an empty name gives "file".
std::string MultipartAsciiFileName(std::string_view utf8Name);

// RFC 5987 value characters: A-Z a-z 0-9 - . _ ~ stay, every other byte becomes "%XX" in upper
// case.
std::string PercentEncodeUtf8(std::string_view utf8);

// POSTs the form with the user agent ClientUserAgent(). Every file is opened and measured
// first: a file that cannot be opened, is not a regular file, or a body of 4 GiB or more fails
// with transportFailed before anything is sent, as do a field or file field name holding a
// double quote, CR or LF and a header name or value holding CR or LF. A file that shrinks while
// it is sent fails the request; bytes added after it was measured are not sent. A random
// failure for the boundary fails the request too.
HttpResponse HttpPostMultipart(std::string_view url, const MultipartRequest& request);

}  // namespace qrtn::net
