#pragma once
// Rekordbox collection exports (XML, root DJ_PLAYLISTS): the tracks of the collection with their
// cue points and beat-grid anchor, and the tree of folders and playlists.
#include <string>
#include <string_view>
#include <vector>

#include "interchange/ImportedRecords.h"
#include "interchange/LocationCodec.h"

namespace qrtn::RekordboxIO {

// Appends the collection's tracks and the playlist tree (the file's own "ROOT" folders
// flattened away); false with a one-line error and nothing appended when the file cannot be
// read, is empty, is not well-formed XML or is not a Rekordbox export. Logs one INFO line on
// success. Any thread.
bool ParseXml(const std::string& path, std::vector<ImportedTrack>& tracks, std::vector<ImportedPlaylist>& playlists,
              std::string& error);
bool ParseXml(const std::string& path, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
              std::vector<ImportedPlaylist>& playlists, std::string& error);

// The same on the file's bytes, without the INFO line.
bool ReadXml(std::string_view bytes, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
             std::vector<ImportedPlaylist>& playlists, std::string& error);

// A "Colour" value, "#RRGGBB" or "0xRRGGBB", as 0xRRGGBB; 0 for anything else.
std::int32_t ParseColour(std::string_view text);

}  // namespace qrtn::RekordboxIO
