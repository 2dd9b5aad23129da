/*
 * Gives typed getters and setters over the text of settings.ini. Getters read the file on every
 * call, and many correct what they find by clamping it or falling back to a default, since the
 * file can be edited by hand; several setters store what they are given. Small helpers at the top
 * handle booleans, decimals and "|"-separated lists, while the audio, export, update and
 * recent-project groups are written one section at a time. Setters that raise the change counter
 * do so after their write, because code that reloads when the counter moves would otherwise read
 * the old text.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/Settings.h"
#include "core/Log.h"
#include "core/Text.h"
#include "platform/EcdsaP256.h"
#include "platform/IniFile.h"
#include "platform/Unicode.h"

namespace qrtn::Settings {
namespace {

// Paths and lists of paths are read whole: a value cut at a fixed width would name another
// folder. The widths below are those of short values only.
constexpr size_t kWhole = 0;
// As with GetString, a value longer than its width is cut, so a width has to exceed the longest
// text its key can hold.
constexpr size_t kDecimalWidth = 32;
constexpr size_t kDeviceWidth = 512;
constexpr size_t kShortTextWidth = 64;
constexpr size_t kVersionWidth = 32;

std::u16string W(std::string_view text) { return platform::Utf8ToUtf16Lax(text); }

std::u16string ReadText(std::string_view section, std::string_view key,
                        std::u16string_view defaultValue, size_t width) {
    // GetSettingsPath also runs the one-time conversion of the file, so that conversion comes
    // before the first read.
    return platform::ReadIniString(GetSettingsPath(), W(section), W(key), defaultValue, width);
}

std::string ReadUtf8(std::string_view section, std::string_view key, size_t width) {
    return WideToUtf8Lossless(ReadText(section, key, u"", width));
}

void WriteText(std::string_view section, std::string_view key, std::u16string_view value) {
    platform::WriteIniString(GetSettingsPath(), W(section), W(key), value);
}

void WriteUtf8(std::string_view section, std::string_view key, std::string_view value) {
    WriteText(section, key, Utf8ToWideLossless(std::string(value)));
}

bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) {
    return GetInt(section, key, defaultValue ? 1 : 0) != 0;
}

void WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteText(section, key, value ? u"1" : u"0");
}

bool SettingsFileExists() {
    std::error_code ec;
    // The error_code form does not throw; a failed check counts as no file, and the loaders then
    // leave the record alone.
    return std::filesystem::exists(GetSettingsPath(), ec);
}

// "%f" in the C locale, whatever the user's locale: blanks, one sign, then the number; the
// rest of the text is ignored.
bool ParseDecimal(std::string text, float& out) {
    // A comma is taken as the decimal point, so "174,5" reads as 174.5.
    std::replace(text.begin(), text.end(), ',', '.');
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    // from_chars takes a leading minus but no plus, so a plus is skipped by hand; "+-5" would then
    // pass as -5 and is refused.
    if (p < end && *p == '+') {
        ++p;
        if (p < end && *p == '-') return false;
    }
    float value = 0;
    // Stops at the first character that is no part of the number, so "174 bpm" gives 174. Text
    // without a number, or a value outside the range of float, sets ec, and out stays as it was.
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec != std::errc()) return false;
    out = value;
    return true;
}

float ReadDecimal(std::string_view section, std::string_view key, std::u16string_view defaultText,
                  float defaultValue) {
    float value = defaultValue;
    // from_chars also accepts "inf" and "nan", and a NaN would pass through the callers'
    // std::clamp unchanged, so a non-finite value counts as unreadable.
    if (!ParseDecimal(WideToUtf8(ReadText(section, key, defaultText, kDecimalWidth)), value) ||
        !std::isfinite(value))
        return defaultValue;
    return value;
}

void WriteDecimal(std::string_view section, std::string_view key, float value) {
    WriteText(section, key, W(FormatFixed(value, 1)));
}

// The separator has no escape, so an item must not contain "|". "a||b" gives "a", "" and "b"; a
// bar at the very end adds no empty item, because the loop stops when pos reaches the length.
std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> items;
    if (value.empty()) return items;
    size_t pos = 0;
    while (pos < value.size()) {
        const size_t bar = value.find('|', pos);
        if (bar == std::string::npos) {
            items.push_back(value.substr(pos));
            break;
        }
        items.push_back(value.substr(pos, bar - pos));
        pos = bar + 1;
    }
    return items;
}

std::string JoinList(const std::vector<std::string>& items) {
    std::string value;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) value += '|';
        value += items[i];
    }
    return value;
}

std::vector<std::string> ReadList(std::string_view section, std::string_view key) {
    return SplitList(ReadUtf8(section, key, kWhole));
}

void WriteList(std::string_view section, std::string_view key, const std::vector<std::string>& items) {
    WriteUtf8(section, key, JoinList(items));
}

// The fallback need not be in the list: the bar-step functions pass 0, which is not a listed step,
// to test membership.
template <size_t N>
int OneOf(int value, const std::array<int, N>& allowed, int fallback) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end() ? value : fallback;
}

constexpr std::array<int, 7> kNavSteps = {1, 2, 4, 8, 16, 32, 64};
// The index is the older numeric LastTab, so the order must stay: 0 is "Browser" and 3 is
// "AllTracks".
constexpr std::array<std::string_view, 4> kTabNames = {"Browser", "Playlists", "Chains", "AllTracks"};
constexpr int kRecentCount = 10;

std::string RecentKey(int i) { return "Project" + std::to_string(i); }

}  // namespace

// ---- [General] ----

float GetDefaultMasterBPM() { return ReadDecimal("General", "DefaultMasterBPM", u"174", 174.0f); }

std::string DefaultMasterBPMText(float bpm) {
    // A non-finite tempo has no integer part to write.
    if (!std::isfinite(bpm)) return {};
    // Working on the magnitude makes a negative tempo round the same way as a positive one.
    const double magnitude = std::fabs(static_cast<double>(bpm));
    double whole = std::trunc(magnitude);
    int decimal = static_cast<int>((magnitude - whole) * 10.0 + 0.5);
    if (decimal >= 10) {
        whole += 1.0;
        decimal = 0;
    }
    std::string text = FormatFixed(whole, 0);
    if (decimal >= 1 && decimal <= 9) {
        text += '.';
        text += static_cast<char>('0' + decimal);
    }
    // The sign is written on its own so that -0.5 keeps it.
    if (bpm < 0 && text != "0") text.insert(text.begin(), '-');
    return text;
}

void SetDefaultMasterBPM(float bpm) {
    const std::string text = DefaultMasterBPMText(bpm);
    // Empty text marks a non-finite tempo, and the stored tempo then stays.
    if (!text.empty()) WriteText("General", "DefaultMasterBPM", W(text));
}

bool GetDisplayKeysAsCamelot() { return ReadBool("General", "DisplayKeysAsCamelot", false); }
void SetDisplayKeysAsCamelot(bool on) { WriteBool("General", "DisplayKeysAsCamelot", on); }

int GetExportTargets() { return GetInt("General", "ExportTargets", 7); }
void SetExportTargets(int mask) {
    SetInt("General", "ExportTargets", mask);
    detail::RaiseChangeCounter();
}

float GetLastNormalizeTargetLufs() {
    return std::clamp(ReadDecimal("General", "LastNormalizeTargetLufs", u"-8", -8.0f), -40.0f, 0.0f);
}

void SetLastNormalizeTargetLufs(float lufs) {
    // std::clamp returns a NaN unchanged, so a non-finite target is replaced by -8 before the
    // clamp.
    if (!std::isfinite(lufs)) lufs = -8.0f;
    WriteDecimal("General", "LastNormalizeTargetLufs", std::clamp(lufs, -40.0f, 0.0f));
}

float GetLastSessionBPM() {
    const float bpm = ReadDecimal("General", "LastSessionBPM", u"0", 0.0f);
    // 0 is let through, so callers get either 0 or a tempo from 30 to 300; a stored 20 or 400
    // reads as 0.
    if (bpm != 0.0f && (bpm < 30.0f || bpm > 300.0f)) return 0.0f;
    return bpm;
}

bool GetRememberMasterBPM() { return ReadBool("General", "RememberMasterBPM", false); }
void SetRememberMasterBPM(bool on) { WriteBool("General", "RememberMasterBPM", on); }
bool GetShowStartScreen() { return ReadBool("General", "ShowStartScreen", true); }
void SetShowStartScreen(bool on) { WriteBool("General", "ShowStartScreen", on); }
bool GetStreamingEnabled() { return ReadBool("General", "StreamingEnabled", false); }
void SetStreamingEnabled(bool on) { WriteBool("General", "StreamingEnabled", on); }
bool GetUsageTelemetryEnabled() { return ReadBool("General", "UsageTelemetryEnabled", false); }
void SetUsageTelemetryEnabled(bool on) { WriteBool("General", "UsageTelemetryEnabled", on); }

int GetWorkspaceNavStepBars() {
    const int bars = GetInt("General", "WorkspaceNavStepBars", 8);
    // A stored number that is not a listed step, 3 for instance, is overwritten with 8, so this
    // getter can write to the file. That repair does not raise the change counter.
    if (OneOf(bars, kNavSteps, 0) != 0) return bars;
    SetInt("General", "WorkspaceNavStepBars", 8);
    return 8;
}

void SetWorkspaceNavStepBars(int bars) {
    if (OneOf(bars, kNavSteps, 0) == 0) return;
    SetInt("General", "WorkspaceNavStepBars", bars);
    detail::RaiseChangeCounter();
}

// ---- [Audio] ----

float GetMasterVolumeDB() {
    return std::clamp(ReadDecimal("Audio", "MasterVolumeDB", u"-6", -6.0f), -60.0f, 6.0f);
}

void SetMasterVolumeDB(float db) {
    // A non-finite volume leaves the remembered one in place.
    if (!std::isfinite(db)) return;
    WriteDecimal("Audio", "MasterVolumeDB", std::clamp(db, -60.0f, 6.0f));
}

bool HasMasterVolumeDB() {
    // ReadText returns the marker as the default when the key is missing, a case that
    // GetMasterVolumeDB cannot tell from a stored -6. The marker has 8 units against a width of
    // 16, so it is not cut before the comparison.
    return ReadText("Audio", "MasterVolumeDB", u"_NOTSET_", 16) != u"_NOTSET_";
}

float GetDefaultMasterVolumeDB() {
    return std::clamp(ReadDecimal("Audio", "DefaultMasterVolumeDB", u"-6", -6.0f), -60.0f, 6.0f);
}

std::string DefaultMasterVolumeDBText(float db) {
    // Unlike SetMasterVolumeDB, which skips the write, this replaces a non-finite volume by -6, so
    // a batch writer has text to store in that case too.
    if (!std::isfinite(db)) db = -6.0f;
    return FormatFixed(std::clamp(db, -60.0f, 6.0f), 1);
}

void SetDefaultMasterVolumeDB(float db) {
    WriteText("Audio", "DefaultMasterVolumeDB", W(DefaultMasterVolumeDBText(db)));
}

bool GetRememberMasterVolume() { return ReadBool("Audio", "RememberMasterVolume", true); }
void SetRememberMasterVolume(bool on) { WriteBool("Audio", "RememberMasterVolume", on); }

bool LoadAudioSettings(AudioSettings& settings) {
    if (!SettingsFileExists()) return false;
    settings.apiType = GetInt("Audio", "ApiType", 0);
    // A back-end number out of range becomes 0, and an unlisted rate or buffer size becomes 44100
    // or 1024: a stored rate of 22050 loads as 44100.
    if (settings.apiType < 0 || settings.apiType > 2) settings.apiType = 0;
    settings.sampleRate =
        OneOf(GetInt("Audio", "SampleRate", 44100), std::array{44100, 48000, 88200, 96000}, 44100);
    settings.bufferSize = OneOf(GetInt("Audio", "BufferSize", 1024),
                                std::array{128, 256, 512, 1024, 2048, 4096}, 1024);
    settings.deviceId = ReadText("Audio", "DeviceId", u"", kDeviceWidth);
    settings.wasapiDevice = ReadText("Audio", "WasapiDevice", u"", kDeviceWidth);
    settings.asioDevice = ReadText("Audio", "AsioDevice", u"", kDeviceWidth);
    settings.dsDevice = ReadText("Audio", "DsDevice", u"", kDeviceWidth);
    return true;
}

bool SaveAudioSettings(const AudioSettings& settings) {
    // The number texts are named locals so that they outlive the write, whether an entry copies
    // them or points at them. Values are stored unchecked; LoadAudioSettings corrects the numbers
    // on the way back.
    const std::u16string api = W(std::to_string(settings.apiType));
    const std::u16string rate = W(std::to_string(settings.sampleRate));
    const std::u16string buffer = W(std::to_string(settings.bufferSize));
    const platform::IniEntry entries[] = {
        {u"ApiType", api},          {u"DeviceId", settings.deviceId},
        {u"SampleRate", rate},      {u"BufferSize", buffer},
        {u"WasapiDevice", settings.wasapiDevice}, {u"AsioDevice", settings.asioDevice},
        {u"DsDevice", settings.dsDevice}};
    platform::WriteIniStrings(GetSettingsPath(), u"Audio", entries);
    detail::RaiseChangeCounter();
    return true;
}

// Has to list the same keys and value texts as SaveAudioSettings, so that a SetStrings batch
// leaves the same section behind. It only appends: entries already in the vector stay, nothing is
// written yet, and the change counter is not raised here.
void AppendAudioSettingsWrites(const AudioSettings& settings, std::vector<SettingsWrite>& writes) {
    const auto add = [&](const char* key, std::string value) { writes.push_back({"Audio", key, std::move(value)}); };
    add("ApiType", std::to_string(settings.apiType));
    add("DeviceId", WideToUtf8Lossless(settings.deviceId));
    add("SampleRate", std::to_string(settings.sampleRate));
    add("BufferSize", std::to_string(settings.bufferSize));
    add("WasapiDevice", WideToUtf8Lossless(settings.wasapiDevice));
    add("AsioDevice", WideToUtf8Lossless(settings.asioDevice));
    add("DsDevice", WideToUtf8Lossless(settings.dsDevice));
}

// ---- [Analysis], [Workspace], [App] ----

std::string GetGenreProfile() {
    return WideToUtf8(ReadText("Analysis", "GenreProfile", u"dnb", kShortTextWidth));
}
void SetGenreProfile(std::string_view id) { WriteUtf8("Analysis", "GenreProfile", id); }

bool GetUseClassicLogic() { return ReadBool("Workspace", "UseClassicLogic", false); }
void SetUseClassicLogic(bool on) {
    WriteBool("Workspace", "UseClassicLogic", on);
    detail::RaiseChangeCounter();
}

std::string GetLastRunVersion() { return ReadUtf8("App", "LastRunVersion", kVersionWidth); }
void SetLastRunVersion(std::string_view version) { WriteUtf8("App", "LastRunVersion", version); }

bool IsWizardCompleted() {
    // -1 tells a missing key from a stored 0: the stored 0 answers false at once, while a missing
    // or negative value asks the older key.
    const int completed = GetInt("App", "WizardCompleted", -1);
    if (completed >= 0) return completed != 0;
    // Older versions only wrote InitialSetupDone.
    return GetInt("App", "InitialSetupDone", 0) != 0;
}

void SetWizardCompleted(bool done) {
    // Both keys are kept equal, so the fallback in IsWizardCompleted gives the same answer if only
    // the older key is left. The counter rises once, after both writes.
    WriteBool("App", "WizardCompleted", done);
    WriteBool("App", "InitialSetupDone", done);
    detail::RaiseChangeCounter();
}

// ---- [Library], [Audition] ----

std::string GetBrowserFolder() { return ReadUtf8("Library", "BrowserFolder", kWhole); }
void SetBrowserFolder(std::string_view folder) { WriteUtf8("Library", "BrowserFolder", folder); }
std::vector<std::string> GetBrowserExpandedFolders() { return ReadList("Library", "BrowserExpanded"); }
void SetBrowserExpandedFolders(const std::vector<std::string>& folders) {
    WriteList("Library", "BrowserExpanded", folders);
}
std::vector<std::string> GetBrowserFavourites() { return ReadList("Library", "BrowserFavourites"); }
void SetBrowserFavourites(const std::vector<std::string>& folders) {
    WriteList("Library", "BrowserFavourites", folders);
}

int GetLibraryLastTab() {
    const int tab = GetInt("Library", "LastTab", 0);
    return tab >= 0 && tab <= 3 ? tab : 0;
}
// Once LastTabName is set, GetLibraryLastTabName ignores this number.
void SetLibraryLastTab(int tab) { SetInt("Library", "LastTab", tab); }

std::string GetLibraryLastTabName() {
    // A stored name wins and is returned as it is; names are checked only in the setter. Without
    // one, the older number is translated: 2 gives "Chains", and a missing or out-of-range number
    // gives an empty string.
    std::string name = ReadUtf8("Library", "LastTabName", kShortTextWidth);
    if (!name.empty()) return name;
    const int tab = GetInt("Library", "LastTab", -1);
    if (tab < 0 || tab > 3) return {};
    return std::string(kTabNames[static_cast<size_t>(tab)]);
}

void SetLibraryLastTabName(std::string_view name) {
    if (std::find(kTabNames.begin(), kTabNames.end(), name) == kTabNames.end()) return;
    WriteUtf8("Library", "LastTabName", name);
    detail::RaiseChangeCounter();
}

std::string GetAuditionBrowserFolder() { return ReadUtf8("Audition", "BrowserFolder", kWhole); }
void SetAuditionBrowserFolder(std::string_view folder) { WriteUtf8("Audition", "BrowserFolder", folder); }
std::vector<std::string> GetAuditionExpandedFolders() { return ReadList("Audition", "BrowserExpanded"); }
void SetAuditionExpandedFolders(const std::vector<std::string>& folders) {
    WriteList("Audition", "BrowserExpanded", folders);
}

int GetAuditionLastTab() {
    const int tab = GetInt("Audition", "LastTab", 0);
    return tab >= 0 && tab <= 3 ? tab : 0;
}
void SetAuditionLastTab(int tab) { SetInt("Audition", "LastTab", tab); }

// ---- [Export] ----

bool LoadExportSettings(ExportSettings& settings) {
    if (!SettingsFileExists()) return false;
    // Values are read and checked in a local copy, so the caller's record changes only at the end,
    // and an exception on the way leaves it untouched.
    ExportSettings s;
    s.format = GetInt("Export", "Format", 0);
    s.sampleRate = GetInt("Export", "SampleRate", 44100);
    s.bitDepth = GetInt("Export", "BitDepth", 16);
    s.mp3Bitrate = GetInt("Export", "Mp3Bitrate", 320);
    s.embedCues = ReadBool("Export", "EmbedCues", true);
    s.createTracklistTxt = ReadBool("Export", "CreateTracklistTxt", true);
    s.trimMode = GetInt("Export", "TrimMode", 0);
    s.stretchToMaster = ReadBool("Export", "StretchToMaster", true);
    s.djFormatsMask = GetInt("Export", "DjFormatsMask", 5);
    s.lastOutputFolder = ReadUtf8("Export", "LastOutputFolder", kWhole);
    if (s.format != 0 && s.format != 1) s.format = 0;
    // The allowed rates depend on the format, so the format is settled first. A stored 96000 stays
    // for format 0 but becomes 44100 for format 1; with 32000 it is the other way round.
    // mp3Bitrate passes unchecked for format 0, and bitDepth for format 1.
    if (s.format == 0) {
        s.sampleRate = OneOf(s.sampleRate, std::array{44100, 48000, 96000}, 44100);
        s.bitDepth = OneOf(s.bitDepth, std::array{16, 24}, 16);
    } else {
        s.sampleRate = OneOf(s.sampleRate, std::array{32000, 44100, 48000}, 44100);
        s.mp3Bitrate = OneOf(s.mp3Bitrate, std::array{128, 192, 256, 320}, 320);
    }
    if (s.trimMode < 0 || s.trimMode > 2) s.trimMode = 0;
    settings = std::move(s);
    return true;
}

bool SaveExportSettings(const ExportSettings& settings) {
    // A bool converts to int here and is stored as 1 or 0, which ReadBool turns back.
    const auto number = [](int v) { return W(std::to_string(v)); };
    const std::u16string values[] = {
        number(settings.format),           number(settings.sampleRate),
        number(settings.bitDepth),         number(settings.mp3Bitrate),
        number(settings.embedCues),        number(settings.createTracklistTxt),
        number(settings.trimMode),         number(settings.stretchToMaster),
        number(settings.djFormatsMask),    Utf8ToWideLossless(settings.lastOutputFolder)};
    // Entries pick their values by index, so a field added to one array must be added at the
    // matching place in the other.
    const platform::IniEntry entries[] = {
        {u"Format", values[0]},     {u"SampleRate", values[1]},     {u"BitDepth", values[2]},
        {u"Mp3Bitrate", values[3]}, {u"EmbedCues", values[4]},      {u"CreateTracklistTxt", values[5]},
        {u"TrimMode", values[6]},   {u"StretchToMaster", values[7]}, {u"DjFormatsMask", values[8]},
        {u"LastOutputFolder", values[9]}};
    platform::WriteIniStrings(GetSettingsPath(), u"Export", entries);
    return true;
}

// ---- [Updates] ----

bool LoadUpdateSettings(UpdateSettings& settings) {
    if (!SettingsFileExists()) return false;
    settings.autoCheckOnStartup = ReadBool("Updates", "AutoCheckOnStartup", true);
    settings.skippedVersion = ReadUtf8("Updates", "SkippedVersion", kShortTextWidth);
    return true;
}

bool SaveUpdateSettings(const UpdateSettings& settings) {
    const std::u16string version = Utf8ToWideLossless(settings.skippedVersion);
    const platform::IniEntry entries[] = {
        {u"AutoCheckOnStartup", settings.autoCheckOnStartup ? u"1" : u"0"},
        {u"SkippedVersion", version}};
    platform::WriteIniStrings(GetSettingsPath(), u"Updates", entries);
    return true;
}

// ---- [Online] and the update key ----

namespace {

constexpr size_t kMaxHostLength = 253;

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// "https://" host [":" port], where host is a name or an IPv4 address (letters, digits,
// hyphens and dots, no empty label) or an IPv6 address in brackets, and port 1..65535.
bool IsHttpsServerBase(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    // substr clips at the end of a shorter text, so the comparison fails instead of throwing, and
    // the next substr starts within the text. The scheme must be in lower case.
    if (url.substr(0, kScheme.size()) != kScheme) return false;
    std::string_view rest = url.substr(kScheme.size());
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        // The brackets must enclose at least two characters: "[::]" has its close at 3, while
        // "[1]" has it at 2 and is refused. The loop below checks only the characters, not the
        // grouping of the address.
        if (close == std::string_view::npos || close < 3) return false;
        for (const char c : rest.substr(1, close - 1))
            if (platform::HexDigitValue(c) < 0 && c != ':' && c != '.') return false;
        host = rest.substr(0, close + 1);
        rest.remove_prefix(close + 1);
    } else {
        // Without a colon, end is npos and the host is everything left. A path or query would then
        // be part of the host text and is refused, since "/" and "?" are no host characters.
        const size_t end = rest.find(':');
        host = rest.substr(0, end);
        rest.remove_prefix(host.size());
        if (host.empty() || host.size() > kMaxHostLength || host.front() == '.' || host.front() == '-' ||
            host.find("..") != std::string_view::npos)
            return false;
        for (const char c : host)
            if (!IsHostCharacter(c)) return false;
    }
    if (rest.empty()) return true;
    // A colon and one to five digits: this bounds the sum below at 99999, so it cannot overflow,
    // but the port range still has to be tested at the end.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    int port = 0;
    for (const char c : rest.substr(1)) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535;
}

std::string ReadServerBase(std::string_view key, std::string_view defaultValue) {
    std::string value = ReadUtf8("Online", key, kWhole);
    if (value.empty()) return std::string(defaultValue);
    // Dropped before the check, which refuses any slash after the scheme. Only one goes; a second
    // one left behind makes the check fail.
    if (value.back() == '/') value.pop_back();
    if (IsHttpsServerBase(value)) return value;
    Log(kLogWarn, "Settings: [Online] " + std::string(key) + " is not an https server address ('" + value +
                      "') — using the built-in one");
    return std::string(defaultValue);
}

}  // namespace

std::string GetUpdateBaseUrl() { return ReadServerBase("UpdateBaseUrl", "https://updates.quarrytone.invalid"); }
std::string GetStatsPrimaryUrl() { return ReadServerBase("StatsPrimaryUrl", "https://stats.quarrytone.invalid"); }
std::string GetStatsFallbackUrl() {
    return ReadServerBase("StatsFallbackUrl", "https://stats-fallback.quarrytone.invalid");
}
std::string GetBugReportUrl() { return ReadServerBase("BugReportUrl", "https://bugs.quarrytone.invalid"); }

// Until a release key exists: X = SHA-256("Quarrytone update signing key placeholder" followed
// by one zero byte), the first such X that lies on P-256, and Y the even root. A point made from
// a public seed has no known private key, so nothing can be signed for it.
const char kBuiltInSigningKey[] =
    "7b96aa2f6a36d216723bd1e05156c80eeb87f49920a81f46203813034428e333"
    "7f2e54a64b50ca26afb400a2f1aa37de512eaf2ff173593d902ea98ec9575d1a";

std::string GetUpdateSigningKey() {
    // Read whole, so that a text with extra digits is refused for its length instead of being cut
    // down to a fitting one.
    const std::string value = ReadUtf8("Updates", "SigningKey", kWhole);
    if (value.empty()) return kBuiltInSigningKey;
    const auto key = platform::P256PublicKeyFromHex(value);
    // The digits are parsed first, then the point is tested against the curve. The key is written
    // out again in lower case, so a stored copy of the built-in key in capitals still compares
    // equal to kBuiltInSigningKey.
    if (key && platform::IsP256CurvePoint(*key)) return platform::LowerHexText(*key);
    Log(kLogWarn, "Settings: [Updates] SigningKey is not a P-256 public key of 128 hexadecimal digits — "
                  "using the built-in one");
    return kBuiltInSigningKey;
}

// ---- [RecentProjects] ----

std::vector<std::string> GetRecentProjects() {
    std::vector<std::string> projects;
    for (int i = 0; i < kRecentCount; ++i) {
        std::string path = ReadUtf8("RecentProjects", RecentKey(i), kWhole);
        if (path.empty()) continue;
        std::error_code ec;
        // A path that cannot be checked counts as gone, since this form of exists returns false on
        // an error. The slot itself stays in the file until AddRecentProject or
        // ClearRecentProjects rewrites it.
        if (!std::filesystem::exists(path, ec)) continue;
        projects.push_back(std::move(path));
    }
    return projects;
}

void AddRecentProject(std::string_view path) {
    if (path.empty()) return;
    std::vector<std::string> projects = GetRecentProjects();
    // Removing the path before putting it in front moves a known project to the top instead of
    // listing it twice. The comparison is exact.
    std::erase(projects, path);
    projects.insert(projects.begin(), std::string(path));
    // With ten projects and a new one the list has eleven, and the oldest drops out.
    if (projects.size() > kRecentCount) projects.resize(kRecentCount);
    // Both vectors get their full size here, so the strings do not move while entries may refer to
    // them.
    std::vector<std::u16string> values(kRecentCount);
    std::vector<std::u16string> keys(kRecentCount);
    std::vector<platform::IniEntry> entries;
    for (int i = 0; i < kRecentCount; ++i) {
        const size_t n = static_cast<size_t>(i);
        keys[n] = W(RecentKey(i));
        // Slots past the end of the list keep an empty value: with three projects, Project3 to
        // Project9 are blanked, so no older path is left behind in them.
        if (n < projects.size()) values[n] = Utf8ToWideLossless(projects[n]);
        entries.push_back({keys[n], values[n]});
    }
    platform::WriteIniStrings(GetSettingsPath(), u"RecentProjects", entries);
    detail::RaiseChangeCounter();
}

void ClearRecentProjects() {
    std::vector<std::u16string> keys(kRecentCount);
    std::vector<platform::IniEntry> entries;
    for (int i = 0; i < kRecentCount; ++i) {
        keys[static_cast<size_t>(i)] = W(RecentKey(i));
        // Slots are blanked, and GetRecentProjects skips a slot whose value is empty.
        entries.push_back({keys[static_cast<size_t>(i)], u""});
    }
    platform::WriteIniStrings(GetSettingsPath(), u"RecentProjects", entries);
    detail::RaiseChangeCounter();
}

}  // namespace qrtn::Settings
