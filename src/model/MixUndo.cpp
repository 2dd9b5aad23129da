// The model's side of undo: saving, restoring, the drag checkpoint, clearing or replacing the
// whole mix, and the per-track mementos taken before a track's first split.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/Log.h"
#include "model/MixModel.h"

namespace qrtn {
namespace {

std::string UndoFlag(bool b) { return b ? "1" : "0"; }

// How far a restore lets the geometry repair move a track to its clips.
constexpr float kRestoreDriftCapSeconds = 5000.0f;

std::unordered_set<std::int32_t> LiveTrackIds(const std::vector<MixTrack>& tracks) {
    std::unordered_set<std::int32_t> ids;
    for (const MixTrack& t : tracks) ids.insert(t.trackId);
    return ids;
}

}  // namespace

// Goes through the undo manager when there is one; without it the snapshot is captured directly
// with a null second argument, so a caller gets one either way.
UndoSnapshot MixModel::CreateSnapshot() const {
    if (undoManager) return undoManager->CreateSnapshot(*this);
    return CaptureUndoSnapshot(*this, nullptr);
}

// Does nothing while undo is suppressed, which CommitFrom relies on when it calls ClearAll. Unlike
// SaveState, it arms the edit guard without asking whether an entry was pushed.
void MixModel::ForceSaveState(std::string_view label) {
    if (suppressUndo || !undoManager) return;
    undoManager->ForceSaveState(*this, label);
    ArmEditGuard(label, true);
}

void MixModel::SaveState(std::string_view label) {
    if (suppressUndo || !undoManager) return;
    const bool pushed = undoManager->SaveState(*this, label);
    ArmEditGuard(label, pushed);
}

bool MixModel::CanUndo() const { return undoManager && undoManager->CanUndo(); }

bool MixModel::CanRedo() const { return undoManager && undoManager->CanRedo(); }

void MixModel::BeginDrag() {
    if (undoManager) undoManager->BeginDrag(*this);
}

void MixModel::EndDrag() {
    if (!undoManager || !undoManager->DragActive()) return;
    // The stack depth before and after tells whether the drag left an entry. Only then is the
    // guard armed, with the label of that entry.
    const std::size_t depth = undoManager->UndoStack().size();
    undoManager->EndDrag();
    if (undoManager->UndoStack().size() > depth) {
        ArmEditGuard(undoManager->UndoStack().back().label, true);
        editGuard_.published = true;  // the drag's changes were heard as it went
    }
}

void MixModel::CancelDrag() {
    if (!undoManager) return;
    // A drag dropped as unchanged may still have moved values by rounding (a clamp recomputed, a
    // move and its way back): it leaves the mix exactly as it began, as no entry will say otherwise.
    if (const UndoSnapshot* start = undoManager->DragStartState(); start != nullptr && start->EqualsModel(*this)) {
        RevertRoundingTo(*start);
    }
    undoManager->CancelDrag();
}

// Puts back items, tracks, modifiers and master tempo by comparison, writing just the parts that
// differ. Tracks are paired by position, not by trackId, so the caller must have established that
// start matches the model, as CancelDrag does with EqualsModel.
void MixModel::RevertRoundingTo(const UndoSnapshot& start) {
    bool changed = false;
    if (!(doc.items == start.Items())) {
        doc.items = start.Items();
        changed = true;
    }
    for (std::size_t i = 0; i < doc.tracks.size() && i < start.tracks.size(); ++i) {
        if (!(doc.tracks[i] == *start.tracks[i])) {
            doc.tracks[i] = *start.tracks[i];
            changed = true;
        }
    }
    if (!(doc.transitionModifiers == start.Modifiers())) {
        doc.transitionModifiers = start.Modifiers();
        changed = true;
    }
    if (doc.masterBPM != start.values.masterBPM) {
        doc.masterBPM = start.values.masterBPM;
        changed = true;
    }
    // Derived state and track extents depend on the values above, so they are dropped only when
    // one of those was written.
    if (changed) {
        InvalidateDerivedState();
        InvalidateAllTrackExtents();
    }
}

bool MixModel::DragHasChanges() const { return undoManager && undoManager->DragHasChanges(*this); }

void MixModel::ClearUndoHistory() {
    DisarmEditGuard();
    if (undoManager) undoManager->Clear();
}

void MixModel::PopLastState() {
    DisarmEditGuard();
    if (undoManager) undoManager->PopLastState();
}

bool MixModel::Undo() {
    if (!undoManager || !undoManager->CanUndo()) {
        LogLazy(kLogDebug, [&] {
            return "Undo: BLOCKED — undoManager=" + UndoFlag(undoManager != nullptr) +
                   " canUndo=" + UndoFlag(undoManager && undoManager->CanUndo()) +
                   " historySize=" + std::to_string(undoManager ? undoManager->UndoStack().size() : 0);
        });
        return false;
    }
    // Taken before RestoreState overwrites the model, and only once the early return has ruled out
    // an empty history. The manager gets it along with the request, so the state being left is
    // known to it.
    const UndoSnapshot current = CreateSnapshot();
    LogLazy(kLogDebug, [&] { return "Undo: Attempting — tracks=" + std::to_string(doc.tracks.size()) + " items=" +
                       std::to_string(doc.items.size()) + " historySize=" + std::to_string(undoManager->UndoStack().size()); });
    const std::optional<UndoSnapshot> previous = undoManager->Undo(current);
    if (!previous) {
        Log(kLogDebug, "Undo: FAILED — no previous state returned");
        return false;
    }
    LogLazy(kLogDebug, [&] { return "Undo: Restoring — prevTracks=" + std::to_string(previous->tracks.size()) +
                       " prevItems=" + std::to_string(previous->Items().size()); });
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

// Replaces the document with the snapshot in a fixed order: tracks first, since the maps keyed by
// trackId are pruned against them, then modifiers, values, items and chains, then the audition
// state, and geometry repair last, when everything it may look at is in place. Notifications are
// held back until the end so that no listener sees a half-restored mix.
void MixModel::RestoreState(const UndoSnapshot& snapshot) {
    DisarmEditGuard();
    const bool savedSuppressNotify = suppressNotify;
    suppressNotify = true;

    std::unordered_map<std::int32_t, TrackAnalysisSummary> before;
    before.reserve(doc.tracks.size());
    for (const MixTrack& t : doc.tracks) before.insert_or_assign(t.trackId, TrackAnalysisSummary::Of(t));
    doc.tracks = snapshot.CopyTracks();
    restoredChangedTrackIds.clear();
    for (const MixTrack& t : doc.tracks) {
        const auto it = before.find(t.trackId);
        // A track counts as changed when it was not in the mix before or its analysis summary
        // differs; tracks the restore removes are not listed.
        if (it == before.end() || !(it->second == TrackAnalysisSummary::Of(t))) restoredChangedTrackIds.insert(t.trackId);
    }
    PruneTrackIdValueMap();
    const std::unordered_set<std::int32_t> liveIds = LiveTrackIds(doc.tracks);
    // Mementos follow the same rule as trackIdValueMap: an entry whose track is gone goes too.
    std::erase_if(trackEditMementos, [&liveIds](const auto& entry) { return liveIds.count(entry.first) == 0; });

    doc.transitionModifiers = snapshot.Modifiers();
    static_cast<MixDocumentValues&>(doc) = snapshot.values;
    // Must follow the value copy, which brings in the snapshot's tempo; 0, a negative number, NaN
    // or infinity becomes 174.
    if (!(std::isfinite(doc.masterBPM) && doc.masterBPM > 0.0f)) doc.masterBPM = kDefaultBpm;
    // The profile is looked up only when the id differs; with the same id the current profile
    // object stays as it is.
    if (doc.genreProfile.id != snapshot.analysisProfileId) doc.genreProfile = FindGenreProfile(snapshot.analysisProfileId);
    doc.items = snapshot.Items();
    InvalidateDerivedState();
    ResetDragState();
    doc.chains = snapshot.Chains();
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
            // An inactive audition must not leave its preview tracks in the mix. This comes after
            // tracks, items and modifiers are restored, as it works on those lists.
            RemoveAuditionPreviewTracks();
        }
    }
    RepairGeometry(kRestoreDriftCapSeconds);

    // Back to the caller's setting before the one notification for the whole restore is sent.
    suppressNotify = savedSuppressNotify;
    NotifyChangeThrottled(MixChangeKind::General, -1);
    if (onStateRestored) onStateRestored();
}

void MixModel::RemoveAuditionPreviewTracks() {
    const auto isPreview = [](const MixTrack& t) { return t.isAuditionPreview; };
    if (std::none_of(doc.tracks.begin(), doc.tracks.end(), isPreview)) return;
    // The removals belong to the restore: no undo entries, no notifications of their own, and
    // the selected transition stays as a restore leaves it.
    const std::int32_t savedSelectedTransition = selectedTransition;
    const bool savedSuppressUndo = suppressUndo;
    const bool savedSuppressNotify = suppressNotify;
    suppressUndo = true;
    suppressNotify = true;
    // Runs from the back so that a removal does not shift the positions still to visit: with
    // previews at 2 and 4, track 4 goes first and 2 stays at 2.
    for (auto i = static_cast<std::int32_t>(doc.tracks.size()) - 1; i >= 0; --i) {
        if (isPreview(doc.tracks[static_cast<std::size_t>(i)])) RemoveTrack(i, 0);
    }
    suppressUndo = savedSuppressUndo;
    suppressNotify = savedSuppressNotify;
    selectedTransition = savedSelectedTransition;
    const std::unordered_set<std::int32_t> liveIds = LiveTrackIds(doc.tracks);
    // Modifiers are keyed by a pair of tracks, so one goes as soon as either end is gone.
    std::erase_if(doc.transitionModifiers, [&liveIds](const auto& entry) {
        return liveIds.count(entry.first.fromTrackId) == 0 || liveIds.count(entry.first.toTrackId) == 0;
    });
}

// Rolls a running drag back completely through RestoreState, whereas CancelDrag only undoes
// rounding. False means there was no start state to take and the model is unchanged.
bool MixModel::AbortDragRestore() {
    if (!undoManager) return false;
    std::optional<UndoSnapshot> start = undoManager->TakeDragStartState();
    if (!start) return false;
    RestoreState(*start);
    LogLazy(kLogDebug, [&] { return "AbortDragRestore: rolled model back to grab snapshot — items=" + std::to_string(doc.items.size()); });
    return true;
}

// Narrower than ResetTransientState: just the pass-through state and the transient chunks go, and
// the rest of the gesture, clipboards included, is left alone.
void MixModel::ResetDragState() {
    gesture.passThrough = PassThroughState{};
    gesture.transientChunks.clear();
}

void MixModel::ResetTransientState() {
    ResetAutomationEditState();
    // Every other gesture ends too; the clipboards outlive them.
    MixGestureState idle;
    // The clipboards are moved aside first, because the assignment below replaces the whole
    // gesture.
    idle.itemClipboard = std::move(gesture.itemClipboard);
    idle.automationClipboard = std::move(gesture.automationClipboard);
    gesture = std::move(idle);
    auditionMode = false;
    pendingAnalysisPaths.clear();
}

void MixModel::ClearAll() {
    // Saved while the mix is still full, so that Undo can bring it back. No entry is made when
    // undo is suppressed.
    ForceSaveState("Clear All");
    doc.tracks.clear();
    doc.items.clear();
    doc.transitionModifiers.clear();
    doc.chains.clear();
    ResetTransientState();
    InvalidateTransitions();

    doc.selectedIndex = -1;
    doc.selectedTracks.clear();
    doc.selectedItems.clear();
    loopEnabled = false;
    loopStart = 0.0f;
    loopEnd = 0.0f;

    // Item ids can restart at 1 since no item is left that could clash.
    doc.nextItemId = 1;
    doc.deckMuted.fill(false);
    doc.deckSoloed.fill(false);
    doc.firstTrackLocked = false;
    doc.lastTrackLocked = false;

    doc.normalizeMixEnabled = false;
    doc.normalizeTargetLufs = -8.0f;
    doc.normalizeMeasureMode = 0;
    doc.normalizePeakSafe = false;
    doc.normalizePeakCeilingDbtp = -1.0f;
    doc.normalizeMaxBoostDb = 6.0f;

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

// Moves tracks, items, chains and the item clipboard out of other and copies its values, genre
// profile and modifiers. The steps in between leave neither an undo entry nor a notification, as
// both are suppressed until the end.
void MixModel::CommitFrom(MixModel& other) {
    // Committing a model to itself would clear the very tracks it is about to move.
    if (&other == this) return;
    const bool savedSuppressUndo = suppressUndo;
    const bool savedSuppressNotify = suppressNotify;
    suppressUndo = true;
    suppressNotify = true;

    ClearAll();

    doc.tracks = std::move(other.doc.tracks);
    other.doc.tracks.clear();
    doc.items = std::move(other.doc.items);
    other.doc.items.clear();
    InvalidateDerivedState();
    other.InvalidateDerivedState();
    // The loaded values; the selection and the deck flags start afresh.
    static_cast<MixDocumentValues&>(doc) = other.doc;
    // Has to come after the value copy, so that nothing it brings in remains selected, muted or
    // soloed.
    doc.selectedIndex = -1;
    doc.selectedTracks.clear();
    doc.selectedItems.clear();
    doc.deckMuted.fill(false);
    doc.deckSoloed.fill(false);
    doc.genreProfile = other.doc.genreProfile;
    doc.chains.clear();
    doc.chains.swap(other.doc.chains);
    doc.transitionModifiers = other.doc.transitionModifiers;
    transitionsReserved = other.transitionsReserved;
    gesture.itemClipboard = std::move(other.gesture.itemClipboard);
    other.gesture.itemClipboard.clear();

    selectedTransition = -1;
    loopEnabled = false;
    loopStart = 0.0f;
    loopEnd = 0.0f;

    trackIdValueMap.clear();
    restoredChangedTrackIds.clear();
    trackEditMementos.clear();
    // The old history describes the mix that was replaced, so undo cannot go back past a commit.
    if (undoManager) undoManager->Clear();
    DisarmEditGuard();
    ++revision;

    suppressUndo = savedSuppressUndo;
    suppressNotify = savedSuppressNotify;
    PublishPathsIfChanged();
}

// Keeps the state before a track's first split: later calls for the same file return early, so the
// memento is not overwritten by an already split body. A track with an id of 0 or below gets none.
void MixModel::CaptureTrackEditMementoIfFirst(std::int32_t trackIndex) {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr || track->trackId <= 0) return;
    if (const auto found = trackEditMementos.find(track->trackId); found != trackEditMementos.end()) {
        // One taken while the track played another file (before a bake) describes that file's
        // clips: this file's first split starts over.
        if (found->second.track.filepath == track->filepath) return;
        trackEditMementos.erase(found);
    }
    TrackEditMemento memento;
    memento.track = *track;
    // As the body is anchored to its clips: speed 1 without a tempo.
    memento.speedRatio = SpeedRatio(doc.masterBPM, *track, TempoFallback::RatioOneWithoutEither);
    for (const TrackItem& item : doc.items) {
        if (item.trackIndex == trackIndex) memento.items.push_back(item);
    }
    const std::size_t count = memento.items.size();
    trackEditMementos.emplace(track->trackId, std::move(memento));
    LogLazy(kLogDebug, [&] { return "CaptureTrackEditMementoIfFirst: snapshot for trackId " + std::to_string(track->trackId) + " (" +
                       std::to_string(count) + " items)"; });
}

std::size_t MixModel::ClearTrackEditMemento(std::int32_t trackId) { return trackEditMementos.erase(trackId); }

void MixModel::PruneTrackIdValueMap() {
    const std::unordered_set<std::int32_t> live = LiveTrackIds(doc.tracks);
    std::erase_if(trackIdValueMap, [&live](const auto& entry) { return live.count(entry.first) == 0; });
}

}  // namespace qrtn
