/*
 * Captures the undoable part of a live mix as a value, compares such a value with the live mix,
 * and writes it into a model's document. CaptureUndoSnapshot reuses parts of the previous snapshot
 * by shared pointer where operator== finds them equal, while EqualsModel has its own looser
 * comparison with a tolerance, so the two can disagree on a tiny change. Empty parts are stored as
 * null, and the accessors turn null back into an empty container for the comparing and restoring
 * code.
 */
#include "model/UndoSnapshot.h"

#include <cmath>
#include <unordered_map>

#include "model/MixModel.h"

namespace qrtn {
namespace {

// Absolute and inclusive, and the same for times, curve values and tempo: 120.00005 BPM equals
// 120, 120.001 does not.
constexpr float kEqualsTolerance = 1e-4f;

// A NaN difference is never close.
bool Close(float a, float b) { return std::fabs(a - b) <= kEqualsTolerance; }

// Unset and set differ even when the set value is 0; two unset values are equal. Past the first
// test both are set or both unset, so the dereference never meets an empty one.
bool CloseOptional(const std::optional<float>& a, const std::optional<float>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || Close(*a, *b);
}

// Compares by position, so the same nodes in another order differ. Shared storage settles the
// answer without walking the nodes.
bool SameNodes(const AutomationNodeList& a, const AutomationNodeList& b) {
    if (a.SharesStorageWith(b)) return true;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!Close(a[i].time, b[i].time) || !Close(a[i].value, b[i].value) || a[i].curve != b[i].curve) return false;
    }
    return true;
}

// Covers placement, cuts, edit flags and the four automation curves. Analysis data such as the key
// and the beat grid is not looked at here; TrackAnalysisSummary compares that.
bool SameTrackState(const MixTrack& m, const MixTrack& s) {
    return Close(m.startTime, s.startTime) && m.sectionsLocked == s.sectionsLocked &&
           Close(m.cutInTrackTime, s.cutInTrackTime) && Close(m.cutOutTrackTime, s.cutOutTrackTime) &&
           m.bodyUserEdited == s.bodyUserEdited &&
           m.trackEdited == s.trackEdited && SameNodes(m.automation.volume.nodes, s.automation.volume.nodes) &&
           SameNodes(m.automation.lowEQ.nodes, s.automation.lowEQ.nodes) &&
           SameNodes(m.automation.midEQ.nodes, s.automation.midEQ.nodes) &&
           SameNodes(m.automation.highEQ.nodes, s.automation.highEQ.nodes);
}

bool SameModifier(const TransitionModifier& m, const TransitionModifier& s) {
    return CloseOptional(m.startTimeOffset, s.startTimeOffset) && CloseOptional(m.endTimeOffset, s.endTimeOffset) &&
           m.snapMode == s.snapMode && m.isLocked == s.isLocked && CloseOptional(m.lockedOverlap, s.lockedOverlap) &&
           m.reserved == s.reserved && m.userEdited == s.userEdited;
}

// The reference stays valid after the call: for null it names one static empty object per type,
// otherwise it lives as long as some snapshot holds the part.
template <typename T>
const T& OrEmpty(const std::shared_ptr<const T>& p) {
    static const T empty{};
    return p ? *p : empty;
}

// Shares previous's part when it equals the live one, else makes a new one.
template <typename T>
std::shared_ptr<const T> ShareOrCopy(const T& live, const std::shared_ptr<const T>& previous) {
    // Empty becomes null whatever previous held, which keeps to the rule the accessors rely on.
    if (live.empty()) return nullptr;
    if (previous && *previous == live) return previous;
    return std::make_shared<const T>(live);
}

}  // namespace

const std::vector<TrackItem>& UndoSnapshot::Items() const { return OrEmpty(items); }

const TransitionModifierMap& UndoSnapshot::Modifiers() const { return OrEmpty(transitionModifiers); }

const ChainMap& UndoSnapshot::Chains() const { return OrEmpty(chains); }

void FillDocumentFromSnapshot(const UndoSnapshot& snapshot, MixModel& model) {
    // The cast assigns only the base part that holds the small values; the lines below fill the
    // rest of the document one by one.
    static_cast<MixDocumentValues&>(model.doc) = snapshot.values;
    model.doc.tracks = snapshot.CopyTracks();
    model.doc.items = snapshot.Items();
    model.doc.transitionModifiers = snapshot.Modifiers();
    model.doc.chains = snapshot.Chains();
    model.doc.genreProfile.id = snapshot.analysisProfileId;
    // Comes after the last document write. The snapshot's audition fields are not written back, so
    // model.auditionState stays as it was.
    model.InvalidateTransitions();
}

// The snapshot's tracks are const and may be shared with other snapshots, so the caller gets full
// copies it can change. Relies on no entry being null.
std::vector<MixTrack> UndoSnapshot::CopyTracks() const {
    std::vector<MixTrack> out;
    out.reserve(tracks.size());
    for (const auto& t : tracks) out.push_back(*t);
    return out;
}

bool UndoSnapshot::EqualsModel(const MixModel& model) const {
    const MixDocument& doc = model.doc;
    const std::vector<TrackItem>& snapItems = Items();
    // With unique ids, equal counts and every live id found below mean both sides hold the same
    // items, so the snapshot's list needs no walk of its own. Live ids 1, 2 match snapshot ids 2,
    // 1.
    if (doc.items.size() != snapItems.size()) return false;
    std::unordered_map<std::int32_t, const TrackItem*> byId;
    byId.reserve(snapItems.size());
    for (const TrackItem& item : snapItems) byId[item.id] = &item;  // a repeated id: the later wins
    for (const TrackItem& m : doc.items) {
        const auto it = byId.find(m.id);
        if (it == byId.end()) return false;
        const TrackItem& s = *it->second;
        if (m.trackIndex != s.trackIndex || !Close(m.startTime, s.startTime) || !Close(m.length, s.length) ||
            !Close(m.offsetInTrack, s.offsetInTrack) || m.muted != s.muted || m.isUserTrimmed != s.isUserTrimmed ||
            m.groupId != s.groupId) {
            return false;
        }
    }
    if (doc.tracks.size() != tracks.size()) return false;
    // Unlike items, tracks are compared place by place; the size test above keeps the index in
    // range on both sides.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (!SameTrackState(doc.tracks[i], *tracks[i])) return false;
    }
    const TransitionModifierMap& mods = Modifiers();
    if (doc.transitionModifiers.size() != mods.size()) return false;
    // Map keys are unique, so equal sizes plus each live key found prove the key sets equal. The
    // chains below use the same reasoning.
    for (const auto& [key, m] : doc.transitionModifiers) {
        const auto it = mods.find(key);
        if (it == mods.end() || !SameModifier(m, it->second)) return false;
    }
    // Beyond geometry: what a gesture may change on its own must not be dropped as "no change".
    if (!Close(doc.masterBPM, values.masterBPM)) return false;
    if (doc.firstTrackLocked != values.firstTrackLocked || doc.lastTrackLocked != values.lastTrackLocked) return false;
    if (doc.genreProfile.id != analysisProfileId) return false;
    const ChainMap& snapChains = Chains();
    if (doc.chains.size() != snapChains.size()) return false;
    for (const auto& [firstId, entry] : doc.chains) {
        const auto it = snapChains.find(firstId);
        if (it == snapChains.end() || it->second.name != entry.name) return false;
    }
    return true;
}

TrackAnalysisSummary TrackAnalysisSummary::Of(const MixTrack& track) {
    TrackAnalysisSummary s;
    s.userVerified = track.userVerified;
    s.isAnalyzed = track.beatGrid.isAnalyzed;
    s.bpmUncertain = track.bpmUncertain;
    s.bpmLocked = track.bpmLocked;
    s.bpm = track.beatGrid.bpm;
    // Only the sum counts: a first beat at 1.0 with offset 0.5 and one at 0.5 with offset 1.0 both
    // give 1.5 and compare equal.
    s.gridPhase = track.beatGrid.firstBeatTime + track.beatGrid.gridOffset;
    s.key = track.key;
    s.beatTimes = track.beatGrid.GetBeatTimes();
    s.sections.reserve(track.beatGrid.sections.size());
    for (const TrackSection& x : track.beatGrid.sections) {
        // The values follow the declaration order of Section. Five floats and then three integers
        // stand in a row, so two swapped neighbours would still compile.
        s.sections.push_back(
            {x.startTime, x.endTime, x.confidence, x.avgEnergy, x.avgSubBass, x.type, x.sectionNumber, x.startBar});
    }
    return s;
}

UndoSnapshot CaptureUndoSnapshot(const MixModel& model, const UndoSnapshot* previous) {
    const MixDocument& doc = model.doc;
    UndoSnapshot s;
    s.values = doc;  // the small values as one
    // By id only for tracks that moved since: most captures find every track at its place.
    std::unordered_map<std::int32_t, const std::shared_ptr<const MixTrack>*> previousById;
    bool byIdListed = false;
    s.tracks.reserve(doc.tracks.size());
    for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
        const MixTrack& live = doc.tracks[i];
        const std::shared_ptr<const MixTrack>* candidate = nullptr;
        // Quick path for a track still at its old place. If a track X is inserted before A, B, C,
        // every place misses: X finds no candidate and is copied, while A, B and C are found
        // through the id map and can still be shared.
        if (previous != nullptr && i < previous->tracks.size() && previous->tracks[i]->trackId == live.trackId) {
            candidate = &previous->tracks[i];
        } else if (previous != nullptr) {
            if (!byIdListed) {
                // emplace keeps the first of a repeated id, as listing them all up front did.
                for (const auto& t : previous->tracks) previousById.emplace(t->trackId, &t);
                byIdListed = true;
            }
            if (const auto it = previousById.find(live.trackId); it != previousById.end()) candidate = it->second;
        }
        // A matching id only names a candidate. The contents must be equal too, otherwise the live
        // track is copied whole.
        if (candidate != nullptr && **candidate == live) {
            s.tracks.push_back(*candidate);
        } else {
            s.tracks.push_back(std::make_shared<const MixTrack>(live));
        }
    }
    s.items = ShareOrCopy(doc.items, previous ? previous->items : nullptr);
    s.transitionModifiers = ShareOrCopy(doc.transitionModifiers, previous ? previous->transitionModifiers : nullptr);
    s.chains = ShareOrCopy(doc.chains, previous ? previous->chains : nullptr);
    s.analysisProfileId = doc.genreProfile.id;
    // Without an attached audition state the defaults remain: inactive, and -1 for the ids.
    if (const AuditionState* a = model.auditionState) {
        s.auditionActive = a->active;
        s.auditionLeftTrackId = a->leftTrackId;
        s.auditionRightTrackId = a->rightTrackId;
        s.auditionPreviewTrackId = a->previewTrackId;
        s.auditionPreviewTrackIds = a->previewTrackIds;
    }
    return s;
}

}  // namespace qrtn
