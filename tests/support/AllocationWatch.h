#pragma once
// Counts the heap allocations that the current thread makes while a watch is alive, and the
// largest single one, through the sanitizer's malloc hooks. Shows that a computation's memory
// stays bounded without timing anything. Needs a sanitizer build; Available() says whether
// allocations are seen.
#include <cstddef>

namespace qrtn::test {

class AllocationWatch {
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    static bool Available();
    std::size_t Count() const;
    std::size_t Largest() const;  // bytes
};

}  // namespace qrtn::test
