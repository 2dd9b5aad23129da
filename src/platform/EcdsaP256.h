#pragma once
// ECDSA on the curve P-256 over a SHA-256 digest, through OpenSSL: the check that a downloaded
// package was signed by the holder of the update key. Only verification lives here; no private
// key is ever handled by the program.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/Sha256.h"

namespace qrtn::platform {

// A public key as its two coordinates X and Y, 32 big-endian bytes each.
using P256PublicKey = std::array<std::uint8_t, 64>;

// Pairs of hexadecimal digits (either case) as bytes; nullopt for an odd count or any other
// character.
std::optional<std::vector<std::uint8_t>> HexToBytes(std::string_view hex);

// X‖Y from exactly 128 hexadecimal digits; nullopt for any other text. Says nothing about the
// point; see IsP256CurvePoint.
std::optional<P256PublicKey> P256PublicKeyFromHex(std::string_view hex);

// True when X‖Y is a point of the curve that OpenSSL accepts as a public key.
bool IsP256CurvePoint(const P256PublicKey& key);

// True when signature (r‖s, 32 big-endian bytes each, r and s in 1..n-1) is a valid ECDSA
// signature of the 32-byte digest under key. The digest is verified as given, not hashed again.
// Any other length, a key off the curve or a failure inside OpenSSL gives false.
bool VerifyP256Signature(const P256PublicKey& key, const Sha256Digest& digest,
                         std::span<const std::uint8_t> signature);

}  // namespace qrtn::platform
