// The pure helpers of the automation lanes: typed levels, readings, the stacked-node cluster and
// its hash, the distance to a line, and the language formats the lanes fill.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "model/AutomationCurve.h"
#include "support/SourceTree.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

TEST(AutomationText, ParseDecibelTextTable) {
    const std::string huge(400, '9');  // past the largest float
    struct Case {
        const char* text;
        bool ok;
        float value;
    };
    for (const Case& c : {Case{" +3.5 \t", true, 3.5f}, Case{".5", true, 0.5f}, Case{"5.", true, 5.0f},
                          Case{"12", true, 12.0f}, Case{"-80", true, -80.0f}, Case{"\r\n-0.25\n", true, -0.25f},
                          Case{"-.5", true, -0.5f}, Case{"1.2.3", false, 0}, Case{"-", false, 0}, Case{"+", false, 0},
                          Case{"abc", false, 0}, Case{"", false, 0}, Case{"  ", false, 0}, Case{".", false, 0},
                          Case{"+-3", false, 0}, Case{"3 4", false, 0}, Case{"1e3", false, 0},
                          Case{huge.c_str(), false, 0}}) {
        SCOPED_TRACE(c.text);
        float v = 123.0f;
        EXPECT_EQ(ParseDecibelText(c.text, &v), c.ok);
        if (c.ok) EXPECT_FLOAT_EQ(v, c.value);
    }
}

TEST(AutomationText, ReadingsFloorAtSilence) {
    EXPECT_EQ(FormatAutomationDb(0.5f), "+0.00 dB");
    EXPECT_EQ(FormatAutomationDb(0.0f), "-60.00 dB");
    EXPECT_EQ(FormatAutomationDb(0.75f), "+10.00 dB");
    EXPECT_EQ(FormatAutomationDb(DbToAutomationValue(-3.1f)), "-3.10 dB");
}

TEST(AutomationText, FormatsTakeTheArgumentsTheCodePasses) {
    Locale& locale = Locale::Instance();
    const Locale::Table saved = locale.texts;
    locale.SetProgramFolder(test::SourceDir());
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(locale.LoadLanguage(language));
        EXPECT_EQ(Locale::ExtractFormatSpecs(Tr("ws.auto.node_fmt")), Locale::ExtractFormatSpecs("%s %+.2f"));
        EXPECT_EQ(Locale::ExtractFormatSpecs(Tr("ws.auto.stack_line_fmt")), Locale::ExtractFormatSpecs("%s %+.2f"));
        EXPECT_EQ(Locale::ExtractFormatSpecs(Tr("ws.auto.node_stack_fmt")),
                  Locale::ExtractFormatSpecs("%s %+.2f %d %d"));
        for (const char* key : {"ws.param.volume", "ws.param.bass", "ws.param.mid", "ws.param.treble"}) {
            EXPECT_STRNE(Tr(key), key);
            EXPECT_EQ(Locale::ExtractFormatSpecs(Tr(key)), "") << key;
        }
    }
    locale.texts = saved;
    locale.wideTexts.clear();
}

// FNV-1a 64 written out byte by byte, to pin the hash against.
std::uint64_t ReferenceHash(const std::vector<AutomationNodeCandidate>& list) {
    std::uint64_t h = 14695981039346656037ull;
    for (const AutomationNodeCandidate& c : list) {
        for (const std::int32_t field : {c.track, c.node, c.lane}) {
            const std::uint64_t v = static_cast<std::uint32_t>(field);
            for (int b = 0; b < 8; ++b) {
                h ^= static_cast<unsigned char>(v >> (8 * b));
                h *= 1099511628211ull;
            }
        }
    }
    return h;
}

TEST(AutomationStack, ClusterAroundTheNearestInNodeOrder) {
    // The nearest is the bass node of track 2; the volume node 3 px from it joins, the one 9 px
    // away does not; ties keep the first.
    const std::vector<AutomationNodeCandidate> in = {
        {2, 0, 5, 103, 50, 16}, {2, 1, 1, 100, 50, 4}, {1, 0, 7, 109, 50, 25}, {2, 0, 4, 100, 52, 4}};
    const std::vector<AutomationNodeCandidate> out = PickNearestCluster(in, 3.0f);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(std::vector<int>({out[0].node, out[1].node, out[2].node}), std::vector<int>({4, 5, 1}));
    EXPECT_TRUE(PickNearestCluster({}, 3.0f).empty());
    EXPECT_EQ(CandidateListHash(out), ReferenceHash(out));
    EXPECT_EQ(CandidateListHash({}), 0xcbf29ce484222325ull);
    // Negative numbers are hashed as their unsigned 32-bit value.
    const std::vector<AutomationNodeCandidate> odd = {{-1, 3, -2}};
    EXPECT_EQ(CandidateListHash(odd), ReferenceHash(odd));
    EXPECT_NE(CandidateListHash(out), CandidateListHash({out[1], out[0], out[2]}));
}

TEST(AutomationStack, DistanceToALineCandidate) {
    CrossCandidate c;
    c.segment.x0 = 0;
    c.segment.y0 = 0;
    c.segment.x1 = 10;
    c.segment.y1 = 0;
    EXPECT_FLOAT_EQ(PointSegmentDistanceSq(ImVec2(5, 3), c), 9.0f);
    EXPECT_FLOAT_EQ(PointSegmentDistanceSq(ImVec2(-3, 4), c), 25.0f);  // before its start
    EXPECT_FLOAT_EQ(PointSegmentDistanceSq(ImVec2(13, 4), c), 25.0f);  // past its end
    c.segment.x1 = 0;                                                  // a point measures to its start
    EXPECT_FLOAT_EQ(PointSegmentDistanceSq(ImVec2(3, 4), c), 25.0f);
}

// A line zoomed out to a few pixels keeps, per pixel column, its first and last point and its
// highest and lowest, in their order: the column it covers stays the same; points a column
// apart are all kept.
TEST(AutomationLine, MergedColumnsKeepTheirExtentAndOrder) {
    using Points = std::vector<ImVec2>;
    struct Case {
        const char* name;
        Points in;
        Points out;
    } cases[] = {
        {"empty", {}, {}},
        {"one column apart", {{1.0f, 5.0f}, {2.0f, 9.0f}, {3.5f, 1.0f}}, {{1.0f, 5.0f}, {2.0f, 9.0f}, {3.5f, 1.0f}}},
        {"a zigzag in one column",
         {{4.0f, 20.0f}, {4.1f, 50.0f}, {4.2f, 30.0f}, {4.3f, 10.0f}, {4.4f, 40.0f}, {4.9f, 25.0f}},
         {{4.0f, 20.0f}, {4.1f, 50.0f}, {4.3f, 10.0f}, {4.9f, 25.0f}}},
        {"the lowest first, the highest last",
         {{7.0f, 60.0f}, {7.2f, 30.0f}, {7.4f, 5.0f}},
         {{7.0f, 60.0f}, {7.4f, 5.0f}}},
        {"a vertical step keeps its two ends",
         {{2.5f, 10.0f}, {2.5f, 40.0f}, {3.0f, 40.0f}},
         {{2.5f, 10.0f}, {2.5f, 40.0f}, {3.0f, 40.0f}}},
        {"runs in two columns",
         {{0.1f, 1.0f}, {0.2f, 9.0f}, {0.3f, 2.0f}, {0.4f, 3.0f}, {1.1f, 8.0f}, {1.2f, 0.0f}, {1.3f, 7.0f}, {1.4f, 4.0f}},
         {{0.1f, 1.0f}, {0.2f, 9.0f}, {0.4f, 3.0f}, {1.1f, 8.0f}, {1.2f, 0.0f}, {1.4f, 4.0f}}},
        {"negative x floors down", {{-0.5f, 3.0f}, {-0.2f, 6.0f}, {0.2f, 1.0f}}, {{-0.5f, 3.0f}, {-0.2f, 6.0f}, {0.2f, 1.0f}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeColumnPoints(c.in);
        ASSERT_EQ(c.in.size(), c.out.size());
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(c.in[i].x, c.out[i].x) << i;
            EXPECT_EQ(c.in[i].y, c.out[i].y) << i;
        }
    }
}

}  // namespace
}  // namespace qrtn
