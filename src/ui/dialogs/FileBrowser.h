#pragma once
// The built-in file browser, used when the system's dialog cannot run. The file dialogs return
// their answer to a caller in the middle of a frame, so the browser runs its own frame loop in a
// second interface context on the same window (sharing the fonts and copying the style) and
// leaves the main context untouched. Escape or a close request cancels; the close request stays
// set for the main loop. Names that are not UTF-8 are shown with U+FFFD and returned as their
// bytes.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "platform/FileDialogBackend.h"

struct GLFWwindow;

namespace qrtn {

// One folder's entries, read once when the folder is entered.
struct BrowserEntry {
    std::string name;     // the bytes
    std::string display;  // valid UTF-8 (U+FFFD for bytes that are not)
    bool folder = false;
};

// The browser's state without drawing: the folder, its listing, the filter and the choice.
class FileBrowserModel {
public:
    explicit FileBrowserModel(const platform::FileDialogRequest& request);

    // Enters a folder (listing it); false when it cannot be read, leaving the current one.
    bool Enter(const std::string& folder);
    bool Parent();
    bool Home();
    void SetFilter(int index);

    const std::string& Folder() const { return folder_; }
    // The entries of the current folder that the filter shows: folders first, then by name.
    const std::vector<BrowserEntry>& Entries() const { return shown_; }
    int Filter() const { return filter_; }
    int ListingCount() const { return listings_; }  // folders listed so far
    std::string PathOf(const BrowserEntry& entry) const;

    platform::FileDialogRequest request;

private:
    void ApplyFilter();
    std::string folder_;
    std::vector<BrowserEntry> all_;
    std::vector<BrowserEntry> shown_;
    int filter_ = 0;
    int listings_ = 0;
};

// Where the browser drew its controls in the frame just built, for tests that drive it.
struct BrowserFrameInfo {
    int frame = 0;
    const FileBrowserModel* model = nullptr;  // valid while the browser runs
    std::vector<std::pair<std::string, ImVec2>> rows;  // visible rows: entry name and centre
    ImVec2 ok{-1.0f, -1.0f};
    ImVec2 cancel{-1.0f, -1.0f};
    ImVec2 pathField{-1.0f, -1.0f};
    ImVec2 nameField{-1.0f, -1.0f};
    ImVec2 yes{-1.0f, -1.0f};  // the replace question's buttons, while it is up
    ImVec2 no{-1.0f, -1.0f};
};

class BuiltInFileBrowser final : public platform::FileDialogBackend {
public:
    explicit BuiltInFileBrowser(GLFWwindow* window);
    platform::FileDialogAnswer Run(const platform::FileDialogRequest& request) override;
    platform::FileDialogOutcome AskYesNo(const std::string& title, const std::string& text,
                                         unsigned long ownerWindow) override;

    // Tests: called before every frame with the browser's input state and what the previous
    // frame drew; they write mouse, keys and text into it as the user would.
    std::function<void(ImGuiIO&, const BrowserFrameInfo&)> driveForTests;
    // True while the session ends: the browser closes unanswered.
    std::function<bool()> closeUnanswered;

private:
    // Runs frames of the browser's own context until frame returns false.
    void Loop(const std::function<bool(BrowserFrameInfo&)>& frame);
    GLFWwindow* window_;
};

}  // namespace qrtn
