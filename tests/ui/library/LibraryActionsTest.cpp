// The library's actions as the panels call them: scans and folder views on the real project
// worker, analysis requests, hiding, favourites, showing a file in the file manager, the
// master tempo against the genre profile, and chains saved to the library.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "analysis/AnalysisThreadPool.h"
#include "core/Settings.h"
#include "library/MediaDb.h"
#include "library/ScanOperationRegistry.h"
#include "model/MixModel.h"
#include "platform/Launcher.h"
#include "project/AnalysisFrame.h"
#include "project/ProjectIOWorker.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/SourceTree.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"
#include "ui/library/AuditionFixture.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryHandlers.h"
#include "ui/library/RevealInExplorer.h"

namespace qrtn {
namespace {

using test::CandidateFiles;
using test::CountOf;
using test::MixBuilder;

// Takes the place of the desktop launcher: it starts nothing, keeps the targets in call order and
// reports success, so code under test sees a launch that worked.
class RecordingLauncher final : public platform::Launcher {
public:
    bool Open(std::string_view target) override {
        // The view is copied into a string of its own, because the characters it points at need
        // not outlive the call.
        opened.emplace_back(target);
        return true;
    }
    std::vector<std::string> opened;
};

// Wires the library handlers to real parts in a temporary home. Tests put any panels they need
// into deps first and build LibraryHandlers afterwards, so the handlers see the finished set.
class LibraryActionsTest : public test::TempHomeTest {
protected:
    // Removes the generated audio files once after the whole suite, not after each test, so tests
    // of the suite can share them.
    static void TearDownTestSuite() { CandidateFiles::Remove(); }
    void SetUp() override {
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        services.model = &mix;
        services.state = &state;
        services.pool = &pool;
        deps.mix = &mix;
        deps.analysis = &services;
        deps.db = &db;
        deps.box = &box;
        // The worker is wired in but not started. Commands stay in its queues, where a test can
        // count them, until the test calls Start itself.
        deps.worker = worker.get();
        deps.scans = &scans;
    }
    // Runs after each test, also after those that did not start the worker, so Stop has to accept
    // a worker that is not running.
    void TearDown() override { worker->Stop(); }

    MixModel mix;
    AnalysisAppState state;
    AnalysisThreadPool pool;  // never started: jobs stay queued where the test counts them
    AnalysisServices services;
    MediaDb db;
    test::ScriptedMessageBox box;
    // Declared before the worker, which is constructed with a reference to these queues. Members
    // are destroyed in reverse order, so the worker goes first and its reference stays valid.
    std::unique_ptr<WorkerQueues> queues = std::make_unique<WorkerQueues>();
    std::unique_ptr<ProjectIOWorker> worker = std::make_unique<ProjectIOWorker>(*queues);
    ScanOperationRegistry scans;
    LibraryHandlerDeps deps;
};

TEST_F(LibraryActionsTest, ScansTakeConsecutiveIdsAndAFullRingLeavesNoEntry) {
    LibraryHandlers h(deps);
    // NextId only looks ahead and uses nothing up: if it gives 5 here, the two scans below are
    // registered as 5 and 6.
    const std::uint64_t n = scans.NextId();
    h.onScanFolder(home.Root());
    h.onScanFolder(home.Root());
    EXPECT_NE(scans.Find(n), nullptr);
    EXPECT_NE(scans.Find(n + 1), nullptr);
    EXPECT_EQ(queues->heavyRing.Size(), 2u);
    // Nothing drains the ring while the worker is stopped, so pushing until Push returns false
    // fills it whatever its capacity is.
    while (worker->Push(CmdReadTrackDurations{{"/x"}, 1})) {
    }
    test::LogCapture log;
    const std::uint64_t next = scans.NextId();
    h.onScanFolder(home.Root());
    // A refused scan must not stay registered: its command is not in the queue, so no worker would
    // ever finish that entry.
    EXPECT_EQ(scans.Find(next), nullptr);
    EXPECT_TRUE(log.Contains("Library: scan queue full \xE2\x80\x94 folder scan dropped."));
    // Unlike the scan, this request tells its caller through the return value that it was not
    // queued.
    EXPECT_FALSE(h.onRequestDurations({"/x"}, 7));
    EXPECT_TRUE(log.Contains("Library: duration-read queue full \xE2\x80\x94 backfill deferred."));
}

TEST_F(LibraryActionsTest, TheWorkerSkipsAFolderViewThatANewerOneReplaced) {
    LibraryHandlers h(deps);
    // Both requests are queued before the worker starts, so the first is already outdated when the
    // worker reaches it. Queued after Start, it might be answered before the second arrives.
    ASSERT_TRUE(h.onRequestFolderView(1, home.Root(), false));
    ASSERT_TRUE(h.onRequestFolderView(2, home.Root(), false));
    // The newest token is known as soon as the request is made, with the worker still stopped.
    // That is what lets the worker see later that token 1 was replaced.
    EXPECT_EQ(worker->LatestFolderViewToken(0), 2u);
    // A second connection to the same database file, for the worker's use; the handlers keep the
    // fixture's db. It is handed over before Start.
    MediaDb heavy;
    ASSERT_TRUE(heavy.Open(home.Root() + "/library.db"));
    worker->SetConnections(&heavy, nullptr);
    ASSERT_TRUE(worker->Start());
    worker->WaitUntilIdle();
    std::vector<std::uint64_t> answered;
    // Empties the event queue and skips events of other kinds. Only token 2 may turn up: an answer
    // for token 1 would mean the replaced view was built after all.
    while (auto event = queues->TryPopEvent())
        if (auto* view = std::get_if<EvtFolderViewBuilt>(&*event)) answered.push_back(view->token);
    EXPECT_EQ(answered, std::vector<std::uint64_t>{2});
}

TEST_F(LibraryActionsTest, AnalysisRequestsCountOnlyTheFilesThatQualify) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string notAudio = home.Root() + "/readme.txt";
    std::ofstream(notAudio) << "text";
    test::LogCapture log;
    LibraryHandlers h(deps);
    // Two tones with a text file between them: the logged number must be 2, the files accepted,
    // not 3, the paths passed in.
    h.onAnalyzeTracks({CandidateFiles::Tone(220), notAudio, CandidateFiles::Tone(330)});
    EXPECT_TRUE(log.Contains("Library: enqueued analyze for 2 track(s)"));
    h.onReanalyzeTracksWithMode({CandidateFiles::Tone(220)}, AnalysisMode::KeyOnly);
    // The mode is logged as its number, so renumbering AnalysisMode changes this text.
    EXPECT_TRUE(log.Contains("Library: enqueued mode-reanalyze for 1 track(s), mode=2"));
    // A file that does not qualify is turned away before the log line is written, so the missing
    // line shows that nothing was requested.
    h.onDoubleClickAnalyze(notAudio);
    EXPECT_FALSE(log.Contains("Library: double-click analyze"));
}

TEST_F(LibraryActionsTest, HidingATrackRefreshesBothPanelsAndDropsItFromTheirSelections) {
    ImGuiLibraryPanel library(&mix);
    ImGuiLibraryPanel audition(&mix);
    const std::string path = home.Root() + "/a.wav";
    // Both flags start as true and both paths start selected, so what is checked below can only
    // come from the hide. The second path shows that the selection loses one entry and is not
    // simply cleared.
    for (ImGuiLibraryPanel* p : {&library, &audition}) {
        p->viewValid = true;
        p->projectTracksLoaded = true;
        p->selectedPaths.insert(path);
        p->selectedPaths.insert("/other.wav");
        p->focusedPath = path;
    }
    deps.library = &library;
    deps.auditionLibrary = &audition;
    LibraryHandlers(deps).onHideTrack(path);
    for (ImGuiLibraryPanel* p : {&library, &audition}) {
        EXPECT_FALSE(p->viewValid);
        EXPECT_FALSE(p->projectTracksLoaded);
        EXPECT_EQ(p->selectedPaths.count(path), 0u);
        EXPECT_EQ(p->selectedPaths.count("/other.wav"), 1u);
        EXPECT_TRUE(p->focusedPath.empty());
    }
}

TEST_F(LibraryActionsTest, FavouritesKeepTheUsersSpelling) {
    ImGuiLibraryPanel library(&mix);
    deps.library = &library;
    LibraryHandlers h(deps);
    // The trailing slash is dropped before comparing, so the first two calls give one entry. Case
    // is kept and counts, so "/music" becomes a second one.
    h.onAddFavouriteFolder("/Music/");
    h.onAddFavouriteFolder("/Music");
    h.onAddFavouriteFolder("/music");
    EXPECT_EQ(Settings::GetBrowserFavourites(), (std::vector<std::string>{"/Music", "/music"}));
    // Removal drops the slash in the same way but still respects case: "/music" goes and "/Music"
    // stays.
    h.onRemoveFavouriteFolder("/music/");
    EXPECT_EQ(Settings::GetBrowserFavourites(), std::vector<std::string>{"/Music"});
    // The panel holds its own copy of the list, which has to follow the settings after each
    // change.
    EXPECT_EQ(library.favouriteFolders, std::vector<std::string>{"/Music"});
}

TEST_F(LibraryActionsTest, MasterTempoAgainstTheGenreProfile) {
    test::LogCapture log;
    mix.doc.genreProfile = FindGenreProfile("dnb");
    MixBuilder(mix).MasterBpm(174.0f).Track({.bpm = 174.0f});
    LibraryHandlers h(deps);
    // Values that are no tempo at all are refused with a log line each and, as the notice count
    // below shows, without a message box.
    h.onMasterBpmChanged(std::numeric_limits<float>::quiet_NaN());
    h.onMasterBpmChanged(-5.0f);
    EXPECT_EQ(CountOf(log.Text(), "Master BPM refused"), 2);
    // 200 does not fit the profile: the tempo stays at 174 and the user is told. The same value
    // again raises no second notice.
    h.onMasterBpmChanged(200.0f);
    h.onMasterBpmChanged(200.0f);
    EXPECT_EQ(box.notices.size(), 1u);
    EXPECT_EQ(mix.doc.masterBPM, 174.0f);
    // An accepted tempo also ends the silence about 200, so the next attempt at it is announced
    // again and the count goes from 1 to 2.
    h.onMasterBpmChanged(172.0f);
    EXPECT_EQ(mix.doc.masterBPM, 172.0f);
    h.onMasterBpmChanged(200.0f);
    EXPECT_EQ(box.notices.size(), 2u);

    // With no tracks in the mix, a tempo outside the profile is not refused. The profile gives way
    // instead: 128 turns "dnb" into "house".
    MixModel empty;
    empty.doc.genreProfile = FindGenreProfile("dnb");
    deps.mix = &empty;
    LibraryHandlers(deps).onMasterBpmChanged(128.0f);
    EXPECT_EQ(empty.doc.genreProfile.id, "house");
    EXPECT_EQ(empty.doc.masterBPM, 128.0f);
}

// ---- Showing a file in the file manager ----------------------------------------------------

class RevealTest : public test::TempHomeTest {
protected:
    // A stand-in D-Bus client that records its arguments, one per line of a NUL-separated file.
    std::string FakeClient(int exitCode) {
        const std::string script = home.Root() + "/fake-dbus";
        // The temporary stream closes at the end of the statement, so the script is completely
        // written before it is made executable and run. Each run truncates the record, which
        // therefore holds the last call only.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << record
                              << "'\nexit " << exitCode << "\n";
        chmod(script.c_str(), 0755);
        return script;
    }
    // Splits the record at its zero bytes. An argument cannot contain one, so line breaks and
    // spaces inside arguments survive, and an empty argument comes back as an empty string: the
    // bytes a, 0, 0 give "a" and "".
    std::vector<std::string> Recorded() {
        std::string bytes = test::ReadFileBytes(record);
        std::vector<std::string> args;
        std::size_t start = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\0') {
                args.push_back(bytes.substr(start, i - start));
                start = i + 1;
            }
        }
        return args;
    }
    std::string record = home.Root() + "/args";
    RecordingLauncher launcher;
};

TEST_F(RevealTest, AHostileNameReachesTheFileManagerAsOneEncodedArgument) {
    const std::string path = "/music/a\"b $(x) -c.mp3";
    RevealOptions options;
    options.dbusClient = FakeClient(0);
    options.launcher = &launcher;
    ASSERT_TRUE(RevealInExplorer(path, options));
    const auto args = Recorded();
    ASSERT_GE(args.size(), 2u);
    // The last two arguments are the array with the single URI and the empty startup id. Quote,
    // space, dollar sign and brackets are all percent-encoded, so nothing in the name can end the
    // quoted text or split the argument.
    EXPECT_EQ(args[args.size() - 2], "['file:///music/a%22b%20%24%28x%29%20-c.mp3']");
    EXPECT_EQ(args.back(), "");
    EXPECT_NE(std::find(args.begin(), args.end(), "org.freedesktop.FileManager1.ShowItems"), args.end());
    EXPECT_TRUE(launcher.opened.empty());
}

TEST_F(RevealTest, WithoutAFileManagerTheFolderIsOpened) {
    test::LogCapture log;
    const std::string path = "/music/line\nbreak/-x.mp3";
    // Two ways to fail: a client that cannot be run and one that runs but exits with 1. Each must
    // lead to the folder, hence the two equal entries below.
    for (const std::string& client : {std::string("/nonexistent/gdbus"), FakeClient(1)}) {
        RevealOptions options;
        options.dbusClient = client;
        options.launcher = &launcher;
        ASSERT_TRUE(RevealInExplorer(path, options));
    }
    EXPECT_EQ(launcher.opened, (std::vector<std::string>(2, "file:///music/line%0Abreak")));
    // The name's line break cannot start a line of its own in the log.
    EXPECT_EQ(CountOf(log.Text(), "\n/-x.mp3"), 0);
    // Encoding works byte by byte: the accented letter's two bytes become %C3%A9. The apostrophe
    // must be encoded as well, because the URI is placed between apostrophes in the client's
    // argument; slashes stay.
    EXPECT_EQ(FileUriFromPath("/a b/\xC3\xA9,'x"), "file:///a%20b/%C3%A9%2C%27x");
}

// Reads what the program wrote to its pipe until the text holds what `times` times (or 10 s passed).
std::string ReadPipeUntil(int fd, const std::string& what, std::string text = {}, int times = 1) {
    // Twenty rounds of at most 500 ms give the limit of 10 s. Text passed in counts too, so a
    // later call can go on from what an earlier one read.
    for (int waits = 0; waits < 20 && CountOf(text, what) < times; ++waits) {
        pollfd ready{fd, POLLIN, 0};
        poll(&ready, 1, 500);
        char buffer[4096];
        // Reads until nothing is left, which relies on a non-blocking descriptor: on a blocking
        // one the read after the last byte would wait past the time limit.
        for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

TEST_F(RevealTest, OnARealSessionBusTheCallCarriesOneEncodedUriAndWithoutAFileManagerTheFolderOpens) {
    QRTN_REQUIRE_TOOLS("dbus-daemon", "dbus-monitor", "gdbus");
    platform::PipedProcess bus;
    ASSERT_EQ(platform::SpawnPiped({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, bus), 0);
    // The daemon prints its address followed by a line break. Waiting for the break makes sure the
    // address is complete; it is cut off below.
    std::string address = ReadPipeUntil(bus.stdoutFd, "\n");
    ASSERT_NE(address.find('\n'), std::string::npos);
    address.resize(address.find('\n'));
    const std::string busVariable = "DBUS_SESSION_BUS_ADDRESS=" + address;
    // A monitor on the bus records the call as the bus saw it.
    platform::PipedProcess monitor;
    ASSERT_EQ(platform::SpawnPiped({"dbus-monitor", "--session"}, {busVariable}, monitor), 0);
    // On becoming a monitor, a connection gives up its bus name, and the bus reports that as
    // NameLost. From then on the monitor sees the traffic, so the call must not be made earlier.
    std::string seen = ReadPipeUntil(monitor.stdoutFd, "NameLost");
    const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied before setenv, which may invalidate the pointer from getenv. The pointer itself is
    // used later only to tell whether the variable existed, since an empty variable is not the
    // same as an unset one.
    const std::string savedAddress = saved != nullptr ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    RevealOptions options;
    options.launcher = &launcher;
    const bool revealed = RevealInExplorer("/music/set one/a\"b $(x) -c.mp3", options);
    if (saved != nullptr) {
        setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // gdbus asks for the interface first, and that call fails the same way: wait for both errors.
    seen = ReadPipeUntil(monitor.stdoutFd, "ServiceUnknown", seen, 2);
    // The signal comes before the wait because both programs run until they are stopped; waiting
    // first would hang. The monitor ends before the bus it is connected to.
    for (platform::PipedProcess* p : {&monitor, &bus}) {
        kill(p->pid, SIGTERM);
        platform::WaitForProcess(p->pid);
        p->ClosePipes();
    }
    EXPECT_NE(seen.find("member=ShowItems"), std::string::npos);
    // The closing bracket right after the string is part of the match, so an array with a second
    // URI would fail.
    EXPECT_NE(seen.find("array [\n      string \"file:///music/set%20one/a%22b%20%24%28x%29%20-c.mp3\"\n   ]"),
              std::string::npos)
        << seen;
    // Opening the folder instead counts as success for the caller.
    EXPECT_TRUE(revealed);
    EXPECT_EQ(launcher.opened, std::vector<std::string>{"file:///music/set%20one"});
}

// A stub file manager on a private session bus answers the call: it receives the file's one
// percent-encoded URI, and nothing falls back to opening the folder.
TEST_F(RevealTest, AFileManagerOnAPrivateSessionBusReceivesTheEncodedUriAndNothingFallsBack) {
    QRTN_REQUIRE_TOOLS("dbus-run-session", "gdbus");
    const std::string stub = test::SourceDir() + "/tests/support/tools/file_manager_stub.py";
    platform::PipedProcess session;
    ASSERT_EQ(platform::SpawnPiped({"dbus-run-session", "--", "/usr/bin/python3", stub, record}, {}, session), 0);
    // The stub prints the bus address and its process id once it owns the name.
    // The two lines are two writes: wait for both.
    const std::string ready = ReadPipeUntil(session.stdoutFd, "\n", {}, 2);
    const auto first = ready.find('\n');
    const auto second = first == std::string::npos ? std::string::npos : ready.find('\n', first + 1);
    bool revealed = false;
    test::LogCapture log;
    // A failed start is only remembered here and asserted after the cleanup, because ASSERT leaves
    // the function at once and would leave the session running.
    if (second != std::string::npos) {
        const std::string address = ready.substr(0, first);
        const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
        const std::string savedAddress = saved != nullptr ? saved : "";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        RevealOptions options;
        options.launcher = &launcher;
        revealed = RevealInExplorer("/music/set one/a\"b $(x) -c.mp3", options);
        if (saved != nullptr) {
            setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        // Stops the stub, not the wrapper: dbus-run-session ends by itself when its command exits.
        // The process id lies between the two line breaks; with breaks at 40 and 45 it is the 4
        // characters from 41.
        kill(std::stoi(ready.substr(first + 1, second - first - 1)), SIGTERM);
    } else {
        kill(session.pid, SIGTERM);
    }
    // Once the session has ended the stub has too, so the record read below is complete.
    platform::WaitForProcess(session.pid);
    session.ClosePipes();
    ASSERT_NE(second, std::string::npos) << "the stub did not start: " << ready;
    EXPECT_TRUE(revealed);
    EXPECT_EQ(test::ReadFileBytes(record),
              "{\"uris\": [\"file:///music/set%20one/a%22b%20%24%28x%29%20-c.mp3\"], \"startupId\": \"\"}\n");
    EXPECT_TRUE(launcher.opened.empty());
    EXPECT_FALSE(log.Contains("Show in folder"));
}

// ---- Saving chains -------------------------------------------------------------------------

class ChainSaveTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        mix.doc.genreProfile = FindGenreProfile("house");
        MixBuilder b(mix);
        b.MasterBpm(120.0f);
        for (int i = 0; i < 3; ++i) b.Track(test::At120(120.0f * static_cast<float>(i), {40.0f, 160.0f}));
        const auto& transitions = mix.GetTransitions();
        // Only the transition from track 0 to track 1 is locked, so the chain has two tracks and
        // the third stays outside it.
        for (std::size_t i = 0; i < transitions.size(); ++i)
            if (transitions[i].fromIndex == 0) mix.ToggleTransitionLock(static_cast<std::int32_t>(i));
        deps.mix = &mix;
        deps.db = &db;
    }
    // Counts through the SQLite tool on the file, not through db, so it sees only what was
    // committed. The table name goes into the query as it is; pass literals only.
    std::int64_t Rows(const char* table) {
        return std::stoll(test::SqliteQuery(home.Root() + "/library.db", std::string("SELECT COUNT(*) FROM ") + table));
    }

    MixModel mix;
    MediaDb db;
    LibraryHandlerDeps deps;
};

TEST_F(ChainSaveTest, NamingTwiceKeepsOneRowAndTheModelPointsAtIt) {
    LibraryHandlers h(deps);
    // Must come before the first naming: it connects the model's chain names to the database, and
    // SetChainName alone knows nothing of it.
    h.InstallChainSaving();
    mix.SetChainName(0, "Warm-up");
    const ChainEntry* entry = mix.GetChainForTrack(0);
    ASSERT_NE(entry, nullptr);
    // The uuid ties the model's chain to its row. The row's id must also have been written back to
    // the entry, or the next save could not find the row to update.
    const ChainInfo first = db.GetChainByUuid(entry->uuid);
    ASSERT_GT(first.dbId, 0);
    EXPECT_EQ(entry->dbId, first.dbId);
    EXPECT_EQ(first.trackCount, 2);
    EXPECT_DOUBLE_EQ(first.bpm, 120.0);
    // The tempo changes between the two namings, so the second save has to refresh the tempo
    // column and the stored JSON along with the name.
    mix.SetMasterBPM(124.0f);
    mix.SetChainName(0, "Peak");
    const ChainInfo second = db.GetChainByUuid(entry->uuid);
    EXPECT_EQ(second.dbId, first.dbId);
    EXPECT_EQ(second.name, "Peak");
    EXPECT_DOUBLE_EQ(second.bpm, 124.0);
    EXPECT_EQ(Rows("chains"), 1);
    EXPECT_NE(db.GetChainJson(first.dbId).find("124"), std::string::npos);
}

TEST_F(ChainSaveTest, ASavedChainShowsInTheChainsTabAtOnce) {
    ImGuiLibraryPanel panel(&mix);
    panel.SetMediaDb(&db);
    // This first read matters: the panel has now loaded an empty list, so the checks below pass
    // only if a save makes it read again.
    EXPECT_TRUE(panel.ChainList().empty());
    LibraryHandlers h(deps);
    h.InstallChainSaving();
    mix.SetChainName(0, "Warm-up");
    ASSERT_EQ(panel.ChainList().size(), 1u) << "the tab's list is read again after the save";
    EXPECT_EQ(panel.ChainList()[0].name, "Warm-up");
    mix.SetChainName(0, "Peak");
    ASSERT_EQ(panel.ChainList().size(), 1u);
    EXPECT_EQ(panel.ChainList()[0].name, "Peak") << "and after a rename";
}

TEST_F(ChainSaveTest, AFailedPayloadWriteRollsBackTheRenameToo) {
    LibraryHandlers h(deps);
    h.InstallChainSaving();
    mix.SetChainName(0, "Before");
    const std::string uuid = mix.GetChainForTrack(0)->uuid;
    const std::string payload = db.GetChainJson(db.GetChainByUuid(uuid).dbId);
    // The trigger refuses updates of the payload table only. ABORT undoes just the failing
    // statement, so a rename already made in the same transaction would remain unless the whole
    // transaction is rolled back.
    ASSERT_TRUE(test::RunSqliteScript(home.Root() + "/library.db",
                             "CREATE TRIGGER refuse BEFORE UPDATE ON chain_data BEGIN SELECT RAISE(ABORT, 'refused'); "
                             "END;"));
    test::LogCapture log;
    // A changed tempo makes a partly written row visible: 126 next to the old name would show that
    // the tempo column escaped the rollback.
    mix.SetMasterBPM(126.0f);
    mix.SetChainName(0, "After");
    const ChainInfo stored = db.GetChainByUuid(uuid);
    EXPECT_EQ(stored.name, "Before");
    EXPECT_DOUBLE_EQ(stored.bpm, 120.0);
    EXPECT_EQ(db.GetChainJson(stored.dbId), payload);
    // All three parts are reported as failed although only the payload was refused, since they
    // succeed or fail together.
    EXPECT_TRUE(log.Contains("onChainSaved: MediaDb update failed (rename=0 blob=0 bpm=0) \xE2\x80\x94 keeping "
                             "ChainInfo.dbId as-is"));
}

}  // namespace
}  // namespace qrtn
