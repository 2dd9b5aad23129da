#pragma once
// One row of the library's tracks table in memory, read by column name.
#include <array>
#include <cstdint>
#include <string>

namespace qrtn {

class SqlStatement;

struct DbTrack {
    int64_t id = 0;  // 0 = no row
    std::string filePath;
    std::string artist;
    std::string title;
    std::string album;
    std::string genre;
    std::string label;
    std::string comment;
    double bpm = 0.0;  // 0 = no tempo known
    std::string key;
    double duration = 0.0;  // seconds; 0 = not read
    int32_t bitrate = 0;
    int32_t sampleRate = 0;
    int32_t color = 0;
    int32_t energy = 0;
    std::string dateAdded;
    std::string lastUsed;
    std::string fileCreated;
    std::string fileModified;
    int32_t playCount = 0;
    bool hasQrtnpk = false;
    bool userVerified = false;
    float gridOffset = 0.0f;
    float firstBeatTime = 0.0f;  // seconds
    std::string sectionsJson;
    std::string source;
    bool analysisFailed = false;
    double lufs_integrated = -70.0;
    double lufs_active = -70.0;
    double lufs_drop = -70.0;
    bool lufs_drop_valid = false;
    double true_peak_dbtp = -120.0;
    int32_t loudness_version = 0;
    float track_gain_db = 0.0f;
    bool hidden = false;
    bool fileMissing = false;  // set by the library views, never stored

    // Completes an empty artist or title from the file name ("Artist - Title.ext").
    void FillArtistTitleFromFileName();
};

// Where each known column stands in one result set: -1 absent, found once per statement.
struct TrackColumnIndices {
    static constexpr int kRequired = 20;
    static constexpr int kCount = 35;
    std::array<int32_t, kCount> positions;

    TrackColumnIndices() { positions.fill(-1); }

    // The position of the column with exactly that name; -1 none, -2 two of them (logged).
    static int32_t FindColumn(const SqlStatement& statement, int32_t columnCount, const char* name);
    // False when a required column is missing or a known name is ambiguous (both logged).
    // A narrower SELECT names how many of the leading required columns (id, filePath, ...) it has.
    bool Resolve(const SqlStatement& statement, int required = kRequired);
};

// The current row. Damaged values (NULL, text in number columns, invalid UTF-8, numbers that
// are not finite or out of all reason, texts of megabytes) read as the field's default.
DbTrack ReadTrackRow(const SqlStatement& statement, const TrackColumnIndices& indices);
// Resolves the columns first: for statements that return one row or a few.
DbTrack ReadTrackRow(const SqlStatement& statement);

}  // namespace qrtn
