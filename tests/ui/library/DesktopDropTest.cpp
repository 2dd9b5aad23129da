// Files and folders dragged from the desktop onto the window: into the library in library
// mode, refused during an audition, else imported into the mix one per frame as one step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "library/MediaDb.h"
#include "library/ScanOperationRegistry.h"
#include "model/MixModel.h"
#include "project/AnalysisFrame.h"
#include "project/ProjectIOWorker.h"
#include "core/Locale.h"
#include "support/BrokenMix.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"
#include "support/UndoLabels.h"
#include "ui/library/AuditionFixture.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {
namespace {

using test::CandidateFiles;
using test::CountOf;

// The English texts for one test; the texts the program had come back afterwards.
class DesktopDropTexts {
public:
    // The copy is made in the initialiser list, before the body changes the shared instance, so
    // the destructor can move the untouched state back even when a failed assertion leaves the
    // test early.
    DesktopDropTexts() : saved_(Locale::Instance()) {
        Locale::Instance().SetProgramFolder(test::SourceDir());
        Locale::Instance().LoadLanguage("en");
    }
    ~DesktopDropTexts() { Locale::Instance() = std::move(saved_); }

private:
    Locale saved_;
};

// A mix of three tracks with real library handlers around it. A test plays the part of the frame
// loop: Drop leaves the paths pending, HandleExternalFileDrop decides under a gate what becomes of
// them, and each ImportNextQueuedPath call then takes one file from the queue into the mix.
class DesktopDropTest : public test::TempHomeTest {
protected:
    // Runs once after the last test of the suite, because the tests share the generated tone
    // files.
    static void TearDownTestSuite() { CandidateFiles::Remove(); }
    void SetUp() override {
        QRTN_REQUIRE_TOOLS("sox");
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        mix.doc.genreProfile = FindGenreProfile("house");
        test::MixBuilder b(mix);
        b.MasterBpm(120.0f);
        for (int i = 0; i < 3; ++i) b.Track(test::At120(120.0f * static_cast<float>(i), {40.0f, 160.0f}));
        services.model = &mix;
        services.state = &state;
        deps.mix = &mix;
        deps.analysis = &services;
        deps.db = &db;
        deps.box = &box;
        deps.worker = worker.get();
        deps.scans = &scans;
        // The coordinates are ignored and the member is read at the time of the call, so a test
        // can choose another row after the handlers are built.
        deps.insertIndexAtPoint = [this](double, double) { return rowUnderCursor; };
        handlers = std::make_unique<LibraryHandlers>(deps);
    }
    // Only fills in the pending state; nothing is checked or imported until HandleExternalFileDrop
    // is called.
    void Drop(std::vector<std::string> paths) {
        ExternalDropState& drop = handlers->externalDrop();
        drop.droppedPaths = std::move(paths);
        drop.externalDropPending = true;
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> out;
        for (const MixTrack& t : mix.doc.tracks) out.push_back(t.filepath);
        return out;
    }

    MixModel mix;
    AnalysisAppState state;
    AnalysisServices services;
    MediaDb db;
    test::ScriptedMessageBox box;
    // Declared before the worker, which is built on a reference to these queues and so has to be
    // destroyed first.
    std::unique_ptr<WorkerQueues> queues = std::make_unique<WorkerQueues>();
    std::unique_ptr<ProjectIOWorker> worker = std::make_unique<ProjectIOWorker>(*queues);
    ScanOperationRegistry scans;
    LibraryHandlerDeps deps;
    // Comes after the objects that deps points to, so that it is destroyed before them.
    std::unique_ptr<LibraryHandlers> handlers;
    // Row 1 lies between the first and second tracks, so imported files are expected from index 1
    // on.
    std::int32_t rowUnderCursor = 1;
};

TEST_F(DesktopDropTest, ThreeFilesArriveOnePerFrameAtTheRowAsOneStep) {
    const std::vector<std::string> files = {CandidateFiles::Tone(220), CandidateFiles::Tone(330),
                                            CandidateFiles::Tone(440)};
    Drop(files);
    handlers->HandleExternalFileDrop({});
    std::vector<std::pair<std::int32_t, std::string>> seen;
    // Three passes are expected; the limit of five ends the loop if the import never finishes.
    for (int frame = 0; frame < 5 && handlers->onGetImportProgress().active; ++frame) {
        // Read before this frame's import, so current counts the files already done: 0, 1 and 2 of
        // 3.
        const ImportProgress p = handlers->onGetImportProgress();
        EXPECT_EQ(p.total, 3);
        seen.emplace_back(p.current, p.fileName);
        // Another drop waits while the import runs.
        ExternalDropGate gate;
        gate.blocked = state.importQueue.active;
        handlers->HandleExternalFileDrop(gate);
        ImportNextQueuedPath(services);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::int32_t, std::string>>{
                        {0, "tone220_44100.wav"}, {1, "tone330_44100.wav"}, {2, "tone440_44100.wav"}}));
    EXPECT_FALSE(handlers->onGetImportProgress().active);
    const auto paths = Paths();
    ASSERT_EQ(paths.size(), 6u);
    // The files keep the order of the drop, so the insertion row has to move on with each one: 1,
    // 2, 3.
    EXPECT_EQ((std::vector<std::string>{paths[1], paths[2], paths[3]}), files);
    EXPECT_EQ(test::UndoLabels(mix), std::vector<std::string>{"Drop files into mix"});
    EXPECT_FALSE(mix.suppressUndo);

    // The same files again: all in the mix already, nothing happens.
    Drop(files);
    handlers->HandleExternalFileDrop({});
    EXPECT_FALSE(state.importQueue.active);
    // Still the one label from the first drop: a drop that adds nothing must not leave an empty
    // undo step.
    EXPECT_EQ(test::UndoLabels(mix).size(), 1u);
}

// The files of a drop arrive over several frames as one edit, checked after the last: a fault
// in a later file is caught, and the refusal takes back the drop's own step, once.
TEST_F(DesktopDropTest, ARefusedDropTakesBackOnlyItsOwnStep) {
    const std::vector<std::string> files = {CandidateFiles::Tone(220), CandidateFiles::Tone(330),
                                            CandidateFiles::Tone(440)};
    std::vector<std::string> refused;
    mix.onEditRefused = [&refused](const MixModel::EditRefusal& e) { refused.push_back(e.edit); };
    // Zero matches no state of this mix, which starts with three tracks, so nothing is broken
    // until a count is set further down.
    std::size_t breakAtCount = 0;  // the track count at which the mix is broken
    test::BreakAtTrackCount(mix, breakAtCount);
    // The step that has to survive both refusals; an undo too many would remove it.
    mix.ForceSaveState("Earlier");
    mix.NotifyChange(MixChangeKind::General, -1);
    const std::vector<std::string> before = Paths();
    const auto dropAndRun = [&](std::vector<std::string> paths) {
        Drop(std::move(paths));
        handlers->HandleExternalFileDrop({});
        for (int frame = 0; frame < 5 && state.importQueue.active; ++frame) ImportNextQueuedPath(services);
        EXPECT_FALSE(state.importQueue.active);
        EXPECT_FALSE(mix.suppressUndo);
    };

    // A repeated clip id from the append of the only file.
    const std::int32_t nextItemId = mix.doc.nextItemId;
    // The next clip would get the id of the first existing one, which makes the duplicate.
    mix.doc.nextItemId = mix.doc.items[0].id;
    dropAndRun({files[0]});
    EXPECT_EQ(refused, std::vector<std::string>{"Drop files into mix"});
    EXPECT_EQ(Paths(), before);
    EXPECT_EQ(test::UndoLabels(mix), std::vector<std::string>{"Earlier"});
    // Put back so that the second drop can fail only through its own fault.
    mix.doc.nextItemId = nextItemId;

    // A fault made while the third file arrives.
    breakAtCount = before.size() + 3;
    dropAndRun(files);
    // One more entry than before: the second drop is refused once as a whole, not once per file.
    EXPECT_EQ(refused, (std::vector<std::string>{"Drop files into mix", "Drop files into mix"}));
    EXPECT_EQ(Paths(), before);
    EXPECT_EQ(test::UndoLabels(mix), std::vector<std::string>{"Earlier"});
}

TEST_F(DesktopDropTest, ADropWaitsForTheOpenBoxAndRefusesWhatCannotBeRead) {
    const DesktopDropTexts english;
    const std::string missing = home.Root() + "/gone.wav";
    // The bytes FF and FE never occur in UTF-8. The second escape ends only because n is not a hex
    // digit; a letter from a to f there would be read as part of it.
    const std::string notUtf8 = home.Root() + "/bad\xFF\xFEname.wav";
    const std::string notAudio = home.Root() + "/notes.mp3";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // drop. The file exists and fails only at decoding.
    std::ofstream(notAudio) << "not audio";
    // The one readable file stands between bad ones, so a refusal must not stop the rest from
    // being examined.
    Drop({notUtf8, CandidateFiles::Tone(550), missing, notAudio});
    ExternalDropGate gate;
    gate.blocked = true;  // a message box is open
    handlers->HandleExternalFileDrop(gate);
    // A blocked drop stays pending, and the next call without the block handles the same paths.
    EXPECT_TRUE(handlers->externalDrop().externalDropPending);
    EXPECT_FALSE(state.importQueue.active);
    test::LogCapture log;
    handlers->HandleExternalFileDrop({});
    EXPECT_FALSE(handlers->externalDrop().externalDropPending);
    ASSERT_TRUE(state.importQueue.active);
    EXPECT_EQ(state.importQueue.paths, std::vector<std::string>{CandidateFiles::Tone(550)});
    EXPECT_EQ(CountOf(log.Text(), "(file_not_found)"), 1);
    // This file does not exist either, but it is reported for its name alone, as the single
    // file_not_found above belongs to the other path.
    EXPECT_EQ(CountOf(log.Text(), "(name is not UTF-8)"), 1);
    EXPECT_EQ(CountOf(log.Text(), "Mix drop rejected: " + notAudio + " (duration<=0 / decode failed)"), 1);
    // One box for the whole drop, with the number of refused files, 3 of 4, in its text.
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_NE(box.notices[0].text.find('3'), std::string::npos);
}

TEST_F(DesktopDropTest, DuringAnAuditionTheDropIsRefused) {
    Drop({CandidateFiles::Tone(220), CandidateFiles::Tone(330)});
    ExternalDropGate gate;
    gate.auditionBusy = true;
    test::LogCapture log;
    handlers->HandleExternalFileDrop(gate);
    EXPECT_TRUE(log.Contains("External file drop rejected: audition is active (2 path(s))"));
    // Unlike a blocked drop, this one is discarded and does not come back when the audition ends.
    EXPECT_TRUE(handlers->externalDrop().droppedPaths.empty());
    EXPECT_FALSE(state.importQueue.active);
}

TEST_F(DesktopDropTest, InLibraryModeFilesJoinTheLibraryAndFoldersAreScannedOnce) {
    const std::string folder = home.Root() + "/crate";
    std::filesystem::create_directories(folder);
    const std::string a = folder + "/a.wav";
    const std::string b = folder + "/b.wav";
    std::filesystem::copy_file(CandidateFiles::Tone(220), a);
    std::filesystem::copy_file(CandidateFiles::Tone(330), b);
    ExternalDropGate gate;
    gate.libraryOpen = true;
    test::LogCapture log;
    Drop({a, b});
    handlers->HandleExternalFileDrop(gate);
    EXPECT_GT(db.GetTrackByPath(a).id, 0);
    EXPECT_GT(db.GetTrackByPath(b).id, 0);
    // Single files are added during the call itself, with no job queued and no scan started.
    EXPECT_EQ(queues->heavyRing.Size(), 0u);
    EXPECT_FALSE(scans.AnyActive());
    EXPECT_TRUE(log.Contains("Library drop: scanned 0 folder(s) and added 2 file(s) into the library (2 path(s))."));

    // The same folder with and without a trailing slash has to count as one, giving a single
    // queued job.
    Drop({folder, folder + "/"});
    handlers->HandleExternalFileDrop(gate);
    EXPECT_EQ(queues->heavyRing.Size(), 1u);
    // Neither drop touches the mix, which keeps its three tracks from SetUp.
    EXPECT_EQ(mix.GetTrackCount(), 3u);
}

}  // namespace
}  // namespace qrtn
