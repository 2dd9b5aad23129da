// The export workers end to end on a three-track mix of sox-made tones: the mix as WAV and MP3
// with its tracklist, cancelled and failed renders, one file per track, the stems behind a
// Rekordbox XML finished by their window and read back, and a full disk told in the window.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ExportJobs.h"
#include "export/RenderFixtures.h"
#include "interchange/RekordboxXml.h"
#include "platform/FileWrite.h"
#include "support/EnglishTexts.h"
#include "support/SmallDisk.h"
#include "support/UiHarness.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
namespace ptr = PerTrackRenderer;

// Runs the export workers on real threads and joins each one before looking at its record, so
// plain fields such as errorText are read without a race. The fixture lays the tones end to end
// and offers them in two forms: decoded audio with a mix state for the mix renderer, and plans
// naming the source files for the per-track and stem workers. Each run gets a fresh record, which
// carries the outcome back through done, succeeded and errorText. The window tests then hand the
// finished record to ExportJobs and draw frames, because the window's own outcome is set only
// there.
constexpr float kExportToneSeconds = 3.0f;
// The tracklist entries and several expected counts are written out as three, so a change here has
// to be made there too.
constexpr int kExportTones = 3;

class ExportWorkersTest : public ::testing::Test {
protected:
    void SetUp() override {
        QRTN_REQUIRE_TOOLS("sox", "soxi");
        out = home.Root() + "/out";
        fs::create_directories(out);
        for (int i = 0; i < kExportTones; ++i) {
            // The pitches come out as 440, 660 and 880 Hz, so a stretch of rendered audio can be
            // traced to its track by frequency alone.
            tones.push_back(test::MakeSource(home.Root(), "tone" + std::to_string(i + 1) + ".wav",
                                             {"-r", "44100", "-c", "2", "synth", std::to_string(kExportToneSeconds),
                                              "sine", std::to_string(440 + 220 * i), "vol", "0.5"}));
        }
        audio = test::DecodedMap(tones);
        state.masterBpm = 174.0f;
        for (int i = 0; i < kExportTones; ++i) {
            // Items start at 0, 3 and 6 s and last as long as their tone, so the mix runs 9 s with
            // neither gap nor overlap.
            state.tracks.push_back(test::MakeTrack(i, tones[static_cast<std::size_t>(i)], kExportToneSeconds));
            state.items.push_back(
                test::MakeItem(i + 1, i, kExportToneSeconds * static_cast<float>(i), kExportToneSeconds));
        }
        state.totalDuration = kExportToneSeconds * kExportTones;
        // These start times are literals that match tones of 3 s; they do not follow
        // kExportToneSeconds.
        entries = {{0.0f, "Artist - One"}, {3.0f, "Artist - Two"}, {6.0f, "Artist - Three"}};
    }

    // Builds a new renderer for each call, so a cancel or a probe set in one case cannot reach the
    // next. The decoded audio is shared between them through a pointer to const.
    std::shared_ptr<MixExportProgress> MixRecord(const std::string& path) const {
        auto record = std::make_shared<MixExportProgress>();
        record->renderer = std::make_shared<MixRenderer>(state, audio, 1.0f);
        record->renderer->SetWorkerInputs(2, 2);
        record->outputPath = path;
        record->durationSec = state.totalDuration;
        return record;
    }

    // The tracks as the per-track renderer plans them: each with a grid and two cues.
    std::vector<ptr::TrackPlan> Plans() const {
        std::vector<ptr::TrackPlan> plans;
        for (int i = 0; i < kExportTones; ++i) {
            ptr::TrackPlan p;
            p.sourcePath = tones[static_cast<std::size_t>(i)];
            p.artist = "Artist";
            p.title = "Tone " + std::to_string(i + 1);
            p.key = "8A";
            p.bpm = 174.0f;
            p.masterBpm = 174.0f;
            p.duration = kExportToneSeconds;
            p.isPositioned = p.analysisComplete = p.hasGrid = true;
            p.startTime = kExportToneSeconds * static_cast<float>(i);
            // The first beats fall at 0.25, 0.35 and 0.45 s, so a grid given to the wrong track
            // would show.
            p.firstBeatTime = 0.25f + 0.1f * static_cast<float>(i);
            // Reads p.startTime, so it has to come after that is set. The single clip covers the
            // whole tone.
            p.clips = {{p.startTime, kExportToneSeconds, 0.0f}};
            // One cue has slot 0 and the other -1, so the stem test reads back both kinds. Both
            // times lie inside the 3 s tone.
            p.cues = {{1.0, "Drop", 0, 0xFF0000}, {2.0, "Out", -1, 0x00FF00}};
            plans.push_back(std::move(p));
        }
        return plans;
    }
    // The folder is passed on unchecked, which lets a test hand in an empty one to provoke the
    // renderer's refusal.
    ptr::Settings TrackSettings(const std::string& folder) const {
        ptr::Settings s;
        s.outputFolder = folder;
        s.mixName = "Friday Set";
        s.sampleRate = 44100;
        s.bitDepth = 16;
        s.masterBpm = 174.0f;
        return s;
    }

    // The clock stands still at 10.0, so nothing a window derives from it depends on how long the
    // test takes.
    ExportDeps Deps() {
        ExportDeps d;
        d.now = [] { return 10.0; };
        return d;
    }
    // Looks at what the harness has drawn, so call ui.Frame after a change of state before asking.
    bool Shows(const std::string& text) const { return ui.FindText(text) != nullptr; }

    // Declared first and therefore destroyed last: the folder outlives the other members, which
    // may still refer to files in it.
    test::TempHome home;
    test::EnglishTexts english;
    test::LogCapture log;
    test::UiHarness ui;
    std::string out;
    std::vector<std::string> tones;
    std::shared_ptr<const AudioCacheMap> audio;
    AudioRuntimeState state;
    std::vector<TracklistEntry> entries;
};

TEST_F(ExportWorkersTest, MixIsWrittenAsWavAndMp3WithItsTracklistBeside) {
    struct Case {
        const char* name;
        int format, rate, bits;
        bool tracklist;
    };
    // Format 0 is checked as WAV and 1 as MP3. The last case turns the tracklist off under a name
    // of its own, so a text file left by an earlier case cannot be mistaken for its own.
    const Case cases[] = {
        {"mix24.wav", 0, 48000, 24, true}, {"mix.mp3", 1, 44100, 16, true}, {"plain.wav", 0, 44100, 16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = out + "/" + c.name;
        const auto record = MixRecord(path);
        MixRenderer::Settings settings;
        settings.format = c.format;
        settings.sampleRate = c.rate;
        settings.bitDepth = c.bits;
        // std::thread copies its arguments, so the worker shares ownership of the record but has
        // its own path, settings and entries.
        std::thread worker(RunMixExport, record, path, settings, c.tracklist, entries);
        worker.join();
        ASSERT_TRUE(record->done.load());
        EXPECT_TRUE(record->succeeded.load()) << record->errorText;
        EXPECT_TRUE(record->errorText.empty());
        EXPECT_TRUE(log.Contains("Export Mix complete \xE2\x80\x94 " + path));
        const std::string txt = Tracklist::TxtPathFor(path);
        EXPECT_EQ(fs::exists(txt), c.tracklist);
        // Compares the whole file with the formatter's output: this proves that the text arrives
        // complete, not that its layout is right.
        if (c.tracklist) EXPECT_EQ(test::FileBytes(txt), Tracklist::FormatTxt(entries));
        const std::int64_t frames = MixRenderer::TotalFrames(c.rate, state.totalDuration);
        if (c.format == 0) {
            EXPECT_EQ(test::ToolOutput({"soxi", "-s", path}), std::to_string(frames));
            EXPECT_EQ(test::ToolOutput({"soxi", "-r", path}), std::to_string(c.rate));
            EXPECT_EQ(test::ToolOutput({"soxi", "-b", path}), std::to_string(c.bits));
            EXPECT_EQ(test::ToolOutput({"soxi", "-c", path}), "2");
        } else if (test::ToolAvailable("mpg123")) {
            const std::string decoded = out + "/decoded.wav";
            // The MP3 is measured by decoding it back to WAV. Without mpg123 the case still checks
            // the record, the log and the tracklist.
            ASSERT_TRUE(test::RunToolOk({"mpg123", "-q", "-w", decoded, path}));
            // The encoder's padding may add up to two frames of 1152 samples.
            const std::int64_t got = std::stoll(test::ToolOutput({"soxi", "-s", decoded}));
            EXPECT_GE(got, frames);
            // The allowance is 2833 samples, about 64 ms at 44100 Hz. The lower bound has no
            // slack, so lost audio fails the test.
            EXPECT_LE(got, frames + 2 * 1152 + 529);
            // The middle tone is heard in the middle of the mix.
            const std::vector<float> back = test::SoxFloats(decoded, out + "/decoded.raw");
            const std::size_t second = 44100;
            // Seconds 4 to 5 lie a full second inside the 660 Hz tone, which runs from 3 to 6 s,
            // so the padding allowed above cannot bring a neighbouring tone into the window.
            EXPECT_NEAR(test::ToneHz(back, 44100, 4 * second, 5 * second), 660.0, 2.0);
        }
    }
}

TEST_F(ExportWorkersTest, CancelledOrFailedRenderLeavesNoFileAndNoTracklist) {
    struct Case {
        const char* what;
        bool cancel;
        const char* line;
    };
    const Case cases[] = {{"cancelled", true, "Export Mix cancelled by user \xE2\x80\x94 "},
                          {"failed", false, "Export Mix FAILED \xE2\x80\x94 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = out + "/" + c.what + ".wav";
        const auto record = MixRecord(path);
        // The probe is stored in the renderer that the record owns. Capturing the shared pointer
        // there would make a cycle that keeps both alive for good; the raw one is valid because
        // the record outlives the joined worker.
        MixExportProgress* raw = record.get();
        // The first chunk stops the render: by the user's cancel, or as a writer failure would.
        record->renderer->chunkWriteProbe = [raw, cancel = c.cancel](std::int64_t, std::int32_t) {
            // Both cases return false and stop the same way. Only the cancel request set
            // beforehand differs, and the log line must tell the two apart.
            if (cancel) {
                raw->cancelRequested.store(true);
                raw->renderer->Cancel();
            }
            return false;
        };
        // The tracklist is asked for, so its absence below comes from the stopped render and not
        // from the setting.
        std::thread worker(RunMixExport, record, path, MixRenderer::Settings{}, true, entries);
        worker.join();
        EXPECT_TRUE(record->done.load());
        EXPECT_FALSE(record->succeeded.load());
        EXPECT_TRUE(log.Contains(c.line + path));
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(Tracklist::TxtPathFor(path)));
        // Nothing is excepted from the listing, so this also catches a leftover under a name that
        // the two checks above would not look for.
        EXPECT_EQ(test::OtherNames(out, {}), std::vector<std::string>{}) << "no temporary stays behind";
    }
}

TEST_F(ExportWorkersTest, OneFilePerTrackUnderThePlannedNames) {
    const std::vector<ptr::TrackPlan> plans = Plans();
    const ptr::Settings settings = TrackSettings(out);
    // Worked out from the same plans and settings before the run, so the files are held against
    // the renderer's own naming.
    const std::vector<std::string> expected = ptr::ListOutputPaths(plans, settings);
    ASSERT_EQ(expected.size(), 3u);
    auto record = std::make_shared<PerTrackExportState>();
    record->totalCount.store(3);
    std::thread(RunPerTrackExport, record, plans, settings).join();
    ASSERT_TRUE(record->done.load());
    EXPECT_TRUE(record->succeeded.load()) << record->errorText;
    EXPECT_EQ(record->finishedCount.load(), 3);
    EXPECT_EQ(record->completedCount.load(), 3);
    EXPECT_EQ(record->totalCount.load(), 3);
    EXPECT_FALSE(record->currentName.empty());
    for (const std::string& path : expected) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(test::ToolOutput({"soxi", "-r", path}), "44100");
        EXPECT_EQ(test::ToolOutput({"soxi", "-b", path}), "16");
        // 132300 frames, the 3 s of one tone: a file that spanned the 9 s mix would fail here.
        EXPECT_EQ(test::ToolOutput({"soxi", "-s", path}), std::to_string(3 * 44100));
    }
    EXPECT_TRUE(log.Contains("PerTrack export complete \xE2\x80\x94 3 track(s)."));

    // Sources that cannot be decoded are skipped one by one: nothing written, no failure.
    std::vector<ptr::TrackPlan> broken = plans;
    for (ptr::TrackPlan& p : broken) {
        // The name has a space, "Tone 1.wav" beside the real "tone1.wav", so the good sources stay
        // intact for the last run below.
        p.sourcePath = home.Root() + "/" + p.title + ".wav";
        ASSERT_TRUE(platform::ReplaceFileContents(p.sourcePath, "not audio"));
    }
    // A new record, since the old one still holds done, succeeded and its counts from the first
    // run.
    record = std::make_shared<PerTrackExportState>();
    std::thread(RunPerTrackExport, record, broken, TrackSettings(home.Root() + "/skipped")).join();
    // Skipping every track counts as success even though the log line is an ERROR, so callers have
    // to look at finishedCount to learn that nothing was written.
    EXPECT_TRUE(record->succeeded.load()) << record->errorText;
    EXPECT_EQ(record->finishedCount.load(), 0);
    EXPECT_TRUE(log.Contains("ERROR | PerTrack export \xE2\x80\x94 no eligible tracks (all skipped)."));

    // No folder to write into: the renderer's reason and the count written.
    record = std::make_shared<PerTrackExportState>();
    std::thread(RunPerTrackExport, record, plans, TrackSettings("")).join();
    EXPECT_FALSE(record->succeeded.load());
    EXPECT_EQ(record->errorText, "PerTrackRenderer: output folder is empty.");
    EXPECT_TRUE(
        log.Contains("PerTrack export FAILED \xE2\x80\x94 PerTrackRenderer: output folder is empty. (0 written "
                     "before fail)"));
}

TEST_F(ExportWorkersTest, StemsAreFinishedAsARekordboxXmlThatReadsBack) {
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    // Differs from the fixture's 44100 Hz and 16 bits, so the rate check below shows that the
    // stems follow the settings and not their sources.
    ptr::Settings settings = TrackSettings(out);
    settings.sampleRate = 48000;
    settings.bitDepth = 24;
    settings.embedCues = true;
    auto record = std::make_shared<RbStemExportState>();
    // This name becomes both the XML's file name and the playlist's name, as checked further down.
    record->mixName = "Friday Set";
    record->totalCount.store(3);
    std::thread(RunRbStemExport, record, Plans(), settings).join();
    ASSERT_TRUE(record->done.load());
    ASSERT_TRUE(record->succeeded.load()) << record->errorText;
    ASSERT_EQ(record->results.size(), 3u);
    EXPECT_FALSE(log.Contains("Rekordbox stem export:")) << "the worker logs nothing of the XML";

    ExportJobs jobs(Deps());
    jobs.stems = record;
    // The callback holds jobs by reference, so frames may be drawn only while this local is alive.
    ui.SetContent([&] { jobs.RenderStemExportWindow(); });
    ui.Frame(2);
    EXPECT_EQ(record->outcome, 1);
    EXPECT_EQ(record->stemsWritten, 3);
    // Taken from a result and not from the out folder, so the test does not presume where below it
    // the stems are put.
    const std::string folder = fs::path(record->results.front().outputPath).parent_path().string();
    EXPECT_EQ(record->xmlPath, folder + "/Friday Set.xml");
    EXPECT_TRUE(Shows(Tr("export.rb.done")));
    ui.Screenshot("export_stems_end_to_end");
    if (test::ToolAvailable("xmllint")) EXPECT_EQ(test::RunTool({"xmllint", "--noout", record->xmlPath}), 0);

    std::vector<ImportedTrack> tracks;
    std::vector<ImportedPlaylist> playlists;
    std::string error;
    ASSERT_TRUE(RekordboxIO::ParseXml(record->xmlPath, tracks, playlists, error)) << error;
    ASSERT_EQ(tracks.size(), 3u);
    // Tracks and results are paired by index, so this also requires the XML to keep the order of
    // the results.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(i);
        const ptr::TrackResult& stem = record->results[i];
        EXPECT_EQ(tracks[i].filePath, stem.outputPath);
        EXPECT_EQ(test::ToolOutput({"soxi", "-r", stem.outputPath}), "48000");
        EXPECT_EQ(tracks[i].title, stem.title);
        EXPECT_EQ(tracks[i].key, "8A");
        EXPECT_GE(stem.firstDownbeatSec, 0.0);
        EXPECT_NEAR(tracks[i].firstBeatTime, stem.firstDownbeatSec, 1e-3);
        // Stops the test on a mismatch, because the loop below indexes both lists by the stem's
        // count.
        ASSERT_EQ(tracks[i].cues.size(), stem.cues.size());
        for (std::size_t k = 0; k < stem.cues.size(); ++k) {
            EXPECT_NEAR(tracks[i].cues[k].start, stem.cues[k].time, 1e-3);
            EXPECT_EQ(tracks[i].cues[k].name, stem.cues[k].name);
            EXPECT_EQ(tracks[i].cues[k].slot, stem.cues[k].hotCueSlot);
        }
    }
    // One playlist named after the mix, in mix order.
    std::vector<std::string> paths;
    for (const ptr::TrackResult& stem : record->results) paths.push_back(stem.outputPath);
    const ImportedPlaylist* list = nullptr;
    for (const ImportedPlaylist& p : playlists)
        if (p.name == "Friday Set") list = &p;
    ASSERT_NE(list, nullptr);
    // Vector equality compares position by position, so a playlist with the right stems in another
    // order fails.
    EXPECT_EQ(list->trackPaths, paths);
    EXPECT_TRUE(log.Contains("Rekordbox stem export: wrote 3 stem(s) + XML \xE2\x86\x92 " + record->xmlPath));
}

TEST_F(ExportWorkersTest, AFullDiskIsShownWithItsReason) {
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    const std::string disk = home.Root() + "/small";
    // A 3 s stereo track at 44100 Hz and 16 bits takes 529200 bytes, about four times this disk,
    // so not even the first per-track file fits.
    const test::SmallDisk small(disk, "128k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.error();

    ExportJobs jobs(Deps());
    // Both windows are drawn in every frame; each gets its record only after its worker has been
    // joined, so it meets a finished export.
    ui.SetContent([&] {
        jobs.RenderMixExportWindow();
        jobs.RenderPerTrackExportWindow();
    });

    const std::string path = disk + "/mix.wav";
    const auto mix = MixRecord(path);
    std::thread(RunMixExport, mix, path, MixRenderer::Settings{}, true, entries).join();
    EXPECT_FALSE(mix->succeeded.load());
    EXPECT_NE(mix->errorText.find("No space left on device"), std::string::npos) << mix->errorText;
    // The partial file has to be gone, which also gives its space back before the per-track run on
    // the same disk.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(Tracklist::TxtPathFor(path)));
    jobs.mix = mix;
    ui.Frame(2);
    EXPECT_TRUE(Shows(Tr("export.mix.failed")));
    EXPECT_TRUE(Shows(mix->errorText));
    ui.Screenshot("export_mix_disk_full");
    // Closes the mix window first, so that its failure text is not on screen when the per-track
    // window is examined.
    ASSERT_TRUE(ui.ClickButton(Tr("common.close")));

    auto tracks = std::make_shared<PerTrackExportState>();
    std::thread(RunPerTrackExport, tracks, Plans(), TrackSettings(disk)).join();
    EXPECT_FALSE(tracks->succeeded.load());
    EXPECT_NE(tracks->errorText.find("No space left on device"), std::string::npos) << tracks->errorText;
    EXPECT_TRUE(log.Contains("PerTrack export FAILED \xE2\x80\x94 " + tracks->errorText));
    jobs.perTrack = tracks;
    ui.Frame(2);
    // The value that goes with the failure text here, where the finished stem export had 1.
    EXPECT_EQ(tracks->outcome, 3);
    EXPECT_TRUE(Shows(Tr("export.tracks.failed")));
    EXPECT_TRUE(Shows(tracks->errorText));
    ui.Screenshot("export_tracks_disk_full");
}

}  // namespace
}  // namespace qrtn
