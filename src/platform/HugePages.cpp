#include "platform/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace qrtn::platform {

void ReserveOnHugePages(std::vector<float>& buffer, std::size_t count) {
    buffer.reserve(count);
    constexpr std::uintptr_t kHugePage = 2u << 20;
    const std::size_t bytes = buffer.capacity() * sizeof(float);
    if (bytes < 4 * kHugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t end = begin + bytes;
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (first < end) ::madvise(reinterpret_cast<void*>(first), (end - first) & ~(kHugePage - 1), MADV_HUGEPAGE);
}

}  // namespace qrtn::platform
