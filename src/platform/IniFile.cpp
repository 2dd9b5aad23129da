/*
 * Settings are read and written through one process-wide cache of parsed INI documents. A read
 * takes the engine mutex, lets LoadLocked compare the file's stamp with the cached one and parse
 * the file again when needed, then copies the value out. A write takes the same mutex, then the
 * exclusive file lock, edits a copy of the document, replaces the file's whole contents and puts
 * the copy into the cache. The mutex comes before the file lock on both paths, and pointers into
 * the cache are used only while the mutex is held.
 */
#include "platform/IniFile.h"

#include "platform/FileRead.h"
#include "platform/FileWrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/FileStamp.h"
#include "platform/Unicode.h"
#include "platform/UniqueFd.h"

namespace qrtn::platform {
namespace {

constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The result is a view into the caller's text, so it must not outlive it. Text of blanks alone
// gives an empty view, because b stops at e.
std::u16string_view Trim(std::u16string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }

// The size test keeps a lone quote from counting as both ends of a pair. Only the outer pair goes:
// ""a"" becomes "a", and a value with unlike ends such as "a' stays as it is.
std::u16string_view StripQuotes(std::u16string_view v) {
    if (v.size() > 1 && IsQuote(v.front()) && v.back() == v.front()) return v.substr(1, v.size() - 2);
    return v;
}

// The explicit length 3 keeps the NUL in the search set; a view built from the pointer alone would
// end before it.
bool HasLineBreakOrNul(std::u16string_view s) {
    return s.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

// A value that the reading rules would change (edge blanks, one pair of quotes) is written
// inside double quotes, which the reader removes again.
std::u16string EncodeValue(std::u16string_view value) {
    const bool edgeBlank = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    // StripQuotes shortens exactly the values that the reader would shorten, so comparing sizes is
    // enough. The value "a" with its quotes is written as ""a"", and reading takes off only the
    // outer pair.
    if (edgeBlank || StripQuotes(value).size() != value.size()) {
        std::u16string quoted;
        quoted.reserve(value.size() + 2);
        quoted += u'"';
        quoted += value;
        quoted += u'"';
        return quoted;
    }
    return std::u16string(value);
}

struct CachedFile {
    FileStamp stamp;
    IniDocument document;
};

struct Engine {
    std::mutex mutex;
    std::unordered_map<std::string, CachedFile> cache;
};

Engine& TheEngine() {
    static Engine engine;
    return engine;
}

// A write may start from an empty document when the file is Missing, but must stop when it is
// Unreadable, or it would replace contents it never saw.
enum class LoadStatus { Missing, Unreadable, Loaded };

// The document pointer is set only together with the status Loaded.
struct Loaded {
    LoadStatus status = LoadStatus::Missing;
    const IniDocument* document = nullptr;
};

// Caller holds the engine mutex, and the file's lock when it writes. The returned document
// lives in the cache until the next call under the same lock.
Loaded LoadLocked(Engine& engine, const std::string& path, bool fileLocked) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        engine.cache.erase(path);
        return {errno == ENOENT || errno == ENOTDIR ? LoadStatus::Missing : LoadStatus::Unreadable,
                nullptr};
    }
    if (auto it = engine.cache.find(path); it != engine.cache.end()) {
        // An equal stamp is not enough while the modification time is recent, since a second
        // change within the same clock tick could leave it equal. Such an entry is dropped and the
        // file is read again.
        if (it->second.stamp == FileStamp::Of(st) && StampIsSettled(st))
            return {LoadStatus::Loaded, &it->second.document};
        engine.cache.erase(it);
    }
    // Another process may be in the middle of its read-modify-write.
    std::optional<IniFileLock> lock;
    // A writer already holds the exclusive lock through another descriptor. flock treats two
    // separate opens as rivals even within one process, so asking for the shared lock here would
    // wait forever.
    if (!fileLocked) lock.emplace(path, IniFileLock::Mode::Shared);
    // The stamp is taken before reading, so a change during the read shows as a new stamp.
    std::string bytes;
    // The first stat was made before the wait for the lock and may be out of date; the stamp has
    // to describe the bytes that are read now.
    st = {};
    if (!ReadSmallFile(path, kMaxFileBytes, bytes, &st))
        return {errno == ENOENT ? LoadStatus::Missing : LoadStatus::Unreadable, nullptr};
    // A handful of settings files per run: a full cache is simply started again.
    if (engine.cache.size() >= 16) engine.cache.clear();
    // Clearing comes before this insertion, so the pointer handed back refers to an entry that is
    // still in the map.
    auto& entry = engine.cache[path];
    entry.stamp = FileStamp::Of(st);
    entry.document = IniDocument::Parse(DecodeIniBytes(bytes));
    return {LoadStatus::Loaded, &entry.document};
}

// Applies edit to the file's document and writes the result; edit returns false to refuse
// (nothing is written) and sets changed when the document differs.
template <typename Edit>
bool WriteLocked(const std::string& path, Edit&& edit) {
    Engine& engine = TheEngine();
    // Running copies of the program write the same file: one read-modify-write at a time.
    const IniFileLock lock(path, IniFileLock::Mode::Exclusive);
    const Loaded loaded = LoadLocked(engine, path, true);
    if (loaded.status == LoadStatus::Unreadable) return false;
    // Working on a copy keeps the cached document equal to the file when the edit is refused
    // halfway. It also lets the cache be cleared further down without losing the edited text.
    IniDocument document = loaded.document ? *loaded.document : IniDocument{};
    bool changed = false;
    if (!edit(document, changed)) return false;
    // An edit without changes counts as success, and a missing file is then not created.
    if (!changed) return true;
    struct stat st {};
    // After a failed replacement the cached document is no longer relied on, so the next call
    // reads the file anew.
    if (!ReplaceFileContents(path, EncodeIniBytes(document.Serialize()), {}, &st)) {
        engine.cache.erase(path);
        return false;
    }
    if (engine.cache.size() >= 16) engine.cache.clear();
    engine.cache[path] = CachedFile{FileStamp::Of(st), std::move(document)};
    return true;
}

}  // namespace

IniFileLock::IniFileLock(const std::string& iniPath, Mode mode) {
    const std::string lockPath = iniPath + ".lock";
    // O_CLOEXEC matters because a started program that inherited the descriptor would keep the
    // lock alive after this object is gone. O_NOFOLLOW refuses a symbolic link under the lock's
    // name.
    fd_.Reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // A lock file that may be read but not written still serves, as flock on a local file system
    // needs no write access.
    if (!fd_.valid()) fd_.Reset(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd_.valid()) return;  // no folder or no access: nothing another process could share
    // The call blocks until the lock is granted and starts over when a signal interrupts it. After
    // another error the object holds nothing, and callers carry on without the lock.
    while (::flock(fd_.get(), mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            fd_.Reset();
            return;
        }
    }
}

IniDocument IniDocument::Parse(std::u16string_view text) {
    IniDocument doc;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
        doc.lines_.emplace_back(text.substr(start, end - start));
        // CR LF counts as one break: in "a\r\nb" end moves from 1 to 2 and the next line starts at
        // 3. A break at the very end adds no empty line, which suits Serialize, as it ends every
        // line itself.
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    doc.Reindex();
    return doc;
}

// Entries and sections refer to lines by index, so this must run after every change to lines_. It
// also ends the life of all Section and Entry pointers taken earlier.
void IniDocument::Reindex() {
    sections_.clear();
    Section* current = nullptr;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::u16string_view line = Trim(lines_[i]);
        if (line.empty()) continue;
        if (line.front() == u'[') {
            // The name reaches to the last bracket, so "[a]b]" names the section "a]b", and text
            // after that bracket is ignored. A line without a closing bracket is handled as an
            // ordinary line of the current section.
            const size_t close = line.rfind(u']');
            if (close != std::u16string_view::npos) {
                sections_.push_back(Section{std::u16string(Trim(line.substr(1, close - 1))), i, i, {}});
                // The pointer is taken again after each push_back, because growth of the vector
                // may move the sections.
                current = &sections_.back();
                continue;
            }
        }
        if (current == nullptr) continue;
        // Comments and lines without "=" move this mark too, but blank lines do not. With "[A]",
        // "x=1", a blank line and "[B]", the mark of A is 1, so a new key goes in at index 2,
        // ahead of the blank line.
        current->lastLine = i;
        if (line.front() == u';') continue;
        // Only the first "=" divides the line: "a=b=c" has the key "a" and the value "b=c".
        const size_t eq = line.find(u'=');
        if (eq == std::u16string_view::npos) continue;
        current->entries.push_back(Entry{std::u16string(Trim(line.substr(0, eq))),
                                         std::u16string(StripQuotes(Trim(line.substr(eq + 1)))), i});
    }
}

const IniDocument::Section* IniDocument::FindSection(std::u16string_view name) const {
    name = Trim(name);
    for (const Section& s : sections_)
        if (EqualsIgnoreCaseOrdinal(s.name, name)) return &s;
    return nullptr;
}

std::optional<std::u16string> IniDocument::Find(std::u16string_view section,
                                                std::u16string_view key) const {
    const Section* s = FindSection(section);
    if (s == nullptr) return std::nullopt;
    key = Trim(key);
    for (const Entry& e : s->entries)
        if (EqualsIgnoreCaseOrdinal(e.key, key)) return e.value;
    return std::nullopt;
}

bool IniDocument::Set(std::u16string_view section, std::u16string_view key,
                      std::u16string_view value) {
    section = Trim(section);
    key = Trim(key);
    // All checks come before the first change to lines_, and the emptiness tests come before
    // key.front(), which needs at least one character.
    if (section.empty() || key.empty() || HasLineBreakOrNul(section) || HasLineBreakOrNul(key) ||
        HasLineBreakOrNul(value) || section.find(u']') != std::u16string_view::npos ||
        key.find(u'=') != std::u16string_view::npos || key.front() == u';' || key.front() == u'[')
        return false;
    const std::u16string encoded = EncodeValue(value);
    const Section* s = FindSection(section);
    if (s == nullptr) {
        lines_.push_back(u"[" + std::u16string(section) + u"]");
        lines_.push_back(std::u16string(key) + u"=" + encoded);
    } else {
        const Entry* found = nullptr;
        // The first match is the one that Find returns; changing a later duplicate would have no
        // effect on reads.
        for (const Entry& e : s->entries)
            if (EqualsIgnoreCaseOrdinal(e.key, key)) {
                found = &e;
                break;
            }
        // The key keeps the file's own spelling, but blanks around "=" are lost: setting "Name =
        // 5" to 7 gives "Name=7".
        if (found != nullptr)
            lines_[found->line] = found->key + u"=" + encoded;
        else
            lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(s->lastLine + 1),
                          std::u16string(key) + u"=" + encoded);
    }
    Reindex();
    return true;
}

std::u16string IniDocument::Serialize() const {
    std::u16string text;
    size_t total = 0;
    for (const auto& l : lines_) total += l.size() + 2;
    text.reserve(total);
    for (const auto& l : lines_) {
        text += l;
        text += u"\r\n";
    }
    return text;
}

std::u16string DecodeIniBytes(std::string_view bytes) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        const bool little = byte(0) == 0xFF;
        std::u16string text;
        text.reserve((bytes.size() - 2) / 2);
        // Stopping at i + 1 drops an odd last byte. The little-endian bytes 41 00 and the
        // big-endian bytes 00 41 both give lo 0x41 and hi 0, so U+0041.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const unsigned lo = little ? byte(i) : byte(i + 1);
            const unsigned hi = little ? byte(i + 1) : byte(i);
            text += static_cast<char16_t>(lo | (hi << 8));
        }
        return text;
    }
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
        return Utf8ToUtf16Lax(bytes.substr(3));
    // The strict test must come first, since Windows-1252 would accept UTF-8 bytes and garble
    // them. A lone E9 followed by a plain letter is not valid UTF-8 and so reaches the fallback.
    if (auto utf8 = Utf8ToUtf16Strict(bytes)) return std::move(*utf8);
    return Windows1252ToUtf16(bytes);
}

std::string EncodeIniBytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes += '\xFF';
    bytes += '\xFE';
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::optional<std::u16string> ReadIniValue(const std::string& path, std::u16string_view section,
                                           std::u16string_view key) {
    Engine& engine = TheEngine();
    std::lock_guard lock(engine.mutex);
    // The document belongs to the cache, so the lookup and its copy must be finished before the
    // mutex is released.
    const Loaded loaded = LoadLocked(engine, path, false);
    if (loaded.document == nullptr) return std::nullopt;
    auto value = loaded.document->Find(section, key);
    // A zero unit that a hand-edited file holds ends the value, as it ends a read buffer.
    if (value) value->resize(std::min(value->find(u'\0'), value->size()));
    return value;
}

std::u16string ReadIniString(const std::string& path, std::u16string_view section,
                             std::u16string_view key, std::u16string_view defaultValue,
                             size_t bufferUnits) {
    // Only a missing key brings the default; a key with an empty value gives an empty string,
    // unlike in ReadIniInt.
    std::u16string value = ReadIniValue(path, section, key).value_or(std::u16string(defaultValue));
    if (bufferUnits > 0 && value.size() > bufferUnits - 1) value.resize(bufferUnits - 1);
    return value;
}

int ReadIniInt(const std::string& path, std::u16string_view section, std::u16string_view key,
               int defaultValue) {
    const auto value = ReadIniValue(path, section, key);
    if (!value || value->empty()) return defaultValue;
    const std::u16string_view v = *value;
    // Values arrive trimmed, but one that was quoted in the file can still begin with blanks.
    size_t i = 0;
    while (i < v.size() && IsBlank(v[i])) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) negative = v[i++] == u'-';
    long long magnitude = 0;
    for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) {
        magnitude = magnitude * 10 + (v[i] - u'0');
        // Holding the magnitude at 2147483648 keeps the next multiplication far from overflow and
        // still lets a minus sign reach INT_MIN. Without the sign that value is cut to INT_MAX
        // below.
        if (magnitude > static_cast<long long>(INT_MAX) + 1) magnitude = static_cast<long long>(INT_MAX) + 1;
    }
    const long long result = negative ? -magnitude : magnitude;
    if (result > INT_MAX) return INT_MAX;
    return static_cast<int>(result);
}

bool WriteIniString(const std::string& path, std::u16string_view section,
                    std::u16string_view key, std::u16string_view value) {
    const IniEntry entry{key, value};
    return WriteIniStrings(path, section, std::span<const IniEntry>(&entry, 1));
}

bool WriteIniStrings(const std::string& path, std::u16string_view section,
                     std::span<const IniEntry> entries) {
    Engine& engine = TheEngine();
    std::lock_guard lock(engine.mutex);
    return WriteLocked(path, [&](IniDocument& document, bool& changed) {
        for (const IniEntry& e : entries)
            if (!document.Set(section, e.key, e.value)) return false;
        // Set to true even when the values are equal, so this call rewrites the file each time it
        // succeeds, unlike WriteIniBatch.
        changed = true;
        return true;
    });
}

bool WriteIniBatch(const std::string& path, std::span<const IniWrite> writes) {
    Engine& engine = TheEngine();
    std::lock_guard lock(engine.mutex);
    return WriteLocked(path, [&](IniDocument& document, bool& changed) {
        for (const IniWrite& w : writes) {
            // The lookup sees earlier writes of the same batch: a key filled by one item counts as
            // non-empty for a later item.
            const std::optional<std::u16string> old = document.Find(w.section, w.key);
            if (w.onlyOverNonEmpty && (!old || old->empty())) continue;
            if (!document.Set(w.section, w.key, w.value)) return false;
            // Values are compared as the reader sees them, so a difference in quotes or blanks
            // alone does not cause a rewrite. Set runs before this test, so refused text fails the
            // batch even if nothing else changed.
            if (!old || *old != w.value) changed = true;
        }
        return true;
    });
}

}  // namespace qrtn::platform
