#include "support/RealtimeGuard.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
// Provided by the sanitizer runtimes; absent (null) in plain builds.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
}

namespace qrtn::test {

namespace {

constexpr int kMaxRecords = 16;
constexpr int kMaxFrames = 24;

struct Record {
    const char* call;
    int depth;
    void* frames[kMaxFrames];
};

// Plain thread-local data (no constructor), so reading it never allocates.
struct ThreadMark {
    bool marked;
    bool recording;  // inside Note: calls made while recording are not breaches
    int count;
    int lost;
    Record records[kMaxRecords];
};

thread_local ThreadMark tMark;

void Note(const char* call) {
    ThreadMark& mark = tMark;
    if (!mark.marked || mark.recording) return;
    mark.recording = true;
    if (mark.count < kMaxRecords) {
        Record& r = mark.records[mark.count++];
        r.call = call;
        r.depth = backtrace(r.frames, kMaxFrames);
    } else {
        ++mark.lost;
    }
    mark.recording = false;
}

void MallocHook(const volatile void*, std::size_t) { Note("malloc"); }
void FreeHook(const volatile void*) { Note("free"); }

bool InstallHooks() {
    // backtrace() loads its unwinder on first use, which allocates: do that now.
    void* warm[2];
    backtrace(warm, 2);
    if (__sanitizer_install_malloc_and_free_hooks == nullptr) return false;
    return __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook) != 0;
}

bool HooksInstalled() {
    static const bool installed = InstallHooks();
    return installed;
}

// The next definition of an interposed call. A sanitizer's interceptor comes first; when the
// next one is libc's own, the versioned lookup avoids old compatibility symbols (the condition
// variable calls have two versions).
template <typename Fn>
Fn Next(const char* name, const char* version = nullptr) {
    // A sanitizer that intercepts the call keeps its interceptor in the program itself, under the
    // name this file takes over; RTLD_NEXT would skip it, and ThreadSanitizer would then see
    // unlocks of mutexes it never saw locked. Its exported "__interceptor_" name reaches it.
    char wrapped[64] = "__interceptor_";
    if (std::strlen(name) < sizeof(wrapped) - std::strlen(wrapped)) {
        std::strcat(wrapped, name);
        if (void* interceptor = dlsym(RTLD_DEFAULT, wrapped)) return reinterpret_cast<Fn>(interceptor);
    }
    void* symbol = dlsym(RTLD_NEXT, name);
    Dl_info info{};
    if (version != nullptr && symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fname != nullptr &&
        std::strstr(info.dli_fname, "libc.so") != nullptr) {
        if (void* versioned = dlvsym(RTLD_NEXT, name, version)) symbol = versioned;
    }
    return reinterpret_cast<Fn>(symbol);
}

std::vector<RealtimeViolation> Collect() {
    ThreadMark& mark = tMark;
    std::vector<RealtimeViolation> out;
    for (int i = 0; i < mark.count; ++i) {
        RealtimeViolation v;
        v.call = mark.records[i].call;
        std::unique_ptr<char*, decltype(&std::free)> symbols(
            backtrace_symbols(mark.records[i].frames, mark.records[i].depth), &std::free);
        for (int f = 0; symbols && f < mark.records[i].depth; ++f) v.backtrace += std::string("  ") + symbols.get()[f] + "\n";
        out.push_back(std::move(v));
    }
    if (mark.lost > 0) out.push_back({"(" + std::to_string(mark.lost) + " more)", ""});
    mark.count = 0;
    mark.lost = 0;
    return out;
}

}  // namespace

bool RealtimeGuardSeesAllocations() { return HooksInstalled(); }

RealtimeScope::RealtimeScope() {
    HooksInstalled();
    tMark.count = 0;
    tMark.lost = 0;
    tMark.marked = true;
}

std::vector<RealtimeViolation> RealtimeScope::TakeViolations() {
    tMark.marked = false;
    active_ = false;
    return Collect();
}

RealtimeScope::~RealtimeScope() {
    if (!active_) return;
    tMark.marked = false;
    for (const RealtimeViolation& v : Collect())
        ADD_FAILURE() << "real-time breach on a marked thread: " << v.call << "\n" << v.backtrace;
}

}  // namespace qrtn::test

// Interposed calls: they note a breach when the calling thread is marked, then go on to the next
// definition (the sanitizer's interceptor or libc).
using qrtn::test::Next;
using qrtn::test::Note;

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* m) {
    static const auto next = Next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    Note("pthread_mutex_lock");
    return next(m);
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    static const auto next = Next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait", "GLIBC_2.3.2");
    Note("pthread_cond_wait");
    return next(c, m);
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    static const auto next = Next<int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)>(
        "pthread_cond_timedwait", "GLIBC_2.3.2");
    Note("pthread_cond_timedwait");
    return next(c, m, t);
}

int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t) {
    static const auto next =
        Next<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*)>("pthread_cond_clockwait");
    Note("pthread_cond_clockwait");
    return next(c, m, clock, t);
}

int nanosleep(const struct timespec* req, struct timespec* rem) {
    static const auto next = Next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    Note("nanosleep");
    return next(req, rem);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
    static const auto next = Next<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep");
    Note("clock_nanosleep");
    return next(clock, flags, req, rem);
}

int usleep(useconds_t us) {
    static const auto next = Next<int (*)(useconds_t)>("usleep");
    Note("usleep");
    return next(us);
}

}  // extern "C"

namespace {
// The mode argument of open and openat, present only when the flags create a file.
mode_t CreationMode(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0; }
}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = CreationMode(flags, args);
    va_end(args);
    Note("open");
    return next(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = CreationMode(flags, args);
    va_end(args);
    Note("openat");
    return next(dir, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
    static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
    Note("read");
    return next(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    Note("write");
    return next(fd, buffer, count);
}

int fsync(int fd) {
    static const auto next = Next<int (*)(int)>("fsync");
    Note("fsync");
    return next(fd);
}

}  // extern "C"
