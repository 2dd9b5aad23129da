#pragma once
// The update check's network half, run on the project worker: the manifest fetched from the
// update server, read with the JSON reader, and the version rules shared with the launch event.
#include <string>
#include <string_view>

#include "net/HttpTypes.h"
#include "project/UpdateManifest.h"

namespace qrtn::net {

// The manifest's place under the update server's base.
inline constexpr std::string_view kUpdateManifestPath = "/updates/quarrytone/update.json";
// Where every package offered must lie under the same base.
inline constexpr std::string_view kUpdatePackageFolder = "/updates/quarrytone/";
// The manifest body is read up to this size; what lies beyond counts as absent.
inline constexpr std::size_t kUpdateManifestCap = 65536;

// MAJOR.MINOR.PATCH with an optional "-" pre-release of letters and digits in runs joined by
// single "-" or "."; numbers without leading zeros; 5 to 20 characters in all.
bool IsValidAppVersion(std::string_view text);

// True when a is strictly greater than b by major, minor and patch; each text is read as up
// to three numbers joined by "." and missing parts (or a text without a number) count as 0.
bool IsVersionNewer(std::string_view a, std::string_view b);

// Fills manifest from the JSON text; a member of another type than expected counts as absent
// and "size" is read only as a bare integer. Valid when version and url are not empty, url
// starts with updateBase + kUpdatePackageFolder, and version (and min_version when given) pass
// IsValidAppVersion.
bool ParseUpdateManifest(std::string_view text, std::string_view updateBase, UpdateManifest& manifest);

// The check's time-outs. It holds the worker's heavy lane, so it ends within their sum (50 s)
// however slowly the server answers.
inline const HttpTimeouts kUpdateCheckTimeouts = WithinTheirSum(10000, 10000, 15000, 15000);

// GET updateBase + kUpdateManifestPath and judge it against runningVersion: one of the codes of
// UpdateManifest.h. Only a complete 200 answer is read; a redirect, and an answer not complete
// within the overall deadline, are code 2.
int FetchUpdateManifestFrom(std::string_view updateBase, std::string_view runningVersion, UpdateManifest& manifest,
                            const HttpTimeouts& timeouts = kUpdateCheckTimeouts);

// The same from the configured update server for the running program.
int FetchUpdateManifest(UpdateManifest& manifest);

}  // namespace qrtn::net
