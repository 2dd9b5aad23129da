#include "project/MixTrackLoading.h"

#include <cmath>
#include <vector>

#include "analysis/BeatGridAnalyzer.h"
#include "analysis/SectionDetector.h"
#include "audio/engine/AudioEngine.h"
#include "audio/files/AudioFileInfo.h"
#include "audio/files/PeakFileLoad.h"
#include "library/MediaDb.h"
#include "project/AnalysisLibrary.h"
#include "project/SectionsJson.h"

namespace qrtn {
namespace {

constexpr std::int32_t kBeatsPerBar = 4;
const char* const kUnknownKey = "...";

// Damaged caches and rows may carry infinities; they count as no value.
float Finite(float x) { return std::isfinite(x) ? x : 0.0f; }

// A tempo no grid can have (a damaged cache) counts as none, so that no track reaches the mix
// with a bar of a few microseconds.
float UsableTempo(float bpm) { return std::isfinite(bpm) && bpm > 0.0f && bpm <= kMaxGridBpm ? bpm : 0.0f; }

// A cache the user verified stands under any profile. Only the cache's own mark counts: a
// verified library row must not lend its trust to a cached analysis made for another genre,
// which would then hide the very tempo the user confirmed.
bool AcceptCachedAnalysis(const CachedAnalysis& cached, const GenreProfile* profile) {
    if (profile == nullptr || profile->id.empty() || cached.userVerified) return true;
    if (cached.genreProfileId.empty() && cached.genreProfileVersion == 0 && profile->InBpmRange(cached.bpm))
        return true;
    return cached.genreProfileId == profile->id && cached.genreProfileVersion == 1;
}

void MarkAnalysed(MixTrack& track) {
    track.analyzed = true;
    track.analysisProgress = 1.0f;
}

// The grid at the track's tempo from the given origin, rebuilt over the whole duration.
void SetUniformGrid(MixTrack& track, float firstBeatTime, float gridOffset) {
    track.beatGrid.bpm = track.bpm;
    track.beatGrid.firstBeatTime = Finite(firstBeatTime);
    track.beatGrid.gridOffset = Finite(gridOffset);
    track.beatGrid.GenerateUniform(track.duration, kBeatsPerBar);
}

void SetSnappedSections(MixTrack& track, std::vector<TrackSection> sections) {
    SectionDetector::SnapSectionsToTrackBounds(sections, track.bpm, track.duration);
    track.beatGrid.sections = std::move(sections);
}

void DetectDropsOf(const std::string& path, const DecodedAudioFetch& decoded, TrackAnalysis& grid) {
    const std::shared_ptr<const AudioCache> audio = decoded ? decoded(path) : nullptr;
    if (audio == nullptr || !audio->loaded) {
        BeatGridAnalyzer::DetectDrops(path, grid);
        return;
    }
    BeatGridAnalyzer::DecodedFrames frames;
    frames.samples = audio->samples.data();
    frames.sampleCount = audio->samples.size();
    frames.channels = static_cast<std::int32_t>(audio->channels);
    frames.sampleRate = static_cast<std::int32_t>(audio->sampleRate);
    BeatGridAnalyzer::DetectDrops(path, frames, grid);
}

}  // namespace

MixTrack BuildMixTrackFromFile(const std::string& path, MediaDb* db, bool detectDrops, const GenreProfile* profile,
                               const DecodedAudioFetch& decoded) {
    MixTrack track;
    track.filepath = path;
    ParseArtistTitle(FileNameFromPath(path), track.artist, track.title);

    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    const float duration = QueryAudioFileInfo(path, sampleRate, channels);
    // An unreadable file reports rate and channels 0; the track keeps usable defaults, since
    // nothing ever divides by a rate that a track cannot have.
    if (sampleRate > 0 && channels > 0) {
        track.sampleRate = sampleRate;
        track.channels = channels;
    }
    track.duration = std::isfinite(duration) && duration > 0.0f ? duration : 0.0f;
    if (!(track.duration > 0.0f)) return track;

    // The plain row's branch asks the library for sections itself; asking again after the cues
    // would find the same nothing.
    bool sectionsAsked = false;
    // The cache is read once for everything below and written back at most once.
    const TrackCacheRead cache = ReadTrackCache(path);
    CachedAnalysis cached = cache.analysis;
    const bool cacheHasAnalysis = cache.hasAnalysis;
    cached.bpm = UsableTempo(cached.bpm);
    const VerifiedAnalysis verified = LoadVerifiedAnalysisFromDb(db, path);
    track.userVerified = (cacheHasAnalysis && cached.userVerified) || verified.found;

    if (cacheHasAnalysis && AcceptCachedAnalysis(cached, profile)) {
        track.bpm = cached.bpm;
        track.bpmUncertain = cached.bpmUncertain;
        track.bpmLocked = cached.bpmLocked;
        track.key = cached.key;
        MarkAnalysed(track);
        if (track.bpm > 0.0f && !cached.beats.empty()) {
            SetUniformGrid(track, cached.firstBeatTime, 0.0f);
            if (detectDrops) DetectDropsOf(path, decoded, track.beatGrid);
            if (cache.hasSections) SetSnappedSections(track, cache.sections);
        }
    } else if (verified.found && UsableTempo(verified.bpm) > 0.0f) {
        track.bpm = verified.bpm;
        track.key = verified.key;
        MarkAnalysed(track);
        SetUniformGrid(track, verified.firstBeatTime, verified.gridOffset);
        if (!verified.sections.empty()) SetSnappedSections(track, verified.sections);
    } else {
        bool fromRow = false;
        // A cached analysis made for another genre is not overruled by an unverified row.
        if (!cacheHasAnalysis && db != nullptr) {
            const DbTrack row = db->GetTrackByPath(path);
            const float rowBpm = UsableTempo(static_cast<float>(row.bpm));
            if (row.id >= 1 && rowBpm > 0.0f) {
                track.bpm = rowBpm;
                track.key = row.key;
                MarkAnalysed(track);
                track.userVerified = track.userVerified || row.userVerified;
                SetUniformGrid(track, row.firstBeatTime, row.gridOffset);
                HydrateSections(track, db, path);
                StoreAnalysisInCache(track, path, &cache);
                sectionsAsked = true;
                fromRow = true;
            }
        }
        if (!fromRow) {
            track.bpm = 0.0f;
            track.key = kUnknownKey;
            track.analyzed = false;
        }
    }

    if (cache.hasCues) track.cueMarkers = cache.cues;

    if (db != nullptr && !sectionsAsked && track.bpm > 0.0f && track.beatGrid.sections.empty()) {
        HydrateSections(track, db, path);
        StoreAnalysisInCache(track, path, &cache);
    }
    return track;
}

std::size_t HydrateSections(MixTrack& track, MediaDb* db, const std::string& path) {
    if (db == nullptr || !track.beatGrid.sections.empty() || !(track.bpm > 0.0f)) return 0;
    for (const DbTrack& row : db->GetTracksWithSectionsByPath(path)) {
        std::vector<TrackSection> sections = ParseSectionsJson(row.sectionsJson);
        if (sections.empty()) continue;
        SectionDetector::SnapSectionsToTrackBounds(sections, track.bpm, track.duration);
        if (sections.empty()) continue;
        track.beatGrid.sections = std::move(sections);
        return track.beatGrid.sections.size();
    }
    return 0;
}

void StoreAnalysisInCache(const MixTrack& track, const std::string& path, const TrackCacheRead* read) {
    if (track.beatGrid.sections.empty() || !(track.bpm > 0.0f)) return;
    const std::vector<float> beatTimes = track.beatGrid.GetBeatTimes();
    const std::vector<TrackSection>& sections = track.beatGrid.sections;
    WriteTrackAnalysisCache(path, track.bpm, track.key, beatTimes, track.bpmUncertain, track.bpmLocked,
                            track.beatGrid.firstBeatTime + track.beatGrid.gridOffset, sections,
                            track.userVerified, read);
}

}  // namespace qrtn
