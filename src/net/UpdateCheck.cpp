/*
 * Fetches the update manifest and decides whether the running version is offered the update.
 * FetchUpdateManifestFrom gets the text into a MemorySink, ParseUpdateManifest fills the
 * UpdateManifest and refuses it unless version and package URL keep their strict forms, and
 * IsVersionNewer then compares the numbers. IsValidAppVersion is the strict reader of versions;
 * ReadVersion is the lenient one, which takes the numbers it finds and has no failure result.
 */
#include "net/UpdateCheck.h"

#include <cstdint>

#include "core/JsonParser.h"
#include "core/Settings.h"
#include "core/SystemInfo.h"
#include "net/HttpTransfer.h"

namespace qrtn::net {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One decimal number at pos: at least one digit, no leading zero in a longer run.
bool ScanNumber(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    if (pos == start) return false;
    // "0" passes, "01" does not; pos has moved past the digits in both cases.
    return pos - start == 1 || text[start] != '0';
}

// The leading number of text from pos, saturating instead of overflowing; 0 without digits.
std::int64_t ReadVersionPart(std::string_view text, std::size_t& pos, bool& ok) {
    std::int64_t value = 0;
    const std::size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) {
        // Values up to 922337203685477579 take one more digit without overflowing. Anything above
        // becomes INT64_MAX, which is itself above that bound, so it stays there for the digits
        // that follow.
        value = value > (INT64_MAX - 9) / 10 ? INT64_MAX : value * 10 + (text[pos] - '0');
        ++pos;
    }
    ok = pos > start;
    return value;
}

struct VersionParts {
    std::int64_t part[3] = {0, 0, 0};
};

// Stops at the first thing that is neither a number nor a joining dot: "1.4-beta" gives 1, 4, 0,
// and in "1.4.0-rc.1" everything after the third number is ignored.
VersionParts ReadVersion(std::string_view text) {
    VersionParts v;
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        v.part[i] = ReadVersionPart(text, pos, ok);
        if (!ok) {
            v.part[i] = 0;
            break;
        }
        if (i < 2) {
            if (pos >= text.size() || text[pos] != '.') break;
            ++pos;
        }
    }
    return v;
}

// A quoted scalar member's text; empty when absent or of another type.
std::string StringMember(const JsonElement& object, const char* name) {
    const JsonElement* item = object.GetItemByName(name);
    if (item == nullptr || !item->IsScalar() || !item->isQuoted) return {};
    return std::string(item->Text());
}

// A bare integer member (optional minus sign, digits only); 0 otherwise.
std::int64_t IntegerMember(const JsonElement& object, const char* name) {
    const JsonElement* item = object.GetItemByName(name);
    if (item == nullptr || !item->IsScalar() || item->isQuoted) return 0;
    std::string_view text = item->Text();
    std::size_t digits = text.starts_with('-') ? 1 : 0;
    if (digits == text.size()) return 0;
    // Turns away fractions and exponents such as 1.5 or 1e3, which then count as 0; DownloadFile
    // takes a size of 0 as not announced.
    for (std::size_t i = digits; i < text.size(); ++i)
        if (!IsDigit(text[i])) return 0;
    return item->AsInt64().value_or(0);
}

}  // namespace

bool IsValidAppVersion(std::string_view text) {
    if (text.size() < 5 || text.size() > 20) return false;
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (!ScanNumber(text, pos)) return false;
        if (i < 2) {
            if (pos >= text.size() || text[pos] != '.' || pos + 1 >= text.size()) return false;
            ++pos;
        }
    }
    if (pos == text.size()) return true;
    if (text[pos] != '-' || pos + 1 >= text.size()) return false;
    ++pos;
    // Alphanumeric runs joined by single separators, beginning and ending with a run.
    bool lastWasSeparator = true;
    // With the flag set at the start, "1.0.0--a" fails at its second dash. "1.0.0-rc.1" passes,
    // while "1.0.0-rc." reaches the end with the flag set and fails there.
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (IsAlnum(c)) {
            lastWasSeparator = false;
        } else if (c == '-' || c == '.') {
            if (lastWasSeparator) return false;
            lastWasSeparator = true;
        } else {
            return false;
        }
    }
    return !lastWasSeparator;
}

bool IsVersionNewer(std::string_view a, std::string_view b) {
    // Numbers decide, not characters: 1.10.0 is newer than 1.9.0. Pre-release text plays no part,
    // so 1.2.0-rc.1 and 1.2.0 are equal and neither is newer.
    const VersionParts va = ReadVersion(a);
    const VersionParts vb = ReadVersion(b);
    for (int i = 0; i < 3; ++i)
        if (va.part[i] != vb.part[i]) return va.part[i] > vb.part[i];
    return false;
}

// The manifest is filled before it is judged, so after false it may hold refused values and must
// not be used.
bool ParseUpdateManifest(std::string_view text, std::string_view updateBase, UpdateManifest& manifest) {
    JsonParser parser;
    const JsonElement* root = parser.Parse(text);
    if (root == nullptr || !root->IsObject()) return false;
    manifest.version = StringMember(*root, "version");
    manifest.url = StringMember(*root, "url");
    manifest.changelog = StringMember(*root, "changelog");
    manifest.sha256 = StringMember(*root, "sha256");
    manifest.date = StringMember(*root, "date");
    manifest.size = IntegerMember(*root, "size");
    manifest.signature = StringMember(*root, "signature");
    manifest.min_version = StringMember(*root, "min_version");

    if (manifest.version.empty() || manifest.url.empty()) return false;
    // Versions end up in file names: only the strict form is taken.
    if (!IsValidAppVersion(manifest.version)) return false;
    if (!manifest.min_version.empty() && !IsValidAppVersion(manifest.min_version)) return false;
    // The cut for rest is limited to the URL's length, since substr throws past the end; a URL
    // shorter than the prefix leaves rest empty and fails starts_with.
    std::string prefix(updateBase);
    prefix += kUpdatePackageFolder;
    // Dot segments would lead out of the package folder once the URL is normalised.
    const std::string_view rest = std::string_view(manifest.url).substr(std::min(prefix.size(), manifest.url.size()));
    const bool leavesFolder = rest.find("..") != std::string_view::npos || rest.find("%2e") != std::string_view::npos ||
                              rest.find("%2E") != std::string_view::npos || rest.find("/./") != std::string_view::npos;
    // An empty base would leave only the folder path as the prefix, and a URL without a host would
    // match it.
    return !updateBase.empty() && manifest.url.starts_with(prefix) && !leavesFolder;
}

int FetchUpdateManifestFrom(std::string_view updateBase, std::string_view runningVersion, UpdateManifest& manifest,
                            const HttpTimeouts& timeouts) {
    TransferRequest request;
    request.url = std::string(updateBase) + std::string(kUpdateManifestPath);
    request.userAgent = UpdateUserAgent();
    // A redirect comes back as the answer itself and fails the test for 200 below.
    request.maxRedirects = 0;
    request.timeouts = timeouts;
    MemorySink sink(kUpdateManifestCap);
    const TransferResult result = RunTransfer(request, sink);
    if (!result.responded || result.status != 200) return kUpdateNetworkError;
    // A body cut for the cap is read as far as it goes; one that ended early is a failure.
    if (!result.complete && !sink.Capped()) return kUpdateNetworkError;

    if (!ParseUpdateManifest(sink.Body(), updateBase, manifest)) return kUpdateParseError;
    // With min_version 2.0.0 a running 1.9.0 is offered nothing, however new the version in the
    // manifest.
    if (!manifest.min_version.empty() && IsVersionNewer(manifest.min_version, runningVersion)) return kUpdateNotOffered;
    manifest.updateAvailable = IsVersionNewer(manifest.version, runningVersion);
    return manifest.updateAvailable ? kUpdateOffered : kUpdateNotOffered;
}

int FetchUpdateManifest(UpdateManifest& manifest) {
    return FetchUpdateManifestFrom(Settings::GetUpdateBaseUrl(), kAppVersion, manifest);
}

}  // namespace qrtn::net
