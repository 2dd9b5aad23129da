/*
 * Works out where the peak cache of an audio file lives, as path text built from the audio path,
 * the [PeakFiles] settings and a fingerprint. GetPeakFilePath gives the one configured path and
 * may create its folder on the way; FindExistingPeakFile looks beside the audio file first and
 * falls back to that path; PeakFileCandidates only lists paths. An empty audio path gives an empty
 * result from these functions.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "core/Settings.h"
#include "core/Text.h"
#include "platform/IniFile.h"
#include "platform/KnownFolders.h"

namespace qrtn::Settings {
namespace {

constexpr std::string_view kPeakExtension = ".qrtnpk";

// Stored paths may come from Windows, so "\" separates as well as "/".
size_t LastSeparator(std::string_view path) { return path.find_last_of("\\/"); }

// The file name up to its last "."; empty when that dot is the first character.
std::string_view StemOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string CacheName(std::string_view audioPath, uint64_t fingerprint) {
    const std::string_view name = FileNameView(audioPath);
    // For an audio file named song.mp3, fingerprint 0 gives song.qrtnpk and 0xABC gives
    // song.mp3_0000000000000abc.qrtnpk. The first form is shared by song.mp3 and song.wav.
    if (fingerprint == 0) return std::string(StemOf(name)).append(kPeakExtension);
    // Sixteen digits and the terminating zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, fingerprint);
    return std::string(name).append("_").append(hex).append(kPeakExtension);
}

bool EntryExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow a link, so a symbolic link counts as an entry even when its target is
    // gone.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string GetSidecarPeakFilePath(std::string_view audioPath) {
    if (audioPath.empty()) return {};
    return std::string(audioPath).append(kPeakExtension);
}

std::string GetLegacyPeakFilePath(std::string_view audioPath) {
    if (audioPath.empty()) return {};
    // For a/song.mp3 the dot at 6 lies after the separator at 1, giving a/song.qrtnpk; for
    // a.b/song the dot at 1 lies before the separator at 3, so the sidecar name is used.
    const size_t dot = audioPath.rfind('.');
    const size_t sep = LastSeparator(audioPath);
    // A dot inside a folder name is no extension.
    if (dot == std::string_view::npos || (sep != std::string_view::npos && sep > dot))
        return GetSidecarPeakFilePath(audioPath);
    return std::string(audioPath.substr(0, dot)).append(kPeakExtension);
}

std::string GetAppPeaksFolder() {
    const auto local = platform::LocalAppDataFolder();
    if (!local) return {};
    return *local + "/Quarrytone/peaks";
}

int GetPeakFileLocation() {
    const int location = GetInt("PeakFiles", "Location", 0);
    // SetPeakFileLocation stores any number, so the range is enforced here.
    return location >= 0 && location <= 2 ? location : 0;
}

void SetPeakFileLocation(int location) { SetInt("PeakFiles", "Location", location); }

std::u16string GetCustomPeakFolder() {
    // Read whole: a cut folder would send cache files into another folder.
    return platform::ReadIniString(GetSettingsPath(), u"PeakFiles", u"CustomFolder", u"");
}

void SetCustomPeakFolder(const std::u16string& folder) {
    platform::WriteIniString(GetSettingsPath(), u"PeakFiles", u"CustomFolder", folder);
}

std::string GetPeakFilePath(std::string_view audioPath, uint64_t fingerprint) {
    if (audioPath.empty()) return {};
    const std::string name = CacheName(audioPath, fingerprint);
    const int location = GetPeakFileLocation();
    if (location == 1) return GetSidecarPeakFilePath(audioPath);
    if (location == 2) {
        std::u16string folder = GetCustomPeakFolder();
        // An empty custom folder falls through to the peaks folder below.
        if (!folder.empty()) {
            if (folder.back() != u'\\' && folder.back() != u'/') folder += u'/';
            const std::string utf8 = WideToUtf8Lossless(folder);
            // The user chose this folder: make it, but not a tree of missing parents. A folder
            // written on Windows ("E:\Peaks") is no place here and is not made in the
            // current directory.
            if (utf8.front() == '/') ::mkdir(utf8.c_str(), 0777);
            return utf8 + name;
        }
    }
    const std::string peaks = GetAppPeaksFolder();
    if (peaks.empty()) return GetSidecarPeakFilePath(audioPath);
    // The plain mkdir is enough when the parent exists or the folder is already there; the whole
    // chain is made only when a parent is missing.
    if (::mkdir(peaks.c_str(), 0777) != 0 && errno == ENOENT) platform::CreateFolders(peaks);
    return peaks + "/" + name;
}

std::vector<std::string> PeakFileCandidates(std::string_view audioPath, uint64_t fingerprint,
                                            const std::string& customFolder) {
    std::vector<std::string> paths;
    if (audioPath.empty()) return paths;
    paths.push_back(GetSidecarPeakFilePath(audioPath));
    // Equal to the sidecar path when the audio name has no extension, so the list may hold the
    // same path twice.
    paths.push_back(GetLegacyPeakFilePath(audioPath));
    std::vector<std::string> folders;
    // Without a peaks folder nothing is added, since a bare "/" would point at the root directory.
    if (std::string peaks = GetAppPeaksFolder(); !peaks.empty()) folders.push_back(peaks + "/");
    if (!customFolder.empty())
        folders.push_back(customFolder.back() == '/' || customFolder.back() == '\\' ? customFolder : customFolder + "/");
    for (const std::string& folder : folders) {
        paths.push_back(folder + CacheName(audioPath, 0));
        if (fingerprint != 0) paths.push_back(folder + CacheName(audioPath, fingerprint));
    }
    return paths;
}

std::string FindExistingPeakFile(std::string_view audioPath) {
    if (audioPath.empty()) return {};
    const std::string sidecar = GetSidecarPeakFilePath(audioPath);
    if (EntryExists(sidecar)) return sidecar;
    const std::string legacy = GetLegacyPeakFilePath(audioPath);
    if (legacy != sidecar && EntryExists(legacy)) return legacy;
    // Nothing lies beside the audio file, so the configured path is returned whether or not a file
    // is there.
    return GetPeakFilePath(audioPath, 0);
}

}  // namespace qrtn::Settings
