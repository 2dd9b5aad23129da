#pragma once
// The user's settings: one INI file, settings.ini, in the application folder under the local
// application data folder, kept as UTF-16LE text with the byte-order mark FF FE. Every call
// reads or writes the file at once (an edit by another program is seen by the next read);
// code that runs every frame keeps a value together with GetChangeCounter and reads again
// when the counter moves. Sections and keys are plain ASCII words.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qrtn {

// [Audio]: the output back-end and device.
struct AudioSettings {
    int apiType = 0;  // AudioApiType: 0, 1 or 2
    std::u16string deviceId;
    int sampleRate = 44100;
    int bufferSize = 1024;
    std::u16string wasapiDevice;  // the device last chosen for each back-end
    std::u16string asioDevice;
    std::u16string dsDevice;
};

// [Export]: the mix export dialog's last choices.
struct ExportSettings {
    int format = 0;  // 0 WAV, 1 MP3
    int sampleRate = 44100;
    int bitDepth = 16;
    int mp3Bitrate = 320;
    bool embedCues = true;
    bool createTracklistTxt = true;
    int trimMode = 0;  // 0 whole track, 1 head only, 2 head and tail
    bool stretchToMaster = true;
    int djFormatsMask = 5;
    std::string lastOutputFolder;
};

// [Updates]: the update check.
struct UpdateSettings {
    bool autoCheckOnStartup = true;
    std::string skippedVersion;
};

namespace Settings {

// ---- The file and the generic accessors ----

// Full path of settings.ini ($XDG_DATA_HOME/Quarrytone/settings.ini; "settings.ini" in the
// current directory when there is no local data folder). The first call for a path in a run
// converts the file to UTF-16LE (ConvertFileToUtf16); concurrent first callers wait for it.
std::string GetSettingsPath();

// The integer at the start of the value; the default when the key is missing or empty.
int GetInt(std::string_view section, std::string_view key, int defaultValue);

// The value as UTF-8, cut to 4095 UTF-16 units; empty when the key is missing.
std::string GetString(std::string_view section, std::string_view key);

void SetInt(std::string_view section, std::string_view key, int value);
void SetString(std::string_view section, std::string_view key, std::string_view value);

int GetChangeCounter();

// One key of a batch write.
struct SettingsWrite {
    std::string section;
    std::string key;
    std::string value;  // UTF-8
    // Written only when the file already holds a non-empty value under the key.
    bool onlyOverExisting = false;
};

// Many keys, of any sections, in one rewrite of settings.ini under one lock, in the given
// order; all or nothing. Nothing is rewritten when no value changes. False when the file
// cannot be read or replaced or a name or value is refused.
bool SetStrings(std::span<const SettingsWrite> writes);

// Rewrites a UTF-8 (with or without byte-order mark) or UTF-16BE file as FF FE and UTF-16LE
// through path + ".tmp"; a file of fewer than 2 bytes becomes FF FE alone. A file that is
// already UTF-16LE, that is 1 MiB or larger, that is not valid UTF-8 without a byte-order
// mark, or whose conversion fails anywhere, is left unchanged.
void ConvertFileToUtf16(const std::string& path);

namespace detail {
// Raised after a write by the few setters whose changes per-frame code must notice (the recent
// list, the export targets, the logic choice and a few others).
void RaiseChangeCounter();
}

// ---- Typed keys ----

float GetDefaultMasterBPM();
// Stored as the integer part and at most one decimal ("172", "174.3", "175"). A value that
// is not finite is refused and nothing is written.
void SetDefaultMasterBPM(float bpm);

bool GetDisplayKeysAsCamelot();
void SetDisplayKeysAsCamelot(bool on);
int GetExportTargets();
void SetExportTargets(int mask);
float GetLastNormalizeTargetLufs();
void SetLastNormalizeTargetLufs(float lufs);
float GetLastSessionBPM();
bool GetRememberMasterBPM();
void SetRememberMasterBPM(bool on);
bool GetShowStartScreen();
void SetShowStartScreen(bool on);
bool GetStreamingEnabled();
void SetStreamingEnabled(bool on);
bool GetUsageTelemetryEnabled();
void SetUsageTelemetryEnabled(bool on);
// One of 1, 2, 4, 8, 16, 32, 64; any other stored value is replaced by 8 in the file.
int GetWorkspaceNavStepBars();
// Other values are ignored.
void SetWorkspaceNavStepBars(int bars);

float GetMasterVolumeDB();
void SetMasterVolumeDB(float db);
bool HasMasterVolumeDB();
float GetDefaultMasterVolumeDB();
void SetDefaultMasterVolumeDB(float db);
bool GetRememberMasterVolume();
void SetRememberMasterVolume(bool on);

std::string GetGenreProfile();
void SetGenreProfile(std::string_view id);
bool GetUseClassicLogic();
void SetUseClassicLogic(bool on);
std::string GetLastRunVersion();
void SetLastRunVersion(std::string_view version);
bool IsWizardCompleted();
void SetWizardCompleted(bool done);

std::string GetBrowserFolder();
void SetBrowserFolder(std::string_view folder);
std::vector<std::string> GetBrowserExpandedFolders();
void SetBrowserExpandedFolders(const std::vector<std::string>& folders);
std::vector<std::string> GetBrowserFavourites();
void SetBrowserFavourites(const std::vector<std::string>& folders);
int GetLibraryLastTab();
void SetLibraryLastTab(int tab);
// "AllTracks", "Chains", "Playlists" or "Browser"; the older numeric LastTab when unset.
std::string GetLibraryLastTabName();
// Only the four names above are written.
void SetLibraryLastTabName(std::string_view name);

std::string GetAuditionBrowserFolder();
void SetAuditionBrowserFolder(std::string_view folder);
std::vector<std::string> GetAuditionExpandedFolders();
void SetAuditionExpandedFolders(const std::vector<std::string>& folders);
int GetAuditionLastTab();
void SetAuditionLastTab(int tab);

// The loaders return false and leave the record unchanged when settings.ini does not exist.
bool LoadAudioSettings(AudioSettings& settings);
bool SaveAudioSettings(const AudioSettings& settings);
bool LoadExportSettings(ExportSettings& settings);
bool SaveExportSettings(const ExportSettings& settings);
bool LoadUpdateSettings(UpdateSettings& settings);
bool SaveUpdateSettings(const UpdateSettings& settings);

// The values the setters above would write, for callers that store many keys in one
// SetStrings rewrite. The tempo text is empty when the tempo is not finite (nothing to write).
std::string DefaultMasterBPMText(float bpm);
std::string DefaultMasterVolumeDBText(float db);
void AppendAudioSettingsWrites(const AudioSettings& settings, std::vector<SettingsWrite>& writes);

// At most 10 project paths, newest first; paths whose file is gone are left out.
std::vector<std::string> GetRecentProjects();
void AddRecentProject(std::string_view path);
void ClearRecentProjects();

// ---- The maker's servers and the update key ----

// [Online]: the base of each server, "https://" host [":" port] with no path (a single
// trailing "/" is dropped); the callers append the fixed paths. A value that is not of that
// form is refused with a WARN and the built-in default is used. Until the maker's host names
// are chosen the defaults lie under the reserved ".invalid" domain, so no build reaches a
// stranger's server.
std::string GetUpdateBaseUrl();
std::string GetStatsPrimaryUrl();
std::string GetStatsFallbackUrl();
std::string GetBugReportUrl();

// The built-in update-signing public key, X‖Y as 128 lower-case hexadecimal digits. Until a
// release key exists it is a point made from a public seed (see SettingsKeys.cpp), whose private
// key nobody holds, so every downloaded package fails verification.
extern const char kBuiltInSigningKey[];

// [Updates] SigningKey: the key downloads are checked against, as 128 lower-case hexadecimal
// digits. A value that is not 128 hexadecimal digits of a point on P-256 is refused with a WARN
// and the built-in key is used; the caller tells a key other than kBuiltInSigningKey apart.
std::string GetUpdateSigningKey();

// ---- Peak-file locations ----

// Where the cache file of an audio file lives: in the peaks folder (Location 0), beside the
// audio file (1) or in the custom folder (2). fingerprint 0 means none is known.
std::string GetPeakFilePath(std::string_view audioPath, uint64_t fingerprint);
// An existing cache file of the audio file (beside it, the older replaced-extension name,
// then the configured place), else the configured stem-named path.
std::string FindExistingPeakFile(std::string_view audioPath);
std::string GetSidecarPeakFilePath(std::string_view audioPath);
std::string GetLegacyPeakFilePath(std::string_view audioPath);
// Every path the cache lookup may read for the audio file, whichever location is configured:
// beside it (sidecar, legacy), and the stem and fingerprint names in the peaks folder and the
// custom folder. fingerprint 0 leaves the fingerprint names out.
std::vector<std::string> PeakFileCandidates(std::string_view audioPath, uint64_t fingerprint,
                                            const std::string& customFolder);
// $XDG_DATA_HOME/Quarrytone/peaks; empty when there is no local data folder. Creates nothing.
std::string GetAppPeaksFolder();
int GetPeakFileLocation();
void SetPeakFileLocation(int location);
std::u16string GetCustomPeakFolder();
void SetCustomPeakFolder(const std::u16string& folder);

}  // namespace Settings
}  // namespace qrtn
