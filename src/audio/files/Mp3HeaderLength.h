#pragma once
// An MPEG audio stream's length read from its headers alone: the Xing/Info or VBRI header of
// the first frame where there is one, else the frame headers counted one by one. Nothing is
// decoded, so a file costs a few reads instead of a pass of the decoder. The result is within
// one frame of the decoded length, which is what a listing needs; whatever plays, cuts or
// analyses a file uses the decoded length.
#include <cstdint>

namespace qrtn {

class ByteSource;

struct Mp3HeaderLength {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    uint64_t frames = 0;  // sample frames, after the encoder's delay and padding
};

// False when the stream does not read cleanly from its headers (no frame found, free-format
// bit rates, a change of format, bytes between frames that are neither a frame nor a trailing
// tag): the caller then asks the decoder.
bool ReadMp3HeaderLength(ByteSource& source, Mp3HeaderLength& out);

}  // namespace qrtn
