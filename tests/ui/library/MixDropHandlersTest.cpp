// Library material dropped into the mix: saved chains inserted behind the engine barrier and
// put back exactly on every failure, and library files dropped at a playlist gap.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/NullOutput.h"
#include "library/ChainIO.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "model/MuteAckState.h"
#include "project/AnalysisFrame.h"
#include "project/ProjectWriter.h"
#include "ui/library/AuditionFixture.h"
#include "ui/library/CapturingPlayer.h"
#include "support/BrokenMix.h"
#include "support/FakeClock.h"
#include "support/FakePlayback.h"
#include "core/Locale.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"
#include "support/UndoLabels.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {
namespace {

using test::At120;
using test::CandidateFiles;
using test::CountOf;
using test::FakePlayback;
using test::MixBuilder;

// Four 120 BPM tracks entering 120 s apart: every neighbour pair has a transition.
void BuildTrain(MixModel& mix, int n = 4) {
    mix.doc.genreProfile = FindGenreProfile("house");
    MixBuilder b(mix);
    b.MasterBpm(120.0f);
    // The default four tracks start at 0, 120, 240 and 360 s. The tests count on this: index 4 is
    // the append position, and a two-track chain brings the count to 6.
    for (int i = 0; i < n; ++i) b.Track(At120(120.0f * static_cast<float>(i), {40.0f, 160.0f}));
}

// The English texts for one test; the texts the program had come back afterwards.
class MixDropTexts {
public:
    // The member initialiser copies the program-wide Locale before the body loads English into it,
    // so saved_ holds the texts from before the test.
    MixDropTexts() : saved_(Locale::Instance()) {
        Locale::Instance().SetProgramFolder(test::SourceDir());
        Locale::Instance().LoadLanguage("en");
    }
    ~MixDropTexts() { Locale::Instance() = std::move(saved_); }

private:
    Locale saved_;
};

// The whole mix as text, so that a single string comparison shows a change in anything the project
// writer stores. The time is fixed at zero, so two snapshots taken at different moments still
// compare equal.
std::string Snapshot(const MixModel& mix) { return ProjectIO::SerializeProject(mix, "", std::time_t{0}); }

std::vector<std::string> Paths(const MixModel& mix) {
    std::vector<std::string> out;
    for (const MixTrack& t : mix.doc.tracks) out.push_back(t.filepath);
    return out;
}

// Wires LibraryHandlers to a four-track mix, a scripted message box and a fake playback side. The
// dependencies hold raw pointers to members, so a test swaps one by changing deps before it builds
// its handlers.
class MixDropTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        mix.SetClock(&clock);
        BuildTrain(mix);
        services.model = &mix;
        services.state = &state;
        deps.mix = &mix;
        deps.analysis = &services;
        deps.box = &box;
        deps.playback = &playback;
        // The insert calls this while it waits for the mute answers. The hook is looked up on each
        // call, so a test can set onPump after its handlers exist.
        deps.pumpAudio = [this] {
            playback.Pump();
            if (onPump) onPump();
        };
    }
    void TearDown() override {
        // The mute answers live in one program-wide object. Any left over from a test that aborted
        // its wait would otherwise still be there for the next one.
        MuteAckState& acks = GetMuteAckState();
        acks.acks.clear();
        acks.discarded.clear();
    }
    // A two-track chain payload saved from a mix of its own.
    static std::string ChainJson() {
        // Tracks of 200 s entering 120 s apart overlap by 80 s. The path names are how the tests
        // recognise the chain's tracks in the mix afterwards.
        MixModel source;
        MixBuilder b(source);
        b.MasterBpm(120.0f);
        b.Track({.bpm = 120.0f, .duration = 200.0f, .start = 0.0f, .path = "/chains/a.flac"});
        b.Track({.bpm = 120.0f, .duration = 200.0f, .start = 120.0f, .path = "/chains/b.flac"});
        return ChainIO::SerializeChain(source, 0, 1);
    }
    std::vector<std::string> UndoLabels() const { return test::UndoLabels(mix); }

    // Declared ahead of the mix and the fake playback, which both refer to it: members are built
    // in this order and destroyed in reverse, so the clock outlives its users.
    test::FakeClock clock;
    MixModel mix;
    AnalysisAppState state;
    AnalysisServices services;
    test::ScriptedMessageBox box;
    FakePlayback playback{clock};
    std::function<void()> onPump;
    LibraryHandlerDeps deps;
};

TEST_F(MixDropTest, ChainLandsWhereAskedAndOneUndoRestoresTheMixExactly) {
    const std::string json = ChainJson();
    ASSERT_FALSE(json.empty());
    // index asked, where the chain's first track lands
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {{0, 0}, {2, 2}, {4, 4}, {-1, 4}, {99, 4}};
    for (const auto& [asked, lands] : cases) {
        SCOPED_TRACE(asked);
        MixModel fresh;
        fresh.SetClock(&clock);
        BuildTrain(fresh);
        deps.mix = &fresh;
        LibraryHandlers h(deps);
        const std::string before = Snapshot(fresh);
        // Building the train may leave steps of its own, so the test compares the growth of the
        // stack and not its absolute size.
        const std::size_t undoBefore = fresh.undoManager->UndoStack().size();
        ASSERT_TRUE(h.InsertChain(json, asked, "mix-drop"));
        ASSERT_EQ(fresh.GetTrackCount(), 6u);
        EXPECT_EQ(fresh.GetTrack(lands)->filepath, "/chains/a.flac");
        EXPECT_EQ(fresh.GetTrack(lands + 1)->filepath, "/chains/b.flac");
        ASSERT_EQ(fresh.undoManager->UndoStack().size(), undoBefore + 1);
        EXPECT_EQ(fresh.undoManager->UndoStack().back().label, "Insert Chain");
        ASSERT_TRUE(fresh.Undo());
        EXPECT_EQ(Snapshot(fresh), before);
    }
}

TEST_F(MixDropTest, ChainDroppedInsideALockedRunLandsAfterIt) {
    const auto& transitions = mix.GetTransitions();
    std::int32_t lock = -1;
    // Locks are toggled by position in the transition list, not by track, so the entry joining
    // tracks 1 and 2 has to be looked up first.
    for (std::size_t i = 0; i < transitions.size(); ++i)
        if (transitions[i].fromIndex == 1 && transitions[i].toIndex == 2) lock = static_cast<std::int32_t>(i);
    ASSERT_GE(lock, 0);
    mix.ToggleTransitionLock(lock);
    // Index 2 is the gap between tracks 1 and 2, which the lock has just closed. Without this
    // precondition the insert would have nothing to snap away from.
    ASSERT_FALSE(mix.CanInsertAt(2));
    test::LogCapture log;
    LibraryHandlers h(deps);
    ASSERT_TRUE(h.InsertChain(ChainJson(), 2, "mix-drop"));
    EXPECT_EQ(mix.GetTrack(3)->filepath, "/chains/a.flac");
    // The locked run ends at track 2, so the insert moves to 2 + 1 = 3. The three escaped bytes
    // are the UTF-8 form of the dash in the message.
    EXPECT_TRUE(log.Contains("InsertChain(mix-drop): drop landed inside locked chain [1..2] \xE2\x80\x94 snapping insert "
                             "from 2 to 3"));
    EXPECT_TRUE(log.Contains("InsertChain(mix-drop): inserted 2 tracks at index 3"));
    // The barrier named the tracks on both sides of the landing point.
    std::vector<std::int32_t> muted;
    // Index 3 lies between the tracks at indices 2 and 3, whose ids are 3 and 4. Ids of 2 and 3
    // would mean the barrier was raised for the index asked for, before snapping.
    for (const auto& c : playback.Mutes()) muted.push_back(c.trackId);
    EXPECT_EQ(muted, (std::vector<std::int32_t>{3, 4}));
}

TEST_F(MixDropTest, TheRealEngineAnswersTheBarrier) {
    auto channels = std::make_unique<AudioChannels>();
    AudioEngine engine;
    engine.AttachChannels(channels.get());
    ASSERT_TRUE(engine.InitializeSilent(44100, 512));
    AppPlaybackCoordinator coordinator(&mix, &engine, channels.get());
    // The engine gets the four-track mix before the insert, so the barrier concerns tracks it
    // already knows.
    ASSERT_TRUE(coordinator.FullAudioRebuild(mix, kRebuildStartupInit));
    // The fake and its pump are taken out, which leaves the coordinator and the engine to carry
    // the barrier.
    deps.playback = nullptr;
    deps.pumpAudio = nullptr;
    deps.coordinator = &coordinator;
    deps.engine = &engine;
    test::LogCapture log;
    LibraryHandlers h(deps);
    EXPECT_TRUE(h.InsertChain(ChainJson(), 2, "mix-drop"));
    EXPECT_EQ(mix.GetTrackCount(), 6u);
    EXPECT_FALSE(log.Contains("mute ack timed out"));
    // Stops the engine while the coordinator and the channels still exist; they are local objects
    // that go away at the end of the test.
    engine.Shutdown();
}

TEST_F(MixDropTest, EveryFailureLeavesTheMixAndItsHistoryAsTheyWere) {
    // One way for the insert to fail: arrange prepares the fault, and warning is the log line that
    // must appear exactly once.
    struct Case {
        const char* name;
        std::function<void(FakePlayback&)> arrange;
        const char* warning;
    };
    // A drop at index 2 has the tracks with ids 2 and 3 on its sides, so the entries for 3 spoil
    // one of the two awaited answers, which is enough to abort. The last case must stay last: it
    // leaves the mix's id counter at its maximum, and the mix is shared by all cases.
    const std::vector<Case> cases = {
        {"ring full", [](FakePlayback& p) { p.queueCapacity = 0; },
         "InsertChain(mix-drop): MuteTracks queue-full, aborting"},
        {"no answer", [](FakePlayback& p) { p.answerDelayMs[3] = 60000; },
         "InsertChain(mix-drop): mute ack timed out or aborted"},
        {"failure answer", [](FakePlayback& p) { p.answerKind[3] = 3; },
         "InsertChain(mix-drop): mute ack timed out or aborted"},
        // No clip ids left: the insertion yields no track.
        {"no tracks", [this](FakePlayback&) { mix.doc.nextItemId = std::numeric_limits<std::int32_t>::max(); },
         "InsertChain(mix-drop): InsertChainAtPosition returned no tracks, aborting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new playback side for each case keeps an arranged fault from carrying over into the
        // next.
        FakePlayback side(clock);
        deps.playback = &side;
        deps.pumpAudio = [&side] { side.Pump(); };
        // Runs before the snapshot because a case may alter the mix itself; that change belongs to
        // the state the failure has to preserve.
        c.arrange(side);
        const std::string before = Snapshot(mix);
        const std::vector<std::string> labels = UndoLabels();
        test::LogCapture log;
        LibraryHandlers h(deps);
        EXPECT_FALSE(h.InsertChain(ChainJson(), 2, "mix-drop"));
        EXPECT_EQ(Snapshot(mix), before);
        EXPECT_EQ(UndoLabels(), labels);
        // The insert must clear these flags on its failure paths too. If one stayed set, later
        // edits would go without their undo step or notification.
        EXPECT_FALSE(mix.suppressUndo);
        EXPECT_FALSE(mix.suppressNotify);
        EXPECT_EQ(CountOf(log.Text(), c.warning), 1);
    }
}

TEST_F(MixDropTest, AChainInsertFromInsideTheWaitIsRefused) {
    LibraryHandlers h(deps);
    const std::string json = ChainJson();
    // Starts true so that the first pump makes the nested call. The refusal turns it false, which
    // stops further calls and also proves that the hook ran at all.
    bool nested = true;
    onPump = [&] {
        if (nested) nested = h.InsertChain(json, 0, "audition-drop");
    };
    test::LogCapture log;
    ASSERT_TRUE(h.InsertChain(json, 1, "mix-drop"));
    EXPECT_FALSE(nested);
    // Four tracks plus the outer call's two. A nested insert that got through would have made it
    // 8.
    EXPECT_EQ(mix.GetTrackCount(), 6u);
    EXPECT_TRUE(log.Contains("InsertChain(audition-drop): nested call ignored (re-entrant from pump)"));
    EXPECT_EQ(UndoLabels(), std::vector<std::string>{"Insert Chain"});
}

TEST_F(MixDropTest, PayloadsThatCannotBeInsertedSayWhy) {
    LibraryHandlers h(deps);
    test::LogCapture log;
    EXPECT_FALSE(h.InsertChain("", 0, "t"));
    EXPECT_FALSE(h.InsertChain("{not json", 0, "t"));
    EXPECT_FALSE(h.InsertChain(R"({"tracks":[],"originalBPM":120})", 0, "t"));  // no track: refused by the parser
    const std::string text = log.Text();
    EXPECT_EQ(CountOf(text, "InsertChain(t): empty JSON blob"), 1);
    // Broken syntax and an empty track list end in the same message, hence two; the empty string
    // is caught earlier with a message of its own.
    EXPECT_EQ(CountOf(text, "InsertChain(t): DeserializeChain failed"), 2);
    EXPECT_TRUE(UndoLabels().empty());
    // Without a playback side nothing is tried at all.
    deps.playback = nullptr;
    // The fixture sets no coordinator or engine either, so these handlers have no way to raise the
    // barrier.
    EXPECT_FALSE(LibraryHandlers(deps).InsertChain(ChainJson(), 0, "t"));
}

// Adds real sound files for the drops that have to import something. The generated tones are
// shared by the tests of a suite and removed once, after its last test.
class TrackDropTest : public MixDropTest {
protected:
    static void TearDownTestSuite() { CandidateFiles::Remove(); }
    void SetUp() override {
        QRTN_REQUIRE_TOOLS("sox");
        MixDropTest::SetUp();
        // A file that exists but holds no sound is refused as unsupported_format, which keeps it
        // apart from a missing path, refused as file_not_found.
        notAudio = home.Root() + "/notes.txt";
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // a test drops the file.
        std::ofstream(notAudio) << "not audio";
    }
    std::string notAudio;
};

TEST_F(TrackDropTest, DroppedFilesLandInDropOrderAndARefusedOneLeavesNoGap) {
    const std::string a = CandidateFiles::Tone(220);
    const std::string b = CandidateFiles::Tone(330);
    const std::string c = CandidateFiles::Tone(440);
    {
        // The inner block ends the first handlers' life before deps is pointed at another mix.
        LibraryHandlers h(deps);
        h.onMixDropTracks({a, b, c}, 2);
        const auto paths = Paths(mix);
        ASSERT_EQ(paths.size(), 7u);
        EXPECT_EQ((std::vector<std::string>{paths[2], paths[3], paths[4]}), (std::vector<std::string>{a, b, c}));
        EXPECT_EQ(UndoLabels(), std::vector<std::string>{"Drop tracks into mix"});
    }
    MixModel other;
    BuildTrain(other);
    deps.mix = &other;
    // The analysis services keep their own model pointer, which has to follow deps.mix to the new
    // mix.
    services.model = &other;
    test::LogCapture log;
    LibraryHandlers h(deps);
    // The refused file sits in the middle of the list. The third file must then land at 3, right
    // behind the first, and the count is 4 + 2 = 6.
    h.onMixDropTracks({a, notAudio, c}, 2);
    const auto paths = Paths(other);
    ASSERT_EQ(paths.size(), 6u);
    EXPECT_EQ(paths[2], a);
    EXPECT_EQ(paths[3], c);
    EXPECT_TRUE(log.Contains("Mix drop rejected: " + notAudio + " (unsupported_format)"));
    EXPECT_EQ(box.notices.size(), 1u);
}

TEST_F(TrackDropTest, WhenEveryFileIsRefusedTheMixAndHistoryStayAndOneNoticeSaysSo) {
    // The notice text is examined below, so the language is pinned. Declared first, it is
    // destroyed last and covers the handlers' whole life.
    const MixDropTexts english;
    const std::string missing = home.Root() + "/gone.wav";
    const std::string before = Snapshot(mix);
    test::LogCapture log;
    LibraryHandlers h(deps);
    h.onMixDropTracks({notAudio, missing, ""}, 1);
    h.onMixDropTrack(missing, 0);
    EXPECT_EQ(Snapshot(mix), before);
    EXPECT_TRUE(UndoLabels().empty());
    EXPECT_EQ(CountOf(log.Text(), "Mix drop rejected: " + notAudio + " (unsupported_format)"), 1);
    // Once from the list drop and once from the single drop that follows it.
    EXPECT_EQ(CountOf(log.Text(), "Mix drop rejected: " + missing + " (file_not_found)"), 2);
    // One notice per drop, naming how many files were refused.
    ASSERT_EQ(box.notices.size(), 2u);
    // Three entries were dropped but the figure is 2: the empty path is not counted as a refused
    // file.
    EXPECT_NE(box.notices[0].text.find('2'), std::string::npos);
}

TEST_F(TrackDropTest, OneTrackDropIsOneStepAtTheResolvedIndex) {
    const std::string a = CandidateFiles::Tone(220);
    LibraryHandlers h(deps);
    h.onMixDropTrack(a, 1);
    ASSERT_EQ(mix.GetTrackCount(), 5u);
    EXPECT_EQ(mix.GetTrack(1)->filepath, a);
    EXPECT_EQ(UndoLabels(), std::vector<std::string>{"Drop track into mix"});
}

// A drop is one edit, checked once its last file stands placed: a fault in any file is caught,
// and the refusal takes back the drop's own step, once; the step before it stays.
TEST_F(TrackDropTest, ARefusedDropTakesBackOnlyItsOwnStep) {
    const std::string a = CandidateFiles::Tone(220);
    const std::string b = CandidateFiles::Tone(330);
    std::vector<std::string> refused;
    // Records the label of each refused edit, so the test sees both which drop was refused and
    // that it was refused once.
    mix.onEditRefused = [&refused](const MixModel::EditRefusal& e) { refused.push_back(e.edit); };
    std::size_t breakAtCount = 0;  // the track count at which the mix is broken
    // The count is watched through the variable, so assigning it later arms the fault. Zero keeps
    // it idle, as this mix holds at least four tracks throughout.
    test::BreakAtTrackCount(mix, breakAtCount);
    // Leaves a finished step on the history. A refusal that undid one step too many would remove
    // it.
    mix.ForceSaveState("Earlier");
    mix.NotifyChange(MixChangeKind::General, -1);
    const std::vector<std::string> before = Paths(mix);
    LibraryHandlers h(deps);

    // A repeated clip id from the append: the import cannot place what the guard took back.
    const std::int32_t nextItemId = mix.doc.nextItemId;
    // The next clip created takes the id of the first existing clip, which breaks the rule that
    // ids are unique.
    mix.doc.nextItemId = mix.doc.items[0].id;
    h.onMixDropTrack(a, 1);
    EXPECT_EQ(refused, std::vector<std::string>{"Drop track into mix"});
    EXPECT_EQ(Paths(mix), before);
    EXPECT_EQ(UndoLabels(), std::vector<std::string>{"Earlier"});
    // Puts the counter back so that the second part fails through its own fault alone.
    mix.doc.nextItemId = nextItemId;

    // A fault made while the second file arrives.
    breakAtCount = before.size() + 2;
    h.onMixDropTracks({a, b}, 2);
    EXPECT_EQ(refused, (std::vector<std::string>{"Drop track into mix", "Drop tracks into mix"}));
    EXPECT_EQ(Paths(mix), before);
    EXPECT_EQ(UndoLabels(), std::vector<std::string>{"Earlier"});
}

// The chain insert against the real coordinator and engine on the Null output, driven block by
// block: the wait runs the engine, an engine event that comes in meanwhile waits for the frame's
// own pump, and what is heard after the commit is the new mix as a render of it gives it.
class ChainPlaybackTest : public TrackDropTest {
protected:
    // At this rate 128 blocks of 375 frames are 48000 frames, exactly one second, so the block
    // counts in the tests convert directly to time.
    static constexpr std::int32_t kRate = 48000;
    static constexpr std::int32_t kBlock = 375;  // 1/128 s

    // Three 100 s tone tracks that overlap by 40 s.
    static void BuildToneMix(MixModel& m) {
        m.doc.genreProfile = FindGenreProfile("house");
        MixBuilder b(m);
        b.MasterBpm(120.0f);
        const int tones[] = {220, 330, 495};
        for (int i = 0; i < 3; ++i) {
            test::TrackDesc d = At120(60.0f * static_cast<float>(i), {20.0f, 70.0f}, 100.0f);
            d.path = CandidateFiles::Tone(tones[i], kRate);
            b.Track(d);
        }
    }
    // The chain's files as the library knows them, analysed: the inserted tracks are placed.
    void SetUp() override {
        TrackDropTest::SetUp();
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        // These are the same two files that ToneChainJson puts into the chain. The paths have to
        // match, or the library would not know the inserted tracks.
        for (int hz : {660, 880}) {
            DbTrack row;
            row.filePath = CandidateFiles::Tone(hz, kRate);
            const std::int64_t id = db.AddTrack(row);
            ASSERT_GT(id, 0);
            // The two sections start at 20 and 70 s, the same points the track descriptions use.
            // Each lasts 16 s, which is 32 beats at 120 BPM.
            ASSERT_TRUE(db.UpdateVerifiedGrid(id, 120.0, "5A", false, 0.0f, 0.0f,
                                              R"([{"t":2,"s":20.0,"e":36.0},{"t":2,"s":70.0,"e":86.0}])"));
        }
        deps.db = &db;
    }
    MediaDb db;

    static std::string ToneChainJson() {
        MixModel source;
        MixBuilder b(source);
        b.MasterBpm(120.0f);
        for (int i = 0; i < 2; ++i) {
            test::TrackDesc d = At120(60.0f * static_cast<float>(i), {20.0f, 70.0f}, 100.0f);
            // 660 and 880 Hz do not occur among the mix's own tones of 220, 330 and 495 Hz, so the
            // chain can be told apart by path and by ear.
            d.path = CandidateFiles::Tone(i == 0 ? 660 : 880, kRate);
            b.Track(d);
        }
        return ChainIO::SerializeChain(source, 0, 1);
    }

    struct Player : test::CapturingPlayer {
        // The block count passed in has to cover everything the test runs, including blocks run
        // while an insert waits.
        Player(MixModel& m, std::uint64_t blocks) : CapturingPlayer(m, blocks, kRate, kBlock, true) {}
    };

    // Compares the render with the live capture starting at from, which counts single samples:
    // with two interleaved channels, callers pass twice the frame number.
    static void ExpectSame(const std::vector<float>& live, std::size_t from, const std::vector<float>& render,
                           const std::string& what) {
        ASSERT_GE(live.size(), from + render.size()) << what;
        for (std::size_t k = 0; k < render.size(); ++k) {
            // Exact equality, with no tolerance: the same mix from the same position must give the
            // same samples.
            if (live[from + k] != render[k]) {
                ADD_FAILURE() << what << ": sample " << k << " is " << live[from + k] << ", the render gives "
                              << render[k];
                // Stops at the first difference; a shift by one frame would otherwise report
                // nearly every sample.
                return;
            }
        }
    }
};

TEST_F(ChainPlaybackTest, TheEngineAnswersTheBarrierAndTheNewMixIsHeardFromTheCommit) {
    constexpr std::uint64_t kLead = 8;
    constexpr std::uint64_t kAfter = 256;  // 2 s from the commit
    constexpr std::uint64_t kLater = 128;  // 1 s in the middle of the chain's first track
    // At 50 s the first track plays alone: it runs from 0 to 100 s and the second enters at 60 s.
    constexpr float kStart = 50.0f;
    const std::string json = ToneChainJson();

    MixModel live;
    live.SetClock(&clock);
    BuildToneMix(live);
    std::vector<float> heard;
    std::size_t committedAt = 0;
    float committedPos = 0.0f;
    float chainStart = 0.0f;
    {
        // The extra 64 blocks leave room for those the wait runs, whose number is not known
        // beforehand.
        Player player(live, kLead + 64 + kAfter + kLater);
        player.engine->Seek(kStart);
        player.coord.Play();
        player.Run(kLead);
        std::atomic<std::uint64_t> dropped{0};
        int waits = 0;
        deps.mix = &live;
        deps.playback = nullptr;
        deps.coordinator = &player.coord;
        deps.engine = player.engine.get();
        // The wait drives the engine; its first turn brings an unrelated engine event.
        deps.pumpAudio = [&] {
            if (waits++ == 0) PostAudioEvent(&player.channels->events, EvtXrun{7}, dropped);
            // The engine can answer only while its device runs, so each turn plays one block and
            // then collects the answers that block produced.
            player.output.RunBlocks(1);
            player.coord.PumpMuteAcks();
        };
        test::LogCapture log;
        LibraryHandlers h(deps);
        ASSERT_TRUE(h.InsertChain(json, 2, "mix-drop"));
        ASSERT_EQ(live.GetTrackCount(), 5u);
        EXPECT_GT(waits, 0);
        EXPECT_FALSE(log.Contains("Audio x-run detected"));  // not inside the insert
        // The event was posted during the wait and must still be queued here. Its log line
        // therefore has to come after the insert's own.
        player.coord.PumpEvents();                             // the frame's own pump
        const std::string text = log.Text();
        EXPECT_EQ(CountOf(text, "Audio x-run detected (count=7)"), 1);
        EXPECT_LT(text.find("InsertChain(mix-drop): inserted 2 tracks"), text.find("Audio x-run detected"));

        // Both marks are taken before another block runs. The position is read from the engine
        // because the wait has moved it on by however many blocks it needed.
        committedAt = player.output.capturedFrames();
        committedPos = player.engine->positionSeconds();
        chainStart = live.GetTrack(2)->startTime;
        player.Run(kAfter);
        // Halfway through the chain's first track, which is 100 s long.
        player.engine->Seek(chainStart + 50.0f);
        player.Run(kLater);
        heard = player.Captured();
    }

    // The new mix on a model of its own, rendered offline from the commit's position.
    const std::string chainA = CandidateFiles::Tone(660, kRate);
    const std::string chainB = CandidateFiles::Tone(880, kRate);
    EXPECT_EQ(Paths(live), (std::vector<std::string>{CandidateFiles::Tone(220, kRate), CandidateFiles::Tone(330, kRate),
                                                      chainA, chainB, CandidateFiles::Tone(495, kRate)}));
    MixModel edited;
    edited.SetClock(&clock);
    // The snapshot carries the edited mix into a separate model, so the reference engine starts
    // from the result and never goes through the insert.
    edited.RestoreState(live.CreateSnapshot());
    Player reference(edited, kAfter + kLater);
    reference.engine->Seek(committedPos);
    reference.coord.Play();
    reference.Run(kAfter);
    // The same jump after the same number of blocks as in the live run; otherwise the two captures
    // would not line up.
    reference.engine->Seek(chainStart + 50.0f);
    reference.Run(kLater);
    const std::vector<float> render = reference.Captured();
    ExpectSame(heard, committedAt * 2, render, "after the commit");
    // The chain's first track (660 Hz) is in what was compared.
    double re = 0.0;
    double im = 0.0;
    // The second part begins after 256 × 375 = 96000 frames and is 128 × 375 = 48000 frames long,
    // one second.
    const std::size_t from = kAfter * kBlock;
    const std::size_t frames = kLater * kBlock;
    // Correlates one channel with a 660 Hz cosine and sine. Over exactly one second, steady tones
    // at other whole frequencies cancel out, so what remains belongs to the chain's track.
    for (std::size_t k = 0; k < frames; ++k) {
        const double phase = 2.0 * M_PI * 660.0 * static_cast<double>(k) / kRate;
        re += render[2 * (from + k)] * std::cos(phase);
        im += render[2 * (from + k)] * std::sin(phase);
    }
    // Joining both sums makes the result independent of the tone's phase, and the factor 2 /
    // frames turns it into an amplitude.
    EXPECT_GT(2.0 * std::hypot(re, im) / static_cast<double>(frames), 0.01);
}

// The engine held at the barrier (its device runs no block while the insert waits): the wait
// times out, the mix and its history are as before, and what plays afterwards is the old mix.
TEST_F(ChainPlaybackTest, AnEngineHeldAtTheBarrierTimesOutAndTheOldMixPlaysOn) {
    constexpr std::uint64_t kLead = 8;
    constexpr std::uint64_t kAfter = 128;
    MixModel live;
    live.SetClock(&clock);
    BuildToneMix(live);
    const std::string before = Snapshot(live);
    const std::vector<std::string> labels = test::UndoLabels(live);
    std::vector<float> heard;
    std::size_t resumedAt = 0;
    float resumedPos = 0.0f;
    {
        // No allowance for the wait this time, since it runs no blocks.
        Player player(live, kLead + kAfter);
        player.engine->Seek(50.0f);
        player.coord.Play();
        player.Run(kLead);
        deps.mix = &live;
        deps.playback = nullptr;
        deps.coordinator = &player.coord;
        deps.engine = player.engine.get();
        deps.pumpAudio = [&] {
            // Moves the fake time on by 50 ms a turn so that the wait can reach its limit. The
            // output is left alone, so the engine gets no block in which to answer.
            clock.AdvanceMs(50);
            player.coord.PumpMuteAcks();
        };
        test::LogCapture log;
        EXPECT_FALSE(LibraryHandlers(deps).InsertChain(ToneChainJson(), 2, "mix-drop"));
        EXPECT_EQ(CountOf(log.Text(), "InsertChain(mix-drop): mute ack timed out or aborted"), 1);
        EXPECT_EQ(Snapshot(live), before);
        EXPECT_EQ(test::UndoLabels(live), labels);
        EXPECT_FALSE(live.suppressUndo);
        EXPECT_FALSE(live.suppressNotify);
        // Marks where playback picks up again, before the first block after the failed insert.
        resumedAt = player.output.capturedFrames();
        resumedPos = player.engine->positionSeconds();
        player.Run(kAfter);
        heard = player.Captured();
    }
    MixModel original;
    original.SetClock(&clock);
    // Built from scratch and not copied from the live model, so a trace left there by the failed
    // insert cannot also be in the reference.
    BuildToneMix(original);
    Player reference(original, kAfter);
    reference.engine->Seek(resumedPos);
    reference.coord.Play();
    reference.Run(kAfter);
    // Had the aborted barrier left a track muted or part of the chain in the engine, the live
    // samples would differ from this render.
    ExpectSame(heard, resumedAt * 2, reference.Captured(), "after the time-out");
}

}  // namespace
}  // namespace qrtn
