/*
 * Turns 16 random bytes into the text of a version 4 UUID, or gives an empty string when the bytes
 * cannot be had.
 */
#include "platform/Uuid.h"

#include <cstdint>
#include <cstddef>

#include "platform/Random.h"

namespace qrtn::platform {

std::string GenerateUuidV4() {
    std::uint8_t bytes[16];
    if (!FillRandomBytes(bytes)) return std::string();
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give 32 digits plus 4 dashes, the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace qrtn::platform
