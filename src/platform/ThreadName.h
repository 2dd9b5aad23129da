#pragma once
// Thread names as tools (top, gdb, crash reports) show them.
#include <pthread.h>

#include <string>
#include <string_view>
#include <vector>

namespace qrtn::platform {

// Linux keeps at most 15 bytes of a thread's name; longer names are cut there. A refusal is
// ignored: the name is only a help for whoever looks at the process.
void NameThread(pthread_t thread, std::string_view name) noexcept;

// The calling thread's name; empty when it cannot be read.
std::string CurrentThreadName();

// The names of the process's other threads (all but the calling one), from /proc.
std::vector<std::string> OtherThreadNames();

}  // namespace qrtn::platform
