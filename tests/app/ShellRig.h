#pragma once
// The real program on the test's display: started with an argument vector and the test's
// environment (its TempHome, its ALSA configuration), watched and ended through the X server as
// a window manager and a user would (WM_DELETE_WINDOW, signals), and its run logs read back.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace qrtn::test {

// An X window id (Xlib's Window), kept out of the headers: Xlib's macros clash with GoogleTest.
using Window = unsigned long;

struct ProgramOptions {
    std::vector<std::string> arguments;                         // after the program's path
    std::map<std::string, std::optional<std::string>> environment;  // nullopt unsets
    std::vector<std::string> prefix;  // a program to run it through (setpriv ...)
    std::string program = QRTN_PROGRAM;  // the executable to start
    std::string workingFolder;           // the folder it starts in; empty: the test's own
    // The first-launch wizard marked as done in the test's settings before the start, so that
    // its modal does not hold the program; the wizard's own tests turn it off.
    bool wizardCompleted = true;
    // Likewise what's new seen for this version and the start screen off, so that the start-up
    // gate shows neither.
    bool startupWindowsSeen = true;
};

class ProgramRun {
public:
    explicit ProgramRun(const ProgramOptions& options = {});
    ~ProgramRun();  // kills a program still running
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t pid() const { return pid_; }
    void Signal(int signal) const;
    // The exit code; -1 when it did not end in time (it is killed then) or ended by a signal.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(120));
    std::string Stderr() const;

private:
    pid_t pid_ = -1;
    std::string stderrPath_;
    bool reaped_ = false;
};

// A connection to the test's X server.
class XSession {
public:
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    bool ok() const { return display_ != nullptr; }

    // The program's top-level window (by _NET_WM_PID) once it is viewable; 0 after the limit.
    Window WaitForViewableWindow(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(90));
    std::string Name(Window window);     // WM_NAME
    std::string NetName(Window window);  // _NET_WM_NAME
    std::pair<std::string, std::string> WmClass(Window window);  // instance, class
    std::pair<int, int> Size(Window window);
    // What a window manager's close button sends.
    void SendDeleteWindow(Window window);

private:
    _XDisplay* display_ = nullptr;
};

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};
// A picture read back from a PNG file, three bytes a pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    Rgb At(int x, int y) const;
};
// The window's picture on the screen through ImageMagick's import, written to path; none when
// the screenshot failed.
std::optional<Picture> ScreenShot(Window window, const std::string& path);
// The colour at the centre of such a picture, taken into the folder.
std::optional<Rgb> CentrePixel(Window window, const std::string& folder);

// The run logs in the folder, oldest name first, and their texts.
std::vector<std::string> LogFiles(const std::string& folder);
std::string ReadLog(const std::string& path);
// Whether the needles appear in the text in this order.
bool InOrder(const std::string& text, const std::vector<std::string>& needles);
int CountOf(const std::string& text, const std::string& needle);

// The SHA-256 of a file as lower-case hex; empty when it cannot be read.
std::string FileSha256(const std::string& path);

}  // namespace qrtn::test
