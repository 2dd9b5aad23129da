#pragma once
// Drives the windows of dialog programs (zenity) with xdotool from a thread of its own while
// the test's thread blocks in the dialog call, as a user would: focus, typed text, keys. Each
// step waits for the next dialog process, finds its window by the process id, gives it the
// focus and sends the step's xdotool commands. A dialog still open 45 s after its keys (keys
// lost on a loaded machine) is ended by its process id and the step counts as failed, so the
// test fails instead of waiting for ever. Needs DISPLAY (best a private one) and xdotool.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qrtn::test {

class DialogDriver {
public:
    // runningPid: the process id of the dialog open now, -1 while none.
    DialogDriver(std::function<int()> runningPid, std::vector<std::string> steps);
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    // Waits for the steps to end.
    void Wait();
    // After Wait: the steps that reached their window and whose dialog then ended by itself,
    // and the title of each window found.
    int Completed() const { return completed_.load(); }
    const std::vector<std::string>& Titles() const { return titles_; }

private:
    void Run(std::function<int()> runningPid, std::vector<std::string> steps);

    std::atomic<int> completed_{0};
    std::vector<std::string> titles_;
    std::thread thread_;
};

// xdotool commands (joined with "&&") that type the text into the focused window. Letters
// outside ASCII go through GTK's Unicode entry (ctrl+shift+u, hex, space): xdotool's own typing
// turns "Ü" into "ü" and types nothing at all under a locale that is not UTF-8.
std::string TypeText(std::string_view utf8);
// Ctrl+L (the file chooser's location field), the path, Return.
std::string TypePath(std::string_view path);

// The process id of the visible window with exactly this title, -1 when there is none.
int WindowPidByTitle(std::string_view title);
// The X id of that window, 0 when there is none.
unsigned long WindowByTitle(std::string_view title);

}  // namespace qrtn::test
