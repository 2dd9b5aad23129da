// The chain payload: written member by member in a fixed order so that the same chain always
// gives the same text, and read tolerantly, since other programs and older versions write it
// with other white space, member order and escapes.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/files/AudioFileInfo.h"
#include "core/FileIdentity.h"
#include "core/JsonMembers.h"
#include "core/JsonParser.h"
#include "core/JsonWriter.h"
#include "core/Log.h"
#include "core/Text.h"
#include "library/ChainIO.h"
#include "model/AutomationCurveJson.h"
#include "model/MixModel.h"
#include "model/TrackIds.h"
#include "model/TrackItemJson.h"

namespace qrtn::ChainIO {
namespace {

using JsonRead::ReadBool;
using JsonRead::ReadInt;
using JsonRead::ReadOptionalReal;
using JsonRead::ReadReal;
using JsonRead::ReadString;

// Only stamped into the text: the readers below find members by name and fall back on a default
// when one is absent, and they do not branch on this number.
constexpr std::int32_t kChainVersion = 1;
// Fallback for a payload without originalBPM. InsertChainAtPosition has its own fallback of the
// same value for a tempo that is not positive, so changing just one of them would give the two
// cases different scaling.
constexpr double kAbsentBpm = 174.0;
// Shown by the mix while a key is being analysed; never worth saving.
constexpr std::string_view kKeyPlaceholder = "...";

// ---- Writing ----------------------------------------------------------------------------

void WriteOptional(JsonWriter& w, std::string_view name, const std::optional<float>& value, bool isLast) {
    // An unset value is written as null, not left out, so a modifier entry has the same members in
    // the same order whether its values are set or not, and unset stays distinct from a stored 0.
    if (value) {
        w.WriteFloat(name, *value, isLast);
    } else {
        w.WriteNull(name, isLast);
    }
}

// Members that still hold a plain default (no bpm, no key, a false flag) are left out, and
// ReadTrack's fallbacks stand in for them. An optional member must not come last: each one passes
// false for isLast, which is right only because unconditional members follow.
void WriteTrack(JsonWriter& w, const MixTrack& t, float origin, bool isLast) {
    w.BeginElement();
    w.WriteInt("trackId", t.trackId, false);
    w.WriteString("filepath", t.filepath, false);
    if (t.bpm > 0.0f) w.WriteFloat("bpm", t.bpm, false);
    if (!t.key.empty() && t.key != kKeyPlaceholder) w.WriteString("key", t.key, false);
    if (t.duration > 0.0f) w.WriteFloat("duration", t.duration, false);
    if (t.bpmLocked) w.WriteBool("bpmLocked", true, false);
    if (t.sectionsLocked) w.WriteBool("sectionsLocked", true, false);
    if (t.userVerified) w.WriteBool("userVerified", true, false);
    // Cuts travel only with an edited body, and each on its own: an unset cut is not a finite
    // number, so it is left out and the reader keeps the unset default of a new MixTrack.
    if (t.bodyUserEdited) {
        w.WriteBool("bodyUserEdited", true, false);
        if (IsFiniteTime(t.cutInTrackTime)) w.WriteFloat("cutInTrackTime", t.cutInTrackTime, false);
        if (IsFiniteTime(t.cutOutTrackTime)) w.WriteFloat("cutOutTrackTime", t.cutOutTrackTime, false);
    }
    w.WriteInt("deckIndex", t.deckIndex, false);
    // Relative to the chain's first track: with origin 120, a track at 150 is stored as 30 and the
    // first track as 0. A track that starts before the first one gets a negative number.
    w.WriteFloat("startTime", t.startTime - origin, false);
    WriteTrackAutomation(w, t.automation, true);
    w.EndObject(isLast);
}

// Uses the same origin as WriteTrack, so a clip keeps its distance to its track. The index is
// rebased as well: with firstIndex 4, a clip on mix track 6 is stored with trackIndex 2. The id
// and groupId go out as they are, since the insertion hands out new ones.
void WriteItem(JsonWriter& w, const TrackItem& item, std::int32_t firstIndex, float origin, bool isLast) {
    w.BeginElement();
    w.WriteInt("id", item.id, false);
    w.WriteInt("trackIndex", item.trackIndex - firstIndex, false);
    w.WriteFloat("startTime", item.startTime - origin, false);
    w.WriteFloat("length", item.length, false);
    w.WriteFloat("offsetInTrack", item.offsetInTrack, false);
    w.WriteBool("muted", item.muted, false);
    w.WriteBool("isUserTrimmed", item.isUserTrimmed, false);
    w.WriteInt("groupId", item.groupId, true);
    w.EndObject(isLast);
}

// A null m means that the mix stores no modifier for the pair. Both branches write the same
// members, so a new one has to be added to both, and to ReadModifier.
void WriteModifier(JsonWriter& w, const TrackPairKey& key, const TransitionModifier* m, bool isLast) {
    w.BeginElement();
    w.WriteInt("fromTrackId", key.fromTrackId, false);
    w.WriteInt("toTrackId", key.toTrackId, false);
    if (m != nullptr) {
        WriteOptional(w, "startTimeOffset", m->startTimeOffset, false);
        WriteOptional(w, "endTimeOffset", m->endTimeOffset, false);
        w.WriteInt("snapMode", m->snapMode, false);
        w.WriteBool("isLocked", m->isLocked, false);
        w.WriteBool("userEdited", m->userEdited, false);
        WriteOptional(w, "lockedOverlap", m->lockedOverlap, true);
    } else {
        // A pair without a stored modifier travels as a locked automatic transition.
        w.WriteNull("startTimeOffset", false);
        w.WriteNull("endTimeOffset", false);
        // The same value that ReadModifier assumes when snapMode is absent; keep the two alike.
        w.WriteInt("snapMode", 8, false);
        w.WriteBool("isLocked", true, false);
        w.WriteBool("userEdited", false, false);
        w.WriteNull("lockedOverlap", true);
    }
    w.EndObject(isLast);
}

// ---- Reading ----------------------------------------------------------------------------

// Stored with "/"; a payload written on Windows separates with "\".
std::string ReadPath(const JsonElement* obj) { return LocalPathForm(ReadString(obj, "filepath")); }

// An absent or empty object leaves the defaults of TrackAutomation untouched. Once there is at
// least one member, the show flags and activeParam are all assigned, even those the text does not
// name.
void ReadAutomation(const JsonElement* a, TrackAutomation& out) {
    if (a == nullptr || !a->IsObject() || a->ChildCount() == 0) return;
    ReadAutomationCurveJson(a->GetItemByName("volume"), out.volume);
    ReadAutomationCurveJson(a->GetItemByName("lowEQ"), out.lowEQ);
    ReadAutomationCurveJson(a->GetItemByName("midEQ"), out.midEQ);
    ReadAutomationCurveJson(a->GetItemByName("highEQ"), out.highEQ);
    out.showLowEQ = ReadBool(a, "showLowEQ");
    out.showMidEQ = ReadBool(a, "showMidEQ");
    out.showHighEQ = ReadBool(a, "showHighEQ");
    out.activeParam = ReadInt(a, "activeParam", 0);
}

// Fills only what the payload carries. Whether the track is analysed is not stored, so the
// insertion settles isPositioned from analyzed after its callback has seen the track.
MixTrack ReadTrack(const JsonElement* e) {
    MixTrack t;
    t.trackId = ReadInt(e, "trackId", 0);
    t.filepath = ReadPath(e);
    t.bpm = ReadReal(e, "bpm", 0.0f);
    t.key = ReadString(e, "key");
    t.duration = ReadReal(e, "duration", 0.0f);
    t.bpmLocked = ReadBool(e, "bpmLocked");
    t.sectionsLocked = ReadBool(e, "sectionsLocked");
    t.userVerified = ReadBool(e, "userVerified");
    t.bodyUserEdited = ReadBool(e, "bodyUserEdited");
    // Read whether or not bodyUserEdited is set; the fallback is the value a new MixTrack starts
    // with. The insertion later clears the edited flag if neither cut is finite.
    t.cutInTrackTime = ReadReal(e, "cutInTrackTime", t.cutInTrackTime, kUnsetTime);
    t.cutOutTrackTime = ReadReal(e, "cutOutTrackTime", t.cutOutTrackTime, kUnsetTime);
    t.deckIndex = ReadInt(e, "deckIndex", 0);
    t.startTime = ReadReal(e, "startTime", 0.0f);
    ReadAutomation(e->GetItemByName("automation"), t.automation);
    return t;
}

// The key holds the trackIds as stored in the text, which the insertion translates through its id
// map. If the text names a pair twice, the later entry replaces the earlier one.
void ReadModifier(const JsonElement* e, TransitionModifierMap& out) {
    const TrackPairKey key{ReadInt(e, "fromTrackId", 0), ReadInt(e, "toTrackId", 0)};
    TransitionModifier m;
    m.startTimeOffset = ReadOptionalReal(e, "startTimeOffset");
    m.endTimeOffset = ReadOptionalReal(e, "endTimeOffset");
    m.snapMode = ReadInt(e, "snapMode", 8);
    m.isLocked = ReadBool(e, "isLocked");
    m.userEdited = ReadBool(e, "userEdited");
    m.lockedOverlap = ReadOptionalReal(e, "lockedOverlap");
    out[key] = std::move(m);
}

}  // namespace

std::string SerializeChain(const MixModel& mix, std::int32_t firstIndex, std::int32_t lastIndex) {
    // With firstIndex not negative, lastIndex not below it and lastIndex inside the mix, every
    // index between them is inside too. The GetTrack results below are dereferenced without a
    // check on the strength of this.
    if (firstIndex < 0 || lastIndex < firstIndex || !mix.IsTrackIndex(lastIndex)) {
        Log(kLogError, "ChainIO::SerializeChain: invalid range " + std::to_string(firstIndex) + "-" +
                           std::to_string(lastIndex));
        return {};
    }
    JsonWriter w;
    w.BeginDocument();
    w.WriteInt("chainVersion", kChainVersion, false);
    // The tempo that the stored times belong to. The insertion divides by master over saved tempo:
    // a chain saved at 174 and laid into a mix at 87 has ratio 0.5, so a start of 30 becomes 60.
    w.WriteFloat("originalBPM", mix.doc.masterBPM, false);
    // The first track alone decides which chain record is saved; records of later tracks in the
    // range are not looked at.
    if (const ChainEntry* chain = mix.GetChainForTrack(firstIndex); chain != nullptr && !chain->uuid.empty()) {
        w.WriteString("chainName", chain->name, false);
        w.WriteString("chainUuid", chain->uuid, false);
    }

    const float origin = mix.GetTrack(firstIndex)->startTime;
    w.BeginArray("tracks");
    for (std::int32_t i = firstIndex; i <= lastIndex; ++i) WriteTrack(w, *mix.GetTrack(i), origin, i == lastIndex);
    w.EndArray(false);

    // Collected before writing because the writer must be told which element is the last, and the
    // last matching clip is not known during the scan. The pointers refer to the mix's own items,
    // which stay unchanged here.
    std::vector<const TrackItem*> items;
    for (const TrackItem& item : mix.doc.items) {
        if (item.trackIndex >= firstIndex && item.trackIndex <= lastIndex) items.push_back(&item);
    }
    w.BeginArray("items");
    for (std::size_t k = 0; k < items.size(); ++k) WriteItem(w, *items[k], firstIndex, origin, k + 1 == items.size());
    w.EndArray(false);

    std::int32_t modifiers = 0;
    w.BeginArray("transitionModifiers");
    // One entry per neighbouring pair: tracks 3 to 5 give 3-4 and 4-5, and a single track gives an
    // empty array. Modifiers stored for tracks that are not neighbours are not written.
    for (std::int32_t i = firstIndex; i < lastIndex; ++i) {
        const TrackPairKey key{mix.GetTrack(i)->trackId, mix.GetTrack(i + 1)->trackId};
        const auto stored = mix.doc.transitionModifiers.find(key);
        WriteModifier(w, key, stored == mix.doc.transitionModifiers.end() ? nullptr : &stored->second,
                      i + 1 == lastIndex);
        ++modifiers;
    }
    w.EndArray(true);
    w.EndDocument();

    Log(kLogInfo, "ChainIO::SerializeChain: " + std::to_string(lastIndex - firstIndex + 1) + " tracks, " +
                      std::to_string(modifiers) + " modifiers");
    return w.TakeText();
}

bool DeserializeChain(std::string_view text, ChainPayload& out) {
    // Cleared first, so a failed parse leaves an empty payload and nothing of an earlier one.
    out = ChainPayload{};
    JsonParser parser;
    const JsonElement* root = parser.Parse(text);
    if (root == nullptr) {
        Log(kLogError, "ChainIO::DeserializeChain: JSON parse failed");
        return false;
    }

    out.originalBPM = ReadReal(root, "originalBPM", static_cast<float>(kAbsentBpm));
    std::string name = ReadString(root, "chainName");
    std::string uuid = ReadString(root, "chainUuid");
    // Taken as a pair or not at all; with only one of them in the text, the payload has no chain
    // record and the insertion restores none.
    if (!name.empty() && !uuid.empty()) {
        out.chainName = std::move(name);
        out.chainUuid = std::move(uuid);
    }

    // Tracks must be read before the items, whose indices are checked against the number of
    // tracks. Without a tracks array that number is 0 and every item is dropped.
    if (const JsonElement* tracks = root->GetItemByName("tracks"); tracks != nullptr && tracks->IsArray()) {
        out.tracks.reserve(static_cast<std::size_t>(tracks->ChildCount()));
        for (std::int32_t i = 0; i < tracks->ChildCount(); ++i) out.tracks.push_back(ReadTrack(tracks->ChildAt(i)));
    }
    std::int32_t dropped = 0;
    if (const JsonElement* items = root->GetItemByName("items"); items != nullptr && items->IsArray()) {
        const auto trackCount = static_cast<std::int32_t>(out.tracks.size());
        for (std::int32_t i = 0; i < items->ChildCount(); ++i) {
            TrackItem item = ReadTrackItemJson(items->ChildAt(i));
            // A clip outside the chain would land on a stranger's track, or on none.
            if (item.trackIndex < 0 || item.trackIndex >= trackCount) {
                ++dropped;
                continue;
            }
            out.items.push_back(item);
        }
    }
    if (const JsonElement* mods = root->GetItemByName("transitionModifiers"); mods != nullptr && mods->IsArray()) {
        for (std::int32_t i = 0; i < mods->ChildCount(); ++i) ReadModifier(mods->ChildAt(i), out.modifiers);
    }

    // Gives each track an id of its own, which the insertion's id map needs, as it has one entry
    // per old id. Only the tracks are passed in, so the modifier keys stay as the text had them.
    const std::int32_t freshened = FreshenRepeatedTrackIds(out.tracks);
    if (dropped > 0 || freshened > 0) {
        Log(kLogWarn, "ChainIO::DeserializeChain: dropped " + std::to_string(dropped) +
                          " items outside the chain's tracks, gave " + std::to_string(freshened) +
                          " repeated track ids fresh ones");
    }
    Log(kLogInfo, "ChainIO::DeserializeChain: " + std::to_string(out.tracks.size()) + " tracks, " +
                      std::to_string(out.items.size()) + " items, " + std::to_string(out.modifiers.size()) +
                      " modifiers, BPM=" + FormatFixed(out.originalBPM));
    // False also for text that parsed but held no tracks; out may then still carry a tempo, a
    // chain name or modifiers.
    return !out.tracks.empty();
}

// Parses the text on its own, without building a payload or logging. Artist and title are not
// stored in a chain, so they are derived from the file name.
std::vector<ChainTrackEntry> ReadChainTrackList(std::string_view text) {
    std::vector<ChainTrackEntry> list;
    JsonParser parser;
    const JsonElement* root = parser.Parse(text);
    if (root == nullptr) return list;
    const JsonElement* tracks = root->GetItemByName("tracks");
    if (tracks == nullptr || !tracks->IsArray()) return list;
    for (std::int32_t i = 0; i < tracks->ChildCount(); ++i) {
        const JsonElement* e = tracks->ChildAt(i);
        ChainTrackEntry entry;
        entry.filepath = ReadPath(e);
        entry.bpm = ReadReal(e, "bpm", 0.0f);
        entry.duration = ReadReal(e, "duration", 0.0f);
        entry.key = ReadString(e, "key");
        const std::string fileName = FileNameFromPath(entry.filepath);
        // The last dot ends the stem, so "A.B - C.flac" gives "A.B - C". A name without a dot is
        // used whole.
        const std::size_t dot = fileName.rfind('.');
        const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
        const std::size_t dash = stem.find(" - ");
        // The first separator splits the stem: "A - B - C" gives artist "A" and title "B - C". The
        // 3 skipped below is the length of " - ". Without a separator the whole stem becomes the
        // title and the artist stays empty.
        if (stem.size() >= 3 && dash != std::string::npos) {
            entry.artist = stem.substr(0, dash);
            entry.title = stem.substr(dash + 3);
        } else {
            entry.title = stem;
        }
        // Looked up on the disk for each entry, so the answer holds for the moment of the call and
        // a long list costs as many lookups.
        entry.missing = !IsRegularFile(entry.filepath);
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace qrtn::ChainIO
