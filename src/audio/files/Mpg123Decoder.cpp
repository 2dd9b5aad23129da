#include "audio/files/Mpg123Decoder.h"

#include <mpg123.h>

#include <mutex>
#include <type_traits>

#include "core/Log.h"

static_assert(std::is_same_v<mpg123_handle, mpg123_handle_struct>);
static_assert(sizeof(off_t) == 8, "the reader shim needs 64-bit file offsets");

namespace qrtn {
namespace {

// Flags: quiet (0x20), gapless (0x40), forced float (0x400).
constexpr long kMp3Flags = 0x460;

std::once_flag g_initOnce;
int g_initResult = MPG123_ERR;

bool InitMpg123Once() {
    std::call_once(g_initOnce, [] {
        g_initResult = mpg123_init();
        if (g_initResult != MPG123_OK)
            Log(kLogError, std::string("mpg123_init failed: ") + mpg123_plain_strerror(g_initResult));
    });
    return g_initResult == MPG123_OK;
}

mpg123_ssize_t Mp3ReadCallback(void* handle, void* buffer, size_t count) {
    const int64_t n = static_cast<ByteSource*>(handle)->Read(buffer, count);
    return n < 0 ? -1 : static_cast<mpg123_ssize_t>(n);
}

off_t Mp3SeekCallback(void* handle, off_t offset, int whence) {
    const int how = whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : 0;
    return static_cast<off_t>(static_cast<ByteSource*>(handle)->Seek(offset, how));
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
    auto fail = [&](const std::string& text) {
        Log(kLogError, text + mpg123_strerror(mh));
        return nullptr;
    };
    if (mpg123_param(mh, MPG123_FLAGS, kMp3Flags, 0.0) != MPG123_OK)
        return fail("mpg123_param FLAGS failed: ");
    if (mpg123_replace_reader_handle(mh, &Mp3ReadCallback, &Mp3SeekCallback, nullptr) != MPG123_OK)
        return fail("mpg123_reader64 failed: ");
    if (mpg123_open_handle(mh, &source) != MPG123_OK) return fail("mpg123_open_handle failed: ");
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0)
        return fail("mpg123_getformat failed: ");
    if (mpg123_format_none(mh) != MPG123_OK ||
        mpg123_format(mh, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
        return fail("mpg123_format(rate=" + std::to_string(rate) + ", ch=" + std::to_string(channels) +
                    ") failed: ");
    decoder->rate_ = static_cast<int>(rate);
    decoder->channels_ = channels;
    return decoder;
}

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

int Mpg123Decoder::Read(void* destination, size_t bytes, size_t& done) {
    done = 0;
    return mpg123_read(handle_, destination, bytes, &done);
}

std::string Mpg123Decoder::ErrorText() const {
    const char* text = mpg123_strerror(handle_);
    return text ? text : "";
}

}  // namespace qrtn
