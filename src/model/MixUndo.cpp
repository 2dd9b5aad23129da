// The model's side of undo: saving, restoring, the drag checkpoint, clearing or replacing the
// whole mix, and the per-track mementos taken before a track's first split.
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/Log.h"
#include "model/MixModel.h"

namespace qrtn {
namespace {

std::string Flag(bool b) { return b ? "1" : "0"; }

std::unordered_set<std::int32_t> LiveTrackIds(const std::vector<MixTrack>& tracks) {
    std::unordered_set<std::int32_t> ids;
    for (const MixTrack& t : tracks) ids.insert(t.trackId);
    return ids;
}

}  // namespace

UndoSnapshot MixModel::CreateSnapshot() const {
    if (undoManager) return undoManager->CreateSnapshot(*this);
    return CaptureUndoSnapshot(*this, nullptr);
}

void MixModel::ForceSaveState(std::string_view label) {
    if (suppressUndo || !undoManager) return;
    undoManager->ForceSaveState(*this, label);
}

void MixModel::SaveState(std::string_view label) {
    if (suppressUndo || !undoManager) return;
    undoManager->SaveState(*this, label);
}

bool MixModel::CanUndo() const { return undoManager && undoManager->CanUndo(); }

bool MixModel::CanRedo() const { return undoManager && undoManager->CanRedo(); }

void MixModel::BeginDrag() {
    if (undoManager) undoManager->BeginDrag(*this);
}

void MixModel::EndDrag() {
    if (undoManager) undoManager->EndDrag();
}

void MixModel::CancelDrag() {
    if (undoManager) undoManager->CancelDrag();
}

bool MixModel::DragHasChanges() const { return undoManager && undoManager->DragHasChanges(*this); }

void MixModel::ClearUndoHistory() {
    if (undoManager) undoManager->Clear();
}

void MixModel::PopLastState() {
    if (undoManager) undoManager->PopLastState();
}

bool MixModel::Undo() {
    if (!undoManager || !undoManager->CanUndo()) {
        Log(kLogDebug, "Undo: BLOCKED — undoManager=" + Flag(undoManager != nullptr) +
                           " canUndo=" + Flag(undoManager && undoManager->CanUndo()) + " historySize=" +
                           std::to_string(undoManager ? undoManager->UndoStack().size() : 0));
        return false;
    }
    const UndoSnapshot current = CreateSnapshot();
    Log(kLogDebug, "Undo: Attempting — tracks=" + std::to_string(tracks.size()) + " items=" +
                       std::to_string(items.size()) + " historySize=" + std::to_string(undoManager->UndoStack().size()));
    const std::optional<UndoSnapshot> previous = undoManager->Undo(current);
    if (!previous) {
        Log(kLogDebug, "Undo: FAILED — no previous state returned");
        return false;
    }
    Log(kLogDebug, "Undo: Restoring — prevTracks=" + std::to_string(previous->tracks.size()) +
                       " prevItems=" + std::to_string(previous->Items().size()));
    RestoreState(*previous);
    LogGeometryViolations("Undo");
    return true;
}

bool MixModel::Redo() {
    if (!undoManager || !undoManager->CanRedo()) return false;
    const UndoSnapshot current = CreateSnapshot();
    const std::optional<UndoSnapshot> next = undoManager->Redo(current);
    if (!next) return false;
    RestoreState(*next);
    LogGeometryViolations("Redo");
    return true;
}

void MixModel::RestoreState(const UndoSnapshot& snapshot) {
    const bool savedSuppressNotify = suppressNotify;
    suppressNotify = true;

    std::unordered_map<std::int32_t, TrackAnalysisSummary> before;
    before.reserve(tracks.size());
    for (const MixTrack& t : tracks) before.insert_or_assign(t.trackId, TrackAnalysisSummary::Of(t));
    tracks = snapshot.CopyTracks();
    restoredChangedTrackIds.clear();
    for (const MixTrack& t : tracks) {
        const auto it = before.find(t.trackId);
        if (it == before.end() || !(it->second == TrackAnalysisSummary::Of(t))) restoredChangedTrackIds.insert(t.trackId);
    }
    PruneTrackIdValueMap();
    const std::unordered_set<std::int32_t> liveIds = LiveTrackIds(tracks);
    std::erase_if(trackEditMementos, [&liveIds](const auto& entry) { return liveIds.count(entry.first) == 0; });

    transitionModifiers = snapshot.Modifiers();
    masterBPM = std::isfinite(snapshot.masterBPM) && snapshot.masterBPM > 0.0f ? snapshot.masterBPM : kDefaultBpm;
    selectedIndex = snapshot.selectedIndex;
    selectedTracks = snapshot.selectedTracks;
    normalizeMixEnabled = snapshot.normalizeMixEnabled;
    normalizeTargetLufs = snapshot.normalizeTargetLufs;
    normalizeMeasureMode = snapshot.normalizeMeasureMode;
    normalizePeakSafe = snapshot.normalizePeakSafe;
    normalizePeakCeilingDbtp = snapshot.normalizePeakCeilingDbtp;
    normalizeMaxBoostDb = snapshot.normalizeMaxBoostDb;
    items = snapshot.Items();
    selectedItems = snapshot.selectedItems;
    nextItemId = snapshot.nextItemId;
    nextGroupId = snapshot.nextGroupId;
    ResetDragState();
    firstTrackLocked = snapshot.firstTrackLocked;
    lastTrackLocked = snapshot.lastTrackLocked;
    for (std::size_t d = 0; d < 4; ++d) {
        deckMuted[d] = snapshot.deckMuted[d] != 0;
        deckSoloed[d] = snapshot.deckSoloed[d] != 0;
    }
    chains = snapshot.Chains();
    if (auditionState != nullptr) {
        auditionState->active = snapshot.auditionActive;
        if (snapshot.auditionActive) {
            auditionState->leftTrackId = snapshot.auditionLeftTrackId;
            auditionState->rightTrackId = snapshot.auditionRightTrackId;
            auditionState->previewTrackId = snapshot.auditionPreviewTrackId;
            auditionState->previewTrackIds = snapshot.auditionPreviewTrackIds;
        } else {
            auditionState->leftTrackId = -1;
            auditionState->rightTrackId = -1;
            auditionState->previewTrackId = -1;
            auditionState->previewTrackIds.clear();
        }
    }
    // The extents cache is rebuilt on demand; it must not keep entries of the replaced tracks
    // even when the notification below is suppressed by the caller.
    trackExtentsCache.clear();
    trackExtentsDirty = TrackBitSet{};

    suppressNotify = savedSuppressNotify;
    NotifyChangeThrottled(MixChangeKind::General, -1);
    if (onStateRestored) onStateRestored();
}

bool MixModel::AbortDragRestore() {
    if (!undoManager) return false;
    std::optional<UndoSnapshot> start = undoManager->TakeDragStartState();
    if (!start) return false;
    RestoreState(*start);
    Log(kLogDebug, "AbortDragRestore: rolled model back to grab snapshot — items=" + std::to_string(items.size()));
    return true;
}

void MixModel::ResetDragState() {
    passThrough = PassThroughState{};
    transientChunks.clear();
}

void MixModel::ResetTransientState() {
    isInteractiveDrag = false;
    throttleStampValid = false;
    lastThrottledNotifyMs = 0;

    trimFollowActive = false;
    trimNodesGrabbed = false;
    trimTransitionMode = false;
    trimSide = 0;
    trimTrackId = -1;
    trimAnchorTime = 0.0f;
    trimAnchorNodeTime = 0.0f;
    trimDelta = 0.0f;
    trimEdgeTime = 0.0f;
    trimEdgeUserTrimmed = false;
    trimTransitionEdge = -1.0f;
    trimTransitionOtherEdge = 0.0f;
    trimSavedFarOffset.reset();
    trimEdgeMoved = false;
    trimSavedNearOffset.reset();
    trimSavedUserEdited = false;
    trimHadModifier = false;
    trimTransitionFound = false;
    trimBaselineNodes = LaneNodeLists{};
    trimVolumeNodeIndices.clear();
    trimLowNodeIndices.clear();

    mixCutPreview.clear();
    mixCutPreviewValid = false;
    automationDragBaseline.clear();
    automationDragTouched.clear();
    automationDragBaselineValid = false;
    mixCutFunnel = MixCutFunnelState{};
    editedBodyBaselines.clear();
    junctionWindow = JunctionWindowState{};
    mixCutTrim = MixCutTrimState{};
    passThrough = PassThroughState{};
    transientChunks.clear();
    nextTransientChunkId = -1;
    auditionMode = false;
    pendingAnalysisPaths.clear();
}

void MixModel::ClearAll() {
    ForceSaveState("Clear All");
    tracks.clear();
    items.clear();
    transitionModifiers.clear();
    chains.clear();
    ResetTransientState();
    transitionsDirty = true;
    // The extents cache and its dirty bits go together: a cleared mix never reads old extents.
    trackExtentsCache.clear();
    trackExtentsDirty = TrackBitSet{};

    selectedIndex = -1;
    selectedTracks.clear();
    selectedItems.clear();
    loopEnabled = false;
    loopStart = 0.0f;
    loopEnd = 0.0f;

    nextItemId = 1;
    deckMuted.fill(false);
    deckSoloed.fill(false);
    firstTrackLocked = false;
    lastTrackLocked = false;

    normalizeMixEnabled = false;
    normalizeTargetLufs = -8.0f;
    normalizeMeasureMode = 0;
    normalizePeakSafe = false;
    normalizePeakCeilingDbtp = -1.0f;
    normalizeMaxBoostDb = 6.0f;

    trackIdValueMap.clear();

    if (auditionState != nullptr) {
        auditionState->active = false;
        auditionState->leftTrackId = -1;
        auditionState->rightTrackId = -1;
        auditionState->previewTrackId = -1;
        auditionState->previewTrackIds.clear();
        auditionState->label.clear();
        auditionState->lockedItems.clear();
        auditionState->pairTrackIds.clear();
        auditionState->eventTime = -1.0;
    }
    Log(kLogDebug, "MixModel: Cleared all tracks and items");
    NotifyChange(MixChangeKind::General, -1);
}

void MixModel::CommitFrom(MixModel& other) {
    if (&other == this) return;
    const bool savedSuppressUndo = suppressUndo;
    const bool savedSuppressNotify = suppressNotify;
    suppressUndo = true;
    suppressNotify = true;

    ClearAll();

    tracks = std::move(other.tracks);
    other.tracks.clear();
    items = std::move(other.items);
    other.items.clear();
    masterBPM = other.masterBPM;
    nextItemId = other.nextItemId;
    nextGroupId = other.nextGroupId;
    firstTrackLocked = other.firstTrackLocked;
    lastTrackLocked = other.lastTrackLocked;
    normalizeMixEnabled = other.normalizeMixEnabled;
    normalizeTargetLufs = other.normalizeTargetLufs;
    normalizeMeasureMode = other.normalizeMeasureMode;
    normalizePeakSafe = other.normalizePeakSafe;
    normalizePeakCeilingDbtp = other.normalizePeakCeilingDbtp;
    normalizeMaxBoostDb = other.normalizeMaxBoostDb;
    genreProfile = other.genreProfile;
    chains.clear();
    chains.swap(other.chains);
    transitionModifiers = other.transitionModifiers;
    transitions = std::move(other.transitions);
    other.transitions.clear();
    transitionsDirty = other.transitionsDirty;
    transitionsReserved = other.transitionsReserved;
    itemClipboard = std::move(other.itemClipboard);
    other.itemClipboard.clear();
    // The extents cache moves with its dirty bits, so the two always describe the same tracks.
    trackExtentsCache = std::move(other.trackExtentsCache);
    other.trackExtentsCache.clear();
    trackExtentsDirty = std::move(other.trackExtentsDirty);
    other.trackExtentsDirty = TrackBitSet{};

    selectedIndex = -1;
    selectedTracks.clear();
    selectedItems.clear();
    selectedTransition = -1;
    loopEnabled = false;
    loopStart = 0.0f;
    loopEnd = 0.0f;

    trackIdValueMap.clear();
    restoredChangedTrackIds.clear();
    trackEditMementos.clear();
    if (undoManager) undoManager->Clear();
    ++revision;

    suppressUndo = savedSuppressUndo;
    suppressNotify = savedSuppressNotify;
    PublishPathsIfChanged();
}

void MixModel::CaptureTrackEditMementoIfFirst(std::int32_t trackIndex) {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr || track->trackId <= 0) return;
    if (trackEditMementos.count(track->trackId) != 0) return;
    TrackEditMemento memento;
    memento.track = *track;
    for (const TrackItem& item : items) {
        if (item.trackIndex == trackIndex) memento.items.push_back(item);
    }
    const std::size_t count = memento.items.size();
    trackEditMementos.emplace(track->trackId, std::move(memento));
    Log(kLogDebug, "CaptureTrackEditMementoIfFirst: snapshot for trackId " + std::to_string(track->trackId) + " (" +
                       std::to_string(count) + " items)");
}

std::size_t MixModel::ClearTrackEditMemento(std::int32_t trackId) { return trackEditMementos.erase(trackId); }

void MixModel::PruneTrackIdValueMap() {
    const std::unordered_set<std::int32_t> live = LiveTrackIds(tracks);
    std::erase_if(trackIdValueMap, [&live](const auto& entry) { return live.count(entry.first) == 0; });
}

}  // namespace qrtn
