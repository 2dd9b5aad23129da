#include "audio/files/PeakFileUpdate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>

#include "audio/files/ByteSource.h"
#include "audio/files/PeakFileAccess.h"
#include "audio/files/PeakFileFormat.h"
#include "core/Log.h"
#include "platform/Clock.h"
#include "platform/FileWrite.h"

namespace qrtn {
namespace {

bool WriteAllAt(int fd, const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, data, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

void PutU32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool IsKnownTag(std::uint32_t tag) {
    return tag == kTagPeak || tag == kTagAnlz || tag == kTagSect || tag == kTagCues || tag == kTagLoud;
}

// Loads the whole V3 file, merges the payload with the reader of its tag and writes the
// file anew.
bool RewriteWithChunk(const std::string& path, std::uint32_t tag, std::span<const std::uint8_t> payload) {
    AudioAnalysisCache record;
    if (!LoadV3File(path, 0, record)) return false;
    if (!DeserializePeakFileChunk(tag, payload, record)) return false;
    return SaveV3File(path, record);
}

// The parts one file lacks, taken from another file of the same audio.
void FillMissingParts(AudioAnalysisCache& into, const AudioAnalysisCache& from) {
    if (into.peaks.empty() && !from.peaks.empty()) {
        into.peaks = from.peaks;
        into.sampleRate = from.sampleRate;
        into.channels = from.channels;
    }
    if (into.audioFileSize == 0) into.audioFileSize = from.audioFileSize;
    if (!into.hasAnalysis && from.hasAnalysis) {
        into.bpm = from.bpm;
        into.bpmUncertain = from.bpmUncertain;
        into.bpmLocked = from.bpmLocked;
        into.userVerified = from.userVerified;
        into.key = from.key;
        into.beats = from.beats;
        into.firstBeatTime = from.firstBeatTime;
        into.anlzReserved = from.anlzReserved;
        into.genreProfileId = from.genreProfileId;
        into.genreProfileVersion = from.genreProfileVersion;
        into.hasAnalysis = true;
    }
    if (!into.hasSections && from.hasSections) {
        into.sections = from.sections;
        into.hasSections = true;
    }
    if (!into.cuesLoaded && from.cuesLoaded) {
        into.cues = from.cues;
        into.cuesLoaded = true;
    }
    if (!into.hasLoudness && from.hasLoudness) {
        into.loudness = from.loudness;
        into.hasLoudness = true;
    }
}

struct RewriteSource {
    bool cacheRead = false;  // the file found first was read: it may be removed afterwards
    bool writeRead = false;  // the file under the write name was read and merged
    bool Any() const { return cacheRead || writeRead; }
};

// What the audio file's cache holds now, for a complete rewrite under the write name: the
// file found first, with the parts it lacks from the file already under the write name, so
// that neither loses anything.
RewriteSource LoadForRewrite(const CacheLocation& loc, AudioAnalysisCache& record) {
    RewriteSource source;
    AudioAnalysisCache found;
    if (LoadCacheGenerations(loc, loc.cachePath, 0, kPeakAnyGeneration, found)) {
        record = std::move(found);
        source.cacheRead = true;
    }
    if (loc.writePath != loc.cachePath && PeakPathExists(loc.writePath)) {
        AudioAnalysisCache other;
        if (LoadCacheGenerations(loc, loc.writePath, 0, kPeakAnyGeneration, other)) {
            if (source.cacheRead) {
                FillMissingParts(record, other);
            } else {
                record = std::move(other);
            }
            source.writeRead = true;
        }
    }
    return source;
}

// An update in place is not tried on a stem-named file of a shared folder: it may belong to
// another audio file of the same name, which the in-place path cannot tell.
bool InPlaceAllowed(const CacheLocation& loc) {
    return !loc.cachePath.empty() && loc.kind != CacheFileKind::SharedStem;
}

void ApplyAnalysis(AudioAnalysisCache& record, const CachedAnalysis& a) {
    record.bpm = a.bpm;
    record.bpmUncertain = a.bpmUncertain;
    record.bpmLocked = a.bpmLocked;
    record.userVerified = a.userVerified;
    record.key = a.key;
    record.beats = a.beats;
    record.firstBeatTime = a.firstBeatTime;
    // The beat-grid editor passes no profile: the one the analysis recorded stays.
    if (!a.genreProfileId.empty()) record.genreProfileId = a.genreProfileId;
    if (a.genreProfileVersion != 0) record.genreProfileVersion = a.genreProfileVersion;
    record.hasAnalysis = true;
}

std::string FormatLufs(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool UpdateV3Chunk(std::string_view cachePath, std::uint32_t tag, std::span<const std::uint8_t> payload) {
    const std::string path(cachePath);
    PeakFilePathLock lock({path});
    PeakV3Layout layout;
    {
        auto source = FileByteSource::Open(path);
        if (!source) {
            Log(kLogWarn, "UpdateV3Chunk: can't open for reading: " + path);
            return false;
        }
        if (!ReadPeakV3Layout(*source, layout)) return false;
    }
    constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();
    if (!IsKnownTag(tag) || layout.fileSize > kMaxOffset || payload.size() > kMaxOffset) return false;

    std::size_t index = layout.entries.size();
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        if (layout.entries[i].tag == tag) {
            index = i;
            break;
        }
    }
    if (index == layout.entries.size()) {
        if (layout.entries.size() >= kMaxPeakChunks) return false;
        return RewriteWithChunk(path, tag, payload);
    }

    const PeakChunkEntry entry = layout.entries[index];
    // A table entry pointing outside the file is damage that only a full rewrite mends.
    if (std::uint64_t{entry.offset} + entry.size > layout.fileSize) return false;
    std::uint64_t live = kPeakHeaderBytes + std::uint64_t{kPeakTableEntryBytes} * layout.entries.size();
    for (std::size_t i = 0; i < layout.entries.size(); ++i)
        live += i == index ? payload.size() : layout.entries[i].size;
    const std::uint64_t dead = layout.fileSize > live ? layout.fileSize - live : 0;
    if (2 * dead > layout.fileSize) {
        Log(kLogDebug, "UpdateV3Chunk: file " + path + " has accumulated garbage (" + std::to_string(dead) + " of " +
                           std::to_string(layout.fileSize) + " bytes) — compacting via full rewrite");
        return RewriteWithChunk(path, tag, payload);
    }

    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const std::uint64_t entryOffset = kPeakHeaderBytes + std::uint64_t{kPeakTableEntryBytes} * index;
    bool ok;
    // The payload reaches the disk before the table points at it, so an interrupted update
    // leaves the old payload in force.
    if (payload.size() > entry.size) {
        ok = layout.fileSize + payload.size() <= kMaxOffset &&
             WriteAllAt(fd, payload.data(), payload.size(), layout.fileSize) && ::fdatasync(fd) == 0;
        std::uint8_t bytes[kPeakTableEntryBytes];
        PutU32(bytes, tag);
        PutU32(bytes + 4, static_cast<std::uint32_t>(layout.fileSize));
        PutU32(bytes + 8, static_cast<std::uint32_t>(payload.size()));
        PutU32(bytes + 12, entry.reserved);
        ok = ok && WriteAllAt(fd, bytes, sizeof bytes, entryOffset);
    } else {
        std::uint8_t size[4];
        PutU32(size, static_cast<std::uint32_t>(payload.size()));
        ok = WriteAllAt(fd, payload.data(), payload.size(), entry.offset) && ::fdatasync(fd) == 0 &&
             WriteAllAt(fd, size, sizeof size, entryOffset + 8);
    }
    ok = ok && ::fdatasync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

bool UpdateCachedAnalysis(std::string_view audioPath, const CachedAnalysis& analysis, AudioAnalysisCache& record) {
    const LockedCacheLocation loc(audioPath);
    const std::string& cachePath = loc->cachePath;
    const std::string& writePath = loc->writePath;
    ApplyAnalysis(record, analysis);
    if (InPlaceAllowed(*loc) && UpdateV3Chunk(cachePath, kTagAnlz, SerializeAnlzChunk(record))) {
        Log(kLogInfo, "AudioCache: updated ANLZ chunk in " + cachePath);
        return true;
    }

    AudioAnalysisCache merged;
    const RewriteSource source = LoadForRewrite(*loc, merged);
    if (source.Any()) {
        ApplyAnalysis(merged, analysis);
        if (!SaveV3File(writePath, merged)) {
            Log(kLogWarn, "AudioCache: failed to update " + writePath);
            return false;
        }
        record = std::move(merged);
        if (source.cacheRead) CleanupLegacyCacheFile(cachePath, writePath);
        Log(kLogInfo, "AudioCache: migrated to V3 and updated analysis in " + writePath);
        return true;
    }
    Log(kLogWarn, "AudioCache: can't load existing cache from " + cachePath +
                      ", creating new V3 with analysis only");
    record.audioFileSize = loc->audioSize;
    if (SaveV3File(writePath, record)) {
        Log(kLogInfo, "AudioCache: created new V3 (analysis only) at " + writePath);
        return true;
    }
    Log(kLogWarn, "AudioCache: failed to update " + writePath);
    return false;
}

bool UpdateCachedAnalysisForPath(std::string_view audioPath, const CachedAnalysis& analysis) {
    // Held across the load and the update, so that nothing changes the file in between.
    const LockedCacheLocation loc(audioPath);
    AudioAnalysisCache record;
    if (!loc->cachePath.empty()) LoadCacheGenerations(*loc, loc->cachePath, 0, kPeakAnyGeneration, record);
    return UpdateCachedAnalysis(loc->audioPath, analysis, record);
}

bool UpdateCachedSections(std::string_view audioPath, std::span<const TrackSection> sections,
                          SectionWriteSource source) {
    const LockedCacheLocation loc(audioPath);
    const std::string& cachePath = loc->cachePath;
    const std::string& writePath = loc->writePath;
    if (source == SectionWriteSource::AutoAnalysis) {
        AudioAnalysisCache current;
        if (LoadCacheGenerations(*loc, cachePath, 0, kPeakAnyGeneration, current) && current.userVerified) {
            Log(kLogInfo, "AudioCache: refusing AutoAnalysis section write — track is userVerified: " +
                              std::string(audioPath));
            return false;
        }
    }
    const std::string count = std::to_string(sections.size());
    AudioAnalysisCache part;
    part.sections.assign(sections.begin(), sections.end());
    part.hasSections = !part.sections.empty();
    if (InPlaceAllowed(*loc) && UpdateV3Chunk(cachePath, kTagSect, SerializeSectChunk(part))) {
        Log(kLogInfo, "AudioCache: updated SECT chunk (" + count + ") in " + cachePath);
        return true;
    }

    AudioAnalysisCache merged;
    const RewriteSource read = LoadForRewrite(*loc, merged);
    if (read.Any()) {
        merged.sections = part.sections;
        merged.hasSections = part.hasSections;
        if (SaveV3File(writePath, merged)) {
            if (read.cacheRead) {
                CleanupLegacyCacheFile(cachePath, writePath);
                Log(kLogInfo, "AudioCache: migrated to V3 and updated sections in " + writePath);
            } else {
                Log(kLogInfo, "AudioCache: updated sections in writePath " + writePath);
            }
            return true;
        }
    } else {
        part.audioFileSize = loc->audioSize;
        if (SaveV3File(writePath, part)) {
            Log(kLogInfo, "AudioCache: created new V3 (sections only) at " + writePath);
            return true;
        }
    }
    Log(kLogWarn, "AudioCache: can't update sections — write failed for " + writePath);
    return false;
}

bool UpdateCachedCues(std::string_view audioPath, std::span<const TrackCue> cues) {
    const LockedCacheLocation loc(audioPath);
    const std::string& cachePath = loc->cachePath;
    const std::string& writePath = loc->writePath;
    AudioAnalysisCache part;
    part.cues.assign(cues.begin(), cues.end());
    part.cuesLoaded = true;
    // With the file found first under another name, the cues go through a full merge into
    // the write name: that file is deleted afterwards and must lose nothing.
    if (cachePath == writePath && InPlaceAllowed(*loc) &&
        UpdateV3Chunk(cachePath, kTagCues, SerializeCuesChunk(part))) {
        Log(kLogInfo, "AudioCache: updated CUES chunk (" + std::to_string(cues.size()) + ") in " + cachePath);
        return true;
    }

    AudioAnalysisCache merged;
    const RewriteSource read = LoadForRewrite(*loc, merged);
    if (read.Any()) {
        merged.cues = part.cues;
        merged.cuesLoaded = true;
        if (SaveV3File(writePath, merged)) {
            if (read.cacheRead) CleanupLegacyCacheFile(cachePath, writePath);
            Log(kLogInfo, "AudioCache: saved CUES in " + writePath);
            return true;
        }
    } else {
        part.audioFileSize = loc->audioSize;
        if (SaveV3File(writePath, part)) {
            Log(kLogInfo, "AudioCache: created new V3 (cues only) at " + writePath);
            return true;
        }
    }
    Log(kLogWarn, "AudioCache: can't update cues — write failed for " + writePath);
    return false;
}

bool UpdateCachedLoudness(std::string_view audioPath, const TrackLoudness& loudness) {
    const LockedCacheLocation loc(audioPath);
    const std::string& cachePath = loc->cachePath;
    const std::string& writePath = loc->writePath;
    AudioAnalysisCache part;
    part.loudness = loudness;
    part.hasLoudness = true;
    if (InPlaceAllowed(*loc) && UpdateV3Chunk(cachePath, kTagLoud, SerializeLoudChunk(part))) {
        Log(kLogInfo, "AudioCache: updated LOUD chunk (integrated=" + FormatLufs(loudness.integratedLufs) + ") in " +
                          cachePath);
        return true;
    }

    AudioAnalysisCache merged;
    const RewriteSource read = LoadForRewrite(*loc, merged);
    if (read.Any()) {
        merged.loudness = loudness;
        merged.hasLoudness = true;
        if (SaveV3File(writePath, merged)) {
            if (read.cacheRead) CleanupLegacyCacheFile(cachePath, writePath);
            Log(kLogInfo, "AudioCache: saved LOUD in " + writePath);
            return true;
        }
    } else {
        // Nothing could be read, so nothing is deleted.
        part.audioFileSize = loc->audioSize;
        if (SaveV3File(writePath, part)) {
            Log(kLogInfo, "AudioCache: created new V3 (loudness only) at " + writePath);
            return true;
        }
    }
    Log(kLogWarn, "AudioCache: can't update loudness — write failed for " + writePath);
    return false;
}

bool AudioAnalysisCacheManager::SaveAs(std::string_view targetAudioPath, const AudioAnalysisCache& record) {
    if (!record.loaded) {
        Log(kLogWarn, "AudioAnalysisCacheManager::SaveAs: cache.loaded == false, refusing to write");
        return false;
    }
    const std::string target(targetAudioPath);
    const std::int64_t size = GetFileSize64(target);
    if (size == 0) {
        Log(kLogWarn, "AudioAnalysisCacheManager::SaveAs: cannot stat target audio file: " + target);
        return false;
    }
    AudioAnalysisCache copy = record;
    copy.audioFileSize = static_cast<std::uint64_t>(size);
    const std::string writePath = FingerprintCachePath(target);
    if (writePath.empty()) {
        Log(kLogWarn, "AudioAnalysisCacheManager::SaveAs: empty cache write path for: " + target);
        return false;
    }
    PeakFilePathLock lock({writePath});
    AudioAnalysisCache existing;
    if (LoadV3File(writePath, 0, existing) && existing.hasAnalysis && existing.userVerified) {
        Log(kLogWarn, "AudioAnalysisCacheManager::SaveAs: write-path cache is userVerified, refusing to overwrite "
                      "(CLAUDE.md #36) for: " + writePath);
        return false;
    }
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                           platform::SteadyClock().Now().time_since_epoch())
                           .count();
    const std::string tmpPath = writePath + ".qrtn-saveas-tmp-" + std::to_string(ticks);
    if (!SaveV3File(tmpPath, copy)) {
        ::unlink(tmpPath.c_str());
        Log(kLogWarn, "AudioAnalysisCacheManager::SaveAs: SaveV3File failed for tmp: " + tmpPath);
        return false;
    }
    if (::rename(tmpPath.c_str(), writePath.c_str()) != 0) {
        const int error = errno;
        ::unlink(tmpPath.c_str());
        Log(kLogWarn, "AudioAnalysisCacheManager::SaveAs: rename failed (errno=" + std::to_string(error) +
                          ") for: " + writePath);
        return false;
    }
    platform::SyncFolder(FolderOf(writePath));
    return true;
}

}  // namespace qrtn
