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
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/AutomationCurve.h"
#include "model/GenreProfiles.h"
#include "model/MixChangeKind.h"
#include "model/MixEditState.h"
#include "model/MixRecords.h"
#include "model/MixTrack.h"
#include "model/UndoManager.h"

namespace qrtn {

class SelectionController;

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
    std::size_t GetTrackCount() const { return tracks.size(); }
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
    // A volume node at or near silence within 1.5 beats with a silent low band beside it.
    bool HasSilencePointNear(std::int32_t trackIndex, float time) const;
    // Where the master bar grid lies, in [0, master bar); 0 when no track qualifies.
    float GetMasterGridPhase() const;

    // ---- Change notification, invariants, undo, selection, mix-cuts, train fix-ups ---------

    // ---- Transitions, locks, double drops, fades, presets, audition, chains, settings ------

    // ---- Data, in fixed order --------------------------------------------------------------
    std::function<void()> onStateRestored;
    std::set<std::int32_t> restoredChangedTrackIds;
    std::function<void(const ChainEntry&, const std::string&)> onChainChanged;
    bool isInteractiveDrag = false;
    bool throttleStampValid = false;
    std::uint64_t lastThrottledNotifyMs = 0;
    bool suppressNotify = false;
    bool suppressValidation = false;

    // Trim state of an edge trim and the automation that follows it.
    bool trimFollowActive = false;
    bool trimNodesGrabbed = false;
    bool trimTransitionMode = false;
    std::uint8_t trimSide = 0;  // 0 the track's end edge, 1 its start edge
    std::int32_t trimTrackId = -1;
    float trimAnchorTime = 0.0f;
    float trimAnchorNodeTime = 0.0f;
    float trimDelta = 0.0f;
    float trimEdgeTime = 0.0f;
    bool trimEdgeUserTrimmed = false;
    float trimTransitionEdge = -1.0f;
    float trimTransitionOtherEdge = 0.0f;
    std::optional<float> trimSavedFarOffset;
    bool trimEdgeMoved = false;
    std::optional<float> trimSavedNearOffset;
    bool trimSavedUserEdited = false;
    bool trimHadModifier = false;
    bool trimTransitionFound = false;
    LaneNodeLists trimBaselineNodes;
    std::vector<std::int32_t> trimVolumeNodeIndices;
    std::vector<std::int32_t> trimLowNodeIndices;

    std::vector<TrackAutomationBaseline> mixCutPreview;
    bool mixCutPreviewValid = false;
    std::vector<TrackAutomationBaseline> automationDragBaseline;
    std::set<std::int32_t> automationDragTouched;
    bool automationDragBaselineValid = false;
    MixCutFunnelState mixCutFunnel;
    std::map<std::int32_t, EditedBodyBaseline> editedBodyBaselines;
    JunctionWindowState junctionWindow;
    MixCutTrimState mixCutTrim;
    PassThroughState passThrough;
    std::vector<TrackItem> transientChunks;
    std::int32_t nextTransientChunkId = -1;

    std::vector<MixTrack> tracks;  // train order; index 0 is the head
    float masterBPM = kDefaultBpm;
    std::deque<std::string> pendingAnalysisPaths;

    std::int32_t selectedIndex = -1;
    std::set<std::int32_t> selectedTracks;
    std::set<std::int32_t> selectedItems;
    std::int32_t selectedTransition = -1;
    bool loopEnabled = false;
    float loopStart = 0.0f;
    float loopEnd = 0.0f;
    SelectionController* selectionController = nullptr;  // not owned

    std::vector<TrackItem> items;  // every clip, in creation order
    std::int32_t nextItemId = 1;
    std::map<std::int32_t, TrackEditMemento> trackEditMementos;
    std::int32_t nextGroupId = 0;
    std::vector<ItemClipboardEntry> itemClipboard;
    std::vector<AutomationClipboardEntry> automationClipboard;
    AuditionState* auditionState = nullptr;  // not owned
    bool auditionMode = false;
    std::array<bool, 4> deckMuted{};
    std::array<bool, 4> deckSoloed{};

    // Mix settings.
    bool firstTrackLocked = false;
    bool lastTrackLocked = false;
    bool normalizeMixEnabled = false;
    float normalizeTargetLufs = -8.0f;
    std::uint8_t normalizeMeasureMode = 0;
    bool normalizePeakSafe = false;
    float normalizePeakCeilingDbtp = -1.0f;
    float normalizeMaxBoostDb = 6.0f;

    std::vector<std::function<void()>> changeListeners;
    MixChangeKind lastChangeKind = MixChangeKind::General;
    std::int32_t lastChangeTrack = -1;
    std::uint64_t revision = 1;
    std::unordered_map<std::int32_t, std::int64_t> trackIdValueMap;
    std::vector<std::function<void(const std::map<std::int32_t, std::int32_t>&)>> trackRemapListeners;
    std::function<void()> onPositionsRecalculated;
    GenreProfile genreProfile;  // its id is the mix setting analysisProfileId
    std::map<std::int32_t, ChainEntry> chains;  // keyed by the trackId of a chain's first track
    std::vector<TrackExtents> trackExtentsCache;
    TrackBitSet trackExtentsDirty;
    std::vector<MixTransition> transitions;
    bool transitionsDirty = true;
    std::int32_t transitionsReserved = 8;
    std::map<TrackPairKey, TransitionModifier> transitionModifiers;
    std::unique_ptr<UndoManager> undoManager;
    bool suppressUndo = false;

private:
    template <typename Self>
    static auto* FindItemByIdImpl(Self& self, std::int32_t id);
    template <typename Self>
    static auto* EdgeItemOfTrack(Self& self, std::int32_t trackIndex, bool last);
};

// 0..23 in Camelot order (1A = 0, 1B = 1, ... 12B = 23) for a Camelot code or a note name;
// 999 for any other text.
std::int32_t ParseKeyToCamelotIndex(std::string_view key);

// Orders track indices by the Camelot index of their tracks' keys.
struct CompareTracksByKey {
    const MixModel& model;
    bool ascending = true;

    bool operator()(std::int32_t a, std::int32_t b) const;
};

}  // namespace qrtn
