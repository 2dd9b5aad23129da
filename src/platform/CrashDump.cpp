#include "platform/CrashDump.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/SignalSafe.h"

// Dump file layout, version 1 (x86-64; every number little-endian):
//
//   offset  size  field
//        0     8  magic "QRTNDUMP"
//        8     4  version (1)
//       12     4  header size in bytes (64)
//       16     4  signal number
//       20     4  exception code, as named in the run log's crash block
//       24     4  si_code of the signal
//       28     4  register count N (0 when no thread context was available)
//       32     8  fault address (si_addr; 0 when the signal carries none)
//       40     8  instruction pointer (RIP; 0 without context)
//       48     8  time of the crash, seconds since 1970-01-01 UTC
//       56     4  process id
//       60     4  thread id
//       64   8*N  the general registers in the kernel's gregset order (R8 ... R15, RDI, RSI,
//                 RBP, RBX, RDX, RAX, RCX, RSP, RIP, EFL, CSGSFS, ERR, TRAPNO, OLDMASK, CR2)
//   then sections, each a 4-byte tag and an 8-byte length L followed by L bytes:
//     "STAK"  8-byte start address, then the stack bytes from there upward (L counts both);
//             from 128 bytes below the stack pointer (the red zone) for at most 64 KiB, ending
//             early at the first page that cannot be read
//     "MAPS"  the text of /proc/self/maps
//     "END "  length 0
// A section whose length is still 0 after a failed write is left as it is; readers stop at
// "END " or at the end of the file.

namespace qrtn::platform {
namespace {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kStackBytes = 64 * 1024;
constexpr uintptr_t kRedZone = 128;

void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

long Lseek(int fd, long offset, int whence) { return ::syscall(SYS_lseek, fd, offset, whence); }

// Writes a section header with length 0 and returns where its length field lies.
long BeginSection(int fd, const char tag[4]) {
    unsigned char head[12] = {};
    std::memcpy(head, tag, 4);
    const long at = Lseek(fd, 0, SEEK_CUR);
    if (!RawWriteAll(fd, head, sizeof head)) return -1;
    return at + 4;
}

void EndSection(int fd, long lengthField, uint64_t length) {
    if (lengthField < 0) return;
    unsigned char v[8];
    Put64(v, length);
    ::syscall(SYS_pwrite64, fd, v, sizeof v, lengthField);
}

void WriteStack(int fd, uintptr_t sp) {
    const long field = BeginSection(fd, "STAK");
    if (field < 0) return;
    unsigned char addr[8] = {};
    if (!RawWriteAll(fd, addr, sizeof addr)) return;
    uint64_t written = sizeof addr;
    // Page by page, so that the end of the stack mapping ends the copy instead of the write.
    // Leading pages that cannot be read (the guard page after a stack overflow) are passed by.
    uintptr_t at = sp > kRedZone ? sp - kRedZone : 0;
    const uintptr_t end = at + kStackBytes;
    uintptr_t start = sp;
    bool started = false;
    while (sp != 0 && at < end) {
        const uintptr_t pageEnd = (at / kPage + 1) * kPage;
        const uintptr_t chunk = (pageEnd < end ? pageEnd : end) - at;
        const long n = ::syscall(SYS_write, fd, reinterpret_cast<const void*>(at), chunk);
        if (n <= 0) {
            if (started) break;
            at = pageEnd;
            continue;
        }
        if (!started) start = at;
        started = true;
        written += static_cast<uint64_t>(n);
        at += static_cast<uintptr_t>(n);
    }
    Put64(addr, start);
    ::syscall(SYS_pwrite64, fd, addr, sizeof addr, field + 8);
    EndSection(fd, field, written);
}

void WriteMaps(int fd) {
    const long field = BeginSection(fd, "MAPS");
    if (field < 0) return;
    const int maps = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC));
    if (maps < 0) return;
    uint64_t written = 0;
    char buffer[2048];
    for (;;) {
        const long n = ::syscall(SYS_read, maps, buffer, sizeof buffer);
        if (n <= 0) break;
        if (!RawWriteAll(fd, buffer, static_cast<size_t>(n))) break;
        written += static_cast<uint64_t>(n);
    }
    ::syscall(SYS_close, maps);
    EndSection(fd, field, written);
}

}  // namespace

bool WriteCrashDump(const char* path, const CrashDumpFacts& facts) {
    if (path == nullptr || path[0] == '\0') return false;
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path,
                                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd < 0) return false;

    const uint32_t registerCount = facts.context != nullptr ? NGREG : 0;
    unsigned char header[kCrashDumpHeaderSize] = {};
    std::memcpy(header, kCrashDumpMagic, 8);
    Put32(header + 8, kCrashDumpVersion);
    Put32(header + 12, kCrashDumpHeaderSize);
    Put32(header + 16, static_cast<uint32_t>(facts.signal));
    Put32(header + 20, facts.code);
    Put32(header + 24, static_cast<uint32_t>(facts.signalCode));
    Put32(header + 28, registerCount);
    Put64(header + 32, facts.faultAddress);
    uintptr_t sp = 0;
    if (facts.context != nullptr) {
        Put64(header + 40, static_cast<uint64_t>(facts.context->uc_mcontext.gregs[REG_RIP]));
        sp = static_cast<uintptr_t>(facts.context->uc_mcontext.gregs[REG_RSP]);
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    Put64(header + 48, static_cast<uint64_t>(now.tv_sec));
    Put32(header + 56, static_cast<uint32_t>(::syscall(SYS_getpid)));
    Put32(header + 60, static_cast<uint32_t>(::syscall(SYS_gettid)));
    bool ok = RawWriteAll(fd, header, sizeof header);

    for (uint32_t i = 0; ok && i < registerCount; ++i) {
        unsigned char reg[8];
        Put64(reg, static_cast<uint64_t>(facts.context->uc_mcontext.gregs[i]));
        ok = RawWriteAll(fd, reg, sizeof reg);
    }
    if (ok) {
        WriteStack(fd, sp);
        WriteMaps(fd);
        BeginSection(fd, "END ");
    }
    ::syscall(SYS_close, fd);
    return true;
}

}  // namespace qrtn::platform
