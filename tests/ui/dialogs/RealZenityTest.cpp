// The file dialogs through the installed zenity, on an X server of the test's own (windows of
// other tests cannot take the focus), its windows driven with xdotool the way a user would:
// typed paths, Ctrl+A in a folder, Return, Escape. The test runs under LANG=C.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "platform/ZenityDialogs.h"
#include "support/AudioFixtures.h"
#include "support/DialogDriver.h"
#include "support/LogCapture.h"
#include "support/PrivateDisplay.h"
#include "support/ScriptedFileDialogs.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"
#include "ui/dialogs/FileDialogs.h"

namespace qrtn {
namespace {

using Names = std::vector<std::string>;

// Ctrl+A in the folder the path leads to, then Return: every file the filter shows.
std::string ChooseAllIn(const std::string& folder) {
    return test::TypePath(folder + "/") + " && sleep 1 && xdotool key ctrl+a && sleep 0.5 && xdotool key Return";
}

// The name "old" typed into the save dialog. GTK completes a name inline to an existing one
// ("old" to "old.mp3", the completion selected): Delete drops that before Return.
constexpr const char* kSaveAsOld =
    "xdotool key ctrl+a && xdotool type old && sleep 1 && xdotool key Delete && sleep 0.3 && xdotool key Return";

class RealZenityTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "zenity", "xdotool"})
            if (!test::ToolAvailable(program)) GTEST_SKIP() << program << " is not installed";
        display_.emplace();
        // Xvfb is installed: a display that does not start is a fault, not a reason to skip.
        ASSERT_TRUE(display_->Ready()) << "no private X display: " << display_->Failure();
        display_->MakeCurrent();
        for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) {
            const char* value = std::getenv(name);
            savedLocale_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }
        ::setenv("LANG", "C", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_CTYPE");
        FileDialogs::ResetForTests();
        FileDialogs::Install(nullptr, &box);
        // The dialog's process id lets the driver find its window and end it.
        FileDialogs::SetBackendForTests(&zenity);
        FileDialogs::SetFallbackForTests(&browser);
        std::filesystem::create_directories(Dir());
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(Dir());
    }
    void TearDown() override {
        if (!previous_.empty()) std::filesystem::current_path(previous_);
        FileDialogs::ResetForTests();
        FileDialogs::Install(nullptr, nullptr);
        for (const auto& [name, value] : savedLocale_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        display_.reset();
    }
    std::string Dir() const { return home.Root() + "/music"; }
    std::string Touch(const std::string& name) {
        const std::string path = Dir() + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "x";
        return path;
    }

    test::LogCapture log;
    test::ScriptedMessageBox box;
    test::ScriptedFileDialogs browser;
    platform::ZenityFileDialogs zenity;
    std::optional<test::PrivateDisplay> display_;
    std::map<std::string, std::optional<std::string>> savedLocale_;
    std::filesystem::path previous_;
};

TEST_F(RealZenityTest, EachDialogAnswersWhatTheUserChose) {
    const std::string a = Touch("a.mp3");
    const std::string uber = Touch("\xc3\x9c" "ber mix.mp3");
    const std::string x = Touch("three/x.mp3");
    const std::string y = Touch("three/y.mp3");
    Touch("three/bad\xff.mp3");
    const std::string upper = Touch("case/A.MP3");
    Touch("case/b.txt");
    const std::string old = Touch("old.mp3");
    // Shell syntax, quotes and a leading "-": shown as they are, never run or read as an option.
    const std::string title = "-$(touch x) \"quoted\" 'single' --version";
    const std::string replaceTitle = Locale::Instance().Tr("file_dialog.overwrite.title");

    struct Case {
        const char* what;
        std::function<Names()> ask;
        std::vector<std::string> steps;
        Names expected;
        size_t notices = 0;
        std::vector<std::string> titles;  // of the windows in turn; empty: not checked
    } cases[] = {
        {"a typed file", [] { return Names{FileDialogs::OpenFile(nullptr)}; }, {test::TypePath(a)}, {a}, 0, {}},
        {"Escape", [] { return Names{FileDialogs::OpenFile(nullptr)}; }, {"xdotool key Escape"}, {""}, 0, {}},
        {"a name outside ASCII typed under LANG=C", [] { return Names{FileDialogs::OpenFile(nullptr)}; },
         {test::TypePath(uber)}, {uber}, 0, {}},
        // zenity prints "(null)" for the name that is not UTF-8: the other two, one notice.
        {"three files, one not UTF-8", [] { return FileDialogs::OpenFiles(nullptr, "Import"); },
         {ChooseAllIn(Dir() + "/three")}, {x, y}, 1, {}},
        {"*.mp3 shows A.MP3 and hides b.txt", [] { return FileDialogs::OpenFiles(&FileFilters::Mp3Export(), "Import"); },
         {ChooseAllIn(Dir() + "/case")}, {upper}, 0, {}},
        {"a folder, the title literal", [&] { return Names{FileDialogs::PickFolder(Dir().c_str(), title.c_str())}; },
         {"xdotool key Return"}, {Dir()}, 0, {title}},
        {"a save: the name cleaned, the extension appended",
         [] { return Names{FileDialogs::SaveFile(&FileFilters::Mp3Export(), "mp3", "a:b?")}; }, {"xdotool key Return"},
         {Dir() + "/ab.mp3"}, 0, {}},
        // "old" has no extension; "old.mp3" exists: asked again. No shows the save dialog again.
        {"a save whose extended name exists",
         [] { return Names{FileDialogs::SaveFile(&FileFilters::Mp3Export(), "mp3", "old")}; },
         {kSaveAsOld, "xdotool key Escape", kSaveAsOld, "xdotool key Return"},
         {old},
         0,
         {"", replaceTitle, "", replaceTitle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box.notices.clear();
        test::DialogDriver driver([this] { return zenity.RunningPid(); }, c.steps);
        Names names = c.ask();
        driver.Wait();
        EXPECT_EQ(driver.Completed(), static_cast<int>(c.steps.size())) << "a dialog did not take its keys";
        EXPECT_EQ(names, c.expected);
        EXPECT_EQ(box.notices.size(), c.notices);
        if (c.notices > 0 && !box.notices.empty()) EXPECT_NE(box.notices[0].text.find("(null)"), std::string::npos);
        for (size_t i = 0; i < c.titles.size() && i < driver.Titles().size(); ++i)
            if (!c.titles[i].empty()) EXPECT_EQ(driver.Titles()[i], c.titles[i]) << "window " << i;
    }
    EXPECT_FALSE(std::filesystem::exists(Dir() + "/x"));
    EXPECT_EQ(test::ReadFileBytes(old), "x") << "nothing is written by a dialog";
    EXPECT_FALSE(log.Contains("ERROR |"));
    EXPECT_FALSE(FileDialogs::UsingBuiltInBrowser());
}

}  // namespace
}  // namespace qrtn
