// The export road as the frame runs it: the dialog's buttons, the handler, the workers, the
// progress windows and the DJ formats flow, on a three-track mix of sox-made tones loaded into
// the engine, with the files checked by the tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppCore.h"
#include "app/DjExportFlow.h"
#include "app/ExportJobs.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "export/RenderFixtures.h"
#include "interchange/RekordboxXml.h"
#include "support/EnglishTexts.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/UiHarness.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {
namespace export_shell_test {

namespace fs = std::filesystem;

// Track starts are spaced a second less than this: with 4 the tones start at 0, 3 and 6 seconds
// and the last one ends at 10, the length the exported WAV is compared with.
constexpr float kToneSeconds = 4.0f;

// Builds the whole chain on real objects: the core with its engine, the coordinator and the jobs.
// Callbacks that answer at once stand in for the file pickers and the system shell. Each frame of
// the harness then steps the jobs and draws their windows, so a test clicks buttons and lets
// frames pass instead of calling the exporters itself.
class ExportShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        QRTN_REQUIRE_TOOLS("sox", "soxi", "mpg123", "xmllint");
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        // The flow and the two dialogs are reached through static calls, so their state outlives a
        // test. It is cleared here and again in TearDown, so that an open question or a running
        // flow does not reach the next test.
        DjExportFlow::ResetForTests();
        ImGuiMessageBox::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
        core = std::make_unique<AppCore>();
        // The coordinator holds addresses inside the core, and the core gets a plain pointer back,
        // so neither owns the other and both must be alive while frames run.
        coordinator = std::make_unique<AppPlaybackCoordinator>(&core->mix, &core->engine, &core->queues.audio);
        core->coordinator = coordinator.get();
        // Three tones on the train, each overlapping the next by a second.
        test::MixBuilder builder(core->mix);
        for (int i = 0; i < 3; ++i) {
            // The three tones are 330, 440 and 550 Hz. They are made at 44100 Hz, so a 48000 Hz
            // result further down shows that the export setting was applied rather than the source
            // rate passed on.
            const std::string path = test::MakeSource(home.Root(), "tone" + std::to_string(i + 1) + ".wav",
                                                      {"-r", "44100", "-c", "2", "synth", std::to_string(kToneSeconds),
                                                       "sine", std::to_string(330 + 110 * i), "vol", "0.4"});
            // The audio is cached under the same path the track is given below, which ties the
            // track to its sound.
            ASSERT_TRUE(core->engine.LoadAudioIntoCache(path));
            builder.Track({.bpm = 174.0f,
                           .duration = kToneSeconds,
                           .start = (kToneSeconds - 1.0f) * static_cast<float>(i),
                           .key = "8A",
                           .path = path,
                           .cues = {{.time = 1.0, .name = "Drop"}}});
        }
        out = home.Root() + "/out";
        fs::create_directories(out);
        ExportDeps deps;
        deps.core = core.get();
        deps.box = &ImGuiMessageBox::Instance();
        // Takes the place of the save dialog. It uses the extension, which comes without its dot,
        // so "wav" gives Friday.wav in the output folder; the tests build their expected paths the
        // same way.
        deps.saveFile = [this](const FileFilterList*, const char* extension, const char*) {
            return out + "/Friday." + extension;
        };
        deps.pickFolder = [this] { return out; };
        // Time follows the interface, so elapsed and end times move on as frames are drawn.
        deps.now = [] { return ImGui::GetTime(); };
        deps.revealInFolder = [this](const std::string& path) {
            revealed.push_back(path);
            return true;
        };
        deps.openFile = [](const std::string&) { return true; };
        deps.defaultExportBasename = [] { return std::string("Friday"); };
        // The callbacks are moved into the jobs, so each of them has to be set before this line.
        jobs = std::make_unique<ExportJobs>(std::move(deps));
        // The export state is advanced before the windows are drawn, so they show what this frame
        // changed, and finished workers are joined last. The callback uses jobs through this, so
        // no frame may be drawn once TearDown has released it.
        ui.SetContent([this] {
            DjExportFlow::Tick();
            jobs->StepPendingExport();
            ImGuiMessageBox::Render(false);
            ImGuiTaskDialog::Render();
            jobs->dialog.Render();
            jobs->RenderMixExportWindow();
            jobs->RenderStemExportWindow();
            jobs->RenderPerTrackExportWindow();
            jobs->RenderTracklistNotice();
            jobs->JoinFinished();
        });
    }
    void TearDown() override {
        // The jobs go first, while the core they point to still exists. After a skipped SetUp the
        // pointer is null and the reset does nothing.
        jobs.reset();
        DjExportFlow::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
        ImGuiMessageBox::ResetForTests();
    }

    // Stored options, then the dialog opened on them.
    void OpenWith(const std::function<void(ExportSettings&)>& change) {
        // The choices reach the dialog through the saved settings, as a user's would. Whatever the
        // change leaves alone keeps its default, not the value from an earlier call.
        ExportSettings stored;
        change(stored);
        ASSERT_TRUE(Settings::SaveExportSettings(stored));
        jobs->dialog.Open();
        ui.Frame(3);
    }
    // Frames until done says so, at most a minute of frames.
    bool FramesUntil(const std::function<bool()>& done) {
        return ui.FramesUntil(done);
    }
    bool Shows(const char* key) const { return ui.FindText(Tr(key)) != nullptr; }

    test::TempHome home;
    test::EnglishTexts english;
    test::LogCapture log;
    test::UiHarness ui;
    // Members are destroyed in reverse order, so jobs and coordinator, declared after the core, go
    // before it.
    std::unique_ptr<AppCore> core;
    std::unique_ptr<AppPlaybackCoordinator> coordinator;
    std::unique_ptr<ExportJobs> jobs;
    std::string out;
    std::vector<std::string> revealed;
};

// The two passes share one output folder on purpose: the WAV pass leaves a tracklist that the MP3
// pass would overwrite, and this brings up the question.
TEST_F(ExportShellTest, TheMixExportsFromTheDialogAsWavAndMp3WithItsTracklist) {
    const float mixSeconds = core->mix.GetMixContentEnd();
    for (const int format : {0, 1}) {
        SCOPED_TRACE(format == 0 ? "WAV" : "MP3");
        const std::string path = out + "/Friday." + (format == 0 ? "wav" : "mp3");
        OpenWith([&](ExportSettings& s) {
            s.format = format;
            s.sampleRate = 48000;
            s.createTracklistTxt = true;
        });
        ASSERT_TRUE(ui.ClickButton(Tr("export.btn.export_mix")));
        if (format == 1) {
            // The WAV's tracklist would be replaced: one question first, the dialog kept meanwhile.
            EXPECT_EQ(jobs->mix, nullptr);
            ui.Frame(2);
            ui.Screenshot("export_shell_replace_question");
            ASSERT_TRUE(ui.ClickButton(Tr("dialog.yes")));
            ui.Frame(2);
        }
        EXPECT_FALSE(jobs->dialog.IsOpen());
        ASSERT_NE(jobs->mix, nullptr);
        // Waits for endTime and not for done: the window stamps it on drawing a finished record,
        // so by then the window has caught up with the worker.
        ASSERT_TRUE(FramesUntil([&] { return jobs->mix->endTime > 0.0; }));
        ui.Frame(2);
        ASSERT_TRUE(jobs->mix->succeeded.load()) << jobs->mix->errorText;
        ui.Screenshot(format == 0 ? "export_shell_mix_wav_done" : "export_shell_mix_mp3_done");
        EXPECT_TRUE(Shows("export.mix.show_in_folder"));
        ASSERT_TRUE(ui.ClickButton(Tr("export.mix.show_in_folder")));
        ASSERT_FALSE(revealed.empty());
        EXPECT_EQ(revealed.back(), path);
        ASSERT_TRUE(ui.ClickButton(Tr("common.close")));
        EXPECT_EQ(jobs->mix, nullptr);
        // The file as the tools read it, and the tracklist beside it.
        if (format == 0) {
            EXPECT_EQ(test::ToolOutput({"soxi", "-r", path}), "48000");
            // The tolerance of 0.01 seconds is 480 frames at 48000 Hz, on a mix of about 10
            // seconds.
            EXPECT_NEAR(std::stod(test::ToolOutput({"soxi", "-D", path})), mixSeconds, 0.01);
        } else {
            // With -t mpg123 decodes the file without playing it, so a damaged stream shows up in
            // its messages.
            EXPECT_FALSE(test::ToolOutput({"mpg123", "-q", "-t", path}).find("error") != std::string::npos);
            EXPECT_EQ(test::ToolOutput({"soxi", "-r", path}), "48000");
        }
        EXPECT_TRUE(fs::exists(Tracklist::TxtPathFor(path)));
    }
}

TEST_F(ExportShellTest, RekordboxStemsThenThePlaylistsFollowOnceTheWindowCloses) {
    OpenWith([](ExportSettings& s) {
        s.sampleRate = 96000;  // the stems come at a rate Rekordbox reads
        // The two bits ask for the Rekordbox stems and the Traktor NML. M3U8 stays unset, and the
        // end of the test checks that no such file appears.
        s.djFormatsMask = 1 | 4;
    });
    ASSERT_TRUE(ui.ClickTab(Tr("export.tab.dj")));
    ASSERT_TRUE(ui.ClickButton(Tr("export.btn.export_playlists")));
    ASSERT_NE(jobs->stems, nullptr);
    EXPECT_FALSE(jobs->ExportMenuAllowed()) << "a held stems record holds the export command back";
    EXPECT_EQ(jobs->stems->clampNote, Tr("export.rb.clamp_note"));
    // The outcome is worked out after the worker ends, together with the writing of the XML, so
    // xmlPath is read after this wait.
    ASSERT_TRUE(FramesUntil([&] { return jobs->stems->outcomeComputed; }));
    ui.Frame(2);
    ASSERT_EQ(jobs->stems->outcome, 1) << jobs->stems->errorText << jobs->stems->xmlError;
    ui.Screenshot("export_shell_stems_done");
    const std::string xml = jobs->stems->xmlPath;
    EXPECT_TRUE(test::RunToolOk({"xmllint", "--noout", xml}));
    std::vector<ImportedTrack> tracks;
    std::vector<ImportedPlaylist> playlists;
    std::string error;
    // The XML is read back with the program's own importer, and the paths it yields are used to
    // open the stems, so a wrong location in the XML fails the checks below.
    ASSERT_TRUE(RekordboxIO::ParseXml(xml, tracks, playlists, error)) << error;
    ASSERT_EQ(tracks.size(), 3u);
    for (const ImportedTrack& track : tracks) {
        EXPECT_EQ(test::ToolOutput({"soxi", "-r", track.filePath}), "48000") << track.filePath;
        EXPECT_EQ(test::ToolOutput({"soxi", "-t", track.filePath}), "wav") << track.filePath;
    }

    // Closing the window hands the other format to the flow, which writes it in the next frame.
    ASSERT_TRUE(ui.ClickButton(Tr("common.close")));
    EXPECT_EQ(jobs->stems, nullptr);
    ui.Frame(3);
    EXPECT_FALSE(DjExportFlow::IsActive());
    // The name comes from the mix and not from the Friday basename given to the jobs.
    EXPECT_TRUE(fs::exists(out + "/Untitled Mix.nml"));
    EXPECT_FALSE(fs::exists(out + "/Untitled Mix.m3u8"));
    EXPECT_TRUE(log.Contains("Export: Traktor NML written."));
    EXPECT_FALSE(jobs->dialog.IsOpen());
    EXPECT_TRUE(jobs->ExportMenuAllowed());
}

TEST_F(ExportShellTest, TheTracklistIsWrittenBesideTheProjectAndAnnounced) {
    // The project path decides where the text goes: Friday.qtp in the home folder gives Friday.txt
    // there, while the save callback would have led to the out folder.
    core->document.path = home.Root() + "/Friday.qtp";
    OpenWith([](ExportSettings&) {});
    ASSERT_TRUE(ui.ClickButton(Tr("export.btn.export_tracklist_txt")));
    ui.Frame(2);
    const std::string txt = home.Root() + "/Friday.txt";
    EXPECT_TRUE(fs::exists(txt));
    EXPECT_TRUE(Shows("export.tracklist.done"));
    ui.Screenshot("export_shell_tracklist_notice");
    ASSERT_TRUE(ui.ClickButton(Tr("common.close")));
    // A path kept here is what holds the notice open, so Close has to clear it.
    EXPECT_TRUE(jobs->lastTracklistPath.empty());
}

}  // namespace export_shell_test
}  // namespace qrtn
