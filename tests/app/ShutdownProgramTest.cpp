// The whole program closed by its window manager while background jobs run: a package download
// from a loopback server that serves slowly (cancelled when the export dialog displaces its
// window, as every displaced progress window cancels its job), a mix export of minutes of tones,
// and a render in place. The program runs in the test's process on an X server of its own; the
// unsaved-changes question is answered "No". Every thread must be joined by the shutdown steps,
// in their order, and the program must end with 0. Screenshots of each state land in the
// build folder.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "app/MainMenuBar.h"
#include "app/ProgramUser.h"
#include "app/ProjectSession.h"
#include "app/ShellDialogs.h"
#include "app/ShellRig.h"
#include "app/UpdateFlow.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "net/HttpTransfer.h"
#include "net/UpdateCheck.h"
#include "net/UpdateDownload.h"
#include "platform/Sha256.h"
#include "platform/Unicode.h"
#include "project/ProjectWriter.h"
#include "support/EnglishTexts.h"
#include "support/FakeZenity.h"
#include "support/LoopbackHttps.h"
#include "support/MixBuilder.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "support/TestSigner.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiMessageBox.h"

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn::shutdown_program {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough that the export still renders when the close comes right after its window showed.
constexpr int kToneSeconds = 90;
constexpr int kTracks = 3;

using Point = test::ScreenPoint;

// What the interface thread saw in its last frame, for the user's thread.
struct Screen {
    std::uint64_t frame = 0;
    bool ready = false;
    bool box = false;
    bool downloadWindow = false;  // drawn in this frame
    bool downloading = false;     // the update flow holds a download
    bool exportDialog = false;
    Point dialogTitle;
    bool mixWindow = false;
    bool card = false;
};

// The update server in a process of its own: the program runs in the test's process, and its
// check for threads left at exit must find none of the server's.
class UpdateServer {
public:
    UpdateServer(const test::TestPki& pki, const std::function<void(test::LoopbackHttpsServer&)>& routes) {
        int up[2], down[2];
        if (::pipe(up) != 0) return;
        if (::pipe(down) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            {
                test::LoopbackHttpsServer http(pki);
                routes(http);
                const std::string base = http.Url("") + "\n";
                if (::write(up[1], base.data(), base.size()) == static_cast<ssize_t>(base.size())) {
                    // Serves until the test closes its end.
                    char c = 0;
                    while (::read(down[0], &c, 1) > 0) {
                    }
                }
                http.Stop();
            }
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        stop_ = down[1];
        char c = 0;
        while (pid_ > 0 && ::read(up[0], &c, 1) == 1 && c != '\n') url += c;
        ::close(up[0]);
    }
    ~UpdateServer() {
        if (stop_ >= 0) ::close(stop_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::string url;  // "https://127.0.0.1:<port>"

private:
    pid_t pid_ = -1;
    int stop_ = -1;
};

class ShutdownProgramTest : public test::ProgramWindowTest, protected test::ProgramUser<Screen> {
protected:
    // Clicks held longer: with three jobs running at once a frame can take that long.
    ShutdownProgramTest() : ProgramUser(std::chrono::minutes(6), {.clickHold = std::chrono::milliseconds(300)}) {}

    void SetUp() override {
        test::ProgramWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* tool : {"sox", "import"})
            if (!test::ToolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
        zenity.emplace(home.Root(), true);
        FileDialogs::ResetForTests();
        fs::create_directories(std::string(QRTN_BUILD_FOLDER) + "/screenshots");
        folder = home.Root() + "/music";
        outFolder = home.Root() + "/out";
        fs::create_directories(outFolder);
    }
    void TearDown() override {
        if (user.joinable()) user.join();
        english_.reset();
        zenity.reset();
        FileDialogs::ResetForTests();
        net::SetExtraCaFileForTests({});
        ImGuiMessageBox::ResetForTests();
        test::ProgramWindowTest::TearDown();
    }

    std::string MakeProject() {
        fs::create_directories(folder);
        MixModel saved;
        test::MixBuilder builder(saved);
        for (int i = 0; i < kTracks; ++i) {
            const std::string wav = folder + "/tone" + std::to_string(i) + ".wav";
            const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(kToneSeconds) +
                                     " sine " + std::to_string(220 + 110 * i) + " vol 0.5";
            EXPECT_TRUE(test::Quiet(make)) << make;
            builder.Track({.duration = static_cast<float>(kToneSeconds),
                           .start = static_cast<float>(kToneSeconds * i),
                           .path = wav});
        }
        const std::string project = folder + "/set.qrtx";
        std::string error;
        EXPECT_TRUE(ProjectIO::WriteJsonToFile(ProjectIO::SerializeProject(saved, folder), project, error)) << error;
        return project;
    }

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
        bool analysed = core.mix.GetTrackCount() == kTracks;
        for (const MixTrack& track : core.mix.doc.tracks) analysed = analysed && track.analyzed;
        s.ready = core.projects != nullptr && !core.projects->ProjectLoading() && analysed &&
                  !core.analysis.importQueue.active;
        s.box = ImGuiMessageBox::BoxOpen();
        s.downloading = core.projects != nullptr && core.projects->deps.updates != nullptr &&
                        core.projects->deps.updates->DownloadWindowOpen();
        const std::string title = Tr("export.dialog.title_v2");
        ImGuiContext* g = ImGui::GetCurrentContext();
        for (int i = 0; g != nullptr && i < g->OpenPopupStack.Size; ++i) {
            const ImGuiWindow* popup = g->OpenPopupStack[i].Window;
            if (popup == nullptr || !popup->WasActive) continue;
            const std::string name = popup->Name;
            if (name.rfind(title, 0) == 0 && name.find("###export_modal") != std::string::npos) {
                s.exportDialog = true;
                s.dialogTitle = {popup->Pos.x + popup->Size.x * 0.5f, popup->Pos.y + popup->TitleBarHeight() * 0.5f};
            }
            if (name == "##MixExportProgress") s.mixWindow = true;
            if (name == "##UpdateDownload") s.downloadWindow = true;
            if (name == kBakeCardPopup) s.card = true;
        }
        Publish(s);
    }

    // ---- the user's thread -------------------------------------------------------------------
    int Run(const std::string& project) {
        ApplicationHooks hooks;
        bool quitting = false;
        hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
            Observe(core, frame);
            // Lost input, or a user who gave up before the close: ended so that the test fails by
            // its expectations, not by a hang.
            const bool gaveUp = userFinished.load() && closed.load() != 1;
            if (!quitting && (Clock::now() > giveUp || gaveUp)) {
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

    std::optional<test::FakeZenity> zenity;
    std::string folder, outFolder;
    std::thread user;
    std::atomic<bool> userFinished{false};
    std::atomic<int> closed{0};  // 1: every job ran when the close was sent
    std::string stage;

private:
    std::optional<test::EnglishTexts> english_;
};

TEST_F(ShutdownProgramTest, CloseWithADownloadAnExportAndABakeRunningJoinsEveryThreadInOrder) {
    Settings::SetInt("Debug", "LogLevel", 0);  // the shutdown steps are DEBUG lines
    // The package trickles in for minutes: still downloading whenever the close comes.
    test::TestPki pki(home.Root());
    test::TestSigner signer;
    constexpr int kPieces = 1000;
    constexpr std::size_t kPiece = 2000;
    const std::string package = test::GeneratedBody(kPieces * kPiece);
    const auto digest = platform::Sha256(package);
    ASSERT_TRUE(digest.has_value());
    const std::string signature = test::SignBytesHex(signer, package);
    UpdateServer server(pki, [&](test::LoopbackHttpsServer& http) {
        test::Route slow;
        for (int i = 0; i < kPieces; ++i) slow.pieces.push_back(package.substr(i * kPiece, kPiece));
        slow.pieceDelayMs = 400;
        http.SetRoute("/updates/quarrytone/p.exe", slow);
        http.SetRoute(std::string(net::kUpdateManifestPath),
                      test::TextRoute(200, R"({"version":"6.1.0","url":")" + http.Url("/updates/quarrytone/p.exe") +
                                               R"(","changelog":"Faster loading.","sha256":")" +
                                               platform::LowerHexText(*digest) + R"(","signature":")" + signature +
                                               R"(","size":)" + std::to_string(package.size()) + "}"));
    });
    ASSERT_FALSE(server.url.empty()) << "the update server did not start";
    Settings::SetString("Online", "UpdateBaseUrl", server.url);
    Settings::SetString("Updates", "SigningKey", signer.PublicHex());
    net::SetExtraCaFileForTests(pki.caFile);
    UpdateSettings updates;
    Settings::LoadUpdateSettings(updates);
    updates.autoCheckOnStartup = false;
    Settings::SaveUpdateSettings(updates);

    const std::string project = MakeProject();
    ExportSettings stored;
    Settings::LoadExportSettings(stored);
    // MP3: its encoder keeps the export running for seconds, where a WAV of the same mix can be
    // written between two frames of a quiet machine.
    stored.format = 1;
    stored.djFormatsMask = 4;
    stored.createTracklistTxt = false;
    Settings::SaveExportSettings(stored);
    const std::string mixFile = outFolder + "/mix.mp3";
    zenity->Answer(1, mixFile + "\n");

    bool downloading = false, exporting = false;
    user = std::thread([&] {
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } done{userFinished};
        stage = "project";
        if (!Await([](const Screen& s) { return s.ready; }, 240s)) return;
        // Help > Check for updates (an offer of the start-up check would be held back while the
        // project opens); Enter takes the offer, pressed again when a key was lost.
        stage = "update offer";
        OnUi([](AppCore& core) { core.dialogs->menu->callbacks().onCheckUpdates(); });
        if (!Await([](const Screen& s) { return s.box; }, 60s)) return;
        for (int attempt = 0; attempt < 10 && !Now().downloading; ++attempt) {
            Key("Return");
            Await([](const Screen& s) { return s.downloading; }, 5s);
        }
        downloading = Await([](const Screen& s) { return s.downloading && s.downloadWindow; }, 20s);
        if (!downloading) return;
        Shot("shutdown-program-downloading");

        // The download's window is modal: the export is opened as File > Export would open it;
        // its dialog takes the screen, which cancels the download behind it.
        stage = "export dialog";
        OnUi([](AppCore& core) { core.dialogs->menu->callbacks().onExport(); });
        if (!Await([](const Screen& s) { return s.exportDialog; }, 20s)) return;
        stage = "export";
        for (int attempt = 0; attempt < 10 && zenity->Calls() == 0 && Now().exportDialog; ++attempt) {
            Click(Now().dialogTitle);
            Key("Tab");
            Key("Return");
            const auto until = Clock::now() + 5s;
            while (Clock::now() < until && zenity->Calls() == 0) std::this_thread::sleep_for(50ms);
        }
        exporting = Await([&](const Screen& s) { return s.mixWindow && TemporaryIn(outFolder); }, 120s);
        if (!exporting) return;
        Shot("shutdown-program-exporting");

        // Between two frames: a track is split and baked, and the window manager asks the
        // window to close.
        stage = "bake and close";
        const unsigned long id = window.load();
        OnUi([this, id](AppCore& core) {
            const std::vector<TrackItem*> items = core.mix.GetItemsOfTrack(0);
            if (items.size() != 1) return closed.store(-1);
            core.mix.ForceSaveState("Split Items");
            if (core.mix.SplitItemAt(items[0]->id, items[0]->startTime + items[0]->length * 0.5f) < 0)
                return closed.store(-1);
            core.mix.NotifyChanged();
            core.onRenderTrackInPlace(0);
            // The export dialog displaced the download's window, which cancels a running download:
            // only the export and the bake can still run here, and the download's thread must
            // have been let go without a package.
            const bool running = TemporaryIn(outFolder) && !core.projects->deps.updates->DownloadWindowOpen() &&
                                 !fs::exists(net::InstallerDownloadPath("6.1.0"));
            test::XSession x;
            if (!x.ok()) return closed.store(-1);
            x.SendDeleteWindow(id);
            closed.store(running ? 1 : -1);
        });
        stage = "closing";
        Await([this](const Screen&) { return closed.load() != 0; }, 20s);
    });
    const int code = Run(project);
    EXPECT_EQ(code, 0);
    EXPECT_LT(Clock::now(), giveUp) << "the close did not end the program: " << stage;
    EXPECT_TRUE(downloading && exporting) << stage << "\n" << RunLog();
    EXPECT_EQ(closed.load(), 1) << "not every job ran at the close: " << stage;

    const std::string log = RunLog();
    EXPECT_EQ(log.find("Thread still running at exit"), std::string::npos) << log;
    EXPECT_TRUE(test::InOrder(
        log,
        {"Quit requested: window close", "Shutdown: launch event stopped", "Shutdown: analysis pool stopped",
         "Shutdown: audio engine stopped", "Shutdown: project decoder joined", "Shutdown: scans cancelled",
         "Shutdown: project worker stopped", "Shutdown: maintenance tools stopped", "Shutdown: file-index scan joined",
         "Shutdown: export threads joined", "Shutdown: update download joined", "Shutdown: render in place joined",
         "Shutdown: custom cursors destroyed", "Shutdown: interface context destroyed", "Shutdown: window destroyed",
         "Shutdown: objects destroyed", "session end (clean shutdown)"}))
        << log;
    // The export was stopped and no package kept. The bake of one short track may finish while
    // the unsaved-changes question is answered, and is then applied as usual.
    EXPECT_EQ(log.find("Export Mix complete"), std::string::npos);
    EXPECT_FALSE(fs::exists(mixFile));
    EXPECT_FALSE(TemporaryIn(outFolder));
    EXPECT_FALSE(fs::exists(net::InstallerDownloadPath("6.1.0")));
}

}  // namespace
}  // namespace qrtn::shutdown_program
