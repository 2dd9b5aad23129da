#pragma once
// The system's file dialogs behind an interface: the program asks for a file, several files, a
// folder or a name to save under, and a back-end shows the dialog and hands back what was
// chosen. The zenity back-end is the real one; tests put a scripted one in its place.
#include <string>
#include <vector>

namespace qrtn::platform {

enum class FileDialogMode { OpenFile, OpenFiles, PickFolder, SaveFile };

// One entry of the filter list: a label and its patterns ("*.mp3"); the patterns are matched
// without regard to letter case.
struct FileDialogFilter {
    std::string label;
    std::vector<std::string> patterns;
};

struct FileDialogRequest {
    FileDialogMode mode = FileDialogMode::OpenFile;
    std::string title;          // empty: the dialog's own
    std::vector<FileDialogFilter> filters;
    std::string initialFolder;  // PickFolder: the folder shown first
    std::string defaultName;    // SaveFile: the name proposed, already cleaned
    unsigned long ownerWindow = 0;  // the X11 id of the window the dialog belongs to; 0 none
};

enum class FileDialogOutcome { Chosen, Cancelled, Failed };

struct FileDialogAnswer {
    FileDialogOutcome outcome = FileDialogOutcome::Cancelled;
    std::vector<std::string> entries;  // Chosen: the names as the dialog printed them, in order
    std::string failure;               // Failed: why, for the log
};

class FileDialogBackend {
public:
    virtual ~FileDialogBackend() = default;
    // Shows the dialog and blocks until it closes.
    virtual FileDialogAnswer Run(const FileDialogRequest& request) = 0;
    // A yes/no question in the same style (whether to replace a file); Failed counts as no.
    virtual FileDialogOutcome AskYesNo(const std::string& title, const std::string& text,
                                       unsigned long ownerWindow) = 0;
};

}  // namespace qrtn::platform
