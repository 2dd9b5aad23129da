#pragma once
// Random (version 4) UUIDs for chain identities.
#include <string>

namespace qrtn::platform {

// Lower-case 8-4-4-4-12 text of a version-4 UUID from the kernel's random source; empty when
// no random bytes could be had.
std::string GenerateUuidV4();

}  // namespace qrtn::platform
