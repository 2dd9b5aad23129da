/*
 * Reserves large buffers and advises the kernel to back the whole 2 MiB blocks inside them with
 * huge pages; buffers under 8 MiB are only reserved, and a refused advice is ignored.
 */
#include "platform/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace qrtn::platform {

namespace {

void AdviseHugePages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHugePage = 2u << 20;
    if (bytes < 4 * kHugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = begin + bytes;
    // Data at 3 MiB with 8 MiB reserved is advised from 4 MiB for 6 MiB.
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (first < end) ::madvise(reinterpret_cast<void*>(first), (end - first) & ~(kHugePage - 1), MADV_HUGEPAGE);
}

}  // namespace

void ReserveOnHugePages(std::vector<float>& buffer, std::size_t count) {
    buffer.reserve(count);
    AdviseHugePages(buffer.data(), buffer.capacity() * sizeof(float));
}

void ReserveOnHugePages(std::string& text, std::size_t bytes) {
    text.reserve(bytes);
    AdviseHugePages(text.data(), text.capacity());
}

}  // namespace qrtn::platform
