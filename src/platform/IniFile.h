#pragma once
// The settings file engine: INI files of "[Section]" and "key=value" lines, read with the
// rules of the Windows private-profile functions and written back as UTF-16LE text with the
// byte-order mark FF FE and CR LF line ends.
//
// Reading rules: section and key names match without regard to case; blanks (spaces and
// tabs) around names and values are ignored; one pair of matching quotes (' or ") around a
// value is removed; a line whose first non-blank character is ";" is a comment; a line
// without "=" inside a section is not a key; the first of repeated sections and the first
// of repeated keys win; keys before the first section belong to no section.
// Writing keeps every other line as it was, replaces the value of the first matching key
// in place, adds a new key after the last line of its section and a new section at the end.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"

namespace qrtn::platform {

// The parsed lines of one INI text. Lines are kept as they stand so that writing changes
// only the lines it must.
class IniDocument {
public:
    // Splits at CR LF, LF or CR.
    static IniDocument Parse(std::u16string_view text);

    // The value as the reading rules give it; empty optional when the section or key is missing.
    std::optional<std::u16string> Find(std::u16string_view section, std::u16string_view key) const;

    // Sets the value of a key, adding the key and its section when missing. Names and values
    // that would change the file's lines (CR, LF, NUL; "=" or a leading ";" or "[" in a key;
    // "]" in a section) are refused with false and nothing changes.
    bool Set(std::u16string_view section, std::u16string_view key, std::u16string_view value);

    // The text without byte-order mark, every line ended by CR LF.
    std::u16string Serialize() const;

private:
    struct Entry {
        std::u16string key;  // trimmed, as written in the file
        std::u16string value;  // trimmed, quotes removed
        size_t line = 0;
    };
    struct Section {
        std::u16string name;
        size_t headerLine = 0;
        size_t lastLine = 0;  // the last non-blank line that belongs to the section
        std::vector<Entry> entries;
    };

    void Reindex();
    const Section* FindSection(std::u16string_view name) const;

    std::vector<std::u16string> lines_;
    std::vector<Section> sections_;
};

// The text of an INI file's bytes: UTF-16LE or UTF-16BE after their byte-order marks, UTF-8
// after EF BB BF, else UTF-8 when the bytes are valid UTF-8 and Windows-1252 otherwise (the
// code page in which a file without byte-order mark was written). An odd last byte of a
// UTF-16 file is ignored.
std::u16string DecodeIniBytes(std::string_view bytes);

// FF FE and the text as UTF-16LE: the form in which INI files are written.
std::string EncodeIniBytes(std::u16string_view text);

// One key and value of a group write.
struct IniEntry {
    std::u16string_view key;
    std::u16string_view value;
};

// An advisory lock (flock) on "<INI path>.lock", held by every read-modify-write of the file
// (exclusive) and every read of it (shared), so that running copies of the program lose no
// key. Without the lock file's folder, or access to it, it holds nothing.
class IniFileLock {
public:
    enum class Mode { Shared, Exclusive };
    IniFileLock(const std::string& iniPath, Mode mode);
    bool Held() const { return fd_.valid(); }

private:
    UniqueFd fd_;
};

// The functions below work on files. One process-wide mutex and the file's IniFileLock cover
// every read and every read-modify-write, so writers on several threads and in several
// processes lose no key. A parsed copy of each file is kept and used only while the file's
// device, inode, size and modification time (with nanoseconds) are unchanged and that time
// lies more than two clock ticks from now, so an edit by another program is seen by the next
// read. Files larger than 64 MiB are treated as unreadable.

// The value of a key, up to its first zero unit as a read buffer gives it; empty optional
// when the file, the section or the key is missing.
std::optional<std::u16string> ReadIniValue(const std::string& path, std::u16string_view section,
                                           std::u16string_view key);

// The value, else the default, cut to bufferUnits - 1 code units like a fixed read buffer;
// bufferUnits 0 means no cut.
std::u16string ReadIniString(const std::string& path, std::u16string_view section,
                             std::u16string_view key, std::u16string_view defaultValue,
                             size_t bufferUnits = 0);

// The integer at the start of the value (blanks and one sign allowed, digits up to the first
// other character, saturated to the int range; 0 when no digit follows); the default when
// the key is missing or its value is empty.
int ReadIniInt(const std::string& path, std::u16string_view section, std::u16string_view key,
               int defaultValue);

// Writes one value, creating the file, the section and the key when missing. False when the
// file exists but cannot be read, when it cannot be replaced, or when Set refuses the text.
bool WriteIniString(const std::string& path, std::u16string_view section,
                    std::u16string_view key, std::u16string_view value);

// Several keys of one section in one rewrite of the file, in the given order; all or nothing.
bool WriteIniStrings(const std::string& path, std::u16string_view section,
                     std::span<const IniEntry> entries);

// One key of a batch over several sections.
struct IniWrite {
    std::u16string_view section;
    std::u16string_view key;
    std::u16string_view value;
    // Written only when the file already holds a non-empty value under the key (seen under the
    // same lock as the write).
    bool onlyOverNonEmpty = false;
};

// Keys of any sections in one rewrite of the file, in the given order; all or nothing. A batch
// that changes nothing leaves the file untouched.
bool WriteIniBatch(const std::string& path, std::span<const IniWrite> writes);

}  // namespace qrtn::platform
