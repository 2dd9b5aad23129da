#pragma once
// The one codec between the locations other DJ programs write (file URLs, Windows and macOS
// paths, NML volume/dir/file triples) and Linux paths. Letter case is never changed: paths
// compare byte for byte. Windows drive-letter and UNC paths are kept as text with "/" and never
// resolve; a macOS volume or an NML volume label resolves to the mount point of a mounted file
// system with that label.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qrtn {

namespace platform {
class MountTable;
}

// The labels of the mounted file systems, read once for one import.
class VolumeLabels {
public:
    VolumeLabels() = default;  // nothing mounted has a label
    explicit VolumeLabels(const platform::MountTable& mounts);
    // The running system's mounts, or those below a sample system root.
    static VolumeLabels Read(const std::string& systemRoot = {});

    // The mount point of the file system with exactly this label; null when none is mounted.
    const std::string* MountPointOf(std::string_view label) const;
    // The label of the labelled file system (other than "/") whose mount point holds path, the
    // innermost one, and what follows its mount point ("/..."); false when there is none.
    bool VolumeOf(std::string_view path, std::string& label, std::string_view& rest) const;

private:
    std::vector<std::pair<std::string, std::string>> labelToMountPoint_;
};

// The outcome of turning one location into a path.
struct DecodedLocation {
    std::string path;     // empty when refused or when the location was empty
    std::string refusal;  // why the entry must be skipped; empty when path can be used

    bool Refused() const { return !refusal.empty(); }
};

// Percent escapes to bytes: a '%' followed by two hexadecimal digits becomes that byte; any
// other '%' stays. Decoded bytes are not checked.
std::string PercentDecode(std::string_view text);

// A path written by another program, without URL escapes, as a Linux path: "\" is a separator
// unless the path as written names something here (a Linux name may hold "\"), "/Volumes/<label>/"
// is mapped to the mounted volume of that label, a path holding a NUL is refused. Linux names
// are bytes: a path that is not valid UTF-8 is kept as it is.
DecodedLocation MapImportedPath(std::string_view path, const VolumeLabels& volumes);

// A location that may be a file URL: a prefix "file://localhost/" or "file:///" (any letter
// case) is removed keeping the root "/", "file://host/" is kept as a UNC path "//host/";
// percent escapes are decoded (a decoded NUL refuses the entry), then MapImportedPath, except
// that a "\" escaped as "%5C" (as EncodeFileUrl writes it) stays a name byte also when neither
// reading names a file. "/C:/..." after a prefix becomes "C:/...".
DecodedLocation DecodeFileUrl(std::string_view location, const VolumeLabels& volumes);

// Whether the text starts with one of the file URL prefixes that DecodeFileUrl knows.
bool IsFileUrl(std::string_view location);

// An NML location: DIR's "/:" separators become "/". A drive-letter VOLUME ("C:") is kept as
// text; a label of a mounted volume maps to its mount point; any other VOLUME (the start-up
// disk, "Macintosh HD") maps to "/" + DIR. No percent decoding. A "\" in DIR or FILE is a
// name byte unless only the path with "/" names a file.
DecodedLocation TraktorLocationToPath(std::string_view volume, std::string_view dir, std::string_view file,
                                      const VolumeLabels& volumes);

// A path as a file URL for another program: "file://localhost" + the path, with "%", the bytes
// a URL reserves or forbids, controls and every byte from 0x80 up percent-encoded (letters,
// digits and -._~/:!$'*+,;=@ stay), so DecodeFileUrl gives the path back byte for byte. A path
// that does not start with "/" ("C:/...") gets one in front.
std::string EncodeFileUrl(std::string_view path);

// A path as an NML location: a drive path gives the drive as VOLUME; a path on a mounted
// file system with a label gives the label and the path within it; any other path an empty
// VOLUME. DIR is the folder with each "/" written "/:" ("/:" alone for a bare name), FILE the
// name. TraktorLocationToPath reads it back.
struct TraktorLocation {
    std::string volume;
    std::string dir;
    std::string file;
};
TraktorLocation PathToTraktorLocation(std::string_view path, const VolumeLabels& volumes);

// Whether a decoded path can name a file on this machine: absolute, neither a drive-letter path
// ("C:/...") nor a UNC path ("//server/share/..."), which are reported as not found unguessed.
bool IsLocalAbsolutePath(std::string_view path);

}  // namespace qrtn
