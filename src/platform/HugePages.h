#pragma once
// Large sample buffers (a whole track is hundreds of megabytes, written once from start to end)
// take far fewer page faults on their first touch when they sit on huge pages.
#include <cstddef>
#include <string>
#include <vector>

namespace qrtn::platform {

// Reserves room for count floats and asks the kernel for huge pages over it; the size is
// unchanged. The advice is a hint: refused or not, the reservation stands. Throws as reserve does.
void ReserveOnHugePages(std::vector<float>& buffer, std::size_t count);
// The same for a text that grows to many megabytes (a project file).
void ReserveOnHugePages(std::string& text, std::size_t bytes);

}  // namespace qrtn::platform
