/*
 * Sends a form with files as one streamed POST. HttpPostMultipart opens and measures the files,
 * lays the body out as a list of Segments and gives it to a MultipartSource, from which
 * RunTransfer pulls bytes through Read. The list is complete before the connection starts, because
 * Size has to announce the exact length; Read must then deliver just that many bytes or abandon
 * the request. A MemorySink collects the answer.
 */
#include "net/Multipart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "net/HttpTransfer.h"
#include "platform/Random.h"
#include "platform/UniqueFd.h"

namespace qrtn::net {
namespace {

constexpr std::size_t kBlockBytes = 65536;
constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{1} << 32;

// One stretch of the body, either bytes or an open file. Read tells the kinds apart by
// file.valid(), so a content segment needs its open descriptor before it joins the list.
struct Segment {
    std::string bytes;            // a part's header, a value, CR LF, the closing line
    bool cancelPoint = false;     // the cancel flag is polled before it
    platform::UniqueFd file;      // or a file's content
    std::uint64_t fileSize = 0;
};

// Names go between double quotes in a part header: a quote would end the name early, and CR or LF
// would begin a new header line.
bool IsQuotableName(std::string_view name) { return name.find_first_of("\"\r\n") == std::string_view::npos; }

// The body as a list of segments, read front to back.
class MultipartSource final : public BodySource {
public:
    MultipartSource(const MultipartRequest& request, std::vector<Segment> segments, std::uint64_t fileTotal)
        : request_(request), segments_(std::move(segments)), fileTotal_(fileTotal), buffer_(new char[kBlockBytes]) {
        // Adds up the member, since the parameter has been moved from by now. A file counts with
        // its measured size, so Size stays the same if the file changes later.
        for (const Segment& s : segments_) size_ += s.file.valid() ? s.fileSize : s.bytes.size();
    }

    std::uint64_t Size() const override { return size_; }

    std::size_t Read(char* out, std::size_t capacity, Stop& stop) override {
        std::size_t written = 0;
        while (written < capacity && index_ < segments_.size()) {
            Segment& segment = segments_[index_];
            if (offset_ == 0 && !started_) {
                started_ = true;
                if (segment.cancelPoint && Cancelled()) return Abandon(stop, Stop::kCancelled);
            }
            if (!segment.file.valid()) {
                const std::size_t n = std::min(capacity - written, segment.bytes.size() - offset_);
                std::memcpy(out + written, segment.bytes.data() + offset_, n);
                written += n;
                offset_ += n;
                if (offset_ == segment.bytes.size()) Next();
                continue;
            }
            // A block is reported once all of it has been handed out, which may be noticed only in
            // the following Read. A file of 100000 bytes goes as blocks of 65536 and 34464, with
            // progress at 65536 and 100000.
            if (bufferPos_ == bufferLength_) {
                if (bufferLength_ > 0) {  // the previous block is out
                    fileSent_ += bufferLength_;
                    if (request_.progress) request_.progress(fileSent_, fileTotal_);
                    bufferPos_ = bufferLength_ = 0;
                }
                // Counted from the measured size, not from the end of the file, so bytes appended
                // since are left out. An empty file gives 0 at once and is passed over.
                const std::uint64_t remaining = segment.fileSize - offset_;
                if (remaining == 0) {
                    Next();
                    continue;
                }
                if (written > 0) break;  // hand out what we have before blocking on the disk
                // Nothing has been copied out in this call by now, so giving up here drops no
                // bytes.
                if (Cancelled()) return Abandon(stop, Stop::kCancelled);
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kBlockBytes));
                std::size_t got = 0;
                while (got < want) {
                    // A read may give less than asked, so it repeats until the block is full. An
                    // early end of file cannot be made good, as the length was announced up front.
                    const ssize_t n = ::read(segment.file.get(), buffer_.get() + got, want - got);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) return Abandon(stop, Stop::kFailed);  // unreadable, or the file shrank
                    got += static_cast<std::size_t>(n);
                }
                bufferLength_ = got;
                offset_ += got;
            }
            const std::size_t n = std::min(capacity - written, bufferLength_ - bufferPos_);
            std::memcpy(out + written, buffer_.get() + bufferPos_, n);
            written += n;
            bufferPos_ += n;
        }
        return written;
    }

private:
    bool Cancelled() const { return request_.cancel && request_.cancel->load(std::memory_order_acquire); }

    std::size_t Abandon(Stop& stop, Stop why) {
        stop = why;
        return 0;
    }

    // Lets go of the file once its content is out and resets the state kept per segment; with
    // started_ left set, the next segment's cancel poll would be skipped.
    void Next() {
        segments_[index_].file.Reset();
        ++index_;
        offset_ = 0;
        started_ = false;
    }

    // Held by reference: the request must outlive this object, as it does in HttpPostMultipart.
    const MultipartRequest& request_;
    std::vector<Segment> segments_;
    std::uint64_t fileTotal_;
    std::uint64_t size_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferPos_ = 0;
    std::size_t bufferLength_ = 0;
    std::size_t index_ = 0;
    // For bytes, how much was copied out; for a file, how much was read into the buffer, which
    // runs ahead of what was handed out.
    std::uint64_t offset_ = 0;
    bool started_ = false;
    std::uint64_t fileSent_ = 0;
};

}  // namespace

std::string MakeMultipartBoundary() {
    const std::string hex = platform::RandomLowerHex(16);
    return hex.empty() ? std::string() : "----qrtx-" + hex;
}

std::string MultipartAsciiFileName(std::string_view utf8Name) {
    if (utf8Name.empty()) return "file";
    std::string out(utf8Name);
    // The two UTF-8 bytes of "é" become two underscores, so "é.txt" gives "__.txt"; the exact name
    // travels in filename* instead.
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || c == '"' || c == '\\') c = '_';
    }
    return out;
}

std::string PercentEncodeUtf8(std::string_view utf8) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(c);
        } else {
            // The unsigned byte keeps both indexes within 0 to 15: 0xC3 has the halves 12 and 3
            // and becomes %C3.
            out.push_back('%');
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0x0F]);
        }
    }
    return out;
}

HttpResponse HttpPostMultipart(std::string_view url, const MultipartRequest& request) {
    HttpResponse failed;
    failed.transportFailed = true;
    const std::string boundary = MakeMultipartBoundary();
    if (boundary.empty()) return failed;

    std::vector<Segment> segments;
    auto addBytes = [&](std::string bytes, bool cancelPoint) {
        Segment s;
        s.bytes = std::move(bytes);
        s.cancelPoint = cancelPoint;
        segments.push_back(std::move(s));
    };
    for (const auto& [name, value] : request.fields) {
        if (!IsQuotableName(name)) return failed;
        addBytes("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n",
                 true);
    }
    std::uint64_t fileTotal = 0;
    for (const MultipartFile& file : request.files) {
        if (!IsQuotableName(file.fieldName)) return failed;
        Segment content;
        // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the pipe is then
        // turned away as not regular. fstat asks the open descriptor, so the size belongs to the
        // very file that will be read.
        content.file.Reset(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        if (!content.file.valid() || ::fstat(content.file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return failed;
        content.fileSize = static_cast<std::uint64_t>(st.st_size);
        fileTotal += content.fileSize;
        addBytes("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + file.fieldName +
                     "\"; filename=\"" + MultipartAsciiFileName(file.fileName) + "\"; filename*=UTF-8''" +
                     PercentEncodeUtf8(file.fileName) + "\r\nContent-Type: " +
                     (file.contentType.empty() ? std::string("application/octet-stream") : file.contentType) +
                     "\r\n\r\n",
                 true);
        segments.push_back(std::move(content));
        addBytes("\r\n", false);
    }
    addBytes("--" + boundary + "--\r\n", false);

    MultipartSource source(request, std::move(segments), fileTotal);
    if (source.Size() >= kMaxTotalBytes) return failed;

    TransferRequest transfer;
    transfer.url = std::string(url);
    transfer.method = "POST";
    transfer.userAgent = ClientUserAgent();
    transfer.headers.push_back("Content-Type: multipart/form-data; boundary=" + boundary);
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            return failed;
        transfer.headers.push_back(name + ": " + value);
    }
    transfer.body = &source;
    // Values above 2147483647 are capped, since a negative limit would mean none. connectMs fills
    // both the resolve and the connect part, which are added up: the default 15000 allows 30000 ms
    // up to the end of the TLS handshake. totalMs stays 0, so a long upload may go on while bytes
    // keep moving.
    transfer.timeouts = HttpTimeouts{static_cast<std::int32_t>(std::min<std::uint32_t>(request.connectMs, INT32_MAX)),
                                     static_cast<std::int32_t>(std::min<std::uint32_t>(request.connectMs, INT32_MAX)),
                                     static_cast<std::int32_t>(std::min<std::uint32_t>(request.sendMs, INT32_MAX)),
                                     static_cast<std::int32_t>(std::min<std::uint32_t>(request.receiveMs, INT32_MAX))};
    MemorySink sink(request.maxBytes);
    return ResponseFrom(RunTransfer(transfer, sink), sink);
}

}  // namespace qrtn::net
