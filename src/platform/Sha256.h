#pragma once
// SHA-256 and HMAC-SHA-256 through OpenSSL. A failure anywhere gives nullopt, never a digest
// of zeros.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qrtn::platform {

using Sha256Digest = std::array<uint8_t, 32>;

std::optional<Sha256Digest> Sha256(std::string_view data);
std::optional<Sha256Digest> HmacSha256(std::string_view key, std::string_view data);

// The SHA-256 of a file's bytes, read in 8192-byte blocks until end of file; nullopt when the
// file cannot be opened or read.
std::optional<Sha256Digest> Sha256File(const std::string& path);

// The same as 64 lower-case hexadecimal digits; empty on failure.
std::string Sha256FileHex(const std::string& path);

}  // namespace qrtn::platform
