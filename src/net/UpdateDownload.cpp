/*
 * Downloads an installer package, checks it and puts it in place. RunUpdateDownload works on a
 * shared UpdateDownloadState: it calls DownloadFile, whose FileSink streams into a locked
 * temporary file, and passes in the verify step, which tests the SHA-256 and then the signature.
 * The file gets its final name only after that step passes. Progress, phase and verdict are
 * published through the state, with done set last.
 */
#include "net/UpdateDownload.h"

#include <stdio.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <utility>

#include "core/AppFolders.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "net/HttpTransfer.h"
#include "platform/EcdsaP256.h"
#include "platform/FileWrite.h"
#include "platform/Sha256.h"
#include "platform/Unicode.h"

namespace qrtn::net {

namespace {

std::mutex& LauncherMutex() {
    static std::mutex mutex;
    return mutex;
}

InstallerLauncher& LauncherOverride() {
    static InstallerLauncher launcher;
    return launcher;
}

// "/a/b.exe" gives "/a", "/b.exe" gives "/" and a bare name gives ".", so SyncFolder has a folder
// to work on in each case.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// Relies on a version in the form IsValidAppVersion accepts, which can hold no slash.
std::string InstallerDownloadPath(const std::string& version) {
    return GetAppDataFolderUtf8() + "/QuarrytoneSetup-" + version + ".exe";
}

DownloadOutcome DownloadFile(const std::string& url, const std::string& path, std::int64_t expectedSize,
                             const std::function<void(std::int64_t, std::int64_t)>& progress,
                             const std::atomic<bool>* cancel,
                             const std::function<bool(const std::string& temp)>& verify,
                             const HttpTimeouts& timeouts) {
    if (cancel != nullptr && cancel->load()) return DownloadOutcome::kCancelled;
    std::string temp;
    // The lock keeps the start-up sweep of another running copy away while the bytes arrive.
    platform::UniqueFd fd = platform::CreateLockedTemporaryFor(path, temp);
    if (!fd.valid()) return DownloadOutcome::kFailed;
    // Unlinks the temporary file on every way out from here, exceptions included, unless path was
    // cleared. Declared after fd, it is destroyed before fd, so the file goes while its descriptor
    // is still held.
    struct TempGuard {
        std::string path;
        ~TempGuard() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } guard{temp};

    // An announced size of 5000000 becomes the cap itself if it is below kMaxPackageBytes. With
    // none or a larger one kMaxPackageBytes holds, so a package announced as larger cannot arrive
    // in full.
    const std::int64_t cap = expectedSize > 0 && expectedSize < kMaxPackageBytes ? expectedSize : kMaxPackageBytes;
    FileSink sink(fd.get(), static_cast<std::uint64_t>(cap));
    // An answer without Content-Length (-1) is let through here; the count after the transfer
    // catches a wrong size.
    sink.accept = [expectedSize](int status, std::int64_t contentLength) {
        if (status < 200 || status > 299) return false;
        return expectedSize <= 0 || contentLength < 0 || contentLength == expectedSize;
    };
    sink.progress = progress;

    TransferRequest request;
    request.url = url;
    request.userAgent = UpdateUserAgent();
    request.maxRedirects = kMaxPackageRedirects;
    request.timeouts = timeouts;
    request.cancelFlag = cancel;
    const TransferResult result = RunTransfer(request, sink);
    // The flag is read again because a cancel may come as the last byte arrives; it wins over a
    // complete transfer.
    if (result.cancelled || (cancel != nullptr && cancel->load())) return DownloadOutcome::kCancelled;
    if (!result.complete || sink.Received() <= 0) return DownloadOutcome::kFailed;
    if (expectedSize > 0 && sink.Received() != expectedSize) return DownloadOutcome::kFailed;
    // The content has to be on disk before the rename, or a crash could leave the final name on a
    // file with missing data.
    if (!platform::SyncFileToDisk(fd.get())) return DownloadOutcome::kFailed;

    if (verify && !verify(temp)) return DownloadOutcome::kRejected;
    if (::rename(temp.c_str(), path.c_str()) != 0) return DownloadOutcome::kFailed;
    guard.path.clear();
    platform::SyncFolder(FolderOf(path));
    return DownloadOutcome::kSaved;
}

bool VerifyInstallerSha256(const std::string& path, const std::string& expectedHex) {
    // A manifest without sha256 leaves this empty, and the package is then rejected.
    if (expectedHex.empty()) return false;
    const std::string actual = platform::Sha256FileHex(path);
    return !actual.empty() && actual == LowerAscii(expectedHex);
}

bool VerifyInstallerSignature(const std::string& path, const std::string& signatureHex, const std::string& keyHex) {
    // 128 hex digits are 64 bytes, the size of a raw P-256 signature. The form is tested before
    // the file is hashed, so malformed input costs no read of the package.
    if (signatureHex.size() != 128) return false;
    const auto signature = platform::HexToBytes(signatureHex);
    const auto key = platform::P256PublicKeyFromHex(keyHex);
    if (!signature || signature->size() != 64 || !key) return false;
    const auto digest = platform::Sha256File(path);
    if (!digest) return false;
    return platform::VerifyP256Signature(*key, *digest, *signature);
}

// The pointer is taken by value, so the state lives on when the caller lets go of it early. Every
// outcome other than kSaved ends as success false.
void RunUpdateDownload(std::shared_ptr<UpdateDownloadState> state) {
    UpdateDownloadState& s = *state;
    bool verdict = false;
    try {
        auto progress = [&s](std::int64_t received, std::int64_t total) {
            s.received.store(received);
            s.total.store(total);
        };
        auto verify = [&s](const std::string& temp) {
            // A cancel after the last byte still counts: nothing is kept.
            if (s.cancel.load()) return false;
            s.phase.store(1);
            if (!VerifyInstallerSha256(temp, s.update.sha256)) return false;
            s.phase.store(2);
            const std::string key = Settings::GetUpdateSigningKey();
            // Flagged and logged before the signature is tested, so the use of another key shows
            // even when the check fails.
            if (key != Settings::kBuiltInSigningKey) {
                s.nonDefaultKey.store(true);
                std::string fingerprint = "unknown";
                if (const auto bytes = platform::HexToBytes(key))
                    if (const auto digest = platform::Sha256(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())))
                        fingerprint = platform::LowerHexText(*digest);
                Log(kLogWarn, "Update download: verifying with a non-default signing key, SHA-256 fingerprint " + fingerprint);
            }
            return VerifyInstallerSignature(temp, s.update.signature, key);
        };
        verdict = DownloadFile(s.update.url, s.installerPath, s.update.size, progress, &s.cancel, verify) ==
                  DownloadOutcome::kSaved;
    } catch (const std::exception& e) {
        Log(kLogError, std::string("Update download worker exception: ") + e.what());
    } catch (...) {
        Log(kLogError, "Update download worker: unknown exception");
    }
    // success must be stored first, since whoever sees done true may read it at once. Caught
    // exceptions come through here too, so a watcher is not left waiting.
    s.success.store(verdict);
    s.done.store(true);
}

bool LaunchInstaller(const std::string& path) {
    InstallerLauncher launcher;
    {
        std::lock_guard<std::mutex> lock(LauncherMutex());
        // Copied under the lock and called after its release, so a launcher may itself call
        // SetInstallerLauncherForTests without a deadlock.
        launcher = LauncherOverride();
    }
    if (launcher) return launcher(path, "/S");
    // Which package a Linux release runs is not decided: the verified file is only kept.
    return false;
}

void SetInstallerLauncherForTests(InstallerLauncher launcher) {
    std::lock_guard<std::mutex> lock(LauncherMutex());
    LauncherOverride() = std::move(launcher);
}

}  // namespace qrtn::net
