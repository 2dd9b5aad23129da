#pragma once
// Starting other programs, always with an argument vector and never through a shell: the
// desktop's opener for links and files (behind an interface so that tests, which have no
// browser, can put their own launcher in its place) and helper programs run to completion.
#include <string>
#include <string_view>
#include <vector>

namespace qrtn::platform {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts the opener for the target; true when it was started. It does not wait for it.
    virtual bool Open(std::string_view target) = 0;
};

// Starts a program found on PATH with the given arguments, never through a shell, and reaps it
// in the background so that no zombie remains. Arguments that hold a zero byte are refused.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments);

// How RunProcess connects a program's output.
enum ProcessFlags : unsigned {
    kProcessDefault = 0,
    kStdoutThroughPipe = 1,  // the program writes into a pipe, not a seekable file
    kKeepStderr = 2,         // else standard error is discarded
};

// Runs argv[0] (looked up on PATH unless it holds a "/") to completion, standard input from
// stdinPath and standard output into stdoutPath (empty: /dev/null). Its exit status, or -1 when
// it could not be started or did not exit normally.
int RunProcess(const std::vector<std::string>& argv, const std::string& stdinPath = {},
               const std::string& stdoutPath = {}, unsigned flags = kProcessDefault);

// A started program whose standard output and error the caller reads, so that it can keep
// other work going (a window serviced) while the program runs.
struct PipedProcess {
    int pid = -1;
    int stdoutFd = -1;  // non-blocking read ends, closed by ClosePipes
    int stderrFd = -1;
    void ClosePipes();
};

// Starts argv[0] (looked up on PATH unless it holds a "/") with standard input from /dev/null,
// standard output and error into pipes, no blocked signals, every other descriptor closed, and
// the environment with each "NAME=value" of environmentOverrides in place of NAME. 0 on
// success, else an errno value (ENOENT when the program is not found).
int SpawnPiped(const std::vector<std::string>& argv, const std::vector<std::string>& environmentOverrides,
               PipedProcess& process);

// Waits for a started program; its wait status (see waitpid), -1 when it cannot be had.
int WaitForProcess(int pid);

// The launcher of the desktop: "xdg-open <target>". A target that is empty or begins with "-"
// is refused, so that it can never be read as an option.
Launcher& DesktopLauncher();

}  // namespace qrtn::platform
