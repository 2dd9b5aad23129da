/*
 * Tests key detection without a model, from single steps up to whole files. Synthetic chords with
 * a known key go through ComputeChroma, whose twelve bins MatchKeyProfiles turns into a key, a
 * name and a confidence. The correlation and the resampler are tested on their own with numbers
 * that can be worked out by hand. The last tests enter through DetectFile and DetectBuffer, after
 * pointing the model search at a folder without a model so that the chroma fallback answers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "analysis/KeyDetector.h"
#include "analysis/KeySignals.h"
#include "core/Text.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// Indexed by pitch class with C as 0, and used only to label failures; the expected names stand in
// the case table.
constexpr const char* kNames[12] = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

// Starts from zeros, so a chroma that ComputeChroma leaves untouched compares equal to the empty
// one in the tests below.
std::array<float, 12> ChromaOf(const std::vector<float>& samples, int rate) {
    std::array<float, 12> chroma{};
    KeyDetector::ComputeChroma(samples, rate, chroma);
    return chroma;
}

TEST(KeyChroma, TriadsAndCadencesGiveTheirKey) {
    struct Case {
        int tonic;
        bool minor;
        const char* camelot;
        const char* name;
    };
    const Case cases[] = {
        {0, false, "8B", "C"},   {9, true, "8A", "Am"},   {6, false, "2B", "F#"}, {3, true, "2A", "Ebm"},
        {10, false, "6B", "Bb"}, {4, true, "9A", "Em"},   {1, true, "12A", "C#m"}, {11, false, "1B", "B"},
    };
    for (int rate : {44100, 48000}) {
        for (const Case& c : cases) {
            const KeyResult triad = KeyDetector::MatchKeyProfiles(ChromaOf(test::TriadTone(c.tonic, c.minor, rate, 3.0), rate));
            EXPECT_EQ(triad.camelot, c.camelot) << "triad on " << kNames[c.tonic] << (c.minor ? "m" : "") << " at " << rate;
            EXPECT_EQ(triad.name, c.name);
            EXPECT_GT(triad.confidence, 0.0f);
            const KeyResult cadence = KeyDetector::MatchKeyProfiles(ChromaOf(test::Cadence(c.tonic, c.minor, rate, 1.0), rate));
            EXPECT_EQ(cadence.camelot, c.camelot) << "cadence in " << kNames[c.tonic] << (c.minor ? "m" : "") << " at " << rate;
        }
    }
}

// A5 is MIDI note 81, and 81 % 12 = 9. The other eleven bins are checked by their sum, so leakage
// spread thinly over many of them counts too.
TEST(KeyChroma, PitchClassesLandInTheirBins) {
    // One sine at A5 (880 Hz): all energy in pitch class 9 after normalisation.
    const std::vector<float> a = test::SineWave(44100, 1, 44100, 880.0, 0.5f);
    const std::array<float, 12> chroma = ChromaOf(a, 44100);
    EXPECT_NEAR(chroma[9], 1.0f, 1e-3f);
    float others = 0.0f;
    for (int pc = 0; pc < 12; ++pc)
        if (pc != 9) others += chroma[pc];
    EXPECT_LT(others, 0.05f);
}

TEST(KeyChroma, TooLittleAudioOrSilenceGivesAnUnknownKey) {
    const std::vector<float> chord = test::TriadTone(0, false, 44100, 3.0);
    struct Case {
        const char* what;
        std::vector<float> samples;
    };
    // The lengths sit on the edges of 8192-sample frames that start every 2048 samples. Two frames
    // plus 2047 samples make 12287, one short of the 12288 that hold three frames.
    const Case cases[] = {
        {"silence", std::vector<float>(44100 * 3, 0.0f)},
        {"under one frame", std::vector<float>(chord.begin(), chord.begin() + 8191)},
        {"two frames", std::vector<float>(chord.begin(), chord.begin() + 8192 + 2048 + 2047)},
        {"no samples", {}},
    };
    for (const Case& c : cases) {
        const std::array<float, 12> chroma = ChromaOf(c.samples, 44100);
        EXPECT_EQ(chroma, (std::array<float, 12>{})) << c.what;
        const KeyResult r = KeyDetector::MatchKeyProfiles(chroma);
        EXPECT_EQ(r.camelot, "...") << c.what;
        EXPECT_EQ(r.name, "...") << c.what;
        EXPECT_EQ(r.confidence, 0.0f) << c.what;
    }
    // Three frames are enough.
    std::vector<float> three(chord.begin(), chord.begin() + 8192 + 2 * 2048);
    EXPECT_EQ(KeyDetector::MatchKeyProfiles(ChromaOf(three, 44100)).camelot, "8B");
    // A damaged float stream: non-finite samples count as silence.
    std::vector<float> damaged = chord;
    // Left in place, a NaN would spread through every sum it enters, so a correct key shows that
    // the bad samples were replaced.
    damaged[1000] = std::nanf("");
    damaged[20000] = INFINITY;
    EXPECT_EQ(KeyDetector::MatchKeyProfiles(ChromaOf(damaged, 44100)).camelot, "8B");
}

TEST(KeyChroma, AChromaEquallyCloseToCMajorAndAMinorGivesC) {
    // The standardised C major profile plus the standardised A minor profile correlates
    // equally with both; scaling the A minor part by a hair finds an exact tie in floats.
    const std::array<float, 12> major = {0.0630f, 0.0146f, 0.0399f, 0.0110f, 0.0573f, 0.0226f,
                                         0.0123f, 0.0676f, 0.0131f, 0.0385f, 0.0092f, 0.0418f};
    const std::array<float, 12> minor = {0.0718f, 0.0108f, 0.0350f, 0.0604f, 0.0103f, 0.0392f,
                                         0.0126f, 0.0567f, 0.0388f, 0.0107f, 0.0356f, 0.0102f};
    // Gives a profile zero mean and unit length, so that neither the major nor the minor part
    // outweighs the other when the two are added.
    auto standardise = [](const std::array<float, 12>& p) {
        double mean = 0.0, norm = 0.0;
        for (float v : p) mean += v / 12.0;
        for (float v : p) norm += (v - mean) * (v - mean);
        std::array<double, 12> z{};
        for (int i = 0; i < 12; ++i) z[i] = (p[i] - mean) / std::sqrt(norm);
        return z;
    };
    const std::array<double, 12> zMajor = standardise(major);
    std::array<float, 12> minorAtA{};
    // Moves the minor profile's tonic from bin 0 to bin 9, which is A. Its third, minor[3], lands
    // at (9 + 3) % 12 = 0, which is C.
    for (int j = 0; j < 12; ++j) minorAtA[(9 + j) % 12] = minor[j];
    const std::array<double, 12> zMinor = standardise(minorAtA);

    bool tied = false;
    // Tries up to 401 weights from 0.99998 to 1.00002, because float rounding decides which of
    // them gives an exact tie.
    for (int step = -200; step <= 200 && !tied; ++step) {
        std::array<float, 12> chroma{};
        // Adding 1.0 lifts the values above zero; correlation ignores a constant offset, so the
        // balance between the two keys stays.
        for (int i = 0; i < 12; ++i) chroma[i] = static_cast<float>(1.0 + zMajor[i] + zMinor[i] * (1.0 + step * 1e-7));
        std::array<float, 12> rotatedToA{};
        // The inverse of the rotation above: bin 9 comes back to bin 0, so the chroma lines up
        // with the minor profile as written.
        for (int j = 0; j < 12; ++j) rotatedToA[j] = chroma[(9 + j) % 12];
        const float rMajor = PearsonCorrelation(chroma, major);
        const float rMinor = PearsonCorrelation(rotatedToA, minor);
        // The comparison is exact on purpose. With even the smallest difference one key would win
        // outright, and the visiting order would not be tested.
        if (rMajor != rMinor) continue;
        tied = true;
        const KeyResult r = KeyDetector::MatchKeyProfiles(chroma);
        EXPECT_EQ(r.camelot, "8B") << "C major is visited first and keeps a tie";
        EXPECT_EQ(r.name, "C");
        EXPECT_EQ(r.confidence, 0.0f);
    }
    // Without this the test would pass with nothing checked if no weight gave a tie.
    ASSERT_TRUE(tied) << "no exact tie found";
}

TEST(KeyChroma, PearsonCorrelation) {
    const std::vector<float> x = {1, 2, 3, 4};
    EXPECT_NEAR(PearsonCorrelation(x, std::vector<float>{2, 4, 6, 8}), 1.0f, 1e-6f);
    EXPECT_NEAR(PearsonCorrelation(x, std::vector<float>{4, 3, 2, 1}), -1.0f, 1e-6f);
    // A flat series has zero variance, so the plain formula would divide zero by zero; the result
    // has to be 0 instead.
    EXPECT_EQ(PearsonCorrelation(x, std::vector<float>{5, 5, 5, 5}), 0.0f) << "a flat series";
    EXPECT_EQ(PearsonCorrelation(std::vector<float>{}, std::vector<float>{}), 0.0f);
}

// Leaves out skip samples at each end, where a resampling filter runs past the signal. The length
// must exceed 2 * skip: 22050 samples with a skip of 100 average over 21850. Writing the test as i
// + skip < size avoids an unsigned subtraction.
double Rms(std::span<const float> v, std::size_t skip) {
    double sum = 0.0;
    for (std::size_t i = skip; i + skip < v.size(); ++i) sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(v.size() - 2 * skip));
}

TEST(KeyResample, EachRateTakesItsPath) {
    // 44.1 kHz: the 16-tap decimator keeps 1 kHz, removes 15 kHz and halves the length.
    std::vector<float> out;
    // The odd length shows the rounding: 44101 / 2 gives 22050 samples, not 22051.
    const std::vector<float> low = test::SineWave(44101, 1, 44100, 1000.0, 0.5f);
    ResampleMono(low, 44100, 22050, out);
    EXPECT_EQ(out.size(), 22050u);
    // A sine with a peak of 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The check of single
    // samples below also compares phase: out[i] must match the input at 2 * i, so the filter may
    // add no delay.
    EXPECT_NEAR(Rms(out, 100), 0.5 / std::sqrt(2.0), 0.01);
    for (std::size_t i = 100; i < out.size() - 100; i += 997)
        EXPECT_NEAR(out[i], 0.5f * std::sin(2.0 * std::numbers::pi * 1000.0 * (2.0 * i) / 44100.0), 0.02) << i;
    const std::vector<float> high = test::SineWave(44100, 1, 44100, 15000.0, 0.5f);
    ResampleMono(high, 44100, 22050, out);
    // 15 kHz lies above 11.025 kHz, half the new rate. At most a tenth of the tone's level may
    // remain, which is 20 dB down.
    EXPECT_LT(Rms(out, 100), 0.5 / std::sqrt(2.0) * 0.1) << "15 kHz must not fold down to 7.05 kHz";

    // 48 kHz: band-limited interpolation; the tone comes out at the new rate.
    const std::vector<float> tone48 = test::SineWave(48000, 1, 48000, 1000.0, 0.5f);
    ResampleMono(tone48, 48000, 22050, out);
    EXPECT_EQ(out.size(), 22050u);
    for (std::size_t i = 200; i < out.size() - 200; i += 1013)
        EXPECT_NEAR(out[i], 0.5f * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 22050.0), 0.01) << i;
    const std::vector<float> high48 = test::SineWave(48000, 1, 48000, 15000.0, 0.5f);
    ResampleMono(high48, 48000, 22050, out);
    EXPECT_LT(Rms(out, 200), 0.5 / std::sqrt(2.0) * 0.1);

    // 22.05 kHz: used as it is.
    const std::vector<float> same = test::SineWave(1000, 1, 22050, 440.0, 0.5f);
    ResampleMono(same, 22050, 22050, out);
    EXPECT_EQ(out, same);

    // Nothing to resample.
    for (auto [count, from] : {std::pair{0, 44100}, std::pair{100, 0}, std::pair{100, -44100}}) {
        // Filled beforehand so that stale contents show: the resampler must clear its output even
        // when it has nothing to do.
        out.assign(5, 1.0f);
        ResampleMono(std::span<const float>(same.data(), static_cast<std::size_t>(count)), from, 22050, out);
        EXPECT_TRUE(out.empty()) << count << " samples at " << from;
    }
}

class KeyDetectFile : public test::TempHomeTest {};

TEST_F(KeyDetectFile, FallbackReadsTheFileAndLogsTheOutcome) {
    // Beside the test program there is no model.
    KeyDetector::ResetModelSearchForTesting(home.Root() + "/no-program-here");
    // The notice about the missing model is logged when the search runs, so the capture has to be
    // in place before the first detection after the reset.
    test::LogCapture log;
    std::vector<int16_t> pcm;
    for (float s : test::Cadence(7, false, 44100, 1.0)) {
        // The chords peak at no more than 0.8, so the scaled value stays within about 26214 and
        // fits in 16 bits. The same sample goes to both channels, so mixing them down by averaging
        // leaves the tune as it was.
        pcm.push_back(static_cast<int16_t>(s * 32767.0f));
        pcm.push_back(static_cast<int16_t>(s * 32767.0f));
    }
    const std::string wav = home.Root() + "/Tune in G.wav";
    test::WritePcm16Wav(wav, pcm, 44100, 2);

    const KeyResult r = KeyDetector::DetectFile(wav, nullptr);
    EXPECT_EQ(r.camelot, "9B");
    EXPECT_EQ(r.name, "G");
    EXPECT_GT(r.confidence, 0.0f);
    EXPECT_LE(r.confidence, 1.0f);
    EXPECT_TRUE(log.Contains("KeyDetector: skey_full.onnx not found, using chromagram fallback")) << log.Text();
    EXPECT_TRUE(log.Contains("KeyDetector: S-KEY unavailable, using FFT chromagram fallback for Tune in G.wav"));
    // Built from the returned confidence, so the log line and the result must agree.
    EXPECT_TRUE(log.Contains("KeyDetector: FFT-EDMA=G (9B, conf=" + FormatFixed(r.confidence) + ") for Tune in G.wav"))
        << log.Text();

    // An MP3 made by another program.
    if (test::ToolAvailable("lame")) {
        const std::string mp3 = home.Root() + "/tune.mp3";
        ASSERT_TRUE(test::RunToolOk({"lame", "--quiet", "-b", "192", wav, mp3}));
        EXPECT_EQ(KeyDetector::DetectFile(mp3, nullptr).camelot, "9B");
    }

    // Cancelled, missing or undecodable: unknown.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(KeyDetector::DetectFile(wav, &cancel).camelot, "...");
    EXPECT_EQ(KeyDetector::DetectFile(home.Root() + "/missing.wav", nullptr).camelot, "...");
    test::WriteFileBytes(home.Root() + "/noise.wav", "not a wave file at all");
    EXPECT_EQ(KeyDetector::DetectFile(home.Root() + "/noise.wav", nullptr).camelot, "...");
    KeyDetector::ResetModelSearchForTesting("");
}

TEST(KeyDetectBuffer, RefusesNothingToAnalyse) {
    KeyDetector::ResetModelSearchForTesting("/nonexistent-program-folder");
    const std::vector<float> chord = test::TriadTone(2, false, 22050, 3.0);
    // Starts as Model so that the refusal has to overwrite it with None.
    KeyMethod method = KeyMethod::Model;
    EXPECT_EQ(KeyDetector::DetectBuffer({}, 22050, nullptr, &method).camelot, "...");
    EXPECT_EQ(method, KeyMethod::None);
    EXPECT_EQ(KeyDetector::DetectBuffer(chord, 0, nullptr, &method).camelot, "...");
    std::atomic<bool> cancel{true};
    EXPECT_EQ(KeyDetector::DetectBuffer(chord, 22050, &cancel, &method).camelot, "...");
    EXPECT_EQ(method, KeyMethod::None);
    // The same chord now gives a key, which shows that the refusals above came from the rate and
    // the cancel flag and not from the audio.
    const KeyResult r = KeyDetector::DetectBuffer(chord, 22050, nullptr, &method);
    EXPECT_EQ(r.camelot, "10B");
    EXPECT_EQ(method, KeyMethod::Chroma);
    KeyDetector::ResetModelSearchForTesting("");
}

}  // namespace
}  // namespace qrtn
