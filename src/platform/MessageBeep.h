#pragma once
// The error sound of a refused input. There is no sound card to play it on, so it only counts:
// tests read the count to see that a refusal was signalled. Interface thread.
#include <cstdint>

namespace qrtn::platform {

void MessageBeep();
// How many beeps the process has made.
std::uint64_t MessageBeepCount();

}  // namespace qrtn::platform
