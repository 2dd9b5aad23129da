/*
 * Runs zenity as a child process and turns its exit status and output into a dialog answer. A
 * request becomes an argument list, Start spawns the program and polls both its pipes until they
 * end, and the names of a chosen answer are cut out of the collected output. Start blocks its
 * caller for as long as the dialog is open, so it calls the service function between polls and
 * asks closeUnanswered whether to give the dialog up. File dialogs and yes/no questions share this
 * one path and differ in their arguments and in what they take from the outcome.
 */
#include "platform/ZenityDialogs.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/Launcher.h"

namespace qrtn::platform {
namespace {

constexpr int kServiceMilliseconds = 16;
// Counted in passes of the poll loop: 1000 / 16 gives 62, about a second when each poll runs to
// its timeout.
constexpr int kAbandonTicks = 1000 / kServiceMilliseconds;
// What is kept of zenity's standard error for the log.
constexpr size_t kStderrKept = 4096;

// Reads what is there; false at the end of the stream or on an error.
bool Drain(int fd, std::string& into, size_t cap) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // Bytes past the cap are still read and then dropped, so the child does not block on a
            // full pipe. With a cap of 4096 and 4000 bytes held, a read of 200 keeps 96.
            const size_t room = cap > into.size() ? cap - into.size() : 0;
            into.append(buffer, std::min(room, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // On a non-blocking descriptor this means the pipe is empty for now, not at its end.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

std::string FirstLine(const std::string& text) {
    // Without a newline, find gives npos and substr takes the whole text.
    const size_t end = text.find('\n');
    return text.substr(0, end);
}

void AddOwner(std::vector<std::string>& arguments, unsigned long ownerWindow) {
    arguments.emplace_back("--modal");
    if (ownerWindow != 0) arguments.push_back("--attach=" + std::to_string(ownerWindow));
}

}  // namespace

std::string LetterInsensitivePattern(std::string_view pattern) {
    // As a shell pattern "*.*" would miss names without a dot.
    if (pattern == "*.*") return "*";
    std::string out;
    for (const char c : pattern) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above belong to multi-byte UTF-8 characters and must pass through
        // unsplit; the cast to unsigned char keeps them in the range isalpha accepts.
        if (std::isalpha(u) != 0 && u < 0x80) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> BuildZenityArguments(const FileDialogRequest& request) {
    std::vector<std::string> arguments{"--file-selection"};
    AddOwner(arguments, request.ownerWindow);
    if (!request.title.empty()) arguments.push_back("--title=" + request.title);
    switch (request.mode) {
        case FileDialogMode::OpenFile:
            break;
        case FileDialogMode::OpenFiles:
            arguments.emplace_back("--multiple");
            arguments.push_back(std::string("--separator=") + kZenitySeparator);
            break;
        case FileDialogMode::PickFolder:
            arguments.emplace_back("--directory");
            if (!request.initialFolder.empty()) {
                std::string folder = request.initialFolder;
                // With the slash zenity takes the path as the folder to open in, not as an entry
                // to select in its parent.
                if (folder.back() != '/') folder += '/';
                arguments.push_back("--filename=" + folder);
            }
            break;
        case FileDialogMode::SaveFile:
            arguments.emplace_back("--save");
            arguments.emplace_back("--confirm-overwrite");
            if (!request.defaultName.empty()) arguments.push_back("--filename=" + request.defaultName);
            break;
    }
    if (request.mode != FileDialogMode::PickFolder) {
        for (const FileDialogFilter& filter : request.filters) {
            if (filter.patterns.empty()) continue;
            std::string label = filter.label;
            for (char& c : label)
                if (c == '|') c = '/';  // zenity cuts the label at the first "|"
            // A label "Audio|MP3" with the pattern "*.mp3" gives "--file-filter=Audio/MP3 |
            // *.[mM][pP]3".
            std::string value = "--file-filter=" + label + " |";
            for (const std::string& pattern : filter.patterns) value += " " + LetterInsensitivePattern(pattern);
            arguments.push_back(std::move(value));
        }
    }
    return arguments;
}

std::vector<std::string> SplitZenityOutput(std::string_view output) {
    // Only one newline goes, the one zenity adds; a name that itself ends in one keeps it.
    if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
    std::vector<std::string> names;
    if (output.empty()) return names;
    size_t start = 0;
    for (;;) {
        const size_t cut = output.find(kZenitySeparator, start);
        names.emplace_back(output.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
        if (cut == std::string_view::npos) break;
        start = cut + 1;
    }
    return names;
}

ZenityFileDialogs::ZenityFileDialogs(std::function<void()> service, std::string program)
    : service_(std::move(service)), program_(std::move(program)) {}

ZenityFileDialogs::Outcome ZenityFileDialogs::Start(const std::vector<std::string>& arguments) {
    Outcome result;
    if (closeUnanswered && closeUnanswered()) {
        result.outcome = FileDialogOutcome::Cancelled;
        return result;
    }
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    PipedProcess process;
    // Under another locale zenity prints names that are not ASCII as "?".
    const int error = SpawnPiped(argv, {"LC_ALL=C.UTF-8"}, process);
    if (error != 0) {
        result.failure = program_ + " could not be started: " + std::strerror(error);
        return result;
    }
    runningPid_.store(process.pid);
    std::string errors;
    bool outOpen = true;
    bool errOpen = true;
    bool abandoned = false;
    int ticksSinceAbandon = 0;
    while (outOpen || errOpen) {
        pollfd fds[2] = {{process.stdoutFd, POLLIN, 0}, {process.stderrFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, kServiceMilliseconds);
        // An interrupted poll leaves both revents at 0, so that pass reads nothing but still runs
        // the service function.
        if (ready < 0 && errno != EINTR) break;
        if (outOpen && fds[0].revents != 0) outOpen = Drain(process.stdoutFd, result.output, std::string::npos);
        if (errOpen && fds[1].revents != 0) errOpen = Drain(process.stderrFd, errors, kStderrKept);
        if (service_) service_();
        if (abandoned) {
            // One that does not end on SIGTERM within a second is killed.
            if (++ticksSinceAbandon == kAbandonTicks) ::kill(process.pid, SIGKILL);
        } else if (closeUnanswered && closeUnanswered()) {
            // Its pipes close when it ends; what it prints meanwhile is not an answer.
            abandoned = true;
            ::kill(process.pid, SIGTERM);
        }
    }
    // Closed before the wait: after a failed poll the child may still be writing, and would block
    // on a full pipe that nobody reads.
    process.ClosePipes();
    const int status = WaitForProcess(process.pid);
    runningPid_.store(-1);
    // Comes before the exit status is looked at, so an answer given while the dialog was being
    // closed still counts as cancelled.
    if (abandoned) {
        result.outcome = FileDialogOutcome::Cancelled;
        result.output.clear();
        return result;
    }
    const std::string errorLine = FirstLine(errors);
    if (status >= 0 && WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == 0) {
            result.outcome = FileDialogOutcome::Chosen;
            return result;
        }
        // zenity also ends with 1 when it cannot reach the display: only a clean 1 is a cancel.
        if (code == 1 && errors.find("cannot open display") == std::string::npos) {
            result.outcome = FileDialogOutcome::Cancelled;
            return result;
        }
        result.failure = program_ + " ended with exit code " + std::to_string(code);
    } else if (status >= 0 && WIFSIGNALED(status)) {
        result.failure = program_ + " was ended by signal " + std::to_string(WTERMSIG(status));
    } else {
        result.failure = program_ + " could not be waited for";
    }
    if (!errorLine.empty()) result.failure += ": " + errorLine;
    result.output.clear();
    return result;
}

FileDialogAnswer ZenityFileDialogs::Run(const FileDialogRequest& request) {
    Outcome started = Start(BuildZenityArguments(request));
    FileDialogAnswer answer;
    answer.outcome = started.outcome;
    answer.failure = std::move(started.failure);
    if (answer.outcome == FileDialogOutcome::Chosen) answer.entries = SplitZenityOutput(started.output);
    return answer;
}

// Exit code 0 (yes) comes back as Chosen and a clean 1 (no, or the dialog closed) as Cancelled.
// The --no-markup option keeps "<" and "&" in the text literal.
FileDialogOutcome ZenityFileDialogs::AskYesNo(const std::string& title, const std::string& text,
                                              unsigned long ownerWindow) {
    std::vector<std::string> arguments{"--question", "--no-markup"};
    AddOwner(arguments, ownerWindow);
    if (!title.empty()) arguments.push_back("--title=" + title);
    arguments.push_back("--text=" + text);
    return Start(arguments).outcome;
}

}  // namespace qrtn::platform
