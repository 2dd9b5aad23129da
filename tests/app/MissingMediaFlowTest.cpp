// The missing-media dialog's decision applied to a held project (located, skipped and removed
// rows, clips fitted to a shorter file, cancel), and replacing a mix track's file with its
// questions, its refusals and what it leaves alone.
#include "app/MissingMediaFlow.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppCore.h"
#include "app/ProjectSession.h"
#include "audio/files/PeakFileLocation.h"
#include "core/Locale.h"
#include "core/MessageBox.h"
#include "project/AnalysisFrame.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Row = ImGuiMissingMediaDialog::MissingTrack;
using Decision = ImGuiMissingMediaDialog::Decision;

// A mono 8 kHz file of the given length.
std::string WriteWav(const std::string& path, double seconds, int sampleRate = 8000, int channels = 1) {
    // The cast cuts the length to whole frames before the channel count is applied, so a stereo
    // file never ends in half a frame. 2.0 s at 8000 Hz mono gives 16000 zero samples.
    const std::vector<int16_t> samples(static_cast<std::size_t>(seconds * sampleRate) * channels, 0);
    fs::create_directories(fs::path(path).parent_path());
    test::WritePcm16Wav(path, samples, sampleRate, channels);
    return path;
}

MixTrack ProjectTrack(const std::string& path, float gridBpm, float bpm) {
    MixTrack t;
    t.filepath = path;
    t.duration = 240.0f;
    t.beatGrid.bpm = gridBpm;
    t.bpm = bpm;
    t.mediaStatus = kMediaMissing;
    return t;
}

// The offset counts seconds inside the source file, while the length counts seconds on the mix
// timeline. The two differ by the playback speed, which is what the fitting test below checks.
TrackItem Item(std::int32_t track, float offset, float length) {
    TrackItem item;
    item.trackIndex = track;
    item.offsetInTrack = offset;
    item.length = length;
    return item;
}

// Runs a ProjectSession without a window, a worker thread or a real file dialog. A test writes the
// hold, load, recovery and gate state directly, calls one step of the flow and checks what is
// left.
class MissingMediaFlowTest : public test::TempHomeTest {
protected:
    // Also called again in the middle of a test to get a fresh core and session, so it must set
    // everything that depends on them. Whoever calls it a second time has to drop the old session
    // first.
    void SetUp() override {
        core = std::make_unique<AppCore>();
        services.model = &core->mix;
        services.state = &core->analysis;
        services.pool = &core->analysisPool;
        ProjectSessionDeps deps;
        deps.core = core.get();
        deps.analysis = &services;
        deps.box = &box;
        deps.uiClock = [this] { return now; };
        // Accepts the command and throws it away, so the session sees a successful push although
        // nothing is loaded or saved.
        deps.pushWorker = [](WorkerCommand&&) { return true; };
        // Answers at once with the path the test put in chosen and counts the call. An empty path
        // plays the part of a cancelled dialog.
        deps.openAudioDialog = [this] {
            ++dialogs;
            return chosen;
        };
        deps.autosaveFolderOverride = home.Root() + "/autosave";
        session = std::make_unique<ProjectSession>(std::move(deps));
    }

    void Frames(int count) {
        for (int i = 0; i < count; ++i) session->StepReplaceTrack();
    }

    test::LogCapture log{0};
    std::unique_ptr<AppCore> core;
    AnalysisServices services;
    test::ScriptedMessageBox box;
    double now = 50.0;
    std::string chosen;
    int dialogs = 0;
    // Declared last so that it is destroyed first: it holds pointers to core, services and box,
    // and its callbacks read now, chosen and dialogs through the fixture.
    std::unique_ptr<ProjectSession> session;
};

// Clip lengths are timeline seconds, so the part of the file that is left has to be divided by the
// speed. The speed is the master tempo over the grid tempo, or over the track's own tempo when
// there is no grid, and 1 when either side is missing.
TEST(FitProjectItemsToDuration, TheTrackTempoAgainstTheMasterSetsTheSpeed) {
    struct Case {
        const char* name;
        float gridBpm;
        float bpm;
        float master;
        float speed;
    };
    // In the first row the grid's 170 wins over the track's 150: the speed is 174 / 170 = 1.0235,
    // and 2.0 s of file last about 1.954 s in the mix. In the second row 174 / 160 = 1.0875 gives
    // about 1.839 s.
    const Case cases[] = {
        {"grid tempo", 170.0f, 150.0f, 174.0f, 174.0f / 170.0f},
        {"track tempo without a grid", 0.0f, 160.0f, 174.0f, 174.0f / 160.0f},
        {"no tempo", 0.0f, 0.0f, 174.0f, 1.0f},
        {"no master tempo", 170.0f, 0.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectIO::ProjectData project;
        project.masterBPM = c.master;
        project.tracks = {ProjectTrack("/a.wav", c.gridBpm, c.bpm), ProjectTrack("/b.wav", 0, 0)};
        // Against a 2.0 s file, the first clip starts past the end, the second starts inside and
        // runs over, and the third stays inside at the highest speed too: 1.0 + 0.5 * 1.0875 =
        // 1.54. The fourth belongs to track 1 and must not be touched by a fit of track 0.
        project.items = {Item(0, 10.0f, 50.0f), Item(0, 0.0f, 100.0f), Item(0, 1.0f, 0.5f), Item(1, 10.0f, 50.0f)};
        FitProjectItemsToDuration(project, 0, 2.0f);
        // Past the file's end: 0.05 s before it, 0.05 s of track long.
        EXPECT_FLOAT_EQ(project.items[0].offsetInTrack, 1.95f);
        EXPECT_FLOAT_EQ(project.items[0].length, 0.05f / c.speed);
        // Reaching past it: cut at the end.
        EXPECT_FLOAT_EQ(project.items[1].offsetInTrack, 0.0f);
        EXPECT_FLOAT_EQ(project.items[1].length, 2.0f / c.speed);
        // Inside it, and another track's clip: unchanged.
        EXPECT_FLOAT_EQ(project.items[2].length, 0.5f);
        EXPECT_FLOAT_EQ(project.items[3].offsetInTrack, 10.0f);
        EXPECT_FLOAT_EQ(project.items[3].length, 50.0f);
    }
}

// One call gets a row of each kind: located and readable, skipped, removed, located but
// unreadable, and an index past the last track. Track 4 has no row at all and must stay missing.
TEST_F(MissingMediaFlowTest, RowsLocateSkipAndRemoveTracksOfTheHeldProject) {
    const std::string shorter = WriteWav(home.Root() + "/found/a.wav", 2.0);
    auto project = std::make_shared<ProjectIO::ProjectData>();
    project->masterBPM = 174.0f;
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        project->tracks.push_back(ProjectTrack(std::string("/gone/") + name + ".wav", 174.0f, 174.0f));
    // This list runs parallel to tracks, with one entry per track index. It is sized here so that
    // the relink of track 0 has an entry to fill, which is checked below.
    project->sourceIdentities.resize(project->tracks.size());
    // Both clips start at 10 s. The one on track 0 has to be fitted to the 2.0 s file, while the
    // one on track 3 shows that an unreadable file leaves its clips alone.
    project->items = {Item(0, 10.0f, 50.0f), Item(3, 10.0f, 50.0f)};
    session->hold.project = project;
    session->hold.path = home.Root() + "/set.qrtx";
    session->hold.loadId = 9;
    session->recovery.filePath = "/autosave/kept.autosave.qrtx";

    auto row = [](std::int32_t index, const char* name) {
        Row r;
        r.trackIndex = index;
        r.fileName = name;
        r.storedPath = std::string("/gone/") + name;
        return r;
    };
    std::vector<Row> rows = {row(0, "a.wav"), row(1, "b.wav"), row(2, "c.wav"),
                             row(3, "d.wav"), row(5, "f.wav"), row(9, "z.wav")};
    rows[0].locatedPath = shorter;
    rows[1].skip = true;
    rows[2].remove = true;
    // Nothing is written at this path, so reading its length and format fails.
    rows[3].locatedPath = home.Root() + "/found/unreadable.wav";
    rows[4].remove = true;
    rows[5].remove = true;  // no such track: ignored

    // The indices to remove come back highest first, and the tracks are still in the list, so the
    // indices used below remain valid. Erasing 5 before 2 keeps the lower index right; the other
    // way round, old track 5 would have moved to 4.
    EXPECT_EQ(ApplyMissingMediaRows(*project, rows), (std::vector<std::int32_t>{5, 2}));
    const auto& t = project->tracks;
    EXPECT_EQ(t[0].filepath, shorter);
    EXPECT_EQ(t[0].mediaStatus, kMediaOnline);
    EXPECT_FLOAT_EQ(t[0].duration, 2.0f);
    EXPECT_EQ(t[0].sampleRate, 8000);
    EXPECT_EQ(t[0].channels, 1);
    EXPECT_EQ(t[0].sourceIdentity.sampleRate, 8000);
    EXPECT_EQ(project->sourceIdentities[0].channels, 1);
    // The clip began at 10 s, past the new end, so it is moved to 2.0 - 0.05 = 1.95.
    EXPECT_FLOAT_EQ(project->items[0].offsetInTrack, 1.95f);
    EXPECT_EQ(t[1].mediaStatus, kMediaOfflineIgnored);
    // A located file that cannot be read: the path and status change, nothing else.
    EXPECT_EQ(t[3].filepath, rows[3].locatedPath);
    EXPECT_EQ(t[3].mediaStatus, kMediaOnline);
    EXPECT_FLOAT_EQ(t[3].duration, 240.0f);
    EXPECT_FLOAT_EQ(project->items[1].offsetInTrack, 10.0f);
    EXPECT_EQ(t[4].mediaStatus, kMediaMissing);  // no row
    EXPECT_TRUE(log.Contains("MissingMedia: located 'a.wav' at '" + shorter + "'"));
    EXPECT_TRUE(log.Contains("MissingMedia: skipping 'b.wav' (OfflineIgnored)"));
    EXPECT_TRUE(log.Contains("MissingMedia: removing 'c.wav' from project"));
}

// Row 0 carries no choice and row 1 an explicit skip, and continuing must treat both the same way.
// Afterwards the hold is empty and recovery is no longer active, but the recovery path is kept,
// unlike after a cancel.
TEST_F(MissingMediaFlowTest, ContinuingWithUnresolvedRowsSkipsThemAndReleasesTheHold) {
    auto project = std::make_shared<ProjectIO::ProjectData>();
    project->tracks = {ProjectTrack("/gone/a.wav", 174, 174), ProjectTrack("/gone/b.wav", 174, 174)};
    session->hold.project = project;
    session->hold.path = home.Root() + "/set.qrtx";
    session->hold.loadId = 4;
    session->recovery.active = true;
    session->recovery.filePath = home.Root() + "/autosave/x.autosave.qrtx";
    std::vector<Row> rows(2);
    rows[0].trackIndex = 0;
    rows[1].trackIndex = 1;
    rows[1].skip = true;
    session->ResolveMissingMedia(rows, Decision::ContinueWithMissing);
    // Saved with the project, so the next open does not ask about them.
    EXPECT_EQ(project->tracks[0].mediaStatus, kMediaOfflineIgnored);
    EXPECT_EQ(project->tracks[1].mediaStatus, kMediaOfflineIgnored);
    EXPECT_FALSE(session->hold.Holds());
    EXPECT_TRUE(session->hold.path.empty());
    EXPECT_EQ(session->hold.loadId, 0u);
    EXPECT_FALSE(session->recovery.active);
    EXPECT_EQ(session->recovery.filePath, home.Root() + "/autosave/x.autosave.qrtx");

    // Without a held project the decision does nothing.
    session->ResolveMissingMedia(rows, Decision::Resolved);
    EXPECT_FALSE(session->hold.Holds());
}

// The open flow asks again only about tracks that were not skipped.
TEST_F(MissingMediaFlowTest, SkippedTracksAreNotAskedAboutAgain) {
    // The paths lie under the temporary home but are never created, so the open flow finds the
    // files missing by itself and no status has to be forced on it.
    auto project = std::make_shared<ProjectIO::ProjectData>();
    project->tracks = {ProjectTrack(home.Root() + "/gone/a.wav", 174, 174),
                       ProjectTrack(home.Root() + "/gone/b.wav", 174, 174)};
    const std::string path = home.Root() + "/set.qrtx";
    // Puts the session in the state of a running load with this id and path, as the result is
    // delivered by a direct call.
    session->load.loading = true;
    session->load.loadId = 5;
    session->load.path = path;
    session->OnProjectLoaded(project, path);
    ASSERT_TRUE(session->hold.Holds()) << "the open flow did not hold a project with missing files";
    ASSERT_EQ(session->load.missing.size(), 2u);
    // Continue with both unresolved: the dialog marks them skipped.
    std::vector<Row> rows = session->load.missing;
    for (Row& r : rows) r.skip = true;
    ApplyMissingMediaRows(*project, rows);

    // Clears what the first open left behind. Otherwise the checks at the end could not tell an
    // old hold or missing list from one made by the second open.
    session->hold = MissingMediaHold{};
    session->load.Reset();
    session->load.loading = true;
    session->load.loadId = 6;
    session->load.path = path;
    // The second open gets a copy that carries the skipped status over in memory. This checks how
    // the open flow treats the status, not how it is written to or read from a project file.
    session->OnProjectLoaded(std::make_shared<ProjectIO::ProjectData>(*project), path);
    EXPECT_FALSE(session->hold.Holds());
    EXPECT_FALSE(session->load.missingPending);
    EXPECT_TRUE(session->load.missing.empty());
}

// Cancelling drops the held project and forgets the recovery, but must not touch what the user
// still has: the autosave on disk, the current track and the undo history.
TEST_F(MissingMediaFlowTest, CancelDuringARecoveryKeepsTheMixAndTheAutosaveAndResumesTheGate) {
    const std::string autosave = home.Root() + "/autosave/Untitled-2.autosave.qrtx";
    test::WriteFileBytes(autosave, "{}");
    test::MixBuilder(core->mix).Track({});
    // Taken after the track is built, because building may leave undo steps of its own.
    const std::size_t undoDepth = core->mix.undoManager->UndoStack().size();
    session->hold.project = std::make_shared<ProjectIO::ProjectData>();
    session->hold.path = autosave;
    session->hold.loadId = 3;
    session->recovery = RecoveryLoad{true, autosave, 3, ""};
    // The gate has finished but still has the what's-new step pending, so ending the recovery has
    // to move it to WhatsNew and not leave it at Done.
    session->gate.state = StartupGateState::Done;
    session->gate.whatsNewPending = true;

    session->ResolveMissingMedia({}, Decision::Cancel);
    EXPECT_FALSE(session->hold.Holds());
    EXPECT_FALSE(session->recovery.active);
    EXPECT_TRUE(session->recovery.filePath.empty());
    EXPECT_EQ(session->recovery.loadId, 0u);
    EXPECT_EQ(session->gate.state, StartupGateState::WhatsNew);
    EXPECT_TRUE(fs::exists(autosave));
    EXPECT_EQ(core->mix.GetTrackCount(), 1u);
    EXPECT_EQ(core->mix.undoManager->UndoStack().size(), undoDepth);
    EXPECT_TRUE(log.Contains("MissingMedia: cancelled \xE2\x80\x94 keeping the current mix; discarded '" + autosave));
}

// ---- Replacing a track's file ----

class ReplaceTrackFileTest : public MissingMediaFlowTest {
protected:
    // The file is written once for the suite because it is large. The process id in the folder
    // name keeps test processes running side by side from deleting each other's file.
    static void SetUpTestSuite() {
        // Long and large enough for the library's admission test (90 s, 16 MiB for a WAV).
        valid_ = testing::TempDir() + "/qrtn-replace-" + std::to_string(::getpid()) + "/new - song.wav";
        // 96 s * 44100 frames * 2 channels * 2 bytes = 16,934,400 bytes, just above 16 MiB
        // (16,777,216). At 95 s it would be 16,758,000 bytes and fall short, so do not shorten it.
        WriteWav(valid_, 96.0, 44100, 2);
    }
    static void TearDownTestSuite() { fs::remove_all(fs::path(valid_).parent_path()); }

    void SetUp() override {
        MissingMediaFlowTest::SetUp();
        // Track 0 runs from 200 to 240 s together with track 1, which gives the pair a transition
        // that can be locked. The undo history is cleared at the end so that a test sees just its
        // own steps.
        test::MixBuilder(core->mix)
            .MasterBpm(174)
            .Track({.bpm = 174, .duration = 240, .start = 0})
            .Track({.bpm = 174, .duration = 240, .start = 200});
        oldPath = core->mix.GetTrack(0)->filepath;
        core->mix.ClearUndoHistory();
    }
    std::vector<std::string> Undo() const { return test::UndoLabels(core->mix); }

    static std::string valid_;
    std::string oldPath;
};
std::string ReplaceTrackFileTest::valid_;

// Each row ends without a replacement, at a different point: the lock question, the file dialog,
// the check of the file, or the duplicate question. The path, the undo list and the step must then
// be as before.
TEST_F(ReplaceTrackFileTest, TheQuestionsAndRefusalsLeaveTheTrackAsItWas) {
    enum class Pick { Cancelled, Small, UsedByTrack1 };
    struct Case {
        const char* name;
        bool locked;
        std::int32_t lockAnswer;
        Pick pick;
        int questions;
        int fileDialogs;
        const char* notice;  // key of the reason, or null
    };
    const Case cases[] = {
        {"locked, Cancel", true, kMessageBoxResultCancel, Pick::Cancelled, 1, 0, nullptr},
        {"locked, OK, dialog cancelled", true, kMessageBoxResultOk, Pick::Cancelled, 1, 1, nullptr},
        {"file too small", false, 0, Pick::Small, 0, 1, "replace.reason.too_small"},
        {"file used by another track, No", false, 0, Pick::UsedByTrack1, 1, 1, nullptr},
    };
    const std::string small = WriteWav(home.Root() + "/small.wav", 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session points into the core, so it goes first. SetUp replaces the core before the
        // session, and without these two resets the old session would outlive the core it uses.
        session.reset();
        core.reset();
        SetUp();
        if (c.locked) core->mix.ToggleTransitionLock(0);
        ASSERT_EQ(core->mix.HasLockedTransition(0), c.locked);
        // Removes whatever the lock toggle recorded, so that an entry found later can come from
        // the replacement alone.
        core->mix.ClearUndoHistory();
        if (c.pick == Pick::UsedByTrack1) core->mix.GetTrack(1)->filepath = valid_;
        chosen = c.pick == Pick::Small ? small : c.pick == Pick::UsedByTrack1 ? valid_ : "";
        dialogs = 0;
        // Assigned in place, so the session's pointer to the box stays good while the counts of
        // questions and notices start again at zero.
        box = test::ScriptedMessageBox{};

        session->RequestReplaceTrackFile(0);
        // The first frame asks about the lock if there is one. Without a lock it goes straight on
        // to the file dialog.
        Frames(1);
        if (c.locked) {
            ASSERT_TRUE(box.BoxOpen());
            EXPECT_EQ(box.shown.back().text, Tr("replace.locked_warning"));
            EXPECT_EQ(box.shown.back().buttons, kMessageBoxOkCancel);
            box.Answer(c.lockAnswer);
            Frames(2);
        }
        if (c.pick == Pick::UsedByTrack1) {
            // The duplicate question can come only once a file is picked, so it needs a frame of
            // its own after the dialog.
            Frames(1);
            ASSERT_TRUE(box.BoxOpen());
            EXPECT_EQ(box.shown.back().text, Tr("replace.duplicate_warning"));
            box.Answer(kMessageBoxResultNo);
            Frames(1);
        }
        EXPECT_EQ(static_cast<int>(box.shown.size()), c.questions);
        EXPECT_EQ(dialogs, c.fileDialogs);
        // Step 0 means that no replacement is in progress; a refusal that left another value would
        // block later requests.
        EXPECT_EQ(session->replace.step, 0);
        EXPECT_EQ(core->mix.GetTrack(0)->filepath, oldPath);
        EXPECT_TRUE(Undo().empty());
        if (c.notice != nullptr) {
            ASSERT_EQ(box.notices.size(), 1u);
            EXPECT_EQ(box.notices[0].text, std::string(Tr("replace.invalid_prefix")) + Tr(c.notice));
            EXPECT_EQ(box.notices[0].icon, kMessageBoxIconWarning);
            EXPECT_TRUE(log.Contains("Replace: invalid file rejected \xE2\x80\x94 "));
        } else {
            EXPECT_TRUE(box.notices.empty());
        }
    }
}

TEST_F(ReplaceTrackFileTest, AReplacementRelinksReanalysesAndKeepsTheOldCacheFile) {
    const std::string oldCache = ResolveCachePath(oldPath);
    ASSERT_FALSE(oldCache.empty());
    test::WriteFileBytes(oldCache, "cache of the old audio");
    // Set to values the replacement has to discard, since a key and a verified mark found for the
    // old audio say nothing about the new file.
    core->mix.GetTrack(0)->key = "8A";
    core->mix.GetTrack(0)->userVerified = true;
    chosen = valid_;

    session->RequestReplaceTrackFile(0);
    Frames(1);
    EXPECT_TRUE(box.shown.empty());  // no locked transition, no duplicate: no question
    const MixTrack& t = *core->mix.GetTrack(0);
    EXPECT_EQ(t.filepath, valid_);
    // Artist and title come from the file name "new - song.wav", split at the dash.
    EXPECT_EQ(t.artist, "new");
    EXPECT_EQ(t.title, "song");
    EXPECT_NEAR(t.duration, 96.0f, 0.01f);
    EXPECT_EQ(t.sampleRate, 44100);
    EXPECT_EQ(t.key, "...");
    EXPECT_FALSE(t.analyzed);
    EXPECT_FALSE(t.userVerified);
    EXPECT_FLOAT_EQ(t.bpm, 0.0f);
    EXPECT_TRUE(t.analysisPending);
    EXPECT_EQ(core->analysisPool.QueueSize(), 1u);
    // The relink must reuse the track's clip: zero would mean it was lost, two that the track was
    // added again.
    std::int32_t items = 0;
    for (const TrackItem& item : core->mix.doc.items) items += item.trackIndex == 0 ? 1 : 0;
    EXPECT_EQ(items, 1);
    // Path, tags, tempo and key change together under a single undo step, so the one Undo below
    // brings back both the old path and the key.
    EXPECT_EQ(Undo(), (std::vector<std::string>{"Replace track file"}));
    // Shared by every project and library row of that audio, maybe with a verified grid.
    EXPECT_TRUE(fs::exists(oldCache));

    core->mix.Undo();
    EXPECT_EQ(core->mix.GetTrack(0)->filepath, oldPath);
    EXPECT_EQ(core->mix.GetTrack(0)->key, "8A");
}

TEST_F(ReplaceTrackFileTest, RequestsOutOfRangeOrWhileBusyAreIgnoredAndABadIndexLeavesNoUndoEntry) {
    session->RequestReplaceTrackFile(-1);
    // The mix has two tracks, so 2 is the first index past the end.
    session->RequestReplaceTrackFile(2);
    EXPECT_EQ(session->replace.step, 0);
    box.otherModalOpen = true;
    session->RequestReplaceTrackFile(0);
    EXPECT_EQ(session->replace.step, 0);
    box.otherModalOpen = false;
    // No frame runs between the two requests, so the one for track 1 is still in progress when the
    // one for track 0 arrives and must not be overwritten.
    session->RequestReplaceTrackFile(1);
    session->RequestReplaceTrackFile(0);
    EXPECT_EQ(session->replace.trackIndex, 1);

    // Calls the replacement directly, past the range check of the request. With a bad index it
    // must return without leaving an empty undo step.
    session->ReplaceTrackFile(7, valid_, true);
    EXPECT_TRUE(Undo().empty());
    EXPECT_EQ(core->mix.GetTrack(0)->filepath, oldPath);
}

}  // namespace
}  // namespace qrtn
