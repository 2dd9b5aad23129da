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

struct Want {
    double time;
    std::int32_t slot;
    const char* name;
    std::uint32_t color;
};

const double kBar = 240.0 / 174.0;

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

MixModel& DropAt20(MixModel& model, std::vector<test::SectionDesc> sections = {{0, 20, kSectionIntro},
                                                                                {20, 200, kSectionDrop}}) {
    test::MixBuilder(model).Track({.bpm = 174, .duration = 200, .sections = sections});
    return model;
}

TEST(CueGenerator, CuesBeforeAndOnTheFirstDrop) {
    test::TempHome home;
    test::LogCapture log(0);
    MixModel model;
    DropAt20(model);
    const bool undoBefore = model.CanUndo();
    CueGenerator::Regenerate(model, 0);
    // 32 and 16 bars before 20 s fall before the start; 8 bars lands at 8.966 s. The cues are
    // made as hot C, D and memory 3, 4; the slot normalisation then renames them in time order.
    const double eight = 20.0 - 8 * kBar;
    ExpectCues(*model.GetTrack(0), {{eight, 0, "A", 0xFFFFFF},
                                    {eight, -1, "1", 0xFFFFFF},
                                    {20.0, 1, "B", 0xFFA500},
                                    {20.0, -1, "2", 0xFFA500}});
    EXPECT_EQ(model.GetTrack(0)->cueMarkers[2].kind, kCueKindDrop);
    EXPECT_EQ(model.GetTrack(0)->cueMarkers[0].kind, kCueKindCustom);
    EXPECT_EQ(model.GetTrack(0)->cueMarkers[0].source, kCueSourceAuto);
    EXPECT_EQ(model.CanUndo(), undoBefore) << "no snapshot of its own";
    EXPECT_TRUE(log.Contains("CueGenerator: track 0 regenerated \u2014 4 cues"));

    // Twice gives the same list: automatic cues of the first run are not kept.
    const std::vector<TrackCue> first = model.GetTrack(0)->cueMarkers.get();
    CueGenerator::Regenerate(model, 0);
    EXPECT_EQ(model.GetTrack(0)->cueMarkers.get(), first);
    CueGenerator::Regenerate(model, 5);  // no such track
}

TEST(CueGenerator, KeptCuesHoldTheirSlotsAndTimes) {
    MixModel model;
    DropAt20(model, {{0, 60, kSectionIntro}, {60, 200, kSectionDrop}});
    MixTrack& track = *model.GetTrack(0);
    TrackCue manual;
    manual.time = 1.0;
    manual.hotSlot = 0;
    manual.name = "mine";
    manual.source = kCueSourceManual;
    TrackCue locked;  // within 0.05 s of the 8-bar cue
    locked.time = 60.0 - 8 * kBar + 0.04;
    locked.lock = true;
    TrackCue stale;  // an earlier automatic cue, dropped
    stale.time = 50.0;
    stale.hotSlot = 5;
    track.cueMarkers = std::vector<TrackCue>{stale, locked, manual};
    CueGenerator::Regenerate(model, 0);
    // The manual slot-0 cue keeps slot 0: no hot cue is made 32 bars before, but a memory cue
    // is. Nothing is made at the locked cue's time; the stale automatic cue is gone.
    const double a = 60.0 - 32 * kBar;
    const double b = 60.0 - 16 * kBar;
    ExpectCues(*model.GetTrack(0), {{1.0, 0, "A", 0},
                                    {a, -1, "1", 0xFFFFFF},
                                    {b, 1, "B", 0xFFFFFF},
                                    {b, -1, "2", 0xFFFFFF},
                                    {locked.time, -1, "3", 0},
                                    {60.0, 2, "C", 0xFFA500},
                                    {60.0, -1, "4", 0xFFA500}});
    const std::vector<TrackCue>& cues = model.GetTrack(0)->cueMarkers.get();
    EXPECT_EQ(cues[0].source, kCueSourceManual);
    EXPECT_TRUE(cues[4].lock);
    for (const TrackCue& c : cues) EXPECT_NE(c.time, 50.0);
}

TEST(CueGenerator, NoDropOrNoTempoLeavesOnlyKeptCues) {
    for (const float bpm : {174.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        MixModel model;
        const bool noDrop = bpm == 174.0f;
        test::MixBuilder(model).Track({.bpm = 174, .duration = 200,
                                       .sections = {{0, 40, kSectionIntro}, {40, 200, noDrop ? kSectionBreakdown : kSectionDrop}}});
        MixTrack& track = *model.GetTrack(0);
        track.beatGrid.bpm = bpm;
        TrackCue manual;
        manual.time = 3.0;
        manual.source = kCueSourceManual;
        TrackCue automatic;
        automatic.time = 4.0;
        track.cueMarkers = std::vector<TrackCue>{automatic, manual};
        CueGenerator::Regenerate(model, 0);
        ASSERT_EQ(model.GetTrack(0)->cueMarkers.size(), 1u) << bpm;
        EXPECT_EQ(model.GetTrack(0)->cueMarkers[0].time, 3.0);
    }
}

TEST(CueGenerator, ColoursByKind) {
    const std::uint32_t want[] = {0x00FF00, 0xFF0000, 0xFFA500, 0x00BFFF, 0x9370DB, 0xFFFFFF, 0xFFFFFF};
    for (std::uint8_t k = 0; k < 7; ++k) EXPECT_EQ(CueColorForKind(k), want[k]) << int(k);
}

}  // namespace
}  // namespace qrtn
