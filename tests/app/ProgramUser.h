#pragma once
// The user's side of a real-program test: a thread of its own that reads what the interface
// thread saw in its last frame, hands it work, and drives the window with xdotool as a user
// would. The interface thread runs the queued work and publishes its Screen from afterFrame.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/ShellRig.h"

namespace qrtn {

struct AppCore;

namespace test {

// Runs a shell command with its output dropped; true on exit code 0.
inline bool Quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A shell command's standard output without its trailing line ends.
inline std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        ::pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Where a screenshot of that name goes in the build folder.
inline std::string ShotPath(const std::string& name) {
    return std::string(QRTN_BUILD_FOLDER) + "/screenshots/" + name + ".png";
}

// A place in the window, in its pixels; negative while not drawn.
struct ScreenPoint {
    float x = -1.0f;
    float y = -1.0f;
    bool valid() const { return x >= 0.0f && y >= 0.0f; }
};

template <class Screen>
class ProgramUser {
public:
    using Clock = std::chrono::steady_clock;
    using Job = std::function<void(AppCore&)>;

    struct Timing {
        // Press to release of a click, apart so that both do not land between two frames.
        std::chrono::milliseconds clickHold{150};
        // windowfocus waits until the window has the focus before the key goes down.
        bool keyFocusSync = false;
    };

    explicit ProgramUser(Clock::duration allowed, Timing timing = {})
        : giveUp(Clock::now() + allowed), timing_(timing) {}

    // ---- the interface thread ----------------------------------------------------------------
    void RunQueued(AppCore& core) {
        std::deque<Job> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work.swap(work_);
        }
        for (auto& job : work) job(core);
    }
    void Publish(Screen s) {
        std::lock_guard<std::mutex> lock(mutex_);
        screen_ = std::move(s);
    }

    // ---- the user's thread -------------------------------------------------------------------
    Screen Now() {
        std::lock_guard<std::mutex> lock(mutex_);
        return screen_;
    }
    void OnUi(Job job) {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(std::move(job));
    }
    // Polls until the last frame satisfies the test; the mouse is nudged now and then, as an
    // idle loop draws only on input.
    bool Await(const std::function<bool(const Screen&)>& test, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto until = Clock::now() + limit;
        int tick = 0;
        while (Clock::now() < until && Clock::now() < giveUp) {
            if (test(Now())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (++tick % 20 == 0) Nudge();
        }
        return test(Now());
    }
    void Nudge() {
        nudge_ = !nudge_;
        Quiet("timeout 10 xdotool mousemove --window " + std::to_string(window.load()) + " " +
              std::to_string(nudge_ ? 5 : 6) + " 600");
    }
    // Some frames drawn after now, so that what changed is on screen.
    void Settle() {
        const std::uint64_t from = Now().frame;
        Await([&](const Screen& s) { return s.frame >= from + 4; }, std::chrono::seconds(20));
    }
    void Move(ScreenPoint p) {
        Quiet("timeout 10 xdotool mousemove --window " + std::to_string(window.load()) + " " +
              std::to_string(static_cast<int>(p.x)) + " " + std::to_string(static_cast<int>(p.y)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void Click(ScreenPoint p) {
        Move(p);
        Quiet("timeout 10 xdotool mousedown 1");
        std::this_thread::sleep_for(timing_.clickHold);
        Quiet("timeout 10 xdotool mouseup 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Down and up apart, as the interface library of this build reads key states once a frame;
    // shorter than its key repeat delay (0.275 s), so that one press never counts twice. One
    // xdotool sleeps between them: a second process started under load released the key late.
    void Key(const char* key) {
        Quiet(std::string("timeout 10 xdotool windowfocus ") + (timing_.keyFocusSync ? "--sync " : "") +
              std::to_string(window.load()) + " keydown " + key + " sleep 0.15 keyup " + key);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void Shot(const std::string& name) {
        Settle();
        ScreenShot(window.load(), test::ShotPath(name));
    }
    // Whether the folder holds a temporary a writer leaves beside the chosen name.
    static bool TemporaryIn(const std::string& folder) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().filename().string().find(".tmp") != std::string::npos) return true;
        return false;
    }

    // Set by the interface thread in its first frame.
    std::atomic<unsigned long> window{0};
    // Past it no wait goes on, and the test's afterFrame closes the program.
    Clock::time_point giveUp;

private:
    Timing timing_;
    std::mutex mutex_;
    Screen screen_;
    std::deque<Job> work_;
    bool nudge_ = false;  // user's thread only
};

}  // namespace test
}  // namespace qrtn
