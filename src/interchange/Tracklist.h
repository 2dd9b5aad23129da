#pragma once
// The mix's tracklist: each analysed track at the time the listener hears it take over (the
// middle of the transition that brings it in), written as a small text file for show notes.
#include <string>
#include <vector>

#include "model/MixRecords.h"
#include "model/MixTrack.h"

namespace qrtn {

class MixModel;

struct TracklistEntry {
    float start = 0.0f;  // mix seconds
    std::string name;
};

namespace Tracklist {

// Ordered by start, every start strictly after the one before. Reads the model only: the
// transitions come from the const reader, which never stores a modifier.
std::vector<TracklistEntry> Build(const MixModel& model);
// The same from the tracks in mix order and the transitions in the model's order.
std::vector<TracklistEntry> Build(const std::vector<MixTrack>& tracks, const std::vector<MixTransition>& transitions);

// Writes the entries as UTF-8 with a byte-order mark and CR LF line ends to TxtPathFor(path),
// through a temporary that replaces the file only once complete. False (WARN logged) when the
// file could not be written; an existing file is then unchanged.
bool WriteTxt(const std::string& path, const std::vector<TracklistEntry>& entries);
// The whole text of the file.
std::string FormatTxt(const std::vector<TracklistEntry>& entries);

// The path with its extension replaced by ".txt" (appended when it has none).
std::string TxtPathFor(const std::string& path);

// "artist - title" when both are set, else the file name without its extension; never holds a
// line break.
std::string EntryName(const MixTrack& track);

}  // namespace Tracklist
}  // namespace qrtn
