/*
 * Computes digests with OpenSSL, either in one step from memory or block by block from a file.
 * Each function checks every library result and the reported length before it hands out a digest.
 * Sha256FileHex only formats what Sha256File returns.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "platform/UniqueFd.h"
#include "platform/Unicode.h"

namespace qrtn::platform {

std::optional<Sha256Digest> Sha256(std::string_view data) {
    // The deleter frees the context on each return path, including the early failures.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context) return std::nullopt;
    Sha256Digest digest{};
    unsigned int length = 0;
    // The steps must run in this order, and || stops at the first that fails, so no later step
    // works on a context in a bad state.
    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
        return std::nullopt;
    return digest;
}

std::optional<Sha256Digest> HmacSha256(std::string_view key, std::string_view data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
             data.size(), digest.data(), &length) == nullptr ||
        length != digest.size())
        return std::nullopt;
    return digest;
}

std::optional<Sha256Digest> Sha256File(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    // A fixed block keeps memory use constant whatever the file's size.
    unsigned char block[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0) {
            // An interrupted read has consumed nothing, so it is simply repeated.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // An empty file arrives here at once and gets the digest of zero bytes, not nullopt.
        if (n == 0) break;
        if (EVP_DigestUpdate(context.get(), block, static_cast<size_t>(n)) != 1) return std::nullopt;
    }
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
        return std::nullopt;
    return digest;
}

std::string Sha256FileHex(const std::string& path) {
    const auto digest = Sha256File(path);
    return digest ? LowerHexText(*digest) : std::string();
}

}  // namespace qrtn::platform
