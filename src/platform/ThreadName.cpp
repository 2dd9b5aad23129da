/*
 * Sets and reads the names the kernel keeps for threads, using pthread calls for a given or the
 * calling thread and /proc/self/task for the others.
 */
#include "platform/ThreadName.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qrtn::platform {

namespace {
constexpr std::size_t kMaxNameBytes = 15;  // the kernel's limit without the terminator
}

void NameThread(pthread_t thread, std::string_view name) noexcept {
    // Zero-filled with one byte to spare, so even a full 15-byte copy is terminated.
    // pthread_setname_np refuses longer names instead of cutting them, hence the cut here.
    std::array<char, kMaxNameBytes + 1> buffer{};
    const std::size_t length = std::min(name.size(), kMaxNameBytes);
    std::memcpy(buffer.data(), name.data(), length);
    (void)pthread_setname_np(thread, buffer.data());
}

std::string CurrentThreadName() {
    std::array<char, kMaxNameBytes + 1> buffer{};
    if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) != 0) return {};
    return std::string(buffer.data());
}

std::vector<std::string> OtherThreadNames() {
    std::vector<std::string> names;
    // Folders in /proc/self/task are named by kernel thread id, not by pthread_t, so the calling
    // thread is recognised by its gettid number.
    const std::string self = std::to_string(::syscall(SYS_gettid));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (entry.path().filename() == self) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (!std::getline(comm, name)) continue;  // the thread ended meanwhile
        names.push_back(name);
    }
    return names;
}

}  // namespace qrtn::platform
