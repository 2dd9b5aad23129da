/*
 * Checks how audio files enter the mix: singly, as a list, or through the drop queue that takes
 * one path per call. The tests write small audio files, give some of them a cached analysis,
 * import them, and then compare the model, the undo labels, the notices and the number of queued
 * analysis jobs. All of them share one fixture whose pool holds jobs without running them, so a
 * file without analysis stays pending for the whole test. The last tests cover the engine hooks
 * used without a coordinator and the call that queues analysis for tracks still lacking one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "audio/engine/AudioEngine.h"
#include "audio/files/PeakFileIo.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "project/AnalysisFlowFixture.h"
#include "project/EngineMixAudioHooks.h"
#include "project/TrackImport.h"
#include "support/BrokenMix.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::UndoLabels;

// Adds to the analysis fixture the pool that imports queue into, plus helpers for files with a
// cached analysis, a mix of four tracks and a filled drop queue.
class TrackImportTest : public test::AnalysisFlowTest {
protected:
    void SetUp() override {
        AnalysisFlowTest::SetUp();
        services.pool = &pool;  // never started: queued jobs stay countable
    }

    // A tone whose cache holds an analysis at bpm for the dnb profile.
    std::string Analysed(const std::string& name, float bpm, bool verified = false) {
        const std::string path = Tone(name);
        CachedAnalysis a;
        a.bpm = bpm;
        a.key = "4A";
        // Three beats one period apart, agreeing with bpm and the first beat: at 174 they fall at
        // about 0.5, 0.845 and 1.190 seconds.
        a.beats = {0.5f, 0.5f + 60.0f / bpm, 0.5f + 120.0f / bpm};
        a.firstBeatTime = 0.5f;
        a.userVerified = verified;
        a.genreProfileId = "dnb";
        a.genreProfileVersion = 1;
        EXPECT_TRUE(UpdateCachedAnalysisForPath(path, a));
        return path;
    }

    // Tracks m0 to m3 start at 0, 200, 400 and 600 seconds. Tests use their order to see where an
    // import landed and whether a refusal left the mix as it was.
    void FourTrackMix() {
        for (int i = 0; i < 4; ++i) AddTrack("/music/m" + std::to_string(i) + ".flac", 200.0f * i);
    }

    // What the drop handler does: one edit and one snapshot for the drop, undo off until the
    // queue ends.
    void Drop(const std::vector<std::string>& paths, std::int32_t at) {
        // The snapshot has to be taken before undo is suppressed: it is the single "Add Tracks"
        // step that covers every file of the drop, and the one a drop of nothing but refusals
        // gives back.
        model.BeginEdit();
        model.ForceSaveState("Add Tracks");
        model.suppressUndo = true;
        ImportQueue& q = state.importQueue;
        q.active = true;
        q.undoSuppressed = true;
        q.paths = paths;
        q.startIndex = at;
        q.nextInsertIndex = at;
        // Taken before the first file goes in, so it holds the size of the mix as the drop found
        // it.
        q.trackCountAtFill = static_cast<std::int32_t>(model.GetTrackCount());
    }

    std::vector<std::string> Paths() const {
        std::vector<std::string> out;
        for (const MixTrack& t : model.doc.tracks) out.push_back(t.filepath);
        return out;
    }

    // Declared after the base fixture's members, so it is destroyed before them.
    AnalysisThreadPool pool;
};

// The profile's limits are inclusive, and the kind of refusal depends on who vouched for the
// tempo: a verified one leaves a pending question, a merely cached one raises a warning notice.
TEST_F(TrackImportTest, TempoOutsideTheProfileIsRefusedAndTheUserHearsOfIt) {
    QRTN_REQUIRE_TOOLS("sox");
    struct Case {
        const char* name;
        float bpm;
        bool verified;
        bool accepted;
    };
    // Read from the model so that the edge cases follow the profile if its limits change.
    const float min = model.doc.genreProfile.bpmMin;
    const float max = model.doc.genreProfile.bpmMax;
    const std::vector<Case> cases = {
        {"verified at 128", 128.0f, true, false},
        {"cached at 128", 128.0f, false, false},
        {"at the minimum", min, false, true},
        {"at the maximum", max, true, true},
        {"just below the minimum", std::nextafter(min, 0.0f), false, false},
    };
    // Numbers the files, so each case gets its own path and cannot pick up the analysis cached for
    // an earlier one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // The check and the notices outlive an iteration, so both are reset; otherwise a refusal
        // would show up in the next case.
        state.profileCheck = ProfileCheck{};
        box.notices.clear();
        const std::size_t before = model.GetTrackCount();
        const std::string path = Analysed("case" + std::to_string(n++) + ".wav", c.bpm, c.verified);
        const std::int32_t index = ImportTrackIntoMix(services, path, -1);
        if (c.accepted) {
            ASSERT_EQ(index, static_cast<std::int32_t>(before));
            EXPECT_EQ(model.GetTrack(index)->bpm, c.bpm);
            EXPECT_TRUE(box.notices.empty());
            EXPECT_EQ(state.profileCheck.state, kProfileCheckIdle);
            continue;
        }
        EXPECT_EQ(index, -1);
        EXPECT_EQ(model.GetTrackCount(), before);
        EXPECT_TRUE(log.Contains("Import rejected: verified/cached BPM "));
        // Both refusals leave the mix unchanged and log the same line. They differ in that exactly
        // one of the two channels, the pending check or the notice box, is used.
        if (c.verified) {
            // The user is asked whether to detect the tempo again.
            EXPECT_EQ(state.profileCheck.state, kProfileCheckPending);
            EXPECT_EQ(state.profileCheck.path, path);
            EXPECT_EQ(state.profileCheck.bpm, c.bpm);
            EXPECT_TRUE(box.notices.empty());
        } else {
            EXPECT_EQ(state.profileCheck.state, kProfileCheckIdle);
            ASSERT_EQ(box.notices.size(), 1u);
            EXPECT_EQ(box.notices[0].icon, kMessageBoxIconWarning);
        }
    }
    // No case needs a job: accepted files bring their analysis along, and refused ones are not
    // sent for detection before the user answers.
    EXPECT_EQ(pool.QueueSize(), 0u);
}

// One read of the cache per imported track; what the library adds goes back in one write.
TEST_F(TrackImportTest, AnImportReadsTheCacheOnceAndWritesItBackOnce) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::vector<TrackCue> cues = {TrackCue{.time = 4.0, .hotSlot = 0, .name = "A"}};
    const std::vector<TrackSection> sections = {test::MakeSection(kSectionIntro, 0.0f, 10.0f),
                                                test::MakeSection(kSectionDrop, 10.0f, 20.0f)};
    const std::string full = Analysed("full.wav", 174.0f);
    ASSERT_TRUE(UpdateCachedSections(full, sections, SectionWriteSource::UserData));
    ASSERT_TRUE(UpdateCachedCues(full, cues));
    // Analysis and cues in the cache, the sections only in the library.
    const std::int64_t id = AddRow(Path("partial.wav"), 174.0f, "4A");
    // The library row has one section from 0 to 20 seconds that the cache lacks, which is what
    // makes the second case write.
    ASSERT_TRUE(db.UpdateVerifiedGrid(id, 174.0, "4A", false, 0.0f, 0.5f, R"([{"t":3,"s":0.000000,"e":20.000000}])"));
    const std::string partial = Analysed("partial.wav", 174.0f);
    ASSERT_TRUE(UpdateCachedCues(partial, cues));

    struct Case {
        std::string path;
        std::uint64_t writes;
        std::size_t sections;
    };
    // The complete cache costs no write and yields its 2 sections; the partial one costs a single
    // write and yields the library's 1.
    for (const Case& c : {Case{full, 0, 2}, Case{partial, 1, 1}}) {
        // The counters keep running, so only the difference across the import counts. The cache
        // files written during setup fall outside it.
        const PeakFileOpenCounts before = CountPeakFileOpens();
        const std::int32_t index = ImportTrackIntoMix(services, c.path, -1);
        const PeakFileOpenCounts after = CountPeakFileOpens();
        ASSERT_GE(index, 0) << c.path;
        EXPECT_EQ(after.reads - before.reads, 1u) << c.path;
        EXPECT_EQ(after.writes - before.writes, c.writes) << c.path;
        const MixTrack& t = *model.GetTrack(index);
        EXPECT_EQ(t.beatGrid.sections.size(), c.sections) << c.path;
        EXPECT_EQ(t.cueMarkers, cues) << c.path;
    }
    // The write back kept the cues and added the library's sections to the analysis.
    std::vector<TrackSection> stored;
    ASSERT_TRUE(LoadSectionsOnly(partial, stored));
    EXPECT_EQ(stored.size(), 1u);
    std::vector<TrackCue> storedCues;
    ASSERT_TRUE(LoadCues(partial, storedCues));
    EXPECT_EQ(storedCues, cues);
    CachedAnalysis analysis;
    ASSERT_TRUE(LoadAnalysisOnly(partial, analysis));
    EXPECT_EQ(analysis.bpm, 174.0f);
}

// Runs the same drop with and without cached analyses: order, undo and the pace of one file per
// call must not differ, only the jobs and the pending marks.
TEST_F(TrackImportTest, ADropOfThreeFilesLandsTogetherInOrderOnePerFrame) {
    QRTN_REQUIRE_TOOLS("sox");
    for (const bool analysed : {true, false}) {
        SCOPED_TRACE(analysed ? "analysed files" : "files without analysis");
        // The second round starts from an empty mix, an empty history and undo switched on, so
        // nothing checked below can be left over from the first.
        model.ClearAll();
        model.ClearUndoHistory();
        model.suppressUndo = false;
        FourTrackMix();
        std::vector<std::string> files;
        for (int i = 0; i < 3; ++i) {
            // The prefixes a and u keep the rounds on separate paths. Shared names would give the
            // second round the analyses cached by the first.
            const std::string name = (analysed ? "a" : "u") + std::to_string(i) + ".wav";
            files.push_back(analysed ? Analysed(name, 174.0f) : Tone(name));
        }
        // Nothing drains the pool between rounds, so the jobs are counted from this baseline.
        const std::size_t queued = pool.QueueSize();
        Drop(files, 2);
        for (std::size_t frame = 0; frame < files.size(); ++frame) {
            ImportNextQueuedPath(services);
            // Four tracks plus the one just placed makes 5 on the first call, then 6 and 7. Each
            // file goes to the slot after the previous one: 2, 3, 4.
            ASSERT_EQ(model.GetTrackCount(), 5 + frame);
            EXPECT_EQ(model.GetTrack(static_cast<std::int32_t>(2 + frame))->filepath, files[frame]);
        }
        EXPECT_EQ(Paths(), (std::vector<std::string>{"/music/m0.flac", "/music/m1.flac", files[0], files[1],
                                                     files[2], "/music/m2.flac", "/music/m3.flac"}));
        EXPECT_FALSE(state.importQueue.active);
        EXPECT_FALSE(model.suppressUndo);
        EXPECT_EQ(model.lastChangeKind, MixChangeKind::TrackAdded);
        EXPECT_EQ(UndoLabels(model), std::vector<std::string>{"Add Tracks"});
        EXPECT_EQ(pool.QueueSize() - queued, analysed ? 0u : 3u);
        for (std::int32_t i = 2; i <= 4; ++i) EXPECT_EQ(model.GetTrack(i)->analysisPending, !analysed);
    }
    // Three files in each of two rounds: the audio is requested whether or not an analysis was
    // cached.
    EXPECT_EQ(audio.ensured.size(), 6u);
}

// An unanalysed file appended behind the train skips the full positioning pass: what it leaves
// must be what that pass leaves, whatever the train held before.
TEST_F(TrackImportTest, AWaitingFileAppendedBehindTheTrainStandsWhereTheFullPassPutsIt) {
    QRTN_REQUIRE_TOOLS("sox");
    struct Layout {
        std::vector<float> starts;
        std::vector<std::tuple<std::int32_t, float, float, float>> items;
        // Exact float comparison is intended: the shortcut has to give the same values as the full
        // pass, not nearly the same.
        bool operator==(const Layout&) const = default;
    };
    const auto layout = [&] {
        Layout l;
        for (const MixTrack& t : model.doc.tracks) l.starts.push_back(t.startTime);
        for (const TrackItem& i : model.doc.items) l.items.emplace_back(i.trackIndex, i.startTime, i.length, i.offsetInTrack);
        return l;
    };
    // Both files serve all three trains. They stay without analysis because no job in the pool
    // runs.
    const std::vector<std::string> files = {Tone("w0.wav"), Tone("w1.wav", 12.0f)};
    for (const char* train : {"empty", "analysed", "analysed then waiting"}) {
        SCOPED_TRACE(train);
        model.ClearAll();
        model.ClearUndoHistory();
        if (std::string(train) != "empty") FourTrackMix();
        if (std::string(train) == "analysed then waiting") {
            test::MixBuilder(model).Track({.bpm = 0.0f, .start = 900.0f, .path = "/music/waiting.flac"});
            // The added waiting track is settled by a full pass first, so a later difference can
            // come only from the two imports.
            model.RecalculateAllPositions();
        }
        int passes = 0;
        // Set after the train is built, so passes counts the imports alone.
        model.onPositionsRecalculated = [&] { ++passes; };
        for (const std::string& file : files) {
            const auto count = static_cast<std::int32_t>(model.GetTrackCount());
            ASSERT_EQ(ImportTrackIntoMix(services, file, -1), count);
            EXPECT_TRUE(model.GetTrack(count)->analysisPending);
            EXPECT_EQ(model.lastChangeKind, MixChangeKind::General);
        }
        // The callback still fires once per file, so its listeners hear of an appended file even
        // though the full pass is skipped.
        EXPECT_EQ(passes, 2);
        // Captured before the full pass runs. Taken after it, the comparison would match whatever
        // the import had done.
        const Layout appended = layout();
        model.RecalculateAllPositions();
        EXPECT_TRUE(appended == layout());
        // The callback refers to passes, which ends with this iteration, so it must not stay on
        // the model.
        model.onPositionsRecalculated = nullptr;
    }
}

// The same request for index 0 gives two results: unlocked, the file becomes the first track;
// locked, it goes behind the five tracks present, at index 5.
TEST_F(TrackImportTest, IndexZeroAppendsWhenTheFirstTrackIsLocked) {
    QRTN_REQUIRE_TOOLS("sox");
    FourTrackMix();
    const std::string first = Analysed("head.wav", 174.0f);
    const std::string second = Analysed("tail.wav", 174.0f);
    EXPECT_EQ(ImportTrackIntoMix(services, first, 0), 0);
    // A lone import takes its own snapshot, labelled "Add Track"; a drop's single snapshot reads
    // "Add Tracks".
    EXPECT_EQ(UndoLabels(model).back(), "Add Track");
    model.doc.firstTrackLocked = true;
    EXPECT_EQ(ImportTrackIntoMix(services, second, 0), 5);
    EXPECT_EQ(model.GetTrack(0)->filepath, first);
}

// When no file of a drop gets in, its snapshot would be an undo step that changes nothing, so the
// end of the queue removes it and leaves the earlier edit on top.
TEST_F(TrackImportTest, AQueueOfOnlyRefusalsTakesItsSnapshotBack) {
    QRTN_REQUIRE_TOOLS("sox");
    FourTrackMix();
    model.ForceSaveState("Earlier edit");
    const std::string slow = Analysed("slow.wav", 128.0f);
    const std::string junk = Path("junk.wav");
    test::WriteFileBytes(junk, "not audio at all");
    Drop({slow, junk}, -1);
    ImportNextQueuedPath(services);
    // A refusal uses up one path and does not end the queue. It closes with the second path, and
    // undo comes back with it.
    EXPECT_TRUE(state.importQueue.active);
    ImportNextQueuedPath(services);
    EXPECT_FALSE(state.importQueue.active);
    EXPECT_FALSE(model.suppressUndo);
    EXPECT_EQ(UndoLabels(model), std::vector<std::string>{"Earlier edit"});
    EXPECT_EQ(model.GetTrackCount(), 4u);
    ASSERT_EQ(box.notices.size(), 2u) << "the tempo refusal's notice, then the unreadable file's";
    EXPECT_EQ(box.notices[1].text.find("slow.wav"), std::string::npos) << "named once, by its own notice";
    EXPECT_NE(box.notices[1].text.find("junk.wav"), std::string::npos);
}

// An import is one edit, checked once its track stands placed: a fault after the append is
// caught, and a refusal takes back only the import's own step, once, whether the import stands
// alone or is a file of a queued drop.
TEST_F(TrackImportTest, ARefusedImportTakesBackOnlyItsOwnStep) {
    // Two faults are planted at different points of an import. Either must bring one refusal
    // naming the import's step, with the four tracks and the earlier undo step still in place.
    QRTN_REQUIRE_TOOLS("sox");
    const std::string file = Tone("late.wav");
    std::vector<std::string> refused;
    model.onEditRefused = [&refused](const MixModel::EditRefusal& e) { refused.push_back(e.edit); };
    bool breakAtMove = false;
    // Fires on the first order change while armed, which the move to index 1 causes after the
    // append. The flag is cleared before the damage is done, so the fault is planted once.
    model.changeListeners.push_back([&] {
        if (!breakAtMove || model.lastChangeKind != MixChangeKind::TrackOrder) return;
        breakAtMove = false;
        test::UnorderVolumeNodes(model, 0);
    });
    struct Case {
        const char* name;
        bool queued;
        const char* step;
    };
    for (const Case& c : {Case{"a fault made by the move after the append", false, "Add Track"},
                          Case{"a repeated clip id from the append, in a queued drop", true, "Add Tracks"}}) {
        SCOPED_TRACE(c.name);
        model.ClearAll();
        model.ClearUndoHistory();
        refused.clear();
        FourTrackMix();
        model.ForceSaveState("Earlier edit");
        model.NotifyChange(MixChangeKind::General, -1);
        if (c.queued) {
            // The next clip takes its id from this counter, so the appended file repeats the id of
            // the first clip.
            model.doc.nextItemId = model.doc.items[0].id;
            Drop({file}, 1);
            ImportNextQueuedPath(services);
            // The drop holds one file, so the refusal also ends the queue and restores undo.
            EXPECT_FALSE(state.importQueue.active);
            EXPECT_FALSE(model.suppressUndo);
        } else {
            // Armed this late so that building the four tracks cannot set it off.
            breakAtMove = true;
            EXPECT_EQ(ImportTrackIntoMix(services, file, 1), -1);
        }
        // Comparing the whole list also catches a second refusal for the same import.
        EXPECT_EQ(refused, std::vector<std::string>{c.step});
        EXPECT_EQ(Paths(), (std::vector<std::string>{"/music/m0.flac", "/music/m1.flac", "/music/m2.flac", "/music/m3.flac"}));
        EXPECT_EQ(UndoLabels(model), std::vector<std::string>{"Earlier edit"});
    }
}

TEST_F(TrackImportTest, FilesThatCannotBeReadAreNamedInOneNotice) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string text = Path("notes.mp3");
    test::WriteFileBytes(text, "these are my notes, not a song\n");
    const std::string empty = Path("empty.mp3");
    test::WriteFileBytes(empty, "");
    const std::string good = Tone("good.wav");
    // The return value counts the files placed, 1 of 3. The bad files around the good one show
    // that a failure does not stop the list.
    EXPECT_EQ(ImportTracksIntoMix(services, {text, good, empty}), 1);
    EXPECT_EQ(model.GetTrackCount(), 1u);
    ASSERT_EQ(box.notices.size(), 1u) << "one notice for the whole import";
    const auto& notice = box.notices[0];
    EXPECT_EQ(notice.icon, kMessageBoxIconWarning);
    EXPECT_EQ(notice.title, "import.failed.title");
    // Names appear without their folder, in import order, and the good file between them leaves no
    // gap.
    EXPECT_NE(notice.text.find("import.failed.unreadable\nnotes.mp3\nempty.mp3"), std::string::npos) << notice.text;
    EXPECT_EQ(notice.text.find("good.wav"), std::string::npos);

    // A drop's queue names its misses once, when it ends; a clean import says nothing.
    box.notices.clear();
    Drop({text, Tone("good2.wav"), empty}, -1);
    // Two of the three paths are taken, one of them already a miss, and the notice still waits for
    // the last.
    for (int i = 0; i < 2; ++i) ImportNextQueuedPath(services);
    EXPECT_TRUE(box.notices.empty()) << "not before the queue ends";
    ImportNextQueuedPath(services);
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_NE(box.notices[0].text.find("notes.mp3\nempty.mp3"), std::string::npos);
    box.notices.clear();
    EXPECT_EQ(ImportTracksIntoMix(services, {Tone("good3.wav")}), 1);
    EXPECT_TRUE(box.notices.empty());
}

// Calls the notice builder directly, so no audio tools are needed. Of bad0 to bad14 the first
// twelve, up to bad11, are named and the other three are only counted.
TEST_F(TrackImportTest, AMissNoticeNamesTwelveFilesAndCountsTheRest) {
    ImportMisses misses;
    for (int i = 0; i < 15; ++i) misses.unreadable.push_back("/music/bad" + std::to_string(i) + ".mp3");
    misses.unplaced.push_back("/music/refused.wav");
    NotifyImportMisses(services, misses);
    ASSERT_EQ(box.notices.size(), 1u);
    const std::string& text = box.notices[0].text;
    EXPECT_NE(text.find("bad11.mp3"), std::string::npos);
    EXPECT_EQ(text.find("bad12.mp3"), std::string::npos);
    EXPECT_NE(text.find("import.failed.more_fmt"), std::string::npos);
    // Files that were read but not placed get a section of their own after a blank line, and are
    // still named when the unreadable list was cut short.
    EXPECT_NE(text.find("\n\nimport.failed.unplaced\nrefused.wav"), std::string::npos) << text;
    box.notices.clear();
    NotifyImportMisses(services, ImportMisses{});
    EXPECT_TRUE(box.notices.empty());
}

// Covers a file with false contents, a missing path and a pipe, each refused with -1 and no job,
// then a queue that has to get past its bad first entry.
TEST_F(TrackImportTest, AnUnreadableFileIsSkippedAndTheQueueMovesOn) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string junk = Path("junk.wav");
    // Starts like a WAV file but holds nothing to decode, so a check of the first bytes alone
    // would let it through.
    test::WriteFileBytes(junk, "RIFF....WAVE");
    const std::string good = Tone("good.wav");
    EXPECT_EQ(ImportTrackIntoMix(services, junk, -1), -1);
    EXPECT_EQ(ImportTrackIntoMix(services, Path("missing.wav"), -1), -1);
    // A pipe under an audio name would block its reader: never a track, never a cache beside it.
    const std::string pipe = Path("pipe.wav");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(ImportTrackIntoMix(services, pipe, -1), -1);
    EXPECT_FALSE(std::filesystem::exists(pipe + ".qrtnpk"));
    EXPECT_EQ(pool.QueueSize(), 0u);

    Drop({junk, good}, -1);
    ImportNextQueuedPath(services);
    // The bad file uses up this call; the good one is not pulled forward into it.
    EXPECT_EQ(model.GetTrackCount(), 0u);
    ImportNextQueuedPath(services);
    ASSERT_EQ(model.GetTrackCount(), 1u);
    EXPECT_EQ(model.GetTrack(0)->filepath, good);
    // A track waiting for its analysis shows "..." as its key, and the one job in the pool belongs
    // to it.
    EXPECT_EQ(model.GetTrack(0)->key, "...");
    EXPECT_EQ(pool.QueueSize(), 1u);
    EXPECT_FALSE(state.importQueue.active);
}

}  // namespace
}  // namespace qrtn

namespace qrtn {
namespace {

// Without a playback coordinator the hooks drive the engine itself.
TEST_F(TrackImportTest, WithoutACoordinatorTheEngineIsStoppedAndLoadsTheImport) {
    // The hooks get no coordinator, so stopping and loading must both reach the engine they were
    // given.
    QRTN_REQUIRE_TOOLS("sox");
    AudioEngine engine;
    EngineMixAudioHooks hooks(nullptr, &engine);
    services.audio = &hooks;
    engine.Play();
    // Playback and a preview of track 3 are set up first, so that the stop has both to end; -1
    // then means no preview.
    engine.ExchangePreviewTrackIndex(3);
    hooks.StopPlaybackAndPreview();
    EXPECT_FALSE(engine.playing());
    EXPECT_EQ(engine.previewTrackIndex(), -1);

    const std::string path = Tone("loaded.wav");
    ASSERT_EQ(ImportTrackIntoMix(services, path, -1), 0);
    // The import itself loads the audio: nothing else in this test asks the engine for the path.
    EXPECT_NE(engine.FindAudioCache(path), nullptr);
}

}  // namespace
}  // namespace qrtn

namespace qrtn {
namespace {

// Only tracks without an analysis and without a queued job get one, once; a project load's set
// of first analyses starts afresh.
TEST_F(TrackImportTest, StartAnalysisQueuesEachUnanalysedTrackOnce) {
    // Four tracks cover the cases: 0 has an analysis, 1 needs one, 2 has no path, and 3 already
    // has a job from its import.
    QRTN_REQUIRE_TOOLS("sox");
    AddTrack("/music/done.flac");                                                   // analysed
    test::MixBuilder(model).Track({.bpm = 0.0f, .start = 300.0f, .path = "/music/new.flac"});  // no analysis
    test::MixBuilder(model).Track({.bpm = 0.0f, .start = 600.0f});
    model.doc.tracks.back().filepath.clear();  // nothing to read
    const std::string imported = Tone("imported.wav");
    ASSERT_EQ(ImportTrackIntoMix(services, imported, -1), 3);  // queues its own job
    ASSERT_EQ(pool.QueueSize(), 1u);
    // A made-up id that belongs to no track here, to show whether a call leaves the set alone or
    // starts it afresh.
    state.inFlightTrackIds = {999};

    test::LogCapture log;
    // Track 1 is the one that qualifies, so the pool goes from 1 job to 2. Outside a project load
    // the in-flight set is left as it was.
    EXPECT_EQ(StartAnalysisIfNeeded(services, false), 1);
    EXPECT_EQ(pool.QueueSize(), 2u);
    EXPECT_TRUE(model.GetTrack(1)->analysisPending);
    EXPECT_FALSE(model.GetTrack(2)->analysisPending);
    EXPECT_EQ(state.inFlightTrackIds, (std::unordered_set<std::int32_t>{999}));
    EXPECT_TRUE(log.Contains("StartAnalysisIfNeeded: queued 1 unanalyzed track(s) (fromProjectLoad=false)."));

    // A second call finds every job out already.
    EXPECT_EQ(StartAnalysisIfNeeded(services, false), 0);
    EXPECT_EQ(pool.QueueSize(), 2u);

    // A project load: pending marks cleared as a freshly read project has them.
    for (MixTrack& t : model.doc.tracks) t.analysisPending = false;
    test::LogCapture load;
    // With the marks cleared, tracks 1 and 3 both qualify again, although their earlier jobs still
    // sit in the pool. The set now holds exactly their ids, and 999 is gone.
    EXPECT_EQ(StartAnalysisIfNeeded(services, true), 2);
    EXPECT_EQ(state.inFlightTrackIds,
              (std::unordered_set<std::int32_t>{model.GetTrack(1)->trackId, model.GetTrack(3)->trackId}));
    EXPECT_TRUE(load.Contains("(fromProjectLoad=true)."));
}

// With nothing to queue, a project load still empties the in-flight set, so the stale id 7 must go
// while the log stays silent.
TEST_F(TrackImportTest, StartAnalysisOnAnAnalysedMixQueuesAndLogsNothing) {
    AddTrack("/music/a.flac");
    AddTrack("/music/b.flac", 200.0f);
    state.inFlightTrackIds = {7};
    test::LogCapture log;
    EXPECT_EQ(StartAnalysisIfNeeded(services, true), 0);
    EXPECT_EQ(pool.QueueSize(), 0u);
    EXPECT_TRUE(state.inFlightTrackIds.empty());
    EXPECT_FALSE(log.Contains("StartAnalysisIfNeeded"));
}

}  // namespace
}  // namespace qrtn
