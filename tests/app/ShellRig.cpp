/*
 * Runs the real program as a child process and watches it from outside, through the X server, its
 * stderr file and its logs. ProgramRun writes the settings first and then spawns the program, so
 * they are in place before it starts. XSession polls the X server until a window marked with that
 * child's pid can be seen, and the other window requests work on the window it returns. The
 * process id and the reaped flag tell signalling, waiting and destruction whether there is still a
 * child to act on. The free functions at the end turn screenshots, logs and files into values that
 * tests can compare.
 */
#include "app/ShellRig.h"

#include "core/Settings.h"
#include "core/SystemInfo.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Launcher.h"
#include "platform/Sha256.h"
#include "support/TempHome.h"

// Last: Xlib's macros (None, Status, Bool) clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace qrtn::test {

namespace {

// This process's environment with the changes applied: a name with a value replaces or adds the
// variable, a name without one removes it. {"DISPLAY", nullopt} therefore gives the child no
// DISPLAY at all, rather than an empty one.
std::vector<std::string> Environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // A changed name is left out here even if it gets a new value below, so no variable
        // appears twice.
        if (changes.count(name) == 0) result.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) result.push_back(name + "=" + *value);
    }
    return result;
}

// The null-ended array that argv and envp need. The pointers lead into the strings themselves, so
// texts must stay alive and unchanged until the spawn is done.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProgramRun::ProgramRun(const ProgramOptions& options) {
    // Together with this process's pid the counter gives each run a stderr file of its own, also
    // when two programs run side by side.
    static int counter = 0;
    if (options.wizardCompleted) Settings::SetWizardCompleted(true);
    if (options.startupWindowsSeen) {
        Settings::SetLastRunVersion(kAppVersion);
        Settings::SetShowStartScreen(false);
    }
    stderrPath_ = std::filesystem::temp_directory_path().string() + "/qrtn-program-" + std::to_string(::getpid()) +
                  "-" + std::to_string(counter++) + ".stderr";
    // A prefix such as setpriv comes first and so becomes the command that is spawned. setpriv
    // then executes the program in its own place, which keeps pid_ the program's pid for signals
    // and for the window search.
    std::vector<std::string> argv = options.prefix;
    argv.push_back(options.program);
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> env = Environment(options.environment);
    std::vector<char*> argp = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added, and looks up the program
    // after them: a relative program path with a slash counts from the working folder.
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // A child inherits the signal mask of its caller. The empty mask lets SIGTERM and SIGINT
    // through even if the calling thread blocks them.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // With -1 Signal does nothing, Wait returns -1 at once and the destructor has nothing to kill.
    if (posix_spawnp(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

// A test that leaves early through a failed ASSERT still ends its program here; the wait after
// SIGKILL keeps a zombie from staying behind. Stderr() has to be read before this, as the file
// goes too.
ProgramRun::~ProgramRun() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(stderrPath_, ignored);
}

// Once the child is reaped the system may give its pid to another process, so nothing is sent any
// more.
void ProgramRun::Signal(int signal) const {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

// Polls every 20 ms, because waitpid has no time limit of its own. The result is the exit code, or
// -1 if the program did not start, was killed at the limit or died from a signal. A program that
// SIGTERM simply kills thus gives -1, not 0.
int ProgramRun::Wait(std::chrono::seconds limit) {
    if (pid_ <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ProgramRun::Stderr() const { return ReadFileBytes(stderrPath_); }

namespace {

// Windows of other programs come and go while the tree is walked: a request about a window
// that is gone fails, and is simply not counted.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

// The error handler holds for the whole process, not just this connection. Xlib's default one
// would end the test run at the first failed request.
XSession::XSession() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(IgnoreXError); }

XSession::~XSession() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

namespace {

// Returns -1 if the property is absent, has another type or does not hold exactly one value; no
// real pid equals that.
long CardinalProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
        // Xlib hands over 32-bit items as an array of long, even where long has 64 bits.
        value = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
}

// Gone, or a zombie that waits to be reaped.
bool HasEnded(pid_t pid) {
    // The process name stands in parentheses and may itself contain spaces or ')', so the last ')'
    // counts. In "12 (a) b) Z 1" it is at 8 and the state letter at 10.
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

}  // namespace

// Returns 0 at the time limit, without a display, or as soon as the process has ended, so a crash
// at start-up does not use up the whole limit. Only direct children of the root window are looked
// at: a window that a window manager has put into a frame is not among them.
Window XSession::WaitForViewableWindow(pid_t pid, std::chrono::seconds limit) {
    if (display_ == nullptr) return 0;
    const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && !HasEnded(pid)) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0) {
            for (unsigned int i = 0; i < count && found == 0; ++i) {
                if (CardinalProperty(display_, children[i], pidAtom) != pid) continue;
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable)
                    found = children[i];
            }
        }
        if (children != nullptr) XFree(children);
        if (found != 0) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

std::string XSession::Name(Window window) {
    char* name = nullptr;
    std::string result;
    if (XFetchName(display_, window, &name) != 0 && name != nullptr) result = name;
    if (name != nullptr) XFree(name);
    return result;
}

std::string XSession::NetName(Window window) {
    const Atom property = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string result;
    // The length is counted in 32-bit units, so up to 4096 bytes are read. A property of another
    // type than UTF8_STRING yields no items and thus an empty name.
    if (XGetWindowProperty(display_, window, property, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr)
        result.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr) XFree(data);
    return result;
}

std::pair<std::string, std::string> XSession::WmClass(Window window) {
    XClassHint hint{};
    std::pair<std::string, std::string> result;
    if (XGetClassHint(display_, window, &hint) != 0) {
        if (hint.res_name != nullptr) result.first = hint.res_name;
        if (hint.res_class != nullptr) result.second = hint.res_class;
    }
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return result;
}

std::pair<int, int> XSession::Size(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    return {attributes.width, attributes.height};
}

// Sends what a window manager sends when the user clicks the close button: a request the program
// may handle itself, unlike destroying the window.
void XSession::SendDeleteWindow(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    // Xlib buffers requests. The caller next waits for the process, not for the display, so
    // without the flush the message might never leave.
    XFlush(display_);
}

// Rows lie one after another, three bytes a pixel: in a picture 1600 wide, (800, 450) starts at
// (450 * 1600 + 800) * 3 = 2162400. x and y must lie inside the picture, as nothing checks them.
Rgb Picture::At(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return Rgb{rgb[at], rgb[at + 1], rgb[at + 2]};
}

std::optional<Picture> ScreenShot(Window window, const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    // From the screen, as a user sees it: a GetImage of the OpenGL window itself can come back
    // black under the software renderer.
    if (platform::RunProcess({"import", "-window", std::to_string(window), "-screen", path}) != 0)
        return std::nullopt;
    Picture picture;
    int channels = 0;
    // The 3 asks for RGB whatever the file holds, which At relies on; channels only receives the
    // file's own count.
    unsigned char* pixels = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 3);
    if (pixels == nullptr) return std::nullopt;
    picture.rgb.assign(pixels, pixels + static_cast<std::size_t>(picture.width) * picture.height * 3);
    stbi_image_free(pixels);
    return picture;
}

std::optional<Rgb> CentrePixel(Window window, const std::string& folder) {
    const auto picture = ScreenShot(window, folder + "/shot-" + std::to_string(window) + ".png");
    if (!picture) return std::nullopt;
    return picture->At(picture->width / 2, picture->height / 2);
}

std::vector<std::string> LogFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // With the error code a missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".log") files.push_back(entry.path().string());
    }
    // Directory order is arbitrary; sorted, names that differ only in a year-first timestamp run
    // from oldest to newest.
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadLog(const std::string& path) { return ReadFileBytes(path); }

// Each needle is searched for behind the end of the one before, with any text between them.
// Matches cannot overlap: "ab" does not contain "ab" and then "b".
bool InOrder(const std::string& text, const std::vector<std::string>& needles) {
    std::size_t at = 0;
    for (const std::string& needle : needles) {
        at = text.find(needle, at);
        if (at == std::string::npos) return false;
        at += needle.size();
    }
    return true;
}

int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// Empty if the file does not exist or the digest fails, so a caller comparing two results should
// first make sure that one is not empty.
std::string FileSha256(const std::string& path) {
    if (!std::filesystem::exists(path)) return {};
    const auto digest = platform::Sha256(ReadFileBytes(path));
    if (!digest) return {};
    std::string hex;
    char byte[3];
    for (const auto b : *digest) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(b));
        hex += byte;
    }
    return hex;
}

}  // namespace qrtn::test
