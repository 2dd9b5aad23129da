/*
 * Counts the calling thread's allowed cores, with 1 as the floor.
 */
#include "support/MachineSize.h"

#include <sched.h>

namespace qrtn::test {

int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails where the kernel's mask outgrows cpu_set_t.
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

}  // namespace qrtn::test
