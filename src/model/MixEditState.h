#pragma once
// Working state that the model keeps between the frames of a gesture (trims, drags, funnels),
// its clipboards and its per-track caches. None of it is saved or part of undo snapshots.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <optional>
#include <vector>

#include "model/AutomationCurve.h"
#include "model/MixRecords.h"
#include "model/MixTrack.h"

namespace qrtn {

// The node lists of a track's four curves, in lane order.
using LaneNodeLists = std::array<AutomationNodeList, 4>;

struct TrackAutomationBaseline {
    std::int32_t trackId = 0;
    LaneNodeLists nodes;  // volume, lowEQ, midEQ, highEQ
};

// The clips widened by one mix-cut gesture and what they were before.
struct MixCutFunnelState {
    bool active = false;
    std::int32_t inItemId = -1;
    float inOrigStart = 0.0f;
    bool inOrigUserTrimmed = false;
    std::int32_t outItemId = -1;
    float outOrigEnd = 0.0f;
    bool outOrigUserTrimmed = false;
    float inOrigOffset = 0.0f;
    float outOrigSourceEnd = 0.0f;
};

// An item's extents before the first widening of the current gesture.
struct EditedBodyBaseline {
    float offsetInTrack = 0.0f;
    float length = 0.0f;
    bool isUserTrimmed = false;
};

// The transition window of a pair as it was when a junction drag began.
struct JunctionWindowState {
    bool active = false;
    std::int32_t leftTrackId = 0;
    std::int32_t rightTrackId = 0;
    bool hadModifier = false;
    bool savedUserEdited = false;
    std::optional<float> savedStartOffset;
    std::optional<float> savedEndOffset;
    float baseStart = 0.0f;
    float baseEnd = 0.0f;
    // A modifier without both offsets (a preset, say): put back whole rather than erased.
    std::optional<TransitionModifier> partialModifier;
};

// One edge trim at a mix-cut (the magnet).
struct MixCutTrimState {
    bool active = false;
    bool isIn = false;
    bool engaged = false;
    std::int32_t trackId = 0;
    std::int32_t neighbourTrackId = 0;
    float savedCut = 0.0f;
    bool savedEdited = false;  // the trimmed track's bodyUserEdited when armed
    float magnetPoint = 0.0f;
    float neighbourSavedIn = 0.0f;
    float neighbourSavedOut = 0.0f;
    bool neighbourSavedEdited = false;
    float thisDrop = 0.0f;
    float neighbourDrop = 0.0f;
    float otherCutSeconds = 0.0f;
    bool hasOtherCut = false;
};

struct PassThroughNeighbour {
    std::int32_t itemId = 0;
    float start = 0.0f;
    float length = 0.0f;
    float offsetInTrack = 0.0f;
    bool wasUserTrimmed = false;
    std::int32_t chunkId = 0;  // the transient chunk showing its right part, 0 for none
};

// An item drag that passes through its track's other items.
struct PassThroughState {
    bool active = false;
    std::int32_t itemId = -1;
    std::int32_t trackIndex = -1;
    std::vector<PassThroughNeighbour> neighbours;
};

// Where an item drag put the item.
struct ItemMoveResult {
    float newStart = 0.0f;  // the item's startTime after the call
    float delta = 0.0f;     // newStart minus the startTime before the call
    bool clamped = false;   // newStart differs from the requested start
};

// A track and its items as they were before its first split.
struct TrackEditMemento {
    MixTrack track;
    std::vector<TrackItem> items;
    // The track's speed ratio when taken: the clips' timeline lengths belong to it.
    float speedRatio = 1.0f;
};

struct ItemClipboardEntry {
    std::int32_t trackId = 0;
    float length = 0.0f;
    float offsetInTrack = 0.0f;
    float relativeStart = 0.0f;
    float copyBpm = 0.0f;
};

struct AutomationClipboardEntry {
    std::int32_t trackId = 0;
    std::int32_t curve = 0;
    float relativeTime = 0.0f;
    float value = 0.0f;
    std::int32_t shape = 0;
    float copyBpm = 0.0f;
};

// One node picked for copying: a track, a lane (0 volume, 1 low, 2 mid, 3 high) and its index.
struct AutomationNodeRef {
    std::int32_t trackIndex = 0;
    std::int32_t curve = 0;
    std::int32_t nodeIndex = 0;
};

// Where a track's automation can be drawn, cached per track index (derived state).
struct TrackExtents {
    float firstItemOffset = 0.0f;
    float firstItemStart = 0.0f;
    float start = std::numeric_limits<float>::max();
    float end = -std::numeric_limits<float>::max();
    bool hasItems = false;
};

// The edit gesture shared by automation lane edits and edge trims: what the gesture grabbed and
// where it started. Idle when default-constructed.
struct AutomationEditState {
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
};

// The state of gestures in progress and of the interface: trims, drag and preview baselines,
// funnels, transient chunks, clipboards. Undo neither captures nor restores it.
struct MixGestureState : AutomationEditState {
    bool isInteractiveDrag = false;
    bool throttleStampValid = false;
    std::uint64_t lastThrottledNotifyMs = 0;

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

    std::vector<ItemClipboardEntry> itemClipboard;
    std::vector<AutomationClipboardEntry> automationClipboard;
};

}  // namespace qrtn
