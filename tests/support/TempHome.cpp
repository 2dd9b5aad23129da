/*
 * Gives a test a private folder tree by pointing process-wide environment variables into it, and
 * offers helpers that read, write, age and stretch files. The constructor saves the old values
 * before it overwrites them, and the destructor puts them back before deleting the tree. Because
 * the environment is shared, nested homes must end in reverse order of creation. The write helpers
 * build on one another and report trouble as test failures, while reading a missing file just
 * yields an empty string.
 */
#include "support/TempHome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qrtn::test {
namespace {
// Each variable the constructor sets must be listed here, since only these are saved and restored.
const char* const kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                  "XDG_RUNTIME_DIR", "TMPDIR"};
}

TempHome::TempHome() {
    // Read before TMPDIR is redirected below; mkdtemp then replaces the X's in place, so base
    // becomes the real folder name.
    std::string base = std::filesystem::temp_directory_path().string() + "/qrtn-test-XXXXXX";
    if (mkdtemp(base.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << base;
    root_ = base;
    for (const char* name : kVariables) {
        const char* v = std::getenv(name);
        // nullopt records that the variable was unset, which the destructor must tell apart from
        // set but empty.
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::filesystem::create_directories(root_ + "/home");
    std::filesystem::create_directories(DataHome());
    std::filesystem::create_directories(ConfigHome());
    std::filesystem::create_directories(root_ + "/cache");
    std::filesystem::create_directories(root_ + "/tmp");
    mkdir(RuntimeDir().c_str(), 0700);
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
    setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", RuntimeDir().c_str(), 1);
    setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // One read of the whole file: a character at a time was most of the kill tests' checking
    // time. A file without a size (a pipe, /proc) is read to its end.
    const std::streamoff size = in.seekg(0, std::ios::end) ? static_cast<std::streamoff>(in.tellg()) : -1;
    in.clear();
    in.seekg(0);
    // Seeking fails on a pipe and would leave the stream in a failed state.
    in.clear();
    if (size <= 0) return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), size);
    // A file that shrank after it was measured gives fewer bytes than size.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());  // grown since
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    const std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error shows in the check below.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

void WriteAgedFile(const std::string& path, const std::string& bytes, int ageSeconds) {
    WriteFileBytes(path, bytes);
    struct timespec times[2] {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= ageSeconds;
    // Access and modification time get the same value: with ageSeconds 60, both lie a minute back.
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "cannot date " << path;
}

void WriteSparseFile(const std::string& path, long long size, const std::string& head) {
    WriteFileBytes(path, head);
    // With a 4-byte head and size 1000, the remaining 996 bytes read as zeros; a size below the
    // head's length would cut the head.
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) ADD_FAILURE() << "truncate failed for " << path;
}

}  // namespace qrtn::test
