#pragma once
// The program's one WAV output format: a 44-byte RIFF header, 16- or 24-bit integer PCM,
// and optional "cue " and "LIST"/"adtl" label chunks after the data.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/FileWrite.h"

namespace qrtn {

struct WavCuePoint {
    double timeSeconds = 0.0;  // from the start of the audio
    std::string name;          // may be empty
};

// The "cue " payload: the count, then one 24-byte record per cue point (ids from 1).
std::vector<uint8_t> BuildWavCueChunk(const std::vector<WavCuePoint>& cues, int32_t sampleRate);

// The "LIST" payload: "adtl" and a "labl" sub-chunk per named cue point, carrying the cue's
// 1-based position in the whole list.
std::vector<uint8_t> BuildWavLabelChunk(const std::vector<WavCuePoint>& cues);

// Appends a u32, least significant byte first.
void PushU32LE(std::vector<uint8_t>& bytes, uint32_t value);

// The 16-bit or 24-bit WAV of this many frames fits the RIFF size field: 36 + data bytes
// at most 4 294 967 295 (without cue chunks).
bool WavDataFits(uint64_t frames, int32_t channels, int32_t bitsPerSample);

// Writes into a locked temporary beside the path and never opens a final name itself: the
// finished file is named by Commit or CommitNew, and a writer dropped before that leaves
// nothing behind.
class SimpleWavWriter {
public:
    // Creates the temporary and writes the header with both sizes 0. Refused parameters are
    // logged and leave the writer closed; errno says why a temporary could not be created.
    SimpleWavWriter(const std::string& path, int32_t sampleRate, int32_t bitsPerSample, int32_t channels);
    ~SimpleWavWriter();
    SimpleWavWriter(const SimpleWavWriter&) = delete;
    SimpleWavWriter& operator=(const SimpleWavWriter&) = delete;

    bool IsOpen() const { return stream != nullptr; }
    // Interleaved samples, limited to +-1.0 and truncated to the integer width. Refused
    // (nothing written, one ERROR line) when the data would pass the RIFF size limit.
    bool Write(const float* samples, int32_t frames);
    // Writes the cue chunks and the sizes and flushes the file to disk. False on a write error
    // or when the RIFF size would not fit in 32 bits.
    bool Finalize();
    // After a successful Finalize: the file replaces whatever the path held.
    bool Commit();
    // After a successful Finalize: the file gets the name finalPath without replacing anything;
    // false with errno EEXIST when the name is taken, and another name may be tried.
    bool CommitNew(const std::string& finalPath);
    // Drops the file unless it was committed.
    void Close();

    // The temporary being written; empty once committed or closed.
    const std::string& TemporaryPath() const { return temp.Path(); }
    uint64_t FramesWritten() const { return totalFrames; }
    // The system's reason for the first failed file operation ("No space left on device"),
    // empty when none failed.
    std::string ErrorText() const;

    // Filled by the caller before Finalize.
    std::vector<WavCuePoint> cues;
    // Set before Write: x * 2^(bits - 1) rounded to the nearest integer and limited to the
    // integer range, as decoders writing PCM do, instead of x * (2^(bits - 1) - 1) truncated.
    bool roundToNearest = false;

private:
    friend struct SimpleWavWriterTestPeer;

    bool WriteBytes(const void* bytes, size_t count);
    // Keeps the first errno of a failed file operation; returns false.
    bool Fail();
    void CloseStream();

    std::string path;
    platform::TemporaryFile temp;
    std::FILE* stream = nullptr;
    bool finalized = false;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t channels = 0;
    uint64_t totalFrames = 0;
    uint64_t unflushedBytes = 0;
    int firstError = 0;
    std::vector<uint8_t> scratch;
};

}  // namespace qrtn
