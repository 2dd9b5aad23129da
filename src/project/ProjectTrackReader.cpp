/*
 * Builds a MixTrack and its source identity from one track object of a project file. ReadTrack
 * settles the path, media status and duration first, because restoring the analysis depends on
 * them. It then reads the track's cache once and takes the analysis from the first source that can
 * supply it: the cache, the library's verified row, the project's beat grid, or the project's bare
 * tempo. The last three are written back to the cache when the audio is a regular file. Cues come
 * from the same cache read, or else from the project.
 */
#include "project/ProjectTrackReader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/SectionDetector.h"
#include "audio/files/AudioFileInfo.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "core/FileIdentity.h"
#include "core/JsonMembers.h"
#include "core/Log.h"
#include "core/Text.h"
#include "library/MediaDb.h"
#include "project/AnalysisLibrary.h"
#include "project/MixTrackLoading.h"
#include "project/ProjectPaths.h"
#include "project/ProjectReader.h"
#include "project/SectionsJson.h"

namespace qrtn::ProjectIO {
namespace {

// Grids generated here count bars of four beats. A grid taken over from the project keeps the bar
// numbers stored with its beats.
constexpr std::int32_t kBeatsPerBar = 4;
constexpr std::int32_t kCurrentLoudnessVersion = 2;
constexpr float kMinTrackGainDb = -24.0f;
constexpr float kMaxTrackGainDb = 12.0f;
constexpr std::uint32_t kWhite = 0xFFFFFF;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ---- Reading values as the format reads them ----
// Missing keys and numbers that are not finite give the key's default; a text that is no number
// reads 0. A container in place of a scalar gives the default, except for the keys the reader
// takes whenever they are present, where it reads 0 (containerIsZero).

const JsonElement* Member(const JsonElement* object, const char* name) {
    // Passes a null object through as a missing member, so callers can look up a key without
    // testing the object first.
    return object != nullptr ? object->GetItemByName(name) : nullptr;
}

bool IsContainer(const JsonElement* object, const char* name) {
    const JsonElement* item = Member(object, name);
    return item != nullptr && !item->IsScalar();
}

double ReadDouble(const JsonElement* object, const char* name, double fallback, bool containerIsZero = false) {
    if (object == nullptr) return fallback;
    if (containerIsZero && IsContainer(object, name)) return 0.0;
    return JsonRead::ReadDouble(object, name, fallback, fallback);
}

float ReadFloat(const JsonElement* object, const char* name, float fallback, bool containerIsZero = false) {
    if (object == nullptr) return fallback;
    if (containerIsZero && IsContainer(object, name)) return 0.0f;
    return JsonRead::ReadReal(object, name, fallback);
}

std::int32_t ReadInt(const JsonElement* object, const char* name, std::int32_t fallback) {
    return object != nullptr ? JsonRead::ReadInt(object, name, fallback) : fallback;
}

bool ReadBool(const JsonElement* object, const char* name) {
    return object != nullptr && JsonRead::ReadBool(object, name);
}

std::string ReadText(const JsonElement* object, const char* name) {
    return object != nullptr ? JsonRead::ReadString(object, name) : std::string();
}

// The longest leading decimal integer of a text; 0 without one or when it does not fit.
std::uint64_t ReadDecimalU64(const JsonElement* object, const char* name) {
    const JsonElement* item = Member(object, name);
    std::string_view s = item != nullptr ? item->Text() : std::string_view();
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    std::uint64_t value = 0;
    // Parsing stops at the first character that is not a digit, so "123abc" gives 123. A minus
    // sign is not accepted for an unsigned value, so "-5" gives 0, as does 18446744073709551616,
    // which is one past the 64-bit range.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
    return ec == std::errc() ? value : 0;
}

// The leading hexadecimal digits of a text; 0 without any.
std::uint32_t ReadHexColor(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::uint32_t value = 0;
    for (char c : text) {
        // The cast to unsigned char is needed because a plain char may be negative for bytes
        // outside ASCII, and isxdigit is undefined for such values.
        if (!std::isxdigit(static_cast<unsigned char>(c))) break;
        const std::uint32_t digit = std::isdigit(static_cast<unsigned char>(c)) != 0
                                        ? static_cast<std::uint32_t>(c - '0')
                                        : static_cast<std::uint32_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        // Older digits are pushed out at the top, so a long text cannot overflow into anything
        // undefined. "1A2B3C4D" ends as 0x1A2B3C4D here and is returned as 0x2B3C4D.
        value = (value << 4) | digit;  // only the low 24 bits are kept
    }
    return value & 0xFFFFFFu;
}

// Elements of an array up to the first missing one.
template <typename Fn>
void ForEachElement(const JsonElement* array, Fn&& fn) {
    if (array == nullptr || !array->IsArray()) return;
    const std::int32_t count = array->ChildCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const JsonElement* element = array->ChildAt(i);
        if (element == nullptr) break;
        fn(*element);
    }
}

// Casting a float outside the range of long long is undefined, hence the size test. NaN and
// infinity fail it too and are printed as floating-point text. A tempo of 127.9 is logged as 127.
std::string BpmText(float bpm) {
    // Truncated to whole beats per minute for the log; far values are printed as they are.
    if (std::fabs(bpm) < 1e9f) return std::to_string(static_cast<long long>(bpm));
    return std::to_string(bpm);
}

std::uint8_t MediaStatusFor(std::string_view stored, bool exists) {
    const std::optional<std::uint8_t> status = MediaStatusFromText(stored);
    if (status) {
        const std::uint8_t s = *status;
        // A stored status holds only where it still fits what is on disk.
        if (exists && (s == kMediaDecodeFailed || s == kMediaUnsupported)) return s;
        if (!exists && (s == kMediaOfflineIgnored || s == kMediaOfflineVolume || s == kMediaDecodeFailed ||
                        s == kMediaUnsupported)) {
            return s;
        }
    }
    // Reached when no status was recognised or the stored one contradicts the disk. A track stored
    // as offline whose file is back becomes online, while a decode failure survives in both cases
    // above.
    return exists ? kMediaOnline : kMediaMissing;
}

void ReadLoudness(const JsonElement& object, TrackLoudness& loudness) {
    // Supplies the fallback of each level below, so the defaults are kept in one place, the type
    // itself.
    const TrackLoudness defaults;
    loudness.integratedLufs = ReadFloat(&object, "integratedLufs", defaults.integratedLufs, true);
    loudness.activeLufs = ReadFloat(&object, "activeLufs", defaults.activeLufs, true);
    loudness.dropLufs = ReadFloat(&object, "dropLufs", defaults.dropLufs, true);
    loudness.dropLufsValid = ReadBool(&object, "dropLufsValid");
    loudness.shortTermMaxLufs = ReadFloat(&object, "shortTermMaxLufs", defaults.shortTermMaxLufs, true);
    loudness.momentaryMaxLufs = ReadFloat(&object, "momentaryMaxLufs", defaults.momentaryMaxLufs, true);
    loudness.lra = ReadFloat(&object, "lra", defaults.lra, true);
    loudness.samplePeakDb = ReadFloat(&object, "samplePeakDb", defaults.samplePeakDb, true);
    loudness.truePeakDbTp = ReadFloat(&object, "truePeakDbTp", defaults.truePeakDbTp, true);
    const JsonElement* version = object.GetItemByName("version");
    // A version that is missing, a container or not readable as an integer becomes 0, which
    // differs from the current version and so counts as stale.
    loudness.version = version == nullptr ? 0 : (version->IsScalar() ? version->AsInt().value_or(0) : 0);
    // Set because the object is there, whatever its fields held; even an empty object marks the
    // track as having loudness, with default levels and version 0.
    loudness.hasLoudness = true;
    if (loudness.version != kCurrentLoudnessVersion) {
        Log(kLogDebug, "ProjectIO: stale loudness version " + std::to_string(loudness.version) + " (current " +
                           std::to_string(kCurrentLoudnessVersion) +
                           ") in .qrtx \xE2\x80\x94 kept for safety-net but consumers will skip");
    }
}

void SnapSections(std::vector<TrackSection>& sections, float bpm, float duration) {
    SectionDetector::SnapSectionsToTrackBounds(sections, bpm, duration);
}

// ---- The analysis sources ----

struct ProjectAnalysisHints {
    // The hints carry what the project file says about the analysis. ReadTrack fills them before a
    // source is chosen, and each restore function takes from them what its own source does not
    // settle.
    bool bpmLocked = false;
    bool userVerified = false;
    float bpm = 0.0f;
    // Still empty when the cache is used: RestoreAnalysis reads it only after finding no cached
    // analysis. RestoreFromCache must therefore take the key from the cache.
    std::string key;
    bool hasGrid = false;  // "beatGrid" read with a tempo above 0
    TrackAnalysis grid;
};

void RestoreFromCache(MixTrack& track, const TrackCacheRead& cache, const ProjectAnalysisHints& hints,
                      MediaDb* library) {
    const CachedAnalysis& cached = cache.analysis;
    track.bpm = cached.bpm;
    track.key = cached.key;
    track.bpmUncertain = cached.bpmUncertain;
    track.bpmLocked = cached.bpmLocked;
    track.analyzed = true;
    // A tempo the user locked in the project wins over an analysis the user never confirmed.
    if (hints.bpmLocked && hints.bpm > 0.0f && !cached.userVerified) {
        // If the cache holds an unconfirmed 128 and the project is locked at 126, the track gets
        // 126 and the grid below is generated at 126. Had the user verified the cached analysis,
        // 128 would stand.
        track.bpm = hints.bpm;
        track.bpmLocked = true;
    }
    // Confirmation from either side is enough for the track, but the choices of tempo and anchor
    // look at the cached flag alone.
    track.userVerified = cached.userVerified || hints.userVerified;

    TrackAnalysis& analysis = track.beatGrid;
    analysis.Clear();
    analysis.bpm = track.bpm;
    // The cached beats are only tested for presence, not copied: the grid is generated again from
    // tempo and anchor, so that it follows a tempo taken from the project. Without cached beats
    // the anchor stays as Clear left it.
    if (!cached.beats.empty()) {
        if (cached.userVerified || !hints.hasGrid) {
            analysis.firstBeatTime = cached.firstBeatTime;
            // The library and grid write-backs store first beat plus offset as one time. The
            // offset must therefore start at 0 here, or it would be counted twice.
            analysis.gridOffset = 0.0f;
        } else {
            // An analysis the user has not verified yields to the anchor saved in the project,
            // where first beat and offset are still separate values.
            analysis.firstBeatTime = hints.grid.firstBeatTime;
            analysis.gridOffset = hints.grid.gridOffset;
        }
    }
    // Tempo and anchor have to be set before this call, since only the duration and the bar length
    // are passed to it.
    analysis.GenerateUniform(track.duration, kBeatsPerBar);

    if (cache.hasSections && !cache.sections.empty()) {
        std::vector<TrackSection> sections = cache.sections;
        // Snapping uses the tempo chosen above, which may be the project's and not the cached one,
        // so that the sections agree with the new grid. It works on a copy because the cache read
        // is const.
        SnapSections(sections, track.bpm, track.duration);
        analysis.sections = std::move(sections);
        Log(kLogDebug, "Loaded " + std::to_string(analysis.sections.size()) + " sections from cache");
    } else if (analysis.isAnalyzed && track.bpm > 0.0f && track.duration > 0.0f) {
        // The library is asked only when the cache has no sections and the track has a generated
        // grid, a tempo and a length to fit them to.
        HydrateSections(track, library);
        if (analysis.sections.empty()) {
            Log(kLogDebug, "No sections in cache for '" + track.title + "' \xE2\x80\x94 deferred to background");
        }
    }
    Log(kLogDebug, "Loaded analysis from cache: " + track.title + " BPM=" + BpmText(track.bpm) +
                       (track.bpmLocked ? "(locked)" : "") + " uncertain=" + (cached.bpmUncertain ? "true" : "false"));
}

// Needs a duration above 0, which RestoreAnalysis checks. Tempo, key, anchor and sections come
// from the library row; the tempo lock is the one thing taken from the project.
void RestoreFromLibrary(MixTrack& track, const VerifiedAnalysis& row, const ProjectAnalysisHints& hints,
                        const TrackCacheRead* writeBack) {
    track.bpm = row.bpm;
    track.key = row.key;
    // Holds whatever the project says, because the row comes from a lookup of verified analyses.
    track.userVerified = true;
    track.bpmLocked = hints.bpmLocked;
    track.bpmUncertain = false;
    track.analyzed = true;

    TrackAnalysis& analysis = track.beatGrid;
    analysis.Clear();
    analysis.bpm = track.bpm;
    analysis.firstBeatTime = row.firstBeatTime;
    analysis.gridOffset = row.gridOffset;
    analysis.GenerateUniform(track.duration, kBeatsPerBar);
    if (!row.sections.empty()) {
        std::vector<TrackSection> sections = row.sections;
        SnapSections(sections, track.bpm, track.duration);
        analysis.sections = std::move(sections);
    }
    // A null writeBack means that the path names no regular file, so the track is restored in
    // memory and no cache is written.
    if (writeBack) {
        const std::vector<float> beats = analysis.GetBeatTimes();
        // The anchor goes out as a single sum: a first beat at 0.25 with an offset of 0.5 is
        // stored as 0.75, and RestoreFromCache later reads that as the first beat with offset 0.
        WriteTrackAnalysisCache(track.filepath, track.bpm, track.key, beats, false, track.bpmLocked,
                                analysis.firstBeatTime + analysis.gridOffset, analysis.sections.get(), true,
                                writeBack);
    }
    Log(kLogInfo, "No cache, restored from library.db verified payload: " + track.filepath);
}

void RestoreFromProjectGrid(MixTrack& track, const ProjectAnalysisHints& hints, MediaDb* library,
                            const TrackCacheRead* writeBack) {
    // The tempo is the one inside the grid, not the track's own "bpm" value, so that it matches
    // the stored beats. It is above 0, as hasGrid requires.
    track.bpm = hints.grid.bpm;
    track.key = hints.key;
    track.bpmLocked = hints.bpmLocked;
    track.userVerified = hints.userVerified;
    track.bpmUncertain = false;
    track.analyzed = true;
    // The stored grid is taken whole and not generated again, so beats that were moved by hand
    // keep their places. It has to be in place before the sections are looked up or snapped.
    track.beatGrid = hints.grid;

    TrackAnalysis& analysis = track.beatGrid;
    // Sections stored in the project come first; the library is consulted only when there are
    // none.
    if (analysis.sections.empty()) {
        HydrateSections(track, library);
    } else {
        std::vector<TrackSection> sections = analysis.sections.get();
        SnapSections(sections, track.bpm, track.duration);
        analysis.sections = std::move(sections);
    }
    if (writeBack) {
        const std::vector<float> beats = analysis.GetBeatTimes();
        // Stores the same sum of offset and first beat as the library restore. The verified flag
        // is the project's own here, so an unconfirmed grid stays unconfirmed in the cache.
        WriteTrackAnalysisCache(track.filepath, track.bpm, track.key, beats, false, track.bpmLocked,
                                analysis.gridOffset + analysis.firstBeatTime, analysis.sections.get(),
                                track.userVerified, writeBack);
    }
    Log(kLogInfo, "No cache, restored from .qrtx beatGrid: " + track.filepath);
}

// The last source with any data: only tempo, key and flags are known. Unlike the library and grid
// restores it is also reached with a duration of 0, so it must not rely on a length.
void RestoreFromProjectTempo(MixTrack& track, const ProjectAnalysisHints& hints, const TrackCacheRead* writeBack) {
    track.bpm = hints.bpm;
    track.bpmLocked = hints.bpmLocked;
    track.userVerified = hints.userVerified;
    track.key = hints.key;
    track.bpmUncertain = false;
    track.analyzed = true;

    TrackAnalysis& analysis = track.beatGrid;
    analysis.Clear();
    analysis.bpm = track.bpm;
    // A bare tempo does not say where the beats fall, so the grid is anchored at the start of the
    // track.
    analysis.firstBeatTime = 0.0f;
    analysis.GenerateUniform(track.duration, kBeatsPerBar);
    if (writeBack) {
        CachedAnalysis cached;
        cached.bpm = track.bpm;
        cached.key = track.key;
        cached.beats = analysis.GetBeatTimes();
        cached.bpmUncertain = false;
        cached.bpmLocked = track.bpmLocked;
        cached.firstBeatTime = analysis.firstBeatTime;
        cached.userVerified = track.userVerified;
        // The section list is passed empty because this source has none to offer.
        UpdateCachedAnalysisAndSections(track.filepath, cached, {}, writeBack);
    }
    Log(kLogInfo, "No cache, restored from project BPM safety net: BPM=" + BpmText(track.bpm) +
                      (track.bpmLocked ? "(locked)" : "") + " Key=" + track.key + " for " + track.filepath);
}

void RestoreAnalysis(MixTrack& track, const JsonElement& element, const ProjectAnalysisHints& projectHints,
                     const ProjectReadContext& context, const TrackCacheRead& cache, bool isRegularFile) {
    // A cached analysis ends the search at once. The library is then not queried for a verified
    // row, and nothing is written back.
    if (cache.hasAnalysis) {
        RestoreFromCache(track, cache, projectHints, context.library);
        return;
    }
    // A copy, because the caller's hints are const and the key still has to be added for the
    // sources below.
    ProjectAnalysisHints hints = projectHints;
    hints.key = ReadText(&element, "key");
    // The cache is written back only beside real audio: a stored path that names nothing (or
    // a folder, pipe or device) never gets a cache file made for it.
    const TrackCacheRead* writeBack = isRegularFile ? &cache : nullptr;

    const VerifiedAnalysis row = LoadVerifiedAnalysisFromDb(context.library, track.filepath);
    // Library row and project grid both need a known length. With duration 0 and a project tempo
    // of 128, both branches are passed over and the track is restored from the tempo alone, even
    // if a row was found.
    if (row.found && track.duration > 0.0f) {
        RestoreFromLibrary(track, row, hints, writeBack);
    } else if (hints.hasGrid && track.duration > 0.0f) {
        RestoreFromProjectGrid(track, hints, context.library, writeBack);
    } else if (hints.bpm > 0.0f) {
        RestoreFromProjectTempo(track, hints, writeBack);
    } else {
        // No source had anything usable. The fields are reset explicitly so that the track is
        // plainly unanalysed; loading goes on, and this is not treated as an error.
        track.bpm = 0.0f;
        track.bpmLocked = false;
        track.key.clear();
        track.analyzed = false;
        Log(kLogWarn, "No analysis cache or project data for: " + track.filepath);
    }
}

}  // namespace

// Starts from the path as the project wrote it, before it is resolved against the project folder.
// Stored identity values then replace that start, but an empty path or name does not, so a partial
// identity still has both.
SourceIdentity ReadSourceIdentity(const JsonElement* element, std::string_view rawPath) {
    SourceIdentity identity;
    identity.originalFilePath = LocalPathForm(rawPath);
    identity.fileName = SlashFileNameView(identity.originalFilePath);
    const JsonElement* stored = Member(element, "sourceIdentity");
    if (stored != nullptr && stored->IsObject()) {
        const std::string original = ReadText(stored, "originalFilePath");
        if (!original.empty()) identity.originalFilePath = LocalPathForm(original);
        std::string fileName = ReadText(stored, "fileName");
        if (!fileName.empty()) identity.fileName = std::move(fileName);
        // Size and time are parsed from their digits as 64-bit integers. Going through a double
        // would lose exactness above 2 to the power of 53.
        identity.fileSize = ReadDecimalU64(stored, "fileSize");
        identity.modifiedTimeUtc = ReadDecimalU64(stored, "modifiedTimeUtc");
        identity.audioFingerprint = ParseHexU64(ReadText(stored, "audioFingerprint"));
        identity.duration = ReadDouble(stored, "duration", 0.0);
        identity.sampleRate = ReadInt(stored, "sampleRate", 0);
        identity.channels = ReadInt(stored, "channels", 0);
    } else {
        const float duration = ReadFloat(element, "duration", 0.0f);
        // Without an identity object the track's own duration is used. Zero or a negative value
        // leaves the identity's default.
        if (duration > 0.0f) identity.duration = duration;
    }
    return identity;
}

// Returns false before touching the curve when the element is missing or no object. For an object
// without a "nodes" array the curve ends up cleared, with only its preset and flag read.
bool ReadAutomationCurve(const JsonElement* element, AutomationCurve& curve) {
    if (element == nullptr || !element->IsObject()) return false;
    curve.Clear();
    // The nodes are the curve; the preset that made them is kept so that saving again writes
    // the file as it was read.
    curve.preset = ReadInt(element, "preset", 0);
    const JsonElement* nodes = element->GetItemByName("nodes");
    if (nodes != nullptr && nodes->IsArray()) {
        std::vector<AutomationNode> list;
        list.reserve(static_cast<std::size_t>(nodes->ChildCount()));
        ForEachElement(nodes, [&](const JsonElement& node) {
            const float time = ReadFloat(&node, "time", 0.0f);
            const float value = ReadFloat(&node, "value", 0.5f);
            // A node without a value sits at 0.5, and values are held to the range 0 to 1, so a
            // stored 1.3 becomes 1.
            list.push_back({time, std::clamp(value, 0.0f, 1.0f), ReadInt(&node, "curve", kCurveLinear)});
        });
        curve.nodes = std::move(list);
        // The file may list nodes in any order, so they are sorted before they are thinned out.
        curve.SortNodes();
        curve.Decimate(2, 0.001f);
    }
    curve.userAuthored = ReadBool(element, "userAuthored");
    return true;
}

bool ReadTrackAutomation(const JsonElement* element, MixTrack& track) {
    if (element == nullptr || !element->IsObject()) return false;
    TrackAutomation& automation = track.automation;
    // The result is ignored on purpose: a missing curve stays as the track had it, and the other
    // curves are still read.
    ReadAutomationCurve(element->GetItemByName("volume"), automation.volume);
    ReadAutomationCurve(element->GetItemByName("lowEQ"), automation.lowEQ);
    ReadAutomationCurve(element->GetItemByName("midEQ"), automation.midEQ);
    ReadAutomationCurve(element->GetItemByName("highEQ"), automation.highEQ);
    automation.showLowEQ = ReadBool(element, "showLowEQ");
    automation.showMidEQ = ReadBool(element, "showMidEQ");
    automation.showHighEQ = ReadBool(element, "showHighEQ");
    automation.activeParam = ReadInt(element, "activeParam", 0);
    return true;
}

// True means that an object was read, not that the grid is usable: the tempo may be 0 and the
// beats absent. ReadTrack therefore checks the tempo itself before it sets hasGrid.
bool ReadBeatGrid(const JsonElement* element, TrackAnalysis& analysis) {
    if (element == nullptr || !element->IsObject()) return false;
    analysis.Clear();
    analysis.bpm = ReadFloat(element, "bpm", 0.0f);
    analysis.firstBeatTime = ReadFloat(element, "firstBeatTime", 0.0f);
    analysis.gridOffset = ReadFloat(element, "gridOffset", 0.0f);
    analysis.isAnalyzed = ReadBool(element, "isAnalyzed");
    analysis.isManuallyEdited = ReadBool(element, "isManuallyEdited");

    std::vector<TrackBeat> beats;
    ForEachElement(element->GetItemByName("beats"), [&](const JsonElement& e) {
        // The second value of a beat is not read from the file; each beat gets 1.0.
        beats.push_back({ReadFloat(&e, "time", 0.0f), 1.0f, ReadBool(&e, "isDownbeat"), ReadInt(&e, "barNumber", 0),
                         ReadInt(&e, "beatInBar", 1)});
    });
    std::vector<TrackDrop> drops;
    ForEachElement(element->GetItemByName("drops"), [&](const JsonElement& e) {
        drops.push_back({ReadFloat(&e, "time", 0.0f), ReadFloat(&e, "energyJump", 0.0f), ReadInt(&e, "barNumber", 0)});
    });
    std::vector<TrackSection> sections;
    ForEachElement(element->GetItemByName("sections"), [&](const JsonElement& e) {
        TrackSection s;
        s.type = ReadInt(&e, "type", 0);
        s.startTime = ReadFloat(&e, "startTime", 0.0f);
        s.endTime = ReadFloat(&e, "endTime", 0.0f);
        s.sectionNumber = ReadInt(&e, "sectionNumber", 1);
        s.startBar = ReadInt(&e, "startBar", 0);
        s.confidence = ReadFloat(&e, "confidence", 0.0f);
        s.avgEnergy = ReadFloat(&e, "avgEnergy", 0.0f);
        s.avgSubBass = ReadFloat(&e, "avgSubBass", 0.0f);
        sections.push_back(s);
    });
    // Lists that came out empty are not assigned, so those members stay as Clear left them.
    if (!beats.empty()) analysis.beats = std::move(beats);
    if (!drops.empty()) analysis.drops = std::move(drops);
    if (!sections.empty()) analysis.sections = std::move(sections);
    return true;
}

void ReadCueMarkers(const JsonElement* trackElement, MixTrack& track) {
    const JsonElement* markers = Member(trackElement, "cueMarkers");
    // A missing or empty array leaves the track's markers alone. A filled one replaces them, even
    // with an empty list when none of its cues qualifies.
    if (markers == nullptr || !markers->IsArray() || markers->ChildCount() == 0) return;
    std::vector<TrackCue> cues;
    ForEachElement(markers, [&](const JsonElement& e) {
        TrackCue cue;
        cue.time = ReadDouble(&e, "t", 0.0);
        cue.hotSlot = ReadInt(&e, "hot", -1);
        cue.name = ReadText(&e, "name");
        const std::string color = ReadText(&e, "color");
        // White is for a missing or empty colour only. A text that has no leading hexadecimal
        // digits reads as 0.
        cue.color = color.empty() ? kWhite : ReadHexColor(color);
        // Anything but "manual", a missing source included, counts as automatic. Such a cue is
        // kept only if it is locked or was edited by the user.
        cue.source = ReadText(&e, "src") == "manual" ? kCueSourceManual : kCueSourceAuto;
        cue.kind = CueKindFromText(ReadText(&e, "kind"));
        cue.lock = ReadBool(&e, "lock");
        cue.userEdited = ReadBool(&e, "ue");
        // Automatic cues are made again by analysis; only the user's own are kept.
        if (cue.source == kCueSourceManual || cue.lock || cue.userEdited) cues.push_back(std::move(cue));
    });
    track.cueMarkers = std::move(cues);
}

void HydrateSections(MixTrack& track, MediaDb* library) {
    // The qualified name calls the function of the outer namespace, which does the lookup and
    // returns the number of sections; this one adds the log line.
    const std::size_t count = qrtn::HydrateSections(track, library, track.filepath);
    if (count > 0) {
        Log(kLogInfo, "ProjectIO: hydrated " + std::to_string(count) + " sections from library.db for " + track.filepath);
    }
}

// False only when the element is no object; other damage gives default values and the track still
// loads. The track should be freshly constructed, since gain, automatic gain and loudness are
// written only when their keys are present.
bool ReadTrack(const JsonElement* element, MixTrack& track, SourceIdentity& identity,
               const ProjectReadContext& context) {
    if (element == nullptr || !element->IsObject()) return false;
    const JsonElement* e = element;

    track.trackId = ReadInt(e, "trackId", 0);
    const std::string rawPath = ReadText(e, "filepath");
    // The resolved path is used for file, cache and library access; the raw one goes on to the
    // identity, which records the path as stored.
    track.filepath = ResolveMediaPath(rawPath, context.projectFolder);

    identity = ReadSourceIdentity(e, rawPath);
    track.sourceIdentity = identity;

    // One test serves two decisions: the media status here, and later whether a cache file may be
    // written.
    const bool isRegularFile = IsRegularFile(track.filepath);
    track.mediaStatus = MediaStatusFor(ReadText(e, "mediaStatus"), isRegularFile);

    track.deckIndex = ReadInt(e, "deckIndex", 0);
    track.startTime = ReadFloat(e, "startTime", 0.0f);
    const JsonElement* positioned = e->GetItemByName("isPositioned");
    // Without the key, a start time of 0 or more counts as positioned and -1 does not. The start
    // time must therefore be read first.
    track.isPositioned = positioned != nullptr ? positioned->IsTrue() : track.startTime >= 0.0f;
    track.bodyUserEdited = ReadBool(e, "bodyUserEdited");
    track.cutInTrackTime = ReadFloat(e, "cutInTrackTime", kUnsetTime, true);
    track.cutOutTrackTime = ReadFloat(e, "cutOutTrackTime", kUnsetTime, true);

    ReadTrackAutomation(e->GetItemByName("automation"), track);

    if (e->GetItemByName("trackGainDb") != nullptr) {
        // Gain is limited to -24 to 12 dB, so a stored 20 becomes 12. Without the key the track
        // keeps its default.
        track.trackGainDb = std::clamp(ReadFloat(e, "trackGainDb", 0.0f, true), kMinTrackGainDb, kMaxTrackGainDb);
    }
    if (const JsonElement* autoGain = e->GetItemByName("loudnessAutoEnabled")) {
        track.loudnessAutoEnabled = autoGain->IsTrue();
    }
    if (const JsonElement* loudness = e->GetItemByName("loudness"); loudness != nullptr && loudness->IsObject()) {
        ReadLoudness(*loudness, track.loudness);
    }

    // Artist and title are derived from the resolved file name on each load. This must precede the
    // analysis, whose log lines use the title.
    ParseArtistTitle(FileNameFromPath(track.filepath), track.artist, track.title);

    float duration = ReadFloat(e, "duration", 0.0f);
    // The identity's duration steps in when the track has none. The FLT_MAX bound keeps the
    // conversion from double to float in range.
    if (!(duration > 0.0f) && identity.duration > 0.0 && identity.duration <= FLT_MAX) {
        duration = static_cast<float>(identity.duration);
    }
    if (duration > 0.0f) {
        track.duration = duration;
        // A duration known from the project spares a look into the audio file. Rate and channels
        // replace the track's defaults only when the identity knows them.
        if (identity.sampleRate > 0) track.sampleRate = identity.sampleRate;
        if (identity.channels > 0) track.channels = identity.channels;
    } else {
        std::int32_t sampleRate = 0;
        std::int32_t channels = 0;
        // Queried only when the project gave no length. If this yields none either, the analysis
        // can come only from the cache or the project's tempo.
        track.duration = QueryAudioFileInfo(track.filepath, sampleRate, channels);
        track.sampleRate = sampleRate;
        track.channels = channels;
    }

    ProjectAnalysisHints hints;
    hints.bpmLocked = ReadBool(e, "bpmLocked");
    hints.userVerified = ReadBool(e, "userVerified");
    hints.bpm = ReadFloat(e, "bpm", 0.0f);
    track.sectionsLocked = ReadBool(e, "sectionsLocked");
    // A grid without a tempo above 0 is left unused, though its values were read into the hints.
    if (ReadBeatGrid(e->GetItemByName("beatGrid"), hints.grid) && hints.grid.bpm > 0.0f) hints.hasGrid = true;

    // The cache is read once for the analysis, the sections and the cues, and written back at
    // most once.
    const TrackCacheRead cache = ReadTrackCache(track.filepath);
    // Comes after path, title and duration are set, as the restore functions read them from the
    // track.
    RestoreAnalysis(track, *e, hints, context, cache, isRegularFile);

    // Cached cues replace the project's as a whole; the two lists are not merged. The project's
    // cues are read only when the cache has none.
    if (cache.hasCues && !cache.cues.empty()) {
        Log(kLogDebug, "Loaded " + std::to_string(cache.cues.size()) + " cues from .qrtnpk cache");
        track.cueMarkers = cache.cues;
    } else {
        ReadCueMarkers(e, track);
    }
    return true;
}

}  // namespace qrtn::ProjectIO
