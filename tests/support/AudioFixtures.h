#pragma once
// Audio fixtures made at test time: files from the command-line tools (sox, lame, flac,
// mpg123) and from our own tone and noise generators, written into the test's TempHome.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Launcher.h"

namespace qrtn::test {

// Whether an executable of that name is on PATH.
bool ToolAvailable(const std::string& name);

// Skips the current test when one of the tools is missing.
#define QRTN_REQUIRE_TOOLS(...)                                                            \
    do {                                                                                   \
        for (const char* tool_ : {__VA_ARGS__})                                            \
            if (!::qrtn::test::ToolAvailable(tool_)) GTEST_SKIP() << tool_ << " is not installed"; \
    } while (0)

// Runs a tool with an argument vector (never a shell); its exit status, or -1 when it could
// not be started. Standard error is discarded.
int RunTool(const std::vector<std::string>& argv);

// Runs argv and expects exit status 0; a failure adds a test failure naming the command.
bool RunToolOk(const std::vector<std::string>& argv);

// Deterministic white noise of interleaved 16-bit samples within +-amplitude.
std::vector<int16_t> NoiseS16(uint64_t frames, int channels, uint32_t seed, int amplitude = 20000);

// A sine of the given frequency on every channel (channel c shifted by c quarter turns).
std::vector<float> SineWave(uint64_t frames, int channels, int sampleRate, double hz, float amplitude);

// A canonical 44-byte-header PCM WAV file holding the samples.
std::string Pcm16WavBytes(std::span<const int16_t> samples, int sampleRate, int channels);
void WritePcm16Wav(const std::string& path, std::span<const int16_t> samples, int sampleRate, int channels);

// A 16-bit PCM WAV file in one of the containers a .wav may hold, with extra chunks (id and
// payload) between the format and the samples, and others behind the samples. In Wave64 an
// id becomes the GUID of its family ("LIST" the list GUID, others the WAVE family's).
enum class WavContainer { Riff, Rf64, Wave64 };
struct WavExtraChunk {
    std::string id;
    std::string payload;
};
std::string PcmWavContainerBytes(WavContainer container, std::span<const int16_t> samples, int sampleRate,
                                 int channels, const std::vector<WavExtraChunk>& before = {},
                                 const std::vector<WavExtraChunk>& after = {});

// Reads and writes little-endian integers inside byte strings.
uint32_t U32At(const std::string& bytes, size_t offset);
uint16_t U16At(const std::string& bytes, size_t offset);
void PutU32(std::string& bytes, size_t offset, uint32_t value);

}  // namespace qrtn::test
