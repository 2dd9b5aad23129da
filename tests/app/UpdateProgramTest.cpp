// The real program on an X server of the test's own against a loopback update server: the
// start-up check and Help > Check for updates, the prompt answered with the mouse and the keys
// as a user answers it, the download window that keeps the verified package and shows its place
// without ever starting it, a check against a stopped server, and a start-up check that finds an
// offer while a project is being opened; pictures of each state and the run log show it.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/MainMenuBar.h"
#include "app/ProgramUser.h"
#include "app/ProjectSession.h"
#include "app/ShellDialogs.h"
#include "app/ShellRig.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "net/HttpTransfer.h"
#include "net/UpdateCheck.h"
#include "net/UpdateDownload.h"
#include "platform/Sha256.h"
#include "platform/Unicode.h"
#include "project/ProjectWriter.h"
#include "support/AudioFixtures.h"
#include "support/EnglishTexts.h"
#include "support/FakeOpener.h"
#include "support/LoopbackHttps.h"
#include "support/MixBuilder.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "support/TestSigner.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/library/RevealInExplorer.h"

// GLFW's X11 accessor (its native header pulls in Xlib, whose macros clash with GoogleTest).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn {
namespace {

using Clock = std::chrono::steady_clock;

// The ImGui window of that name, when it was drawn in the last frame.
bool WindowShown(const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window != nullptr && window->WasActive;
}

// What the interface thread drew in its last frame, for the user's thread.
struct Screen {
    std::uint64_t frame = 0;
    std::vector<DrawnText> texts;
    bool box = false;             // the message box is showing
    bool downloadWindow = false;  // "##UpdateDownload" was drawn
    std::size_t tracks = 0;
    bool loading = false;
    // Where the menu drew Help and, while it is open, its Check for updates entry (text empty: not drawn).
    DrawnText helpMenu;
    DrawnText updateItem;

    const DrawnText* Find(const std::string& text, DrawnTextKind kind) const {
        for (const DrawnText& t : texts)
            if (t.kind == kind && t.text == text) return &t;
        return nullptr;
    }
    bool Shows(const std::string& part) const {
        for (const DrawnText& t : texts)
            if (t.text.find(part) != std::string::npos) return true;
        return false;
    }
};

class UpdateProgramTest : public test::ProgramWindowTest, protected test::ProgramUser<Screen> {
protected:
    // Keys wait for the focus: the box these tests answer comes up while the window may not have it.
    UpdateProgramTest() : ProgramUser(std::chrono::minutes(4), {.keyFocusSync = true}) {}

    void SetUp() override {
        test::ProgramWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::create_directories(std::string(QRTN_BUILD_FOLDER) + "/screenshots");
        // Anything the program would start reaches the recording launcher, never a process.
        net::SetInstallerLauncherForTests([this](const std::string& path, const std::string& arguments) {
            std::lock_guard<std::mutex> lock(mutex_);
            launched_.push_back(path + " " + arguments);
            return false;
        });
    }
    void TearDown() override {
        if (user_.joinable()) user_.join();
        SetDrawnTextSink({});
        english_.reset();
        net::SetInstallerLauncherForTests({});
        net::SetExtraCaFileForTests({});
        ImGuiMessageBox::ResetForTests();
        test::ProgramWindowTest::TearDown();
    }

    // The server offers 6.1.0 at ".../p.exe", signed with the test's key, which the settings
    // name; the program trusts the server's authority.
    void ServeOffer(test::LoopbackHttpsServer& server, const test::TestPki& pki, const test::TestSigner& signer,
                    const std::string& package) {
        const auto digest = platform::Sha256(package);
        ASSERT_TRUE(digest.has_value());
        server.SetRoute("/updates/quarrytone/p.exe", test::TextRoute(200, package));
        server.SetRoute(
            std::string(net::kUpdateManifestPath),
            test::TextRoute(200, R"({"version":"6.1.0","url":")" + server.Url("/updates/quarrytone/p.exe") +
                                     R"(","changelog":"Faster loading.","sha256":")" + platform::LowerHexText(*digest) +
                                     R"(","signature":")" + test::SignBytesHex(signer, package) + R"(","size":)" +
                                     std::to_string(package.size()) + "}"));
        Settings::SetString("Online", "UpdateBaseUrl", server.Url(""));
        Settings::SetString("Updates", "SigningKey", signer.PublicHex());
        net::SetExtraCaFileForTests(pki.caFile);
    }
    static void StoreUpdateSettings(bool autoCheck, const std::string& skipped) {
        UpdateSettings settings;
        settings.autoCheckOnStartup = autoCheck;
        settings.skippedVersion = skipped;
        ASSERT_TRUE(Settings::SaveUpdateSettings(settings));
    }
    static std::string SkippedVersion() {
        UpdateSettings settings;
        Settings::LoadUpdateSettings(settings);
        return settings.skippedVersion;
    }

    // ---- the interface thread ----------------------------------------------------------------
    void Observe(AppCore& core, std::uint64_t frame) {
        if (frame == 1) {
            // The texts as a user reads them (the test program has no language folder beside it).
            english_.emplace();
            window = glfwGetX11Window(glfwGetCurrentContext());
            SetDrawnTextSink([this](const DrawnText& t) { drawing_.push_back(t); });
            if (core.dialogs != nullptr && core.dialogs->menu != nullptr) {
                // The menu's own probe hands out where its entries were drawn.
                const_cast<MainMenuBar*>(core.dialogs->menu)->itemProbe = [this](std::string_view name, ImVec2 min,
                                                                                 ImVec2 max) {
                    DrawnText* at = name == "menu.help"          ? &helpMenu_
                                    : name == "menu.help.update" ? &updateItem_
                                                                 : nullptr;
                    if (at == nullptr) return;
                    at->text = std::string(name);
                    at->min = min;
                    at->max = max;
                };
            }
        }
        Screen s;
        s.frame = frame;
        s.texts.swap(drawing_);
        s.helpMenu = helpMenu_;
        s.updateItem = std::exchange(updateItem_, DrawnText{});
        s.box = ImGuiMessageBox::BoxOpen();
        s.downloadWindow = WindowShown("##UpdateDownload");
        s.tracks = core.mix.GetTrackCount();
        s.loading = core.projects != nullptr && core.projects->ProjectLoading();
        Publish(std::move(s));
    }
    // Runs the program until the user's part has ended (or the time is up).
    int Run(std::vector<const char*> argv, const std::function<void(AppCore&, std::uint64_t)>& also = {}) {
        ApplicationHooks hooks;
        bool quitting = false;
        hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
            Observe(core, frame);
            if (also) also(core, frame);
            if (!quitting && (userFinished_.load() || Clock::now() > giveUp)) {
                quitting = true;
                test::QuitWithoutSaving(core);
            }
        };
        const int code = RunApplication(static_cast<int>(argv.size()), argv.data(), hooks);
        if (user_.joinable()) user_.join();
        return code;
    }
    void StartUser(std::function<void()> part) {
        user_ = std::thread([this, part = std::move(part)] {
            part();
            userFinished_ = true;
        });
    }
    std::vector<std::string> Launched() {
        std::lock_guard<std::mutex> lock(mutex_);
        return launched_;
    }
    std::string RunLog() {
        const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
        return logs.empty() ? std::string() : test::ReadLog(logs.back());
    }

    // ---- the user's thread -------------------------------------------------------------------
    void ClickAt(const DrawnText& target) {
        ProgramUser::Click({(target.min.x + target.max.x) * 0.5f, (target.min.y + target.max.y) * 0.5f});
    }
    // The drawn item with that text and kind, clicked once it is on screen.
    bool Click(const std::string& text, DrawnTextKind kind) {
        if (!Await([&](const Screen& s) { return s.Find(text, kind) != nullptr; }, std::chrono::seconds(10)))
            return false;
        ClickAt(*Now().Find(text, kind));
        return true;
    }
    // Help > Check for updates, clicked as a user clicks, until a box comes up.
    bool CheckFromTheHelpMenu() {
        Await([](const Screen& s) { return s.frame >= 3; }, std::chrono::seconds(60));
        for (int attempt = 0; attempt < 5 && !Now().box; ++attempt) {
            Key("Escape");
            if (!Await([](const Screen& s) { return !s.helpMenu.text.empty(); }, std::chrono::seconds(10))) continue;
            ClickAt(Now().helpMenu);
            if (!Await([](const Screen& s) { return !s.updateItem.text.empty(); }, std::chrono::seconds(5))) continue;
            ClickAt(Now().updateItem);
            Await([](const Screen& s) { return s.box; }, std::chrono::seconds(20));
        }
        return Now().box;
    }

private:
    std::mutex mutex_;  // guards launched_
    std::vector<std::string> launched_;
    std::vector<DrawnText> drawing_;  // interface thread only
    DrawnText helpMenu_;
    DrawnText updateItem_;
    std::optional<test::EnglishTexts> english_;
    std::thread user_;
    std::atomic<bool> userFinished_{false};
};

TEST_F(UpdateProgramTest, TheStartupOfferIsTakenWithEnterAndTheVerifiedPackageIsKept) {
    if (IsSkipped() || HasFatalFailure()) return;
    test::TestPki pki(home.Root());
    test::LoopbackHttpsServer server(pki);
    test::TestSigner signer;
    const std::string package = test::GeneratedBody(300000);
    const auto digest = platform::Sha256(package);
    ASSERT_TRUE(digest.has_value());
    server.SetRoute("/updates/quarrytone/p.exe", test::TextRoute(200, package));
    server.SetRoute(
        std::string(net::kUpdateManifestPath),
        test::TextRoute(200, R"({"version":"6.1.0","url":")" + server.Url("/updates/quarrytone/p.exe") +
                                 R"(","changelog":"Faster loading.","sha256":")" + platform::LowerHexText(*digest) +
                                 R"(","signature":")" + test::SignBytesHex(signer, package) + R"(","size":)" +
                                 std::to_string(package.size()) + "}"));
    Settings::SetString("Online", "UpdateBaseUrl", server.Url(""));
    Settings::SetString("Updates", "SigningKey", signer.PublicHex());
    net::SetExtraCaFileForTests(pki.caFile);
    // The what's-new window is due as well: the start-up gate holds it behind the offer and the
    // download window.
    Settings::SetLastRunVersion("0.9.0");

    unsigned long window = 0;
    bool prompted = false;
    std::atomic<bool> boxOpen{false};
    bool downloadShown = false;
    std::uint64_t savedAt = 0;
    bool saved = false;
    std::thread user;
    const auto giveUp = Clock::now() + std::chrono::minutes(2);
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        if (frame == 1) window = glfwGetX11Window(glfwGetCurrentContext());
        if (Clock::now() > giveUp) test::QuitWithoutSaving(core);
        if (!prompted && ImGuiMessageBox::BoxOpen()) {
            prompted = true;
            boxOpen = true;
            // The user reads the prompt, then takes the offer with the keyboard; on a loaded
            // server a key can be lost before the window has the focus, so the user presses
            // again while the prompt stays up.
            user = std::thread([window, &boxOpen] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                test::ScreenShot(window, test::ShotPath("program-update-prompt"));
                const std::string command =
                    "timeout 20 xdotool windowfocus --sync " + std::to_string(window) + " key Return >/dev/null 2>&1";
                for (int press = 0; press < 10 && boxOpen.load(); ++press) {
                    [[maybe_unused]] const int rc = std::system(command.c_str());
                    for (int wait = 0; wait < 50 && boxOpen.load(); ++wait)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
            return;
        }
        if (prompted) boxOpen = ImGuiMessageBox::BoxOpen();
        if (prompted && !downloadShown && WindowShown("##UpdateDownload")) downloadShown = true;
        // The verified package is in its place; a few frames later the window shows where.
        if (downloadShown && savedAt == 0 && test::ReadFileBytes(net::InstallerDownloadPath("6.1.0")) == package)
            savedAt = frame;
        if (savedAt != 0 && frame == savedAt + 5) {
            saved = WindowShown("##UpdateDownload");
            test::ScreenShot(window, test::ShotPath("program-update-saved"));
            test::QuitWithoutSaving(core);
        }
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    boxOpen = false;
    if (user.joinable()) user.join();

    EXPECT_TRUE(prompted) << "the start-up check showed no prompt";
    EXPECT_TRUE(downloadShown) << "Enter did not start the download";
    EXPECT_NE(savedAt, 0u) << "the verified package never reached its place";
    EXPECT_TRUE(saved) << "the window closed by itself: nothing is started on Linux, the package stays";
    EXPECT_TRUE(Launched().empty()) << "a downloaded package was handed on to be started";
    const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = test::ReadLog(logs[0]);
    EXPECT_TRUE(test::InOrder(
        log, {"Startup: auto-checking for updates.", "Update download: verifying with a non-default signing key"}))
        << log;
    ::unlink(net::InstallerDownloadPath("6.1.0").c_str());
}

enum class Answer { kYes, kNo, kCancel };
struct OfferCase {
    const char* name;
    Answer answer;
    const char* skippedAfter;
    bool downloaded;
};

class HelpMenuOfferTest : public UpdateProgramTest, public testing::WithParamInterface<OfferCase> {};

// Help > Check for updates finds 6.1.0; Yes keeps the verified package and shows where it is
// (the file manager is asked for its folder, nothing is started), No stores the version as
// skipped, Cancel leaves everything as it was.
TEST_P(HelpMenuOfferTest, TheAnswerDecidesWhatIsKept) {
    if (IsSkipped() || HasFatalFailure()) return;
    const OfferCase& c = GetParam();
    test::TestPki pki(home.Root());
    test::LoopbackHttpsServer server(pki);
    test::TestSigner signer;
    const std::string package = test::GeneratedBody(300000);
    ServeOffer(server, pki, signer, package);
    StoreUpdateSettings(false, "");
    const std::string saved = net::InstallerDownloadPath("6.1.0");
    ::unlink(saved.c_str());
    test::FakeOpener opener(home.Root());
    opener.Install();
    // No session bus: showing the folder falls back to the desktop's opener, which records.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> savedBus = bus != nullptr ? std::optional<std::string>(bus) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.Root() + "/no-bus").c_str(), 1);

    struct Seen {
        bool prompt = false, answered = false, window = false, savedShown = false, nonDefaultKey = false;
        bool revealed = false, closed = false;
        std::string stage;
    } seen;
    const std::string prefix = std::string("program-update-manual-") + c.name;
    StartUser([&] {
        seen.stage = "Help > Check for updates";
        seen.prompt = CheckFromTheHelpMenu();
        if (!seen.prompt) return;
        Shot(prefix + "-prompt");
        seen.stage = "answer";
        for (int attempt = 0; attempt < 5 && Now().box; ++attempt) {
            if (c.answer == Answer::kYes) Key("Return");
            if (c.answer == Answer::kNo) Click(Tr("dialog.no"), DrawnTextKind::Button);
            if (c.answer == Answer::kCancel) Key("Escape");
            Await([](const Screen& s) { return !s.box; }, std::chrono::seconds(5));
        }
        seen.answered = !Now().box;
        if (!seen.answered || c.answer != Answer::kYes) {
            Settle();
            return;
        }
        seen.stage = "download";
        seen.window = Await([](const Screen& s) { return s.downloadWindow; }, std::chrono::seconds(20));
        seen.savedShown = Await(
            [&](const Screen& s) {
                return s.downloadWindow && s.Shows("The verified package was saved as:") && s.Shows(saved);
            },
            std::chrono::seconds(60));
        seen.nonDefaultKey = Now().Shows(Tr("updater.non_default_key"));
        Shot(prefix + "-saved");
        seen.stage = "show in folder";
        for (int attempt = 0; attempt < 3 && !opener.Called(); ++attempt) {
            Click(Tr("export.mix.show_in_folder"), DrawnTextKind::Button);
            for (int wait = 0; wait < 100 && !opener.Called(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        seen.revealed = opener.Called();
        seen.stage = "close";
        for (int attempt = 0; attempt < 5 && Now().downloadWindow; ++attempt) {
            Click(Tr("common.close"), DrawnTextKind::Button);
            Await([](const Screen& s) { return !s.downloadWindow; }, std::chrono::seconds(5));
        }
        seen.closed = !Now().downloadWindow;
        Shot(prefix + "-closed");
    });
    const std::vector<const char*> argv = {"quarrytone"};
    EXPECT_EQ(Run(argv), 0);
    if (savedBus) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    EXPECT_TRUE(seen.prompt) << "no offer after Help > Check for updates";
    EXPECT_TRUE(seen.answered) << "the prompt did not take the answer";
    EXPECT_EQ(SkippedVersion(), c.skippedAfter);
    EXPECT_TRUE(test::ReadFileBytes(saved) == (c.downloaded ? package : std::string()))
        << "the kept package is not the verified one, or a package was kept without a Yes";
    EXPECT_TRUE(Launched().empty()) << "a downloaded package was handed on to be started";
    const std::string log = RunLog();
    EXPECT_EQ(log.find("Startup: auto-checking for updates."), std::string::npos);
    EXPECT_EQ(log.find("Update 6.1.0 skipped by user.") != std::string::npos, c.answer == Answer::kNo) << log;
    EXPECT_EQ(log.find("Update download: verifying") != std::string::npos, c.downloaded) << log;
    if (c.downloaded) {
        EXPECT_TRUE(seen.window) << seen.stage;
        EXPECT_TRUE(seen.savedShown) << "the window does not show where the package is";
        EXPECT_TRUE(seen.nonDefaultKey);
        ASSERT_TRUE(seen.revealed) << "Show in folder reached no file manager";
        // The opener gets the package's folder, never the package itself.
        EXPECT_EQ(opener.TakeArguments(),
                  std::vector<std::string>{FileUriFromPath(std::filesystem::path(saved).parent_path().string())});
        EXPECT_TRUE(seen.closed);
    } else {
        EXPECT_FALSE(opener.Called());
    }
    ::unlink(saved.c_str());
}

INSTANTIATE_TEST_SUITE_P(Answers, HelpMenuOfferTest,
                         testing::Values(OfferCase{"yes", Answer::kYes, "", true},
                                         OfferCase{"no", Answer::kNo, "6.1.0", false},
                                         OfferCase{"cancel", Answer::kCancel, "", false}),
                         [](const testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

// The update server is gone when the user asks: the notice says why the check failed.
TEST_F(UpdateProgramTest, AManualCheckAgainstAStoppedServerShowsTheError) {
    if (IsSkipped() || HasFatalFailure()) return;
    test::TestPki pki(home.Root());
    std::string base;
    {
        test::LoopbackHttpsServer gone(pki);
        base = gone.Url("");
    }
    Settings::SetString("Online", "UpdateBaseUrl", base);
    net::SetExtraCaFileForTests(pki.caFile);
    StoreUpdateSettings(false, "");
    bool notice = false, says = false, latest = true, dismissed = false;
    StartUser([&] {
        if (!CheckFromTheHelpMenu()) return;
        notice = true;
        says = Await([](const Screen& s) { return s.Shows("The update check failed: Network error"); },
                     std::chrono::seconds(10));
        latest = Now().Shows("latest version");
        Shot("program-update-check-failed");
        for (int attempt = 0; attempt < 5 && Now().box; ++attempt) {
            Key("Return");
            Await([](const Screen& s) { return !s.box; }, std::chrono::seconds(5));
        }
        dismissed = !Now().box;
    });
    EXPECT_EQ(Run({"quarrytone"}), 0);
    EXPECT_TRUE(notice) << "Help > Check for updates showed nothing";
    EXPECT_TRUE(says);
    EXPECT_FALSE(latest) << "a failed check must not claim the program is up to date";
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(SkippedVersion(), "");
}

// A project named on the command line is being opened when the start-up check finds 6.1.0:
// the offer is not put over it, the log says so, and the project opens as it would without.
TEST_F(UpdateProgramTest, AStartupOfferDuringAProjectLoadIsSuppressed) {
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string folder = home.Root() + "/music";
    std::filesystem::create_directories(folder);
    MixModel mix;
    test::MixBuilder builder(mix);
    for (int i = 0; i < 2; ++i) {
        const std::string wav = folder + "/tone" + std::to_string(i) + ".wav";
        test::WritePcm16Wav(wav, test::NoiseS16(44100 * 2, 2, static_cast<std::uint32_t>(i + 3)), 44100, 2);
        builder.Track({.duration = 2.0f, .start = 2.0f * static_cast<float>(i), .path = wav});
    }
    const std::string project = folder + "/set.qrtx";
    std::string error;
    ASSERT_TRUE(ProjectIO::WriteJsonToFile(ProjectIO::SerializeProject(mix, folder), project, error)) << error;

    test::TestPki pki(home.Root());
    test::LoopbackHttpsServer server(pki);
    test::TestSigner signer;
    ServeOffer(server, pki, signer, test::GeneratedBody(1000));
    StoreUpdateSettings(true, "");
    const std::string suppressed =
        "Update 6.1.0 available but the startup check would stack over live UI \xE2\x80\x94 suppressing the prompt "
        "(catch it next launch / Help menu).";

    bool boxSeen = false, downloadSeen = false, loadSeen = false;
    bool opened = false, logged = false;
    StartUser([&] {
        opened = Await([](const Screen& s) { return !s.loading && s.tracks == 2; }, std::chrono::seconds(120));
        for (int wait = 0; wait < 300 && !logged; ++wait) {
            const std::string path = FlushLogForCopy();
            logged = !path.empty() && test::ReadLog(path).find(suppressed) != std::string::npos;
            if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Settle();
        Shot("program-update-suppressed-during-load");
    });
    const int code = Run({"quarrytone", project.c_str()}, [&](AppCore& core, std::uint64_t) {
        boxSeen = boxSeen || ImGuiMessageBox::BoxOpen();
        downloadSeen = downloadSeen || WindowShown("##UpdateDownload");
        loadSeen = loadSeen || (core.projects != nullptr && core.projects->ProjectLoading());
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(loadSeen);
    EXPECT_TRUE(opened) << "the project did not open";
    EXPECT_TRUE(logged) << "no suppression line";
    EXPECT_FALSE(boxSeen) << "the offer was put over the opening project";
    EXPECT_FALSE(downloadSeen);
    EXPECT_EQ(SkippedVersion(), "");
    EXPECT_EQ(server.RequestCount(), 1) << "only the manifest is fetched";
    const std::string log = RunLog();
    EXPECT_TRUE(test::InOrder(log, {"Startup: auto-checking for updates.", suppressed})) << log;
    EXPECT_NE(log.find("Project loaded: " + project), std::string::npos) << log;
}

}  // namespace
}  // namespace qrtn
