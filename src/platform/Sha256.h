#pragma once
// SHA-256 and HMAC-SHA-256 through OpenSSL. A failure anywhere gives nullopt, never a digest
// of zeros.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qrtn::platform {

using Sha256Digest = std::array<uint8_t, 32>;

std::optional<Sha256Digest> Sha256(std::string_view data);
std::optional<Sha256Digest> HmacSha256(std::string_view key, std::string_view data);

}  // namespace qrtn::platform
