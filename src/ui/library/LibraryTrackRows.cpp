/*
 * Folds track rows into sort keys and orders them by one column of the track table. Text folding
 * and path hashing happen once per row in MakeTrackSortKeys; SortKeysLess then compares two
 * finished keys, and SortedOrder sorts row indices with it, leaving the rows where they are.
 * TrackRowLess and SortTrackRows put bare rows through the same comparison but fold both rows
 * again at each one. Nothing is kept between calls.
 */
#include "ui/library/LibraryTrackRows.h"

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <numeric>

#include "core/Text.h"
#include "library/LibraryPaths.h"
#include "model/MusicalKey.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {

namespace {

bool EmptyKey(const std::string& key) { return key.empty() || key == "-" || key == "..."; }

// 2..25 for a Camelot key, 0 for none.
int CamelotRank(const std::string& key) {
    std::int32_t number = 0;
    bool minor = false;
    // A number outside 1..12 must give 0, because SortKeysLess reads any rank above 0 as a valid
    // Camelot key.
    if (!ParseCamelotKey(key, number, minor) || number < 1 || number > 12) return 0;
    // Doubling leaves one slot per mode: 8A gives 16, 8B gives 17 and 9A gives 18, so plain
    // integer comparison walks the wheel.
    return number * 2 + (minor ? 0 : 1);
}

// Rows whose value is unknown go last in both directions; the rest by the comparison.
template <typename T>
bool KnownFirst(bool aKnown, bool bKnown, const T& a, const T& b, bool ascending) {
    if (aKnown != bKnown) return aKnown;
    // Two unknown values count as equal, so a stable sort leaves such rows in their former order.
    if (!aKnown) return false;
    // Descending swaps the operands instead of negating the result: equal values must give false
    // both ways, or the sort's strict ordering breaks.
    return ascending ? a < b : b < a;
}

}  // namespace

std::string TitleSortKey(const DbTrack& row) {
    if (!row.title.empty()) return ToLowerUtf8(row.title);
    // The dot is sought only after the last separator of either kind, so "/a.b/Set.01.flac" gives
    // "set.01" and a dotted folder name cuts nothing.
    const std::size_t slash = row.filePath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? row.filePath : row.filePath.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return ToLowerUtf8(name);
}

std::string FileExtensionUpper(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: "a.b/track" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return extension;
}

TrackSortKeys MakeTrackSortKeys(const DbTrack& row) {
    TrackSortKeys k;
    k.title = TitleSortKey(row);
    k.artist = ToLowerUtf8(row.artist);
    if (!EmptyKey(row.key)) k.key = ToLowerUtf8(row.key);
    k.camelotRank = CamelotRank(row.key);
    k.genre = ToLowerUtf8(row.genre);
    k.type = FileExtensionUpper(row.filePath);
    k.created = row.fileCreated;
    k.modified = row.fileModified;
    k.bpm = row.bpm;
    k.duration = row.duration;
    k.lufs = row.lufs_integrated;
    // Loudness counts as measured by its version, not by its value, since LUFS figures are
    // normally negative and a test for above 0 would reject them.
    k.loudness = row.loudness_version != 0;
    k.missing = row.fileMissing;
    if (!row.filePath.empty()) {
        k.pathHash = HashKey(MakeDbPathKey(row.filePath));
        const std::string duplicate = MakeDuplicateKey(row.filePath);
        if (!duplicate.empty()) k.duplicateHash = HashKey(duplicate);
    }
    k.label = !row.artist.empty() ? row.artist : !row.title.empty() ? row.title : row.filePath;
    return k;
}

std::vector<TrackSortKeys> MakeTrackSortKeys(const std::vector<DbTrack>& rows) {
    std::vector<TrackSortKeys> keys;
    keys.reserve(rows.size());
    for (const DbTrack& row : rows) keys.push_back(MakeTrackSortKeys(row));
    return keys;
}

bool SortKeysLess(const TrackSortKeys& a, const TrackSortKeys& b, int column, bool ascending) {
    // Decided before the column and regardless of direction, so missing files stay at the end of a
    // descending list too.
    if (a.missing != b.missing) return !a.missing;
    auto text = [&](const std::string& x, const std::string& y) { return ascending ? x < y : y < x; };
    switch (column) {
        case kColTitle: return text(a.title, b.title);
        case kColArtist: return text(a.artist, b.artist);
        case kColBpm: return KnownFirst(a.bpm > 0.0, b.bpm > 0.0, a.bpm, b.bpm, ascending);
        case kColDuration: return KnownFirst(a.duration > 0.0, b.duration > 0.0, a.duration, b.duration, ascending);
        case kColKey: {
            const bool aKnown = !a.key.empty();
            const bool bKnown = !b.key.empty();
            // True only when a alone has a key; two empty keys are equal.
            if (aKnown != bKnown || !aKnown) return aKnown && !bKnown;
            if ((a.camelotRank > 0) != (b.camelotRank > 0)) return a.camelotRank > 0;
            if (a.camelotRank > 0) return ascending ? a.camelotRank < b.camelotRank : b.camelotRank < a.camelotRank;
            return text(a.key, b.key);
        }
        case kColLufs: return KnownFirst(a.loudness, b.loudness, a.lufs, b.lufs, ascending);
        case kColGenre: return text(a.genre, b.genre);
        case kColType: return text(a.type, b.type);
        case kColCreated: return text(a.created, b.created);
        case kColModified: return text(a.modified, b.modified);
        default: return false;
    }
}

std::vector<std::uint32_t> SortedOrder(const std::vector<TrackSortKeys>& keys, int column, bool ascending) {
    std::vector<std::uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0u);
    // Outside the sortable columns, kColFit included, the delivered order stays whole; not even
    // missing files move to the end.
    if (column < kColTitle || column >= kColFit) return order;
    // Indices are sorted, not rows: titles "c", "a", "b" ascending give 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return SortKeysLess(keys[a], keys[b], column, ascending);
    });
    return order;
}

std::string FormatDuration(double seconds) {
    // Written as a negated comparison so that NaN is caught as well.
    if (!(seconds > 0.0) || !std::isfinite(seconds)) return {};
    // Capped before the cast, since converting a double too large for the integer type is
    // undefined.
    const double whole = std::min(std::floor(seconds), 2147483647.0);
    const long long n = static_cast<long long>(whole);
    char text[32];
    // Minutes are not split into hours: 125.9 gives "2:05" and 3725 gives "62:05".
    std::snprintf(text, sizeof text, "%lld:%02lld", n / 60, n % 60);
    return text;
}

bool TrackRowLess(const DbTrack& a, const DbTrack& b, int column, bool ascending) {
    return SortKeysLess(MakeTrackSortKeys(a), MakeTrackSortKeys(b), column, ascending);
}

void SortTrackRows(std::vector<DbTrack>& rows, int column, bool ascending) {
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const DbTrack& a, const DbTrack& b) { return TrackRowLess(a, b, column, ascending); });
}

}  // namespace qrtn
