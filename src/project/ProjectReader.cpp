/*
 * Turns the JSON text of a project into ProjectData, tolerating wrong or missing members where it
 * can. The tracks are read first, because skipped elements and repeated ids change what the file's
 * indexes mean; the items and chains read afterwards are translated through the results of that
 * step. The media check comes last, once track ids and positions are final. Reading from a path
 * adds a size limit and a default media folder in front of the same parser, while the tempo peek
 * looks at raw bytes and bypasses the parser. Apart from a counter of hex warnings, no state is
 * kept between calls.
 */
#include "project/ProjectReader.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "core/FileIdentity.h"
#include "core/JsonMembers.h"
#include "core/Log.h"
#include "model/ModelText.h"
#include "model/TrackIds.h"
#include "model/TrackItemJson.h"
#include "platform/FileRead.h"
#include "platform/UniqueFd.h"
#include "project/ProjectPaths.h"
#include "project/ProjectTrackReader.h"
#include "project/ProjectWriter.h"

#include <fcntl.h>
#include <unistd.h>

namespace qrtn {
namespace ProjectIO {
namespace {

using JsonRead::Parsed;
using JsonRead::ReadBool;
using JsonRead::ReadInt;
using JsonRead::ReadOptionalReal;
using JsonRead::ReadReal;
using JsonRead::ReadString;

constexpr std::string_view kNewerVersion = "Project was created with a newer version of Quarrytone";

const JsonElement* Member(const JsonElement* obj, const char* name) { return obj->GetItemByName(name); }

// A member of another type counts as absent, so a file whose "tracks" is an object, say, loads
// with no tracks instead of failing.
const JsonElement* ArrayMember(const JsonElement* obj, const char* name) {
    const JsonElement* e = Member(obj, name);
    return e != nullptr && e->IsArray() ? e : nullptr;
}

// A mix setting the reader takes whenever it is present: a container reads 0, a number that is
// not finite keeps the default.
void ReadPresentReal(const JsonElement* obj, const char* name, float& field) {
    const JsonElement* item = Member(obj, name);
    if (item == nullptr) return;
    if (!item->IsScalar()) {
        field = 0.0f;
        return;
    }
    float v = 0.0f;
    // Text without digits becomes 0, while a refused number leaves the field at the value it had
    // before the call.
    switch (JsonRead::ParseRealPrefix(item->Text(), v)) {
        case Parsed::Number: field = v; break;
        case Parsed::NoDigits: field = 0.0f; break;
        case Parsed::Refused: break;
    }
}

// An absent member keeps the field's current value; a present one overwrites it, with false for
// whatever IsTrue does not accept.
void ReadPresentBool(const JsonElement* obj, const char* name, bool& field) {
    if (const JsonElement* item = Member(obj, name); item != nullptr) field = item->IsTrue();
}

// Returns false with error set when the file is too new to read.
bool ReadProjectInfo(const JsonElement* root, ProjectData& out, std::string& error) {
    // Reset before the lookup, so that a file without "projectInfo" counts as version 0 with both
    // locks off. The locks are filled in later by ReadMixSettings, which therefore has to run
    // after this function.
    out.formatVersion = 0;
    out.ccCanvasEpoch = 0;
    out.firstTrackLocked = false;
    out.lastTrackLocked = false;
    const JsonElement* info = Member(root, "projectInfo");
    if (info == nullptr) return true;
    // A version too large to read is no version this program wrote.
    out.formatVersion = ReadInt(info, "formatVersion", 0, std::numeric_limits<std::int32_t>::max());
    out.ccCanvasEpoch = ReadInt(info, "ccCanvasEpoch", 0);
    // Strictly greater: a file of the current version passes, as does an older one.
    if (out.formatVersion > kFormatVersion) {
        error = std::string(kNewerVersion);
        return false;
    }
    return true;
}

void ReadMixSettings(const JsonElement* root, ProjectData& out) {
    const JsonElement* s = Member(root, "mixSettings");
    if (s == nullptr) return;
    const float bpm = ReadReal(s, "masterBPM", kDefaultBpm);
    // The comparison is also false for NaN, so zero, negative and NaN tempos all end at the
    // default and masterBPM is positive afterwards.
    out.masterBPM = bpm > 0.0f ? bpm : kDefaultBpm;
    out.analysisProfileId = ReadString(s, "analysisProfileId");
    ReadPresentBool(s, "normalizeMixEnabled", out.normalizeMixEnabled);
    ReadPresentReal(s, "normalizeTargetLufs", out.normalizeTargetLufs);
    // Looked up first so that an absent mode keeps the value already in out; nextGroupId below has
    // no such check and falls to 0.
    if (Member(s, "normalizeMeasureMode") != nullptr) out.normalizeMeasureMode = ReadInt(s, "normalizeMeasureMode", 0, 0);
    ReadPresentBool(s, "normalizePeakSafe", out.normalizePeakSafe);
    ReadPresentReal(s, "normalizePeakCeilingDbtp", out.normalizePeakCeilingDbtp);
    ReadPresentReal(s, "normalizeMaxBoostDb", out.normalizeMaxBoostDb);
    ReadPresentBool(s, "firstTrackLocked", out.firstTrackLocked);
    ReadPresentBool(s, "lastTrackLocked", out.lastTrackLocked);
    out.nextGroupId = ReadInt(s, "nextGroupId", 0);
}

// Where each element of the file's "tracks" landed in out.tracks (-1: skipped), so that the
// indexes of items and chains keep naming the tracks they named in the file.
class TrackIndexMap {
public:
    // Must be called once for each file element, in file order, because the position in map_ is
    // the file index. Elements read, skipped, read give {0, -1, 1}: file index 2 then leads to
    // out.tracks[1].
    void Add(bool read) { map_.push_back(read ? count_++ : -1); }
    std::int32_t operator()(std::int32_t fileIndex) const {
        // An index outside the file's array comes back unchanged. It cannot hit a wrong track by
        // accident: a negative one stays negative, and one past the end is at least map_.size(),
        // which is never below the number of tracks kept.
        if (fileIndex < 0 || static_cast<std::size_t>(fileIndex) >= map_.size()) return fileIndex;
        return map_[static_cast<std::size_t>(fileIndex)];
    }
    bool Shifts() const { return static_cast<std::size_t>(count_) != map_.size(); }

private:
    std::vector<std::int32_t> map_;
    std::int32_t count_ = 0;
};

// The track objects of "tracks" up to its first missing element: what the read will hold.
std::int32_t CountTrackObjects(const JsonElement* tracks) {
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < tracks->ChildCount(); ++i) {
        const JsonElement* e = tracks->ChildAt(i);
        if (e == nullptr) break;
        if (e->IsObject()) ++count;
    }
    return count;
}

// False with error set when there are more tracks than a project may hold.
bool ReadTracks(const JsonElement* root, ProjectData& out, TrackIndexMap& indexes, const ProjectReadContext& context,
                std::string& error) {
    const JsonElement* tracks = ArrayMember(root, "tracks");
    if (tracks == nullptr) return true;
    // Counted ahead of the loop so that an oversized project fails before a single track is built.
    // Objects that the loop later skips count towards the limit too.
    const std::int32_t count = CountTrackObjects(tracks);
    if (count > kMaxProjectTracks) {
        error = "Project has too many tracks: " + std::to_string(count) + " (limit " +
                std::to_string(kMaxProjectTracks) + ")";
        return false;
    }
    out.tracks.reserve(static_cast<std::size_t>(count));
    out.sourceIdentities.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < tracks->ChildCount(); ++i) {
        const JsonElement* e = tracks->ChildAt(i);
        if (e == nullptr) break;
        MixTrack track;
        SourceIdentity identity;
        bool read = ReadTrack(e, track, identity, context);
        // An id past the limit fails the whole read, unlike unusable numbers below, which cost
        // only the one track. The position in the message is the one in the file's array.
        if (read && track.trackId > kMaxTrackId) {
            error = "Project track " + std::to_string(i) + " has a trackId out of range: " +
                    std::to_string(track.trackId) + " (limit " + std::to_string(kMaxTrackId) + ")";
            return false;
        }
        // The mix refuses a track whose numbers it cannot hold: skipped here, so that the items
        // and chains naming later tracks by index still find them.
        if (read && !track.HasUsableNumbers()) {
            Log(kLogWarn, "ProjectIO: track " + std::to_string(i) + " skipped, its numbers are unusable (duration=" +
                              FormatSeconds(track.duration) + " bpm=" + FormatSeconds(track.bpm) +
                              " start=" + FormatSeconds(track.startTime) + "): " + track.filepath);
            read = false;
        }
        // Skipped elements are recorded too, before the continue; leaving one out would move the
        // index of each later track by one.
        indexes.Add(read);
        if (!read) continue;
        // tracks and sourceIdentities grow together, so the same index names a track and its
        // identity in both. ListMissingMedia relies on this.
        out.tracks.push_back(std::move(track));
        out.sourceIdentities.push_back(std::move(identity));
    }
    return true;
}

// Returns the index of the first holder of each changed track's old id, so that chains stay
// with it; modifiers keyed by the id stay with it anyway.
std::vector<std::int32_t> FreshenDuplicateIds(ProjectData& out) {
    // The ids are copied first because FreshenRepeatedTrackIds rewrites them in place, and the
    // search for first holders needs the values from the file.
    std::vector<std::int32_t> oldIds;
    oldIds.reserve(out.tracks.size());
    for (const MixTrack& t : out.tracks) oldIds.push_back(t.trackId);
    std::vector<std::int32_t> firstHolder(out.tracks.size(), -1);
    if (FreshenRepeatedTrackIds(out.tracks) == 0) return firstHolder;
    std::map<std::int32_t, std::int32_t> firstIndexOfId;
    for (std::size_t i = 0; i < oldIds.size(); ++i) {
        // emplace keeps the entry already there, so the map holds the earliest index of an id. Ids
        // {5, 7, 5} give firstHolder {-1, -1, 0}: the third track points back to the first, the
        // others to nobody.
        const auto [it, inserted] = firstIndexOfId.emplace(oldIds[i], static_cast<std::int32_t>(i));
        if (!inserted) {
            firstHolder[i] = it->second;
            Log(kLogWarn, "ProjectIO: track " + std::to_string(i) + " repeats trackId " + std::to_string(oldIds[i]) +
                              ", given " + std::to_string(out.tracks[i].trackId));
        }
    }
    return firstHolder;
}

void ReadItems(const JsonElement* root, ProjectData& out, const TrackIndexMap& indexes) {
    const JsonElement* items = ArrayMember(root, "trackItems");
    if (items == nullptr) return;
    for (std::int32_t i = 0; i < items->ChildCount(); ++i) {
        const JsonElement* e = items->ChildAt(i);
        if (e == nullptr) break;
        TrackItem item{-1, -1, 0.0f, 0.0f, 0.0f, false, false, -1};
        if (!ReadTrackItem(e, item)) continue;
        // An item whose track was skipped gets -1 here and is still stored, so users of items must
        // expect an index that names no track.
        item.trackIndex = indexes(item.trackIndex);
        out.maxItemId = std::max(out.maxItemId, item.id);
        out.items.push_back(item);
    }
}

// Modifiers name their tracks by id, not by index, so they need no translation after skipped
// elements.
void ReadModifiers(const JsonElement* root, ProjectData& out) {
    const JsonElement* modifiers = ArrayMember(root, "transitionModifiers");
    if (modifiers == nullptr) return;
    for (std::int32_t i = 0; i < modifiers->ChildCount(); ++i) {
        const JsonElement* e = modifiers->ChildAt(i);
        if (e == nullptr) break;
        TrackPairKey key;
        TransitionModifier modifier;
        if (!ReadTransitionModifier(e, key, modifier)) continue;
        // No track of the file holds an id past the limit: such a key names nothing, and would
        // only raise the next id handed out.
        if (key.fromTrackId > kMaxTrackId || key.toTrackId > kMaxTrackId) {
            Log(kLogWarn, "ProjectIO: transition modifier with a trackId out of range dropped");
            continue;
        }
        // When the file repeats a pair of ids, the last modifier replaces the earlier ones.
        out.transitionModifiers[key] = std::move(modifier);
    }
}

void ReadChains(const JsonElement* root, ProjectData& out, const TrackIndexMap& indexes,
                const std::vector<std::int32_t>& firstHolder) {
    const JsonElement* chains = ArrayMember(root, "chains");
    if (chains == nullptr) return;
    for (std::int32_t i = 0; i < chains->ChildCount(); ++i) {
        const JsonElement* e = chains->ChildAt(i);
        if (e == nullptr) break;
        if (!e->IsObject()) continue;
        ProjectChainRef chain;
        chain.uuid = ReadString(e, "uuid");
        chain.name = ReadString(e, "name");
        // The index is translated twice: from file position to position in out.tracks, then from a
        // track with a repeated id to the first holder of that id. With file ids 5, a skipped
        // element and 5 again, a chain at 2 goes to 1 and then to 0.
        chain.firstTrackIndex = indexes(ReadInt(e, "firstTrackIndex", -1));
        // The upper bound is needed because the index map hands back out-of-range values
        // unchanged, and those must not index firstHolder.
        if (chain.firstTrackIndex >= 0 && static_cast<std::size_t>(chain.firstTrackIndex) < firstHolder.size() &&
            firstHolder[static_cast<std::size_t>(chain.firstTrackIndex)] >= 0) {
            chain.firstTrackIndex = firstHolder[static_cast<std::size_t>(chain.firstTrackIndex)];
        }
        // A chain without a uuid is dropped, and so is one whose first track was skipped or not
        // given, since both read as -1. An index past the last track is kept.
        if (chain.uuid.empty() || chain.firstTrackIndex < 0) continue;
        out.chains.push_back(std::move(chain));
    }
}

// Needs the final ids and order: each entry records the id after repeated ones were replaced, and
// the index in out.tracks, not the one in the file.
void ListMissingMedia(ProjectData& out) {
    out.missingMedia.clear();
    for (std::size_t i = 0; i < out.tracks.size(); ++i) {
        const MixTrack& t = out.tracks[i];
        // Only a regular file is audio: a folder, pipe or device of that name is missing media.
        if (IsRegularFile(t.filepath)) continue;
        MissingMediaEntry entry;
        entry.trackId = t.trackId;
        entry.trackIndex = static_cast<std::int32_t>(i);
        entry.displayName = t.GetDisplayName();
        if (i < out.sourceIdentities.size()) {
            const SourceIdentity& id = out.sourceIdentities[i];
            entry.originalFilePath = id.originalFilePath;
            entry.fileName = id.fileName;
            entry.fileSize = id.fileSize;
            entry.modifiedTimeUtc = id.modifiedTimeUtc;
            entry.audioFingerprint = id.audioFingerprint;
            entry.duration = id.duration;
            entry.sampleRate = id.sampleRate;
            entry.channels = id.channels;
        }
        out.missingMedia.push_back(std::move(entry));
    }
    out.hasMissingMedia = !out.missingMedia.empty();
}

// Some Windows editors put a byte-order mark in front of the text.
std::string_view WithoutByteOrderMark(std::string_view text) {
    // substr clamps its length, so text shorter than three bytes, even empty, passes through
    // unchanged.
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

}  // namespace

// On false the item is left untouched; on true it is replaced as a whole, so values set by the
// caller beforehand do not survive.
bool ReadTrackItem(const JsonElement* element, TrackItem& item) {
    if (element == nullptr || !element->IsObject()) return false;
    item = ReadTrackItemJson(element);
    return true;
}

// On false neither key nor modifier is changed. A missing track id reads as 0 and does not make
// the call fail.
bool ReadTransitionModifier(const JsonElement* element, TrackPairKey& key, TransitionModifier& modifier) {
    if (element == nullptr || !element->IsObject()) return false;
    key.fromTrackId = ReadInt(element, "fromTrackId", 0);
    key.toTrackId = ReadInt(element, "toTrackId", 0);
    modifier.startTimeOffset = ReadOptionalReal(element, "startTimeOffset");
    modifier.endTimeOffset = ReadOptionalReal(element, "endTimeOffset");
    modifier.snapMode = ReadInt(element, "snapMode", 8);
    modifier.isLocked = ReadBool(element, "isLocked");
    modifier.userEdited = ReadBool(element, "userEdited");
    modifier.lockedOverlap = ReadOptionalReal(element, "lockedOverlap");
    return true;
}

// Expects a fresh ProjectData: tracks, items, modifiers and chains are added to what out holds,
// and the index map counts from 0. After a false return out may be partly filled and only error is
// meaningful.
bool ParseProjectText(std::string_view text, ProjectData& out, std::string& error, const ProjectReadContext& context) {
    out.sourceIdentities.clear();
    out.missingMedia.clear();
    out.hasMissingMedia = false;
    out.isEmpty = false;

    JsonParser parser;
    JsonElement* root = parser.Parse(WithoutByteOrderMark(text));
    if (root == nullptr) {
        error = "Failed to parse JSON: ";
        if (parser.errorText != nullptr) error += parser.errorText;
        return false;
    }
    if (!root->IsObject()) {
        error = "Invalid project format: root is not an object";
        return false;
    }
    // Comes first so that nothing else of a file in a newer format is interpreted.
    if (!ReadProjectInfo(root, out, error)) return false;
    ReadMixSettings(root, out);

    TrackIndexMap indexes;
    if (!ReadTracks(root, out, indexes, context, error)) return false;
    const std::vector<std::int32_t> firstHolder = FreshenDuplicateIds(out);
    // Taken after the repeated ids were replaced, so that the newly given ids are covered by the
    // maximum as well.
    for (const MixTrack& t : out.tracks) out.maxTrackId = std::max(out.maxTrackId, t.trackId);
    ReadItems(root, out, indexes);
    ReadModifiers(root, out);
    ReadChains(root, out, indexes, firstHolder);
    if (indexes.Shifts()) {
        Log(kLogWarn, "ProjectIO: skipped track elements; item and chain indexes follow the rest");
    }

    // Judged by the tracks kept: a project whose track elements were all skipped counts as empty.
    out.isEmpty = out.tracks.empty();
    ListMissingMedia(out);
    return true;
}

bool ParseProjectFile(const std::string& path, ProjectData& out, std::string& error,
                      const ProjectReadContext& context) {
    Log(kLogInfo, "ProjectIO::ParseProjectFile: " + path);
    ProjectReadContext readContext = context;
    // A folder given by the caller wins; otherwise media resolve against the project file's own
    // folder, "/mixes" for "/mixes/a.json". The copy is needed because the context is const.
    if (readContext.projectFolder.empty()) readContext.projectFolder = ProjectDirOf(path);

    std::string text;
    // Zeroed so that a file that could not be opened shows no file type: S_ISREG is then false and
    // the error says "Failed to open" instead of naming a size.
    struct stat status {};
    if (!platform::ReadSmallFile(path, kMaxProjectFileBytes, text, &status)) {
        // errno belongs to the failed read, so no call that might change it may come between the
        // two.
        const bool tooLarge = S_ISREG(status.st_mode) &&
                              (static_cast<unsigned long long>(status.st_size) > kMaxProjectFileBytes || errno == EFBIG);
        if (tooLarge) {
            error = "Project file is too large: " + path + " (" + std::to_string(status.st_size) + " bytes, limit " +
                    std::to_string(kMaxProjectFileBytes) + ")";
        } else {
            error = "Failed to open file: " + path;
        }
        Log(kLogError, "ProjectIO::ParseProjectFile FAILED: " + error);
        return false;
    }
    // A parse failure is only returned, not logged here, unlike the read failure above; the caller
    // has the text in error.
    if (!ParseProjectText(text, out, error, readContext)) return false;
    Log(kLogInfo, "ProjectIO::ParseProjectFile: parsed " + std::to_string(out.tracks.size()) + " tracks, " +
                      std::to_string(out.items.size()) + " items, missing=" + std::to_string(out.missingMedia.size()));
    return true;
}

// Finds the tempo without parsing the project, by searching at most the first 1024 bytes for the
// key. Returns 0 when the file cannot be read, is not a regular file, or has no readable number
// after the key in that stretch.
float PeekProjectMasterBpm(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer; fstat on the open
    // descriptor then turns away whatever is not a regular file.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return 0.0f;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0.0f;
    char buffer[1024];
    std::size_t size = 0;
    // read may return fewer bytes than asked for, so the loop goes on until the buffer is full or
    // the file ends. An error other than an interruption also ends it, and the search uses the
    // bytes read so far.
    while (size < sizeof buffer) {
        const ssize_t n = ::read(fd.get(), buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    const std::string_view head(buffer, size);
    constexpr std::string_view kKey = "\"masterBPM\"";
    if (head.size() < kKey.size()) return 0.0f;
    std::size_t at = head.find(kKey);
    if (at == std::string_view::npos) return 0.0f;
    at += kKey.size();
    while (at < head.size() && (head[at] == ':' || head[at] == ' ' || head[at] == '\t')) ++at;
    if (at >= head.size()) return 0.0f;
    float bpm = 0.0f;
    // Only the leading number is taken, so "128.5," followed by more JSON gives 128.5.
    return JsonRead::ParseRealPrefix(head.substr(at), bpm) == Parsed::Number ? bpm : 0.0f;
}

}  // namespace ProjectIO

namespace {

// Shared by the whole process and never reset; atomic, so that threads parsing at the same time
// can count without a lock.
std::atomic<int> g_malformedHexWarnings{0};
constexpr int kMalformedHexWarningLimit = 5;

bool IsHexBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint64_t MalformedHex(std::string_view text) {
    // fetch_add returns the count before this call, so values 0 to 4 are logged, and the caller
    // that gets 4 adds the notice that further warnings are suppressed.
    const int count = g_malformedHexWarnings.fetch_add(1);
    if (count < kMalformedHexWarningLimit) {
        Log(kLogWarn, "ParseHexU64: malformed hex '" + std::string(text) + "', treating as unknown (0)");
        if (count + 1 == kMalformedHexWarningLimit) Log(kLogWarn, "ParseHexU64: further malformed-hex warnings suppressed");
    }
    return 0;
}

}  // namespace

std::uint64_t ParseHexU64(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsHexBlank(text[begin])) ++begin;
    while (end > begin && IsHexBlank(text[end - 1])) --end;
    // Blank text means no value was given: it yields 0 like malformed text, but without using up
    // one of the limited warnings.
    if (begin == end) return 0;
    std::string_view digits = text.substr(begin, end - begin);
    // The prefix goes only when something follows it. A bare "0x" keeps its x, which then fails as
    // a digit and is reported as malformed.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
    // More digits than 64 bits hold name some other value: unknown rather than a wrong identity.
    if (digits.size() > 16) return MalformedHex(text);
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return MalformedHex(text);
        // Each digit shifts in 4 bits, and at most 16 digits get here, so no set bit is pushed out
        // of the 64. "0x1F" gives 1, then 1 * 16 + 15 = 31.
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return value;
}

}  // namespace qrtn
