/*
 * Checks P-256 signature verification, its hex parsing and the SHA-256 file digests it relies on.
 * Fixed RFC vectors and damaged copies of them cover the accepted and refused forms without
 * outside tools. The fixture then makes fresh keys and signatures with the openssl program and
 * turns its DER output into the plain hex that Verify takes, so two independent implementations
 * have to agree. File digests are compared in the same way with sha256sum.
 */
#include "platform/EcdsaP256.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <string>

#include "platform/Launcher.h"
#include "platform/Sha256.h"
#include "platform/Unicode.h"
#include "support/TempHome.h"

namespace qrtn::platform {
namespace {

// RFC 6979 A.2.5: the P-256 key and its deterministic SHA-256 signatures of "sample" and "test".
constexpr char kRfcKey[] =
    "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
// The first 64 digits are r and the last 64 are s.
constexpr char kSampleSignature[] =
    "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
    "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8";
constexpr char kTestSignature[] =
    "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367"
    "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083";
// The order n of the curve's base point.
constexpr char kOrder[] = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

// Text that does not parse and a signature that does not match both come out as false, so a
// refusal here does not tell which stage refused.
bool Verify(std::string_view keyHex, const Sha256Digest& digest, std::string_view signatureHex) {
    const auto key = P256PublicKeyFromHex(keyHex);
    const auto signature = HexToBytes(signatureHex);
    return key && signature && VerifyP256Signature(*key, digest, *signature);
}

Sha256Digest DigestOf(std::string_view text) { return *Sha256(text); }

TEST(EcdsaP256Test, RfcVectorsPassAndBadSignaturesFail) {
    const Sha256Digest sample = DigestOf("sample");
    EXPECT_TRUE(Verify(kRfcKey, sample, kSampleSignature));
    EXPECT_TRUE(Verify(kRfcKey, DigestOf("test"), kTestSignature));

    const std::string sig = kSampleSignature;
    const std::string r = sig.substr(0, 64), s = sig.substr(64);
    std::string flipped = sig;
    // Index 70 is the seventh digit of s, so r stays intact and the text remains valid hex of full
    // length.
    flipped[70] = flipped[70] == '0' ? '1' : '0';
    // ECDSA needs r and s between 1 and n - 1, so the table tries both ends, 0 and n, for each
    // number. The remaining rows break the match with the message, the length or the digits.
    const struct {
        const char* what;
        std::string signature;
    } bad[] = {
        {"the signature of another message", kTestSignature},
        {"a flipped bit", flipped},
        {"r = 0", std::string(64, '0') + s},
        {"s = 0", r + std::string(64, '0')},
        {"s = n", r + kOrder},
        {"r = n", std::string(kOrder) + s},
        {"s all ones (above n)", r + std::string(64, 'F')},
        {"126 digits", sig.substr(0, 126)},
        {"130 digits", sig + "00"},
        {"an odd count", sig.substr(0, 127)},
        {"a non-hex digit", sig.substr(0, 127) + "g"},
        {"a blank inside", sig.substr(0, 10) + " " + sig.substr(11)},
        {"empty", ""},
    };
    for (const auto& c : bad) EXPECT_FALSE(Verify(kRfcKey, sample, c.signature)) << c.what;
    // The right signature under the wrong digest, and under a key off the curve.
    EXPECT_FALSE(Verify(kRfcKey, DigestOf("samplf"), kSampleSignature));
    std::string offCurve = kRfcKey;
    // Changes the last digit of Y from 9 to 8. An X on the curve goes with at most two Y values,
    // and this is neither of them.
    offCurve[127] = offCurve[127] == '9' ? '8' : '9';
    EXPECT_FALSE(Verify(offCurve, sample, kSampleSignature));
}

TEST(EcdsaP256Test, KeyTextAndCurvePoints) {
    EXPECT_TRUE(P256PublicKeyFromHex(kRfcKey).has_value());
    EXPECT_TRUE(IsP256CurvePoint(*P256PublicKeyFromHex(kRfcKey)));
    std::string offCurve = kRfcKey;
    offCurve[127] = '8';
    // Parsing checks only the form of the text: the off-curve key still yields a value, which is
    // dereferenced here, and the curve test is a separate call.
    EXPECT_FALSE(IsP256CurvePoint(*P256PublicKeyFromHex(offCurve)));
    EXPECT_FALSE(IsP256CurvePoint(P256PublicKey{}));  // all zeros: not a point
    EXPECT_FALSE(P256PublicKeyFromHex(std::string(kRfcKey).substr(2)).has_value());
    EXPECT_FALSE(P256PublicKeyFromHex(std::string(kRfcKey) + "00").has_value());
    // The length is right at 128, so it is the last character that has to be refused.
    EXPECT_FALSE(P256PublicKeyFromHex(std::string(127, '0') + "x").has_value());
    EXPECT_EQ(HexToBytes("00aBfF"), (std::vector<std::uint8_t>{0x00, 0xab, 0xff}));
    EXPECT_EQ(HexToBytes(""), std::vector<std::uint8_t>{});
    // A sign is no hex digit, though number parsers such as strtol accept one.
    EXPECT_FALSE(HexToBytes("+1").has_value());
}

// Signatures made by the openssl command-line tool with a key made for this run.
class OpensslSignatureTest : public test::TempHomeTest {
protected:
    std::string Path(const std::string& name) const { return home.Root() + "/" + name; }

    // The key's X‖Y, from the last 65 bytes (0x04‖X‖Y) of its public DER form.
    std::string MakeKey(const std::string& name) {
        // Leaves the private key at Path(name), where the signing helpers look for it, and the
        // public half beside it with .pub added.
        EXPECT_EQ(RunProcess({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                              "-out", Path(name)}),
                  0);
        EXPECT_EQ(RunProcess({"openssl", "pkey", "-in", Path(name), "-pubout", "-outform", "DER", "-out",
                              Path(name + ".pub")}),
                  0);
        const std::string der = test::ReadFileBytes(Path(name + ".pub"));
        // Without this check the subtraction below would wrap around on a short or missing file
        // and substr would throw.
        if (der.size() < 65) return {};
        // Taking 64 bytes rather than 65 drops the 0x04 marker.
        const std::string point = der.substr(der.size() - 64);
        return LowerHexText(std::span(reinterpret_cast<const std::uint8_t*>(point.data()), point.size()));
    }

    // r‖s as hex from openssl's DER signature output.
    std::string RawSignature(const std::string& derPath) {
        const std::string der = test::ReadFileBytes(derPath);
        // d2i_ECDSA_SIG moves the pointer it is given past what it parsed, so it gets a variable
        // of its own.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
        if (!sig) return {};
        std::uint8_t raw[64];
        // DER integers carry no padding, so an r of 31 bytes must be filled with a leading zero to
        // keep s at offset 32. The numbers still belong to sig and are gone once it is freed.
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw, 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw + 32, 32);
        ECDSA_SIG_free(sig);
        return LowerHexText(raw);
    }

    // pkeyutl signs its input as the digest itself.
    std::string SignAsDigest(const std::string& key, const std::string& inputPath) {
        // The output name depends on the input alone, so signing digest.bin with a second key
        // overwrites the first signature. That is harmless because the bytes are returned as text
        // at once.
        EXPECT_EQ(RunProcess({"openssl", "pkeyutl", "-sign", "-inkey", Path(key), "-in", inputPath, "-out",
                              inputPath + ".sig"}),
                  0);
        return RawSignature(inputPath + ".sig");
    }
};

TEST_F(OpensslSignatureTest, SignatureOverTheFileDigest) {
    const std::string package = Path("package.bin");
    std::string bytes;
    // The i / 251 term shifts the pattern as it goes, so it does not simply repeat every 256 bytes
    // and a block read twice or out of order would change the digest.
    for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>(i * 7 + i / 251));
    test::WriteFileBytes(package, bytes);
    const auto digest = Sha256File(package);
    ASSERT_TRUE(digest);
    test::WriteFileBytes(Path("digest.bin"), std::string(reinterpret_cast<const char*>(digest->data()), 32));

    const std::string key = MakeKey("key.pem");
    const std::string otherKey = MakeKey("other.pem");
    // An empty or short key here means the openssl step failed, so the test stops before the
    // checks that expect false could pass for that reason.
    ASSERT_EQ(key.size(), 128u);
    const std::string good = SignAsDigest("key.pem", Path("digest.bin"));
    ASSERT_EQ(good.size(), 128u);
    EXPECT_TRUE(Verify(key, *digest, good));
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(Verify(key, *digest, upper)) << "hex digits of either case";

    std::string flipped = good;
    flipped[5] = flipped[5] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(Verify(key, *digest, flipped)) << "a flipped bit";
    EXPECT_FALSE(Verify(otherKey, *digest, good)) << "another key";
    EXPECT_FALSE(Verify(key, *digest, SignAsDigest("other.pem", Path("digest.bin")))) << "signed by another key";
    // A short file's own bytes signed in place of its digest.
    const std::string shortFile = Path("short.bin");
    // These 48 bytes are longer than a digest; ECDSA on P-256 uses only the leftmost 32 of them,
    // which are not the file's SHA-256.
    test::WriteFileBytes(shortFile, bytes.substr(0, 48));
    EXPECT_FALSE(Verify(key, *Sha256File(shortFile), SignAsDigest("key.pem", shortFile)))
        << "signature over the file bytes";
    // Hashing the file while signing it gives the same signature as signing its digest: release
    // tooling may use either. Hashing the digest once more does not.
    ASSERT_EQ(RunProcess({"openssl", "dgst", "-sha256", "-sign", Path("key.pem"), "-out", Path("file.sig"), package}),
              0);
    EXPECT_TRUE(Verify(key, *digest, RawSignature(Path("file.sig"))));
    // dgst hashes its input itself, so this signs the SHA-256 of the 32 digest bytes.
    ASSERT_EQ(RunProcess({"openssl", "dgst", "-sha256", "-sign", Path("key.pem"), "-out", Path("rehashed.sig"),
                          Path("digest.bin")}),
              0);
    EXPECT_FALSE(Verify(key, *digest, RawSignature(Path("rehashed.sig")))) << "signature over the rehashed digest";
}

TEST_F(OpensslSignatureTest, FileDigestMatchesSha256sumAcrossBlockEdges) {
    // Empty, tiny, one below, at and one above 8192 bytes, and 24593 bytes, which is three such
    // blocks and a tail of 17.
    for (const size_t size : {size_t{0}, size_t{3}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{3 * 8192 + 17}}) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
        const std::string path = Path("f" + std::to_string(size));
        test::WriteFileBytes(path, bytes);
        ASSERT_EQ(RunProcess({"sha256sum", path}, "", path + ".sum"), 0);
        // sha256sum prints 64 hex digits and then the file name, which is cut off here.
        const std::string expected = test::ReadFileBytes(path + ".sum").substr(0, 64);
        EXPECT_EQ(Sha256FileHex(path), expected) << size << " bytes";
        EXPECT_EQ(Sha256File(path), Sha256(bytes)) << size << " bytes";
    }
    EXPECT_EQ(Sha256FileHex(Path("f3")).size(), 64u);
    // FIPS 180-4's "abc".
    test::WriteFileBytes(Path("abc"), "abc");
    EXPECT_EQ(Sha256FileHex(Path("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256FileHex(Path("missing")), "");
    EXPECT_FALSE(Sha256File(home.Root()).has_value()) << "a folder is not a file";
}

}  // namespace
}  // namespace qrtn::platform
