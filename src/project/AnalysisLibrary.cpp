/*
 * Carries analysis data between library rows, the cache kept for each file and the jobs that
 * workers run. A path comes in through admission, which returns its row, and the job builder turns
 * that row into a job. In the other direction a verified row is read back as an analysis, and an
 * edited grid is written to the row found by path, which is added first if there is none. Zero
 * stands for a duration or tempo that is not known. Nothing is kept between calls, and a function
 * given a null connection does nothing or returns an empty result.
 */
#include "project/AnalysisLibrary.h"

#include <cfloat>
#include <cmath>

#include "analysis/KeyCompatibility.h"
#include "audio/files/AudioFileInfo.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "core/Log.h"
#include "core/Text.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "model/MixTrack.h"
#include "project/SectionsJson.h"

namespace qrtn {
namespace {

// A positive library value (seconds, a tempo) as a 32-bit float; 0 (not known) for anything else.
float PositiveFloat(double value) {
    // The finite test is needed for NaN: it would pass the comparison with 0, and fmin would then
    // turn it into FLT_MAX.
    if (!std::isfinite(value) || value <= 0.0) return 0.0f;
    // A value such as 1e300 is capped at FLT_MAX, but 1e-50 still rounds to 0, so callers that
    // need a positive float must test the result.
    return static_cast<float>(std::fmin(value, static_cast<double>(FLT_MAX)));
}

}  // namespace

// A file that already has a row is returned as it is; the size and duration rules apply to new
// files alone.
DbTrack AdmitFileForAnalysis(MediaDb* db, std::string_view path) {
    if (db == nullptr || path.empty()) return {};
    const std::string file(path);
    DbTrack existing = db->GetTrackByPath(file);
    if (existing.id >= 1) return existing;

    if (!IsFileSizeInFormatWindow(file)) {
        Log(kLogWarn, "Library analyze: rejected " + file + " (file size outside format window)");
        return {};
    }
    DbTrack row;
    ParseArtistTitle(FileNameFromPath(file), row.artist, row.title);

    // The file index knows the durations of files it has measured; the file is not opened then.
    float duration = PositiveFloat(db->GetIndexedDuration(file));
    int32_t sampleRate = 0;
    if (duration > 0.0f) {
        // The index gives a duration but no rate, so 44100 is assumed for a file that is not
        // opened.
        sampleRate = 44100;
    } else {
        int32_t channels = 0;
        // An unreadable file stays at 0 and 0: not known, never a guessed length.
        if (!GetAudioDuration(file, duration, sampleRate, channels)) {
            duration = 0.0f;
            sampleRate = 0;
        }
    }
    // A duration of 0 passes, because an unknown length is no ground for refusal. The limits
    // themselves are admitted: 90 s gets in, 89.9 s does not.
    if (duration > 0.0f && (duration < kLibraryMinDuration || duration > kLibraryMaxDuration)) {
        Log(kLogWarn, "Library analyze: rejected " + file + " (duration " + FormatFixed(duration, 6) +
                          "s outside 90-600)");
        return {};
    }

    row.filePath = file;
    row.duration = duration;
    row.sampleRate = sampleRate;
    row.source = "local";
    const int64_t id = db->AddTrack(row);
    if (id < 1) {
        Log(kLogWarn, "Library analyze: failed to add to DB: " + file);
        return {};
    }
    return db->GetTrackById(id);
}

// The reanalyze flag sets request kind, origin and overrideVerified together. The code that
// applies results asks for both the origin and the override before it replaces a verified
// analysis, so the fields must not drift apart.
AnalysisJob MakeAnalysisJob(const DbTrack& row, bool reanalyze, const GenreProfile& profile, AnalysisMode mode) {
    AnalysisJob job;
    job.path = row.filePath;
    job.duration = PositiveFloat(row.duration);
    // A row whose file could not be measured gives duration 0, still unknown, but a rate of 44100,
    // so the job never carries a zero rate.
    job.sampleRate = row.sampleRate > 0 ? row.sampleRate : 44100;
    job.channels = 2;
    job.profile = profile;
    job.genreTag = row.genre;
    job.requestKind = reanalyze ? RequestKind::LibraryReanalyze : RequestKind::LibraryAnalyze;
    job.origin = reanalyze ? JobOrigin::Reanalysis : JobOrigin::Normal;
    job.libraryTrackId = row.id;
    job.mode = mode;
    job.runBpm = mode == AnalysisMode::Full || mode == AnalysisMode::BpmGrid;
    job.runKey = mode == AnalysisMode::Full || mode == AnalysisMode::KeyOnly;
    job.runSections = mode == AnalysisMode::Full || mode == AnalysisMode::SectionsOnly;
    // Either mark is enough: the one on the row or the one found through the file's path.
    job.verified = row.userVerified || HasVerifiedAnalysis(row.filePath);
    job.overrideVerified = reanalyze;
    job.markVerified = false;
    return job;
}

VerifiedAnalysis LoadVerifiedAnalysisFromDb(MediaDb* db, std::string_view path) {
    VerifiedAnalysis result;
    if (db == nullptr || path.empty()) return result;
    const DbTrack row = db->GetTrackByPath(std::string(path));
    // Written as a negated comparison so that a NaN tempo is refused as well.
    if (row.id < 1 || !row.userVerified || !(row.bpm > 0.0)) return result;
    const float bpm = PositiveFloat(row.bpm);
    if (!(bpm > 0.0f)) return result;
    result.found = true;
    result.bpm = bpm;
    result.key = row.key;
    result.firstBeatTime = row.firstBeatTime;
    result.gridOffset = row.gridOffset;
    result.sectionsJson = row.sectionsJson;
    if (!row.sectionsJson.empty()) result.sections = ParseSectionsJson(row.sectionsJson);
    return result;
}

void WriteTrackAnalysisCache(std::string_view path, float bpm, std::string_view key,
                             std::span<const float> beatTimes, bool uncertain, bool locked, float firstBeatTime,
                             std::span<const TrackSection> sections, bool verified, const TrackCacheRead* read) {
    // A bad tempo or first beat stops the whole write, while a bad beat or section further down is
    // left out on its own.
    if (path.empty() || !(bpm > 0.0f) || !std::isfinite(bpm) || !std::isfinite(firstBeatTime)) return;
    CachedAnalysis analysis;
    analysis.bpm = bpm;
    analysis.key = std::string(key);
    analysis.beats.reserve(beatTimes.size());
    for (const float t : beatTimes)
        if (std::isfinite(t)) analysis.beats.push_back(t);
    analysis.bpmUncertain = uncertain;
    analysis.bpmLocked = locked;
    analysis.firstBeatTime = firstBeatTime;
    analysis.userVerified = verified;
    std::vector<TrackSection> kept;
    kept.reserve(sections.size());
    for (const TrackSection& s : sections)
        if (std::isfinite(s.startTime) && std::isfinite(s.endTime)) kept.push_back(s);
    // No profile id and no automatic-analysis mark: the profile already recorded stays. The
    // sections are the user's own: the one section write a verified track accepts.
    UpdateCachedAnalysisAndSections(path, analysis, kept, read);
}

// With a row present, a tempo of 0 changes nothing. Without one, the file is added even at tempo
// 0, but hasQrtnpk then stays false.
void EnsureLibraryTrackWithBpmKey(MediaDb* db, std::string_view path, float bpm, std::string_view key) {
    if (db == nullptr || path.empty() || !std::isfinite(bpm)) return;
    const std::string file(path);
    const DbTrack existing = db->GetTrackByPath(file);
    if (existing.id >= 1) {
        // "..." or no key says nothing about the key: the one stored stays.
        if (bpm > 0.0f)
            db->UpdateTrackBpmKey(existing.id, bpm, HasKnownKey(key) ? std::string(key) : existing.key, true);
        return;
    }
    if (!IsFileSizeInFormatWindow(file)) return;
    DbTrack row;
    row.filePath = file;
    ParseArtistTitle(FileNameFromPath(file), row.artist, row.title);
    float duration = 0.0f;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    if (GetAudioDuration(file, duration, sampleRate, channels)) row.duration = duration;
    row.bpm = bpm;
    row.key = std::string(key);
    row.hasQrtnpk = bpm > 0.0f;
    row.source = "local";
    db->AddTrack(row);
}

void SaveTrackGridToLibrary(MediaDb* db, const MixTrack& track) {
    const TrackAnalysis& grid = track.beatGrid;
    if (db == nullptr || track.filepath.empty() || !(track.bpm > 0.0f) || !std::isfinite(track.bpm) ||
        !std::isfinite(grid.gridOffset) || !std::isfinite(grid.firstBeatTime))
        return;
    DbTrack row = db->GetTrackByPath(track.filepath);
    // The row is read again after the add to get its id; it can still be missing when the file's
    // size was refused.
    if (row.id < 1) {
        EnsureLibraryTrackWithBpmKey(db, track.filepath, track.bpm, track.key);
        row = db->GetTrackByPath(track.filepath);
        if (row.id < 1) return;
    }
    // An unknown key on the track must not wipe a known one: track "..." with row "8A" stores
    // "8A".
    const std::string& key = !HasKnownKey(track.key) && HasKnownKey(row.key) ? row.key : track.key;
    db->UpdateVerifiedGrid(row.id, track.bpm, key, track.userVerified, grid.gridOffset, grid.firstBeatTime,
                           SerializeSectionsJson(grid.sections.get()));
}

}  // namespace qrtn
