/*
 * Checks how four server addresses and the update signing key are read from the settings: the
 * built-in defaults first, then stored values good and bad. The tests put raw text in with
 * Settings::SetString and read it through the typed getters, and the refusals show up when the
 * getter runs. A refused value yields the built-in one plus a log line naming the key, while an
 * accepted one comes back in normal form. The fixture is the temp-home one, and the tests rely on
 * starting with nothing stored.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/Settings.h"
#include "platform/EcdsaP256.h"
#include "platform/Sha256.h"
#include "platform/Unicode.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using SettingsServersTest = test::TempHomeTest;

struct ServerKey {
    const char* key;
    std::function<std::string()> get;
};

// The names must match the keys the getters read under "Online": the tests store under them and
// also look for them in the log.
const ServerKey kServerKeys[] = {
    {"UpdateBaseUrl", Settings::GetUpdateBaseUrl},
    {"StatsPrimaryUrl", Settings::GetStatsPrimaryUrl},
    {"StatsFallbackUrl", Settings::GetStatsFallbackUrl},
    {"BugReportUrl", Settings::GetBugReportUrl},
};

TEST_F(SettingsServersTest, DefaultsAreHttpsHostsUnderTheReservedDomain) {
    for (const auto& k : kServerKeys) {
        const std::string url = k.get();
        // rfind with position 0 can match only at index 0, so this is a plain prefix test.
        EXPECT_EQ(url.rfind("https://", 0), 0u) << k.key;
        EXPECT_TRUE(url.ends_with(".invalid")) << k.key << ": " << url;
    }
    EXPECT_NE(Settings::GetStatsPrimaryUrl(), Settings::GetStatsFallbackUrl());
}

// A base is a lower-case https scheme, a host and an optional port from 1 to 65535. One trailing
// slash is dropped, but a real path, a query or a user name is refused.
TEST_F(SettingsServersTest, OnlyHttpsServerBasesAreTaken) {
    const struct {
        const char* stored;
        const char* expected;  // nullptr: refused, the default stays
    } cases[] = {
        {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
        {"https://localhost", "https://localhost"},
        {"https://updates.example.org/", "https://updates.example.org"},
        {"https://[::1]:443", "https://[::1]:443"},
        {"http://updates.example.org", nullptr},
        {"HTTPS://updates.example.org", nullptr},
        {"https://", nullptr},
        {"https://host/updates", nullptr},
        {"https://host:0", nullptr},
        {"https://host:65536", nullptr},
        {"https://host:", nullptr},
        {"https://host:44a", nullptr},
        {"https://user@host", nullptr},
        {"https://ho st", nullptr},
        {"https://host..org", nullptr},
        {"https://host?x=1", nullptr},
        {"ftp://host", nullptr},
        {"https://\xc3\xbc.example", nullptr},
    };
    for (const auto& k : kServerKeys) {
        // Read before the case loop, because the first case already replaces the default with a
        // stored address.
        const std::string fallback = k.get();  // nothing stored under this key yet
        for (const auto& c : cases) {
            Settings::SetString("Online", k.key, c.stored);
            // Created after the store and anew for each case, so just the lines logged by the
            // getter count.
            test::LogCapture log;
            EXPECT_EQ(k.get(), c.expected ? c.expected : fallback) << k.key << " = " << c.stored;
            EXPECT_EQ(log.Contains(std::string("[Online] ") + k.key), c.expected == nullptr)
                << k.key << " = " << c.stored << ": a refused value is logged, a good one is not";
        }
    }
}

TEST_F(SettingsServersTest, BuiltInKeyIsTheSeededPointNobodyHoldsAKeyFor) {
    // X is the digest of the published seed: a point chosen this way has no known private key.
    const std::string key = Settings::kBuiltInSigningKey;
    ASSERT_EQ(key.size(), 128u);
    // Adding the char appends one zero byte to the string, and the digest covers it.
    const std::string seed = std::string("Quarrytone update signing key placeholder") + '\0';
    // The first 64 hex digits are the 32 bytes of X; the remaining 64 are Y.
    EXPECT_EQ(key.substr(0, 64), platform::LowerHexText(*platform::Sha256(seed)));
    const auto point = platform::P256PublicKeyFromHex(key);
    ASSERT_TRUE(point);
    EXPECT_TRUE(platform::IsP256CurvePoint(*point));
    // Byte 63 is the last of Y, so its low bit is Y's parity. One X has two possible Y values, y
    // and p - y, and as p is odd exactly one of them is even.
    EXPECT_EQ((*point)[63] & 1, 0) << "the even root";
    EXPECT_EQ(Settings::GetUpdateSigningKey(), key);
}

TEST_F(SettingsServersTest, SigningKeyMustBeAPointOfTheCurve) {
    const std::string builtIn = Settings::kBuiltInSigningKey;
    // RFC 6979's P-256 test key, written in upper case.
    const std::string other =
        "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
        "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
    std::string lower = other;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string offCurve = other;
    // Turns the last digit from 9 to 8. Y is then one less, which is neither root for this X, so
    // the point leaves the curve while its length and digits stay valid.
    offCurve[127] = '8';
    const struct {
        std::string stored;
        std::string expected;
    } cases[] = {
        {other, lower},
        {offCurve, builtIn},
        {other.substr(0, 126), builtIn},
        {other + "00", builtIn},
        {std::string(128, '0'), builtIn},
        {other.substr(0, 127) + "g", builtIn},
    };
    for (const auto& c : cases) {
        Settings::SetString("Updates", "SigningKey", c.stored);
        test::LogCapture log;
        EXPECT_EQ(Settings::GetUpdateSigningKey(), c.expected) << c.stored;
        // An expected value equal to the built-in key doubles as the mark of a refusal, which must
        // be logged.
        EXPECT_EQ(log.Contains("SigningKey"), c.expected == builtIn) << c.stored;
    }
}

}  // namespace
}  // namespace qrtn
