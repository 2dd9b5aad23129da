#pragma once
// Additive-tone chords and chord progressions with a known key, for the key detector.
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <vector>

namespace qrtn::test {

inline double MidiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

struct Chord {
    std::initializer_list<int> pitchClasses;  // 0 = C; may run past 11
    double seconds;
};

// Each chord's pitch classes as sines in two octaves from C5 (523 Hz), at a peak below full scale.
inline std::vector<float> ChordSequence(std::initializer_list<Chord> chords, int sampleRate) {
    std::vector<float> out;
    for (const Chord& chord : chords) {
        std::vector<double> hz;
        for (int pc : chord.pitchClasses)
            for (int octave : {72, 84}) hz.push_back(MidiHz(octave + ((pc % 12) + 12) % 12));
        const double gain = 0.8 / static_cast<double>(hz.size());
        const auto count = static_cast<std::size_t>(chord.seconds * sampleRate);
        for (std::size_t i = 0; i < count; ++i) {
            double v = 0.0;
            for (double f : hz) v += std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / sampleRate);
            out.push_back(static_cast<float>(gain * v));
        }
    }
    return out;
}

// A major or minor triad on a tonic pitch class.
inline std::vector<float> TriadTone(int tonic, bool minor, int sampleRate, double seconds) {
    const int third = minor ? 3 : 4;
    return ChordSequence({{{tonic, tonic + third, tonic + 7}, seconds}}, sampleRate);
}

// I-IV-V-I in major, i-iv-V-i in minor; the tonic chords last twice as long as the others, so
// that the tonic sounds for two thirds of the time (the chroma takes a median over frames).
inline std::vector<float> Cadence(int tonic, bool minor, int sampleRate, double secondsPerChord) {
    const int third = minor ? 3 : 4;
    return ChordSequence({{{tonic, tonic + third, tonic + 7}, 2 * secondsPerChord},
                          {{tonic + 5, tonic + 5 + third, tonic + 12}, secondsPerChord},
                          {{tonic + 7, tonic + 11, tonic + 14}, secondsPerChord},
                          {{tonic, tonic + third, tonic + 7}, 2 * secondsPerChord}},
                         sampleRate);
}

}  // namespace qrtn::test
