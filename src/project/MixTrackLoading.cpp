#include "project/MixTrackLoading.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "analysis/BeatGridAnalyzer.h"
#include "analysis/SectionDetector.h"
#include "audio/engine/AudioEngine.h"
#include "audio/files/AudioFileInfo.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileLocation.h"
#include "core/FileIdentity.h"
#include "core/Settings.h"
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

// What a build read beyond the audio file, its cache files and the library.
struct BuildInputs {
    std::uint64_t fingerprint = 0;
    bool scannedDrops = false;
    bool scannedSamples = false;  // false: the scan decoded the file itself
    std::weak_ptr<const AudioCache> scannedAudio;
};

// The scan reads the decoded samples when the caller holds them, else decodes the file.
std::shared_ptr<const AudioCache> UsableDecoded(const std::string& path, const DecodedAudioFetch& decoded) {
    std::shared_ptr<const AudioCache> audio = decoded ? decoded(path) : nullptr;
    return audio != nullptr && audio->loaded ? audio : nullptr;
}

void DetectDropsOf(const std::string& path, const DecodedAudioFetch& decoded, TrackAnalysis& grid,
                   BuildInputs& inputs) {
    const std::shared_ptr<const AudioCache> audio = UsableDecoded(path, decoded);
    inputs.scannedDrops = true;
    inputs.scannedSamples = audio != nullptr;
    inputs.scannedAudio = audio;
    if (audio == nullptr) {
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

MixTrack BuildTrack(const std::string& path, MediaDb* db, bool detectDrops, const GenreProfile* profile,
                    const DecodedAudioFetch& decoded, BuildInputs& inputs) {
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
    inputs.fingerprint = cache.fingerprint;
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
            if (detectDrops) DetectDropsOf(path, decoded, track.beatGrid, inputs);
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

}  // namespace

MixTrack BuildMixTrackFromFile(const std::string& path, MediaDb* db, bool detectDrops, const GenreProfile* profile,
                               const DecodedAudioFetch& decoded) {
    BuildInputs inputs;
    return BuildTrack(path, db, detectDrops, profile, decoded, inputs);
}

namespace {

// A file changed this shortly before a build may change again within the same tick of the
// file system's clock and keep its stamp; its build is not kept.
constexpr std::int64_t kSettledNs = 100'000'000;

std::int64_t WallClockNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool SettledBefore(const PeakFileStamp& stamp, std::int64_t now) {
    return !stamp.exists || std::max(stamp.modifiedNs, stamp.changedNs) < now - kSettledNs;
}

// Every name under which ReadTrackCache may find the audio file's cache, with its stamp.
std::vector<std::pair<std::string, PeakFileStamp>> StampCacheNames(const std::string& path, std::uint64_t fingerprint) {
    std::vector<std::pair<std::string, PeakFileStamp>> names;
    for (std::string name : {Settings::GetSidecarPeakFilePath(path), Settings::GetLegacyPeakFilePath(path),
                             Settings::GetPeakFilePath(path, 0),
                             fingerprint != 0 ? Settings::GetPeakFilePath(path, fingerprint) : std::string()}) {
        PeakFileStamp stamp = StampPeakFile(name);
        names.emplace_back(std::move(name), stamp);
    }
    return names;
}

}  // namespace

MixTrack MixTrackBuildCache::Build(const std::string& path, MediaDb* db, bool detectDrops, const GenreProfile* profile,
                                   const DecodedAudioFetch& decoded) {
    // A name the file system cannot hold as given is left to the plain build.
    if (path.empty() || path.find('\0') != std::string::npos || capacity_ == 0) {
        return BuildMixTrackFromFile(path, db, detectDrops, profile, decoded);
    }
    const std::int64_t now = WallClockNs();
    const auto stampSources = [&](std::uint64_t fingerprint) {
        Sources s;
        s.path = path;
        s.audio = StampPeakFile(path);
        s.caches = StampCacheNames(path, fingerprint);
        s.db = db;
        if (db != nullptr) s.library = db->GetChangeStamp();
        s.detectDrops = detectDrops;
        s.hasProfile = profile != nullptr;
        if (profile != nullptr) s.profile = *profile;
        return s;
    };
    const auto same = [](const Sources& a, const Sources& b) {
        return a.path == b.path && a.audio == b.audio && a.caches == b.caches && a.db == b.db &&
               a.library == b.library && a.detectDrops == b.detectDrops && a.hasProfile == b.hasProfile &&
               (!a.hasProfile || a.profile == b.profile);
    };

    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.sources.path == path; });
    if (found != entries_.end()) {
        Entry entry = std::move(*found);
        entries_.erase(found);
        bool kept = same(entry.sources, stampSources(entry.fingerprint));
        if (kept && entry.scannedDrops) {
            // Asked as the build asks, which also decodes the file into the caller's map.
            const std::shared_ptr<const AudioCache> audio = UsableDecoded(path, decoded);
            kept = entry.scannedSamples ? audio != nullptr && audio == entry.scannedAudio.lock() : audio == nullptr;
        }
        if (kept) {
            MixTrack track = entry.track;
            entries_.push_back(std::move(entry));
            return track;
        }
    }

    // Stamped before the build: a change while it reads shows at the next call.
    const std::uint64_t fingerprint = ComputeAudioFingerprint(path);
    Sources sources = stampSources(fingerprint);
    BuildInputs inputs;
    MixTrack track = BuildTrack(path, db, detectDrops, profile, decoded, inputs);
    bool settled = sources.audio.exists && inputs.fingerprint == fingerprint && SettledBefore(sources.audio, now) &&
                   (db == nullptr || sources.library.otherConnections >= 0);
    for (const auto& [name, stamp] : sources.caches) settled = settled && SettledBefore(stamp, now);
    // A scan that read samples is answered again only while the caller holds those very samples.
    if (inputs.scannedSamples && inputs.scannedAudio.expired()) settled = false;
    if (!settled) return track;
    if (entries_.size() >= capacity_) entries_.erase(entries_.begin());
    entries_.push_back(
        {std::move(sources), fingerprint, inputs.scannedDrops, inputs.scannedSamples, inputs.scannedAudio, track});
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
