/*
 * Tests the path through the model, using small generated models in place of the real one. With
 * slice.onnx the first 24 input samples come back as the class probabilities, so a test chooses
 * the answer by choosing its samples. The other models and the garbage bytes fail in known ways
 * and must lead to the chroma fallback. The search result and the session outlive a single
 * detection, so the order of installing, resetting and detecting matters in each test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/KeyModelFixture.h"
#include "analysis/KeySignals.h"
#include "support/LogCapture.h"

namespace qrtn {
namespace {

using test::KeyModelTest;

// Counts lines and not occurrences: a line that holds the text twice adds one.
std::size_t CountLines(test::LogCapture& log, const std::string& text) {
    std::size_t n = 0;
    for (const std::string& line : log.Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

TEST_F(KeyModelTest, EveryClassMapsToItsKeyAndTheFirstMaximumWins) {
    InstallModel("slice.onnx");
    test::LogCapture log;
    // In class order: 0 to 11 are the major keys rising from A, and 12 to 23 the minor keys rising
    // from B. The halves start on different notes, so A minor is class 22 and not 12.
    const char* expected[24][2] = {
        {"A", "11B"},  {"Bb", "6B"}, {"B", "1B"},    {"C", "8B"},  {"Db", "3B"},  {"D", "10B"},
        {"Eb", "5B"},  {"E", "12B"}, {"F", "7B"},    {"F#", "2B"}, {"G", "9B"},   {"Ab", "4B"},
        {"Bm", "10A"}, {"Cm", "5A"}, {"C#m", "12A"}, {"Dm", "7A"}, {"Ebm", "2A"}, {"Em", "9A"},
        {"Fm", "4A"},  {"F#m", "11A"}, {"Gm", "6A"}, {"Abm", "1A"}, {"Am", "8A"}, {"Bbm", "3A"},
    };
    for (int c = 0; c < 24; ++c) {
        std::vector<float> p(24, 0.01f);
        // The winner's probability is returned unchanged as the confidence, hence the 0.9 expected
        // below.
        p[c] = 0.9f;
        KeyMethod method = KeyMethod::None;
        const KeyResult r = KeyDetector::DetectBuffer(Probabilities(p), kKeyModelRate, nullptr, &method);
        EXPECT_EQ(method, KeyMethod::Model) << "class " << c;
        EXPECT_EQ(r.name, expected[c][0]) << "class " << c;
        EXPECT_EQ(r.camelot, expected[c][1]) << "class " << c;
        EXPECT_FLOAT_EQ(r.confidence, 0.9f) << "class " << c;
    }

    struct Case {
        const char* what;
        std::vector<float> probabilities;
        const char* camelot;
        float confidence;
    };
    std::vector<float> laterTie(24, 0.1f);
    // The lower index wins a tie: class 5 is D (10B), while class 17 would be Em (9A).
    laterTie[5] = laterTie[17] = 0.7f;
    std::vector<float> mixed(24, -1.0f);
    mixed[0] = -0.5f;
    // Class 23 holds the largest value, yet class 0 is expected with confidence 0: only a value
    // above zero can displace the first class.
    mixed[23] = 0.0f;
    const Case cases[] = {
        {"all equal", std::vector<float>(24, 0.5f), "11B", 0.5f},
        {"two equal maxima", laterTie, "10B", 0.7f},
        {"none positive", mixed, "11B", 0.0f},
        {"all zero", std::vector<float>(24, 0.0f), "11B", 0.0f},
    };
    for (const Case& c : cases) {
        const KeyResult r = KeyDetector::DetectWithModel(Probabilities(c.probabilities), kKeyModelRate);
        EXPECT_EQ(r.camelot, c.camelot) << c.what;
        EXPECT_EQ(r.confidence, c.confidence) << c.what;
    }
    // The loops above make 24 + 4 = 28 detections on this thread, and one session has to serve
    // them all.
    EXPECT_EQ(CountLines(log, "KeyDetector: S-KEY ONNX session created (thread "), 1u) << "one session per thread";
    EXPECT_TRUE(log.Contains("KeyDetector: S-KEY model resolved at '" + program + "/models/skey_full.onnx' ("))
        << log.Text();
}

// Probes the limits on what the model is given. The low-rate case has 7202 samples at 2 Hz, which
// last 3601 seconds, one second over the hour.
TEST_F(KeyModelTest, OneSecondAtTheModelRateIsTheLeastTheModelSees) {
    InstallModel("slice.onnx");
    std::vector<float> p(24, 0.0f);
    p[22] = 0.8f;  // Am
    KeyMethod method = KeyMethod::None;
    EXPECT_EQ(KeyDetector::DetectBuffer(Probabilities(p, 22050), 22050, nullptr, &method).camelot, "8A");
    EXPECT_EQ(method, KeyMethod::Model);
    const KeyResult shortAudio = KeyDetector::DetectBuffer(Probabilities(p, 22049), 22050, nullptr, &method);
    EXPECT_EQ(method, KeyMethod::Chroma);
    EXPECT_EQ(shortAudio.camelot, "...") << "the fallback has too little audio as well";
    // DetectWithModel reports a refusal by an empty camelot, whereas DetectBuffer goes on to the
    // fallback and returns "..." when that finds no key either.
    EXPECT_TRUE(KeyDetector::DetectWithModel(Probabilities(p, 22049), 22050).camelot.empty());

    // Other rates are resampled first: a 44.1 kHz buffer of 44099 samples is one short.
    EXPECT_TRUE(KeyDetector::DetectWithModel(std::vector<float>(44099, 0.1f), 44100).camelot.empty());
    // Halving the rate turns 44100 samples into 22050, exactly the minimum.
    EXPECT_FALSE(KeyDetector::DetectWithModel(std::vector<float>(44100, 0.1f), 44100).camelot.empty());

    // Over an hour of input, or a rate so low that resampling would multiply it, is not given
    // to the model.
    EXPECT_TRUE(KeyDetector::DetectWithModel(std::vector<float>(7202, 0.5f), 2).camelot.empty());

    // Samples the model cannot take as they are go to the fallback.
    std::vector<float> damaged = Probabilities(p);
    // Index 100 lies outside the 24 samples that slice.onnx returns, so the output alone would
    // look normal; the refusal must come from checking the input.
    damaged[100] = std::nanf("");
    EXPECT_TRUE(KeyDetector::DetectWithModel(damaged, 22050).camelot.empty());
}

TEST_F(KeyModelTest, BrokenModelsWarnAndFallBack) {
    struct Case {
        const char* model;  // nullptr: garbage bytes
        const char* warning;
    };
    const Case cases[] = {
        {"wrong_name.onnx", "KeyDetector: S-KEY inference error: "},
        {"short_output.onnx", "KeyDetector: S-KEY inference error: output 'key_probs' is not at least 24 floats"},
        {"double_output.onnx", "KeyDetector: S-KEY inference error: output 'key_probs' is not at least 24 floats"},
        {nullptr, "KeyDetector: S-KEY ONNX session failed: "},
    };
    const std::vector<float> chord = test::TriadTone(9, true, 22050, 3.0);
    test::LogCapture log;
    for (const Case& c : cases) {
        const char* what = c.model != nullptr ? c.model : "garbage";
        // Makes the next detection search again; the model is installed before that detection, so
        // the search finds it.
        KeyDetector::ResetModelSearchForTesting(program);
        if (c.model != nullptr)
            InstallModel(c.model);
        else
            InstallBytes(std::string(300, '\x5a') + "not a model");
        // The log runs on across the cases, and two of them share a warning: short_output.onnx
        // leaves two such lines, so double_output.onnx starts from 2 and must reach 4.
        const std::size_t before = CountLines(log, c.warning);
        KeyMethod method = KeyMethod::None;
        const KeyResult r = KeyDetector::DetectBuffer(chord, 22050, nullptr, &method);
        EXPECT_EQ(method, KeyMethod::Chroma) << what;
        EXPECT_EQ(r.camelot, "8A") << what;
        EXPECT_EQ(CountLines(log, c.warning), before + 1) << what << "\n" << log.Text();
        // The next detection tries again: a failed session is created anew, a broken output
        // fails again.
        KeyDetector::DetectBuffer(chord, 22050, nullptr, &method);
        EXPECT_EQ(CountLines(log, c.warning), before + 2) << what << "\n" << log.Text();
    }
    // Finding a model means only that the file exists; the garbage bytes count as found although
    // no session could be made from them.
    EXPECT_TRUE(KeyDetector::FindModel());

    // Garbage replaced by a good model on disk: the search is not repeated, but the next
    // detection creates a session from the same path and the model answers.
    InstallModel("slice.onnx");
    // Class 3 is C major, which differs from the 8A the fallback gave above, so 8B can't be a
    // leftover answer.
    std::vector<float> p(24, 0.0f);
    p[3] = 1.0f;
    KeyMethod method = KeyMethod::None;
    EXPECT_EQ(KeyDetector::DetectBuffer(Probabilities(p), 22050, nullptr, &method).camelot, "8B");
    EXPECT_EQ(method, KeyMethod::Model);
}

TEST_F(KeyModelTest, SearchLooksOnlyBesideTheProgramOnceAndKeepsItsAnswer) {
    struct Case {
        std::vector<std::string> places;
        std::string expected;  // relative to the program folder; empty: not found
    };
    const Case cases[] = {
        {{"models", "checkpoints", "../checkpoints"}, "/models/skey_full.onnx"},
        {{"checkpoints", "../checkpoints"}, "/checkpoints/skey_full.onnx"},
        {{"../checkpoints"}, "/../checkpoints/skey_full.onnx"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // Clears what the previous case installed. The place "../checkpoints" lies beside the
        // program folder and not in it, so it needs its own removal.
        std::filesystem::remove_all(program);
        std::filesystem::remove_all(home.Root() + "/checkpoints");
        std::filesystem::create_directories(program);
        for (const std::string& place : c.places) InstallModel("slice.onnx", place);
        KeyDetector::ResetModelSearchForTesting(program);
        EXPECT_EQ(KeyDetector::FindModel(), !c.expected.empty()) << c.expected;
        // Paths are compared as text, so the "/../" must stay in the answer and not be resolved.
        EXPECT_EQ(KeyDetector::ModelPath(), c.expected.empty() ? "" : program + c.expected);
    }

    // A model in the folder the program was started from is never used.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::create_directories(home.Root() + "/cwd/models");
    std::filesystem::create_directories(home.Root() + "/cwd/checkpoints");
    std::filesystem::copy_file(models + "/slice.onnx", home.Root() + "/cwd/models/skey_full.onnx");
    std::filesystem::copy_file(models + "/slice.onnx", home.Root() + "/cwd/checkpoints/skey_full.onnx");
    std::filesystem::current_path(home.Root() + "/cwd");
    // The last case above left the program folder empty, so the only models near at hand are those
    // in the working directory. Had one been used, the detections below would answer 11B.
    KeyDetector::ResetModelSearchForTesting(program);
    test::LogCapture log;
    EXPECT_FALSE(KeyDetector::FindModel());
    EXPECT_TRUE(KeyDetector::DetectWithModel(Probabilities({1.0f}), 22050).camelot.empty());
    EXPECT_TRUE(KeyDetector::DetectWithModel(Probabilities({1.0f}), 22050).camelot.empty());
    std::filesystem::current_path(before);
    EXPECT_EQ(CountLines(log, "KeyDetector: skey_full.onnx not found, using chromagram fallback"), 1u)
        << "searched once per process";

    // Found once, a model deleted later still serves the thread that holds its session.
    InstallModel("slice.onnx");
    // Needed because the search has already settled on "not found" and would keep that answer
    // despite the new file.
    KeyDetector::ResetModelSearchForTesting(program);
    // This detection creates the session that must outlast the file. It asks for class 1 (Bb) and
    // the one after the removal for class 2 (B), so a repeated old answer would show.
    EXPECT_EQ(KeyDetector::DetectWithModel(Probabilities({0.0f, 1.0f}), 22050).camelot, "6B");
    std::filesystem::remove(program + "/models/skey_full.onnx");
    EXPECT_TRUE(KeyDetector::FindModel());
    EXPECT_EQ(KeyDetector::DetectWithModel(Probabilities({0.0f, 0.0f, 1.0f}), 22050).camelot, "1B");
}

TEST_F(KeyModelTest, DetectFileLogsTheModelsAnswer) {
    InstallModel("slice.onnx");
    test::LogCapture log;
    // A 22.05 kHz file whose first samples rise to the loudest at class 10 (G).
    std::vector<int16_t> pcm(22050, 0);
    // 16384 / 32768 = 0.5 gives the logged confidence, while 100 / 32768 stays near 0.003. The
    // file is mono, at the model's rate and one second long, so the samples need no mixing or
    // resampling and just reach the minimum length.
    for (int c = 0; c < 24; ++c) pcm[c] = static_cast<int16_t>(c == 10 ? 16384 : 100);
    const std::string wav = home.Root() + "/g.wav";
    test::WritePcm16Wav(wav, pcm, 22050, 1);
    const KeyResult r = KeyDetector::DetectFile(wav, nullptr);
    EXPECT_EQ(r.camelot, "9B");
    EXPECT_EQ(r.name, "G");
    EXPECT_TRUE(log.Contains("KeyDetector: S-KEY=G (9B, conf=0.500000) for g.wav")) << log.Text();
}

}  // namespace
}  // namespace qrtn
