/*
 * Makes a redacted copy of the log's tail, finds the newest recent dump beside the log, and builds
 * time-stamped report names. The copy is streamed: blocks are read, joined into whole lines,
 * redacted line by line and gathered into large writes. Redaction is a chain of in-place passes
 * over one string, and each pass resumes behind the mark it has just inserted. Nothing is kept
 * between calls.
 */
#include "core/BugReportFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "core/Log.h"
#include "platform/FileWrite.h"
#include "platform/KnownFolders.h"
#include "platform/UniqueFd.h"

namespace qrtn {
namespace {

constexpr size_t kBlockSize = 65536;
constexpr size_t kMinTokenLength = 32;
constexpr std::string_view kUserMark = "<user>";
constexpr std::string_view kTokenMark = "[TOKEN]";

bool EndsUserName(char c) {
    return c == '\\' || c == '/' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Replaces the name after every occurrence of prefix by "<user>", also a name that ends the text
// (the log is redacted line by line, and a line may end in a home folder).
void RedactUserFolders(std::string& text, std::string_view prefix) {
    size_t pos = text.find(prefix);
    while (pos != std::string::npos) {
        const size_t start = pos + prefix.size();
        size_t end = start;
        while (end < text.size() && !EndsUserName(text[end])) ++end;
        const size_t length = end - start;
        // An empty name or one already blanked stays as it is, so a second redaction changes
        // nothing here. "/home/ann/x" becomes "/home/<user>/x", and the search resumes at the
        // slash after the mark.
        if (length > 0 && std::string_view(text).substr(start, length) != kUserMark) {
            text.replace(start, length, kUserMark);
            pos = text.find(prefix, start + kUserMark.size());
        } else {
            pos = text.find(prefix, start);
        }
    }
}

// Bytes from 0x80 up count as part of a name, so a login name that touches a non-ASCII UTF-8
// letter is not taken for a whole word. The cast is needed because char may be signed.
bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

void RedactLoginName(std::string& text, std::string_view login) {
    // A one-letter name would blank half of every line.
    if (login.size() < 2) return;
    size_t pos = text.find(login);
    while (pos != std::string::npos) {
        const size_t end = pos + login.size();
        // With login "ann", the text "ann:" matches but "joanna" does not.
        const bool whole = (pos == 0 || !IsNameChar(text[pos - 1])) && (end == text.size() || !IsNameChar(text[end]));
        // A login name of "user" would otherwise match inside the mark itself and turn "<user>"
        // into "<<user>>".
        const bool marker = pos > 0 && text[pos - 1] == '<' && end < text.size() && text[end] == '>';
        if (whole && !marker) {
            text.replace(pos, login.size(), kUserMark);
            pos = text.find(login, pos + kUserMark.size());
        } else {
            // Moves on by one character, not by the name's length, so an occurrence that overlaps
            // the rejected one is still examined.
            pos = text.find(login, pos + 1);
        }
    }
}

bool IsTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// Replaces every maximal run of characters accepted by inRun that isToken accepts.
template <typename InRun, typename IsToken>
void RedactRuns(std::string& text, InRun inRun, IsToken isToken) {
    size_t i = 0;
    while (i < text.size()) {
        if (!inRun(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && inRun(text[end])) ++end;
        const std::string_view run = std::string_view(text).substr(i, end - i);
        if (run.size() >= kMinTokenLength && isToken(run)) {
            text.replace(i, run.size(), kTokenMark);
            i += kTokenMark.size();
        } else {
            i = end;
        }
    }
}

// A slash counts as a token character, so a long path forms one run; asking for all three kinds
// leaves an all-lower-case path readable.
bool HasMixedCaseAndDigit(std::string_view run) {
    bool upper = false, lower = false, digit = false;
    for (char c : run) {
        upper |= c >= 'A' && c <= 'Z';
        lower |= c >= 'a' && c <= 'z';
        digit |= c >= '0' && c <= '9';
    }
    return upper && lower && digit;
}

bool IsAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The whole run must be hexadecimal: 32 such digits followed directly by "z" are left alone.
bool IsLowerHex(std::string_view run) {
    for (char c : run)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// "YYYYMMDD-HHMMSS-" in local time.
std::string LocalStampPrefix() { return MakeReportTimestamp(std::time(nullptr)) + "-"; }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string MakeReportTimestamp(std::time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return std::string(buf, n);
}

void RedactSensitiveText(std::string& text) { RedactSensitiveText(text, platform::LoginName()); }

void RedactSensitiveText(std::string& text, std::string_view loginName) {
    RedactUserFolders(text, "C:\\Users\\");
    RedactUserFolders(text, "c:\\users\\");
    RedactUserFolders(text, "/home/");
    // The folder passes catch any account's name behind a known prefix; this one catches the given
    // login name elsewhere in the line.
    RedactLoginName(text, loginName);
    RedactRuns(text, IsTokenChar, HasMixedCaseAndDigit);
    // Lower-case digests fail the mixed-case test above, so they need their own pass. Its runs
    // also break at "/", "+" and "=", which separates the digest in "id=<digest>" from its label.
    RedactRuns(text, IsAlnum, IsLowerHex);
}

std::string CollectRecentDumps(int maxAgeSeconds) {
    namespace fs = std::filesystem;
    const std::string folder = FolderOf(GetLogPath());
    if (folder.empty()) return {};
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) return {};
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // 128 bits hold any 64-bit count of seconds in nanoseconds without overflow, and the
    // nanoseconds order dumps written within the same second.
    const __int128 nowNs = static_cast<__int128>(now.tv_sec) * 1000000000 + now.tv_nsec;
    const __int128 limitNs = static_cast<__int128>(maxAgeSeconds) * 1000000000;
    std::string best;
    __int128 bestNs = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (p.extension() != ".dmp") continue;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        const __int128 written = static_cast<__int128>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (nowNs - written > limitNs) continue;
        // The first candidate is taken whatever its time, even one before 1970; on a tie the one
        // listed first stays.
        if (best.empty() || written > bestNs) {
            best = p.filename().string();
            bestNs = written;
        }
    }
    return best.empty() ? std::string() : folder + "/" + best;
}

std::string MakeBugReportName(std::string_view suffix) {
    const std::string folder = GetTempAppFolder();
    if (folder.empty()) return {};
    std::string name = "bugreport-" + LocalStampPrefix();
    name.append(suffix);
    // "bugreport-" and the stamp take 10 + 16 characters, which leaves 37 for the suffix; a longer
    // suffix loses its end.
    if (name.size() > 63) name.resize(63);
    return folder + "/" + name;
}

std::string CopySessionLogForReport(uint64_t maxBytes, const std::string& folder) {
    const std::string logPath = FlushLogForCopy();
    if (logPath.empty()) return {};
    platform::UniqueFd in(::open(logPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return {};
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // A log of 1000 bytes with a limit of 300 starts at 700. The comparison keeps the unsigned
    // subtraction from wrapping when the log is shorter than the limit.
    const uint64_t skip = size > maxBytes ? size - maxBytes : 0;
    if (::lseek(in.get(), static_cast<off_t>(skip), SEEK_SET) < 0) return {};

    const size_t slash = logPath.rfind('/');
    const std::string fileName = slash == std::string::npos ? logPath : logPath.substr(slash + 1);
    std::string copyPath;
    if (!folder.empty()) {
        copyPath = folder + "/" + LocalStampPrefix() + (fileName.empty() ? std::string("session.log") : fileName);
    } else if (fileName.empty()) {
        copyPath = MakeBugReportName("session.log");
    } else {
        const std::string temp = GetTempAppFolder();
        if (!temp.empty()) copyPath = temp + "/" + LocalStampPrefix() + fileName;
    }
    if (copyPath.empty()) return {};
    // Never an existing file or a link planted in its place: the copy is always a new file.
    platform::UniqueFd out(::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return {};

    std::string pending;
    if (skip > 0) {
        char head[80];
        std::snprintf(head, sizeof head, "[... earlier %llu bytes truncated ...]\r\n", static_cast<unsigned long long>(skip));
        pending = head;
    }
    // The rest of a line that began before the cut; none when the cut falls just after a line break.
    char beforeCut = '\n';
    // pread leaves the file position alone, so the loop below still starts at skip.
    if (skip > 0 && ::pread(in.get(), &beforeCut, 1, static_cast<off_t>(skip - 1)) != 1) return {};
    bool dropFirst = beforeCut != '\n';
    // Looked up once: the password database is read on every lookup.
    const std::string loginName = platform::LoginName();
    std::string line;
    bool ok = true;
    // Finishes one line: drops a trailing CR so that CRLF input does not gain a second one,
    // discards the partial first line, then redacts and queues the rest. A partial line must go
    // because the cut may have removed the very prefix that redaction searches for.
    auto emit = [&](std::string& text) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (dropFirst) {
            dropFirst = false;
            return;
        }
        RedactSensitiveText(text, loginName);
        pending += text;
        pending += "\r\n";
        if (pending.size() >= kBlockSize) {
            ok = ok && platform::WriteAllBytes(out.get(), pending);
            pending.clear();
        }
    };
    std::vector<char> block(kBlockSize);
    for (;;) {
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        // A read error fails the whole copy; a shortened one is never returned as complete.
        if (n < 0) ok = false;
        if (n <= 0) break;
        // line survives from one block to the next, so a name or token that straddles a block
        // boundary is still redacted as a whole.
        for (ssize_t i = 0; i < n; ++i) {
            if (block[static_cast<size_t>(i)] == '\n') {
                emit(line);
                line.clear();
            } else {
                line.push_back(block[static_cast<size_t>(i)]);
            }
        }
    }
    // Text after the last line break is a line too, and gains a CRLF in the copy.
    if (!line.empty()) emit(line);
    ok = ok && platform::WriteAllBytes(out.get(), pending);
    // O_EXCL made sure that this call created the file, so the removal cannot hit one that was
    // there before.
    if (!ok) {
        out.Reset();
        ::unlink(copyPath.c_str());
        return {};
    }
    return copyPath;
}

}  // namespace qrtn
