/*
 * Gathers facts about the machine from system calls, from CPUID and from small text files under
 * /proc, /sys and /etc. ReadText turns an unreadable file into empty text, so the parsers behind
 * it treat "missing" and "empty" alike and answer with an empty string or nullopt. QueryMemory
 * starts from sysinfo, replaces the free figure with the kernel's estimate from /proc/meminfo when
 * there is one, and then caps it by the room under the cgroup limit. Nothing is cached: a call
 * reads its sources afresh.
 */
#include "platform/SystemFacts.h"

#include <cpuid.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/FileRead.h"

namespace qrtn::platform {
namespace {

// A small text file read whole; empty when it cannot be read.
std::string ReadText(const char* path) {
    std::string text;
    if (!ReadSmallFile(path, 1024 * 1024, text)) text.clear();
    return text;
}

std::string Trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(blanks);
    return std::string(s.substr(first, last - first + 1));
}

// Room left under this process's cgroup v2 memory limit; nothing when no limit applies or it
// cannot be read.
std::optional<uint64_t> CgroupMemoryRoom() {
    const std::string membership = ReadText("/proc/self/cgroup");
    // The unified hierarchy's line is "0::<path>".
    size_t at = membership.rfind("\n0::");
    // rfind with position 0 tests just the start of the text, which catches a "0::" on the first
    // line. Otherwise at points to the newline before the match, and at + 1 steps over it.
    at = membership.rfind("0::", 0) == 0 ? 0 : at == std::string::npos ? at : at + 1;
    if (at == std::string::npos) return std::nullopt;
    const size_t end = membership.find('\n', at);
    // The path begins 3 characters after at, and "- 3" keeps the newline out of the length:
    // "0::/a/b" gives /sys/fs/cgroup/a/b. The root group "/" leaves a trailing slash, which the
    // next loop removes.
    std::string folder = "/sys/fs/cgroup" + membership.substr(at + 3, end == std::string::npos ? end : end - at - 3);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return CgroupRoomFromFiles(ReadText((folder + "/memory.max").c_str()),
                              ReadText((folder + "/memory.current").c_str()),
                              ReadText((folder + "/memory.stat").c_str()));
}

// The digit check comes before the conversion because strtoull alone accepts a sign and stops
// quietly at the first stray character. The word "max" therefore gives nullopt, which callers read
// as no limit.
std::optional<unsigned long long> ParseCount(std::string_view text) {
    const std::string value = Trim(text);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // strtoull reports overflow through errno and does not reset it on success, so an old ERANGE
    // would spoil a good value.
    errno = 0;
    const unsigned long long n = std::strtoull(value.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return n;
}

}  // namespace

std::optional<uint64_t> CgroupRoomFromFiles(std::string_view max, std::string_view current, std::string_view stat) {
    const std::optional<unsigned long long> limit = ParseCount(max);
    std::optional<unsigned long long> used = ParseCount(current);
    if (!limit || !used) return std::nullopt;
    // Page cache the kernel reclaims before the limit bites is not taken.
    std::istringstream lines{std::string(stat)};
    for (std::string key; lines >> key;) {
        std::string value;
        if (!(lines >> value)) break;
        if (key != "inactive_file") continue;
        // The min keeps the unsigned subtraction from wrapping when the cache figure is larger
        // than the usage, as it can be when the two files are read at different moments.
        if (const std::optional<unsigned long long> cache = ParseCount(value))
            *used -= std::min(*used, *cache);
        break;
    }
    // With a limit of 1000, usage of 700 and 200 of inactive file cache, used becomes 500 and the
    // room is 500. Usage at or above the limit gives 0 instead of wrapping.
    return *limit > *used ? static_cast<uint64_t>(*limit - *used) : 0;
}

std::string KernelRelease() {
    struct utsname names {};
    if (::uname(&names) != 0) return {};
    return names.release;
}

std::string PrettyNameFromOsRelease(std::string_view text) {
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // 12 is the length of "PRETTY_NAME=".
        std::string value = Trim(std::string_view(line).substr(12));
        // Shell-style quoting: one pair of quotes, backslash escapes inside double quotes.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const bool doubleQuoted = value.front() == '"';
            value = value.substr(1, value.size() - 2);
            if (doubleQuoted) {
                std::string out;
                for (size_t i = 0; i < value.size(); ++i) {
                    // The backslash is skipped and the character after it is taken literally, so
                    // \" becomes a plain quote. A backslash at the very end has nothing to escape
                    // and is kept.
                    if (value[i] == '\\' && i + 1 < value.size()) ++i;
                    out.push_back(value[i]);
                }
                value = out;
            }
        }
        return value;
    }
    return {};
}

std::string OsPrettyName() {
    std::string text = ReadText("/etc/os-release");
    if (text.empty()) text = ReadText("/usr/lib/os-release");
    return PrettyNameFromOsRelease(text);
}

std::optional<std::string> CpuBrandBytes() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 0x80000000 returns the highest extended leaf in eax. The brand needs the three leaves
    // up to 0x80000004, each giving 16 of the 48 bytes.
    if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000004u) return std::nullopt;
    std::string brand(48, '\0');
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __get_cpuid(0x80000002u + leaf, &eax, &ebx, &ecx, &edx);
        // The text runs through the registers in this order; any padding or NUL bytes stay in the
        // result.
        const unsigned regs[4] = {eax, ebx, ecx, edx};
        std::memcpy(brand.data() + 16 * leaf, regs, sizeof regs);
    }
    return brand;
}

int LogicalProcessorCount() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

int UsableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the kernel's mask is larger than cpu_set_t; the online count below then
    // stands in.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 0;
}

std::optional<MemoryFacts> QueryMemory() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return std::nullopt;
    MemoryFacts facts;
    // sysinfo counts memory in blocks of mem_unit bytes; a zero unit is taken as single bytes.
    const uint64_t unit = info.mem_unit > 0 ? info.mem_unit : 1;
    facts.totalBytes = static_cast<uint64_t>(info.totalram) * unit;
    facts.availableBytes = (static_cast<uint64_t>(info.freeram) + info.bufferram) * unit;
    // The kernel's own estimate also counts the page cache that can be dropped.
    std::istringstream meminfo(ReadText("/proc/meminfo"));
    for (std::string key; meminfo >> key;) {
        unsigned long long kib = 0;
        // A line that does not fit the "key number" form ends the search, and the sysinfo figure
        // stays.
        if (!(meminfo >> kib)) break;
        if (key == "MemAvailable:") {
            facts.availableBytes = static_cast<uint64_t>(kib) * 1024;
            break;
        }
        meminfo.ignore(64, '\n');
    }
    // The cap applies to the available figure alone; totalBytes remains that of the whole machine.
    if (const std::optional<uint64_t> room = CgroupMemoryRoom())
        facts.availableBytes = std::min(facts.availableBytes, *room);
    return facts;
}

std::string RawMachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const std::string id = Trim(ReadText(path));
        if (!id.empty()) return id;
    }
    return {};
}

}  // namespace qrtn::platform
