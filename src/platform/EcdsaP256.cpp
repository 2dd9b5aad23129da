/*
 * Turns hexadecimal text into bytes and P-256 public keys, and verifies raw 64-byte signatures
 * with OpenSSL. VerifyP256Signature range-checks both halves of the signature, re-encodes them as
 * DER, builds the key through ImportKey and hands all of it to EVP. IsP256CurvePoint relies on the
 * same ImportKey, so both accept exactly the same keys. No state is kept between calls, and a
 * failed step ends in an empty result or false.
 */
#include "platform/EcdsaP256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include <memory>

#include "platform/Unicode.h"

namespace qrtn::platform {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;

// The key from 0x04‖X‖Y; OpenSSL refuses a point that is not on the curve.
PkeyPtr ImportKey(const P256PublicKey& key) {
    unsigned char encoded[65];
    encoded[0] = 0x04;  // uncompressed point
    std::copy(key.begin(), key.end(), encoded + 1);
    char group[] = "prime256v1";
    // The parameters only point at group and encoded, so both must stay alive until
    // EVP_PKEY_fromdata has run. Length 0 makes OpenSSL measure the group name itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded),
        OSSL_PARAM_construct_end()};
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return PkeyPtr();
    PkeyPtr pkey(raw);
    PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return PkeyPtr();
    return pkey;
}

// One coordinate of the signature as a number in 1..n-1, else null.
BnPtr SignatureScalar(std::span<const std::uint8_t> bytes, const BIGNUM* order) {
    // The bytes are read as a big-endian number, so leading zeros are harmless.
    BnPtr value(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!value || BN_is_zero(value.get()) || BN_cmp(value.get(), order) >= 0) return BnPtr();
    return value;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> HexToBytes(std::string_view hex) {
    // Empty text passes this test and gives an empty vector, not nullopt.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigitValue(hex[i]);
        const int low = HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "a7" high is 10 and low is 7, giving 160 + 7 = 167.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::optional<P256PublicKey> P256PublicKeyFromHex(std::string_view hex) {
    // Exactly 128 digits make 64 bytes, so the copy below fills the key without running past its
    // end.
    if (hex.size() != 128) return std::nullopt;
    const auto bytes = HexToBytes(hex);
    if (!bytes) return std::nullopt;
    P256PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool IsP256CurvePoint(const P256PublicKey& key) { return ImportKey(key) != nullptr; }

bool VerifyP256Signature(const P256PublicKey& key, const Sha256Digest& digest,
                         std::span<const std::uint8_t> signature) {
    if (signature.size() != 64) return false;
    const GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!group) return false;
    // The order belongs to group and must not be freed here; group has to outlive its use.
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    BnPtr r = SignatureScalar(signature.first(32), order);
    BnPtr s = SignatureScalar(signature.last(32), order);
    if (!r || !s) return false;
    SigPtr sig(ECDSA_SIG_new());
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. Releasing them earlier would leak
    // them on failure, and keeping them afterwards would free them twice.
    if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
    r.release();  // owned by sig now
    s.release();
    unsigned char* der = nullptr;
    // EVP_PKEY_verify expects DER rather than the raw pair. Because der starts as null, OpenSSL
    // allocates the buffer, which derOwner then frees.
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0) return false;
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(
        der, [](unsigned char* p) { OPENSSL_free(p); });
    const PkeyPtr pkey = ImportKey(key);
    if (!pkey) return false;
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    // Verification gives 0 for a mismatch and a negative value for some errors, so only 1 may
    // count as valid.
    return context && EVP_PKEY_verify_init(context.get()) == 1 &&
           EVP_PKEY_verify(context.get(), der, static_cast<size_t>(derLength), digest.data(), digest.size()) == 1;
}

}  // namespace qrtn::platform
