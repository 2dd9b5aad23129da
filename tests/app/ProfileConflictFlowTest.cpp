// The question about a verified track whose tempo lies outside the project's genre profile, run
// frame by frame against a real library file, real cache files and generated audio, with the
// scripted box answering; the tempo is detected again by the real analysis pool. Both questions
// are also drawn by the real box in the interface harness; screenshots land in the build folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "analysis/TestSignals.h"
#include "app/ProfileConflictFlow.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileLocation.h"
#include "audio/files/PeakFileUpdate.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "project/AnalysisControl.h"
#include "project/AnalysisFlowFixture.h"
#include "project/TrackImport.h"
#include "support/EffectiveUser.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/UiHarness.h"
#include "ui/dialogs/ImGuiMessageBox.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// Steps the conflict flow one frame at a time through the states of state.profileCheck. A conflict
// goes from pending to asked; Yes queues a probe, whose result leads to a second question about
// the new tempo. No, a failed step or a finished accept brings in the next queued conflict, or
// idle when none is left. Frame returns true on the step that puts up a question, and an answer
// given to the scripted box is taken up by the following Frame. The fixture leaves the pool
// stopped, so queued probes stay queued until a test starts or cancels it.
constexpr float kVerifiedBpm = 128.0f;  // outside the drum & bass window of the fixture's mix

// Adds English texts, a real pool and ready-made verified files to the analysis fixture, whose
// services, box, state, library and mix the tests share.
class ProfileConflictTest : public test::AnalysisFlowTest {
protected:
    void SetUp() override {
        // The base goes first, since the lines below fill in its services; in TearDown it goes
        // last for the same reason.
        AnalysisFlowTest::SetUp();
        savedLocale_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        services.pool = &pool;  // started only where a probe must run; queued jobs stay countable
        // The callback only hands the result to state. It changes nothing in the flow until the
        // test calls Apply, as WaitForProbe does.
        pool.resultCallback = [this](const AnalysisResult& r) { state.PostResult(r); };
    }
    void TearDown() override {
        // Stops the workers before the base fixture takes down the state that their callback posts
        // to.
        pool.Stop();
        Locale::Instance() = savedLocale_;
        AnalysisFlowTest::TearDown();
    }

    static std::string Tr(const char* key) { return Locale::Instance().Tr(key); }

    // A four-on-the-floor drum loop at 128 BPM.
    std::string Loop128(const std::string& name) {
        const std::vector<float> loop = test::DrumLoop(128.0, 24.0, 44100, 2, 0.5, test::DrumPattern::FourOnFloor);
        std::vector<std::int16_t> pcm;
        pcm.reserve(loop.size());
        // Scales to 16 bits with rounding: 0.5 * 32767 is 16383.5 and becomes 16384. Samples have
        // to lie between -1 and 1 to fit, as nothing clamps them here.
        for (const float s : loop) pcm.push_back(static_cast<std::int16_t>(std::lrint(s * 32767.0f)));
        const std::string path = Path(name);
        test::WritePcm16Wav(path, pcm, 44100, 2);
        return path;
    }

    // A file the user verified at kVerifiedBpm, in its cache and in its library row (added before
    // the audio, since the library refuses a file that small).
    std::string Verified(const std::string& name, bool drumLoop = false) {
        const std::string path = Path(name);
        AddRow(path, kVerifiedBpm, "4A", true);
        if (drumLoop) {
            Loop128(name);
        } else {
            Tone(name);
        }
        CachedAnalysis a;
        a.bpm = kVerifiedBpm;
        a.key = "4A";
        // Sixteen beats 60 / 128 = 0.46875 s apart, from 0.5 s to 7.53125 s, so the cached grid
        // agrees with the verified tempo.
        for (int i = 0; i < 16; ++i) a.beats.push_back(0.5f + static_cast<float>(i) * 60.0f / kVerifiedBpm);
        a.firstBeatTime = 0.5f;
        a.userVerified = true;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
        // returns a string.
        EXPECT_TRUE(UpdateCachedAnalysisForPath(path, a));
        return path;
    }

    // Runs one step of the flow against the scripted box. The flow raises libraryChanged when it
    // has written a library row; nothing here lowers it again.
    bool Frame() { return StepProfileConflict(services, box, &libraryChanged); }
    bool libraryChanged = false;

    // Applies results until the probe has reported.
    void WaitForProbe() {
        // After 60 seconds the loop gives up with the state still redetecting, so the caller's
        // ASSERT on the state fails instead of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (state.profileCheck.state == kProfileCheckRedetecting && std::chrono::steady_clock::now() < deadline) {
            Apply();
            if (state.profileCheck.state == kProfileCheckRedetecting)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // A probe result that fits the project, as ApplyAnalysisResults leaves it.
    void ReadyToAccept(const std::string& path, float bpm = 172.0f) {
        // Sets the state by hand, so the second question can be tested without running an
        // analysis. At the default 172 BPM the sixteen beats lie about 0.349 s apart, from 0.1 s
        // to about 5.33 s, and the tempo falls inside the 165 to 185 window.
        state.profileCheck.state = kProfileCheckRedetectReady;
        state.profileCheck.path = path;
        state.profileCheck.bpm = kVerifiedBpm;
        AnalysisResult r = Result(path, AnalysisMode::Full, bpm);
        for (int i = 0; i < 16; ++i) r.grid.beats.push_back({0.1f + static_cast<float>(i) * 60.0f / bpm});
        r.grid.sections.push_back(test::MakeSection(kSectionIntro, 0.0f, 10.0f));
        r.probeOnly = true;
        state.profileCheck.redetectResult = r;
    }

    AnalysisThreadPool pool;
    Locale savedLocale_;
};

TEST_F(ProfileConflictTest, TwoTracksImportedTogetherAreAskedOneAfterTheOther) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string a = Verified("a.wav");
    const std::string b = Verified("b.wav");
    // Zero tracks come in at once: both files carry a verified 128 BPM, outside the window, so
    // both wait for an answer.
    EXPECT_EQ(ImportTracksIntoMix(services, {a, b}), 0);

    // The first is asked, with the file's tempo and the profile's window.
    EXPECT_TRUE(Frame());
    ASSERT_EQ(box.shown.size(), 1u);
    // Used only until the next question is shown, because showing one adds to box.shown.
    const test::ScriptedMessageBox::Shown& q = box.shown[0];
    EXPECT_NE(q.text.find("128.0 BPM"), std::string::npos) << q.text;
    EXPECT_NE(q.text.find("Drum & Bass (165 to 185 BPM)"), std::string::npos) << q.text;
    EXPECT_EQ(q.title, Tr("analysis.profile_conflict_title"));
    EXPECT_EQ(q.buttons, kMessageBoxYesNo);
    EXPECT_EQ(q.icon, kMessageBoxIconWarning);
    EXPECT_TRUE(q.danger);
    EXPECT_EQ(state.profileCheck.state, kProfileCheckAsked);
    EXPECT_EQ(state.profileCheck.path, a);

    // Unanswered, nothing happens; No brings in the second, asked on the frame after.
    EXPECT_FALSE(Frame());
    EXPECT_EQ(state.profileCheck.state, kProfileCheckAsked);
    box.Answer(kMessageBoxResultNo);
    EXPECT_FALSE(Frame());
    EXPECT_EQ(state.profileCheck.state, kProfileCheckPending);
    EXPECT_EQ(state.profileCheck.path, b);
    EXPECT_EQ(box.shown.size(), 1u);
    EXPECT_TRUE(Frame());
    ASSERT_EQ(box.shown.size(), 2u);
    EXPECT_EQ(state.profileCheck.path, b);

    // Escape counts as No.
    box.Answer(kMessageBoxResultCancel);
    EXPECT_FALSE(Frame());
    EXPECT_EQ(state.profileCheck.state, kProfileCheckIdle);
    // Two refusals leave no analysis queued and no track in the mix.
    EXPECT_EQ(pool.QueueSize(), 0u);
    EXPECT_EQ(model.GetTrackCount(), 0u);
    EXPECT_TRUE(box.notices.empty());
}

// Yes runs the probe on the real pool; accepting writes the cache file and the library row and
// brings the track in, and the next conflict moves in.
TEST_F(ProfileConflictTest, YesRedetectsAndAcceptPutsTheNewGridEverywhere) {
    QRTN_REQUIRE_TOOLS("sox");
    // The ü takes a non-ASCII path through the cache, the library row, the mix and the log line
    // checked below.
    const std::string loop = Verified("loop 128 ü.wav", true);
    const std::string next = Verified("next.wav");
    // Kept to show that accepting updates the existing row; a row deleted and added again could
    // carry another id.
    const std::int64_t rowId = db.GetTrackByPath(loop).id;
    ASSERT_GE(rowId, 1);
    EXPECT_EQ(ImportTracksIntoMix(services, {loop, next}), 0);

    EXPECT_TRUE(Frame());
    box.Answer(kMessageBoxResultYes);
    EXPECT_FALSE(Frame());
    ASSERT_EQ(state.profileCheck.state, kProfileCheckRedetecting);
    // The pool is not running yet, so the probe can be counted before a worker takes it.
    ASSERT_EQ(pool.QueueSize(), 1u);
    pool.Start(1);
    WaitForProbe();
    ASSERT_EQ(state.profileCheck.state, kProfileCheckRedetectReady);
    // The tempo comes from a real analysis, so the test requires only that it lies in the
    // profile's window and then compares the question, cache, row and mix with this value.
    const float found = state.profileCheck.redetectResult.bpm;
    EXPECT_TRUE(model.doc.genreProfile.InBpmRange(found)) << found;
    // The probe wrote nothing yet.
    CachedAnalysis cached;
    ASSERT_TRUE(LoadAnalysisOnly(loop, cached));
    EXPECT_EQ(cached.bpm, kVerifiedBpm);

    test::LogCapture log;
    EXPECT_TRUE(Frame());
    ASSERT_EQ(box.shown.size(), 2u);
    const test::ScriptedMessageBox::Shown& q = box.shown[1];
    char foundText[32];
    // One decimal, as in the question's text, so the found tempo can be searched for in it.
    std::snprintf(foundText, sizeof foundText, "found %.1f BPM", static_cast<double>(found));
    EXPECT_NE(q.text.find("verified at 128.0 BPM"), std::string::npos) << q.text;
    EXPECT_NE(q.text.find(foundText), std::string::npos) << q.text;
    EXPECT_EQ(q.title, Tr("analysis.profile_redetect_accept_title"));
    EXPECT_EQ(q.buttons, kMessageBoxYesNo);
    EXPECT_EQ(q.icon, kMessageBoxIconQuestion);
    EXPECT_TRUE(q.danger);
    EXPECT_EQ(state.profileCheck.state, kProfileCheckAcceptAsked);
    EXPECT_EQ(model.GetTrackCount(), 0u);

    box.Answer(kMessageBoxResultYes);
    // Checked before the answering step, so the change to true is known to come from the accept.
    EXPECT_FALSE(libraryChanged);
    EXPECT_FALSE(Frame());
    EXPECT_TRUE(libraryChanged) << "the library panels read the new row";
    ASSERT_TRUE(LoadAnalysisOnly(loop, cached));
    EXPECT_EQ(cached.bpm, found);
    EXPECT_TRUE(cached.userVerified);
    EXPECT_EQ(cached.genreProfileId, "dnb");
    EXPECT_FALSE(cached.beats.empty());
    const DbTrack row = db.GetTrackByPath(loop);
    EXPECT_EQ(row.id, rowId);
    // The row's tempo is converted to float and compared with a small tolerance, while the cache
    // and the mix must hold exactly the value found.
    EXPECT_FLOAT_EQ(static_cast<float>(row.bpm), found);
    EXPECT_TRUE(row.userVerified);
    ASSERT_EQ(model.GetTrackCount(), 1u);
    EXPECT_EQ(model.GetTrack(0)->filepath, loop);
    EXPECT_EQ(model.GetTrack(0)->bpm, found);
    EXPECT_TRUE(log.Contains("Profile re-detect accepted: " + loop));
    EXPECT_TRUE(box.notices.empty());
    // The same step that finishes the accept moves the next conflict in as pending; its question
    // comes on a later frame.
    EXPECT_EQ(state.profileCheck.state, kProfileCheckPending);
    EXPECT_EQ(state.profileCheck.path, next);
}

TEST_F(ProfileConflictTest, NoToTheNewTempoKeepsEverythingAsItWas) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string path = Verified("kept.wav");
    // Keeps the whole file rather than its tempo, so a changed beat or flag would show as well.
    const std::string cacheBefore = test::ReadFileBytes(ResolveCachePath(path));
    ReadyToAccept(path);
    EXPECT_TRUE(Frame());
    box.Answer(kMessageBoxResultNo);
    EXPECT_FALSE(Frame());
    EXPECT_EQ(state.profileCheck.state, kProfileCheckIdle);
    EXPECT_EQ(test::ReadFileBytes(ResolveCachePath(path)), cacheBefore);
    EXPECT_EQ(db.GetTrackByPath(path).bpm, kVerifiedBpm);
    EXPECT_EQ(model.GetTrackCount(), 0u);
    EXPECT_FALSE(libraryChanged);
}

// A file that cannot be read when the user says Yes gets no job; the next conflict moves in.
TEST_F(ProfileConflictTest, AFileUnreadableBeforeTheAnswerQueuesNothing) {
    QRTN_REQUIRE_TOOLS("sox");
    struct Case {
        const char* name;
        void (*spoil)(const std::string& path);
    };
    // Each case spoils the file in its own way: a header without a usable rate, a valid header
    // with no audio behind it, and no file at all.
    const std::vector<Case> cases = {
        {"sample rate 0",
         [](const std::string& path) {
             std::string bytes = test::ReadFileBytes(path);
             // In a plain WAV header the rate follows 12 bytes of RIFF header, 8 of chunk header,
             // 2 of format and 2 of channel count, which makes offset 24.
             test::PutU32(bytes, 24, 0);  // the format chunk's rate
             test::WriteFileBytes(path, bytes);
         }},
        {"no frames",
         [](const std::string& path) { test::WriteFileBytes(path, test::Pcm16WavBytes({}, 44100, 2)); }},
        {"deleted", [](const std::string& path) { fs::remove(path); }},
    };
    const std::string next = Verified("next.wav");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before leaves next.wav pending; without this reset it would be asked about
        // ahead of the new file.
        state.profileCheck = ProfileCheck{};
        const std::string path = Verified("spoilt" + std::to_string(n++) + ".wav");
        QueueProfileConflict(state, path, kVerifiedBpm);
        QueueProfileConflict(state, next, kVerifiedBpm);
        EXPECT_TRUE(Frame());
        // Spoilt between the question and the answer, so the failure is met when Yes is handled
        // and not when the conflict is queued.
        c.spoil(path);
        box.Answer(kMessageBoxResultYes);
        EXPECT_FALSE(Frame());
        EXPECT_EQ(pool.QueueSize(), 0u);
        EXPECT_EQ(state.profileCheck.state, kProfileCheckPending);
        EXPECT_EQ(state.profileCheck.path, next);
    }
    EXPECT_EQ(pool.enqueuedCount.load(), 0);
}

// A probe dropped from the queue by a cancelled analysis never reports: the next conflict moves in.
TEST_F(ProfileConflictTest, ADroppedProbeLetsTheNextConflictIn) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string path = Verified("dropped.wav");
    const std::string next = Verified("next.wav");
    QueueProfileConflict(state, path, kVerifiedBpm);
    QueueProfileConflict(state, next, kVerifiedBpm);
    EXPECT_TRUE(Frame());
    box.Answer(kMessageBoxResultYes);
    EXPECT_FALSE(Frame());
    ASSERT_EQ(state.profileCheck.state, kProfileCheckRedetecting);
    EXPECT_FALSE(Frame());  // still queued: it may yet report
    EXPECT_EQ(state.profileCheck.state, kProfileCheckRedetecting);
    test::LogCapture log;
    // The pool was never started, so the probe is certain to be waiting still when Cancel drops
    // it. The next step finds that no result can come, logs it and moves on.
    pool.Cancel();
    EXPECT_FALSE(Frame());
    EXPECT_TRUE(log.Contains("Profile re-detect: the analysis ended without a result for " + path));
    EXPECT_EQ(state.profileCheck.state, kProfileCheckPending);
    EXPECT_EQ(state.profileCheck.path, next);
}

TEST_F(ProfileConflictTest, AReadOnlyCacheFolderGivesTheErrorNoticeAndImportsNothing) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string path = Verified("locked.wav");
    const std::string next = Verified("next.wav");
    const std::string cachePath = ResolveCachePath(path);
    const std::string cacheBefore = test::ReadFileBytes(cachePath);
    // Guards the later comparison, which two failed reads would also pass.
    ASSERT_FALSE(cacheBefore.empty());
    const fs::path folder = fs::path(cachePath).parent_path();
    // Every folder up to the home can be entered and read; the cache's own cannot be written.
    test::LetEveryoneReach(folder.string(), home.Root());
    // Read-only files stop a write in place, and the read-only folder stops a new file from being
    // created or renamed into it.
    for (const auto& e : fs::directory_iterator(folder)) fs::permissions(e.path(), static_cast<fs::perms>(0444));
    fs::permissions(folder, static_cast<fs::perms>(0555));
    // The audio stays readable for the other user, so the failure comes from saving the cache and
    // not from opening the track.
    fs::permissions(path, static_cast<fs::perms>(0644));

    ReadyToAccept(path);
    // Put straight into the queue, because ReadyToAccept has already filled the current conflict
    // by hand.
    state.profileCheck.queue.push_back({next, kVerifiedBpm});
    EXPECT_TRUE(Frame());
    box.Answer(kMessageBoxResultYes);
    {
        test::LogCapture log;
        // Root is not bound by permission bits, so the step runs as another user. The change lasts
        // until the end of this block, which puts the original user back before the folder is
        // changed again.
        const test::EffectiveUser nobody;
        EXPECT_FALSE(Frame());
        EXPECT_TRUE(log.Contains("Profile re-detect: the new analysis could not be saved to the cache of " + path));
    }
    // Removing files needs write permission on their folder, so this lets the temporary home be
    // cleaned up even though the files stay read-only.
    fs::permissions(folder, static_cast<fs::perms>(0755));

    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_EQ(box.notices[0].text, Tr("analysis.profile_redetect_save_failed"));
    EXPECT_EQ(box.notices[0].title, Tr("analysis.profile_conflict_title"));
    EXPECT_EQ(box.notices[0].icon, kMessageBoxIconError);
    EXPECT_EQ(model.GetTrackCount(), 0u);
    EXPECT_EQ(test::ReadFileBytes(cachePath), cacheBefore);
    EXPECT_EQ(db.GetTrackByPath(path).bpm, kVerifiedBpm);
    EXPECT_EQ(state.profileCheck.state, kProfileCheckPending);
    EXPECT_EQ(state.profileCheck.path, next);
}

// Another modal holds the screen: neither question is asked, nor its Show tried, until it closes.
TEST_F(ProfileConflictTest, AnotherOpenModalMakesEitherQuestionWait) {
    // The two states in which the flow is about to ask: the first question, and the one about the
    // new tempo.
    for (const std::int32_t ask : {kProfileCheckPending, kProfileCheckRedetectReady}) {
        SCOPED_TRACE(ask);
        state.profileCheck = ProfileCheck{};
        // Cleared for each state, so the count of one below belongs to this question alone.
        box.shown.clear();
        if (ask == kProfileCheckRedetectReady) {
            ReadyToAccept(Path("x.wav"));
        } else {
            QueueProfileConflict(state, Path("x.wav"), kVerifiedBpm);
        }
        box.otherModalOpen = true;
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(Frame());
        EXPECT_EQ(state.profileCheck.state, ask);
        EXPECT_TRUE(box.shown.empty());
        box.otherModalOpen = false;
        EXPECT_TRUE(Frame());
        // Relies on the numbering of the states: each asked state is one above the state that
        // waits to ask.
        EXPECT_EQ(state.profileCheck.state, ask + 1);
        EXPECT_EQ(box.shown.size(), 1u);
        box.Answer(kMessageBoxResultNo);
        EXPECT_FALSE(Frame());
        EXPECT_EQ(state.profileCheck.state, kProfileCheckIdle);
    }
}

TEST_F(ProfileConflictTest, ALongBodyIsCutOnACharacterBoundary) {
    std::string name;
    // The name alone takes 400 * 2 = 800 bytes, more than the 767 the text may have, so the cut
    // falls among the two-byte characters.
    for (int i = 0; i < 400; ++i) name += "\xC3\xBC";  // "ü", two bytes each
    model.doc.genreProfile.name = name;
    QueueProfileConflict(state, Path("x.wav"), kVerifiedBpm);
    EXPECT_TRUE(Frame());
    ASSERT_EQ(box.shown.size(), 1u);
    const std::string& text = box.shown[0].text;
    EXPECT_LE(text.size(), 767u);
    // A cut at 767 that would split a character drops back one byte, so 766 is the other length
    // allowed.
    EXPECT_GE(text.size(), 766u);
    // If the text ends in a whole ü, cutting one byte less lands inside it and must drop both
    // bytes: from 767, a limit of 766 gives 765. A stray first byte at the end would give 766
    // instead and fail.
    EXPECT_EQ(CutUtf8(text, text.size() - 1), text.substr(0, text.size() - 2)) << "cut inside a character";
}

// Both questions as the real box draws them, answered with clicks.
class ProfileConflictWindowTest : public ProfileConflictTest {
protected:
    void SetUp() override {
        ProfileConflictTest::SetUp();
        ImGuiMessageBox::ResetForTests();
        ui.SetContent([this] {
            // Steps the flow against the real box before that box is drawn in the same frame. A
            // click is therefore taken up by a later step.
            StepProfileConflict(services, ImGuiMessageBox::Instance());
            ImGuiMessageBox::Render(false);
        });
    }
    void TearDown() override {
        ImGuiMessageBox::ResetForTests();
        ProfileConflictTest::TearDown();
    }
    bool ClickButton(const std::string& label) {
        return ui.ClickButton(label);
    }

    // Destroyed before the base fixture's members, which the content function reads through this.
    test::UiHarness ui;
};

TEST_F(ProfileConflictWindowTest, BothQuestionsDrawnAndAnswered) {
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    // No audio is made for this path: both questions are answered with No, so nothing has to be
    // read or saved.
    QueueProfileConflict(state, Path("Artist - Title.wav"), kVerifiedBpm);
    ui.Frame(3);
    EXPECT_EQ(state.profileCheck.state, kProfileCheckAsked);
    EXPECT_NE(ui.Screenshot("profile_conflict_question"), "");
    ASSERT_TRUE(ClickButton(Tr("dialog.no")));
    EXPECT_EQ(state.profileCheck.state, kProfileCheckIdle);

    // 170.7 lies inside the window and has a decimal to draw in the question.
    ReadyToAccept(Path("Artist - Title.wav"), 170.7f);
    ui.Frame(3);
    EXPECT_EQ(state.profileCheck.state, kProfileCheckAcceptAsked);
    EXPECT_NE(ui.Screenshot("profile_redetect_accept_question"), "");
    ASSERT_TRUE(ClickButton(Tr("dialog.no")));
    EXPECT_EQ(state.profileCheck.state, kProfileCheckIdle);
    EXPECT_EQ(model.GetTrackCount(), 0u);
}

}  // namespace
}  // namespace qrtn
