// The editor's edit operations on tracks built in memory: sections and drops, cues, tempo, grid
// shifts and what a refused edit leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "EditorFixture.h"
#include "analysis/CueGenerator.h"

namespace qrtn {
namespace {

using test::ExpectSpans;
using test::kBar174;
using test::Span;

// Seconds in one bar at 174 BPM, about 1.379. A bar number times this is a time, so the expected
// spans below lie exactly on bar lines.
constexpr double kBar = kBar174;
constexpr std::int32_t I = kSectionIntro;
constexpr std::int32_t D = kSectionDrop;
constexpr std::int32_t B = kSectionBreakdown;

class BeatGridEdits : public test::EditorTest {};

TEST_F(BeatGridEdits, NewSectionStartOnATrackWithoutSections) {
    struct Case {
        double anchor;
        std::vector<Span> want;
    };
    // On an empty track an anchor at 0.5 s is moved to bar 2 (2.76 s), and an intro fills the time
    // before it. At 298 s just 2 s of the 300 are left, less than two bars, and the call is
    // refused.
    for (const Case& c : {Case{0.5, {{I, 0.0, 2 * kBar}, {B, 2 * kBar, 300.0}}}, Case{298.0, {}}}) {
        // The mix is rebuilt for each case, and the CanUndo check relies on building and opening
        // leaving no undo step behind.
        model.ClearAll();
        BuildMix(1);
        editor.OpenMixTrack(0);
        AnchorAt(c.anchor);
        editor.SetSectionStart(B);
        ExpectSpans(Sections(), c.want, "anchor " + std::to_string(c.anchor));
        EXPECT_EQ(model.CanUndo(), !c.want.empty()) << "a refused section takes no snapshot";
        EXPECT_EQ(editor.recalcDdNeeded, !c.want.empty());
    }
}

TEST_F(BeatGridEdits, SetDropCases) {
    // Drops at bars 20-40, 60-80 and 120-150; intro before, breakdowns between, outro after.
    const auto bars = [](double b) { return static_cast<float>(b * kBar); };
    // The last old drop has index 5, which the comparison of the tail below depends on.
    const std::vector<test::SectionDesc> sections = {
        {0, bars(20), I},         {bars(20), bars(40), D},   {bars(40), bars(60), B}, {bars(60), bars(80), D},
        {bars(80), bars(120), B}, {bars(120), bars(150), D}, {bars(150), 300.0f, B}};
    struct Case {
        const char* name;
        double anchorBars;
        std::int32_t dropNumber;
        std::vector<Span> tail;  // the sections from the last old drop on
        const char* logLine;     // empty: nothing changes
    };
    // Six bars into the drop at 120, the old drop keeps 120 to 122, a four-bar breakdown leads up
    // to the anchor and the new drop takes the rest to 150. One bar in, there is no room for that.
    // After the drop, the section from 150 already separates the two, so its first bar stays and
    // the new drop runs to the end of the track.
    const std::vector<Case> cases = {
        {"inside the second of three drops", 70, 0, {}, ""},
        {"6 bars into the last drop",
         126,
         4,
         {{D, 120 * kBar, 122 * kBar}, {B, 122 * kBar, 126 * kBar}, {D, 126 * kBar, 150 * kBar}, {B, 150 * kBar, 300}},
         " (with breakdown)"},
        {"1 bar into the last drop", 121, 4, {}, "SetDrop4: not enough room to split last drop"},
        {"1 bar after the last drop",
         151,
         4,
         {{D, 120 * kBar, 150 * kBar}, {B, 150 * kBar, 151 * kBar}, {D, 151 * kBar, 300}},
         " (no breakdown)"},
    };
    for (const Case& c : cases) {
        model.ClearAll();
        BuildMix(1, 0, sections);
        editor.OpenMixTrack(0);
        const std::vector<TrackSection> before = Sections();
        // The extra 0.1 s puts the anchor off the bar line; the expected edges are on it, so
        // SetDrop has to snap.
        AnchorAt(c.anchorBars * kBar + 0.1);
        // 0 means that no drop can be set here. A number does not promise success: one bar into
        // the last drop it is 4, and SetDrop still refuses for want of room.
        EXPECT_EQ(editor.DropNumberAt(editor.Anchor(), 5), c.dropNumber) << c.name;
        editor.SetDrop();
        if (c.tail.empty()) {
            EXPECT_EQ(Sections(), before) << c.name;
            EXPECT_FALSE(model.CanUndo()) << c.name;
        } else {
            const std::vector<TrackSection> got = Sections();
            ExpectSpans(std::vector<TrackSection>(got.begin() + 5, got.end()), c.tail, c.name);
            EXPECT_EQ(Labels(), std::vector<std::string>{"Set Drop 4"}) << c.name;
            EXPECT_TRUE(Shown().bodyUserEdited && Shown().userVerified) << c.name;
            // A split must leave the drops numbered 1 to 4 in time order, with no number used
            // twice.
            std::vector<std::int32_t> numbers;
            for (const TrackSection& s : got)
                if (s.type == D) numbers.push_back(s.sectionNumber);
            EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3, 4})) << c.name;
        }
        if (*c.logLine != '\0') EXPECT_TRUE(log.Contains(c.logLine)) << c.name << "\n" << log.Text();
    }
}

TEST_F(BeatGridEdits, HotCueDigitsAndMemoryCueMerging) {
    BuildMix(1);
    editor.OpenMixTrack(0);
    const double beat = 60.0 / 174.0;
    // Beat 100 is at 34.48 s. A digit is accepted only if it is the next hot cue counted from
    // those before the anchor, so 2 fails on an empty track and 1 succeeds.
    AnchorAt(100 * beat);
    EXPECT_FALSE(editor.AddHotCueForKey(2)) << "no hot cue before the anchor: 2 is not the next";
    EXPECT_EQ(editor.flashCount, 1);
    EXPECT_TRUE(Shown().cueMarkers.empty());
    EXPECT_FALSE(model.CanUndo());
    EXPECT_TRUE(editor.AddHotCueForKey(1));
    ASSERT_EQ(Shown().cueMarkers.size(), 1u);
    // Slots count from 0 while keys count from 1: key 1 fills slot 0, named A.
    EXPECT_EQ(Shown().cueMarkers[0].hotSlot, 0);
    EXPECT_EQ(Shown().cueMarkers[0].name, "A");
    EXPECT_NEAR(Shown().cueMarkers[0].time, 100 * beat, 1e-4) << "on the beat";

    // Seven more, one beat apart: eight hot cues A..H.
    for (int n = 2; n <= 8; ++n) {
        // Hot cue n goes to beat 99 + n, so n - 1 cues lie before the anchor and n is the next
        // digit.
        AnchorAt((100 + n - 1) * beat);
        ASSERT_TRUE(editor.AddHotCueForKey(n)) << n;
    }
    AnchorAt(120 * beat);
    EXPECT_FALSE(editor.AddHotCueForKey(8)) << "a ninth hot cue";
    EXPECT_FALSE(editor.AddHotCueForKey(1));
    // One flash from the first refusal and two from these; accepted keys add none.
    EXPECT_EQ(editor.flashCount, 3);
    // Within 0.05 s of the fifth: it is replaced, not added.
    AnchorAt(104 * beat + 0.02);
    EXPECT_TRUE(editor.AddHotCueForKey(5));
    EXPECT_EQ(Shown().cueMarkers.size(), 8u);

    // Memory cues 0.03 s apart merge, 0.06 s apart both stay; without a tempo nothing snaps them.
    Shown().beatGrid.bpm = 0.0f;
    // With -1 AddCue places a memory cue, which is stored with a negative hotSlot.
    AnchorAt(200.0);
    editor.AddCue(-1);
    AnchorAt(200.03);
    editor.AddCue(-1);
    AnchorAt(200.09);
    editor.AddCue(-1);
    std::vector<double> memory;
    for (const TrackCue& c : Shown().cueMarkers)
        if (c.hotSlot < 0) memory.push_back(c.time);
    // The newer cue wins a merge: 200.03 replaces 200.00, and 200.09 is then 0.06 s from its
    // neighbour and stays. The names count the memory cues that are left, so the last is "2".
    ASSERT_EQ(memory.size(), 2u);
    EXPECT_NEAR(memory[0], 200.03, 1e-4);
    EXPECT_NEAR(memory[1], 200.09, 1e-4);
    EXPECT_EQ(Shown().cueMarkers.back().name, "2");

    // A cue at an anchor that is not a number: nothing.
    const std::size_t count = Shown().cueMarkers.size();
    // The anchor is worked out from the view, so a NaN here reaches both calls below.
    editor.viewStart = std::numeric_limits<float>::quiet_NaN();
    editor.AddCue(-1);
    EXPECT_FALSE(editor.AddHotCueForKey(1));
    EXPECT_EQ(Shown().cueMarkers.size(), count);
}

TEST_F(BeatGridEdits, BpmEntryBoundsAndGridRebuild) {
    BuildMix(1);
    editor.OpenMixTrack(0);
    struct Case {
        float bpm;
        bool accepted;
    };
    // The bounds 30 and 300 belong to the range. NaN has a case of its own because it compares
    // false with both bounds, so a test for too low or too high alone would let it in.
    for (const Case c : {Case{29.9f, false}, Case{300.1f, false}, Case{std::numeric_limits<float>::quiet_NaN(), false},
                         Case{std::numeric_limits<float>::infinity(), false}, Case{30.0f, true}, Case{300.0f, true},
                         Case{87.0f, true}}) {
        const std::size_t steps = Labels().size();
        EXPECT_EQ(editor.SetBpm(c.bpm), c.accepted) << c.bpm;
        EXPECT_EQ(Labels().size(), steps + (c.accepted ? 1 : 0)) << c.bpm;
        if (c.accepted) {
            EXPECT_EQ(Shown().beatGrid.bpm, c.bpm);
            EXPECT_EQ(Shown().bpm, c.bpm);
            EXPECT_TRUE(Shown().bpmLocked && !Shown().bpmUncertain && Shown().userVerified);
            TrackAnalysis want = Shown().beatGrid;
            // Rebuilds a copy of the edited grid from its own tempo over the 300 s of the track.
            // Had SetBpm stored the number and kept the old beats, the two lists would differ.
            want.GenerateUniform(300.0f, 4);
            EXPECT_EQ(Shown().beatGrid.GetBeatTimes(), want.GetBeatTimes()) << c.bpm;
        }
    }
    EXPECT_EQ(Labels().back(), "Edit BPM");
}

TEST_F(BeatGridEdits, HeldArrowIsOneShiftGridStep) {
    BuildMix(2);
    editor.OpenMixTrack(1);
    const float offset = Shown().beatGrid.gridOffset;
    // Key repeats every 50 ms for a second.
    for (int i = 0; i < 20; ++i) {
        editor.ShiftGrid(0.001f);
        clock.AdvanceMs(50);
    }
    // The 20 presses span 950 ms and still make one step, so the merging window runs from the
    // latest press, not from the first.
    EXPECT_EQ(Labels(), std::vector<std::string>{"Shift Grid"});
    EXPECT_NEAR(Shown().beatGrid.gridOffset - offset, 0.020f, 1e-5);
    EXPECT_TRUE(Shown().bodyUserEdited && Shown().beatGrid.isManuallyEdited && Shown().userVerified);
    EXPECT_TRUE(editor.recalcDdNeeded);
    // With the 50 ms from the loop the pause is now 450 ms, long enough to end the merged step.
    clock.AdvanceMs(400);
    editor.ShiftGrid(-0.01f);
    EXPECT_EQ(Labels().size(), 2u) << "a later press is a step of its own";
    ASSERT_TRUE(model.Undo());
    ASSERT_TRUE(model.Undo());
    // Exact equality holds because undo restores the stored value; taking 20 float shifts back one
    // by one could leave a rounding error.
    EXPECT_EQ(model.doc.tracks[1].beatGrid.gridOffset, offset);
}

TEST_F(BeatGridEdits, BoundaryDeleteRegeneratesAutomaticCuesOnlyWhileUneditedOnesExist) {
    const auto bars = [](double b) { return static_cast<float>(b * kBar); };
    const std::vector<test::SectionDesc> sections = {
        {0, bars(32), I}, {bars(32), bars(48), B}, {bars(48), bars(80), D}, {bars(80), 300.0f, B}};
    for (const bool edited : {false, true}) {
        model.ClearAll();
        BuildMix(1, 0, sections);
        // Cues are generated from the sections before the edit, so that there is something for the
        // edit to renew.
        CueGenerator::Regenerate(model, 0);
        editor.OpenMixTrack(0);
        ASSERT_FALSE(Shown().cueMarkers.empty());
        if (edited) {
            // Marks all cues as the user's, which leaves no automatic one to trigger a new
            // generation.
            for (TrackCue& c : Shown().cueMarkers.mutate()) c.userEdited = true;
        }
        const std::vector<TrackCue> before = Shown().cueMarkers;
        editor.DeleteSectionBoundary(2);  // the breakdown swallows the first drop
        EXPECT_EQ(Labels().back(), "Delete Section Boundary");
        // Boundary 2 lies at bar 48, and the section before it takes over up to bar 80. The
        // breakdown that follows is not joined on, although it now has a neighbour of the same
        // type.
        ExpectSpans(Sections(), {{I, 0, 32 * kBar}, {B, 32 * kBar, 80 * kBar}, {B, 80 * kBar, 300}}, "merged");
        if (edited) {
            EXPECT_EQ(Shown().cueMarkers, before) << "only edited cues: nothing is regenerated";
        } else {
            EXPECT_NE(Shown().cueMarkers, before) << "the cues followed the first drop away";
        }
    }
}

TEST_F(BeatGridEdits, RefusedEditsTakeNoSnapshot) {
    BuildMix(1);
    editor.OpenMixTrack(0);
    // Written straight to the track, past the editor, so it takes no undo step and SetKey("8A")
    // below asks for no change.
    Shown().key = "8A";
    AnchorAt(100.0);
    // The plus turns each lambda into a plain function pointer; without it they would all have
    // different types and could not share one list. The track has no cues or sections, so edits on
    // them find no target. 1e30 is finite but still has to be refused as a shift.
    const auto tries = {
        +[](BeatGridEditor& e) { e.SetKey("8A"); },
        +[](BeatGridEditor& e) { e.DeleteCue(0); },
        +[](BeatGridEditor& e) { e.DeleteAllCues(); },
        +[](BeatGridEditor& e) { e.DeleteNearestCue(); },
        +[](BeatGridEditor& e) { e.QuantizeCue(3); },
        +[](BeatGridEditor& e) { e.DragCue(0, 5.0); },
        +[](BeatGridEditor& e) { e.DeleteSectionBoundary(1); },
        +[](BeatGridEditor& e) { e.QuantizeSectionBoundary(1); },
        +[](BeatGridEditor& e) { e.ShiftGrid(std::numeric_limits<float>::quiet_NaN()); },
        +[](BeatGridEditor& e) { e.ShiftGrid(1e30f); },
        +[](BeatGridEditor& e) { e.DragCue(0, std::numeric_limits<double>::infinity()); },
        +[](BeatGridEditor& e) { e.ApplyGain(std::numeric_limits<float>::quiet_NaN()); },
        +[](BeatGridEditor& e) { e.SetPlayheadTime(std::numeric_limits<float>::quiet_NaN()); },
        +[](BeatGridEditor& e) { e.RecalcDoubleDrop(); },
    };
    // One check after the whole list is enough: a snapshot taken by any of these edits would make
    // CanUndo true.
    for (const auto& edit : tries) edit(editor);
    EXPECT_FALSE(model.CanUndo());
    EXPECT_EQ(Shown().trackGainDb, 0.0f);
    EXPECT_EQ(Shown().beatGrid.gridOffset, 0.0f);
    EXPECT_EQ(editor.playheadTime, 0.0f);
    // With nothing shown, nothing at all.
    editor.Reset();
    // The mix still has its track here, so an edit that fell back to some index would leave an
    // undo step.
    editor.SetBpm(120.0f);
    editor.SetGridAtAnchor();
    editor.AddCue(0);
    editor.SetDrop();
    EXPECT_FALSE(model.CanUndo());
    // An unanalysed grid: SET GRID is refused before its snapshot.
    editor.OpenMixTrack(0);
    Shown().beatGrid.isAnalyzed = false;
    editor.SetGridAtAnchor();
    EXPECT_FALSE(model.CanUndo());
}

TEST_F(BeatGridEdits, CueDragAndQuantise) {
    BuildMix(1);
    editor.OpenMixTrack(0);
    Shown().beatGrid.bpm = 0.0f;  // unsnapped placement
    AnchorAt(50.0);
    editor.AddCue(-1);
    AnchorAt(60.0);
    editor.AddCue(-1);
    // The tempo comes back so that QuantizeCue has beats to snap to; the cues keep their unsnapped
    // times.
    Shown().beatGrid.bpm = 174.0f;
    const std::size_t steps = Labels().size();
    editor.DragCue(0, 50.0005);
    EXPECT_EQ(Labels().size(), steps) << "a move under 1 ms is no move";
    // Dropped within 0.05 s of the other memory cue: that one goes, the dragged one stays.
    editor.DragCue(0, 60.0 + 0.02, true);
    ASSERT_EQ(Shown().cueMarkers.size(), 1u);
    EXPECT_NEAR(Shown().cueMarkers[0].time, 60.02, 1e-9);
    EXPECT_TRUE(Shown().cueMarkers[0].userEdited);
    editor.QuantizeCue(0);
    // At 174 BPM beat 174 lies at 60.0 s, so the cue moves back by 0.02 s. The expected value
    // starts from the known 60.02, not from the time already changed.
    EXPECT_NEAR(Shown().cueMarkers[0].time, MixModel::SnapTimeToBeat(60.02, Shown().beatGrid), 1e-9);
    EXPECT_EQ(Labels().back(), "Quantize Cue");
    const std::size_t after = Labels().size();
    editor.QuantizeCue(0);
    EXPECT_EQ(Labels().size(), after) << "already on the beat";
}

TEST_F(BeatGridEdits, OpeningFitsTheViewAndLibraryOpensKeepOneTrack) {
    struct Case {
        float duration;
        float span;
        float start;
    };
    // The view is a tenth wider than the track, with 5 % of the duration before its start: 300
    // gives 330 from -15. A span of 5.5 is raised to 10, but the start still follows the duration,
    // -0.25. An unknown duration of 0 is treated as 180, giving 198 from -9.
    for (const Case c : {Case{0.0f, 198.0f, -9.0f}, Case{5.0f, 10.0f, -0.25f}, Case{300.0f, 330.0f, -15.0f}}) {
        MixTrack t;
        t.filepath = "/music/x.flac";
        t.duration = c.duration;
        editor.OpenLibraryTrack(t);
        EXPECT_NEAR(editor.viewSpan, c.span, 1e-4) << c.duration;
        EXPECT_NEAR(editor.viewStart, c.start, 1e-4) << c.duration;
    }
    ASSERT_NE(editor.libraryModel, nullptr);
    // Three opens have left one track, so each open replaces the one before.
    EXPECT_EQ(editor.libraryModel->GetTrackCount(), 1u);
    EXPECT_EQ(editor.ShownTrackPath(), "/music/x.flac");
    EXPECT_EQ(editor.mode, 1);
    int stops = 0;
    editor.onStopPreview = [&stops] { ++stops; };
    editor.Reset();
    EXPECT_EQ(editor.ShownTrackPath(), "");
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(editor.libraryModel->GetTrackCount(), 1u) << "the private copy stays";

    // A mix track without analysis is refused and leaves the editor as it was.
    BuildMix(2);
    model.doc.tracks[1].analyzed = false;
    // Track 0 is opened first, so that the refused open has a shown track it could wrongly
    // disturb.
    editor.OpenMixTrack(0);
    editor.OpenMixTrack(1);
    EXPECT_EQ(editor.shownIndex, 0);
    EXPECT_TRUE(log.Contains("BeatGrid: dblclk on a non-analyzed track ignored (re-analyze first)."));
    EXPECT_EQ(editor.shownTrackId, model.doc.tracks[0].trackId);
    EXPECT_TRUE(editor.openFromMix);
}

TEST_F(BeatGridEdits, TheShownTrackIsFoundByItsId) {
    BuildMix(3);
    editor.OpenMixTrack(2);
    const std::int32_t id = model.doc.tracks[2].trackId;
    // Moves the shown track from index 2 to 1. An edit has to look the id up again, since the old
    // index is now past the end of the two tracks left.
    model.RemoveTrack(0, 0);
    ASSERT_EQ(model.FindTrackIndexById(id), 1);
    editor.SetBpm(120.0f);
    EXPECT_EQ(editor.shownIndex, 1);
    EXPECT_EQ(model.doc.tracks[1].beatGrid.bpm, 120.0f) << "the edit reached the shown track";
    // The other track keeps its tempo, so the edit did not land on a neighbour.
    EXPECT_EQ(model.doc.tracks[0].beatGrid.bpm, 174.0f);
    model.RemoveTrack(1, 0);
    EXPECT_EQ(editor.ShownTrack(), nullptr) << "gone from the mix: nothing shown";
    // Counted after the removals, so that a difference can come from SetBpm alone.
    const std::size_t steps = Labels().size();
    editor.SetBpm(100.0f);
    EXPECT_EQ(Labels().size(), steps);
}

}  // namespace
}  // namespace qrtn
