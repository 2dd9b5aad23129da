#pragma once
// Playlists in the M3U and extended M3U forms: one track per entry line, with the length and
// "Artist - Title" of the "#EXTINF:" line before it.
#include <string>
#include <string_view>
#include <vector>

#include "interchange/ImportedRecords.h"
#include "interchange/LocationCodec.h"

namespace qrtn {

// Appends one record per entry, in file order; false with "Cannot open file: " + path when the
// file cannot be read (nothing appended). Relative entries are joined to the playlist's folder;
// file URLs are decoded. A ".m3u8" is UTF-8; a ".m3u" line that is not UTF-8 is Windows-1252.
bool ParseM3U(const std::string& path, std::vector<ImportedTrack>& tracks, std::string& error);
bool ParseM3U(const std::string& path, const VolumeLabels& volumes, std::vector<ImportedTrack>& tracks,
              std::string& error);

// The same on the file's bytes, without the INFO line; playlistPath gives the folder of relative
// entries and, by its extension, the text encoding.
void ReadM3U(std::string_view bytes, const std::string& playlistPath, const VolumeLabels& volumes,
             std::vector<ImportedTrack>& tracks);

}  // namespace qrtn
