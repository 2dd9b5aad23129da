#pragma once
// Ordering of the library's track rows for the track table's column headers.
#include <cstdint>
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

// Everything the comparator and the per-frame checks read of a row, folded once when the row
// list is prepared, so that no frame and no sort folds text.
struct TrackSortKeys {
    std::string title;   // TitleSortKey
    std::string artist;  // lower-cased
    std::string key;     // lower-cased; empty for an unknown key ("", "-", "...")
    std::string genre;   // lower-cased
    std::string type;    // FileExtensionUpper
    std::string created;
    std::string modified;
    double bpm = 0.0;
    double duration = 0.0;
    double lufs = 0.0;
    int camelotRank = 0;  // 1A = 2, 1B = 3 ... 12B = 25; 0 for a key that is not a Camelot key
    bool loudness = false;
    bool missing = false;
    std::uint64_t pathHash = 0;       // HashKey of MakeDbPathKey
    std::uint64_t duplicateHash = 0;  // HashKey of MakeDuplicateKey; 0 when that key is empty
    std::string label;                // the first column's text: artist, else title, else path
};

TrackSortKeys MakeTrackSortKeys(const DbTrack& row);
std::vector<TrackSortKeys> MakeTrackSortKeys(const std::vector<DbTrack>& rows);
bool SortKeysLess(const TrackSortKeys& a, const TrackSortKeys& b, int column, bool ascending);
// The stable order of the rows by the column: position i of the result is the index of the
// row that goes there.
std::vector<std::uint32_t> SortedOrder(const std::vector<TrackSortKeys>& keys, int column, bool ascending);
// Moves the items into the order (a permutation of their indices).
template <typename T>
void ApplyOrder(std::vector<T>& items, const std::vector<std::uint32_t>& order) {
    std::vector<T> sorted;
    sorted.reserve(order.size());
    for (std::uint32_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

// "m:ss" of whole minutes and the remaining whole seconds; "" for 0 or less and non-finite.
std::string FormatDuration(double seconds);

// Whether a comes before b. Missing files, tempos and durations of 0 or less, unmeasured
// loudness and empty keys stay last in both directions; keys order by their Camelot number
// (1A, 1B, 2A ... 12B), then keys that are not one as lower-cased text.
bool TrackRowLess(const DbTrack& a, const DbTrack& b, int column, bool ascending);

// Stable: equal rows keep their order.
void SortTrackRows(std::vector<DbTrack>& rows, int column, bool ascending);

}  // namespace qrtn
