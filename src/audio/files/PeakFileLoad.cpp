/*
 * Finds the cache files of an audio file and reads peaks, analysis, sections and cues out of them.
 * Each loader resolves the audio path to a location, with a cachePath to read first and a
 * writePath for saves, loads the file into an AudioAnalysisCache and hands back the record or the
 * part asked for. When the first file lacks analysis or sections, some loaders turn to other
 * names. The section search locks and may write files itself, so it runs only after the scope of
 * the LockedCacheLocation has closed. Playback is the one flow here that generates missing peaks
 * and saves them.
 */
#include "audio/files/PeakFileLoad.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "audio/files/PeakFileAccess.h"
#include "audio/files/PeakFileUpdate.h"
#include "core/Log.h"
#include "core/Settings.h"

namespace qrtn {
namespace {

const char* AnalysisSuffix(const AudioAnalysisCache& record) {
    return record.hasAnalysis ? " (with analysis)" : " (peaks only)";
}

// The value truncated to an integer. A cache file can hold any float, and converting one
// beyond the integer range (or NaN) to an integer type is undefined.
std::string TruncatedText(float value) {
    // The largest float has 39 digits before the point, so 64 bytes hold it with sign and
    // terminator.
    char text[64];
    // 127.9 gives "127"; -0.5 truncates to -0.0, which the addition turns into 0.0.
    std::snprintf(text, sizeof text, "%.0f", std::trunc(static_cast<double>(value)) + 0.0);  // + 0.0: no "-0"
    return text;
}

// The result does not say whether the record had an analysis at all, so callers test hasAnalysis
// before they use it.
CachedAnalysis AnalysisOf(const AudioAnalysisCache& record) {
    CachedAnalysis analysis;
    analysis.bpm = record.bpm;
    analysis.key = record.key;
    analysis.beats = record.beats;
    analysis.bpmUncertain = record.bpmUncertain;
    analysis.bpmLocked = record.bpmLocked;
    analysis.firstBeatTime = record.firstBeatTime;
    analysis.userVerified = record.userVerified;
    analysis.anlzReserved = record.anlzReserved;
    analysis.genreProfileId = record.genreProfileId;
    analysis.genreProfileVersion = record.genreProfileVersion;
    return analysis;
}

void LogAnalysisLoaded(const AudioAnalysisCache& record) {
    // The space behind \x94 ends the hex escape; a B directly after it would be read as one more
    // hex digit.
    Log(kLogInfo, "AudioCache: loaded analysis \xE2\x80\x94 BPM=" + TruncatedText(record.bpm) +
                      (record.bpmLocked ? "(locked)" : "") + ", beats=" + std::to_string(record.beats.size()));
}

// A record flagged as having sections but with an empty list counts as having none, so the search
// goes on in other files.
bool HoldsSections(const AudioAnalysisCache& record) { return record.hasSections && !record.sections.empty(); }

// The sections from the other names of an audio file's cache, when the file found first has
// none; found ones are written into the audio file's current cache. The caller holds no cache
// lock: each candidate is read under its own lock only, so that no further lock is taken while
// one is held. known, when given, is the file under the write name as already read.
bool FindSectionsElsewhere(const CacheLocation& location, const AudioAnalysisCache* known,
                           AudioAnalysisCache& record) {
    std::vector<std::string> candidates;
    // Keeps the order of the calls as the order of preference and drops empty paths, the file
    // already read and repeated names.
    auto consider = [&](const std::string& path, bool mustExist) {
        if (path.empty() || path == location.cachePath) return;
        for (const std::string& c : candidates)
            if (c == path) return;
        if (mustExist && !PeakPathExists(path)) return;
        candidates.push_back(path);
    };
    // Needs no existence check: a file that is missing fails to load below and is passed over.
    consider(location.writePath, false);
    consider(location.stemPath, true);
    consider(Settings::GetSidecarPeakFilePath(location.audioPath), true);
    if (location.fingerprint != 0) consider(Settings::GetPeakFilePath(location.audioPath, location.fingerprint), true);
    for (const std::string& candidate : candidates) {
        // A new record for each candidate, because a failed read can leave part of a chunk behind
        // that must not mix with the next file.
        AudioAnalysisCache found;
        if (known != nullptr && candidate == location.writePath) {
            found = *known;
        } else if (!LoadCacheGenerations(location, candidate, 0, kPeakV3 | kPeakV2, found)) {
            continue;
        }
        if (!HoldsSections(found)) continue;
        // Replaces the caller's whole record, not just its sections; on failure the record stays
        // as it was.
        record = std::move(found);
        Log(kLogInfo, "LoadSectionsOnly: found SECT at fallback path " + candidate);
        // The sections are returned whatever becomes of this write; when it succeeds, a later load
        // can find them without searching.
        UpdateCachedSections(location.audioPath, record.sections, SectionWriteSource::AutoAnalysis);
        return true;
    }
    return false;
}

void LogSectionsLoaded(std::size_t count) {
    Log(kLogInfo, "AudioCache: loaded " + std::to_string(count) + " sections from cache");
}

}  // namespace

// An empty path and a failed stat both give the default stamp, with exists false.
PeakFileStamp StampPeakFile(const std::string& path) {
    PeakFileStamp stamp;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    // Widened before multiplying, so that the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The change time also moves when a program sets the modification time back, which modifiedNs
    // alone would not show.
    stamp.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

// Gathers in one pass what the separate loaders would reopen the file for. An early return still
// carries what was found so far: the paths and stamps, and the cues when only the audio size
// differs.
TrackCacheRead ReadTrackCache(std::string_view audioPath) {
    TrackCacheRead read;
    CacheLocation location;
    bool sizeAccepted = false;
    {
        const LockedCacheLocation loc(audioPath);
        location = *loc;
        read.fingerprint = loc->fingerprint;
        read.cachePath = loc->cachePath;
        read.writePath = loc->writePath;
        if (loc->cachePath.empty()) return read;
        // Stamped before reading: if the file changes in between, the stamp is older than the
        // content and a later comparison shows a difference instead of hiding it.
        read.cacheStamp = StampPeakFile(loc->cachePath);
        read.writeStamp = loc->writePath == loc->cachePath ? read.cacheStamp : StampPeakFile(loc->writePath);
        // Read once with any stored audio size: the cues take the file as it is, the analysis
        // and the sections only when it was written for this size of the audio file.
        if (read.cacheStamp.exists) {
            // V3 is tried alone first, so that the result also tells the generation.
            read.cacheIsV3 = LoadCacheGenerations(*loc, loc->cachePath, 0, kPeakV3, read.cacheRecord);
            read.cacheRead = read.cacheIsV3 ||
                             LoadCacheGenerations(*loc, loc->cachePath, 0, kPeakV2, read.cacheRecord);
        }
        if (!read.cacheRead) return read;
        read.hasCues = read.cacheRecord.cuesLoaded;
        if (read.hasCues) read.cues = read.cacheRecord.cues;
        // An unknown audio size (0) accepts any cache. With a stored size of 5000 and a current
        // one of 6000, the cues are kept but analysis and sections are not taken.
        sizeAccepted = loc->audioSize == 0 || read.cacheRecord.audioFileSize == loc->audioSize;
        if (!sizeAccepted) {
            Log(kLogWarn, "AudioCache: the cache of " + std::string(audioPath) +
                              " was written for another size of the audio file");
            return read;
        }
        // The second file is opened only if the first lacks something and the two paths differ.
        const bool elsewhere = !read.cacheRecord.hasAnalysis || !HoldsSections(read.cacheRecord);
        if (elsewhere && loc->writePath != loc->cachePath && read.writeStamp.exists)
            read.writeRead = LoadCacheGenerations(*loc, loc->writePath, 0, kPeakV3 | kPeakV2, read.writeRecord);
        if (read.cacheRecord.hasAnalysis) {
            read.hasAnalysis = true;
            read.analysis = AnalysisOf(read.cacheRecord);
            LogAnalysisLoaded(read.cacheRecord);
        } else if (read.writeRead && read.writeRecord.hasAnalysis &&
                   (loc->audioSize == 0 || read.writeRecord.audioFileSize == loc->audioSize)) {
            read.hasAnalysis = true;
            read.analysis = AnalysisOf(read.writeRecord);
            Log(kLogInfo, "LoadAnalysisOnly: found ANLZ at fallback path " + loc->writePath);
            LogAnalysisLoaded(read.writeRecord);
        }
    }
    AudioAnalysisCache sectionsFrom;
    if (HoldsSections(read.cacheRecord)) {
        read.hasSections = true;
        // Passing the write file's record spares the search a second read of it.
        read.sections = read.cacheRecord.sections;
    } else if (FindSectionsElsewhere(location, read.writeRead ? &read.writeRecord : nullptr, sectionsFrom)) {
        read.hasSections = true;
        read.sections = std::move(sectionsFrom.sections);
    }
    if (read.hasSections) LogSectionsLoaded(read.sections.size());
    return read;
}

bool LoadAudioCache(std::string_view audioPath, AudioAnalysisCache& record) {
    // Cleared first so that nothing from an earlier track survives in the caller's record.
    record = AudioAnalysisCache{};
    const LockedCacheLocation loc(audioPath);
    if (loc->cachePath.empty()) return false;
    return LoadCacheGenerations(*loc, loc->cachePath, loc->audioSize, kPeakAnyGeneration, record);
}

// Tries the generations from newest to oldest and generates peaks only when none can be read. The
// location object lives for the whole call, so loading, generating and saving happen under one
// lock.
bool LoadCacheForPlayback(std::string_view audioPath, std::span<const float> samples,
                          std::int32_t sampleRate, std::int32_t channels, AudioAnalysisCache& record) {
    const LockedCacheLocation loc(audioPath);
    const std::string& cachePath = loc->cachePath;
    const std::string& writePath = loc->writePath;
    Log(kLogInfo, "AudioCache: checking " + cachePath);

    if (LoadCacheGenerations(*loc, cachePath, loc->audioSize, kPeakV3, record)) {
        // Without samples there is nothing to build peaks from, so a V3 file lacking them is still
        // accepted for its other parts.
        if (!record.peaks.empty() || samples.empty()) {
            Log(kLogInfo, std::string("AudioCache: loaded V3") + AnalysisSuffix(record));
            return true;
        }
        Log(kLogInfo, "AudioCache: V3 has no peaks, regenerating...");
        GeneratePeaks(samples, sampleRate, channels, record);
        if (SaveV3File(writePath, record)) {
            // Runs only once the new file is in place, so a failed save leaves the older file
            // alone.
            CleanupLegacyCacheFile(cachePath, writePath);
            Log(kLogInfo, "AudioCache: saved V3 with regenerated peaks to " + writePath);
        }
        return true;
    }
    if (LoadCacheGenerations(*loc, cachePath, loc->audioSize, kPeakV2, record)) {
        Log(kLogInfo, std::string("AudioCache: loaded legacy V2/V4") + AnalysisSuffix(record) +
                          " \xE2\x80\x94 will migrate to V3 on next write");
        return true;
    }
    if (LoadCacheGenerations(*loc, cachePath, loc->audioSize, kPeakV1, record)) {
        Log(kLogInfo, "AudioCache: loaded legacy V1 (peaks only) \xE2\x80\x94 will migrate to V3 on next write");
        return true;
    }

    Log(kLogInfo, "AudioCache: generating peaks...");
    GeneratePeaks(samples, sampleRate, channels, record);
    // Set before saving, because later loads compare this stored size with that of the audio file.
    record.audioFileSize = loc->audioSize;
    if (writePath != cachePath && record.hasAnalysis) {
        // The file found first could not be read, so it is kept: it may hold the only copy
        // of a grid made for an earlier version of the audio file.
        if (SaveV3File(writePath, record)) {
            Log(kLogInfo, "AudioCache: migrated full cache to " + writePath);
        }
    } else if (SaveV3File(writePath, record)) {
        Log(kLogInfo, "AudioCache: saved V3 to " + writePath);
    } else {
        Log(kLogWarn, "AudioCache: failed to save " + writePath);
    }
    // A failed save does not change the answer, as the generated peaks are in the record already.
    return record.loaded;
}

bool LoadAnalysisOnly(std::string_view audioPath, CachedAnalysis& analysis) {
    const LockedCacheLocation loc(audioPath);
    const std::string& cachePath = loc->cachePath;
    LogLazy(kLogDebug, [&] {
        return "LoadAnalysisOnly: audioPath=" + std::string(audioPath) + " cachePath=" + cachePath +
               " audioSize=" + std::to_string(loc->audioSize);
    });
    AudioAnalysisCache record;
    // V1 is left out because it holds peaks only.
    if (!LoadCacheGenerations(*loc, cachePath, loc->audioSize, kPeakV3 | kPeakV2, record)) {
        Log(kLogWarn, "LoadAnalysisOnly FAILED: loaded=0 hasAnalysis=" + std::to_string(record.hasAnalysis ? 1 : 0) +
                          " for " + std::string(audioPath));
        return false;
    }
    // The write file is consulted only after the first file was read but had no analysis; a first
    // file that cannot be read has ended the call above.
    if (!record.hasAnalysis && loc->writePath != cachePath) {
        AudioAnalysisCache fallback;
        if (LoadCacheGenerations(*loc, loc->writePath, loc->audioSize, kPeakV3 | kPeakV2, fallback) &&
            fallback.hasAnalysis) {
            record = std::move(fallback);
            Log(kLogInfo, "LoadAnalysisOnly: found ANLZ at fallback path " + loc->writePath);
        }
    }
    if (!record.hasAnalysis) {
        Log(kLogWarn, "LoadAnalysisOnly FAILED: loaded=1 hasAnalysis=0 for " + std::string(audioPath));
        return false;
    }
    analysis = AnalysisOf(record);
    LogAnalysisLoaded(record);
    return true;
}

bool LoadSectionsOnly(std::string_view audioPath, std::vector<TrackSection>& sections) {
    CacheLocation location;
    AudioAnalysisCache record;
    {
        const LockedCacheLocation loc(audioPath);
        // Copied so that the location outlives the lock, which must be gone before the search
        // below.
        location = *loc;
        if (!LoadCacheGenerations(location, location.cachePath, location.audioSize, kPeakV3 | kPeakV2, record))
            return false;
    }
    // The result can be ignored: the record is replaced only when sections were found, and the
    // next check covers both outcomes.
    if (!HoldsSections(record)) FindSectionsElsewhere(location, nullptr, record);
    if (!HoldsSections(record)) return false;
    sections = record.sections;
    LogSectionsLoaded(sections.size());
    return true;
}

bool LoadCues(std::string_view audioPath, std::vector<TrackCue>& cues) {
    const LockedCacheLocation loc(audioPath);
    AudioAnalysisCache record;
    // Size 0 lets cues outlive a change in the audio file's size. A cue list that was loaded but
    // is empty still counts as success.
    if (!LoadCacheGenerations(*loc, loc->cachePath, 0, kPeakV3, record) || !record.cuesLoaded) return false;
    cues = record.cues;
    return true;
}

bool HasVerifiedAnalysis(std::string_view audioPath) {
    if (audioPath.empty()) return false;
    const LockedCacheLocation loc(audioPath);
    AudioAnalysisCache record;
    if (!LoadCacheGenerations(*loc, loc->cachePath, loc->audioSize, kPeakV3 | kPeakV2, record)) return false;
    // An analysis in the first file decides alone: if it is unverified the answer is false, even
    // when the write file holds a verified one.
    if (record.hasAnalysis) return record.userVerified;
    if (loc->writePath == loc->cachePath) return false;
    AudioAnalysisCache fallback;
    return LoadCacheGenerations(*loc, loc->writePath, loc->audioSize, kPeakV3 | kPeakV2, fallback) &&
           fallback.hasAnalysis && fallback.userVerified;
}

}  // namespace qrtn
