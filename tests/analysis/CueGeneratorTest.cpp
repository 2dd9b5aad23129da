// Automatic cues before and on a track's first Drop, around the cues the user keeps.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "analysis/CueGenerator.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// One expected row of a cue list. Slots 0 to 7 are hot cues and -1 is a memory cue. A color of 0
// belongs to a kept cue, because Cue() never sets one.
struct Want {
    double time;
    std::int32_t slot;
    const char* name;
    std::uint32_t color;
};

// Seconds in a bar of four beats at 174 BPM: 4 * 60 / 174 = 1.379 s.
const double kBar = 240.0 / 174.0;

// Compares by position, so the order is tested too: by time, and at equal times the hot cue ahead
// of its memory cue. The size check must come first to keep the loop inside the list; when it
// fails it leaves this helper only, and the calling test goes on.
void ExpectCues(const MixTrack& track, const std::vector<Want>& want) {
    ASSERT_EQ(track.cueMarkers.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const TrackCue& c = track.cueMarkers[i];
        EXPECT_NEAR(c.time, want[i].time, 1e-3) << i;
        EXPECT_EQ(c.hotSlot, want[i].slot) << i;
        EXPECT_EQ(c.name, want[i].name) << i;
        EXPECT_EQ(c.color, want[i].color) << i;
    }
}

// Builds a cue as it may stand in the list before a run. In the cases below a cue survives if its
// source is manual or if lock or moved is set; an automatic cue with neither is dropped.
TrackCue Cue(double time, std::int32_t slot, const char* name, std::uint8_t source, bool lock = false,
             bool moved = false) {
    TrackCue c;
    c.time = time;
    c.hotSlot = slot;
    c.name = name;
    c.source = source;
    c.lock = lock;
    c.userEdited = moved;
    return c;
}

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kOrange = 0xFFA500;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Hot cue A lies 32 bars before the first Drop, B 16, C 8 and D on it; memory cues 1 to 4 beside
// them. The letters and numbers keep that meaning: they are not renamed in time order.
TEST(CueGenerator, CuesBeforeAndOnTheFirstDrop) {
    const double at20 = 20.0 - 8 * kBar;  // 8.966 s; 16 and 32 bars before fall before the start
    const double a = 60.0 - 32 * kBar;
    const double b = 60.0 - 16 * kBar;
    const double c = 60.0 - 8 * kBar;
    struct Case {
        const char* what;
        float bpm;
        std::vector<test::SectionDesc> sections;
        std::vector<TrackCue> in;
        std::vector<Want> out;
    };
    // The Drop at 150 s must add nothing: cues are expected around the one at 60 s only.
    const std::vector<test::SectionDesc> dropAt60 = {
        {0, 60, kSectionIntro}, {60, 150, kSectionDrop}, {150, 200, kSectionDrop}};
    // Kept cues decide what is left out. One that holds a hot slot blocks just that slot: with
    // slot 0 in use at 70 s, hot cue A is missing but memory cue 1 stays. One close in time
    // removes the pair: 0.04 s from C and 0.03 s from D are both under 0.05 s. In the last case
    // four automatic and five manual hot cues make nine, so the one at 104 s gets slot -1.
    const Case cases[] = {
        {"a drop at 20 s",
         174, {{0, 20, kSectionIntro}, {20, 200, kSectionDrop}}, {},
         {{at20, 2, "C", kWhite}, {at20, -1, "3", kWhite}, {20.0, 3, "D", kOrange}, {20.0, -1, "4", kOrange}}},
        {"a manual slot-0 cue keeps its slot and name; earlier automatic cues are replaced",
         174, dropAt60, {Cue(50.0, 5, "old", kCueSourceAuto), Cue(70.0, 0, "mine", kCueSourceManual)},
         {{a, -1, "1", kWhite}, {b, 1, "B", kWhite}, {b, -1, "2", kWhite}, {c, 2, "C", kWhite},
          {c, -1, "3", kWhite}, {60.0, 3, "D", kOrange}, {60.0, -1, "4", kOrange}, {70.0, 0, "mine", 0}}},
        {"a locked or moved cue within 0.05 s suppresses both cues at that time",
         174, dropAt60,
         {Cue(c + 0.04, -1, "near", kCueSourceAuto, true), Cue(60.03, 7, "moved", kCueSourceAuto, false, true)},
         {{a, 0, "A", kWhite}, {a, -1, "1", kWhite}, {b, 1, "B", kWhite}, {b, -1, "2", kWhite},
          {c + 0.04, -1, "near", 0}, {60.03, 7, "moved", 0}}},
        {"no Drop section leaves only the kept cues",
         174, {{0, 40, kSectionIntro}, {40, 200, kSectionBreakdown}},
         {Cue(4.0, 1, "B", kCueSourceAuto), Cue(3.0, -1, "x", kCueSourceManual)},
         {{3.0, -1, "x", 0}}},
        {"a tempo that is not a number leaves only the kept cues",
         kNaN, dropAt60, {Cue(3.0, 2, "x", kCueSourceManual)}, {{3.0, 2, "x", 0}}},
        {"an infinite tempo leaves only the kept cues",
         kInf, dropAt60, {Cue(4.0, -1, "1", kCueSourceAuto)}, {}},
        {"beyond eight hot cues the latest become memory cues, names unchanged",
         174, dropAt60,
         {Cue(100, 4, "e", kCueSourceManual), Cue(101, 5, "f", kCueSourceManual), Cue(102, 6, "g", kCueSourceManual),
          Cue(103, 7, "h", kCueSourceManual), Cue(104, 7, "h2", kCueSourceManual)},
         {{a, 0, "A", kWhite}, {a, -1, "1", kWhite}, {b, 1, "B", kWhite}, {b, -1, "2", kWhite},
          {c, 2, "C", kWhite}, {c, -1, "3", kWhite}, {60.0, 3, "D", kOrange}, {60.0, -1, "4", kOrange},
          {100, 4, "e", 0}, {101, 5, "f", 0}, {102, 6, "g", 0}, {103, 7, "h", 0}, {104, -1, "h2", 0}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        MixModel model;
        test::MixBuilder(model).Track({.bpm = 174, .duration = 200, .sections = k.sections});
        MixTrack& track = *model.GetTrack(0);
        // Set after building, so that a NaN or infinite tempo reaches the generator while the
        // builder is given a finite one.
        track.beatGrid.bpm = k.bpm;
        track.cueMarkers = k.in;
        CueGenerator::Regenerate(model, 0);
        ExpectCues(*model.GetTrack(0), k.out);
        // Twice gives the same list: automatic cues of the first run are not kept.
        const std::vector<TrackCue> first = model.GetTrack(0)->cueMarkers.get();
        CueGenerator::Regenerate(model, 0);
        EXPECT_EQ(model.GetTrack(0)->cueMarkers.get(), first);
    }
}

TEST(CueGenerator, ChangesOnlyTheCueList) {
    test::TempHome home;
    test::LogCapture log(0);
    MixModel model;
    test::MixBuilder(model).Track(
        {.bpm = 174, .duration = 200, .sections = {{0, 20, kSectionIntro}, {20, 200, kSectionDrop}}});
    const bool undoBefore = model.CanUndo();
    const TrackAnalysis gridBefore = model.GetTrack(0)->beatGrid;
    CueGenerator::Regenerate(model, 0);
    const std::vector<TrackCue>& cues = model.GetTrack(0)->cueMarkers.get();
    ASSERT_EQ(cues.size(), 4u);
    // Entry 0 is hot cue C eight bars before the Drop and entry 2 is D on it; their memory cues 3
    // and 4 are entries 1 and 3.
    EXPECT_EQ(cues[0].kind, kCueKindCustom);
    EXPECT_EQ(cues[2].kind, kCueKindDrop);
    EXPECT_EQ(cues[0].source, kCueSourceAuto);
    EXPECT_FALSE(cues[0].lock || cues[0].userEdited);
    EXPECT_EQ(model.GetTrack(0)->beatGrid, gridBefore);
    EXPECT_EQ(model.CanUndo(), undoBefore) << "no snapshot of its own";
    EXPECT_TRUE(log.Contains("CueGenerator: track 0 regenerated \u2014 4 cues"));
    // Both indices lie outside a model of one track. There is no result to check; the calls only
    // have to return.
    CueGenerator::Regenerate(model, 5);  // no such track
    CueGenerator::Regenerate(model, -1);
}

TEST(CueGenerator, ColoursByKind) {
    // Indexed by the kind's number, so the order matters. Kinds may share a colour: the last two
    // are both white.
    const std::uint32_t want[] = {0x00FF00, 0xFF0000, 0xFFA500, 0x00BFFF, 0x9370DB, 0xFFFFFF, 0xFFFFFF};
    for (std::uint8_t k = 0; k < 7; ++k) EXPECT_EQ(CueColorForKind(k), want[k]) << int(k);
}

}  // namespace
}  // namespace qrtn
