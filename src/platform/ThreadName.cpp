#include "platform/ThreadName.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qrtn::platform {

namespace {
constexpr std::size_t kMaxNameBytes = 15;  // the kernel's limit without the terminator
}

void NameThread(pthread_t thread, std::string_view name) noexcept {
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

}  // namespace qrtn::platform
