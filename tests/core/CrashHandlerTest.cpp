// Each crash kind runs in a child process that opens its run log, installs the handlers and then
// crashes; the parent reads the crash block and the dump the child left behind.
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/CrashHandler.h"
#include "core/Log.h"
#include "platform/CrashDump.h"
#include "support/TempHome.h"

// The crashing functions have external linkage so that the report can name them, and run
// without sanitizer checks so that the fault itself, not a sanitizer report, ends the child.
namespace qrtn::crashtest {

// Keeping each function out of line gives it a stack frame of its own, which the trace can then
// name.
#define QRTN_RAW_FAULT __attribute__((noinline, no_sanitize("address", "undefined")))

QRTN_RAW_FAULT void WriteThroughNull() {
    // The pointer itself is volatile, so the compiler cannot see that it is null and drop or
    // replace the store.
    volatile int* volatile target = nullptr;
    *target = 42;
}

// Maps a page and releases it again, which yields an address that is not null but no longer backed
// by memory. It holds only as long as nothing else is mapped there before the read.
uintptr_t UnmappedAddress() {
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ::munmap(page, 4096);
    return reinterpret_cast<uintptr_t>(page) + 0x10;
}

QRTN_RAW_FAULT int ReadUnmapped(uintptr_t address) {
    const volatile int* volatile source = reinterpret_cast<const volatile int*>(address);
    return *source;
}

// Each level uses at least 512 bytes of stack, so the 8 MiB limit set in RunChild is gone after at
// most 16,384 levels, long before depth could overflow.
QRTN_RAW_FAULT int RecurseForever(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) return 0;  // never: keeps the compiler from calling this endless
    // Reading the frame after the call keeps this from becoming a tail call, which would reuse one
    // frame and never fill the stack.
    return RecurseForever(depth + 1) + frame[0];
}

QRTN_RAW_FAULT int DivideByZero() {
    // Volatile operands force the division to happen at run time instead of being folded away.
    volatile int numerator = 7;
    volatile int zero = 0;
    return numerator / zero;
}

QRTN_RAW_FAULT void ThrowOut() { throw std::runtime_error("nobody catches this"); }

// An exception leaving a noexcept function ends in std::terminate and so in an abort, with this
// function still on the stack for the trace to show.
QRTN_RAW_FAULT void RunNoexcept() noexcept { ThrowOut(); }

struct PureBase;
// Called out of line from the constructor, so the call goes through the virtual table instead of
// being resolved at compile time.
QRTN_RAW_FAULT void CallRun(PureBase* base);

// While this constructor runs, the object's virtual table is still that of PureBase, whose entry
// for Run is the runtime's pure-call handler.
struct PureBase {
    PureBase() { CallRun(this); }
    virtual ~PureBase() = default;
    virtual void Run() = 0;
};

void CallRun(PureBase* base) { base->Run(); }

// The override only makes the type constructible; the base constructor ends the process before it
// could be reached.
struct PureDerived : PureBase {
    void Run() override {}
};

QRTN_RAW_FAULT void CallPureVirtual() { PureDerived derived; }

}  // namespace qrtn::crashtest

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// The defaults stand when the child could not be run. Otherwise either signal or exitCode is set,
// depending on how the child ended.
struct ChildOutcome {
    int signal = 0;  // the signal that ended the child; 0 when it exited
    int exitCode = -1;
    std::string log;
    std::string logPath;
};

// Runs body in a child with its run log open in the test's home; returns how the child ended
// and the log it left.
ChildOutcome RunChild(const test::TempHome& home, const std::function<void()>& body, bool install = true) {
    const pid_t pid = ::fork();
    // The child must not return into the test framework, or the remaining tests would run twice.
    // It leaves by the crash or by _exit, which also skips the parent's exit handlers.
    if (pid == 0) {
        // A stack without limit would let the recursion eat memory instead of overflowing.
        struct rlimit stack {};
        // Only the soft limit is lowered, to 8,388,608 bytes; a smaller limit is left as it is.
        if (::getrlimit(RLIMIT_STACK, &stack) == 0 && (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur > (8u << 20))) {
            stack.rlim_cur = 8u << 20;
            ::setrlimit(RLIMIT_STACK, &stack);
        }
        // The log is opened before the handlers are installed, so a crash in the body has a file
        // to write to.
        InitLogging();
        if (install) InstallCrashHandlers();
        body();
        ::_exit(0);
    }
    ChildOutcome outcome;
    int status = 0;
    // Waiting for the child's end means its log and dump are complete when they are read below.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "could not run the child";
        return outcome;
    }
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    const std::string logs = home.AppDataFolder() + "/Logs";
    // The home belongs to one test, so one run log is expected here; with several, the last one
    // visited would win.
    for (const auto& entry : fs::directory_iterator(logs))
        if (entry.path().extension() == ".log") {
            outcome.logPath = entry.path().string();
            outcome.log = test::ReadFileBytes(outcome.logPath);
        }
    return outcome;
}

std::string DumpPathOf(const std::string& logPath) {
    return fs::path(logPath).replace_extension(".dmp").string();
}

// Reads a little-endian value by starting at the highest byte: 17 00 00 00 in hex gives 23. The
// cast keeps bytes above 127 from being sign-extended. The caller must make sure that four bytes
// exist at the offset.
uint32_t Read32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

// The dump's header, its register block and its sections as the writer documents them.
void ExpectDumpLayout(const std::string& dumpPath, int signal, uint32_t code) {
    const std::string dump = test::ReadFileBytes(dumpPath);
    // Has to stop here on a short file, because the fixed offsets below are read without further
    // checks.
    ASSERT_GE(dump.size(), platform::kCrashDumpHeaderSize) << dumpPath;
    EXPECT_EQ(dump.substr(0, 8), "QRTNDUMP");
    EXPECT_EQ(Read32(dump, 8), platform::kCrashDumpVersion);
    EXPECT_EQ(Read32(dump, 12), platform::kCrashDumpHeaderSize);
    EXPECT_EQ(Read32(dump, 16), static_cast<uint32_t>(signal));
    EXPECT_EQ(Read32(dump, 20), code);
    const uint32_t registers = Read32(dump, 28);
    EXPECT_EQ(registers, 23u);
    // The register block holds 8 bytes per register, so 23 registers put the first section 184
    // bytes after the header.
    size_t at = platform::kCrashDumpHeaderSize + 8 * registers;
    std::string tags;
    // A section is a 4-byte tag, an 8-byte little-endian length and then the payload, so at least
    // 12 bytes must remain to read another one.
    while (at + 12 <= dump.size()) {
        const std::string tag = dump.substr(at, 4);
        uint64_t length = 0;
        for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(dump[at + 4 + static_cast<size_t>(i)]);
        tags += tag + ";";
        if (tag == "MAPS") {
            EXPECT_NE(dump.substr(at + 12, length).find("[stack]"), std::string::npos);
        }
        if (tag == "STAK") {
            EXPECT_GT(length, 8u) << "no stack bytes";
        }
        at += 12 + length;
        if (tag == "END ") break;
    }
    // Fixes the order as well as the set of sections. A dump cut off early would lack the closing
    // tag.
    EXPECT_EQ(tags, "STAK;MAPS;END ;");
}

struct CrashKind {
    const char* name;
    std::function<void()> trigger;
    int signal;
    uint32_t code;
    const char* exception;   // the "Exception: " line
    const char* extraLine;   // a line the block must also hold, or nullptr
    // Inserted into a regular expression, which is why the parentheses in the table are escaped.
    const char* frameName;   // a symbolised frame the trace must show
};

class CrashKindTest : public ::testing::TestWithParam<CrashKind> {
protected:
    // Each case gets a fresh home, so the log and dump found there come from its own child.
    test::TempHome home;
};

TEST_P(CrashKindTest, LeavesCrashBlockAndDumpThenEndsByItsSignal) {
    const CrashKind& kind = GetParam();
    const ChildOutcome child = RunChild(home, kind.trigger);
    // The child must still die by the original signal after the handler has written its report, so
    // that whoever waits for it sees a crash and not a normal exit.
    EXPECT_EQ(child.signal, kind.signal) << strsignal(kind.signal) << " expected; exit code " << child.exitCode;
    const std::string& log = child.log;
    const std::string bang(41, '!');
    const size_t start = log.find("\r\n" + bang + "\r\nCRASH at ");
    ASSERT_NE(start, std::string::npos) << log;
    const std::string block = log.substr(start);
    EXPECT_TRUE(std::regex_search(block, std::regex(R"(CRASH at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\r\n)"))) << block;
    EXPECT_NE(block.find(std::string("\r\nException: ") + kind.exception + "\r\n"), std::string::npos) << block;
    EXPECT_TRUE(std::regex_search(block, std::regex(R"(\r\nAddress: 0x[0-9A-F]{16}\r\n)"))) << block;
    if (kind.extraLine != nullptr) {
        // Searched in the whole log rather than in the block, so a note written ahead of the block
        // counts too.
        EXPECT_NE(log.find(kind.extraLine), std::string::npos) << log;
    }
    // The registers, the blank line and frame 0 are matched as one piece, so nothing may come
    // between them.
    EXPECT_TRUE(std::regex_search(block, std::regex(R"(RIP=0x[0-9A-F]{16} RSP=0x[0-9A-F]{16} RBP=0x[0-9A-F]{16}\r\n)"
                                                    R"(RAX=0x[0-9A-F]{16} RBX=0x[0-9A-F]{16} RCX=0x[0-9A-F]{16}\r\n)"
                                                    R"(RDX=0x[0-9A-F]{16} RSI=0x[0-9A-F]{16} RDI=0x[0-9A-F]{16}\r\n)"
                                                    R"(\r\nStack trace:\r\n  \[ 0\] )")))
        << block;
    // The function may sit at any depth, because handler or runtime frames can lie above it. The
    // index is padded to two places, and an offset must follow the name.
    EXPECT_TRUE(std::regex_search(block, std::regex(std::string(R"(\r\n  \[[ \d]\d\] )") + kind.frameName + R"([^\r]* \+ 0x[0-9A-F]+\r\n)")))
        << kind.frameName << " not named in\n" << block;
    const std::string dumpPath = DumpPathOf(child.logPath);
    EXPECT_NE(block.find("\r\n\r\nMinidump saved: " + dumpPath + "\r\n" + bang + "\r\n"), std::string::npos) << block;
    ExpectDumpLayout(dumpPath, kind.signal, kind.code);
}

// Signals alone do not tell the kinds apart: a stack overflow is a SIGSEGV like a bad access, and
// an uncaught exception and a pure virtual call both end in SIGABRT, so each row also gives the
// code expected in the dump. The worker-thread row checks a crash away from the thread that
// installed the handlers. The pure call has no name and appears as its bare code.
const CrashKind kCrashKinds[] = {
    {"NullWrite", [] { crashtest::WriteThroughNull(); }, SIGSEGV, kCrashAccessViolation, "ACCESS_VIOLATION",
     "\r\nAttempted WRITE of address: 0x0000000000000000\r\n", "qrtn::crashtest::WriteThroughNull\\(\\)"},
    {"NullWriteOnAWorkerThread", [] { std::thread(crashtest::WriteThroughNull).join(); }, SIGSEGV, kCrashAccessViolation,
     "ACCESS_VIOLATION", "\r\nAttempted WRITE of address: 0x0000000000000000\r\n", "qrtn::crashtest::WriteThroughNull\\(\\)"},
    {"UnmappedRead", [] { crashtest::ReadUnmapped(crashtest::UnmappedAddress()); }, SIGSEGV, kCrashAccessViolation, "ACCESS_VIOLATION",
     "\r\nAttempted READ of address: 0x", "qrtn::crashtest::ReadUnmapped\\(unsigned long\\)"},
    {"StackOverflow", [] { crashtest::RecurseForever(0); }, SIGSEGV, kCrashStackOverflow, "STACK_OVERFLOW", nullptr,
     "qrtn::crashtest::RecurseForever\\(int\\)"},
    {"IntegerDivisionByZero", [] { crashtest::DivideByZero(); }, SIGFPE, kCrashIntDivideByZero, "INT_DIVIDE_BY_ZERO", nullptr,
     "qrtn::crashtest::DivideByZero\\(\\)"},
    {"UncaughtException", [] { crashtest::RunNoexcept(); }, SIGABRT, kCrashCppException, "CPP_EXCEPTION (throw)", nullptr,
     "qrtn::crashtest::RunNoexcept\\(\\)"},
    {"PureVirtualCall", [] { crashtest::CallPureVirtual(); }, SIGABRT, kCrashPureCall, "0xE0000025", "!!! Pure virtual call\r\n",
     "__cxa_pure_virtual"},
};

// The suffix becomes part of the test's name, so the names in the table must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, CrashKindTest, ::testing::ValuesIn(kCrashKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Moves on by one character after each hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

using AbortTest = test::TempHomeTest;

// An abort may come from a corrupted heap: fixed notes and a dump, no stack walk, no block.
TEST_F(AbortTest, WritesTheFixedNotesAndADumpWithoutNamingFrames) {
    const ChildOutcome child = RunChild(home, [] { std::abort(); });
    EXPECT_EQ(child.signal, SIGABRT);
    // The three notes are compared as one string, so they must follow each other directly. The
    // escaped bytes are a dash in UTF-8.
    EXPECT_NE(child.log.find("!!! Vectored fail-fast code 0xC0000374\r\n"
                             "!!! HEAP CORRUPTION \xE2\x80\x94 writing minimal minidump (no symbolization)\r\n"
                             "!!! Minimal minidump written\r\n"),
              std::string::npos)
        << child.log;
    EXPECT_EQ(child.log.find("Stack trace:"), std::string::npos) << child.log;
    ExpectDumpLayout(DumpPathOf(child.logPath), SIGABRT, kCrashHeapCorruption);
}

TEST_F(AbortTest, TheAbortPathActsOnceAndIgnoresOtherCodes) {
    // Calls the handler directly in a child, so its once-only state cannot leak into other tests.
    const ChildOutcome child = RunChild(home, [] {
        CrashEvent event;
        event.code = kCrashAccessViolation;
        VectoredCrashHandler(event);  // not a fail-fast code: nothing
        event.code = kCrashHeapCorruption;
        VectoredCrashHandler(event);
        VectoredCrashHandler(event);  // the second one writes nothing more
    });
    // The body came to its end, so the handler returns to its caller and leaves ending the process
    // to others.
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(Count(child.log, "!!! Vectored fail-fast code"), 1u) << child.log;
    EXPECT_EQ(Count(child.log, "!!! Minimal minidump written"), 1u) << child.log;
}

TEST(CrashNames, CodesAndDumpPaths) {
    // The last two codes have no name and fall back to eight upper-case hex digits, padded with
    // zeros.
    const std::pair<uint32_t, const char*> names[] = {
        {0xC0000005, "ACCESS_VIOLATION"},   {0xC00000FD, "STACK_OVERFLOW"},
        {0xE06D7363, "CPP_EXCEPTION (throw)"}, {0xC0000094, "INT_DIVIDE_BY_ZERO"},
        {0xE0000409, "0xE0000409"},          {0x00000001, "0x00000001"},
    };
    for (const auto& [code, name] : names) EXPECT_STREQ(ExceptionCodeName(code).text, name) << std::hex << code;

    const std::pair<const char*, const char*> paths[] = {
        {"/l/Logs/quarrytone_2025-03-07_21-04-09.log", "/l/Logs/quarrytone_2025-03-07_21-04-09.dmp"},
        {"/l/v1.2/session", "/l/v1.2/session.dmp"},  // a dot in a folder is no extension
        {"quarrytone.log", "quarrytone.dmp"},
    };
    for (const auto& [log, dump] : paths) {
        char out[64];
        ASSERT_TRUE(MakeDumpPath(log, out, sizeof out)) << log;
        EXPECT_STREQ(out, dump);
    }
    char tiny[8];
    // The result needs 17 characters and a terminator. With 8 bytes the call must refuse rather
    // than hand back a shortened path.
    EXPECT_FALSE(MakeDumpPath("/l/quarrytone.log", tiny, sizeof tiny));
}

}  // namespace
}  // namespace qrtn
