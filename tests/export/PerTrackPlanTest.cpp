// Layout, time mapping, names and pool sizing of the per-track renderer, against values worked
// out by hand.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Text.h"
#include "export/PerTrackRenderer.h"
#include "model/MixModel.h"
#include "platform/KnownFolders.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn::test {
namespace {

namespace ptr = PerTrackRenderer;

// A plan that is placed in the mix and analysed, with no grid, cues or sample rate set here. The
// default of 174 BPM equals the master tempo most cases pass, so their tempo ratio is 1 and mix
// seconds equal source seconds. A clip is start in the mix, length in the mix, offset in the
// source.
ptr::TrackPlan Plan(float duration, std::vector<ptr::ClipSpan> clips, float bpm = 174.0f) {
    ptr::TrackPlan p;
    p.duration = duration;
    p.bpm = bpm;
    p.clips = std::move(clips);
    p.isPositioned = p.analysisComplete = true;
    return p;
}

using Seg = ptr::RenderSegment;

TEST(PerTrackPlan, SegmentPlansFollowTheTrimModeAndClips) {
    // At 1000 frames a second a frame is a millisecond, so the expected frame counts can be read
    // straight from the clip times.
    constexpr int R = 1000;
    struct Case {
        const char* what;
        ptr::TrackPlan plan;
        std::int32_t trim;
        bool stretch;
        float master;
        bool keepEnds;
        std::vector<Seg> segments;
        // The end of the last segment, silence included: with clips at 0..2 s and 4..5 s it is
        // 5000, although only 3000 frames carry audio.
        std::uint64_t total;
    };
    // A segment reads output start, frame count, source start, source length. Head only runs from
    // the first clip's offset to the source's end: offset 3 of 10 s gives 7000 frames. Untrimmed
    // ends put source 0..3 before the first clip and 2..10 after the last, since that clip (offset
    // 1, length 1) stops at source 2; 3000 + 2000 + 1000 + 8000 = 14000. At ratio 2 without
    // stretching, the clip at mix second 3 lasting 1 s uses 2 s of source, so it starts at frame
    // 6000 for 2000 frames.
    const std::vector<Case> cases = {
        {"whole ignores clips", Plan(10, {{5, 2, 3}}), ptr::kWhole, false, 174, false, {{0, 10000, 0, 10}}, 10000},
        {"head only without clips", Plan(10, {}), ptr::kHeadOnly, false, 174, false, {{0, 10000, 0, 10}}, 10000},
        {"head only from the first clip", Plan(10, {{5, 2, 3}, {7, 1, 8}}), ptr::kHeadOnly, false, 174, false,
         {{0, 7000, 3, 7}}, 7000},
        {"head and tail without clips", Plan(10, {}), ptr::kHeadAndTail, false, 174, false, {{0, 10000, 0, 10}}, 10000},
        {"a 2 s gap is silent", Plan(10, {{0, 2, 1}, {4, 1, 6}}), ptr::kHeadAndTail, false, 174, false,
         {{0, 2000, 1, 2}, {4000, 1000, 6, 1}}, 5000},
        {"a clip past the end stops its source", Plan(10, {{0, 4, 8}}), ptr::kHeadAndTail, false, 174, false,
         {{0, 4000, 8, 2}}, 4000},
        {"a negative offset keeps its frames", Plan(10, {{0, 3, -1}}), ptr::kHeadAndTail, false, 174, false,
         {{0, 3000, -1, 3}}, 3000},
        {"untrimmed ends around the clips", Plan(10, {{0, 2, 3}, {2, 1, 1}}), ptr::kHeadAndTail, false, 174, true,
         {{0, 3000, 0, 3}, {3000, 2000, 3, 2}, {5000, 1000, 1, 1}, {6000, 8000, 2, 8}}, 14000},
        // Master 348 over track 174: ratio 2. Source seconds halve, mix seconds stay when stretching.
        {"stretched source halves", Plan(10, {}), ptr::kWhole, true, 348, false, {{0, 5000, 0, 10}}, 5000},
        {"clips at ratio 2 without stretching", Plan(10, {{0, 1, 2}, {3, 1, 0}}), ptr::kHeadAndTail, false, 348,
         false, {{0, 2000, 2, 2}, {6000, 2000, 0, 2}}, 8000},
        {"clips at ratio 2 stretched", Plan(10, {{0, 1, 2}, {3, 1, 0}}), ptr::kHeadAndTail, true, 348, false,
         {{0, 1000, 2, 2}, {3000, 1000, 0, 2}}, 4000},
    };
    for (const Case& c : cases) {
        const ptr::SegmentPlan p =
            ptr::BuildSegmentPlan(c.plan, c.plan.clips, c.trim, c.stretch, R, c.master, c.keepEnds);
        // Fatal on a mismatch, because the loop below indexes the built segments by the expected
        // count.
        ASSERT_EQ(p.segments.size(), c.segments.size()) << c.what;
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_EQ(p.segments[i].outStartFrame, c.segments[i].outStartFrame) << c.what << " #" << i;
            EXPECT_EQ(p.segments[i].frameCount, c.segments[i].frameCount) << c.what << " #" << i;
            // Source positions are seconds and get a tolerance; frame positions are whole numbers
            // and must match exactly.
            EXPECT_NEAR(p.segments[i].sourceStart, c.segments[i].sourceStart, 1e-6) << c.what << " #" << i;
            EXPECT_NEAR(p.segments[i].sourceLength, c.segments[i].sourceLength, 1e-6) << c.what << " #" << i;
        }
        EXPECT_EQ(p.totalFrames, c.total) << c.what;
    }
}

TEST(PerTrackPlan, TimesAndCuesMoveOntoTheFile) {
    constexpr int R = 1000;
    // The source piece 1..3 is played twice, then 6..7 after a 1 s gap.
    ptr::TrackPlan plan = Plan(10, {{0, 2, 1}, {2, 2, 1}, {5, 1, 6}});
    // A time maps to its first placement only: 1.5 gives 0.5, not also 2.5, and 6.5 gives 5 + 0.5.
    // Sources 4.0 and 0.5 are not played, and 7.0 is the excluded end of the piece 6..7, so all
    // three give -1.
    EXPECT_EQ(ptr::MapSourceTimes(plan, ptr::kHeadAndTail, false, R, 174, false, {1.5, 6.5, 4.0, 0.5, 7.0}),
              (std::vector<double>{0.5, 5.5, -1, -1, -1}));
    // With untrimmed ends the head and tail come in too.
    EXPECT_EQ(ptr::MapSourceTimes(plan, ptr::kHeadAndTail, false, R, 174, true, {0.5, 1.5, 7.5}),
              (std::vector<double>{0.5, 1.5, 7.5}));
    // A sample rate of zero yields the same negative "not in the file" answer.
    EXPECT_TRUE(ptr::MapSourceTimes(plan, ptr::kHeadAndTail, false, 0, 174, false, {1.0})[0] < 0);

    // A cue is time, name, hot cue slot, colour. The one at 9.0 lies outside the played pieces and
    // must vanish from both results below.
    plan.cues = {{1.5, "", 2, 0xFF0000}, {2.0, "", 0, 1}, {6.5, "drop", 0, 2}, {9.0, "", 3, 3}};
    const ptr::SegmentPlan layout = ptr::BuildSegmentPlan(plan, plan.clips, ptr::kHeadAndTail, false, R, 174, false);
    // Here a cue appears once per placement, grouped by cue and not sorted by file time. An
    // unnamed cue is labelled by its slot's letter (0 is A, 2 is C); a name takes precedence.
    const std::vector<ptr::WavCue> wav = ptr::MapCuesForWav(layout, plan.cues, R, false);
    std::vector<std::pair<double, std::string>> got;
    for (const ptr::WavCue& c : wav) got.emplace_back(c.timeSec, c.label);
    EXPECT_EQ(got, (std::vector<std::pair<double, std::string>>{
                       {0.5, "C"}, {2.5, "C"}, {1.0, "A"}, {3.0, "A"}, {5.5, "drop"}}));

    const std::vector<ptr::PlanCue> result = ptr::MapCuesForResult(plan, ptr::kHeadAndTail, false, R, 174, false);
    std::vector<std::pair<double, int>> slots;
    // Slot -1 marks a memory cue. "drop" asks for slot 0, but the cue at source 2.0 has already
    // taken it at file time 1.0, so it gets -1 even on its only placement.
    for (const ptr::PlanCue& c : result) slots.emplace_back(c.time, c.hotCueSlot);
    // Each slot stays only on its first placement; later ones become memory cues.
    EXPECT_EQ(slots, (std::vector<std::pair<double, int>>{{0.5, 2}, {2.5, -1}, {1.0, 0}, {3.0, -1}, {5.5, -1}}));
    EXPECT_EQ(result[0].colour, 0xFF0000);
}

TEST(PerTrackPlan, FirstDownbeatIsTheFirstBarLineInTheFile) {
    constexpr int R = 1000;
    // 120 BPM: a bar is 2 s. Grid starts at 0.5 s.
    ptr::TrackPlan plan = Plan(20, {{0, 4, 3}}, 120);
    plan.hasGrid = true;
    plan.firstBeatTime = 0.5;
    EXPECT_DOUBLE_EQ(ptr::FirstDownbeatTime(plan, ptr::kWhole, false, R, 120), 0.5);
    // From source 3 s: the bar line at 4.5 s is 1.5 s into the file.
    EXPECT_DOUBLE_EQ(ptr::FirstDownbeatTime(plan, ptr::kHeadOnly, false, R, 120), 1.5);
    // Stretched to 240 BPM the file runs twice as fast.
    EXPECT_DOUBLE_EQ(ptr::FirstDownbeatTime(plan, ptr::kHeadOnly, true, R, 240), 0.75);
    // Without a grid there is no bar line to report, and -1 says so.
    plan.hasGrid = false;
    EXPECT_EQ(ptr::FirstDownbeatTime(plan, ptr::kWhole, false, R, 120), -1.0);
}

TEST(PerTrackPlan, NamesAndFolders) {
    struct Case {
        int number;
        const char* artist;
        const char* title;
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {1, "A", "T", "/x/a.mp3", "01 - A - T"},
        {2, "A", "T", "/x/b.mp3", "02 - A - T"},
        {124, "", "Title", "", "124 - Title"},
        {3, "Artist", "", "", "03 - Artist"},
        {5, "", "", "/music/mysong.final.mp3", "05 - mysong.final"},
        {6, "", "", "/odd\\name/x.mp3", "06 - x"},
        {7, "", "", "", "07 - track"},
        {8, "AC/DC", "T:1", "", "08 - AC_DC - T_1"},
    };
    // Numbers are padded to two digits but may grow wider. An empty artist or title drops out with
    // its separator; if both are empty the file stem stands in, then "track". Slash and colon
    // become underscores, and the stem loses only its last extension.
    for (const Case& c : cases)
        EXPECT_EQ(ptr::BuildBaseName(c.number, c.artist, c.title, ptr::FileStem(c.source)), c.expected);

    // 200 two-byte letters: cut to 100 whole letters.
    std::string cyrillic;
    for (int i = 0; i < 200; ++i) cyrillic += "\xD0\x96";
    const std::string name = ptr::BuildBaseName(9, "", cyrillic, "");
    // substr counts bytes, so 200 bytes are 100 letters; a cut at an odd byte would leave half a
    // letter.
    EXPECT_EQ(name, "09 - " + cyrillic.substr(0, 200));
    // The 4 leaves room for ".wav" within the usual 255-byte limit on a file name: 5 + 200 + 4 =
    // 209.
    EXPECT_LE(name.size() + 4, 255u);

    ptr::Settings s;
    s.outputFolder = "/out";
    EXPECT_EQ(ptr::ExportFolder(s), "/out/mix");
    // A trailing slash must not be doubled in the joined path.
    s.outputFolder = "/out/";
    s.mixName = "My Set";
    EXPECT_EQ(ptr::ExportFolder(s), "/out/My Set");
    EXPECT_EQ(JoinPath("", "n"), "n");
    EXPECT_EQ(JoinPath("a\\b", "n"), "a\\b/n");
}

TEST_F(TempHomeTest, PerTrackExportFolderMakesParentsAndTakesBackslashAsAName) {
    const std::string deep = home.Root() + "/a\\b/c/d";
    EXPECT_TRUE(platform::CreateFolders(deep));
    EXPECT_TRUE(std::filesystem::is_directory(home.Root() + "/a\\b/c"));
    // If the backslash were taken as a separator, a folder "a" would now exist.
    EXPECT_FALSE(std::filesystem::exists(home.Root() + "/a"));
    // Folders that already exist count as success, so exporting again into the same place works.
    EXPECT_TRUE(platform::CreateFolders(deep));
    EXPECT_FALSE(platform::CreateFolders(""));
    WriteFileBytes(home.Root() + "/file", "x");
    // A plain file in the way is a failure, both as the last part of the path and as a parent.
    EXPECT_FALSE(platform::CreateFolders(home.Root() + "/file"));
    EXPECT_FALSE(platform::CreateFolders(home.Root() + "/file/sub"));
}

TEST(PerTrackPlan, WorkerCountFromProcessorsAndMemory) {
    constexpr std::uint64_t GiB = 1ull << 30;
    const std::vector<std::uint64_t> twenty(20, GiB);
    struct Case {
        const char* what;
        std::int32_t jobs;
        std::int32_t processors;
        std::vector<std::uint64_t> peaks;
        // No value means memory is unknown and caps the count at 4; zero means known to be full
        // and gives one worker.
        std::optional<std::uint64_t> budget;
        std::int32_t expected;
    };
    // The smallest of jobs, processors less one and what the budget holds wins, but never below
    // one. With 1 GiB peaks, 2 GiB of budget allows 2 workers; with 100 GiB, 8 processors allow 7.
    const Case cases[] = {
        {"memory bounds", 20, 8, twenty, 2 * GiB, 2},
        {"unknown memory caps at 4", 20, 8, twenty, std::nullopt, 4},
        {"no room at all is one worker, not unknown", 20, 8, twenty, 0, 1},
        {"one job", 1, 8, {64 * GiB}, GiB, 1},
        {"a peak over the budget still gets one", 3, 8, {64 * GiB, 64 * GiB, 64 * GiB}, GiB, 1},
        {"one processor", 5, 1, std::vector<std::uint64_t>(5, 1), 100, 1},
        {"unknown processors", 20, 0, twenty, 100 * GiB, 3},
        {"processors less one", 20, 8, twenty, 100 * GiB, 7},
        {"fewer jobs than processors", 2, 8, {1, 1}, 100, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ptr::ChooseWorkerCount(c.jobs, c.processors, c.peaks, c.budget), c.expected) << c.what;

    ptr::TrackPlan plan = Plan(100, {});
    plan.sampleRate = 48000;
    ptr::Settings s;
    s.sampleRate = 44100;
    // 8 x (2 x 4.8M + 2 x 4.41M)
    EXPECT_EQ(ptr::EstimateJobPeakBytes(plan, s), 8u * (2u * 4800000u + 2u * 4410000u));
    plan.duration = 1e9f;
    // The estimate stops at 32 GiB (2 to the power 35), however long the track.
    EXPECT_EQ(ptr::EstimateJobPeakBytes(plan, s), 34359738368ull);
}

TEST(PerTrackPlan, PlansSnapshotTheMix) {
    MixModel model;
    MixBuilder(model).MasterBpm(170)
        .Track({.bpm = 174, .duration = 60, .start = 0, .firstBeat = 0.25f, .cues = {{1.0, 3, "x"}}})
        .Track({.bpm = 0, .duration = 50, .start = 40,
                .items = {{.start = 50, .length = 5, .offset = 20}, {.start = 40, .length = 10, .offset = 2}}});
    const std::vector<ptr::TrackPlan> plans = ptr::BuildTrackPlans(model);
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_FLOAT_EQ(plans[0].masterBpm, 170.0f);
    EXPECT_TRUE(plans[0].hasGrid);
    EXPECT_FLOAT_EQ(plans[0].firstBeatTime, 0.25f);
    ASSERT_EQ(plans[0].cues.size(), 1u);
    EXPECT_EQ(plans[0].cues[0].hotCueSlot, 3);
    // A tempo of 0 leaves the track unanalysed, which also keeps it out of the output paths below.
    EXPECT_FALSE(plans[1].analysisComplete);
    ASSERT_EQ(plans[1].clips.size(), 2u);
    // The items were added with the one at 50 s first; the plan lists clips by start time, so the
    // one at 40 s leads.
    EXPECT_FLOAT_EQ(plans[1].clips[0].startTime, 40.0f);

    ptr::Settings s;
    s.outputFolder = "/out";
    s.mixName = "set";
    // Only the analysed track is exported.
    EXPECT_EQ(ptr::ListOutputPaths(plans, s), (std::vector<std::string>{"/out/set/01 - track1.wav"}));
}

}  // namespace
}  // namespace qrtn::test
