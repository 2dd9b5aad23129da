/*
 * Checks how an automation curve is written as JSON and read back into an AutomationCurve the
 * caller already has. Written text is compared character by character, a round trip then goes
 * through the writer, the parser and the reader, and a table feeds the reader hand-written input.
 * The reader changes an existing object, so its tests start from curves with non-default contents,
 * which tells replaced fields from kept ones.
 */
#include "model/AutomationCurveJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qrtn {
namespace {

// Sets the fields as given and does not call SetPreset, so a curve can pair a preset number with
// nodes that do not belong to it.
AutomationCurve CurveWith(std::vector<AutomationNode> nodes, int32_t preset = 0, bool userAuthored = false) {
    AutomationCurve curve;
    curve.nodes = std::move(nodes);
    curve.preset = preset;
    curve.userAuthored = userAuthored;
    return curve;
}

AutomationCurve PresetCurve(int32_t preset) {
    AutomationCurve curve;
    curve.SetPreset(preset);
    return curve;
}

TEST(AutomationCurveJsonTest, WritesTheCurveObjectLineByLine) {
    JsonWriter w;
    // Depth 3 indents by six spaces, two per level. The writer has to return to the depth it
    // started from, or the members after it would be misplaced.
    w.depth = 3;
    // The last argument says whether this is the last member of its object: false ends the text
    // with "},", true leaves the comma out.
    WriteAutomationCurve(w, "volume", CurveWith({{1.5f, 0.25f, 2}}, 4, true), false);
    EXPECT_EQ(w.Text(),
              "      \"volume\": {\n"
              "        \"preset\": 4,\n"
              "        \"userAuthored\": true,\n"
              "        \"nodes\": [\n"
              "          {\n"
              "            \"time\": 1.500000,\n"
              "            \"value\": 0.250000,\n"
              "            \"curve\": 2\n"
              "          }\n"
              "        ]\n"
              "      },\n");
    EXPECT_EQ(w.depth, 3);

    JsonWriter two;
    WriteAutomationCurve(two, "c", CurveWith({{0, 0, 0}, {1, 1, 1}}), true);
    EXPECT_EQ(two.Text(),
              "\"c\": {\n  \"preset\": 0,\n  \"userAuthored\": false,\n  \"nodes\": [\n"
              "    {\n      \"time\": 0.000000,\n      \"value\": 0.000000,\n      \"curve\": 0\n    },\n"
              "    {\n      \"time\": 1.000000,\n      \"value\": 1.000000,\n      \"curve\": 1\n    }\n"
              "  ]\n}\n");

    JsonWriter empty;
    empty.depth = 1;
    WriteAutomationCurve(empty, "lowEQ", AutomationCurve{}, true);
    EXPECT_EQ(empty.Text(),
              "  \"lowEQ\": {\n    \"preset\": 0,\n    \"userAuthored\": false,\n    \"nodes\": [\n    ]\n  }\n");
}

// The node written last, at 1.2345678, comes back second because the reader sorts by time, and
// with six decimals as 1.234568. Of the three nodes at 2.0 the first two survive in their written
// order. Preset 5 reads as 0 because the text has its own nodes.
TEST(AutomationCurveJsonTest, RoundTripKeepsNodesAndFlagButNotPreset) {
    const AutomationCurve written = CurveWith({{0.0f, 0.5f, 0},
                                               {2.0f, 0.0f, 1},
                                               {2.0f, 1.0f, 0},
                                               {2.0f, 0.3f, 2},  // a third node at one position
                                               {1.2345678f, 0.1234567f, 2}},
                                              5, true);
    JsonWriter w;
    w.BeginDocument();
    WriteAutomationCurve(w, "volume", written, true);
    w.EndDocument();

    JsonParser parser;
    const JsonElement* root = parser.Parse(w.Text());
    ASSERT_NE(root, nullptr) << parser.errorText;
    // Starts with the nodes of another preset, so the checks below show that both the nodes and
    // the preset number were replaced.
    AutomationCurve read = PresetCurve(2);
    ReadAutomationCurveJson(root->GetItemByName("volume"), read);
    const std::vector<AutomationNode> expected = {
        {0.0f, 0.5f, 0}, {1.234568f, 0.123457f, 2}, {2.0f, 0.0f, 1}, {2.0f, 1.0f, 0}};
    EXPECT_EQ(read.nodes.get(), expected);
    EXPECT_EQ(read.preset, 0);
    EXPECT_TRUE(read.userAuthored);
}

TEST(AutomationCurveJsonTest, ReadTable) {
    struct Case {
        const char* json;
        std::vector<AutomationNode> nodes;
        int32_t preset;
        bool userAuthored;
    };
    const std::vector<AutomationNode> shape3 = PresetCurve(3).nodes.get();
    // A node, a preset number and a flag that differ from what the valid rows expect; only a root
    // that is not an object leaves all three as they were.
    const std::vector<AutomationNode> untouched = {{7, 0.7f, 1}};
    // A nodes array wins over the preset and resets it to 0, even when empty; a nodes value that
    // is no array leaves the preset's shape in use. Missing node fields read as 0, so {"time": 1}
    // becomes {1, 0, 0}. 1e39 is finite as a double but too large for a float, so its node is
    // dropped. For the flag, the string 'true' counts, while "TRUE", 1 and a missing field give
    // false.
    const Case cases[] = {
        {R"({"preset": 3})", shape3, 3, false},
        {R"({"preset": 3, "nodes": "none", "userAuthored": true})", shape3, 3, true},
        {R"({"preset": 5, "nodes": [{"time": 1, "value": 0.5, "curve": 2}]})", {{1, 0.5f, 2}}, 0, false},
        {R"({"nodes": []})", {}, 0, false},
        {R"({"nodes": [{"time": 3, "value": 1}, {"time": 1}, {"value": 0.25}]})",
         {{0, 0.25f, 0}, {1, 0, 0}, {3, 1, 0}}, 0, false},
        // Values are clamped; nodes without a finite time or value are dropped.
        {R"({"nodes": [{"time": 1, "value": 1.5}, {"time": 2, "value": -0.2}, {"time": nan, "value": 0.5},
                       {"time": 3, "value": inf}, {"time": 1e999, "value": 0.5}, {"time": 4, "value": -1e999},
                       {"time": 1e39, "value": 0.5}, {"time": "abc", "value": 0.5}, {"time": 5, "value": 0.5}]})",
         {{1, 1, 0}, {2, 0, 0}, {5, 0.5f, 0}}, 0, false},
        {R"({nodes: [{time: '1.5', value: "0.75", curve: 1,},], userAuthored: 'true'})", {{1.5f, 0.75f, 1}}, 0, true},
        {R"({"nodes": [], "userAuthored": "TRUE"})", {}, 0, false},
        {R"({"nodes": [], "userAuthored": 1})", {}, 0, false},
        {"[1, 2]", untouched, 9, true},
    };
    JsonParser parser;
    for (const Case& c : cases) {
        const JsonElement* root = parser.Parse(c.json);
        ASSERT_NE(root, nullptr) << c.json << ": " << parser.errorText;
        AutomationCurve curve = CurveWith(untouched, 9, true);
        ReadAutomationCurveJson(root, curve);
        EXPECT_EQ(curve.nodes.get(), c.nodes) << c.json;
        EXPECT_EQ(curve.preset, c.preset) << c.json;
        EXPECT_EQ(curve.userAuthored, c.userAuthored) << c.json;
    }

    AutomationCurve curve = CurveWith(untouched, 9, true);
    // A null element is accepted and leaves the whole curve unchanged.
    ReadAutomationCurveJson(nullptr, curve);
    EXPECT_EQ(curve, CurveWith(untouched, 9, true));
}

}  // namespace
}  // namespace qrtn
