// Render in place in the whole program, in the test's process on an X server of its own: a
// project of real tones opened from the command line (the library's database made by the
// program as it imports them), a track split into two clips, and the workspace's apply button
// clicked with xdotool. The freeze card stays up until the baked file has been analysed again;
// a render that leaves only a WAV header ends in the failure message. Screenshots of each
// state land in the build folder.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/BakeCard.h"
#include "app/ProgramUser.h"
#include "app/ProjectSession.h"
#include "app/ShellRig.h"
#include "export/RenderInPlace.h"
#include "model/MixModel.h"
#include "project/ProjectWriter.h"
#include "support/EnglishTexts.h"
#include "support/MixBuilder.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "support/UndoLabels.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/workspace/ImGuiWorkspace.h"

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn::render_in_place_program {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kTracks = 3;
// All three fit the workspace's first view, with room for the apply buttons after the first
// two. The render may end before the card has been drawn once: the shot of that phase is taken
// only when it lasted.
constexpr int kToneSeconds[kTracks] = {20, 8, 8};

using Point = test::ScreenPoint;

struct TrackSeen {
    std::string path;
    bool pending = false;  // analysis of its file still to come
    bool edited = false;
    std::size_t clips = 0;
};

// What the interface thread saw in its last frame, for the user's thread.
struct Screen {
    std::uint64_t frame = 0;
    bool ready = false;
    std::vector<TrackSeen> tracks;
    Point apply[kTracks];  // the apply button of each edited track
    bool card = false;
    bool cardBefore = false;   // also up in the frame before, so drawn by now
    bool cardInFront = false;  // no window drawn over it
    bool box = false;
    std::vector<std::string> undo;
};

// The apply button's centre as the workspace places it: right of the track's last clip, near
// the top of its deck lane.
Point ApplyButton(const ImGuiWorkspace& ws, const MixModel& mix, std::int32_t index) {
    const MixTrack* track = mix.GetTrack(index);
    if (track == nullptr || track->deckIndex < 0 || track->deckIndex > 3) return {};
    const DeckLayoutInfo& lanes = ws.Layout();
    const int deck = track->deckIndex;
    const float top = lanes.deckHeight[deck] < 18.0f
                          ? lanes.deckTop[deck] + std::max(lanes.deckHeight[deck] - 16.0f, 0.0f)
                          : lanes.deckTop[deck] + 2.0f;
    return {ws.TimeToScreenX(mix.GetTrackVisibleEnd(index)) + 4.0f + 8.0f, top + 8.0f};
}

class RenderInPlaceProgramTest : public test::ProgramWindowTest, protected test::ProgramUser<Screen> {
protected:
    // Clicks held longer: the apply button is pressed while a bake and analysis load the frames.
    RenderInPlaceProgramTest() : ProgramUser(std::chrono::minutes(5), {.clickHold = std::chrono::milliseconds(300)}) {}

    void SetUp() override {
        test::ProgramWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* tool : {"sox", "import"})
            if (!test::ToolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
        fs::create_directories(std::string(QRTN_BUILD_FOLDER) + "/screenshots");
        folder = home.Root() + "/music";
    }
    void TearDown() override {
        if (user.joinable()) user.join();
        RenderInPlace::KeepOnlyHeaderForTests(false);
        english_.reset();
        ImGuiMessageBox::ResetForTests();
        test::ProgramWindowTest::TearDown();
    }

    // Tones back to back in a saved project "set.qrtx".
    std::string MakeProject() {
        fs::create_directories(folder);
        MixModel saved;
        test::MixBuilder builder(saved);
        int start = 0;
        for (int i = 0; i < kTracks; ++i) {
            const std::string wav = Tone(i);
            const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " +
                                     std::to_string(kToneSeconds[i]) + " sine " + std::to_string(220 + 110 * i) +
                                     " vol 0.5";
            EXPECT_TRUE(test::Quiet(make)) << make;
            builder.Track(
                {.duration = static_cast<float>(kToneSeconds[i]), .start = static_cast<float>(start), .path = wav});
            start += kToneSeconds[i];
        }
        const std::string project = folder + "/set.qrtx";
        std::string error;
        EXPECT_TRUE(ProjectIO::WriteJsonToFile(ProjectIO::SerializeProject(saved, folder), project, error)) << error;
        return project;
    }
    std::string Tone(int i) const { return folder + "/tone" + std::to_string(i) + ".wav"; }
    std::string Baked(int i) const { return folder + "/tone" + std::to_string(i) + "(edited_1).wav"; }

    // ---- the interface thread ----------------------------------------------------------------
    void Observe(AppCore& core, std::uint64_t frame) {
        if (frame == 1) {
            english_.emplace();
            test::AnswerUnsavedChangesNo(core);
            window = glfwGetX11Window(glfwGetCurrentContext());
        }
        RunQueued(core);

        Screen s;
        s.frame = frame;
        const auto count = static_cast<std::int32_t>(core.mix.GetTrackCount());
        bool analysed = count == kTracks;
        for (std::int32_t i = 0; i < count; ++i) {
            const MixTrack& t = *core.mix.GetTrack(i);
            analysed = analysed && t.analyzed && !t.analysisPending;
            s.tracks.push_back({t.filepath, t.analysisPending, t.trackEdited, core.mix.GetItemsOfTrack(i).size()});
            if (t.trackEdited && i < kTracks && core.panels.workspace != nullptr)
                s.apply[i] = ApplyButton(*core.panels.workspace, core.mix, i);
        }
        s.ready = core.projects != nullptr && !core.projects->ProjectLoading() && analysed &&
                  !core.analysis.importQueue.active;
        ImGuiContext* g = ImGui::GetCurrentContext();
        for (int i = 0; g != nullptr && i < g->OpenPopupStack.Size; ++i) {
            const ImGuiWindow* popup = g->OpenPopupStack[i].Window;
            if (popup == nullptr || std::string(popup->Name) != kBakeCardPopup) continue;
            s.card = popup->Active;
            s.cardBefore = popup->Active && popup->WasActive;
        }
        for (int i = g != nullptr ? g->Windows.Size - 1 : -1; i >= 0; --i) {
            const ImGuiWindow* w = g->Windows[i];
            if (!w->Active || w->RootWindow != w) continue;
            s.cardInFront = std::string(w->Name) == kBakeCardPopup;
            break;
        }
        s.box = ImGuiMessageBox::BoxOpen();
        s.undo = test::UndoLabels(core.mix);
        if (watch) watch(s);
        Publish(s);
    }

    // ---- the user's thread -------------------------------------------------------------------
    // A split of the track's clip near its middle, one undo step as the workspace's split makes it.
    bool Split(int track) {
        auto done = std::make_shared<std::atomic<int>>(0);
        OnUi([track, done](AppCore& core) {
            const std::vector<TrackItem*> items = core.mix.GetItemsOfTrack(track);
            if (items.size() != 1) {
                *done = -1;
                return;
            }
            core.mix.ForceSaveState("Split Items");
            const bool ok = core.mix.SplitItemAt(items[0]->id, items[0]->startTime + items[0]->length * 0.5f) >= 0;
            core.mix.NotifyChanged();
            *done = ok ? 1 : -1;
        });
        Await([&](const Screen&) { return done->load() != 0; }, 20s);
        return done->load() == 1 && Await([track](const Screen& s) { return s.apply[track].valid(); }, 20s);
    }
    // The apply button of the track, clicked again when a click was lost.
    bool ClickApply(int track, const std::function<bool(const Screen&)>& started) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const Screen s = Now();
            if (started(s)) return true;
            if (!s.apply[track].valid()) return false;
            Click(s.apply[track]);
            if (Await(started, 10s)) return true;
        }
        return started(Now());
    }

    void StartUser(std::function<void()> part) {
        user = std::thread([this, part = std::move(part)] {
            part();
            userFinished = true;
        });
    }
    int Run(const std::string& project) {
        ApplicationHooks hooks;
        bool quitting = false;
        hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
            Observe(core, frame);
            if (!quitting && (Clock::now() > giveUp || userFinished.load())) {
                quitting = true;
                test::QuitWithoutSaving(core);
            }
        };
        const char* argv[] = {"quarrytone", project.c_str()};
        const int code = RunApplication(2, argv, hooks);
        if (user.joinable()) user.join();
        return code;
    }
    std::string RunLog() {
        const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
        return logs.empty() ? std::string() : test::ReadLog(logs.back());
    }

    std::string folder;
    std::thread user;
    std::atomic<bool> userFinished{false};
    std::string stage;
    // Called on the interface thread with every frame's state.
    std::function<void(const Screen&)> watch;

private:
    std::optional<test::EnglishTexts> english_;
};

TEST_F(RenderInPlaceProgramTest, ApplyButtonBakesBehindTheCardAndAHeaderOnlyFileFailsWithTheMessage) {
    const std::string project = MakeProject();
    // Frame by frame on the interface thread: what the card did while the first track baked.
    struct Frames {
        bool rendering = false;    // card up, the track still on its source
        bool analysing = false;    // card up, the track on the baked file, its analysis to come
        int bareAnalysing = 0;     // frames analysing the baked file without the card
        int coveredAnalysing = 0;  // frames with another window drawn over the card
        bool shotRendering = false, shotAnalysing = false, shotFailed = false;
        std::atomic<std::uint64_t> boxSince{0};  // read by the user's thread too
    } f;
    watch = [&](const Screen& s) {
        if (s.tracks.size() != kTracks) return;
        const TrackSeen& first = s.tracks[0];
        const bool baked = first.path == Baked(0);
        if (s.cardBefore && !baked && first.edited) {
            if (!f.rendering)
                f.shotRendering =
                    test::ScreenShot(window.load(), test::ShotPath("render-in-place-program-rendering")).has_value();
            f.rendering = true;
        }
        if (baked && first.pending) {
            if (!s.card) ++f.bareAnalysing;
            if (s.card && !s.cardInFront) ++f.coveredAnalysing;
            if (s.cardBefore && !f.shotAnalysing)
                f.shotAnalysing =
                    test::ScreenShot(window.load(), test::ShotPath("render-in-place-program-analysing")).has_value();
            f.analysing = f.analysing || s.card;
        }
        // The failure message, once it has been drawn for a few frames.
        if (s.box && f.boxSince == 0) f.boxSince = s.frame;
        if (s.box && f.boxSince != 0 && s.frame == f.boxSince + 3)
            f.shotFailed = test::ScreenShot(window.load(), test::ShotPath("render-in-place-program-header-only-failed"))
                               .has_value();
    };

    std::vector<std::string> undoBefore, undoAfter, undoFailed;
    bool split = false, baked = false, cardGone = false, split2 = false, failed = false, boxClosed = false;
    Screen afterBake, undone, redone, afterFailure;
    StartUser([&] {
        stage = "project";
        if (!Await([](const Screen& s) { return s.ready; }, 180s)) return;
        Shot("render-in-place-program-project");
        stage = "split";
        split = Split(0);
        if (!split) return;
        Shot("render-in-place-program-split");
        undoBefore = Now().undo;
        stage = "apply";
        baked = ClickApply(
            0, [&](const Screen& s) { return s.card || (!s.tracks.empty() && s.tracks[0].path == Baked(0)); });
        if (!baked) return;
        stage = "card";
        cardGone = Await(
            [&](const Screen& s) {
                return !s.tracks.empty() && s.tracks[0].path == Baked(0) && !s.card && !s.tracks[0].pending;
            },
            120s);
        afterBake = Now();
        undoAfter = afterBake.undo;
        Shot("render-in-place-program-baked");
        // One Ctrl+Z brings back the two clips on the old file; Ctrl+Y bakes again.
        stage = "undo";
        for (int attempt = 0; attempt < 5 && Now().tracks[0].path == Baked(0); ++attempt) {
            Key("ctrl+z");
            Await([&](const Screen& s) { return s.tracks[0].path != Baked(0); }, 5s);
        }
        undone = Now();
        stage = "redo";
        for (int attempt = 0; attempt < 5 && Now().tracks[0].path != Baked(0); ++attempt) {
            Key("ctrl+y");
            Await([&](const Screen& s) { return s.tracks[0].path == Baked(0); }, 5s);
        }
        redone = Now();

        stage = "header only";
        RenderInPlace::KeepOnlyHeaderForTests(true);
        split2 = Split(1);
        if (!split2) return;
        undoFailed = Now().undo;
        failed = ClickApply(1, [](const Screen& s) { return s.box; });
        if (!failed) return;
        Await([&](const Screen& s) { return s.box && s.frame > f.boxSince + 4; }, 20s);
        afterFailure = Now();
        stage = "close the message";
        for (int attempt = 0; attempt < 5 && Now().box; ++attempt) {
            Key("Return");
            Await([](const Screen& s) { return !s.box; }, 5s);
        }
        boxClosed = !Now().box;
        stage = "done";
    });
    EXPECT_EQ(Run(project), 0);
    ASSERT_TRUE(split && baked) << stage << "\n" << RunLog();

    // The card came with the click, stayed while the baked file was analysed, and went after.
    EXPECT_TRUE(f.rendering || f.analysing) << stage;
    EXPECT_TRUE(f.analysing) << "the card never showed while the baked file was analysed";
    EXPECT_EQ(f.bareAnalysing, 0) << "frames analysing the baked file without the card";
    // The analysis overlay appears with the re-analysis: it stays behind the card.
    EXPECT_EQ(f.coveredAnalysing, 0) << "frames with a window over the card";
    EXPECT_TRUE(cardGone) << stage;
    EXPECT_TRUE(f.shotAnalysing);

    // The bake: the track plays the new file in one clip, as one more undo step.
    ASSERT_EQ(afterBake.tracks.size(), static_cast<std::size_t>(kTracks));
    EXPECT_EQ(afterBake.tracks[0].path, Baked(0));
    EXPECT_EQ(afterBake.tracks[0].clips, 1u);
    EXPECT_FALSE(afterBake.tracks[0].edited);
    ASSERT_EQ(undoAfter.size(), undoBefore.size() + 1) << ::testing::PrintToString(undoAfter);
    EXPECT_EQ(undoAfter.back(), kBakeEditsUndoLabel);
    std::error_code ec;
    EXPECT_GT(fs::file_size(Baked(0), ec), 44u);
    ASSERT_EQ(undone.tracks.size(), static_cast<std::size_t>(kTracks)) << stage;
    EXPECT_EQ(undone.tracks[0].path, Tone(0));
    EXPECT_EQ(undone.tracks[0].clips, 2u);
    ASSERT_EQ(redone.tracks.size(), static_cast<std::size_t>(kTracks)) << stage;
    EXPECT_EQ(redone.tracks[0].path, Baked(0));
    EXPECT_EQ(redone.tracks[0].clips, 1u);

    // The header-only file: the failure message, the track and the history as they were.
    EXPECT_TRUE(split2 && failed && boxClosed) << stage;
    EXPECT_TRUE(f.shotFailed);
    ASSERT_EQ(afterFailure.tracks.size(), static_cast<std::size_t>(kTracks));
    EXPECT_EQ(afterFailure.tracks[1].path, Tone(1));
    EXPECT_EQ(afterFailure.tracks[1].clips, 2u);
    EXPECT_EQ(afterFailure.undo, undoFailed);
    EXPECT_EQ(fs::file_size(Baked(1), ec), 44u);

    const std::string log = RunLog();
    EXPECT_TRUE(
        test::InOrder(log, {"Render-in-place: baked trackId", Baked(0),
                            "Render-in-place: bake reported success but the file is missing/truncated: " + Baked(1),
                            "Render-in-place: bake FAILED \xE2\x80\x94 (track removed or render error)"}))
        << log;
}

}  // namespace
}  // namespace qrtn::render_in_place_program
