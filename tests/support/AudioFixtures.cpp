/*
 * Makes audio test data and runs command-line tools. The generators return interleaved samples;
 * Pcm16WavBytes wraps 16-bit ones in a 44-byte header, and PcmWavContainerBytes cuts that result
 * apart again to rebuild it as RIFF, RF64 or Wave64 with extra chunks. Integers are written byte
 * by byte in little-endian order, so the bytes do not depend on the host.
 */
#include "support/AudioFixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/TempHome.h"

namespace qrtn::test {

bool ToolAvailable(const std::string& name) {
    const char* path = std::getenv("PATH");
    // Without PATH the two usual system folders are searched; an empty entry between colons means
    // the current folder.
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

int RunTool(const std::vector<std::string>& argv) { return platform::RunProcess(argv); }

bool RunToolOk(const std::vector<std::string>& argv) {
    const int status = RunTool(argv);
    if (status == 0) return true;
    std::string command;
    for (const std::string& a : argv) command += a + " ";
    // ADD_FAILURE is not fatal: the test runs on, so a caller that needs the tool's output must
    // check the result.
    ADD_FAILURE() << "tool failed (status " << status << "): " << command;
    return false;
}

std::vector<int16_t> NoiseS16(uint64_t frames, int channels, uint32_t seed, int amplitude) {
    std::vector<int16_t> samples(frames * static_cast<uint64_t>(channels));
    // A xorshift state of 0 would stay 0 for good and give a constant signal, so seed 0 becomes 1
    // and yields the same noise as seed 1.
    uint32_t state = seed ? seed : 1;
    for (int16_t& s : samples) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Amplitude 20000 leaves a remainder of 0 to 40000, shifted to -20000 to 20000. The cast
        // to int comes before the subtraction so that it can go negative; amplitude must not
        // exceed 32767 to fit the sample.
        s = static_cast<int16_t>(static_cast<int>(state % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude);
    }
    return samples;
}

std::vector<float> SineWave(uint64_t frames, int channels, int sampleRate, double hz, float amplitude) {
    std::vector<float> samples(frames * static_cast<uint64_t>(channels));
    const double step = 2.0 * M_PI * hz / sampleRate;
    // The phase is worked out afresh from the frame number, so rounding errors do not add up over
    // a long signal.
    for (uint64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples[f * channels + c] = amplitude * static_cast<float>(std::sin(step * f + c * M_PI / 2));
    return samples;
}

uint32_t U32At(const std::string& bytes, size_t offset) {
    uint32_t v = 0;
    // Goes from the highest byte down: 78 56 34 12 in hex reads as 0x12345678. The cast to uint8_t
    // keeps bytes above 0x7F from being sign-extended, and at() throws when the offset runs past
    // the end.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(offset + i));
    return v;
}

uint16_t U16At(const std::string& bytes, size_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(offset)) |
                                 (static_cast<uint8_t>(bytes.at(offset + 1)) << 8));
}

void PutU32(std::string& bytes, size_t offset, uint32_t value) {
    // Overwrites four existing bytes and never grows the string.
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>(value >> (8 * i));
}

std::string Pcm16WavBytes(std::span<const int16_t> samples, int sampleRate, int channels) {
    const auto dataSize = static_cast<uint32_t>(samples.size() * 2);
    // The underscores and zeros hold places for the fields patched in below; 20 + 16 + 8 bytes
    // make the 44-byte header.
    std::string bytes = "RIFF____WAVEfmt ____" + std::string(16, '\0') + "data____";
    // The RIFF size leaves out its own 8 leading bytes, hence 36 and not 44.
    PutU32(bytes, 4, 36 + dataSize);
    PutU32(bytes, 16, 16);
    // Two 16-bit fields in one write: format 1 (PCM) in the low half, the channel count in the
    // high half. Stereo gives 0x00020001.
    PutU32(bytes, 20, 1 | (static_cast<uint32_t>(channels) << 16));
    PutU32(bytes, 24, static_cast<uint32_t>(sampleRate));
    PutU32(bytes, 28, static_cast<uint32_t>(sampleRate * channels * 2));
    // Again two fields: bytes per frame, then bits per sample. Stereo gives 0x00100004.
    PutU32(bytes, 32, static_cast<uint32_t>(channels * 2) | (16u << 16));
    PutU32(bytes, 40, dataSize);
    for (const int16_t s : samples) {
        bytes.push_back(static_cast<char>(s & 0xFF));
        bytes.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    return bytes;
}

namespace {

std::string U64Bytes(uint64_t value) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

std::string U32Bytes(uint32_t value) { return U64Bytes(value).substr(0, 4); }

// A chunk as the container writes it: RIFF and RF64 pad to 2 bytes, Wave64 to 8 and counts
// its 24-byte header in the size. An RF64 "data" chunk's size lives in "ds64".
std::string ContainerChunk(WavContainer container, const std::string& id, const std::string& payload) {
    if (container != WavContainer::Wave64) {
        const bool big = container == WavContainer::Rf64 && id == "data";
        std::string chunk = id + U32Bytes(big ? 0xFFFFFFFFu : static_cast<uint32_t>(payload.size())) + payload;
        // The pad byte is not counted in the chunk's size field, but it does count in the
        // enclosing file size, which is taken from the finished body.
        if (payload.size() % 2 != 0) chunk.push_back('\0');
        return chunk;
    }
    // The explicit length is needed because the bytes include zeros, at which a plain C string
    // would end.
    const std::string riffTail("\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 12);
    const std::string waveTail("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12);
    const std::string guid = id == "LIST" ? "list" + std::string("\x2F", 1) + riffTail.substr(1) : id + waveTail;
    std::string chunk = guid + U64Bytes(24 + payload.size()) + payload;
    // A 10-byte payload makes 34 bytes and gets 6 of padding; the outer % 8 adds none when the
    // size is already a multiple of 8. The padding stays out of the size field.
    chunk.append((8 - chunk.size() % 8) % 8, '\0');
    return chunk;
}

}  // namespace

std::string PcmWavContainerBytes(WavContainer container, std::span<const int16_t> samples, int sampleRate,
                                 int channels, const std::vector<WavExtraChunk>& before,
                                 const std::vector<WavExtraChunk>& after) {
    const std::string riff = Pcm16WavBytes(samples, sampleRate, channels);
    // Bytes 20 to 35 are the format fields and the samples start at 44, so both follow the header
    // layout of Pcm16WavBytes.
    const std::string fmt = riff.substr(20, 16);
    const std::string data = riff.substr(44);
    std::string body = ContainerChunk(container, "fmt ", fmt);
    for (const WavExtraChunk& c : before) body += ContainerChunk(container, c.id, c.payload);
    body += ContainerChunk(container, "data", data);
    for (const WavExtraChunk& c : after) body += ContainerChunk(container, c.id, c.payload);
    switch (container) {
        case WavContainer::Riff:
            return "RIFF" + U32Bytes(static_cast<uint32_t>(4 + body.size())) + "WAVE" + body;
        case WavContainer::Rf64: {
            // The 28 payload bytes are three 64-bit values (file size, data size, frame count) and
            // a 32-bit zero for an empty table. In the file size, 4 stands for "WAVE" and 36 for
            // this whole chunk with its 8-byte head. The frame count divides by channels, which
            // must not be 0.
            const std::string ds64 = "ds64" + U32Bytes(28) + U64Bytes(4 + 36 + body.size()) + U64Bytes(data.size()) +
                                     U64Bytes(data.size() / 2 / static_cast<size_t>(channels)) + U32Bytes(0);
            return "RF64" + U32Bytes(0xFFFFFFFFu) + "WAVE" + ds64 + body;
        }
        case WavContainer::Wave64:
            break;
    }
    const std::string riffGuid("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
    const std::string waveGuid("wave\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16);
    // Unlike RIFF, the Wave64 size covers the whole file: 16 bytes of GUID, 8 of size and 16 of
    // GUID make the 40.
    return riffGuid + U64Bytes(40 + body.size()) + waveGuid + body;
}

void WritePcm16Wav(const std::string& path, std::span<const int16_t> samples, int sampleRate, int channels) {
    WriteFileBytes(path, Pcm16WavBytes(samples, sampleRate, channels));
}

}  // namespace qrtn::test
