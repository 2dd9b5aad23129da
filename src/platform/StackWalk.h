#pragma once
// Walking and naming the frames of the current thread's stack, for crash reports. Safe inside a
// fatal-signal handler once PreloadStackWalk has run: the walk uses the unwinder that is already
// loaded, names come from the loaded modules' dynamic symbol tables and are demangled into
// stack memory, and nothing allocates.
#include <cstddef>
#include <cstdint>

namespace qrtn::platform {

struct StackFrame {
    uintptr_t address = 0;  // the instruction address (a return address for calling frames)
    bool exact = false;     // address is the interrupted instruction itself (a signal frame)
};

// Runs the unwinder and the symbol lookup once, so that their lazy loading and binding
// happen now and not inside a crash handler.
void PreloadStackWalk();

// Fills up to max frames of the calling thread, innermost first; the count written.
int CaptureStack(StackFrame* frames, int max);

// What is known about a code address.
struct AddressInfo {
    const char* mangledName = nullptr;  // nullptr when no symbol covers the address
    uintptr_t displacement = 0;         // from the symbol's start
    const char* modulePath = nullptr;   // nullptr when no loaded module holds the address
};

AddressInfo DescribeAddress(uintptr_t address);

// Demangles a C++ name into out (at most capacity - 1 bytes, always terminated); a name that is
// not mangled, or too long to demangle on the stack, is copied as it is. The length written.
size_t DemangleName(const char* mangled, char* out, size_t capacity);

}  // namespace qrtn::platform
