#pragma once
// What the update server's manifest offers, as the update check fills it in. The check itself
// belongs to the online services; the project worker only runs it and reports the outcome.
#include <cstdint>
#include <functional>
#include <string>

namespace qrtn {

struct UpdateManifest {
    std::string version;  // MAJOR.MINOR.PATCH
    std::string date;
    std::string url;
    std::string changelog;
    std::string sha256;
    std::string signature;
    std::string min_version;
    std::int64_t size = 0;
    bool updateAvailable = false;
};

// Outcome codes of one manifest fetch.
inline constexpr int kUpdateOffered = 0;
inline constexpr int kUpdateNotOffered = 1;  // not newer, or the running version is too old for it
inline constexpr int kUpdateNetworkError = 2;
inline constexpr int kUpdateParseError = 3;

// Fetches and parses the manifest into its argument and returns one of the codes above.
using UpdateManifestFetcher = std::function<int(UpdateManifest&)>;

}  // namespace qrtn
