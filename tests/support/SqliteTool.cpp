#include "support/SqliteTool.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/Launcher.h"
#include "support/TempHome.h"

extern char** environ;
// Only the sanitizer builds have it; elsewhere a forked child's reports have nowhere else to go.
extern "C" void __sanitizer_set_report_path(const char* path) __attribute__((weak));

namespace qrtn::test {
namespace {

// Killed children write their sanitizer reports to a file of their own, named for the child: a
// kill that lands while a report is being written (symbolising takes a good part of a second) would
// otherwise end the child as if the report had never been.
std::string KilledChildReportPrefix() {
    return std::filesystem::temp_directory_path().string() + "/qrtn-child-report-" + std::to_string(::getpid());
}

// The sanitizer report a child wrote to its file, added as a test failure; empty when there was
// none. The file is removed, and output that reports no error (a warning) is let go.
std::string SanitizerReportOf(pid_t pid) {
    const std::string path = KilledChildReportPrefix() + "." + std::to_string(pid);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};
    std::string report = ReadFileBytes(path);
    std::filesystem::remove(path, ec);
    if (report.find("ERROR: ") == std::string::npos && report.find("runtime error:") == std::string::npos) return {};
    ADD_FAILURE() << "child " << pid << " reported:\n" << report;
    return report;
}

// Waits for the child to end; false when it cannot be waited for.
bool Reap(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return true;
}

std::string ScratchFile(const char* stem) {
    static std::atomic<int> counter{0};
    return std::filesystem::temp_directory_path().string() + "/" + stem + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + ".txt";
}

}  // namespace

bool RunSqliteScript(const std::string& dbPath, const std::string& sql) {
    const std::string script = ScratchFile("sqlite-script");
    WriteFileBytes(script, sql);
    const int status = platform::RunProcess({"sqlite3", "-bail", dbPath}, script, {}, platform::kKeepStderr);
    std::filesystem::remove(script);
    if (status != 0) ADD_FAILURE() << "sqlite3 failed (" << status << ") on: " << sql.substr(0, 300);
    return status == 0;
}

std::string SqliteQuery(const std::string& dbPath, const std::string& sql) {
    const std::string script = ScratchFile("sqlite-query");
    const std::string output = ScratchFile("sqlite-output");
    WriteFileBytes(script, sql);
    const int status = platform::RunProcess({"sqlite3", "-bail", dbPath}, script, output, platform::kKeepStderr);
    std::string text = ReadFileBytes(output);
    std::filesystem::remove(script);
    std::filesystem::remove(output);
    if (status != 0) ADD_FAILURE() << "sqlite3 failed (" << status << ") on: " << sql.substr(0, 300);
    return text;
}

pid_t StartTestChild(const std::string& testName, const std::string& role,
                     const std::vector<std::string>& extraEnv) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, "--gtest_filter=" + testName, "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    const auto overridden = [&](std::string_view entry) {
        if (entry.rfind("QRTN_TEST_CHILD=", 0) == 0) return true;
        for (const std::string& extra : extraEnv)
            if (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!overridden(*e)) env.emplace_back(*e);
    env.push_back("QRTN_TEST_CHILD=" + role);
    for (const std::string& extra : extraEnv) env.push_back(extra);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

pid_t ForkTestChild() {
    const std::string prefix = KilledChildReportPrefix();  // named for this process, before the fork
    const pid_t pid = ::fork();
    if (pid == 0 && __sanitizer_set_report_path != nullptr) __sanitizer_set_report_path(prefix.c_str());
    return pid;
}

int WaitTestChild(pid_t pid) {
    int status = 0;
    if (!Reap(pid, status) || !SanitizerReportOf(pid).empty()) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool EndedByKill(int waitStatus) {
    return (WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == SIGKILL) ||
           (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0);
}

bool WaitKilledTestChild(pid_t pid) {
    int status = 0;
    return Reap(pid, status) && SanitizerReportOf(pid).empty() && EndedByKill(status);
}

std::string TestChildRole() {
    const char* role = std::getenv("QRTN_TEST_CHILD");
    return role != nullptr ? role : "";
}

std::vector<std::string> KilledChildEnvironment() {
    const char* current = std::getenv("ASAN_OPTIONS");
    std::string options = current != nullptr ? std::string(current) + ":" : std::string();
    return {"ASAN_OPTIONS=" + options + "max_malloc_fill_size=0:quarantine_size_mb=16:log_path=" + KilledChildReportPrefix()};
}

}  // namespace qrtn::test
