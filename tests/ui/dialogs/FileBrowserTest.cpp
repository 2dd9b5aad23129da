/*
 * Runs the built-in file browser to its end with scripted mouse and keys and checks the answers it
 * returns. Run does not return until the browser is done, so a test queues its steps first and
 * attaches the script, and the browser then calls the script back in its frames. A step reads the
 * positions the browser reports and sets input state, which the callback copies into the browser's
 * input. The fixture supplies a window and a small music folder whose file names exercise the
 * filter, the text encoding and the question before overwriting.
 */
#include "ui/dialogs/FileBrowser.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "support/TempHome.h"
#include "support/UiHarness.h"

namespace qrtn {
namespace {

using platform::FileDialogMode;
using platform::FileDialogOutcome;
using platform::FileDialogRequest;

// Drives the browser's own context frame by frame: each step runs until it says it is done;
// after 600 frames Escape is held so that a stuck script still ends.
class BrowserScript {
public:
    using Step = std::function<bool(const BrowserFrameInfo&)>;

    // Steps run in the order they were added, at most one per frame, and a step that returns false
    // is called again in the next frame.
    void Then(Step step) { steps_.push_back(std::move(step)); }
    // Clicks where the getter says (once the browser has drawn it).
    void Click(std::function<ImVec2(const BrowserFrameInfo&)> where) {
        // The counter is shared, because a std::function copies its closure and the count must
        // survive such copies. The three calls after the target appears move the pointer there,
        // press the button and release it.
        auto phase = std::make_shared<int>(0);
        Then([this, where, phase](const BrowserFrameInfo& info) {
            const ImVec2 at = where(info);
            // A negative x means that the target is not drawn yet. The step waits without
            // counting, so the press cannot land on an old position.
            if (at.x < 0.0f) return false;
            mouse_ = at;
            down_ = *phase == 1;
            return ++*phase == 3;
        });
    }
    // Rows are matched by their raw file name, not by the text displayed, so a name that is not
    // valid UTF-8 can be clicked too.
    void ClickRow(const std::string& name) {
        Click([name](const BrowserFrameInfo& info) {
            for (const auto& [row, centre] : info.rows)
                if (row == name) return centre;
            return ImVec2(-1.0f, -1.0f);
        });
    }
    void Press(int key) {
        auto phase = std::make_shared<int>(0);
        // Down in the first frame and up in the second, so the browser sees a complete key stroke
        // if it is still running by then.
        Then([this, key, phase](const BrowserFrameInfo&) {
            keys_[key] = *phase == 0;
            return ++*phase == 2;
        });
    }
    void Wait(int frames) {
        auto left = std::make_shared<int>(frames);
        // Wait(2) counts 2 to 1 and then 1 to 0, so it takes two frames; zero or less still takes
        // one.
        Then([left](const BrowserFrameInfo&) { return --*left <= 0; });
    }

    void Attach(BuiltInFileBrowser& browser) {
        // The browser keeps a pointer to this script, so the script has to live until Run returns.
        // Attaching another script replaces it. The step runs before the input is written, so what
        // it changes takes effect in the same call.
        browser.driveForTests = [this](ImGuiIO& io, const BrowserFrameInfo& info) {
            last = info;
            if (at_ < steps_.size() && steps_[at_](info)) ++at_;
            // Past the limit the key flips in each frame, so the browser keeps getting new presses
            // and not one long one.
            if (++frames_ > 600) keys_[GLFW_KEY_ESCAPE] = !keys_[GLFW_KEY_ESCAPE];
            io.DeltaTime = 1.0f / 60.0f;
            io.MousePos = mouse_;
            io.MouseDown[0] = down_;
            for (const auto& [key, down] : keys_) io.KeysDown[key] = down;
        };
    }
    bool Finished() const { return at_ == steps_.size(); }
    // The last step has begun (a key that ends the browser never sees its release).
    bool AtLastStep() const { return at_ + 1 >= steps_.size(); }
    // The latest frame's info, still readable after Run has returned.
    BrowserFrameInfo last;

private:
    std::vector<Step> steps_;
    size_t at_ = 0;
    int frames_ = 0;
    ImVec2 mouse_{-1.0f, -1.0f};
    bool down_ = false;
    std::map<int, bool> keys_;
};

ImVec2 Ok(const BrowserFrameInfo& info) { return info.ok; }
ImVec2 Yes(const BrowserFrameInfo& info) { return info.yes; }
ImVec2 No(const BrowserFrameInfo& info) { return info.no; }

class FileBrowserTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        // Skipping here, in SetUp, keeps the test body from running as well.
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        ui.Frame(2);
        folder = home.Root() + "/music";
        std::filesystem::create_directories(folder + "/sub");
        // b.txt is there for the filter to hide, the upper-case ending tests matching without
        // regard to case, and the bytes ff fe never occur in valid UTF-8. old.mp3 is the file to
        // be overwritten.
        for (const char* name : {"a.mp3", "b.txt", "\xff\xfe.MP3", "old.mp3"}) std::ofstream(folder + "/" + name) << "x";
    }
    FileDialogRequest Request(FileDialogMode mode) {
        FileDialogRequest request;
        request.mode = mode;
        request.initialFolder = folder;
        request.filters = {{"Audio", {"*.mp3"}}, {"All", {"*.*"}}};
        return request;
    }

    test::UiHarness ui;
    std::string folder;
};

TEST_F(FileBrowserTest, ANameThatIsNotUtf8IsShownReplacedAndReturnedAsItsBytes) {
    // Taken before the browser runs with its own context, to be compared once it has finished.
    const ImTextureID fonts = ImGui::GetIO().Fonts->TexID;
    ImGuiContext* main = ImGui::GetCurrentContext();
    BuiltInFileBrowser browser(ui.Window());
    BrowserScript script;
    script.Attach(browser);
    script.Wait(2);
    std::vector<BrowserEntry> entries;
    int listings = 0;
    script.ClickRow("\xff\xfe.MP3");
    script.Then([&](const BrowserFrameInfo& info) {
        // Copied out during the run, since last keeps the model as a pointer and not its contents.
        entries = info.model->Entries();
        listings = info.model->ListingCount();
        return true;
    });
    script.Click(Ok);
    const auto answer = browser.Run(Request(FileDialogMode::OpenFile));
    EXPECT_TRUE(script.Finished());
    ASSERT_EQ(answer.outcome, FileDialogOutcome::Chosen);
    EXPECT_EQ(answer.entries, std::vector<std::string>{folder + "/\xff\xfe.MP3"});
    // The filter matched the upper-case name and hid the text file; the folder is listed.
    std::vector<std::string> rows;
    for (const auto& [row, centre] : script.last.rows) rows.push_back(row);
    EXPECT_EQ(rows, (std::vector<std::string>{"sub", "a.mp3", "old.mp3", "\xff\xfe.MP3"}));
    for (const BrowserEntry& entry : entries) {
        // Each of the two invalid bytes is shown as one replacement character, ef bf bd in UTF-8,
        // while name keeps the original bytes.
        if (entry.name == "\xff\xfe.MP3") { EXPECT_EQ(entry.display, "\xef\xbf\xbd\xef\xbf\xbd.MP3"); }
    }
    EXPECT_EQ(listings, 1);  // listed once, not per frame
    // The main context is as it was, its font texture included.
    EXPECT_EQ(ImGui::GetCurrentContext(), main);
    EXPECT_EQ(ImGui::GetIO().Fonts->TexID, fonts);
    // Drawing two more frames shows that the main interface still works after the browser has
    // gone.
    ui.Frame(2);
}

TEST_F(FileBrowserTest, EscapeAndACloseRequestCancel) {
    BuiltInFileBrowser browser(ui.Window());
    BrowserScript script;
    script.Attach(browser);
    script.Wait(2);
    script.Press(GLFW_KEY_ESCAPE);
    EXPECT_EQ(browser.Run(Request(FileDialogMode::OpenFiles)).outcome, FileDialogOutcome::Cancelled);
    EXPECT_TRUE(script.AtLastStep());

    // The same browser object runs a second time, now with this script in place of the first.
    BrowserScript closing;
    closing.Attach(browser);
    closing.Wait(2);
    closing.Then([this](const BrowserFrameInfo&) {
        glfwSetWindowShouldClose(ui.Window(), GLFW_TRUE);
        return true;
    });
    EXPECT_EQ(browser.Run(Request(FileDialogMode::PickFolder)).outcome, FileDialogOutcome::Cancelled);
    EXPECT_TRUE(glfwWindowShouldClose(ui.Window()));  // kept for the main loop
    glfwSetWindowShouldClose(ui.Window(), GLFW_FALSE);
}

TEST_F(FileBrowserTest, SavingOverAFileAsksFirst) {
    BuiltInFileBrowser browser(ui.Window());
    FileDialogRequest request = Request(FileDialogMode::SaveFile);
    // This file exists in the folder, so pressing OK raises the question instead of returning at
    // once.
    request.defaultName = "old.mp3";
    {
        BrowserScript script;
        script.Attach(browser);
        script.Wait(2);
        script.Click(Ok);
        script.Click(No);  // back in the browser
        script.Wait(2);
        // Waits until the Yes button is no longer drawn, so the Escape that follows goes to the
        // browser and not to the question.
        script.Then([](const BrowserFrameInfo& info) { return info.yes.x < 0.0f; });
        script.Press(GLFW_KEY_ESCAPE);
        EXPECT_EQ(browser.Run(request).outcome, FileDialogOutcome::Cancelled);
        EXPECT_TRUE(script.AtLastStep());
    }
    // The first script has gone out of scope, so a new one must be attached before the browser
    // runs again.
    BrowserScript script;
    script.Attach(browser);
    script.Wait(2);
    script.Click(Ok);
    script.Click(Yes);
    const auto answer = browser.Run(request);
    EXPECT_TRUE(script.Finished());
    ASSERT_EQ(answer.outcome, FileDialogOutcome::Chosen);
    EXPECT_EQ(answer.entries, std::vector<std::string>{folder + "/old.mp3"});
    // A folder picked: the one shown.
    BrowserScript pick;
    pick.Attach(browser);
    pick.Wait(2);
    pick.Click(Ok);
    const auto chosen = browser.Run(Request(FileDialogMode::PickFolder));
    EXPECT_EQ(chosen.entries, std::vector<std::string>{folder});
}

}  // namespace
}  // namespace qrtn
