#pragma once
// Automation curves: per-track lists of nodes in track time (seconds of the track's own audio)
// with values 0..1, where 0.5 is 0 dB, 0 is -60 dB or less and 1 is +20 dB on every lane.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "model/CowVector.h"

namespace qrtn {

// Lane numbers used by every caller that addresses a curve by number.
inline constexpr std::int32_t kLaneVolume = 0;
inline constexpr std::int32_t kLaneLowEq = 1;
inline constexpr std::int32_t kLaneMidEq = 2;
inline constexpr std::int32_t kLaneHighEq = 3;

// Shapes of the stretch that ends at a node; any other number is evaluated as linear.
inline constexpr std::int32_t kCurveLinear = 0;
inline constexpr std::int32_t kCurveEaseIn = 1;
inline constexpr std::int32_t kCurveSmoothstep = 2;

struct AutomationNode {
    float time = 0.0f;   // track seconds
    float value = 0.0f;  // 0..1, 0.5 = 0 dB
    std::int32_t curve = kCurveLinear;

    friend bool operator==(const AutomationNode&, const AutomationNode&) = default;
};

using AutomationNodeList = CowVector<AutomationNode>;

// A quarter-bar fade at a clip edge: the indices of its two volume/low-EQ node pairs (one pair
// silent, one not) and the time of the audible pair (track seconds).
struct EdgeFadePair {
    std::int32_t nearVolumeIndex = -1;
    std::int32_t partnerVolumeIndex = -1;
    std::int32_t nearLowIndex = -1;
    std::int32_t partnerLowIndex = -1;
    float anchorTime = 0.0f;
};

struct AutomationCurve {
    // Ascending in time; equal times keep their insertion order. At most two nodes lie within
    // 0.001 s of any one time (a vertical step is two nodes at one time).
    AutomationNodeList nodes;
    std::int32_t preset = 0;    // the preset shape that produced the nodes, 0 for none
    bool userAuthored = false;  // set by editing code only; model automation leaves such curves alone

    // Adds a linear node at max(0, time) with the value clamped to 0..1; refused (with a DEBUG
    // line) when two nodes already lie within 0.001 s. Lands after nodes of equal time. A time
    // or value that is not finite, or a time past 1e6 s, adds nothing.
    void AddNode(float time, float value);
    // Stores the preset and builds its nodes.
    void SetPreset(std::int32_t presetId);
    // Replaces the nodes with the preset's shape over times and values 0..1; preset and
    // userAuthored stay. Unknown presets give the flat curve at 0.5.
    void BuildPresetNodes(std::int32_t presetId);
    // No nodes, preset 0, not user-authored.
    void Clear();
    // Keeps the first maxPerPosition nodes of every cluster of nodes lying within the
    // tolerance of the cluster's first node.
    void Decimate(std::int32_t maxPerPosition, float tolerance);
    // The first node (in list order) within the tolerance of the time, -1 when none.
    std::int32_t FindNodeNear(float time, float tolerance) const;
    // Moves a node between its neighbours (never past them) and clamps the value; a time or
    // value that is not finite moves nothing.
    void MoveNode(std::int32_t index, float time, float value);
    // Removes the nodes at the indices, all or none: never leaves fewer than two nodes.
    void RemoveNodes(const std::set<std::int32_t>& indices);
    // Removes every node the predicate picks, with no two-node minimum: for the layers that
    // rebuild a stretch of the curve. True when a node went; a curve with none to remove keeps
    // sharing its nodes.
    template <typename Pred>
    bool EraseNodesIf(Pred pred) {
        if (std::none_of(nodes.begin(), nodes.end(), pred)) return false;
        std::vector<AutomationNode>& list = nodes.mutate();
        list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
        return true;
    }
    // Stable sort by time, for callers that append nodes directly.
    void SortNodes();
    // Moves every node within [a - 0.1, b + 0.1] by delta (not below 0), then sorts and
    // restores the two-nodes rule.
    void ShiftNodesInRange(float a, float b, float delta);
    // As ShiftNodesInRange, each node in the range going to place(its time); a place that is
    // not finite leaves the node where it is.
    void MoveNodesInRange(float a, float b, const std::function<float(float)>& place);
    // Sorts and moves the third node of every coincident run 1.5 ms off the run, after it
    // when that stays at or below hi, else before it when that stays above lo.
    void SpreadCoincidentNodes(float lo, float hi);

    // ---- Moving node groups with a clip edge or a mix-cut (AutomationRetime.cpp) ----------
    // Moves the selected nodes not yet in removed by delta within [lo, hi]: at the bound at most
    // two nodes of different value rest, a node repeating a parked value is marked in removed and
    // the rest queue up 1.5 ms apart. Masks hold one flag per node; the order of the nodes is
    // left to the caller. True when a node moved or was marked.
    bool ShiftSelectedNodes(const std::vector<std::uint8_t>& selected, float delta, float lo, float hi,
                            std::vector<std::uint8_t>& removed);
    // Finds the quarter-bar opener or closer around time on a volume and a low-EQ curve: near
    // pair within half of quarterBar of time, partner about one quarterBar from it. Side 0 is an
    // end edge, 1 a start edge; in transition mode the silent pair must be the outer one.
    static bool FindEdgeFadePair(const AutomationCurve& volume, const AutomationCurve& low, float time,
                                 float quarterBar, bool transitionMode, std::int32_t side, EdgeFadePair& out);

    friend bool operator==(const AutomationCurve&, const AutomationCurve&) = default;
};

// The four curves of a transition side: volume rises (preset 1), the equalisers are flat.
struct AutomationCurveSet {
    AutomationCurveSet();

    AutomationCurve volume;
    AutomationCurve lowEQ;
    AutomationCurve midEQ;
    AutomationCurve highEQ;

    friend bool operator==(const AutomationCurveSet&, const AutomationCurveSet&) = default;
};

// The automation of one mix track.
struct TrackAutomation {
    AutomationCurve volume;
    AutomationCurve lowEQ;
    AutomationCurve midEQ;
    AutomationCurve highEQ;
    bool showLowEQ = false;
    bool showMidEQ = false;
    bool showHighEQ = false;
    std::int32_t activeParam = 0;

    friend bool operator==(const TrackAutomation&, const TrackAutomation&) = default;
};

// Lane 1 lowEQ, 2 midEQ, 3 highEQ; any other number volume.
AutomationCurve& SelectAutomationCurve(TrackAutomation& automation, std::int32_t lane);
const AutomationCurve& SelectAutomationCurve(const TrackAutomation& automation, std::int32_t lane);

// A track entering the mix: one volume node at half its duration (flat 0 dB over its items),
// the equaliser curves cleared. Show flags, activeParam and the volume preset stay.
void InitDefaultAutomation(TrackAutomation& automation, float trackDuration);

// Copies the four curves, nothing else.
void CopyAutomationCurves(TrackAutomation& destination, const TrackAutomation& source);

// Level in dB to an automation value: 0 at -60 dB or less, 0.5 × 10^(dB/80) below 0 dB,
// 0.5 + 0.5 × min(1, dB/20) from 0 dB up.
float DbToAutomationValue(float db);

// Automation value to dB, never below -60; 0.5 is 0 dB and 1 is +20 dB. Any thread.
float AutomationValueToDb(float value);
// The linear gain of that level, 10^(dB/20), without the logarithm: 0.001 to 10 (values above 1
// count as 1). A value that is not finite is no level and gives 0.
float AutomationValueToGain(float value);

}  // namespace qrtn
