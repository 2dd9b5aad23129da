#pragma once
// The mix in memory: a train of tracks on one timeline under one master tempo, their items,
// the stored transition modifiers, chains, selection and mix settings, plus the working state
// of the edits that run on it. Lives on the interface thread and takes no locks; other threads
// get copies.
//
// One class, declared here once; its member functions are defined in files by concern
// (MixModel.cpp, MixQueries.cpp, MixTimeMapping.cpp, ...). Data members keep their fixed order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/AutomationCurve.h"
#include "model/AutomationEnvelope.h"
#include "model/GenreProfiles.h"
#include "model/GeometryInvariants.h"
#include "model/MixChangeKind.h"
#include "model/MixDocument.h"
#include "model/MixEditState.h"
#include "model/MixRecords.h"
#include "model/MixTrack.h"
#include "model/MusicalKey.h"
#include "model/PlacementRecords.h"
#include "model/ProjectSettings.h"
#include "model/RepairRecords.h"
#include "model/TransitionRecords.h"
#include "model/UndoManager.h"

namespace qrtn {

class MixPathSet;
struct NodeCheckMemo;
class SelectionController;
class TrackTimeMap;

// Where a track's items lie on the timeline.
struct TrackVisibleBounds {
    float start = 0.0f;
    float end = 0.0f;
    float total = 0.0f;  // sum of the item lengths
};

class MixModel {
public:
    MixModel();
    ~MixModel();
    MixModel(const MixModel&) = delete;
    MixModel& operator=(const MixModel&) = delete;

    // ---- Records and bars --------------------------------------------------------------
    std::size_t GetTrackCount() const { return doc.tracks.size(); }
    // Whether the index names a track.
    bool IsTrackIndex(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < doc.tracks.size();
    }
    // Seconds per 4/4 bar of the master tempo.
    float GetBarDuration() const;
    // seconds / GetBarDuration(), 0 when the bar is not positive.
    float SecondsToBars(float seconds) const;

    // ---- Track lookup ------------------------------------------------------------------
    // Null for an index outside the track list. Pointers into the model stay valid only
    // until the next insertion or removal of a track or item.
    MixTrack* GetTrack(std::int32_t index);
    const MixTrack* GetTrack(std::int32_t index) const;
    std::int32_t FindTrackIndexById(std::int32_t trackId) const;
    // Ascending indices of the tracks whose file is path (PathsEqual).
    std::vector<std::int32_t> FindTrackIndicesByPath(std::string_view path) const;

    // ---- Tempo and geometry of one track (fallback for a bad index or null track) -----------
    float GetTrackSpeedRatio(std::int32_t index) const;  // [1]
    float GetTrackSpeedRatio(const MixTrack* track) const;
    float GetTrackBarDuration(std::int32_t index) const;  // [240 / 174]
    float GetTrackBarDuration(const MixTrack* track) const;
    // startTime + duration / ratio: the end of the track body [0].
    float GetTrackScaledEnd(std::int32_t index) const;
    float GetTrackScaledEnd(const MixTrack* track) const;
    float GetTrackVisibleStart(std::int32_t index) const;
    float GetTrackVisibleEnd(std::int32_t index) const;
    TrackVisibleBounds GetTrackVisibleBounds(std::int32_t index) const;
    // -1 outside the visible span, 0 for a span of 1 ms or less, else the fraction.
    float GetTrackProgress(std::int32_t index, float time) const;
    // The stretch of source audio the track's items play; see the definition for the cases.
    bool GetTrackUsedSourceRange(std::int32_t index, float& first, float& last) const;

    // ---- Whole mix --------------------------------------------------------------------
    float GetMixContentEnd() const;
    float GetMixTotalDuration() const;
    // The drawable timeline: 330 s when empty, else the last end plus max(its length, 30 s).
    float GetCanvasDuration() const;

    // ---- Items ------------------------------------------------------------------------
    TrackItem* FindItemById(std::int32_t id);
    const TrackItem* FindItemById(std::int32_t id) const;
    // Sorted by startTime.
    std::vector<TrackItem*> GetItemsOfTrack(std::int32_t trackIndex);
    std::vector<const TrackItem*> GetItemsOfTrack(std::int32_t trackIndex) const;
    TrackItem* GetFirstItemOfTrack(std::int32_t trackIndex);
    const TrackItem* GetFirstItemOfTrack(std::int32_t trackIndex) const;
    TrackItem* GetLastItemOfTrack(std::int32_t trackIndex);
    const TrackItem* GetLastItemOfTrack(std::int32_t trackIndex) const;
    std::int32_t GetItemCountOnTrack(std::int32_t trackIndex) const;
    // 0 for a bad index, 1 for fewer than two items, 2 otherwise.
    std::int32_t GetItemCountClass(std::int32_t trackIndex) const;
    std::set<std::int32_t> GetGroupItemIds(std::int32_t groupId) const;
    bool IsLeftmostItem(std::int32_t itemId) const;
    bool IsRightmostItem(std::int32_t itemId) const;
    // No gap wider than 1 ms between the track's items.
    bool IsTrackBodyContiguous(std::int32_t trackIndex) const;
    // The track's body was edited (split, pasted over, a chunk materialised) and not rolled back
    // since; false for a bad index.
    bool IsTrackEdited(std::int32_t trackIndex) const;
    bool HasPartialItemSelection() const;
    // Appends a copy as it stands: no checks, no id.
    void AppendItem(const TrackItem& item);
    // Adds the item that covers the whole track and returns its id; -1 for a bad index.
    std::int32_t CreateItem(std::int32_t trackIndex);

    // ---- Track time and timeline time ---------------------------------------------------
    // Exact conversions through the item holding the time, else by extending the earliest item.
    double ConvertTimelineToTrackTime(std::int32_t trackIndex, double time) const;
    double ConvertTrackTimeToTimeline(std::int32_t trackIndex, double trackTime) const;
    // Nearest conversions: through the holding item, else the nearest one.
    float TimelineToTrackTimeNearest(std::int32_t trackIndex, float time) const;
    float TrackTimeToTimelineNearest(std::int32_t trackIndex, float trackTime) const;
    // Whether a track time lies outside the audible items (silent edges count as inside).
    bool IsTrackTimeOutsideItems(std::int32_t trackIndex, float trackTime) const;
    // For many times of one track: TrackTimeMap (TrackTimeMap.h).
    // A volume node at or near silence within 1.5 beats with a silent low band beside it.
    bool HasSilencePointNear(std::int32_t trackIndex, float time) const;
    // Where the master bar grid lies, in [0, master bar); 0 when no track qualifies.
    float GetMasterGridPhase() const;
    // Where a track's bar grid lies on the timeline through its anchor item (null: its body),
    // in [0, master bar). The track's grid tempo must be positive.
    double TrackGridPhase(const MixTrack& track, const TrackItem* anchor) const;

    // ---- Change notification, invariants, undo, selection, mix-cuts, train fix-ups ---------
    // Notification (MixNotify.cpp). Records the kind, raises the revision (which makes every
    // derived cache stale), calls the listeners and validates the invariants unless pointless or
    // suppressed.
    void NotifyChange(MixChangeKind kind, std::int32_t trackIndex = -1);
    void NotifyChanged();
    // Marks the transitions dirty, then notifies; during an interactive drag at most once per 16 ms.
    void NotifyChangeThrottled(MixChangeKind kind, std::int32_t trackIndex = -1);
    // For edits that move a track or its automation between notifications: the cached drawing
    // extents are recomputed at their next read. An index that names no track is ignored.
    void InvalidateTrackExtents(std::int32_t trackIndex);
    void InvalidateAllTrackExtents();
    void InvalidateTransitions();
    // Ends an interactive edit's throttled notifications: the flag cleared, the transitions
    // stale, and one Selection notification (which leaves the revision alone).
    void FinishInteractiveChange();
    // The loop region (MixLoop.cpp). The bounds are ordered; the loop is on when it is longer
    // than 0.1 ms. Bounds within 0.1 ms of the stored ones with the same on flag change
    // nothing and send no notification; non-finite bounds are refused. Otherwise one
    // LoopRegion notification, which leaves the revision alone.
    void SetLoopRange(float a, float b);
    // Off with both bounds 0, and a LoopRegion notification; nothing when already off.
    void ClearLoopRange();
    // The time source of the throttle and of the undo merge window; null means the steady clock.
    // Not owned.
    void SetClock(const platform::Clock* clock);
    const platform::Clock& GetClock() const;
    // The set the model keeps holding the paths of its tracks, for readers on other threads (the
    // delete veto). Published at once, then whenever a notification finds the paths changed.
    // Not owned; null stops publishing.
    void SetPathSet(MixPathSet* set);
    // Publishes the paths when they differ from those last published.
    void PublishPathsIfChanged();

    // Invariants (GeometryInvariants.cpp). None changes the model.
    std::vector<InvariantViolation> ValidateGeometry(float tolerance) const;
    std::vector<InvariantViolation> ValidateGridPhase() const;
    std::vector<InvariantViolation> ValidateJunctions() const;
    std::vector<InvariantViolation> ValidateInvariants(const char* tag) const;
    // Logs every violation; true when a blocking one (not kinds 0 to 3 or 18) was found.
    bool ReportInvariantViolations(const char* tag) const;
    void LogGeometryViolations(std::string_view tag) const;

    // Undo (MixUndo.cpp).
    UndoSnapshot CreateSnapshot() const;
    void ForceSaveState(std::string_view label);
    void SaveState(std::string_view label);
    bool Undo();
    bool Redo();
    void RestoreState(const UndoSnapshot& snapshot);
    bool CanUndo() const;
    bool CanRedo() const;
    void BeginDrag();
    void EndDrag();
    // Drops the open checkpoint; a mix equal to its start within the comparison's tolerance is put
    // back exactly.
    void CancelDrag();
    bool DragHasChanges() const;
    bool AbortDragRestore();
    void ClearUndoHistory();
    void PopLastState();
    void ClearAll();
    void CommitFrom(MixModel& other);
    void CaptureTrackEditMementoIfFirst(std::int32_t trackIndex);
    std::size_t ClearTrackEditMemento(std::int32_t trackId);
    void PruneTrackIdValueMap();
    void ResetTransientState();
    // The pass-through drag state inactive and the transient chunks gone.
    void ResetDragState();
    // Ends the edit gesture shared by automation lane edits and edge trims: all of it idle.
    void ResetAutomationEditState();
    // Puts the transitions on the sides the info holds back to its windows; a side whose pair
    // is no longer a transition is skipped. Nothing for a bad index.
    void RestoreTransitionOffsets(std::int32_t trackIndex, const JunctionInfo& info);
    // The track's four curves back to the saved nodes, sorted by time; its index, or -1 when no
    // track has the id. Neither notifies nor marks extents stale.
    std::int32_t RestoreTrackAutomation(const TrackAutomationBaseline& saved);

    // Selection (MixSelection.cpp); acts on the attached SelectionController's state when there
    // is one. Each edit ends with a Selection notification.
    void SelectTrack(std::int32_t index, bool additive);
    void SelectTrackRange(std::int32_t a, std::int32_t b);
    void SelectItem(std::int32_t itemId);
    void SetItemSelection(const std::set<std::int32_t>& itemIds);
    void SetSelectedIndex(std::int32_t index);
    void ToggleItemSelection(std::int32_t itemId);
    // Whether the index is in the model's own set, also while a controller is attached.
    bool IsTrackSelected(std::int32_t trackIndex) const;
    void ClearSelection();
    // The track and its items leave the selection; a primary index that left moves to the
    // smallest index left, or -1.
    void DeselectTrack(std::int32_t trackIndex);
    bool SelectionTouchesAuditionPair() const;
    bool SelectionTouchesAuditionPreview() const;

    // Mix-cuts (MixCuts.cpp). Cuts are stored in bars from startTime; side 0 is the in-cut,
    // side 1 the out-cut. None saves undo state or notifies.
    void ComputeDefaultMixCuts(const MixTrack& track, float& inSeconds, float& outSeconds) const;
    bool MeasureBodyBars(std::int32_t index, float& firstBars, float& lastBars) const;
    bool MixCutInRange(std::int32_t index, std::int32_t side, float bars) const;
    bool GetTrackMixCuts(std::int32_t index, float& inSeconds, float& outSeconds, bool* hasIn = nullptr,
                         bool* hasOut = nullptr) const;
    double QueryMixCutTime(std::int32_t index, std::int32_t side, float fallbackSourceSeconds) const;
    float ResolveMixCutSeconds(const MixTrack& track, bool isIn) const;
    float ResolveMixCutBars(const MixTrack& track, bool isIn, float fallbackBars) const;
    void SeedMixCutsIfMissing(std::int32_t index);
    void MarkBodyUserEdited(std::int32_t index);
    void SeedMixCutsFromCurrentJunctions(std::int32_t index);
    void SeedMixCutsFromSections(std::int32_t index);

    // Train fix-ups (TrainFixups.cpp). Steps of an edit: none saves undo state or notifies.
    void NormalizeHeadAndSlideTrain();
    // Each placed track behind the head whose clips start before 0 rises with the placed tracks
    // behind it by the fewest whole bars that bring them to 0 or after, keeping the bar grid.
    void LiftPlacedTracksAboveZero(std::int32_t head);
    // Tracks outside firstIndex..lastIndex are left as they are (a tail move clamps only what it moved).
    void ClampTrackItemsGrouped(std::int32_t firstIndex = 0, std::int32_t lastIndex = std::numeric_limits<std::int32_t>::max());
    void RecalcTrackStart(std::int32_t index);
    void RecalcTrackStartsForItems(const std::set<std::int32_t>& itemIds);
    void MoveTrainTail(std::int32_t fromIndex, float delta, const std::set<std::int32_t>& excludedItems);
    float LiftWeldedStartAboveZero(std::int32_t index, float proposedStart);
    void EnsureFirstTrackFullStart();
    // A first track still waiting for its place is no car of the train, yet the mix starts with
    // it: its clips, and its body with them, move so that the earliest starts at 0. Every edit
    // that can change which track is first runs it. True when it moved something.
    bool PinWaitingHeadToZero();
    // Deck index mod 4 and the deck's colour for every track, after the order changed.
    void AssignDecksByIndex();

    const platform::Clock* clock = nullptr;  // null: the steady clock; not owned
    std::int32_t notifyDepth = 0;            // NotifyChange calls in progress (listeners may edit)
    bool notifyPending = false;              // a nested notification waits for its listeners

    // ---- Transitions, locks, double drops, fades, presets, audition, chains, settings ------

    // Double-drop points. Both read the model only.
    DoubleDropMatch FindDoubleDrop(std::int32_t fromIndex, std::int32_t toIndex, bool allowVirtualDrop1) const;
    // The startTime the to-track needs for the drops to meet; the plain 32-bar weld without one.
    float ComputeDoubleDropJunction(std::int32_t fromIndex, std::int32_t toIndex, bool allowVirtualDrop1) const;
    // The junction (without a virtual first drop unless asked), moved onto the master grid (by at
    // most half a bar) where a stored cut speaks for it: the welding edit then makes the cuts
    // meet on the line it kept (RecoincideJunctionCuts).
    float ComputeWeldOnGrid(std::int32_t fromIndex, std::int32_t toIndex, bool allowVirtualDrop1 = false) const;
    // The plain weld: the to-track's visible start 32 bars before the from-track's visible end.
    float ComputeCommonWeld(std::int32_t fromIndex, std::int32_t toIndex) const;
    // The proposed start moved by at most half a master bar so that the track's grid lies on the
    // master grid; unchanged for a track without a usable grid.
    float AlignStartToTrackGrid(std::int32_t index, float proposedStart) const;
    // The first bar count of the genre profile: the width of every zone around a drop.
    std::int32_t GetDdWindowBars() const { return doc.genreProfile.phraseBars; }

    // Transitions are derived: the first read after a change rebuilds them, and may insert or
    // repair modifiers. A transition index is valid only until the next rebuild.
    // One stored-modifier change that a rebuild calls for: a new modifier, or new offsets (none:
    // the offsets go) for an existing one.
    struct ModifierRepair {
        TrackPairKey key;
        bool insert = false;
        std::optional<float> startTimeOffset;
        std::optional<float> endTimeOffset;
    };
    // Builds the list from scratch without changing the model; the modifier changes the list
    // assumes go to repairs when given.
    std::vector<MixTransition> GenerateTransitions(std::vector<ModifierRepair>* repairs = nullptr) const;
    // The grid window of one pair; does not touch the model.
    MixTransition CreateTransition(std::int32_t fromIndex, std::int32_t toIndex) const;
    // The const readers rebuild the cached list when the revision or the invalidation count
    // moved and never change the mix. The others are steps of edits: they also store the
    // modifiers the list assumes (RepairTransitionModifiers).
    const std::vector<MixTransition>& GetTransitions() const;
    const std::vector<MixTransition>& GetTransitions();
    const MixTransition* GetTransition(std::int32_t index) const;
    const MixTransition* GetTransition(std::int32_t index);
    // Stores the modifiers the last rebuild assumed: inserted for pairs without one, offsets
    // replaced where the stored window was stale.
    void RepairTransitionModifiers();
    float GetTransitionStart(std::int32_t index) const;
    float GetTransitionEnd(std::int32_t index) const;
    // (0, 0) for a bad transition or track index.
    TrackPairKey GetTrackIdsForTransition(std::int32_t index) const;
    void SetTransitionModifier(const TrackPairKey& key, const TransitionModifier& modifier);
    // Store a window edge as an override in the pair's modifier (created when missing).
    void SetTransitionStart(std::int32_t index, float time);
    void SetTransitionEnd(std::int32_t index, float time);
    void MoveTransition(std::int32_t index, float requestedStart, bool free, bool carryAutomation);
    // Erases the modifiers whose key is not a pair of neighbouring tracks.
    void CleanupStaleTransitionModifiers();
    std::vector<BrokenJunction> ProbeBrokenJunctions() const;
    JunctionInfo CaptureJunctionInfo(std::int32_t trackIndex) const;
    void RecaptureLockedOverlap(std::int32_t a, std::int32_t b);
    // How far b starts past a's scaled end as the pair stands now; none when a tempo or length
    // out of all reason gives no usable time (a lock then keeps the overlap it has).
    std::optional<float> CurrentOverlap(std::int32_t a, std::int32_t b) const;
    bool TrackHasOverlappingItems(std::int32_t trackIndex) const;

    // Lock queries.
    bool IsTransitionLocked(std::int32_t a, std::int32_t b) const;
    bool HasLockedTransition(std::int32_t trackIndex) const;
    bool CanInsertAt(std::int32_t index) const;
    bool IsTrackPositionLocked(std::int32_t trackIndex) const;
    bool IsTrackSectionsLocked(std::int32_t trackIndex) const;

    // Quarter-bar fades on the volume curve (track seconds). Callers check userAuthored.
    void TransitionFadeIn(std::int32_t trackIndex, float time);
    void TransitionFadeOut(std::int32_t trackIndex, float time);
    // One undo step "Apply Transition Preset", or nothing for a locked or bad transition.
    void ApplyTransitionPreset(std::int32_t index, const TransitionPreset& preset);

    // Double-drop automation and clip trims. None saves undo state or notifies.
    void ApplyDDAutomationForPair(std::int32_t fromIndex, std::int32_t toIndex, bool allowVirtualDrop1);
    void ApplyDoubleDropAutomation(std::int32_t trackIndex, float fromDrop);
    void ApplyDoubleDropAutomationToTrack(std::int32_t trackIndex, float toDrop);
    // One side of a pair's double drop, the other track left alone: the left track's closer and
    // end trim, or the right track's opener and front trim.
    void ApplyDDAutomationToOneSide(std::int32_t fromIndex, std::int32_t toIndex, const DoubleDropMatch& match, bool leftSide);
    void ClearDoubleDropAutomation(std::int32_t trackIndex);
    void RecalculateAllDoubleDrop(bool ignoreLocks);
    // Re-welds the double drops on both sides of a track whose analysis or grid changed; false,
    // with nothing changed, when that cannot be done. Saves no undo state and does not notify.
    bool RecalculateDoubleDropForTrack(std::int32_t trackIndex);
    void ApplyJunctionAutomation(std::int32_t left, std::int32_t right, bool touchLeft, bool touchRight,
                                 bool allowVirtualDrop1);
    bool JunctionCutsCoincide(std::int32_t left, std::int32_t right) const;
    TailStarts SaveTailStarts(std::int32_t firstIndex) const;
    void ShiftTailBy(std::int32_t firstIndex, float delta);
    void RestoreTailStarts(const TailStarts& saved);
    void TrimTrackItemBeforeDD(std::int32_t trackIndex, float toDrop);
    void TrimTrackItemAfterDD(std::int32_t trackIndex, float fromDrop);
    // A full clip again, unless the user split or trimmed the track.
    void ResetTrackItem(std::int32_t trackIndex);
    void RemoveItemsOfTrack(std::int32_t trackIndex);

    // Audition queries over the attached state (neutral answers without one).
    bool IsAuditionActive() const;
    bool IsAuditionModeOn() const;
    bool IsAuditionBusy() const;
    std::int32_t GetAuditionLeftTrackId() const;
    std::int32_t GetAuditionRightTrackId() const;
    std::int32_t GetAuditionPreviewTrackId() const;
    std::vector<std::int32_t> GetAuditionPreviewIds() const;
    std::vector<std::int32_t> GetAuditionLockedItems() const;
    std::string GetAuditionLabel() const;
    double GetAuditionElapsed() const;
    std::int32_t GetAuditionAnchorIndex() const;
    std::pair<std::int32_t, std::int32_t> GetAuditionPairIndices() const;
    bool HasAuditionAnchor() const;
    bool HasAuditionPair() const;
    bool IsTrackInAuditionPair(std::int32_t trackIndex) const;
    bool IsAuditionPreviewTrack(std::int32_t trackId) const;

    // Chains: runs of two or more tracks joined by locked transitions. A locked pair with tracks
    // waiting for their analysis between them is one run (the waiting tracks are no cars of it).
    std::pair<std::int32_t, std::int32_t> GetLinkedRunRange(std::int32_t trackIndex) const;
    ChainEntry* GetChainForTrack(std::int32_t trackIndex);
    const ChainEntry* GetChainForTrack(std::int32_t trackIndex) const;
    std::int32_t GetChainIndex(std::int32_t trackIndex) const;
    std::vector<ChainRecord> GetAllChains() const;
    void CleanupOrphanChains();
    void ClearChainName(std::int32_t trackIndex);
    ChainBounds ComputeChainBounds(std::int32_t trackIndex) const;
    void RestoreChain(std::int32_t firstTrackId, std::int64_t dbId, const std::string& uuid, const std::string& name);

    // Mix settings and locks.
    void SetMasterBPM(float bpm);
    bool SetProfileId(float bpm, const std::string& id);
    void SetGenreProfile(const std::string& id);
    void SetFirstTrackLocked(bool locked);
    void SetLastTrackLocked(bool locked);
    void ToggleTransitionLock(std::int32_t index);
    void UnlockChain(std::int32_t trackIndex);
    void UnlockTransitionsAround(std::int32_t trackIndex);
    void SetChainName(std::int32_t trackIndex, const std::string& name);
    void SetNextItemId(std::int32_t value) { doc.nextItemId = value; }
    void SetNextGroupId(std::int32_t value) { doc.nextGroupId = value; }
    // Empties the model and takes a loaded project's settings, each brought into its range: the
    // profile (the stored one when the tempo fits it, else the one for the tempo), the tempo
    // within that profile's window, the next group id and the normalisation values. Peak-safe
    // limiting always ends off; a value that is not a number leaves the model's own. Each
    // normalisation value that changes recomputes the auto gains and notifies Loudness.
    void ApplyProjectSettings(const ProjectMixSettings& data);

    // Train shifts and placement utilities. No undo state, no notification.
    // Moves the tracks from firstIndex on, or up to lastIndex, and their clips by delta.
    void ShiftTrainFrom(std::int32_t firstIndex, float delta, std::int32_t lastIndex = std::numeric_limits<std::int32_t>::max());
    void ShiftItemTrackIndices(std::int32_t firstIndex, std::int32_t delta);
    void ShiftTransitionEndOffset(std::int32_t left, std::int32_t right, float delta);
    ShortenedLeadIn ShortenedLeadInForDrop(std::int32_t trackIndex, float drop, float startA, float startB,
                                           float length) const;
    static void SpreadStackedNodes(AutomationCurve& curve, float lo, float hi);
    float SnapStartToMasterGrid(std::int32_t trackIndex, float proposedStart) const;

    // Placing tracks on the train (TrainPlacement.cpp, PositionRecalc.cpp). Steps of edits: none
    // saves undo state, and only the finish of the positioning job notifies.
    // Advances the job by at most budget counted steps (one track scanned or placed, or one
    // finishing step); true once it is done. A budget below 1 returns at once.
    bool RecalculateAllPositionsStep(PositioningJob& job, std::int64_t budget);
    // A fresh job run to its end.
    bool RecalculateAllPositions();
    // Welds right to left again (a double drop, else the 32-bar weld) and moves right and
    // everything behind it with it; false for a bad index or an unanalysed track. tag starts the
    // log lines; keepAutomation leaves automation and clip lengths alone.
    bool RecalcWeldForPair(std::int32_t left, std::int32_t right, std::string_view tag, bool keepAutomation);
    // Gives automatic transitions their saved widths again; the number of modifiers changed.
    std::int32_t ReapplySavedOverlaps(const std::vector<SavedTransitionWidth>& widths);
    // Removes the nodes of [from, to] (track seconds, 0.1 s margin) from every curve the user
    // did not author; an emptied volume curve gets one 0 dB node.
    void ClearAutomationZone(std::int32_t trackIndex, float from, float to);
    // Keeps only the nodes within 0.1 s of one of the ranges (track seconds) on every curve the
    // user did not author.
    void ClearAutomationOutsideRanges(std::int32_t trackIndex, const std::vector<TimeRange>& ranges);
    // Lays the whole train out again in its present order: the first analysed track at 0, every
    // further one welded to the analysed track before it, locked overlaps kept while the pair
    // are still neighbours, clips kept in place relative to their track, decks renumbered.
    void RecalculatePositions();
    // Takes the locked overlaps of the two transitions around the track from where it stands.
    void RefreshTrackJunctions(std::int32_t trackIndex);

    // Loudness auto gains (AutoGains.cpp).
    // Every track's autoGainDb toward the mix target; no notification (callers that change what
    // the user hears notify themselves).
    void RecomputeAutoGains();
    // Clamped to -40..0; false, with nothing changed, for a non-finite or unchanged target.
    // Otherwise recomputes the gains and notifies Loudness. No undo entry.
    bool SetNormalizeTargetLufs(float lufs);
    // The manual gain plus the auto gain when both switches are on; 0 for a bad index. Never
    // NaN or infinite.
    float GetTrackGainDb(std::int32_t trackIndex) const;
    // The manual gain clamped to kMinTrackGainDb..kMaxTrackGainDb; false for a bad index, a value
    // that is not a number or one within 0.0001 dB of the stored gain. Otherwise one Loudness
    // notification; no undo entry.
    bool SetTrackGainDb(std::int32_t trackIndex, float db);

    // Sorting by key (SortByKey.cpp). One undo step "Sort by Key" and a TrackOrder notification.
    void SortByKey(bool ascending);

    // Removing tracks and items (TrackRemoval.cpp). mode 1 keeps the automation and clips of the
    // tracks that become neighbours; any other value lets the re-weld rebuild them. Each track
    // removal is one undo step and ends with the remap listeners, then a TrackRemoved notification.
    void RemoveTrack(std::int32_t index, std::int32_t mode);
    void RemoveSelectedTracks(std::int32_t mode);
    // Erases one item and notifies Items; no undo state (the caller saved one).
    void RemoveItem(std::int32_t itemId);
    void RemoveTransientChunk(std::int32_t chunkId);
    // Deletes the nodes of the track's curves that are not userAuthored within the drop window
    // around [a, b] (track seconds). No undo state, no notification.
    void RemoveAutomationNodesOnPath(std::int32_t trackIndex, float a, float b);
    // Calls every index-remap listener with the map from old to new track index.
    void NotifyTrackRemap(const std::map<std::int32_t, std::int32_t>& remap);

    // Clip clipboard, delete and group (ItemClipboard.cpp, ItemGroupDelete.cpp): each acts on
    // the selected clips; a change is one undo step and one Items notification, a refusal a
    // WARN line and nothing else. Copying fills the clip clipboard and never notifies.
    void CopySelectedItemsToClipboard();
    // The earliest copied clip lands at time; all or nothing.
    void PasteItemsFromClipboard(float time);
    // Where a paste onto the track may land: from the start of the track before its linked run
    // to the scaled end of the track after it. (0, 0) for a bad index.
    std::pair<float, float> ComputeChainPasteZone(std::int32_t trackIndex) const;
    void DeleteSelectedItems();
    void GroupSelectedItems();

    // Splitting clips on their track's bar grid (ItemSplit.cpp).
    // Whether the clip can be cut near time; the bar line it would be cut at goes to snappedTime.
    bool CanSplitItemAt(std::int32_t itemId, float time, float* snappedTime) const;
    // One clip cut in two; the id of the right piece, or -1. No undo state, no notification.
    std::int32_t SplitItemAt(std::int32_t itemId, float time);
    // One undo step "Split Items"; the number of clips cut (the right pieces become the selection).
    std::int32_t SplitSelectedItemsAt(float time);
    // The selected clips, or else the first clip under the playhead ("Split At Playhead").
    void SplitSelectedItemsAtPlayhead(float playhead);

    // Track insertion (TrackInsertion.cpp). AddTrack and AddTrackPending save "Add Track" and
    // notify TrackAdded; the head and surgical insertions do neither (their callers do) and
    // refuse with -1 and no change. All refuse a track with unusable numbers.
    void AddTrack(MixTrack track, bool allowVirtualDrop1);
    void AddTrackPending(MixTrack track, bool keepAutomation, bool createItem, bool identify);
    std::int32_t InsertTrackAtHead(MixTrack track);
    std::int32_t InsertTrackSurgical(MixTrack track, std::int32_t index);
    // The raw insertion before index (clamped), decks renumbered; no undo, notification or weld.
    void InsertTrack(std::int32_t index, const MixTrack& track);
    // An insertion index that does not split a locked run; -1 appends.
    std::int32_t ResolveInsertIndex(std::int32_t index) const;
    // The paths that name a track of the mix or an earlier path of the list, by path or by
    // content fingerprint.
    std::vector<std::string> FindDuplicatePaths(const std::vector<std::string>& paths) const;

    // Track moves (TrackMoves.cpp).
    std::set<std::int32_t> ExpandSelectionWithLockedNeighbours(const std::set<std::int32_t>& indices) const;
    static bool IsContiguousRun(const std::vector<std::int32_t>& sortedIndices);
    // Moves the selected tracks with their locked neighbours as one block to the gap target;
    // one undo step "Move Tracks (Surgical)", remap listeners, then a TrackOrder notification.
    void MoveSelectedTracksSurgical(std::int32_t target);
    void MoveSelectedTracks(std::int32_t target);
    void MoveTrack(std::int32_t from, std::int32_t to);
    // Shifts the linked run holding the track and everything behind it (a step of a drag: no
    // undo state; a throttled notification).
    void MoveLockedChainAndTail(std::int32_t trackIndex, float delta, const std::set<std::int32_t>& excludedItems,
                                bool unbounded);

    // Item drags (ItemDrags.cpp): the steps of a drag along the item's own track, called on every
    // pointer move inside the drag's undo checkpoint. None saves undo state; each move notifies
    // throttled. Times that are not usable (ModelTime.h) change nothing.
    // The free range (lo, hi) around the item on its track, ignoring the excluded items.
    std::pair<float, float> GetItemMoveLimits(std::int32_t itemId, const std::set<std::int32_t>& excluded) const;
    ItemMoveResult MoveItem(std::int32_t itemId, float desiredStart, const std::set<std::int32_t>& excluded);
    // Moves every item of the set by one delta, shortened by the member with the least room; the
    // delta applied, 0 when nothing moved.
    float MoveItemsBy(const std::set<std::int32_t>& itemIds, float delta);
    // The pass-through drag: the item may pass over its track's other items, which are rebuilt
    // from their state at the drag's start on every move.
    ItemMoveResult SubItemEat(std::int32_t itemId, float desiredStart);
    // A transient chunk cut from the source item (negative id), 0 when refused.
    std::int32_t MakeTransientChunk(std::int32_t sourceItemId, float start, float length);
    // The chunks still shown become real items (the release of a pass-through drag); their count.
    std::int32_t MaterializeTransientChunks();

    // Trimming items (ItemTrims.cpp): one edge of a clip moves while the source under the other
    // edge stays. Steps of an edge drag: no undo state; each applied trim notifies Items. An
    // unknown item, an inner edge of a locked track, an unusable time or a source that leaves no
    // room for the shortest clip changes nothing.
    void TrimItemLeft(std::int32_t itemId, float newStart, bool snapToBeat);
    void TrimItemRight(std::int32_t itemId, float newEnd, bool snapToBeat);
    // Whether the item's edges are the train's junctions.
    bool IsMainEdgeItem(std::int32_t itemId) const;

    // Beat-grid edit adjustments (GridEditAdjust.cpp). No undo state; the caller notifies.
    // gridShift is how far the edit moved the track's grid origin (source seconds): a body-edited
    // track that stays where it is keeps its stored cuts on the moved grid, by the distance its
    // successor moved with it (by gridShift without a successor).
    void AdjustTrackAfterGridEdit(std::int32_t trackIndex, float gridShift = 0.0f);
    // After a track's tempo changed under its refitted clips (oldTempo: the track's tempo
    // before): its stored cuts name the same audio at the new tempo, on the new grid's bars as
    // its sections are, and each double-drop junction of the track is welded again where the
    // drops now meet (the track behind its left neighbour, the tail behind the track).
    void ReweldAfterTempoEdit(std::int32_t trackIndex, float oldTempo);
    void CompensateEditedBodies(const std::map<std::int32_t, float>& startsBefore);

    // Resetting, refitting and relinking tracks (TrackReset.cpp).
    void ResetTrack(std::int32_t index);
    void RollbackTrackEdit(std::int32_t index);
    // Rescale the track's clips from one tempo to another (no undo state, no notification).
    bool RefitTrackToBpm(std::int32_t index, float oldBpm, float newBpm);
    bool RefitTrackToBpmAndShiftTail(std::int32_t index, float oldBpm, float newBpm);
    bool RelinkTrackSource(std::int32_t index, const std::string& newPath, const RelinkOptions& options);
    bool ResolveItemSourceSpanAtBar(std::int32_t index, float bars, float& sourceStart, float& sourceEnd) const;

    // Geometry repair (GeometryRepair.cpp) and recoincidence (Recoincidence.cpp): they put a
    // loaded or restored mix back in order. None saves undo state or notifies; the budgeted
    // steps advance a caller-owned state and report true once done.
    // Re-anchors each track whose only geometry fault is a start that disagrees with its leftmost
    // clip, unless the move exceeds driftCap seconds.
    GeometryRepairReport RepairGeometry(float driftCap);
    // Heals one broken junction by moving the right track and everything behind it.
    bool RepairBrokenTrainJunctions(const BrokenJunction& junction);
    bool RepairBrokenJunctionsStep(RepairBrokenJunctionsState& state, std::int64_t budget);
    // Shifts the train so that the first track's single clip starts at 0 again.
    bool RepinFirstTrackToZero();
    // The widths of the automatic transitions, for ReapplySavedOverlaps after a repair.
    std::vector<SavedTransitionWidth> SnapshotTransitionOverlaps() const;
    // Only tracks from `fromTrack` on are re-phased.
    std::int32_t RecoincideGridPass(std::int32_t fromTrack = 0);
    std::int32_t RecoincideAllJunctions();
    // Both passes, cycle after cycle, until a cycle heals nothing (at most 8 cycles).
    std::int32_t RecoincideAll();
    bool RecoincideAllStep(RecoincideAllState& state, std::int64_t budget);
    // Carries a body-edited track's cuts over to its neighbours so its junctions coincide.
    void ReapplyNeighbourCuts(std::int32_t trackIndex);
    // Where a pair welded at its cuts still does not overlap by a bar (cuts that lie past the
    // audio, no clip to widen), the right track and the tail (up to through) take the common weld
    // instead, and the stored cuts meet again on the line it gives.
    bool CommonWeldIfApart(std::int32_t left, std::int32_t right,
                           std::int32_t through = std::numeric_limits<std::int32_t>::max());
    // Makes the cuts of one junction between placed tracks a and b coincide without moving either
    // track: the body-edited right track's in-cut takes the left line, else the body-edited left
    // track's out-cut takes the right line. True when it changed a cut.
    // outFirst: the left track's out-cut is the one to move when both are body-edited (a cut the
    // right track's user set stays).
    bool RecoincideJunctionCuts(std::int32_t a, std::int32_t b, bool outFirst = false);

    // Transition edge drags, clip edges, ungrouping and the audition setters
    // (MixModelTransitionEdits.cpp).
    // One frame of a drag of a transition's start or end: "Edit Transition" through the coalescing
    // save, only when the window (or the clip that follows it) changes; a throttled notification.
    void UpdateTransition(std::int32_t index, float start, float end, bool noSnap);
    // Moves the volume and low-band nodes within halfBars master bars of the mix time by delta
    // (mix seconds). No undo state, no notification.
    void ShiftAutomationAroundTime(std::int32_t trackIndex, float time, float delta, float halfBars);
    // One edge of a clip to a mix time, the other staying, within one track bar of silence
    // beyond the source and never shorter than 0.05 s (refused, clip unchanged, when the source
    // leaves no room). The edge applied; 0 for an unknown clip. No undo state, no notification.
    float SetItemStartEdge(std::int32_t itemId, float time);
    float SetItemEndEdge(std::int32_t itemId, float time);
    // "Ungroup Items": one undo step and an Items notification when a selected clip was grouped.
    void UngroupSelectedItems();
    void SetAuditionActive(bool active);
    void SetAuditionMode(bool on);
    void SetAuditionPreviewTrackId(std::int32_t trackId);
    // The index of the track the running edge-trim gesture names; -1 when none runs or it is gone.
    std::int32_t GetTrimGestureTrackIndex() const;

    // Snapping (MixModelSnapping.cpp).
    // A source time to the nearest bar / beat of the grid (174 BPM when it has no tempo).
    static float SnapTimeToBar(float time, const TrackAnalysis& grid);
    static double SnapTimeToBeat(double time, const TrackAnalysis& grid);
    // One edge of a transition onto a multiple of barMultiple master bars; "Snap to Grid" only
    // when the edge moves.
    void SnapToGrid(std::int32_t transitionIndex, bool snapStart, std::int32_t barMultiple);
    // The selected clip pushed against its neighbour ("Snap to Adjacent"), or several selected
    // clips of one track packed and pushed ("Compact Items"); direction below 1 toward earlier
    // times. True when a clip moved; nothing saved otherwise.
    bool SnapItemsToAdjacent(std::int32_t direction);
    // Automation editing (MixModelAutomationEdits.cpp): node copy and paste, the nodes and the
    // transition that follow a trimmed edge, drawing values and extents, the drag baseline.
    // Copying never saves undo state or notifies; a paste is one undo step, all or nothing.
    void CopyAutomationNodesToClipboard(const std::vector<AutomationNodeRef>& refs);
    void PasteAutomationNodesAt(float anchor);
    // The value drawn at a track time, from the nodes inside the track's clips; 0.5 without any.
    float AutomationValueAt(std::int32_t trackIndex, const AutomationCurve& curve, float time) const;
    // The same through a map of the track's items, for many reads in one frame: no copies.
    static float AutomationValueAt(const TrackTimeMap& map, const AutomationCurve& curve, float time);
    TrackExtents GetTrackAutomationExtents(std::int32_t trackIndex) const;
    // Starts an edge trim: records it and grabs the quarter-bar fade at the edge. x is source
    // time with transitionMode (an item edge), mix time without (a transition edge).
    void BeginItemTrim(std::int32_t trackIndex, float x, std::int32_t side, bool transitionMode, bool skipFadeSearch);
    // The track of the running trim whose nodes follow the edge; -1 when none.
    std::int32_t GetLaneEditTrackIndex() const;
    // Steps of the trim, always from the state at its start; no undo state, no notification.
    void ApplyInLaneEdit(std::int32_t trackIndex, float time);
    void ApplyTransitionNodeEdit(std::int32_t trackIndex, bool startSide);
    void EndAutomationEdit();
    void BuildAutomationDragCache();
    void ClearAutomationDragState();

    // Moving the double-drop rig with its mix-cuts (AutomationRetime.cpp). Times are source
    // seconds; none saves undo state or notifies.
    // Both cuts of every body-edited single-clip track from the cut values (bars) a drag began
    // from to the stored ones; curves the user authored stay.
    void RetimeEditedTracksToCuts(const std::vector<float>& oldCutIn, const std::vector<float>& oldCutOut);
    static void RetimeCurveForCuts(AutomationCurve& curve, bool moveIn, float oldIn, float w, bool moveOut, float oldOut,
                                   float deltaIn, float lo, float hi, float deltaOut);
    static void RetimeCurveForCut(AutomationCurve& curve, float oldCut, float w, float lo, float hi, bool boundsGiven,
                                  float trackBar, float otherCut, float delta, float newCut);
    // One cut of a track from one source time to another on all four curves. otherCut is unset
    // when not finite or not above -1e8, lo and hi when not finite.
    void RetimeCutAutomation(std::int32_t trackIndex, float from, float to, float otherCut, float lo, float hi);
    // Puts the neighbour's cut of a side (0 in, 1 out) on the timeline point x master bars from
    // the reference track's start (from 0 without one), when the neighbour is body-edited, has
    // that cut and the new value is in range.
    void CopyCutToNeighbour(std::int32_t neighbourIndex, std::int32_t side, std::int32_t referenceIndex, float bars);

    // Mix-cut drags (MixCutDrag.cpp), the automation that follows cuts during drags
    // (DragAutomation.cpp) and the cut compensation after drags (MixCutCompensation.cpp).
    // Cuts in bars, cut times in source seconds, x a timeline time. None saves undo state or
    // notifies: the gesture's caller does both. Unusable numbers change nothing.
    // Edge drag: the in-cut of the first placed track or the out-cut of the last one.
    bool ClampEdgeMixCut(std::int32_t index, bool isIn, float x, float& bars) const;
    bool MixCutWouldChange(std::int32_t index, bool isIn, float x) const;
    bool ApplyMixCutEdge(std::int32_t index, bool isIn, float x);
    // Double-drop logic: both cuts of the junction move to one line, no track moves.
    void GetMixCutSourceRange(std::int32_t index, bool isIn, float& lo, float& hi) const;
    void ApplyOtherCutLimit(std::int32_t index, bool isIn, float& lo, float& hi) const;
    bool MixCutDDWouldChange(std::int32_t index, bool isIn, float x) const;
    bool ApplyMixCutDragDD(std::int32_t index, bool isIn, float x);
    // Classic logic: the dragged cut moves and the train follows. startAtGrab NaN: the current start.
    bool ClampLinkedMixCut(std::int32_t index, bool isIn, float& bars) const;
    bool MixCutLinkedWouldChange(std::int32_t index, bool isIn, float x, float startAtGrab) const;
    bool ApplyMixCutDrag(std::int32_t index, bool isIn, float x, float startAtGrab);
    // Keeps ddWindowBars bars of the pair's transition on both sides of the cut (cutSeconds is
    // the left track's out-cut); from the window captured at the gesture's first call.
    void FitJunctionWindowToCut(std::int32_t left, std::int32_t right, float cutSeconds);
    // The earliest (or with takeLatest the latest) node of the rig around t, or t itself.
    float FindRigExtent(std::int32_t index, float t, std::int32_t otherSide, bool takeLatest) const;
    // Widen a single clip so that the rig of the moved cut stays inside it; from the clip as it
    // was at the gesture's first call, so moving the cut back gives the clip back. bodyShift: how
    // far the track moves right after (a classic in-cut drag), which the in-cut's floor at 0 heeds.
    void FunnelTrackItem(std::int32_t index, bool isIn, float newSeconds, float oldSeconds, float bodyShift = 0.0f);
    // The junction form: the right track's start and the left track's end; -1 skips a side.
    void FunnelJunctionItems(std::int32_t right, std::int32_t left, float rightInNew, float leftOutNew, float rightInOld,
                             float leftOutOld);
    void BuildMixCutPreview(std::int32_t index, std::int32_t secondIndex);
    void ClearMixCutPreview();
    void ResetJunctionWindow();
    void ResetItemDragState();
    // The left partner's out-cut onto the line of the right track's in-cut; true when it moved.
    bool RetargetBrotherPSSToJunction(std::int32_t left, std::int32_t right);
    // Clip drag: every track whose cuts differ from the drag-start values gets its drag-start
    // automation back, retimed to the cuts; drops the baseline when the track list changed.
    void RetimeAutomationToCuts(const std::vector<float>& cutInAtStart, const std::vector<float>& cutOutAtStart);
    // One side's rig from the old cut to the pair's double-drop point.
    void RetimeTrackAutomation(std::int32_t index, std::int32_t side, float oldSeconds);
    // The mix-cut drag's start automation back, then the dragged rig to its cut again.
    void RewindDragAutomation(std::int32_t sideA, float oldA, std::int32_t sideB, float oldB);
    void RewindDragAutomationAt(std::int32_t side, float oldSeconds);
    // After a drag moved tracks: the cuts re-derived from the drag-start lists, then the clips of
    // body-edited single-clip tracks widened so their rigs fit.
    void CompensateMixCuts(const std::vector<float>& startBaseline, const std::vector<float>& cutInBaseline,
                           const std::vector<float>& cutOutBaseline);
    void FunnelEditedBodies(const std::vector<float>& startBaseline, const std::vector<float>& cutInBaseline,
                            const std::vector<float>& cutOutBaseline);

    // Edge trims at a mix-cut (MixCutTrim.cpp) and double-drop re-welds (DoubleDropRecalc.cpp,
    // DoubleDropRefit.cpp). Only the transition command saves undo state; none notifies.
    // The body-edge magnet, run on every move of an edge trim after the move itself: x is the
    // trimmed edge's timeline time, NaN for the clip's own edge. Callers read gesture.mixCutTrim.
    void ApplyMixCutTrim(std::int32_t index, bool isIn, float x);
    // Ends the magnet of an edge trim and the mix-cut drag state with it; nothing otherwise.
    void EndAllDrags();
    // "Apply Default DD" on one transition: one undo step; true when the pair was re-welded.
    bool RecalculateDoubleDropForTransition(std::int32_t transitionIndex);
    // A drag of the track paired with its left neighbour: the track and its tail move by whole
    // master bars until the pair's mix points join. leftCutOutBars is the left track's stored
    // cut-out at the press (unset: none). Every start comes back when no such place is found.
    bool RefitDoubleDropAt(std::int32_t trackIndex, float leftCutOutBars);
    // The right track's cut-in and the left track's cut-out meet on the timeline within 0.1 ms.
    bool IsTransitionWelded(std::int32_t left, std::int32_t right) const { return JunctionCutsCoincide(left, right); }


    // ---- Data --------------------------------------------------------------------------
    MixDocument doc;          // the saved mix: what undo snapshots and project files hold
    MixGestureState gesture;  // gestures in progress and interface state; never undone

    std::function<void()> onStateRestored;
    std::set<std::int32_t> restoredChangedTrackIds;
    std::function<void(const ChainEntry&, const std::string&)> onChainChanged;
    bool suppressNotify = false;
    bool suppressValidation = false;
    std::deque<std::string> pendingAnalysisPaths;
    std::int32_t selectedTransition = -1;
    bool loopEnabled = false;
    float loopStart = 0.0f;
    float loopEnd = 0.0f;
    SelectionController* selectionController = nullptr;  // not owned
    std::map<std::int32_t, TrackEditMemento> trackEditMementos;
    AuditionState* auditionState = nullptr;  // not owned
    bool auditionMode = false;
    std::vector<std::function<void()>> changeListeners;
    MixChangeKind lastChangeKind = MixChangeKind::General;
    std::int32_t lastChangeTrack = -1;
    std::uint64_t revision = 1;
    std::unordered_map<std::int32_t, std::int64_t> trackIdValueMap;
    std::vector<std::function<void(const std::map<std::int32_t, std::int32_t>&)>> trackRemapListeners;
    std::function<void()> onPositionsRecalculated;
    std::unique_ptr<UndoManager> undoManager;
    bool suppressUndo = false;

    // ---- The edit guard (EditGuard.cpp) ---------------------------------------------------
    // The last line behind the edits: at the end of an edit with an undo step (its validating
    // notification, or the end of an edit opened with BeginEdit), a violation of a refused kind
    // (IsEditGuardKind) that the mix did not have before the edit, and that the geometry repairs
    // do not remove, puts the mix back as the undo step held it, drops the edit's steps, logs one
    // WARN line and calls onEditRefused. A notification of a kind the invariants cannot see ends
    // the edit unchecked, but for a selection, which edits make along their way.
    struct EditRefusal {
        std::string edit;  // the undo label
        InvariantViolation violation;
    };
    std::function<void(const EditRefusal&)> onEditRefused;
    std::uint64_t editsRefused = 0;
    std::uint64_t editsRepairedByGuard = 0;
    // Test-only: the soak runs with the guard off, so that the edits are shown sound on their own.
    static void SetEditGuardEnabledForTests(bool enabled);
    static bool EditGuardEnabled();
    // The violations of the refused kinds, of the mix as it stands (the transitions rebuilt).
    std::vector<InvariantViolation> GuardedViolations() const;

    // An edit that notifies along its way (an import appends, moves and places its track; a drop
    // imports several files, over several frames; a batch of analysis results) is opened around
    // its whole work, before its undo step: the guard checks it once, when the outermost open edit
    // ends, not at its first notification. Edits opened inside join it, as do the steps taken
    // inside: a refusal puts back the state before the first and drops each, once.
    void BeginEdit();
    // True when this ended the outermost edit and the guard refused it: the mix is back as it was
    // before the edit and its steps are gone, so the caller neither pops nor notifies again.
    bool EndEdit();
    // BeginEdit for a scope; the scope's end (or End, once) is EndEdit.
    class EditScope {
    public:
        explicit EditScope(MixModel& model) : model_(&model) { model.BeginEdit(); }
        ~EditScope() { End(); }
        EditScope(const EditScope&) = delete;
        EditScope& operator=(const EditScope&) = delete;
        bool End() {
            if (model_ == nullptr) return false;
            MixModel* model = std::exchange(model_, nullptr);
            return model->EndEdit();
        }

    private:
        MixModel* model_;
    };
    // Ends the edit whose step still stands with nothing to end it (its last notification was a
    // selection, or it notified nothing): the guard checks it now, on its own. A change that
    // arrives without an undo step of its own (an analysis result) calls it first, so that it is
    // neither judged against an earlier edit's snapshot nor undone by that edit's refusal.
    // Nothing while an edit is open or a drag runs. True when the earlier edit was refused.
    bool EndPendingEdit();
    // True while an edit is under way whose refusal would put back the mix as it was before it
    // began (an open edit with its step, or a drag): a change without a step of its own waits
    // for its end rather than be taken back with it.
    bool EditUnderWay() const { return editGuard_.armed && (editDepth_ > 0 || gesture.isInteractiveDrag); }

private:
    friend struct MixModelInternals;  // tests prime and inspect the derived state

    using ModifierEdit = std::function<void(TransitionModifier&, const MixTrack& from, const MixTrack& to)>;
    // Applies one edit to the modifier of a pair (created when missing) as a user edit and marks
    // the transitions dirty; false, with nothing written, when the pair cannot hold a modifier.
    bool EditTransitionModifier(std::int32_t fromIndex, std::int32_t toIndex, const ModifierEdit& edit);
    bool RescaleKeepsTimesUsable(float r) const;
    // Whether the master tempo may become bpm: a finite positive tempo a beat grid may have, to
    // which the timeline can be rescaled. Refusing a finite positive tempo is logged.
    bool AcceptsMasterBpm(float bpm) const;
    // Puts back what differs from the drag's start state only by rounding.
    void RevertRoundingTo(const UndoSnapshot& start);
    // Removes the audition's preview tracks (last first, without undo entries or notifications)
    // and the modifiers that named them: a restored state without an audition has none.
    void RemoveAuditionPreviewTracks();
    // Places one track of the job; false stops the placing at an unanalysed track.
    bool RecalcPos(PositioningJob& job, std::size_t index);
    // Welds the next placed track behind a newly placed one, and the tail with it.
    void WeldTrainBehind(std::int32_t index);
    // The modifier of a pair when it is locked with a usable locked overlap, else null.
    const TransitionModifier* FindLockedOverlap(std::int32_t left, std::int32_t right) const;
    // The junctions of a track whose clips a reset or a rollback laid out anew, welded or met again.
    void RejoinJunctionsAfterNewClips(std::int32_t index);
    // The start a locked overlap gives the right track of a pair, moved onto the master grid
    // (by at most half a bar): an overlap kept while the pair stood apart (a track between them,
    // another tempo or analysis since) may no longer keep it. The caller re-captures the overlap.
    float LockedStart(std::int32_t left, std::int32_t right, float overlap) const;
    // The locked overlap of the pair taken anew where the right track no longer stands at the
    // overlap it had (moved onto the grid, or lifted above 0).
    void RecaptureMovedLock(std::int32_t left, std::int32_t right, float overlap);
    // Drops the track's automation nodes more than a track bar (plus 0.1 s) outside its clips.
    void TrimAutomationToItems(std::int32_t trackIndex);
    // Erases the clips and takes them out of every selection, without a notification: the
    // edits that erase several finish their work before they notify once.
    void EraseItemsQuietly(const std::set<std::int32_t>& itemIds);
    // Takes out of a delete the clips whose loss would re-anchor a track of a locked transition.
    void KeepLockedTracksInPlace(std::set<std::int32_t>& doomed) const;
    void KeepTrainJoined(std::set<std::int32_t>& doomed) const;

    MixPathSet* pathSet_ = nullptr;            // not owned
    std::vector<std::string> publishedPaths_;  // in track order, as last published
    std::vector<std::uint64_t> publishedFingerprints_;  // beside them: a cache name follows each

    // Derived state, rebuilt when read after the revision or the invalidation count moved.
    mutable std::vector<MixTransition> transitions;
    mutable std::vector<ModifierRepair> pendingRepairs_;  // what the cached list assumes stored
    mutable bool transitionsBuilt_ = false;
    mutable std::uint64_t transitionsRevision_ = 0;
    mutable std::uint64_t transitionsInvalidations_ = 0;
    std::uint64_t invalidations_ = 0;  // InvalidateTransitions calls
    std::uint64_t extentsInvalidations_ = 0;  // InvalidateTrackExtents and InvalidateAllTrackExtents calls
    std::int32_t transitionsReserved = 8;  // carried over by CommitFrom, never read

    // The edit whose end the guard checks: its label and the state before it.
    struct EditGuardState {
        bool armed = false;
        std::int32_t pushedEntries = 0;  // the undo entries the edit pushed: the newest ones
        bool published = false;          // listeners heard of the edit's changes before its end
        std::string label;
        std::optional<UndoSnapshot> before;
    };
    EditGuardState editGuard_;
    std::int32_t editDepth_ = 0;  // edits opened by BeginEdit and not yet ended
    void ArmEditGuard(std::string_view label, bool pushedEntry);
    void DisarmEditGuard() { editGuard_ = EditGuardState{}; }
    // Runs the check of an armed guard; true when the edit was refused and the mix put back.
    bool GuardEditEnd();
    // The end of an armed edit outside any notification: checked, and listeners that heard of
    // it hear that the mix is back. A drag in progress stays armed for its own end.
    bool EndArmedEdit();

    // Whether the cached transition list matches the mix as it stands.
    bool TransitionsCurrent() const;
    template <typename Self>
    static auto* TransitionAt(Self& self, std::int32_t index);

    // Where each track's automation can be drawn, filled track by track as it is read; every
    // record counts as stale once the revision, an invalidation count or the track count moved.
    struct ExtentsCache {
        std::vector<std::optional<TrackExtents>> byTrack;
        std::uint64_t revision = 0;
        std::uint64_t invalidations = 0;
        std::uint64_t extentsInvalidations = 0;
        std::size_t trackCount = 0;
    };
    mutable ExtentsCache trackExtentsCache;
    // Empties the cache when it no longer matches the mix as it stands.
    void RefreshTrackExtentsCache() const;
    // The stored record of a track while it is current; null for none or a negative index.
    const TrackExtents* CachedTrackExtents(std::int32_t trackIndex) const;
    // Stores a track's record as current for the mix as it stands; a negative index is ignored.
    void StoreTrackExtents(std::int32_t trackIndex, const TrackExtents& extents) const;

    // Where each item lies in doc.items, per track and by id; rebuilt with the rest of the
    // derived state. Lookups check what they find, so an edit between notifications that moved
    // items costs a rebuild, never a wrong answer.
    struct ItemIndex {
        std::vector<std::vector<std::int32_t>> byTrack;
        // (id, position) sorted: rebuilt after every edit that adds, removes or moves items
        // between tracks, where a hash map's node per item cost more than the lookups it saves.
        // A repeated id finds its first position.
        std::vector<std::pair<std::int32_t, std::int32_t>> byId;
        // (id, track index) of every item by position, as indexed: an edit that moves or
        // resizes items but leaves each where it was keeps the index without a rebuild.
        std::vector<std::pair<std::int32_t, std::int32_t>> members;
        bool built = false;
        std::uint64_t revision = 0;
        std::uint64_t invalidations = 0;
        const TrackItem* data = nullptr;
        std::size_t size = 0;
        std::size_t trackCount = 0;
    };
    mutable ItemIndex itemIndex_;
    bool ItemIndexCurrent() const;
    // What the automation node checks last found per track, beside the inputs they read.
    mutable std::unique_ptr<NodeCheckMemo> nodeCheckMemo_;
    // The default cuts last computed per track index, beside every input they read: a frame
    // that asks for the cuts of hundreds of tracks does not reach into their sections again.
    struct DefaultCutsMemo {
        CowVector<TrackSection> sections;  // held: a list that still shares its storage is unchanged
        float duration = 0.0f;
        float gridBpm = 0.0f;
        float bpm = 0.0f;
        float gridOffset = 0.0f;
        float firstBeat = 0.0f;
        std::int32_t phraseBars = 0;
        bool analyzed = false;
        bool valid = false;
        float in = -1.0f;
        float out = -1.0f;
    };
    mutable std::vector<DefaultCutsMemo> defaultCutsMemo_;
    // ComputeDefaultMixCuts of the track at index (which must name a track), through the memo.
    void DefaultMixCutsOf(std::int32_t index, float& inSeconds, float& outSeconds) const;
    // The one invalidation of the derived state between revisions: the transition list, the
    // item index and the extents cache are rebuilt at their next read. (The extents alone have
    // their own count, so that an automation edit does not rebuild the transitions.)
    void InvalidateDerivedState();
    void RebuildItemIndex() const;
    // Null for an index outside the track list.
    const std::vector<std::int32_t>* ItemPositionsOfTrack(std::int32_t trackIndex) const;
    std::optional<std::size_t> ItemPositionById(std::int32_t id) const;
    // The items of a track in item order.
    template <typename Self, typename F>
    static void ForEachItemOfTrack(Self& self, std::int32_t trackIndex, F&& f);

    template <typename Self>
    static auto* FindItemByIdImpl(Self& self, std::int32_t id);
    template <typename Self>
    static auto* EdgeItemOfTrack(Self& self, std::int32_t trackIndex, bool last);
    template <typename Self>
    static auto ItemsOfTrackImpl(Self& self, std::int32_t trackIndex);
};

// Orders track indices by the Camelot index of their tracks' keys.
struct CompareTracksByKey {
    const MixModel& model;
    bool ascending = true;

    bool operator()(std::int32_t a, std::int32_t b) const;
};

}  // namespace qrtn
