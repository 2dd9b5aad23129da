#include "ui/library/LibraryTrackRows.h"

#include <algorithm>

#include "core/Text.h"
#include "model/MusicalKey.h"

namespace qrtn {

namespace {

bool EmptyKey(const std::string& key) { return key.empty() || key == "-" || key == "..."; }

// 2..25 for a Camelot key, 0 for none.
int CamelotRank(const std::string& key) {
    std::int32_t number = 0;
    bool minor = false;
    if (!ParseCamelotKey(key, number, minor) || number < 1 || number > 12) return 0;
    return number * 2 + (minor ? 0 : 1);
}

// Rows whose value is unknown go last in both directions; the rest by the comparison.
template <typename T>
bool KnownFirst(bool aKnown, bool bKnown, const T& a, const T& b, bool ascending) {
    if (aKnown != bKnown) return aKnown;
    if (!aKnown) return false;
    return ascending ? a < b : b < a;
}

}  // namespace

std::string TitleSortKey(const DbTrack& row) {
    if (!row.title.empty()) return ToLowerUtf8(row.title);
    const std::size_t slash = row.filePath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? row.filePath : row.filePath.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return ToLowerUtf8(name);
}

std::string FileExtensionUpper(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return extension;
}

bool TrackRowLess(const DbTrack& a, const DbTrack& b, int column, bool ascending) {
    if (a.fileMissing != b.fileMissing) return !a.fileMissing;
    auto text = [&](const std::string& x, const std::string& y) { return ascending ? x < y : y < x; };
    switch (column) {
        case kColTitle: return text(TitleSortKey(a), TitleSortKey(b));
        case kColArtist: return text(ToLowerUtf8(a.artist), ToLowerUtf8(b.artist));
        case kColBpm: return KnownFirst(a.bpm > 0.0, b.bpm > 0.0, a.bpm, b.bpm, ascending);
        case kColDuration: return KnownFirst(a.duration > 0.0, b.duration > 0.0, a.duration, b.duration, ascending);
        case kColKey: {
            const bool aKnown = !EmptyKey(a.key);
            const bool bKnown = !EmptyKey(b.key);
            if (aKnown != bKnown || !aKnown) return aKnown && !bKnown;
            const int ra = CamelotRank(a.key);
            const int rb = CamelotRank(b.key);
            if ((ra > 0) != (rb > 0)) return ra > 0;
            if (ra > 0) return ascending ? ra < rb : rb < ra;
            return text(ToLowerUtf8(a.key), ToLowerUtf8(b.key));
        }
        case kColLufs:
            return KnownFirst(a.loudness_version != 0, b.loudness_version != 0, a.lufs_integrated, b.lufs_integrated,
                              ascending);
        case kColGenre: return text(ToLowerUtf8(a.genre), ToLowerUtf8(b.genre));
        case kColType: return text(FileExtensionUpper(a.filePath), FileExtensionUpper(b.filePath));
        case kColCreated: return text(a.fileCreated, b.fileCreated);
        case kColModified: return text(a.fileModified, b.fileModified);
        default: return false;
    }
}

void SortTrackRows(std::vector<DbTrack>& rows, int column, bool ascending) {
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const DbTrack& a, const DbTrack& b) { return TrackRowLess(a, b, column, ascending); });
}

}  // namespace qrtn
