#pragma once
// One automation curve in project files and chain payloads:
// {"preset": n, "userAuthored": b, "nodes": [{"time": t, "value": v, "curve": c}, ...]}.
#include <string_view>

#include "core/JsonParser.h"
#include "core/JsonWriter.h"
#include "model/AutomationCurve.h"

namespace qrtn {

// Fills the curve from a curve object; null or a non-object leaves it untouched. Without a
// "nodes" array the curve takes the shape of its "preset"; with one it holds exactly those
// nodes (sorted, at most two per position) and preset 0. Nodes whose time or value is not a
// finite number are dropped and values are clamped to 0..1, so no file can bring NaN into
// playback.
void ReadAutomationCurveJson(const JsonElement* element, AutomationCurve& curve);

// Writes the curve as a member named name at the writer's depth.
void WriteAutomationCurve(JsonWriter& writer, std::string_view name, const AutomationCurve& curve, bool isLast);

// Writes a track's four curves and their view flags as the member "automation".
void WriteTrackAutomation(JsonWriter& writer, const TrackAutomation& automation, bool isLast);

}  // namespace qrtn
