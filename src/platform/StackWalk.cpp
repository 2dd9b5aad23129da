/*
 * Captures the call stack and turns its addresses into readable names. CaptureStack lets the
 * unwinder fill the caller's array, DescribeAddress asks the dynamic loader for module and symbol,
 * and DemangleName renders a symbol into the caller's buffer. PreloadStackWalk runs all three
 * once, because first use can trigger lazy binding and setup that a crash handler should not have
 * to do.
 */
#include "platform/StackWalk.h"

#include <dlfcn.h>
#include <unwind.h>

#include <cstring>

// The C++ runtime's demangler that reports its output through a callback and keeps its work
// on the stack (the allocating __cxa_demangle could deadlock inside a crash in malloc).
extern "C" int __gcclibcxx_demangle_callback(const char* mangled,
                                             void (*callback)(const char*, size_t, void*),
                                             void* opaque);

namespace qrtn::platform {
namespace {

// Longer names would make the demangler's stack arrays too large for a signal stack.
constexpr size_t kMaxDemangleInput = 1024;

struct WalkState {
    StackFrame* frames;
    int max;
    int count;
};

_Unwind_Reason_Code CollectFrame(struct _Unwind_Context* context, void* arg) {
    auto* state = static_cast<WalkState*>(arg);
    // Any code other than _URC_NO_REASON stops the walk, here before a write past the array.
    if (state->count >= state->max) return _URC_END_OF_STACK;
    int beforeInstruction = 0;
    // The flag is set when the address is of an instruction not yet executed, as in a frame
    // interrupted by a signal. Otherwise it is a return address, which lies just after the call.
    const uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (ip == 0) return _URC_END_OF_STACK;
    state->frames[state->count++] = StackFrame{ip, beforeInstruction != 0};
    return _URC_NO_REASON;
}

struct DemangleSink {
    char* out;
    size_t capacity;
    size_t size;
};

void AppendDemangled(const char* text, size_t length, void* opaque) {
    auto* sink = static_cast<DemangleSink*>(opaque);
    // The demangler delivers its output in pieces, so each call appends at size. One byte is held
    // back for the terminator, which requires a capacity of at least 1.
    for (size_t i = 0; i < length && sink->size + 1 < sink->capacity; ++i) sink->out[sink->size++] = text[i];
    sink->out[sink->size] = '\0';
}

}  // namespace

void PreloadStackWalk() {
    StackFrame frames[4];
    CaptureStack(frames, 4);
    DescribeAddress(reinterpret_cast<uintptr_t>(&PreloadStackWalk));
    char name[64];
    DemangleName("_ZN4qrtn8platform16PreloadStackWalkEv", name, sizeof name);
}

int CaptureStack(StackFrame* frames, int max) {
    WalkState state{frames, max, 0};
    if (max > 0) _Unwind_Backtrace(CollectFrame, &state);
    return state.count;
}

AddressInfo DescribeAddress(uintptr_t address) {
    AddressInfo info;
    Dl_info dl{};
    // dladdr returns 0 on failure, unlike most C calls.
    if (dladdr(reinterpret_cast<void*>(address), &dl) == 0) return info;
    if (dl.dli_fname != nullptr && dl.dli_fname[0] != '\0') info.modulePath = dl.dli_fname;
    // An address may lie in a known module with no matching symbol; the module path is then kept
    // alone.
    if (dl.dli_sname != nullptr && dl.dli_saddr != nullptr) {
        info.mangledName = dl.dli_sname;
        info.displacement = address - reinterpret_cast<uintptr_t>(dl.dli_saddr);
    }
    return info;
}

size_t DemangleName(const char* mangled, char* out, size_t capacity) {
    if (capacity == 0) return 0;
    out[0] = '\0';
    if (mangled == nullptr) return 0;
    DemangleSink sink{out, capacity, 0};
    // Reading stops at 1025 bytes, enough to tell that a name is over the limit.
    const size_t length = strnlen(mangled, kMaxDemangleInput + 1);
    if (length <= kMaxDemangleInput && mangled[0] == '_' && mangled[1] == 'Z' &&
        __gcclibcxx_demangle_callback(mangled, AppendDemangled, &sink) == 0 && sink.size > 0)
        return sink.size;
    // A failed demangling may have left partial output, so writing restarts at 0 with the raw
    // name.
    sink.size = 0;
    AppendDemangled(mangled, length, &sink);
    return sink.size;
}

}  // namespace qrtn::platform
