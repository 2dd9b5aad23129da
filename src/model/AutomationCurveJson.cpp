/*
 * Reads and writes automation curves as JSON. Reading applies the preset first and lets a node
 * array replace its shape, then restores the sorted, two-per-position order that the curve's other
 * methods expect. Writing always emits the node array, so a curve read back takes its nodes from
 * there and not from the preset's shape.
 */
#include "model/AutomationCurveJson.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <vector>

namespace qrtn {

namespace {

// A member as a float: 0 when absent, empty when present but not a finite float.
std::optional<float> ReadNodeNumber(const JsonElement* node, const char* name) {
    const JsonElement* item = node->GetItemByName(name);
    if (item == nullptr) return 0.0f;
    const std::optional<double> value = item->AsDouble();
    // Tested as a double before narrowing, since converting a value beyond float's range, such as
    // 1e39, is undefined.
    if (!value || std::fabs(*value) > FLT_MAX) return std::nullopt;
    return static_cast<float>(*value);
}

}  // namespace

void ReadAutomationCurveJson(const JsonElement* element, AutomationCurve& curve) {
    if (element == nullptr || !element->IsObject()) return;
    curve.SetPreset(element->ItemInt("preset", 0));
    const JsonElement* nodes = element->GetItemByName("nodes");
    if (nodes != nullptr && nodes->IsArray()) {
        // Drops the preset's nodes and number, so an empty array gives an empty curve. Clear also
        // resets userAuthored, which is why that flag is read last.
        curve.Clear();
        std::vector<AutomationNode> list;
        list.reserve(static_cast<size_t>(nodes->ChildCount()));
        for (int32_t i = 0; i < nodes->ChildCount(); ++i) {
            const JsonElement* node = nodes->ChildAt(i);
            const std::optional<float> time = ReadNodeNumber(node, "time");
            const std::optional<float> value = ReadNodeNumber(node, "value");
            if (!time || !value) continue;
            list.push_back({*time, std::clamp(*value, 0.0f, 1.0f), node->ItemInt("curve", 0)});
        }
        curve.nodes = std::move(list);
        // The sort is stable, so of three nodes at time 4 Decimate keeps the two that come first
        // in the array.
        curve.SortNodes();
        curve.Decimate(2, 0.001f);
    }
    const JsonElement* userAuthored = element->GetItemByName("userAuthored");
    curve.userAuthored = userAuthored != nullptr && userAuthored->IsTrue();
}

void WriteAutomationCurve(JsonWriter& writer, std::string_view name, const AutomationCurve& curve, bool isLast) {
    writer.BeginObject(name);
    writer.WriteInt("preset", curve.preset, false);
    writer.WriteBool("userAuthored", curve.userAuthored, false);
    writer.BeginArray("nodes");
    const size_t count = curve.nodes.size();
    for (size_t i = 0; i < count; ++i) {
        const AutomationNode& node = curve.nodes[i];
        writer.BeginElement();
        writer.WriteFloat("time", node.time, false);
        writer.WriteFloat("value", node.value, false);
        writer.WriteInt("curve", node.curve, true);
        // True for the final element only; an empty curve skips the loop and writes an array
        // without elements.
        writer.EndObject(i + 1 == count);
    }
    // The node array is always the object's last member.
    writer.EndArray(true);
    writer.EndObject(isLast);
}

void WriteTrackAutomation(JsonWriter& w, const TrackAutomation& a, bool isLast) {
    w.BeginObject("automation");
    WriteAutomationCurve(w, "volume", a.volume, false);
    WriteAutomationCurve(w, "lowEQ", a.lowEQ, false);
    WriteAutomationCurve(w, "midEQ", a.midEQ, false);
    WriteAutomationCurve(w, "highEQ", a.highEQ, false);
    w.WriteBool("showLowEQ", a.showLowEQ, false);
    w.WriteBool("showMidEQ", a.showMidEQ, false);
    w.WriteBool("showHighEQ", a.showHighEQ, false);
    // Carries the true flag as the last member; a member added after it has to take that flag
    // over.
    w.WriteInt("activeParam", a.activeParam, true);
    w.EndObject(isLast);
}

}  // namespace qrtn
