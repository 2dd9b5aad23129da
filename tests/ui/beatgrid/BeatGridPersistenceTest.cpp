// The editor on a real analysed track: what each edit writes into the cache file, that the file
// gives the edited grid back, and how mix and library edits differ.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "RealTrackFixture.h"
#include "support/MixStateDiff.h"

namespace qrtn {
namespace {

using test::CacheChunks;

// Runs the grid editor on an analysed track file and compares three things after an edit: the
// track in memory, the cache file read back, and the mix model with its undo steps. A mix test
// calls BuildFileMix first, because OpenMixTrack takes an index into that mix, then edits through
// the editor and reads the file with LoadCache or chunk by chunk with CacheChunks. Library tests
// open a copy of the track instead, which shares the file but not the mix. The fixture adds
// nothing of its own, so path, cacheFile, model, editor, box and log are the state the tests
// share.
class BeatGridPersistence : public test::RealTrackTest {};

// The cache holds one origin, so it is compared with firstBeatTime plus gridOffset and not with
// either alone. Times get a small tolerance, while the key, verified mark, types, slots and names
// must be equal. The ASSERT on each size returns before an index could run past the shorter list;
// it ends only this function, so a caller's loop goes on to its next case.
void ExpectCacheHoldsTrack(const AudioAnalysisCache& c, const MixTrack& t, const std::string& what) {
    EXPECT_FLOAT_EQ(c.bpm, t.beatGrid.bpm) << what;
    EXPECT_EQ(c.key, t.key) << what;
    EXPECT_NEAR(c.firstBeatTime, t.beatGrid.firstBeatTime + t.beatGrid.gridOffset, 1e-5) << what;
    EXPECT_EQ(c.userVerified, t.userVerified) << what;
    const std::vector<float> beats = t.beatGrid.GetBeatTimes();
    ASSERT_EQ(c.beats.size(), beats.size()) << what;
    for (std::size_t i = 0; i < beats.size(); ++i) ASSERT_NEAR(c.beats[i], beats[i], 1e-4) << what << " beat " << i;
    ASSERT_EQ(c.sections.size(), t.beatGrid.sections.size()) << what;
    for (std::size_t i = 0; i < c.sections.size(); ++i) {
        EXPECT_EQ(c.sections[i].type, t.beatGrid.sections[i].type) << what;
        EXPECT_NEAR(c.sections[i].startTime, t.beatGrid.sections[i].startTime, 1e-4) << what;
        EXPECT_NEAR(c.sections[i].endTime, t.beatGrid.sections[i].endTime, 1e-4) << what;
    }
    ASSERT_EQ(c.cues.size(), t.cueMarkers.size()) << what;
    for (std::size_t i = 0; i < c.cues.size(); ++i) {
        EXPECT_NEAR(c.cues[i].time, t.cueMarkers[i].time, 1e-6) << what;
        EXPECT_EQ(c.cues[i].hotSlot, t.cueMarkers[i].hotSlot) << what;
        EXPECT_EQ(c.cues[i].name, t.cueMarkers[i].name) << what;
    }
}

// The ten edits run one after the other on the same track, so each case starts from what the one
// before left; "cue drag" and "cue delete" work on cue 0 of whatever list then stands. Chunks
// named by a case may change but need not, and their content is checked through
// ExpectCacheHoldsTrack.
TEST_F(BeatGridPersistence, EachEditRewritesItsChunkAndLeavesEveryOtherChunkAsItWas) {
    BuildFileMix();
    editor.OpenMixTrack(1);
    struct Case {
        const char* name;
        std::function<void(test::RealTrackTest&)> edit;
        std::set<std::uint32_t> chunks;  // the chunks it may change
    };
    const std::set<std::uint32_t> analysis{kTagAnlz, kTagSect};
    const std::set<std::uint32_t> cues{kTagCues};
    // Puts t in the middle of a 10 s view, which is where the anchored edits take their time from:
    // for 100.1 the view runs from 95.1 to 105.1.
    const auto at = [](BeatGridEditor& e, double t) {
        e.viewSpan = 10.0f;
        e.viewStart = static_cast<float>(t - 5.0);
    };
    BeatGridEditor& ed = editor;
    // The key case picks 6A when the track already has 5A, so it is a real change whatever key the
    // analysis found.
    const std::vector<Case> cases = {
        {"grid",
         [&](auto&) {
             at(ed, 100.1);
             ed.SetGridAtAnchor();
         },
         analysis},
        {"bpm", [&](auto&) { ed.SetBpm(175.0f); }, analysis},
        {"shift", [&](auto&) { ed.ShiftGrid(0.01f); }, analysis},
        {"key", [&](auto&) { ed.SetKey(ed.ShownTrack()->key == "5A" ? "6A" : "5A"); }, {kTagAnlz}},
        {"section",
         [&](auto&) {
             at(ed, 50.0);
             ed.SetSectionStart(kSectionBreakdown);
         },
         analysis},
        {"drop",
         [&](auto&) {
             at(ed, 250.0);
             ed.SetDrop();
         },
         analysis},
        {"cue add",
         [&](auto&) {
             at(ed, 30.0);
             ed.AddCue(-1);
         },
         cues},
        {"cue drag", [&](auto&) { ed.DragCue(0, 40.0); }, cues},
        {"cue delete", [&](auto&) { ed.DeleteCue(0); }, cues},
        {"cue recalc", [&](auto&) { ed.RecalcCues(); }, cues},
    };
    for (const Case& c : cases) {
        const std::map<std::uint32_t, std::string> before = CacheChunks(cacheFile);
        const std::size_t steps = Labels().size();
        c.edit(*this);
        EXPECT_EQ(Labels().size(), steps + 1) << c.name << ": one undo step";
        const std::map<std::uint32_t, std::string> after = CacheChunks(cacheFile);
        // A chunk that vanished compares as an empty string, so losing one that had a payload
        // fails as well. A chunk that is new in the file is not looked at here.
        for (const auto& [tag, payload] : before) {
            if (c.chunks.count(tag)) continue;
            EXPECT_EQ(after.count(tag) ? after.at(tag) : std::string(), payload)
                << c.name << " changed the " << PeakChunkTagText(tag) << " chunk";
        }
        ExpectCacheHoldsTrack(LoadCache(), *editor.ShownTrack(), c.name);
    }
    EXPECT_TRUE(box.notices.empty());
}

TEST_F(BeatGridPersistence, EditedGridMatchesTheAnalysisFunctionsAndComesBackFromTheFile) {
    BuildFileMix();
    editor.OpenMixTrack(1);
    MixTrack& t = *editor.ShownTrack();
    // The grid the analysis found lies on the clicks.
    EXPECT_NEAR(t.beatGrid.bpm, 174.0f, 0.1f);
    const float bar = 240.0f / t.beatGrid.bpm;
    const double origin = t.beatGrid.firstBeatTime + t.beatGrid.gridOffset;
    // The remainder is the signed distance to the nearest whole beat, so an origin many beats away
    // from the first click still passes; only the phase counts.
    EXPECT_NEAR(std::remainder(origin - test::kClickFirstBeat, 60.0 / t.beatGrid.bpm), 0.0, 0.02);

    // A bar is four beats, 240 / 174 = 1.379 s, so this anchor lies at about 100.414 s. The later
    // shift of 0.01 s makes the expected origin 100.424 s, and the tempo change in between must
    // not move it.
    AnchorAt(100.0 + 0.3 * bar);
    editor.SetGridAtAnchor();
    // Copied between the two edits: these are the sections that the tempo change then snaps to the
    // new bars, and the expected list is made from them.
    std::vector<TrackSection> edited = t.beatGrid.sections;
    editor.SetBpm(176.0f);
    editor.ShiftGrid(0.01f);

    TrackAnalysis want;
    want.bpm = 176.0f;
    want.firstBeatTime = t.beatGrid.firstBeatTime;
    want.GenerateUniform(t.duration, 4);
    want.gridOffset = t.beatGrid.gridOffset;
    EXPECT_NEAR(t.beatGrid.firstBeatTime + t.beatGrid.gridOffset, 100.0 + 0.3 * bar + 0.01, 1e-4);
    EXPECT_EQ(t.beatGrid.GetBeatTimes(), want.GetBeatTimes());
    // The saved sections go in only after the tempo, origin and offset are set, because
    // QuantizeSectionsToBars has to snap them to the bars of the final grid.
    want.sections.mutate() = edited;
    want.QuantizeSectionsToBars(t.duration);
    EXPECT_EQ(t.beatGrid.sections, want.sections);

    // Built from the file again, so nothing comes from the edited track in memory. Origin and
    // offset are compared as a sum, since only their total has to survive the way through the
    // file.
    const MixTrack rebuilt = BuildMixTrackFromFile(path, nullptr, true, &model.doc.genreProfile);
    EXPECT_EQ(rebuilt.beatGrid.bpm, 176.0f);
    EXPECT_TRUE(rebuilt.userVerified);
    EXPECT_NEAR(rebuilt.beatGrid.firstBeatTime + rebuilt.beatGrid.gridOffset,
                t.beatGrid.firstBeatTime + t.beatGrid.gridOffset, 1e-4);
    const std::vector<float> a = rebuilt.beatGrid.GetBeatTimes();
    const std::vector<float> b = t.beatGrid.GetBeatTimes();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4) << i;
    ASSERT_EQ(rebuilt.beatGrid.sections.size(), t.beatGrid.sections.size());
    for (std::size_t i = 0; i < a.size() && i < t.beatGrid.sections.size(); ++i) {
        EXPECT_EQ(rebuilt.beatGrid.sections[i].type, t.beatGrid.sections[i].type);
        EXPECT_NEAR(rebuilt.beatGrid.sections[i].startTime, t.beatGrid.sections[i].startTime, 1e-4);
    }

    // A fresh analysis of the file keeps the verified grid.
    const AnalysisResult again = test::RunOneJob(test::FullJobFor(path));
    (void)again;
    // Only what the job leaves in the cache counts: still 176 BPM and the shifted origin, although
    // the same audio was read as about 174 at the start.
    const AudioAnalysisCache after = LoadCache();
    EXPECT_EQ(after.bpm, 176.0f);
    EXPECT_TRUE(after.userVerified);
    EXPECT_NEAR(after.firstBeatTime, t.beatGrid.firstBeatTime + t.beatGrid.gridOffset, 1e-4);
}

TEST_F(BeatGridPersistence, MixEditIsOneStepThatMovesTheTrainLikeTheModelAndUndoRewritesTheCache) {
    BuildFileMix();
    MixModel reference;
    BuildFileMix(reference);
    editor.OpenMixTrack(1);
    // 0.3 of a bar, about 0.41 s at 174 BPM. A shift by whole bars would leave the bar phase as it
    // was and give the track no reason to move.
    const float shift = 0.3f * 240.0f / editor.ShownTrack()->beatGrid.bpm;
    const std::vector<float> before = test::TrackStarts(model);
    editor.ShiftGrid(shift);
    EXPECT_EQ(Labels(), std::vector<std::string>{"Shift Grid"});
    EXPECT_TRUE(model.doc.tracks[1].bodyUserEdited);

    // The model's own steps on the same mix.
    reference.MarkBodyUserEdited(1);
    reference.doc.tracks[1].beatGrid.gridOffset += shift;
    // The starts are noted before RecalcTrackStart moves anything, because CompensateEditedBodies
    // needs the positions from before the train moved. Taken later, they would hide the very
    // movement it has to make up for.
    std::map<std::int32_t, float> starts;
    for (std::int32_t i = 0; i < 3; ++i) starts[i] = reference.doc.tracks[static_cast<std::size_t>(i)].startTime;
    reference.RecalcTrackStart(1);
    reference.AdjustTrackAfterGridEdit(1, shift);
    reference.RefreshTrackJunctions(1);
    reference.InvalidateTransitions();
    reference.CompensateEditedBodies(starts);
    const std::vector<float> after = test::TrackStarts(model);
    EXPECT_EQ(after, test::TrackStarts(reference));
    EXPECT_NE(after, before) << "the edited track moved onto its predecessor's bar grid";
    EXPECT_TRUE(model.ValidateGridPhase().empty());

    // Undo with the editor open: the host persists the restored track.
    const float restoredOrigin = fileTrack.beatGrid.firstBeatTime + fileTrack.beatGrid.gridOffset;
    ASSERT_TRUE(model.Undo());
    // Cleared first, so that the flag seen afterwards was raised by PersistShownTrack and is not
    // left over from ShiftGrid.
    editor.recalcDdNeeded = false;
    editor.PersistShownTrack();
    EXPECT_TRUE(editor.recalcDdNeeded);
    const AudioAnalysisCache cache = LoadCache();
    EXPECT_NEAR(cache.firstBeatTime, restoredOrigin, 1e-5);
    EXPECT_EQ(cache.userVerified, fileTrack.userVerified);
    EXPECT_EQ(test::TrackStarts(model), before);
}

TEST_F(BeatGridPersistence, LibraryEditsStayOutOfTheMix) {
    BuildFileMix();
    const test::UndoableMixState mixBefore = test::CaptureUndoableState(model);
    editor.OpenLibraryTrack(fileTrack);
    int analysisChanges = 0;
    // The callback is told whether the analysis changed: the tempo and the shift count, the cue
    // does not, which makes two for three edits.
    editor.onChange = [&](bool analysis) { analysisChanges += analysis ? 1 : 0; };
    editor.SetBpm(170.0f);
    editor.ShiftGrid(0.01f);
    AnchorAt(30.0);
    editor.AddCue(0);
    EXPECT_EQ(analysisChanges, 2);
    EXPECT_FALSE(model.CanUndo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(mixBefore, test::CaptureUndoableState(model))), "");
    EXPECT_FALSE(editor.ShownTrack()->bodyUserEdited) << "library edits mark no body";
    EXPECT_EQ(LoadCache().bpm, 170.0f) << "the file has the edit all the same";
}

TEST_F(BeatGridPersistence, FailedWritesAreShownOnceAndTheEditStands) {
    BuildFileMix();
    editor.OpenMixTrack(1);
    // A folder where the cache file was: nothing can be written there, not even as root.
    std::filesystem::remove(cacheFile);
    // The inner folder keeps the outer one from being empty, so a plain remove cannot clear the
    // way for the file either.
    std::filesystem::create_directories(cacheFile + "/in-the-way");
    editor.SetBpm(172.0f);
    editor.ShiftGrid(0.01f);
    AnchorAt(30.0);
    editor.AddCue(-1);
    EXPECT_EQ(editor.ShownTrack()->beatGrid.bpm, 172.0f) << "the edit stands in memory";
    EXPECT_EQ(Labels().size(), 3u);
    ASSERT_EQ(box.notices.size(), 1u) << "one notice per file";
    EXPECT_NE(box.notices[0].text.find(path), std::string::npos);
    EXPECT_EQ(box.notices[0].icon, kMessageBoxIconWarning);
    EXPECT_TRUE(log.Contains("WARN")) << log.Text();
}

TEST_F(BeatGridPersistence, EditsOfATrackWhoseFileIsMissingWriteNoCache) {
    BuildFileMix();
    // Relinked to a file that is not there, in a folder that is.
    const std::string gone = home.Root() + "/music/gone.wav";
    model.doc.tracks[1].filepath = gone;
    model.doc.tracks[1].mediaStatus = kMediaMissing;
    editor.OpenMixTrack(1);
    editor.SetBpm(172.0f);
    AnchorAt(30.0);
    editor.AddCue(-1);
    EXPECT_EQ(editor.ShownTrack()->beatGrid.bpm, 172.0f) << "the edit stands in the mix";
    // Searches the whole home folder by part of the name, so a cache or a temporary file made for
    // the missing track is found under whatever extension or folder it was written.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Root())) {
        EXPECT_EQ(entry.path().filename().string().find("gone"), std::string::npos) << entry.path();
    }
    EXPECT_TRUE(box.notices.empty()) << "nothing failed";
}

TEST_F(BeatGridPersistence, CacheDamagedBetweenTwoEditsDoesNotStopTheNext) {
    BuildFileMix();
    editor.OpenMixTrack(1);
    editor.SetBpm(172.0f);
    std::string bytes = test::ReadFileBytes(cacheFile);
    // Overwrites up to 64 leading bytes and keeps the length, so the file is still there and
    // readable but its beginning makes no sense; a shorter file is overwritten whole.
    for (std::size_t i = 0; i < 64 && i < bytes.size(); ++i) bytes[i] = '\xAB';
    test::WriteFileBytes(cacheFile, bytes);
    editor.SetBpm(173.0f);
    EXPECT_EQ(editor.ShownTrack()->beatGrid.bpm, 173.0f);
    EXPECT_TRUE(log.Contains("WARN")) << "the cache says what it found";
    const AudioAnalysisCache cache = LoadCache();
    // Two outcomes are right: no analysis in the file, or the new 173 BPM. An analysis with 172
    // would be the grid from before the damage.
    EXPECT_TRUE(!cache.hasAnalysis || cache.bpm == 173.0f) << "never the grid of before the damage";

    // A cache file that went missing is made again by the next edit, holding it.
    std::filesystem::remove(cacheFile);
    editor.SetBpm(171.0f);
    EXPECT_EQ(LoadCache().bpm, 171.0f);
    EXPECT_TRUE(box.notices.empty()) << "nothing failed";
}

TEST_F(BeatGridPersistence, PersistingTracksSkipsIdsNoLongerInTheMix) {
    BuildFileMix();
    MixTrack& t = model.doc.tracks[1];
    t.beatGrid.bpm = 175.0f;  // as an undo would leave it
    t.beatGrid.GenerateUniform(t.duration, 4);
    int changes = 0;
    editor.onChange = [&changes](bool) { ++changes; };
    // The unknown id stands before the real one, so a call that gave up at it would leave the file
    // at its old tempo and fail the check below.
    editor.PersistTracksToCache({987654, t.trackId});
    const AudioAnalysisCache cache = LoadCache();
    EXPECT_EQ(cache.bpm, 175.0f);
    EXPECT_EQ(cache.userVerified, t.userVerified) << "the track's own verified mark";
    EXPECT_EQ(changes, 0) << "nothing else happens";
    EXPECT_FALSE(model.CanUndo());
}

TEST_F(BeatGridPersistence, LibraryTrackReloadsAfterItsAnalysis) {
    editor.OpenLibraryTrack(fileTrack);
    editor.ShiftGrid(0.01f);  // the file now holds a grid the shown copy also has
    MixTrack stale = *editor.ShownTrack();
    // A marker set in memory only: as long as the shown key reads "stale" no reload has happened,
    // and the key of fileTrack shows that the track was built from the file.
    stale.key = "stale";
    editor.OpenLibraryTrack(stale);
    // The list names the files just analysed. Without the shown path the call returns false and
    // changes nothing; with it in any place, here the second, the track is replaced.
    EXPECT_FALSE(editor.ReloadLibraryTrackAfterAnalysis({"/music/other.wav"}, nullptr, &model.doc.genreProfile));
    EXPECT_EQ(editor.ShownTrack()->key, "stale");
    EXPECT_TRUE(editor.ReloadLibraryTrackAfterAnalysis({"/music/other.wav", path}, nullptr, &model.doc.genreProfile));
    EXPECT_EQ(editor.ShownTrack()->key, fileTrack.key) << "built again from the file";
    EXPECT_EQ(editor.libraryModel->GetTrackCount(), 1u);
    EXPECT_TRUE(log.Contains("BeatGrid preview: reloaded after reanalyze"));
    // A mix track is never replaced.
    BuildFileMix();
    editor.OpenMixTrack(1);
    EXPECT_FALSE(editor.ReloadLibraryTrackAfterAnalysis({path}, nullptr, &model.doc.genreProfile));
}

}  // namespace
}  // namespace qrtn
