/*
 * Maps an audio path to the cache files it may have, and picks the one to read and the one to
 * write. ResolveCacheLocation strips zero bytes, computes the fingerprint once and hands over to
 * RefreshCacheLocation, which probes the candidate names in order of preference; ResolveCachePath
 * takes a shortcut past the fingerprint when a file beside the audio already answers.
 * CacheNameSnapshot serves bulk walks instead: it lists the peak folder once and then answers from
 * sorted names, so its result can be a false yes, to be settled by a real resolve.
 */
#include "audio/files/PeakFileLocation.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "audio/files/PeakFileFormat.h"
#include "audio/files/PeakFileIo.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "core/Settings.h"

namespace qrtn {
namespace {

// The name the current version writes for the audio file; empty for a folder, pipe or device
// under an audio name: only regular files are audio, and nothing is written beside the rest.
std::string WriteNameFor(const std::string& audioPath, std::uint64_t fingerprint) {
    // A nonzero fingerprint decides the name with no check of the file type. Without one, a path
    // that does not exist still gets a sidecar name; only something present that is not a regular
    // file gets an empty name.
    if (fingerprint != 0) return Settings::GetPeakFilePath(audioPath, fingerprint);
    if (PathExists(audioPath) && !IsRegularFile(audioPath)) return {};
    return Settings::GetSidecarPeakFilePath(audioPath);
}

}  // namespace

// Uses audioPath and fingerprint as they stand and rewrites the remaining paths and the kind, so
// both must be set before the call. The first existing name wins, even if a later one is newer.
void RefreshCacheLocation(CacheLocation& loc) {
    const std::string& a = loc.audioPath;
    const std::string sidecar = Settings::GetSidecarPeakFilePath(a);
    const std::string legacy = Settings::GetLegacyPeakFilePath(a);
    // Left empty for fingerprint 0, because GetPeakFilePath with 0 yields the stem name, which is
    // tried last and under its own kind.
    const std::string fingerprinted = loc.fingerprint != 0 ? Settings::GetPeakFilePath(a, loc.fingerprint) : "";
    loc.stemPath = Settings::GetPeakFilePath(a, 0);
    loc.writePath = WriteNameFor(a, loc.fingerprint);
    loc.kind = CacheFileKind::None;
    // The default when no candidate exists: kind stays None and cachePath is the file to create.
    loc.cachePath = loc.writePath;
    if (!sidecar.empty() && PeakPathExists(sidecar)) {
        loc.cachePath = sidecar;
        loc.kind = CacheFileKind::Sidecar;
    } else if (!legacy.empty() && legacy != sidecar && PeakPathExists(legacy)) {
        loc.cachePath = legacy;
        loc.kind = CacheFileKind::Legacy;
    } else if (!fingerprinted.empty() && PeakPathExists(fingerprinted)) {
        loc.cachePath = fingerprinted;
        loc.kind = CacheFileKind::Fingerprint;
    } else if (!loc.stemPath.empty() && loc.stemPath != sidecar && loc.stemPath != legacy &&
               PeakPathExists(loc.stemPath)) {
        // Reached only when the stem name differs from both names beside the audio, so SharedStem
        // marks a file that another audio file could also claim.
        loc.cachePath = loc.stemPath;
        loc.kind = CacheFileKind::SharedStem;
    }
}

// In beside-only mode names_ stays empty and InPeakFolder answers false at once.
CacheNameSnapshot::CacheNameSnapshot() {
    if (Settings::GetPeakFileLocation() == 1) {
        besideOnly_ = true;
        return;
    }
    // Where a stem or fingerprint name would go.
    const std::string probe = Settings::GetPeakFilePath("probe.wav", 0);
    const size_t slash = probe.rfind('/');
    if (probe == Settings::GetSidecarPeakFilePath("probe.wav") || slash == std::string::npos) {
        besideOnly_ = true;
        return;
    }
    // A slash at index 0 means the root folder, so one character is kept; otherwise the folder
    // would come out empty.
    const std::string folder = probe.substr(0, slash == 0 ? 1 : slash);
    // A folder that cannot be opened leaves the list empty, which reads as no cache there.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) names_.emplace_back(e->d_name);
        ::closedir(dir);
    }
    // The binary searches in InPeakFolder depend on this order.
    std::sort(names_.begin(), names_.end());
}

bool CacheNameSnapshot::MayHaveCache(std::string_view audioPath) const {
    const std::string a = StripNulBytes(audioPath);
    if (a.empty()) return false;
    const std::string sidecar = Settings::GetSidecarPeakFilePath(a);
    const std::string legacy = Settings::GetLegacyPeakFilePath(a);
    if (PeakPathExists(sidecar) || (legacy != sidecar && PeakPathExists(legacy))) return true;
    return InPeakFolder(a);
}

bool CacheNameSnapshot::MayHaveCache(std::string_view audioPath, std::span<const std::string> listedNames) const {
    const std::string a = StripNulBytes(audioPath);
    if (a.empty()) return false;
    // Both names lie in the audio file's own folder: they start with its path up to the last "/".
    const size_t folderEnd = a.rfind('/') + 1;
    // Cuts the folder off before the search: for "/m/a.wav" folderEnd is 3, so "/m/a.wav.qrtnpk"
    // is looked up as "a.wav.qrtnpk". Without a slash, npos + 1 wraps to 0 and the whole path is
    // used.
    const auto listed = [&](const std::string& path) {
        return std::binary_search(listedNames.begin(), listedNames.end(), path.substr(folderEnd));
    };
    if (listed(Settings::GetSidecarPeakFilePath(a)) || listed(Settings::GetLegacyPeakFilePath(a))) return true;
    return InPeakFolder(a);
}

bool CacheNameSnapshot::InPeakFolder(const std::string& a) const {
    if (besideOnly_) return false;
    const size_t separator = a.find_last_of("\\/");
    const std::string name = separator == std::string::npos ? a : a.substr(separator + 1);
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    if (std::binary_search(names_.begin(), names_.end(), stem + std::string(kPeakFileExtension))) return true;
    // The fingerprint name: the file name, "_" and the fingerprint.
    const std::string fingerprinted = name + "_";
    // In sorted order the first name not below the prefix "a.wav_" starts with it if any name
    // does, so one comparison is enough. The fingerprint digits are not checked, so a cache of
    // another "a.wav" also gives true.
    const auto at = std::lower_bound(names_.begin(), names_.end(), fingerprinted);
    return at != names_.end() && at->compare(0, fingerprinted.size(), fingerprinted) == 0;
}

bool PeakPathExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as present even when its target is
    // gone.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string StripNulBytes(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char ch : path)
        if (ch != '\0') out.push_back(ch);
    return out;
}

std::int64_t GetFileSize64(std::string_view path) {
    return static_cast<std::int64_t>(GetFileSizeUtf8(StripNulBytes(path)));
}

CacheLocation ResolveCacheLocation(std::string_view audioPath) {
    CacheLocation loc;
    loc.audioPath = StripNulBytes(audioPath);
    // An empty path returns the default location: empty paths, fingerprint 0 and kind None.
    if (loc.audioPath.empty()) return loc;
    loc.fingerprint = ComputeAudioFingerprint(loc.audioPath);
    loc.audioSize = GetFileSizeUtf8(loc.audioPath);
    RefreshCacheLocation(loc);
    return loc;
}

std::string ResolveCachePath(std::string_view audioPath) {
    const std::string a = StripNulBytes(audioPath);
    if (a.empty()) return {};
    // The older names beside the audio file are found without reading it.
    const std::string sidecar = Settings::GetSidecarPeakFilePath(a);
    if (PeakPathExists(sidecar)) return sidecar;
    const std::string legacy = Settings::GetLegacyPeakFilePath(a);
    if (legacy != sidecar && PeakPathExists(legacy)) return legacy;
    CacheLocation loc;
    loc.audioPath = a;
    loc.fingerprint = ComputeAudioFingerprint(a);
    RefreshCacheLocation(loc);
    return loc.cachePath;
}

std::string FingerprintCachePath(std::string_view audioPath) {
    const std::string a = StripNulBytes(audioPath);
    if (a.empty()) return {};
    return WriteNameFor(a, ComputeAudioFingerprint(a));
}

void CleanupLegacyCacheFile(std::string_view oldPath, std::string_view newPath) {
    if (oldPath.empty() || newPath.empty() || oldPath == newPath) return;
    const std::string old(oldPath);
    // Held over both the existence check and the unlink, so that another holder of this lock
    // cannot replace the file between them.
    PeakFilePathLock lock({old});
    if (!PeakPathExists(old)) return;
    if (::unlink(old.c_str()) == 0) {
        Log(kLogInfo, "AudioCache: cleaned up legacy " + old);
    } else {
        // Saved first, since building the message may change errno.
        const int error = errno;
        Log(kLogWarn, "AudioCache: failed to clean up legacy " + old + " (errno=" + std::to_string(error) + ")");
    }
}

// Compares the path itself and ignores location.kind. Where the stem name coincides with a name
// beside the audio file, it is not shared and the answer is false.
bool IsSharedStemPath(const CacheLocation& location, std::string_view path) {
    if (path.empty() || path != location.stemPath) return false;
    return path != Settings::GetSidecarPeakFilePath(location.audioPath) &&
           path != Settings::GetLegacyPeakFilePath(location.audioPath);
}

}  // namespace qrtn
