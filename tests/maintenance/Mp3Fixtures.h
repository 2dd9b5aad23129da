#pragma once
// Real MP3 files made with the lame command line for the converter's tests, with an analysis
// cache written by the program's own cache writer, and the checks a finished WAV must pass.
#include <cstdint>
#include <string>
#include <vector>

#include "audio/files/AnalysisRecord.h"

namespace qrtn::test {

// How a test MP3 is made: a sine tone of this length and shape, encoded by lame with lameArgs.
struct Mp3Recipe {
    std::string name;
    int sampleRate = 44100;
    int channels = 2;
    double seconds = 3.0;
    std::vector<std::string> lameArgs{"-b", "192"};
    double hz = 440.0;
};

// The MP3 at folder/name; false (with a test failure) when lame failed.
bool MakeMp3(const std::string& folder, const Mp3Recipe& recipe);

// An analysis of the file as the program would have made it: peaks from its decode, a tempo,
// key, beat grid, sections, cues and loudness.
AudioAnalysisCache FakeAnalysis(const std::string& audioPath);

// FakeAnalysis saved as the file's cache.
bool WriteAnalysedCache(const std::string& audioPath);

// A WAV as our converter writes it: the canonical 16-bit header whose sizes match the file and
// whose data libsndfile decodes to the end. Empty when complete, else what is wrong.
std::string IncompleteWavReason(const std::string& path);

// The files of a folder (names), sorted.
std::vector<std::string> FolderNames(const std::string& folder);

}  // namespace qrtn::test
