#pragma once
// Additive-tone chords and chord progressions with a known key, for the key detector.
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <vector>

namespace qrtn::test {

inline double MidiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// The pitch classes (0 = C) as sines in two octaves from C5 (523 Hz), each chord held for
// secondsPerChord, at a peak below full scale.
inline std::vector<float> ChordSequence(std::initializer_list<std::initializer_list<int>> chords, int sampleRate,
                                        double secondsPerChord) {
    const auto perChord = static_cast<std::size_t>(secondsPerChord * sampleRate);
    std::vector<float> out;
    out.reserve(perChord * chords.size());
    for (const auto& chord : chords) {
        std::vector<double> hz;
        for (int pc : chord)
            for (int octave : {72, 84}) hz.push_back(MidiHz(octave + ((pc % 12) + 12) % 12));
        const double gain = 0.8 / static_cast<double>(hz.size());
        for (std::size_t i = 0; i < perChord; ++i) {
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
    return ChordSequence({{tonic, tonic + third, tonic + 7}}, sampleRate, seconds);
}

// I-IV-V-I in major, i-iv-V-i in minor.
inline std::vector<float> Cadence(int tonic, bool minor, int sampleRate, double secondsPerChord) {
    const int third = minor ? 3 : 4;
    return ChordSequence({{tonic, tonic + third, tonic + 7},
                          {tonic + 5, tonic + 5 + third, tonic + 12},
                          {tonic + 7, tonic + 11, tonic + 14},
                          {tonic, tonic + third, tonic + 7}},
                         sampleRate, secondsPerChord);
}

}  // namespace qrtn::test
