#include "core/Log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/Text.h"
#include "platform/FileWrite.h"
#include "platform/KnownFolders.h"
#include "platform/UniqueFd.h"

namespace qrtn {
namespace {

constexpr size_t kCrashPathCapacity = 4096;
constexpr size_t kFlushThreshold = 64 * 1024;
const std::string kRule(40, '=');

struct LogState {
    std::mutex mutex;
    std::atomic<int> threshold{1};
    bool initialized = false;
    int fd = -1;
    std::string pending;  // the stream's buffer: lines below ERROR wait here
    std::string logPath;
    char crashLogPath[kCrashPathCapacity] = {};
    time_t stampSecond = -1;  // second of the cached timestamp prefix
    std::string stampPrefix;
};

// Never destroyed, so that code running during static destruction can still log safely.
LogState& State() {
    static LogState* state = new LogState();
    return *state;
}

void FlushLocked(LogState& s) {
    // A failing disk loses lines without any report.
    if (s.fd >= 0 && !s.pending.empty()) platform::WriteAllBytes(s.fd, s.pending);
    s.pending.clear();
}

// The file keeps CR LF line ends, as a text-mode stream wrote them.
void AppendWithCrLf(std::string& out, std::string_view text) {
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
        out.append(text.substr(start, nl - start));
        out.append("\r\n");
        start = nl + 1;
    }
    out.append(text.substr(start));
}

std::string FormatStamp(time_t seconds, int millis, LogState* cache) {
    char ms[16];
    std::snprintf(ms, sizeof ms, ".%03d", millis);
    if (cache != nullptr && cache->stampSecond == seconds) return cache->stampPrefix + ms;
    struct tm local {};
    localtime_r(&seconds, &local);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    std::string prefix(buf, n);
    if (cache != nullptr) {
        cache->stampSecond = seconds;
        cache->stampPrefix = prefix;
    }
    return prefix + ms;
}

std::string TimestampNow(LogState* cache) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FormatStamp(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000), cache);
}

const char* LevelTag(int level) {
    switch (level) {
        case 0: return "DEBUG";
        case 1: return "INFO ";
        case 2: return "WARN ";
        case 3: return "ERROR";
        case 4: return "CRIT ";
        default: return "?????";
    }
}

void FlushAtExit() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    FlushLocked(s);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.initialized = false;
}

// Creates the log under a name nobody has: "<stem>.log", else "<stem>_2.log", "<stem>_3.log" ...,
// so that two copies started in the same second never write into one file. The file stays
// locked for the run, which tells the pruning of other copies that it is in use. Returns -1
// when the folder cannot take a new file.
int CreateOwnLog(const std::string& stem, std::string& path) {
    constexpr int kMaxSuffix = 1000;
    int removedUnderUs = 0;
    for (int n = 1; n <= kMaxSuffix; ++n) {
        path = n == 1 ? stem + ".log" : stem + "_" + std::to_string(n) + ".log";
        platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // A file system without locks still gets its log, only without the protection.
        int locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR) locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        // Another copy's pruning may have removed the name between the create and the lock.
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && st.st_nlink == 0 && ++removedUnderUs < 8) {
            --n;
            continue;
        }
        return fd.Release();
    }
    path.clear();
    return -1;
}

// A lock that cannot be taken means a running copy of the program still writes that log.
bool IsLogInUse(int fd) {
    int locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR) locked = ::flock(fd, LOCK_EX | LOCK_NB);
    return locked != 0 && errno == EWOULDBLOCK;
}

}  // namespace

void Log(int level, std::string_view text) {
    LogState& s = State();
    if (level < s.threshold.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(s.mutex);
    if (!s.initialized || s.fd < 0) return;
    std::string& out = s.pending;
    out.push_back('[');
    out.append(TimestampNow(&s));
    out.append("] ");
    out.append(LevelTag(level));
    out.append(" | ");
    AppendWithCrLf(out, text);
    out.append("\r\n");
    if (level > 2 || out.size() >= kFlushThreshold) FlushLocked(s);
}

bool IsLogLevelEnabled(int level) {
    return level >= State().threshold.load(std::memory_order_relaxed);
}

std::string LoggableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

void SetLogLevel(int level) {
    State().threshold.store(level, std::memory_order_relaxed);
}

std::string FormatLogTimestamp() {
    return TimestampNow(nullptr);
}

std::string GetLogsFolder() {
    const auto base = platform::LocalAppDataFolder();
    if (!base) return {};
    const std::string folder = *base + "/Quarrytone/Logs";
    platform::CreateFolders(folder);
    return folder;
}

std::string GetTempAppFolder() {
    const auto temp = platform::TempFolder();
    if (!temp) return {};
    const std::string folder = *temp + "/Quarrytone";
    platform::CreateFolders(folder);
    return folder;
}

void PruneOldLogs(const std::string& folder, int keep) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) return;
    struct Entry {
        std::int64_t modified = 0;  // nanoseconds
        std::u16string name;  // without a copy number
        long copy = 1;        // "_2" of a second copy started in the same second, ...
        fs::path path;
    };
    std::vector<Entry> logs;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path& p = it->path();
        // extension() treats a name whose only dot leads (".log") as having none.
        if (p.filename().extension() != ".log") continue;
        // An entry whose status cannot be read (a dangling link) is no log: the rest still count.
        std::error_code statusError;
        const fs::file_status st = fs::status(p, statusError);
        if (statusError || !fs::is_regular_file(st)) continue;
        struct stat info {};
        const std::int64_t modified =
            ::stat(p.c_str(), &info) == 0
                ? static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec
                : 0;
        std::string name = p.string();
        name.resize(name.size() - 4);
        long copy = 1;
        const size_t mark = name.find_last_of('_');
        if (mark != std::string::npos && mark + 1 < name.size() && name.size() - mark <= 7 &&
            name.find_first_not_of("0123456789", mark + 1) == std::string::npos) {
            copy = std::stol(name.substr(mark + 1));
            name.resize(mark);
        }
        logs.push_back({modified, Utf8ToWide(name), copy, p});
    }
    if (ec) return;
    if (static_cast<long>(logs.size()) < keep) return;
    // Oldest first by the last write: names alone misorder "_10" before "_2", and a name freed
    // by pruning is taken again by the next copy started in that second.
    std::sort(logs.begin(), logs.end(), [](const Entry& a, const Entry& b) {
        if (a.modified != b.modified) return a.modified < b.modified;
        return a.name != b.name ? a.name < b.name : a.copy < b.copy;
    });
    const size_t remove = logs.size() - static_cast<size_t>(std::max(keep, 0)) + 1;
    size_t removed = 0;
    for (size_t i = 0; removed < remove && i < logs.size(); ++i) {
        // The lock is held while the name is removed, so the copy that owns it cannot be
        // starting to write it at that moment. A log that cannot be opened is removed anyway.
        const platform::UniqueFd fd(::open(logs[i].path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd.valid() && IsLogInUse(fd.get())) continue;
        if (!fs::remove(logs[i].path, ec) || ec) return;
        ++removed;
    }
}

void InitLogging() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.initialized) return;
    static std::once_flag atExitOnce;
    std::call_once(atExitOnce, [] { std::atexit(FlushAtExit); });

    const std::string folder = GetLogsFolder();
    PruneOldLogs(folder, 10);

    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char name[64];
    const size_t n = std::strftime(name, sizeof name, "quarrytone_%Y-%m-%d_%H-%M-%S", &local);
    const std::string stem(name, n);

    if (s.fd >= 0) ::close(s.fd);
    s.pending.clear();
    // The log lives in the data folder only: a folder that cannot take it means a run without
    // a log file, never a file in whatever folder the program was started from.
    s.logPath.clear();
    s.fd = folder.empty() ? -1 : CreateOwnLog(folder + "/" + stem, s.logPath);
    if (s.fd < 0) s.logPath.clear();
    if (s.logPath.size() < kCrashPathCapacity)
        std::memcpy(s.crashLogPath, s.logPath.c_str(), s.logPath.size() + 1);
    else
        s.crashLogPath[0] = '\0';
    if (s.fd < 0) return;

    s.initialized = true;
    const std::string stamp = TimestampNow(&s);
    s.pending += "\r\n" + kRule + "\r\nSession started: " + stamp + "\r\nLog file: ";
    AppendWithCrLf(s.pending, s.logPath);
    s.pending += "\r\n" + kRule + "\r\n";
    FlushLocked(s);
}

void ShutdownLogging() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.initialized) return;
    if (s.fd >= 0) {
        s.pending += "\r\n" + kRule + "\r\nSession ended: " + TimestampNow(&s) + "\r\n" + kRule + "\r\n";
        FlushLocked(s);
        ::close(s.fd);
    }
    s.fd = -1;
    s.pending.clear();
    s.initialized = false;
}

std::string GetLogPath() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    return s.logPath;
}

std::string FlushLogForCopy() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.initialized || s.fd < 0) return {};
    FlushLocked(s);
    return s.logPath;
}

const char* GetCrashLogPath() {
    return State().crashLogPath;
}

}  // namespace qrtn
