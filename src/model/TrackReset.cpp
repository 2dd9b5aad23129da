// Putting a track's clips back into a known state or adapting them to a changed source: the
// user's reset and rollback, the refit to a new tempo with the tail following, the relink to
// another file under the fingerprint rule, and the source span of the clip under a bar.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/FileIdentity.h"
#include "core/Log.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr float kResetMinRemainder = 0.05f;
constexpr float kTailTolerance = 1e-4f;
constexpr float kMinTempo = 1.0f;
constexpr float kMaxTempo = 1000.0f;

bool RefitTempoUsable(float bpm) { return std::isfinite(bpm) && bpm >= kMinTempo && bpm <= kMaxTempo; }

// A head whose clips were laid anew from its body may start them before 0: the train goes back
// on 0 with it. The re-pin of track 0 misses a head behind tracks waiting for their analysis,
// whose clip a later clamp at 0 would lift off its body by a fraction of a bar, off the grid the
// train keeps: that head goes back to 0 whole, the train behind it.
void RepinHeadWithNewClips(MixModel& m, std::int32_t index) {
    const MixTrack* track = m.GetTrack(index);
    if (track != nullptr && track->IsPlaced() && PlacedNeighbour(m, index, -1) < 0 && m.GetTrackVisibleStart(index) < 0.0f) {
        m.NormalizeHeadAndSlideTrain();
    }
    m.RepinFirstTrackToZero();
}

}  // namespace

void MixModel::ResetTrack(std::int32_t index) {
    MixTrack* track = GetTrack(index);
    if (track == nullptr) return;
    if (GetItemCountOnTrack(index) <= 1 && !track->sectionsLocked) return;
    ForceSaveState("Reset Track");
    RemoveItemsOfTrack(index);
    const std::int32_t id = CreateItem(index);
    track->sectionsLocked = false;
    track->trackEdited = false;
    ClearTrackEditMemento(track->trackId);
    InvalidateTransitions();

    const float bar = GetBarDuration();
    const float ratio = GetTrackSpeedRatio(index);
    const MixTransition* out = nullptr;
    const MixTransition* in = nullptr;
    for (const MixTransition& t : GetTransitions()) {
        if (t.fromIndex == index) out = &t;
        if (t.toIndex == index) in = &t;
    }
    // A locked window kept from before a trim of the neighbour's clip may end before that clip
    // starts (or start after the left one ends): the reset clip still reaches a bar past it.
    TrackItem* clip = FindItemById(id);
    if (clip != nullptr && out != nullptr) {
        const float t = std::max(out->endTime, GetTrackVisibleStart(out->toIndex)) + bar;
        if (clip->startTime + clip->length > t && t > clip->startTime + kResetMinRemainder)
            clip->length = t - clip->startTime;
    }
    if (clip != nullptr && in != nullptr) {
        const float u = std::min(in->startTime, GetTrackVisibleEnd(in->fromIndex)) - bar;
        if (u > clip->startTime && u < clip->startTime + clip->length - kResetMinRemainder) {
            const float d = u - clip->startTime;
            clip->offsetInTrack += d * ratio;
            clip->length -= d;
            clip->startTime = u;
        }
    }
    InvalidateTrackExtents(index);
    InvalidateTransitions();
    // A split first track may start its body off 0; whole again, its one clip starts the mix.
    RepinHeadWithNewClips(*this, index);
    RejoinJunctionsAfterNewClips(index);
    Log(kLogInfo, "ResetTrack: track " + std::to_string(index) + " (" + track->title +
                      ") reset to full item re-welded to junctions, automation preserved");
    NotifyChange(MixChangeKind::Items, index);
}

void MixModel::RollbackTrackEdit(std::int32_t index) {
    MixTrack* track = GetTrack(index);
    if (track == nullptr) return;
    const auto memento = trackEditMementos.find(track->trackId);
    // A memento kept across a bake belongs to the file the track played before it: it applies
    // again once an undo brings that file back.
    if (memento == trackEditMementos.end() || memento->second.track.filepath != track->filepath) {
        ResetTrack(index);
        // A body already whole resets nothing; it counts as unedited all the same.
        if (MixTrack* t = GetTrack(index)) t->trackEdited = false;
        return;
    }
    const float shift = track->startTime - memento->second.track.startTime;
    if (!IsUsableTime(shift)) return;
    // A master tempo changed since the memento was taken rescales the clips' timeline times. The
    // ratio is the one the body is anchored to its clips with: speed 1 once the track lost its tempo.
    const float ratio = SpeedRatio(doc.masterBPM, *track, TempoFallback::RatioOneWithoutEither);
    const float scale = ratio > 0.0f && memento->second.speedRatio > 0.0f ? memento->second.speedRatio / ratio : 1.0f;
    if (!IsUsableTime(scale)) return;
    ForceSaveState("Undo Track Edit");
    RemoveItemsOfTrack(index);
    std::unordered_set<std::int32_t> usedIds;
    for (const TrackItem& item : doc.items) usedIds.insert(item.id);
    for (TrackItem item : memento->second.items) {
        item.trackIndex = index;
        item.startTime = track->startTime + (item.startTime - memento->second.track.startTime) * scale;
        item.length *= scale;
        // An undo may have handed the stored id to another clip since: ids stay unique.
        if (!usedIds.insert(item.id).second) {
            item.id = doc.nextItemId++;
            usedIds.insert(item.id);
        }
        doc.nextItemId = std::max(doc.nextItemId, item.id + 1);
        doc.items.push_back(item);
    }
    InvalidateDerivedState();
    track->automation = memento->second.track.automation;
    track->sectionsLocked = false;
    track->trackEdited = false;
    const std::int32_t trackId = track->trackId;
    trackEditMementos.erase(memento);
    InvalidateTrackExtents(index);
    // A head trimmed at its left was re-pinned with the train: its remembered clip starts before 0.
    RepinHeadWithNewClips(*this, index);
    RejoinJunctionsAfterNewClips(index);
    Log(kLogInfo, "RollbackTrackEdit: reverted trackId " + std::to_string(trackId) + " to pre-edit state");
    NotifyChange(MixChangeKind::Items, index);
}

// After a track's clips were laid out anew (reset or rolled back): the clips given up may have
// been all that reached a neighbour (a pasted clip replaying source past the body's end): a pair
// left apart, its clips no longer overlapping, takes the common weld, the tail with it; a pair
// that still overlaps keeps its place (it may stand at its double drop by less than a bar). The
// new clips may also play a stored cut or a drop that no clip played before, which then counts at
// its junction: the cuts meet on one line, no track moving where a user's cut can take it, else
// the pair is welded at its drops. A track waiting for its place is on no junction: its clips
// pull no neighbour.
void MixModel::RejoinJunctionsAfterNewClips(std::int32_t index) {
    const MixTrack* track = GetTrack(index);
    if (track == nullptr || !track->IsPlaced()) return;
    bool rewelded = false;
    for (const std::int32_t left : {PlacedNeighbour(*this, index, -1), index}) {
        const std::int32_t right = left == index ? PlacedNeighbour(*this, index, 1) : index;
        if (left < 0 || right < 0) continue;
        if (FindLockedOverlap(left, right) == nullptr && !(GetTrackVisibleStart(right) < GetTrackVisibleEnd(left)) &&
            CommonWeldIfApart(left, right)) {
            rewelded = true;
        }
        if (RecoincideJunctionCuts(left, right)) rewelded = true;
        // Drops that no clip or lock kept out of play before (a reset clears sectionsLocked) may
        // meet apart, with no user's cut to carry onto the other line: the pair is welded again
        // at them, the tail with it.
        if (FindLockedOverlap(left, right) == nullptr && JunctionCutsApart(*this, left, right)) {
            WeldTrainFrom(*this, left, right, right, true);
            WidenClipsToDoubleDrop(*this, left, right);
            CommonWeldIfApart(left, right);
            rewelded = true;
        }
    }
    if (rewelded) InvalidateTransitions();
}

bool MixModel::RefitTrackToBpm(std::int32_t index, float oldBpm, float newBpm) {
    if (!IsTrackIndex(index) || !RefitTempoUsable(oldBpm) || !RefitTempoUsable(newBpm)) return false;
    std::vector<TrackItem*> clips = GetItemsOfTrack(index);
    if (clips.empty()) return false;
    const double scale = static_cast<double>(newBpm) / oldBpm;
    // Laid out first, written only when every new value is usable.
    std::vector<std::pair<float, float>> laidOut;  // start, length
    double end = clips.front()->startTime;
    double prevEnd = clips.front()->startTime;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const TrackItem& c = *clips[i];
        const double gap = i == 0 ? 0.0 : static_cast<double>(c.startTime) - prevEnd;
        prevEnd = static_cast<double>(c.startTime) + c.length;
        const double start = i == 0 ? static_cast<double>(c.startTime) : end + gap;
        const double length = c.length * scale;
        end = start + length;
        if (!IsUsableTime(static_cast<float>(start)) || !IsUsableTime(static_cast<float>(end))) return false;
        laidOut.emplace_back(static_cast<float>(start), static_cast<float>(length));
    }
    for (std::size_t i = 0; i < clips.size(); ++i) {
        clips[i]->startTime = laidOut[i].first;
        clips[i]->length = laidOut[i].second;
    }
    InvalidateTrackExtents(index);
    return true;
}

bool MixModel::RefitTrackToBpmAndShiftTail(std::int32_t index, float oldBpm, float newBpm) {
    if (!IsTrackIndex(index)) return false;
    const float oldEnd = GetTrackVisibleEnd(index);
    if (!RefitTrackToBpm(index, oldBpm, newBpm)) return false;
    float delta = GetTrackVisibleEnd(index) - oldEnd;
    if (std::fabs(delta) > kTailTolerance && IsTrackIndex(index + 1)) {
        if (delta < 0.0f) {
            float earliest = 0.0f;
            bool any = false;
            for (const TrackItem& item : doc.items) {
                if (item.trackIndex <= index) continue;
                earliest = any ? std::min(earliest, item.startTime) : item.startTime;
                any = true;
            }
            if (any && earliest + delta < 0.0f) delta = -earliest;
        }
        if (std::fabs(delta) > kTailTolerance) ShiftTrainFrom(index + 1, delta);
    }
    InvalidateTransitions();
    InvalidateAllTrackExtents();
    return true;
}

bool MixModel::RelinkTrackSource(std::int32_t index, const std::string& newPath, const RelinkOptions& options) {
    MixTrack* track = GetTrack(index);
    if (track == nullptr) {
        Log(kLogWarn, "RelinkTrackSource: index out of range " + std::to_string(index));
        return false;
    }
    if (newPath.empty()) {
        Log(kLogWarn, "RelinkTrackSource: empty newFilepath");
        return false;
    }
    // A file name cannot hold a zero byte: the file opened would be another one.
    if (newPath.find('\0') != std::string::npos) {
        Log(kLogWarn, "RelinkTrackSource: path holds a zero byte, refused");
        return false;
    }
    // Linux names are case-sensitive: only the separators are normalised.
    if (PathsEqual(newPath, track->filepath) && track->mediaStatus == kMediaOnline) return true;
    ForceSaveState("Relink Track Source");

    track->previousPath = track->filepath;
    track->filepath = newPath;
    const bool exists = FileExists(newPath);
    track->mediaStatus = exists ? kMediaOnline : kMediaMissing;
    bool keep = options.keepAnalysis;
    const std::uint64_t fresh = exists ? ComputeSourceFingerprint(newPath) : 0;
    const std::uint64_t recorded = track->sourceIdentity.audioFingerprint;
    if (keep && recorded != 0 && fresh != 0 && recorded != fresh) {
        if (options.trustFingerprintMismatch) {
            Log(kLogInfo, "RelinkTrackSource: fingerprint mismatch ignored (trustFingerprintMismatch=true) for " + newPath);
        } else if (track->userVerified) {
            Log(kLogWarn, "RelinkTrackSource: fingerprint mismatch but userVerified — keeping analysis (CLAUDE.md #36) for " +
                              newPath);
        } else {
            Log(kLogWarn, "RelinkTrackSource: fingerprint mismatch — clearing analysis (recorded=" + std::to_string(recorded) +
                              " new=" + std::to_string(fresh) + ") for " + newPath);
            keep = false;
        }
    }
    if (options.refreshIdentity) {
        if (exists) {
            SourceIdentity& id = track->sourceIdentity;
            id.originalFilePath = ToForwardSlashes(newPath);
            id.fileName = FileNameOfPath(newPath);
            if (const std::uint64_t size = GetFileSizeUtf8(newPath); size != 0) id.fileSize = size;
            if (const std::int64_t time = GetFileModifiedTimeUnix(newPath); time > 0) {
                id.modifiedTimeUtc = static_cast<std::uint64_t>(time);
            }
            if (fresh != 0) id.audioFingerprint = fresh;
        } else {
            Log(kLogWarn, "RelinkTrackSource: file offline at relink time, identity not refreshed: " + newPath);
        }
    }
    if (!keep) {
        const bool wasPlaced = track->IsPlaced();
        const float tempoBefore = ResolveTrackTempo(*track);
        track->beatGrid = TrackAnalysis{};
        track->cueMarkers = {};
        track->bpm = 0.0f;
        track->bpmLocked = false;
        track->bpmUncertain = false;
        track->key.clear();
        // Without a tempo the track has no place on the train: the positioning places it again
        // when its new analysis arrives.
        track->analyzed = false;
        track->isPositioned = false;
        track->userVerified = false;
        // Its clips now play at the fallback tempo's speed: refitted to it, each keeps playing the
        // stretch of audio it played, so that split clips stay back to back in the source and no
        // clip runs past the audio or over another's stretch, where its nodes would cross.
        const float tempoAfter = ResolveTrackTempo(*track);
        if (tempoAfter != tempoBefore) RefitTrackToBpm(index, tempoBefore, tempoAfter);
        // The mix cuts count bars of the old grid: kept, they would weld the new audio by a
        // point off its own bars.
        track->cutInTrackTime = kUnsetTime;
        track->cutOutTrackTime = kUnsetTime;
        track->bodyUserEdited = false;
        // Its tempo is gone, and with it the speed its body was anchored to its clips at: the
        // body follows its clips again (a restore would re-anchor it, and redo would differ).
        RecalcTrackStart(index);
        // Its placed neighbours meet now: a pair the user locked across it keeps its locked
        // overlap, as after a removal. Other pairs wait for the new analysis to place it again.
        const std::int32_t left = PlacedNeighbour(*this, index, -1);
        const std::int32_t right = PlacedNeighbour(*this, index, 1);
        if (wasPlaced && left >= 0 && right >= 0 && FindLockedOverlap(left, right) != nullptr) {
            RecalcWeldForPair(left, right, "RelinkTrackSource", true);
        }
    }
    InvalidateTrackExtents(index);
    InvalidateTransitions();
    Log(kLogInfo, "RelinkTrackSource: track " + std::to_string(index) + " relinked '" + track->previousPath + "' -> '" +
                      newPath + "'" + (keep ? " (analysis preserved)" : " (analysis cleared)"));
    NotifyChange(MixChangeKind::General, -1);
    return true;
}

bool MixModel::ResolveItemSourceSpanAtBar(std::int32_t index, float bars, float& sourceStart, float& sourceEnd) const {
    const MixTrack* track = GetTrack(index);
    if (track == nullptr) return false;
    const double ratio = static_cast<double>(ResolveMasterTempo(doc.masterBPM)) / ResolveTrackTempo(*track);
    if (!(ratio > 0.0) || !std::isfinite(ratio)) return false;
    const double p = static_cast<double>(track->startTime) + static_cast<double>(bars) * GetBarDuration();
    if (!std::isfinite(p)) return false;
    const TrackItem* best = nullptr;
    for (const TrackItem* item : GetItemsOfTrack(index)) {
        if (!(item->length > 0.0f)) continue;
        if (item->startTime - 1e-4 <= p && p < static_cast<double>(item->startTime) + item->length - 1e-4 &&
            (best == nullptr || item->startTime >= best->startTime)) {
            best = item;
        }
    }
    if (best == nullptr) return false;
    sourceStart = best->offsetInTrack;
    sourceEnd = static_cast<float>(best->offsetInTrack + best->length * ratio);
    return true;
}

}  // namespace qrtn
