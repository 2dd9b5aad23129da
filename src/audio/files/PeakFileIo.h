#pragma once
// Reading and writing whole cache files by path, and the process-wide lock per cache file.
//
// Every load and every load-modify-write of a cache file runs under that file's lock, so
// the analysis workers, the beat-grid editor and a restore never interleave on one file. A
// complete rewrite goes through a temporary file in the same folder, flushed and renamed
// over the old one: a crash or a full disk leaves the old file whole.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/files/AnalysisRecord.h"
#include "platform/FileWrite.h"

namespace qrtn {

// Holds the locks of a few cache files, taken in one order (so two holders of overlapping
// sets cannot deadlock) and released on destruction. A file is locked by its normalised name
// with symbolic links resolved and, when it exists, by its device and inode, so every name
// of one file (a link and its target, "a/./b" and "a/b") meets the same lock. The locks are
// recursive: a holder may call functions that lock the same paths again, but must not lock
// further paths while it holds some. Empty paths are ignored. Entries of the lock map live
// only while used.
class PeakFilePathLock {
public:
    explicit PeakFilePathLock(const std::vector<std::string>& paths);
    ~PeakFilePathLock();
    PeakFilePathLock(const PeakFilePathLock&) = delete;
    PeakFilePathLock& operator=(const PeakFilePathLock&) = delete;

    using Key = std::pair<int, std::string>;  // 0: normalised name, 1: device and inode

private:
    std::vector<Key> keys_;
};

// How many lock keys have an entry now (held or waited for).
std::size_t PeakFileLocksInUse();

// How many cache files the process opened to read and to write since it started; a flow's
// opens are the difference of two counts. For tests and benchmarks.
struct PeakFileOpenCounts {
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
};
PeakFileOpenCounts CountPeakFileOpens();
// Called by every opening of a cache file.
void NotePeakFileOpen(bool forWriting);

// Loaders of the three generations. expectedAudioSize 0 skips the stored-size check. Only
// the parts present in the file are written into the record; loaded is set on success.
bool LoadV3File(std::string_view path, std::uint64_t expectedAudioSize, AudioAnalysisCache& record);
bool LoadV2File(std::string_view path, std::uint64_t expectedAudioSize, AudioAnalysisCache& record);
bool LoadV1File(std::string_view path, std::uint64_t expectedAudioSize, AudioAnalysisCache& record);

// Writes the record as a complete V3 file, replacing path atomically. True when the new
// file is in place; on failure the old file (if any) is unchanged and no temporary remains.
// failure, when given, receives the step of the replacement that failed and its errno.
bool SaveV3File(std::string_view path, const AudioAnalysisCache& record,
                platform::ReplaceFailure* failure = nullptr);

}  // namespace qrtn
