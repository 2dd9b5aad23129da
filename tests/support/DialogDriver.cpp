/*
 * Answers dialogs from a second thread by running xdotool through the shell. Run takes each step
 * along one path: poll for a new live process, find its window, send the keys, wait for the
 * process to end. The first step that fails ends the run, so the completed count covers an
 * unbroken row of steps from the start. TypeText and TypePath build the command strings for such
 * steps.
 */
#include "support/DialogDriver.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace qrtn::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFindWindow = std::chrono::seconds(30);
constexpr auto kDialogEnds = std::chrono::seconds(45);

// A single quote cannot be escaped inside single quotes, so it closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The command's standard output without its last newline.
std::string Output(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return out;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Running and not yet a zombie.
bool Alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The process name stands in parentheses and may itself hold one, so the state letter is
    // sought from the last: in "41 (a) b) Z 1" it is the Z two places on.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

void Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace

// Run may start before the constructor returns, so thread_ has to stay the last member: completed_
// and titles_ must exist by then.
DialogDriver::DialogDriver(std::function<int()> runningPid, std::vector<std::string> steps)
    : thread_([this, runningPid = std::move(runningPid), steps = std::move(steps)]() mutable {
          Run(std::move(runningPid), std::move(steps));
      }) {}

DialogDriver::~DialogDriver() { Wait(); }

// The join also makes titles_ ready to read, as the thread fills it without a lock. A second call
// finds nothing to join, so the destructor may follow an explicit Wait.
void DialogDriver::Wait() {
    if (thread_.joinable()) thread_.join();
}

void DialogDriver::Run(std::function<int()> runningPid, std::vector<std::string> steps) {
    int previous = -1;
    for (const std::string& actions : steps) {
        // The next dialog: a process other than the last step's.
        int pid = -1;
        for (const auto until = Clock::now() + kFindWindow; Clock::now() < until; Sleep(50)) {
            const int now = runningPid();
            // Comparing with previous keeps these keys from going to the dialog already answered,
            // should its id still be reported.
            if (now > 0 && now != previous && Alive(now)) {
                pid = now;
                break;
            }
        }
        if (pid <= 0) return;
        previous = pid;
        const std::string window =
            Output("timeout 30 xdotool search --sync --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | head -n 1");
        bool sent = false;
        if (!window.empty()) {
            titles_.push_back(Output("xdotool getwindowname " + window + " 2>/dev/null"));
            // GTK takes a moment after mapping before the window takes keys.
            Sleep(1000);
            // The shell returns 0 only when the window took the focus and the step's commands
            // succeeded too.
            sent = std::system(("xdotool windowfocus --sync " + window + " >/dev/null 2>&1 && sleep 0.5 && " +
                                actions + " >/dev/null 2>&1")
                                   .c_str()) == 0;
        }
        // Waited for even when no window was found or the keys failed; such a step ends the run
        // uncounted, as sent is false.
        bool ended = false;
        for (const auto until = Clock::now() + kDialogEnds; Clock::now() < until; Sleep(100)) {
            if (!Alive(pid)) {
                ended = true;
                break;
            }
        }
        if (!ended) {
            ::kill(pid, SIGTERM);
            return;
        }
        if (!sent) return;
        ++completed_;
    }
}

std::string TypeText(std::string_view utf8) {
    std::string commands;
    std::string ascii;
    const auto join = [&](const std::string& command) { commands += (commands.empty() ? "" : " && ") + command; };
    // Plain characters gather into one type command. It has to go out before each Unicode entry
    // and once more at the end, or text would come out of order or lose its tail.
    const auto flush = [&] {
        if (!ascii.empty()) join("xdotool type --delay 15 " + Quoted(ascii));
        ascii.clear();
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            ascii += utf8[i++];
            continue;
        }
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        unsigned code = lead & (0x7Fu >> (length + 1));
        for (int k = 1; k < length && i + static_cast<size_t>(k) < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3Fu);
        i += static_cast<size_t>(length);
        flush();
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", code);
        join(std::string("xdotool key ctrl+shift+u && xdotool type ") + hex + " && xdotool key space");
    }
    flush();
    return commands;
}

std::string TypePath(std::string_view path) {
    return "xdotool key ctrl+l && sleep 0.5 && " + TypeText(path) + " && sleep 0.5 && xdotool key Return";
}

unsigned long WindowByTitle(std::string_view title) {
    // xdotool matches names as a regular expression, so special characters get a backslash: Save
    // (1) becomes ^Save \(1\)$.
    std::string pattern = "^";
    for (char c : title) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    pattern += "$";
    const std::string window =
        Output("xdotool search --onlyvisible --name " + Quoted(pattern) + " 2>/dev/null | head -n 1");
    return window.empty() ? 0 : std::stoul(window);
}

int WindowPidByTitle(std::string_view title) {
    const unsigned long window = WindowByTitle(title);
    if (window == 0) return -1;
    const std::string pid = Output("xdotool getwindowpid " + std::to_string(window) + " 2>/dev/null");
    return pid.empty() ? -1 : std::atoi(pid.c_str());
}

}  // namespace qrtn::test
