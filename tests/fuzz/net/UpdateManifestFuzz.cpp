// The update manifest reader and the version rules on arbitrary bytes: never a crash or hang,
// an accepted manifest always names a strict version inside the package folder, and the version
// order is a strict order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/UpdateCheck.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

constexpr std::string_view kBase = "https://updates.example.invalid";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    qrtn::UpdateManifest manifest;
    if (qrtn::net::ParseUpdateManifest(input, kBase, manifest)) {
        Check(qrtn::net::IsValidAppVersion(manifest.version));
        Check(manifest.min_version.empty() || qrtn::net::IsValidAppVersion(manifest.min_version));
        Check(manifest.url.starts_with(std::string(kBase) + "/updates/quarrytone/"));
        // Nothing that could leave a folder when the version is put into a file name.
        Check(manifest.version.find('/') == std::string::npos && manifest.version.find("..") == std::string::npos);
    }

    // The input split at its first newline gives two versions to order.
    const std::size_t cut = input.find('\n');
    const std::string_view a = input.substr(0, cut);
    const std::string_view b = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    Check(!qrtn::net::IsVersionNewer(a, a));
    Check(!(qrtn::net::IsVersionNewer(a, b) && qrtn::net::IsVersionNewer(b, a)));
    if (qrtn::net::IsValidAppVersion(a)) Check(a.size() >= 5 && a.size() <= 20);
    return 0;
}
