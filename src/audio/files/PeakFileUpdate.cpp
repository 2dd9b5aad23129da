#include "audio/files/PeakFileUpdate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <limits>
#include <utility>

#include "audio/files/ByteSource.h"
#include "audio/files/PeakFileAccess.h"
#include "audio/files/PeakFileFormat.h"
#include "core/Log.h"
#include "platform/UniqueFd.h"

namespace qrtn {
namespace {

constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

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

// The first place of at least `size` bytes that no table entry points into: a gap between
// chunks, else the space behind the last chunk (dead bytes there are reused, and the file
// grows when they are too few). Writing there leaves every chunk in force untouched.
std::uint64_t FreeStretch(const PeakV3Layout& layout, std::uint64_t size) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
    used.emplace_back(0, kPeakHeaderBytes + std::uint64_t{kPeakTableEntryBytes} * layout.entries.size());
    for (const PeakChunkEntry& e : layout.entries)
        if (e.size > 0) used.emplace_back(e.offset, std::uint64_t{e.offset} + e.size);
    std::sort(used.begin(), used.end());
    std::uint64_t end = 0;
    for (const auto& [from, to] : used) {
        if (from > end && from - end >= size) return end;
        end = std::max(end, to);
    }
    return end;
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

// What differs between the updaters of the parts: the chunk and the words of the log lines.
struct PartUpdate {
    std::uint32_t tag = 0;
    std::string inPlaceLog;        // "updated ANLZ chunk": what an update in place did
    std::string mergedLog;         // after a rewrite that read the file found first
    std::string writeNameLog;      // after a rewrite that read only the file under the write name
    std::string createdLog;        // after a new file was made: "created new V3 (cues only) at "
    std::string failureLog;        // a rewrite that could not be saved
    std::string noCacheWarning;    // logged before a new file is made, when not empty
    bool inPlaceOnlyUnderWriteName = false;
};

// The one flow of every updater, with the location's locks held: the chunk in place when the
// file allows; else whatever cache exists, merged with the part, written whole under the
// write name, the file found first removed once read; else a new file holding only the part.
// record holds the part; after a rewrite it receives the whole merged cache.
bool UpdatePart(const CacheLocation& loc, const PartUpdate& part, std::span<const std::uint8_t> payload,
                const std::function<void(AudioAnalysisCache&)>& apply, AudioAnalysisCache& record) {
    const std::string& cachePath = loc.cachePath;
    const std::string& writePath = loc.writePath;
    const bool inPlace = InPlaceAllowed(loc) && (!part.inPlaceOnlyUnderWriteName || cachePath == writePath);
    if (inPlace && UpdateV3Chunk(cachePath, part.tag, payload)) {
        Log(kLogInfo, "AudioCache: " + part.inPlaceLog + " in " + cachePath);
        return true;
    }

    AudioAnalysisCache merged;
    const RewriteSource source = LoadForRewrite(loc, merged);
    if (source.Any()) {
        apply(merged);
        if (SaveV3File(writePath, merged)) {
            record = std::move(merged);
            if (source.cacheRead) CleanupLegacyCacheFile(cachePath, writePath);
            Log(kLogInfo, "AudioCache: " + (source.cacheRead ? part.mergedLog : part.writeNameLog) + writePath);
            return true;
        }
    } else {
        // Nothing could be read, so nothing is deleted.
        if (!part.noCacheWarning.empty()) Log(kLogWarn, part.noCacheWarning);
        record.audioFileSize = loc.audioSize;
        if (SaveV3File(writePath, record)) {
            Log(kLogInfo, "AudioCache: " + part.createdLog + writePath);
            return true;
        }
    }
    Log(kLogWarn, part.failureLog + writePath);
    return false;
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
        NotePeakFileOpen(false);
        if (!ReadPeakV3Layout(*source, layout)) return false;
    }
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
        LogLazy(kLogDebug, [&] {
            return "UpdateV3Chunk: file " + path + " has accumulated garbage (" + std::to_string(dead) + " of " +
                   std::to_string(layout.fileSize) + " bytes) — compacting via full rewrite";
        });
        return RewriteWithChunk(path, tag, payload);
    }

    // The new payload goes where nothing points and reaches the disk before the entry is
    // pointed at it, so a crash at any moment leaves the old chunk or the new one in force.
    const std::uint64_t at = FreeStretch(layout, payload.size());
    if (at + payload.size() > kMaxOffset) return false;
    const platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) return false;
    NotePeakFileOpen(true);
    std::uint8_t bytes[kPeakTableEntryBytes];
    PutU32(bytes, tag);
    PutU32(bytes + 4, static_cast<std::uint32_t>(at));
    PutU32(bytes + 8, static_cast<std::uint32_t>(payload.size()));
    PutU32(bytes + 12, entry.reserved);
    const std::uint64_t entryOffset = kPeakHeaderBytes + std::uint64_t{kPeakTableEntryBytes} * index;
    return WriteAllAt(fd.get(), payload.data(), payload.size(), at) && ::fdatasync(fd.get()) == 0 &&
           WriteAllAt(fd.get(), bytes, sizeof bytes, entryOffset) && ::fdatasync(fd.get()) == 0;
}

bool UpdateCachedAnalysis(std::string_view audioPath, const CachedAnalysis& analysis, AudioAnalysisCache& record) {
    const LockedCacheLocation loc(audioPath);
    ApplyAnalysis(record, analysis);
    PartUpdate part;
    part.tag = kTagAnlz;
    part.inPlaceLog = "updated ANLZ chunk";
    part.mergedLog = part.writeNameLog = "migrated to V3 and updated analysis in ";
    part.createdLog = "created new V3 (analysis only) at ";
    part.failureLog = "AudioCache: failed to update ";
    part.noCacheWarning =
        "AudioCache: can't load existing cache from " + loc->cachePath + ", creating new V3 with analysis only";
    return UpdatePart(*loc, part, SerializeAnlzChunk(record),
                      [&](AudioAnalysisCache& r) { ApplyAnalysis(r, analysis); }, record);
}

bool UpdateCachedAnalysisForPath(std::string_view audioPath, const CachedAnalysis& analysis) {
    // Held across the load and the update, so that nothing changes the file in between.
    const LockedCacheLocation loc(audioPath);
    AudioAnalysisCache record;
    if (!loc->cachePath.empty()) LoadCacheGenerations(*loc, loc->cachePath, 0, kPeakAnyGeneration, record);
    return UpdateCachedAnalysis(loc->audioPath, analysis, record);
}

bool UpdateCachedAnalysisAndSections(std::string_view audioPath, const CachedAnalysis& analysis,
                                     std::span<const TrackSection> sections, const TrackCacheRead* read) {
    const LockedCacheLocation loc(audioPath);
    const std::string& cachePath = loc->cachePath;
    const std::string& writePath = loc->writePath;
    // What the read saw is still there (the same names, neither file replaced or written
    // since), and it saw all there is: the file found first, and the one under the write name
    // whenever that exists; or no file at all.
    const bool fresh = read != nullptr && !cachePath.empty() && read->cachePath == cachePath &&
                       read->writePath == writePath && StampPeakFile(cachePath) == read->cacheStamp &&
                       (writePath == cachePath || StampPeakFile(writePath) == read->writeStamp);
    const bool complete =
        fresh && (read->cacheRead ? writePath == cachePath || read->writeRead || !read->writeStamp.exists
                                  : !read->cacheStamp.exists && !read->writeStamp.exists);
    if (!complete) {
        const bool written = UpdateCachedAnalysisForPath(audioPath, analysis);
        if (sections.empty()) return written;
        return UpdateCachedSections(audioPath, sections, SectionWriteSource::UserData) && written;
    }
    // Where the part updaters would have changed the file in place, it is rewritten there;
    // otherwise it moves to the write name with what the file already there holds.
    const bool inPlace = read->cacheRead && InPlaceAllowed(*loc) && read->cacheIsV3;
    AudioAnalysisCache merged;
    if (read->cacheRead) {
        merged = read->cacheRecord;
        if (!inPlace && read->writeRead) FillMissingParts(merged, read->writeRecord);
    } else {
        merged.audioFileSize = loc->audioSize;
    }
    ApplyAnalysis(merged, analysis);
    if (!sections.empty()) {
        merged.sections.assign(sections.begin(), sections.end());
        merged.hasSections = true;
    }
    const std::string& target = inPlace ? cachePath : writePath;
    if (!SaveV3File(target, merged)) {
        Log(kLogWarn, "AudioCache: failed to update " + target);
        return false;
    }
    if (read->cacheRead && !inPlace) CleanupLegacyCacheFile(cachePath, writePath);
    Log(kLogInfo, "AudioCache: wrote analysis and " + std::to_string(sections.size()) + " sections to " + target);
    return true;
}

bool UpdateCachedSections(std::string_view audioPath, std::span<const TrackSection> sections,
                          SectionWriteSource source) {
    const LockedCacheLocation loc(audioPath);
    if (source == SectionWriteSource::AutoAnalysis) {
        AudioAnalysisCache current;
        if (LoadCacheGenerations(*loc, loc->cachePath, 0, kPeakAnyGeneration, current) && current.userVerified) {
            Log(kLogInfo, "AudioCache: refusing AutoAnalysis section write — track is userVerified: " +
                              std::string(audioPath));
            return false;
        }
    }
    AudioAnalysisCache record;
    record.sections.assign(sections.begin(), sections.end());
    record.hasSections = !record.sections.empty();
    PartUpdate part;
    part.tag = kTagSect;
    part.inPlaceLog = "updated SECT chunk (" + std::to_string(sections.size()) + ")";
    part.mergedLog = "migrated to V3 and updated sections in ";
    part.writeNameLog = "updated sections in writePath ";
    part.createdLog = "created new V3 (sections only) at ";
    part.failureLog = "AudioCache: can't update sections — write failed for ";
    const auto apply = [&](AudioAnalysisCache& r) {
        r.sections = record.sections;
        r.hasSections = record.hasSections;
    };
    return UpdatePart(*loc, part, SerializeSectChunk(record), apply, record);
}

bool UpdateCachedCues(std::string_view audioPath, std::span<const TrackCue> cues) {
    const LockedCacheLocation loc(audioPath);
    AudioAnalysisCache record;
    record.cues.assign(cues.begin(), cues.end());
    record.cuesLoaded = true;
    PartUpdate part;
    part.tag = kTagCues;
    part.inPlaceLog = "updated CUES chunk (" + std::to_string(cues.size()) + ")";
    part.mergedLog = part.writeNameLog = "saved CUES in ";
    part.createdLog = "created new V3 (cues only) at ";
    part.failureLog = "AudioCache: can't update cues — write failed for ";
    // With the file found first under another name, the cues go through a full merge into
    // the write name: that file is deleted afterwards and must lose nothing.
    part.inPlaceOnlyUnderWriteName = true;
    const auto apply = [&](AudioAnalysisCache& r) {
        r.cues = record.cues;
        r.cuesLoaded = true;
    };
    return UpdatePart(*loc, part, SerializeCuesChunk(record), apply, record);
}

bool UpdateCachedLoudness(std::string_view audioPath, const TrackLoudness& loudness) {
    const LockedCacheLocation loc(audioPath);
    AudioAnalysisCache record;
    record.loudness = loudness;
    record.hasLoudness = true;
    PartUpdate part;
    part.tag = kTagLoud;
    part.inPlaceLog = "updated LOUD chunk (integrated=" + FormatLufs(loudness.integratedLufs) + ")";
    part.mergedLog = part.writeNameLog = "saved LOUD in ";
    part.createdLog = "created new V3 (loudness only) at ";
    part.failureLog = "AudioCache: can't update loudness — write failed for ";
    const auto apply = [&](AudioAnalysisCache& r) {
        r.loudness = loudness;
        r.hasLoudness = true;
    };
    return UpdatePart(*loc, part, SerializeLoudChunk(record), apply, record);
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
    // A complete file written through a temporary beside writePath and renamed over it.
    platform::ReplaceFailure failure;
    if (SaveV3File(writePath, copy, &failure)) return true;
    if (failure.step == platform::ReplaceFailure::kReplace) {
        Log(kLogWarn, "AudioAnalysisCacheManager::SaveAs: rename failed (errno=" + std::to_string(failure.error) +
                          ") for: " + writePath);
    } else {
        Log(kLogWarn, "AudioAnalysisCacheManager::SaveAs: SaveV3File failed for tmp: " + writePath + ".tmp-XXXXXX");
    }
    return false;
}

}  // namespace qrtn
