#pragma once
// A track's musical key: first from the key model through ONNX Runtime (when the model file
// is beside the program and usable), otherwise from a chromagram matched against major and
// minor key profiles. Runs on analysis workers, never on the interface thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qrtn {

inline constexpr const char* kUnknownKey = "...";
inline constexpr std::int32_t kKeyModelRate = 22050;

struct KeyResult {
    std::string camelot = kUnknownKey;  // "1A".."12A" minor, "1B".."12B" major
    std::string name = kUnknownKey;     // "C", "F#", "Cm", "C#m", "Bbm", ...
    float confidence = 0.0f;            // 0 or more
};

// Which step gave a detection's answer.
enum class KeyMethod : std::int32_t {
    None = 0,    // no answer (cancelled, nothing to analyse)
    Model = 1,   // the key model
    Chroma = 2,  // the chromagram fallback
};

class KeyDetector {
public:
    // Decodes the file to mono and detects; logs the outcome. "..." when the file cannot be
    // decoded, holds no samples, or the cancel flag (may be null) is set.
    static KeyResult DetectFile(const std::string& path, const std::atomic<bool>* cancel);

    // The same on a mono buffer the caller holds, without log lines of its own. method, when
    // given, tells which step answered.
    static KeyResult DetectBuffer(std::span<const float> samples, std::int32_t sampleRate,
                                  const std::atomic<bool>* cancel, KeyMethod* method = nullptr);

    // The model step alone: empty texts when the model gave no key.
    static KeyResult DetectWithModel(std::span<const float> samples, std::int32_t sampleRate);

    // The 12-bin pitch-class profile (index 0 = C), normalised; all zero for too little audio.
    static void ComputeChroma(std::span<const float> samples, std::int32_t sampleRate,
                              std::array<float, 12>& chroma);

    // The best-correlating key profile; confidence is the margin over the runner-up. "..."
    // when nothing correlates above 0 (silence, too little audio).
    static KeyResult MatchKeyProfiles(const std::array<float, 12>& chroma);

    // Whether the model file was found beside the program; searched once per process.
    static bool FindModel();
    static std::string ModelPath();

    // Test hook: forgets the model search and every thread's model session, and searches
    // beside programFolder instead of the running program from now on (empty: the program).
    static void ResetModelSearchForTesting(const std::string& programFolder);
};

// Pearson correlation of two equally long series in single precision; 0 when either is flat.
float PearsonCorrelation(std::span<const float> x, std::span<const float> y);

// Mono resampling for the key model: a copy at equal rates, a 16-tap decimator for integer
// ratios of 2 or more, band-limited interpolation otherwise. Empty for no samples or a rate
// that is not positive.
void ResampleMono(std::span<const float> samples, std::int32_t fromRate, std::int32_t toRate,
                  std::vector<float>& out);

}  // namespace qrtn
