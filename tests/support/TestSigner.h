#pragma once
// Signing packages in tests: a P-256 key made for the run (never stored), whose public half the
// test configures as the update key, signing digests as given (not hashed again).
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/Sha256.h"
#include "platform/Unicode.h"

namespace qrtn::test {

class TestSigner {
public:
    TestSigner() : key_(EVP_EC_gen("P-256")) {}
    ~TestSigner() { EVP_PKEY_free(key_); }
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    std::string PublicHex() const {
        std::uint8_t point[65];
        std::size_t length = 0;
        if (EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &length) != 1 ||
            length != 65)
            return {};
        return platform::LowerHexText(std::span<const std::uint8_t>(point + 1, 64));
    }

    std::string SignHex(const platform::Sha256Digest& digest) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
        std::uint8_t der[80];
        std::size_t derLength = sizeof der;
        const bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
                        EVP_PKEY_sign(ctx, der, &derLength, digest.data(), digest.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        if (!ok) return {};
        const unsigned char* p = der;
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLength));
        if (sig == nullptr) return {};
        std::uint8_t raw[64];
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw, 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw + 32, 32);
        ECDSA_SIG_free(sig);
        return platform::LowerHexText(raw);
    }

private:
    EVP_PKEY* key_;
};

// The signature hex of data's SHA-256 digest.
inline std::string SignBytesHex(const TestSigner& signer, std::string_view data) {
    const auto digest = platform::Sha256(data);
    return digest ? signer.SignHex(*digest) : std::string();
}

}  // namespace qrtn::test
