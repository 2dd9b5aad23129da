/*
 * Tests the update check from its parts up to the whole: the strict version form, the comparison
 * of versions, the parsing of a manifest, and the fetch from a loopback server. The first three
 * work on literal text and need no network. For the fetch, the manifest is built from the running
 * server's own address, because a package URL is accepted only below the base it was fetched from.
 * Each table pairs one input or server behaviour with one result, and the fetch cases take turns
 * on the same path.
 */
#include "net/UpdateCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "net/LoopbackFixture.h"

namespace qrtn::net {
namespace {

// Only ever compared as text; the .invalid ending is reserved and never resolves.
constexpr const char* kBase = "https://up.example.invalid";

TEST(AppVersionTest, StrictFormOnly) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Three numbers without leading zeros, then an optional suffix after a hyphen. Dots and
    // hyphens may separate parts of the suffix, but not stand doubled or at its end. The whole
    // text is limited to 20 characters: "1.0.0-" takes 6, so 14 letters still fit and 15 do not.
    const Case cases[] = {
        {"6.0.4", true},        {"10.2.0-beta.1", true}, {"1.0.0-rc-2", true},   {"0.0.0", true},
        {"06.0.4", false},      {"6.0", false},          {"6.0.4-", false},      {"6.0.4-beta..1", false},
        {"6.0.4+build", false}, {"6.0.", false},         {"6..0.4", false},      {"6.0.4-beta-", false},
        {"6.0.4--b", false},    {"6.1.0/../../x", false}, {"6.0.4 ", false},     {"", false},
        {"1.0.0-aaaaaaaaaaaaaa", true},   // 20 characters
        {"1.0.0-aaaaaaaaaaaaaaa", false},  // 21 characters
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidAppVersion(c.text), c.valid) << c.text;
}

TEST(AppVersionTest, NewerComparesNumbers) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // Parts compare as numbers, so 6.0.10 is newer than 6.0.4 although it sorts lower as text. A
    // missing part counts as zero, which makes 6.1 equal to 6.1.0. Text that is no version is
    // never newer than 0.0.0. The number with 23 digits does not fit in 64 bits and must still
    // count as large instead of wrapping round. Unlike the strict check above, the comparison has
    // to cope with such loose forms.
    const Case cases[] = {
        {"6.0.5", "6.0.4", true},     {"6.0.4", "6.0.4", false},       {"6.0.10", "6.0.4", true},
        {"6.0.4", "6.0.10", false},   {"6.1", "6.0.4", true},          {"6.1", "6.1.0", false},
        {"6.0.4-beta", "6.0.4", false}, {"7.0.0", "6.99.99", true},    {"x", "0.0.0", false},
        {"0.0.1", "x", true},         {"99999999999999999999999.0.0", "6.0.4", true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsVersionNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

std::string PackageUrl(const std::string& file = "QuarrytoneSetup-6.1.0.exe") {
    return std::string(kBase) + "/updates/quarrytone/" + file;
}

TEST(ParseUpdateManifestTest, MembersByNameAndType) {
    struct Case {
        std::string name;
        std::string json;
        bool valid;
        std::string url, changelog, version;
        std::int64_t size;
    };
    const std::string url = PackageUrl();
    // JSON allows a slash to be written with a backslash before it, so this must parse to the same
    // URL as the plain form.
    const std::string escapedUrl = std::string("https:\\/\\/up.example.invalid\\/updates\\/quarrytone\\/QuarrytoneSetup-6.1.0.exe");
    // A size that is quoted or has a fraction is read as 0 and does not spoil the manifest,
    // whereas a bad version, minimum version or URL does. The "other host" URL begins with the
    // text of the base, so a match has to include the slash that follows it. The two cases with
    // dot segments begin with the right folder as text and yet lead out of it; %2e is an encoded
    // dot.
    const Case cases[] = {
        {"plain", R"({"version":"6.1.0","url":")" + url + R"(","size":12345678})", true, url, "", "6.1.0", 12345678},
        {"escaped slashes", R"({"version":"6.1.0","url":")" + escapedUrl + R"("})", true, url, "", "6.1.0", 0},
        {"changelog lines", R"({"changelog":"One.\nTwo \"quoted\".","version":"6.1.0","url":")" + url + R"("})", true,
         url, "One.\nTwo \"quoted\".", "6.1.0", 0},
        {"quoted size", R"({"version":"6.1.0","url":")" + url + R"(","size":"0"})", true, url, "", "6.1.0", 0},
        {"quoted big size", R"({"version":"6.1.0","url":")" + url + R"(","size":"12"})", true, url, "", "6.1.0", 0},
        {"fraction size", R"({"version":"6.1.0","url":")" + url + R"(","size":12.5})", true, url, "", "6.1.0", 0},
        // A number in place of the version is no version (never the next string).
        {"numeric version", R"({"version":6,"url":")" + url + R"(","date":"6.1.0"})", false, url, "", "", 0},
        {"missing url", R"({"version":"6.1.0"})", false, "", "", "6.1.0", 0},
        {"other folder", R"({"version":"6.1.0","url":")" + std::string(kBase) + R"(/downloads/x.exe"})", false, "", "", "", 0},
        {"http", R"({"version":"6.1.0","url":"http://up.example.invalid/updates/quarrytone/x.exe"})", false, "", "", "", 0},
        {"other host", R"({"version":"6.1.0","url":"https://up.example.invalid.evil/updates/quarrytone/x.exe"})", false,
         "", "", "", 0},
        {"dot segments out of the folder",
         R"({"version":"6.1.0","url":")" + std::string(kBase) + R"(/updates/quarrytone/../../etc/x.exe"})", false, "",
         "", "", 0},
        {"encoded dot segments",
         R"({"version":"6.1.0","url":")" + std::string(kBase) + R"(/updates/quarrytone/%2e%2e/x.exe"})", false, "", "",
         "", 0},
        {"path in version", R"({"version":"6.1.0/../../x","url":")" + url + R"("})", false, "", "", "", 0},
        {"bad min_version", R"({"version":"6.1.0","min_version":"6.0","url":")" + url + R"("})", false, "", "", "", 0},
        {"not an object", R"(["6.1.0"])", false, "", "", "", 0},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a member left over from the one before cannot pass for a parsed
        // value.
        UpdateManifest m;
        EXPECT_EQ(ParseUpdateManifest(c.json, kBase, m), c.valid) << c.name;
        // What a rejected manifest leaves in the members is not checked; the remaining columns of
        // those rows have no effect.
        if (!c.valid) continue;
        EXPECT_EQ(m.url, c.url) << c.name;
        EXPECT_EQ(m.changelog, c.changelog) << c.name;
        EXPECT_EQ(m.version, c.version) << c.name;
        EXPECT_EQ(m.size, c.size) << c.name;
    }
}

class FetchUpdateManifestTest : public LoopbackTest {};

TEST_F(FetchUpdateManifestTest, CodesFromTheServer) {
    test::LoopbackHttpsServer server(pki);
    const std::string base = server.Url("");
    const std::string pkg = base + "/updates/quarrytone/QuarrytoneSetup-";
    // A null minimum leaves the member out, while an empty string writes it with an empty value.
    // Both have to mean that there is no minimum.
    auto manifest = [&](const std::string& version, const char* minVersion = nullptr) {
        std::string json = R"({"version":")" + version + R"(","url":")" + pkg + version + R"(.exe","sha256":"ab","signature":"cd","size":42)";
        if (minVersion != nullptr) json += R"(,"min_version":")" + std::string(minVersion) + "\"";
        return json + "}";
    };
    struct Case {
        std::string name;
        test::Route route;
        int code;
    };
    // The body holds a complete manifest, but the connection closes before the 4000 announced
    // bytes have arrived. The result has to be a network error even though the text would parse.
    test::Route cut = test::TextRoute(200, manifest("6.1.0"));
    cut.declaredLength = 4000;
    cut.closeMidBody = true;
    test::Route big = test::TextRoute(200, manifest("6.1.0") + std::string(70 * 1024, ' '));
    // Valid JSON as a whole: the opening brace is moved to the front, and substr(1) drops the
    // manifest's own. A read that stops within the 100 KiB of spaces holds only the brace and
    // padding, which cannot be parsed.
    test::Route bigLate = test::TextRoute(200, "{" + std::string(100 * 1024, ' ') + manifest("6.1.0").substr(1));
    // The installed version is 6.0.4 throughout. A minimum of 7.0.0 is above it, so 7.1.0 is not
    // offered, while a minimum equal to it is enough. A redirect counts as a network error here
    // and is not followed.
    const Case cases[] = {
        {"newer", test::TextRoute(200, manifest("6.0.5")), kUpdateOffered},
        {"same", test::TextRoute(200, manifest("6.0.4")), kUpdateNotOffered},
        {"numeric order", test::TextRoute(200, manifest("6.0.10")), kUpdateOffered},
        {"too old to update", test::TextRoute(200, manifest("7.1.0", "7.0.0")), kUpdateNotOffered},
        {"just new enough", test::TextRoute(200, manifest("7.1.0", "6.0.4")), kUpdateOffered},
        {"empty min_version", test::TextRoute(200, manifest("7.1.0", "")), kUpdateOffered},
        {"redirect", test::RedirectRoute(server.Url("/elsewhere")), kUpdateNetworkError},
        {"not found", test::TextRoute(404, "gone"), kUpdateNetworkError},
        {"cut short", cut, kUpdateNetworkError},
        // The cap keeps what came first: a manifest up front is read, one behind the padding is not.
        {"70 KiB tail", big, kUpdateOffered},
        {"padding first", bigLate, kUpdateParseError},
        {"not json", test::TextRoute(200, "<html>"), kUpdateParseError},
    };
    for (const Case& c : cases) {
        // Replaces the route of the previous case on the one path that the check asks for.
        server.SetRoute(std::string(kUpdateManifestPath), c.route);
        UpdateManifest m;
        EXPECT_EQ(FetchUpdateManifestFrom(base, "6.0.4", m), c.code) << c.name;
        if (c.code == kUpdateOffered) {
            EXPECT_TRUE(m.updateAvailable) << c.name;
            EXPECT_EQ(m.size, 42) << c.name;
        }
    }
    // Only the GET with the update user agent: nothing that identifies the machine.
    const std::string first = server.Requests().front();
    EXPECT_TRUE(first.starts_with("GET /updates/quarrytone/update.json HTTP/1.1\r\n")) << first;
    EXPECT_NE(first.find("\r\nUser-Agent: Quarrytone/6.0.4\r\n"), std::string::npos) << first;
}

// A server that sends the manifest a byte at a time, each within the receive time-out: the check
// still ends at the sum of its time-outs, as a network error, instead of reading on.
TEST_F(FetchUpdateManifestTest, ATricklingServerEndsTheCheckAtTheSumOfItsTimeouts) {
    // Pins the sum used by default; the call below passes shorter times to keep the test quick.
    EXPECT_EQ(kUpdateCheckTimeouts.totalMs, 50000);
    test::LoopbackHttpsServer server(pki);
    const std::string base = server.Url("");
    const std::string json = R"({"version":"6.1.0","url":")" + base +
                             R"(/updates/quarrytone/QuarrytoneSetup-6.1.0.exe","sha256":"ab","signature":"cd"})";
    test::Route trickle = test::TextRoute(200, "");
    // One piece for each character, so the time needed grows with the length of the manifest.
    for (const char c : json) trickle.pieces.emplace_back(1, c);
    // A gap of 100 ms is a tenth of the 1000 ms receive time-out passed below, so that one never
    // fires. Only the total of 3000 + 3000 + 1000 + 1000 = 8000 ms can end the check, after
    // roughly 80 of the characters.
    trickle.pieceDelayMs = 100;  // the whole manifest would take some 15 s
    server.SetRoute(std::string(kUpdateManifestPath), trickle);
    UpdateManifest m;
    // 8 s in all: room for a slow handshake, and well short of the whole manifest.
    EXPECT_EQ(FetchUpdateManifestFrom(base, "6.0.4", m, WithinTheirSum(3000, 3000, 1000, 1000)), kUpdateNetworkError);
    // The part that did arrive must not be turned into an offer.
    EXPECT_FALSE(m.updateAvailable);
}

TEST_F(FetchUpdateManifestTest, StoppedServerIsANetworkError) {
    std::string base;
    {
        // Lives only in this inner scope: the address is kept, but the server is gone by the time
        // of the fetch.
        test::LoopbackHttpsServer server(pki);
        base = server.Url("");
    }
    UpdateManifest m;
    EXPECT_EQ(FetchUpdateManifestFrom(base, "6.0.4", m), kUpdateNetworkError);
}

}  // namespace
}  // namespace qrtn::net
