/*
 * Puts a scripted zenity on PATH and talks to it through small files in its folder: the test
 * writes answers by call number, the script writes back what it was given. Answer has to come
 * before the call it is meant for. The script gets its number by adding one to the stored count,
 * so calls must follow one another and not overlap. PATH belongs to the whole process; the
 * destructor restores it and deletes the folder with its records.
 */
#include "support/FakeZenity.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qrtn::test {
namespace {

// A file that does not exist reads as an empty string; Calls relies on this to give 0 before the
// first call.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// exec keeps the shell's process id, so the number in pid is that of the waiting sleep, and a
// signal to it ends the call. A hanging call has already been counted and its arguments recorded,
// but it gives no answer.
constexpr const char* kScript = R"SH(#!/bin/sh
d="$(dirname "$0")"
n=$(cat "$d/count" 2>/dev/null || echo 0)
n=$((n + 1))
for a in "$@"; do printf '%s\0' "$a"; done > "$d/args.$n"
printf '%s' "$LC_ALL" > "$d/lcall.$n"
# The count goes up last and whole: a test polling it must never read a truncated file (as none)
# nor a call whose arguments are not written yet.
echo "$n" > "$d/count.new" && mv -f "$d/count.new" "$d/count"
if [ -f "$d/hang" ]; then
  echo $$ > "$d/pid"
  exec sleep 60
fi
[ -f "$d/err.$n" ] && cat "$d/err.$n" >&2
[ -f "$d/out.$n" ] && cat "$d/out.$n"
exit "$(cat "$d/exit.$n" 2>/dev/null || echo 0)"
)SH";

}  // namespace

FakeZenity::FakeZenity(const std::string& folder, bool systemTools) : bin_(folder + "/zenity-bin") {
    std::filesystem::create_directories(bin_);
    Write(bin_ + "/zenity", kScript);
    ::chmod((bin_ + "/zenity").c_str(), 0755);
    if (const char* path = std::getenv("PATH")) {
        hadPath_ = true;
        savedPath_ = path;
    }
    ::setenv("PATH", (bin_ + ":" + (systemTools ? savedPath_ : PathWithoutZenity())).c_str(), 1);
}

FakeZenity::~FakeZenity() {
    if (hadPath_) ::setenv("PATH", savedPath_.c_str(), 1);
    else ::unsetenv("PATH");
    std::error_code ignored;
    std::filesystem::remove_all(bin_, ignored);
}

void FakeZenity::Answer(int call, const std::string& output, int exitCode, const std::string& error) {
    const std::string n = std::to_string(call);
    Write(bin_ + "/out." + n, output);
    Write(bin_ + "/exit." + n, std::to_string(exitCode));
    Write(bin_ + "/err." + n, error);
}

void FakeZenity::Hang() { Write(bin_ + "/hang", ""); }

int FakeZenity::Calls() const {
    const std::string count = Read(bin_ + "/count");
    return count.empty() ? 0 : std::atoi(count.c_str());
}

std::vector<std::string> FakeZenity::Arguments(int call) const {
    const std::string bytes = Read(bin_ + "/args." + std::to_string(call));
    std::vector<std::string> arguments;
    size_t start = 0;
    // Each argument ends with a NUL, so empty ones survive: a, an empty one and b come back as
    // three entries.
    for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(bytes.substr(start, end - start));
    return arguments;
}

std::string FakeZenity::LcAll(int call) const { return Read(bin_ + "/lcall." + std::to_string(call)); }

std::string FakeZenity::PathWithoutZenity() const {
    // A folder of links to the few programs the script needs, so a real zenity stays out.
    const std::string dir = bin_ + "/tools";
    if (!std::filesystem::exists(dir)) {
        std::filesystem::create_directories(dir);
        for (const char* tool : {"sh", "cat", "dirname", "mv", "sleep"}) {
            for (const char* from : {"/usr/bin/", "/bin/"}) {
                if (!std::filesystem::exists(std::string(from) + tool)) continue;
                std::filesystem::create_symlink(std::string(from) + tool, dir + "/" + tool);
                // One link per tool: a second create_symlink under the same name would throw.
                break;
            }
        }
    }
    return dir;
}

}  // namespace qrtn::test
