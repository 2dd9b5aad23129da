#pragma once
// Ordering of the library's track rows for the track table's column headers.
#include <string>
#include <vector>

#include "library/DbTrack.h"

namespace qrtn {

// Column user ids of the track table.
enum TrackColumn : int {
    kColTitle = 0, kColArtist, kColBpm, kColKey, kColLufs, kColDuration, kColGenre, kColType, kColCreated,
    kColModified, kColFit
};

// The lower-cased title; for an empty one the lower-cased file name without its extension.
std::string TitleSortKey(const DbTrack& row);
// The extension after the last '.' of the file name, ASCII upper-cased; "" when none.
std::string FileExtensionUpper(const std::string& path);

// Whether a comes before b. Missing files, tempos and durations of 0 or less, unmeasured
// loudness and empty keys stay last in both directions; keys order by their Camelot number
// (1A, 1B, 2A ... 12B), then keys that are not one as lower-cased text.
bool TrackRowLess(const DbTrack& a, const DbTrack& b, int column, bool ascending);

// Stable: equal rows keep their order.
void SortTrackRows(std::vector<DbTrack>& rows, int column, bool ascending);

}  // namespace qrtn
