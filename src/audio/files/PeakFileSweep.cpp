/*
 * Classifies cache files by name and sorts a list of them into stale and orphaned paths, without
 * touching the disk itself. ParsePeakFileName splits a file name into its kind, source audio name
 * and fingerprint; SplitEntries then compares such parsed entries with each other and with the
 * live tracks. Files beside the audio are judged by folder and write time, those in peak folders
 * by fingerprint and name. An entry that lands in neither list is one to keep, which is also the
 * outcome in doubtful cases.
 */
#include "audio/files/PeakFileSweep.h"

#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "audio/files/PeakFileFormat.h"
#include "core/Text.h"
#include "platform/Unicode.h"

namespace qrtn {
namespace {

// Upper case is not needed, as the name has been lowered before this test.
bool IsLowerHex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); }

// Expects hex digits only. Each one shifts the value by four bits, so "1f" gives 1 * 16 + 15 = 31,
// and 16 digits exactly fill the 64 bits.
std::uint64_t ParseHex(std::string_view digits) {
    std::uint64_t value = 0;
    for (char ch : digits) value = value << 4 | static_cast<std::uint64_t>(platform::HexDigitValue(ch));
    return value;
}

}  // namespace

// Expects lower case and the leading dot: "wav" or ".WAV" does not match.
bool IsAudioExtension(std::string_view extension) {
    return extension == ".wav" || extension == ".mp3" || extension == ".flac" || extension == ".m4a" ||
           extension == ".aiff" || extension == ".aif";
}

// The result is reset first, so a false return leaves it empty rather than holding an earlier
// name. A bare extension with nothing before it is refused.
bool ParsePeakFileName(std::string_view fileName, PeakFileName& result) {
    result = PeakFileName{};
    const std::string name = ToLowerUtf8(std::string(fileName));
    if (name.size() <= kPeakFileExtension.size() || !name.ends_with(kPeakFileExtension)) return false;
    const std::string stem = name.substr(0, name.size() - kPeakFileExtension.size());

    // 18 is one name byte, the "_" and 16 digits. For "a.wav_00000000000000ff" the size is 22, the
    // "_" sits at index 5, the source name is "a.wav" and the fingerprint 255. If a digit fails,
    // the name falls through to the kinds below.
    if (stem.size() >= 18 && stem[stem.size() - 17] == '_') {
        const std::string_view digits = std::string_view(stem).substr(stem.size() - 16);
        bool hex = true;
        for (char ch : digits) hex = hex && IsLowerHex(ch);
        if (hex) {
            // At least one byte lies before the "_".
            result.sourceName = stem.substr(0, stem.size() - 17);
            result.nameKind = PeakNameKind::Fingerprinted;
            result.fingerprint = ParseHex(digits);
            return true;
        }
    }
    // "song.wav" is a sidecar stem, while "song" or "song.old" becomes Other. A dot at index 0
    // does not count, so ".wav" is Other too.
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot != 0 && dot + 1 < stem.size() &&
        IsAudioExtension(std::string_view(stem).substr(dot))) {
        result.sourceName = stem;
        result.nameKind = PeakNameKind::Sidecar;
        return true;
    }
    result.sourceName = stem;
    result.bareStem = stem;
    result.nameKind = PeakNameKind::Other;
    return true;
}

namespace PeakGc {
namespace {

// An audio file name without its extension, as an Other cache name carries it.
std::string_view AudioStem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// A tie gives Drop, so the source replaces an existing destination only when strictly newer: times
// 5 and 5 drop, 6 and 5 replace.
MoveAction ChooseMoveAction(bool destinationExists, std::int64_t sourceTime, std::int64_t destinationTime) {
    if (!destinationExists) return MoveAction::Move;
    return sourceTime > destinationTime ? MoveAction::Replace : MoveAction::Drop;
}

// ParsePeakFileName yields lower-case names and the lookups here are exact, so the live names must
// be lower case as well. The groups hold pointers into entries, which must stay unchanged during
// the call.
SplitResult SplitEntries(const std::vector<PeakEntry>& entries, const std::vector<LiveTrack>& live,
                         const std::set<std::string>& liveNames) {
    SplitResult result;
    std::vector<std::string> staleElsewhere, orphanedElsewhere, stalePeak, orphanedPeak;

    // The audio stems that have a fingerprint or sidecar cache: by folder beside the audio,
    // and in any peak folder.
    std::set<std::pair<std::string, std::string>> namedBeside;
    // Holds no folder, so a named cache in one peak folder supersedes a bare stem in another.
    std::set<std::string> namedInPeakFolders;
    for (const PeakEntry& e : entries) {
        if (e.name.nameKind == PeakNameKind::Other) continue;
        const std::string stem(AudioStem(e.name.sourceName));
        if (e.inPeakFolder) {
            namedInPeakFolders.insert(stem);
        } else {
            namedBeside.insert({e.folder, stem});
        }
    }
    std::set<std::string> liveStems;
    for (const std::string& name : liveNames) liveStems.insert(std::string(AudioStem(name)));
    for (const LiveTrack& t : live) liveStems.insert(std::string(AudioStem(t.fileName)));

    // Outside the peak folders: by folder, then by audio name, both in byte order.
    std::map<std::pair<std::string, std::string>, std::vector<const PeakEntry*>> groups;
    std::vector<const PeakEntry*> inPeakFolders;
    for (const PeakEntry& e : entries) {
        if (e.name.nameKind == PeakNameKind::Other) {
            // Old only when another cache of the same audio file exists, or when nothing it
            // could belong to does; otherwise it may be the only cache of its track.
            const std::string& stem = e.name.bareStem;
            const bool superseded =
                e.inPeakFolder ? namedInPeakFolders.count(stem) != 0 : namedBeside.count({e.folder, stem}) != 0;
            const bool ownerGone = e.inPeakFolder ? liveStems.count(stem) == 0 : !e.audioBeside;
            // Tested before ownerGone, so a path that meets both conditions is listed once, as
            // stale.
            if (superseded) {
                result.stale.push_back(e.path);
            } else if (ownerGone) {
                result.orphaned.push_back(e.path);
            }
        } else if (e.inPeakFolder) {
            inPeakFolders.push_back(&e);
        } else {
            groups[{e.folder, e.name.sourceName}].push_back(&e);
        }
    }

    for (const auto& [key, group] : groups) {
        bool anyAudio = false;
        for (const PeakEntry* e : group) anyAudio = anyAudio || e->audioBeside;
        // One entry with its audio beside it is enough to keep the whole group from being
        // orphaned.
        if (!anyAudio) {
            for (const PeakEntry* e : group) orphanedElsewhere.push_back(e->path);
            continue;
        }
        const PeakEntry* sidecar = nullptr;
        for (const PeakEntry* e : group) {
            if (e->name.nameKind == PeakNameKind::Sidecar) {
                sidecar = e;
                break;
            }
        }
        // With a sidecar present, only fingerprinted files strictly older than it are stale; an
        // equal or newer one stays.
        if (sidecar != nullptr) {
            for (const PeakEntry* e : group)
                if (e->name.nameKind == PeakNameKind::Fingerprinted && e->lastWriteTime < sidecar->lastWriteTime)
                    staleElsewhere.push_back(e->path);
            continue;
        }
        if (group.size() < 2) continue;
        const PeakEntry* newest = group.front();
        for (const PeakEntry* e : group) {
            // Equal times are settled by the larger fingerprint, so the choice does not depend on
            // input order: with times 10 and 10 and fingerprints 3 and 7, the second is kept.
            if (e->lastWriteTime > newest->lastWriteTime ||
                (e->lastWriteTime == newest->lastWriteTime && e->name.fingerprint > newest->name.fingerprint))
                newest = e;
        }
        for (const PeakEntry* e : group)
            if (e != newest) staleElsewhere.push_back(e->path);
    }

    // The live tracks by fingerprint and by name, so that each entry is judged in constant time.
    std::unordered_set<std::uint64_t> liveFingerprints;
    std::unordered_map<std::string, bool> liveByName;  // name -> some track of it has no fingerprint
    for (const LiveTrack& t : live) {
        if (t.fingerprint != 0) liveFingerprints.insert(t.fingerprint);
        // A new name starts as false, and once one track without a fingerprint sets the flag,
        // later tracks cannot clear it.
        bool& unknown = liveByName[t.fileName];
        unknown = unknown || t.fingerprint == 0;
    }
    for (const PeakEntry* e : inPeakFolders) {
        const std::string& source = e->name.sourceName;
        const auto named = liveByName.find(source);
        if (e->name.nameKind == PeakNameKind::Fingerprinted) {
            // The name is not consulted here, so a cache whose audio was renamed is kept as long
            // as its fingerprint is live. Fingerprint 0 never counts as a match.
            if (e->name.fingerprint != 0 && liveFingerprints.count(e->name.fingerprint) != 0) continue;
            // If some live track of this name has no fingerprint, the entry could be its cache and
            // is kept.
            if (named != liveByName.end()) {
                // Every live track of that name has another content now.
                if (!named->second) stalePeak.push_back(e->path);
            } else if (liveNames.count(source) == 0) {
                orphanedPeak.push_back(e->path);
            }
        } else if (named == liveByName.end() && liveNames.count(source) == 0) {
            // A sidecar name carries no fingerprint to compare, so in a peak folder it can become
            // orphaned but never stale.
            orphanedPeak.push_back(e->path);
        }
    }

    // Bare-stem entries are already in the results, so the order is those first, then files
    // outside the peak folders, then those inside.
    result.stale.insert(result.stale.end(), staleElsewhere.begin(), staleElsewhere.end());
    result.stale.insert(result.stale.end(), stalePeak.begin(), stalePeak.end());
    result.orphaned.insert(result.orphaned.end(), orphanedElsewhere.begin(), orphanedElsewhere.end());
    result.orphaned.insert(result.orphaned.end(), orphanedPeak.begin(), orphanedPeak.end());
    return result;
}

}  // namespace PeakGc
}  // namespace qrtn
