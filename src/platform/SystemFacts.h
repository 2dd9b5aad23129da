#pragma once
// Facts about the machine for bug reports: kernel and distribution, processor, memory and a
// stable machine identifier. Every call has a fallback and none of them logs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qrtn::platform {

// The kernel release from uname ("6.1.0-18-amd64"); empty when uname fails.
std::string KernelRelease();

// PRETTY_NAME of /etc/os-release (else /usr/lib/os-release), unquoted; empty when missing.
std::string OsPrettyName();

// PRETTY_NAME out of an os-release text, unquoted and unescaped; empty when missing.
std::string PrettyNameFromOsRelease(std::string_view text);

// The processor's 48-byte brand string as CPUID reports it; nullopt when the processor has
// no brand string.
std::optional<std::string> CpuBrandBytes();

// Logical processors online (at least 1).
int LogicalProcessorCount();

// Processors this process may run on (its affinity mask, so a CI cpuset counts), else those
// online; 0 when neither is known.
int UsableProcessorCount();

struct MemoryFacts {
    uint64_t totalBytes = 0;
    // MemAvailable (free plus what the page cache can give back), less when this process's
    // cgroup v2 limit leaves less room.
    uint64_t availableBytes = 0;
};

// nullopt when the system will not say.
std::optional<MemoryFacts> QueryMemory();

// Room under a cgroup v2 limit from the texts of memory.max, memory.current and memory.stat:
// the limit less the usage, the reclaimable "inactive_file" cache not counted as used; 0 when
// nothing is left; nullopt for no limit ("max") or unreadable values. stat may be empty.
std::optional<uint64_t> CgroupRoomFromFiles(std::string_view max, std::string_view current, std::string_view stat);

// /etc/machine-id, else /var/lib/dbus/machine-id, trimmed; empty when neither is readable.
std::string RawMachineId();

}  // namespace qrtn::platform
