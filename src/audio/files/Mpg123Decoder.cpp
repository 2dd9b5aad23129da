/*
 * Wraps one libmpg123 handle that pulls its input from a ByteSource and delivers 32-bit float
 * samples. Open initialises the library once per process, installs the read and seek callbacks and
 * fixes the output format; the other methods are thin calls on the handle. Input passes through a
 * read-ahead block shared by both callbacks, so the source's position is normally ahead of the
 * decoder's, and a seek has to correct for that.
 */
#include "audio/files/Mpg123Decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "core/Log.h"

// The header's forward declaration must name the struct behind mpg123's typedef, or handle_ could
// not be passed to the library.
static_assert(std::is_same_v<mpg123_handle, mpg123_handle_struct>);
static_assert(sizeof(off_t) == 8, "the reader shim needs 64-bit file offsets");

namespace qrtn {
namespace {

// Flags: quiet (0x20), gapless (0x40), forced float (0x400).
constexpr long kMp3Flags = 0x460;

std::once_flag g_initOnce;
// Starts as an error and is written only inside call_once, which also makes the value visible to
// other threads that come through it.
int g_initResult = MPG123_ERR;

// A failed initialisation is remembered: later calls return false without trying again, and the
// error is logged once.
bool InitMpg123Once() {
    std::call_once(g_initOnce, [] {
        g_initResult = mpg123_init();
        if (g_initResult != MPG123_OK)
            Log(kLogError, std::string("mpg123_init failed: ") + mpg123_plain_strerror(g_initResult));
    });
    return g_initResult == MPG123_OK;
}

constexpr size_t kReadAheadBytes = 64 << 10;

// Fills the request from the block, refilling it as needed: with 30 bytes left, a request for 100
// copies 30, reads a new block and copies 70. Less than count means the source ended or failed; 0
// is the end of the stream.
mpg123_ssize_t Mp3ReadCallback(void* handle, void* buffer, size_t count) {
    auto& ahead = *static_cast<Mpg123Decoder::ReadAhead*>(handle);
    auto* out = static_cast<unsigned char*>(buffer);
    size_t total = 0;
    while (total < count) {
        if (ahead.begin == ahead.end) {
            // A request of a whole block or more goes straight to the source.
            const bool direct = count - total >= kReadAheadBytes;
            const int64_t n = direct ? ahead.source->Read(out + total, count - total)
                                     : ahead.source->Read(ahead.bytes.get(), kReadAheadBytes);
            // Bytes already copied are delivered before an error is reported; -1 is returned only
            // when there are none.
            if (n < 0) return total > 0 ? static_cast<mpg123_ssize_t>(total) : -1;
            if (n == 0) break;
            if (direct) {
                total += static_cast<size_t>(n);
                continue;
            }
            ahead.begin = 0;
            ahead.end = static_cast<size_t>(n);
        }
        const size_t take = std::min(count - total, ahead.end - ahead.begin);
        std::memcpy(out + total, ahead.bytes.get() + ahead.begin, take);
        ahead.begin += take;
        total += take;
    }
    return static_cast<mpg123_ssize_t>(total);
}

// For SEEK_CUR the unread bytes are subtracted. After a 65536-byte block of which 4 are consumed,
// a move of +100 becomes 100 - 65532 = -65432, which takes the source from 65536 to 104. The other
// two modes do not depend on the position.
off_t Mp3SeekCallback(void* handle, off_t offset, int whence) {
    auto& ahead = *static_cast<Mpg123Decoder::ReadAhead*>(handle);
    const int how = whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : 0;
    // The decoder's position lags the source's by what is read ahead.
    int64_t target = static_cast<int64_t>(offset);
    if (how == 1) target -= static_cast<int64_t>(ahead.end - ahead.begin);
    // The block belongs to the old position, so it is dropped on every seek.
    ahead.begin = ahead.end = 0;
    return static_cast<off_t>(ahead.source->Seek(target, how));
}

}  // namespace

std::unique_ptr<Mpg123Decoder> Mpg123Decoder::Open(ByteSource& source) {
    if (!InitMpg123Once()) return nullptr;
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (mh == nullptr) {
        Log(kLogError, std::string("mpg123_new failed: ") + mpg123_plain_strerror(err));
        return nullptr;
    }
    // From here the decoder owns the handle; a failed step returns null and closes it.
    auto decoder = std::make_unique<Mpg123Decoder>(mh);
    // The text is fetched while the handle is still alive; the decoder closes it only when Open
    // returns.
    auto fail = [&](const std::string& text) {
        Log(kLogError, text + mpg123_strerror(mh));
        return nullptr;
    };
    if (mpg123_param(mh, MPG123_FLAGS, kMp3Flags, 0.0) != MPG123_OK)
        return fail("mpg123_param FLAGS failed: ");
    if (mpg123_replace_reader_handle(mh, &Mp3ReadCallback, &Mp3SeekCallback, nullptr) != MPG123_OK)
        return fail("mpg123_reader64 failed: ");
    // The source and block are set before the open call, because mpg123 may use the callbacks from
    // then on.
    decoder->readAhead_.source = &source;
    decoder->readAhead_.bytes = std::make_unique<unsigned char[]>(kReadAheadBytes);
    // mpg123 keeps this address. It stays valid because the decoder lives on the heap and cannot
    // be copied; moving the unique_ptr does not move the object.
    if (mpg123_open_handle(mh, &decoder->readAhead_) != MPG123_OK) return fail("mpg123_open_handle failed: ");
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0)
        return fail("mpg123_getformat failed: ");
    // All output formats are cleared first so that the stream's own rate and channel count, as
    // floats, is the only one left to choose.
    if (mpg123_format_none(mh) != MPG123_OK ||
        mpg123_format(mh, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
        return fail("mpg123_format(rate=" + std::to_string(rate) + ", ch=" + std::to_string(channels) +
                    ") failed: ");
    decoder->rate_ = static_cast<int>(rate);
    decoder->channels_ = channels;
    return decoder;
}

// This body runs before readAhead_ is destroyed, so the callbacks' data outlives the handle.
Mpg123Decoder::~Mpg123Decoder() {
    if (handle_ == nullptr) return;
    mpg123_close(handle_);
    mpg123_delete(handle_);
}

int Mpg123Decoder::Scan() { return mpg123_scan(handle_); }

int64_t Mpg123Decoder::Length() { return static_cast<int64_t>(mpg123_length(handle_)); }

int64_t Mpg123Decoder::SeekToFrame(int64_t frame) {
    return static_cast<int64_t>(mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET));
}

// done is cleared first, so it is defined even when mpg123 returns an error before setting it.
int Mpg123Decoder::Read(void* destination, size_t bytes, size_t& done) {
    done = 0;
    return mpg123_read(handle_, destination, bytes, &done);
}

std::string Mpg123Decoder::ErrorText() const {
    const char* text = mpg123_strerror(handle_);
    return text ? text : "";
}

}  // namespace qrtn
