/*
 * Turns the mix held by a MixModel into the JSON text of a project file and puts that text on
 * disk. SavePreflight drives a save: the model reports its invariants, SerializeProject builds the
 * whole text in memory, and only then does WriteJsonToFile touch the target. SerializeProject
 * gathers a borrowed view of the model, renumbers the tracks without the previews, and runs small
 * writers in file order on one shared JsonWriter. Each call states whether its member is the last
 * of its parent, so every object here ends with a member that is written unconditionally; a new
 * optional member must go before it.
 */
#include "project/ProjectWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/FileIdentity.h"
#include "core/JsonWriter.h"
#include "core/Log.h"
#include "model/AutomationCurveJson.h"
#include "model/MixModel.h"
#include "platform/FileWrite.h"
#include "project/ProjectPaths.h"

namespace qrtn {
namespace ProjectIO {
namespace {

// Everything of the model that a project file holds. SavedMixOf is the one place that knows
// where these live in the model.
struct SavedMix {
    float masterBPM = 0.0f;
    // A view of the model's own id text, not a copy.
    std::string_view analysisProfileId;
    bool normalizeMixEnabled = false;
    float normalizeTargetLufs = 0.0f;
    std::int32_t normalizeMeasureMode = 0;
    bool normalizePeakSafe = false;
    float normalizePeakCeilingDbtp = 0.0f;
    float normalizeMaxBoostDb = 0.0f;
    bool firstTrackLocked = false;
    bool lastTrackLocked = false;
    std::int32_t nextGroupId = 0;
    // Tracks and items are borrowed from the model and still hold the previews and the model's own
    // track indexes; SerializeProject does the filtering and renumbering.
    std::span<const MixTrack> tracks;
    std::span<const TrackItem> items;
    // Null only until SavedMixOf sets it; ExpectedBytes and SerializeProject dereference it
    // without a check.
    const std::map<TrackPairKey, TransitionModifier>* modifiers = nullptr;
    // The vector belongs to this struct, so the ChainRecord pointers that SerializeProject
    // collects stay valid as long as its SavedMix does.
    std::vector<ChainRecord> chains;
};

// The result points into m for the profile id, tracks, items and modifiers, so m must outlive it
// and must not be changed while it is in use.
SavedMix SavedMixOf(const MixModel& m) {
    SavedMix s;
    s.masterBPM = m.doc.masterBPM;
    s.analysisProfileId = m.doc.genreProfile.id;
    s.normalizeMixEnabled = m.doc.normalizeMixEnabled;
    s.normalizeTargetLufs = m.doc.normalizeTargetLufs;
    s.normalizeMeasureMode = m.doc.normalizeMeasureMode;
    s.normalizePeakSafe = m.doc.normalizePeakSafe;
    s.normalizePeakCeilingDbtp = m.doc.normalizePeakCeilingDbtp;
    s.normalizeMaxBoostDb = m.doc.normalizeMaxBoostDb;
    s.firstTrackLocked = m.doc.firstTrackLocked;
    s.lastTrackLocked = m.doc.lastTrackLocked;
    s.nextGroupId = m.doc.nextGroupId;
    s.tracks = m.doc.tracks;
    s.items = m.doc.items;
    s.modifiers = &m.doc.transitionModifiers;
    s.chains = m.GetAllChains();
    return s;
}

// JSON has no spelling for NaN or infinity, so callers name the finite number to be saved in their
// place.
float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Gives every double in the file the same last argument, 9: the source duration, the two cut times
// and the cue times.
void WriteDoubleMember(JsonWriter& w, std::string_view name, double value, bool isLast) {
    w.WriteDouble(name, value, isLast, 9);
}

// The format must consume exactly one unsigned long long. The widest use here, 16 hex digits and
// the terminator, takes 17 of the 24 bytes; snprintf would cut longer text short instead of
// overrunning the buffer.
std::string Hex(const char* format, unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void WriteProjectInfo(JsonWriter& w, std::time_t savedAt) {
    std::tm utc{};
    // The trailing Z in the stamp claims UTC, so the time has to be broken down with gmtime_r and
    // not with a local-time function. The stamp is 20 characters long for a four-digit year, which
    // leaves room in the 32 bytes.
    gmtime_r(&savedAt, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    w.BeginObject("projectInfo");
    w.WriteInt("formatVersion", kFormatVersion, false);
    w.WriteInt("ccCanvasEpoch", kCanvasEpoch, false);
    w.WriteString("appVersion", kAppVersion, false);
    w.WriteString("createdAt", stamp, false);
    w.WriteString("modifiedAt", stamp, true);
    w.EndObject(false);
}

void WriteMixSettings(JsonWriter& w, const SavedMix& mix) {
    w.BeginObject("mixSettings");
    w.WriteFloat("masterBPM", mix.masterBPM, false);
    w.WriteString("analysisProfileId", mix.analysisProfileId, false);
    w.WriteBool("normalizeMixEnabled", mix.normalizeMixEnabled, false);
    // A target that is not finite is saved as -8; the peak ceiling and the maximum boost below
    // fall back to -1 and 6 in the same way.
    w.WriteFloat("normalizeTargetLufs", FiniteOr(mix.normalizeTargetLufs, -8.0f), false);
    w.WriteInt("normalizeMeasureMode", mix.normalizeMeasureMode, false);
    w.WriteBool("normalizePeakSafe", mix.normalizePeakSafe, false);
    w.WriteFloat("normalizePeakCeilingDbtp", FiniteOr(mix.normalizePeakCeilingDbtp, -1.0f), false);
    w.WriteFloat("normalizeMaxBoostDb", FiniteOr(mix.normalizeMaxBoostDb, 6.0f), false);
    w.WriteBool("firstTrackLocked", mix.firstTrackLocked, false);
    w.WriteBool("lastTrackLocked", mix.lastTrackLocked, false);
    w.WriteInt("nextGroupId", mix.nextGroupId, true);
    w.EndObject(false);
}

// One filled field is enough. A record with nothing but empty or zero fields gives false, and
// WriteTrack then leaves out the whole sourceIdentity object. A negative duration, sample rate or
// channel count also counts as not filled.
bool HasSourceIdentity(const SourceIdentity& id) {
    return !id.originalFilePath.empty() || !id.fileName.empty() || id.fileSize != 0 || id.modifiedTimeUtc != 0 ||
           id.audioFingerprint != 0 || id.duration > 0.0 || id.sampleRate > 0 || id.channels > 0;
}

void WriteSourceIdentity(JsonWriter& w, const MixTrack& track) {
    const SourceIdentity& id = track.sourceIdentity;
    w.BeginObject("sourceIdentity");
    // A partly filled identity is completed from the track: a missing path becomes the track's
    // filepath, and a missing name the file name part of it.
    w.WriteString("originalFilePath", id.originalFilePath.empty() ? track.filepath : id.originalFilePath, false);
    w.WriteString("fileName", id.fileName.empty() ? FileNameOfPath(track.filepath) : id.fileName, false);
    // Size and time are written as decimal text because a JSON reader that keeps numbers as
    // doubles loses exact integers above 2^53.
    w.WriteString("fileSize", std::to_string(id.fileSize), false);
    w.WriteString("modifiedTimeUtc", std::to_string(id.modifiedTimeUtc), false);
    // Padded to 16 digits, so a fingerprint of 0x1a2b is written as 0000000000001a2b.
    w.WriteString("audioFingerprint", Hex("%016llx", id.audioFingerprint), false);
    if (id.duration > 0.0) WriteDoubleMember(w, "duration", id.duration, false);
    if (id.sampleRate > 0) w.WriteInt("sampleRate", id.sampleRate, false);
    // Duration and sample rate may be missing, so channels has to close the object in either case;
    // an unknown count is written as null instead of being dropped.
    if (id.channels >= 1) {
        w.WriteInt("channels", id.channels, true);
    } else {
        w.WriteNull("channels", true);
    }
    w.EndObject(false);
}

// Called only when hasLoudness is set. Values that are not finite become -70 for the loudness
// figures, 0 for lra and -120 for the two peaks.
void WriteLoudness(JsonWriter& w, const TrackLoudness& l) {
    w.BeginObject("loudness");
    w.WriteFloat("integratedLufs", FiniteOr(l.integratedLufs, -70.0f), false);
    w.WriteFloat("activeLufs", FiniteOr(l.activeLufs, -70.0f), false);
    w.WriteFloat("dropLufs", FiniteOr(l.dropLufs, -70.0f), false);
    w.WriteBool("dropLufsValid", l.dropLufsValid, false);
    w.WriteFloat("shortTermMaxLufs", FiniteOr(l.shortTermMaxLufs, -70.0f), false);
    w.WriteFloat("momentaryMaxLufs", FiniteOr(l.momentaryMaxLufs, -70.0f), false);
    w.WriteFloat("lra", FiniteOr(l.lra, 0.0f), false);
    w.WriteFloat("samplePeakDb", FiniteOr(l.samplePeakDb, -120.0f), false);
    w.WriteFloat("truePeakDbTp", FiniteOr(l.truePeakDbTp, -120.0f), false);
    w.WriteInt("version", l.version, true);
    w.EndObject(false);
}

// The three lists keep the order of the model and are written even when empty. In each, the
// element whose index plus one equals the size is the last one.
void WriteBeatGrid(JsonWriter& w, const TrackAnalysis& g) {
    w.BeginObject("beatGrid");
    w.WriteFloat("bpm", g.bpm, false);
    w.WriteFloat("firstBeatTime", g.firstBeatTime, false);
    w.WriteFloat("gridOffset", g.gridOffset, false);
    w.WriteBool("isAnalyzed", g.isAnalyzed, false);
    w.WriteBool("isManuallyEdited", g.isManuallyEdited, false);
    w.BeginArray("beats");
    for (size_t i = 0; i < g.beats.size(); ++i) {
        const TrackBeat& b = g.beats[i];
        w.BeginElement();
        w.WriteFloat("time", b.time, false);
        w.WriteBool("isDownbeat", b.isDownbeat, false);
        w.WriteInt("barNumber", b.barNumber, false);
        w.WriteInt("beatInBar", b.beatInBar, true);
        w.EndObject(i + 1 == g.beats.size());
    }
    w.EndArray(false);
    w.BeginArray("drops");
    for (size_t i = 0; i < g.drops.size(); ++i) {
        const TrackDrop& d = g.drops[i];
        w.BeginElement();
        w.WriteFloat("time", d.time, false);
        w.WriteFloat("energyJump", d.energyJump, false);
        w.WriteInt("barNumber", d.barNumber, true);
        w.EndObject(i + 1 == g.drops.size());
    }
    w.EndArray(false);
    w.BeginArray("sections");
    for (size_t i = 0; i < g.sections.size(); ++i) {
        const TrackSection& s = g.sections[i];
        w.BeginElement();
        w.WriteInt("type", s.type, false);
        w.WriteFloat("startTime", s.startTime, false);
        w.WriteFloat("endTime", s.endTime, false);
        w.WriteInt("sectionNumber", s.sectionNumber, false);
        w.WriteInt("startBar", s.startBar, false);
        w.WriteFloat("confidence", s.confidence, false);
        w.WriteFloat("avgEnergy", s.avgEnergy, false);
        w.WriteFloat("avgSubBass", s.avgSubBass, true);
        w.EndObject(i + 1 == g.sections.size());
    }
    // The sections array is the last member of beatGrid, hence true here, while the object itself
    // is followed by cueMarkers in the track.
    w.EndArray(true);
    w.EndObject(false);
}

// Automatic cues come back with the next analysis; only the user's are worth keeping.
bool IsSavedCue(const TrackCue& c) { return c.source == kCueSourceManual || c.lock || c.userEdited; }

void WriteCueMarkers(JsonWriter& w, const CowVector<TrackCue>& cues) {
    // The cues are filtered before anything is written because the last saved one must be known in
    // advance: if cues 0 and 2 of five are saved, cue 2 has to be marked as last. The pointers
    // refer to cues, which stays unchanged here.
    std::vector<const TrackCue*> saved;
    for (size_t i = 0; i < cues.size(); ++i) {
        if (IsSavedCue(cues[i])) saved.push_back(&cues[i]);
    }
    w.BeginArray("cueMarkers");
    for (size_t i = 0; i < saved.size(); ++i) {
        const TrackCue& c = *saved[i];
        w.BeginElement();
        WriteDoubleMember(w, "t", c.time, false);
        w.WriteInt("hot", c.hotSlot, false);
        w.WriteString("name", c.name, false);
        // The mask keeps the low 24 bits, so the text always has six digits: 0xFF12AB34 is written
        // as 12AB34.
        w.WriteString("color", Hex("%06llX", c.color & 0xFFFFFFu), false);
        w.WriteString("src", CueSourceText(c.source), false);
        w.WriteString("kind", CueKindText(c.kind), false);
        w.WriteBool("lock", c.lock, false);
        w.WriteBool("ue", c.userEdited, true);
        w.EndObject(i + 1 == saved.size());
    }
    w.EndArray(true);
}

// Members that carry no information are skipped, such as a bpm of 0 or a lock that is off. The
// cueMarkers array written at the end is never skipped, so the optional members before it can all
// pass false for isLast.
void WriteTrack(JsonWriter& w, const MixTrack& t, std::string_view folder, bool isLast) {
    w.BeginElement();
    w.WriteInt("trackId", t.trackId, false);
    // Without a folder the path is written just as the track holds it.
    w.WriteString("filepath", folder.empty() ? std::string(t.filepath) : MakeRelativePath(t.filepath, folder),
                  false);
    if (t.bpm > 0.0f) w.WriteFloat("bpm", t.bpm, false);
    // The text "..." counts as no key, just like an empty one.
    if (!t.key.empty() && t.key != "...") w.WriteString("key", t.key, false);
    if (t.duration > 0.0f) w.WriteFloat("duration", t.duration, false);
    if (t.bpmLocked) w.WriteBool("bpmLocked", true, false);
    if (t.sectionsLocked) w.WriteBool("sectionsLocked", true, false);
    if (t.userVerified) w.WriteBool("userVerified", true, false);
    if (HasSourceIdentity(t.sourceIdentity)) WriteSourceIdentity(w, t);
    // An online track has no mediaStatus member. A status for which MediaStatusText gives empty
    // text is written with the text for online.
    if (t.mediaStatus != kMediaOnline) {
        const std::string_view status = MediaStatusText(t.mediaStatus);
        w.WriteString("mediaStatus", status.empty() ? MediaStatusText(kMediaOnline) : status, false);
    }
    w.WriteInt("deckIndex", t.deckIndex, false);
    w.WriteFloat("startTime", t.startTime, false);
    w.WriteBool("isPositioned", t.isPositioned, false);
    // The cut times are written only together with their flag, so a track whose body was not
    // edited carries none of the three.
    if (t.bodyUserEdited) {
        w.WriteBool("bodyUserEdited", true, false);
        WriteDoubleMember(w, "cutInTrackTime", t.cutInTrackTime, false);
        WriteDoubleMember(w, "cutOutTrackTime", t.cutOutTrackTime, false);
    }
    // A gain within 0.0001 dB of zero counts as none: 0.00005 is left out, -1.5 is written. NaN
    // fails the comparison and is left out too.
    if (std::fabs(t.trackGainDb) > 0.0001f) w.WriteFloat("trackGainDb", t.trackGainDb, false);
    // Written only when switched off, so a missing member stands for enabled.
    if (!t.loudnessAutoEnabled) w.WriteBool("loudnessAutoEnabled", false, false);
    if (t.loudness.hasLoudness) WriteLoudness(w, t.loudness);
    WriteTrackAutomation(w, t.automation, false);
    WriteBeatGrid(w, t.beatGrid);
    WriteCueMarkers(w, t.cueMarkers);
    w.EndObject(isLast);
}

void WriteTrackItem(JsonWriter& w, const TrackItem& item, std::int32_t trackIndex, bool isLast) {
    w.BeginElement();
    w.WriteInt("id", item.id, false);
    w.WriteInt("trackIndex", trackIndex, false);
    w.WriteFloat("startTime", item.startTime, false);
    w.WriteFloat("length", item.length, false);
    w.WriteFloat("offsetInTrack", item.offsetInTrack, false);
    w.WriteBool("muted", item.muted, false);
    w.WriteBool("isUserTrimmed", item.isUserTrimmed, false);
    w.WriteInt("groupId", item.groupId, true);
    w.EndObject(isLast);
}

// Null keeps "not set" apart from a set value of 0. The member is written either way, so this may
// also close an object, as lockedOverlap does.
void WriteOptionalFloat(JsonWriter& w, std::string_view name, const std::optional<float>& value, bool isLast) {
    if (value) {
        w.WriteFloat(name, *value, isLast);
    } else {
        w.WriteNull(name, isLast);
    }
}

// The pair is named by track ids and not by positions, so the renumbering of the kept tracks does
// not affect it.
void WriteTransitionModifier(JsonWriter& w, const TrackPairKey& key, const TransitionModifier& m, bool isLast) {
    w.BeginElement();
    w.WriteInt("fromTrackId", key.fromTrackId, false);
    w.WriteInt("toTrackId", key.toTrackId, false);
    WriteOptionalFloat(w, "startTimeOffset", m.startTimeOffset, false);
    WriteOptionalFloat(w, "endTimeOffset", m.endTimeOffset, false);
    w.WriteInt("snapMode", m.snapMode, false);
    w.WriteBool("isLocked", m.isLocked, false);
    w.WriteBool("userEdited", m.userEdited, false);
    WriteOptionalFloat(w, "lockedOverlap", m.lockedOverlap, true);
    w.EndObject(isLast);
}

// Room for the text, so that it is not copied as it grows: about what each member costs
// (beats and curve nodes are most of a project's bytes).
size_t ExpectedBytes(const SavedMix& mix) {
    // An estimate that also counts previews and cues that will not be saved. A mix of one track
    // with 500 beats and nothing else gives 4096 + 4096 + 500 * 176 = 96192 bytes.
    size_t bytes = 4096 + mix.items.size() * 256 + mix.modifiers->size() * 320 + mix.chains.size() * 160;
    for (const MixTrack& t : mix.tracks) {
        const TrackAutomation& a = t.automation;
        bytes += 4096 + t.beatGrid.beats.size() * 176 + t.beatGrid.drops.size() * 128 +
                 t.beatGrid.sections.size() * 320 + t.cueMarkers.size() * 256 +
                 (a.volume.nodes.size() + a.lowEQ.nodes.size() + a.midEQ.nodes.size() + a.highEQ.nodes.size()) * 144;
    }
    return bytes;
}

}  // namespace

std::string SerializeProject(const MixModel& model, std::string_view projectFolder, std::optional<std::time_t> savedAt) {
    // Views into the model are used until the text is complete, so the model must not change
    // during this call.
    const SavedMix mix = SavedMixOf(model);

    // Previews are not saved; the kept tracks are numbered 0, 1, 2, ... in train order.
    std::vector<std::int32_t> newIndex(mix.tracks.size(), -1);
    // For a kept track, a preview and another kept track, newIndex becomes 0, -1, 1 and kept ends
    // at 2. The full count is needed before writing starts, to recognize the last saved track.
    std::int32_t kept = 0;
    for (size_t i = 0; i < mix.tracks.size(); ++i) {
        if (!mix.tracks[i].isAuditionPreview) newIndex[i] = kept++;
    }
    // Maps an index of the model to one of the file. Negative indexes, indexes past the end and
    // previews all give -1, so callers need only one test.
    auto savedIndexOf = [&](std::int32_t index) {
        return index >= 0 && static_cast<size_t>(index) < newIndex.size() ? newIndex[static_cast<size_t>(index)] : -1;
    };

    // The file's line ends are CR LF; no string value holds a raw line end, they are escaped.
    JsonWriter w("\r\n");
    w.Reserve(ExpectedBytes(mix));
    w.BeginDocument();
    // A caller that passes savedAt gets the same stamps on each run; otherwise the current time is
    // used.
    WriteProjectInfo(w, savedAt.value_or(std::time(nullptr)));
    WriteMixSettings(w, mix);

    w.BeginArray("tracks");
    // Counts the tracks written, since i also passes over previews: with a preview at the end, the
    // last saved track is not the last of mix.tracks.
    std::int32_t written = 0;
    for (size_t i = 0; i < mix.tracks.size(); ++i) {
        if (newIndex[i] < 0) continue;
        WriteTrack(w, mix.tracks[i], projectFolder, ++written == kept);
    }
    w.EndArray(false);

    // An index that names no saved track would name another track once the file is read, so
    // such items and chains are left out.
    std::vector<std::pair<const TrackItem*, std::int32_t>> items;
    // Items are collected with their new index before the array is begun, so that the last one is
    // known even when items after it are left out. With the three tracks of the example above, an
    // item on track 2 is saved with index 1.
    for (const TrackItem& item : mix.items) {
        const std::int32_t index = savedIndexOf(item.trackIndex);
        if (index < 0) {
            Log(kLogWarn, "ProjectIO::SerializeProject: item " + std::to_string(item.id) + " left out: track index " +
                              std::to_string(item.trackIndex) + " is not saved");
            continue;
        }
        items.emplace_back(&item, index);
    }
    w.BeginArray("trackItems");
    for (size_t i = 0; i < items.size(); ++i) WriteTrackItem(w, *items[i].first, items[i].second, i + 1 == items.size());
    w.EndArray(false);

    w.BeginArray("transitionModifiers");
    size_t modifierCount = 0;
    // The map is walked in key order, so the same set of modifiers is written in the same order
    // each time. The counter stands in for the index that a map does not have.
    for (const auto& [key, modifier] : *mix.modifiers) {
        WriteTransitionModifier(w, key, modifier, ++modifierCount == mix.modifiers->size());
    }
    w.EndArray(false);

    // Chains refer to their first track by position, so they are filtered and renumbered like the
    // items.
    std::vector<std::pair<const ChainRecord*, std::int32_t>> chains;
    for (const ChainRecord& chain : mix.chains) {
        const std::int32_t index = savedIndexOf(chain.firstTrackIndex);
        if (index < 0) {
            Log(kLogWarn, "ProjectIO::SerializeProject: chain '" + chain.name + "' left out: its first track (index " +
                              std::to_string(chain.firstTrackIndex) + ") is not saved");
            continue;
        }
        chains.emplace_back(&chain, index);
    }
    w.BeginArray("chains");
    for (size_t i = 0; i < chains.size(); ++i) {
        w.BeginElement();
        w.WriteString("uuid", chains[i].first->uuid, false);
        w.WriteString("name", chains[i].first->name, false);
        w.WriteInt("firstTrackIndex", chains[i].second, true);
        w.EndObject(i + 1 == chains.size());
    }
    // The chains array closes the document's outer object, so it is written even when there are no
    // chains.
    w.EndArray(true);
    w.EndDocument();
    return w.TakeText();
}

bool WriteJsonToFile(std::string_view text, const std::string& path, std::string& error) {
    // The temporary file lies in the folder of the target, because a rename can replace a file in
    // one step only within the same file system.
    const std::string temp = path + ".tmp";
    platform::ReplaceFailure failure;
    if (!platform::ReplaceFileContents(path, text, temp, nullptr, &failure)) {
        // The failure is read only after the call has returned false. Any step other than opening
        // or writing is reported as a failed replacement, with its error number.
        switch (failure.step) {
            case platform::ReplaceFailure::kOpen: error = "Failed to open temp file for writing: " + temp; break;
            case platform::ReplaceFailure::kWrite: error = "Failed to write temp file: " + temp; break;
            default: error = "Failed to replace file (err=" + std::to_string(failure.error) + "): " + path; break;
        }
        Log(kLogError, "ProjectIO::WriteJsonToFile FAILED: " + error);
        return false;
    }
    // On success error keeps whatever it held, so callers must go by the return value and not by
    // an empty error text.
    Log(kLogInfo, "ProjectIO::WriteJsonToFile: " + path);
    return true;
}

}  // namespace ProjectIO

bool SavePreflight(const MixModel& model, const std::string& path, std::string& error) {
    model.ReportInvariantViolations("SavePreflight");
    const std::string text = ProjectIO::SerializeProject(model, ProjectIO::ProjectDirOf(path));
    // WriteJsonToFile has already filled error and logged the failure, so it is only passed on
    // here.
    if (!ProjectIO::WriteJsonToFile(text, path, error)) return false;
    Log(kLogInfo, "Project saved: " + path + " (" + std::to_string(model.GetTrackCount()) + " tracks)");
    return true;
}

}  // namespace qrtn
