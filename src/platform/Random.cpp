/*
 * Fills buffers from getrandom, and formats such bytes as hexadecimal text.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "platform/Unicode.h"

namespace qrtn::platform {

bool FillRandomBytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may deliver fewer bytes than asked, so each round continues at done. An empty
        // span succeeds without a call.
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string RandomLowerHex(std::size_t byteCount) {
    std::vector<std::uint8_t> bytes(byteCount);
    if (!FillRandomBytes(bytes)) return std::string();
    return LowerHexText(bytes);
}

}  // namespace qrtn::platform
