#pragma once
// The file dialogs through zenity, started with an argument vector (never a shell) so that
// titles and names taken from projects and files stay literal. While zenity runs, the caller's
// service function is called about every 16 ms so that the window stays responsive, and a
// session that ends closes the dialog unanswered.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileDialogBackend.h"

namespace qrtn::platform {

// Separates the names of a multiple choice; file names do not hold it in practice.
inline constexpr char kZenitySeparator = '\x1f';

// A shell pattern matching its letters in either case ("*.mp3" gives "*.[mM][pP]3"); "*.*"
// means every file, as the dialogs the callers were written for read it.
std::string LetterInsensitivePattern(std::string_view pattern);

// The arguments after the program name, every value in the "--option=value" form.
std::vector<std::string> BuildZenityArguments(const FileDialogRequest& request);

// zenity's output split into names: without its last newline, cut at the separator.
std::vector<std::string> SplitZenityOutput(std::string_view output);

class ZenityFileDialogs final : public FileDialogBackend {
public:
    // program: looked up on PATH unless it holds a "/".
    explicit ZenityFileDialogs(std::function<void()> service = {}, std::string program = "zenity");
    FileDialogAnswer Run(const FileDialogRequest& request) override;
    FileDialogOutcome AskYesNo(const std::string& title, const std::string& text, unsigned long ownerWindow) override;

    // The process id of the running zenity, or -1 (tests end it from another thread).
    int RunningPid() const { return runningPid_.load(); }

    // Asked before a dialog opens and with every service call while it is open: true closes it
    // at once (ended with SIGTERM), answered as cancelled. The session is ending.
    std::function<bool()> closeUnanswered;

private:
    struct Outcome {
        FileDialogOutcome outcome = FileDialogOutcome::Failed;
        std::string output;
        std::string failure;
    };
    Outcome Start(const std::vector<std::string>& arguments);

    std::function<void()> service_;
    std::string program_;
    std::atomic<int> runningPid_{-1};
};

}  // namespace qrtn::platform
