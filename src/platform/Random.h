#pragma once
// Random bytes from the kernel's generator, for identifiers that must not repeat or be guessed
// (UUIDs, event ids, multipart boundaries, request ids). There is no weaker fallback: a caller
// whose generator fails goes without.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qrtn::platform {

// Fills every byte; false when the generator fails (the bytes are then unspecified).
bool FillRandomBytes(std::span<std::uint8_t> out);

// byteCount random bytes as lower-case hexadecimal, two digits per byte; empty on failure.
std::string RandomLowerHex(std::size_t byteCount);

}  // namespace qrtn::platform
