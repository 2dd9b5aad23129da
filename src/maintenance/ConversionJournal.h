#pragma once
// The record that lets an interrupted MP3-to-WAV batch finish on the next run without
// converting a track twice: for each MP3 a pending entry, written before its WAV is given its
// final name, and a done entry, written after the WAV's cache was saved. A WAV that no entry
// describes is never reused: it may be the user's own.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrtn {

struct ConversionJournalEntry {
    enum class State : std::int32_t { Pending = 0, Done = 1 };
    State state = State::Pending;
    std::string mp3Path;
    std::uint64_t mp3Size = 0;
    std::int64_t mp3ModifiedNs = 0;
    // Pending: the temporary and the name it is being moved to, with the finished file's
    // identity (a rename keeps device and inode) and size.
    std::string tempPath;
    std::string finalPath;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Both states: the WAV's size and content fingerprint. Done: the WAV.
    std::uint64_t wavSize = 0;
    std::uint64_t wavFingerprint = 0;
    std::string wavPath;

    friend bool operator==(const ConversionJournalEntry&, const ConversionJournalEntry&) = default;
};

// The journal's text, and back. The reader refuses what it does not understand: a damaged or
// hostile text gives no entries (warning says why), an entry with a wrong member type is left
// out. Paths must be absolute and without zero bytes.
std::string SerializeConversionJournal(const std::vector<ConversionJournalEntry>& entries);
std::vector<ConversionJournalEntry> ParseConversionJournal(std::string_view text, std::string* warning = nullptr);

class ConversionJournal {
public:
    // Loads the journal at path (missing: empty; damaged: empty with a WARN line).
    explicit ConversionJournal(std::string path);
    ConversionJournal(const ConversionJournal&) = delete;
    ConversionJournal& operator=(const ConversionJournal&) = delete;

    // The program's journal in its data folder.
    static std::string DefaultPath();

    // Replaces the MP3's entry and writes the journal through; false when it could not be
    // written (the conversion then goes on without it).
    bool Record(const ConversionJournalEntry& entry);
    void Forget(std::string_view mp3Path);
    std::optional<ConversionJournalEntry> Find(std::string_view mp3Path) const;
    std::vector<ConversionJournalEntry> Entries() const;

    // Drops the entries whose MP3 no longer exists.
    void DropVanished();

private:
    bool WriteLocked();

    std::string path_;
    mutable std::mutex mutex_;
    std::vector<ConversionJournalEntry> entries_;
};

}  // namespace qrtn
