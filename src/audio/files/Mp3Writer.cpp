/*
 * Encodes 16-bit PCM to constant-bit-rate MP3 through LAME and writes the result to a stdio file.
 * Open checks its arguments and acquires encoder and file, Write encodes one block at a time, and
 * Close drains the encoder, syncs the file and releases both. The failed flag, first error text
 * and errno are shared by these steps: after a failure Write does nothing and Close skips the
 * encoder's tail but still frees everything. The destructor runs Close when the caller has not.
 */
#include "audio/files/Mp3Writer.h"

#include <lame/lame.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>

#include "core/Log.h"
#include "platform/FileWrite.h"

// The header only forward-declares lame_global_struct; this proves that LAME's own typedef names
// the same struct, so the stored pointer can be passed to LAME as it is.
static_assert(std::is_same_v<lame_global_flags, lame_global_struct>);

namespace qrtn {
namespace {

// LAME's documented worst case for one call is 1.25 bytes per sample plus 7200; a flush needs the
// 7200 alone.
constexpr size_t kTailRoom = 7200;
constexpr size_t kInitialBufferBytes = 65536 + kTailRoom;

// Only the first failure is recorded, so a later error that follows from it cannot replace its
// text.
void Fail(bool& failed, std::string& lastError, std::string text) {
    if (failed) return;
    failed = true;
    lastError = std::move(text);
}

}  // namespace

// After an explicit Close both pointers are null and nothing is logged again. Otherwise the log is
// the only place left to report an error, since a destructor returns nothing.
Mp3Writer::~Mp3Writer() {
    if (file == nullptr && encoder == nullptr) return;
    std::string error;
    Close(error);
    if (!error.empty()) Log(kLogWarn, "Mp3Writer dtor: " + error);
}

bool Mp3Writer::Open(const std::string& path, int32_t rate, int32_t kbps, int32_t channelCount, std::string& error) {
    if (encoder != nullptr || file != nullptr) {
        error = "Mp3Writer::Open called twice without intervening Close.";
        return false;
    }
    if (rate != 32000 && rate != 44100 && rate != 48000) {
        error = "Unsupported MP3 sample rate (must be 32000/44100/48000).";
        return false;
    }
    if (kbps != 128 && kbps != 192 && kbps != 256 && kbps != 320) {
        error = "Unsupported MP3 bitrate (must be 128/192/256/320 kbps CBR).";
        return false;
    }
    if (channelCount != 1 && channelCount != 2) {
        error = "Mp3Writer supports 1 or 2 channels only.";
        return false;
    }
    lame_global_flags* gf = lame_init();
    if (gf == nullptr) {
        error = "lame_init() returned null \u2014 out of memory?";
        return false;
    }
    lame_set_in_samplerate(gf, rate);
    lame_set_num_channels(gf, channelCount);
    lame_set_brate(gf, kbps);
    lame_set_quality(gf, 2);
    lame_set_VBR(gf, vbr_off);
    lame_set_mode(gf, channelCount == 1 ? MONO : JOINT_STEREO);
    // No Xing/Info frame: nothing would come back to fill it, so the file holds only the
    // encoder's audio frames.
    lame_set_bWriteVbrTag(gf, 0);
    const int rc = lame_init_params(gf);
    if (rc < 0) {
        lame_close(gf);
        error = "lame_init_params() failed (rc=" + std::to_string(rc) + ").";
        return false;
    }
    // c_str() would end at an embedded NUL and open a different, shorter path, so such a path is
    // refused like one that cannot be opened.
    std::FILE* out = path.find('\0') == std::string::npos ? std::fopen(path.c_str(), "wbe") : nullptr;
    if (out == nullptr) {
        lame_close(gf);
        error = "Failed to open output file for writing: " + path;
        return false;
    }
    // Members are assigned only once both the encoder and the file exist, so each earlier return
    // leaves the writer unchanged.
    encoder = gf;
    file = out;
    sampleRate = rate;
    bitrateKbps = kbps;
    channels = channelCount;
    failed = false;
    lastError.clear();
    mp3Buffer.assign(kInitialBufferBytes, 0);
    return true;
}

bool Mp3Writer::WriteBytes(const unsigned char* bytes, size_t count) {
    return std::fwrite(bytes, 1, count, file) == count;
}

void Mp3Writer::Write(const int16_t* samples, int32_t frames) {
    if (failed || encoder == nullptr || file == nullptr || samples == nullptr || frames <= 0) return;
    // The worst case in bytes: 1152 frames need 1152 * 5 / 4 + 7200 = 8640. The initial buffer is
    // enough for blocks of up to 52429 frames; a larger block grows it, and it keeps that size for
    // later calls.
    const size_t needed = static_cast<size_t>(frames) * 5 / 4 + kTailRoom;
    if (mp3Buffer.size() < needed) mp3Buffer.resize(needed);
    const int room = mp3Buffer.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(mp3Buffer.size());
    // LAME's prototypes take non-const sample pointers but only read them.
    auto* pcm = const_cast<short*>(reinterpret_cast<const short*>(samples));
    // Mono passes the same pointer as left and right, because LAME's interleaved call expects two
    // channels.
    const int rc = channels == 1 ? lame_encode_buffer(encoder, pcm, pcm, frames, mp3Buffer.data(), room)
                                 : lame_encode_buffer_interleaved(encoder, pcm, frames, mp3Buffer.data(), room);
    if (rc < 0) {
        Fail(failed, lastError, "lame_encode_buffer failed (rc=" + std::to_string(rc) + ").");
        return;
    }
    // A result of 0 is normal: LAME holds samples back until it has enough for a frame.
    if (rc > 0 && !WriteBytes(mp3Buffer.data(), static_cast<size_t>(rc))) {
        // errno is saved before Fail, which sets the flag tested here.
        if (!failed) systemError = errno;
        Fail(failed, lastError, "fwrite returned short \u2014 disk full?");
    }
}

bool Mp3Writer::Close(std::string& error) {
    if (encoder != nullptr || file != nullptr) {
        // The tail is encoded only if all went well so far; after a failure the file is already
        // incomplete and is just closed.
        if (!failed && encoder != nullptr) {
            if (mp3Buffer.size() < kTailRoom) mp3Buffer.resize(kTailRoom);
            const int room = static_cast<int>(std::min<size_t>(mp3Buffer.size(), INT32_MAX));
            const int rc = lame_encode_flush(encoder, mp3Buffer.data(), room);
            if (rc < 0) {
                Fail(failed, lastError, "lame_encode_flush failed (rc=" + std::to_string(rc) + ").");
            } else if (rc > 0 && file != nullptr && !WriteBytes(mp3Buffer.data(), static_cast<size_t>(rc))) {
                if (!failed) systemError = errno;
                Fail(failed, lastError, "fwrite returned short during tail flush \u2014 disk full?");
            }
        }
        if (file != nullptr) {
            // Bytes still in the stream's buffer reach the disk only here; losing them is
            // the same failure as a short write. The file is renamed into place after this,
            // so it must be on disk first.
            const bool flushed = std::fflush(file) == 0 && platform::SyncFileToDisk(fileno(file));
            if (!flushed && !failed) systemError = errno;
            // fclose runs even when the flush or sync failed, since the stream must be released
            // either way. Its errno is kept only if no earlier one was stored.
            const bool closed = std::fclose(file) == 0;
            if (!closed && !failed && systemError == 0) systemError = errno;
            file = nullptr;
            if (!flushed || !closed) Fail(failed, lastError, "fclose failed \u2014 disk full?");
        }
        if (encoder != nullptr) {
            lame_close(encoder);
            encoder = nullptr;
        }
    }
    // With nothing open this repeats the last result, so a second Close returns the same answer
    // and text.
    error = lastError;
    return !failed;
}

}  // namespace qrtn
