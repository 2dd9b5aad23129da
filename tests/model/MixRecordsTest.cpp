/*
 * Checks the plain data of a mix: the values that fresh records start with, bar and tempo
 * arithmetic, beat grids built from a tempo and a first beat, cue slots, and the texts that
 * numbers turn into and come back from. The tests work on local records, so no state passes from
 * one to the next. Tables of cases carry inputs beside expected results. The locale test stands
 * apart: it needs a temporary home and skips itself where the C library has no German locale.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/MixModel.h"
#include "model/MixRecords.h"
#include "model/MixTrack.h"
#include "model/ModelText.h"
#include "model/TrackAnalysis.h"
#include "support/ModelInternals.h"
#include "support/GermanLocale.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using ::testing::ElementsAre;

TEST(MixRecords, DefaultTrack) {
    const MixTrack t;
    EXPECT_EQ(t.trackId, 0);
    EXPECT_EQ(t.startTime, -1.0f);
    // An unset cut holds a value that IsFiniteTime refuses, so 0 stays usable as a real cut at the
    // start of the track. The start time marks "unset" differently, with -1.
    EXPECT_FALSE(IsFiniteTime(t.cutInTrackTime));
    EXPECT_FALSE(IsFiniteTime(t.cutOutTrackTime));
    EXPECT_EQ(t.sampleRate, 44100);
    EXPECT_EQ(t.channels, 2);
    EXPECT_EQ(t.loudness.integratedLufs, -70.0f);
    EXPECT_EQ(t.loudness.momentaryMaxLufs, -70.0f);
    EXPECT_EQ(t.loudness.samplePeakDb, -120.0f);
    EXPECT_EQ(t.loudness.truePeakDbTp, -120.0f);
    EXPECT_EQ(t.loudness.version, 2);
    EXPECT_FALSE(t.loudness.hasLoudness);
    EXPECT_TRUE(t.loudnessAutoEnabled);
    EXPECT_TRUE(t.automation.volume.nodes.empty());
    EXPECT_EQ(t.mediaStatus, kMediaOnline);
    EXPECT_EQ(t.sourceIdentity.audioFingerprint, 0u);
}

TEST(MixRecords, DefaultModel) {
    MixModel m;
    EXPECT_EQ(m.doc.masterBPM, 174.0f);
    EXPECT_EQ(m.revision, 1u);
    EXPECT_EQ(m.doc.nextItemId, 1);
    EXPECT_EQ(m.gesture.nextTransientChunkId, -1);
    // A new model counts its transitions as out of date even though it has no tracks yet.
    EXPECT_FALSE(MixModelInternals::TransitionsCurrent(m));
    EXPECT_EQ(MixModelInternals::TransitionsReserved(m), 8);
    EXPECT_EQ(m.doc.selectedIndex, -1);
    EXPECT_EQ(m.selectedTransition, -1);
    EXPECT_EQ(m.gesture.trimTrackId, -1);
    EXPECT_EQ(m.gesture.trimTransitionEdge, -1.0f);
    EXPECT_EQ(m.gesture.mixCutFunnel.inItemId, -1);
    EXPECT_EQ(m.gesture.passThrough.itemId, -1);
    EXPECT_EQ(m.lastChangeTrack, -1);
    EXPECT_EQ(m.doc.genreProfile.id, "dnb");
    EXPECT_EQ(m.doc.genreProfile.phraseBars, 16);
    EXPECT_EQ(m.doc.normalizeTargetLufs, -8.0f);
    EXPECT_EQ(m.doc.normalizePeakCeilingDbtp, -1.0f);
    EXPECT_EQ(m.doc.normalizeMaxBoostDb, 6.0f);
    ASSERT_NE(m.undoManager, nullptr);
    EXPECT_EQ(m.undoManager->HistoryLimit(), 1000);
    EXPECT_EQ(m.auditionState, nullptr);
    EXPECT_EQ(m.GetTrackCount(), 0u);
}

TEST(MixRecords, DefaultModifierAndAudition) {
    const TransitionModifier mod;
    EXPECT_FALSE(mod.startTimeOffset.has_value());
    EXPECT_FALSE(mod.endTimeOffset.has_value());
    EXPECT_FALSE(mod.lockedOverlap.has_value());
    EXPECT_EQ(mod.snapMode, 8);
    EXPECT_EQ(mod.reserved, 1);
    EXPECT_EQ(mod.fromAutomation.volume.preset, 3);
    EXPECT_EQ(mod.toAutomation.volume.preset, 1);

    const AuditionState a;
    EXPECT_EQ(a.leftTrackId, -1);
    EXPECT_EQ(a.rightTrackId, -1);
    EXPECT_EQ(a.previewTrackId, -1);
    EXPECT_EQ(a.eventTime, -1.0);

    // The second ids run the other way here (9 against 0), so an order that looked at them first
    // would fail. The next check has equal first ids and needs the second to decide.
    EXPECT_LT((TrackPairKey{1, 9}), (TrackPairKey{2, 0})) << "ordered by fromTrackId first";
    EXPECT_LT((TrackPairKey{1, 2}), (TrackPairKey{1, 3}));
}

TEST(MixRecords, BarsAndFiniteTimes) {
    MixModel m;
    EXPECT_FLOAT_EQ(m.GetBarDuration(), 240.0f / 174.0f);
    // A bar is four beats, 240 / BPM seconds. A zero, negative or NaN master must not reach that
    // division: the result is the bar of 174 BPM, 240 / 174 = 1.3793 s.
    for (float bpm : {0.0f, -10.0f, NAN}) {
        m.doc.masterBPM = bpm;
        EXPECT_NEAR(m.GetBarDuration(), 1.3793f, 1e-4f) << "master " << bpm;
    }
    m.doc.masterBPM = 120.0f;
    // At 120 BPM a bar lasts 2 s, so 4 s make 2 bars.
    EXPECT_FLOAT_EQ(m.SecondsToBars(4.0f), 2.0f);
    EXPECT_FLOAT_EQ(m.SecondsToBars(0.0f), 0.0f);

    // Large negative numbers count as "no time" as well as NaN and the infinities. The limit lies
    // between -1e8, which is refused, and -1e7, which still passes.
    for (float x : {NAN, INFINITY, -INFINITY, -1e9f, -1e8f}) EXPECT_FALSE(IsFiniteTime(x)) << x;
    for (float x : {-1e7f, 0.0f, 123.0f}) EXPECT_TRUE(IsFiniteTime(x)) << x;
}

TEST(MixRecords, GenerateUniformGrid) {
    struct Case {
        float bpm;
        float firstBeat;
        float duration;
        std::size_t count;
        float firstTime;
    };
    // At 120 BPM a bar lasts 2 s, so a first beat at 2.5 folds back to 0.5 and one at -0.5 moves
    // up to 1.5. Beats every 0.5 s then give 20 from 0.5 to 10.0 and 18 from 1.5 to 10.0.
    const Case cases[] = {
        {60, 0, 10, 11, 0.0f},     // 0 .. 10 s, the last beat may reach one beat past the end
        {120, 2.5f, 10, 20, 0.5f}, // phase folded into the first bar
        {120, -0.5f, 10, 18, 1.5f},
    };
    for (const Case& k : cases) {
        TrackAnalysis g;
        g.bpm = k.bpm;
        g.firstBeatTime = k.firstBeat;
        g.GenerateUniform(k.duration, 4);
        ASSERT_EQ(g.beats.size(), k.count) << k.bpm << " BPM from " << k.firstBeat;
        EXPECT_FLOAT_EQ(g.beats[0].time, k.firstTime);
        EXPECT_TRUE(g.beats[0].isDownbeat);
        EXPECT_EQ(g.beats[0].barNumber, 0);
        EXPECT_EQ(g.beats[0].beatInBar, 1);
        // Bars count from 0 but beats within a bar from 1. With four beats to a bar, indices 0 to
        // 3 fill bar 0, so index 5 is the second beat of bar 1.
        EXPECT_EQ(g.beats[5].barNumber, 1);
        EXPECT_EQ(g.beats[5].beatInBar, 2);
        EXPECT_FALSE(g.beats[5].isDownbeat);
        EXPECT_EQ(g.beats[5].strength, 1.0f);
        EXPECT_TRUE(g.isAnalyzed);
    }

    TrackAnalysis shifted;
    shifted.bpm = 60;
    // The grid offset moves the whole grid. The beat at 3.25 lies past the 3 s duration but less
    // than one beat past it, so it is kept, while 4.25 is not.
    shifted.gridOffset = 0.25f;
    shifted.GenerateUniform(3, 4);
    EXPECT_THAT(shifted.GetBeatTimes(), ElementsAre(0.25f, 1.25f, 2.25f, 3.25f));
}

TEST(MixRecords, GenerateUniformRefusesGridsThatCannotEnd) {
    struct Case {
        float bpm;
        float duration;
        float firstBeat;
        int beatsPerBar;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Besides zero, negative and non-finite values, two finite positive tempos are refused: 1e-6
    // and 5000 BPM. A NaN first beat and a bar of zero or fewer beats are refused too.
    const Case cases[] = {
        {0, 10, 0, 4},   {-5, 10, 0, 4},    {120, 0, 0, 4},   {120, -3, 0, 4},  {nan, 10, 0, 4},
        {inf, 10, 0, 4}, {1e-6f, 10, 0, 4}, {5000, 10, 0, 4}, {120, nan, 0, 4}, {120, inf, 0, 4},
        {120, 10, nan, 4}, {120, 10, 0, 0}, {120, 10, 0, -4},
    };
    for (const Case& k : cases) {
        TrackAnalysis g;
        g.bpm = k.bpm;
        g.firstBeatTime = k.firstBeat;
        // A beat is put in beforehand so that the empty list below proves that a refused call
        // drops the old grid and does not just leave it alone.
        g.beats.push_back({1, 1, true, 0, 1});
        g.GenerateUniform(k.duration, k.beatsPerBar);
        EXPECT_TRUE(g.beats.empty()) << "bpm " << k.bpm << " duration " << k.duration << " first "
                                     << k.firstBeat << " n " << k.beatsPerBar;
        EXPECT_FALSE(g.isAnalyzed);
    }

    // 999 BPM over 1e9 s would ask for about 1.7e10 beats. Unlike the cases above this is not
    // refused: the grid is cut at the cap.
    TrackAnalysis huge;
    huge.bpm = 999;
    huge.GenerateUniform(1e9f, 4);
    EXPECT_EQ(huge.beats.size(), kMaxGridBeats) << "a huge duration stops at the beat cap";
}

TEST(MixRecords, CopiesShareTheGridUntilOneChanges) {
    MixTrack a;
    a.beatGrid.bpm = 174;
    a.beatGrid.GenerateUniform(300, 4);
    a.beatGrid.sections.push_back(TrackSection{});
    MixTrack b = a;
    // Copying a track shares the beat and section storage, which keeps copies cheap. Writes go
    // through mutate(), which gives the copy its own beats first; without that step the new time
    // would show up in the original too.
    EXPECT_TRUE(b.beatGrid.beats.SharesStorageWith(a.beatGrid.beats));
    EXPECT_TRUE(b.beatGrid.sections.SharesStorageWith(a.beatGrid.sections));
    b.beatGrid.beats.mutate()[0].time = 0.5f;
    EXPECT_EQ(a.beatGrid.beats[0].time, 0.0f);
    EXPECT_EQ(b.beatGrid.beats[0].time, 0.5f);

    MixTrack moved = std::move(b);
    EXPECT_TRUE(b.beatGrid.beats.empty());  // NOLINT: checks the moved-from state
    EXPECT_TRUE(b.filepath.empty());
    EXPECT_EQ(moved.beatGrid.beats.size(), a.beatGrid.beats.size());
}

TEST(MixRecords, SpeedRatioFallbacks) {
    // Master 160 against a track whose grid says 170 and whose file says 150, or with no tempo.
    struct Case {
        float master;
        float grid;
        float file;
        TempoFallback fallback;
        float ratio;
    };
    // The track tempo is the grid's, else the file's, else 174; a missing master also counts as
    // 174. The fallback says when to give up and answer 1 instead: without a master, without a
    // track tempo, or without either. A file tempo is enough to count as a track tempo.
    // GridTempoAsMaster puts the grid tempo in place of a missing master, so 170 / 170 gives 1,
    // and with no grid tempo either it is 174 / 150 again.
    const Case cases[] = {
        {160, 170, 150, TempoFallback::Default, 160.0f / 170},
        {160, 0, 150, TempoFallback::Default, 160.0f / 150},
        {0, 0, 0, TempoFallback::Default, 1},
        {160, 0, 0, TempoFallback::Default, 160.0f / 174},
        {0, 0, 150, TempoFallback::Default, 174.0f / 150},
        {0, 0, 150, TempoFallback::RatioOneWithoutMaster, 1},
        {160, 0, 0, TempoFallback::RatioOneWithoutMaster, 160.0f / 174},
        {160, 0, 0, TempoFallback::RatioOneWithoutTrackTempo, 1},
        {0, 0, 150, TempoFallback::RatioOneWithoutTrackTempo, 174.0f / 150},
        {160, 0, 0, TempoFallback::RatioOneWithoutEither, 1},
        {0, 170, 150, TempoFallback::RatioOneWithoutEither, 1},
        {160, 0, 150, TempoFallback::RatioOneWithoutEither, 160.0f / 150},
        {0, 170, 150, TempoFallback::GridTempoAsMaster, 1},
        {0, 0, 150, TempoFallback::GridTempoAsMaster, 174.0f / 150},
    };
    for (const Case& c : cases) {
        MixTrack t;
        t.beatGrid.bpm = c.grid;
        t.bpm = c.file;
        EXPECT_FLOAT_EQ(SpeedRatio(c.master, t, c.fallback), c.ratio)
            << c.master << " " << c.grid << " " << c.file << " fallback " << static_cast<int>(c.fallback);
    }
}

TEST(MixRecordsDeathTest, EmptySharedListRefusesElementAccess) {
#ifdef NDEBUG
    GTEST_SKIP() << "element access is checked by assertions, which this build compiles out";
#else
    const AutomationNodeList empty;
    // The cast to void discards the unused result. The statement runs in a child process, so the
    // abort does not end the test program.
    EXPECT_DEATH((void)empty.front(), "");
    EXPECT_DEATH((void)empty.back(), "");
    EXPECT_DEATH((void)empty[0], "");
#endif
}

TEST(MixRecords, DisplayNameAndTexts) {
    MixTrack t;
    t.filepath = "/music/dnb/Rollers.flac";
    EXPECT_EQ(t.GetDisplayName(), "Rollers.flac");
    // An artist without a title does not change the name, nor does a title without an artist
    // further down. Both are needed for "Artist - Title"; otherwise the last part of the path is
    // shown, split at either kind of slash.
    t.artist = "Artist";
    EXPECT_EQ(t.GetDisplayName(), "Rollers.flac");
    t.title = "Title";
    EXPECT_EQ(t.GetDisplayName(), "Artist - Title");
    t.artist.clear();
    t.filepath = "C:\\Music\\Old.mp3";
    EXPECT_EQ(t.GetDisplayName(), "Old.mp3");
    t.filepath = "Bare name.wav";  // no separator: the whole path
    EXPECT_EQ(t.GetDisplayName(), "Bare name.wav");

    EXPECT_EQ(CueKindText(9), "custom");
    EXPECT_EQ(CueKindFromText(CueKindText(9)), kCueKindCustom);
    EXPECT_EQ(CueKindFromText("breakdown"), kCueKindBreakdown);
    EXPECT_EQ(CueKindFromText(CueKindText(kCueKindDrop)), kCueKindDrop);
    EXPECT_EQ(CueSourceText(kCueSourceManual), "manual");
    EXPECT_EQ(CueSourceFromText("auto"), kCueSourceAuto);
    EXPECT_EQ(MediaStatusText(7), "structural_project_error");
    EXPECT_EQ(MediaStatusFromText("offline_volume"), kMediaOfflineVolume);
    // Reading a media status gives an optional, so an unknown text comes back as no value and
    // cannot be mistaken for a real status.
    EXPECT_FALSE(MediaStatusFromText("gone").has_value());
}

struct CueDesc {
    double time;
    // Zero and up is a hot cue slot; a negative number marks a memory cue. Normalizing turns any
    // negative number here, such as -2, into -1.
    int slot;
    const char* name;
};

TEST(MixRecords, CueSlotsAndNames) {
    struct Case {
        const char* what;
        std::vector<CueDesc> in;
        std::vector<int> slots;
        std::vector<std::string> names;
    };
    // Hot cues are renumbered by time and named by letter; memory cues are numbered by time from
    // "1"; old names such as "mine" are overwritten. In the last case the hot cues at 1 to 8 s
    // take slots 0 to 7, A to H, although some asked for the same slot. Those at 9 and 10 s find
    // no slot left and become memory cues, numbered after the one at 8.5 s: "1" for 8.5, "2" for
    // 9, "3" for 10.
    const Case cases[] = {
        {"memory cues only", {{30, -1, "x"}, {10, -2, "y"}}, {-1, -1}, {"2", "1"}},
        {"gaps in the slots close up in time order", {{50, 5, "mine"}, {20, 3, ""}}, {1, 0}, {"B", "A"}},
        {"equal times keep list order", {{10, 4, ""}, {10, 1, ""}}, {0, 1}, {"A", "B"}},
        {"ten hot cues: the two latest join the memory cues",
         {{9, 0, ""}, {1, 1, ""}, {2, 2, ""}, {3, 3, ""}, {4, 4, ""}, {5, 5, ""}, {6, 6, ""}, {7, 7, ""},
          {8, 0, ""}, {10, 1, ""}, {8.5, -1, "m"}},
         {-1, 0, 1, 2, 3, 4, 5, 6, 7, -1, -1},
         {"2", "A", "B", "C", "D", "E", "F", "G", "H", "3", "1"}},
    };
    for (const Case& k : cases) {
        MixTrack t;
        for (const CueDesc& c : k.in) {
            TrackCue cue;
            cue.time = c.time;
            cue.hotSlot = c.slot;
            cue.name = c.name;
            // Color and kind get fixed values that normalizing has no reason to touch, so the loop
            // below can show that they survive.
            cue.color = 0x123456;
            cue.kind = kCueKindDrop;
            t.cueMarkers.push_back(cue);
        }
        t.NormalizeCueSlots();
        std::vector<int> slots;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < t.cueMarkers.size(); ++i) {
            slots.push_back(t.cueMarkers[i].hotSlot);
            names.push_back(t.cueMarkers[i].name);
            EXPECT_EQ(t.cueMarkers[i].time, k.in[i].time) << k.what << ": the list order stays";
            EXPECT_EQ(t.cueMarkers[i].color, 0x123456u);
            EXPECT_EQ(t.cueMarkers[i].kind, kCueKindDrop);
        }
        EXPECT_EQ(slots, k.slots) << k.what;
        EXPECT_EQ(names, k.names) << k.what;
    }
    MixTrack empty;
    empty.NormalizeCueSlots();
    EXPECT_TRUE(empty.cueMarkers.empty());
}

class ModelTextTest : public test::TempHomeTest {};

// Model log lines write times as "%f" with a full stop, also when the program runs in a
// locale with a decimal comma.
TEST_F(ModelTextTest, SecondsKeepTheFullStopInAGermanLocale) {
    test::GermanLocale german(home.Root());
    // Without the German locale the C library would print a full stop anyway, and the test would
    // pass without proving anything.
    if (!german.CLibraryActive()) GTEST_SKIP() << "no de_DE locale for the C library";
    // The second value rounds to zero at six decimals but keeps its minus sign. The last one is
    // written out in full, with no exponent.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.500000"},
        {-0.0000004, "-0.000000"},
        {1234567.25, "1234567.250000"},
        {1e20, "100000000000000000000.000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSeconds(c.value), c.text);
}

}  // namespace
}  // namespace qrtn
