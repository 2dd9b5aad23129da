#include "audio/files/Mp3HeaderLength.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "audio/files/ByteSource.h"

namespace qrtn {
namespace {

// Bytes read for a look at one place (the leading tags and the first frame, the tags at the
// end), and for each block of the walk over the frames: a frame header every few hundred
// bytes, so large reads keep the calls few, and a block that stays in the cache keeps the
// copy cheap.
constexpr size_t kLookBytes = 8 << 10;
constexpr size_t kBlockBytes = 256 << 10;
// How far zero bytes after the leading tags are skipped before the first frame.
constexpr int64_t kMaxLeadingZeros = 64 << 10;

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint32_t Le32(const uint8_t* p) {
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
}

// A window of the source: the bytes at an offset, read in large blocks.
class Window {
public:
    Window(ByteSource& source, int64_t size) : source_(source), size_(size) {}

    int64_t Size() const { return size_; }

    // n bytes at offset (n at most kLookBytes), or null when they are not all in the source.
    const uint8_t* At(int64_t offset, size_t n) {
        if (offset < 0 || offset + static_cast<int64_t>(n) > size_) return nullptr;
        if (offset < start_ || offset + static_cast<int64_t>(n) > start_ + static_cast<int64_t>(length_)) {
            if (!Fill(offset, n)) return nullptr;
        }
        return bytes_.get() + (offset - start_);
    }

private:
    bool Fill(int64_t offset, size_t n) {
        if (!bytes_) bytes_ = std::make_unique_for_overwrite<uint8_t[]>(kBlockBytes);
        // Reading on from about where the last block ended (a frame may reach past it) is the
        // walk; anything else is a look.
        const int64_t end = start_ + static_cast<int64_t>(length_);
        const bool onward = length_ > 0 && offset >= start_ && offset <= end + static_cast<int64_t>(kLookBytes);
        // A look near the end takes the whole tail, so the tags there are read in one go; no
        // read asks past the end, where it would only learn that there is nothing more.
        const int64_t from =
            onward ? offset : std::max<int64_t>(0, std::min<int64_t>(offset, size_ - static_cast<int64_t>(kLookBytes)));
        const size_t want = static_cast<size_t>(std::min<int64_t>(onward ? kBlockBytes : kLookBytes, size_ - from));
        length_ = 0;
        start_ = from;
        if (source_.Seek(from, 0) != from) return false;
        while (length_ < want) {
            const int64_t got = source_.Read(bytes_.get() + length_, want - length_);
            if (got <= 0) break;
            length_ += static_cast<size_t>(got);
        }
        return start_ + static_cast<int64_t>(length_) >= offset + static_cast<int64_t>(n);
    }

    ByteSource& source_;
    const int64_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
    int64_t start_ = 0;
    size_t length_ = 0;
};

struct FrameHeader {
    int version = 0;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int layer = 0;    // 1, 2 or 3
    bool crc = false;
    bool mono = false;
    int32_t sampleRate = 0;
    int32_t bytes = 0;    // the whole frame, header included
    int32_t samples = 0;  // per channel

    bool SameFormat(const FrameHeader& o) const {
        return version == o.version && layer == o.layer && sampleRate == o.sampleRate;
    }
};

// The header checks the decoder makes (sync, layer, bit rate and rate indexes in range). A
// free-format frame (bit rate index 0) has no length in its header: refused here, the decoder
// reads such streams.
bool ParseHeader(const uint8_t* p, FrameHeader& h) {
    static constexpr int kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr int32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    const uint32_t v = Be32(p);
    if ((v & 0xFFE00000u) != 0xFFE00000u) return false;
    const uint32_t versionBits = (v >> 19) & 3;
    const uint32_t layerBits = (v >> 17) & 3;
    const uint32_t bitrateIndex = (v >> 12) & 15;
    const uint32_t rateIndex = (v >> 10) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    h.version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    h.layer = 4 - static_cast<int>(layerBits);
    h.crc = ((v >> 16) & 1) == 0;
    h.mono = ((v >> 6) & 3) == 3;
    h.sampleRate = kRates[h.version][rateIndex];
    const int32_t padding = static_cast<int32_t>((v >> 9) & 1);
    const int32_t bitrate = kBitrates[h.version == 0 ? 0 : 1][h.layer - 1][bitrateIndex] * 1000;
    if (h.layer == 1) {
        h.bytes = (12 * bitrate / h.sampleRate + padding) * 4;
        h.samples = 384;
    } else if (h.layer == 2) {
        h.bytes = 144 * bitrate / h.sampleRate + padding;
        h.samples = 1152;
    } else {
        h.bytes = (h.version == 0 ? 144 : 72) * bitrate / h.sampleRate + padding;
        h.samples = h.version == 0 ? 1152 : 576;
    }
    return h.bytes >= 4;
}

// The end of the audio: the size less the ID3v1, APE and Lyrics3 tags at the end of the file.
int64_t AudioEnd(Window& w) {
    int64_t end = w.Size();
    for (bool stripped = true; stripped;) {
        stripped = false;
        if (const uint8_t* p = w.At(end - 128, 3); p != nullptr && std::memcmp(p, "TAG", 3) == 0) {
            end -= 128;
            stripped = true;
        }
        if (const uint8_t* p = w.At(end - 32, 32); p != nullptr && std::memcmp(p, "APETAGEX", 8) == 0) {
            // The size counts the items and this footer; a header of 32 bytes may precede them.
            const int64_t size = Le32(p + 12) + ((Le32(p + 20) & 0x80000000u) != 0 ? 32 : 0);
            if (size < 32 || size > end) return -1;
            end -= size;
            stripped = true;
        }
        if (const uint8_t* p = w.At(end - 15, 15); p != nullptr && std::memcmp(p + 6, "LYRICS200", 9) == 0) {
            int64_t size = 0;
            for (int i = 0; i < 6; ++i) {
                if (p[i] < '0' || p[i] > '9') return -1;
                size = size * 10 + (p[i] - '0');
            }
            if (size + 15 > end) return -1;
            end -= size + 15;
            stripped = true;
        }
    }
    return end;
}

// Where the first frame starts: after the ID3v2 tags and any zero bytes behind them, on a
// header whose successor (when there is room for one) is a header of the same format.
int64_t FirstFrame(Window& w, int64_t audioEnd, FrameHeader& h) {
    int64_t at = 0;
    while (const uint8_t* p = w.At(at, 10)) {
        if (std::memcmp(p, "ID3", 3) != 0 || ((p[6] | p[7] | p[8] | p[9]) & 0x80) != 0) break;
        const int64_t size = (int64_t{p[6]} << 21) | (int64_t{p[7]} << 14) | (int64_t{p[8]} << 7) | int64_t{p[9]};
        at += 10 + size + ((p[5] & 0x10) != 0 ? 10 : 0);
    }
    for (const int64_t limit = at + kMaxLeadingZeros; at < limit; ++at) {
        const uint8_t* p = w.At(at, 4);
        if (p == nullptr) return -1;
        if (p[0] == 0) continue;
        if (!ParseHeader(p, h)) return -1;
        const int64_t next = at + h.bytes;
        if (next + 4 > audioEnd) return next <= audioEnd ? at : -1;
        FrameHeader second;
        const uint8_t* q = w.At(next, 4);
        return q != nullptr && ParseHeader(q, second) && second.SameFormat(h) ? at : -1;
    }
    return -1;
}

// The encoder's delay and padding from the LAME tag behind a Xing/Info header, as the decoder
// removes them.
void ReadLameTag(const uint8_t* tag, uint64_t& trimmed) {
    const uint32_t delay = (uint32_t{tag[21]} << 4) | (tag[22] >> 4);
    const uint32_t padding = ((uint32_t{tag[22]} & 0x0F) << 8) | tag[23];
    trimmed = delay + padding;
}

// The length from a Xing/Info or VBRI header in the first frame; false when there is none
// that gives the frame count, or when the file is shorter than the header says.
bool InfoHeaderLength(Window& w, int64_t first, int64_t audioEnd, const FrameHeader& h, uint64_t& frames) {
    const uint8_t* frame = w.At(first, static_cast<size_t>(h.bytes));
    if (frame == nullptr) return false;
    const size_t size = static_cast<size_t>(h.bytes);
    uint64_t count = 0;
    int64_t bytes = -1;
    uint64_t trimmed = 0;
    bool found = false;
    if (h.layer == 3) {
        const size_t side = h.version == 0 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
        for (const size_t at : {4 + side + (h.crc ? 2 : 0), 4 + side}) {
            if (at + 8 > size || (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0))
                continue;
            const uint32_t flags = Be32(frame + at + 4);
            size_t p = at + 8;
            if ((flags & 1) == 0 || p + 4 > size) return false;
            count = Be32(frame + p);
            p += 4;
            if ((flags & 2) != 0 && p + 4 <= size) {
                bytes = Be32(frame + p);
                p += 4;
            }
            if ((flags & 4) != 0) p += 100;
            if ((flags & 8) != 0) p += 4;
            if (p + 24 <= size) ReadLameTag(frame + p, trimmed);
            found = true;
            break;
        }
    }
    if (!found && 4 + 32 + 18 <= size && std::memcmp(frame + 36, "VBRI", 4) == 0) {
        bytes = Be32(frame + 36 + 10);
        count = Be32(frame + 36 + 14);
        found = true;
    }
    if (!found || count == 0) return false;
    // A file cut short holds fewer frames than its header counts: walk those that are there.
    if (bytes > 0 && audioEnd - first < bytes - 2 * h.bytes) return false;
    const uint64_t total = count * static_cast<uint64_t>(h.samples);
    frames = total > trimmed ? total - trimmed : 0;
    return true;
}

}  // namespace

bool ReadMp3HeaderLength(ByteSource& source, Mp3HeaderLength& out) {
    const int64_t size = source.Size();
    if (size <= 0) return false;
    Window w(source, size);
    const int64_t audioEnd = AudioEnd(w);
    if (audioEnd <= 0) return false;
    FrameHeader first;
    const int64_t start = FirstFrame(w, audioEnd, first);
    if (start < 0) return false;
    out.sampleRate = first.sampleRate;
    out.channels = first.mono ? 1 : 2;
    if (InfoHeaderLength(w, start, audioEnd, first, out.frames)) return true;

    // The walk meets the same few headers again and again: a frame's length is looked up by
    // its bit rate and padding once the bits that fix the format are the first frame's.
    const uint8_t* head = w.At(start, 4);
    if (head == nullptr) return false;
    constexpr uint32_t kFormatBits = 0xFFFE0C00u;  // sync, version, layer, rate
    const uint32_t format = Be32(head) & kFormatBits;
    int32_t lengths[16][2] = {};
    uint64_t count = 0;
    int64_t at = start;
    while (at < audioEnd) {
        const uint8_t* p = w.At(at, 4);
        const uint32_t v = p != nullptr ? Be32(p) : 0;
        int32_t& bytes = lengths[(v >> 12) & 15][(v >> 9) & 1];
        FrameHeader h;
        if (p == nullptr || (v & kFormatBits) != format || (bytes == 0 && !ParseHeader(p, h))) {
            // A tag the end-of-file check did not see ends the audio; anything else is left
            // to the decoder.
            if (p != nullptr && (std::memcmp(p, "ID3", 3) == 0 || std::memcmp(p, "TAG", 3) == 0)) break;
            const uint8_t* q = w.At(at, 8);
            if (q != nullptr && std::memcmp(q, "APETAGEX", 8) == 0) break;
            return false;
        }
        if (bytes == 0) bytes = h.bytes;
        // A last frame cut short is not decoded.
        if (at + bytes > audioEnd) break;
        ++count;
        at += bytes;
    }
    if (count == 0) return false;
    out.frames = count * static_cast<uint64_t>(first.samples);
    return true;
}

}  // namespace qrtn
