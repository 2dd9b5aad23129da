/*
 * Answers path questions with stat and lstat, and computes a fingerprint of an audio file's
 * content. The queries share StatFile and turn its attributes into sizes, times and device-inode
 * keys; the key comparisons build on GetFileKey. A fingerprint request takes a registry token,
 * opens the file, looks in a memo shared by all callers, and otherwise hashes the size and the
 * ends of the file. BuildSourceIdentity joins path, attributes and fingerprint in one record. A
 * link is checked for its scheme and characters before a launcher sees it.
 */
#include "core/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "core/FileAccessRegistry.h"
#include "core/Log.h"
#include "core/Text.h"
#include "platform/FileStamp.h"
#include "platform/Launcher.h"
#include "platform/UniqueFd.h"

namespace qrtn {
namespace {

// The published FNV-1a 64 constants and the window length all shape the result: changing one gives
// files new fingerprints, and cache names or identities made before would no longer match.
constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::size_t kFingerprintWindow = 65536;

// XOR first, then multiply, is the 1a order; the product wraps modulo 2^64 as the algorithm
// expects.
std::uint64_t FoldByte(std::uint64_t h, unsigned char byte) { return (h ^ byte) * kFnvPrime; }

std::uint64_t FoldBytes(std::uint64_t h, const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) h = FoldByte(h, bytes[i]);
    return h;
}

// Reads up to count bytes at offset, fewer only at the end of the file; -1 when a read fails.
long ReadWindow(int fd, unsigned char* buffer, std::size_t count, off_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

// Fingerprints of files read lately: one insertion of a track asks for the same file's twice
// (its cache name, then its source identity).
platform::FileStampMemo<std::uint64_t>& Fingerprints() {
    static platform::FileStampMemo<std::uint64_t> memo(64);
    return memo;
}

// The one content fingerprint behind both the source identity and the peak cache names.
std::uint64_t FingerprintFile(std::string_view path, FileAccessKind kind) {
    if (path.empty()) return 0;
    // Declared before the file so that the file is closed before the token is given back.
    FileAccessToken token = FileAccessRegistry::Instance().Acquire(path, kind);
    // A refused token, as for a path waiting to be deleted, ends here before the file is opened,
    // so the deleter meets no new reader.
    if (!token) return 0;

    // Non-blocking so that a FIFO cannot hang the caller; only regular files are hashed.
    const std::string native(path);
    platform::UniqueFd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return 0;
    struct stat st {};
    // Asked of the open descriptor, not the path, so the checked file is the one read even if the
    // path is renamed or replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    if (const std::optional<std::uint64_t> known = Fingerprints().Find(native, st)) return *known;
    const auto size = static_cast<std::uint64_t>(st.st_size);

    std::uint64_t h = kFnvOffsetBasis;
    // Shifts fix the byte order on any processor: size 258 is folded as 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) h = FoldByte(h, static_cast<unsigned char>(size >> (8 * i)));

    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kFingerprintWindow);
    // A failed read adds nothing; the fingerprint then covers what remains.
    const std::uint64_t head = std::min<std::uint64_t>(size, kFingerprintWindow);
    long n = ReadWindow(fd.get(), buffer.get(), kFingerprintWindow, 0);
    if (n > 0) h = FoldBytes(h, buffer.get(), static_cast<std::size_t>(n));
    // Only a fingerprint over both whole windows is remembered.
    bool whole = n >= 0 && static_cast<std::uint64_t>(n) == head;
    // Above one window the tail starts at size - 65536: for 100000 bytes at 34464, so the 31072
    // bytes from there to 65535 are folded a second time.
    if (size > kFingerprintWindow) {
        n = ReadWindow(fd.get(), buffer.get(), kFingerprintWindow,
                       static_cast<off_t>(size - kFingerprintWindow));
        if (n > 0) h = FoldBytes(h, buffer.get(), static_cast<std::size_t>(n));
        whole = whole && n == static_cast<long>(kFingerprintWindow);
    }
    // A partial fingerprint still goes to the caller, but the next request reads the file again.
    if (whole) Fingerprints().Store(native, st, h);
    return h;
}

// stat() of the path up to its first zero byte, as the system sees it; false for a folder.
bool StatFile(std::string_view path, struct stat& st) {
    if (path.empty()) return false;
    const std::string native(path);
    return ::stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::uint64_t SizeOf(const struct stat& st) {
    return st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
}

// Times before 1970 read as 0.
std::int64_t UnixTimeOf(const struct stat& st) {
    return st.st_mtime < 0 ? 0 : static_cast<std::int64_t>(st.st_mtime);
}

// Control characters, blanks and characters that are invisible or spacing in a link.
bool IsRefusedInUrl(char16_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool IsOpenableUrl(std::string_view url) {
    static constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) return false;
    // The scheme is compared without regard to ASCII case: HTTPS passes, while plain http stops at
    // index 4, where ':' meets 's'.
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    if (url.find('\0') != std::string_view::npos) return false;
    std::u16string wide;
    // Bytes that do not convert are refused; in UTF-16 each refused character is one unit, where
    // U+2028 takes three bytes in UTF-8.
    if (!TryUtf8ToWide(std::string(url), wide)) return false;
    for (const char16_t c : wide) {
        if (IsRefusedInUrl(c)) return false;
    }
    return true;
}

}  // namespace

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path Utf8ToPath(std::string_view utf8) {
    return std::filesystem::path(std::string(utf8));
}

bool FileExists(std::string_view path) {
    struct stat st {};
    return StatFile(path, st);
}

bool IsRegularFile(std::string_view path) {
    struct stat st {};
    return StatFile(path, st) && S_ISREG(st.st_mode);
}

std::uint64_t GetFileSizeUtf8(std::string_view path) {
    struct stat st {};
    return StatFile(path, st) ? SizeOf(st) : 0;
}

std::int64_t GetFileModifiedTimeUnix(std::string_view path) {
    struct stat st {};
    return StatFile(path, st) ? UnixTimeOf(st) : 0;
}

bool GetFileKey(std::string_view path, FileKey& key) {
    struct stat st {};
    if (!StatFile(path, st)) return false;
    key = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

bool IsSameFile(std::string_view a, std::string_view b) {
    FileKey ka, kb;
    // Both lookups must succeed, or two missing files would compare equal through their default
    // keys of zeros.
    return GetFileKey(a, ka) && GetFileKey(b, kb) && ka == kb;
}

std::optional<std::size_t> FindSourceReplacedBy(std::span<const std::string> destinations,
                                                std::span<const std::string> sources) {
    std::vector<FileKey> written;
    for (const std::string& destination : destinations) {
        FileKey key;
        if (GetFileKey(destination, key)) written.push_back(key);
    }
    if (written.empty()) return std::nullopt;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        FileKey key;
        if (!GetFileKey(sources[i], key)) continue;
        if (std::find(written.begin(), written.end(), key) != written.end()) return i;
    }
    return std::nullopt;
}

std::string TidyPathWhereSameFile(std::string_view path) {
    std::string tidy = TidyPathLexically(path);
    if (tidy == path) return tidy;
    FileKey asWritten, folded;
    const bool written = GetFileKey(path, asWritten);
    const bool found = GetFileKey(tidy, folded);
    // A path that exists is folded only if the folded form reaches the same key; a path that finds
    // nothing is folded only if the folded form finds nothing either, so folding cannot make a
    // missing file point at another one.
    if (written ? found && folded == asWritten : !found) return tidy;
    return std::string(path);
}

bool PathExists(std::string_view path) {
    if (path.empty()) return false;
    struct stat st {};
    // lstat does not follow a final link, so a dangling link exists here though FileExists denies
    // it; a folder exists too.
    return ::lstat(std::string(path).c_str(), &st) == 0;
}

std::string ToForwardSlashes(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

bool BackslashesAreNames(std::string_view path) {
    return path.find('\\') != std::string_view::npos && PathExists(path);
}

std::string LocalPathForm(std::string_view path) {
    return BackslashesAreNames(path) ? std::string(path) : ToForwardSlashes(path);
}

std::string FileNameOfPath(std::string_view path) { return std::string(FileNameView(path)); }

SourceIdentity BuildSourceIdentity(std::string_view path) {
    SourceIdentity id;
    id.originalFilePath = LocalPathForm(path);
    // A backslash still present after LocalPathForm belongs to a name, so it must not count as a
    // separator here.
    id.fileName = SlashFileNameView(id.originalFilePath);
    // One attribute query gives existence, size and time.
    struct stat st {};
    if (!StatFile(path, st)) return id;
    id.fileSize = SizeOf(st);
    id.modifiedTimeUtc = static_cast<std::uint64_t>(UnixTimeOf(st));
    id.audioFingerprint = ComputeSourceFingerprint(path);
    return id;
}

std::uint64_t ComputeSourceFingerprint(std::string_view path) {
    return FingerprintFile(path, FileAccessKind::SourceFingerprint);
}

std::uint64_t ComputeAudioFingerprint(std::string_view audioPath) {
    std::string path;
    path.reserve(audioPath.size());
    for (const char c : audioPath) {
        // Without this the path would end at its first zero byte when opened: "a", zero, "b" names
        // the file "ab" here, but "a" for ComputeSourceFingerprint.
        if (c != '\0') path += c;
    }
    return FingerprintFile(path, FileAccessKind::CacheFingerprint);
}

namespace platform {

void OpenUrl(std::string_view url, Launcher& launcher) {
    if (url.empty()) return;
    // This overload holds the check, and the one-argument form goes through it, so both refuse the
    // same links.
    if (!IsOpenableUrl(url)) {
        Log(kLogWarn, "Platform::OpenUrl refused non-HTTPS URL: " + LoggableText(url));
        return;
    }
    launcher.Open(url);
}

void OpenUrl(std::string_view url) { OpenUrl(url, DesktopLauncher()); }

}  // namespace platform

}  // namespace qrtn
