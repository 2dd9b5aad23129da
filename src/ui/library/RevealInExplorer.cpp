/*
 * Shows a file in the desktop's file manager, falling back to opening its folder. The path becomes
 * a percent-encoded file URI, which a D-Bus client process receives in its arguments. That process
 * is polled on the calling thread until it exits or its time runs out, and only exit status 0
 * counts as success. Otherwise the parent folder goes to a launcher, whose answer decides the
 * result. The track variant merely looks up the path first.
 */
#include "ui/library/RevealInExplorer.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Log.h"
#include "model/MixModel.h"
#include "platform/Launcher.h"

namespace qrtn {

namespace {

// The ranges are spelled out so that the result does not depend on the locale. The slash is let
// through to keep path separators readable in the URI.
bool UnreservedUriByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

void DrainPipe(int fd) {
    if (fd < 0) return;
    char buffer[512];
    // The output is thrown away; reading it only keeps the client from stalling on a full pipe.
    // The descriptor has to be non-blocking, otherwise a silent client would hold the loop here
    // and RunClient could not check its deadline.
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Runs the client to completion within the time; true when it exited with status 0. A client
// that overruns is killed, so the interface thread never waits longer.
bool RunClient(const std::vector<std::string>& argv, std::int32_t timeoutMs, std::string& problem) {
    platform::PipedProcess process;
    const int error = platform::SpawnPiped(argv, {}, process);
    if (error != 0) {
        problem = argv[0] + " could not be started (errno " + std::to_string(error) + ")";
        return false;
    }
    // A steady clock keeps the limit correct when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, 0 means the client is still running, its pid means it has ended and been
    // collected, and -1 means the wait failed.
    while ((done = waitpid(process.pid, &status, WNOHANG)) == 0) {
        DrainPipe(process.stdoutFd);
        DrainPipe(process.stderrFd);
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(process.pid, SIGKILL);
            platform::WaitForProcess(process.pid);
            process.ClosePipes();
            problem = argv[0] + " gave no answer within " + std::to_string(timeoutMs) + " ms";
            return false;
        }
        // Five milliseconds between polls, so a limit of 1500 ms means at most about 300 rounds.
        const timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    process.ClosePipes();
    // A failed wait is tested first because status then holds no result. A client ended by a
    // signal also fails, without a status number in the message.
    if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        problem = argv[0] + " failed" + (done > 0 && WIFEXITED(status) ? " with status " + std::to_string(WEXITSTATUS(status)) : "");
        return false;
    }
    return true;
}

}  // namespace

std::string FileUriFromPath(const std::string& path) {
    std::string absolute = path;
    // A relative path is completed against the working directory; if that fails, it is encoded as
    // it stands.
    if (!absolute.empty() && absolute.front() != '/') {
        std::error_code ec;
        const auto made = std::filesystem::absolute(path, ec);
        if (!ec) absolute = made.string();
    }
    static const char* kHex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : absolute) {
        // Without the unsigned cast, a byte above 127 could be negative and index outside the
        // digit table. Byte 0xC3 splits into 12 and 3 and gives "%C3"; a blank gives "%20".
        const auto c = static_cast<unsigned char>(ch);
        if (UnreservedUriByte(c)) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

bool RevealInExplorer(const std::string& path, const RevealOptions& options) {
    if (path.empty()) return false;
    const std::string uri = FileUriFromPath(path);
    // The URI holds no quote, blank or comma, so it is one plain string inside the array text.
    const std::string seconds = std::to_string(std::max<std::int32_t>(1, (options.timeoutMs + 999) / 1000));
    // The client takes whole seconds, so the limit is rounded up with a minimum of 1: 1500 ms
    // becomes 2. RunClient's own limit in milliseconds therefore ends the wait first.
    const std::vector<std::string> argv = {options.dbusClient,
                                           "call",
                                           "--session",
                                           "--timeout",
                                           seconds,
                                           "--dest",
                                           "org.freedesktop.FileManager1",
                                           "--object-path",
                                           "/org/freedesktop/FileManager1",
                                           "--method",
                                           "org.freedesktop.FileManager1.ShowItems",
                                           "['" + uri + "']",
                                           ""};
    std::string problem;
    if (RunClient(argv, options.timeoutMs, problem)) return true;
    Log(kLogInfo, "Show in folder: file manager not reached (" + LoggableText(problem) +
                      ") \xE2\x80\x94 opening the folder of " + LoggableText(path));
    // A bare file name has no parent, so the folder is empty, the launcher is skipped and the call
    // ends in the warning.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    platform::Launcher& launcher = options.launcher != nullptr ? *options.launcher : platform::DesktopLauncher();
    if (!folder.empty() && launcher.Open(FileUriFromPath(folder))) return true;
    Log(kLogWarn, "Show in folder failed: " + LoggableText(path));
    return false;
}

bool RevealTrackInExplorer(const MixModel& mix, std::int32_t trackIndex, const RevealOptions& options) {
    const MixTrack* track = mix.GetTrack(trackIndex);
    // An index without a track and a track without a path both return false, with nothing logged.
    if (track == nullptr || track->filepath.empty()) return false;
    return RevealInExplorer(track->filepath, options);
}

}  // namespace qrtn
