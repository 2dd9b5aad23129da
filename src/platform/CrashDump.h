#pragma once
// The crash dump file: our own small binary layout (see CrashDump.cpp) with the registers, the
// crashing thread's stack bytes near its stack pointer and the process's module map. It holds no
// heap contents. Written from fatal-signal handlers: no allocation, raw system calls only.
#include <sys/ucontext.h>

#include <cstdint>

namespace qrtn::platform {

inline constexpr char kCrashDumpMagic[8] = {'Q', 'R', 'T', 'N', 'D', 'U', 'M', 'P'};
inline constexpr uint32_t kCrashDumpVersion = 1;
inline constexpr uint32_t kCrashDumpHeaderSize = 64;

struct CrashDumpFacts {
    int signal = 0;
    uint32_t code = 0;  // the exception code of the crash report
    int signalCode = 0;  // si_code
    uintptr_t faultAddress = 0;
    const ucontext_t* context = nullptr;  // registers; none are written when null
};

// Creates (or replaces) the dump file at path and writes it; false when the file cannot be
// created. A path of the program's own; the caller built it without allocating.
bool WriteCrashDump(const char* path, const CrashDumpFacts& facts);

}  // namespace qrtn::platform
