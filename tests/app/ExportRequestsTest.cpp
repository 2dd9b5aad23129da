// The export request handler: the preflight and its message, every refusal with its title and
// text, cancelled file choices, the records a started export hands to its worker, the one
// question before existing files are replaced, and the tracklist written beside the project.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/AppCore.h"
#include "app/DjExportFlow.h"
#include "app/ExportJobs.h"
#include "core/Locale.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "support/AudioFixtures.h"
#include "support/EnglishTexts.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {

// Reaches the handler's private parts the way the frame loop's question would.
struct ExportRequestsTestAccess {
    // Only the body is handed out, so comparing two questions compares their file lists and
    // wording, not the title or the buttons.
    static std::string QuestionBody(const std::vector<std::string>& paths) {
        return ReplaceFilesQuestion(paths).body;
    }
    // A request that has stopped at a question is kept in pendingExport_ until the answer; null
    // means nothing is waiting.
    static bool Pending(const ExportJobs& jobs) { return jobs.pendingExport_ != nullptr; }
    static std::string PendingQuestion(const ExportJobs& jobs) { return jobs.PendingQuestion(); }
};

// Named: the test sources are built in shared units.
namespace export_requests_test {

namespace fs = std::filesystem;
using test::MixBuilder;
using test::TrackDesc;

// The bytes E2 80 A2 are U+2022 in UTF-8. The bullet carries no line end, so callers add "\n"
// after the item, while the ellipsis line below brings its own.
const std::string kBullet = "  \xE2\x80\xA2 ";
const std::string kEllipsisLine = "  \xE2\x80\xA6\n";

// Expected texts are looked up by key, so rewording a string leaves the tests passing while using
// a different key breaks them.
std::string T(const char* key) { return Locale::Instance().Tr(key); }

// Makes names only, no files. Numbering starts at 1, so Paths(2, "/m/x") gives "/m/x1.flac" and
// "/m/x2.flac", and a shorter list is always the beginning of a longer one with the same prefix;
// the tests of cut-off lists rely on that. A count of 0 gives an empty list.
std::vector<std::string> Paths(int count, const std::string& prefix) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i + 1) + ".flac");
    return out;
}

// Runs a real ExportJobs on a real AppCore, with the outside world replaced: notices go to a
// scripted box, the file and folder dialogs return preset answers and count how often they were
// asked, and the clock stands still. Tests fill the mix, set the answers, call HandleExportRequest
// and then look at the records and threads it left in jobs.
class ExportRequestsTest : public ::testing::Test {
protected:
    // Also called by hand, after TearDown, by tests that loop over cases. It renews the box, the
    // counters, the core and the jobs but leaves home, saveAnswer and folderAnswer alone, so files
    // from an earlier case stay on disk and a loop has to set its answers again.
    void SetUp() override {
        // These three keep state outside the fixture, so a flow or dialog left open by one test
        // would otherwise still be there in the next.
        DjExportFlow::ResetForTests();
        ImGuiMessageBox::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
        box = test::ScriptedMessageBox();
        saveAsked.clear();
        foldersAsked = 0;
        releaseWorker = false;
        core = std::make_unique<AppCore>();
        // The coordinator is given pointers into the core, so the core has to exist first. The
        // core in turn gets only a raw pointer back; the fixture owns both.
        coordinator = std::make_unique<AppPlaybackCoordinator>(&core->mix, &core->engine, &core->queues.audio);
        core->coordinator = coordinator.get();
        ExportDeps deps;
        deps.core = core.get();
        deps.box = &box;
        // The answers are read when the dialog is asked for, not when the lambda is made, so a
        // test can set saveAnswer at any time before its request. Each call is recorded even when
        // the answer is a cancel.
        deps.saveFile = [this](const FileFilterList* filters, const char* extension, const char* name) {
            saveAsked.push_back({filters, extension, name});
            return saveAnswer;
        };
        deps.pickFolder = [this] {
            ++foldersAsked;
            return folderAnswer;
        };
        // A fixed clock makes the start times of the export records exact: they must be 12.5.
        deps.now = [] { return 12.5; };
        deps.defaultExportBasename = [] { return std::string("Friday Set"); };
        jobs = std::make_unique<ExportJobs>(std::move(deps));
    }
    // The order matters. A test worker may be spinning on releaseWorker, and its thread cannot end
    // until the flag is set, so that comes before the jobs holding the thread are destroyed. The
    // jobs go while the core and the box they point at are still alive.
    void TearDown() override {
        releaseWorker = true;
        jobs.reset();
        DjExportFlow::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
        ImGuiMessageBox::ResetForTests();
    }

    MixModel& Mix() { return core->mix; }
    // Creates the folder if needed and returns its path. Calling it again for the same name is
    // harmless, so tests use it both to prepare a folder and to spell its path.
    std::string Dir(const std::string& name) {
        const std::string dir = home.Root() + "/" + name;
        fs::create_directories(dir);
        return dir;
    }
    // A short noise file, loaded into the engine's decoded-audio map when asked.
    std::string AudioFile(const std::string& name, bool load = true) {
        const std::string path = Dir("music") + "/" + name;
        // 44100 / 2 is half a second's worth at 44100 Hz, in step with the 0.5 duration RealMix
        // gives its tracks.
        const std::vector<int16_t> samples = test::NoiseS16(44100 / 2, 2, 7);
        test::WritePcm16Wav(path, samples, 44100, 2);
        // The ASSERT macros return void from the enclosing function, so one that returns a string
        // has to use EXPECT here.
        if (load) EXPECT_TRUE(core->engine.LoadAudioIntoCache(path)) << path;
        return path;
    }
    // Analysed tracks on real, loaded files, one after the other.
    void RealMix(int tracks) {
        // The tracks lie end to end without gaps: RealMix(3) starts them at 0, 0.5 and 1.0, so the
        // content ends at 1.5 seconds. Their files are t1.wav, t2.wav and t3.wav in the music
        // folder.
        MixBuilder builder(Mix());
        for (int i = 0; i < tracks; ++i) {
            builder.Track({.bpm = 120,
                           .duration = 0.5f,
                           .start = 0.5f * static_cast<float>(i),
                           .path = AudioFile("t" + std::to_string(i + 1) + ".wav")});
        }
    }
    // Counts the notices since the last SetUp, so it also fails when a second, unexpected one was
    // shown. The ASSERT protects the access to notices[0], but leaves only this helper; the
    // calling test carries on.
    void ExpectOneNotice(const char* titleKey, const std::string& text, std::int32_t icon) {
        ASSERT_EQ(box.notices.size(), 1u);
        EXPECT_EQ(box.notices[0].title, T(titleKey));
        EXPECT_EQ(box.notices[0].text, text);
        EXPECT_EQ(box.notices[0].icon, icon);
    }
    // Covers the records the progress windows read, the worker threads, and a request parked at a
    // question. A test that plants a record of its own cannot use it and checks the fields one by
    // one.
    void ExpectNothingStarted() {
        EXPECT_EQ(jobs->mix, nullptr);
        EXPECT_EQ(jobs->perTrack, nullptr);
        EXPECT_EQ(jobs->stems, nullptr);
        EXPECT_TRUE(jobs->mixThreads.empty());
        EXPECT_TRUE(jobs->perTrackThreads.empty());
        EXPECT_TRUE(jobs->stemThreads.empty());
        EXPECT_FALSE(ExportRequestsTestAccess::Pending(*jobs));
    }
    // Polls (generously) until the started workers report done, then joins them.
    void WaitForWorkers() {
        // Up to 20000 sleeps of at least 1 ms give a slow machine 20 seconds or more. Running out
        // is not a failure in itself; a caller that cares checks that the thread list is empty
        // afterwards.
        for (int i = 0; i < 20000 && jobs->Active(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        jobs->JoinFinished();
    }
    // Sets the kind and keeps the other options at their defaults. As used in these tests, 0 is
    // the whole mix, 1 one file per track, 2 the DJ formats and 3 the tracklist.
    static ImGuiExport::Request Request(std::int32_t kind) {
        ImGuiExport::Request r;
        r.kind = kind;
        return r;
    }

    // The extension and name are copied into strings so they can be read after the call. The
    // filters stay a pointer, because the test checks which filter list was passed by its address.
    struct SaveAsk {
        const FileFilterList* filters;
        std::string extension;
        std::string name;
    };

    // Members are destroyed in reverse order: the jobs before the coordinator, core and box they
    // use, and the temporary home last. Keep that order when adding members.
    test::TempHome home;
    test::EnglishTexts english;
    test::ScriptedMessageBox box;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<AppPlaybackCoordinator> coordinator;
    std::unique_ptr<ExportJobs> jobs;
    std::vector<SaveAsk> saveAsked;
    // An empty answer stands for a cancelled dialog; the same goes for folderAnswer.
    std::string saveAnswer;
    int foldersAsked = 0;
    std::string folderAnswer;
    // Atomic because a worker thread polls it while the test thread sets it.
    std::atomic<bool> releaseWorker{false};
};

// ---- Preflight ----------------------------------------------------------------------------

TEST_F(ExportRequestsTest, PreflightListsBlockedTracksInOrderUnderTheirLabels) {
    MixModel empty;
    // An empty mix gets a message of its own, without the intro, blocks and hint that frame a list
    // of blocked tracks.
    EXPECT_EQ(RunExportPreflight(empty).ok, false);
    EXPECT_EQ(RunExportPreflight(empty).message, T("export.preflight.empty_mix"));

    // One track that is both unanalysed and missing lands in both blocks, missing first.
    MixModel single;
    // A bpm of 0 is what makes a track count as unanalysed.
    MixBuilder(single).Track({.bpm = 0, .path = "/music/gone.flac"});
    single.doc.tracks[0].mediaStatus = kMediaMissing;
    const ExportPreflight one = RunExportPreflight(single);
    EXPECT_FALSE(one.ok);
    // Shows the whole layout: the intro, then for each block a label line, its bullets and an
    // empty line, and last the hint without a line end.
    EXPECT_EQ(one.message, T("export.preflight.blocked_intro") + "\n" + T("export.preflight.missing_label") + "\n" +
                               kBullet + "/music/gone.flac\n" + "\n" + T("export.preflight.unanalysed_label") + "\n" +
                               kBullet + "/music/gone.flac\n" + "\n" + T("export.preflight.hint"));

    // Every status in mix order; the blocks keep the fixed order whatever the track order.
    MixModel m;
    // The offline tracks come first and last in the mix but must share the last block, so a list
    // built in plain track order would fail. Unsupported and failed decoding share one block, as
    // do the two offline statuses.
    const std::vector<std::pair<std::uint8_t, std::string>> statuses = {
        {kMediaOfflineVolume, "/vol/a.flac"}, {kMediaUnsupported, "/m/b.xyz"},
        {kMediaMissing, "/m/c.flac"},         {kMediaOnline, "/m/d.flac"},
        {kMediaAmbiguous, "/m/e.flac"},       {kMediaStructuralProjectError, "/m/f.flac"},
        {kMediaDecodeFailed, "/m/g.flac"},    {kMediaOfflineIgnored, "/m/h.flac"},
    };
    // Each new MixBuilder appends to the same model, so back() is the track just added. The status
    // is set afterwards, directly on the document.
    for (const auto& [status, path] : statuses) {
        MixBuilder(m).Track({.path = path});
        m.doc.tracks.back().mediaStatus = status;
    }
    const std::string all = RunExportPreflight(m).message;
    const std::string missing = T("export.preflight.missing_label") + "\n" + kBullet + "/m/c.flac\n";
    const std::string undecodable =
        T("export.preflight.decode_failed_label") + "\n" + kBullet + "/m/b.xyz\n" + kBullet + "/m/g.flac\n";
    const std::string offline =
        T("export.preflight.offline_label") + "\n" + kBullet + "/vol/a.flac\n" + kBullet + "/m/h.flac\n";
    EXPECT_EQ(all, T("export.preflight.blocked_intro") + "\n" + missing + "\n" + undecodable + "\n" + offline + "\n" +
                       T("export.preflight.hint"));
    // The tracks were added without a bpm, so this also shows that the builder's default counts as
    // analysed.
    EXPECT_EQ(all.find(T("export.preflight.unanalysed_label")), std::string::npos);

    // Online, ambiguous and structural statuses block nothing.
    for (MixTrack& t : m.doc.tracks) t.mediaStatus = kMediaAmbiguous;
    // Only the ambiguous status is tried on its own here. For the online and structural ones the
    // evidence is above: d.flac and f.flac are in the mix but not in the message.
    EXPECT_TRUE(RunExportPreflight(m).ok);
    EXPECT_TRUE(RunExportPreflight(m).message.empty());
}

TEST_F(ExportRequestsTest, BulletListsStopAtSixItemsWithAnEllipsisLine) {
    struct Case {
        int items;
        int listed;
        bool ellipsis;
    };
    // The limit is tested from both sides: exactly six items are all listed without an ellipsis,
    // while seven give six bullets and the ellipsis line. Eight show that the line appears once,
    // however many are left out.
    for (const Case c : {Case{0, 0, false}, Case{1, 1, false}, Case{6, 6, false}, Case{7, 6, true}, Case{8, 6, true}}) {
        std::string text = "start";
        // The function appends to text that is already there and starts with a line break of its
        // own, hence the "start" in front. An empty list must leave the text untouched, label
        // included.
        AppendBulletList(text, "export.preflight.missing_label", Paths(c.items, "/m/x"));
        if (c.items == 0) {
            EXPECT_EQ(text, "start");
            continue;
        }
        std::string expected = "start\n" + T("export.preflight.missing_label") + "\n";
        for (const std::string& p : Paths(c.listed, "/m/x")) expected += kBullet + p + "\n";
        if (c.ellipsis) expected += kEllipsisLine;
        EXPECT_EQ(text, expected) << c.items << " items";
    }
}

// ---- Refusals -----------------------------------------------------------------------------

TEST_F(ExportRequestsTest, EveryRefusalShowsItsTextUnderItsTitleAndStartsNothing) {
    // One way of being turned away. The setup prepares the mix on the fresh fixture, and the text
    // is a function so that it is looked up when the case is checked, not when the table is built.
    struct Case {
        const char* what;
        std::function<void()> setup;
        ImGuiExport::Request request;
        const char* titleKey;
        std::function<std::string()> text;
        std::int32_t icon;
    };
    // Two tracks that pass the preflight but whose audio was never loaded. That is enough to reach
    // the later refusals, and for the mix export it is itself the reason for one.
    const auto analysed = [this] { MixBuilder(Mix()).Track({}).Track({.start = 200}); };
    // The edit is optional: an empty std::function tests as false and is skipped.
    const auto request = [](std::int32_t kind, std::function<void(ImGuiExport::Request&)> edit = {}) {
        ImGuiExport::Request r = Request(kind);
        if (edit) edit(r);
        return r;
    };
    const auto key = [](const char* k) { return [k] { return T(k); }; };
    // An analysed track that is not placed in the mix passes the preflight, so the request gets as
    // far as finding nothing to export.
    const auto unpositioned = [this] {
        MixBuilder(Mix()).Track({});
        Mix().doc.tracks[0].isPositioned = false;
    };
    // With a format chosen, the request does not end at the refusal for having none and reaches
    // the one the case is about.
    const auto rb = [](ImGuiExport::Request& r) { r.rekordboxXml = true; };
    // The setups reach core and jobs through the fixture when they run, so they work on the
    // objects of the latest SetUp even though the table is built only once.
    const std::vector<Case> cases = {
        {"empty mix", [] {}, request(0), "export.mix.title", key("export.preflight.empty_mix"), kMessageBoxIconWarning},
        {"no coordinator",
         [&] {
             // The mix needs tracks first; an empty one is refused under the same title with a
             // different text.
             analysed();
             core->coordinator = nullptr;
         },
         request(0), "export.mix.title", key("export.err.no_coordinator"), kMessageBoxIconError},
        {"nothing to play", [&] { MixBuilder(Mix()).Track({.duration = 0.0f, .noItems = true}); }, request(0),
         "export.mix.title", key("export.mix.nothing_to_export"), kMessageBoxIconWarning},
        {"nothing decoded", analysed, request(0), "export.mix.title", key("export.mix.cache_empty"),
         kMessageBoxIconWarning},
        {"unanalysed per track", [&] { MixBuilder(Mix()).Track({.bpm = 0, .path = "/m/a.flac"}); }, request(1),
         "export.tracks.title",
         [] {
             return T("export.preflight.blocked_intro") + "\n" + T("export.preflight.unanalysed_label") + "\n" +
                    kBullet + "/m/a.flac\n\n" + T("export.preflight.hint");
         },
         kMessageBoxIconWarning},
        {"per track, nothing placed", unpositioned, request(1), "export.tracks.title",
         key("export.tracks.nothing_to_export"), kMessageBoxIconWarning},
        {"per-track window still open",
         [&] {
             // The record alone stands for the open window. Its worker is marked done and there is
             // no thread, yet the request must still be refused.
             analysed();
             jobs->perTrack = std::make_shared<PerTrackExportState>();
             jobs->perTrack->done.store(true);
         },
         request(1), "export.tracks.title", key("export.tracks.already_running"), kMessageBoxIconWarning},
        {"dj, empty mix", [] {}, request(2, rb), "export.dj.title", key("export.preflight.empty_mix"),
         kMessageBoxIconWarning},
        {"dj, no format", analysed, request(2), "export.dj.title", key("export.dj.no_formats_selected"),
         kMessageBoxIconWarning},
        {"dj, nothing placed", unpositioned, request(2, rb), "export.dj.title", key("export.error.no_analyzed_dj"),
         kMessageBoxIconWarning},
        {"tracklist of an unsaved mix", analysed, request(3), "export.tracklist.title",
         key("export.tracklist.save_project_first"), kMessageBoxIconWarning},
        {"tracklist without analysed tracks",
         [&] {
             // Here an unanalysed track leads to the tracklist's own text, not to the preflight's
             // list as in the per-track case. The project path is set so that the refusal for an
             // unsaved mix does not come first.
             MixBuilder(Mix()).Track({.bpm = 0});
             core->document.path = Dir("projects") + "/Set.qrtn";
         },
         request(3), "export.tracklist.title", key("export.tracklist.nothing_to_export"), kMessageBoxIconWarning},
        {"tracklist into a folder that is not there",
         [&] {
             analysed();
             // None of these folders is created, so the file next to the project cannot be
             // written. This is a failed write, not a wrong request, hence the error icon.
             core->document.path = home.Root() + "/no/such/folder/Set.qrtn";
         },
         request(3), "export.tracklist.title", key("export.tracklist.failed"), kMessageBoxIconError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case a fixture without the notices, tracks and records of the one before.
        TearDown();
        SetUp();
        // Both answers name a usable target inside an existing folder, so a case cannot pass
        // merely because a dialog was cancelled.
        saveAnswer = home.Root() + "/out/mix.wav";
        folderAnswer = Dir("out");
        c.setup();
        EXPECT_FALSE(jobs->HandleExportRequest(c.request));
        ExpectOneNotice(c.titleKey, c.text(), c.icon);
        // The fields are checked singly because the case with the open per-track window puts a
        // record into jobs->perTrack itself.
        EXPECT_EQ(jobs->mix, nullptr);
        EXPECT_TRUE(jobs->mixThreads.empty());
        EXPECT_TRUE(jobs->perTrackThreads.empty());
        EXPECT_EQ(jobs->stems, nullptr);
        EXPECT_TRUE(jobs->lastTracklistPath.empty());
        EXPECT_FALSE(fs::exists(home.Root() + "/out/mix.wav"));
    }
}

TEST_F(ExportRequestsTest, TracksAbsentFromTheDecodedAudioListEightAndAnEllipsis) {
    // One decoded track is needed: with none at all the handler shows its text for an empty cache
    // and lists no files.
    RealMix(1);
    // Nine is one more than the eight that are listed, so the ninth must give way to the ellipsis.
    // The count in the first line still says 9.
    const std::vector<std::string> absent = Paths(9, "/music/absent");
    for (const std::string& p : absent) MixBuilder(Mix()).Track({.bpm = 120, .duration = 0.5f, .path = p});
    saveAnswer = home.Root() + "/mix.wav";

    EXPECT_FALSE(jobs->HandleExportRequest(Request(0)));
    // FormatUiText takes the text arguments first and the numbers second; this message has only a
    // number.
    std::string expected = FormatUiText(T("export.mix.missing_cache_fmt"), {}, {9}) + "\n";
    for (int i = 0; i < 8; ++i) expected += kBullet + absent[static_cast<std::size_t>(i)] + "\n";
    // The ellipsis line ends itself, so the extra line break leaves an empty line before the hint.
    expected += kEllipsisLine + "\n" + T("export.mix.missing_cache_hint");
    ExpectOneNotice("export.mix.title", expected, kMessageBoxIconWarning);
    EXPECT_EQ(jobs->mix, nullptr);
}

TEST_F(ExportRequestsTest, CancelledFileOrFolderChoicesShowNothingAndKeepTheDialogOpen) {
    RealMix(1);
    saveAnswer.clear();
    folderAnswer.clear();
    ImGuiExport::Request dj = Request(2);
    // Without a chosen format the DJ request would be refused with a notice and never reach the
    // folder question.
    dj.traktorNml = true;
    for (const ImGuiExport::Request& request : {Request(0), Request(1), dj}) {
        EXPECT_FALSE(jobs->HandleExportRequest(request)) << request.kind;
    }
    // The mix export asks for a file, the per-track and DJ exports for a folder: one save dialog
    // and two folder dialogs for the three requests.
    EXPECT_EQ(saveAsked.size(), 1u);
    EXPECT_EQ(foldersAsked, 2);
    EXPECT_TRUE(box.notices.empty());
    EXPECT_FALSE(DjExportFlow::IsActive());
    ExpectNothingStarted();
}

// ---- Starting ----------------------------------------------------------------------------

TEST_F(ExportRequestsTest, MixExportHandsItsWorkerTheRequestAndLogsTheTarget) {
    test::LogCapture log;
    RealMix(3);
    saveAnswer = Dir("out") + "/Friday Set.mp3";
    // Set to true beforehand so that the check below proves the start cleared it for the new
    // progress window.
    jobs->mixProgressShown = true;
    ImGuiExport::Request request = Request(0);
    request.format = 1;
    request.sampleRate = 48000;
    request.mp3BitrateKbps = 192;
    request.writeTracklist = false;

    ASSERT_TRUE(jobs->HandleExportRequest(request));
    ASSERT_EQ(saveAsked.size(), 1u);
    // Compares addresses, not contents, so Mp3Export() has to keep returning a reference to one
    // lasting object.
    EXPECT_EQ(saveAsked[0].filters, &FileFilters::Mp3Export());
    EXPECT_EQ(saveAsked[0].extension, "mp3");
    // The suggested name comes without an extension, which is passed separately.
    EXPECT_EQ(saveAsked[0].name, "Friday Set");
    ASSERT_NE(jobs->mix, nullptr);
    EXPECT_NE(jobs->mix->renderer, nullptr);
    EXPECT_EQ(jobs->mix->outputPath, saveAnswer);
    EXPECT_TRUE(jobs->mix->isMp3);
    EXPECT_EQ(jobs->mix->sampleRate, 48000);
    EXPECT_EQ(jobs->mix->mp3BitrateKbps, 192);
    EXPECT_EQ(jobs->mix->channels, 2);
    // The export form of the runtime state: the mix to its content end.
    EXPECT_EQ(jobs->mix->durationSec, Mix().GetMixContentEnd());
    // Three half-second tracks end at 1.5 seconds. The bound keeps the equality above from passing
    // with two zeros or the length of the first track.
    EXPECT_GT(jobs->mix->durationSec, 1.0f);
    EXPECT_EQ(jobs->mix->startTime, 12.5);
    EXPECT_FALSE(jobs->mixProgressShown);
    EXPECT_EQ(jobs->mixThreads.size(), 1u);
    EXPECT_TRUE(box.notices.empty());
    // The bytes E2 86 92 are the arrow U+2192 in UTF-8.
    EXPECT_TRUE(log.Contains("Export Mix \xE2\x86\x92 " + saveAnswer + " (mp3, 48000 Hz)"));
    WaitForWorkers();
    EXPECT_TRUE(jobs->mixThreads.empty());
}

TEST_F(ExportRequestsTest, ASecondMixExportIsRefusedWhileOneRendersAndNothingWaitsForIt) {
    RealMix(1);
    saveAnswer = Dir("out") + "/mix.wav";
    // A render that goes on until the test lets it end.
    auto running = std::make_shared<MixExportProgress>();
    // Pairs a thread with the state it reports to, so that the done flag tells when joining the
    // thread will not block for long.
    ExportThread<MixExportProgress> worker;
    worker.state = running;
    // The worker holds its own shared_ptr, so the state outlives any record the jobs drop. Setting
    // done is the last thing it does.
    worker.thread = std::thread([running, this] {
        while (!releaseWorker.load()) std::this_thread::yield();
        running->done.store(true, std::memory_order_release);
    });
    // A std::thread cannot be copied, so the entry has to be moved in.
    jobs->mixThreads.push_back(std::move(worker));
    jobs->mix = running;

    EXPECT_FALSE(jobs->HandleExportRequest(Request(0)));
    ExpectOneNotice("export.mix.title", T("export.mix.already_running"), kMessageBoxIconWarning);
    // The refusal comes before the save dialog, so nobody picks a file for an export that cannot
    // start.
    EXPECT_TRUE(saveAsked.empty());
    EXPECT_EQ(jobs->mix, running);
    EXPECT_EQ(jobs->mixThreads.size(), 1u);

    releaseWorker = true;
    // Waits for the flag only and leaves the thread unjoined, so that the next request has to do
    // the joining. Had it not, there would be two entries in mixThreads instead of one.
    for (int i = 0; i < 20000 && !running->done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // jobs->mix still points at the finished render here. Unlike the per-track export, the mix
    // export does not wait for that record to be cleared.
    ASSERT_TRUE(jobs->HandleExportRequest(Request(0)));
    EXPECT_NE(jobs->mix, running);
    ASSERT_EQ(jobs->mixThreads.size(), 1u) << "the finished render was joined";
    EXPECT_NE(jobs->mixThreads[0].state, running);
}

// Two things are kept apart here: the thread, which is joined once its state is done, and the
// jobs->perTrack record, which blocks a new export until it is reset, even after the work has
// ended.
TEST_F(ExportRequestsTest, PerTrackExportWaitsForItsWindowToCloseThenStarts) {
    RealMix(2);
    MixBuilder(Mix()).Track({.bpm = 120, .duration = 0.5f, .path = AudioFile("t3.wav")});
    Mix().doc.tracks[2].isPositioned = false;  // not eligible
    folderAnswer = Dir("out");
    // The last export's worker has ended, its window not yet closed.
    auto finished = std::make_shared<PerTrackExportState>();
    finished->done.store(true);
    jobs->perTrack = finished;
    // The thread does nothing, but a std::thread that was started must be joined before it is
    // destroyed, so the handler still has something to clean up.
    jobs->perTrackThreads.push_back({std::thread([] {}), finished});

    EXPECT_FALSE(jobs->HandleExportRequest(Request(1)));
    ExpectOneNotice("export.tracks.title", T("export.tracks.already_running"), kMessageBoxIconWarning);
    EXPECT_TRUE(jobs->perTrackThreads.empty()) << "a finished worker is joined";
    EXPECT_EQ(foldersAsked, 0);

    // Stands for the user closing the progress window.
    jobs->perTrack.reset();
    jobs->perTrackProgressShown = true;
    ASSERT_TRUE(jobs->HandleExportRequest(Request(1)));
    ASSERT_NE(jobs->perTrack, nullptr);
    // Three tracks are in the mix; the one that is not positioned is not counted.
    EXPECT_EQ(jobs->perTrack->totalCount.load(), 2);
    EXPECT_EQ(jobs->perTrack->outputFolder, folderAnswer);
    EXPECT_EQ(jobs->perTrack->startTime, 12.5);
    EXPECT_FALSE(jobs->perTrackProgressShown);
    EXPECT_EQ(jobs->perTrackThreads.size(), 1u);
    // Still the one notice from the refusal; the start added none.
    EXPECT_EQ(box.notices.size(), 1u);
    WaitForWorkers();
}

TEST_F(ExportRequestsTest, RekordboxStemsAreWavAtARateRekordboxReadsWithANoteWhenChanged) {
    struct Case {
        std::int32_t format;
        std::int32_t rate;
        std::int32_t depth;
        bool note;
    };
    // The note depends on format and rate, each tried alone: format 0 at 96000 is noted for its
    // rate, format 1 at 44100 for its format. Format 0 at 44100 or 48000 passes unchanged, at 16
    // and at 24 bits alike.
    for (const Case c : {Case{1, 96000, 16, true}, Case{0, 96000, 24, true}, Case{0, 44100, 16, false},
                         Case{0, 48000, 24, false}, Case{1, 44100, 16, true}}) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.rate));
        TearDown();
        SetUp();
        // These paths name no real files. The handler starts the stems anyway, since what is
        // checked is the record it hands over and not the audio.
        MixBuilder(Mix()).Track({.path = "/music/a.flac"}).Track({.start = 200, .path = "/music/b.flac"});
        core->document.path = "/sets/Late Night.qrtn";
        folderAnswer = Dir("out");
        jobs->stemsProgressShown = true;
        ImGuiExport::Request request = Request(2);
        request.format = c.format;
        request.sampleRate = c.rate;
        request.bitDepth = c.depth;
        request.rekordboxXml = true;
        request.traktorNml = true;

        ASSERT_TRUE(jobs->HandleExportRequest(request));
        ASSERT_NE(jobs->stems, nullptr);
        const RbStemExportState& stems = *jobs->stems;
        EXPECT_EQ(stems.clampNote, c.note ? T("export.rb.clamp_note") : "");
        EXPECT_EQ(stems.totalCount.load(), 2);
        EXPECT_EQ(stems.mixName, "Late Night");
        EXPECT_EQ(stems.outputFolder, folderAnswer);
        // The stored request is what remains to be done after the stems, so the Rekordbox flag is
        // taken out and the Traktor one stays.
        EXPECT_FALSE(stems.request.rekordboxXml);
        EXPECT_TRUE(stems.request.traktorNml);
        EXPECT_TRUE(stems.otherFormatsRequested);
        EXPECT_FALSE(jobs->stemsProgressShown);
        EXPECT_FALSE(DjExportFlow::IsActive()) << "the other formats follow the stems";
        // A second request while the stems window is up is turned away quietly.
        EXPECT_FALSE(jobs->HandleExportRequest(request));
        // The mix and per-track exports show a notice when one is already running; the stems
        // export says nothing.
        EXPECT_TRUE(box.notices.empty());
        WaitForWorkers();
    }
}

TEST_F(ExportRequestsTest, PlaylistsOnlyWarnAboutDeletedSourcesAndGoAhead) {
    test::LogCapture log;
    RealMix(2);
    // The file is deleted after the mix was built, so the track's status in the document does not
    // change and the preflight has nothing to object to. The gap can only be noticed by looking on
    // disk.
    fs::remove(Mix().doc.tracks[1].filepath);
    folderAnswer = Dir("out");
    ImGuiExport::Request request = Request(2);
    // Playlists only refer to the audio, so a missing source is worth a log line but does not stop
    // the export. Without rekordboxXml no stems are rendered.
    request.traktorNml = true;

    EXPECT_TRUE(jobs->HandleExportRequest(request));
    EXPECT_TRUE(
        log.Contains("Export: 1 source file(s) missing on disk \xE2\x80\x94 playlist will contain dead links."));
    EXPECT_TRUE(box.notices.empty());
    EXPECT_EQ(jobs->stems, nullptr);
}

TEST_F(ExportRequestsTest, TracklistIsWrittenBesideTheProjectAndAnnounced) {
    test::LogCapture log;
    // The tracklist needs no audio: neither file exists, and both tracks are listed and counted.
    MixBuilder(Mix()).Track({.path = "/music/a.flac"}).Track({.start = 200, .path = "/music/b.flac"});
    core->document.path = Dir("sets") + "/Late Night.qrtn";
    jobs->tracklistNoticeShown = true;

    ASSERT_TRUE(jobs->HandleExportRequest(Request(3)));
    // The name is the project's with .txt in place of .qrtn, in the same folder, so no file dialog
    // is involved.
    const std::string txt = Dir("sets") + "/Late Night.txt";
    EXPECT_TRUE(fs::exists(txt));
    EXPECT_EQ(jobs->lastTracklistPath, txt);
    EXPECT_FALSE(jobs->tracklistNoticeShown);
    EXPECT_TRUE(log.Contains("Tracklist export: " + txt + " (2 tracks)"));
    EXPECT_TRUE(box.notices.empty());
}

TEST_F(ExportRequestsTest, MixNameIsTheProjectStemOrUntitled) {
    EXPECT_EQ(jobs->MixName(), "Untitled Mix");
    // Only the last extension is dropped: "Sunday.v2.qrtn" becomes "Sunday.v2", not "Sunday".
    core->document.path = "/sets/Sunday.v2.qrtn";
    EXPECT_EQ(jobs->MixName(), "Sunday.v2");
    // A path ending in a slash has no file name, so its stem is empty and the fallback applies as
    // if there were no project.
    core->document.path = "/sets/";
    EXPECT_EQ(jobs->MixName(), "Untitled Mix");
}

// ---- The question before replacing files --------------------------------------------------

TEST(ExportOverwriteQuestion, ListsFileNamesUpToSixThenAnEllipsis) {
    // A plain TEST has no fixture to load the texts, so it brings its own before the first lookup.
    test::EnglishTexts english;
    const std::string head = T("export.overwrite.confirm") + "\n\n";
    const std::string tail = "\n" + T("export.overwrite.replace_q");
    // Folders are left out: the two paths lie in different ones, and only the last part of each is
    // shown.
    EXPECT_EQ(ExportRequestsTestAccess::QuestionBody({"/out/Set/01 - A.wav", "/out/Set.txt"}),
              head + kBullet + "01 - A.wav\n" + kBullet + "Set.txt\n" + tail);
    std::string seven = head;
    for (int i = 1; i <= 6; ++i) seven += kBullet + "f" + std::to_string(i) + ".flac\n";
    EXPECT_EQ(ExportRequestsTestAccess::QuestionBody(Paths(7, "/x/f")), seven + kEllipsisLine + tail);
}

TEST_F(ExportRequestsTest, StemsAskAboutTheirFilesAndTheXmlTheyWillBeListedIn) {
    RealMix(2);
    // The colon makes the mix name differ from the file name made of it. The settings get the name
    // as it is, while the XML path goes through SanitizeFileName.
    core->document.path = "/sets/Late: Night.qrtn";
    folderAnswer = Dir("out");
    ImGuiExport::Request request = Request(2);
    request.rekordboxXml = true;
    request.format = 1;  // the stems are WAV whatever the request says
    // Repeats the settings the handler is expected to build, so that the test gets the same paths
    // from the renderer and need not spell out its naming rules.
    PerTrackRenderer::Settings settings;
    settings.outputFolder = folderAnswer;
    settings.mixName = "Late: Night";
    settings.format = 0;
    settings.sampleRate = 48000;
    const std::vector<std::string> stems =
        PerTrackRenderer::ListOutputPaths(PerTrackRenderer::BuildTrackPlans(Mix()), settings);
    ASSERT_EQ(stems.size(), 2u);
    const std::string xml = PerTrackRenderer::ExportFolder(settings) + "/" + SanitizeFileName("Late: Night") + ".xml";
    fs::create_directories(PerTrackRenderer::ExportFolder(settings));
    // Only the XML exists in this first half, so the question must name it and none of the stems.
    test::WriteFileBytes(xml, "<old/>");

    EXPECT_FALSE(jobs->HandleExportRequest(request));
    EXPECT_EQ(ExportRequestsTestAccess::PendingQuestion(*jobs), ExportRequestsTestAccess::QuestionBody({xml}));
    EXPECT_EQ(jobs->stems, nullptr);
    // The first request is still parked at its question, so the second is turned away without
    // replacing it.
    EXPECT_FALSE(jobs->HandleExportRequest(request)) << "one question at a time";

    TearDown();
    SetUp();
    RealMix(2);
    core->document.path = "/sets/Late: Night.qrtn";
    folderAnswer = Dir("out");
    // The home folder survives the fresh SetUp, so the XML written above is still there and now
    // has a stem beside it. Both are listed in one question, stems before the XML. The strings in
    // stems are copies and stay valid without the old core.
    test::WriteFileBytes(stems[0], "older stem");
    EXPECT_FALSE(jobs->HandleExportRequest(request));
    EXPECT_EQ(ExportRequestsTestAccess::PendingQuestion(*jobs),
              ExportRequestsTestAccess::QuestionBody({stems[0], xml}));
    EXPECT_TRUE(box.notices.empty());
}

TEST_F(ExportRequestsTest, ADestinationThatIsASourceOfTheMixIsRefusedBeforeAnythingIsWritten) {
    // The mix file, the track files and the stems, each pointed at a source by its own name, a
    // hard link or a symbolic link: refused naming the track, nothing asked, started or written.
    enum class Link { kSame, kHard, kSymbolic };
    // The format is 0 for WAV and 1 for MP3, and the link says how the target comes to be the same
    // file as the source.
    struct Case {
        const char* what;
        std::int32_t kind;
        std::int32_t format;
        Link link;
        const char* titleKey;
    };
    const Case cases[] = {
        {"mix wav, the source itself", 0, 0, Link::kSame, "export.mix.title"},
        {"mix mp3, a hard link", 0, 1, Link::kHard, "export.mix.title"},
        {"mix wav, a symbolic link", 0, 0, Link::kSymbolic, "export.mix.title"},
        {"per-track, a hard link", 1, 0, Link::kHard, "export.tracks.title"},
        {"per-track, a symbolic link", 1, 1, Link::kSymbolic, "export.tracks.title"},
        {"stems, a hard link", 2, 0, Link::kHard, "export.dj.title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Cases share the home folder and some use the same target path. A link left by an earlier
        // one would make create_hard_link or create_symlink throw, because the name is taken.
        // Removing a link does not touch the source it leads to.
        fs::remove_all(home.Root() + "/out");
        RealMix(2);
        // Artist and title are set so that the label in the refusal is known: "Nina - Deep".
        Mix().doc.tracks[1].artist = "Nina";
        Mix().doc.tracks[1].title = "Deep";
        const std::string source = Mix().doc.tracks[1].filepath;
        const std::string bytes = test::ReadFileBytes(source);
        ImGuiExport::Request request = Request(c.kind);
        request.format = c.format;
        request.rekordboxXml = c.kind == 2;
        std::string target;
        if (c.kind == 0) {
            // When the target is the source itself, the save dialog returns the track's own path
            // and no link is needed.
            target = c.link == Link::kSame ? source : Dir("out") + "/mix." + (c.format == 1 ? "mp3" : "wav");
            saveAnswer = target;
        } else {
            folderAnswer = Dir("out");
            PerTrackRenderer::Settings settings;
            settings.outputFolder = folderAnswer;
            settings.mixName = "Untitled Mix";
            // Stems are WAV whatever format was asked for, so their paths have to be listed with
            // format 0.
            settings.format = c.kind == 2 ? 0 : c.format;
            const std::vector<std::string> outputs =
                PerTrackRenderer::ListOutputPaths(PerTrackRenderer::BuildTrackPlans(Mix()), settings);
            ASSERT_EQ(outputs.size(), 2u);
            // This is the output of the first track, while the link leads to the second track's
            // source. An output must therefore be compared with the sources of the whole mix, not
            // just with its own.
            target = outputs[0];
            fs::create_directories(fs::path(target).parent_path());
        }
        // A hard link is a second name for the same file, so comparing path strings would not find
        // the clash. Writing to it would change the source.
        if (c.link == Link::kHard) fs::create_hard_link(source, target);
        if (c.link == Link::kSymbolic) fs::create_symlink(source, target);

        EXPECT_FALSE(jobs->HandleExportRequest(request));
        ExpectOneNotice(c.titleKey, FormatUiText(T("export.err.destination_is_source_fmt"), {"Nina - Deep"}, {}),
                        kMessageBoxIconWarning);
        // The target exists in these cases, yet no question may be pending: the refusal comes
        // before the question about replacing files, so a yes cannot get round it.
        ExpectNothingStarted();
        EXPECT_EQ(test::ReadFileBytes(source), bytes);
    }
    // A destination beside the sources that is none of them goes ahead.
    TearDown();
    SetUp();
    RealMix(2);
    saveAnswer = Dir("music") + "/mix.wav";
    EXPECT_TRUE(jobs->HandleExportRequest(Request(0)));
    EXPECT_TRUE(box.notices.empty());
    WaitForWorkers();
}

// Adds a window that draws frames. The question is put up and answered during frames, so these
// tests have to step through them; a request alone only parks the export.
class ExportOverwriteTest : public ExportRequestsTest {
protected:
    void SetUp() override {
        ExportRequestsTest::SetUp();
        // The callback runs for each frame: first the pending export takes its step, then the
        // dialogs are drawn. It uses jobs, so no frame may be run after TearDown has reset them.
        ui.SetContent([this] {
            jobs->StepPendingExport();
            ImGuiMessageBox::Render(false);
            ImGuiTaskDialog::Render();
        });
    }
    // The frames before the click let a dialog that has just been requested open and draw, or its
    // button could not be found. Those after it let the pending export take the answer. A missing
    // button ends only this helper, not the test.
    void Click(const std::string& label) {
        ui.Frame(2);
        const DrawnText* text = ui.FindText(label, DrawnTextKind::Button);
        ASSERT_NE(text, nullptr) << label;
        ui.Click(ImVec2((text->min.x + text->max.x) * 0.5f, (text->min.y + text->max.y) * 0.5f));
        ui.Frame(2);
    }
    test::UiHarness ui;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// end the test itself.
#define REQUIRE_OVERWRITE_DISPLAY() \
    if (!ui.Ready()) GTEST_SKIP() << "no display"

TEST_F(ExportOverwriteTest, AnExistingTracklistIsReplacedOnlyAfterYes) {
    REQUIRE_OVERWRITE_DISPLAY();
    test::LogCapture log;
    MixBuilder(Mix()).Track({.path = "/music/a.flac"});
    core->document.path = Dir("sets") + "/Late Night.qrtn";
    const std::string txt = Dir("sets") + "/Late Night.txt";
    test::WriteFileBytes(txt, "my own notes");
    // Opened first so that the test can tell the two outcomes apart: after a no the dialog is
    // open, after a yes it is closed.
    jobs->dialog.Open();

    EXPECT_FALSE(jobs->HandleExportRequest(Request(3)));
    ui.Frame(2);
    EXPECT_TRUE(ImGuiTaskDialog::IsOpen());
    ui.Screenshot("export-overwrite-question");
    // Nothing else is accepted while the question waits.
    EXPECT_FALSE(jobs->HandleExportRequest(Request(3)));
    EXPECT_TRUE(box.notices.empty());

    // Escape counts as a no: the file keeps its content and the request is dropped, not kept for
    // later.
    ui.PressKey(GLFW_KEY_ESCAPE);
    ui.Frame(3);
    EXPECT_FALSE(ImGuiTaskDialog::IsOpen());
    EXPECT_FALSE(ExportRequestsTestAccess::Pending(*jobs));
    EXPECT_EQ(test::ReadFileBytes(txt), "my own notes");
    EXPECT_TRUE(jobs->lastTracklistPath.empty());
    EXPECT_TRUE(jobs->dialog.IsOpen()) << "the dialog comes back with its options";

    // The earlier no is not remembered; the same request asks again.
    EXPECT_FALSE(jobs->HandleExportRequest(Request(3)));
    Click(T("dialog.yes"));
    EXPECT_FALSE(ExportRequestsTestAccess::Pending(*jobs));
    EXPECT_NE(test::ReadFileBytes(txt), "my own notes");
    EXPECT_EQ(jobs->lastTracklistPath, txt);
    EXPECT_FALSE(jobs->dialog.IsOpen());
    EXPECT_TRUE(log.Contains("Tracklist export: " + txt));
}

TEST_F(ExportOverwriteTest, ExistingTrackFilesAndTheMixTracklistAreAskedAboutInOneQuestion) {
    REQUIRE_OVERWRITE_DISPLAY();
    RealMix(2);
    folderAnswer = Dir("out");
    // Find the names the export would write by asking once with nothing in the way.
    const std::vector<PerTrackRenderer::TrackPlan> plans = PerTrackRenderer::BuildTrackPlans(Mix());
    PerTrackRenderer::Settings settings;
    settings.outputFolder = folderAnswer;
    settings.mixName = "Untitled Mix";
    settings.sampleRate = 44100;
    settings.bitDepth = 16;
    const std::vector<std::string> outputs = PerTrackRenderer::ListOutputPaths(plans, settings);
    ASSERT_EQ(outputs.size(), 2u);
    fs::create_directories(fs::path(outputs[1]).parent_path());
    // Only the second of the two outputs exists. One file in the way is enough to hold back the
    // whole export.
    test::WriteFileBytes(outputs[1], "older render");

    EXPECT_FALSE(jobs->HandleExportRequest(Request(1)));
    EXPECT_EQ(jobs->perTrack, nullptr) << "nothing starts before the answer";
    ui.Frame(2);
    EXPECT_NE(ui.FindText(T("dialog.yes"), DrawnTextKind::Button), nullptr);
    Click(T("dialog.no"));
    ExpectNothingStarted();
    EXPECT_EQ(test::ReadFileBytes(outputs[1]), "older render");

    EXPECT_FALSE(jobs->HandleExportRequest(Request(1)));
    // Opened after the request, so the check below shows that the yes closed it.
    jobs->dialog.Open();
    Click(T("dialog.yes"));
    ASSERT_NE(jobs->perTrack, nullptr);
    EXPECT_EQ(jobs->perTrack->totalCount.load(), 2);
    EXPECT_FALSE(jobs->dialog.IsOpen());
    WaitForWorkers();

    // The mix's own file was confirmed by the save dialog; its tracklist was not.
    jobs->perTrack.reset();
    saveAnswer = folderAnswer + "/mix.wav";
    // The tracklist takes the name of the mix file with .txt, so "mix.wav" leads to "mix.txt". The
    // mix file itself does not exist here, and the notes alone cause the question.
    test::WriteFileBytes(folderAnswer + "/mix.txt", "notes");
    EXPECT_FALSE(jobs->HandleExportRequest(Request(0)));
    ui.Frame(2);
    Click(T("dialog.no"));
    ExpectNothingStarted();
    // A default request writes the tracklist, which is why the one before had to ask. With it
    // switched off, the existing mix.txt is not touched and the export starts at once.
    ImGuiExport::Request noList = Request(0);
    noList.writeTracklist = false;
    EXPECT_TRUE(jobs->HandleExportRequest(noList)) << "without a tracklist nothing is in the way";
    WaitForWorkers();
}

TEST_F(ExportOverwriteTest, RekordboxXmlOfMp3SourcesAsksWhetherToConvertThemFirst) {
    REQUIRE_OVERWRITE_DISPLAY();
    // The capital letters show that the extension is matched without regard to case.
    MixBuilder(Mix()).Track({.path = "/music/a.MP3"}).Track({.path = "/music/b.flac"});
    std::vector<ImGuiExport::Request> converted;
    bool resuming = false;
    // The two callbacks refer to locals of this test, so changing resuming later changes what the
    // handler is told.
    jobs->deps.convertMp3First = [&](const ImGuiExport::Request& r) { converted.push_back(r); };
    jobs->deps.resumingExport = [&] { return resuming; };
    ImGuiExport::Request request = Request(ImGuiExport::kDjFormats);
    request.rekordboxXml = true;
    request.traktorNml = true;
    jobs->dialog.Open();

    EXPECT_FALSE(jobs->HandleExportRequest(request));
    ui.Frame(2);
    EXPECT_TRUE(ImGuiTaskDialog::IsOpen());
    EXPECT_NE(ui.FindText(T("export.rb.mp3_sources.as_is"), DrawnTextKind::Button), nullptr);
    Click(T("dialog.cancel"));
    EXPECT_TRUE(converted.empty());
    EXPECT_EQ(foldersAsked, 0) << "asked before the folder; cancel stops there";
    EXPECT_TRUE(jobs->dialog.IsOpen());

    EXPECT_FALSE(jobs->HandleExportRequest(request));
    Click(T("export.rb.mp3_sources.convert"));
    ASSERT_EQ(converted.size(), 1u) << "the shell converts, then runs the request again";
    // The request is handed over whole, Traktor included, so that running it again after the
    // conversion loses no format.
    EXPECT_TRUE(converted[0].rekordboxXml && converted[0].traktorNml);
    EXPECT_EQ(foldersAsked, 0);
    EXPECT_FALSE(jobs->dialog.IsOpen());

    // The resumed request goes straight on.
    resuming = true;
    // Returns false although the question is skipped: folderAnswer is empty in this test, so each
    // folder choice counts as a cancel. How far a request got is read from foldersAsked.
    EXPECT_FALSE(jobs->HandleExportRequest(request));
    EXPECT_FALSE(ExportRequestsTestAccess::Pending(*jobs));
    EXPECT_EQ(foldersAsked, 1);
    resuming = false;

    jobs->dialog.Open();
    EXPECT_FALSE(jobs->HandleExportRequest(request));
    Click(T("export.rb.mp3_sources.as_is"));
    EXPECT_EQ(foldersAsked, 2) << "exported as they are: on to the folder";
    EXPECT_EQ(converted.size(), 1u);

    // Playlists alone, or a mix without MP3 files, ask nothing.
    request.rekordboxXml = false;
    // Only Traktor is left in the request. The MP3 track is still in the mix, so it is the
    // Rekordbox flag that brings up the question.
    EXPECT_FALSE(jobs->HandleExportRequest(request));
    EXPECT_FALSE(ExportRequestsTestAccess::Pending(*jobs));
    EXPECT_EQ(foldersAsked, 3);
}

TEST_F(ExportOverwriteTest, TheQuestionWaitsForAnotherModalToClose) {
    REQUIRE_OVERWRITE_DISPLAY();
    MixBuilder(Mix()).Track({.path = "/music/a.flac"});
    core->document.path = Dir("sets") + "/Set.qrtn";
    test::WriteFileBytes(Dir("sets") + "/Set.txt", "old");
    // Another dialog is already on screen when the export wants to ask its question.
    ImGuiMessageBox::Instance().Show("busy", "other", kMessageBoxOk, kMessageBoxIconInfo, false, 0, 0.0f, {}, 0.0f);
    ui.Frame(2);

    EXPECT_FALSE(jobs->HandleExportRequest(Request(3)));
    ui.Frame(3);
    EXPECT_FALSE(ImGuiTaskDialog::IsOpen());
    // The request is held, not dropped or refused, while the other box is open.
    EXPECT_TRUE(ExportRequestsTestAccess::Pending(*jobs));
    Click(T("dialog.ok"));
    ImGuiMessageBox::Instance().TakeResult();
    // No new request is made: the frames alone must bring up the question that was waiting.
    ui.Frame(3);
    EXPECT_TRUE(ImGuiTaskDialog::IsOpen());
    Click(T("dialog.yes"));
    EXPECT_NE(test::ReadFileBytes(Dir("sets") + "/Set.txt"), "old");
}

}  // namespace export_requests_test
}  // namespace qrtn
