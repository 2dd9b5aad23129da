/*
 * Turns the current row of a SQLite statement into a DbTrack, matching columns by name so that the
 * order of the SELECT does not matter. Resolve looks the known names up and stores their
 * positions; ReadTrackRow then hands those positions to the small readers, which fall back to a
 * default when a column is absent or its value is unusable. One resolved TrackColumnIndices can
 * serve all rows of the same statement, while the one-argument ReadTrackRow resolves again on each
 * call.
 */
#include "library/DbTrack.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/files/AudioFileInfo.h"
#include "core/Log.h"
#include "core/Text.h"
#include "library/SqlStatement.h"

namespace qrtn {
namespace {

// Order matters: entry i belongs to value i of Column, and the first kRequired entries, up to
// "source", are the required ones. A name left out still compiles but leaves a null pointer at the
// end, which FindColumn would then compare with.
constexpr const char* kColumnNames[TrackColumnIndices::kCount] = {
    // required
    "id", "filePath", "artist", "title", "album", "genre", "label", "comment", "bpm", "key", "duration",
    "bitrate", "sampleRate", "color", "energy", "dateAdded", "lastUsed", "playCount", "hasQrtnpk", "source",
    // optional
    "fileCreated", "fileModified", "userVerified", "gridOffset", "firstBeatTime", "sectionsJson",
    "analysisFailed", "lufs_integrated", "lufs_active", "lufs_drop", "lufs_drop_valid", "true_peak_dbtp",
    "loudness_version", "track_gain_db", "hidden"};

// Indexes both kColumnNames and TrackColumnIndices::positions, so kSource is 19 (kRequired - 1)
// and kHidden is 34 (kCount - 1). A new optional column goes at the end of both lists, with kCount
// raised.
enum Column {
    kId, kFilePath, kArtist, kTitle, kAlbum, kGenre, kLabel, kComment, kBpm, kKey, kDuration,
    kBitrate, kSampleRate, kColor, kEnergy, kDateAdded, kLastUsed, kPlayCount, kHasQrtnpk, kSource,
    kFileCreated, kFileModified, kUserVerified, kGridOffset, kFirstBeatTime, kSectionsJson,
    kAnalysisFailed, kLufsIntegrated, kLufsActive, kLufsDrop, kLufsDropValid, kTruePeak,
    kLoudnessVersion, kTrackGain, kHidden
};

// Bounds on stored texts: a damaged row must not make every view carry megabytes.
constexpr int kMaxTextBytes = 64 * 1024;
constexpr int kMaxSectionsBytes = 1024 * 1024;

// A zero byte counts as not plain, which sends such a text down the slower path where it gets cut.
bool IsPlainAscii(const std::string& text) {
    for (const char c : text)
        if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Display text: invalid sequences become U+FFFD and the text ends at a zero byte.
std::string ReadDisplayText(const SqlStatement& s, int column, int maxBytes) {
    // The size is tested before the text is fetched, so an oversized value is never copied here.
    // It reads as empty rather than being cut short; exactly maxBytes still passes.
    if (column < 0 || s.ColumnBytes(column) > maxBytes) return {};
    std::string text = s.ColumnText(column);
    if (IsPlainAscii(text)) return text;
    std::u16string wide;
    if (text.find('\0') == std::string::npos && TryUtf8ToWide(text, wide)) return text;
    return WideToUtf8(Utf8ToWide(text));
}

// A path names a file by its bytes, valid UTF-8 or not, so it is kept as stored.
std::string ReadPathText(const SqlStatement& s, int column) {
    if (column < 0 || s.ColumnBytes(column) > kMaxTextBytes) return {};
    return s.ColumnText(column);
}

// Goes by the type SQLite reports for the value, so a text such as "128" is refused instead of
// being converted. The readers ask this before fetching, because a fetch that converts can make
// the reported type meaningless.
bool IsNumber(const SqlStatement& s, int column) {
    const int type = s.ColumnType(column);
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

// Both bounds are inclusive, and a value outside them is replaced, not clamped: a bpm of 1200
// reads as 0.0, not 1000.
double ReadReal(const SqlStatement& s, int column, double fallback, double lowest, double highest) {
    if (column < 0 || !IsNumber(s, column)) return fallback;
    const double v = s.ColumnDouble(column);
    // NaN compares false with both bounds, so it needs the finite test to be caught.
    if (!std::isfinite(v) || v < lowest || v > highest) return fallback;
    return v;
}

int32_t ReadInt(const SqlStatement& s, int column) {
    if (column < 0 || !IsNumber(s, column)) return 0;
    if (s.ColumnType(column) == SQLITE_FLOAT) {
        const double v = s.ColumnDouble(column);
        // Must come before the cast, since converting a double that does not fit an int32_t is
        // undefined behaviour. Within range the fraction is dropped: 44100.9 gives 44100.
        if (!std::isfinite(v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            return 0;
        return static_cast<int32_t>(v);
    }
    // Read at full width first, so that 4294967297 is seen as out of range and gives 0 instead of
    // wrapping to 1.
    const int64_t v = s.ColumnInt64(column);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(v);
}

bool ReadFlag(const SqlStatement& s, int column) {
    if (column < 0 || !IsNumber(s, column)) return false;
    // Tested as a real because an integer read would truncate 0.5 to 0 and turn a set flag off.
    if (s.ColumnType(column) == SQLITE_FLOAT) return s.ColumnDouble(column) != 0.0;
    return s.ColumnInt64(column) != 0;
}

constexpr double kMaxSeconds = 1.0e6;
constexpr double kLoudnessFloor = -200.0;
constexpr double kLoudnessCeiling = 100.0;

}  // namespace

void DbTrack::FillArtistTitleFromFileName() {
    if ((!artist.empty() && !title.empty()) || filePath.empty()) return;
    std::string parsedArtist;
    std::string parsedTitle;
    ParseArtistTitle(FileNameFromPath(filePath), parsedArtist, parsedTitle);
    // Each field is filled on its own, so a stored artist survives when only the title was empty.
    if (artist.empty()) artist = parsedArtist;
    if (title.empty()) title = parsedTitle;
}

// Goes on after the first match to detect a second one: a name at positions 0 and 7 gives -2, not
// 0.
int32_t TrackColumnIndices::FindColumn(const SqlStatement& statement, int32_t columnCount, const char* name) {
    int32_t found = -1;
    for (int32_t i = 0; i < columnCount; ++i) {
        const char* column = statement.ColumnName(i);
        // SQLite can return a null name when it runs out of memory, and a string_view must not be
        // built from null.
        if (column == nullptr || std::string_view(column) != name) continue;
        if (found < 0) {
            found = i;
            continue;
        }
        Log(kLogError, std::string("TrackColumnIndices: ambiguous column '") + name + "' in result set (positions " +
                           std::to_string(found) + " and " + std::to_string(i) +
                           "). Caller SELECT shape has duplicate names — add explicit aliases.");
        return -2;
    }
    return found;
}

bool TrackColumnIndices::Resolve(const SqlStatement& statement, int required) {
    const int32_t count = statement.ColumnCount();
    required = std::clamp(required, 0, static_cast<int>(kRequired));
    for (int i = 0; i < kCount; ++i) {
        const int32_t position = FindColumn(statement, count, kColumnNames[i]);
        positions[static_cast<size_t>(i)] = position;
        // Ambiguity fails even for an optional column. After any failure the later positions keep
        // what they held before, so the indices must not be used.
        if (position == -2) return false;
        // With required = 2 only id and filePath must be present; the other names may stay at -1
        // and their fields read as defaults.
        if (position == -1 && i < required) {
            Log(kLogError, std::string("TrackColumnIndices::Resolve: required column missing: ") + kColumnNames[i]);
            return false;
        }
    }
    return true;
}

DbTrack ReadTrackRow(const SqlStatement& s, const TrackColumnIndices& indices) {
    const auto at = [&](Column c) { return indices.positions[static_cast<size_t>(c)]; };
    DbTrack t;
    // Only a true integer is taken as the id; otherwise it stays 0, which means no row.
    if (at(kId) >= 0 && s.ColumnType(at(kId)) == SQLITE_INTEGER) t.id = s.ColumnInt64(at(kId));
    t.filePath = ReadPathText(s, at(kFilePath));
    t.artist = ReadDisplayText(s, at(kArtist), kMaxTextBytes);
    t.title = ReadDisplayText(s, at(kTitle), kMaxTextBytes);
    t.album = ReadDisplayText(s, at(kAlbum), kMaxTextBytes);
    t.genre = ReadDisplayText(s, at(kGenre), kMaxTextBytes);
    t.label = ReadDisplayText(s, at(kLabel), kMaxTextBytes);
    t.comment = ReadDisplayText(s, at(kComment), kMaxTextBytes);
    t.bpm = ReadReal(s, at(kBpm), 0.0, 0.0, 1000.0);
    t.key = ReadDisplayText(s, at(kKey), kMaxTextBytes);
    t.duration = ReadReal(s, at(kDuration), 0.0, 0.0, kMaxSeconds);
    t.bitrate = ReadInt(s, at(kBitrate));
    t.sampleRate = ReadInt(s, at(kSampleRate));
    t.color = ReadInt(s, at(kColor));
    t.energy = ReadInt(s, at(kEnergy));
    t.dateAdded = ReadDisplayText(s, at(kDateAdded), kMaxTextBytes);
    t.lastUsed = ReadDisplayText(s, at(kLastUsed), kMaxTextBytes);
    t.playCount = ReadInt(s, at(kPlayCount));
    t.hasQrtnpk = ReadFlag(s, at(kHasQrtnpk));
    t.source = ReadDisplayText(s, at(kSource), kMaxTextBytes);

    t.fileCreated = ReadDisplayText(s, at(kFileCreated), kMaxTextBytes);
    t.fileModified = ReadDisplayText(s, at(kFileModified), kMaxTextBytes);
    t.userVerified = ReadFlag(s, at(kUserVerified));
    t.gridOffset = static_cast<float>(ReadReal(s, at(kGridOffset), 0.0, -kMaxSeconds, kMaxSeconds));
    t.firstBeatTime = static_cast<float>(ReadReal(s, at(kFirstBeatTime), 0.0, -kMaxSeconds, kMaxSeconds));
    t.sectionsJson = ReadDisplayText(s, at(kSectionsJson), kMaxSectionsBytes);
    t.analysisFailed = ReadFlag(s, at(kAnalysisFailed));
    // The fallbacks here and below repeat the initialisers in DbTrack; change them together, or an
    // absent column and a fresh DbTrack will disagree.
    t.lufs_integrated = ReadReal(s, at(kLufsIntegrated), -70.0, kLoudnessFloor, kLoudnessCeiling);
    t.lufs_active = ReadReal(s, at(kLufsActive), -70.0, kLoudnessFloor, kLoudnessCeiling);
    t.lufs_drop = ReadReal(s, at(kLufsDrop), -70.0, kLoudnessFloor, kLoudnessCeiling);
    t.lufs_drop_valid = ReadFlag(s, at(kLufsDropValid));
    t.true_peak_dbtp = ReadReal(s, at(kTruePeak), -120.0, kLoudnessFloor, kLoudnessCeiling);
    t.loudness_version = ReadInt(s, at(kLoudnessVersion));
    // The range is symmetric, -100 to 100, so the lower bound is the negated ceiling and not
    // kLoudnessFloor.
    t.track_gain_db = static_cast<float>(ReadReal(s, at(kTrackGain), 0.0, -kLoudnessCeiling, kLoudnessCeiling));
    t.hidden = ReadFlag(s, at(kHidden));
    return t;
}

DbTrack ReadTrackRow(const SqlStatement& statement) {
    TrackColumnIndices indices;
    // A failed resolve gives a default track, which a caller can tell by its id of 0.
    if (!indices.Resolve(statement)) return DbTrack{};
    return ReadTrackRow(statement, indices);
}

}  // namespace qrtn
