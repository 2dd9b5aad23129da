/*
 * Stands in for xdg-open with a shell script that leaves its arguments in a record file, which a
 * test then waits for and takes. The constructor writes the script and remembers PATH; Install
 * changes PATH, and only then does the destructor put it back. There is one record, so a second
 * call before TakeArguments replaces the first.
 */
#include "support/FakeOpener.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/TempHome.h"

namespace qrtn::test {

namespace fs = std::filesystem;

FakeOpener::FakeOpener(const std::string& folder) : bin_(folder + "/bin"), record_(folder + "/opened") {
    fs::create_directories(bin_);
    // Written beside the record and moved over it, so that a reader never sees half of it.
    WriteFileBytes(bin_ + "/xdg-open", "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" > \"" + record_ + ".tmp\"\nmv \"" +
                                           record_ + ".tmp\" \"" + record_ + "\"\n");
    ::chmod((bin_ + "/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    if (path != nullptr) savedPath_ = path;
}

FakeOpener::~FakeOpener() {
    if (!installed_) return;
    if (savedPath_)
        setenv("PATH", savedPath_->c_str(), 1);
    else
        unsetenv("PATH");
}

void FakeOpener::Install() {
    setenv("PATH", PathWith().c_str(), 1);
    installed_ = true;
}

std::string FakeOpener::PathWith() const { return bin_ + ":" + savedPath_.value_or("/usr/bin:/bin"); }

bool FakeOpener::Called() const { return fs::exists(record_); }

std::vector<std::string> FakeOpener::TakeArguments() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Called() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!Called()) return {};
    const std::string bytes = ReadFileBytes(record_);
    // Removed so that Called turns false and the next TakeArguments waits for a new call.
    fs::remove(record_);
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
        fields.push_back(bytes.substr(at, end - at));
    // Arguments a and b are recorded as 2, a, b, each ended by a NUL: three fields, the first
    // equal to 3 - 1. Bytes after the last NUL or another count make the record bad.
    if (at != bytes.size() || fields.empty() || fields[0] != std::to_string(fields.size() - 1)) return {"<bad record>"};
    return {fields.begin() + 1, fields.end()};
}

}  // namespace qrtn::test
