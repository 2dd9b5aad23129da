/*
 * Builds small mixes, breaks them in one known way and compares the violation kinds that the model
 * reports. Most of the work goes through ValidateInvariants, which reads the document and, while
 * the cache is marked current, the cached transitions. The three-track train from BuildSoundTrain
 * is the common starting point; it must yield no finding, or the expected kinds of the broken
 * variants would mean nothing. A random-edit test compares a model that is checked again and again
 * with one that is checked for the first time. The last tests cover junction cuts, kind names and
 * what reaches the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/BenchTrain.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ModelInternals.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;

using test::kBar;

// Sorting makes the comparison independent of the order in which the checks run. Duplicates are
// kept, so a kind reported twice fails a case that lists it once.
std::vector<int> Kinds(const std::vector<InvariantViolation>& list) {
    std::vector<int> kinds;
    for (const InvariantViolation& v : list) kinds.push_back(v.kind);
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

// Three tracks on the bar grid, each one clip over its whole audio, transitions cached.
void BuildSoundTrain(MixModel& m) {
    // A bar lasts about 1.379 s here, so 240 s of audio is 174 bars. Tracks start at bars 0, 100
    // and 200, and each overlaps the next by 74 bars.
    MixBuilder(m)
        .Track({.duration = 240, .start = 0})
        .Track({.duration = 240, .start = 100 * kBar})
        .Track({.duration = 240, .start = 200 * kBar});
    // Written straight into the cache, so that the cases can damage single entries. Each
    // transition starts with its incoming track and lasts 16 bars.
    MixModelInternals::Transitions(m) = {{.fromIndex = 0, .toIndex = 1, .startTime = 100 * kBar, .endTime = 116 * kBar},
                     {.fromIndex = 1, .toIndex = 2, .startTime = 200 * kBar, .endTime = 216 * kBar}};
    // Without this mark the cache counts as stale and the transition kinds would not be reported,
    // as the stale-cache case below shows.
    MixModelInternals::MarkTransitionsCurrent(m);
}

TEST(GeometryInvariants, EachKindIsCaughtByASmallBrokenMix) {
    // Each case gets its own sound train, and its kinds must be listed in ascending order to match
    // the sorted result. Pairs of cases on either side of a limit fix the tolerance: a clip may be
    // 0.04 s off its place but not 0.06 s, and may pass the end of the audio by 0.9 bar but not by
    // 1.5.
    struct Case {
        const char* what;
        std::function<void(MixModel&)> breakIt;
        std::vector<int> kinds;
    };
    const std::vector<Case> cases = {
        {"sound train", [](MixModel&) {}, {}},
        {"clip 0.04 s off its offset", [](MixModel& m) { m.doc.items[1].startTime += 0.04f; }, {}},
        {"clip 0.06 s off its offset", [](MixModel& m) { m.doc.items[1].startTime += 0.06f; }, {0}},
        {"clip beyond the audio",
         [](MixModel& m) { m.doc.items[1].length = 240.0f + 1.5f * kBar; },
         {1}},
        {"clip within one bar past the audio", [](MixModel& m) { m.doc.items[1].length = 240.0f + 0.9f * kBar; }, {}},
        {"empty clip", [](MixModel& m) { m.doc.items[2].length = 0.0f; }, {2}},
        {"clip 1.1 bars before the audio",
         [](MixModel& m) {
             // Offset and start move by the same amount, so the clip still agrees with the track
             // start and kind 0 stays out of the result.
             m.doc.items[1].offsetInTrack = -1.1f * kBar;
             m.doc.items[1].startTime = m.doc.tracks[1].startTime - 1.1f * kBar;
         },
         {3}},
        {"clip 0.9 bar before the audio",
         [](MixModel& m) {
             m.doc.items[1].offsetInTrack = -0.9f * kBar;
             m.doc.items[1].startTime = m.doc.tracks[1].startTime - 0.9f * kBar;
         },
         {}},
        {"clip on no track", [](MixModel& m) { m.doc.items.push_back({.id = 40, .trackIndex = 5, .length = 1}); }, {4}},
        {"duplicate item id", [](MixModel& m) { m.doc.items[2].id = m.doc.items[1].id; }, {5}},
        {"duplicate track id", [](MixModel& m) { m.doc.tracks[2].trackId = m.doc.tracks[1].trackId; }, {5}},
        {"group over three tracks",
         [](MixModel& m) {
             // Puts the clips of all three tracks into one group.
             for (TrackItem& i : m.doc.items) i.groupId = 3;
         },
         {6}},
        {"three nodes within 1 ms",
         [](MixModel& m) { m.doc.tracks[1].automation.volume.nodes = test::Nodes({{10}, {10}, {10.0005f}}); },
         {7}},
        {"two nodes at one time", [](MixModel& m) { m.doc.tracks[1].automation.volume.nodes = test::Nodes({{10}, {10}}); }, {}},
        {"nodes crossing in mix time",
         [](MixModel& m) {
             // Two clips playing the audio's halves in swapped order.
             m.doc.tracks[1].startTime = 40 * kBar;
             // The track is anchored at bar 40, so this clip plays audio bars 60 to 120 at mix
             // bars 100 to 160, and the next plays audio bars 0 to 60 at 160 to 220. The node at
             // audio bar 30 therefore sounds at 190 and the one at 90 already at 130: in order in
             // the audio, crossed in the mix. The leftmost clip still fits the anchor, 100 - 60 =
             // 40, so kind 0 is not raised.
             m.doc.items[1] = {.id = 2, .trackIndex = 1, .startTime = 100 * kBar, .length = 60 * kBar, .offsetInTrack = 60 * kBar};
             m.doc.items.push_back({.id = 9, .trackIndex = 1, .startTime = 160 * kBar, .length = 60 * kBar});
             m.doc.tracks[1].automation.volume.nodes = test::Nodes({{30 * kBar}, {90 * kBar}});
         },
         {8}},
        {"crossing node inside a muted clip is outside the body",
         [](MixModel& m) {
             m.doc.tracks[1].startTime = 40 * kBar;
             // Same layout as the case before, but the clip that holds the node at bar 90 is
             // muted. That leaves one node in the audible body, and a single node cannot cross
             // another.
             m.doc.items[1] = {.id = 2, .trackIndex = 1, .startTime = 100 * kBar, .length = 60 * kBar, .offsetInTrack = 60 * kBar, .muted = true};
             m.doc.items.push_back({.id = 9, .trackIndex = 1, .startTime = 160 * kBar, .length = 60 * kBar});
             m.doc.tracks[1].automation.volume.nodes = test::Nodes({{30 * kBar}, {90 * kBar}});
         },
         {}},
        {"inverted transition", [](MixModel& m) { MixModelInternals::Transitions(m)[0].endTime = MixModelInternals::Transitions(m)[0].startTime; }, {9}},
        {"transition skipping a track", [](MixModel& m) { MixModelInternals::Transitions(m)[0].toIndex = 2; }, {10, 12}},
        {"transition before the incoming body",
         [](MixModel& m) { MixModelInternals::Transitions(m)[0].startTime = 98 * kBar; },
         {11}},
        {"user-edited transition before the incoming body",
         [](MixModel& m) {
             // Two bars before the incoming track's first clip at bar 100. This is a finding for
             // an automatic transition, and the user-edited flag turns it off.
             MixModelInternals::Transitions(m)[0].startTime = 98 * kBar;
             // Modifiers are keyed by track ids, which start at 1, while transitions use indexes:
             // ids 1 and 2 are the tracks at 0 and 1.
             m.doc.transitionModifiers[{1, 2}].userEdited = true;
         },
         {}},
        {"missing transition", [](MixModel& m) { MixModelInternals::Transitions(m).pop_back(); }, {12}},
        {"locked overlap moved",
         [](MixModel& m) {
             TransitionModifier& mod = m.doc.transitionModifiers[{1, 2}];
             mod.isLocked = true;
             // The overlap is held as the right start minus the left end, about 137.93 - 240 =
             // -102.07 s. Adding one second makes the locked value disagree with the actual
             // layout.
             mod.lockedOverlap = m.doc.tracks[1].startTime - 240.0f + 1.0f;
         },
         {13}},
        {"stale transition cache hides transition kinds",
         [](MixModel& m) {
             // An emptied cache would give missing transitions if it were current. Once
             // invalidated it is not judged at all.
             MixModelInternals::Transitions(m).clear();
             m.InvalidateTransitions();
         },
         {}},
        {"edited body with no cut", [](MixModel& m) { m.doc.tracks[1].bodyUserEdited = true; }, {15}},
        {"edited body with one cut",
         [](MixModel& m) {
             m.doc.tracks[1].bodyUserEdited = true;
             // One cut is enough to satisfy the rule for an edited body; the in-cut stays unset.
             m.doc.tracks[1].cutOutTrackTime = 150.0f;
         },
         {}},
        {"grid off the shared phase", [](MixModel& m) { m.doc.tracks[2].beatGrid.firstBeatTime = 0.3f; }, {16}},
        {"first track off zero",
         [](MixModel& m) {
             m.doc.tracks[0].startTime = 0.5f;
             m.doc.items[0].startTime = 0.5f;
             // Cancels the half-second move, so the beat grid keeps its shared phase and kind 16
             // does not join kind 17. The clip moved with the track above for the same reason, to
             // keep kind 0 out.
             m.doc.tracks[0].beatGrid.gridOffset = -0.5f;
         },
         {17}},
        {"split first track off zero",
         [](MixModel& m) {
             // The first clip starts at 10 s and also 10 s into the audio, so the track start of 0
             // still agrees with it. The gap from 60 to 70 s is what splits the track.
             m.doc.items[0] = {.id = 1, .trackIndex = 0, .startTime = 10, .length = 50, .offsetInTrack = 10};
             m.doc.items.push_back({.id = 8, .trackIndex = 0, .startTime = 70, .length = 170, .offsetInTrack = 70});
         },
         {}},
    };
    for (const Case& c : cases) {
        MixModel m;
        BuildSoundTrain(m);
        c.breakIt(m);
        // The whole list is compared, so a break that raises an additional kind fails its case
        // too.
        EXPECT_EQ(Kinds(m.ValidateInvariants("Test")), c.kinds) << c.what;
    }
}

// A curve's nodes that run in order through one clip are converted at the run's ends only: the
// node after a run is weighed against the run's last, wherever the run began.
TEST(GeometryInvariants, NodeCrossingIsWeighedAgainstTheEndOfARunThroughOneClip) {
    // The first clip maps audio bar b to mix bar b + 40, the second to b + 160. Bars 62, 110, 10,
    // 50 thus play at 102, 150, 170, 210: out of order in the audio but not in the mix. Bars 10,
    // 20, 50, 70 play at 170, 180, 210, 110, which is the reverse case. The 5 ms and 20 ms cases
    // show that mix time allows a small step back that audio time does not.
    struct Case {
        const char* what;
        std::vector<float> bars;  // node times in bars of the track's audio
        std::vector<int> kinds;
    };
    // One millisecond expressed in bars, because the case table counts in bars.
    constexpr float kMs = 0.001f / kBar;
    const std::vector<Case> cases = {
        {"in order through the first clip", {62, 65, 110, 115}, {}},
        {"back to the middle of the run", {62, 65, 110, 80}, {7, 8}},
        {"5 ms back after the run", {62, 65, 110, 110 - 5 * kMs}, {7}},
        {"20 ms back after the run", {62, 65, 110, 110 - 20 * kMs}, {7, 8}},
        {"on through the second clip", {62, 110, 10, 50}, {7}},
        {"from the second clip back to the first", {10, 20, 50, 70}, {8}},
    };
    for (const Case& c : cases) {
        MixModel m;
        BuildSoundTrain(m);
        // Two clips playing the audio's halves in swapped order: bars 60-120 first, then 0-60.
        m.doc.tracks[1].startTime = 40 * kBar;
        m.doc.items[1] = {.id = 2, .trackIndex = 1, .startTime = 100 * kBar, .length = 60 * kBar, .offsetInTrack = 60 * kBar};
        m.doc.items.push_back({.id = 9, .trackIndex = 1, .startTime = 160 * kBar, .length = 60 * kBar});
        std::vector<AutomationNode> nodes;
        for (const float bar : c.bars) nodes.push_back({.time = bar * kBar, .value = 0.5f});
        m.doc.tracks[1].automation.volume.nodes = nodes;
        EXPECT_EQ(Kinds(m.ValidateInvariants("Test")), c.kinds) << c.what;
    }
}

// The node checks keep their answers for tracks whose inputs did not change since the last
// check. Across edits of every input they read, made in place where the model allows it, the
// answers must equal those of a model checked for the first time.
TEST(GeometryInvariants, NodeAnswersAfterEarlierChecksEqualAFirstCheck) {
    // Keeps the two node kinds and drops the rest, since the random edits break other rules as
    // well. The cast cuts off the fraction of the reported value, so the comparison is on whole
    // numbers.
    const auto nodeFindings = [](const std::vector<InvariantViolation>& all) {
        std::vector<std::vector<std::int32_t>> found;
        for (const InvariantViolation& v : all) {
            if (v.kind == kAutomationNodesUnordered || v.kind == kAutomationNodesMixTimeCrossed) {
                found.push_back({v.kind, v.trackIndex, v.trackId, static_cast<std::int32_t>(v.actual)});
            }
        }
        return found;
    };
    MixModel m;
    bench::BuildBenchTrain(m, 10, 7);
    // A fixed seed repeats the same run of edits with a given standard library, so a failing step
    // number can be reached again.
    std::mt19937 rng(11);
    // Needs n of at least 1, because n - 1 wraps round for zero. Hence the check for an empty
    // curve below and the lower limit on the number of tracks.
    const auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const auto unit = [&rng] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); };
    std::int32_t nextId = 100;
    int withFindings = 0;
    int changes = 0;
    std::vector<std::vector<std::int32_t>> before;
    for (int step = 0; step < 400; ++step) {
        std::vector<MixTrack>& tracks = m.doc.tracks;
        std::vector<TrackItem>& items = m.doc.items;
        // Picked anew in each step, as the cases that insert or erase leave references into these
        // vectors invalid.
        MixTrack& t = tracks[pick(tracks.size())];
        TrackItem& item = items[pick(items.size())];
        switch (pick(10)) {
            case 0: {  // a node moved in place
                AutomationCurve& curve = SelectAutomationCurve(t.automation, static_cast<std::int32_t>(pick(4)));
                // The new time is drawn from the whole track, so the node often lands out of
                // order. The sort in the next case lets such findings disappear again.
                if (!curve.nodes.empty()) curve.nodes.mutate()[pick(curve.nodes.size())].time = unit() * t.duration;
                break;
            }
            case 1: {  // a curve put back in order
                AutomationCurve& curve = SelectAutomationCurve(t.automation, static_cast<std::int32_t>(pick(4)));
                std::vector<AutomationNode>& nodes = curve.nodes.mutate();
                std::sort(nodes.begin(), nodes.end(),
                          [](const AutomationNode& a, const AutomationNode& b) { return a.time < b.time; });
                break;
            }
            case 2: item.startTime += (unit() - 0.5f) * 200.0f; break;
            case 3: item.muted = !item.muted; break;
            case 4: item.offsetInTrack = unit() * 200.0f; break;
            case 5: (pick(2) == 0 ? t.bpm : t.beatGrid.bpm) = 150.0f + 50.0f * unit(); break;
            // About a quarter of these edits set the master tempo to zero, so that value is
            // covered as well.
            case 6: m.doc.masterBPM = pick(4) == 0 ? 0.0f : 160.0f + 20.0f * unit(); break;
            case 7: {  // a track moved, its clips with it
                const auto from = static_cast<std::int32_t>(pick(tracks.size()));
                const auto to = static_cast<std::int32_t>(pick(tracks.size()));
                // Copied before the erase, which would otherwise destroy the element. The target
                // index was drawn for the old size, so at most it equals the new size, and
                // inserting there appends.
                MixTrack moved = tracks[static_cast<std::size_t>(from)];
                tracks.erase(tracks.begin() + from);
                tracks.insert(tracks.begin() + to, moved);
                for (TrackItem& i : items) {
                    std::int32_t& k = i.trackIndex;
                    if (k == from) {
                        k = to;
                    } else {
                        // Replays the erase and then the insert on each clip's index, and the
                        // order matters. Moving track 1 to 3 turns index 3 into 2, which stays
                        // below 3, while index 4 becomes 3 and then 4 again.
                        if (k > from) --k;
                        if (k >= to) ++k;
                    }
                }
                break;
            }
            case 8: {  // a track removed with its clips
                // Keeps at least three tracks, so that neighbours remain and the picks have
                // something to draw from.
                if (tracks.size() < 4) break;
                const auto gone = static_cast<std::int32_t>(pick(tracks.size()));
                tracks.erase(tracks.begin() + gone);
                // Must come before the renumbering below. Otherwise the clips of the next track
                // would take the removed index and be erased too.
                std::erase_if(items, [gone](const TrackItem& i) { return i.trackIndex == gone; });
                for (TrackItem& i : items) {
                    if (i.trackIndex > gone) --i.trackIndex;
                }
                break;
            }
            default: {  // a copy of a track inserted before it, with clips of its own
                const auto at = static_cast<std::int32_t>(pick(tracks.size()));
                MixTrack copy = tracks[static_cast<std::size_t>(at)];
                copy.trackId = nextId++;
                for (TrackItem& i : items) {
                    // The original moves up by one place and its clips follow it, which leaves the
                    // index free for the copy and its single new clip.
                    if (i.trackIndex >= at) ++i.trackIndex;
                }
                tracks.insert(tracks.begin() + at, copy);
                items.push_back({.id = nextId++, .trackIndex = at, .startTime = copy.startTime, .length = 100.0f});
                break;
            }
        }
        // A new model receives the document alone, so its answers cannot come from an earlier
        // check. The model under test keeps what it remembers through all the steps.
        MixModel first;
        first.doc = m.doc;
        const auto expected = nodeFindings(first.ValidateInvariants("First"));
        // Stops at the first difference, so the step named is the edit that caused it.
        ASSERT_EQ(nodeFindings(m.ValidateInvariants("Again")), expected) << "step " << step;
        if (!expected.empty()) ++withFindings;
        if (expected != before) ++changes;
        before = expected;
    }
    // Not a run of quiet mixes: the answers came and went.
    EXPECT_GT(withFindings, 50);
    EXPECT_GT(changes, 50);
}

TEST(GeometryInvariants, JunctionCutsMustCoincide) {
    MixModel m;
    // Track 0's second drop at bar 120 meets track 1's first drop: 20 bars into it coincides.
    auto build = [&m](float toDropBars) {
        // Empties the document first, so that the lambda can be called again on the same model.
        // Item ids start at 1 each time.
        m.doc.tracks.clear();
        m.doc.items.clear();
        m.doc.nextItemId = 1;
        MixBuilder(m)
            .Track({.duration = 240, .start = 0, .sections = {{40 * kBar, 56 * kBar}, {120 * kBar, 136 * kBar}}})
            .Track({.duration = 240,
                    .start = 100 * kBar,
                    .sections = {{toDropBars * kBar, (toDropBars + 16) * kBar}, {100 * kBar, 116 * kBar}}});
    };
    build(20.0f);
    EXPECT_TRUE(m.ValidateJunctions().empty());
    build(30.0f);
    const auto v = m.ValidateJunctions();
    ASSERT_EQ(Kinds(v), std::vector<int>{14});
    EXPECT_EQ(v[0].fromIndex, 0);
    EXPECT_EQ(v[0].toIndex, 1);
    // Track 1 starts at bar 100, so a drop 30 bars in lies at bar 130, 10 bars after the other
    // track's drop at 120.
    EXPECT_NEAR(v[0].delta, 10 * kBar, 1e-3);
}

TEST(GeometryInvariants, KindNames) {
    EXPECT_STREQ(GeometryInvariantKindName(0), "leftmost_item_startTime_mismatch");
    EXPECT_STREQ(GeometryInvariantKindName(14), "mixcut_junction_not_coincident");
    EXPECT_STREQ(GeometryInvariantKindName(18), "node_outside_body");
    // Kind 18 is the last one with a name, so this is the first number past the end; -1 tests the
    // other side.
    EXPECT_STREQ(GeometryInvariantKindName(19), "unknown");
    EXPECT_STREQ(GeometryInvariantKindName(-1), "unknown");
}

// GoogleTest creates a new fixture object for each test, so every test looks at a capture of its
// own.
class InvariantReportTest : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
};

// The return value tells the caller whether to stop. An empty clip is merely a warning and returns
// false, whereas a missing transition is logged as an error and returns true.
TEST_F(InvariantReportTest, ReportBlocksOnlyOnKindsBeyondGeometry) {
    MixModel empty;
    EXPECT_FALSE(empty.ReportInvariantViolations("Empty"));
    EXPECT_FALSE(log.Contains("MixGridPhaseNonZero")) << "an empty mix warns about nothing";

    MixModel m;
    BuildSoundTrain(m);
    m.doc.items[2].length = 0.0f;
    EXPECT_FALSE(m.ReportInvariantViolations("Geo")) << "kinds 0 to 3 alone do not block";
    EXPECT_TRUE(log.Contains(
        "WARN  | ValidateInvariants[Geo]: item_non_positive_length trackIndex=2 fromIdx=-1 toIdx=-1 itemId=3 "
        "expected=0.000000 actual=0.000000"))
        << log.Text();
    // The empty clip is still there, so this shows that one blocking kind among milder ones
    // decides the result.
    MixModelInternals::Transitions(m).pop_back();
    EXPECT_TRUE(m.ReportInvariantViolations("Train"));
    EXPECT_TRUE(log.Contains("ERROR | ValidateInvariants[Train]: train_broken trackIndex=-1 fromIdx=1 toIdx=2"));
}

TEST_F(InvariantReportTest, GridPhaseWarningForAnOffGridHead) {
    MixModel m;
    MixBuilder(m).Track({.duration = 240, .start = 0, .firstBeat = 0.4f});
    // A null label is accepted and appears as empty brackets in the log line.
    m.ReportInvariantViolations(nullptr);
    EXPECT_TRUE(log.Contains("MixGridPhaseNonZero[]: shared canvas grid phase sits 0.400000s off the absolute bar grid"));
}

TEST_F(InvariantReportTest, GeometryLogWritesTheCountAndOneLinePerViolation) {
    MixModel m;
    BuildSoundTrain(m);
    m.LogGeometryViolations("Sound");
    EXPECT_FALSE(log.Contains("GeometryInvariant[")) << "a sound train logs nothing";
    // Moves the clip but not its track, so the clip starts at 138.931 s where the track start
    // expects 137.931 s.
    m.doc.items[1].startTime += 1.0f;
    m.LogGeometryViolations("Undo");
    const std::vector<std::string> lines = log.Lines();
    // Guards the size() - 2 below, which would wrap round on a shorter log. The lines are counted
    // from the end, so earlier output does no harm.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "GeometryInvariant[Undo]: 1 violation(s) detected");
    EXPECT_EQ(lines.back(),
              "  leftmost_item_startTime_mismatch trackIndex=1 trackId=2 name=\"track2.flac\" trackStart=137.931030 "
              "earliestItemStart=138.931030 itemId=2 expected=137.931030 actual=138.931030 delta=1.000000 "
              "itemCount=1 callsite=Undo");
}

}  // namespace
}  // namespace qrtn
