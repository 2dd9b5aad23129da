/*
 * Finds the musical key of a track from its mono samples, given directly or loaded from a file.
 * Both entry points try the neural model first and take an empty Camelot code as its sign of
 * failure. They then fall back to a chromagram matched against 24 rotated key profiles, with the
 * confidence halved. The search for the model file is shared by the whole process behind a mutex,
 * while the runner is fetched per thread and created on first use. Exceptions derived from
 * std::exception are logged and end as an unknown key.
 */
#include "analysis/KeyDetector.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "analysis/CancelFlag.h"
#include "analysis/Fft.h"
#include "analysis/SKeyRunner.h"
#include "audio/files/AudioFileReader.h"
#include "audio/files/SincInterpolate.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "core/Text.h"
#include "platform/ProgramPath.h"

namespace qrtn {
namespace {

// At 44100 Hz a frame of 8192 samples gives bins about 5.38 Hz wide, and the hop of 2048 makes
// neighbouring frames overlap by three quarters.
constexpr std::size_t kChromaFftSize = 8192;
constexpr std::size_t kChromaHop = 2048;
constexpr std::size_t kChromaMinFrames = 3;
constexpr double kChromaLowHz = 500.0;
constexpr double kChromaHighHz = 4000.0;
constexpr double kPitchC1Hz = 32.703;
constexpr std::int64_t kMaxModelSeconds = 3600;

struct KeyName {
    const char* name;
    const char* camelot;
};

// The model's 24 output classes: majors with tonics A, Bb, ... Ab, then minors B, C, ... Bb.
constexpr std::array<KeyName, 24> kModelClasses = {{
    {"A", "11B"},   {"Bb", "6B"},  {"B", "1B"},   {"C", "8B"},   {"Db", "3B"},   {"D", "10B"},
    {"Eb", "5B"},   {"E", "12B"},  {"F", "7B"},   {"F#", "2B"},  {"G", "9B"},    {"Ab", "4B"},
    {"Bm", "10A"},  {"Cm", "5A"},  {"C#m", "12A"}, {"Dm", "7A"}, {"Ebm", "2A"},  {"Em", "9A"},
    {"Fm", "4A"},   {"F#m", "11A"}, {"Gm", "6A"},  {"Abm", "1A"}, {"Am", "8A"},  {"Bbm", "3A"},
}};

// The fallback's keys by tonic pitch class (0 = C).
constexpr std::array<KeyName, 12> kMajorByTonic = {{
    {"C", "8B"}, {"Db", "3B"}, {"D", "10B"}, {"Eb", "5B"}, {"E", "12B"}, {"F", "7B"},
    {"F#", "2B"}, {"G", "9B"}, {"Ab", "4B"}, {"A", "11B"}, {"Bb", "6B"}, {"B", "1B"},
}};
constexpr std::array<KeyName, 12> kMinorByTonic = {{
    {"Cm", "5A"}, {"C#m", "12A"}, {"Dm", "7A"}, {"Ebm", "2A"}, {"Em", "9A"}, {"Fm", "4A"},
    {"F#m", "11A"}, {"Gm", "6A"}, {"Abm", "1A"}, {"Am", "8A"}, {"Bbm", "3A"}, {"Bm", "10A"},
}};

// Key profiles of electronic dance music, index 0 = tonic.
constexpr std::array<float, 12> kMajorProfile = {0.0630f, 0.0146f, 0.0399f, 0.0110f, 0.0573f, 0.0226f,
                                                 0.0123f, 0.0676f, 0.0131f, 0.0385f, 0.0092f, 0.0418f};
// Only the shape of a profile matters, not its sum, because the Pearson correlation ignores scale
// and offset.
constexpr std::array<float, 12> kMinorProfile = {0.0718f, 0.0108f, 0.0350f, 0.0604f, 0.0103f, 0.0392f,
                                                 0.0126f, 0.0567f, 0.0388f, 0.0107f, 0.0356f, 0.0102f};

// Hann window of the chroma frames; its denominator is N - 1.
const std::vector<float>& ChromaWindow() {
    // A function-local static is initialised once even when several threads arrive together;
    // afterwards it is only read.
    static const std::vector<float> window = [] {
        std::vector<float> w(kChromaFftSize);
        for (std::size_t i = 0; i < kChromaFftSize; ++i)
            w[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                             static_cast<double>(kChromaFftSize - 1))));
        return w;
    }();
    return window;
}

// The model search, once per process.
struct ModelSearch {
    // Guards all the fields below. A separate searched flag lets a failed search be remembered
    // too, so the disk is not probed again for each track.
    std::mutex mutex;
    bool searched = false;
    bool found = false;
    std::string path;
    std::string programFolderOverride;  // test hook
};

ModelSearch& Search() {
    static ModelSearch search;
    return search;
}

std::string JoinPath(const std::string& folder, const char* tail) {
    if (!folder.empty() && folder.back() == '/') return folder + tail;
    return folder + "/" + tail;
}

KeyResult EmptyResult() { return KeyResult{"", "", 0.0f}; }

void HalveConfidence(KeyResult& result) { result.confidence *= 0.5f; }

// The three steps share one failure path: too little audio leaves the chroma at zero, which
// matches no profile and yields an empty key. A margin of 0.08 between the two best profiles is
// reported as 0.04.
KeyResult ChromaFallback(std::span<const float> samples, std::int32_t sampleRate) {
    std::array<float, 12> chroma{};
    KeyDetector::ComputeChroma(samples, sampleRate, chroma);
    KeyResult result = KeyDetector::MatchKeyProfiles(chroma);
    HalveConfidence(result);
    return result;
}

// Nothing escapes the detector: a failure (out of memory on a huge file) leaves the key unknown.
void LogDetectionFailure(const std::exception& e) {
    Log(kLogWarn, std::string("KeyDetector: key detection failed: ") + e.what());
}

bool AllFinite(std::span<const float> samples) {
    return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

}  // namespace

// Gathers all five sums in one pass over the common length, so the means need not be known
// beforehand.
float PearsonCorrelation(std::span<const float> x, std::span<const float> y) {
    const std::size_t n = std::min(x.size(), y.size());
    float sx = 0.0f, sy = 0.0f, sxx = 0.0f, syy = 0.0f, sxy = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        syy += y[i] * y[i];
        sxy += x[i] * y[i];
    }
    const float fn = static_cast<float>(n);
    const float d = std::sqrt((fn * sxx - sx * sx) * (fn * syy - sy * sy));
    // Written as a negated test so that NaN, from bad input or a product rounded below zero under
    // the root, also returns 0. A constant input has no variance and ends here as well.
    if (!(d >= 1e-10f)) return 0.0f;
    return (fn * sxy - sx * sy) / d;
}

// samples must not view out, since out is cleared before anything is read.
void ResampleMono(std::span<const float> samples, std::int32_t fromRate, std::int32_t toRate, std::vector<float>& out) {
    out.clear();
    if (samples.empty() || fromRate <= 0 || toRate <= 0) return;
    if (fromRate == toRate) {
        out.assign(samples.begin(), samples.end());
        return;
    }
    const auto count = static_cast<std::int64_t>(samples.size());
    if (fromRate % toRate == 0) {
        // Integer ratio: a 16-tap Hann-windowed sinc low-pass, keeping every M-th output.
        const std::int32_t m = fromRate / toRate;
        constexpr int kTaps = 16;
        std::array<double, kTaps> h{};
        double sum = 0.0;
        for (int k = 0; k < kTaps; ++k) {
            // Tap 7 is the centre of the sinc. Its value there is the limit 1 / m, as the formula
            // would divide by zero; the cut-off is half the output rate.
            const int i = k - 7;
            const double sinc = i == 0 ? 1.0 / m : std::sin(2.0 * std::numbers::pi * (0.5 / m) * i) / (std::numbers::pi * i);
            h[k] = sinc * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * k / (kTaps - 1)));
            sum += h[k];
        }
        // Scaling the taps to a sum of 1 keeps a steady level unchanged by the filter.
        if (sum > 1e-12)
            for (double& v : h) v /= sum;
        // Leftover input is dropped: with m = 2, 100001 samples give 50000.
        out.resize(static_cast<std::size_t>(count / m));
        for (std::int64_t n = 0; n < static_cast<std::int64_t>(out.size()); ++n) {
            double acc = 0.0;
            const std::int64_t base = n * m - 7;
            for (int k = 0; k < kTaps; ++k) {
                const std::int64_t p = base + k;
                // Positions outside the input count as silence. For the first output, base is -7,
                // so seven taps fall before the start.
                if (p >= 0 && p < count) acc += h[k] * samples[static_cast<std::size_t>(p)];
            }
            out[static_cast<std::size_t>(n)] = static_cast<float>(acc);
        }
        return;
    }
    // Any other ratio: band-limited interpolation with the 64-tap kernel.
    const double ratio = static_cast<double>(fromRate) / static_cast<double>(toRate);
    // count / ratio in whole numbers, so that 48000 samples at 48 kHz give exactly 22050.
    out.resize(static_cast<std::size_t>(count * toRate / fromRate));
    GetKaiserTable64();
    // Output i is read at input position i * ratio: from 48000 to 22050 Hz the ratio is about
    // 2.177, so output 100 comes from position 217.7.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = SincInterpolate(samples.data(), 0, count, 1, 0, static_cast<double>(i) * ratio, ratio, 64);
}

bool KeyDetector::FindModel() {
    ModelSearch& search = Search();
    // Held for the whole search, so threads that arrive together wait and then share one result.
    std::lock_guard lock(search.mutex);
    if (search.searched) return search.found;
    search.searched = true;
    // Only beside the program: a model in whatever folder the program was started from
    // must never be loaded.
    const std::string folder =
        search.programFolderOverride.empty() ? platform::ProgramFolder() : search.programFolderOverride;
    if (!folder.empty()) {
        for (const char* candidate :
             {"models/skey_full.onnx", "checkpoints/skey_full.onnx", "../checkpoints/skey_full.onnx"}) {
            const std::string path = JoinPath(folder, candidate);
            struct stat st {};
            // Anything but a regular file, such as a folder of that name, is passed over and the
            // next candidate is tried.
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            search.found = true;
            search.path = path;
            Log(kLogInfo, "KeyDetector: S-KEY model resolved at '" + path + "' (" +
                              std::to_string(static_cast<long long>(st.st_size)) + " bytes)");
            return true;
        }
    }
    Log(kLogWarn, "KeyDetector: skey_full.onnx not found, using chromagram fallback");
    return false;
}

// Returns a copy made under the lock; it is empty until FindModel has succeeded.
std::string KeyDetector::ModelPath() {
    ModelSearch& search = Search();
    std::lock_guard lock(search.mutex);
    return search.path;
}

void KeyDetector::ResetModelSearchForTesting(const std::string& programFolder) {
    ModelSearch& search = Search();
    std::lock_guard lock(search.mutex);
    search.searched = false;
    search.found = false;
    search.path.clear();
    search.programFolderOverride = programFolder;
    // Runs with the search mutex still held. That mutex is not recursive, so nothing called from
    // here may enter FindModel or ModelPath.
    SKeyRunner::InvalidateAll();
}

// Every failure returns an empty result instead of an error, which is what lets the callers decide
// on the fallback by looking at camelot alone.
KeyResult KeyDetector::DetectWithModel(std::span<const float> samples, std::int32_t sampleRate) {
    KeyResult result = EmptyResult();
    if (!SKeyRunner::Available()) return result;
    SKeyRunner& runner = SKeyRunner::ThisThread();
    if (!runner.Ready()) {
        // FindModel releases the mutex before ModelPath takes it again. A runner that is still not
        // ready is tried again on the next call, but the file search is not repeated.
        if (FindModel()) runner.Create(ModelPath());
        if (!runner.Ready()) return result;
    }
    if (samples.empty() || sampleRate <= 0) return result;
    // Longer inputs (or rates so low that resampling would multiply them) are not given to the model.
    if (static_cast<std::int64_t>(samples.size()) / sampleRate > kMaxModelSeconds) return result;
    try {
        std::vector<float> resampled;
        // input views either the caller's samples or resampled, so resampled has to stay alive and
        // unchanged until Run has returned.
        std::span<const float> input = samples;
        if (sampleRate != kKeyModelRate) {
            ResampleMono(samples, sampleRate, kKeyModelRate, resampled);
            input = resampled;
        }
        // Under one second at the model's rate, or samples the model cannot take as they are.
        if (input.size() < static_cast<std::size_t>(kKeyModelRate) || !AllFinite(input)) return result;
        float confidence = 0.0f;
        const std::int32_t index = runner.Run(input, confidence);
        // A negative index means no class, and the upper bound keeps the table lookup in range.
        if (index < 0 || index >= static_cast<std::int32_t>(kModelClasses.size())) return result;
        result.name = kModelClasses[static_cast<std::size_t>(index)].name;
        result.camelot = kModelClasses[static_cast<std::size_t>(index)].camelot;
        result.confidence = confidence;
    } catch (const std::exception& e) {
        LogDetectionFailure(e);
        result = EmptyResult();
    }
    return result;
}

// Takes the median magnitude of each FFT bin over time, then adds its square to the bin's pitch
// class. On the early returns chroma stays all zero, which MatchKeyProfiles reports as unknown.
void KeyDetector::ComputeChroma(std::span<const float> samples, std::int32_t sampleRate, std::array<float, 12>& chroma) {
    chroma.fill(0.0f);
    if (sampleRate <= 0 || samples.size() < kChromaFftSize) return;
    // Counts whole frames only: 12288 samples give (12288 - 8192) / 2048 + 1 = 3, the least that
    // is accepted.
    const std::size_t frames = (samples.size() - kChromaFftSize) / kChromaHop + 1;
    if (frames < kChromaMinFrames) return;
    const double width = static_cast<double>(sampleRate) / static_cast<double>(kChromaFftSize);
    const auto lowest = static_cast<std::size_t>(kChromaLowHz / width);
    const std::size_t highest = std::min(static_cast<std::size_t>(kChromaHighHz / width), kChromaFftSize / 2);
    // At sample rates of 1000 Hz or below, the spectrum ends before the 500 Hz limit and no bins
    // remain.
    if (highest <= lowest) return;
    const std::size_t bins = highest - lowest;

    // Magnitude history per bin, one value per frame.
    std::vector<float> history(bins * frames);
    const std::vector<float>& window = ChromaWindow();
    ComplexFftPlan fft;
    fft.Init(kChromaFftSize);
    std::vector<float> re(kChromaFftSize);
    std::vector<float> im(kChromaFftSize);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = samples.data() + f * kChromaHop;
        for (std::size_t i = 0; i < kChromaFftSize; ++i) {
            // A non-finite sample (a damaged float file) counts as silence.
            const float s = std::isfinite(frame[i]) ? frame[i] : 0.0f;
            re[i] = s * window[i];
        }
        // Forward works in place and leaves the last spectrum in im, so it must be cleared for
        // each frame.
        std::fill(im.begin(), im.end(), 0.0f);
        fft.Forward(re, im);
        for (std::size_t b = 0; b < bins; ++b) {
            const std::size_t k = lowest + b;
            // Stored bin by bin, so that one bin's values over time lie side by side for the
            // median search below.
            history[b * frames + f] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        }
    }

    for (std::size_t b = 0; b < bins; ++b) {
        const double hz = static_cast<double>(lowest + b) * width;
        // Truncating the lowest index can admit a bin under the limit: at 44100 Hz bin 92 lies
        // near 495 Hz and is skipped here.
        if (hz < kChromaLowHz || hz > kChromaHighHz) continue;
        auto first = history.begin() + static_cast<std::ptrdiff_t>(b * frames);
        auto middle = first + static_cast<std::ptrdiff_t>(frames / 2);
        // A median ignores short events: a drum hit that fills the bin in a few frames hardly
        // moves it. The call reorders this bin's history, which is not read again.
        std::nth_element(first, middle, first + static_cast<std::ptrdiff_t>(frames));
        const float median = *middle;
        // Semitones above C, folded into one octave: 880 Hz is 57 semitones up, and 57 % 12 = 9,
        // which is A. Bins an octave apart add to the same class.
        long pitch = std::lround(12.0 * (std::log2(hz) - std::log2(kPitchC1Hz))) % 12;
        if (pitch < 0) pitch += 12;
        chroma[static_cast<std::size_t>(pitch)] += median * median;
    }

    float norm = 0.0f;
    for (float c : chroma) norm += c * c;
    norm = std::sqrt(norm);
    if (norm > 1e-10f)
        for (float& c : chroma) c /= norm;
}

KeyResult KeyDetector::MatchKeyProfiles(const std::array<float, 12>& chroma) {
    // Below the lowest possible correlation of -1, so the first candidate is always taken.
    float best = -2.0f;
    float second = -2.0f;
    bool bestMajor = true;
    std::size_t bestTonic = 0;
    std::array<float, 12> rotated{};
    for (std::size_t t = 0; t < 12; ++t) {
        // Brings the tonic under test to index 0, where the profiles expect it: for t = 9 (A),
        // rotated[7] is chroma[4], the fifth E.
        for (std::size_t j = 0; j < 12; ++j) rotated[j] = chroma[(t + j) % 12];
        // Major before minor at each tonic: ties go to the candidate visited first.
        for (const bool major : {true, false}) {
            const float r = PearsonCorrelation(rotated, major ? kMajorProfile : kMinorProfile);
            if (r > best) {
                // The old best becomes the runner-up; without this step the confidence would be
                // measured against a weaker candidate.
                second = best;
                best = r;
                bestMajor = major;
                bestTonic = t;
            } else {
                second = std::max(second, r);
            }
        }
    }
    KeyResult result;
    // Nothing to tell keys apart (silence, too little audio): the key stays unknown.
    if (!(best > 0.0f)) return result;
    const KeyName& key = bestMajor ? kMajorByTonic[bestTonic] : kMinorByTonic[bestTonic];
    result.name = key.name;
    result.camelot = key.camelot;
    // Confidence is the lead over the second-best key, not the correlation itself: 0.82 against
    // 0.74 gives 0.08, and an exact tie gives 0 although a key is named.
    result.confidence = std::max(0.0f, best - second);
    return result;
}

KeyResult KeyDetector::DetectBuffer(std::span<const float> samples, std::int32_t sampleRate,
                                    const std::atomic<bool>* cancel, KeyMethod* method) {
    // Set before any return, so an early exit or a cancelled run reports None.
    if (method != nullptr) *method = KeyMethod::None;
    KeyResult result;
    if (samples.empty() || sampleRate <= 0 || IsCancelRequested(cancel)) return result;
    try {
        KeyResult model = DetectWithModel(samples, sampleRate);
        if (!model.camelot.empty()) {
            if (method != nullptr) *method = KeyMethod::Model;
            return model;
        }
        // cancel is read only at the start and here, between the two methods; neither method is
        // interrupted once it runs.
        if (IsCancelRequested(cancel)) return model;
        // Chroma names the method tried, and is reported even if the fallback finds no key.
        if (method != nullptr) *method = KeyMethod::Chroma;
        return ChromaFallback(samples, sampleRate);
    } catch (const std::exception& e) {
        LogDetectionFailure(e);
        // The exception may come from the fallback, after the method was already set to Chroma.
        if (method != nullptr) *method = KeyMethod::None;
        return result;
    }
}

// cancel is checked before and after loading the file; from then on the detection runs to its end.
KeyResult KeyDetector::DetectFile(const std::string& path, const std::atomic<bool>* cancel) {
    KeyResult result;
    if (IsCancelRequested(cancel)) return result;
    try {
        std::vector<float> mono;
        std::int32_t sampleRate = 0;
        if (!AudioFileReader::LoadMono(path, mono, sampleRate) || mono.empty() || sampleRate <= 0) return result;
        if (IsCancelRequested(cancel)) return result;
        const std::string fileName = FileNameOfPath(path);
        KeyResult model = DetectWithModel(mono, sampleRate);
        if (!model.camelot.empty()) {
            Log(kLogInfo, "KeyDetector: S-KEY=" + model.name + " (" + model.camelot +
                              ", conf=" + FormatFixed(model.confidence) + ") for " + fileName);
            return model;
        }
        Log(kLogInfo, "KeyDetector: S-KEY unavailable, using FFT chromagram fallback for " + fileName);
        result = ChromaFallback(mono, sampleRate);
        Log(kLogInfo, std::string("KeyDetector: FFT-") + "EDMA" + "=" + result.name + " (" + result.camelot +
                          ", conf=" + FormatFixed(result.confidence) + ") for " + fileName);
        return result;
    } catch (const std::exception& e) {
        LogDetectionFailure(e);
        return KeyResult{};
    }
}

}  // namespace qrtn
