#pragma once
// Traktor collections (NML, root NML): the entries of the collection with their cue points and
// beat-grid anchor, and the tree of folders and playlists.
#include <string>
#include <string_view>
#include <vector>

#include "interchange/ImportedRecords.h"
#include "interchange/LocationCodec.h"

namespace qrtn::TraktorIO {

// Appends the collection's tracks and the playlist tree (the "$ROOT" folders flattened away,
// folders named "_..." and smart lists left out); false with a one-line error and nothing
// appended when the file cannot be read, is not well-formed XML or is not an NML file. Logs one
// INFO line on success. Any thread.
bool ParseNml(const std::string& path, std::vector<ImportedTrack>& tracks, std::vector<ImportedPlaylist>& playlists,
              std::string& error);
bool ParseNml(const std::string& path, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
              std::vector<ImportedPlaylist>& playlists, std::string& error);

// The same on the file's bytes, without the INFO line.
bool ReadNml(std::string_view bytes, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
             std::vector<ImportedPlaylist>& playlists, std::string& error);

// A key as INFO "KEY" writes it, a musical name, a Camelot code or an Open Key code ("1m" to
// "12m" minor, "1d" to "12d" major), as Camelot text; empty when it is none of them.
std::string KeyTextToCamelot(std::string_view text);

}  // namespace qrtn::TraktorIO
