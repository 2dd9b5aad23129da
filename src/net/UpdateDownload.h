#pragma once
// The offered package: downloaded on a thread of its own into a locked temporary in the
// program's data folder, checked by SHA-256 and by an ECDSA P-256 signature over that digest,
// and only then renamed to its final name. Nothing downloaded is ever executed on Linux.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/HttpTypes.h"
#include "project/UpdateManifest.h"

namespace qrtn::net {

// The cap on a package whose size the manifest does not give.
inline constexpr std::int64_t kMaxPackageBytes = std::int64_t{1} << 30;
inline constexpr int kMaxPackageRedirects = 5;
// No overall deadline: a slow download goes on while bytes move and ends after the receive
// time-out without any.
inline constexpr HttpTimeouts kPackageTimeouts{10000, 10000, 120000, 120000, 0};

// Shared by the interface thread and the download thread; each holds a shared reference.
struct UpdateDownloadState {
    UpdateManifest update;
    std::string installerPath;  // the final name; the bytes arrive beside it under a temporary name
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> total{0};  // Content-Length, 0 when none
    std::atomic<bool> cancel{false};
    std::atomic<int> phase{0};  // 0 downloading, 1 SHA-256, 2 signature
    std::atomic<bool> nonDefaultKey{false};  // the signature was checked with a configured key
    std::atomic<bool> success{false};  // stored before done
    std::atomic<bool> done{false};
    // The interface thread's own.
    bool windowOpened = false;
};

// The data folder's "QuarrytoneSetup-" + version + ".exe". The version must have passed
// IsValidAppVersion (the manifest reader refuses any other), so it names no other folder.
std::string InstallerDownloadPath(const std::string& version);

enum class DownloadOutcome { kSaved, kFailed, kCancelled, kRejected };

// GET url (https, https redirects only, at most kMaxPackageRedirects) into a fresh locked
// temporary beside path. Fails at once on a status other than 2xx, on a Content-Length other
// than expectedSize (when above 0), on a body longer than expectedSize (or kMaxPackageBytes),
// cut short or empty. verify (may be empty) judges the complete temporary by its path; only
// then is it renamed to path. Every other outcome removes the temporary. progress gets
// (received, Content-Length or 0); cancel is read between pieces.
DownloadOutcome DownloadFile(const std::string& url, const std::string& path, std::int64_t expectedSize,
                             const std::function<void(std::int64_t, std::int64_t)>& progress,
                             const std::atomic<bool>* cancel,
                             const std::function<bool(const std::string& temp)>& verify,
                             const HttpTimeouts& timeouts = kPackageTimeouts);

// The file's SHA-256 against expected hexadecimal in either case; an empty expected value fails.
bool VerifyInstallerSha256(const std::string& path, const std::string& expectedHex);

// The signature (r‖s as 128 hexadecimal digits) of the file's SHA-256 digest under keyHex
// (X‖Y as 128 hexadecimal digits).
bool VerifyInstallerSignature(const std::string& path, const std::string& signatureHex, const std::string& keyHex);

// The thread body: download, hash check, signature check with the configured key, then
// success and done. A configured key other than the built-in one is used with a WARN naming
// its fingerprint each time.
void RunUpdateDownload(std::shared_ptr<UpdateDownloadState> state);

// Starts the verified package with "/S". On Linux nothing is executed and the answer is false;
// tests put their own launcher in place (empty restores the built-in one).
using InstallerLauncher = std::function<bool(const std::string& path, const std::string& arguments)>;
bool LaunchInstaller(const std::string& path);
void SetInstallerLauncherForTests(InstallerLauncher launcher);

}  // namespace qrtn::net
