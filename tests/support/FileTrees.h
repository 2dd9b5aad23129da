#pragma once
// Trees of sparse audio files for the library's scans: files of any size that take no disk
// space, and WAV files whose header declares a length while the samples are a hole. Free of
// the test framework, so that benchmarks build the same trees.
#include <cstdint>
#include <string>

namespace qrtn::test {

// A file of size bytes holding head and then a hole; false when it cannot be made.
bool MakeSparseFile(const std::string& path, int64_t size, const std::string& head = {});

// The 44-byte header of a 16-bit stereo 44.1 kHz PCM WAV declaring seconds of audio.
std::string SparseWavHeader(double seconds);

// A WAV file with that header and a hole where the samples are (100 s: 17,640,044 bytes,
// inside the WAV size window).
bool MakeSparseWav(const std::string& path, double seconds = 100.0);

// folders folders "dNNN" under root, each with filesPerFolder files "Artist NNNNN - Title.ext".
// A ".wav" extension makes sparse WAVs of 100 s, any other sparse files of size bytes.
// The number of files made.
int MakeSparseTree(const std::string& root, int folders, int filesPerFolder, const std::string& extension,
                   int64_t size = 5 * 1024 * 1024);

}  // namespace qrtn::test
