#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "support/ModelInternals.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::MixBuilder;

using test::UndoLabels;

class MixSettings : public test::TempHomeTest {
protected:
    void Listen() {
        m.changeListeners.push_back([this] { kinds.push_back(m.lastChangeKind); });
    }

    test::LogCapture log{0};
    MixModel m;
    std::vector<MixChangeKind> kinds;
};

TEST_F(MixSettings, MasterTempoRescalesTimelineValuesOnly) {
    MixBuilder(m).Track({.duration = 300, .volume = {{10, 0.5f}, {200, 0.2f}}})
        .Track({.duration = 240, .start = 250, .items = {{.start = 260, .length = 100, .offset = 13.8f}}});
    m.doc.tracks[1].cutInTrackTime = 12.0f;
    TransitionModifier mod;
    mod.startTimeOffset = 4.0f;
    mod.endTimeOffset = -6.0f;
    mod.lockedOverlap = -50.0f;
    m.SetTransitionModifier({1, 2}, mod);
    Listen();

    m.SetMasterBPM(87.0f);
    EXPECT_FLOAT_EQ(m.doc.masterBPM, 87.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 500.0f);
    EXPECT_FLOAT_EQ(m.doc.items[1].startTime, 520.0f);
    EXPECT_FLOAT_EQ(m.doc.items[1].length, 200.0f);
    EXPECT_FLOAT_EQ(m.doc.items[1].offsetInTrack, 13.8f) << "source values stay";
    EXPECT_FLOAT_EQ(m.doc.items[0].length, 600.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[0].automation.volume.nodes[1].time, 200.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].cutInTrackTime, 12.0f);
    const TransitionModifier& after = m.doc.transitionModifiers.at({1, 2});
    EXPECT_FLOAT_EQ(*after.startTimeOffset, 8.0f);
    EXPECT_FLOAT_EQ(*after.endTimeOffset, -12.0f);
    EXPECT_FLOAT_EQ(*after.lockedOverlap, -100.0f);
    EXPECT_FALSE(MixModelInternals::TransitionsCurrent(m));
    EXPECT_EQ(kinds, std::vector<MixChangeKind>{MixChangeKind::MasterBpm});
    EXPECT_EQ(UndoLabels(m), std::vector<std::string>{"Change Master BPM"});
    EXPECT_TRUE(log.Contains("SetMasterBPM: 174.000000 -> 87.000000"));

    ASSERT_TRUE(m.Undo());
    EXPECT_FLOAT_EQ(m.doc.masterBPM, 174.0f);
    EXPECT_FLOAT_EQ(m.doc.items[1].length, 100.0f);
    EXPECT_FLOAT_EQ(*m.doc.transitionModifiers.at({1, 2}).lockedOverlap, -50.0f);
}

// A track whose analysis was dropped has no tempo: its clip plays the source at speed 1, so its
// body stays a clip's offset before its trimmed clip at any master tempo, and undo and redo of
// the change give back exactly the state it made.
TEST_F(MixSettings, MasterTempoKeepsATempolessTrackOnItsClip) {
    MixBuilder(m).Track({.duration = 300})
        .Track({.bpm = 0, .duration = 240, .start = 230, .items = {{.start = 250, .length = 100, .offset = 20}}});
    m.doc.tracks[1].isPositioned = false;
    m.SetMasterBPM(180.0f);
    const float clip = 250.0f * 174.0f / 180.0f;
    EXPECT_FLOAT_EQ(m.doc.items[1].startTime, clip);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, clip - 20.0f);
    EXPECT_TRUE(m.ValidateGeometry(0.05f).empty());
    const float start = m.doc.tracks[1].startTime;
    ASSERT_TRUE(m.Undo());
    ASSERT_TRUE(m.Redo());
    EXPECT_EQ(m.doc.tracks[1].startTime, start);
}

// A stored out-cut a hair (0.0995 s) from the next track's drop passes the junction check at
// 174 BPM; the seconds of a slower tempo would carry it past the check: the cuts meet again, and
// undo and redo give back exactly what the change made.
TEST_F(MixSettings, MasterTempoMeetsAJunctionThatStoodAHairApart) {
    const float bar = 240.0f / 174.0f;
    MixBuilder(m).Track({.duration = 240, .sections = test::DropSections({60, 180}, 22)})
        .Track({.duration = 240, .start = 120, .sections = test::DropSections({60, 180}, 22)});
    m.doc.tracks[0].bodyUserEdited = true;
    m.doc.tracks[0].cutInTrackTime = 60.0f / bar;
    m.doc.tracks[0].cutOutTrackTime = (180.0f + 0.0995f) / bar;
    ASSERT_TRUE(m.ValidateJunctions().empty());
    m.SetMasterBPM(172.0f);
    EXPECT_TRUE(m.ValidateJunctions().empty());
    EXPECT_NEAR(m.QueryMixCutTime(0, 1, 180.0f), m.QueryMixCutTime(1, 0, 60.0f), 1e-3);
    const float cut = m.doc.tracks[0].cutOutTrackTime;
    ASSERT_TRUE(m.Undo());
    ASSERT_TRUE(m.Redo());
    EXPECT_EQ(m.doc.tracks[0].cutOutTrackTime, cut);
}

// Scaling by a positive ratio keeps every clip at or after 0, the head's and every other one,
// whichever way the tempo moves, also for clips that start at 0 or a hair after it.
TEST_F(MixSettings, MasterTempoLeavesNoClipBelowZero) {
    const float bar = 240.0f / 174.0f;
    MixBuilder(m).Track({.duration = 240, .sections = test::DropSections({60, 180}, 22)})
        .Track({.duration = 240, .start = -2.0f, .items = {{.start = 0.0001f, .length = 100, .offset = 2.0001f}}})
        .Track({.bpm = 0, .duration = 240, .start = -20.0f, .items = {{.start = 0.0f, .length = 100, .offset = 20.0f}}})
        .Track({.duration = 240, .start = 120, .sections = test::DropSections({60, 180}, 22)});
    m.doc.tracks[2].isPositioned = false;
    m.doc.tracks[0].bodyUserEdited = true;
    m.doc.tracks[0].cutOutTrackTime = (180.0f + 0.0995f) / bar;
    for (const float bpm : {120.0f, 180.0f, 87.0f, 174.0f}) {
        m.SetMasterBPM(bpm);
        for (const TrackItem& item : m.doc.items) EXPECT_GE(item.startTime, 0.0f) << "clip " << item.id << " at " << bpm;
    }
}

TEST_F(MixSettings, MasterTempoRefusalsAndTheEmptyMix) {
    Listen();
    // Also tempos no beat grid may have: at 1e30 BPM a bar is shorter than every tolerance of
    // placement, and analysis arriving then broke the train.
    for (const float bad : {174.0f, 0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), 19.5f, 1000.0f, 1e30f}) {
        m.SetMasterBPM(bad);
    }
    EXPECT_TRUE(UndoLabels(m).empty());
    EXPECT_TRUE(kinds.empty());

    m.SetMasterBPM(170.0f);
    EXPECT_FLOAT_EQ(m.doc.masterBPM, 170.0f);
    EXPECT_EQ(UndoLabels(m), std::vector<std::string>{"Change Master BPM"});
    EXPECT_EQ(kinds, std::vector<MixChangeKind>{MixChangeKind::MasterBpm});
    EXPECT_FALSE(log.Contains("SetMasterBPM: 174.000000 ->")) << "nothing to rescale";
}

TEST_F(MixSettings, AnalysisProfile) {
    MixBuilder(m).Track({});
    Listen();
    EXPECT_FALSE(m.SetProfileId(140.0f, "dnb")) << "outside the tempo window";
    EXPECT_FALSE(m.SetProfileId(174.0f, "nosuch")) << "the lookup gives another id";
    EXPECT_FALSE(m.SetProfileId(std::numeric_limits<float>::quiet_NaN(), "dnb"));
    EXPECT_TRUE(m.SetProfileId(174.0f, "dnb"));
    EXPECT_TRUE(UndoLabels(m).empty());
    EXPECT_TRUE(kinds.empty());

    m.doc.masterBPM = 170.0f;
    ASSERT_TRUE(m.SetProfileId(170.0f, "house") == false);
    m.doc.masterBPM = 125.0f;
    EXPECT_TRUE(m.SetProfileId(125.0f, "house"));
    EXPECT_EQ(m.doc.genreProfile.id, "house");
    EXPECT_EQ(UndoLabels(m), std::vector<std::string>{"Change Analysis Profile"});
    EXPECT_EQ(kinds, std::vector<MixChangeKind>{MixChangeKind::General});

    EXPECT_TRUE(m.SetProfileId(176.0f, "dnb"));
    EXPECT_EQ(m.doc.genreProfile.id, "dnb");
    EXPECT_FLOAT_EQ(m.doc.masterBPM, 176.0f);
    EXPECT_EQ(UndoLabels(m).back(), "Change Master BPM");
    EXPECT_EQ(kinds.back(), MixChangeKind::MasterBpm);

    m.SetGenreProfile("dubstep");
    EXPECT_EQ(m.doc.genreProfile.id, "dubstep");
    m.SetGenreProfile("dnb");
    EXPECT_TRUE(log.Contains("GenreProfile set to: dnb (Drum & Bass, BPM 165-185)"));
    EXPECT_FLOAT_EQ(m.doc.masterBPM, 176.0f);
}

TEST_F(MixSettings, FirstAndLastTrackLocks) {
    m.SetFirstTrackLocked(true);
    EXPECT_FALSE(m.doc.firstTrackLocked) << "an empty mix has no first track";
    MixBuilder(m).Track({}).Track({.start = 200});
    Listen();
    m.SetFirstTrackLocked(true);
    m.SetFirstTrackLocked(true);
    m.SetLastTrackLocked(true);
    m.SetLastTrackLocked(false);
    EXPECT_TRUE(m.IsTrackPositionLocked(0));
    EXPECT_FALSE(m.IsTrackPositionLocked(1));
    EXPECT_EQ(UndoLabels(m), (std::vector<std::string>{"Lock First Track", "Lock Last Track", "Unlock Last Track"}));
    EXPECT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], MixChangeKind::Selection);
    EXPECT_TRUE(log.Contains("MixModel: First track lock = 1"));
    EXPECT_TRUE(log.Contains("MixModel: Last track lock = 0"));
}

}  // namespace
}  // namespace qrtn
