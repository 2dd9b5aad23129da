#pragma once
// Describing an audio file without decoding it: duration, rate and channels, the file
// name, and artist and title taken from the name. Also the tempo detector's folding.
#include <cstdint>
#include <string>

namespace qrtn {

struct TempoFoldRange {
    bool useRange = false;
    float minBpm = 0.0f;
    float maxBpm = 0.0f;
};

// The duration in seconds (0 for a file without frames), with an INFO line. A file whose
// information cannot be read gives 0 with rate and channels 0 and an ERROR line: callers
// that need a duration above 0 treat it as unusable, never as a plausible track.
float QueryAudioFileInfo(const std::string& path, int32_t& sampleRate, int32_t& channels);

// True with the duration, rate and channels when the file reports a rate, channels and at
// least one frame. Logs nothing.
bool GetAudioDuration(const std::string& path, float& duration, int32_t& sampleRate, int32_t& channels);

// The same for the library's listing: an MP3's duration from its headers, within one frame of
// the decoded one (GetListingFileInfo).
bool GetListingAudioDuration(const std::string& path, float& duration, int32_t& sampleRate, int32_t& channels);

// The file name a track's artist and title are read from: the text after the last "/" of the
// path read by the backslash rule (LocalPathForm), so "AC\DC - Back.mp3" stays whole where that
// file exists while a path written on Windows splits at "\"; the whole text without either.
std::string FileNameFromPath(const std::string& path);

// "Artist - Title.ext" -> artist and title, untrimmed; "Unknown Artist" and the whole stem
// when there is no " - ".
void ParseArtistTitle(const std::string& fileName, std::string& artist, std::string& title);

// Folds a tempo into [60, 300] by doubling or halving, then, with a range, tries the
// multipliers 1, 2, 0.5, 1.5, 3 and 0.6667 for the first result inside it.
float FoldTempoIntoRange(const TempoFoldRange& range, float bpm);

}  // namespace qrtn
