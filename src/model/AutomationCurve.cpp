/*
 * Edits automation curves as time-sorted node lists, builds preset shapes, picks a track's curve
 * by lane number and converts between curve values, dB and gain. AddNode, MoveNode and RemoveNodes
 * set preset to 0, because the nodes then no longer stand for a preset's shape. Moving a whole
 * range can disorder the list or pile nodes up, so it ends with SortNodes and then Decimate, which
 * compares neighbours and needs them in order. Checks that only read come before nodes.mutate(),
 * so a refused edit leaves shared nodes shared.
 */
#include "model/AutomationCurve.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/Log.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"

namespace qrtn {
namespace {

constexpr float kSamePosition = 0.001f;    // two nodes closer than this share one position
// Seconds: the latest time AddNode accepts and the upper limit for the last node in MoveNode,
// which has no right-hand neighbour.
constexpr float kMoveNodeUpperBound = 1000000.0f;
// Must stay larger than kSamePosition, or a parked node would still belong to the run it was moved
// out of.
constexpr float kSpreadStep = 0.0015f;     // where a surplus coincident node is parked
constexpr float kShiftMargin = 0.1f;

// Clamps into 0..1; NaN becomes 0 so that no edit can put a non-number into a curve.
float ClampUnit(float v) {
    if (v > 1.0f) return 1.0f;
    return v >= 0.0f ? v : 0.0f;
}

bool ByTime(const AutomationNode& a, const AutomationNode& b) { return a.time < b.time; }

struct PresetNode {
    float time;
    float value;
    std::int32_t curve;
};

// Each triple is time, value and curve, and the curve shapes the stretch ending at that node. In
// preset 2, {0.5, 0.25, 1} therefore eases in from 0 to 0.25 over the first half, and the second
// half rises linearly to 1.
std::vector<AutomationNode> PresetShape(std::int32_t preset) {
    auto make = [](std::initializer_list<PresetNode> shape) {
        std::vector<AutomationNode> nodes;
        nodes.reserve(shape.size());
        for (const PresetNode& p : shape) nodes.push_back({p.time, p.value, p.curve});
        return nodes;
    };
    switch (preset) {
        case 1: return make({{0, 0, 0}, {1, 1, 0}});
        case 2: return make({{0, 0, 0}, {0.5f, 0.25f, 1}, {1, 1, 0}});
        case 3: return make({{0, 1, 0}, {0.5f, 0.75f, 0}, {1, 0, 1}});
        case 4: return make({{0, 1, 0}, {0.49f, 1, 0}, {0.51f, 0, 0}, {1, 0, 0}});
        case 5: return make({{0, 1, 0}, {0.3f, 0.9f, 2}, {0.5f, 0.5f, 2}, {0.7f, 0.1f, 2}, {1, 0, 0}});
        case 6: return make({{0, 1, 0}, {0.3f, 0.8f, 2}, {0.5f, 0, 2}, {0.7f, 0.8f, 2}, {1, 1, 0}});
        case 7:
            return make({{0, 1, 0}, {0.4f, 1, 0}, {0.45f, 0.5f, 2}, {0.55f, 0.5f, 2}, {0.6f, 0, 0}, {1, 0, 0}});
        default: return make({{0, 0.5f, 0}, {1, 0.5f, 0}});
    }
}

}  // namespace

void AutomationCurve::AddNode(float time, float value) {
    // Such a node could never be placed or sorted.
    if (!std::isfinite(time) || !std::isfinite(value) || time > kMoveNodeUpperBound) return;
    const float t = time > 0.0f ? time : 0.0f;
    const float v = ClampUnit(value);
    int near = 0;
    for (const AutomationNode& n : nodes) {
        // Counted around the new time before anything changes: with two nodes at 2.0, a third at
        // 2.0005 is refused and preset keeps its number.
        if (std::fabs(n.time - t) <= kSamePosition && ++near >= 2) {
            LogLazy(kLogDebug, [&] { return "AutomationCurve::AddNode: rejected 3rd node at t=" + FormatSeconds(t) +
                               " (max 2 per timeline position)"; });
            return;
        }
    }
    preset = 0;
    std::vector<AutomationNode>& list = nodes.mutate();
    list.push_back({t, v, kCurveLinear});
    std::stable_sort(list.begin(), list.end(), ByTime);
}

void AutomationCurve::SetPreset(std::int32_t presetId) {
    preset = presetId;
    BuildPresetNodes(presetId);
}

void AutomationCurve::BuildPresetNodes(std::int32_t presetId) { nodes = PresetShape(presetId); }

void AutomationCurve::Clear() {
    nodes.clear();
    preset = 0;
    userAuthored = false;
}

void AutomationCurve::Decimate(std::int32_t maxPerPosition, float tolerance) {
    const std::size_t keep = static_cast<std::size_t>(std::max(1, maxPerPosition));
    if (nodes.size() <= keep) return;
    if (!std::is_sorted(nodes.begin(), nodes.end(), ByTime)) SortNodes();

    const std::vector<AutomationNode>& in = nodes.get();
    std::vector<AutomationNode> out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        // A cluster is measured from its first node, not from node to node, so close nodes cannot
        // chain into one long cluster. With tolerance 0.001, times 0, 0.0008 and 0.0016 give the
        // cluster {0, 0.0008} and a new one starting at 0.0016.
        const float first = in[i].time;
        out.push_back(in[i]);
        std::size_t j = i + 1;
        while (j < in.size() && in[j].time - first <= tolerance) {
            if (j - i < keep) out.push_back(in[j]);
            ++j;
        }
        i = j;
    }
    if (out.size() != in.size()) nodes = std::move(out);
}

std::int32_t AutomationCurve::FindNodeNear(float time, float tolerance) const {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (std::fabs(nodes[i].time - time) <= tolerance) return static_cast<std::int32_t>(i);
    }
    return -1;
}

void AutomationCurve::MoveNode(std::int32_t index, float time, float value) {
    if (index < 0 || static_cast<std::size_t>(index) >= nodes.size()) return;
    if (!std::isfinite(time) || !std::isfinite(value)) return;
    const std::size_t i = static_cast<std::size_t>(index);
    // The neighbours' times are the limits, so the list stays sorted without a sort and the
    // caller's index still names the same node. Between nodes at 2 and 5, a request for 7 lands at
    // 5.
    const float lower = i == 0 ? 0.0f : nodes[i - 1].time;
    const float upper = i + 1 == nodes.size() ? kMoveNodeUpperBound : nodes[i + 1].time;
    std::vector<AutomationNode>& list = nodes.mutate();
    list[i].time = std::min(upper, std::max(lower, time));
    list[i].value = ClampUnit(value);
    preset = 0;
}

void AutomationCurve::RemoveNodes(const std::set<std::int32_t>& indices) {
    const long long remaining = static_cast<long long>(nodes.size()) - static_cast<long long>(indices.size());
    if (indices.empty() || remaining < 2) return;
    std::vector<AutomationNode>& list = nodes.mutate();
    // The set is ascending, so walking it backwards erases the highest index first and keeps the
    // lower ones valid: {1, 3} erases 3, then 1.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        if (*it < 0 || static_cast<std::size_t>(*it) >= list.size()) continue;
        list.erase(list.begin() + *it);
    }
    preset = 0;
}

void AutomationCurve::SortNodes() {
    if (std::is_sorted(nodes.begin(), nodes.end(), ByTime)) return;
    std::vector<AutomationNode>& list = nodes.mutate();
    std::stable_sort(list.begin(), list.end(), ByTime);
}

void AutomationCurve::ShiftNodesInRange(float a, float b, float delta) {
    if (!IsUsableTime(delta)) return;
    MoveNodesInRange(a, b, [delta](float t) { return t + delta; });
}

void AutomationCurve::MoveNodesInRange(float a, float b, const std::function<float(float)>& place) {
    // A NaN bound or place would give NaN node times, and sorting on them is undefined.
    if (!std::isfinite(a) || !std::isfinite(b)) return;
    const auto inRange = [a, b](const AutomationNode& n) { return n.time >= a - kShiftMargin && n.time <= b + kShiftMargin; };
    if (std::any_of(nodes.begin(), nodes.end(), inRange)) {
        // Each node is visited once and tested on its old time, so a node moved further into the
        // range is not moved again.
        for (AutomationNode& n : nodes.mutate()) {
            if (!inRange(n)) continue;
            const float moved = place(n.time);
            if (!std::isfinite(moved)) continue;
            n.time = moved < 0.0f ? 0.0f : moved;
        }
    }
    SortNodes();
    // Stopping at 0 can stack nodes: times 1, 2 and 3 shifted by -5 all land on 0, and the first
    // two in list order survive.
    Decimate(2, kSamePosition);
}

// Each pass moves one surplus node per run and then sorts again. Four nodes at 2.0 with hi = 10
// become two at 2.0 and two at 2.0015 after two passes, and a third pass finds nothing to do. A
// run with no room on either side stays as it is.
void AutomationCurve::SpreadCoincidentNodes(float lo, float hi) {
    SortNodes();
    // A moved node can form a new run where it lands, so the number of passes is capped to
    // guarantee an end.
    const std::size_t passes = nodes.size() + 2;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        bool changed = false;
        std::size_t i = 0;
        while (i < nodes.size()) {
            const float first = nodes[i].time;
            std::size_t j = i + 1;
            while (j < nodes.size() && nodes[j].time - first <= kSamePosition) ++j;
            if (j - i >= 3) {
                const float after = first + kSpreadStep;
                const float before = first - kSpreadStep;
                if (after <= hi) {
                    nodes.mutate()[i + 2].time = after;
                    changed = true;
                } else if (before > lo) {
                    nodes.mutate()[i + 2].time = before;
                    changed = true;
                }
            }
            i = j;
        }
        if (!changed) break;
        SortNodes();
    }
}

AutomationCurveSet::AutomationCurveSet() {
    volume.SetPreset(1);
    lowEQ.SetPreset(0);
    midEQ.SetPreset(0);
    highEQ.SetPreset(0);
}

AutomationCurve& SelectAutomationCurve(TrackAutomation& automation, std::int32_t lane) {
    switch (lane) {
        case kLaneLowEq: return automation.lowEQ;
        case kLaneMidEq: return automation.midEQ;
        case kLaneHighEq: return automation.highEQ;
        default: return automation.volume;
    }
}

const AutomationCurve& SelectAutomationCurve(const TrackAutomation& automation, std::int32_t lane) {
    // The cast only reuses the lane switch: the other overload picks a reference and writes
    // nothing, and the result is const again on return.
    return SelectAutomationCurve(const_cast<TrackAutomation&>(automation), lane);
}

void InitDefaultAutomation(TrackAutomation& automation, float trackDuration) {
    // A single node makes the curve constant, because an envelope run of one point returns that
    // point's value at every time.
    automation.volume.nodes = std::vector<AutomationNode>{{trackDuration * 0.5f, 0.5f, kCurveLinear}};
    automation.volume.userAuthored = false;
    automation.lowEQ.Clear();
    automation.midEQ.Clear();
    automation.highEQ.Clear();
}

void CopyAutomationCurves(TrackAutomation& destination, const TrackAutomation& source) {
    destination.volume = source.volume;
    destination.lowEQ = source.lowEQ;
    destination.midEQ = source.midEQ;
    destination.highEQ = source.highEQ;
}

float DbToAutomationValue(float db) {
    if (db <= -60.0f) return 0.0f;
    if (db >= 0.0f) return 0.5f + 0.5f * std::min(1.0f, db / 20.0f);
    // Halving the value costs about 24 dB, and -20 dB gives about 0.281. Just above -60 dB the
    // result is still about 0.089, so the curve drops to 0 in one step there.
    return 0.5f * std::pow(10.0f, db / 80.0f);
}

float AutomationValueToDb(float value) {
    if (value <= 0.001f) return -60.0f;
    if (value >= 0.5f) return (value - 0.5f) * 40.0f;
    // 20 log10((2v)^4) with one logarithm: the render calls this per frame and lane.
    return std::max(-60.0f, static_cast<float>(80.0 * std::log10(2.0 * value)));
}

float AutomationValueToGain(float value) {
    // Not a level at all: the render multiplies by the answer, so it must silence, not blow up.
    if (!std::isfinite(value)) return 0.0f;
    if (value >= 1.0f) return 10.0f;
    if (value >= 0.5f) return std::pow(10.0f, (value - 0.5f) * 2.0f);
    if (!(value > 0.001f)) return 0.001f;
    const double x = 2.0 * value;
    // The fourth power matches the 80 log10(2v) of AutomationValueToDb: 0.25 gives 0.5^4 = 0.0625,
    // about -24 dB. The floor of 0.001 is -60 dB, so a value of 0 is very quiet but not digital
    // silence.
    return std::max(0.001f, static_cast<float>(x * x * x * x));
}

}  // namespace qrtn
