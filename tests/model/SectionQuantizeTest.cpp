// Section boundaries quantised to whole bars of the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model/ModelTestNumbers.h"
#include "model/TrackAnalysis.h"

namespace qrtn {
namespace {

using test::kBar;

struct Bounds {
    float start;  // bars from time 0
    float end;
};

// Inputs and expectations are in bars and are scaled by kBar only around the call, so the table
// reads the same whatever a bar lasts.
TEST(SectionQuantize, RoundsJoinsAndKeepsTwoBars) {
    struct Case {
        const char* what;
        float originBars;
        float durationBars;
        std::vector<Bounds> in;
        std::vector<Bounds> out;
        // Bar numbers count from the grid origin, not from time 0: with the origin at 0.25, a
        // section starting at 10.25 is bar 10.
        std::vector<std::int32_t> startBars;
    };
    // In the short-section row, 10 to 10.9 would round to one bar, so its end goes to 12 and the
    // next start follows. A short last section grows backwards instead, to 38, and the previous
    // end stays at 39, so the two overlap there. An end at 39.6 with a duration of 40.3 is 0.7
    // bars short and takes the duration itself, not bar 40.
    const std::vector<Case> cases{
        {"rounding to the nearest bar line", 0, 40, {{0, 10.4f}, {10.4f, 20.6f}, {20.6f, 40}}, {{0, 10}, {10, 21}, {21, 40}}, {0, 10, 21}},
        {"first start below one bar becomes 0", 0, 40, {{0.7f, 20}, {20, 40}}, {{0, 20}, {20, 40}}, {0, 20}},
        {"first start of a bar or more is rounded", 0, 40, {{1.4f, 20}, {20, 40}}, {{1, 20}, {20, 40}}, {1, 20}},
        {"last end within a bar of the duration", 0, 40.3f, {{0, 20}, {20, 39.6f}}, {{0, 20}, {20, 40.3f}}, {0, 20}},
        {"last end more than a bar short keeps its bar line", 0, 40.6f, {{0, 20}, {20, 38.6f}}, {{0, 20}, {20, 39}}, {0, 20}},
        {"last end past the duration is clamped", 0, 40.5f, {{0, 20}, {20, 41.6f}}, {{0, 20}, {20, 40.5f}}, {0, 20}},
        {"gaps closed by the previous end", 0, 40, {{0, 10}, {12, 40}}, {{0, 10}, {10, 40}}, {0, 10}},
        {"short section stretched, next start moved", 0, 40, {{0, 10}, {10, 10.9f}, {10.9f, 40}}, {{0, 10}, {10, 12}, {12, 40}}, {0, 10, 12}},
        {"short last section starts two bars before its end", 0, 40, {{0, 39}, {39, 40}}, {{0, 39}, {38, 40}}, {0, 38}},
        {"origin moves the bar lines", 0.25f, 40, {{0, 10}, {10, 40}}, {{0, 10.25f}, {10.25f, 40}}, {0, 10}},
    };
    for (const Case& c : cases) {
        TrackAnalysis a;
        a.bpm = 174.0f;
        // The origin is the sum of both fields, so each gets half and ignoring either one would
        // shift the expected lines.
        a.firstBeatTime = c.originBars * kBar * 0.5f;
        a.gridOffset = c.originBars * kBar * 0.5f;
        std::vector<TrackSection> list;
        for (const Bounds& b : c.in) {
            TrackSection s;
            s.startTime = b.start * kBar;
            s.endTime = b.end * kBar;
            list.push_back(s);
        }
        a.sections = list;
        a.QuantizeSectionsToBars(c.durationBars * kBar);
        // Stops the test on a size mismatch, as the loop below indexes both lists by the expected
        // size.
        ASSERT_EQ(a.sections.size(), c.out.size()) << c.what;
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_NEAR(a.sections[i].startTime / kBar, c.out[i].start, 1e-4) << c.what << " #" << i;
            EXPECT_NEAR(a.sections[i].endTime / kBar, c.out[i].end, 1e-4) << c.what << " #" << i;
            EXPECT_EQ(a.sections[i].startBar, c.startBars[i]) << c.what << " #" << i;
        }
    }
}

TEST(SectionQuantize, UnusableInputChangesNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    TrackAnalysis base;
    base.bpm = 174.0f;
    TrackSection s;
    // Neither time lies on a bar line at 174 BPM, so a call that did quantise would have something
    // to change.
    s.startTime = 0.3f;
    s.endTime = 50.2f;
    base.sections = std::vector<TrackSection>{s};
    struct Case {
        float bpm, duration, origin;
    };
    // One value is unusable in each case: first the tempo, then the duration, then the origin.
    for (const Case& c : {Case{0, 60, 0}, Case{nan, 60, 0}, Case{inf, 60, 0}, Case{174, nan, 0}, Case{174, inf, 0},
                          Case{174, 0, 0}, Case{174, 60, nan}}) {
        TrackAnalysis a = base;
        a.bpm = c.bpm;
        a.firstBeatTime = c.origin;
        TrackAnalysis before = a;
        a.QuantizeSectionsToBars(c.duration);
        // Compares the pointers to the section lists, not their contents: the copy shares its list
        // with the original, so even a rewrite with equal values would fail.
        EXPECT_EQ(a.sections.get(), before.sections.get()) << c.bpm << " " << c.duration;
    }
    // A stored section time that is not a number comes out as a finite two-bar section.
    TrackAnalysis a = base;
    // The first section is valid and only the second is damaged. Tempo and duration are usable
    // here, so the call does not bail out as above and has to repair the times.
    std::vector<TrackSection> list{s, s};
    list[1].startTime = nan;
    list[1].endTime = nan;
    a.sections = list;
    a.QuantizeSectionsToBars(60.0f);
    for (const TrackSection& x : a.sections) {
        EXPECT_TRUE(std::isfinite(x.startTime) && std::isfinite(x.endTime));
        EXPECT_LT(x.startTime, x.endTime);
    }
}

}  // namespace
}  // namespace qrtn
