#include "interchange/LocationCodec.h"

#include <algorithm>

#include "core/FileIdentity.h"
#include "core/Text.h"
#include "platform/Mounts.h"
#include "platform/Unicode.h"

namespace qrtn {
namespace {

bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:" alone or "C:/..."
bool IsDriveLetterPath(std::string_view path) {
    return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':' && (path.size() == 2 || path[2] == '/');
}

// How much of a file URL is prefix; the root "/" of the path after it is not prefix.
size_t FileUrlPrefixLength(std::string_view location) {
    if (StartsWithIgnoreAsciiCase(location, "file://localhost/")) return 16;
    if (StartsWithIgnoreAsciiCase(location, "file:///")) return 7;
    if (StartsWithIgnoreAsciiCase(location, "file://") && location.size() > 7) return 5;  // "//host/..."
    return 0;
}

DecodedLocation Refuse(const char* why) {
    DecodedLocation out;
    out.refusal = why;
    return out;
}

// What a "\" of a location is when neither reading of the path names anything here.
enum class Backslash { Separator, NameByte };

// "/Volumes/<label>/..." on the mount point of the mounted volume with that label.
std::string OnMountedVolume(std::string path, const VolumeLabels& volumes) {
    constexpr std::string_view kVolumes = "/Volumes/";
    if (path.compare(0, kVolumes.size(), kVolumes) != 0) return path;
    const size_t labelEnd = std::min(path.find('/', kVolumes.size()), path.size());
    const std::string_view label = std::string_view(path).substr(kVolumes.size(), labelEnd - kVolumes.size());
    const std::string* mountPoint = volumes.MountPointOf(label);
    if (mountPoint == nullptr || label.empty()) return path;
    std::string base = *mountPoint;
    if (!base.empty() && base.back() == '/') base.pop_back();
    std::string out = base + path.substr(labelEnd);
    if (out.empty()) out.push_back('/');
    return out;
}

// A Linux name may hold "\" ("AC\DC - Back.mp3"), a path written on Windows separates with it:
// the path as written wins when it names something, else the one with "/"; when neither does,
// the caller's reading decides. A drive or network path separates with "\" always. Linux names
// are bytes, so a path that is not UTF-8 is kept as it is.
DecodedLocation MapPath(std::string_view path, const VolumeLabels& volumes, Backslash unknown) {
    if (path.find('\0') != std::string_view::npos) return Refuse("the path holds a NUL byte");
    DecodedLocation out;
    std::string separated = ToForwardSlashes(path);
    if (separated == path) {
        out.path = OnMountedVolume(std::move(separated), volumes);
        return out;
    }
    const bool windows = IsDriveLetterPath(separated) || separated.compare(0, 2, "//") == 0;
    separated = OnMountedVolume(std::move(separated), volumes);
    std::string literal = OnMountedVolume(std::string(path), volumes);
    if (windows || (!PathExists(literal) && (PathExists(separated) || unknown == Backslash::Separator))) {
        out.path = std::move(separated);
    } else {
        out.path = std::move(literal);
    }
    return out;
}

}  // namespace

VolumeLabels::VolumeLabels(const platform::MountTable& mounts) {
    for (const platform::MountEntry& mount : mounts.Mounts()) {
        if (platform::IsPseudoFileSystem(mount.fsType)) continue;
        std::string label = mounts.Describe(mount).label;
        if (label.empty()) continue;
        // A later mount of the same label hides an earlier one, as it does in the file tree.
        auto same = std::find_if(labelToMountPoint_.begin(), labelToMountPoint_.end(),
                                 [&](const auto& entry) { return entry.first == label; });
        if (same != labelToMountPoint_.end())
            same->second = mount.mountPoint;
        else
            labelToMountPoint_.emplace_back(std::move(label), mount.mountPoint);
    }
}

VolumeLabels VolumeLabels::Read(const std::string& systemRoot) {
    return VolumeLabels(platform::MountTable(systemRoot));
}

const std::string* VolumeLabels::MountPointOf(std::string_view label) const {
    for (const auto& [name, mountPoint] : labelToMountPoint_)
        if (name == label) return &mountPoint;
    return nullptr;
}

bool VolumeLabels::VolumeOf(std::string_view path, std::string& label, std::string_view& rest) const {
    size_t best = 0;
    for (const auto& [name, mountPoint] : labelToMountPoint_) {
        std::string_view base = mountPoint;
        while (!base.empty() && base.back() == '/') base.remove_suffix(1);
        if (base.empty() || base.size() <= best) continue;
        if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/') continue;
        best = base.size();
        label = name;
        rest = path.substr(base.size());
    }
    return best > 0;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = platform::HexDigitValue(text[i + 1]);
            const int low = platform::HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

DecodedLocation MapImportedPath(std::string_view path, const VolumeLabels& volumes) {
    return MapPath(path, volumes, Backslash::Separator);
}

bool IsFileUrl(std::string_view location) { return FileUrlPrefixLength(location) > 0; }

DecodedLocation DecodeFileUrl(std::string_view location, const VolumeLabels& volumes) {
    const size_t prefix = FileUrlPrefixLength(location);
    const std::string_view encoded = location.substr(prefix);
    // A "\" written raw is a Windows writer's separator; one escaped as "%5C" is a name byte.
    const bool escapedOnly = encoded.find('\\') == std::string_view::npos &&
                             (encoded.find("%5C") != std::string_view::npos || encoded.find("%5c") != std::string_view::npos);
    std::string decoded = PercentDecode(encoded);
    if (decoded.find('\0') != std::string::npos) return Refuse("the location decodes to a NUL byte");
    // A URL names a Windows drive as "/C:/..."; the drive path is kept as it is written.
    if (prefix > 0 && decoded.size() >= 3 && (decoded[0] == '/' || decoded[0] == '\\') &&
        IsDriveLetterPath(std::string_view(decoded).substr(1)))
        decoded.erase(0, 1);
    return MapPath(decoded, volumes, escapedOnly ? Backslash::NameByte : Backslash::Separator);
}

DecodedLocation TraktorLocationToPath(std::string_view volume, std::string_view dir, std::string_view file,
                                      const VolumeLabels& volumes) {
    std::string folder(dir);
    for (size_t at = folder.find("/:"); at != std::string::npos; at = folder.find("/:", at)) folder.erase(at + 1, 1);

    std::string path;
    std::string volumeText(volume);
    std::replace(volumeText.begin(), volumeText.end(), '\\', '/');
    if (volumeText.empty() || IsDriveLetterPath(volumeText) || volumeText.compare(0, 2, "//") == 0) {
        path = volumeText + folder + std::string(file);
    } else {
        if (folder.empty() || (folder.front() != '/' && folder.front() != '\\')) folder.insert(folder.begin(), '/');
        const std::string* mountPoint = volumes.MountPointOf(volume);
        std::string base = mountPoint != nullptr ? *mountPoint : std::string();
        if (!base.empty() && base.back() == '/') base.pop_back();
        path = base + folder + std::string(file);
    }
    // A volume path inside DIR ("/Volumes/<label>/") resolves like any other. DIR and FILE
    // separate with "/:", so a "\" in them is a name byte unless only "/" finds the file.
    return MapPath(path, volumes, Backslash::NameByte);
}

std::string EncodeFileUrl(std::string_view path) {
    static constexpr std::string_view kPlain = "-._~/:!$'*+,;=@";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://localhost";
    out.reserve(out.size() + path.size() + path.size() / 4 + 1);
    if (path.empty() || path.front() != '/') out.push_back('/');
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            kPlain.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

TraktorLocation PathToTraktorLocation(std::string_view path, const VolumeLabels& volumes) {
    TraktorLocation location;
    std::string_view carried = path;
    std::string label;
    std::string_view rest;
    if (IsDriveLetterPath(path)) {
        location.volume.assign(path.substr(0, 2));
        carried = path.substr(2);
    } else if (volumes.VolumeOf(path, label, rest)) {
        location.volume = std::move(label);
        carried = rest;
    }
    const size_t slash = carried.rfind('/');
    if (slash == std::string_view::npos) {
        location.dir = "/:";
        location.file.assign(carried);
        return location;
    }
    location.file.assign(carried.substr(slash + 1));
    location.dir.reserve(slash + 1 + slash / 4 + 2);
    for (const char c : carried.substr(0, slash + 1)) {
        location.dir.push_back(c);
        if (c == '/') location.dir.push_back(':');
    }
    return location;
}

bool IsLocalAbsolutePath(std::string_view path) {
    return !path.empty() && path[0] == '/' && !(path.size() >= 2 && path[1] == '/');
}

}  // namespace qrtn
