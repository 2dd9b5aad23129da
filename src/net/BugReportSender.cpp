/*
 * Sends a bug report as a multipart upload from a worker thread and keeps a local copy of reports
 * that fail. Start makes a locked staging folder, writes the anonymized project into it on the
 * calling thread and hands both to RunPipeline, which adds the log and a redacted crash dump,
 * checks the total size, uploads, and ends as Sent, Failed or Cancelled. Progress, status text and
 * the local folder are shared under mutex_, while atomics carry the busy, cancel and shutdown
 * flags. The lock on a staging folder tells EmptyBugReportStaging, even in another process, that
 * it is in use.
 */
#include "net/BugReportSender.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/AppFolders.h"
#include "core/BugReportFiles.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "core/SystemInfo.h"
#include "core/Text.h"
#include "net/Multipart.h"
#include "platform/CrashDump.h"
#include "platform/FileWrite.h"
#include "platform/KnownFolders.h"
#include "platform/Random.h"
#include "platform/Unicode.h"
#include "platform/UniqueFd.h"
#include "platform/Uuid.h"
#include "project/ProjectSnapshot.h"

namespace qrtn::net {
namespace {

// Counted in UTF-16 units with the extension included: 115 for the name and 5 for ".qrtx".
constexpr std::size_t kSnapshotNameUnits = 120;
constexpr std::size_t kCopyBlock = 65536;
// Far above any dump the crash layer writes (64 KiB of stack and the module map).
constexpr std::uint64_t kMaxDumpBytes = 16u << 20;

// Names that Windows reserves for devices. Expects an upper-case stem without extension: COM1
// matches, COM10 does not because of its length.
bool IsReservedDeviceName(const std::u16string& upperStem) {
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* n : kNames)
        if (upperStem == std::u16string(n, n + std::strlen(n))) return true;
    if (upperStem.size() == 4 && upperStem[3] >= u'0' && upperStem[3] <= u'9') {
        const std::u16string head = upperStem.substr(0, 3);
        return head == u"COM" || head == u"LPT";
    }
    return false;
}

// Follows links and counts a missing or non-regular file as 0, so such a path adds nothing to the
// size total instead of stopping the report.
std::uint64_t FileSizeOrZero(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Little-endian, built from the highest byte down: bytes 01 02 followed by six zeros give 513. The
// caller must make sure that 8 bytes are there.
std::uint64_t Get64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// The inverse of Get64, lowest byte first.
void Put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A new file (never an existing one or a link) in a folder of ours, written whole.
bool WriteExclusive(const std::string& path, std::string_view bytes) {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Nothing was created in this case, so nothing is unlinked: a file already at that path stays.
    if (!fd.valid()) return false;
    if (platform::WriteAllBytes(fd.get(), bytes)) return true;
    fd.Reset();
    ::unlink(path.c_str());
    return false;
}

// Streams a file into a new file named target: complete under its name or absent.
bool CopyToNewFile(const std::string& source, const std::string& target) {
    platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return false;
    platform::TemporaryFile out;
    if (!out.Open(target)) return false;
    std::string block(kCopyBlock, '\0');
    for (;;) {
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        // Leaving before CommitNew means that target never gets its name, so a half-read source
        // leaves no partial copy under it.
        if (n < 0) return false;
        if (n == 0) break;
        if (!out.Write(std::string_view(block.data(), static_cast<std::size_t>(n)))) return false;
    }
    return out.CommitNew(target);
}


}  // namespace

// ---- Names, types and JSON ----

bool HasProjectExtension(std::u16string_view name) {
    // Folds ASCII letters only, so ".QRTX" counts too. The size test keeps the substr start from
    // wrapping below zero.
    if (name.size() < 5) return false;
    std::u16string tail(name.substr(name.size() - 5));
    for (char16_t& c : tail)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return tail == u".qrtx";
}

// Reduces a user's project name to a plain file name that Windows accepts as well. The order
// matters: "C:\sets\con.txt" loses its folders, the stem "con" is found reserved, and the result
// is "project_con.txt.qrtx". An empty result tells the caller to choose a name of its own.
std::string SanitizeSnapshotFileName(std::string_view utf8Name) {
    if (utf8Name.empty()) return {};
    std::u16string name = platform::Utf8ToUtf16Lossless(utf8Name);
    // Both separators count, so a path written in Windows style is cut down too.
    const std::size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    if (name == u"." || name == u"..") return {};
    for (char16_t& c : name) {
        if (c < 0x20 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos) c = u'_';
    }
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
    // A name made only of dots and spaces, such as "...", ends here.
    if (name.empty()) return {};
    // Up to the first dot, since Windows takes "NUL.txt" for the device as well. Without a dot the
    // whole name is the stem.
    std::u16string stem = name.substr(0, name.find(u'.'));
    for (char16_t& c : stem)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (IsReservedDeviceName(stem)) name = u"project_" + name;
    if (!HasProjectExtension(name)) name += u".qrtx";
    if (name.size() > kSnapshotNameUnits) {
        // Cuts to 115 units and puts the extension back. A name that already ended in it loses it
        // in the cut, so it is not doubled.
        std::size_t keep = kSnapshotNameUnits - 5;
        // A high surrogate as the last kept unit would lose its other half, so it goes too and the
        // name ends up at 119 units.
        if (name[keep - 1] >= 0xD800 && name[keep - 1] <= 0xDBFF) --keep;
        name.resize(keep);
        name += u".qrtx";
    }
    return platform::Utf16ToUtf8Lossless(name);
}

std::string MimeTypeForPath(std::string_view path) {
    // Searches the whole path, so a dot that occurs only in a folder name gives an extension with
    // a slash in it, which matches no entry and falls back to the general type.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == path.size()) return "application/octet-stream";
    const std::string ext = ToLowerUtf8(std::string(path.substr(dot + 1)));
    static const struct {
        const char* ext;
        const char* type;
    } kTypes[] = {
        {"png", "image/png"},        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"bmp", "image/bmp"},        {"webp", "image/webp"},
        {"mp4", "video/mp4"},        {"mov", "video/quicktime"},  {"avi", "video/x-msvideo"},
        {"mkv", "video/x-matroska"}, {"webm", "video/webm"},      {"log", "text/plain; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"}, {"qrtx", "application/json"}, {"json", "application/json"},
    };
    for (const auto& t : kTypes)
        if (ext == t.ext) return t.type;
    return "application/octet-stream";
}

// Works on the text without parsing it: the key must be followed directly by a colon and a quote,
// with no spaces, and only the first match is emptied. The quotes stay, so {"a":"x","b":1} with
// key a becomes {"a":"","b":1}.
std::string BlankJsonStringValue(std::string_view json, std::string_view key) {
    const std::string pattern = "\"" + std::string(key) + "\":\"";
    const std::size_t at = json.find(pattern);
    if (at == std::string_view::npos) return std::string(json);
    const std::size_t start = at + pattern.size();
    for (std::size_t i = start; i < json.size(); ++i) {
        // Steps over the escaped character, so that an escaped quote inside the value does not end
        // it early.
        if (json[i] == '\\') {
            ++i;
        } else if (json[i] == '"') {
            std::string out(json.substr(0, start));
            out.append(json.substr(i));
            return out;
        }
    }
    return std::string(json);
}

// Switched-off fields are emptied rather than removed, so the JSON keeps its shape.
std::string BugReportClientMeta(const SystemInfo& info, bool includeAudioDevice, bool includeMachineHash) {
    std::string meta = FormatClientMetaJson(info);
    if (!includeAudioDevice) meta = BlankJsonStringValue(meta, "audioDevice");
    if (!includeMachineHash) meta = BlankJsonStringValue(meta, "machineIdHashShort");
    return meta;
}

std::string BugReportMachineId() {
    // Without an identifier the hash of nothing would be one value shared by every such machine.
    const std::string identifier = AppMachineIdentifier();
    return identifier.empty() ? std::string() : HashMachineId(identifier);
}

// Maps the upload onto 10 to 95: nothing sent gives 10, half gives 52 (42.5 is cut to 42),
// everything gives 95. 100 is left for the server's acceptance. An unknown total gives -1, which
// the progress callback ignores.
int BugReportUploadPercent(std::uint64_t sent, std::uint64_t total) {
    if (total == 0) return -1;
    const double share = static_cast<double>(sent) / static_cast<double>(total);
    return std::clamp(10 + static_cast<int>(85.0 * std::min(share, 1.0)), 10, 95);
}

// The text of the locally saved description.txt; the upload sends description and contact as
// separate fields.
std::string BugReportDescriptionText(std::string_view description, std::string_view contact) {
    std::string text = "DESCRIPTION:\r\n";
    text.append(description);
    text += "\r\n\r\nCONTACT:\r\n";
    text.append(contact);
    return text;
}

// ---- Staging ----

std::string BugReportStagingRoot() {
    const std::string temp = GetTempAppFolder();
    if (temp.empty()) return {};
    const std::string root = temp + "/BugReportStaging";
    // Makes one level only, so the temp folder must exist already. A path that exists is accepted
    // here and checked next: it must be a real folder, not a link, and belong to this user.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
    return root;
}

// One report's folder, locked for as long as the report uses it and removed with its files.
struct BugReportSender::Staging {
    // Filled only once the lock is held; while it is empty the destructor removes nothing.
    std::string folder;
    platform::UniqueFd lock;
    // The lock member is released after this body has run, so the folder stays locked until its
    // files are gone.
    ~Staging() {
        if (folder.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

namespace {

// Returns null when no folder could be made and locked. The report then still goes out, but
// without project, log or dump.
std::shared_ptr<BugReportSender::Staging> MakeStaging() {
    const std::string root = BugReportStagingRoot();
    if (root.empty()) return nullptr;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string uuid = platform::GenerateUuidV4();
        if (uuid.empty()) return nullptr;
        const std::string folder = root + "/" + uuid.substr(0, 8);
        // Only eight characters of the UUID are used, so a name may be taken and another is tried.
        // Any other error would meet the next name as well, so it ends the search.
        if (::mkdir(folder.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        // Between mkdir and flock the start-up sweep of another running copy may take the
        // folder (lock it first, or remove it before our lock): then another name is tried.
        platform::UniqueFd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat held {}, named {};
        // A lock can be won on a folder that has just been removed. Only when the open descriptor
        // and the name lead to the same device and inode is the locked folder the one that files
        // will be written to.
        if (::fstat(lock.get(), &held) != 0 || ::lstat(folder.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino)
            continue;
        auto staging = std::make_shared<BugReportSender::Staging>();
        staging->folder = folder;
        // The lock belongs to the open descriptor, so it moves along with it and lasts until the
        // Staging closes it.
        staging->lock = std::move(lock);
        return staging;
    }
    return nullptr;
}

}  // namespace

void EmptyBugReportStaging() {
    const std::string root = BugReportStagingRoot();
    if (root.empty()) return;
    std::error_code ec;
    // The error_code forms end the loop on a failed listing instead of throwing.
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        // Opens real folders only. A plain file or a link fails here and is unlinked below, which
        // removes the link itself and not what it points to.
        platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.valid()) {
            // A report of a running copy holds its folder locked.
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
            std::error_code removeError;
            // Has its own error code, so a folder that cannot be removed does not stop the loop.
            // The lock taken above is held until this pass ends.
            std::filesystem::remove_all(path, removeError);
        } else {
            ::unlink(path.c_str());
        }
    }
}

// Writes a redacted copy of a crash dump into folder and returns its path, or an empty string if
// the dump is unreadable, malformed or cannot be written. The original is only read.
std::string StageCrashDumpForReport(const std::string& dumpPath, const std::string& folder) {
    platform::UniqueFd in(::open(dumpPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // The lower bound makes sure the fixed header is present before it is parsed; the upper one
    // limits what is held in memory, here and in the copy.
    if (size < platform::kCrashDumpHeaderSize || size > kMaxDumpBytes) return {};
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(in.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // An end of file before the expected size means the dump shrank after fstat, and it is
        // given up.
        if (n <= 0) return {};
        got += static_cast<std::size_t>(n);
    }
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    if (std::memcmp(u, platform::kCrashDumpMagic, 8) != 0) return {};
    const std::uint64_t headerSize = Get32(u + 12);
    const std::uint64_t registers = Get32(u + 28);
    // Each register takes 8 bytes: a header of 64 bytes with 17 registers puts the first section
    // at 200. Both counts are 32-bit values widened to 64 bits, so the sum cannot overflow.
    std::uint64_t pos = headerSize + 8 * registers;
    if (headerSize < platform::kCrashDumpHeaderSize || pos > size) return {};
    // Header and registers as they are; each section copied, the module map redacted. A
    // section cut short by the crash runs to the end of the file. A section whose length was
    // never written (a write interrupted by the crash) or an unknown tag ends the copy: what
    // follows cannot be told apart from raw module text and would go out unredacted.
    std::string out = bytes.substr(0, pos);
    // A section is a 4-byte tag, an 8-byte length and the body. The condition guarantees the first
    // 12 bytes, which also keeps the subtraction for length from going below zero.
    while (pos + 12 <= size) {
        const std::string tag = bytes.substr(pos, 4);
        const std::uint64_t declared = Get64(u + pos + 4);
        if (tag != "STAK" && tag != "MAPS" && tag != "END ") break;
        if (tag != "END " && declared == 0) break;
        // A section that declares 1000 bytes with only 300 left in the file is copied as 300.
        const std::uint64_t length = std::min<std::uint64_t>(declared, size - pos - 12);
        std::string body = bytes.substr(pos + 12, length);
        if (tag == "MAPS") RedactSensitiveText(body);
        out += tag;
        // Redaction can change the size of the module map, so its new length is written. Other
        // sections keep the declared length, even if their body was cut short.
        Put64(out, tag == "MAPS" ? body.size() : declared);
        out += body;
        pos += 12 + length;
        if (tag == "END ") break;
    }
    const std::string target = folder + "/" + FileNameOfPath(dumpPath);
    return WriteExclusive(target, out) ? target : std::string();
}


// ---- The sender ----

BugReportSender::BugReportSender(std::string endpoint, Hooks hooks)
    : endpoint_(std::move(endpoint)), hooks_(std::move(hooks)) {}

// The worker uses this object's members, so it must have ended before they are destroyed.
BugReportSender::~BugReportSender() { Shutdown(); }

void BugReportSender::Shutdown() {
    // Set before the cancel flag: a worker that sees the cancel then also sees the shutdown, and
    // EndCancelled keeps the report instead of dropping it.
    shuttingDown_.store(true, std::memory_order_release);
    cancelRequested_.store(true, std::memory_order_release);
    // Blocks until the worker has finished, including any local save it still makes.
    if (worker_.joinable()) worker_.join();
}

// This and the next three getters return copies made under the lock, so they can be called while
// the worker is running.
BugReportStage BugReportSender::Stage() const {
    std::lock_guard lock(mutex_);
    return stage_;
}
int BugReportSender::Percent() const {
    std::lock_guard lock(mutex_);
    return percent_;
}
std::string BugReportSender::StatusText() const {
    std::lock_guard lock(mutex_);
    return statusText_;
}
std::string BugReportSender::LocalFolder() const {
    std::lock_guard lock(mutex_);
    return localFolder_;
}

void BugReportSender::SetProgress(BugReportStage stage, int percent) {
    std::lock_guard lock(mutex_);
    stage_ = stage;
    percent_ = percent;
}

void BugReportSender::SetStatusText(std::string text) {
    std::lock_guard lock(mutex_);
    statusText_ = std::move(text);
}

// Called from Start on its caller's thread and from SaveLocally on the worker, so the now hook
// must work on both.
std::time_t BugReportSender::Now() const { return hooks_.now ? hooks_.now() : std::time(nullptr); }

void BugReportSender::Start(const Request& request, const MixModel* mix, const std::string& audioDevice,
                            void* window) {
    // A call during a running report is ignored; that report and its progress stay untouched.
    if (busy_.load(std::memory_order_acquire)) return;
    // A finished thread remains joinable, and assigning a new one over it would end the process.
    // Once it is joined, the flags below can be reset without the old worker seeing it.
    if (worker_.joinable()) worker_.join();
    cancelRequested_.store(false, std::memory_order_release);
    shuttingDown_.store(false, std::memory_order_release);
    {
        std::lock_guard lock(mutex_);
        stage_ = BugReportStage::Preparing;
        percent_ = 0;
        statusText_.clear();
        localFolder_.clear();
    }
    busy_.store(true, std::memory_order_release);

    std::shared_ptr<Staging> staging = MakeStaging();
    std::string snapshotPath;
    // The mix is read here: only the interface thread may touch it.
    if (request.includeProject && mix != nullptr && staging != nullptr) {
        std::string name = SanitizeSnapshotFileName(request.projectFileName);
        if (name.empty()) name = "bugreport-" + MakeReportTimestamp(Now()) + "-project.qrtx";
        const std::string uuid = platform::GenerateUuidV4();
        // The random prefix keeps the project from sharing a name with the log or dump staged in
        // the same folder.
        const std::string path = staging->folder + "/" + uuid.substr(0, 8) + "-" + name;
        std::string error;
        // If the UUID or the write fails, snapshotPath stays empty and the report goes out without
        // the project.
        if (!uuid.empty() && WriteAnonymizedProjectSnapshot(*mix, path, error)) snapshotPath = path;
    }
    SetProgress(BugReportStage::Preparing, 0);
    try {
        // The thread gets its own copies of the request and strings and takes over the staging
        // folder, so nothing in it depends on the caller's arguments, apart from the window
        // pointer.
        worker_ = std::thread(&BugReportSender::RunPipeline, this, request, audioDevice, snapshotPath, window,
                              std::move(staging));
    } catch (const std::system_error&) {
        // No worker exists to clear busy_, so it is done here; otherwise every later Start would
        // be ignored.
        SetProgress(BugReportStage::Failed, 0);
        busy_.store(false, std::memory_order_release);
    }
}

void BugReportSender::RunPipeline(Request request, std::string audioDevice, std::string snapshotPath, void* window,
                                  std::shared_ptr<Staging> staging) {
    // Declared before the other locals, so it is destroyed after them and runs on each return path
    // below.
    struct ClearBusy {
        std::atomic<bool>& busy;
        std::shared_ptr<Staging>& staging;
        // The staged files go first, so that a finished send leaves nothing behind.
        ~ClearBusy() {
            staging.reset();
            busy.store(false, std::memory_order_release);
        }
    } clearBusy{busy_, staging};

    const std::string clientMeta =
        BugReportClientMeta(CollectSystemInfo(window, audioDevice), request.includeAudioDevice, request.includeMachineHash);
    if (cancelRequested_.load(std::memory_order_acquire)) {
        EndCancelled({}, clientMeta, request);
        return;
    }

    std::vector<std::string> staged;
    if (staging != nullptr) {
        if (request.includeLog) {
            // An empty path means no log could be copied; the report goes on without it, as it
            // does without a dump.
            std::string log = CopySessionLogForReport(kBugReportLogBytes, staging->folder);
            if (!log.empty()) staged.push_back(std::move(log));
        }
        if (request.includeProject && !snapshotPath.empty()) staged.push_back(snapshotPath);
        if (request.includeDump) {
            const std::string dump = CollectRecentDumps(kBugReportDumpMaxAgeSeconds);
            std::string copy = dump.empty() ? std::string() : StageCrashDumpForReport(dump, staging->folder);
            if (!copy.empty()) staged.push_back(std::move(copy));
        }
    }

    // Counted only now, since the sizes of the log and the redacted dump are not known before they
    // are staged.
    std::uint64_t total = clientMeta.size() + request.description.size() + request.contact.size();
    for (const std::string& path : request.attachments) total += FileSizeOrZero(path);
    for (const std::string& path : staged) total += FileSizeOrZero(path);
    if (total > kBugReportMaxBytes) {
        // The text is set before the stage, so whoever sees Failed can already read the reason.
        SetStatusText("Bug report exceeds 25 MB after preparation. Remove an attachment.");
        SetProgress(BugReportStage::Failed, 0);
        SaveLocally(staged, clientMeta, request);
        return;
    }
    if (cancelRequested_.load(std::memory_order_acquire)) {
        EndCancelled(staged, clientMeta, request);
        return;
    }

    MultipartRequest form;
    form.fields = {{"client_meta", clientMeta}, {"contact", request.contact}, {"description", request.description}};
    auto addFile = [&form](const std::string& path) {
        if (path.empty()) return;
        form.files.push_back({"files[]", FileNameOfPath(path), MimeTypeForPath(path), path});
    };
    for (const std::string& path : request.attachments) addFile(path);
    for (const std::string& path : staged) addFile(path);
    // With the machine-hash switch off the report carries no identifier that links it to the
    // launch event or to other reports: a fresh random value stands in.
    std::string machine;
    if (request.includeMachineHash)
        machine = hooks_.machineIdentifier ? hooks_.machineIdentifier() : BugReportMachineId();
    // Also stands in when the identifier was wanted but came back empty.
    if (machine.empty()) machine = platform::RandomLowerHex(8);
    form.headers = {{"X-Qrtx-Machine", machine},
                    {"X-Qrtx-Request-Id", platform::GenerateUuidV4()},
                    {"X-Qrtx-Version", kAppVersion}};
    form.connectMs = 15000;
    form.sendMs = 60000;
    form.receiveMs = 60000;
    form.maxBytes = 32768;
    // Points at the member itself, so a cancel requested during the transfer can be noticed
    // without waiting for the answer.
    form.cancel = &cancelRequested_;
    form.progress = [this](std::uint64_t sent, std::uint64_t all) {
        const int p = BugReportUploadPercent(sent, all);
        if (p >= 0) SetProgress(BugReportStage::Uploading, p);
    };
    SetProgress(BugReportStage::Uploading, 10);
    const HttpResponse answer = HttpPostMultipart(endpoint_, form);

    // A cancel that comes after the server has answered no longer counts: the report has arrived,
    // and the answer decides the outcome.
    if (answer.cancelled || (cancelRequested_.load(std::memory_order_acquire) && !answer.responded)) {
        EndCancelled(staged, clientMeta, request);
        return;
    }
    if (answer.transportFailed) {
        // The save runs first, and its result chooses the text, so "Saved locally" is shown only
        // when the description was kept.
        SetStatusText(SaveLocally(staged, clientMeta, request) ? "Network error. Saved locally."
                                                                : "Network error.");
        SetProgress(BugReportStage::Failed, 0);
        return;
    }
    // Any 2xx counts as accepted. No local copy is made, and the staged files go when the function
    // returns.
    if (answer.status >= 200 && answer.status <= 299) {
        SetProgress(BugReportStage::Sent, 100);
        return;
    }
    switch (answer.status) {
        case 429: SetStatusText("Too many reports. Try again later."); break;
        case 413: SetStatusText("Bug report too large."); break;
        case 403: SetStatusText("Request rejected by server (forbidden)."); break;
        case 400: SetStatusText("Bug report rejected (validation error)."); break;
        default: SetStatusText("Server returned HTTP " + std::to_string(answer.status)); break;
    }
    // Saved before the stage changes, so LocalFolder is already filled in when Failed appears.
    SaveLocally(staged, clientMeta, request);
    SetProgress(BugReportStage::Failed, 0);
}

void BugReportSender::EndCancelled(const std::vector<std::string>& stagedFiles, const std::string& clientMeta,
                                   const Request& request) {
    // Quitting is not the user discarding the report: it is kept like a failed one.
    if (shuttingDown_.load(std::memory_order_acquire)) SaveLocally(stagedFiles, clientMeta, request);
    SetProgress(BugReportStage::Cancelled, 0);
}

// Keeps the texts and the staged files in a new folder of their own and returns whether the
// description was written. The user's attachments are not among stagedFiles and are not copied.
bool BugReportSender::SaveLocally(const std::vector<std::string>& stagedFiles, const std::string& clientMeta,
                                  const Request& request) {
    const std::string data = GetAppDataFolderUtf8();
    // A relative path would put the report under whatever the working directory happens to be.
    if (data.empty() || data.front() != '/') return false;
    const std::string base = data + "/BugReports";
    if (!platform::CreateFolders(base)) return false;
    // Never into an existing folder: an earlier report of the same second keeps its own.
    const std::string stamp = MakeReportTimestamp(Now());
    std::string folder;
    // Tries the bare stamp, then "-2", "-3" and so on up to "-1000". Errors other than an existing
    // name end the attempt at once.
    for (int n = 1; n <= 1000 && folder.empty(); ++n) {
        const std::string candidate = base + "/" + stamp + (n == 1 ? std::string() : "-" + std::to_string(n));
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            folder = candidate;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    if (folder.empty()) return false;
    // Without the description nothing the user wrote was kept: the save failed. The other
    // files are kept as far as they could be written.
    const bool kept =
        platform::WriteNewFile(folder + "/description.txt", BugReportDescriptionText(request.description, request.contact));
    platform::WriteNewFile(folder + "/client_meta.json", clientMeta);
    for (const std::string& path : stagedFiles) {
        if (!path.empty()) CopyToNewFile(path, folder + "/" + FileNameOfPath(path));
    }
    platform::SyncFolder(folder);
    if (!kept) return false;
    // Reached only when the description was kept, so a non-empty LocalFolder names a usable save.
    // The lock is taken this late so that readers never wait on the file work.
    std::lock_guard lock(mutex_);
    localFolder_ = folder;
    return true;
}

}  // namespace qrtn::net
