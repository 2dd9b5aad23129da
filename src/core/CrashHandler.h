#pragma once
// Crash handling: when a thread dies of a bad memory access, an illegal instruction, an
// arithmetic fault, an abort (a corrupted heap or a smashed stack), an uncaught exception or a
// pure virtual call, a report is appended to the current run log and a dump file is written
// beside it; then the process ends by its original signal, so the exit status and any core dump
// stay the system's. Everything here writes through its own file handles, by the log path kept
// for crash handlers, and never takes the run log's mutex.
#include <sys/ucontext.h>

#include <cstddef>
#include <cstdint>

namespace qrtn {

// Exception codes of the crash report (the names the bug tracker knows them by).
inline constexpr uint32_t kCrashAccessViolation = 0xC0000005;
inline constexpr uint32_t kCrashInPageError = 0xC0000006;
inline constexpr uint32_t kCrashIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kCrashFloatDivideByZero = 0xC000008E;
inline constexpr uint32_t kCrashFloatOverflow = 0xC0000091;
inline constexpr uint32_t kCrashIntDivideByZero = 0xC0000094;
inline constexpr uint32_t kCrashIntOverflow = 0xC0000095;
inline constexpr uint32_t kCrashStackOverflow = 0xC00000FD;
inline constexpr uint32_t kCrashHeapCorruption = 0xC0000374;
inline constexpr uint32_t kCrashStackBufferOverrun = 0xC0000409;
inline constexpr uint32_t kCrashCppException = 0xE06D7363;
inline constexpr uint32_t kCrashPureCall = 0xE0000025;
inline constexpr uint32_t kCrashBreakpoint = 0x80000003;

// What a handler knows about one crash.
struct CrashEvent {
    int signal = 0;          // the signal that ends the process
    uint32_t code = 0;       // one of the codes above
    int signalCode = 0;      // si_code, 0 when the crash did not come from a signal
    uintptr_t faultAddress = 0;
    bool accessKnown = false;  // faultAddress and write describe the failed memory access
    bool write = false;
    const ucontext_t* context = nullptr;  // the crashing thread's registers
    // Without a signal: the return address where the reported stack begins, so that the
    // handler's own frames are left out.
    uintptr_t firstReturnAddress = 0;
};

struct ExceptionName {
    char text[32];
};

// The name of a code, "0x%08lX" for codes without one.
ExceptionName ExceptionCodeName(uint32_t code);

// Installs the handlers (once per process; later calls do nothing). Called right after the run
// log is opened and its level set.
void InstallCrashHandlers();

// Appends the crash block (time, exception, address, registers, up to 32 named frames) to the
// run log and writes the dump file. Does nothing without a log path or when the log cannot be
// opened.
void CrashExceptionFilter(const CrashEvent& event);

// The path for aborts, where the heap may be corrupt: acts once per process, writes fixed texts
// and a dump, never names frames. Only heap-corruption and stack-overrun codes are handled.
void VectoredCrashHandler(const CrashEvent& event);

// A dump with the fixed notes around it and no stack walk.
void WriteMinimalMinidump(const CrashEvent& event);

// Notes a pure virtual call, reports it as a crash and aborts.
[[noreturn]] void OnPureCall();

// The dump path for a log path: the file name's extension replaced by ".dmp" (appended when
// there is none), into out. False when it does not fit.
bool MakeDumpPath(const char* logPath, char* out, size_t capacity);

}  // namespace qrtn
