/*
 * Turns fatal signals, uncaught exceptions and pure virtual calls into a text report in the crash
 * log and a dump beside it, then ends the process. Installation does in ordinary code what a
 * handler must avoid, such as looking up the time zone, and only then registers the handlers. At a
 * crash, EnterReport admits one thread, which describes the crash in a CrashEvent. Most events get
 * the full report of CrashExceptionFilter; SIGABRT goes through VectoredCrashHandler to a minimal
 * dump. Text is built in fixed stack buffers and written through raw descriptors, since the heap
 * may be damaged or its lock held by the crashed thread.
 */
#include "core/CrashHandler.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "core/Log.h"
#include "platform/CrashDump.h"
#include "platform/SignalSafe.h"
#include "platform/StackWalk.h"

namespace qrtn {
namespace {

using Line = platform::SafeText<1024>;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int kMaxFrames = 32;
constexpr int kMaxSymbolLength = 255;
// Holds the handler's whole call chain, including its path, symbol and frame buffers, when the
// thread's own stack has run out.
constexpr size_t kAltStackSize = 512 * 1024;
constexpr size_t kDumpPathCapacity = 4096;
// A fault this close to the stack pointer is the stack running out.
constexpr uintptr_t kStackOverflowReach = 64 * 1024;
constexpr char kBang41[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";

// Process-wide crash state: set up at install, read by the handlers.
struct CrashState {
    // Goes from 0 to 1 when VectoredCrashHandler takes its first matching event, and stays there.
    std::atomic<int> vectoredOnce{0};
    // Zero until a thread takes the report, then that thread's id for good. Nothing sets it back,
    // so EnterReport succeeds once in the life of the process.
    std::atomic<long> reportingThread{0};
    std::atomic<long> utcOffsetSeconds{0};
    std::terminate_handler previousTerminate = nullptr;
};

CrashState g_crash;

long CurrentThreadId() { return ::syscall(SYS_gettid); }

// Lets one thread report; a thread that crashes while another reports waits for the process to
// end, and a crash inside the report itself writes nothing more.
bool EnterReport() {
    const long self = CurrentThreadId();
    long expected = 0;
    // On failure the exchange stores the current holder in expected, which is how the next line
    // recognizes a crash inside this thread's own report.
    if (g_crash.reportingThread.compare_exchange_strong(expected, self)) return true;
    if (expected == self) return false;
    // Waits up to about 30 seconds (300 times 100 ms) so that the reporting thread can finish.
    // After that the caller goes on to end the process without a report of its own.
    for (int i = 0; i < 300; ++i) {
        struct timespec wait {0, 100 * 1000 * 1000};
        ::nanosleep(&wait, nullptr);
    }
    return false;
}

// The local time as the run log writes it ("%Y-%m-%d %H:%M:%S.mmm"), from an offset taken at
// install: the time-zone functions take locks.
void AppendLocalTimestamp(Line& line) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t local = static_cast<int64_t>(now.tv_sec) + g_crash.utcOffsetSeconds.load();
    int64_t days = local / 86400;
    int64_t secs = local % 86400;
    // Division truncates toward zero, so times before 1970 need a correction: local -1 gives day 0
    // and second -1, which becomes day -1 and second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from a day count (proleptic Gregorian calendar).
    days += 719468;
    // Years are counted from 1 March here, which puts the leap day at the end of a year.
    // 1970-01-01 arrives as 719468: era 4, doe 135080, yoe 369, doy 306 and mp 10, which gives day
    // 1, month 1 and year 369 + 1600 + 1 = 1970.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    line.Dec(year, 4, '0').Put('-').Dec(month, 2, '0').Put('-').Dec(day, 2, '0').Put(' ');
    line.Dec(secs / 3600, 2, '0').Put(':').Dec(secs / 60 % 60, 2, '0').Put(':').Dec(secs % 60, 2, '0');
    line.Put('.').Dec(now.tv_nsec / 1000000, 3, '0');
}

void WriteLine(int fd, const Line& line) {
    // Sized for the 1024 characters of a Line plus CR and LF, so that text and line break go out
    // in one call.
    char bytes[1026];
    size_t n = 0;
    for (char c : line.view()) bytes[n++] = c;
    bytes[n++] = '\r';
    bytes[n++] = '\n';
    platform::RawWriteAll(fd, bytes, n);
}

void WriteText(int fd, std::string_view text) {
    Line line;
    line.Append(text);
    WriteLine(fd, line);
}

// Without a context every register reads as 0, and the report prints it as such.
uint64_t Reg(const ucontext_t* context, int index) {
    return context != nullptr ? static_cast<uint64_t>(context->uc_mcontext.gregs[index]) : 0;
}

void WriteRegisters(int fd, const ucontext_t* context) {
    struct Group {
        const char* names[3];
        int regs[3];
    };
    const Group groups[] = {{{"RIP", "RSP", "RBP"}, {REG_RIP, REG_RSP, REG_RBP}},
                            {{"RAX", "RBX", "RCX"}, {REG_RAX, REG_RBX, REG_RCX}},
                            {{"RDX", "RSI", "RDI"}, {REG_RDX, REG_RSI, REG_RDI}}};
    for (const Group& g : groups) {
        Line line;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) line.Put(' ');
            line.Append(g.names[i]).Append("=0x").Hex(Reg(context, g.regs[i]), 16);
        }
        WriteLine(fd, line);
    }
}

void WriteFrames(int fd, uintptr_t faultInstruction, uintptr_t firstReturnAddress) {
    // Twice the number of frames printed, because the handler's own frames come first and are
    // skipped.
    platform::StackFrame frames[kMaxFrames * 2];
    const int count = platform::CaptureStack(frames, kMaxFrames * 2);
    // Start at the interrupted instruction, leaving out the handler's own frames.
    int first = 0;
    // If no frame matches, first stays 0 and the trace is printed with the handler's frames rather
    // than lost.
    for (int i = 0; i < count; ++i) {
        // After a signal the interrupted instruction itself is looked for. Reports from ordinary
        // code have no such frame and start at the return address stored in the event.
        const bool start = frames[i].exact ? frames[i].address == faultInstruction
                                           : firstReturnAddress != 0 && frames[i].address == firstReturnAddress;
        if (start) {
            first = i;
            break;
        }
    }
    for (int i = first, n = 0; i < count && n < kMaxFrames; ++i, ++n) {
        const uintptr_t address = frames[i].address;
        // A return address may lie past the end of a call that never returns.
        const platform::AddressInfo info = platform::DescribeAddress(frames[i].exact ? address : address - 1);
        Line line;
        line.Append("  [").Dec(n, 2).Append("] ");
        if (info.mangledName != nullptr) {
            char name[kMaxSymbolLength + 1];
            platform::DemangleName(info.mangledName, name, sizeof name);
            // The lookup used address - 1, so 1 is added back. A return address of 0x1005 in a
            // function at 0x1000 is looked up as 0x1004, giving 4, and is printed as + 0x5.
            const uintptr_t displacement = info.displacement + (frames[i].exact ? 0 : 1);
            line.Append(name).Append(" + 0x").Hex(displacement);
        } else {
            line.Append("0x").Hex(address, 16).Append(" (").Append(info.modulePath ? info.modulePath : "unknown").Put(')');
        }
        WriteLine(fd, line);
    }
}

void ResetToDefault(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// Ends the process by the signal, with the system's default action.
void Reraise(int signal) {
    // The default action must be in place before the raise. Inside the handler the signal is
    // blocked, so it stays pending and ends the process when the handler returns.
    ResetToDefault(signal);
    ::raise(signal);
}

CrashEvent EventFromSignal(int signal, const siginfo_t* info, const ucontext_t* context) {
    CrashEvent event;
    event.signal = signal;
    event.context = context;
    event.signalCode = info != nullptr ? info->si_code : 0;
    // Positive codes come from the kernel. A signal sent by kill or raise has a code of 0 or less
    // and carries no fault address, so faultAddress is left at its default.
    const bool fromKernel = info != nullptr && info->si_code > 0;
    if (fromKernel) event.faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
    switch (signal) {
        case SIGSEGV: {
            event.code = kCrashAccessViolation;
            if (!fromKernel) break;
            const uintptr_t sp = Reg(context, REG_RSP);
            // With the stack pointer at 0x200000, faults from 0x1F0000 to 0x201000 count as
            // overflow. The reach is added on the left, not subtracted on the right, so a small
            // stack pointer cannot wrap below zero.
            if (sp != 0 && event.faultAddress + kStackOverflowReach >= sp && event.faultAddress <= sp + 4096) {
                event.code = kCrashStackOverflow;
                break;
            }
            // Set only for kernel faults that are not stack overflows; without it the report
            // leaves out the line about the attempted read or write.
            event.accessKnown = true;
            event.write = (Reg(context, REG_ERR) & 2) != 0;  // the page fault's write bit
            break;
        }
        case SIGBUS: event.code = kCrashInPageError; break;
        case SIGILL: event.code = kCrashIllegalInstruction; break;
        case SIGFPE:
            switch (event.signalCode) {
                case FPE_INTDIV: event.code = kCrashIntDivideByZero; break;
                case FPE_INTOVF: event.code = kCrashIntOverflow; break;
                case FPE_FLTDIV: event.code = kCrashFloatDivideByZero; break;
                case FPE_FLTOVF: event.code = kCrashFloatOverflow; break;
                // ExceptionCodeName has no name for this code or the next two, so the report shows
                // them as hexadecimal numbers.
                case FPE_FLTUND: event.code = 0xC0000093; break;
                case FPE_FLTRES: event.code = 0xC000008F; break;
                case FPE_FLTINV: event.code = 0xC0000090; break;
                default: event.code = kCrashIntDivideByZero; break;
            }
            break;
        case SIGTRAP: event.code = kCrashBreakpoint; break;
        default: event.code = kCrashHeapCorruption; break;  // SIGABRT: glibc's heap checks abort
    }
    return event;
}

void OnFatalSignal(int signal, siginfo_t* info, void* rawContext) {
    const int savedErrno = errno;
    const CrashEvent event = EventFromSignal(signal, info, static_cast<const ucontext_t*>(rawContext));
    if (EnterReport()) {
        // An abort may mean a damaged heap, so it takes the route that writes a dump without
        // walking the stack or looking up symbols.
        if (signal == SIGABRT)
            VectoredCrashHandler(event);
        else
            CrashExceptionFilter(event);
    }
    errno = savedErrno;
    Reraise(signal);
}

// A report from ordinary code (no signal): the registers are those of the caller.
[[noreturn, gnu::noinline]] void ReportAndAbort(uint32_t code) {
    if (EnterReport()) {
        ucontext_t context;
        CrashEvent event;
        // This function is kept out of line so that its return address lies in the caller, which
        // is where the trace is to start.
        event.firstReturnAddress = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
        event.signal = SIGABRT;
        event.code = code;
        if (::getcontext(&context) == 0) event.context = &context;
        CrashExceptionFilter(event);
    }
    // With the default action restored, abort ends the process directly instead of entering
    // OnFatalSignal.
    ResetToDefault(SIGABRT);
    std::abort();
}

void OnTerminate() {
    // Without a current exception, terminate was called directly. Nothing is reported here then
    // and SIGABRT keeps its handler, so an abort further down is reported by OnFatalSignal.
    if (std::current_exception() != nullptr) {
        if (EnterReport()) {
            ucontext_t context;
            CrashEvent event;
            event.signal = SIGABRT;
            event.code = kCrashCppException;
            event.firstReturnAddress = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
            if (::getcontext(&context) == 0) event.context = &context;
            CrashExceptionFilter(event);
        }
        // The exception has been dealt with above; the abort that follows must not start a second
        // pass through the signal handler.
        ResetToDefault(SIGABRT);
    }
    // The runtime's own handler still prints the exception's type and text to standard error.
    if (g_crash.previousTerminate != nullptr) g_crash.previousTerminate();
    std::abort();
}

void InstallAltStack() {
    // An alternate stack belongs to one thread, so this one serves the thread that runs the
    // installation. If the mapping fails, handlers still run, on the normal stack.
    void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack {};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    // The mapping lives as long as the process: crash handlers may run until the very end.
    if (::sigaltstack(&stack, nullptr) != 0) ::munmap(memory, kAltStackSize);
}

}  // namespace

// The name is returned by value in a fixed array, so a handler can call this without allocating.
// Unlisted codes come back as "0x" and eight digits.
ExceptionName ExceptionCodeName(uint32_t code) {
    const char* name = nullptr;
    switch (code) {
        case 0xC0000005: name = "ACCESS_VIOLATION"; break;
        case 0xC0000006: name = "IN_PAGE_ERROR"; break;
        case 0xC000001D: name = "ILLEGAL_INSTRUCTION"; break;
        case 0xC0000025: name = "NONCONTINUABLE"; break;
        case 0xC000008C: name = "ARRAY_BOUNDS_EXCEEDED"; break;
        case 0xC000008E: name = "FLOAT_DIVIDE_BY_ZERO"; break;
        case 0xC0000091: name = "FLOAT_OVERFLOW"; break;
        case 0xC0000094: name = "INT_DIVIDE_BY_ZERO"; break;
        case 0xC0000095: name = "INT_OVERFLOW"; break;
        case 0xC00000FD: name = "STACK_OVERFLOW"; break;
        case 0xE06D7363: name = "CPP_EXCEPTION (throw)"; break;
        default: break;
    }
    platform::SafeText<32> text;
    if (name != nullptr)
        text.Append(name);
    else
        text.Append("0x").Hex(code, 8);
    ExceptionName result{};
    // The bound includes size() itself, so the terminating zero is copied too.
    for (size_t i = 0; i <= text.size(); ++i) result.text[i] = text.c_str()[i];
    return result;
}

bool MakeDumpPath(const char* logPath, char* out, size_t capacity) {
    if (logPath == nullptr || capacity == 0) return false;
    size_t length = 0;
    while (logPath[length] != '\0') ++length;
    size_t stem = length;
    // Searches backwards for the extension and stops at a separator, so a dot in a folder name
    // does not count: "/a/run.log" gives "/a/run.dmp", while "/a.d/run" gives "/a.d/run.dmp".
    for (size_t i = length; i > 0; --i) {
        const char c = logPath[i - 1];
        if (c == '/' || c == '\\') break;
        if (c == '.') {
            stem = i - 1;
            break;
        }
    }
    constexpr char kExtension[] = ".dmp";
    // sizeof counts the terminating zero, so a capacity of 4096 allows a stem of up to 4091
    // characters. A longer path is refused, not cut.
    if (stem + sizeof kExtension > capacity) return false;
    for (size_t i = 0; i < stem; ++i) out[i] = logPath[i];
    for (size_t i = 0; i < sizeof kExtension; ++i) out[stem + i] = kExtension[i];
    return true;
}

void InstallCrashHandlers() {
    static std::once_flag once;
    // A second installation would store OnTerminate as its own predecessor, and terminating would
    // then recurse without end.
    std::call_once(once, [] {
        const time_t now = ::time(nullptr);
        struct tm local {};
        if (::localtime_r(&now, &local) != nullptr) g_crash.utcOffsetSeconds = local.tm_gmtoff;
        platform::PreloadStackWalk();
        GetCrashLogPath();  // its first call allocates the log's state, which a handler must not
        InstallAltStack();

        struct sigaction action {};
        action.sa_sigaction = OnFatalSignal;
        // SA_ONSTACK moves the handler to the alternate stack; after a stack overflow it could not
        // run on the exhausted one.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        // Blocks all the fatal signals while one is handled. A fault inside the handler therefore
        // ends the process at once instead of nesting.
        for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
        for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);

        g_crash.previousTerminate = std::set_terminate(OnTerminate);
    });
}

void CrashExceptionFilter(const CrashEvent& event) {
    const char* logPath = GetCrashLogPath();
    if (logPath == nullptr || logPath[0] == '\0') return;
    // Appends, so the log lines and reports already in the file are kept.
    const int fd = platform::RawOpenAppend(logPath);
    if (fd < 0) return;

    WriteText(fd, "");
    WriteText(fd, kBang41);
    Line line;
    line.Append("CRASH at ");
    AppendLocalTimestamp(line);
    WriteLine(fd, line);
    line.Clear();
    line.Append("Exception: ").Append(ExceptionCodeName(event.code).text);
    WriteLine(fd, line);
    // Reads as 0 when the event has no context, and then matches no real frame in the trace below.
    const uintptr_t instruction = Reg(event.context, REG_RIP);
    line.Clear();
    line.Append("Address: 0x").Hex(instruction, 16);
    WriteLine(fd, line);
    if (event.code == kCrashAccessViolation && event.accessKnown) {
        line.Clear();
        line.Append("Attempted ").Append(event.write ? "WRITE" : "READ").Append(" of address: 0x").Hex(event.faultAddress, 16);
        WriteLine(fd, line);
    }
    WriteRegisters(fd, event.context);
    WriteText(fd, "");
    WriteText(fd, "Stack trace:");
    WriteFrames(fd, instruction, event.firstReturnAddress);

    char dumpPath[kDumpPathCapacity];
    const platform::CrashDumpFacts facts{event.signal, event.code, event.signalCode, event.faultAddress, event.context};
    // The dump comes after the text, so if writing it fails or crashes, the registers and the
    // trace are already in the log.
    if (MakeDumpPath(logPath, dumpPath, sizeof dumpPath) && platform::WriteCrashDump(dumpPath, facts)) {
        WriteText(fd, "");
        line.Clear();
        line.Append("Minidump saved: ").Append(dumpPath);
        WriteLine(fd, line);
    }
    // Closes the report; one that lacks this second row of marks was cut short.
    WriteText(fd, kBang41);
    ::fsync(fd);
    ::close(fd);
}

void VectoredCrashHandler(const CrashEvent& event) {
    // Other codes leave without writing anything and without using up the single pass that
    // vectoredOnce grants.
    if (event.code != kCrashStackBufferOverrun && event.code != kCrashHeapCorruption) return;
    int expected = 0;
    if (!g_crash.vectoredOnce.compare_exchange_strong(expected, 1)) return;
    platform::SafeText<64> text;
    text.Append("!!! Vectored fail-fast code 0x").Hex(event.code, 8);
    const char* logPath = GetCrashLogPath();
    if (logPath != nullptr && logPath[0] != '\0') platform::RawAppendLine(logPath, text.view());
    // With a damaged heap only the dump is attempted; the other code gets the full text report.
    if (event.code == kCrashHeapCorruption)
        WriteMinimalMinidump(event);
    else
        CrashExceptionFilter(event);
}

void WriteMinimalMinidump(const CrashEvent& event) {
    const char* logPath = GetCrashLogPath();
    if (logPath == nullptr || logPath[0] == '\0') return;
    char dumpPath[kDumpPathCapacity];
    // The path is built before the announcement, so the log does not promise a dump that has
    // nowhere to go.
    if (!MakeDumpPath(logPath, dumpPath, sizeof dumpPath)) return;
    platform::RawAppendLine(logPath, "!!! HEAP CORRUPTION \xE2\x80\x94 writing minimal minidump (no symbolization)");
    const platform::CrashDumpFacts facts{event.signal, event.code, event.signalCode, event.faultAddress, event.context};
    if (!platform::WriteCrashDump(dumpPath, facts)) return;
    platform::RawAppendLine(logPath, "!!! Minimal minidump written");
}

void OnPureCall() {
    const char* logPath = GetCrashLogPath();
    // Written before EnterReport is asked, so the line reaches the log even when another thread
    // already holds the report.
    if (logPath != nullptr && logPath[0] != '\0') platform::RawAppendLine(logPath, "!!! Pure virtual call");
    ReportAndAbort(kCrashPureCall);
}

}  // namespace qrtn

// Replaces the C++ runtime's pure-virtual hook for the whole program.
extern "C" void __cxa_pure_virtual() { qrtn::OnPureCall(); }
