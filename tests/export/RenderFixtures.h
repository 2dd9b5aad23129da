#pragma once
// What the mix renderer tests share: sources made by sox, runtime states built by hand or by the
// coordinator from a MixBuilder mix, WAV files read back by hand and by the tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "audio/engine/RenderHarness.h"
#include "export/MixRenderer.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn::test {

// A tool's standard output (arguments are quoted for the shell).
inline std::string ToolOutput(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& a : argv) {
        command += " '";
        for (const char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    command += " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

inline std::string FileBytes(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

// The samples of a 16- or 24-bit WAV as the renderer writes it, as integers.
struct PcmFile {
    std::int32_t rate = 0;
    std::int32_t channels = 0;
    std::int32_t bits = 0;
    std::vector<std::int32_t> samples;
};
inline PcmFile ReadPcm(const std::string& path) {
    const std::string b = FileBytes(path);
    PcmFile f;
    if (b.size() < 44) return f;
    f.channels = U16At(b, 22);
    f.rate = static_cast<std::int32_t>(U32At(b, 24));
    f.bits = U16At(b, 34);
    const std::size_t width = static_cast<std::size_t>(f.bits / 8);
    const std::size_t size = std::min<std::size_t>(U32At(b, 40), b.size() - 44);
    for (std::size_t i = 44; width > 0 && i + width <= 44 + size; i += width) {
        std::int32_t v = 0;
        for (std::size_t k = 0; k < width; ++k) v |= static_cast<std::int32_t>(static_cast<std::uint8_t>(b[i + k])) << (8 * k);
        const int shift = 32 - 8 * static_cast<int>(width);
        f.samples.push_back((v << shift) >> shift);
    }
    return f;
}

// The renderer's PCM rule: clamp, scale, truncate toward zero.
inline std::int32_t ToPcm(float x, int bits) {
    x = std::max(-1.0f, std::min(1.0f, x));
    return static_cast<std::int32_t>(x * (bits == 16 ? 32767.0f : 8388607.0f));
}

// Decodes any file sox reads into interleaved floats (through a 32-bit float WAV).
inline std::vector<float> SoxFloats(const std::string& path, const std::string& scratch) {
    EXPECT_TRUE(RunToolOk({"sox", path, "-e", "floating-point", "-b", "32", "-t", "raw", scratch}));
    const std::string b = FileBytes(scratch);
    std::vector<float> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

inline double Rms(const float* x, std::size_t n, std::size_t stride = 1) {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; i += stride, ++count) sum += static_cast<double>(x[i]) * x[i];
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

inline double Db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

// Frequency of a steady tone from its upward zero crossings (one channel of interleaved stereo).
inline double ToneHz(const std::vector<float>& stereo, std::int32_t rate, std::size_t from, std::size_t to) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        const float a = stereo[2 * (i - 1)], b = stereo[2 * i];
        if (a < 0.0f && b >= 0.0f) {
            const double at = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// A source made by sox into folder from "-r R -c C" and the synthesis arguments; its path.
inline std::string MakeSource(const std::string& folder, const std::string& name, std::vector<std::string> args) {
    const std::string path = folder + "/" + name;
    std::vector<std::string> argv{"sox", "-R", "-n"};  // -R: the same noise every run
    argv.insert(argv.end(), args.begin(), args.begin() + 4);  // -r R -c C
    argv.push_back(path);
    argv.insert(argv.end(), args.begin() + 4, args.end());
    EXPECT_TRUE(RunToolOk(argv));
    return path;
}

// Decoded audio of the files, as the engine's map holds it.
inline std::shared_ptr<const AudioCacheMap> DecodedMap(const std::vector<std::string>& paths) {
    auto map = std::make_shared<AudioCacheMap>();
    for (const std::string& path : paths) {
        auto cache = std::make_shared<AudioCache>();
        EXPECT_TRUE(AudioEngine::DecodeIntoCache(path, *cache)) << path;
        (*map)[path] = std::move(cache);
    }
    return map;
}

// One track of one item, the whole state.
inline AudioRuntimeState OneTrackState(const std::string& path, float seconds, float trackBpm = 174.0f,
                                       float masterBpm = 174.0f) {
    AudioRuntimeState s;
    s.masterBpm = masterBpm;
    s.tracks.push_back(MakeTrack(0, path, seconds * 4.0f, trackBpm));
    s.items.push_back(MakeItem(1, 0, 0.0f, seconds));
    s.totalDuration = seconds;
    return s;
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The names in a folder besides the given ones.
inline std::vector<std::string> OtherNames(const std::string& folder, const std::vector<std::string>& known) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
}

}  // namespace qrtn::test
